// The controller's side of the photo view: its host, opening files and folders, following
// renames and the browser's order, and the viewer's navigator.

#include "app/KWController.h"

#include "app/KWAboutWindow.h"
#include "app/KWOpenPanel.h"
#include "fileops/KWFileClipboard.h"
#include "browser/KWBrowserHeading.h"
#include "copying/widgets/KWCopyController.h"
#include "viewer/widgets/KWSelectionViewMarks.h"
#include "browser/sidebar/KWFolderNode.h"
#include "browser/KWRecentSessions.h"
#include "marks/KWSelectionMarks.h"
#include "core/kw.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"
#include "rename/panel/KWRenameController.h"
#include "viewer/widgets/KWView.h"

#include <QFile>
#include <QFileInfo>
#include <QMenu>

#include <algorithm>

// ---- The photo view's host ----------------------------------------------------------

// The photo view reads the controller's state and forwards its commands through this. A
// class of its own because several of its questions share names with the controller's
// public ones but answer in the view's types.
class KWController::ViewHost final : public KWViewHost {
public:
    // The host only keeps a reference, so it must not outlive the controller it was made for.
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
    // The view's type has no "unset" state, so a missing copy folder reaches it as an empty
    // string.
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
    // Transfers are refused while a sheet is attached to the asking window, before the
    // controller's own conditions are looked at. A null window also answers false.
    bool canTransferOriginals(const QWidget* window) const override {
        return window != nullptr && KWAttachedSheet(window) == nullptr && c_.canTransferOriginals();
    }
    QMenu* photoContextMenu(const KWPhotoMenuState& state) override {
        // Without a photo there is nothing for the menu to act on, so the caller gets nullptr and
        // must be ready for it.
        if (state.path.empty()) return nullptr;
        // The one photo is passed twice, as the subject of the menu and as the whole list it acts
        // on.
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
    // A hook that was not connected answers false, so the view does not offer a command nobody
    // handles.
    static bool answer(const std::function<bool()>& hook) { return hook && hook(); }
    // Runs the command through the same table the menu commands are registered in, with 0 as its
    // tag. An action that has no entry, or an entry holding an empty function, does nothing.
    void perform(KWMenuAction action) {
        const auto handler = c_.services_.menuActions.find(action);
        if (handler != c_.services_.menuActions.end() && handler->second) handler->second(0);
    }

    KWController& c_;
};

std::unique_ptr<KWViewHost> KWController::makeViewHost() { return std::make_unique<ViewHost>(*this); }

// A call before the window exists is dropped entirely: view_ stays as it was, so the window has to
// be made first.
void KWController::setView(KWPhotoViewInterface* view) {
    if (view == nullptr || !window_) return;
    view_ = view;
    window_->setContentView(view->widget());
}

// ---- Files handed over --------------------------------------------------------------

void KWController::openURLs(const QList<QUrl>& urls) {
    // Opens one item at most: the first local file that the share hook does not claim. For a web
    // address followed by two photos, the first photo opens and the second is ignored.
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        // A true answer means the hook has taken the URL, so the loop goes on to the next one
        // without opening it here.
        if (services_.openLightroomShare && services_.openLightroomShare(url)) continue;
        openPath(url.toLocalFile());
        bringMainWindowForward();
        return;
    }
}

void KWController::openPath(const QString& path) {
    // Set even when no hook is connected, so the request itself counts as an opening.
    opened_ = true;
    if (services_.openPath) services_.openPath(path);
}

