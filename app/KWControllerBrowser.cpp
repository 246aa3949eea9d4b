// The controller's side of the thumbnail browser: creating it on a folder, lending it the
// shared stores, presenting and resuming it, taking the chosen photo back, keeping it
// suspended behind the photo view and ending it.

#include "app/KWBrowserAdapter.h"
#include "app/KWController.h"

#include "gallery/wizard/widgets/KWGalleryCommerceMenu.h"
#include "ui/KWControls.h"
#include "copying/widgets/KWCopyController.h"
#include "defaultapps/KWShareController.h"
#include "fileops/widgets/KWFileTransfersController.h"
#include "fileops/widgets/KWFolderOperationsController.h"
#include "rename/panel/KWRenameController.h"
#include "fileops/KWFileClipboard.h"

#include "browser/KWBrowserHeadingLabels.h"
#include "browser/KWBrowserViewTree.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWCursor.h"
#include "viewer/widgets/KWView.h"

#include <QFile>
#include <QLabel>

#include <algorithm>

// ---- The adapter ------------------------------------------------------------------------

bool KWBrowserAdapter::isActive() const {
    // The adapter holds the browser weakly, so each call locks it first. The local shared pointer
    // keeps the browser alive until the call returns, and a browser that has gone counts as
    // inactive.
    const std::shared_ptr<KWThumbnailBrowser> browser = browser_.lock();
    return browser && browser->active();
}

void KWBrowserAdapter::setHint(const QString& text) {
    const std::shared_ptr<KWThumbnailBrowser> browser = browser_.lock();
    // The hint label is reached through the view tree, and either may be absent. The text is then
    // dropped without being kept for later.
    if (!browser || !browser->viewTree() || !browser->viewTree()->hint()) return;
    browser->viewTree()->hint()->setText(text);
}

void KWBrowserAdapter::restoreHint() {
    const std::shared_ptr<KWThumbnailBrowser> browser = browser_.lock();
    if (!browser || !browser->viewTree() || !browser->viewTree()->hint()) return;
    // A notice replaces only the text shown: an eliding label still keeps the browser's own
    // hint as its whole text, and the batch interface writes that hint as the tooltip too.
    QLabel* hint = browser->viewTree()->hint();
    if (auto* eliding = dynamic_cast<KWElidingLabel*>(hint)) {
        // The full text is copied out before it is cleared, since clearing overwrites it. Going
        // through an empty string makes the second call bring a text that differs from the one
        // held, even though the hint itself has not changed.
        const QString own = eliding->fullText();
        eliding->setFullText(QString());
        eliding->setFullText(own);
    } else {
        // A plain label keeps no second copy of its text, so the tooltip is the only place the
        // browser's own hint can be read back from.
        hint->setText(hint->toolTip());
    }
}

void KWBrowserAdapter::focusGrid() {
    const std::shared_ptr<KWThumbnailBrowser> browser = browser_.lock();
    if (browser && browser->grid()) browser->grid()->setFocus(Qt::OtherFocusReason);
}

// ---- Connecting -------------------------------------------------------------------------

void KWController::connectThumbnailBrowser() {
    // Until this is set, showThumbnailFolder sends a named folder to the viewer and
    // prepareFolderInBackground does nothing.
    browserConnected_ = true;
    // These callbacks capture a bare this, so they may be called only while the controller exists.
    services_.showInitialBrowser = [this] { showThumbnails(); };
    services_.showThumbnails = [this] { showThumbnails(); };
    services_.dismissThumbnails = [this] { dismissThumbnails(); };
    services_.menuActions[KWMenuAction::findPhotos] = [this](int) { findPhotos(); };
    services_.menuActions[KWMenuAction::showLibrary] = [this](int) { viewerTools_->showLibrary(); };
    services_.menuActions[KWMenuAction::collectFolder] = [this](int) { viewerTools_->collectFolder(); };
    services_.menuActions[KWMenuAction::previousFolder] = [this](int) { viewerTools_->previousFolder(); };
    // Comes after the commands are filled in, so that the menu is validated against the new
    // entries.
    revalidateMenu();
}

// ---- Showing the browser ----------------------------------------------------------------

