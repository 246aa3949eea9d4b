#pragma once

#include "platform/kit/KWResponder.h"

// What the grid's widgets ask of the browser that owns them, so that the grid library
// never sees the browser itself. Main thread only.

#include "browser/grid/KWThumbnailGridDrawing.h"
#include "platform/kit/KWKeys.h"

#include <QPoint>
#include <QPointF>

#include <cstddef>

class KWGridInputHost;
class KWThumbnailGrid;
class QWidget;

class KWGridHost : public KWGridSource {
public:
    /// The grid view, null before the browser's views exist.
    virtual KWThumbnailGrid* grid() const = 0;
    /// The pointer tracking's host for the grid: selection, hit testing, drags.
    virtual KWGridInputHost& gridInput() = 0;
    virtual void refreshVisibleThumbnails() = 0;
    /// Select All: every photo of the list.
    virtual void selectAll() = 0;
    /// The scroll view's viewport changed size.
    virtual void viewportChanged() = 0;
    /// The content view changed size.
    virtual void contentResized() = 0;
    /// Carries out the grid's key table for `key`; false when the key goes to the next
    /// responder.
    virtual bool handleGridKey(const KWKeyEvent& key) = 0;
    /// Carries out the content view's key table for `key` (`window` is toggled into and out
    /// of full screen); false when the key goes to the next responder.
    virtual bool handleContentKey(QWidget* window, const KWKeyEvent& key) = 0;
    /// Zooms the thumbnails by `factor`, anchored at `gridPoint`.
    virtual void zoomThumbnails(double factor, QPointF gridPoint) = 0;
    /// Places the content view's children; false when the host arranges none.
    virtual bool layoutContent() = 0;
    /// The grid's copy, cut, paste and move-here commands: allowed now, and carried out.
    virtual bool canPerformFileAction(KWEditCommand command) const = 0;
    virtual void performFileAction(KWEditCommand command) = 0;
    /// The photo context menu for the photo at `index` (KWNotFound: none clicked) and the
    /// selection, shown at `globalPosition`; nothing when the application builds none.
    virtual void showPhotoContextMenu(std::ptrdiff_t index, QPoint globalPosition) { (void)index, (void)globalPosition; }
};
