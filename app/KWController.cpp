#include "app/KWController.h"

#include "app/KWAboutWindow.h"
#include "app/KWBrowserAdapter.h"
#include "app/KWInterfaceTick.h"
#include "app/KWLaunchValues.h"
#include "app/KWMenuBar.h"
#include "app/KWOpenPanel.h"
#include "app/KWPhotoViewAdapter.h"
#include "app/KWShortcutsDialog.h"
#include "fileops/widgets/KWDeletionController.h"
#include "fileops/widgets/KWFileTransfersController.h"
#include "fileops/widgets/KWFolderOperationsController.h"
#include "fileops/KWFileClipboard.h"
#include "fileops/KWFileDeletion.h"
#include "app/KWWelcomeDialog.h"
#include "browser/KWBrowserHeading.h"
#include "copying/widgets/KWCopyController.h"
#include "defaultapps/KWDefaultApplicationController.h"
#include "defaultapps/KWShareController.h"
#include "viewer/widgets/KWSelectionViewMarks.h"
#include "marks/KWSelectionMarks.h"
#include "browser/sidebar/KWFolderNode.h"
#include "ui/KWMarksBadge.h"
#include "browser/KWRecentSessions.h"
#include "marks/KWSelectionMarks.h"
#include "cache/KWFolderCache.h"
#include "core/kw.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSingleInstance.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWClock.h"
#include "platform/kit/KWCursor.h"
#include "platform/kit/KWResponder.h"
#include "platform/kit/KWSheets.h"
#include "platform/kit/KWWorkspace.h"
#include "rename/panel/KWRenameController.h"
#include "viewer/KWDecodeBudget.h"
#include "viewer/KWImageSlots.h"
#include "viewer/widgets/KWView.h"
#include "viewer/widgets/KWViewHost.h"

#include <QApplication>
#include <QMenuBar>
#include <QCursor>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

// ---- The quit checks over the subsystems' work ----------------------------------------

class KWController::QuitWork final : public KWQuitWork {
public:
    explicit QuitWork(KWController& controller) : c_(controller) {}

    bool galleryAgreesToQuit() override {
        return !c_.services_.prepareGalleryForQuit || c_.services_.prepareGalleryForQuit();
    }
    bool printing() override { return answer(c_.services_.printing); }
    bool folderOperationRunning() override { return answer(c_.services_.folderOperationRunning); }
    bool renameRunning() override { return answer(c_.services_.renameRunning); }
    void afterRename(std::function<void()> done) override { after(c_.services_.afterRename, std::move(done)); }
    bool batchExportRunning() override { return answer(c_.services_.batchExportRunning); }
    void cancelBatchExport(std::function<void()> ended) override {
        after(c_.services_.cancelBatchExport, std::move(ended));
    }
    bool undoingCopy() override { return c_.copying_->undoing(); }
    bool fileTransfersRunning() override { return answer(c_.services_.fileTransfersRunning); }
    void afterFileTransfers(std::function<void()> done) override {
        after(c_.services_.afterFileTransfers, std::move(done));
    }
    bool copiesQueued() override { return c_.copying_->copiesQueued(); }
    void afterQueuedCopies(std::function<void()> done) override { c_.copying_->afterQueuedCopies(std::move(done)); }

private:
    static bool answer(const std::function<bool()>& hook) { return hook && hook(); }
    static void after(const std::function<void(std::function<void()>)>& hook, std::function<void()> done) {
        if (hook) {
            hook(std::move(done));
        } else {
            done();  // the work's owner is gone, so nothing is left to wait for
        }
    }

    KWController& c_;
};

// ---- Construction -------------------------------------------------------------------