void KWController::showThumbnails() {
    if (choosing_) return;
    // The empty string asks for the photos the viewer already has, through a retained browser if
    // there is one. A browser that is already active is left as it is.
    if (!browserActive()) showThumbnailFolder(QString());
}

// Keeps three members in step: the owning pointer, the adapter around it and the raw pointer to
// that adapter. Replacing the adapter destroys the old one, so the raw pointer has to be renewed
// straight afterwards. Passing null clears all three.
void KWController::setAttachedBrowser(std::shared_ptr<KWThumbnailBrowser> browser) {
    attachedBrowser_ = std::move(browser);
    browserAdapter_ = attachedBrowser_ ? std::make_unique<KWBrowserAdapter>(attachedBrowser_) : nullptr;
    thumbnailBrowser_ = browserAdapter_.get();
}

// The first browser donates its stores and later ones borrow them. With no cache held yet, browser
// A's cache is kept here, and browser B is then given A's cache in place of its own. Each store is
// tested separately, so one may be borrowed while another is still being adopted.
void KWController::shareStores(KWThumbnailBrowser& browser) {
    lendBatch(browser);
    if (browserDelegate_ && services_.canDeletePhotos) browser.setFileClipboard(fileClipboard());
    if (thumbnailCache_) {
        browser.setCache(thumbnailCache_);
    } else {
        thumbnailCache_ = browser.cache();
    }
    if (thumbnailStore_) {
        browser.setThumbnailStore(thumbnailStore_);
    } else {
        thumbnailStore_ = browser.thumbnailStore();
    }
    if (captureStore_) {
        browser.setCaptureStore(captureStore_);
    } else {
        captureStore_ = browser.captureStore();
    }
}

// An empty folder means the viewer's current photos and may resume the retained browser. A named
// folder ends both the attached and the retained browser and starts a new one.
void KWController::showThumbnailFolder(const QString& folder) {
    if (choosing_) return;
    if (!browserConnected_) {
        if (!folder.isEmpty()) openFolderInViewer(folder);
        return;
    }
    if (!window_ || !navigator_) return;

    std::shared_ptr<KWThumbnailBrowser> browser;
    if (folder.isEmpty() && retainedBrowser_) {
        // Ownership moves to the local variable, so this browser is resumed with its state instead
        // of being ended by dismissThumbnails.
        browser = std::move(retainedBrowser_);
        retainedBrowser_ = nullptr;
    } else {
        dismissThumbnails();
    }

    if (view_ != nullptr) {
        view_->hideInspector();
        // Only a held zoom or the magnifier is reset; a zoom reached in another way stays for the
        // return to the photo.
        if (view_->holdingZoom() || view_->magnifying()) view_->resetZoom();
    }
    KWShowCursor();

    // Must precede the reads of the navigator's index, current path and generation below, so that
    // the browser is matched to the settled position.
    navigator_->settleOnDisplayed();
    const bool holdsPhoto = view_ != nullptr && view_->holdsPhoto();

    if (!browser) {
        // For a named folder the browser starts with an empty list, and selectFolder below gives
        // it the folder.
        std::vector<std::string> paths = folder.isEmpty() ? navigator_->paths() : std::vector<std::string>();
        browser = KWThumbnailBrowser::create(std::move(paths), navigator_->index(), defaults_);
    } else {
        // Back from the photo view: the photo shown there becomes the active thumbnail.
        const std::string shown = navigator_->current();
        const std::vector<std::string>& listed = browser->paths();
        // Matched by path and not by index, because the browser's list may be filtered or ordered
        // differently from the viewer's. A photo that is not listed leaves the selection alone.
        const auto found = std::find(listed.begin(), listed.end(), shown);
        if (!shown.empty() && found != listed.end()) {
            const std::ptrdiff_t position = found - listed.begin();
            // An unchanged position keeps a multiple selection. With photos 2, 3 and 5 selected
            // and 3 active, coming back on 3 keeps all three, while coming back on 6 leaves only 6
            // selected, as the anchor too, and has it revealed on resume.
            if (position != browser->selectedIndex()) {
                browser->setSelectedIndex(position);
                browser->setSelection(KWIndexSet{std::size_t(position)});
                browser->setSelectionAnchor(position);
                browser->setRevealOnResume(true);
            }
        }
    }

    browser->setCanReturnToPhoto(holdsPhoto);
    shareStores(*browser);
    // Done here and not in shareStores, so a browser prepared behind the photo view gets the
    // shared catalog cache only when it is shown. If it already has a folder, its list is stored
    // under that folder.
    if (catalogCache_) {
        browser->setCatalogCache(catalogCache_);
        if (browser->currentFolder()) catalogCache_->setObject(*browser->currentFolder(), browser->paths());
    } else {
        catalogCache_ = browser->catalogCache();
    }

    // Attached before the folder is selected and the window presented, so that calls reaching the
    // controller during those steps, such as updateBatchUI, find this browser.
    setAttachedBrowser(browser);
    // This stamp comes back with the chosen index and lets the navigator tell whether that index
    // belongs to its present photo list.
    browser->setPhotoGeneration(navigator_->generation());
    browser->setRetainForPhoto(true);

    // A browser that already has a folder keeps it. A path is turned into the file system's own
    // encoding here, and openPath in the delegate below converts the other way.
    if (!browser->currentFolder()) {
        browser->selectFolder(folder.isEmpty() ? KWInitialBrowseFolder(*defaults_)
                                               : QFile::encodeName(folder).toStdString());
    }

    const QPointer<KWController> self(this);
    // A shared pointer captured here would make the browser own itself for as long as it holds the
    // callback.
    const std::weak_ptr<KWThumbnailBrowser> weak = browser;
    browser->presentForWindow(window_.get(), [self, weak](std::ptrdiff_t index) {
        const std::shared_ptr<KWThumbnailBrowser> chosenFrom = weak.lock();
        if (!self || !chosenFrom) return;
        // Choosing a photo does not end the browser: it moves from attached to retained, where the
        // next showThumbnails finds it. It is detached only if it is still the attached one, so a
        // browser attached since then is not dropped.
        self->retainedBrowser_ = chosenFrom;
        if (self->attachedBrowser_ == chosenFrom) self->setAttachedBrowser(nullptr);
        // An index of another photo list, or none, leaves the photo that was shown.
        self->navigator_->selectIndex(index, chosenFrom->paths(), chosenFrom->photoGeneration());
        self->showPhotoView();
    });
    revalidateMenu();
}

