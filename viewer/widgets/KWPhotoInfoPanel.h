#pragma once

#include "viewer/KWPhoto.h"
#include "viewer/widgets/KWInspector.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class KWSheetPanel;
class QWidget;

/// The Photo Info sheet: a 390 x 650 dark panel with an inspector showing one photo's full
/// details and histogram, and a Close button (Return). The details are read on a worker
/// thread after the sheet is up; the sheet shows no photo until they arrive.
///
/// Made per use by its opener, which keeps it and lets go of it in `closed`. Main thread
/// only; the worker holds the panel object only weakly.
class KWPhotoInfoPanel : public std::enable_shared_from_this<KWPhotoInfoPanel> {
public:
    KWPhotoInfoPanel() = default;
    ~KWPhotoInfoPanel();

    /// Builds the sheet titled "Photo Info — <file name>" on `window` and fills it
    /// asynchronously with KWReadPhotoInfo(path, photo). Nothing when the window has a sheet.
    void showPath(const QString& path, KWPhotoRef photo, QWidget* window);
    /// Ends the sheet and calls `closed` once.
    void close();

    KWSheetPanel* panel() const { return panel_; }
    KWInspector* inspector() const { return inspector_; }
    void setClosed(std::function<void()> closed) { closed_ = std::move(closed); }

private:
    QPointer<KWSheetPanel> panel_;
    QPointer<KWInspector> inspector_;
    std::function<void()> closed_;
};
