#pragma once

#include "browser/listing/KWFolderReading.h"
#include "fileops/KWFileClipboardAccess.h"
#include "browser/search/KWFilterMenu.h"
#include "browser/KWGridInputBridge.h"
#include "browser/grid/KWGridHost.h"
#include "browser/grid/KWGridInput.h"
#include "browser/listing/KWPhotoListProjection.h"
#include "browser/thumbnails/KWThumbnailDecode.h"
#include "browser/thumbnails/KWThumbnailPipeline.h"
#include "browser/grid/KWThumbnailGridDrawing.h"
#include "browser/grid/KWThumbnailGridLayout.h"
#include "browser/thumbnails/KWThumbnailRenditions.h"
#include "browser/thumbnails/KWThumbnailStore.h"
#include "browser/thumbnails/KWThumbnailTasks.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWKeys.h"
#include "platform/kit/KWResponder.h"

#include <QMetaObject>
#include <QPointF>
#include <QPointer>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class KWBrowserViewTree;
class KWPhotoSearch;
class KWPhotoSearchField;
class QMenu;
class QPushButton;
class KWCopyDestinationSource;
class KWSelectionMarks;
class KWThumbnailContent;
class KWThumbnailGrid;
class KWThumbnailScrollView;
class QWidget;

namespace kw {
class Defaults;
}

/// What the browser asks of the application controller, the delegate of the window it is
/// shown in. Every member has the answer of a controller that offers nothing, so a
/// controller overrides only what it has. Main thread only.
class KWBrowserDelegate {
public:
    virtual ~KWBrowserDelegate() = default;

    /// The photos with a tracked copy in the current copy destination; null when the
    /// controller keeps no such set (the copied filter then admits nothing).
    virtual const std::set<std::string>* copied() const { return nullptr; }
    /// Recomputes the grid's copy markers after the displayed list changed.
    virtual void refreshThumbnailCopyMarkers() {}
    /// Makes the copy destination remembered for `folder` the current one.
    virtual void restoreCopyDestinationForFolder(const std::string& folder) { (void)folder; }
    /// The photo view is loading a photo for display: background thumbnail work yields.
    virtual bool loadingPhotoForDisplay() const { return false; }
    /// Originals may be dragged, shared or printed now: no sheet is attached, no folder is
    /// being chosen, no folder recovery is pending and no file work holds the files.
    virtual bool canTransferOriginals() const { return true; }
    /// One-key copies are queued or a batch export runs: files may be copied to the
    /// clipboard, but not moved.
    virtual bool fileWorkHoldsMoves() const { return false; }
    /// Shows `text` as a short notice in the window.
    virtual void showNotice(const std::string& text) { (void)text; }
    /// The controller's commands that the browser's keys reach. Each answers false when the
    /// controller does not offer it.
    virtual bool copyCurrent() { return false; }
    virtual bool undoCopy() { return false; }
    virtual bool toggleHelp() { return false; }
    virtual bool chooseDestination() { return false; }
    /// The open panel ("Open…").
    virtual bool openPanel() { return false; }
    /// "Export / Resize…": opens the export sheet on the batch queue or the selection.
    virtual bool beginResize() { return false; }
    /// The sidebar's "Set as Copy Destination": `folder` becomes the confirmed copy folder.
    virtual void acceptCopyDestination(const std::string& folder) { (void)folder; }
    /// Deletes the browser's selected photos, to the Trash or permanently.
    virtual bool deletePhotos(bool permanently) { (void)permanently; return false; }
    virtual bool minimizeBrowserWindow() { return false; }
    /// Where the copy destination line reads its text; null when the controller keeps no
    /// copy destination (the line then shows its fallback text).
    virtual const KWCopyDestinationSource* copyDestination() const { return nullptr; }
    /// The photo marks changed through the browser (its filters and badges are already
    /// refreshed): the controller updates what else shows marks.
    virtual void selectionMarksChanged() {}
    /// The suspended browser sorted its list again: the photo view takes `paths` (the
    /// browser's filtered list) as its order, keeping the photo it shows.
    virtual void adoptPhotoOrder(const std::vector<std::string>& paths) { (void)paths; }
    /// "Rename folder…" of the sidebar's folder menu, for the clicked folder.
    virtual void renameClickedFolder(const std::string& folder) { (void)folder; }
    /// The controller's openPath: (a folder in the browser, a photo in the viewer).
    virtual void openPath(const std::string& path) { (void)path; }
    /// The "Add to Collection" dialog for `label` (the folder) or the photos given.
    virtual void addToCollection(const std::string& label, const std::vector<std::string>& photos) {
        (void)label, (void)photos;
    }
    /// The controller's command that adds the current folder to a collection.
    virtual void collectFolder() {}
    /// The Share command under `from`; false for a host without one (a browser on its own).
    virtual bool sharePhotos(QWidget* from) { (void)from; return false; }
    virtual bool offersSharing() const { return false; }
    /// "Share with Client ▾" opens the client-gallery wizard on the selection; false for a
    /// host without one (the button stays disabled).
    virtual bool offersClientGallery() const { return false; }
    virtual void shareWithClient() {}
    /// The gallery service's commands as a pull-down for the header, or null for a host
    /// without them (a hidden stand-in keeps its place). The browser owns what it gets.
    virtual QWidget* makeGalleryCommerceMenu() { return nullptr; }
    /// Reviewed transfers and new folders are offered (the sidebar enables their items).
    virtual bool offersTransfers() const { return false; }
    /// A reviewed copy or move of the selection into `folder`: `mode` "copy" or "move", or
    /// empty when the review alert lets the user choose (photos dropped on a folder).
    virtual void transferSelectionInto(const std::string& folder, const std::string& mode) { (void)folder, (void)mode; }
    /// The "New folder" dialog for a folder inside `parent`.
    virtual void createPhotoFolder(const std::string& parent) { (void)parent; }
    /// The photo action menu of `kind` (0 the full context menu) for the clicked photo
    /// `path`, the selection and the folder; null when the controller builds none. The
    /// caller shows and deletes it.
    virtual QMenu* photoActionMenu(int kind, const std::string& path, const std::vector<std::string>& selection,
                                   const std::string& folder) {
        (void)kind, (void)path, (void)selection, (void)folder;
        return nullptr;
    }
    /// Renaming is offered: the "Rename…" button is enabled.
    virtual bool offersRename() const { return false; }
    /// The paths the "Sync & Rename" sheet works on: the batch queue's.
    virtual std::vector<std::string> renameQueuePaths() { return {}; }
    /// Work of the controller that a rename waits for: the batch export, one-key copies
    /// queued or running, an undo of a copy.
    virtual bool renameWorkBusy() const { return false; }
    /// An interrupted operation waits for recovery; and the notice that says so.
    virtual bool hasInterruptedOperations() { return false; }
    virtual void acknowledgeInterruptedOperations() {}
    /// The batch interface follows a rename run; a successful rename ends batch mode.
    virtual void updateBatchUI() {}
    virtual void finishBatchMode() {}
    /// Whether the controller offers the Lightroom Classic hand-off (its header button,
    /// scope menu and sidebar item stay disabled otherwise).
    virtual bool offersLightroom() const { return false; }
    /// Sends `paths` of `folder` to Lightroom Classic: their tracked copies with `copies`,
    /// the whole folder with `wholeFolder`.
    virtual void addToLightroom(const std::vector<std::string>& paths, const std::string& folder, bool copies,
                                bool wholeFolder) {
        (void)paths, (void)folder, (void)copies, (void)wholeFolder;
    }
    /// How many of `paths` of `folder` have a tracked copy in the current copy folder.
    virtual std::size_t lightroomCopyCountForPaths(const std::vector<std::string>& paths, const std::string& folder) {
        (void)paths, (void)folder;
        return 0;
    }
    /// "Resume Lightroom Classic Import…".
    virtual void resumeLightroomImport() {}
};