// ---- Ending -----------------------------------------------------------------------------

void KWController::endBrowser(const std::shared_ptr<KWThumbnailBrowser>& browser) {
    if (!browser) return;
    browser->end();
}

void KWController::dismissThumbnails() {
    // Taken out first: ending a browser may reach the controller again.
    const std::shared_ptr<KWThumbnailBrowser> attached = attachedBrowser_;
    const std::shared_ptr<KWThumbnailBrowser> retained = std::move(retainedBrowser_);
    retainedBrowser_ = nullptr;
    // Also drops the adapter. A nested dismissThumbnails now finds both members null and
    // endBrowser returns at once, so neither browser is ended twice. The local copies keep them
    // alive until both calls are done.
    setAttachedBrowser(nullptr);
    endBrowser(attached);
    endBrowser(retained);
}

// ---- Behind the photo view --------------------------------------------------------------

void KWController::prepareFolderInBackground() {
    if (!browserConnected_ || attachedBrowser_ || !window_ || !navigator_) return;
    if (navigator_->paths().empty()) return;
    // The viewer asks for this as soon as its menus are validated, so a browser may have
    // been made for an opened file alone while its folder was still being listed. One
    // that was never shown only mirrors the viewer's list: it follows the new one.
    if (retainedBrowser_ && retainedBrowser_->contentView() == nullptr &&
        (retainedBrowser_->photoGeneration() != navigator_->generation() ||
         retainedBrowser_->unfilteredPaths().size() != navigator_->paths().size())) {
        // For example, a browser made for one opened file lists 1 path; once the viewer lists 200,
        // the counts differ and it is replaced. The unfiltered list is compared, so a filter alone
        // does not count as a change.
        endBrowser(retainedBrowser_);
        retainedBrowser_ = nullptr;
    }
    if (!retainedBrowser_) {
        std::shared_ptr<KWThumbnailBrowser> browser =
            KWThumbnailBrowser::create(navigator_->paths(), navigator_->index(), defaults_);
        browser->setHostWindow(window_.get());
        browser->setPhotoGeneration(navigator_->generation());
        // Comes before the suspension, so that background preparation works with the stores shared
        // by the other browsers.
        shareStores(*browser);
        // Suspended at once: it keeps preparing the folder behind the photo view.
        browser->suspend();
        retainedBrowser_ = std::move(browser);
    }
    // Runs on each call that gets this far, even when no browser was created, so a retained
    // browser learns the viewer's new position.
    retainedBrowser_->pauseBackgroundNearIndex(navigator_->index());
}

