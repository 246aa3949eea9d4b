#pragma once

// The hand-off's host over the panel: refreshes, alerts, the form's store, the window that
// sign-in pages open over, the account profile, the folder's published gallery, the status
// line and the window's close after a discard. Main thread only.

#include "gallery/wizard/KWGalleryHandOff.h"

class KWGalleryPanel;

class KWGalleryPanelHandOff final : public KWGalleryHandOffHost {
public:
    explicit KWGalleryPanelHandOff(KWGalleryPanel& panel) : panel_(panel) {}
    void refresh() override;
    void showError(const std::optional<std::string>& message) override;
    bool store() override;
    KWGalleryWindow signInWindow() override;
    void applyAccountProfile(const nlohmann::json& me) override;
    void recordPublishedFolderMapping() override;
    void setStatus(const std::string& text) override;
    void closeAfterDiscard() override;

private:
    KWGalleryPanel& panel_;
};
