/*
 * Runs the thumbnail browser: it lists folders off the main thread, filters each list into the
 * shown one, carries the selection across changes and loads thumbnails for the cells in view. A
 * folder goes from readFolder through a queued listing to applyListing; a thumbnail goes through
 * enqueueThumbnailPath, continueThumbnailTask and completeThumbnailTask. Workers post their
 * results to the main thread, where generation numbers and task identity sort out late ones.
 * Suspending keeps views and queues for a later presentation, while ending cancels the work.
 */
#include "browser/KWThumbnailBrowser.h"
#include "browser/KWBrowserBatch.h"

#include "browser/KWBrowserViewTree.h"
#include "browser/KWDisplayOptions.h"
#include "browser/sidebar/KWFolderUpdates.h"
#include "browser/listing/KWPhotoSorting.h"
#include "browser/search/KWSearch.h"
#include "marks/KWSelectionMarks.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "browser/sidebar/KWFavorites.h"
#include "browser/sidebar/KWFolderUpdates.h"
#include "browser/listing/KWPhotoSorting.h"
#include "browser/search/KWSearch.h"
#include "marks/KWSelectionMarks.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "cache/KWCopyStamp.h"
#include "cache/KWFolderCache.h"
#include "core/photo_rules.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "rename/KWCaptureStore.h"
#include "viewer/KWImageSlots.h"

#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace {

using nlohmann::json;

// Works on the text alone: "/a/b.jpg" gives "/a", "/b.jpg" gives "/", and a name without a slash
// gives an empty string.
std::string parent_folder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

double KWFullScreenRevealHeight(const QWidget* window) {
    (void)window;
    return 0;
}

// ---- Construction ------------------------------------------------------------------------

std::shared_ptr<KWThumbnailBrowser> KWThumbnailBrowser::create(std::vector<std::string> paths,
                                                               std::ptrdiff_t selectedIndex,
                                                               std::shared_ptr<kw::Defaults> defaults) {
    // The callbacks are set up in a second step because weak_from_this yields an empty pointer
    // until make_shared has finished the constructor.
    auto browser = std::make_shared<KWThumbnailBrowser>(PassKey{}, std::move(paths), selectedIndex, std::move(defaults));
    browser->didCreate();
    return browser;
}

void KWThumbnailBrowser::didCreate() {
    // The renditions' callbacks hold the browser weakly: its lifetime is the controller's
    // decision alone.
    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    renditions_->setRenditionReady([weak](const std::string& path) {
        if (auto self = weak.lock()) self->redrawThumbnailPath(path);
    });
    renditions_->setGridGeometryChanged([weak] {
        if (auto self = weak.lock()) self->scheduleRenditionRefresh();
    });
}

KWThumbnailBrowser::KWThumbnailBrowser(PassKey, std::vector<std::string> paths, std::ptrdiff_t selectedIndex,
                                       std::shared_ptr<kw::Defaults> defaults)
    : defaults_(defaults ? std::move(defaults) : kw::Defaults::standard()),
      liveness_(std::make_shared<Liveness>()) {
    // Keeps the list as handed over: setPaths consumes its argument and paths_ holds the filtered
    // result, while the folder and the catalog cache below need the full list.
    const std::vector<std::string> given = paths;
    setPaths(std::move(paths));

    if (paths_.empty()) {
        selection_.selectedIndex = 0;
    } else {
        // The empty list is handled apart because the upper bound would be -1, below the lower
        // one, which std::clamp does not allow. With three photos, -1 becomes 0 and 7 becomes 2.
        selection_.selectedIndex = std::clamp<std::ptrdiff_t>(selectedIndex, 0, std::ptrdiff_t(paths_.size()) - 1);
    }

    thumbnailSize_ = KWValidThumbnailSize(defaults_->doubleForKey("thumbnailSize"));
    // Writes into liveness_ as well, which is why that object is already made in the initializer
    // list.
    setState(KWBrowserState::created);
    fillThumbnails_ = defaults_->boolForKey("thumbnailFillSquare");

    cache_ = std::make_shared<KWThumbnailCache>(KWThumbnailCache::kDefaultCostLimit, KWThumbnailCache::kDefaultCountLimit);
    thumbnailStore_ = std::make_shared<KWThumbnailStore>();
    renditions_ = KWThumbnailRenditions::create();
    // Capture times for "Date taken" sorting, seeded by thumbnail decoding.
    captureStore_ = std::make_shared<KWCaptureStoreSink>(std::make_shared<KWCaptureStore>());

    folderQueue_ =
        std::make_unique<kw::OperationQueue>(2, kw::QualityOfService::userInitiated, "KWThumbnailBrowser.folder");

    // The first path alone decides the folder; a bare file name leaves the browser without one.
    if (!given.empty()) currentFolder_ = folderOfPath(given.front());

    if (!paths_.empty()) selection_.selection.insert(std::size_t(selection_.selectedIndex));
    selection_.selectionAnchor = selection_.selectedIndex;

    catalogCache_ = std::make_shared<KWCatalogCache>(KWCatalogCache::kDefaultCountLimit);
    // Coming back to this folder later can then show its list at once, while readFolder has it
    // listed again.
    if (currentFolder_) catalogCache_->setObject(*currentFolder_, given);
}

