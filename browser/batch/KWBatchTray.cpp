/*
 * Draws and runs a horizontal strip of queued photos inside a scroll view that coasts. The strip
 * holds only positions (its selection) and drag state; the paths are read through a weak pointer
 * to the batch actions, locked again in each method, so an expired owner makes a method do nothing
 * or treat the queue as empty. Mouse presses, moves and releases on the strip are fed to the
 * motion object of the surrounding scroll view, which moves the horizontal scroll bar. Edit
 * commands, keys and drops end in calls on the batch actions or on the browser reached through
 * them. Changes to the queue are refused while a job or a rename runs.
 */
#include "browser/batch/KWBatchTray.h"

#include "browser/KWThumbnailBrowser.h"
#include "browser/batch/KWBatchActions.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "platform/foundation/plist_json.h"
#include "export/KWBatchJob.h"
#include "fileops/KWFileGuards.h"
#include "platform/kit/KWPalette.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControlDrawing.h"
#include "viewer/widgets/KWOriginalDrag.h"
#include "viewer/widgets/KWScrollInput.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

const QColor kStripBackground = QColor::fromRgbF(0.08f, 0.14f, 0.20f);
const QColor kReceivingBackground = QColor::fromRgbF(0.14f, 0.28f, 0.40f);

// Qt stamps input events in milliseconds and the motion object is given seconds: a timestamp of
// 1500 becomes 1.5.
double seconds(const QInputEvent& event) { return double(event.timestamp()) / 1000.0; }

}  // namespace

// ---- Scroll view -------------------------------------------------------------------------------

KWBatchScrollView::KWBatchScrollView(QWidget* parent) : QScrollArea(parent), motion_(std::make_unique<KWFilmstripMotion>()) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With this off, the scroll area leaves its widget at the size the widget gives itself. The
    // tray therefore has to resize itself when the queue or the viewport changes, which
    // KWBatchTray::updateGeometry() does.
    setWidgetResizable(false);
    motion_->setView(this);
    motion_->setMove([this](double delta) {
        QScrollBar* bar = horizontalScrollBar();
        const int before = bar->value();
        // A positive delta lowers the bar's value, so the photos follow the pointer to the right:
        // at 100, a delta of 30 gives 70. The bar clamps to its range, so comparing its value
        // before and after tells whether the strip really moved; at either end the result is
        // false.
        bar->setValue(int(std::lround(double(before) - delta)));
        return std::abs(double(bar->value() - before)) > 1e-6;
    });
    // Grabbing the scroller stops any coasting at once.
    horizontalScrollBar()->installEventFilter(this);
}

KWBatchScrollView::~KWBatchScrollView() = default;

void KWBatchScrollView::stopScrolling() { motion_->stop(); }

void KWBatchScrollView::wheelEvent(QWheelEvent* event) {
    const KWScrollInput input = KWScrollInputFromQt(*event);
    // The previous axis goes in with each event and the result is kept, so the choice can carry
    // over from one wheel event to the next. Axis 2 takes the vertical delta, any other value the
    // horizontal one.
    scrollAxis_ = KWFilmstripAxis(scrollAxis_, input);
    // Every wheel movement scrolls the strip sideways.
    motion_->wheel(input, scrollAxis_ == 2 ? input.deltaY : input.deltaX);
    // Accepting keeps the event from also scrolling a parent widget. The base class is not called,
    // as its own wheel scrolling would move the bar a second time.
    event->accept();
}

void KWBatchScrollView::mousePressEvent(QMouseEvent* event) {
    motion_->stop();
    QScrollArea::mousePressEvent(event);
}

void KWBatchScrollView::hideEvent(QHideEvent* event) {
    motion_->stop();
    QScrollArea::hideEvent(event);
}

void KWBatchScrollView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // The strip is at least as wide as the scroll view.
    if (auto* tray = qobject_cast<KWBatchTray*>(widget())) tray->updateGeometry();
}

bool KWBatchScrollView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == horizontalScrollBar() && event->type() == QEvent::MouseButtonPress) motion_->stop();
    // The press is only observed, not consumed here, so the scroll bar still handles it and can be
    // dragged.
    return QScrollArea::eventFilter(watched, event);
}

// ---- Tray ----------------------------------------------------------------------------------

