/*
 * Shows the photos as a scrolling grid and turns mouse and drag gestures into callbacks. The
 * layout is computed afresh from the viewport's width, the scroll position and the source's count;
 * no cell positions are stored, so painting, hit testing and dropping agree through cellRect().
 * The photo list itself is never changed here: a drop or a menu choice is passed on by index or
 * asset id. Since the count is read live, reload() has to follow a change of the list to renew the
 * selection and the scroll range.
 */
#include "gallery/wizard/widgets/KWGalleryPhotoGrid.h"

#include "gallery/wizard/KWGalleryPhotos.h"
#include "gallery/wizard/widgets/KWGalleryPhotoThumbnails.h"
#include "platform/kit/KWDragData.h"
#include "platform/kit/KWPalette.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>

namespace {
constexpr int kInsetTop = 4;
constexpr int kInsetLeft = 2;
constexpr int kInsetRight = 2;
constexpr int kInsetBottom = 4;
constexpr int kItemSpacing = 9;
constexpr int kLineSpacing = 10;
constexpr int kCellW = KWGalleryPhotoCell::width;
constexpr int kCellH = KWGalleryPhotoCell::height;
}  // namespace

KWGalleryPhotoGrid::KWGalleryPhotoGrid(KWGalleryPhotoThumbnails& thumbnails, QWidget* parent)
    : QAbstractScrollArea(parent), thumbnails_(thumbnails) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral(
        "Gallery photos. Filter by Pick or stars, then select a photo and click Set as Cover."));
    // One wheel or arrow step is a quarter of a cell, 31 points.
    verticalScrollBar()->setSingleStep(kCellH / 4);
}

QString KWGalleryPhotoGrid::photoMimeType() {
    return QStringLiteral("application/x-") + QString::fromUtf8(KWGalleryPhotoPasteboardType);
}

// A row of n cells needs n * 122 + (n - 1) * 9 points, so adding one gap to the width lets it be
// divided by 131. A viewport 530 wide leaves 526, and 535 / 131 gives 4 columns. A narrow viewport
// still gets 1, which the divisions by the column count rely on.
int KWGalleryPhotoGrid::columns() const {
    const int width = viewport()->width() - kInsetLeft - kInsetRight;
    return std::max(1, (width + kItemSpacing) / (kCellW + kItemSpacing));
}

int KWGalleryPhotoGrid::rowCount() const {
    const int cols = columns();
    // Rounds up: 9 photos in 4 columns give 12 / 4 = 3 rows, and no photos give 0.
    return int((count() + std::size_t(cols) - 1) / std::size_t(cols));
}

// The index is not checked against the count. With 4 columns in a viewport 530 wide, the gap is
// (526 - 488) / 3 = 12, so column 1 starts at 2 + 134 = 136. The scroll value is subtracted, so
// cells above the view have a negative top.
QRect KWGalleryPhotoGrid::cellRect(std::size_t index) const {
    const int cols = columns();
    const int width = viewport()->width() - kInsetLeft - kInsetRight;
    // Like a flow layout, the row's spare width goes into the gaps between its cells.
    const int spacing = cols > 1 ? std::max(kItemSpacing, (width - cols * kCellW) / (cols - 1)) : 0;
    const int row = int(index / std::size_t(cols));
    const int column = int(index % std::size_t(cols));
    return QRect(kInsetLeft + column * (kCellW + spacing),
                 kInsetTop + row * (kCellH + kLineSpacing) - verticalScrollBar()->value(), kCellW, kCellH);
}

// Finds the row by division, then tests its cells, so a point in a gap hits nothing. Unscrolled, y
// 130 falls in row 0, but its cells end at 127.
std::optional<std::size_t> KWGalleryPhotoGrid::indexAt(const QPoint& point) const {
    const int cols = columns();
    const int y = point.y() + verticalScrollBar()->value() - kInsetTop;
    if (y < 0) return std::nullopt;
    const int row = y / (kCellH + kLineSpacing);
    for (int column = 0; column < cols; ++column) {
        const std::size_t index = std::size_t(row) * std::size_t(cols) + std::size_t(column);
        if (index >= count()) break;
        if (cellRect(index).contains(point)) return index;
    }
    return std::nullopt;
}

// Unlike indexAt(), it has an answer for every point. With 4 columns and 10 photos, a point in row
// 1 beyond the centre of photo 7 gives 8, and one below the last row gives 10. The index counts
// the dragged photo as still in its place.
std::size_t KWGalleryPhotoGrid::dropIndexAt(const QPoint& point) const {
    const std::size_t total = count();
    if (total == 0) return 0;
    const int cols = columns();
    const int y = point.y() + verticalScrollBar()->value() - kInsetTop;
    if (y < 0) return 0;
    const int row = y / (kCellH + kLineSpacing);
    if (std::size_t(row) * std::size_t(cols) >= total) return total;
    std::size_t index = std::size_t(row) * std::size_t(cols);
    for (int column = 0; column < cols && index < total; ++column, ++index) {
        const QRect cell = cellRect(index);
        if (point.x() < cell.center().x()) return index;
    }
    return std::min(index, total);
}

