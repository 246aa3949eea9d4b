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

// ---- The photo view's host ----------------------------------------------------------

// The photo view reads the controller's state and forwards its commands through this. A
// class of its own because several of its questions share names with the controller's
// public ones but answer in the view's types.
class KWController::ViewHost final : public KWViewHost {
public:
    explicit ViewHost(KWController& controller) : c_(controller) {}

    KWPhotoNavigator& navigator() override { return *c_.navigator_; }
    KWViewMarks* marks() override { return &KWSharedViewMarks(); }
    kw::Defaults& browserDefaults() override { return *c_.defaults_; }
    std::string notice() const override { return c_.notice_.toStdString(); }
    double noticeUntil() const override { return c_.noticeUntil_; }
    bool showHelp() const override { return c_.showHelp(); }
    bool choosing() const override { return c_.choosing_; }
    bool showInfo() const override { return c_.showInfo_; }
    bool isCopied(const std::string& path) const override { return c_.copying_->copied().count(path) > 0; }
    std::string destination() const override { return c_.copying_->destination().value_or(std::string()); }
    bool canSharePhotos() const override { return answer(c_.services_.canSharePhotos); }
    bool canPrintPhotos() const override { return answer(c_.services_.canPrintPhotos); }
    bool canDeletePhotos() const override { return answer(c_.services_.canDeletePhotos); }

    void showThumbnails() override {
        if (c_.services_.showThumbnails) c_.services_.showThumbnails();
    }
    void fullScreen() override { c_.fullScreen(); }
    void toggleInfo() override { c_.toggleInfo(); }
    void toggleHelp() override { c_.toggleHelp(); }
    void openPath(const std::string& path) override { c_.openPath(QString::fromStdString(path)); }
    void showNotice(const std::string& text) override { c_.showNotice(QString::fromStdString(text)); }
    void prepareFolderInBackground() override { c_.prepareFolderInBackground(); }
    void deletePhotos() override { perform(KWMenuAction::deletePhotos); }
    void permanentlyDeletePhotos() override { perform(KWMenuAction::permanentlyDeletePhotos); }
    void sharePhotos() override { perform(KWMenuAction::sharePhotos); }
    void printPhotos() override { perform(KWMenuAction::printPhotos); }
    bool canTransferOriginals(const QWidget* window) const override {
        return window != nullptr && KWAttachedSheet(window) == nullptr && c_.canTransferOriginals();
    }
    QMenu* photoContextMenu(const KWPhotoMenuState& state) override {
        if (state.path.empty()) return nullptr;
        return c_.photoActionMenu(KWPhotoMenuKind::full, {state.path, state.folder, {state.path}});
    }
    QMenu* folderActionMenu(const KWPhotoMenuState& state) override {
        if (state.path.empty()) return nullptr;
        return c_.photoActionMenu(KWPhotoMenuKind::transfers, {state.path, state.folder, {state.path}});
    }
    void openPanel() override { c_.openPanel(); }
    void copyCurrent() override { perform(KWMenuAction::copyCurrent); }
    void chooseDestination() override { perform(KWMenuAction::chooseDestination); }
    void undoCopy() override { perform(KWMenuAction::undoCopy); }
    void selectionMarksChanged() override { c_.selectionMarksChanged(); }

private:
    static bool answer(const std::function<bool()>& hook) { return hook && hook(); }
    void perform(KWMenuAction action) {
        const auto handler = c_.services_.menuActions.find(action);
        if (handler != c_.services_.menuActions.end() && handler->second) handler->second(0);
    }

    KWController& c_;
};

// ---- What the browser asks of the controller -----------------------------------------

// A class of its own for the same reason as the view's host: several answers share names
// with the controller's own commands but return whether the command exists.
class KWController::BrowserDelegate final : public KWBrowserDelegate {
public:
    explicit BrowserDelegate(KWController& controller) : c_(controller) {}

