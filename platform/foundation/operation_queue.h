#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace kw {

/// The order in which a queue starts its waiting operations: higher first, earlier
/// addition first among equals. The values are the customary five levels, so they
/// compare and print as the plain numbers 8, 4, 0, -4 and -8.
enum class QueuePriority : int {
    veryLow = -8,   ///< Background preparation: runs when nothing else waits.
    low = -4,       ///< Prefetch behind the user's position.
    normal = 0,     ///< The default; also the priority of a ticket without an operation.
    high = 4,       ///< Work the user is about to need (the next photos ahead).
    veryHigh = 8,   ///< Work the user is waiting for now.
};

/// How much CPU a worker thread may take from the rest of the desktop, applied as the
/// thread's nice value relative to the process's own (setpriority on the thread).
enum class QualityOfService : int {
    userInteractive,  ///< Same niceness as the process.
    userInitiated,    ///< Same niceness as the process.
    standard,         ///< On a queue: same niceness as the process. On an operation: "not
                      ///< set", the operation runs at its queue's quality of service.
    utility,          ///< Process niceness + 5.
    background,       ///< Process niceness + 10.
};

class OperationQueue;
namespace detail {
struct QueueState;
struct QueueWorker;
}  // namespace detail

/// One unit of queued work and its cancellation token. Shared (std::shared_ptr) between
/// the queue, the code that made it and whoever keeps it in a table by key.
///
/// An operation is either a block operation (made with a block, added to one
/// OperationQueue) or a bare token (made without a block, never queued) that carries a
/// cancelled flag and a priority for code that does not run inside a queue.
///
/// Threads: every accessor may be called from any thread at any time. isCancelled()
/// and queuePriority() are single atomic loads, cheap enough for polling loops.
///
/// Always held by std::shared_ptr (make it with std::make_shared or make()), so that a
/// block can hand its operation on with shared_from_this().
class Operation : public std::enable_shared_from_this<Operation> {
public:
    /// The block receives the operation it runs for, so it can poll isCancelled()
    /// without capturing a pointer to its own operation. It must not let an exception
    /// escape: like any thread function, that ends the process.
    using Block = std::function<void(Operation&)>;

    /// A bare token: no block; cancel() and setQueuePriority() still work.
    Operation() = default;
    /// A block operation.
    explicit Operation(Block block) : block_(std::move(block)) {}
    /// A block operation from a block that takes no arguments.
    template <typename F>
        requires(std::invocable<F&> && !std::invocable<F&, Operation&>)
    explicit Operation(F block) : block_([b = std::move(block)](Operation&) mutable { b(); }) {}

    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    /// std::make_shared<Operation>(block).
    template <typename F>
        requires(std::invocable<std::decay_t<F>&> || std::invocable<std::decay_t<F>&, Operation&>)
    static std::shared_ptr<Operation> make(F&& block) {
        return std::make_shared<Operation>(std::forward<F>(block));
    }

    /// Sets the cancelled flag (it never clears). A waiting operation then never runs its
    /// block but still finishes: its completion block runs, it leaves its queue and
    /// waitUntilFinished() returns. A running block decides itself when to look.
    void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

    /// May change while the operation waits; the queue picks by the value current at the
    /// moment a worker becomes free. Changing it once the operation runs has no effect
    /// on the queue (readers such as the decode budget still see the new value).
    QueuePriority queuePriority() const noexcept {
        return static_cast<QueuePriority>(priority_.load(std::memory_order_acquire));
    }
    void setQueuePriority(QueuePriority priority) noexcept {
        priority_.store(static_cast<int>(priority), std::memory_order_release);
    }

    /// The operation's own quality of service; QualityOfService::standard (the default)
    /// means "as its queue". Read when the operation starts.
    QualityOfService qualityOfService() const noexcept {
        return static_cast<QualityOfService>(qos_.load(std::memory_order_acquire));
    }
    void setQualityOfService(QualityOfService qos) noexcept {
        qos_.store(static_cast<int>(qos), std::memory_order_release);
    }

    /// Free text for tables and diagnostics (the viewer uses its decode key,
    /// "<path>#preview" or "<path>#full").
    std::string name() const;
    void setName(std::string name);

    /// Runs once on the worker thread after the block returned or, for an operation
    /// cancelled before it started, instead of the block; before isFinished() becomes
    /// true. Set it before adding the operation to a queue.
    void setCompletionBlock(std::function<void()> completion);

    /// True while the block runs on a worker thread.
    bool isExecuting() const noexcept { return state_.load(std::memory_order_acquire) == kExecuting; }
    /// True once the block (or the skip of a cancelled operation) and the completion block
    /// are over. Stays true.
    bool isFinished() const noexcept { return state_.load(std::memory_order_acquire) == kFinished; }