KWThumbnailBrowser::~KWThumbnailBrowser() {
    closeRenamePanel();
    // Folder jobs hold their own reference to liveness_, so one still waiting in the queue sees
    // both flags cleared and returns before it lists anything.
    liveness_->active = false;
    liveness_->suspended = false;
    cancelPhotoSort();
    tearDownSidebar(true);
    removeObservers();
    pipeline_.cancelQueues();
    folderQueue_->cancelAllOperations();
    // The views can outlive the browser until their deferred deletion, so each one loses its host
    // pointer first.
    if (grid_) grid_->setHost(nullptr);
    if (scroll_) scroll_->setHost(nullptr);
    if (content_) {
        content_->setHost(nullptr);
        // The browser may end inside an event of its own views (a double-click that opened
        // the photo): they go once that event is over.
        content_->hide();
        content_->deleteLater();
    }
}

std::optional<std::string> KWThumbnailBrowser::folderOfPath(const std::string& path) {
    const std::string folder = parent_folder(path);
    if (folder.empty()) return std::nullopt;
    return folder;
}

KWThumbnailContent* KWThumbnailBrowser::contentView() const { return content_.data(); }
KWThumbnailScrollView* KWThumbnailBrowser::scroll() const { return scroll_.data(); }
KWThumbnailGrid* KWThumbnailBrowser::grid() const { return grid_.data(); }

// Workers look at liveness_, not at state_, so a state change has to go through here for them to
// notice it.
void KWThumbnailBrowser::setState(KWBrowserState state) {
    state_ = state;
    liveness_->active = active();
    liveness_->suspended = suspended();
}

std::uint64_t KWThumbnailBrowser::folderGeneration() const { return liveness_->folderGeneration.load(); }

// An explicitly set store wins over the shared one; the result is never null.
KWSelectionMarks* KWThumbnailBrowser::marksStore() const { return marks_ ? marks_ : &KWSelectionMarks::shared(); }

// Null before a window is presented or when the window has no delegate, so callers check the
// result.
KWBrowserDelegate* KWThumbnailBrowser::delegate() const {
    return hostWindow_ ? hostWindow_->browserDelegate() : nullptr;
}

// ---- Presentation and lifecycle ----------------------------------------------------------

void KWThumbnailBrowser::presentForWindow(KWBrowserWindow* window, Completion completion) {
    completion_ = std::move(completion);
    hostWindow_ = window;
    // A browser whose views were never built takes work again when it is presented.
    if (!content_) setState(KWBrowserState::created);
    if (!window) return;
    // Has to come before the test of content_ alone, which a suspended browser would also pass
    // without being made live again.
    if (suspended() && content_) {
        resumeViews();
        return;
    }
    if (content_) {
        // Presented again while live: the views stay, only the window may be another one.
        window->setContentView(content_);
        windowDidResize();
        return;
    }
    buildViews();
}

void KWThumbnailBrowser::buildViews() {
    content_ = new KWThumbnailContent();
    content_->setHost(this);
    scroll_ = new KWThumbnailScrollView(content_);
    scroll_->setHost(this);
    scroll_->setListMode(KWThumbnailModeForSize(thumbnailSize_) == KWThumbnailMode::list);
    grid_ = new KWThumbnailGrid();
    grid_->setHost(this);
    grid_->setAccessibleName(QStringLiteral("Photograph thumbnails. Click to select, double-click or Enter to open."));
    const QSize contentSize = hostWindow_->contentSize();
    // A starting size for the time before the layout below: a window of 800 by 600 gives 768 by
    // 480. At least 1 is kept so that a tiny window does not give a negative size.
    grid_->resize(std::max(contentSize.width() - 32, 1), std::max(contentSize.height() - 120, 1));
    scroll_->setWidget(grid_);
    content_->setScrollView(scroll_);
    content_->resize(contentSize);
    // Must be set before the refreshes further down, since refreshVisibleThumbnails returns at
    // once for a browser that is not active.
    setState(KWBrowserState::live);
    views_ = std::make_unique<KWBrowserViewTree>(content_, scroll_, thumbnailSize_, fillThumbnails_);
    buildSidebarViews();
    buildSearchViews();
    buildBatchViews();
    // A menu supplied by the delegate takes the place of the gallery popup; with a null one the
    // existing view stays.
    if (KWBrowserDelegate* host = delegate())
        if (QWidget* commerce = host->makeGalleryCommerceMenu()) views_->replaceView(KWBrowserView::galleryPopup, commerce);

    hostWindow_->setContentView(content_);
    observeViews();
    updateHeaderLayout();
    views_->sizeLabel()->setText(QString::fromStdString(KWThumbnailSizeLabel(thumbnailSize_)));
    updateHeaderInset();
    const double storedWidth = defaults_->doubleForKey("sidebarWidth");
    // A stored width of 0 counts as no stored width.
    setSidebarWidth(storedWidth == 0 ? KWDefaultSidebarWidth : storedWidth, false);

    // The order matters: layout, then grid geometry, then scrolling to the selection.
    // refreshVisibleThumbnails asks the grid for its visible range and should get the one the user
    // ends up seeing.
    content_->layoutViews();
    updateGridGeometry();
    revealSelection();
    grid_->setFocus(Qt::OtherFocusReason);
    updateHeading();
    refreshVisibleThumbnails();
    startBackgroundPreparation();
    sortPhotos();
    if (currentFolder_) defaults_->setString("lastBrowseFolder", *currentFolder_);
}