    void refreshThumbnailCopyMarkers() override { c_.copying_->refreshThumbnailCopyMarkers(); }
    const std::set<std::string>* copied() const override {
        return c_.copying_->connected() ? &c_.copying_->copied() : nullptr;
    }
    void restoreCopyDestinationForFolder(const std::string& folder) override {
        c_.copying_->restoreCopyDestinationForFolder(folder);
    }
    bool loadingPhotoForDisplay() const override { return c_.loading(); }
    bool canTransferOriginals() const override { return c_.canTransferOriginals(); }
    bool offersSharing() const override { return bool(c_.services_.canSharePhotos); }
    bool sharePhotos(QWidget* from) override {
        if (!c_.services_.canSharePhotos) return false;
        c_.sharing_->sharePhotos(from);
        return true;
    }
    void showNotice(const std::string& text) override { c_.showNotice(QString::fromStdString(text)); }
    bool fileWorkHoldsMoves() const override {
        const bool copies = c_.copying_->copiesQueued();
        return copies || (c_.services_.batchExportRunning && c_.services_.batchExportRunning());
    }
    bool copyCurrent() override { return c_.performConnected(KWMenuAction::copyCurrent); }
    bool undoCopy() override { return c_.performConnected(KWMenuAction::undoCopy); }
    bool toggleHelp() override {
        c_.toggleHelp();
        return true;
    }
    bool chooseDestination() override { return c_.performConnected(KWMenuAction::chooseDestination); }
    bool openPanel() override {
        c_.openPanel();
        return true;
    }
    void acceptCopyDestination(const std::string& folder) override { c_.copying_->acceptCopyDestination(folder); }
    bool beginResize() override { return c_.exporting_->beginResize(); }
    bool deletePhotos(bool permanently) override {
        return c_.performConnected(permanently ? KWMenuAction::permanentlyDeletePhotos : KWMenuAction::deletePhotos);
    }
    bool minimizeBrowserWindow() override {
        c_.minimizeBrowserWindow();
        return true;
    }
    const KWCopyDestinationSource* copyDestination() const override { return c_.copying_->destinationSource(); }
    void selectionMarksChanged() override { c_.selectionMarksChanged(); }
    void adoptPhotoOrder(const std::vector<std::string>& paths) override { c_.adoptPhotoOrder(paths); }
    void renameClickedFolder(const std::string& folder) override { c_.fileOperations().renameClickedFolder(folder); }
    void openPath(const std::string& path) override { c_.openPath(QFile::decodeName(QByteArray::fromStdString(path))); }
    void addToCollection(const std::string& label, const std::vector<std::string>& photos) override {
        c_.viewerTools_->addToCollection(label, photos);
    }
    void collectFolder() override { c_.viewerTools_->collectFolder(); }
    bool offersTransfers() const override { return c_.transfers().connected(); }
    void transferSelectionInto(const std::string& folder, const std::string& mode) override {
        c_.transfers().reviewTransfer(folder, false, mode.empty() ? std::nullopt : std::optional<std::string>(mode));
    }
    void createPhotoFolder(const std::string& parent) override { c_.transfers().createPhotoFolder(parent); }
    QMenu* photoActionMenu(int kind, const std::string& path, const std::vector<std::string>& selection,
                           const std::string& folder) override {
        return c_.photoActionMenu(static_cast<KWPhotoMenuKind>(kind), {path, folder, selection});
    }
    bool offersRename() const override { return c_.renaming_->connected(); }
    std::vector<std::string> renameQueuePaths() override { return c_.renaming_->queuePaths(); }
    bool renameWorkBusy() const override { return c_.renaming_->workBusy(); }
    bool hasInterruptedOperations() override {
        return c_.services_.hasInterruptedOperations && c_.services_.hasInterruptedOperations();
    }
    void acknowledgeInterruptedOperations() override {
        if (c_.services_.acknowledgeInterruptedOperations) c_.services_.acknowledgeInterruptedOperations();
    }
    void finishBatchMode() override { c_.renaming_->finishBatchMode(); }
    void updateBatchUI() override {
        if (const auto& browser = c_.attachedBrowser_) browser->updateBatchUI();
    }
    bool offersLightroom() const override { return c_.lightroom().connected(); }
    void addToLightroom(const std::vector<std::string>& paths, const std::string& folder, bool copies,
                        bool wholeFolder) override {
        c_.lightroom().add(paths, folder, copies, wholeFolder);
    }
    std::size_t lightroomCopyCountForPaths(const std::vector<std::string>& paths, const std::string& folder) override {
        return c_.lightroom().copyCountForPaths(paths, folder);
    }
    void resumeLightroomImport() override { c_.lightroom().resumeImport(); }

private:
    KWController& c_;
};

