// How drafts get into the wizard: a new draft of chosen photos, the draft of a photo folder,
// a Lightroom share's draft (queued while the wizard is in use), a draft folder opened from
// disk; and the two ways of leaving while work may run, closing the window and quitting.

#include "gallery/wizard/KWGalleryCreation.h"
#include "gallery/wizard/KWGalleryHandOff.h"
#include "gallery/prep/KWGalleryStorage.h"
#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryPhotosStep.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/json_read.h"

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace {

// Cuts the path at its last slash: "/shoots/emma/1.jpg" gives "/shoots/emma", and "/1.jpg" gives
// "/" rather than an empty text. A bare file name has no folder and gives an empty string.
std::string parent_folder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The key under which a folder's draft directory is remembered. Local mode, service origin and
// storage root go into it besides the folder; an origin or root that is not available enters as an
// empty string.
std::string folder_memory_key(const std::string& folder) {
    return KWGalleryFolderMemoryKey(folder, KWGalleryLocalMode(), KWGalleryServiceOrigin().value_or(std::string()),
                                    KWGalleryStorage::root().value_or(std::string()));
}

// The common gate before the current draft is replaced. It also holds while discardWhenStopped is
// set, when a draft is still waiting to be dropped.
bool busy_or_discarding(const KWGalleryPanelState& state) { return KWGalleryIsBusy(state) || state.discardWhenStopped; }

// Paths are kept as bytes in the file system's encoding. This converts them for Qt, and
// QFile::encodeName is the way back for folders picked in a dialog.
QString qpath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

}  // namespace

// The lookup captures nothing and asks for the host at each call, so it does not depend on this
// panel's lifetime. Without a host a photo simply has empty marks.
KWGalleryMarksLookup KWGalleryPanel::marksLookup() const {
    return [](const std::string& path) {
        KWGalleryWizardHost* host = KWGalleryPanel::host();
        return host ? host->marksForPath(path) : KWGalleryPhotoMarks{};
    };
}

// Null when the photos page is not there or is of another type, which is why callers test the
// result before using it.
KWGalleryPhotosStep* KWGalleryPanel::photosStep() const {
    return dynamic_cast<KWGalleryPhotosStep*>(stepContent(KWGalleryStepPhotos));
}

// A draft without photos is given up without being stored and counts as success. Otherwise a
// failed store answers false, and the callers then keep the current draft.
bool KWGalleryPanel::storeCurrentBeforeReplacing() {
    return state_.draft.assets().empty() || store();
}

void KWGalleryPanel::focusPrimary() {
    if (primary_ != nullptr) primary_->setFocus(Qt::OtherFocusReason);
}

// The window comes up before the checks, so a refused request still shows the wizard that is in
// the way. A refusal is not reported to the caller; createWithFolder() therefore makes the same
// checks itself beforehand.
void KWGalleryPanel::createWithPaths(const std::vector<std::string>& paths, bool appendOnly) {
    showWindow();
    if (busy_or_discarding(state_)) return;
    if (!storeCurrentBeforeReplacing()) return;

    const std::optional<nlohmann::json> sharing = KWGalleryAccount::sharingDefaults();
    std::optional<bool> password;
    if (sharing) password = kw::json_read::bool_value(kw::json_read::member(*sharing, "password"));
    KWGalleryStartNewDraft(state_, password, sharing.has_value());
    // Read after the new draft has started, so it names that draft and not the one replaced.
    // Without appendOnly the identifier of an earlier draft is cleared.
    state_.appendOnlyDraftID = appendOnly ? state_.draft.identifier() : std::string();
    if (!paths.empty()) {
        // The first path alone decides the source folder and the suggested title, even if later
        // photos lie in other folders.
        state_.draft.setSourceFolder(parent_folder(paths.front()));
        state_.draft.setTitle(KWGallerySuggestedTitleForFolder(state_.draft.sourceFolder()));
    } else {
        state_.draft.setTitle(std::string());
    }
    KWGalleryRecordExcluded(state_, state_.draft.addPaths(paths));
    // Copied after addPaths(), so it holds the photos the draft accepted; the ones left out were
    // recorded in the line above.
    state_.sourceAssets = state_.draft.assets();
    status_->clear();

    if (hooks_.refreshPublishedTargets) hooks_.refreshPublishedTargets(state_.draft.sourceFolder(), false);
    loadFields();
    if (hooks_.loadStudioAndExample) hooks_.loadStudioAndExample();
    if (KWGalleryPhotosStep* photos = photosStep()) photos->reloadPhotosSelecting(-1);
    focusPrimary();
}

void KWGalleryPanel::createWithFolder(const std::string& folder) { (void)createWithFolder(folder, std::string()); }