KWController::KWController(Options options)
    : defaults_(options.defaults ? std::move(options.defaults) : kw::Defaults::standard()),
      arguments_(std::move(options.arguments)),
      clock_(options.clock ? std::move(options.clock) : std::function<double()>(KWTimeIntervalSinceReferenceDate)),
      quitApplication_(options.quitApplication ? std::move(options.quitApplication)
                                               : std::function<void()>([] { QCoreApplication::quit(); })) {
    exporting_ = std::make_unique<KWExportController>(static_cast<KWExportHost&>(*this));
    printing_ = std::make_unique<KWPrintController>(static_cast<KWPrintHost&>(*this));
    // The guards and the quit checks read the running export of the one batch queue.
    services_.batchExportRunning = [this] { return exporting_->exportRunning(); };
    quitWork_ = std::make_unique<QuitWork>(*this);
    KWQuitCoordinator::Host host;
    host.showNotice = [this](const std::string& text) { showNotice(QString::fromStdString(text)); };
    host.terminate = [this] { terminateApplication(); };
    quit_ = std::make_unique<KWQuitCoordinator>(*quitWork_, std::move(host));
    viewHost_ = makeViewHost();
    browserDelegate_ = makeBrowserDelegate();
    lightroomHost_ = makeLightroomHost();
    lightroom_ = std::make_unique<KWLightroomController>(*lightroomHost_);
    makeRenaming();
    copying_ = makeCopyController();
    sharing_ = makeShareController();
    defaultApplication_ = std::make_unique<KWDefaultApplicationController>();
    viewerToolsHost_ = makeViewerToolsHost();
    viewerTools_ = std::make_unique<KWViewerToolsController>(*viewerToolsHost_);
    services_.openPath = [this](const QString& path) { openPathInViewer(path); };
    // Renames may be announced on any thread; the navigator is the main thread's.
    services_.filesRenamed = [this](const kw::Notification& notification) {
        std::map<std::string, std::string> mapping;
        const auto found = notification.userInfo.find("mapping");
        if (found != notification.userInfo.end() && found->is_object()) {
            for (const auto& [from, to] : found->items()) {
                if (to.is_string()) mapping[from] = to.get<std::string>();
            }
        }
        if (mapping.empty()) return;
        const QPointer<KWController> self(this);
        kw::post_to_main([self, mapping = std::move(mapping)] {
            if (self) self->applyRenames(mapping);
        });
    };
}

KWController::~KWController() {
    if (timer_ != nullptr) timer_->stop();
    if (navigator_) navigator_->cancelAllDecodes();
    filesRenamedObserver_.reset();
    clipboardObserver_.reset();
    // The browsers show their views in the window and ask the controller through it.
    dismissThumbnails();
    // The dialogs' panels are children of the window: let the dialogs go first.
    welcomeDialog_.reset();
    shortcutsDialog_.reset();
    deletion_.reset();
    aboutWindow_.reset();
    // The view reads the navigator through its host: the window (and with it the view)
    // goes first, then the navigator, which waits for its running decodes.
    photoViewAdapter_.reset();
    window_.reset();
    photoView_ = nullptr;
    navigator_.reset();
}

double KWController::now() const { return clock_(); }

// ---- Launch -------------------------------------------------------------------------