bool KWController::performConnected(KWMenuAction action) {
    const auto handler = services_.menuActions.find(action);
    if (handler == services_.menuActions.end() || !handler->second) return false;
    handler->second(0);
    return true;
}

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
    viewHost_ = std::make_unique<ViewHost>(*this);
    browserDelegate_ = std::make_unique<BrowserDelegate>(*this);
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
    if (!opened_ && arguments_.size() >= 2 && !arguments_[1].empty() && arguments_[1][0] != '-') {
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

void KWController::setView(KWPhotoViewInterface* view) {
    if (view == nullptr || !window_) return;
    view_ = view;
    window_->setContentView(view->widget());
}

// ---- Files handed over --------------------------------------------------------------

void KWController::openURLs(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        if (services_.openLightroomShare && services_.openLightroomShare(url)) continue;
        openPath(url.toLocalFile());
        bringMainWindowForward();
        return;
    }
}

void KWController::openPath(const QString& path) {
    opened_ = true;
    if (services_.openPath) services_.openPath(path);
}

void KWController::openPanel() {
    if (view_ != nullptr) view_->hideInspector();
    if (choosing_ || !window_ || KWAttachedSheet(window_.get()) != nullptr) return;
    QString start;
    if (attachedBrowser_ && attachedBrowser_->currentFolder())
        start = QFile::decodeName(QByteArray::fromStdString(*attachedBrowser_->currentFolder()));
    else if (!current().isEmpty())
        start = QFileInfo(current()).absolutePath();
    else
        start = QString::fromStdString(defaults_->stringForKey("lastBrowseFolder").value_or(std::string()));
    openPanel_ = std::make_unique<KWOpenPanel>(window_.get(), start);
    choosing_ = true;
    const QPointer<KWController> self(this);
    const bool shown = KWBeginSheet(window_.get(), openPanel_.get(), [self](int response) {
        if (!self) return;
        self->choosing_ = false;
        const QString chosen = self->openPanel_ ? self->openPanel_->chosenPath() : QString();
        // The panel is still inside its own completion: it goes once that has returned.
        if (self->openPanel_) self->openPanel_.release()->deleteLater();
        if (response == QDialog::Accepted && !chosen.isEmpty()) self->openPath(chosen);
        self->focusContent();
        self->revalidateMenu();
    });
    if (!shown) {
        choosing_ = false;
        openPanel_.reset();
    }
    revalidateMenu();
}

void KWController::focusContent() {
    if (browserActive()) {
        thumbnailBrowser_->focusGrid();
    } else if (view_ != nullptr) {
        view_->widget()->setFocus();
    }
}

void KWController::openPathInViewer(const QString& path) {
    // Files may have been renamed or replaced since the marks last looked at them.
    KWSelectionMarks::shared().invalidateIdentities();
    if (QFileInfo(path).isDir()) {
        opened_ = true;
        const std::shared_ptr<KWThumbnailBrowser> before = attachedBrowser_;
        showThumbnailFolder(path);
        // The browser made for the folder read it before it had a window to reach this
        // controller through, so the folder's own copy folder is restored here: without
        // this, the copy folder restored for the previous shoot would take this one's
        // photos at once.
        if (attachedBrowser_ && attachedBrowser_ != before && attachedBrowser_->currentFolder())
            copying_->restoreCopyDestinationForFolder(*attachedBrowser_->currentFolder());
        return;
    }
    if (services_.dismissThumbnails) services_.dismissThumbnails();
    opened_ = true;
    if (navigator_) navigator_->openFile(QFile::encodeName(path).toStdString());
}