/// The main window as the browser sees it: its content swapping and its delegate. The
/// controller's main window implements it. Main thread only.
class KWBrowserWindow {
public:
    virtual ~KWBrowserWindow() = default;

    /// The top-level window widget (size, full screen, focus).
    virtual QWidget* windowWidget() = 0;
    /// The size of the window's content area, in points.
    virtual QSize contentSize() const = 0;
    /// Shows `view` as the window's content, filling the content area, with its final
    /// geometry when the call returns. The content shown before is hidden, not deleted:
    /// each content view stays owned by whoever made it (the browser owns its own).
    virtual void setContentView(QWidget* view) = 0;
    /// The content view shown now.
    virtual QWidget* contentView() const = 0;
    /// The window's delegate, the application controller; null when there is none.
    virtual KWBrowserDelegate* browserDelegate() = 0;
};

/// The height in points that the browser's header keeps free at the top of a full-screen
/// window for the bars the system reveals over it. Always 0 here: desktops show no bar over
/// a full-screen window, which has no title bar and keeps the menu bar inside it. (Its frame
/// margins may still be reported from before full screen, so they are not asked.)
double KWFullScreenRevealHeight(const QWidget* window);

/// The controller object of folder browsing. It is not a view: it owns the folder, its
/// photo list and the filtered projection of it, the selection and filters, and the
/// thumbnail pipeline's queues and caches, and it builds its views into the main window in
/// place of the window's content. The controller creates it, lends it its caches, presents
/// it and gets the chosen photo back through the completion. While a photo is shown the
/// browser stays alive suspended, so that the folder's list and thumbnails survive, and
/// showing the grid again resumes it without listing or decoding anything again.
///
/// Threads: every member belongs to the main thread. Work leaves it only on the browser's
/// queues (thumbnail tasks, decodes, folder listings), whose blocks hold the browser weakly
/// and hand their results back on the main queue, where a result is dropped when its
/// generation has moved. Always held by std::shared_ptr (made by create()).
/// The browser's life: made (its views not built yet), live (shown), suspended behind the
/// photo view (lists, thumbnails and background preparation kept), ended (work cancelled).
enum class KWBrowserState { created, live, suspended, ended };

class KWThumbnailBrowser : public KWGridHost, public std::enable_shared_from_this<KWThumbnailBrowser> {
public:
    /// Called once with an index into `paths()`, or KWNotFound to return to the photo that
    /// was shown.
    using Completion = std::function<void(std::ptrdiff_t index)>;
    /// Makes the thumbnail of one photo on a worker thread.
    using ThumbnailDecoder = std::function<KWThumbnailImage(const std::string& path)>;

    /// The browser of `paths` (its first path's folder becomes the current folder) with
    /// the photo at `selectedIndex` (clamped) active, reading and writing `defaults`.
    static std::shared_ptr<KWThumbnailBrowser> create(std::vector<std::string> paths, std::ptrdiff_t selectedIndex,
                                                      std::shared_ptr<kw::Defaults> defaults);

    /// Cancels every queue of the browser (waiting for the running work) and deletes its
    /// views.
    ~KWThumbnailBrowser() override;
    KWThumbnailBrowser(const KWThumbnailBrowser&) = delete;
    KWThumbnailBrowser& operator=(const KWThumbnailBrowser&) = delete;

