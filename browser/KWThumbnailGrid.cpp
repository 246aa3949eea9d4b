#include "browser/KWThumbnailGrid.h"

#include "browser/KWThumbnailBrowser.h"
#include "browser/KWThumbnailGridDrawing.h"
#include "platform/kit/KWKeys.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

QColor white(double level) { return QColor::fromRgbF(float(level), float(level), float(level)); }

}  // namespace

// ---- KWThumbnailGrid ----------------------------------------------------------------------

KWThumbnailGrid::KWThumbnailGrid(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setFocusPolicy(Qt::StrongFocus);
}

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

void KWThumbnailGrid::updateGeometry() {
    if (!browser_) return;
    if (layingOut_) {
        // Resizing the view shows or hides a scroller, which changes the viewport again.
        relayout_ = true;
        return;
    }
    layingOut_ = true;
    for (int pass = 0; pass < 3; ++pass) {
        relayout_ = false;
        const QSizeF viewport = viewportSize();
        const std::size_t count = browser_->paths().size();
        const double side = browser_->thumbnailSize();
        if (geometryViewport_ && *geometryViewport_ == viewport && geometryCount_ == count && geometrySide_ == side)
            break;
        geometryViewport_ = viewport;
        geometryCount_ = count;
        geometrySide_ = side;
        layout_ = KWLayoutThumbnailGrid(viewport, count, side, double(height()));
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
    if (KWThumbnailScrollView* scroll = scrollView())
        return QRectF(QPointF(-pos()), QSizeF(scroll->viewport()->size())).intersected(bounds);
    return bounds;
}

void KWThumbnailGrid::revealSelection() {
    if (!browser_) return;
    const std::ptrdiff_t index = browser_->selectedIndex();
    if (index < 0 || std::size_t(index) >= browser_->paths().size()) return;
    const QRectF rect = cellRect(std::size_t(index)).adjusted(-6, -6, 6, 6);
    if (KWThumbnailScrollView* scroll = scrollView())
        scroll->ensureVisible(int(std::lround(rect.center().x())), int(std::lround(rect.center().y())),
                              int(std::ceil(rect.width() / 2)), int(std::ceil(rect.height() / 2)));
}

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
    pass.rubberBand = rubberBand_;
    pass.selectionRect = selectionRect_;
    pass.view = this;
    KWDrawThumbnailGrid(painter, *browser_, pass);
}

void KWThumbnailGrid::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (!browser_ || event->button() != Qt::LeftButton) return;
    const KWModifiers modifiers = KWModifiersFromQt(event->modifiers());
    const bool plain = !modifiers.shift && !modifiers.command;
    dragOrigin_ = event->position();
    downIndex_ = indexAtPoint(dragOrigin_);
    rubberBand_ = false;
    collapseOnMouseUp_ = false;

    if (downIndex_ == KWNotFound) {
        const KWIndexSet old = browser_->selection();
        if (plain) browser_->setSelection({});
        browser_->setExplicitSelection(!browser_->selection().empty());
        invalidateSelectionFrom(old);
        return;
    }
    if (plain && browser_->selection().count(std::size_t(downIndex_))) {
        // A press on the selection keeps it, so that a drag can take all of it; a release
        // without movement selects the pressed photo alone.
        collapseOnMouseUp_ = true;
        return;
    }
    browser_->selectIndex(downIndex_, modifiers);
}

void KWThumbnailGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (browser_ && collapseOnMouseUp_ && downIndex_ != KWNotFound) browser_->selectIndex(downIndex_, KWModifiers{});
    collapseOnMouseUp_ = false;
    rubberBand_ = false;
}

void KWThumbnailGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!browser_ || event->button() != Qt::LeftButton) return;
    const std::ptrdiff_t index = indexAtPoint(event->position());
    if (index == KWNotFound) {
        mousePressEvent(event);
        return;
    }
    collapseOnMouseUp_ = false;
    browser_->selectIndex(index, KWModifiers{});
    // The browser may hand the photo to the controller, which shows the photo view.
    browser_->chooseIndex(index);
}

void KWThumbnailGrid::keyPressEvent(QKeyEvent* event) {
    if (!browser_) {
        QWidget::keyPressEvent(event);
        return;
    }
    const KWKeyEvent key = KWKeyEventFromQt(*event);
    const KWModifiers modifiers = key.modifiers;
    if (modifiers.control || modifiers.option || modifiers.command) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (key.keyCode) {
    case KWKeyCode::returnKey:
    case KWKeyCode::keypadEnter:
    case KWKeyCode::space:
        if (!key.isARepeat) browser_->chooseIndex(browser_->selectedIndex());
        return;
    case KWKeyCode::leftArrow:
    case KWKeyCode::rightArrow:
    case KWKeyCode::upArrow:
    case KWKeyCode::downArrow: {
        const std::ptrdiff_t count = std::ptrdiff_t(browser_->paths().size());
        if (count == 0) return;
        const bool list = layout_.listMode();
        const std::ptrdiff_t columns = std::max<std::ptrdiff_t>(layout_.columns, 1);
        const std::ptrdiff_t rows = std::max<std::ptrdiff_t>(layout_.listRows, 1);
        std::ptrdiff_t step = 0;
        if (key.keyCode == KWKeyCode::leftArrow) step = list ? -rows : -1;
        if (key.keyCode == KWKeyCode::rightArrow) step = list ? rows : 1;
        if (key.keyCode == KWKeyCode::upArrow) step = list ? -1 : -columns;
        if (key.keyCode == KWKeyCode::downArrow) step = list ? 1 : columns;
        std::ptrdiff_t target = browser_->selectedIndex() + step;
        target = std::max<std::ptrdiff_t>(std::min(target, count - 1), 0);
        browser_->selectIndex(target, modifiers);
        revealSelection();
        browser_->refreshVisibleThumbnails();
        return;
    }
    default:
        QWidget::keyPressEvent(event);
    }
}

// ---- KWThumbnailScrollView ----------------------------------------------------------------

KWThumbnailScrollView::KWThumbnailScrollView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setFocusPolicy(Qt::NoFocus);
    QPalette palette = viewport()->palette();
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

void KWThumbnailScrollView::scrollToOrigin(QPoint origin) {
    horizontalScrollBar()->setValue(origin.x());
    verticalScrollBar()->setValue(origin.y());
}

bool KWThumbnailScrollView::viewportEvent(QEvent* event) {
    const bool handled = QScrollArea::viewportEvent(event);
    if (event->type() == QEvent::Resize && browser_) browser_->viewportChanged();
    return handled;
}

// ---- KWThumbnailContent -------------------------------------------------------------------

KWThumbnailContent::KWThumbnailContent(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void KWThumbnailContent::layoutViews() {
    if (scroll_) scroll_->setGeometry(rect());
}

void KWThumbnailContent::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), white(0.1));
}

void KWThumbnailContent::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutViews();
    if (browser_) browser_->windowDidResize();
}