void KWController::openFolderInViewer(const QString& folder) {
    if (!navigator_) return;
    navigator_->settleOnDisplayed();
    // Without a thumbnail browser the folder's first photo (in display order) opens.
    std::string first;
    if (CatalogList* list = kw_list_new(QFile::encodeName(folder).constData())) {
        if (kw_list_count(list) > 0) {
            if (const char* item = kw_list_path(list, 0)) first = item;
        }
        kw_list_free(list);
    }
    if (first.empty()) {
        showNotice("No supported photos found in this folder.");
        return;
    }
    if (services_.dismissThumbnails) services_.dismissThumbnails();
    navigator_->openFile(first);
}

void KWController::applyRenames(const std::map<std::string, std::string>& mapping) {
    KWSelectionMarks::shared().followMoves(mapping, nullptr);
    KWSelectionMarks::shared().invalidateIdentities();
    KWRemapLibrary(*defaults_, mapping);
    if (navigator_) {
        navigator_->remapPaths(mapping);
        // The remapped list is a new generation: the browsers' choices of a photo must name
        // it, or a photo opened from the grid afterwards would be ignored.
        for (const auto* browser : {&attachedBrowser_, &retainedBrowser_})
            if (*browser) (*browser)->setPhotoGeneration(navigator_->generation());
    }
    copying_->remapCopyHistory(mapping);
    // The clipboard's references follow once file operations are connected.
    if (services_.fileTransfersRunning) fileClipboard()->remapPaths(mapping);
    copying_->refreshCopyMarker();
    // The browsers follow and the batch queue is remapped after the marks.
    renaming_->followRenames(mapping);
    if (view_ != nullptr) view_->redraw();
}

void KWController::adoptPhotoOrder(std::vector<std::string> order) {
    if (!navigator_ || !navigator_->adoptPhotoOrder(std::move(order))) return;
    if (retainedBrowser_) retainedBrowser_->setPhotoGeneration(navigator_->generation());
}

void KWController::selectionMarksChanged() {
    const std::shared_ptr<KWThumbnailBrowser> browser = attachedBrowser_ ? attachedBrowser_ : retainedBrowser_;
    if (browser) {
        browser->refreshMarksFilter();
        if (navigator_ && browser->marksFilterActive() && navigator_->paths() != browser->paths()) {
            const std::vector<std::string>& listed = browser->paths();
            if (std::find(listed.begin(), listed.end(), navigator_->current()) != listed.end())
                adoptPhotoOrder(listed);
        }
    }
    if (view_ != nullptr) view_->redraw();
}

void KWController::findPhotos() {
    if (!browserConnected_ || choosing_) return;
    if (window_ && KWAttachedSheet(window_.get()) != nullptr) return;
    if (!browserActive()) showThumbnails();
    if (attachedBrowser_) attachedBrowser_->beginPhotoSearch();
}

namespace {

// "Velmor Select — " and the photo's file name, as the browser titles its folders.
QString viewerWindowTitle(const QString& path) {
    if (path.isEmpty()) return QStringLiteral("Velmor Select");
    return QString::fromUtf8(KWWindowTitlePrefix) + QFileInfo(path).fileName();
}

}  // namespace

void KWController::showPhotoView() {
    if (!window_ || view_ == nullptr) return;
    if (window_->contentView() != view_->widget()) window_->setContentView(view_->widget());
    const QString shown = current();
    window_->setWindowTitle(viewerWindowTitle(shown));
    window_->setWindowFilePath(shown);
    view_->widget()->setFocus();
    view_->setLastInteraction(now());
    view_->redraw();
    revalidateMenu();
}

QString KWController::requestedPath() const {
    return navigator_ ? QString::fromStdString(navigator_->requestedPath()) : QString();
}

QString KWController::current() const {
    return navigator_ ? QString::fromStdString(navigator_->current()) : QString();
}

bool KWController::loading() const { return navigator_ && navigator_->loading(); }

