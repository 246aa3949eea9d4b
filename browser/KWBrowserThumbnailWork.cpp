// The browser's prefetch and background preparation, and the grid commands that change
// the selection and the thumbnail size. The policy lives in KWThumbnailTasks and
// KWGridInput; these members carry it out on the browser's tables, queues and views.

#include "browser/KWThumbnailBrowser.h"

#include "browser/KWBrowserViewTree.h"
#include "browser/KWDisplayOptions.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "cache/KWFolderCache.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// The pump waits while the photo view decodes the photo it is about to show.
bool viewer_loading(const KWThumbnailBrowser& browser) {
    // Only a suspended browser that has a host window can be held back; otherwise there is no
    // wait.
    if (!browser.suspended() || !browser.hostWindow()) return false;
    const KWBrowserDelegate* controller = browser.hostWindow()->browserDelegate();
    return controller && controller->loadingPhotoForDisplay();
}

std::chrono::milliseconds milliseconds(double seconds) {
    // A delay is at least 1 ms: 0.25 s gives 250, while 0.0004 s rounds to 0 and is raised to 1.
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

}  // namespace

// ---- Prefetch ---------------------------------------------------------------------------------

void KWThumbnailBrowser::prefetchNear(std::size_t location, std::size_t length, const std::set<std::string>& wanted) {
    const KWPrefetchPlan plan = KWPlanPrefetch(paths_, location, length, wanted, pipeline_.prefetchTasks(), pipeline_.tasks(), pipeline_.failed());
    // A queued operation can outlive the browser, so it holds the browser weakly and locks it only
    // in the block posted to the main queue. The store and renditions are held strongly because
    // the worker uses them directly.
    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    std::shared_ptr<KWThumbnailStore> store = thumbnailStore_;
    std::shared_ptr<KWThumbnailRenditions> renditions = renditions_;
    for (const std::string& path : plan.wanted) {
        // An image already in memory needs no operation and no table entry, only its renditions.
        if (KWThumbnailImage image = store->cachedImageForPath(path)) {
            renditions->prepareImageAsync(image, path);
            continue;
        }
        auto operation = kw::Operation::make([weak, store, renditions, path](kw::Operation& op) {
            if (op.isCancelled()) return;
            // Memory or folder cache only: prefetch never decodes.
            KWThumbnailImage image = store->imageForPath(path, nullptr);
            if (image) renditions->prepareImage(image, path);
            // Checked again because loading and preparing take time. A cancelled operation posts
            // nothing back, so it leaves its table entry to whoever cancelled it.
            if (op.isCancelled()) return;
            std::shared_ptr<kw::Operation> self_op = op.shared_from_this();
            kw::post_to_main([weak, self_op, path, image] {
                auto self = weak.lock();
                if (!self) return;
                auto it = self->pipeline_.prefetchTasks().find(path);
                // The path may have been cancelled and queued again meanwhile. Comparing the
                // operation itself keeps an old completion from erasing the newer one's entry.
                if (it == self->pipeline_.prefetchTasks().end() || it->second != self_op) return;
                self->pipeline_.prefetchTasks().erase(it);
                // The image is null when neither cache had it; the entry is still removed, but
                // nothing is shown.
                if (image && self->active()) self->showThumbnail(image, path);
            });
        });
        // Level and table entry come before addOperation(), because the operation may start as
        // soon as it is queued.
        KWApplyTaskLevel(*operation, KWPrefetchTaskLevel);
        pipeline_.prefetchTasks()[path] = operation;
        pipeline_.queue().addOperation(operation);
    }
}

// ---- Background preparation ---------------------------------------------------------------