void KWController::openPanel() {
    // The inspector goes before the guards below, so it is hidden even when no panel opens.
    if (view_ != nullptr) view_->hideInspector();
    // One sheet at a time: a second request while choosing, or while another sheet is attached, is
    // ignored.
    if (choosing_ || !window_ || KWAttachedSheet(window_.get()) != nullptr) return;
    QString start;
    // The start folder is the attached browser's folder, else the folder of the current photo,
    // else the one saved by navigatorDidBeginOpening(). With none of these it is an empty string.
    if (attachedBrowser_ && attachedBrowser_->currentFolder())
        start = QFile::decodeName(QByteArray::fromStdString(*attachedBrowser_->currentFolder()));
    else if (!current().isEmpty())
        start = QFileInfo(current()).absolutePath();
    else
        start = QString::fromStdString(defaults_->stringForKey("lastBrowseFolder").value_or(std::string()));
    openPanel_ = std::make_unique<KWOpenPanel>(window_.get(), start);
    // Raised before the sheet begins, because the completion below is what lowers it again.
    // Raising it afterwards could leave it stuck if the sheet finished at once.
    choosing_ = true;
    // The completion may run after the controller is gone; the guarded pointer then reads null and
    // nothing is touched.
    const QPointer<KWController> self(this);
    const bool shown = KWBeginSheet(window_.get(), openPanel_.get(), [self](int response) {
        if (!self) return;
        self->choosing_ = false;
        // Read before the panel is released below, since openPanel_ is empty from then on.
        const QString chosen = self->openPanel_ ? self->openPanel_->chosenPath() : QString();
        // The panel is still inside its own completion: it goes once that has returned.
        if (self->openPanel_) self->openPanel_.release()->deleteLater();
        // Opening comes before the focus and menu updates, so both act on whatever content the
        // opening has left in place.
        if (response == QDialog::Accepted && !chosen.isEmpty()) self->openPath(chosen);
        self->focusContent();
        self->revalidateMenu();
    });
    // The sheet did not appear, so the state prepared for it is taken back here; otherwise
    // choosing_ would block later requests.
    if (!shown) {
        choosing_ = false;
        openPanel_.reset();
    }
    revalidateMenu();
}

// Sends the keyboard to whichever content is active: the grid when the browser is, else the photo
// view if there is one.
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
    // A folder goes to the thumbnail browser and returns early; anything else, even a path that
    // does not exist, goes to the navigator as a file.
    if (QFileInfo(path).isDir()) {
        opened_ = true;
        // Holding the old browser by shared pointer keeps it alive during the call, so a new
        // browser cannot reuse its address and pass for the same one in the comparison below.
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
    // The navigator takes paths in the file system's encoding, hence encodeName() here.
    if (navigator_) navigator_->openFile(QFile::encodeName(path).toStdString());
}

// Opens the first photo of a folder directly. The list is made only to find that photo and is
// freed before the navigator is asked to open it.
void KWController::openFolderInViewer(const QString& folder) {
    if (!navigator_) return;
    navigator_->settleOnDisplayed();
    // Without a thumbnail browser the folder's first photo (in display order) opens.
    std::string first;
    if (CatalogList* list = kw_list_new(QFile::encodeName(folder).constData())) {
        if (kw_list_count(list) > 0) {
            // Assigning to the string copies the characters, which must happen before the list
            // that handed them out is freed.
            if (const char* item = kw_list_path(list, 0)) first = item;
        }
        kw_list_free(list);
    }
    // Covers a list that could not be made, an empty one and a null path alike. Returning before
    // the thumbnails are dismissed leaves the present view up behind the notice.
    if (first.empty()) {
        showNotice("No supported photos found in this folder.");
        return;
    }
    if (services_.dismissThumbnails) services_.dismissThumbnails();
    navigator_->openFile(first);
}

// Carries renamed paths through everything that remembers photos by path. The redraw comes last,
// so the view paints from state that has already been moved over.
void KWController::applyRenames(const std::map<std::string, std::string>& mapping) {
    KWSelectionMarks::shared().followMoves(mapping, nullptr);
    KWSelectionMarks::shared().invalidateIdentities();
    KWRemapLibrary(*defaults_, mapping);
    if (navigator_) {
        // Must come before the generation is read below, because the remapping is what changes it.
        navigator_->remapPaths(mapping);
        // The remapped list is a new generation: the browsers' choices of a photo must name
        // it, or a photo opened from the grid afterwards would be ignored.
        for (const auto* browser : {&attachedBrowser_, &retainedBrowser_})
            if (*browser) (*browser)->setPhotoGeneration(navigator_->generation());
    }
    copying_->remapCopyHistory(mapping);
    // The clipboard's references follow once file operations are connected.
    if (services_.fileTransfersRunning) fileClipboard()->remapPaths(mapping);
    // Follows the history's remapping, so that the marker is worked out from the new paths.
    copying_->refreshCopyMarker();
    // The browsers follow and the batch queue is remapped after the marks.
    renaming_->followRenames(mapping);
    if (view_ != nullptr) view_->redraw();
}