void KWGalleryPhotoGrid::updateScrollRange() {
    const int rows = rowCount();
    // Three rows take 4 + 372 + 20 + 4 = 400 points, so a viewport 300 high scrolls from 0 to 100.
    // No rows are a case of their own, as the formula would count a gap of -1 rows.
    const int content = rows == 0 ? 0 : kInsetTop + rows * kCellH + (rows - 1) * kLineSpacing + kInsetBottom;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
}

// A negative index selects nothing. The selection callback is not called here, unlike in
// setSelection(), so the caller has to update whatever depends on the selection.
void KWGalleryPhotoGrid::reload(std::ptrdiff_t index) {
    thumbnails_.cancelQueued();
    selection_.clear();
    anchor_.reset();
    if (index >= 0 && std::size_t(index) < count()) {
        selection_.insert(std::size_t(index));
        anchor_ = std::size_t(index);
    }
    // The range must be renewed before scrolling, because the scroll bar clamps its value to the
    // range it has at that time.
    updateScrollRange();
    if (!selection_.empty()) scrollToIndex(*selection_.begin());
    viewport()->update();
}

// Indices past the end are dropped first, so the selection never starts out pointing outside the
// list. The callback runs even when the selection stays the same.
void KWGalleryPhotoGrid::setSelection(std::set<std::size_t> selection) {
    const std::size_t total = count();
    for (auto it = selection.begin(); it != selection.end();) it = *it >= total ? selection.erase(it) : std::next(it);
    selection_ = std::move(selection);
    viewport()->update();
    selectionChanged();
}

void KWGalleryPhotoGrid::selectionChanged() {
    if (onSelectionChanged_) onSelectionChanged_();
}

// Moves only as far as needed. In a viewport 300 high, an unscrolled cell of row 2 ends at 395, so
// the value becomes 395 - 300 + 4 = 99. A cell already in full view causes no scrolling.
void KWGalleryPhotoGrid::scrollToIndex(std::size_t index) {
    if (index >= count()) return;
    const QRect cell = cellRect(index);
    QScrollBar* bar = verticalScrollBar();
    if (cell.top() < 0) bar->setValue(bar->value() + cell.top() - kInsetTop);
    else if (cell.bottom() > viewport()->height()) bar->setValue(bar->value() + cell.bottom() - viewport()->height() + kInsetBottom);
}

void KWGalleryPhotoGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new width can change the number of columns, and with it the rows and the content's height.
    updateScrollRange();
}

void KWGalleryPhotoGrid::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const std::size_t total = count();
    if (total == 0 || !source_.content) return;
    const int cols = columns();
    const int top = verticalScrollBar()->value() - kInsetTop;
    // Scrolled to 300 in a viewport 300 high, `top` is 296: the rows run from 296 / 134 = 2 to 596
    // / 134 = 4, both included. With 4 columns that is photos 8 to 19.
    const int firstRow = std::max(0, top / (kCellH + kLineSpacing));
    const int lastRow = (top + viewport()->height()) / (kCellH + kLineSpacing);
    const std::size_t first = std::size_t(firstRow) * std::size_t(cols);
    const std::size_t end = std::min(total, std::size_t(lastRow + 1) * std::size_t(cols));
    for (std::size_t index = first; index < end; ++index) {
        KWGalleryPhotoCellContent content = source_.content(index);
        const std::string path = source_.sourcePath ? source_.sourcePath(index) : std::string();
        if (!path.empty()) {
            content.image = thumbnails_.cached(path);
            // Only the cells on screen ask for their thumbnails.
            if (content.image.isNull()) thumbnails_.request(path);
        }
        KWGalleryPhotoCell::paint(painter, cellRect(index), content, selection_.count(index) != 0);
    }
    if (dropMarker_) {
        // The gap the dragged photo goes into: before the proposed cell, or after the last.
        const bool past = *dropMarker_ >= total;
        // `total - 1` cannot wrap around, as an empty list has returned above.
        const QRect cell = cellRect(past ? total - 1 : *dropMarker_);
        const int x = past ? cell.right() + kItemSpacing / 2 : cell.left() - kItemSpacing / 2 - 1;
        painter.fillRect(QRect(x - 1, cell.top(), 3, cell.height()), KWAccentBlue());
    }
}

void KWGalleryPhotoGrid::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const std::optional<std::size_t> hit = indexAt(event->position().toPoint());
    // Any new press forgets the last drag candidate. Only a plain left press on a photo sets one
    // again, so Ctrl and Shift presses never start a drag.
    pressed_.reset();
    if (event->button() != Qt::LeftButton) return;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (!hit) {
        if (!(modifiers & (Qt::ControlModifier | Qt::ShiftModifier)) && !selection_.empty()) {
            selection_.clear();
            anchor_.reset();
            viewport()->update();
            selectionChanged();
        }
        return;
    }
    // The anchor stays put, so further Shift clicks pivot on it: from anchor 2, a click on 6
    // selects 2 to 6, and then one on 0 selects 0 to 2. Without an anchor, the press is handled as
    // a Ctrl or plain one.
    if (modifiers & Qt::ShiftModifier && anchor_) {
        selection_.clear();
        for (std::size_t i = std::min(*anchor_, *hit); i <= std::max(*anchor_, *hit); ++i) selection_.insert(i);
    } else if (modifiers & Qt::ControlModifier) {
        if (!selection_.erase(*hit)) selection_.insert(*hit);
        anchor_ = *hit;
    } else {
        // Pressing a photo that is already selected leaves a multiple selection as it is.
        if (selection_.count(*hit) == 0) selection_ = {*hit};
        anchor_ = *hit;
        pressed_ = *hit;
        pressPoint_ = event->position().toPoint();
    }
    viewport()->update();
    selectionChanged();
}

