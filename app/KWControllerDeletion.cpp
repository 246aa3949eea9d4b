// The controller's deletion commands and the file clipboard's hooks: a deletion is
// prepared, confirmed in its sheet, carried out, and its removed files leave every list.

#include "app/KWController.h"
#include "export/KWBatchJob.h"

#include "copying/widgets/KWCopyController.h"
#include "app/KWMenuModel.h"
#include "app/KWPhotoViewInterface.h"
#include "platform/foundation/announce_folder.h"
#include "browser/KWThumbnailBrowser.h"
#include "fileops/widgets/KWDeletionDialog.h"
#include "fileops/KWFileClipboard.h"
#include "fileops/KWFileDeletion.h"
#include "fileops/KWFileGuards.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"
#include "viewer/KWPhotoNavigator.h"
#include "viewer/widgets/KWView.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

#include <set>

namespace {

const QString kPreparingDeletion = QString::fromUtf8("Preparing selected files\u2026");

}  // namespace

KWFileClipboard* KWController::fileClipboard() const {
    return fileClipboard_ != nullptr ? fileClipboard_ : &KWFileClipboard::shared();
}

void KWController::connectDeletion() {
    const QPointer<KWController> self(this);
    services_.canDeletePhotos = [self] { return self && self->canDeletePhotos(); };
    services_.menuActions[KWMenuAction::deletePhotos] = [self](int) {
        if (self) self->requestDeletionOfPaths(self->deletionPaths(), false);
    };
    services_.menuActions[KWMenuAction::permanentlyDeletePhotos] = [self](int) {
        if (self) self->requestDeletionOfPaths(self->deletionPaths(), true);
    };
    services_.menuActions[KWMenuAction::transferDetails] = [self](int) {
        if (self && self->attachedBrowser_) self->attachedBrowser_->showTransferDetails();
    };
    services_.fileTransfersRunning = [self] { return self && self->fileClipboard()->running(); };
    // Files a paste moved: the viewer's list follows them, once per paste.
    auto applied = std::make_shared<std::shared_ptr<const std::vector<KWClipboardTransfer>>>();
    services_.fileTransfersChanged = [self, applied](const kw::Notification& note) {
        if (!self || note.object != self->fileClipboard()) return;
        const auto results = self->fileClipboard()->transfers();
        if (!results || results == *applied) return;
        *applied = results;
        std::map<std::string, std::string> moves;
        for (const KWClipboardTransfer& result : *results)
            if (result.moved && result.destination) moves[result.source] = *result.destination;
        if (!moves.empty()) self->applyRenames(moves);
    };
    services_.afterFileTransfers = [self](std::function<void()> work) {
        if (!self) return;
        self->fileClipboard()->queue().addOperation([work = std::move(work)] { work(); });
    };
}

std::vector<std::string> KWController::deletionPaths() const {
    if (browserActive() && attachedBrowser_) return attachedBrowser_->selectedFilePaths();
    const QString shown = current();
    if (!shown.isEmpty()) return {shown.toStdString()};
    return {};
}

bool KWController::canDeletePhotos() const {
    if (!window_ || KWAttachedSheet(window_.get()) != nullptr || choosing_ || deletionJob_) return false;
    QWidget* focus = window_->focusWidget();
    if (qobject_cast<QLineEdit*>(focus) != nullptr || qobject_cast<QTextEdit*>(focus) != nullptr ||
        qobject_cast<QPlainTextEdit*>(focus) != nullptr)
        return false;
    if (KWFolderRecoveryPending()) return false;
    return !deletionPaths().empty();
}

void KWController::requestDeletionOfPaths(const std::vector<std::string>& paths, bool permanent) {
    if (paths.empty() || !canDeletePhotos()) return;
    auto job = KWFileDeletionJob::create();
    job->permanent = permanent;
    deletionJob_ = job;
    showNotice(kPreparingDeletion);
    const QPointer<KWController> self(this);
    job->preparePaths(paths, [self, job] {
        if (!self || self->deletionJob_ != job) return;
        const auto& plan = job->plan();
        if (plan && plan->errors.empty() && !plan->groups.empty()) {
            if (KWConfirmFileDeletion(*self->defaults_, job->permanent)) self->confirmPreparedDeletion();
            else self->executePreparedDeletion();
            return;
        }
        self->deletionJob_.reset();
        self->showNotice(QString::fromStdString(plan && !plan->errors.empty() ? plan->errors.front()
                                                                              : "No files are available to delete."));
    });
}

