#pragma once

#include <QPointF>
#include <QString>

class QWidget;

/// What the controller needs of the photo view it shows in the main window. The real
/// photo view implements it; until then a placeholder does. Main thread only.
class KWPhotoViewInterface {
public:
    virtual ~KWPhotoViewInterface() = default;

    /// The view as a widget, to place it in the window.
    virtual QWidget* widget() = 0;
    /// Whether a photo is drawn.
    virtual bool holdsPhoto() const = 0;
    /// Seconds since the reference date of the last key, pointer or gesture input.
    virtual double lastInteraction() const = 0;
    virtual void setLastInteraction(double time) = 0;
    /// Schedules a repaint.
    virtual void redraw() = 0;

    virtual bool inspectorVisible() const = 0;
    virtual void hideInspector() = 0;
    /// Shows the details overlay for the pointer at `point` (view coordinates).
    virtual void updateInspectorAt(const QPointF& point) = 0;

    /// A click-and-hold zoom is active.
    virtual bool holdingZoom() const = 0;
    /// A pinch is in progress.
    virtual bool magnifying() const = 0;
    virtual void resetZoom() = 0;
    /// Keeps the panned photo within its limits after a change of display scale.
    virtual void clampPan() = 0;
};

/// What the controller needs of the thumbnail browser attached to the main window.
class KWBrowserInterface {
public:
    virtual ~KWBrowserInterface() = default;

    /// The browser's view tree is the window's content.
    virtual bool isActive() const = 0;
    /// Writes the browser's hint line.
    virtual void setHint(const QString& text) = 0;
    /// The hint line shows the browser's own hint again instead of a notice.
    virtual void restoreHint() = 0;
    /// Gives the keyboard focus to the thumbnail grid.
    virtual void focusGrid() = 0;
};