void KWThumbnailBrowser::startBackgroundPreparation() {
    // When restart() answers false the running tasks are kept and nothing is pruned, but the pump
    // is scheduled all the same.
    if (pipeline_.background().restart(paths_, selection_.selectedIndex)) {
        KWCancelBackgroundTasks(pipeline_.backgroundTasks(), pipeline_.sourceTasks());
        // While the folder is still being read the listing may be incomplete, and pruning against
        // it could drop thumbnails of photos not listed yet.
        if (currentFolder_ && !readingFolder_ && thumbnailStore_) {
            // The folder's whole listing, not the filtered list: a filter must not throw away
            // the cached thumbnails of the photos it hides.
            KWFolderCache* persistent = &thumbnailStore_->persistent();
            // Folder and listing are copied into the job, so later changes in the browser don't
            // reach it. The cache is captured as a bare pointer and must outlive the job.
            persistent->maintenance().addOperation(
                [persistent, folder = *currentFolder_, listed = unfilteredPaths_] { persistent->pruneFolder(folder, listed); });
        }
    }
    scheduleBackgroundPump();
}

void KWThumbnailBrowser::scheduleBackgroundPump() {
    // No delay means that no timer is to be started for this request.
    const std::optional<double> delay = pipeline_.background().schedulePump(active() || suspended(), viewer_loading(*this));
    if (!delay) return;
    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    kw::main_queue().postAfter(milliseconds(*delay), [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Reported before pumping, because the pump may schedule the next round and the policy
        // must know by then that this timer has run.
        self->pipeline_.background().pumpFired();
        self->pumpBackgroundPreparation();
    });
}

void KWThumbnailBrowser::pumpBackgroundPreparation() {
    // The conditions are read afresh on each round, since the browser's state may have changed
    // while the timer ran.
    KWPumpConditions conditions;
    conditions.live = active() || suspended();
    conditions.readingFolder = readingFolder_;
    conditions.holdForViewer = viewer_loading(*this);
    conditions.visibleWork = !pipeline_.tasks().empty();

    KWPumpHooks hooks;
    hooks.backgroundTaskCount = [this] { return pipeline_.backgroundTasks().size(); };
    hooks.hasBackgroundTask = [this](const std::string& path) { return pipeline_.backgroundTasks().count(path) > 0; };
    hooks.isPrepared = [this](const std::string& path) {
        // Prepared means nothing is left to do: the image is in memory and the capture
        // record (when there is a capture store to warm) is held.
        return thumbnailStore_ && thumbnailStore_->cachedImageForPath(path) != nullptr &&
               (!captureStore_ || captureStore_->hasCaptureForPath(path));
    };
    hooks.enqueue = [this](const std::string& path) { enqueueThumbnailPath(path, true); };

    // The next round goes through the timer instead of a loop, so the main thread can handle
    // events in between. Any other result ends the chain until something schedules it again.
    if (pipeline_.background().pump(conditions, hooks) == KWPumpResult::again) scheduleBackgroundPump();
}

void KWThumbnailBrowser::pauseBackgroundNearIndex(std::ptrdiff_t index) {
    // The pause is recorded first, so that the delay asked for by the scheduling that follows can
    // take it into account.
    pipeline_.background().pauseNear(index, paths_.size());
    startBackgroundPreparation();
}

// ---- Grid commands --------------------------------------------------------------------------

void KWThumbnailBrowser::selectAll() {
    KWSelectAllIndexes(selection_, paths_.size());
    if (grid_) grid_->update();
    updateBatchUI();
}

std::vector<std::string> KWThumbnailBrowser::selectedFilePaths() const {
    return KWSelectedFilePaths(paths_, selection_.selection);
}

void KWThumbnailBrowser::minimizeBrowser() {
    // The delegate is asked first; the window is minimized here only when there is no delegate or
    // it answers false.
    if (KWBrowserDelegate* controller = delegate(); controller && controller->minimizeBrowserWindow()) return;
    if (QWidget* window = hostWindow_ ? hostWindow_->windowWidget() : nullptr) window->showMinimized();
}

