#pragma once

#include "fileops/widgets/KWCardImport.h"
#include "app/KWMainWindow.h"
#include "app/KWMenuModel.h"
#include "app/KWPhotoMenu.h"
#include "app/KWPhotoViewInterface.h"
#include "app/KWQuit.h"
#include "app/KWShellServices.h"
#include "app/KWWindowState.h"
#include "export/widgets/KWExportController.h"
#include "export/widgets/KWPrintController.h"
#include "fileops/KWFileGuards.h"
#include "lightroom/widgets/KWLightroomController.h"
#include "platform/foundation/notification_center.h"
#include "viewer/KWPhotoNavigator.h"
#include "viewer/tools/KWViewerToolsController.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kw {
class Defaults;
class OperationQueue;
}  // namespace kw
class KWAboutWindowController;
class KWPhotoInfoPanel;
class KWCopyController;
class KWFilesPauseHost;
class KWInterruptedOperationNotice;
class KWBrowserAdapter;
class KWRenameController;
class KWMenuBar;
class KWDefaultApplicationController;
class KWShareController;
class KWPhotoViewAdapter;
class KWShortcutsDialog;
class KWDeletionController;
class KWFileClipboard;
class KWFileTransfersController;
class KWFolderOperationsController;
class KWOpenPanel;
class KWView;
class KWViewHost;
class KWBrowserDelegate;
class KWWelcomeDialog;
class QTimer;