void KWGalleryPhotoGrid::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
    if ((event->position().toPoint() - pressPoint_).manhattanLength() < QApplication::startDragDistance()) return;
    const std::size_t index = *pressed_;
    // Cleared before the drag starts, so one press starts at most one drag. The index is checked
    // again below because the list may have become shorter since the press.
    pressed_.reset();
    if (!canEdit() || index >= count() || !source_.assetID) return;
    auto* data = new QMimeData;
    data->setData(photoMimeType(), QByteArray::fromStdString(source_.assetID(index)));
    // The grid is the drag's source, which ownDrag() later compares against.
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QString path = QString::fromStdString(source_.sourcePath ? source_.sourcePath(index) : std::string());
    const QImage image = thumbnails_.cached(path.toStdString());
    if (!image.isNull()) drag->setPixmap(QPixmap::fromImage(image.scaled(96, 96, Qt::KeepAspectRatio)));
    // Runs until the drop or cancel. The result is not needed, since dropEvent() has the photo
    // moved.
    drag->exec(Qt::MoveAction);
}

void KWGalleryPhotoGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const std::optional<std::size_t> hit = indexAt(event->position().toPoint());
    if (hit && onPhotoAction_) onPhotoAction_("cover", *hit);
}

void KWGalleryPhotoGrid::contextMenuEvent(QContextMenuEvent* event) {
    // A click's menu event comes through the viewport; the keyboard's to the grid itself.
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard ? viewport()->mapFrom(this, event->pos()) : event->pos();
    const std::optional<std::size_t> hit = indexAt(at);
    if (!hit) return;
    // The menu acts on the photo it was opened on, even if the grid reloads meanwhile.
    const QPointer<KWGalleryPhotoGrid> self(this);
    const std::size_t index = *hit;
    QMenu* menu = KWGalleryPhotoCell::photoMenu(this, [self, index](const std::string& word) {
        // The menu stays open after this handler returns, so the grid's existence and the index
        // are checked when an item is chosen.
        if (self && self->onPhotoAction_ && index < self->count()) self->onPhotoAction_(word, index);
    });
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// The format alone is not enough: another grid's photos carry the same type, but their source
// differs.
bool KWGalleryPhotoGrid::ownDrag(const QDropEvent* event) const {
    return event->source() == this && event->mimeData()->hasFormat(photoMimeType());
}

// Serves both enter and move events. The action is set before accept(), so the cursor shows a move
// or a copy according to what a drop would do.
bool KWGalleryPhotoGrid::acceptDrag(QDragMoveEvent* event) {
    if (!canEdit()) {
        event->ignore();
        return false;
    }
    // The grid's own photos move within the list; files from elsewhere are added.
    if (ownDrag(event)) {
        event->setDropAction(Qt::MoveAction);
    } else if (!KWPasteboardFilePaths(*event->mimeData()).empty()) {
        event->setDropAction(Qt::CopyAction);
    } else {
        event->ignore();
        return false;
    }
    event->accept();
    return true;
}

void KWGalleryPhotoGrid::dragEnterEvent(QDragEnterEvent* event) { acceptDrag(event); }

void KWGalleryPhotoGrid::dragMoveEvent(QDragMoveEvent* event) {
    // Only a reorder gets a marker, because dropped files are passed on without a position.
    if (!acceptDrag(event) || !ownDrag(event)) return;
    dropMarker_ = dropIndexAt(event->position().toPoint());
    viewport()->update();
}

void KWGalleryPhotoGrid::dragLeaveEvent(QDragLeaveEvent*) {
    dropMarker_.reset();
    viewport()->update();
}

void KWGalleryPhotoGrid::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the marker has to be removed here as well.
    dropMarker_.reset();
    viewport()->update();
    // Asked again because editing may have been barred since the drag entered.
    if (!canEdit()) return event->ignore();
    bool accepted = false;
    if (ownDrag(event)) {
        const std::string id = event->mimeData()->data(photoMimeType()).toStdString();
        // The drop counts as accepted only if a callback is set and reports success; the same
        // holds for files.
        accepted = onMoveDrop_ && onMoveDrop_(id, dropIndexAt(event->position().toPoint()));
        event->setDropAction(Qt::MoveAction);
    } else {
        const std::vector<std::string> paths = KWPasteboardFilePaths(*event->mimeData());
        accepted = !paths.empty() && onFileDrop_ && onFileDrop_(paths);
        event->setDropAction(Qt::CopyAction);
    }
    if (accepted) event->accept();
    else event->ignore();
}