void KWThumbnailBrowser::resumeViews() {
    // The scroll origin and the size comparison are taken before the resize below can change
    // either.
    const QPoint origin = scroll_ ? scroll_->scrollOrigin() : QPoint();
    const bool sameSize = content_->size() == hostWindow_->contentSize();

    // While this is set, viewportChanged and refreshVisibleThumbnails return at once, so scroll
    // bar movements during the layout request no thumbnails for passing positions. It has to be
    // cleared before the refresh below.
    resizingThumbnails_ = true;
    setState(KWBrowserState::live);
    content_->resize(hostWindow_->contentSize());
    hostWindow_->setContentView(content_);
    updateHeaderInset();
    updateHeaderLayout();
    const double storedWidth = defaults_->doubleForKey("sidebarWidth");
    setSidebarWidth(storedWidth == 0 ? KWDefaultSidebarWidth : storedWidth, false);

    content_->layoutViews();
    updateGridGeometry();
    if (scroll_) scroll_->scrollToOrigin(origin);
    // With an unchanged size and no request to reveal, the user finds the scroll position as it
    // was left.
    if (revealOnResume_ || !sameSize) revealSelection();
    revealOnResume_ = false;
    resizingThumbnails_ = false;

    if (grid_) {
        grid_->setFocus(Qt::OtherFocusReason);
        grid_->update();
    }
    refreshVisibleThumbnails();
    // The flag is cleared before the call, so a request made during it would not be lost.
    if (needsFolderRefresh_) {
        needsFolderRefresh_ = false;
        refreshFolderAfterFiles();
    }
    resumeSearchViews();
    updateBatchUI();
}

void KWThumbnailBrowser::observeViews() {
    // The handlers hold the browser weakly, and content_ as the context object ends the scroll bar
    // connections when the view is destroyed.
    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    auto viewport = [weak] {
        if (auto self = weak.lock()) self->viewportChanged();
    };
    observers_.push_back(QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, content_, viewport));
    observers_.push_back(QObject::connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, content_, viewport));
    if (QWidget* window = hostWindow_ ? hostWindow_->windowWidget() : nullptr) {
        KWWatchFullScreen(window, content_, [weak] {
            if (auto self = weak.lock()) self->fullScreenChanged();
        });
    }
}

void KWThumbnailBrowser::removeObservers() {
    for (auto& connection : observers_) QObject::disconnect(connection);
    observers_.clear();
}

// Suspends instead of ending only when the browser is active, is to be retained for the photo and
// has a completion to report to. An ended browser ignores the call, so a completion is not
// reported twice.
void KWThumbnailBrowser::finish(std::ptrdiff_t index) {
    if (state_ == KWBrowserState::ended) return;
    leave(index, active() && retainForPhoto_ && static_cast<bool>(completion_));
}

void KWThumbnailBrowser::suspend() {
    if (!active()) return;
    retainForPhoto_ = true;
    // Dropped first, so that leaving this way reports no choice to whoever presented the browser.
    // end() does the same.
    completion_ = nullptr;
    leave(KWNotFound, true);
}

void KWThumbnailBrowser::end() {
    if (state_ == KWBrowserState::ended) return;
    completion_ = nullptr;
    leave(KWNotFound, false);
}

// The common way out of finish, suspend and end. `index` is the chosen photo, or KWNotFound to
// leave the selection alone and report that none was chosen.
void KWThumbnailBrowser::leave(std::ptrdiff_t index, bool suspend) {
    persistThumbnailSize();
    // The state changes before the teardown, so whatever the steps below set off already sees a
    // browser that is no longer active.
    setState(suspend ? KWBrowserState::suspended : KWBrowserState::ended);
    closeRenamePanel();
    if (!suspend) {
        cancelPhotoSort();
        cancelThumbnailWork();
        renditions_->removeAll();
        pipeline_.background().reset(false);
        folderQueue_->cancelAllOperations();
        removeObservers();
        tearDownSidebar(false);
    } else {
        startBackgroundPreparation();
    }
    if (index != KWNotFound) selection_.selectedIndex = index;
    // Moved out and cleared before the call, so a callback that presents the browser again can set
    // a new completion without losing it. The call comes last because the callback may also let go
    // of the browser.
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(index);
}

void KWThumbnailBrowser::chooseIndex(std::ptrdiff_t index) {
    // In an empty folder the selected index is 0, which is not below the size of 0, so
    // openSelection does nothing there.
    if (index < 0 || std::size_t(index) >= paths_.size()) return;
    finish(index);
}

void KWThumbnailBrowser::openSelection() { chooseIndex(selection_.selectedIndex); }

