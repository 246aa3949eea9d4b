/*
 * Connects pointer, key, wheel and drag input on the thumbnail grid to the browser that owns the
 * photos and the selection. The bridge's methods forward to the browser or its grid and hold no
 * selection of their own. KWHandleGridKey() and KWHandleContentKey() first turn a key into a
 * command, then carry it out on the browser or on the window's delegate, answering true when the
 * key is used up. The delegate is optional throughout, so each use checks for it. Drags start in
 * beginFileDrag() and end in KWDragOriginals(), which draws the picture under the pointer.
 */
#include "browser/KWGridInputBridge.h"

#include "browser/search/KWSearchField.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/KWBrowserBatch.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "viewer/widgets/KWOriginalDrag.h"
#include "cache/KWCachePlist.h"
#include "platform/kit/KWSheets.h"

#include <QDrag>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

// ---- Pointer host ----------------------------------------------------------------------------

KWThumbnailGrid& KWGridInputBridge::grid() const { return *browser_.grid(); }

std::size_t KWGridInputBridge::photoCount() const { return browser().paths().size(); }

const KWSelectionState& KWGridInputBridge::selectionState() const { return browser().selectionState(); }

// Writes back the same four parts of a selection that belong together; leaving one out would mix
// the new selection with an old anchor or current index. Repainting and the batch controls have
// callbacks of their own below.
void KWGridInputBridge::setSelectionState(const KWSelectionState& state) {
    KWThumbnailBrowser& b = browser();
    b.setSelection(state.selection);
    b.setExplicitSelection(state.explicitSelection);
    b.setSelectedIndex(state.selectedIndex);
    b.setSelectionAnchor(state.selectionAnchor);
}

void KWGridInputBridge::selectIndex(std::ptrdiff_t index, KWModifiers modifiers) {
    browser().selectIndex(index, modifiers);
}

void KWGridInputBridge::chooseIndex(std::ptrdiff_t index) { browser().chooseIndex(index); }

void KWGridInputBridge::updateBatchUI() { browser().updateBatchUI(); }

void KWGridInputBridge::invalidateSelectionFrom(const KWIndexSet& oldSelection) {
    grid().invalidateSelectionFrom(oldSelection);
}

void KWGridInputBridge::redrawAll() { grid().update(); }

// Rounds outwards to whole pixels: a span from 10.4 to 15.6 repaints 10 to 16. Rounding to the
// nearest could leave a partly covered edge unpainted.
void KWGridInputBridge::redrawRect(const QRectF& rect) { grid().update(rect.toAlignedRect()); }

std::ptrdiff_t KWGridInputBridge::indexAtPoint(QPointF point) const { return grid().indexAtPoint(point); }

std::vector<std::size_t> KWGridInputBridge::indicesInRect(const QRectF& rect) const {
    return grid().indicesInRect(rect);
}

bool KWGridInputBridge::batchVisible() const {
    const KWBrowserBatch* batch = browser().batch();
    // The batch object may be absent, which counts as not visible.
    return batch != nullptr && batch->visible();
}

std::vector<std::string> KWGridInputBridge::selectedFilePaths() const { return browser().selectedFilePaths(); }

// Refuses while the grid has no window or a sheet is attached to it. After that the delegate
// decides, and without a delegate the transfer is allowed.
bool KWGridInputBridge::canTransferOriginals() const {
    const QWidget* window = grid().window();
    if (!window || KWAttachedSheet(window)) return false;
    KWBrowserWindow* host = browser().hostWindow();
    KWBrowserDelegate* controller = host ? host->browserDelegate() : nullptr;
    return !controller || controller->canTransferOriginals();
}

void KWGridInputBridge::beginFileDrag(const std::vector<std::string>& paths, QPointF origin) {
    const QList<QUrl> urls = KWOriginalFileURLs(paths);
    KWThumbnailBrowser& b = browser();
    // With no URL to drag, the user gets a notice where a delegate can show one, and no drag
    // begins.
    if (urls.isEmpty()) {
        KWBrowserWindow* host = b.hostWindow();
        if (KWBrowserDelegate* controller = host ? host->browserDelegate() : nullptr)
            controller->showNotice(KWOriginalMissingNotice);
        return;
    }
    std::shared_ptr<KWThumbnailCache> cache = b.cache();
    // The lambda holds its own share of the cache, so looking up a picture does not depend on the
    // browser keeping it. A missing cache or entry gives a null QImage, which pile_image()
    // replaces with a grey card.
    KWDragOriginals(&grid(), urls, paths,
                    [cache](const std::string& path) {
                        KWThumbnailImage image = cache ? cache->objectForKey(path) : nullptr;
                        return image ? *image : QImage();
                    },
                    origin);
}

