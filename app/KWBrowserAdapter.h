#pragma once

#include "app/KWPhotoViewInterface.h"
#include "browser/KWThumbnailBrowser.h"

#include <memory>

/// The controller's view of the thumbnail browser attached to the main window. Holds the
/// browser weakly: once the controller lets go of it, the adapter answers as if no
/// browser were shown. Main thread only.
class KWBrowserAdapter final : public KWBrowserInterface {
public:
    explicit KWBrowserAdapter(std::weak_ptr<KWThumbnailBrowser> browser) : browser_(std::move(browser)) {}

    bool isActive() const override;
    /// The hint line of the browser's bottom row; nothing before its views are built.
    void setHint(const QString& text) override;
    void restoreHint() override;
    void focusGrid() override;

    std::shared_ptr<KWThumbnailBrowser> browser() const { return browser_.lock(); }

private:
    std::weak_ptr<KWThumbnailBrowser> browser_;
};