void KWThumbnailBrowser::cancel() {
    // With no photo to return to, the browser stays open and this only takes the window out of
    // full screen.
    if (content_ && !canReturnToPhoto_) {
        QWidget* window = hostWindow_ ? hostWindow_->windowWidget() : nullptr;
        if (window && window->isFullScreen()) window->showNormal();
        return;
    }
    finish(KWNotFound);
}

void KWThumbnailBrowser::cancelThumbnailWork() { pipeline_.cancelAll(); }

void KWThumbnailBrowser::persistThumbnailSize() {
    if (!sizeDirty_) return;
    sizeDirty_ = false;
    ++sizePersistenceGeneration_;
    defaults_->setDouble("thumbnailSize", thumbnailSize_);
}

// ---- Folder reading and projection -------------------------------------------------------

void KWThumbnailBrowser::selectFolder(const std::string& folder) {
    // Choosing the folder already shown keeps its selection and scroll position; a deliberate
    // re-read calls readFolder directly.
    if (!active() || (currentFolder_ && *currentFolder_ == folder)) return;
    readFolder(folder, false);
}

// Starts an asynchronous read of `folder`. With `preserveState` the shown list, selection and
// running tasks stay until the new listing arrives; otherwise the browser switches at once to the
// cached list, or to an empty one, with nothing selected.
void KWThumbnailBrowser::readFolder(const std::string& folder, bool preserveState) {
    cancelPhotoSort();
    // Search state and capture dates belong to one folder, so they go only when the folder really
    // changes, not on a re-read.
    if (!currentFolder_ || *currentFolder_ != folder) {
        resetPhotoSearch();
        gridCaptureDates_.clear();
        if (search_) search_->forgetMetadata();
    }
    removeSubfolderCards();
    if (filters_.collectionFilter && !collectionContainsFolder(folder)) {
        filters_.collectionFilter.reset();
        filters_.collectionPaths.clear();
        reloadCollectionTree();
    }

    // Set before setPaths below, because the projection takes the folder from here.
    currentFolder_ = folder;
    // fetch_add returns the old value, so this read owns the new number: after 4 it is 5. A read
    // still carrying 4 is recognized as outdated by the worker and by applyListing.
    const std::uint64_t generation = liveness_->folderGeneration.fetch_add(1) + 1;
    defaults_->setString("lastBrowseFolder", folder);

    if (preserveState) {
        // Photos that failed before get another try after each read; the other branch clears them
        // too.
        pipeline_.failed().clear();
        readingFolder_ = true;
        updateHeading();
        if (active()) updateGridGeometry();
    } else {
        if (KWBrowserDelegate* controller = delegate()) controller->restoreCopyDestinationForFolder(folder);
        pipeline_.failed().clear();
        cancelThumbnailWork();
        pipeline_.background().reset(true);
        // Shows the last known list while the real one is being read; a folder not in the cache
        // starts out empty.
        setPaths(catalogCache_->objectForKey(folder).value_or(std::vector<std::string>{}));
        selection_.selectedIndex = 0;
        selection_.explicitSelection = false;
        selection_.selection.clear();
        selection_.selectionAnchor = 0;
        openingSelection_ = true;
        readingFolder_ = true;
        updateHeading();
        if (active()) {
            updateGridGeometry();
            if (scroll_) scroll_->scrollToOrigin(QPoint(0, 0));
        }
    }
    refreshVisibleThumbnails();

    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    // The job may outlive the browser, so it owns what it uses on the worker thread and reaches
    // the browser itself only after posting to the main thread.
    std::shared_ptr<Liveness> liveness = liveness_;
    std::shared_ptr<KWThumbnailStore> store = thumbnailStore_;
    std::shared_ptr<KWCaptureSink> capture = captureStore_;
    folderQueue_->addOperation([weak, liveness, store, capture, folder, generation] {
        // A suspended browser still gets its listing. An outdated job stops here, before the
        // costly directory read.
        if (weak.expired() || !(liveness->active || liveness->suspended) || liveness->folderGeneration != generation)
            return;
        // Taken before the listing: a file written after it then changes the stamp.
        std::string stamp = KWFolderTreeStamp(folder);
        std::vector<std::string> listing = KWCatalogAtPath(folder);
        std::vector<std::string> changed = store ? store->changedPaths(listing) : std::vector<std::string>{};
        if (capture) capture->validatePaths(listing, folder);
        // The lambda is mutable so that the stamp and the listing can be moved on instead of
        // copied.
        kw::post_to_main([weak, folder, generation, stamp = std::move(stamp), listing = std::move(listing),
                          changed = std::move(changed)]() mutable {
            if (auto self = weak.lock()) {
                // The listing itself is dropped here; listingHeld_ only records that one arrived
                // while a rename was awaited.
                if (self->awaitingRename_) {
                    self->listingHeld_ = true;
                    return;
                }
                self->seedShownFolderStamp(folder, generation, std::move(stamp));
                self->applyListing(folder, generation, std::move(listing), changed);
            }
        });
    });
}