    // ---- Presentation and lifecycle ---------------------------------------------------

    /// Builds the browser's views into `window` (the first time) or resumes the suspended
    /// browser there: the views come back with the same scroll position, nothing is listed
    /// or decoded again. `completion` is called once, by finish().
    void presentForWindow(KWBrowserWindow* window, Completion completion);
    /// Ends the browser, or suspends it when it was live, retainForPhoto() is set and a
    /// completion is waiting; then hands `index` (KWNotFound when no photo was chosen) to
    /// the completion. Does nothing on an ended browser.
    void finish(std::ptrdiff_t index);
    /// Suspends a live browser behind the photo view without calling its completion: its
    /// lists, thumbnails and background preparation stay, and presentForWindow() resumes
    /// it (retainForPhoto() is set).
    void suspend();
    /// Ends the browser for good without calling its completion: its work is cancelled and
    /// its sidebar torn down. Does nothing on an ended browser.
    void end();
    /// finish() with `index` when it lies within paths(); otherwise nothing.
    void chooseIndex(std::ptrdiff_t index);
    /// Back to the photo (finish with KWNotFound), unless the browser is shown and there is
    /// no photo to return to: then it only leaves full screen.
    void cancel();
    /// Stores the thumbnail size under "thumbnailSize" when it changed since last stored.
    void persistThumbnailSize();

    // ---- Folder reading and projection ------------------------------------------------

    /// Starts (re)reading `folder` on the folder queue. With `preserveState` the lists,
    /// selection and scroll position stay on screen meanwhile; without it the folder's
    /// cached listing (or nothing) is shown at once with the first photo active. The result
    /// restores the active photo and the selection by path.
    void readFolder(const std::string& folder, bool preserveState);
    /// Reads `folder` (preserve NO) when the browser is live and the folder is another one.
    void selectFolder(const std::string& folder);
    /// Re-projects and restores the selection and the active photo by path; after any
    /// filter, search or mark change.
    void refreshMarksFilter();

    // ---- Favourites and collections (KWThumbnailBrowserCollections.cpp) ----------------

    /// Inserts or moves a favourite (KWFavorites::addPath) and rebuilds the Favorites group
    /// when it changed.
    bool addFavorite(const std::string& path, std::size_t index);
    void removeFavoriteAtIndex(std::size_t index);
    /// Rebuilds the Collections section and the collection button from the stored
    /// collections, clearing a filter whose collection has no links left.
    void reloadCollectionTree();
    /// The Collections section as the sidebar shows it.
    const struct KWSidebarCollections& collectionRoot() const;
    /// True without a collection filter, or when the filter links the folder itself or a
    /// photo inside it.
    bool collectionContainsFolder(const std::string& folder) const;
    /// Filters the grid by a collection (nullopt: all photos), going to its first link
    /// when the current folder is outside it.
    void chooseCollection(std::optional<std::string> name);
    /// The collections menu of the header's collection button (owned by the content
    /// view; rebuilt on every call).
    class QMenu* collectionsMenu();
    /// Pops the collections menu up under the collection button.
    void showCollections();

    // ---- Selection --------------------------------------------------------------------

    /// The selection rule of clicks and keys: Shift extends from the anchor, Command
    /// toggles, otherwise the index alone; the index becomes the active photo. Ignored
    /// outside the list.
    void selectIndex(std::ptrdiff_t index, KWModifiers modifiers);
    /// Select All: every photo of the list.
    void selectAll() override;
    /// Makes `indices` the explicit selection with its first index active and anchored,
    /// redraws the grid and scrolls it to the selection (the file-name selection).
    void selectIndices(const KWIndexSet& indices);
    /// The paths at the selected indexes, in index order (indexes past the list skipped).
    std::vector<std::string> selectedFilePaths() const;
    /// Changes the thumbnail size (made valid first) keeping one cell steady on screen: the
    /// active photo when it shows, else the cell under `anchor` (grid coordinates), else the
    /// first visible one. The size is stored under "thumbnailSize" 0.2 s after the changes
    /// pause.
    void setThumbnailSize(double size, std::optional<QPointF> anchor);
    /// Minimises the browser's window (through the controller when it offers that).
    void minimizeBrowser();

    // ---- File actions (KWThumbnailBrowserFileActions.cpp) ------------------------------

    /// The shared file clipboard; null until the controller lends it (file commands off).
    KWFileClipboardAccess* fileClipboard() const { return fileClipboard_; }
    /// Lends the clipboard and follows its announcements while the browser lives.
    void setFileClipboard(KWFileClipboardAccess* clipboard);
    /// Whether the grid's copy, cut, paste and move-here commands are allowed now.
    bool canPerformFileAction(KWEditCommand command) const override;
    void performFileAction(KWEditCommand command) override;
    /// The controller's photo context menu for the clicked photo and the selection
    /// (KWThumbnailBrowserPhotoMenus.cpp).
    void showPhotoContextMenu(std::ptrdiff_t index, QPoint globalPosition) override;
    /// The full photo menu for `path` with `selection` (the batch strip's), at
    /// `globalPosition`; returns once the menu has closed.
    void showPhotoMenu(const std::string& path, const std::vector<std::string>& selection, QPoint globalPosition);
    /// The controller's photo action menu of `kind` for the selection; null when it builds
    /// none. The caller deletes it.
    QMenu* photoActionMenu(int kind);
    /// Connects the header's photo menu buttons (enabled when the controller builds menus).
    void connectPhotoMenuButtons();
    /// The clipboard commands; each does nothing when not allowed.
    void copyFiles();
    void cutFiles();
    void pasteFiles();
    void moveFilesHere();
    /// The application became active again: a cut another program replaced is forgotten,
    /// and the folder is read again, since files may have changed outside.
    void applicationActivated();
    /// The report of the last paste can be shown: results exist and no sheet is up.
    bool canShowTransferDetails() const;
    /// "File transfers": one entry per file of the last paste, as a sheet on the window.
    void showTransferDetails();
    /// The sidebar's "Paste" into `folder`.
    void pasteFilesInto(const std::string& folder);
    /// A new paste result is applied once: moved thumbnails go, pasted files are selected.
    void clipboardChanged();
    /// Deleted files leave the lists, caches and selection; `photoGeneration` is the
    /// viewer's new list generation and `photoRemoved` says the viewer's photo went too.
    void applyDeletedPaths(const std::set<std::string>& removed, std::uint64_t photoGeneration, bool photoRemoved);