void KWController::applicationWillFinishLaunching() {
    if (launchStage_ != LaunchStage::created) return;

    // 1-3. Navigation state, the decoded-photo cache and the viewer's decodes.
    decodedCacheCostLimit_ = KWDecodedPhotoCacheCostLimit(KWDecodeBudget::physicalMemory());
    KWPhotoNavigatorOptions navigation;
    navigation.cacheCostLimit = decodedCacheCostLimit_;
    KWPhotoNavigatorHost& navigatorHost = *this;
    navigator_ = std::make_unique<KWPhotoNavigator>(navigatorHost, std::move(navigation));

    // 4-6. The serial copy queue, the copy history and the copy folder.
    copying_->launch();

    // 7. Observers of moves and renames made elsewhere.
    kw::NotificationCenter& centre = kw::NotificationCenter::defaultCenter();
    clipboardObserver_ = centre.addObserver("KWFileClipboardChanged", nullptr, [this](const kw::Notification& n) {
        if (services_.fileTransfersChanged) services_.fileTransfersChanged(n);
    });
    filesRenamedObserver_ = centre.addObserver("KWFilesRenamed", nullptr, [this](const kw::Notification& n) {
        if (services_.filesRenamed) services_.filesRenamed(n);
    });

    // 8. The main window.
    KWMainWindowDelegate* delegate = this;
    window_ = std::make_unique<KWMainWindow>(delegate);
    window_->setBrowserDelegate(browserDelegate_.get());
    connect(&KWSheetCenter::shared(), &KWSheetCenter::didEndSheet, this, [this](QWidget* window) {
        revalidateMenu();
        if (window == window_.get()) welcomeSheetDidEnd();
    });
    connect(&KWSheetCenter::shared(), &KWSheetCenter::didBeginSheet, this, [this] { revalidateMenu(); });

    // 9. The photo view, on the controller's clock so that notices expire on it.
    photoView_ = new KWView(*viewHost_, window_.get());
    photoView_->setClock(clock_);
    photoViewAdapter_ = std::make_unique<KWPhotoViewAdapter>(*photoView_);
    setView(photoViewAdapter_.get());

    // 10. The saved frame.
    windowState_.restoreWindow(std::make_shared<KWQtWindowHandle>(window_.get()), defaults_);

    // 11. The browser on the initial folder, with the newest session's photo and filter.
    const std::vector<KWRecentSession> sessions = KWLibraryRows(*defaults_);
    if (services_.showInitialBrowser) services_.showInitialBrowser();
    if (!sessions.empty()) viewerTools_->restoreSessionInBrowser(sessions.front());

    // 12. Key and in front.
    window_->show();
    window_->raise();
    window_->activateWindow();

    // 13. The menu bar.
    menuBar_ = new KWMenuBar(window_->menuBar(), KWMainMenuModel(),
                             [this] { return menuValidation(); },
                             [this](const KWMenuItemSpec& item) { performMenuItem(item); }, this);
    if (qApp != nullptr) {
        connect(qApp, &QApplication::focusChanged, this, [this] { revalidateMenu(); });
    }
    // A sheet that still has the focus while the window goes moves it after the menus
    // went: there is nothing left to validate then.
    connect(window_->menuBar(), &QObject::destroyed, this, [this] { menuBar_ = nullptr; });
    if (QMenu* gallery = menuBar_->submenuTitled("Velmor Gallery")) {
        connect(gallery, &QMenu::aboutToShow, this, [this, gallery] {
            gallery->clear();
            if (services_.galleryCommerceSubmenu) services_.galleryCommerceSubmenu(gallery);
        });
    }

    // 14. The interface tick; a child of the controller, so it ends with it.
    timer_ = new QTimer(this);
    timer_->setInterval(int(KWTickInterval * 1000));
    connect(timer_, &QTimer::timeout, this, &KWController::tick);
    timer_->start();

    launchStage_ = LaunchStage::firstHalfDone;
}

void KWController::applicationDidFinishLaunching() {
    if (launchStage_ != LaunchStage::firstHalfDone) return;

    // 1. The core's work root; the folder is made by the core when it first writes.
    kw_versions_start(KWWorkRoot(std::getenv("QUILLMAR_GALLERY_WORK_ROOT")).c_str());

    // 2. The welcome sheet is owed until it has been completed once.
    welcomePending_ = !defaults_->boolForKey(KWWelcomeCompletedKey);

    // 3. To the front.
    window_->raise();
    window_->activateWindow();

    // 4. Interrupted operations first: their sheet is queued before the welcome sheet.
    if (services_.hasInterruptedOperations && services_.hasInterruptedOperations() &&
        services_.acknowledgeInterruptedOperations) {
        const QPointer<KWController> self(this);
        kw::post_to_main([self] {
            if (self && self->services_.acknowledgeInterruptedOperations) {
                self->services_.acknowledgeInterruptedOperations();
            }
        });
    }

    // 5. The first command-line argument, unless a file was opened during launch.
    // A URL handed to a first launch (the end of a browser sign-in whose instance has gone)
    // answers no sign-in of this process and is no file to open.
    if (!opened_ && arguments_.size() >= 2 && !arguments_[1].empty() && arguments_[1][0] != '-' &&
        !KWSingleInstance::isHandedURL(arguments_[1])) {
        const QString path = QFile::decodeName(QByteArray::fromStdString(arguments_[1]));
        openURLs({QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())});
    }

    // 6. The saved window mode.
    restoreWindowMode();

    // 7. Hand-off shares left pending.
    if (services_.resumeLightroomShares) {
        const QPointer<KWController> self(this);
        kw::post_to_main([self] {
            if (self && self->services_.resumeLightroomShares) self->services_.resumeLightroomShares();
        });
    }

    launchStage_ = LaunchStage::secondHalfDone;
}