void KWController::confirmPreparedDeletion() {
    const std::shared_ptr<KWFileDeletionJob> job = deletionJob_;
    if (!job) return;
    if (!window_ || KWAttachedSheet(window_.get()) != nullptr || choosing_) {
        deletionJob_.reset();
        showNotice("Close the current dialog before deleting.");
        return;
    }
    deletionDialog_ = std::make_unique<KWDeletionDialog>();
    const QPointer<KWController> self(this);
    const bool shown = deletionDialog_->presentForWindow(
        window_.get(), *job->plan(), job->permanent, [self, job](bool confirmed, bool suppress) {
            if (!self || self->deletionJob_ != job) return;
            // The dialog is still on the stack that called this: it goes a turn later.
            if (self->deletionDialog_) self->deletionDialog_.release()->deleteLater();
            if (!confirmed) {
                self->deletionJob_.reset();
                self->withdrawNotice(kPreparingDeletion);
                return;
            }
            if (suppress) {
                self->defaults_->setBool(job->permanent ? KWConfirmPermanentDeleteKey : KWConfirmMoveToTrashKey, false);
            }
            self->executePreparedDeletion();
        });
    if (!shown) {
        deletionDialog_.reset();
        deletionJob_.reset();
        showNotice("Close the current dialog before deleting.");
    }
}

void KWController::executePreparedDeletion() {
    const std::shared_ptr<KWFileDeletionJob> job = deletionJob_;
    if (!job || job->running()) return;
    showNotice(job->permanent ? "Deleting selected files…" : "Moving selected files to Trash…");
    const QPointer<KWController> self(this);
    job->executeWithCompletion([self, job] {
        if (!self || self->deletionJob_ != job) return;
        self->applyDeletedPaths(job->removed());
        self->deletionJob_.reset();
        const unsigned long count = job->removed().size();
        if (!job->errors().empty()) {
            self->showNotice(QString("%1 file(s) removed. Some files were kept: %2")
                                 .arg(count)
                                 .arg(QString::fromStdString(job->errors().front())));
        } else {
            self->showNotice(QString("%1 file(s) %2.").arg(count).arg(job->permanent ? "permanently deleted"
                                                                                      : "moved to Trash"));
        }
    });
}

void KWController::applyDeletedPaths(const std::vector<std::string>& list) {
    if (list.empty()) return;
    const std::set<std::string> removed(list.begin(), list.end());

    // 1-3. The viewer's list, its decodes and its caches.
    bool currentRemoved = false;
    if (navigator_) currentRemoved = navigator_->removePaths(removed);
    for (const std::string& path : removed) {
        if (thumbnailCache_) thumbnailCache_->removeObjectForKey(path);
    }
    if (thumbnailStore_) thumbnailStore_->invalidatePaths(std::vector<std::string>(removed.begin(), removed.end()));

    // 4. Copies that were deleted can no longer be undone. (The saved copy history follows
    // once it is kept by the copying subsystem: connect its removal here.)
    copying_->forgetDeletedCopies(removed);

    // 5. The clipboard and the batch queue.
    fileClipboard()->forgetPaths(removed);
    const std::shared_ptr<KWBatchState>& batch = exporting_->batchQueue();
    if (batch && std::erase_if(batch->paths, [&](const std::string& path) { return removed.count(path) != 0; }) &&
        batch->changed)
        batch->changed();

    // 6. Both browsers, each once.
    const std::uint64_t generation = navigator_ ? navigator_->generation() : 0;
    std::set<KWThumbnailBrowser*> done;
    for (const auto& browser : {attachedBrowser_, retainedBrowser_}) {
        if (!browser || !done.insert(browser.get()).second) continue;
        browser->applyDeletedPaths(removed, generation, currentRemoved);
    }

    // 7. The photo to show next.
    if (currentRemoved && navigator_) {
        if (navigator_->paths().empty() || browserActive()) {
            if (view_ != nullptr) view_->redraw();
            if (window_ && !browserActive()) {
                window_->setWindowTitle("Velmor Select");
                if (services_.showThumbnails) services_.showThumbnails();
            }
        } else {
            navigator_->showCurrent();
        }
    }

    // 8. Folders changed on disk.
    std::set<std::string> folders;
    for (const std::string& path : removed) {
        const auto slash = path.rfind('/');
        if (slash != std::string::npos) folders.insert(slash == 0 ? std::string("/") : path.substr(0, slash));
    }
    for (const std::string& folder : folders) KWAnnounceFolder(folder);
    copying_->refreshCopyMarker();
    if (view_ != nullptr) view_->redraw();
}