void KWThumbnailBrowser::applyListing(const std::string& folder, std::uint64_t generation,
                                      std::vector<std::string> listing, const std::vector<std::string>& changed) {
    if (!active() && !suspended()) return;
    // A superseded listing still refreshes the folder-list cache.
    catalogCache_->setObject(folder, listing);
    if (liveness_->folderGeneration != generation) return;

    for (const std::string& path : changed) {
        // The old pixels and the failed and done marks all have to go. Otherwise thumbnailForPath
        // could return the outdated image, or requestThumbnailPath would skip the photo as already
        // failed.
        cache_->removeObjectForKey(path);
        visibleThumbnails_.erase(path);
        pipeline_.failed().erase(path);
        pipeline_.background().forgetDone(path);
    }
    if (!changed.empty()) pipeline_.background().rewind();

    // A photo asked for is a choice; a re-read after files changed keeps the opening's.
    if (pendingActivePath_) openingSelection_ = false;
    // The selection consists of indices into paths_, so it is taken before the list is replaced
    // and applied to the new one afterwards. If 1.jpg disappears before a selected 2.jpg, that
    // photo moves from index 1 to 0.
    const KWListingSelection kept =
        KWTakeListingSelection(paths_, selection_, pendingActivePath_, pendingSelectionPaths_);
    marksStore()->invalidateIdentities();

    setPaths(std::move(listing));
    readingFolder_ = false;
    // This is the filtered list, so a folder whose photos are all filtered out gets here as well.
    if (paths_.empty()) showSubfolders(folder);

    KWApplyListingSelection(paths_, kept, selection_);
    updateHeading();
    if (active()) {
        updateGridGeometry();
        refreshVisibleThumbnails();
    }
    startBackgroundPreparation();
    sortPhotos();
    // Scrolls only to a photo that was asked for; after an ordinary re-read the view stays where
    // it is.
    if (kept.activeWasPending && active()) revealSelection();
    continueMetadataScan();
    updateBatchUI();
}

void KWThumbnailBrowser::setPaths(std::vector<std::string> paths) {
    // The full list is kept beside the shown one, so a changed filter can be applied without
    // reading the folder again.
    unfilteredPaths_ = std::move(paths);
    projectCatalog();
}

// For immediate use only: the context points into the browser's search data and holds plain
// pointers to the marks store and the copied set.
KWProjectionContext KWThumbnailBrowser::projectionContext() const {
    KWProjectionContext context;
    context.currentFolder = currentFolder_.value_or(std::string());
    context.searchMetadata = &searchMetadata();
    // The lookup is supplied only while a pick or star filter is on, which spares a marks query
    // per photo otherwise.
    if (filters_.pickFilter != 0 || filters_.starsFilter != 0) {
        KWSelectionMarks* marks = marksStore();
        context.marks = [marks](const std::string& path) { return KWPhotoMarksFromEntry(marks->marksForPath(path)); };
    }
    if (KWBrowserDelegate* controller = delegate()) context.copied = controller->copied();
    return context;
}

void KWThumbnailBrowser::projectCatalog() {
    std::vector<std::string> projected = KWProjectPhotoList(unfilteredPaths_, filters_, projectionContext());
    // An unchanged result is still assigned, because that refreshes the file sizes, but a running
    // sort goes on and the grid is not redrawn.
    if (projected == paths_) {
        assignPaths(std::move(projected));
        return;
    }
    // A sort still running was started for the old list, so it is stopped before the new one takes
    // its place.
    cancelPhotoSort();
    assignPaths(std::move(projected));
    if (grid_) grid_->update();
    if (KWBrowserDelegate* controller = delegate()) controller->refreshThumbnailCopyMarkers();
}

void KWThumbnailBrowser::assignPaths(std::vector<std::string> paths) {
    // The folder's size summary follows every assignment.
    paths_ = std::move(paths);
    refreshFileSizes();
}

void KWThumbnailBrowser::refreshMarksFilter() {
    // As with a new listing, the selection is taken before the indices change meaning and applied
    // once the new list stands.
    const KWProjectionSelection kept = KWTakeProjectionSelection(paths_, selection_);
    projectCatalog();
    KWApplyProjectionSelection(paths_, kept, selection_);
    updateHeading();
    if (active()) updateGridGeometry();
    if (grid_) grid_->update();
    if (active()) refreshVisibleThumbnails();
}

// ---- Selection ---------------------------------------------------------------------------

void KWThumbnailBrowser::selectIndex(std::ptrdiff_t index, KWModifiers modifiers) {
    // A selection attempt ends the opening state even when the rule below changes nothing.
    openingSelection_ = false;
    // Copied before the rule changes the set, so the grid can compare old and new when it redraws.
    const KWIndexSet old = selection_.selection;
    if (!KWApplySelectionRule(selection_, index, paths_.size(), modifiers)) return;
    if (grid_) grid_->invalidateSelectionFrom(old);
    updateBatchUI();
}

// ---- Views -------------------------------------------------------------------------------

void KWThumbnailBrowser::updateGridGeometry() {
    if (!grid_) return;
    if (scroll_) scroll_->setListMode(KWThumbnailModeForSize(thumbnailSize_) == KWThumbnailMode::list);
    grid_->updateGeometry();
}

void KWThumbnailBrowser::revealSelection() {
    if (grid_) grid_->revealSelection();
}