KWBatchTray::KWBatchTray(std::weak_ptr<KWBatchActions> actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    setFocusPolicy(Qt::ClickFocus);
    setAcceptDrops(true);
    setAccessibleName(
        QStringLiteral("Batch resize queue. Select items and press Delete to remove from the queue."));
    resize(400, int(KWBatchTrayHeight));
}

KWBatchScrollView* KWBatchTray::scrollView() const {
    // QScrollArea puts its widget inside a viewport, so the direct parent is not the scroll view
    // and the search has to climb. It returns null for a tray outside any such view; callers check
    // for that.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget())
        if (auto* scroll = qobject_cast<KWBatchScrollView*>(up)) return scroll;
    return nullptr;
}

void KWBatchTray::updateGeometry() {
    const auto actions = actions_.lock();
    const std::size_t count = actions ? actions->state().paths.size() : 0;
    const KWBatchScrollView* scroll = scrollView();
    // The viewport's width is used, not the tray's own, because the tray may already be wider than
    // what is shown. Measuring itself would keep it from shrinking again after photos leave the
    // queue.
    const double content = scroll ? scroll->viewport()->width() : width();
    const int width = int(std::ceil(KWBatchTrayWidth(content, count)));
    // Resizing only on a real change avoids needless layout work, while the update() below runs
    // regardless: the queue can change its contents without changing the width.
    if (width != this->width() || height() != int(KWBatchTrayHeight)) resize(width, int(KWBatchTrayHeight));
    update();
}

std::pair<std::size_t, std::size_t> KWBatchTray::visibleIndices() const {
    const auto actions = actions_.lock();
    const std::size_t count = actions ? actions->state().paths.size() : 0;
    const QRect visible = visibleRegion().boundingRect();
    if (visible.isEmpty()) return {0, 0};
    // QRect::right() is the last pixel inside the rectangle, so one is added to get the exclusive
    // edge: a region from 0 with a width of 300 has right() 299 and passes 300.
    return KWBatchTrayVisibleIndices(visible.left(), visible.right() + 1, count);
}

std::vector<std::string> KWBatchTray::selectedFilePaths() const {
    const auto actions = actions_.lock();
    if (!actions) return {};
    std::vector<std::string> paths = KWBatchSelectedPaths(actions->state().paths, selection_.selection);
    // With nothing selected in the strip, the browser's selection stands in. Copy and cut
    // therefore act on those photos instead of being disabled, and both permission checks below
    // rest on this same list.
    if (paths.empty())
        if (auto browser = actions->browser()) paths = browser->selectedFilePaths();
    return paths;
}

void KWBatchTray::selectAll() {
    const auto actions = actions_.lock();
    if (!actions) return;
    selection_.selection.clear();
    // The selection is a set of queue positions, not paths, so it is valid only for the queue as
    // it stands now.
    for (std::size_t i = 0; i < actions->state().paths.size(); ++i) selection_.selection.insert(i);
    update();
}

// Checks for a running job or rename first, then stops coasting before the strip gets shorter. An
// empty strip selection removes nothing: unlike copying, this never falls back to the browser's
// selection.
void KWBatchTray::removeSelected() {
    const auto actions = actions_.lock();
    if (!actions || actions->jobRunning() || actions->renaming()) return;
    if (KWBatchScrollView* scroll = scrollView()) scroll->stopScrolling();
    KWBatchState& state = actions->state();
    state.paths = KWRemoveBatchPositions(state.paths, selection_.selection);
    // Positions shift once entries are gone: after removing position 1, the former position 2 is
    // position 1. Kept indexes would point at other photos, so the selection and its anchor start
    // over.
    selection_.selection.clear();
    selection_.anchor = 0;
    actions->update();
}

bool KWBatchTray::canCopyBatchFiles() const {
    const auto actions = actions_.lock();
    const auto browser = actions ? actions->browser() : nullptr;
    // A non-null browser implies that actions was locked, which is why actions can be dereferenced
    // after the first test. The order of these conditions matters.
    if (!browser || !browser->active() || actions->renaming() || KWDeletionWorkInProgress()) return false;
    KWFileClipboardAccess* clipboard = browser->fileClipboard();
    if (clipboard == nullptr || clipboard->running()) return false;
    KWBrowserWindow* host = browser->hostWindow();
    QWidget* window = host ? host->windowWidget() : nullptr;
    if (window != nullptr && KWAttachedSheet(window) != nullptr) return false;
    return !selectedFilePaths().empty();
}

