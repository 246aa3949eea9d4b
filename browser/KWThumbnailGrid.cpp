/*
 * Lays out and paints the browser's thumbnails and turns mouse, key, wheel and pinch input into
 * browser actions. The grid widget sits in a scroll area, which a content widget places; each
 * works with a browser pointer that may be null and then falls back to plain behavior.
 * updateGeometry stores a layout made from the viewport, photo count and thumbnail size. Hit
 * tests, cell rectangles, visible range and painting read that layout, so it must be refreshed
 * when one of those inputs changes. Pinch and wheel zoom meet in one zoom call that takes a point
 * in grid coordinates.
 */
#include "browser/KWThumbnailGrid.h"

#include "browser/KWBrowserViewTree.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/KWThumbnailGridDrawing.h"
#include "platform/kit/KWKeys.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

QColor white(double level) { return QColor::fromRgbF(float(level), float(level), float(level)); }

}  // namespace

// ---- KWThumbnailGrid ----------------------------------------------------------------------

KWThumbnailGrid::KWThumbnailGrid(QWidget* parent) : QWidget(parent) {
    // Qt then does not clear the background, so paintEvent must cover the whole dirty area, even
    // without a browser.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setFocusPolicy(Qt::StrongFocus);
}

// Goes two parents up, and gives null while the grid has no parent or sits in another kind of
// widget.
KWThumbnailScrollView* KWThumbnailGrid::scrollView() const {
    // The scroll area parents its widget to its viewport.
    QWidget* viewport = parentWidget();
    return viewport ? qobject_cast<KWThumbnailScrollView*>(viewport->parentWidget()) : nullptr;
}

QSizeF KWThumbnailGrid::viewportSize() const {
    if (KWThumbnailScrollView* scroll = scrollView()) return QSizeF(scroll->viewport()->size());
    return QSizeF(size());
}

double KWThumbnailGrid::rowStep() const { return layout_.rowStep(); }

// Hides QWidget's function of the same name: a call through a QWidget pointer reaches Qt's version
// and lays nothing out.
void KWThumbnailGrid::updateGeometry() {
    if (!browser_) return;
    if (layingOut_) {
        // Resizing the view shows or hides a scroller, which changes the viewport again.
        relayout_ = true;
        return;
    }
    layingOut_ = true;
    // If the first pass makes the grid taller and a scroller narrows the viewport, a nested call
    // sets relayout_ and the second pass uses the new width. The limit of three ends the case
    // where a scroller keeps coming and going.
    for (int pass = 0; pass < 3; ++pass) {
        relayout_ = false;
        const QSizeF viewport = viewportSize();
        const std::size_t count = browser_->paths().size();
        const double side = browser_->thumbnailSize();
        // Unchanged inputs give the same layout, so resizing and repainting are skipped.
        if (geometryViewport_ && *geometryViewport_ == viewport && geometryCount_ == count && geometrySide_ == side)
            break;
        geometryViewport_ = viewport;
        geometryCount_ = count;
        geometrySide_ = side;
        layout_ = KWLayoutThumbnailGrid(viewport, count, side, double(height()));
        // Rounded up so that the last fraction is not cut off: a height of 900.2 becomes 901.
        const QSize frame(int(std::ceil(layout_.frame.width())), int(std::ceil(layout_.frame.height())));
        if (size() != frame) resize(frame);
        update();
        if (!relayout_) break;
    }
    layingOut_ = false;
}

QRectF KWThumbnailGrid::cellRect(std::size_t index) const { return KWGridCellRect(layout_, index); }

// The second index is one past the last visible cell, so loops run while the index is below it.
std::pair<std::size_t, std::size_t> KWThumbnailGrid::visibleIndices() const {
    return KWGridVisibleRange(layout_, visibleRect());
}

std::ptrdiff_t KWThumbnailGrid::indexAtPoint(QPointF point) const { return KWGridIndexAtPoint(layout_, point); }

std::vector<std::size_t> KWThumbnailGrid::indicesInRect(const QRectF& rect) const {
    return KWGridIndicesInRect(layout_, rect);
}

// A scrolled grid has a negative position inside the viewport: at (0, -300) the visible part
// starts at y 300. Clipping to the bounds leaves out the empty area beside a grid smaller than its
// viewport.
QRectF KWThumbnailGrid::visibleRect() const {
    const QRectF bounds(QPointF(0, 0), QSizeF(size()));
    if (KWThumbnailScrollView* scroll = scrollView())
        return QRectF(QPointF(-pos()), QSizeF(scroll->viewport()->size())).intersected(bounds);
    return bounds;
}