void KWThumbnailBrowser::windowDidResize(bool notification) {
    if (!active() || !content_) return;
    updateLightroomButton();
    updateHeaderLayout();
    if (notification) {
        const double storedWidth = defaults_->doubleForKey("sidebarWidth");
        setSidebarWidth(storedWidth == 0 ? KWDefaultSidebarWidth : storedWidth, false);
    }
    content_->layoutViews();
    updateGridGeometry();
    refreshVisibleThumbnails();
}

void KWThumbnailBrowser::viewportChanged() {
    // Scrolling ends up here through the scroll bar connections. The flag keeps out movements that
    // the browser's own layout causes.
    if (!active() || resizingThumbnails_) return;
    updateGridGeometry();
    refreshVisibleThumbnails();
}

// ---- Thumbnails --------------------------------------------------------------------------

std::string KWThumbnailBrowser::displayNameForPath(const std::string& path) {
    const auto name = photo_rules::file_name(path);
    return name ? std::string(*name) : path;
}

std::string KWThumbnailBrowser::marksLabelForPath(const std::string& path) {
    return KWMarksLabel(marksStore()->marksForPath(path));
}

bool KWThumbnailBrowser::isCopiedPath(const std::string& path) const {
    KWBrowserDelegate* controller = delegate();
    const std::set<std::string>* copied = controller ? controller->copied() : nullptr;
    // Without a delegate or a copied set, no photo counts as copied.
    return copied && copied->count(path) > 0;
}

// Looks in the images held for visible cells, then in the thumbnail store, then in the memory
// cache. It starts no loading; a null result leaves that to requestThumbnailPath.
KWThumbnailImage KWThumbnailBrowser::thumbnailForPath(const std::string& path) {
    if (auto it = visibleThumbnails_.find(path); it != visibleThumbnails_.end()) return it->second;
    KWThumbnailImage image = thumbnailStore_ ? thumbnailStore_->cachedImageForPath(path) : nullptr;
    if (!image && cache_) image = cache_->objectForKey(path);
    // Only visible paths are held here. This reference keeps a cell's picture available even if
    // both caches evict it.
    if (image && visiblePaths_.count(path)) visibleThumbnails_[path] = image;
    return image;
}

void KWThumbnailBrowser::requestThumbnail(std::ptrdiff_t index) {
    if (!active() || index < 0 || std::size_t(index) >= paths_.size()) return;
    requestThumbnailPath(paths_[std::size_t(index)]);
}

bool KWThumbnailBrowser::showsPendingLabelForPath(const std::string& path) {
    // A photo may not be due for its label yet; the answer then says after how many seconds the
    // cell needs another drawing.
    const KWPendingLabels::Answer answer = pipeline_.pending().query(path);
    if (answer.redrawAfter) schedulePendingRedraw(*answer.redrawAfter);
    return answer.showsLabel;
}

void KWThumbnailBrowser::schedulePendingRedraw(double delaySeconds) {
    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    // Rounds to whole milliseconds but waits at least one: 0.25 s gives 250, and 0.0002 s would
    // round to 0 and gives 1.
    kw::main_queue().postAfter(std::chrono::milliseconds(std::max<long long>(1, std::llround(delaySeconds * 1000))),
                               [weak] {
                                   auto self = weak.lock();
                                   if (!self) return;
                                   // Reported before the checks below, so the labels learn that
                                   // the timer has fired even when nothing is redrawn.
                                   self->pipeline_.pending().redrawFired();
                                   if (!self->active() || self->pipeline_.pending().empty() || !self->grid_) return;
                                   const auto [first, last] = self->grid_->visibleIndices();
                                   for (std::size_t i = first; i < last && i < self->paths_.size(); ++i)
                                       if (self->pipeline_.pending().isPending(self->paths_[i])) self->grid_->invalidateCell(i);
                               });
}

KWThumbnailBrowser::ThumbnailDecoder KWThumbnailBrowser::thumbnailDecoder() const {
    // The decoder holds the capture sink and not the browser, so a worker can run it after the
    // browser is gone.
    std::shared_ptr<KWCaptureSink> capture = captureStore_;
    return [capture](const std::string& path) { return KWDecodeThumbnailWithCapture(path, capture.get()); };
}

// Brings images and tasks in line with the cells in view: it lets go of what scrolled away, picks
// up what is cached and requests the rest. It runs after scrolling, layout and list changes, so
// repeating it has to be cheap.
void KWThumbnailBrowser::refreshVisibleThumbnails() {
    if (!active() || resizingThumbnails_ || !grid_) return;
    std::set<std::string> visible;
    const auto [first, last] = grid_->visibleIndices();
    // The range excludes `last` and is also cut at the list's size, since the grid may still be
    // laid out for a longer list.
    for (std::size_t i = first; i < last && i < paths_.size(); ++i) visible.insert(paths_[i]);
    // Set before the lookups below, because thumbnailForPath and showThumbnail hold on to images
    // only for paths in this set.
    visiblePaths_ = visible;

    for (auto it = visibleThumbnails_.begin(); it != visibleThumbnails_.end();)
        it = visible.count(it->first) ? std::next(it) : visibleThumbnails_.erase(it);
    pipeline_.pending().retainOnly(visible);
    // Called for its side effect: a cached image moves into visibleThumbnails_. The result is not
    // needed.
    for (const std::string& path : visible) thumbnailForPath(path);

    // Work for cells that scrolled away is dropped unless it already runs.
    KWDropHiddenTasks(pipeline_.tasks(), pipeline_.sourceTasks(), visible);

    for (const std::string& path : visible) requestThumbnailPath(path);
    // The count is unsigned, so an empty or reversed range is passed as 0 instead of wrapping
    // around to a huge number.
    prefetchNear(first, last > first ? last - first : 0, visible);
}