    /// Blocks the calling thread until isFinished(). Never returns for an operation that
    /// is never added to a queue; never call it from the operation's own block.
    void waitUntilFinished() const;

private:
    friend class OperationQueue;
    friend struct detail::QueueState;
    friend struct detail::QueueWorker;

    static constexpr int kIdle = 0;       // made, not yet added
    static constexpr int kWaiting = 1;    // in a queue, not started
    static constexpr int kExecuting = 2;  // block running
    static constexpr int kFinished = 3;

    void run_on_worker();  // block (unless cancelled), completion, then finished

    Block block_;
    std::atomic<bool> cancelled_{false};
    std::atomic<int> priority_{static_cast<int>(QueuePriority::normal)};
    std::atomic<int> qos_{static_cast<int>(QualityOfService::standard)};
    std::atomic<int> state_{kIdle};
    std::uint64_t sequence_ = 0;  // arrival order within its queue; guarded by the queue
    mutable std::mutex mutex_;    // guards name_ and completion_
    std::string name_;
    std::function<void()> completion_;
};

/// Runs operations on worker threads: at most maxConcurrentOperationCount() at once (1
/// makes a serial queue that starts operations of equal priority in the order they were
/// added), highest queuePriority() first. Worker threads are started when work arrives
/// and end after about two seconds without work, so an idle queue holds no threads.
/// (Should the system refuse a new thread, the work waits for the next addition.)
///
/// Threads: every member may be called from any thread, including from the blocks of
/// its own operations, except waitUntilAllOperationsAreFinished() (not from its own
/// blocks). The destructor waits for every added operation to finish (waiting ones
/// still run unless cancelled): owners that want them dropped call
/// cancelAllOperations() first.
class OperationQueue {
public:
    /// `maxConcurrent` is clamped to at least 1.
    explicit OperationQueue(int maxConcurrent = 1,
                            QualityOfService qos = QualityOfService::standard,
                            std::string name = {});
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    /// Adds a block operation or a bare token (which then just finishes). Answers false
    /// and changes nothing when the operation was added to a queue before or is null.
    bool addOperation(const std::shared_ptr<Operation>& operation);

    /// Makes a block operation of `block` (taking Operation& or nothing), adds it and
    /// returns it.
    template <typename F>
        requires(std::invocable<std::decay_t<F>&> || std::invocable<std::decay_t<F>&, Operation&>)
    std::shared_ptr<Operation> addOperation(F&& block) {
        auto operation = Operation::make(std::forward<F>(block));
        addOperation(operation);
        return operation;
    }

    /// Cancels every operation that is waiting or running now.
    void cancelAllOperations();

    /// Operations added and not yet finished (waiting + running).
    std::size_t operationCount() const;

    int maxConcurrentOperationCount() const;
    /// Raising it starts waiting work at once; lowering it lets running work finish.
    void setMaxConcurrentOperationCount(int count);

    /// While suspended no operation starts (cancelled ones neither); running ones go on.
    bool isSuspended() const;
    void setSuspended(bool suspended);

    /// Applies to operations whose own quality of service is `standard`, from their start.
    QualityOfService qualityOfService() const;
    void setQualityOfService(QualityOfService qos);

    /// Blocks until operationCount() is 0. A suspended queue with waiting work never
    /// empties: resume it first.
    void waitUntilAllOperationsAreFinished();

    const std::string& name() const { return name_; }

    /// Worker threads alive now (running or lingering idle); for diagnostics and tests.
    std::size_t workerCount() const;

private:
    std::shared_ptr<detail::QueueState> state_;
    std::string name_;
};

/// The process-wide concurrent queues that stand in for the system's global queues, one
/// per quality of service, each running up to max(4, hardware threads) operations at
/// once. Created on first use, never destroyed.
OperationQueue& global_queue(QualityOfService qos);

/// The operation the calling thread's current work serves, as published by the
/// innermost live CurrentOperation scope on this thread; null when none. Decoders read
/// it to tie their memory tickets and early stops to that operation.
std::shared_ptr<Operation> current_operation();

/// Publishes `operation` as this thread's current_operation() for the scope's lifetime
/// and restores the previous one (scopes nest). Stack object: create and destroy it on
/// the same thread.
class CurrentOperation {
public:
    explicit CurrentOperation(std::shared_ptr<Operation> operation);
    ~CurrentOperation();
    CurrentOperation(const CurrentOperation&) = delete;
    CurrentOperation& operator=(const CurrentOperation&) = delete;

private:
    std::shared_ptr<Operation> previous_;
};

}  // namespace kw