// Filters are applied only to a draft that opened and is neither published, uploading nor being
// prepared. With pickedOnly false and stars 0 no filter was asked for, and the state's own filters
// are left alone instead of being reset.
void KWGalleryPanel::createWithFolder(const std::string& folder, bool pickedOnly, int stars) {
    if (!createWithFolder(folder, std::string())) return;
    if (!state_.publishedURL.empty() || state_.uploading || state_.preparing) return;
    if (!pickedOnly && stars == 0) return;
    state_.filterPickedOnly = pickedOnly;
    state_.filterStars = stars;
    if (KWGalleryPhotosStep* photos = photosStep()) photos->applyFilters();
}

// Resumes the folder's unpublished draft if one is found, otherwise starts a new one. The files
// are listed and the current draft stored before anything is replaced, so an unreadable folder or
// a failed store leaves the current draft in place.
bool KWGalleryPanel::createWithFolder(const std::string& folder, const std::string& lightroomID) {
    // A share identifier names a folder under the storage root; only a UUID may.
    if (!lightroomID.empty() && !KWGalleryIsUUID(lightroomID)) return false;
    kw::Result<std::vector<std::string>> files = KWGalleryFolderFiles(folder);
    if (!files) {
        showWindow();
        showError(files.error().message);
        return false;
    }
    if (busy_or_discarding(state_)) {
        showWindow();
        return false;
    }
    const std::string key = folder_memory_key(folder);
    if (!storeCurrentBeforeReplacing()) return false;

    std::optional<std::string> existing;
    // A share's draft is looked up by its identifier under the storage root; that of an ordinary
    // folder through the directory remembered in the defaults.
    if (!lightroomID.empty()) existing = KWGalleryLightroomDraftFolder(KWGalleryStorage::root(), lightroomID);
    else existing = kw::Defaults::standard()->stringForKey(key);
    std::optional<KWGalleryDraft> found;
    if (existing && !existing->empty()) {
        // A folder that cannot be read counts as no draft: a new one is made.
        if (KWResult<KWGalleryDraft> opened = KWGalleryDraft::openDirectory(*existing)) found = std::move(opened.value());
    }

    // A share that is already published shows its link instead of becoming a new draft. An
    // ordinary folder whose draft was published passes this branch and gets a new draft below.
    if (!lightroomID.empty() && found && !found->publishedURL().empty()) {
        showWindow();
        KWGalleryEnterDraft(state_, std::move(*found));
        // The URL is read from the state's draft because the found draft has just been moved from.
        state_.publishedURL = state_.draft.publishedURL();
        if (KWGalleryPhotosStep* photos = photosStep()) photos->reloadPhotosSelecting(-1);
        return handOff().showPublishedURL(state_.draft.publishedURL());
    }

    const bool resumed = found && found->publishedURL().empty();
    if (!resumed) {
        // A share without usable files ends here, before a draft is made. An ordinary empty folder
        // goes on and gets a draft without photos.
        if (!lightroomID.empty() && files.value().empty()) return false;
        createWithPaths(files.value());
        if (!lightroomID.empty()) {
            // Replaces the identifier of the new draft with the share's, by which
            // queueLightroomFolder() recognises a share that is already open.
            state_.draft.setIdentifier(lightroomID);
            state_.draft.setTitle(std::string());
        } else {
            // Needed for an empty folder: createWithPaths() clears the title when it gets no
            // paths, and here the folder itself supplies one. The fields are loaded again below
            // because they were filled before this change.
            state_.draft.setTitle(KWGallerySuggestedTitleForFolder(folder));
        }
        loadFields();
    } else {
        showWindow();
        KWGalleryClearDraftState(state_, true);
        KWGalleryEnterDraft(state_, std::move(*found));
        status_->clear();
        loadFields();
        if (hooks_.loadStudioAndExample) hooks_.loadStudioAndExample();
        if (KWGalleryPhotosStep* photos = photosStep()) photos->reloadPhotosSelecting(-1);
    }
    state_.draft.setSourceFolder(folder);
    if (hooks_.refreshPublishedTargets) hooks_.refreshPublishedTargets(folder, resumed);

    if (!store() || state_.draft.directory().empty()) return false;
    // Remembered only after the store succeeded and the draft has a directory, so the key does not
    // lead to a draft that was never written. Shares need no entry, as they are found by
    // identifier.
    if (lightroomID.empty()) kw::Defaults::standard()->setString(key, state_.draft.directory());
    handOff().restoreDelivery();
    refresh();
    return true;
}

// A share already open in the visible wizard completes at once. Otherwise it waits under its
// identifier, and queueing the same identifier again replaces the folder and the completion held
// so far.
void KWGalleryPanel::queueLightroomFolder(const std::string& folder, const std::string& identifier,
                                          std::function<void()> completion) {
    if (!KWGalleryIsUUID(identifier)) return;
    if (state_.draft.identifier() == identifier && !state_.draft.directory().empty() && window_->isVisible()) {
        if (completion) completion();
        return;
    }
    lightroomQueue_[identifier] = LightroomShare{folder, std::move(completion)};
    drainLightroomShares();
}