void KWThumbnailBrowser::requestThumbnailPath(const std::string& path) {
    if (!active()) return;
    // Keeps one visible task per path. A failed photo is not tried again until a folder read
    // clears the failures or the listing reports the file as changed.
    if (thumbnailForPath(path) || pipeline_.tasks().count(path) || pipeline_.failed().count(path)) return;
    // Background work for a cell that became visible is promoted, not repeated.
    if (KWPromoteBackgroundTask(pipeline_.tasks(), pipeline_.backgroundTasks(), pipeline_.sourceTasks(), path)) return;
    enqueueThumbnailPath(path, false);
}

// Starts the first stage of a thumbnail, which only consults the store. A visible task loads the
// stored image, while a background task merely asks whether one exists. Decoding waits for the
// second stage, planned in continueThumbnailTask.
void KWThumbnailBrowser::enqueueThumbnailPath(const std::string& path, bool background) {
    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    std::shared_ptr<KWThumbnailStore> store = thumbnailStore_;
    std::shared_ptr<KWThumbnailRenditions> renditions = renditions_;
    const std::uint64_t generation = pipeline_.background().generation();
    auto operation = kw::Operation::make([weak, store, renditions, path, background, generation](kw::Operation& op) {
        if (op.isCancelled()) return;
        const json stamp = KWCopyStamp(path);
        KWThumbnailImage image;
        bool stored = false;
        if (!stamp.is_null()) {
            if (background) {
                stored = store->persistent().containsPath(path, KWThumbnailCacheKind(path), stamp);
            } else {
                // No decoder is passed, so this stage uses what the store has and decodes nothing.
                image = store->imageForPath(path, nullptr);
            }
        }
        if (image) renditions->prepareImage(image, path);
        // Asked again because the lookup may have taken a while; a cancelled task posts no result.
        if (op.isCancelled()) return;
        // The operation travels with its result as proof of identity: on the main thread it counts
        // only if the task maps still hold this very object for the path.
        std::shared_ptr<kw::Operation> task = op.shared_from_this();
        kw::post_to_main([weak, task, path, stamp, image, stored, generation] {
            if (auto self = weak.lock()) self->continueThumbnailTask(task, path, stamp, image, stored, generation);
        });
    });
    KWApplyTaskLevel(*operation, background ? KWBackgroundTaskLevel : KWVisibleTaskLevel);
    (background ? pipeline_.backgroundTasks() : pipeline_.tasks())[path] = operation;
    // Queued only after its level is set and it is entered in the map by which its result will be
    // matched.
    pipeline_.queue().addOperation(operation);
}

void KWThumbnailBrowser::continueThumbnailTask(const std::shared_ptr<kw::Operation>& task, const std::string& path,
                                               const json& stamp, const KWThumbnailImage& image, bool stored,
                                               std::uint64_t generation) {
    if (!active() && !suspended()) return;
    const KWTaskRole role = KWRoleOfTask(pipeline_.tasks(), pipeline_.backgroundTasks(), path, task);
    // The path has been dropped or given to a newer task meanwhile, so this result must not touch
    // the maps or the cell.
    if (role == KWTaskRole::superseded) return;
    if (image) showThumbnail(image, path);
    // With an image the second stage only warms the capture record.
    const KWSecondStagePlan plan =
        KWPlanSecondStage(role, static_cast<bool>(image), !stamp.is_null(), stored, static_cast<bool>(captureStore_));
    const bool mustDecode = plan.mustDecode;
    if (!plan.needed) {
        // With no work operation and loadPixels false, a missing image is not recorded as a
        // failure here.
        completeThumbnailTask(task, nullptr, path, image, false, stored, generation);
        return;
    }

    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    std::shared_ptr<KWThumbnailStore> store = thumbnailStore_;
    std::shared_ptr<KWThumbnailRenditions> renditions = renditions_;
    ThumbnailDecoder decoder = thumbnailDecoder();
    std::shared_ptr<KWCaptureSink> capture = captureStore_;
    auto work = kw::Operation::make([weak, task, store, renditions, decoder, capture, path, image, mustDecode, stored,
                                     hasStamp = !stamp.is_null(), generation](kw::Operation& op) {
        if (op.isCancelled() || weak.expired()) return;
        KWThumbnailImage result = image;
        if (mustDecode) {
            result = store->imageForPath(path, [&decoder, &path] {
                // The slot is taken inside the callback, so if the store answers without calling
                // it, none is used.
                KWImageSlot slot(KWImageSlots());
                return decoder(path);
            });
            if (result) renditions->prepareImage(result, path);
            if (result && !op.isCancelled()) {
                // Shows the picture before the capture step below, so the cell does not wait for
                // it. Both maps are searched because the task may have been promoted from
                // background to visible meanwhile.
                kw::post_to_main([weak, task, path, result] {
                    auto self = weak.lock();
                    if (!self) return;
                    auto visible = self->pipeline_.tasks().find(path);
                    auto background = self->pipeline_.backgroundTasks().find(path);
                    if ((visible != self->pipeline_.tasks().end() && visible->second == task) ||
                        (background != self->pipeline_.backgroundTasks().end() && background->second == task))
                        self->showThumbnail(result, path);
                });
            }
        }
        if (capture && hasStamp && !op.isCancelled()) capture->captureForPath(path);
        if (op.isCancelled()) return;
        std::shared_ptr<kw::Operation> self_op = op.shared_from_this();
        kw::post_to_main([weak, task, self_op, path, result, mustDecode, stored, generation] {
            if (auto self = weak.lock())
                self->completeThumbnailTask(task, self_op, path, result, mustDecode, stored, generation);
        });
    });
    // Takes over the first stage's current level, so a task promoted in between continues at its
    // new priority.
    work->setQueuePriority(task->queuePriority());
    work->setQualityOfService(task->qualityOfService());
    // Registered under the path, so KWDropHiddenTasks and KWPromoteBackgroundTask are given the
    // second stage along with the first.
    pipeline_.sourceTasks()[path] = work;
    pipeline_.sourceQueue().addOperation(work);
}