    // ---- Thumbnails (the grid's hooks and the visible requests) -----------------------

    KWThumbnailImage thumbnailForPath(const std::string& path) override;
    void requestThumbnail(std::ptrdiff_t index) override;
    bool showsPendingLabelForPath(const std::string& path) override;
    std::string displayNameForPath(const std::string& path) override;
    std::string marksLabelForPath(const std::string& path) override;
    bool isCopiedPath(const std::string& path) const override;

    /// Asks for the thumbnail of `path` at visible priority.
    void requestThumbnailPath(const std::string& path);
    /// Recomputes the visible set, drops unwanted work and requests what is visible.
    void refreshVisibleThumbnails() override;

    // ---- Background preparation ---------------------------------------------------------

    /// The photo view shows `index`: holds background work for 0.35 s and centres it there.
    void pauseBackgroundNearIndex(std::ptrdiff_t index);

    // ---- Views and window events --------------------------------------------------------

    /// The window was resized (`notification`: by a real resize of the window, which also
    /// applies the stored sidebar width again) or its arrangement changed: lays the views
    /// out again.
    void windowDidResize(bool notification = true);
    /// Chooses the header arrangement, the zoom label and the slider width for the width of
    /// the content view.
    void updateHeaderLayout();
    /// Sets the sidebar width, clamped to the window (KWClampSidebarWidth), storing it
    /// under "sidebarWidth" when `persist`; lays the views out again when it changed.
    void setSidebarWidth(double width, bool persist);
    /// The browsing screen's views; null before the first presentation.
    KWBrowserViewTree* viewTree() const { return views_.get(); }
    /// The grid's viewport scrolled or changed size.
    void viewportChanged() override;

    // ---- Sidebar, folder updates and subfolder cards -----------------------------------

    /// The header's size text of the listed photos; nothing while it is being worked out.
    std::optional<std::string> sizeSummary() const;
    /// Recomputes the size summary of paths() in the background.
    void refreshFileSizes();
    /// Re-reads the current folder keeping the selection; while suspended, marks it for a
    /// re-read on resume.
    void refreshFolderAfterFiles();
    /// Folders were renamed: `remap` answers any stored path's current path. Remaps the
    /// pending active photo (from the selected one), the current folder (stored as
    /// "lastBrowseFolder"), every sidebar node, the photo lists and thumbnails, and rebuilds
    /// the outline keeping its expansion and selected row.
    void followFolderMapping(const std::function<std::string(const std::string&)>& remap,
                             const std::map<std::string, std::string>& fileMapping);
    /// Pops up the menu of the current folder and its ancestors under the heading.
    void showAncestors();

    // ---- Lightroom Classic hand-off (KWThumbnailBrowserLightroom.cpp) --------------------

    /// The photo count the header button offers: the user's selection, else the folder.
    std::size_t lightroomButtonCount() const;
    /// Retitles ("Lightroom (n)", "LR (n)" below 850 points), explains and enables the
    /// header button.
    void updateLightroomButton();
    /// Sends the photos of scope `code`: 1 tracked copies, 2 the selection, 3 the filter
    /// results, 4 the whole folder; 0 is the header button (the selection when the user
    /// made one, else the whole folder).
    void addBrowserPhotosToLightroom(int code);
    /// The scope menu: the three scopes with their counts, then "Resume Lightroom Classic
    /// Import…". A new menu, deleted when it closes.
    QMenu* lightroomOptions();
    /// Pops up the header menu of `tag` under `sender` (0: the scope menu).
    void showToolbarMenu(int tag, QWidget* sender);
    /// The sidebar's "Add to Lightroom Classic…": every photo of `folder`, as a whole folder.
    void addClickedFolderToLightroom(const std::string& folder);
    /// Opens a folder chosen from the cards or the ancestor menu in this browser.
    void openPath(const std::string& path);

    // ---- Properties ---------------------------------------------------------------------

    const std::vector<std::string>& paths() const override { return paths_; }
    const std::vector<std::string>& unfilteredPaths() const { return unfilteredPaths_; }
    std::ptrdiff_t selectedIndex() const override { return selection_.selectedIndex; }
    void setSelectedIndex(std::ptrdiff_t index) { selection_.selectedIndex = index; }
    const KWIndexSet& selection() const override { return selection_.selection; }
    void setSelection(KWIndexSet selection) {
        selection_.selection = std::move(selection);
        openingSelection_ = false;
    }
    void setSelectionAnchor(std::ptrdiff_t anchor) { selection_.selectionAnchor = anchor; }
    bool explicitSelection() const { return selection_.explicitSelection; }
    void setExplicitSelection(bool value) { selection_.explicitSelection = value; }
    const KWSelectionState& selectionState() const { return selection_; }