void KWGridInputBridge::autoscroll(QPointF point) {
    // Zero margins scroll just far enough to bring the point itself into view.
    if (KWThumbnailScrollView* scroll = browser_.scroll())
        scroll->ensureVisible(int(std::lround(point.x())), int(std::lround(point.y())), 0, 0);
}

// ---- Keys ------------------------------------------------------------------------------------

bool KWHandleGridKey(KWThumbnailBrowser& owner, const KWKeyEvent& key) {
    // Carries out a key pressed on the grid. False means the key was not used and may go on to
    // another handler; without a grid that is the answer for each key.
    KWThumbnailBrowser* browser = &owner;
    if (!browser->grid()) return false;
    KWThumbnailGrid& grid = *browser->grid();
    KWBrowserWindow* host = browser->hostWindow();
    KWBrowserDelegate* controller = host ? host->browserDelegate() : nullptr;
    const KWPhotoSearchField* field = browser->photoSearchField();
    // Asks whether the field is shown within its window, which stays true while the window itself
    // is not on screen. The answer goes into the choice of command, so the same key can mean
    // something else during a search.
    const bool searchVisible = field != nullptr && field->isVisibleTo(grid.window());
    const KWGridKeyAction action = KWGridKeyActionFor(key, searchVisible);
    switch (action.command) {
    case KWGridKeyCommand::repeatIgnored:
        // The repeat is used up without acting, so holding the key down neither repeats the
        // command nor sends the key elsewhere.
        return true;
    case KWGridKeyCommand::endSearch:
        browser->endPhotoSearch();
        return true;
    case KWGridKeyCommand::applyMark:
        browser->applyMark(action.markValue, action.markField, browser->selectedFilePaths());
        return true;
    case KWGridKeyCommand::deletePhotos:
    case KWGridKeyCommand::permanentlyDeletePhotos:
        // Unlike the other commands, deletion passes on the delegate's own answer, and without a
        // delegate the key counts as unused.
        return controller &&
               controller->deletePhotos(action.command == KWGridKeyCommand::permanentlyDeletePhotos);
    case KWGridKeyCommand::selectAll:
        browser->selectAll();
        return true;
    case KWGridKeyCommand::copyCurrent:
        if (controller) controller->copyCurrent();
        return true;
    case KWGridKeyCommand::minimizeBrowser:
        browser->minimizeBrowser();
        return true;
    case KWGridKeyCommand::open:
        browser->chooseIndex(browser->selectedIndex());
        return true;
    case KWGridKeyCommand::step: {
        const std::size_t count = browser->paths().size();
        // An empty folder uses up the arrow key and returns before a target is computed, as there
        // is no index to move to.
        if (count == 0) return true;
        // A step command must carry an arrow, since it is read unchecked. The mode, columns and
        // list rows come from the grid as it is laid out now.
        const std::ptrdiff_t target =
            KWArrowTarget(browser->selectedIndex(), *action.arrow, KWThumbnailModeForSize(browser->thumbnailSize()),
                          grid.columns(), grid.listRows(), count);
        // The order matters: the selection moves first, revealing it may scroll the grid, and the
        // thumbnails are then refreshed for the cells visible after that scroll.
        browser->selectIndex(target, key.modifiers);
        grid.revealSelection();
        browser->refreshVisibleThumbnails();
        return true;
    }
    case KWGridKeyCommand::copy:
        browser->copyFiles();
        return true;
    case KWGridKeyCommand::cut:
        browser->cutFiles();
        return true;
    case KWGridKeyCommand::paste:
        browser->pasteFiles();
        return true;
    case KWGridKeyCommand::moveFilesHere:
        browser->moveFilesHere();
        return true;
    case KWGridKeyCommand::passOn:
        return false;
    }
    return false;
}

