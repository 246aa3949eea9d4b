#pragma once

#include "browser/grid/KWGridInput.h"
#include "browser/listing/KWPhotoListProjection.h"
#include "browser/grid/KWThumbnailGridLayout.h"
#include "platform/kit/KWResponder.h"

#include <QPointF>
#include <QRectF>
#include <QScrollArea>
#include <QSizeF>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

class KWGridHost;
class QWheelEvent;
class KWThumbnailScrollView;

/// The view that shows the browser's photo list: the document view of the browser's scroll
/// view, in grid mode (square cells, scrolling vertically) or list mode (one-line rows in
/// columns, scrolling sideways), chosen by the browser's thumbnail size. The layout
/// arithmetic and the drawing are the plain functions of KWThumbnailGridLayout.h and
/// KWThumbnailGridDrawing.h; this class keeps the last layout, paints and forwards input.
///
/// The geometry members are virtual so that a grid with another arrangement (the rename
/// panel's order preview) can replace them. Main thread only.
class KWThumbnailGrid : public QWidget, public KWEditResponder {
    Q_OBJECT

public:
    explicit KWThumbnailGrid(QWidget* parent = nullptr);

    /// The owner every query goes through; not owned. The browser clears it when it goes.
    KWGridHost* host() const { return host_; }
    void setHost(KWGridHost* host) { host_ = host; }

    /// The vertical distance between rows: 36 in list mode, thumbnail size + 40 in grid mode.
    virtual double rowStep() const;
    double listColumnWidth() const { return KWGridMetrics::listColumnWidth; }

    /// Recomputes columns, list rows and the frame size when the viewport, the photo count
    /// or the thumbnail size changed since the last layout; marks the view for redraw.
    /// (Hides QWidget::updateGeometry, which has nothing to do with this.)
    virtual void updateGeometry();
    /// The cell of a photo index in view coordinates.
    virtual QRectF cellRect(std::size_t index) const;
    /// The half-open range of indexes whose cells can meet the visible rectangle.
    virtual std::pair<std::size_t, std::size_t> visibleIndices() const;
    /// The index of the cell containing `point`, or KWNotFound.
    virtual std::ptrdiff_t indexAtPoint(QPointF point) const;
    /// The indexes whose cells intersect `rect`.
    virtual std::vector<std::size_t> indicesInRect(const QRectF& rect) const;

    /// Scrolls the cell of the browser's selected index, 6 points around it, into view.
    void revealSelection();
    /// Redraws the visible cells whose selected state differs from `oldSelection`.
    void invalidateSelectionFrom(const KWIndexSet& oldSelection);
    /// Scrolls the list sideways by `delta` points and refreshes the visible thumbnails.
    void scrollListBy(double delta);
    /// Marks the cell of `index` for redraw.
    void invalidateCell(std::size_t index);

    /// The part of the view on screen: its intersection with the scroll view's viewport.
    QRectF visibleRect() const;
    const KWGridLayout& layout() const { return layout_; }
    std::ptrdiff_t columns() const { return layout_.columns; }
    std::ptrdiff_t listRows() const { return layout_.listRows; }

    bool rubberBand() const { return pointer_.rubberBand(); }
    QRectF selectionRect() const { return pointer_.selectionRect(); }
    /// The tracking of the current press (mouse input).
    const KWGridPointer& pointer() const { return pointer_; }

    /// A pinch of `magnification` at `point` (grid coordinates) zooms the thumbnails.
    void magnify(double magnification, QPointF point);

    /// The Edit menu's commands while the grid has the focus: Select All; the file
    /// commands (copy, cut, paste) are not the grid's yet and stay disabled.
    bool validateEditCommand(KWEditCommand command) override;
    void performEditCommand(KWEditCommand command) override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    KWThumbnailScrollView* scrollView() const;
    /// The viewport the layout fills: the scroll view's viewport size, or the view's own.
    QSizeF viewportSize() const;

    KWGridLayout layout_;

private:
    KWGridHost* host_ = nullptr;
    bool layingOut_ = false;
    bool relayout_ = false;
    // The viewport, count and size of the last layout; none before the first.
    std::optional<QSizeF> geometryViewport_;
    std::size_t geometryCount_ = 0;
    double geometrySide_ = 0;

    KWGridPointer pointer_;
};

/// The browser's scroll view around the grid. Main thread only.
class KWThumbnailScrollView : public QScrollArea {
    Q_OBJECT

public:
    explicit KWThumbnailScrollView(QWidget* parent = nullptr);

    KWGridHost* host() const { return host_; }
    void setHost(KWGridHost* host) { host_ = host; }

    /// A horizontal scroller in list mode, a vertical one in grid mode.
    void setListMode(bool list);

    /// The clip view's origin: the scroll offsets.
    QPoint scrollOrigin() const;
    void scrollToOrigin(QPoint origin);

    /// The zoom gesture state of Command-scrolling.
    const KWWheelZoom& wheelZoom() const { return wheelZoom_; }

protected:
    bool viewportEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    KWGridHost* host_ = nullptr;
    KWWheelZoom wheelZoom_;
};

/// The browser's content view, which replaces the main window's content while the browser
/// is shown; it holds the browser's views and fills its background with white 0.1. Main
/// thread only.
class KWThumbnailContent : public QWidget {
    Q_OBJECT

public:
    explicit KWThumbnailContent(QWidget* parent = nullptr);

    KWGridHost* host() const { return host_; }
    void setHost(KWGridHost* host) { host_ = host; }

    /// Places the child views for the current size.
    void layoutViews();
    void setScrollView(KWThumbnailScrollView* scroll) { scroll_ = scroll; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    KWGridHost* host_ = nullptr;
    KWThumbnailScrollView* scroll_ = nullptr;
};

/// The application's form of a Qt wheel event: pixel deltas count as precise (points),
/// angle deltas as lines (one notch, 120, is one line); Ctrl is Command.
KWWheelEvent KWWheelEventFromQt(const QWheelEvent& event);