void KWThumbnailBrowser::setThumbnailSize(double size, std::optional<QPointF> anchor) {
    const double valid = KWValidThumbnailSize(size);
    // Compared after validation, so a request that validates to the current size costs no layout
    // and no write.
    if (valid == thumbnailSize_) return;

    // The cell to keep steady, measured before the change.
    std::ptrdiff_t anchorIndex = KWNotFound;
    QRectF oldCell;
    QPoint oldOrigin;
    // Without an anchor nothing is measured, and the scroll position is not corrected afterwards.
    if (grid_ && scroll_ && anchor) {
        const std::ptrdiff_t selected = selection_.selectedIndex;
        // The index is tested for being negative before the cast, which would turn -1 into a huge
        // number, and against the list before cellRect() is asked for it.
        const bool selectedVisible = selected >= 0 && std::size_t(selected) < paths_.size() &&
                                     grid_->cellRect(std::size_t(selected)).intersects(grid_->visibleRect());
        anchorIndex = KWSizeChangeAnchorIndex(selected, selectedVisible, grid_->indexAtPoint(*anchor),
                                              grid_->visibleIndices().first, paths_.size());
        if (anchorIndex != KWNotFound) {
            oldCell = grid_->cellRect(std::size_t(anchorIndex));
            oldOrigin = scroll_->scrollOrigin();
        }
    }

    // Stays set through the new geometry and the scroll correction, and is cleared before the
    // thumbnails are refreshed.
    resizingThumbnails_ = true;
    thumbnailSize_ = valid;
    sizeDirty_ = true;
    // A continuous zoom writes the default once, after it pauses.
    const std::uint64_t generation = ++sizePersistenceGeneration_;
    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    // Each change starts its own timer, and only the one whose generation is still current writes.
    // Changes at 0, 100 and 150 ms have timers due at 200, 300 and 350 ms; just the last one
    // saves.
    kw::main_queue().postAfter(std::chrono::milliseconds(200), [weak, generation] {
        auto self = weak.lock();
        if (self && self->sizePersistenceGeneration_ == generation) self->persistThumbnailSize();
    });

    if (views_) {
        // Without the blocker setValue() would announce a change and could send the size back here
        // rounded to a whole number, 120.4 as 120.
        const QSignalBlocker quiet(views_->slider());
        views_->slider()->setValue(int(std::lround(valid)));
        const QString label = QString::fromStdString(KWThumbnailSizeLabel(valid));
        if (views_->sizeLabel()->text() != label) views_->sizeLabel()->setText(label);
    }
    // The scroll view takes its scrollers from the mode as part of the grid's layout.
    updateGridGeometry();
    if (anchorIndex != KWNotFound && scroll_ && grid_) {
        // Must follow updateGridGeometry(), so that the cell is measured at the new size against
        // the old cell and origin saved above.
        const QRectF newCell = grid_->cellRect(std::size_t(anchorIndex));
        const QPointF origin = KWAnchoredScrollOrigin(oldCell, QPointF(oldOrigin), newCell);
        scroll_->scrollToOrigin(QPoint(int(std::lround(origin.x())), int(std::lround(origin.y()))));
    }
    resizingThumbnails_ = false;
    refreshVisibleThumbnails();
}

// ---- Window layout ------------------------------------------------------------------------

void KWThumbnailBrowser::updateHeaderLayout() {
    if (views_ && content_) views_->updateHeaderLayout(content_->width());
}

void KWThumbnailBrowser::updateHeaderInset() {
    if (views_) views_->setHeaderInset(KWFullScreenRevealHeight(hostWindow_ ? hostWindow_->windowWidget() : nullptr));
}

void KWThumbnailBrowser::setSidebarWidth(double width, bool persist) {
    const double clamped = KWClampSidebarWidth(width, content_ ? content_->width() : 0);
    // Stores the clamped width, not the requested one, and does so even when there are no views
    // yet.
    if (persist) defaults_->setDouble("sidebarWidth", clamped);
    // A false answer from the views ends it here, without a new layout.
    if (!views_ || !views_->setSidebarWidth(clamped)) return;
    if (active()) windowDidResize(false);
}

void KWThumbnailBrowser::fullScreenChanged() {
    if (!active()) return;
    // The inset goes first so that the resize handling after it works with the new header top.
    updateHeaderInset();
    windowDidResize(false);
}
