/*
 * Turns Qt events into calls on the plain input, layout and drawing rules, and carries out what
 * they answer. The grid caches a layout computed from the viewport size, photo count and thumbnail
 * size; painting, hit testing and scrolling read that cache, so updateGeometry must run after one
 * of the three changes. The scroll view routes wheel and pinch events into zooming or scrolling,
 * and reports viewport resizes to the host. The content view places the scroll view and takes keys
 * the grid passed on. All three widgets share a host pointer that may be null, and test it before
 * use.
 */
#include "browser/grid/KWThumbnailGrid.h"

#include "browser/grid/KWGridHost.h"
#include "browser/grid/KWThumbnailGridDrawing.h"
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
    // Qt does not erase the background before painting, so paintEvent has to cover the whole dirty
    // rectangle, also without a host.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setFocusPolicy(Qt::StrongFocus);
}

KWThumbnailScrollView* KWThumbnailGrid::scrollView() const {
    // The scroll area parents its widget to its viewport.
    QWidget* viewport = parentWidget();
    // Null when the grid has no parent or sits in another kind of container; callers then fall
    // back to the grid's own size or skip scrolling.
    return viewport ? qobject_cast<KWThumbnailScrollView*>(viewport->parentWidget()) : nullptr;
}

QSizeF KWThumbnailGrid::viewportSize() const {
    if (KWThumbnailScrollView* scroll = scrollView()) return QSizeF(scroll->viewport()->size());
    return QSizeF(size());
}

double KWThumbnailGrid::rowStep() const { return layout_.rowStep(); }

// Lays out again until the viewport stops changing. A call that arrives while the loop runs only
// sets a flag, and the loop then makes another pass with the new viewport.
void KWThumbnailGrid::updateGeometry() {
    if (!host_) return;
    if (layingOut_) {
        // Resizing the view shows or hides a scroller, which changes the viewport again.
        relayout_ = true;
        return;
    }
    layingOut_ = true;
    // The limit of three passes ends a cycle in which showing the scroller shrinks the viewport,
    // the smaller layout hides it again, and so on.
    for (int pass = 0; pass < 3; ++pass) {
        relayout_ = false;
        const QSizeF viewport = viewportSize();
        const std::size_t count = host_->paths().size();
        const double side = host_->thumbnailSize();
        // The cached viewport is empty before the first layout, so the first pass cannot stop
        // here, even with zero photos.
        if (geometryViewport_ && *geometryViewport_ == viewport && geometryCount_ == count && geometrySide_ == side)
            break;
        // The inputs are stored before the resize below, so that a later pass compares against
        // what this layout was made from.
        geometryViewport_ = viewport;
        geometryCount_ = count;
        geometrySide_ = side;
        layout_ = KWLayoutThumbnailGrid(viewport, count, side, double(height()));
        // Rounded up, so a fractional frame is not cut: a height of 812.3 gives a widget 813 high.
        const QSize frame(int(std::ceil(layout_.frame.width())), int(std::ceil(layout_.frame.height())));
        if (size() != frame) resize(frame);
        update();
        if (!relayout_) break;
    }
    layingOut_ = false;
}

QRectF KWThumbnailGrid::cellRect(std::size_t index) const { return KWGridCellRect(layout_, index); }

std::pair<std::size_t, std::size_t> KWThumbnailGrid::visibleIndices() const {
    return KWGridVisibleRange(layout_, visibleRect());
}

std::ptrdiff_t KWThumbnailGrid::indexAtPoint(QPointF point) const { return KWGridIndexAtPoint(layout_, point); }

std::vector<std::size_t> KWThumbnailGrid::indicesInRect(const QRectF& rect) const {
    return KWGridIndicesInRect(layout_, rect);
}

QRectF KWThumbnailGrid::visibleRect() const {
    const QRectF bounds(QPointF(0, 0), QSizeF(size()));
    // The scroll area moves the grid to negative positions: scrolled down by 300, pos() is (0,
    // -300) and the visible part starts at y = 300. The intersection drops viewport area beyond a
    // grid smaller than the viewport.
    if (KWThumbnailScrollView* scroll = scrollView())
        return QRectF(QPointF(-pos()), QSizeF(scroll->viewport()->size())).intersected(bounds);
    return bounds;
}

void KWThumbnailGrid::revealSelection() {
    if (!host_) return;
    const std::ptrdiff_t index = host_->selectedIndex();
    // The sign is tested first, because a negative index cast to size_t would become a huge
    // number.
    if (index < 0 || std::size_t(index) >= host_->paths().size()) return;
    const QRectF rect = cellRect(std::size_t(index)).adjusted(-6, -6, 6, 6);
    // ensureVisible takes a centre and margins, so half the rectangle's size makes it cover the
    // whole cell: a cell 100 wide grows to 112 and gives a horizontal margin of 56.
    if (KWThumbnailScrollView* scroll = scrollView())
        scroll->ensureVisible(int(std::lround(rect.center().x())), int(std::lround(rect.center().y())),
                              int(std::ceil(rect.width() / 2)), int(std::ceil(rect.height() / 2)));
}

