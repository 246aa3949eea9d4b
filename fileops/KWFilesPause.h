#pragma once

#include "fileops/KWFileGuards.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kw {
class OperationQueue;
}

/// The files pause: folder-changing work (moving originals, renaming folders, recovering an
/// interrupted operation) runs while nothing else reads photo files. The pause stops the
/// viewer's and the browser's background work, drains their queues, closes the folder cache
/// under its lock, runs the work on the user-initiated global queue, and brings the browser
/// back on the main queue.

/// A queue the pause drains; `letFinish` queues (the browser's folder listings) are not
/// cancelled, only waited for.
struct KWPausedQueue {
    kw::OperationQueue* queue = nullptr;
    bool letFinish = false;
};

/// What the pause acts on, filled by the application from its controller and browser. It
/// lives (and keeps the browser alive) until the pause's completion ran on the main queue.
class KWFilesPauseHost {
public:
    virtual ~KWFilesPauseHost() = default;
    /// The work the guards consult.
    virtual KWFileWork fileWork() const = 0;
    /// Takes the browser (the attached one, else the one kept behind the photo view),
    /// remembers its active and suspended flags and clears them, advances the browser's and
    /// the controller's generations, empties the controller's decode tasks and cancels the
    /// browser's thumbnail work and photo sort.
    virtual void pauseViewers() = 0;
    /// In order: the controller's decode queue; the browser's queue, source queue, folder
    /// queue (let finish) and sort queue; the capture store's warm and preparation queues.
    /// The folder cache's maintenance queue is added by the pause. Queues that do not exist
    /// are left out.
    virtual std::vector<KWPausedQueue> pausedQueues() = 0;
    /// Restores the remembered flags and clears the browser's tree-checking and
    /// folder-reading flags.
    virtual void resumeViewers() = 0;
    /// After the completion: a browser that is active or suspended refreshes its visible
    /// thumbnails and restarts its background preparation.
    virtual void refreshViewers() = 0;
};

/// The pause's one refusal.
inline constexpr const char* KWFilesPauseRefusal = "Finish the current file operation before changing folders.";

using KWPauseWork = std::function<std::optional<std::string>()>;
using KWPauseDone = std::function<void(std::optional<std::string>)>;

/// Runs `work` inside the files pause and `done` with its result on the main queue. Refuses
/// at once (done on the calling thread with KWFilesPauseRefusal, work never runs) when
/// `recovery` is false and KWFolderFilesBusy, or `recovery` is true and KWFolderFilesActive.
/// Main thread only.
void KWWithFilesPaused(std::shared_ptr<KWFilesPauseHost> host, bool recovery, KWPauseWork work, KWPauseDone done);

/// The pause with recovery false: starting a folder rename, moving originals.
inline void KWWithFolderFilesPaused(std::shared_ptr<KWFilesPauseHost> host, KWPauseWork work, KWPauseDone done) {
    KWWithFilesPaused(std::move(host), false, std::move(work), std::move(done));
}
/// The pause with recovery true: the interrupted-operation notice's retry and OK.
inline void KWWithRecoveryPaused(std::shared_ptr<KWFilesPauseHost> host, KWPauseWork work, KWPauseDone done) {
    KWWithFilesPaused(std::move(host), true, std::move(work), std::move(done));
}