// ---- The navigator's effects --------------------------------------------------------

void KWController::navigatorDidBeginOpening(const std::string& path) {
    if (photoView_ != nullptr) {
        photoView_->setPhoto(nullptr);
        photoView_->resetZoom();
        photoView_->redraw();
    }
    showPhotoView();
    const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
    defaults_->setString("lastBrowseFolder", folder.toStdString());
    copying_->restoreCopyDestinationForFolder(QFile::encodeName(folder).toStdString());
}

void KWController::navigatorShowNotice(const std::string& text) { showNotice(QString::fromStdString(text)); }

std::string KWController::navigatorNotice() const { return notice_.toStdString(); }

void KWController::navigatorClearNotice() {
    notice_.clear();
    noticeUntil_ = 0;
}

void KWController::navigatorDisplayPhoto(const KWPhotoRef& photo, const std::string& path, bool samePath) {
    const QString file = QString::fromStdString(path);
    if (photoView_ != nullptr) photoView_->presentPhoto(photo, samePath, QFileInfo(file).fileName().toStdString());
    copying_->refreshCopyMarker();
    if (!browserActive() && window_) {
        window_->setWindowTitle(viewerWindowTitle(file));
        window_->setWindowFilePath(file);
        KWRememberSession(*defaults_, KWDeletingLastPathComponent(path), path, std::nullopt);
    }
}

void KWController::navigatorRedraw(bool interaction) {
    if (view_ == nullptr) return;
    if (interaction) view_->setLastInteraction(now());
    view_->redraw();
}