void KWThumbnailGrid::revealSelection() {
    if (!browser_) return;
    const std::ptrdiff_t index = browser_->selectedIndex();
    if (index < 0 || std::size_t(index) >= browser_->paths().size()) return;
    const QRectF rect = cellRect(std::size_t(index)).adjusted(-6, -6, 6, 6);
    // ensureVisible takes a point and margins, so the cell is given as its center and half its
    // size. A cell 100 wide grows to 112 with the border and gets a margin of 56.
    if (KWThumbnailScrollView* scroll = scrollView())
        scroll->ensureVisible(int(std::lround(rect.center().x())), int(std::lround(rect.center().y())),
                              int(std::ceil(rect.width() / 2)), int(std::ceil(rect.height() / 2)));
}

// Call it after the browser's selection has changed, with the old one as argument. Only visible
// cells whose state differs are repainted: going from {2, 3} to {3, 4} repaints 2 and 4.
void KWThumbnailGrid::invalidateSelectionFrom(const KWIndexSet& oldSelection) {
    if (!browser_) return;
    const KWIndexSet& selection = browser_->selection();
    const auto [first, last] = visibleIndices();
    for (std::size_t i = first; i < last; ++i)
        if ((oldSelection.count(i) > 0) != (selection.count(i) > 0))
            update(cellRect(i).adjusted(-4, -4, 4, 4).toAlignedRect());
}

void KWThumbnailGrid::invalidateCell(std::size_t index) { update(cellRect(index).toAlignedRect()); }

void KWThumbnailGrid::scrollListBy(double delta) {
    const QRectF visible = visibleRect();
    double x = visible.x() + delta;
    // Keeps the position between 0 and the last full view. In a grid 1000 wide with 400 visible,
    // moving from 500 by 300 aims at 800 and stops at 600.
    x = std::min(x, double(width()) - visible.width());
    x = std::max(x, 0.0);
    if (KWThumbnailScrollView* scroll = scrollView()) scroll->scrollToOrigin(QPoint(int(std::lround(x)), 0));
    if (browser_) browser_->refreshVisibleThumbnails();
}

void KWThumbnailGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (!browser_) {
        painter.fillRect(event->rect(), white(0.08));
        return;
    }
    KWGridDrawPass pass;
    pass.layout = layout_;
    pass.dirty = QRectF(event->rect());
    pass.visible = visibleRect();
    pass.rubberBand = pointer_.rubberBand();
    pass.selectionRect = pointer_.selectionRect();
    pass.view = this;
    KWDrawThumbnailGrid(painter, *browser_, pass);
}

bool KWThumbnailGrid::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            magnify(gesture->value(), gesture->position());
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void KWThumbnailGrid::magnify(double magnification, QPointF point) {
    if (browser_) KWZoomThumbnails(*browser_, KWPinchZoomFactor(magnification), point);
}

// Handles single presses only, as Qt reports the second press of a double click through
// mouseDoubleClickEvent. A left press can still turn out to be a request for the context menu,
// which is opened here.
void KWThumbnailGrid::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    // The right button opens the context menu through contextMenuEvent.
    if (!browser_ || event->button() != Qt::LeftButton) return;
    const KWPointerPress press{event->position(), KWModifiersFromQt(event->modifiers()), 1};
    if (pointer_.mouseDown(input_, press) == KWGridPointer::PressResult::contextMenu)
        KWGridPointer::contextClick(input_, press.point);
}

void KWThumbnailGrid::mouseMoveEvent(QMouseEvent* event) {
    if (!browser_ || !(event->buttons() & Qt::LeftButton)) return;
    // Read before the call, because mouseDragged may run the whole drag and change dragged().
    // Comparing before and after shows that the drag started in this very move.
    const bool dragging = pointer_.dragSelectedGroup() && !pointer_.dragged();
    pointer_.mouseDragged(input_, event->position());
    // The drag session ran to its end inside that call; its release never reaches the view.
    if (dragging && pointer_.dragged()) pointer_.dragSessionEnded();
}

void KWThumbnailGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (!browser_ || event->button() != Qt::LeftButton) return;
    pointer_.mouseUp(input_);
}

void KWThumbnailGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!browser_ || event->button() != Qt::LeftButton) return;
    const KWPointerPress press{event->position(), KWModifiersFromQt(event->modifiers()), 2};
    // The browser may hand the photo to the controller, which shows the photo view and may
    // end the browser: nothing of this view is touched afterwards.
    pointer_.mouseDown(input_, press);
}

void KWThumbnailGrid::contextMenuEvent(QContextMenuEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (!browser_) return;
    KWGridPointer::contextClick(input_, QPointF(event->pos()));
}

// Select all needs only a browser; the other commands depend on what the browser allows at the
// moment.
bool KWThumbnailGrid::validateEditCommand(KWEditCommand command) {
    if (browser_ == nullptr) return false;
    if (command == KWEditCommand::selectAll) return true;
    return browser_->canPerformFileAction(command);
}