void KWThumbnailGrid::invalidateSelectionFrom(const KWIndexSet& oldSelection) {
    if (!host_) return;
    const KWIndexSet& selection = host_->selection();
    const auto [first, last] = visibleIndices();
    // The range excludes last. Only cells whose membership differs between the two sets are
    // marked, so the host must already hold the new selection when this is called.
    for (std::size_t i = first; i < last; ++i)
        if ((oldSelection.count(i) > 0) != (selection.count(i) > 0))
            update(cellRect(i).adjusted(-4, -4, 4, 4).toAlignedRect());
}

void KWThumbnailGrid::invalidateCell(std::size_t index) { update(cellRect(index).toAlignedRect()); }

void KWThumbnailGrid::scrollListBy(double delta) {
    const QRectF visible = visibleRect();
    double x = visible.x() + delta;
    // Limits the offset to the scrollable range: with a list 1000 wide and 400 visible from x =
    // 550, a delta of 100 gives 650, cut to 600. The lower limit comes last, so the result is at
    // least 0.
    x = std::min(x, double(width()) - visible.width());
    x = std::max(x, 0.0);
    if (KWThumbnailScrollView* scroll = scrollView()) scroll->scrollToOrigin(QPoint(int(std::lround(x)), 0));
    if (host_) host_->refreshVisibleThumbnails();
}

void KWThumbnailGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (!host_) {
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
    KWDrawThumbnailGrid(painter, *host_, pass);
}

bool KWThumbnailGrid::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The position is already in grid coordinates here; the scroll view has to map it
            // first for pinches that reach its viewport.
            magnify(gesture->value(), gesture->position());
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void KWThumbnailGrid::magnify(double magnification, QPointF point) {
    if (host_) host_->zoomThumbnails(KWPinchZoomFactor(magnification), point);
}

void KWThumbnailGrid::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    // The right button opens the context menu through contextMenuEvent.
    if (!host_ || event->button() != Qt::LeftButton) return;
    const KWPointerPress press{event->position(), KWModifiersFromQt(event->modifiers()), 1};
    // A press with Control held takes the same two steps as contextMenuEvent: contextClick settles
    // the selection first, then the menu opens for the index it answers.
    if (pointer_.mouseDown(host_->gridInput(), press) == KWGridPointer::PressResult::contextMenu) {
        const std::ptrdiff_t index = KWGridPointer::contextClick(host_->gridInput(), press.point);
        host_->showPhotoContextMenu(index, event->globalPosition().toPoint());
    }
}

void KWThumbnailGrid::mouseMoveEvent(QMouseEvent* event) {
    // Tests buttons(), the buttons held down, because button() is NoButton for move events.
    if (!host_ || !(event->buttons() & Qt::LeftButton)) return;
    // Read before the call, since mouseDragged can change dragged(); only the move that turns it
    // from false to true ends the session below.
    const bool dragging = pointer_.dragSelectedGroup() && !pointer_.dragged();
    pointer_.mouseDragged(host_->gridInput(), event->position());
    // The drag session ran to its end inside that call; its release never reaches the view.
    if (dragging && pointer_.dragged()) pointer_.dragSessionEnded();
}

void KWThumbnailGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (!host_ || event->button() != Qt::LeftButton) return;
    pointer_.mouseUp(host_->gridInput());
}

void KWThumbnailGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!host_ || event->button() != Qt::LeftButton) return;
    // Qt delivers the second press of a double click as this event instead of a press event, so
    // the click count is fixed at 2.
    const KWPointerPress press{event->position(), KWModifiersFromQt(event->modifiers()), 2};
    // The browser may hand the photo to the controller, which shows the photo view and may
    // end the browser: nothing of this view is touched afterwards.
    pointer_.mouseDown(host_->gridInput(), press);
}

void KWThumbnailGrid::contextMenuEvent(QContextMenuEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (!host_) return;
    const std::ptrdiff_t index = KWGridPointer::contextClick(host_->gridInput(), QPointF(event->pos()));
    host_->showPhotoContextMenu(index, event->globalPos());
}

bool KWThumbnailGrid::validateEditCommand(KWEditCommand command) {
    if (host_ == nullptr) return false;
    // Enabled whenever there is a host, even for an empty list; the other commands are left to the
    // host's answer.
    if (command == KWEditCommand::selectAll) return true;
    return host_->canPerformFileAction(command);
}

void KWThumbnailGrid::performEditCommand(KWEditCommand command) {
    // Checked again here, so a command sent without prior validation does nothing when there is no
    // host or the host refuses it.
    if (!validateEditCommand(command)) return;
    if (command == KWEditCommand::selectAll) host_->selectAll();
    else host_->performFileAction(command);
}