void KWController::navigatorCurrentPhotoChanged(std::ptrdiff_t index, KWCurrentPhotoChange change) {
    switch (change) {
    case KWCurrentPhotoChange::shown:
        // A hidden browser keeps preparing the folder's thumbnails.
        prepareFolderInBackground();
        break;
    case KWCurrentPhotoChange::developing:
        if (retainedBrowser_) retainedBrowser_->pauseBackgroundNearIndex(index);
        break;
    }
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

// ---- Menu ---------------------------------------------------------------------------

void KWController::revalidateMenu() {
    if (menuBar_ != nullptr) menuBar_->validate();
}

bool KWController::photoViewResponds() const {
    return photoView_ != nullptr && window_ && window_->contentView() == photoView_ && !browserActive();
}

bool KWController::showHelp() const {
    return shortcutsDialog_ != nullptr && shortcutsDialog_->panel() != nullptr;
}

bool KWController::actionConnected(KWMenuAction action) const {
    switch (action) {
    case KWMenuAction::about:
    case KWMenuAction::terminate:
    case KWMenuAction::reveal:
    case KWMenuAction::showWelcome:
    case KWMenuAction::fullScreen:
    case KWMenuAction::toggleInfo:
    case KWMenuAction::toggleHelp:
    case KWMenuAction::toggleDeletionConfirmation:
    case KWMenuAction::restoreDeletionConfirmations:
    case KWMenuAction::fullRaw:
    case KWMenuAction::openPanel:
        return true;
    case KWMenuAction::setAsDefault:
        return bool(services_.presentDefaultApplicationSettings);
    case KWMenuAction::openRename:
        return renaming_->connected();
    case KWMenuAction::showThumbnails:
        return bool(services_.showThumbnails);
    case KWMenuAction::transferDetails:
        // Only while there is a paste to report on.
        return services_.menuActions.count(action) != 0 && attachedBrowser_ && attachedBrowser_->canShowTransferDetails();
    case KWMenuAction::acknowledgeInterruptedOperations:
        return bool(services_.acknowledgeInterruptedOperations);
    default:
        return services_.menuActions.count(action) != 0;
    }
}

namespace {

std::optional<KWEditCommand> edit_command(KWMenuAction action) {
    switch (action) {
    case KWMenuAction::cut: return KWEditCommand::cut;
    case KWMenuAction::copy: return KWEditCommand::copy;
    case KWMenuAction::paste: return KWEditCommand::paste;
    case KWMenuAction::moveFilesHere: return KWEditCommand::moveFilesHere;
    case KWMenuAction::selectAll: return KWEditCommand::selectAll;
    default: return std::nullopt;
    }
}

std::optional<KWPhotoFileCommand> photo_file_command(KWEditCommand command) {
    switch (command) {
    case KWEditCommand::cut: return KWPhotoFileCommand::cut;
    case KWEditCommand::copy: return KWPhotoFileCommand::copy;
    case KWEditCommand::paste: return KWPhotoFileCommand::paste;
    case KWEditCommand::moveFilesHere: return KWPhotoFileCommand::moveFilesHere;
    default: return std::nullopt;
    }
}

}  // namespace

KWMenuValidation KWController::menuValidation() const {
    KWMenuValidation state;
    state.showHelp = showHelp();
    state.connected = [this](KWMenuAction action) { return actionConnected(action); };
    state.responderAccepts = [this](KWMenuAction action) {
        const std::optional<KWEditCommand> command = edit_command(action);
        if (!command) return false;
        KWEditResponder* responder = KWFindEditResponder(QApplication::focusWidget());
        if (responder != nullptr) return responder->validateEditCommand(*command);
        // The photo view answers the file commands of its own menus.
        const std::optional<KWPhotoFileCommand> file = photo_file_command(*command);
        if (!file || !photoViewResponds()) return false;
        // Asking builds the view's menus from its menu state; a question starts no work.
        return photoView_->canPerformFileCommand(*file);
    };
    state.canSharePhotos = services_.canSharePhotos && services_.canSharePhotos();
    state.canPrintPhotos = services_.canPrintPhotos && services_.canPrintPhotos();
    state.canDeletePhotos = photoViewResponds() ? photoView_->canDeletePhotos()
                                                : services_.canDeletePhotos && services_.canDeletePhotos();
    state.confirmMoveToTrash = KWConfirmFileDeletion(*defaults_, false);
    state.confirmPermanentDelete = KWConfirmFileDeletion(*defaults_, true);
    state.galleryCommerceAvailable = bool(services_.galleryCommerceSubmenu);
    return state;
}

void KWController::performMenuItem(const KWMenuItemSpec& item) {
    if (item.target == KWMenuTarget::application) {
        terminate();
        return;
    }
    if (item.target == KWMenuTarget::firstResponder) {
        const std::optional<KWEditCommand> command = edit_command(item.action);
        KWEditResponder* responder = KWFindEditResponder(QApplication::focusWidget());
        if (command && responder != nullptr) {
            if (responder->validateEditCommand(*command)) responder->performEditCommand(*command);
            return;
        }
        const std::optional<KWPhotoFileCommand> file =
            command ? photo_file_command(*command) : std::nullopt;
        if (file && photoViewResponds() && photoView_->canPerformFileCommand(*file)) {
            photoView_->performFileCommand(*file);
        }
        return;
    }
    switch (item.action) {
    case KWMenuAction::about: about(); return;
    case KWMenuAction::terminate: terminate(); return;
    case KWMenuAction::reveal: reveal(); return;
    case KWMenuAction::setAsDefault: setAsDefault(); return;
    case KWMenuAction::openRename: renaming_->open(); return;
    case KWMenuAction::showWelcome: showWelcome(); return;
    case KWMenuAction::fullScreen: fullScreen(); return;
    case KWMenuAction::toggleInfo: toggleInfo(); return;
    case KWMenuAction::openPanel: openPanel(); return;
    case KWMenuAction::toggleHelp: toggleHelp(); return;
    case KWMenuAction::toggleDeletionConfirmation: toggleDeletionConfirmation(item.tag); return;
    case KWMenuAction::restoreDeletionConfirmations: restoreDeletionConfirmations(); return;
    case KWMenuAction::showThumbnails:
        if (services_.showThumbnails) services_.showThumbnails();
        return;
    case KWMenuAction::fullRaw:
        if (navigator_ && !browserActive()) navigator_->fullRaw();
        return;
    case KWMenuAction::acknowledgeInterruptedOperations:
        if (services_.acknowledgeInterruptedOperations) services_.acknowledgeInterruptedOperations();
        return;
    default:
        break;
    }
    const auto handler = services_.menuActions.find(item.action);
    if (handler != services_.menuActions.end() && handler->second) handler->second(item.tag);
}

void KWController::about() {
    if (!aboutWindow_) aboutWindow_ = std::make_unique<KWAboutWindowController>();
    QWidget* key = QApplication::activeWindow();
    aboutWindow_->presentForWindow(key != nullptr ? key : window_.get());
}

void KWController::reveal() {
    const QString path = current();
    if (!path.isEmpty()) KWRevealFile(path);
}

void KWController::setAsDefault() {
    if (choosing_ || !window_ || KWAttachedSheet(window_.get()) != nullptr) return;
    if (!services_.presentDefaultApplicationSettings) return;
    if (view_ != nullptr) view_->hideInspector();
    services_.presentDefaultApplicationSettings(window_.get());
}

void KWController::showWelcome() {
    if (choosing_ || !window_ || KWAttachedSheet(window_.get()) != nullptr) return;
    if (!welcomeDialog_) welcomeDialog_ = std::make_unique<KWWelcomeDialog>();
    const QPointer<KWController> self(this);
    welcomeDialog_->setDefault = [self] {
        if (self) self->setAsDefault();
    };
    welcomeDialog_->defaultOffered = static_cast<bool>(services_.presentDefaultApplicationSettings);
    if (view_ != nullptr) view_->hideInspector();
    KWShowCursor();
    if (welcomeDialog_->presentForWindow(window_.get(), defaults_)) welcomePending_ = false;
}

void KWController::showWelcomeIfNeeded() {
    if (defaults_->boolForKey(KWWelcomeCompletedKey)) welcomePending_ = false;
    if (welcomePending_ && welcomeWindowReady_) showWelcome();
}

void KWController::welcomeSheetDidEnd() {
    if (!welcomePending_) return;
    const QPointer<KWController> self(this);
    kw::post_to_main([self] {
        if (self) self->showWelcomeIfNeeded();
    });
}

void KWController::fullScreen() {
    if (window_) window_->toggleFullScreen();
}

void KWController::toggleInfo() {
    showInfo_ = !showInfo_;
    if (view_ == nullptr) return;
    if (showInfo_) {
        QWidget* widget = view_->widget();
        view_->updateInspectorAt(QPointF(widget->mapFromGlobal(QCursor::pos())));
    } else {
        view_->hideInspector();
    }
}

void KWController::toggleHelp() {
    if (showHelp()) {
        shortcutsDialog_->close();
        return;
    }
    if (choosing_ || !window_ || KWAttachedSheet(window_.get()) != nullptr) return;
    if (view_ != nullptr) {
        view_->hideInspector();
        if (view_->holdingZoom() || view_->magnifying()) view_->resetZoom();
    }
    KWShowCursor();
    if (!shortcutsDialog_) shortcutsDialog_ = std::make_unique<KWShortcutsDialog>();
    const QPointer<KWController> self(this);
    shortcutsDialog_->closed = [self] {
        if (!self) return;
        self->focusContent();
        if (self->view_ != nullptr) {
            self->view_->setLastInteraction(self->now());
            self->view_->redraw();
        }
        self->revalidateMenu();
    };
    shortcutsDialog_->presentForWindow(window_.get());
    revalidateMenu();
}

void KWController::toggleDeletionConfirmation(int tag) {
    const bool permanent = tag == 1;
    const char* key = permanent ? KWConfirmPermanentDeleteKey : KWConfirmMoveToTrashKey;
    defaults_->setBool(key, !KWConfirmFileDeletion(*defaults_, permanent));
    revalidateMenu();
}

void KWController::restoreDeletionConfirmations() {
    defaults_->setBool(KWConfirmMoveToTrashKey, true);
    defaults_->setBool(KWConfirmPermanentDeleteKey, true);
    revalidateMenu();
    showNotice("Delete confirmations restored.");
}