    const std::optional<std::string>& currentFolder() const { return currentFolder_; }
    /// 1 while only picked photos are shown; the minimum star rating shown (0 none).
    std::int64_t pickFilter() const { return filters_.pickFilter; }
    std::int64_t starsFilter() const { return filters_.starsFilter; }
    const std::shared_ptr<KWCatalogCache>& catalogCache() const { return catalogCache_; }
    void setCatalogCache(std::shared_ptr<KWCatalogCache> cache) { catalogCache_ = std::move(cache); }
    std::uint64_t folderGeneration() const;
    bool readingFolder() const override { return readingFolder_; }
    const std::optional<std::set<std::string>>& pendingSelectionPaths() const { return pendingSelectionPaths_; }
    void setPendingActivePath(std::optional<std::string> path) { pendingActivePath_ = std::move(path); }
    void setPendingSelectionPaths(std::optional<std::set<std::string>> paths) { pendingSelectionPaths_ = std::move(paths); }

    bool marksFilterActive() const override { return filters_.active(); }

    double thumbnailSize() const override { return thumbnailSize_; }
    void setThumbnailSize(double size) { thumbnailSize_ = size; }
    bool fillThumbnails() const override { return fillThumbnails_; }

    /// Made or shown: the browser takes work and answers its controls.
    bool active() const { return state_ == KWBrowserState::created || state_ == KWBrowserState::live; }
    bool suspended() const { return state_ == KWBrowserState::suspended; }
    void setRetainForPhoto(bool retain) { retainForPhoto_ = retain; }
    void setCanReturnToPhoto(bool value) { canReturnToPhoto_ = value; }
    void setRevealOnResume(bool value) { revealOnResume_ = value; }
    KWBrowserWindow* hostWindow() const { return hostWindow_; }
    /// The window the browser is shown in (not owned; it must outlive the browser's use of
    /// it, or be cleared).
    void setHostWindow(KWBrowserWindow* window) { hostWindow_ = window; }
    const std::shared_ptr<kw::Defaults>& defaults() const { return defaults_; }
    std::uint64_t photoGeneration() const { return photoGeneration_; }
    void setPhotoGeneration(std::uint64_t generation) { photoGeneration_ = generation; }

    const std::shared_ptr<KWThumbnailCache>& cache() const { return cache_; }
    void setCache(std::shared_ptr<KWThumbnailCache> cache) { cache_ = std::move(cache); }
    const std::shared_ptr<KWThumbnailStore>& thumbnailStore() const { return thumbnailStore_; }
    void setThumbnailStore(std::shared_ptr<KWThumbnailStore> store) { thumbnailStore_ = std::move(store); }
    KWThumbnailRenditions* renditions() const override { return renditions_.get(); }
    const std::shared_ptr<KWCaptureSink>& captureStore() const { return captureStore_; }
    void setCaptureStore(std::shared_ptr<KWCaptureSink> store) { captureStore_ = std::move(store); }
    void setMarksStore(KWSelectionMarks* marks) { marks_ = marks; }

    const std::set<std::string>& failed() const override { return pipeline_.failed(); }
    /// The thumbnail work: task tables, queues, background spiral, waiting labels.
    const KWThumbnailPipeline& pipeline() const { return pipeline_; }
    kw::OperationQueue& folderQueue() { return *folderQueue_; }

    /// The browser's views; null before the first presentation.
    KWThumbnailContent* contentView() const;
    KWThumbnailScrollView* scroll() const;
    KWThumbnailGrid* grid() const override;

    // ---- The grid's host -----------------------------------------------------------------

    KWGridInputHost& gridInput() override { return gridInput_; }
    void contentResized() override { windowDidResize(); }
    bool handleGridKey(const KWKeyEvent& key) override { return KWHandleGridKey(*this, key); }
    bool handleContentKey(QWidget* window, const KWKeyEvent& key) override {
        return KWHandleContentKey(*this, window, key);
    }
    void zoomThumbnails(double factor, QPointF gridPoint) override { KWZoomThumbnails(*this, factor, gridPoint); }
    bool layoutContent() override;


    // ---- Search, filters, sorting and display options --------------------------------

    /// Opens the photo search (or refocuses it): the field shows with its text selected.
    void beginPhotoSearch();
    /// Closes the search without restoring anything; the metadata already read stays.
    void resetPhotoSearch();
    /// Closes the search and restores the selection and active photo it was opened with.
    void endPhotoSearch();
    /// The search field; null before the views are built.
    KWPhotoSearchField* photoSearchField() const;

    /// Sets `field` ("rating" or "picked") to `value` for `paths` in the marks store; on
    /// failure the notice "Could not save the photograph marks." and nothing changes.
    bool applyMark(const nlohmann::json& value, const std::string& field, const std::vector<std::string>& paths);
    /// The session filter {"pick", "stars", "copied"}, and putting one back.
    nlohmann::json sessionFilter() const;
    void restoreSessionFilter(const nlohmann::json& filter);

    // ---- The files pause (folders change elsewhere) ---------------------------------------

    /// The state a files pause remembers.
    struct FileWorkPause {
        KWBrowserState state = KWBrowserState::ended;
        /// A folder read was under way: the pause drops its listing.
        bool readingFolder = false;
    };
    /// Stops the browser for a files pause: remembers its state and takes no work meanwhile
    /// (neither active nor suspended), advances the folder, background and photo
    /// generations, and cancels the thumbnail work and the photo sort. Answers the
    /// remembered state.
    FileWorkPause pauseForFileWork();
    /// Puts the remembered state back and clears the tree-checking and folder-reading flags;
    /// reads the folder again when the pause dropped a read under way.
    void resumeAfterFileWork(const FileWorkPause& remembered);
    /// When active or suspended: refreshes the visible thumbnails and restarts background
    /// preparation.
    void refreshAfterFileWork();
    /// The sort queue, null before the first sort.
    kw::OperationQueue* sortQueueIfMade() const { return sortQueue_.get(); }