void KWThumbnailGrid::keyPressEvent(QKeyEvent* event) {
    if (!host_ || !host_->handleGridKey(KWKeyEventFromQt(*event))) {
        // The base class ignores the event, so Qt offers it to the parent widgets, through which
        // it can reach KWThumbnailContent.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// ---- KWThumbnailScrollView ----------------------------------------------------------------

KWThumbnailScrollView::KWThumbnailScrollView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // The grid sets its own size in updateGeometry; a resizable widget would be stretched by the
    // scroll area instead.
    setWidgetResizable(false);
    setFocusPolicy(Qt::NoFocus);
    QPalette palette = viewport()->palette();
    // Colours the area the grid does not cover in the same grey that the grid paints without a
    // host.
    palette.setColor(QPalette::Window, white(0.08));
    viewport()->setPalette(palette);
    viewport()->setAutoFillBackground(true);
    setListMode(false);
}

void KWThumbnailScrollView::setListMode(bool list) {
    setHorizontalScrollBarPolicy(list ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(list ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

QPoint KWThumbnailScrollView::scrollOrigin() const {
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

// The scroll bars limit values to their current range, so the grid needs its new size before an
// origin beyond the old range can be reached.
void KWThumbnailScrollView::scrollToOrigin(QPoint origin) {
    horizontalScrollBar()->setValue(origin.x());
    verticalScrollBar()->setValue(origin.y());
}

void KWThumbnailScrollView::wheelEvent(QWheelEvent* event) {
    KWThumbnailGrid* grid = host_ ? host_->grid() : nullptr;
    if (!grid) {
        QScrollArea::wheelEvent(event);
        return;
    }
    const bool list = KWThumbnailModeForSize(host_->thumbnailSize()) == KWThumbnailMode::list;
    const KWWheelAction action = wheelZoom_.handle(KWWheelEventFromQt(*event), list);
    switch (action.kind) {
    case KWWheelAction::Kind::ignore:
        break;
    case KWWheelAction::Kind::zoom:
        // Mapping from the viewport to the grid adds the scroll offset, so the anchor names the
        // spot in the content under the pointer.
        host_->zoomThumbnails(action.factor, grid->mapFrom(viewport(), event->position()));
        break;
    case KWWheelAction::Kind::scroll:
        QScrollArea::wheelEvent(event);
        // Returns without reaching accept(), leaving the base class's decision on the event as it
        // is.
        return;
    case KWWheelAction::Kind::scrollList:
        grid->scrollListBy(action.listDelta);
        break;
    }
    event->accept();
}

bool KWThumbnailScrollView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::NativeGesture && host_ && host_->grid()) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            KWThumbnailGrid* grid = host_->grid();
            grid->magnify(gesture->value(), grid->mapFrom(viewport(), gesture->position()));
            return true;
        }
    }
    const bool handled = QScrollArea::viewportEvent(event);
    // Told after the base class has handled the resize, so the host finds the scroll area already
    // adjusted.
    if (event->type() == QEvent::Resize && host_) host_->viewportChanged();
    return handled;
}

// ---- KWThumbnailContent -------------------------------------------------------------------

KWThumbnailContent::KWThumbnailContent(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void KWThumbnailContent::layoutViews() {
    // The host may arrange the children itself; when it answers false, the scroll view fills the
    // whole content.
    if (host_ && host_->layoutContent()) return;
    if (scroll_) scroll_->setGeometry(rect());
}

void KWThumbnailContent::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), white(0.1));
}

void KWThumbnailContent::keyPressEvent(QKeyEvent* event) {
    if (!host_ || !host_->handleContentKey(window(), KWKeyEventFromQt(*event))) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void KWThumbnailContent::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The children get their new places before the host hears of the resize.
    layoutViews();
    if (host_) host_->contentResized();
}

KWWheelEvent KWWheelEventFromQt(const QWheelEvent& event) {
    KWWheelEvent wheel;
    // Devices without pixel deltas report a null point here, and the angle is used: 120 becomes 1
    // line, and 30 from a finer wheel becomes 0.25.
    if (!event.pixelDelta().isNull()) {
        wheel.precise = true;
        wheel.deltaX = event.pixelDelta().x();
        wheel.deltaY = event.pixelDelta().y();
    } else {
        wheel.deltaX = event.angleDelta().x() / 120.0;
        wheel.deltaY = event.angleDelta().y() / 120.0;
    }
    switch (event.phase()) {
    case Qt::ScrollBegin: wheel.phase = KWScrollPhase::began; break;
    case Qt::ScrollUpdate: wheel.phase = KWScrollPhase::changed; break;
    case Qt::ScrollEnd: wheel.phase = KWScrollPhase::ended; break;
    // Momentum sets its own field and leaves phase at none, so KWWheelZoom can tell it from a
    // gesture with fingers on the trackpad.
    case Qt::ScrollMomentum: wheel.momentumPhase = KWScrollPhase::changed; break;
    case Qt::NoScrollPhase: break;
    }
    wheel.command = KWModifiersFromQt(event.modifiers()).command;
    return wheel;
}