void KWThumbnailGrid::performEditCommand(KWEditCommand command) {
    // Checked again here, since the state may have changed since the command was offered.
    if (!validateEditCommand(command)) return;
    switch (command) {
    case KWEditCommand::selectAll: browser_->selectAll(); return;
    case KWEditCommand::copy: browser_->copyFiles(); return;
    case KWEditCommand::cut: browser_->cutFiles(); return;
    case KWEditCommand::paste: browser_->pasteFiles(); return;
    case KWEditCommand::moveFilesHere: browser_->moveFilesHere(); return;
    }
}

void KWThumbnailGrid::keyPressEvent(QKeyEvent* event) {
    if (!browser_ || !KWHandleGridKey(*this, KWKeyEventFromQt(*event))) {
        // The base class ignores keys it does not use, so Qt offers them to the parent widgets, up
        // to the content widget's own key handler.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// ---- KWThumbnailScrollView ----------------------------------------------------------------

KWThumbnailScrollView::KWThumbnailScrollView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // The grid sets its own size in updateGeometry; a resizable widget would be stretched to the
    // viewport instead.
    setWidgetResizable(false);
    // Keeps the keyboard focus with the grid, which handles the keys.
    setFocusPolicy(Qt::NoFocus);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Window, white(0.08));
    viewport()->setPalette(palette);
    viewport()->setAutoFillBackground(true);
    setListMode(false);
}

// Only one direction can have a scroller: horizontal for the list, vertical for the grid.
void KWThumbnailScrollView::setListMode(bool list) {
    setHorizontalScrollBarPolicy(list ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(list ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

QPoint KWThumbnailScrollView::scrollOrigin() const {
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

// The scroll bars clamp the values to their range, so an origin beyond the end stops at the end.
void KWThumbnailScrollView::scrollToOrigin(QPoint origin) {
    horizontalScrollBar()->setValue(origin.x());
    verticalScrollBar()->setValue(origin.y());
}

void KWThumbnailScrollView::wheelEvent(QWheelEvent* event) {
    KWThumbnailGrid* grid = browser_ ? browser_->grid() : nullptr;
    if (!grid) {
        QScrollArea::wheelEvent(event);
        return;
    }
    const bool list = KWThumbnailModeForSize(browser_->thumbnailSize()) == KWThumbnailMode::list;
    // The handler decides between zooming and scrolling. Ignored events are still accepted below
    // and so do not travel on to a parent, while plain scrolling returns early and leaves that
    // choice to the base class.
    const KWWheelAction action = wheelZoom_.handle(KWWheelEventFromQt(*event), list);
    switch (action.kind) {
    case KWWheelAction::Kind::ignore:
        break;
    case KWWheelAction::Kind::zoom:
        // The pointer position arrives in viewport coordinates and must be mapped, or the zoom
        // would center on the wrong place once the grid is scrolled.
        KWZoomThumbnails(*browser_, action.factor, grid->mapFrom(viewport(), event->position()));
        break;
    case KWWheelAction::Kind::scroll:
        QScrollArea::wheelEvent(event);
        return;
    case KWWheelAction::Kind::scrollList:
        grid->scrollListBy(action.listDelta);
        break;
    }
    event->accept();
}

// Also catches pinches over the empty area beside the grid, which the grid itself does not
// receive.
bool KWThumbnailScrollView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::NativeGesture && browser_ && browser_->grid()) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            KWThumbnailGrid* grid = browser_->grid();
            grid->magnify(gesture->value(), grid->mapFrom(viewport(), gesture->position()));
            return true;
        }
    }
    // The base class handles a resize first, so the browser hears of it once the scroll area has
    // adjusted.
    const bool handled = QScrollArea::viewportEvent(event);
    if (event->type() == QEvent::Resize && browser_) browser_->viewportChanged();
    return handled;
}

// ---- KWThumbnailContent -------------------------------------------------------------------

KWThumbnailContent::KWThumbnailContent(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

// The view tree places the views if there is one; without it the scroll area fills the whole
// widget.
void KWThumbnailContent::layoutViews() {
    if (KWBrowserViewTree* views = browser_ ? browser_->viewTree() : nullptr) {
        views->layout();
        return;
    }
    if (scroll_) scroll_->setGeometry(rect());
}

void KWThumbnailContent::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), white(0.1));
}

void KWThumbnailContent::keyPressEvent(QKeyEvent* event) {
    if (!browser_ || !KWHandleContentKey(*browser_, window(), KWKeyEventFromQt(*event))) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void KWThumbnailContent::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The views get their new places before the browser is told, so it measures the new sizes and
    // not the old ones.
    layoutViews();
    if (browser_) browser_->windowDidResize();
}