// Cutting needs everything copying needs, plus no running job and no file work that holds back
// moves. Since canCopyBatchFiles() has just succeeded, actions and browser are used below without
// null checks.
bool KWBatchTray::canCutBatchFiles() const {
    if (!canCopyBatchFiles()) return false;
    const auto actions = actions_.lock();
    if (actions->jobRunning()) return false;
    const auto browser = actions->browser();
    KWBrowserWindow* host = browser->hostWindow();
    KWBrowserDelegate* controller = host ? host->browserDelegate() : nullptr;
    // The controller's one-key copies hold the files too.
    return controller == nullptr || !controller->fileWorkHoldsMoves();
}

void KWBatchTray::copy() {
    if (!canCopyBatchFiles()) return;
    // The guard above has shown that the actions, the browser and its clipboard exist, so the
    // chain needs no checks of its own. The same holds in cut(), where the final argument is true
    // instead of false.
    actions_.lock()->browser()->fileClipboard()->writePaths(selectedFilePaths(), false);
}

void KWBatchTray::cut() {
    if (!canCutBatchFiles()) return;
    actions_.lock()->browser()->fileClipboard()->writePaths(selectedFilePaths(), true);
}

void KWBatchTray::redrawPosition(std::size_t index) {
    update(QRect(int(KWBatchTrayPitch * double(index)), 0, 112, int(KWBatchTrayHeight)));
}

bool KWBatchTray::validateEditCommand(KWEditCommand command) {
    const auto actions = actions_.lock();
    const auto browser = actions ? actions->browser() : nullptr;
    if (!browser) return false;
    switch (command) {
    case KWEditCommand::selectAll: return !actions->state().paths.empty();
    case KWEditCommand::copy: return canCopyBatchFiles();
    case KWEditCommand::cut: return canCutBatchFiles();
    case KWEditCommand::paste:
    // Pasting and moving do not depend on the strip's queue or selection, so the browser decides.
    // Commands not listed in the switch fall through to false.
    case KWEditCommand::moveFilesHere: return browser->canPerformFileAction(command);
    }
    return false;
}

// Keys reach this without going through validateEditCommand(). Copy and cut repeat their own
// checks, so a shortcut pressed at the wrong moment does nothing; paste and move are handed to the
// browser as they are.
void KWBatchTray::performEditCommand(KWEditCommand command) {
    const auto actions = actions_.lock();
    const auto browser = actions ? actions->browser() : nullptr;
    if (!browser) return;
    switch (command) {
    case KWEditCommand::selectAll: selectAll(); return;
    case KWEditCommand::copy: copy(); return;
    case KWEditCommand::cut: cut(); return;
    case KWEditCommand::paste: browser->pasteFiles(); return;
    case KWEditCommand::moveFilesHere: browser->moveFilesHere(); return;
    }
}