/// The application's one long-lived controller: it owns the main window and its content,
/// runs the two halves of launch, the 0.25 s interface tick (notice expiry, pointer
/// hiding), the window and application events, notices, the menu bar and the quit
/// checks, and keeps the sheets and windows the menu opens. Every other part reaches the
/// main window, the current photo and the browser through it.
///
/// Made once, on the main thread, before the event loop; lives until the process ends.
/// Everything here runs on the main thread.
class KWController final : public QObject,
                           private KWMainWindowDelegate,
                           private KWPhotoNavigatorHost,
                           private KWCardImportHost,
                           private KWExportHost,
                           private KWPrintHost {
    Q_OBJECT
public:
    /// Where launch stands.
    enum class LaunchStage {
        created,         ///< Made; nothing built yet.
        firstHalfDone,   ///< Window, view, browser, menu and tick exist.
        secondHalfDone,  ///< Work root, welcome owed, first argument and window mode done.
    };

    struct Options {
        /// The settings; null: kw::Defaults::standard().
        std::shared_ptr<kw::Defaults> defaults;
        /// The process arguments, element 0 the executable.
        std::vector<std::string> arguments;
        /// Now, in seconds since the reference date; null: the system clock.
        std::function<double()> clock;
        /// Ends the event loop once the application terminates; null: QCoreApplication::quit.
        std::function<void()> quitApplication;
    };

    explicit KWController(Options options = {});
    ~KWController() override;

    // ---- Application events --------------------------------------------------------

    /// The first half of launch: state, queues, copy history, observers, the main window
    /// with its view and saved frame, the browser, the menu bar and the tick.
    void applicationWillFinishLaunching();
    /// The second half: the work root, the welcome sheet owed, pending interrupted
    /// operations, the first command-line argument, the saved window mode, hand-off shares.
    void applicationDidFinishLaunching();
    /// Files handed to the application (from the file manager, a later launch or the
    /// command line): the first file URL that the hand-off does not claim is opened and
    /// the main window comes forward; the rest are ignored.
    void openURLs(const QList<QUrl>& urls);
    /// The quit checks (see KWQuitCoordinator).
    KWQuitAnswer applicationShouldTerminate();
    /// A later launch without files: the main window comes forward. Answers false.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void applicationDidBecomeActive();
    void applicationDidResignActive();

    /// The quit command (Ctrl+Q, and closing the main window): the checks, then quitting
    /// now, later or not at all.
    void terminate();

    // ---- Operations for the rest of the application --------------------------------

    /// Shows a one-line notice for 3.5 s in the photo view and the browser's hint line.
    void showNotice(const QString& text);
    /// Brings the main window, its sheets and the active gallery windows to the front.
    void bringMainWindowForward();
    /// Miniaturises the main window, leaving full screen first when needed.
    void minimizeBrowserWindow();
    /// Opens a folder in the browser or a file in the viewer (through the openPath hook,
    /// which the controller fills with its own opening at construction).
    void openPath(const QString& path);
    /// The open panel while it is up, else null.
    KWOpenPanel* openPanelSheet() const { return openPanel_.get(); }

    // ---- The thumbnail browser ---------------------------------------------------------

    /// Makes the thumbnail browser part of the application: launch shows it on the initial
    /// folder, opened folders and the photo view's Return, Space and Escape show it, and
    /// the menu's "Thumbnails and Folders…" is enabled. The application connects it
    /// before launch; without it (the shell's own tests) a folder opens its first photo
    /// in the viewer.
    void connectThumbnailBrowser();
    /// The browser whose views are the window's content (or were, until it finishes).
    const std::shared_ptr<KWThumbnailBrowser>& attachedThumbnailBrowser() const { return attachedBrowser_; }
    /// The browser kept alive, suspended, while a photo is shown.
    const std::shared_ptr<KWThumbnailBrowser>& retainedThumbnailBrowser() const { return retainedBrowser_; }
    /// The stores lent to every browser, taken from the first one; null before it.
    const std::shared_ptr<KWThumbnailStore>& thumbnailStore() const { return thumbnailStore_; }
    const std::shared_ptr<KWThumbnailCache>& thumbnailCache() const { return thumbnailCache_; }
    const std::shared_ptr<KWCatalogCache>& thumbnailCatalogCache() const { return catalogCache_; }

    /// The browser's order of the photos becomes the viewer's list when it still holds the
    /// photo shown (a new generation, lent to the kept browser).
    void adoptPhotoOrder(std::vector<std::string> order);
    /// The find command: shows the browser when it is not shown and opens its search.
    /// Nothing while a sheet is attached to the main window.
    void findPhotos();

    // Viewer tools (KWControllerSession.cpp wires them).

    /// Makes the file-name selection, related photos, the session panel, folder navigation
    /// and the card import part of the application (their menu items).
    void connectViewerTools();
    /// Selection by file names, related photos, Photo Info, the compare view, session
    /// folders, folder navigation, collections and recent sessions.
    KWViewerToolsController& viewerTools() const { return *viewerTools_; }

    /// The displayed photo, else the requested one; empty when none.
    QString current() const;
    /// The element of the photo list at the requested index, or empty.
    QString requestedPath() const;
    /// The requested photo has nothing to show yet.
    bool loading() const;

    // ---- Printing, contact sheet, chat preview (KWControllerPrinting.cpp) -------------

    /// Makes printing part of the application: File > Print… (and every other print
    /// command, through printing().printPaths()) prints the viewer's photo or the browser's
    /// selection, one job at a time, and quitting is refused while a job exists.
    void connectPrinting();
    /// Printing, the contact sheet and the chat preview; lives as long as the controller.
    KWPrintController& printing() const { return *printing_; }

    // ---- Default application ------------------------------------------------------------

    /// Makes "Set as Default…" (the Edit menu and the welcome sheet) present the
    /// default-application settings on the main window.
    void connectDefaultApplication();
    /// The default-application settings, made on first use and reused.
    KWDefaultApplicationController& defaultApplication() { return *defaultApplication_; }

    // ---- Menu ------------------------------------------------------------------------

    /// Runs an item's command (after its validation passed).
    void performMenuItem(const KWMenuItemSpec& item);
    /// Whether something performs `action` now.
    bool actionConnected(KWMenuAction action) const;

    void about();
    void reveal();

    /// The rename command (its host is KWControllerRename.cpp): renaming().connect() makes
    /// the browser's "Rename…" button, the menu's "Batch Rename / Undo Rename…" and the quit
    /// checks of the rename store part of the application.
    KWRenameController& renaming() const { return *renaming_; }
    void setAsDefault();
    void showWelcome();
    void fullScreen();
    void toggleHelp();

    /// One interface tick (the timer calls it every 0.25 s).
    void tick();

    // ---- State -------------------------------------------------------------------------

    LaunchStage launchStage() const { return launchStage_; }
    KWMainWindow* window() const { return window_.get(); }
    KWPhotoViewInterface* view() const { return view_; }
    KWWindowState& windowState() { return windowState_; }
    KWMenuBar* menuBar() const { return menuBar_; }
    KWShellServices& services() { return services_; }
    KWQuitCoordinator& quit() { return *quit_; }
    KWWelcomeDialog* welcomeDialog() const { return welcomeDialog_.get(); }
    KWShortcutsDialog* shortcutsDialog() const { return shortcutsDialog_.get(); }
    KWAboutWindowController* aboutWindow() const { return aboutWindow_.get(); }
    KWBrowserInterface* thumbnailBrowser() const { return thumbnailBrowser_; }
    void setThumbnailBrowser(KWBrowserInterface* browser) { thumbnailBrowser_ = browser; }

    /// The shortcuts sheet has a panel.
    bool showHelp() const;
    /// An open panel, folder chooser or share picker is up.
    bool choosing() const { return choosing_; }
    bool welcomePending() const { return welcomePending_; }
    bool welcomeWindowReady() const { return welcomeWindowReady_; }
    /// A path has been opened since launch.
    bool opened() const { return opened_; }
    bool minimizeAfterFullScreen() const { return minimizeAfterFullScreen_; }
    bool bringForwardAfterFullScreen() const { return bringForwardAfterFullScreen_; }
    QString notice() const { return notice_; }
    double noticeUntil() const { return noticeUntil_; }
    double now() const;
    bool tickRunning() const;
    /// The application has terminated (saved and asked the event loop to end).
    bool terminated() const { return terminated_; }

    /// The viewer's decode queue (the navigator's); null before launch.
    kw::OperationQueue* decodeQueue() const { return navigator_ ? &navigator_->decodeQueue() : nullptr; }
    std::uint64_t decodedPhotoCacheCostLimit() const { return decodedCacheCostLimit_; }

    /// The viewer's photo list, positions, decodes and cache; null before launch.
    KWPhotoNavigator* navigator() const { return navigator_.get(); }
    /// The photo view (the window's content while a photo is shown); null before launch.
    KWView* photoView() const { return photoView_; }

    // ---- File operations and recovery (KWControllerFileOperations.cpp) -------------------

    /// Connects the file guards, the files pause and the interrupted-operation notice: the
    /// shell's hooks for running folder operations, interrupted operations and the Help
    /// menu's "Interrupted operations…". The application connects it before launch.
    void connectFileOperations();
    /// The interrupted-operation notice, the folder rename panel, the originals host and
    /// the folder mapping's application, made on first use.
    KWFolderOperationsController& fileOperations();

    // ---- One-key copy (KWControllerCopying.cpp) -------------------------------------------

    /// Connects the one-key copy: the keys C, V and Z and their menu commands, the copy
    /// markers of the viewer and the grid, the destination line and the overlays. The
    /// application connects it before launch.
    void connectCopying();
    /// The one-key copy (made with the controller; its commands work once connected).
    KWCopyController& copying() { return *copying_; }
    const KWCopyController& copying() const { return *copying_; }

    /// The batch queue and the export sheet (KWControllerBatch.cpp); lives as long as the
    /// controller.
    KWExportController& exporting() const { return *exporting_; }

    // ---- Lightroom Classic hand-off (KWControllerLightroom.cpp) --------------------------

    /// Connects the hand-off: the browser's Lightroom button, scope menu and sidebar item,
    /// "Resume Lightroom Classic Import…", share files opened and resumed at launch.
    void connectLightroom();
    /// The hand-off's commands (sending, editing, resuming, shares, the copy undo's question).
    KWLightroomController& lightroom() const { return *lightroom_; }

    // ---- Deletion and the file clipboard (KWControllerDeletion.cpp) ------------------------
    /// The deletion commands, made on first use.
    KWDeletionController& deletion();

    // ---- Reviewed transfers, new folders and the file clipboard (KWControllerTransfers.cpp) --

    /// Connects "Copy or Move to Folder…", "Undo Photo Move…", the sidebar's transfers and
    /// new folders, and photos dropped on sidebar folders. The application connects it
    /// before launch.
    void connectTransfers();
    /// The reviewed transfers, the new-folder dialog and the file clipboard, made on first use.
    KWFileTransfersController& transfers();

    // ---- Photo action menus (KWControllerPhotoMenus.cpp) ------------------------------------

    /// The photo action menu of `kind` for `target` (the folder defaults to the browser's
    /// current folder); the caller shows and deletes it.
    QMenu* photoActionMenu(KWPhotoMenuKind kind, KWPhotoMenuTarget target, QWidget* parent = nullptr);

    // ---- Sharing and handing out originals (KWControllerSharing.cpp) -------------------------

    /// Connects the Share command ("Email…" and the applications that open the photos).
    void connectSharing();
    /// Originals may be shared, dragged or printed now: no sheet, nothing being chosen, no
    /// folder recovery pending and no file work holding the files.
    bool canTransferOriginals() const;
    /// The Share command and its menu.
    KWShareController& sharing() { return *sharing_; }

    // ---- The client-gallery wizard (KWControllerGallery.cpp) ---------------------------------

    /// Connects "Share with Client" (the browser's button and the File menu) to the wizard,
    /// the wizard's window to the quit checks and to bringing windows forward.
    void connectGallery();
    /// Fills the main menu's "Velmor Gallery" submenu and gives the browser its "Velmor
    /// Gallery" pull-down: the gallery service's commands (KWControllerCommerce.cpp).
    void connectGalleryCommerce();
    /// Carries out the commerce menu's controller action `action` ("orderGalleryPrint:", …).
    void performGalleryCommerce(const std::string& action);
    /// The gallery menu's commands (KWControllerGalleryCommands.cpp): the title of the
    /// gallery last published from `folder` ("" when none), the check of which visible
    /// exports that gallery holds, a photographer portal page by its destination word, and a
    /// framed-print order for `paths` (asking for the partner account first).
    std::string linkedGalleryTitle(const std::string& folder) const;
    void checkPublishedExports(const std::string& folder);
    void openGalleryPortalPage(const std::string& destination);
    void orderGalleryPrintWithPaths(const std::vector<std::string>& paths);
    /// An update session: `paths` (all present) added to the folder's published gallery
    /// through a new add-only draft, remembered under "VSUpdate:" + their folder until that
    /// draft is published.
    void reviewSessionUpdate(const std::vector<std::string>& paths);
    /// Starts the framed-print order itself; set by the order upload sheet's owner. Without
    /// photos, or until it is set, the portal's order page opens.
    std::function<void(const std::vector<std::string>& paths)> startFramedPrintOrderSheet;

private:

    // Reached only from the controller's own files and hosts.
    /// Saves the window state.
    void applicationWillTerminate();
    /// Answers a pending termination.
    void replyToApplicationShouldTerminate(bool terminate);
    /// Takes back the notice `text` when it is still the one shown (a step it announced
    /// ended without anything to report): the photo view drops it and the browser's hint
    /// line shows its own text again.
    void withdrawNotice(const QString& text);
    /// Brings the gallery wizard and web panel windows forward when they are showing.
    void restoreActiveGalleryWindows();
    /// The opening itself: a folder goes to the thumbnail browser (without one, its first
    /// photo opens in the viewer), a file to the viewer.
    void openPathInViewer(const QString& path);
    /// The open panel as a sheet on the main window (nothing while choosing or while a
    /// sheet is up); a confirmed file or folder is opened with openPath, and the keyboard
    /// focus goes back to the grid or the photo view either way.
    void openPanel();
    bool thumbnailBrowserConnected() const { return browserConnected_; }
    /// Shows the browser for the current context: nothing while choosing or while the
    /// browser is shown; otherwise the kept browser resumes (or a new one is made).
    void showThumbnails();
    /// Shows the browser on `folder`, or, with an empty folder, resumes the kept browser
    /// pointed at the current photo. The browser's completion shows the photo chosen
    /// there (or the photo shown before) in the photo view.
    void showThumbnailFolder(const QString& folder);
    /// Ends the attached and the kept browser for good (their completions are not called).
    void dismissThumbnails();
    /// Keeps a hidden browser preparing the folder's thumbnails while the photo view shows
    /// the folder, paused near the viewed photo.
    void prepareFolderInBackground();
    /// A pick or rating changed: the browser's marks filter is applied again and, while the
    /// viewer steps through a filtered list that the browser's no longer matches, the
    /// viewer follows the browser's list when it still holds the photo shown.
    void selectionMarksChanged();
    /// Renames and moves made elsewhere (old absolute path -> new absolute path): the
    /// viewer's list, displayed photo and full-RAW request follow, its caches are emptied.
    void applyRenames(const std::map<std::string, std::string>& mapping);
    /// The settings every reader and writer of settings takes.
    const std::shared_ptr<kw::Defaults>& browserDefaults() const { return defaults_; }
    /// The state validation reads now.
    KWMenuValidation menuValidation() const;
    void toggleInfo();
    void toggleDeletionConfirmation(int tag);
    void restoreDeletionConfirmations();
    /// Presents the welcome sheet when it is owed and the window is ready for it.
    void showWelcomeIfNeeded();
    /// Replaces the photo view (the controller does not own it; its widget becomes a child
    /// of the window).
    void setView(KWPhotoViewInterface* view);
    bool showInfo() const { return showInfo_; }
    void setChoosing(bool choosing) { choosing_ = choosing; }
    void setOpened(bool opened) { opened_ = opened; }
    /// The state the menus' validation reads now.
    KWPhotoActionState photoActionState();
    class GalleryHost;
    std::shared_ptr<GalleryHost> galleryHost_;
    /// Opens the wizard on the photos the user has chosen.
    void shareWithClient();
    class ShareHost;
    std::shared_ptr<ShareHost> shareHost_;
    std::unique_ptr<KWShareController> makeShareController();
    std::unique_ptr<KWShareController> sharing_;
    /// Gives `browser` its batch bar and batch commands on the one batch queue.
    void lendBatch(KWThumbnailBrowser& browser);
    /// The photo menus' "Show / Hide Batch Queue" (`toggle`) and "Add Selected to Batch
    /// Queue" for the browser on screen.
    void batchMenuCommand(bool toggle);
    class PhotoMenus;
    std::shared_ptr<PhotoMenus> photoMenus_;
    PhotoMenus& photoMenus();
    /// The one-key copy's host over this controller; it outlives the copy controller.
    class CopyHost;
    std::shared_ptr<CopyHost> copyHost_;
    std::unique_ptr<KWCopyController> makeCopyController();
    std::unique_ptr<KWCopyController> copying_;

    class ViewerToolsHost;
    std::unique_ptr<KWViewerToolsHost> makeViewerToolsHost();
    std::unique_ptr<KWViewerToolsHost> viewerToolsHost_;
    std::unique_ptr<KWViewerToolsController> viewerTools_;
    class LightroomHost;
    std::unique_ptr<KWLightroomHost> makeLightroomHost();
    std::unique_ptr<KWLightroomHost> lightroomHost_;
    std::unique_ptr<KWLightroomController> lightroom_;

    class FolderOperationsHost;
    std::shared_ptr<FolderOperationsHost> fileOperationsHost_;
    std::shared_ptr<KWFolderOperationsController> fileOperations_;
    /// The files pause over this controller and the browser attached (or kept) now.
    std::shared_ptr<KWFilesPauseHost> filesPauseHost();
    /// What the file guards read of this controller.
    KWFileWork fileWork() const;
    /// What the originals questions and move ask of the controller (the folder operations
    /// controller); held weakly by the questions.
    std::shared_ptr<class KWOriginalsHost> originalsHost();
    class QuitWork;
    class ViewHost;
    class BrowserDelegate;

    // KWMainWindowDelegate
    void windowShouldClose() override;
    void windowDidMove() override;
    void windowDidResize() override;
    void windowWillEnterFullScreen() override;
    void windowDidEnterFullScreen() override;
    void windowWillExitFullScreen() override;
    void windowDidExitFullScreen() override;
    void windowDidChangeBackingProperties() override;

    /// The main window closes for good: saves, ends the browsers, the tick, the copy
    /// feedback and the decodes.
    void windowWillClose();
    void terminateApplication();
    void restoreWindowMode();
    void welcomeSheetDidEnd();
    bool browserActive() const;
    /// The keyboard focus to the grid when the browser is shown, else to the photo view.
    void focusContent();
    void revalidateMenu();
    /// The photo view is the window's content and answers the menu's file commands.
    bool photoViewResponds() const;
    /// Makes the photo view the window's content.
    void showPhotoView();
    /// Without the browser: a folder opened shows its first photo in the viewer.
    void openFolderInViewer(const QString& folder);
    /// Makes `browser` the attached one (null: none), with its adapter.
    void setAttachedBrowser(std::shared_ptr<KWThumbnailBrowser> browser);
    /// Lends the controller's stores to `browser`, or adopts the browser's the first time.
    void shareStores(KWThumbnailBrowser& browser);
    /// Drops `browser` for good: its completion is cleared and it ends.
    static void endBrowser(const std::shared_ptr<KWThumbnailBrowser>& browser);
    /// Runs a menu command of another subsystem; false when none offers it.
    bool performConnected(KWMenuAction action);

    // KWExportHost (KWControllerBatch.cpp)
    QWidget* exportWindow() const override;
    std::shared_ptr<kw::Defaults> exportDefaults() const override { return defaults_; }
    bool folderFilesActive() const override;
    std::shared_ptr<KWOriginalsHost> exportOriginalsHost() override { return originalsHost(); }
    std::optional<std::vector<std::string>> browserSelection() const override;
    std::function<void()> batchModeFinisher() override;

    // KWPrintHost (KWControllerPrinting.cpp)
    QWidget* printWindow() const override;
    void showPrintNotice(const QString& text) override { showNotice(text); }
    bool browsing() const override;
    std::vector<std::string> browserSelectedFiles() const override;
    std::string viewerPhoto() const override;
    std::string viewerPhotoKind() const override;
    void printJobBegan() override;
    void printJobEnded() override;

    // KWCardImportHost
    QWidget* cardImportWindow() const override;
    void setCardImportChoosing(bool choosing) override;
    void openCardImportFolder(const QString& folder) override;
    /// "Import Cards…", made on first use.
    KWCardImport* cardImport_ = nullptr;

    // KWPhotoNavigatorHost
    void navigatorDidBeginOpening(const std::string& path) override;
    void navigatorShowNotice(const std::string& text) override;
    std::string navigatorNotice() const override;
    void navigatorClearNotice() override;
    void navigatorDisplayPhoto(const KWPhotoRef& photo, const std::string& path, bool samePath) override;
    void navigatorRedraw(bool interaction) override;
    void navigatorCurrentPhotoChanged(std::ptrdiff_t index, KWCurrentPhotoChange change) override;

    std::shared_ptr<kw::Defaults> defaults_;
    std::vector<std::string> arguments_;
    std::function<double()> clock_;
    std::function<void()> quitApplication_;
    KWShellServices services_;
    std::unique_ptr<KWDefaultApplicationController> defaultApplication_;
    std::unique_ptr<KWExportController> exporting_;
    std::unique_ptr<KWPrintController> printing_;

    LaunchStage launchStage_ = LaunchStage::created;
    std::unique_ptr<KWMainWindow> window_;
    KWPhotoViewInterface* view_ = nullptr;
    KWWindowState windowState_;
    KWMenuBar* menuBar_ = nullptr;
    QTimer* timer_ = nullptr;
    KWBrowserInterface* thumbnailBrowser_ = nullptr;
    bool browserConnected_ = false;
    std::shared_ptr<KWThumbnailBrowser> attachedBrowser_;
    std::shared_ptr<KWThumbnailBrowser> retainedBrowser_;
    std::unique_ptr<KWBrowserAdapter> browserAdapter_;
    std::unique_ptr<KWBrowserDelegate> browserDelegate_;
    /// The browser's delegate over this controller (KWControllerBrowser.cpp).
    std::unique_ptr<KWBrowserDelegate> makeBrowserDelegate();
    std::shared_ptr<KWThumbnailCache> thumbnailCache_;
    std::shared_ptr<KWThumbnailStore> thumbnailStore_;
    std::shared_ptr<KWCaptureSink> captureStore_;
    std::shared_ptr<KWCatalogCache> catalogCache_;

    std::unique_ptr<KWWelcomeDialog> welcomeDialog_;
    std::unique_ptr<KWShortcutsDialog> shortcutsDialog_;
    std::unique_ptr<KWOpenPanel> openPanel_;
    std::unique_ptr<KWAboutWindowController> aboutWindow_;

    std::unique_ptr<KWViewHost> viewHost_;
    /// The photo view's host over this controller (KWControllerView.cpp).
    std::unique_ptr<KWViewHost> makeViewHost();
    std::unique_ptr<KWPhotoNavigator> navigator_;
    KWView* photoView_ = nullptr;  // a child of the window
    std::unique_ptr<KWPhotoViewAdapter> photoViewAdapter_;
    std::uint64_t decodedCacheCostLimit_ = 0;
    kw::NotificationCenter::Token filesRenamedObserver_;
    kw::NotificationCenter::Token clipboardObserver_;
    class DeletionHost;
    std::shared_ptr<DeletionHost> deletionHost_;
    std::unique_ptr<KWDeletionController> deletion_;
    class TransfersHost;
    std::shared_ptr<TransfersHost> transfersHost_;
    std::unique_ptr<KWFileTransfersController> transfers_;
    /// The clipboard lent to every browser (the transfers controller's).
    KWFileClipboard* fileClipboard();
    /// Connects the file clipboard's hooks (from connectFileOperations).
    void connectFileClipboard();
    /// Connects deletion and the file clipboard (from connectFileOperations).
    void connectDeletion();

    QString notice_;
    double noticeUntil_ = 0;
    bool showInfo_ = false;
    bool choosing_ = false;
    class RenameHost;
    std::shared_ptr<RenameHost> renameHost_;
    std::unique_ptr<KWRenameController> renaming_;
    /// Makes the rename command over its host (KWControllerRename.cpp).
    void makeRenaming();
    bool opened_ = false;
    bool welcomePending_ = false;
    bool welcomeWindowReady_ = false;
    bool minimizeAfterFullScreen_ = false;
    bool bringForwardAfterFullScreen_ = false;
    bool terminated_ = false;

    std::unique_ptr<QuitWork> quitWork_;
    std::unique_ptr<KWQuitCoordinator> quit_;
};
