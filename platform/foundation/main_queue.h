#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace kw {

/// Posts work to the thread that runs the application's event loop (the main thread).
/// The Qt-backed implementation lives in the kit; tests use PumpableExecutor.
///
/// Threads: post() and postAfter() may be called from any thread. Work runs on the main
/// thread, one item at a time, in the order posted (delayed work when it falls due).
class MainQueue {
public:
    virtual ~MainQueue() = default;

    /// Runs `work` on the main thread after the current event has been handled, never
    /// inside this call (even when called on the main thread).
    virtual void post(std::function<void()> work) = 0;

    /// Runs `work` on the main thread once `delay` has passed (a negative delay counts as
    /// zero).
    virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

/// Makes `queue` the process's main queue and answers the previous one. Not owned: the
/// caller keeps it alive while it is set. Set it before any thread may post, and unset
/// it (nullptr) only after they have stopped.
MainQueue* set_main_queue(MainQueue* queue);

/// The process's main queue. Calling it before set_main_queue() is a programming error:
/// the process stops with a message rather than losing the work.
MainQueue& main_queue();

/// main_queue().post(work).
void post_to_main(std::function<void()> work);

/// A MainQueue for tests and tools without an event loop: work posted from any thread
/// waits until a thread calls pump() or pumpUntil(), and runs there. Work still queued
/// when the executor is destroyed is dropped.
class PumpableExecutor final : public MainQueue {
public:
    void post(std::function<void()> work) override;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override;

    /// Runs, on the calling thread, the work that is due now and was posted before this
    /// call; work posted meanwhile waits for the next pump. Answers the number run.
    std::size_t pump();

    /// Pumps until `done()` answers true (checked before and after each item, on the
    /// calling thread), sleeping while nothing is due. Answers false when `timeout` passes
    /// first. A generous timeout only guards against a test that would hang.
    bool pumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

    /// Items waiting, due or not.
    std::size_t pending() const;

private:
    using Clock = std::chrono::steady_clock;
    using Key = std::pair<Clock::time_point, std::uint64_t>;  // due time, then order posted

    void enqueue(Clock::time_point due, std::function<void()> work);
    /// Takes the first due item posted before `limit`; false when none.
    bool take_due(std::uint64_t limit, std::function<void()>& work);

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::map<Key, std::function<void()>> items_;
    std::uint64_t next_ = 0;
};

/// Makes a PumpableExecutor the process's main queue for a scope (tests), restoring the
/// previous one on destruction.
class ScopedMainQueue {
public:
    explicit ScopedMainQueue(MainQueue& queue) : previous_(set_main_queue(&queue)) {}
    ~ScopedMainQueue() { set_main_queue(previous_); }
    ScopedMainQueue(const ScopedMainQueue&) = delete;
    ScopedMainQueue& operator=(const ScopedMainQueue&) = delete;

private:
    MainQueue* previous_;
};

}  // namespace kw