// ---- What the browser asks of the controller -----------------------------------------

// A class of its own for the same reason as the view's host: several answers share names
// with the controller's own commands but return whether the command exists.
class KWController::BrowserDelegate final : public KWBrowserDelegate {
public:
    // Keeps a plain reference, so the delegate must not outlive the controller.
    explicit BrowserDelegate(KWController& controller) : c_(controller) {}

    void refreshThumbnailCopyMarkers() override { c_.copying_->refreshThumbnailCopyMarkers(); }
    const std::set<std::string>* copied() const override {
        // Null means that copying is not connected, which differs from an empty set: connected,
        // with nothing copied.
        return c_.copying_->connected() ? &c_.copying_->copied() : nullptr;
    }
    void restoreCopyDestinationForFolder(const std::string& folder) override {
        c_.copying_->restoreCopyDestinationForFolder(folder);
    }
    bool loadingPhotoForDisplay() const override { return c_.loading(); }
    bool canTransferOriginals() const override { return c_.canTransferOriginals(); }
    bool offersSharing() const override { return bool(c_.services_.canSharePhotos); }
    bool offersClientGallery() const override { return c_.galleryHost_ != nullptr; }
    void shareWithClient() override { c_.shareWithClient(); }
    QWidget* makeGalleryCommerceMenu() override {
        if (!c_.services_.galleryCommerceSubmenu) return nullptr;
        // The menu may outlive the controller, so its action checks a guarded pointer first.
        const QPointer<KWController> self(&c_);
        return KWGalleryCommerceMenu([self](const std::string& action) {
            if (self) self->performGalleryCommerce(action);
        });
    }
    bool sharePhotos(QWidget* from) override {
        if (!c_.services_.canSharePhotos) return false;
        c_.sharing_->sharePhotos(from);
        // True says that the command exists, not that anything was shared.
        return true;
    }
    void showNotice(const std::string& text) override { c_.showNotice(QString::fromStdString(text)); }
    bool fileWorkHoldsMoves() const override {
        const bool copies = c_.copying_->copiesQueued();
        // Queued copies or a running batch export are each enough to hold moves. The service may
        // be unset, and calling an empty std::function would throw, so it is tested first.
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
        // An empty mode becomes no mode at all, so the receiver can tell an unspecified mode from
        // a named one.
        c_.transfers().reviewTransfer(folder, false, mode.empty() ? std::nullopt : std::optional<std::string>(mode));
    }
    void createPhotoFolder(const std::string& parent) override { c_.transfers().createPhotoFolder(parent); }
    QMenu* photoActionMenu(int kind, const std::string& path, const std::vector<std::string>& selection,
                           const std::string& folder) override {
        // The kind is cast unchecked, so callers must pass a value of KWPhotoMenuKind. The braces
        // take the folder before the selection, unlike the parameters.
        return c_.photoActionMenu(static_cast<KWPhotoMenuKind>(kind), {path, folder, selection});
    }
    bool offersRename() const override { return c_.renaming_->connected(); }
    std::vector<std::string> renameQueuePaths() override { return c_.renaming_->queuePaths(); }
    bool renameWorkBusy() const override { return c_.renaming_->workBusy(); }
    bool hasInterruptedOperations() override {
        // Without the service the answer is no.
        return c_.services_.hasInterruptedOperations && c_.services_.hasInterruptedOperations();
    }
    void acknowledgeInterruptedOperations() override {
        if (c_.services_.acknowledgeInterruptedOperations) c_.services_.acknowledgeInterruptedOperations();
    }
    void finishBatchMode() override { c_.renaming_->finishBatchMode(); }
    void updateBatchUI() override {
        // Reaches only the attached browser; one retained behind the photo view is not updated.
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

std::unique_ptr<KWBrowserDelegate> KWController::makeBrowserDelegate() {
    return std::make_unique<BrowserDelegate>(*this);
}
