/*
 * Answers whether file work is running or waiting for recovery, by combining two global values,
 * the recovery stores and the callbacks in KWFileWork. The checks nest: busy includes active, and
 * active includes a running folder operation, so a condition added to an inner check also blocks
 * callers of the outer ones.
 */
#include "fileops/KWFileGuards.h"

#include "fileops/KWRecoveryJournal.h"

bool KWFolderWorking = false;
int KWDeletionWorkers = 0;

namespace {

bool yes(const std::function<bool()>& question) { return question && question(); }

std::shared_ptr<KWRecoveryJournalStore> store(KWRecoveryKind kind) { return KWRecoveryStores::shared().store(kind); }

// A load error counts as pending even with a null journal; a missing store counts as nothing
// pending.
bool pending(KWRecoveryKind kind) {
    auto found = store(kind);
    return found && (!found->journal().is_null() || found->loadError());
}

}  // namespace

bool KWDeletionWorkInProgress() { return KWDeletionWorkers != 0; }

bool KWFolderOperationRunning() {
    auto originals = store(KWRecoveryKind::originalsMove);
    return KWFolderWorking || (originals && originals->running()) || KWDeletionWorkInProgress();
}

bool KWFolderRecoveryPending() {
    return pending(KWRecoveryKind::originalsMove) || pending(KWRecoveryKind::folderRename);
}

bool KWFolderFilesActive(const KWFileWork& work) {
    if (KWFolderOperationRunning()) return true;
    if (yes(work.batchJobRunning) || yes(work.fileClipboardRunning)) return true;
    auto rename = store(KWRecoveryKind::fileRename);
    if (rename && rename->running()) return true;
    return yes(work.copyQueueBusy) || yes(work.undoingCopy);
}

bool KWFolderFilesBusy(const KWFileWork& work) {
    if (KWFolderFilesActive(work)) return true;
    auto rename = store(KWRecoveryKind::fileRename);
    return rename && rename->interrupted();
}
