#pragma once

// The browser's thumbnail work in one place: the task tables, the two queues they run on,
// the background spiral, the waiting labels and the photos whose thumbnail failed. The
// browser decides what to ask for; the pipeline keeps track of what is asked. Main thread
// only (the queues run their operations on their own threads).

#include "browser/thumbnails/KWThumbnailTasks.h"
#include "platform/foundation/operation_queue.h"

#include <cstddef>
#include <memory>
#include <set>
#include <string>

class KWThumbnailPipeline {
public:
    using Tasks = KWTaskTable<kw::Operation>;

    /// The decode queue (4 at a time) and the source queue (one per image slot), both at
    /// utility quality of service.
    KWThumbnailPipeline();
    /// Cancels both queues and waits for their running operations.
    ~KWThumbnailPipeline();
    KWThumbnailPipeline(const KWThumbnailPipeline&) = delete;
    KWThumbnailPipeline& operator=(const KWThumbnailPipeline&) = delete;

    /// Where first stages (store reads, embedded previews) and prefetches run. The queues
    /// are thread-safe objects of their own: a pipeline seen as const still lends them (to
    /// be paused or drained).
    kw::OperationQueue& queue() const { return *queue_; }
    /// Where the second stages that read a photo's pixels run.
    kw::OperationQueue& sourceQueue() const { return *sourceQueue_; }

    /// Visible work, the second stages of any work, background work and prefetches, by
    /// path.
    Tasks& tasks() { return tasks_; }
    Tasks& sourceTasks() { return sourceTasks_; }
    Tasks& backgroundTasks() { return backgroundTasks_; }
    Tasks& prefetchTasks() { return prefetchTasks_; }
    const Tasks& tasks() const { return tasks_; }
    const Tasks& backgroundTasks() const { return backgroundTasks_; }
    const Tasks& prefetchTasks() const { return prefetchTasks_; }

    KWBackgroundPreparation& background() { return background_; }
    const KWBackgroundPreparation& background() const { return background_; }
    KWPendingLabels& pending() { return pending_; }
    /// Paths whose thumbnail could not be made in the current folder.
    std::set<std::string>& failed() { return failed_; }
    const std::set<std::string>& failed() const { return failed_; }

    bool hasTaskForPath(const std::string& path) const { return tasks_.count(path) > 0; }
    /// Visible work and second stages in flight.
    std::size_t taskCount() const { return tasks_.size() + sourceTasks_.size(); }
    std::size_t backgroundTaskCount() const { return backgroundTasks_.size(); }

    /// Cancels everything queued or running on both queues and forgets every task and
    /// waiting label; the failed set and the background spiral stay.
    void cancelAll();
    /// Cancels everything on both queues, leaving the tables to the hand-backs.
    void cancelQueues();

private:
    Tasks tasks_;
    Tasks sourceTasks_;
    Tasks backgroundTasks_;
    Tasks prefetchTasks_;
    KWPendingLabels pending_;
    std::set<std::string> failed_;
    KWBackgroundPreparation background_;
    // Last, so that they stop before the tables go.
    std::unique_ptr<kw::OperationQueue> sourceQueue_;
    std::unique_ptr<kw::OperationQueue> queue_;
};