// Takes the order by value, so a caller may pass a browser's own list. If there is no navigator,
// or it declines the order, the browser's generation stays as it is.
void KWController::adoptPhotoOrder(std::vector<std::string> order) {
    if (!navigator_ || !navigator_->adoptPhotoOrder(std::move(order))) return;
    if (retainedBrowser_) retainedBrowser_->setPhotoGeneration(navigator_->generation());
}

void KWController::selectionMarksChanged() {
    // The attached browser takes precedence; a retained one is used only when none is attached.
    const std::shared_ptr<KWThumbnailBrowser> browser = attachedBrowser_ ? attachedBrowser_ : retainedBrowser_;
    if (browser) {
        browser->refreshMarksFilter();
        // The lists are compared after the filter has been refreshed, and equal lists skip the
        // adoption, so a mark that changes nothing in the listing does not disturb the navigator.
        if (navigator_ && browser->marksFilterActive() && navigator_->paths() != browser->paths()) {
            const std::vector<std::string>& listed = browser->paths();
            // The order is adopted only if it still holds the current photo. With the navigator on
            // b in a, b, c and the browser filtered to a, c, nothing is adopted; with the
            // navigator on a, it follows a, c.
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
    // Checked again, because showThumbnails() above may not have produced an attached browser.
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
    // The content is replaced only when it differs, so repeated calls while the photo view is up
    // just refresh title, focus and menu.
    if (window_->contentView() != view_->widget()) window_->setContentView(view_->widget());
    const QString shown = current();
    window_->setWindowTitle(viewerWindowTitle(shown));
    window_->setWindowFilePath(shown);
    view_->widget()->setFocus();
    // Showing the view counts as an interaction, so idle time is measured from this moment.
    view_->setLastInteraction(now());
    view_->redraw();
    revalidateMenu();
}

QString KWController::requestedPath() const {
    return navigator_ ? QString::fromStdString(navigator_->requestedPath()) : QString();
}

// Gives an empty string when there is no navigator, which openPanel() and the window title treat
// as "no photo".
QString KWController::current() const {
    return navigator_ ? QString::fromStdString(navigator_->current()) : QString();
}

bool KWController::loading() const { return navigator_ && navigator_->loading(); }

// ---- The navigator's effects --------------------------------------------------------

void KWController::navigatorDidBeginOpening(const std::string& path) {
    // The old photo and its zoom are cleared before the view is shown, so the previous picture
    // does not stand in for the one being opened.
    if (photoView_ != nullptr) {
        photoView_->setPhoto(nullptr);
        photoView_->resetZoom();
        photoView_->redraw();
    }
    showPhotoView();
    const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
    // Saved as UTF-8, the form openPanel() reads back; the copy controller below gets the file
    // system's encoding instead.
    defaults_->setString("lastBrowseFolder", folder.toStdString());
    copying_->restoreCopyDestinationForFolder(QFile::encodeName(folder).toStdString());
}

void KWController::navigatorShowNotice(const std::string& text) { showNotice(QString::fromStdString(text)); }

std::string KWController::navigatorNotice() const { return notice_.toStdString(); }

void KWController::navigatorClearNotice() {
    // Text and end time are reset together, so no end time is left over for a notice that is gone.
    notice_.clear();
    noticeUntil_ = 0;
}

void KWController::navigatorDisplayPhoto(const KWPhotoRef& photo, const std::string& path, bool samePath) {
    const QString file = QString::fromStdString(path);
    if (photoView_ != nullptr) photoView_->presentPhoto(photo, samePath, QFileInfo(file).fileName().toStdString());
    copying_->refreshCopyMarker();
    // While the browser is active the title, file path and remembered session are left alone, so a
    // photo arriving behind the grid does not replace them.
    if (!browserActive() && window_) {
        window_->setWindowTitle(viewerWindowTitle(file));
        window_->setWindowFilePath(file);
        KWRememberSession(*defaults_, KWDeletingLastPathComponent(path), path, std::nullopt);
    }
}

void KWController::navigatorRedraw(bool interaction) {
    if (view_ == nullptr) return;
    // A redraw that no user action caused leaves the interaction time alone, so it does not
    // prolong the idle period.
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
        // Background work is paused around the photo being developed; this concerns the retained
        // browser only.
        if (retainedBrowser_) retainedBrowser_->pauseBackgroundNearIndex(index);
        break;
    }
}