void KWBatchTray::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect dirty = event->rect();
    painter.fillRect(dirty, receiving_ ? kReceivingBackground : kStripBackground);
    const auto actions = actions_.lock();
    const auto browser = actions ? actions->browser() : nullptr;
    if (!browser) return;
    const std::vector<std::string>& queue = actions->state().paths;
    const QColor accent = KWAccentBlue();
    if (queue.empty()) {
        // The hint is laid out in the visible part of the strip, not its full width, so it stays
        // centred in view. A part too small for the 8 point margins draws only the background.
        const QRectF visible = QRectF(visibleRegion().boundingRect()).adjusted(8, 8, -8, -8);
        if (visible.width() <= 0 || visible.height() <= 0) return;
        painter.setRenderHint(QPainter::Antialiasing);
        QColor frame = accent;
        frame.setAlphaF(0.8f);
        QPen pen(frame, 2);
        pen.setDashPattern({3, 2});  // 6 and 4 points at a line width of 2
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(visible, 7, 7);
        const double x = visible.left() - 8 + 8;
        const double w = visible.width() + 16 - 16;
        KWText(painter, QStringLiteral("Drop photographs into the Batch queue"), Qt::white, Qt::AlignHCenter, true,
               x, 19, w, 25, 15);
        KWText(painter, QStringLiteral("Or select photos below and click Add selected"),
               QColor::fromRgbF(0.78f, 0.78f, 0.78f), Qt::AlignHCenter, false, x, 48, w, 20, 11);
        return;
    }
    const std::size_t count = queue.size();
    // Only cells touching the dirty rectangle are drawn. The range is widened by one cell on the
    // right and cut at the queue's end: a rectangle covering exactly the first two pitches gives 0
    // up to, but not including, 3. Clamping at 0 comes before the cast, since converting a
    // negative double to an unsigned type is undefined.
    const std::size_t first = std::size_t(std::max(std::floor(dirty.left() / KWBatchTrayPitch), 0.0));
    const std::size_t last =
        std::min(count, std::size_t(std::max(std::ceil((dirty.right() + 1) / KWBatchTrayPitch) + 1, 0.0)));
    KWThumbnailRenditions* renditions = browser->renditions();
    const bool fill = browser->fillThumbnails();
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    for (std::size_t i = first; i < last; ++i) {
        const std::string& path = queue[i];
        const double x = KWBatchCellX(i);
        const KWThumbnailImage image = browser->thumbnailForPath(path);
        if (image) {
            // In fill mode the picture is a square of 62 centred in the cell's width of 94: 16 +
            // 62 + 16 = 94. Otherwise the whole cell is offered.
            const QRectF box = fill ? QRectF(x + 16, 4, 62, 62) : QRectF(x, 4, 94, 62);
            if (renditions) renditions->drawImage(painter, image, &path, box, fill, 0, -1, 1, this);
            else painter.drawImage(box, *image);
        } else {
            const QString extension = QFileInfo(QString::fromStdString(path)).suffix().toUpper();
            KWText(painter, extension, secondary, Qt::AlignHCenter, true, x + 4, 4 + 20 + 12, 94 - 8, 62 - 40, 11);
            // Thumbnails are requested from drawing, so only cells that come into view ask for
            // one. Until the image is there the file extension takes its place, and each repaint
            // asks again.
            browser->requestThumbnailPath(path);
        }
        if (selection_.selection.count(i)) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(accent, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(x, 4, 94, 62).adjusted(-1, -1, 1, 1), 4, 4);
            painter.restore();
        }
        const QString name = QFileInfo(QString::fromStdString(path)).fileName();
        KWText(painter, name, Qt::white, Qt::AlignHCenter, false, x, 70, 94, 17, 10);
    }
}

