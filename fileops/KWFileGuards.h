#pragma once

#include <functional>
#include <string>

/// The guards that serialise file work: a command asks whether other file work runs, or an
/// interrupted operation waits for recovery, and refuses with its own notice if so. Main
/// thread only: the two globals are plain values touched there alone.

/// True from the start of a files pause until its completion ran on the main queue.
extern bool KWFolderWorking;
/// Deletion jobs preparing or removing files (Part of the deletion jobs' phases).
extern int KWDeletionWorkers;

/// What the guards read of work owned by the controller and other subsystems; the
/// application fills it from its controller. An unset function answers no.
struct KWFileWork {
    std::function<bool()> batchJobRunning;       // the batch export job runs
    std::function<bool()> fileClipboardRunning;  // a paste or a reviewed transfer runs
    std::function<bool()> copyQueueBusy;         // one-key copies are queued or running
    std::function<bool()> undoingCopy;           // an undo of a copy moves it to the trash
};

bool KWDeletionWorkInProgress();
/// A files pause, a running originals move or deletion work.
bool KWFolderOperationRunning();
/// The originals move or the folder rename store has a journal or a load error.
bool KWFolderRecoveryPending();
/// Any file work runs: the three above, the batch job, the file clipboard, the rename
/// store, the copy queue, an undo of a copy (in this order).
bool KWFolderFilesActive(const KWFileWork& work);
/// KWFolderFilesActive, or the rename store has a load error or an unfinished journal.
bool KWFolderFilesBusy(const KWFileWork& work);