void KWController::restoreWindowMode() {
    if (windowState_.fullScreen() && !window_->isFullScreen()) {
        // The welcome sheet waits for the transition to end.
        window_->toggleFullScreen();
        return;
    }
    welcomeWindowReady_ = true;
    const QPointer<KWController> self(this);
    kw::post_to_main([self] {
        if (self) self->showWelcomeIfNeeded();
    });
}

// ---- Quitting -----------------------------------------------------------------------

KWQuitAnswer KWController::applicationShouldTerminate() { return quit_->shouldTerminate(); }

void KWController::terminate() { quit_->requestTermination(); }

void KWController::replyToApplicationShouldTerminate(bool terminate) {
    quit_->replyToTermination(terminate);
}

void KWController::applicationWillTerminate() {
    windowState_.rememberFrame();
    windowState_.save();
    (void)defaults_->flush();
    // Capture records wait briefly in memory to be written together; the shared cache is
    // never destroyed, so the ones still waiting are written now rather than read again
    // from their files next time. Only a browser ever made the cache hold any.
    if (captureStore_ || thumbnailStore_) KWFolderCache::shared().flushPendingSaves();
}

void KWController::windowWillClose() {
    windowState_.rememberFrame();
    windowState_.save();
    if (services_.cancelPrintPreparation) services_.cancelPrintPreparation();
    if (services_.dismissThumbnails) services_.dismissThumbnails();
    if (timer_ != nullptr) timer_->stop();
    if (services_.stopCopyFeedback) services_.stopCopyFeedback();
    if (navigator_) navigator_->cancelAllDecodes();
}

void KWController::terminateApplication() {
    if (terminated_) return;
    terminated_ = true;
    // The window closes only once quitting is decided, so a refused quit leaves it open
    // with its notice (there is no dock to bring a closed window back from).
    windowWillClose();
    applicationWillTerminate();
    if (window_) window_->hide();
    if (aboutWindow_ && aboutWindow_->window()) aboutWindow_->window()->hide();
    quitApplication_();
}

// ---- Application activation ---------------------------------------------------------

bool KWController::applicationShouldHandleReopen(bool) {
    bringMainWindowForward();
    return false;
}

void KWController::applicationDidBecomeActive() {
    restoreActiveGalleryWindows();
    // Files may have changed in other programs meanwhile.
    if (attachedBrowser_) attachedBrowser_->applicationActivated();
    else if (retainedBrowser_) retainedBrowser_->applicationActivated();
}

void KWController::applicationDidResignActive() {
    if (view_ == nullptr) return;
    view_->hideInspector();
    if (view_->holdingZoom() || view_->magnifying()) view_->resetZoom();
}

void KWController::bringMainWindowForward() {
    if (!window_ || terminated_) return;
    bringForwardAfterFullScreen_ = bringForwardAfterFullScreen_ || minimizeAfterFullScreen_;
    minimizeAfterFullScreen_ = false;
    if (!window_->isVisible()) window_->show();
    KWBringWindowAndSheetsForward(window_.get());
    restoreActiveGalleryWindows();
    QWidget* active = KWAttachedSheet(window_.get()) != nullptr ? nullptr : window_.get();
    if (active != nullptr) active->activateWindow();
}

