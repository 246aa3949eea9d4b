/*
 * Carries a deletion from request to updated lists: a job plans the files, a sheet confirms them
 * unless the setting says otherwise, the job removes them, and the host's lists and the folders'
 * watchers are told. `job_` is the state that ties the steps together: it is set while a deletion
 * is under way, which blocks another, and the callbacks compare it with the job they captured and
 * do nothing if it has changed. Paths that end a deletion reset `job_`, or no further one could
 * start.
 */
#include "fileops/widgets/KWDeletionController.h"

#include "fileops/KWFileDeletion.h"
#include "fileops/KWFileGuards.h"
#include "fileops/widgets/KWDeletionDialog.h"
#include "platform/foundation/announce_folder.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QTextEdit>
#include <QWidget>

namespace {

// Shared because withdrawNotice() takes a notice back by its text: showing and withdrawing must
// use the same string.
const std::string kPreparingDeletion = "Preparing selected files\u2026";

}  // namespace

KWDeletionController::KWDeletionController(KWDeletionHost& host, QObject* parent) : QObject(parent), host_(host) {}

KWDeletionController::~KWDeletionController() = default;

bool KWDeletionController::canDeletePhotos() const {
    QWidget* window = host_.deletionWindow();
    if (window == nullptr || KWAttachedSheet(window) != nullptr || host_.choosingInWindow() || job_) return false;
    // While text is being edited, the command stays off so that a key meant for the text cannot
    // delete photos. With nothing focused the casts give null and the test passes.
    QWidget* focus = window->focusWidget();
    if (qobject_cast<QLineEdit*>(focus) != nullptr || qobject_cast<QTextEdit*>(focus) != nullptr ||
        qobject_cast<QPlainTextEdit*>(focus) != nullptr)
        return false;
    if (KWFolderRecoveryPending()) return false;
    return !host_.deletionPaths().empty();
}

void KWDeletionController::requestDeletionOfPaths(const std::vector<std::string>& paths, bool permanent) {
    if (paths.empty() || !canDeletePhotos()) return;
    auto job = KWFileDeletionJob::create();
    job->permanent = permanent;
    // Stored before the preparation starts, since its callback ignores a job that is not the
    // current one.
    job_ = job;
    host_.showNotice(kPreparingDeletion);
    const QPointer<KWDeletionController> self(this);
    job->preparePaths(paths, [self, job] {
        if (!self || self->job_ != job) return;
        const auto& plan = job->plan();
        // A single planning error stops the whole deletion, even if other groups could be removed.
        // Only a plan without errors and with at least one group goes on.
        if (plan && plan->errors.empty() && !plan->groups.empty()) {
            if (KWConfirmFileDeletion(self->host_.deletionDefaults(), job->permanent)) self->confirmPreparedDeletion();
            else self->executePreparedDeletion();
            return;
        }
        // `plan` refers into the job, which the callback's own pointer keeps alive past this
        // reset.
        self->job_.reset();
        self->host_.showNotice(plan && !plan->errors.empty() ? plan->errors.front()
                                                             : "No files are available to delete.");
    });
}

void KWDeletionController::confirmPreparedDeletion() {
    const std::shared_ptr<KWFileDeletionJob> job = job_;
    if (!job) return;
    QWidget* window = host_.deletionWindow();
    // Checked again because the preparation took time, in which another sheet or chooser may have
    // opened.
    if (window == nullptr || KWAttachedSheet(window) != nullptr || host_.choosingInWindow()) {
        job_.reset();
        host_.showNotice("Close the current dialog before deleting.");
        return;
    }
    dialog_ = std::make_unique<KWDeletionDialog>();
    const QPointer<KWDeletionController> self(this);
    const bool shown = dialog_->presentForWindow(
        window, *job->plan(), job->permanent, [self, job](bool confirmed, bool suppress) {
            if (!self || self->job_ != job) return;
            // The dialog is still on the stack that called this: it goes a turn later.
            if (self->dialog_) self->dialog_.release()->deleteLater();
            if (!confirmed) {
                self->job_.reset();
                // Takes back only the preparing notice; a newer message stays.
                self->host_.withdrawNotice(kPreparingDeletion);
                return;
            }
            // Each kind of deletion has its own setting, so switching off the question for Trash
            // leaves permanent deletion asking.
            if (suppress) {
                self->host_.deletionDefaults().setBool(
                    job->permanent ? KWConfirmPermanentDeleteKey : KWConfirmMoveToTrashKey, false);
            }
            self->executePreparedDeletion();
        });
    if (!shown) {
        dialog_.reset();
        job_.reset();
        host_.showNotice("Close the current dialog before deleting.");
    }
}

void KWDeletionController::executePreparedDeletion() {
    const std::shared_ptr<KWFileDeletionJob> job = job_;
    // Both guards matter as this method is public: without a job there is nothing to carry out,
    // and a running one must not be started twice.
    if (!job || job->running()) return;
    host_.showNotice(job->permanent ? "Deleting selected files…" : "Moving selected files to Trash…");
    const QPointer<KWDeletionController> self(this);
    job->executeWithCompletion([self, job] {
        if (!self || self->job_ != job) return;
        // Done while `job_` is still set, so canDeletePhotos() answers no until the lists have
        // dropped the removed files. It also runs after a partial failure, with just the files
        // that did go.
        self->applyDeletedPaths(job->removed());
        self->job_.reset();
        const unsigned long count = job->removed().size();
        if (!job->errors().empty()) {
            self->host_.showNotice(QString("%1 file(s) removed. Some files were kept: %2")
                                       .arg(count)
                                       .arg(QString::fromStdString(job->errors().front()))
                                       .toStdString());
        } else {
            self->host_.showNotice(QString("%1 file(s) %2.")
                                       .arg(count)
                                       .arg(job->permanent ? "permanently deleted" : "moved to Trash")
                                       .toStdString());
        }
    });
}

void KWDeletionController::applyDeletedPaths(const std::vector<std::string>& list) {
    if (list.empty()) return;
    // As a set, a path listed twice is handled once.
    const std::set<std::string> removed(list.begin(), list.end());

    // The viewer first: the browsers read whether its photo went.
    const bool currentRemoved = host_.removeFromViewer(removed);
    host_.forgetRemovedFiles(removed);
    host_.removeFromBrowsers(removed, currentRemoved);

    // Folders changed on disk.
    std::set<std::string> folders;
    for (const std::string& path : removed) {
        const auto slash = path.rfind('/');
        // The parent folder is the text before the last slash: "/a/b.jpg" gives "/a", and "/b.jpg"
        // gives "/", where the cut would leave nothing. A path without a slash names no folder.
        // Collected in a set, so ten files from one folder announce it once.
        if (slash != std::string::npos) folders.insert(slash == 0 ? std::string("/") : path.substr(0, slash));
    }
    for (const std::string& folder : folders) KWAnnounceFolder(folder);
    host_.deletionApplied();
}