    /// Which control asked for a new order.
    enum class SortSender { popup, direction };
    /// Corrected capture times handed over by the rename sheet (path -> seconds since 1970
    /// as wall time); used by the "taken" order until the folder or order changes.
    void setGridCaptureDates(std::map<std::string, double> dates) { gridCaptureDates_ = std::move(dates); }

    // ---- Renaming (KWThumbnailBrowserRename.cpp) ------------------------------------------

    /// "Rename…" and the controller's rename command: opens the "Sync & Rename" sheet on
    /// the batch queue, or resumes the sheet closed earlier. Shows the interrupted-operation
    /// notice instead while one waits; does nothing while a sheet is up or other file work
    /// runs.
    void beginRename();
    /// Photo files were renamed or moved (`mapping`: old path -> new path): the selection,
    /// the capture and thumbnail stores and the kept sheet follow, thumbnail work starts
    /// afresh and the folder is read and sorted again. Nothing for an empty mapping.
    void filesRenamed(const nlohmann::json& mapping);
    /// Refreshes the copy destination line and the grid's copy markers.
    void updateCopyPath();

    // ---- Batch queue (KWThumbnailBrowserBatch.cpp) ---------------------------------------

    /// Lends the batch bar and the header's batch commands; before the first presentation.
    void setBatch(std::shared_ptr<class KWBrowserBatch> batch) { batch_ = std::move(batch); }
    class KWBrowserBatch* batch() const { return batch_.get(); }
    /// Refreshes the batch bar and the header's batch buttons (nothing without a batch).
    void updateBatchUI();

protected:
    /// The left mouse button is held now (a finished sort waits for its release).
    virtual bool leftMouseButtonDown() const;
    /// The decoder the thumbnail workers run; a subclass may replace it. Called on the main
    /// thread; the answer runs on workers.
    virtual ThumbnailDecoder thumbnailDecoder() const;

protected:
    struct PassKey {};
    /// Connects what needs the browser's own shared pointer (the renditions' callbacks);
    /// create() calls it, and so must the factory of a subclass.
    void didCreate();

public:
    KWThumbnailBrowser(PassKey, std::vector<std::string> paths, std::ptrdiff_t selectedIndex,
                       std::shared_ptr<kw::Defaults> defaults);

private:
    // Reached from outside only by the tests, through KWThumbnailBrowserTestAccess.
    friend class KWThumbnailBrowserTestAccess;

    /// Where the browser is in its life.
    KWBrowserState state() const { return state_; }

    /// The favourite folders of the sidebar, made with the browser's defaults.
    class KWFavorites& favorites();
    /// Rebuilds the Favorites group rows and expands again what was expanded.
    void reloadFavorites();
    /// The sidebar's folder tree, its outline's model, the outline and the divider; null
    /// before the views are built.
    class KWSidebarTree* sidebarTree() const;
    class KWFolderTreeModel* folderModel() const;
    class KWFolderOutline* folders() const;
    class KWSidebarDivider* divider() const;
    /// The poll of the listed folders and the shown folder; null before the views are built
    /// and after the browser ended.
    class KWFolderMonitor* folderMonitor() const { return monitor_.get(); }
    /// The subfolder cards shown over the grid, or null.
    class KWSubfolderCardsView* subfolderCards() const;
    /// Scans `folder`'s subfolders and shows them as cards once it proves to have no
    /// photos (unless "VSHideFolderCards" is set).
    void showSubfolders(const std::string& folder);

    std::ptrdiff_t selectionAnchor() const { return selection_.selectionAnchor; }
    const std::optional<std::string>& pendingActivePath() const { return pendingActivePath_; }
    const KWPhotoFilters& filters() const { return filters_; }
    void setCollectionFilter(std::optional<std::string> name) { filters_.collectionFilter = std::move(name); }
    void setCollectionPaths(std::set<std::string> paths) { filters_.collectionPaths = std::move(paths); }
    void setFindWords(std::vector<std::string> words) { filters_.findWords = std::move(words); }
    void setPickFilter(std::int64_t value) { filters_.pickFilter = value; }
    void setStarsFilter(std::int64_t value) { filters_.starsFilter = value; }
    void setCopiedFilter(bool value) { filters_.copiedFilter = value; }
    bool sizeDirty() const { return sizeDirty_; }
    void setSizeDirty(bool dirty) { sizeDirty_ = dirty; }
    std::uint64_t sizePersistenceGeneration() const { return sizePersistenceGeneration_; }
    bool retainForPhoto() const { return retainForPhoto_; }
    bool canReturnToPhoto() const { return canReturnToPhoto_; }
    bool revealOnResume() const { return revealOnResume_; }
    bool needsFolderRefresh() const { return needsFolderRefresh_; }
    void setNeedsFolderRefresh(bool value) { needsFolderRefresh_ = value; }
    bool hasCompletion() const { return static_cast<bool>(completion_); }
    void setCompletion(Completion completion) { completion_ = std::move(completion); }

    /// The search's state; made on first use (it needs the main queue).
    KWPhotoSearch& photoSearch();
    /// The search's close button; null before the views are built.
    QPushButton* closeSearchButton() const;
    /// searchMetadata: path -> camera metadata text read by "@" searches in this folder.
    const std::map<std::string, std::string>& searchMetadata() const;
    /// A new filter menu (deleted after it closes), owned by the content view.
    QMenu* marksFilterMenu();
    /// Applies the filter row `tag`, then filters and sorts again.
    void changeMarksFilter(int tag);
    /// Clears the stars (tag 0) or picks (tag 1) of every photo of the folder.
    void clearFolderMarks(int tag);