void KWThumbnailBrowser::completeThumbnailTask(const std::shared_ptr<kw::Operation>& task,
                                               const std::shared_ptr<kw::Operation>& work, const std::string& path,
                                               const KWThumbnailImage& image, bool loadPixels, bool stored,
                                               std::uint64_t generation) {
    if (work) {
        // Cleared before any early return, and only if the entry is still this operation; a newer
        // one for the same path stays.
        if (auto it = pipeline_.sourceTasks().find(path); it != pipeline_.sourceTasks().end() && it->second == work) pipeline_.sourceTasks().erase(it);
    }
    if (!active() && !suspended()) return;
    bool visibleTask = false;
    // Finds out which map still holds the task and removes it. A task in neither has been
    // superseded, and its result is ignored.
    if (auto it = pipeline_.tasks().find(path); it != pipeline_.tasks().end() && it->second == task) {
        pipeline_.tasks().erase(it);
        visibleTask = true;
    } else if (auto bg = pipeline_.backgroundTasks().find(path); bg != pipeline_.backgroundTasks().end() && bg->second == task) {
        pipeline_.backgroundTasks().erase(bg);
    } else {
        return;
    }
    pipeline_.background().taskCompleted(path, generation);
    if (image) {
        // Reached also when the first stage already showed the image; showing it again just stores
        // and redraws it.
        showThumbnail(image, path);
    } else if (loadPixels) {
        // Only a real decoding attempt counts as a failure. The mark stops requestThumbnailPath
        // from trying again on every scroll.
        pipeline_.failed().insert(path);
        // The cell may already show its waiting label; it now says the preview failed.
        redrawThumbnailPath(path);
    } else if (stored && visibleTask) {
        // A background task found the image in the store without loading it, and its cell became
        // visible before it finished. The entry was erased above, so this request can start a
        // visible task that loads the pixels.
        requestThumbnailPath(path);
    }
    scheduleBackgroundPump();
}

void KWThumbnailBrowser::showThumbnail(const KWThumbnailImage& image, const std::string& path) {
    if (!image) return;
    pipeline_.pending().forget(path);
    if (visiblePaths_.count(path)) visibleThumbnails_[path] = image;
    // The cost is the size in bytes at 4 per pixel: 200 by 150 counts as 120000. The factors are
    // widened before multiplying, so a large image does not overflow int.
    cache_->setObject(path, image, std::size_t(image->width()) * std::size_t(image->height()) * 4);
    redrawThumbnailPath(path);
}

void KWThumbnailBrowser::redrawThumbnailPath(const std::string& path) {
    if (!active() || !grid_) return;
    // Told before the search for a visible cell, so it hears of photos outside the grid's view
    // too.
    if (batch_) batch_->thumbnailChanged(path);
    const auto [first, last] = grid_->visibleIndices();
    for (std::size_t i = first; i < last && i < paths_.size(); ++i) {
        if (paths_[i] == path) {
            grid_->invalidateCell(i);
            return;
        }
    }
}

// Gathers a burst of geometry changes into one refresh. Each call raises the number, and a timer
// acts only if its number is still the latest: calls at 0 and 100 ms lead to a single refresh at
// about 250 ms.
void KWThumbnailBrowser::scheduleRenditionRefresh() {
    const std::uint64_t generation = ++renditionGeneration_;
    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    kw::main_queue().postAfter(std::chrono::milliseconds(150), [weak, generation] {
        auto self = weak.lock();
        if (self && self->renditionGeneration_ == generation) self->refreshVisibleThumbnails();
    });
}

// Returns false while no views have been built, so the caller knows that nothing was laid out.
bool KWThumbnailBrowser::layoutContent() {
    if (!views_) return false;
    views_->layout();
    return true;
}