void KWController::minimizeBrowserWindow() {
    if (!window_) return;
    bringForwardAfterFullScreen_ = false;
    if (minimizeAfterFullScreen_) return;
    if (window_->isFullScreen()) {
        minimizeAfterFullScreen_ = true;
        window_->toggleFullScreen();
        return;
    }
    window_->showMinimized();
}

void KWController::restoreActiveGalleryWindows() {
    QWidget* wizard = services_.galleryWizardWindow ? services_.galleryWizardWindow() : nullptr;
    QWidget* web = services_.galleryWebPanelWindow ? services_.galleryWebPanelWindow() : nullptr;
    if (wizard != nullptr) KWBringWindowAndSheetsForward(wizard);
    if (web != nullptr && (wizard == nullptr || KWTopSheetParent(web) != wizard)) {
        KWBringWindowAndSheetsForward(web);
    }
}

// ---- Window events ------------------------------------------------------------------

void KWController::windowShouldClose() { terminate(); }

void KWController::windowDidMove() { windowState_.rememberFrame(); }

void KWController::windowDidResize() { windowState_.rememberFrame(); }

void KWController::windowWillEnterFullScreen() { windowState_.willChangeMode(); }

void KWController::windowDidEnterFullScreen() {
    windowState_.didChangeMode(true);
    welcomeWindowReady_ = true;
    showWelcomeIfNeeded();
}

void KWController::windowWillExitFullScreen() { windowState_.willChangeMode(); }

void KWController::windowDidExitFullScreen() {
    windowState_.didChangeMode(false);
    if (bringForwardAfterFullScreen_) {
        bringForwardAfterFullScreen_ = false;
        bringMainWindowForward();
    } else if (minimizeAfterFullScreen_) {
        minimizeAfterFullScreen_ = false;
        window_->showMinimized();
    }
}

void KWController::windowDidChangeBackingProperties() {
    if (view_ == nullptr) return;
    view_->clampPan();
    view_->redraw();
}

// ---- Notices and the tick -----------------------------------------------------------

void KWController::showNotice(const QString& text) {
    const double t = now();
    notice_ = text;
    noticeUntil_ = t + KWNoticeDuration;
    if (view_ != nullptr) {
        view_->setLastInteraction(t);
        view_->redraw();
    }
    if (browserActive()) thumbnailBrowser_->setHint(text);
}

void KWController::withdrawNotice(const QString& text) {
    if (notice_ != text) return;
    notice_.clear();
    noticeUntil_ = 0;
    if (view_ != nullptr) view_->redraw();
    if (browserActive()) thumbnailBrowser_->restoreHint();
}

bool KWController::browserActive() const {
    return thumbnailBrowser_ != nullptr && thumbnailBrowser_->isActive();
}

bool KWController::tickRunning() const { return timer_ != nullptr && timer_->isActive(); }

void KWController::tick() {
    if (!window_ || view_ == nullptr) return;
    const double t = now();
    if (KWNoticeNeedsExpiryRedraw(t, noticeUntil_)) view_->redraw();

    KWCursorHiding hiding;
    hiding.mainWindowKey = window_->isActiveWindow();
    hiding.viewHoldsPhoto = view_->holdsPhoto();
    hiding.browserActive = browserActive();
    hiding.inspectorVisible = view_->inspectorVisible();
    hiding.shortcutsShowing = showHelp();
    hiding.choosing = choosing_;
    hiding.sharePickerVisible = services_.sharePickerVisible && services_.sharePickerVisible();
    hiding.fullScreen = window_->isFullScreen();
    if (KWShouldHideCursor(hiding, t, view_->lastInteraction())) KWHideCursorUntilMouseMoves();

    // Commands of other subsystems change their availability on their own.
    revalidateMenu();
}