void KWBatchTray::mousePressEvent(QMouseEvent* event) {
    KWBatchScrollView* scroll = scrollView();
    // Starts the motion's tracking for a press with any button, before the button is known. Times
    // come from the event, not from a clock read here, so a delay in handling does not distort
    // them.
    if (scroll) scroll->motion().beginAtTime(seconds(*event));
    // Window coordinates are used for panning because the strip itself moves under the pointer
    // while it scrolls. Positions local to the strip would change with that movement and disturb
    // the distance.
    dragStartX_ = lastDragX_ = event->scenePosition().x();
    panning_ = false;
    setFocus(Qt::MouseFocusReason);
    const auto actions = actions_.lock();
    if (!actions) return;
    const KWModifiers modifiers = KWModifiersFromQt(event->modifiers());
    const std::ptrdiff_t position = KWBatchTrayPosition(event->position().x());
    if (event->button() == Qt::RightButton || (event->button() == Qt::LeftButton && modifiers.control)) {
        // A context click on a photo not selected selects it alone, then the photo menu
        // acts on the strip's selection.
        const std::vector<std::string>& queued = actions->state().paths;
        // Stays empty when the click misses every queued photo, and showPhotoMenu() then returns
        // without a menu. The selection is left as it was in that case.
        std::string clicked;
        if (position >= 0 && std::size_t(position) < queued.size()) {
            clicked = queued[std::size_t(position)];
            if (!selection_.selection.count(std::size_t(position))) {
                selection_.selection = {std::size_t(position)};
                selection_.anchor = position;
                update();
            }
        }
        showPhotoMenu(clicked, event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    KWApplyBatchTrayClick(selection_, position, actions->state().paths.size(), modifiers);
    update();
}

void KWBatchTray::showPhotoMenu(const std::string& clicked, QPoint globalPosition) {
    const auto actions = actions_.lock();
    const auto browser = actions ? actions->browser() : nullptr;
    if (!browser || clicked.empty()) return;
    std::vector<std::string> selected;
    const std::vector<std::string>& queued = actions->state().paths;
    for (std::size_t index : selection_.selection)
        if (index < queued.size()) selected.push_back(queued[index]);
    // The tray could be destroyed while the menu is handled. The QPointer turns null then, so
    // focus is given back only to a living widget.
    QPointer<KWBatchTray> self(this);
    browser->showPhotoMenu(clicked, selected, globalPosition);
    if (self) self->setFocus(Qt::PopupFocusReason);
}

void KWBatchTray::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const double x = event->scenePosition().x();
    // Movements under 3 points from the press count as a click. lastDragX_ is not advanced
    // meanwhile, so no distance is lost: pressed at 100, a move to 102 is ignored and one to 105
    // drags by the full 5.
    if (!panning_ && std::abs(x - dragStartX_) < 3) return;
    panning_ = true;
    if (KWBatchScrollView* scroll = scrollView()) scroll->motion().dragBy(x - lastDragX_, seconds(*event));
    lastDragX_ = x;
}

void KWBatchTray::mouseReleaseEvent(QMouseEvent* event) {
    // The release is reported to the motion only after a real drag; a plain click ends without it.
    if (panning_)
        if (KWBatchScrollView* scroll = scrollView()) scroll->motion().releaseAtTime(seconds(*event));
    panning_ = false;
}

void KWBatchTray::keyPressEvent(QKeyEvent* event) {
    const KWKeyEvent key = KWKeyEventFromQt(*event);
    // Lowercasing lets the shortcuts work with Shift or Caps Lock too. Anything but a single byte
    // gives an empty letter, which matches no shortcut. The cast matters because std::tolower is
    // undefined for negative values.
    const std::string letter = key.charactersIgnoringModifiers.size() == 1
                                   ? std::string(1, char(std::tolower((unsigned char)key.charactersIgnoringModifiers[0])))
                                   : std::string();
    if (key.modifiers.command && !key.modifiers.control && (letter == "c" || letter == "x" || letter == "v")) {
        // Holding the key down acts once.
        if (!key.isARepeat) {
            if (letter == "c") performEditCommand(KWEditCommand::copy);
            else if (letter == "x") performEditCommand(KWEditCommand::cut);
            else if (key.modifiers.option) performEditCommand(KWEditCommand::moveFilesHere);
            else performEditCommand(KWEditCommand::paste);
        }
        // Accepted for auto-repeats too, otherwise the ignored repeats would travel on to the
        // parent widget.
        event->accept();
        return;
    }
    if (key.modifiers.command && letter == "a") {
        selectAll();
        event->accept();
        return;
    }
    if (key.keyCode == KWKeyCode::deleteKey || key.keyCode == KWKeyCode::forwardDelete) {
        removeSelected();
        event->accept();
        return;
    }
    if (key.keyCode == KWKeyCode::escape) {
        const auto actions = actions_.lock();
        const auto browser = actions ? actions->browser() : nullptr;
        if (browser && browser->grid()) browser->grid()->setFocus(Qt::OtherFocusReason);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool KWBatchTray::acceptsDrops() const {
    const auto actions = actions_.lock();
    return actions && !actions->jobRunning() && !actions->renaming();
}

void KWBatchTray::dragEnterEvent(QDragEnterEvent* event) {
    if (!acceptsDrops() || !event->mimeData() || !event->mimeData()->hasFormat(KWBatchPathsMimeType)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Records that this drag was accepted. dragMoveEvent() relies on it instead of inspecting the
    // data at each movement, and paintEvent() shows the other background while it is set.
    receiving_ = true;
    update();
}

void KWBatchTray::dragMoveEvent(QDragMoveEvent* event) {
    if (!receiving_) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void KWBatchTray::dragLeaveEvent(QDragLeaveEvent* event) {
    receiving_ = false;
    update();
    QWidget::dragLeaveEvent(event);
}

void KWBatchTray::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight is cleared here, before any early
    // return.
    receiving_ = false;
    update();
    const auto paths = event->mimeData() ? KWDraggedBatchPaths(*event->mimeData()) : std::nullopt;
    const auto actions = actions_.lock();
    // The conditions are checked again because a job or a rename may have started while the drag
    // hovered over the strip.
    if (!paths || !actions || !acceptsDrops()) {
        event->ignore();
        return;
    }
    actions->addBatchPaths(*paths);
    // Reporting a copy tells the drag's source that nothing was moved away; the queue takes paths
    // only.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}