// Opens at most one share per call and looks again every second while others wait. With A and B
// queued on a closed wizard, A opens at once, and B follows within about a second of the wizard
// being closed, if no work is running.
void KWGalleryPanel::drainLightroomShares() {
    if (lightroomQueue_.empty() || lightroomDrainScheduled_) return;
    // A visible wizard is never replaced by a share: the queue waits until it is closed.
    if (!window_->isVisible() && !busy_or_discarding(state_)) {
        auto first = lightroomQueue_.begin();
        const std::string identifier = first->first;
        LightroomShare share = std::move(first->second);
        // The entry leaves the queue before the draft is created, so a completion that queues
        // another share finds the queue consistent. A share that fails to open is not tried again,
        // and its completion is not called.
        lightroomQueue_.erase(first);
        if (createWithFolder(share.folder, identifier) && share.completion) share.completion();
    }
    if (lightroomQueue_.empty()) return;
    lightroomDrainScheduled_ = true;
    const QPointer<KWGalleryPanel> self(this);
    QTimer::singleShot(1000, this, [self] {
        if (!self) return;
        // Cleared before draining, since drainLightroomShares() returns at once while the flag is
        // set.
        self->lightroomDrainScheduled_ = false;
        self->drainLightroomShares();
    });
}

void KWGalleryPanel::openDraft() {
    if (busy_or_discarding(state_)) {
        showWindow();
        return;
    }
    QFileDialog dialog(window_->isVisible() ? static_cast<QWidget*>(window_) : nullptr, QStringLiteral("Open Draft"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Open Draft"));
    if (const std::optional<std::string> root = KWGalleryStorage::root()) dialog.setDirectory(qpath(*root));
    // exec() runs its own event loop, so work may start while the dialog is open;
    // openDraftDirectory() checks for that again.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    (void)openDraftDirectory(QFile::encodeName(dialog.selectedFiles().front()).toStdString());
}

bool KWGalleryPanel::openDraftDirectory(const std::string& folder) {
    if (busy_or_discarding(state_)) {
        showWindow();
        return false;
    }
    // Stored before the folder is read, so choosing the current draft's own folder reads its
    // latest contents. The state is replaced only after the folder has opened, which keeps the
    // current draft on an error.
    if (!store()) return false;
    KWResult<KWGalleryDraft> opened = KWGalleryDraft::openDirectory(folder);
    showWindow();
    if (!opened) {
        showError(opened.error().message);
        return false;
    }
    KWGalleryClearDraftState(state_, true);
    KWGalleryEnterDraft(state_, std::move(opened.value()));
    status_->clear();
    loadFields();
    if (hooks_.loadStudioAndExample) hooks_.loadStudioAndExample();
    handOff().restoreDelivery();
    if (KWGalleryPhotosStep* photos = photosStep()) photos->reloadPhotosSelecting(-1);
    focusPrimary();
    return true;
}

void KWGalleryPanel::choosePhotosFolder() {
    if (state_.preparing || state_.uploading) return;
    // The dialog is shown with open(), which returns at once, so it lives on the heap and deletes
    // itself when closed. The chosen folder goes through createWithFolder(), whose checks cover
    // work begun in the meantime.
    auto* dialog = new QFileDialog(window_, QStringLiteral("Choose Photos Folder"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Use This Folder"));
    dialog->setToolTip(QStringLiteral("Choose a folder with JPEG, TIFF or RAW photographs."));
    if (const std::string& source = state_.draft.sourceFolder(); !source.empty()) dialog->setDirectory(qpath(source));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<QFileDialog> guard(dialog);
    const QPointer<KWGalleryPanel> self(this);
    connect(dialog, &QFileDialog::accepted, this, [guard, self] {
        if (!guard || !self || guard->selectedFiles().isEmpty()) return;
        self->createWithFolder(QFile::encodeName(guard->selectedFiles().front()).toStdString());
    });
    dialog->open();
}

// Answers whether the application may quit now. False means that running work has been told to
// stop and the quit is still to come.
bool KWGalleryPanel::prepareForQuit() {
    switch (KWGalleryPrepareQuit(state_, KWGalleryStorage::root().has_value())) {
    case KWGalleryLeaveAction::waitForStop:
        // The refresh after the work has stopped carries the quit out.
        handOff().stopRunningWork();
        return false;
    case KWGalleryLeaveAction::goAhead: return true;
    case KWGalleryLeaveAction::store:
        // Every change was stored as it was made, and a store that fails now has shown why;
        // refusing would keep the application open for as long as the failure lasts.
        (void)store();
        return true;
    }
    return true;
}

// Unlike quitting, closing depends on the store: if it fails, the window stays open with the draft
// still in it.
bool KWGalleryPanel::windowShouldClose() {
    switch (KWGalleryPrepareClose(state_)) {
    case KWGalleryLeaveAction::waitForStop:
        handOff().stopRunningWork();
        return false;
    case KWGalleryLeaveAction::goAhead: return true;
    case KWGalleryLeaveAction::store: return store();
    }
    return true;
}