    /// Starts a sort of unfilteredPaths() by the stored order on the sort queue; the
    /// result is applied (keeping the selection by path) once the mouse button is up.
    void sortPhotos();
    bool sorting() const { return sorting_; }
    const std::map<std::string, double>& gridCaptureDates() const { return gridCaptureDates_; }

    /// The rename sheet shown now, and a closed one kept for resuming.
    const std::shared_ptr<class KWRenamePanel>& renamePanel() const { return renamePanel_; }
    const std::shared_ptr<class KWRenamePanel>& retainedRenamePanel() const { return retainedRenamePanel_; }

    /// Recomposes the heading, window title, "Open Photo" and "Filter" states.
    void updateHeading();

    /// chooseIndex() with the selected index (the "Open Photo" action).
    void openSelection();
    /// Cancels every thumbnail operation and empties the task tables.
    void cancelThumbnailWork();
    /// The photos the core lists for `folder`. Blocks.
    static std::vector<std::string> catalogAtPath(const std::string& folder) { return KWCatalogAtPath(folder); }
    /// Sets unfilteredPaths() and projects them.
    void setPaths(std::vector<std::string> paths);
    /// Recomputes paths() from unfilteredPaths() and the filters.
    void projectCatalog();
    /// thumbnailDecoder() applied to `path`. Blocks.
    KWThumbnailImage decodeThumbnailAtPath(const std::string& path) const { return thumbnailDecoder()(path); }
    /// Refreshes the visible thumbnails 0.15 s later unless a later call superseded it.
    void scheduleRenditionRefresh();
    void showThumbnail(const KWThumbnailImage& image, const std::string& path);
    void redrawThumbnailPath(const std::string& path);
    /// Prefetches around the visible range [location, location + length) the paths that are
    /// not in `wanted` (memory and folder cache only, never a decode).
    void prefetchNear(std::size_t location, std::size_t length, const std::set<std::string>& wanted);
    /// (Re)starts preparing the thumbnails of the whole list, spiralling out from the active
    /// photo, when the list changed; schedules the pump in every case.
    void startBackgroundPreparation();
    /// Schedules one pump call (5-100 ms later) unless one is scheduled already.
    void scheduleBackgroundPump();
    /// Queues background work for the next spiral steps.
    void pumpBackgroundPreparation();
    /// Keeps the header clear of the bars that full screen reveals over the window.
    void updateHeaderInset();
    /// The window entered or left full screen, or moved to another screen.
    void fullScreenChanged();
    void setSearchMetadata(bool metadata) { filters_.searchMetadata = metadata; }
    void setFillThumbnails(bool fill) { fillThumbnails_ = fill; }
    bool resizingThumbnails() const { return resizingThumbnails_; }
    const std::shared_ptr<KWThumbnailRenditions>& sharedRenditions() const { return renditions_; }
    /// The marks store the filters and badges read (the shared one unless replaced).
    KWSelectionMarks* marksStore() const;
    const std::set<std::string>& visiblePaths() const { return visiblePaths_; }
    std::uint64_t renditionGeneration() const { return renditionGeneration_; }
    /// The folder holding `path` (its last component removed); nothing for a bare name.
    static std::optional<std::string> folderOfPath(const std::string& path);
    /// The search field's text changed to `text` (UTF-8), as the user's edits do.
    void photoSearchTextChanged(const std::string& text);
    /// The filter menu's rows for the filters now set.
    std::vector<KWFilterMenuRow> marksFilterRows() const;
    /// Pops the filter menu up under the "Filter" button.
    void showMarksFilter();
    /// Abandons a running sort.
    void cancelPhotoSort();
    /// The sort pop-up or direction button changed the order.
    void changePhotoSort(SortSender sender);
    /// Shows the stored order, direction and sort progress on the sort controls.
    void updateSortControls();
    std::uint64_t sortGeneration() const { return sortGeneration_; }
    /// Shows the stored "photoZoomPercent" on the zoom control.
    void updatePhotoZoomControl();
    /// The zoom control's selection changed: stores its percent.
    void changePhotoZoom();
    /// The "Fill square" check box changed.
    void changeThumbnailFill();
    /// The size slider moved to `value`.
    void changeSize(double value);

    KWGridInputBridge gridInput_{*this};
    // Sidebar, folder updates and subfolder cards.
    class SidebarHost;
    struct SidebarParts;
    void buildSidebarViews();
    void tearDownSidebar(bool destroying);
    void showSubfolderCards(std::vector<struct KWSubfolderCard> cards);
    void removeSubfolderCards();
    void seedShownFolderStamp(const std::string& folder, std::uint64_t generation, std::string stamp);
    // Shared with the outline and the divider, which may outlive the browser by a turn of
    // the event loop (they go with the content view).
    std::shared_ptr<SidebarParts> sidebar_;
    std::unique_ptr<class KWFolderMonitor> monitor_;
    QPointer<class KWSubfolderCardsView> subfolderCards_;

    // State the folder queue's work reads off the main thread.
    struct Liveness {
        std::atomic<bool> active{false};
        std::atomic<bool> suspended{false};
        std::atomic<std::uint64_t> folderGeneration{0};
    };

    void setPathsProjection(std::vector<std::string> paths);
    void assignPaths(std::vector<std::string> paths);
    void applyListing(const std::string& folder, std::uint64_t generation, std::vector<std::string> listing,
                      const std::vector<std::string>& changed);
    KWProjectionContext projectionContext() const;
    KWBrowserDelegate* delegate() const;
    void setState(KWBrowserState state);
    void leave(std::ptrdiff_t index, bool suspend);