bool KWHandleContentKey(KWThumbnailBrowser& browser, QWidget* window, const KWKeyEvent& key) {
    KWBrowserWindow* host = browser.hostWindow();
    KWBrowserDelegate* controller = host ? host->browserDelegate() : nullptr;
    // Tested before the command table, and just for a plain press: a release or a modified Escape
    // goes on to the switch.
    if (key.keyDown && key.keyCode == KWKeyCode::escape && key.modifiers.none()) {
        // The standard cancel command.
        browser.minimizeBrowser();
        return true;
    }
    switch (KWContentKeyCommandFor(key)) {
    case KWContentKeyCommand::passOn: return false;
    case KWContentKeyCommand::repeatIgnored: return true;
    case KWContentKeyCommand::undoCopy:
        if (controller) controller->undoCopy();
        return true;
    case KWContentKeyCommand::toggleHelp:
        if (controller) controller->toggleHelp();
        return true;
    case KWContentKeyCommand::chooseDestination:
        if (controller) controller->chooseDestination();
        return true;
    case KWContentKeyCommand::toggleFullScreen:
        // Without a window there is nothing to switch, yet the key is still used up.
        if (window) {
            if (window->isFullScreen()) window->showNormal();
            else window->showFullScreen();
        }
        return true;
    }
    return false;
}

// ---- Wheel and pinch -------------------------------------------------------------------------

void KWZoomThumbnails(KWThumbnailBrowser& browser, double factor, QPointF gridPoint) {
    // Drops zero, negative, infinite and NaN factors before they reach the size. A factor of 1.1
    // turns 180 into 198; the grid point travels along with the new size.
    if (!std::isfinite(factor) || factor <= 0) return;
    browser.setThumbnailSize(browser.thumbnailSize() * factor, gridPoint);
}

// ---- Dragging originals --------------------------------------------------------------------

QList<QUrl> KWOriginalFileURLs(const std::vector<std::string>& paths) {
    return KWFileURLs(KWOriginalFilePaths(paths));
}

namespace {

// Up to four thumbnails piled 3 points apart (at most 9), the first on top, each scaled to
// 80 points on its long side; a grey card stands in for a photo without thumbnail.
QPixmap pile_image(const std::vector<std::string>& paths, const std::function<QImage(const std::string&)>& image,
                   double dpr) {
    const int items = int(std::min<std::size_t>(paths.size(), 4));
    const double side = 80;
    // One photo needs no extra room; four need 3 x 3 = 9 points. The pixmap is then 89 points
    // square, or 178 pixels at a ratio of 2.
    const double spread = std::min(3.0 * (items - 1), 9.0);
    QPixmap pixmap(QSize(int(std::ceil((side + spread) * dpr)), int(std::ceil((side + spread) * dpr))));
    // Set before the painter opens, so that all drawing below is in points whatever the screen's
    // ratio.
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    // Runs from the last photo to the first, because what is painted later covers what is already
    // there.
    for (int i = items - 1; i >= 0; --i) {
        const double offset = std::min(3.0 * i, 9.0);
        QImage picture = image ? image(paths[std::size_t(i)]) : QImage();
        QRectF box(offset, offset, side, side);
        // Also keeps the division below away from a zero side.
        if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) {
            QPainterPath card;
            card.addRoundedRect(box.adjusted(6, 14, -6, -14), 6, 6);
            painter.fillPath(card, QColor::fromRgbF(0.45f, 0.45f, 0.45f, 0.9f));
            continue;
        }
        // The longer side becomes 80 and the shorter one is centred. A 300 x 200 picture becomes
        // 80 x 53.3, set 13.3 points down from the top of its box.
        const double scale = side / std::max(picture.width(), picture.height());
        const QSizeF size(picture.width() * scale, picture.height() * scale);
        box = QRectF(QPointF(offset + (side - size.width()) / 2, offset + (side - size.height()) / 2), size);
        painter.drawImage(box, picture);
    }
    return pixmap;
}

}  // namespace

void KWDragOriginals(QWidget* source, const QList<QUrl>& urls, const std::vector<std::string>& paths,
                     const std::function<QImage(const std::string&)>& image, QPointF origin) {
    if (!source || urls.isEmpty()) return;
    // The pile is centred on the press.
    (void)origin;
    // 40 is half of the 80-point side, so the point is the centre of the top picture whatever the
    // number of photos beneath it.
    KWDragOriginalFiles(source, urls, paths, pile_image(paths, image, source->devicePixelRatioF()), QPoint(40, 40));
}