    void buildViews();
    void resumeViews();
    void observeViews();
    void removeObservers();
    void updateGridGeometry();
    void revealSelection();

    void enqueueThumbnailPath(const std::string& path, bool background);
    void continueThumbnailTask(const std::shared_ptr<kw::Operation>& task, const std::string& path,
                               const nlohmann::json& stamp, const KWThumbnailImage& image, bool stored,
                               std::uint64_t generation);
    void completeThumbnailTask(const std::shared_ptr<kw::Operation>& task, const std::shared_ptr<kw::Operation>& work,
                               const std::string& path, const KWThumbnailImage& image, bool loadPixels, bool stored,
                               std::uint64_t generation);
    void schedulePendingRedraw(double delaySeconds);

    // Photo list, folder and selection.
    std::vector<std::string> paths_;
    std::vector<std::string> unfilteredPaths_;
    KWSelectionState selection_;
    std::optional<std::string> currentFolder_;
    std::shared_ptr<KWCatalogCache> catalogCache_;
    bool readingFolder_ = false;
    std::optional<std::set<std::string>> pendingSelectionPaths_;
    std::optional<std::string> pendingActivePath_;
    // The selection is still the first cell a fresh opening gave it, not one the user or a
    // restore chose: a finished sort then selects the first cell of the new order and keeps
    // the grid at its top instead of following the photo that was first by name.
    bool openingSelection_ = false;
    std::map<std::string, double> gridCaptureDates_;

    // File clipboard.
    KWFileClipboardAccess* fileClipboard_ = nullptr;
    std::shared_ptr<const std::vector<KWClipboardTransfer>> processedTransfers_;
    std::shared_ptr<void> clipboardObserver_;

    // Filters and search.
    KWPhotoFilters filters_;
    std::unique_ptr<class KWFavorites> favorites_;
    std::shared_ptr<struct KWSidebarCollections> collectionRoot_;
    std::shared_ptr<void> collectionsObserver_;

    // Display.
    double thumbnailSize_ = 180;
    bool fillThumbnails_ = false;
    bool sizeDirty_ = false;
    std::uint64_t sizePersistenceGeneration_ = 0;
    bool resizingThumbnails_ = false;

    // Lifecycle.
    KWBrowserState state_ = KWBrowserState::created;
    bool retainForPhoto_ = false;
    bool canReturnToPhoto_ = false;
    bool revealOnResume_ = false;
    bool needsFolderRefresh_ = false;
    Completion completion_;
    KWBrowserWindow* hostWindow_ = nullptr;
    std::shared_ptr<kw::Defaults> defaults_;
    std::uint64_t photoGeneration_ = 0;
    std::shared_ptr<Liveness> liveness_;

    // Thumbnail pipeline.
    std::shared_ptr<KWThumbnailCache> cache_;
    std::shared_ptr<KWThumbnailStore> thumbnailStore_;
    std::shared_ptr<KWThumbnailRenditions> renditions_;
    std::shared_ptr<KWCaptureSink> captureStore_;
    KWSelectionMarks* marks_ = nullptr;
    std::unordered_map<std::string, KWThumbnailImage> visibleThumbnails_;
    std::set<std::string> visiblePaths_;
    std::uint64_t renditionGeneration_ = 0;

    // Views.
    QPointer<KWThumbnailContent> content_;
    QPointer<KWThumbnailScrollView> scroll_;
    QPointer<KWThumbnailGrid> grid_;
    std::unique_ptr<KWBrowserViewTree> views_;
    std::vector<QMetaObject::Connection> observers_;

    // Queues, last so that they stop first when the browser goes.
    std::unique_ptr<kw::OperationQueue> folderQueue_;
    KWThumbnailPipeline pipeline_;

    // Search, filters, sorting and display options.
    struct SearchHost;
    void buildSearchViews();
    void resumeSearchViews();
    void continueMetadataScan();
    void afterPhotoSelection(std::uint64_t generation, std::function<void()> block);
    void applyPhotoSort(std::uint64_t generation, const std::shared_ptr<kw::Operation>& operation,
                        const std::vector<std::string>& input, std::vector<std::string> sorted);
    std::shared_ptr<SearchHost> searchHost_;  // shared: its type is complete in one file only
    std::unique_ptr<KWPhotoSearch> search_;
    QPointer<KWPhotoSearchField> searchField_;
    QPointer<QPushButton> closeSearch_;
    bool sorting_ = false;
    std::uint64_t sortGeneration_ = 0;
    std::unique_ptr<kw::OperationQueue> sortQueue_;

    // Batch queue.
    void buildBatchViews();
    std::shared_ptr<class KWBrowserBatch> batch_;

    // Renaming.
    class RenameHost;
    void connectRenameButton();
    /// Other file work runs that a rename must wait for.
    bool renameWorkBusy() const;
    /// The browser ends or is suspended: an open sheet closes (it is not kept).
    void closeRenamePanel();
    /// Folders were renamed: the kept sheet's photos follow them.
    void followFolderMappingInRenamePanel(const std::function<std::string(const std::string&)>& remap);
    std::shared_ptr<RenameHost> renameHost_;
    std::shared_ptr<class KWRenamePanel> renamePanel_;
    std::shared_ptr<class KWRenamePanel> retainedRenamePanel_;
    // From the start of a rename run until its announcement reached the browser: folder
    // listings are held back (the announcement reads the folder again).
    bool awaitingRename_ = false;
    bool listingHeld_ = false;
};
