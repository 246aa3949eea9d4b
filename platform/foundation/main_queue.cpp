/*
 * Keeps the process-wide queue pointer and implements an executor pumped by hand. Posted work
 * enters a map sorted by due time and then by a running number; pump() and pumpUntil() take items
 * out through take_due() and run them on the calling thread with mutex_ released. The running
 * number also marks where a pump began: items numbered at or above its limit came later.
 */
#include "platform/foundation/main_queue.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kw {

namespace {

std::atomic<MainQueue*> g_main_queue{nullptr};

}  // namespace

MainQueue* set_main_queue(MainQueue* queue) { return g_main_queue.exchange(queue); }

MainQueue& main_queue() {
    // Pairs with the exchange in set_main_queue(), so a thread that sees the pointer also sees the
    // queue fully built.
    MainQueue* queue = g_main_queue.load(std::memory_order_acquire);
    if (!queue) {
        std::fputs("velmor-select: work posted to the main queue before it exists\n", stderr);
        std::abort();
    }
    return *queue;
}

void post_to_main(std::function<void()> work) { main_queue().post(std::move(work)); }

void PumpableExecutor::post(std::function<void()> work) { enqueue(Clock::now(), std::move(work)); }

void PumpableExecutor::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    // A due time in the past would sort the item ahead of work posted earlier.
    if (delay.count() < 0) delay = std::chrono::milliseconds(0);
    enqueue(Clock::now() + delay, std::move(work));
}

void PumpableExecutor::enqueue(Clock::time_point due, std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        items_.emplace(Key{due, next_++}, std::move(work));
    }
    posted_.notify_all();
}

bool PumpableExecutor::take_due(std::uint64_t limit, std::function<void()>& work) {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    for (auto it = items_.begin(); it != items_.end() && it->first.first <= now; ++it) {
        // Skips and does not stop: the map is sorted by due time, so a newer item without delay
        // can stand before an older delayed one.
        if (it->first.second >= limit) continue;
        work = std::move(it->second);
        items_.erase(it);
        return true;
    }
    return false;
}

std::size_t PumpableExecutor::pump() {
    std::uint64_t limit;
    {
        std::lock_guard lock(mutex_);
        // Work that posts itself again runs once per pump: if next_ is 3 here, the new item gets
        // number 3 or higher and waits.
        limit = next_;
    }
    std::size_t count = 0;
    std::function<void()> work;
    while (take_due(limit, work)) {
        // Run outside the lock: work posts more work.
        work();
        // Destroys what the work captured before the next item is taken, outside the lock.
        work = nullptr;
        ++count;
    }
    return count;
}

bool PumpableExecutor::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        std::uint64_t limit;
        {
            std::lock_guard lock(mutex_);
            // Taken afresh on each pass, so unlike in pump(), work posted by an item can run
            // within the same call.
            limit = next_;
        }
        std::function<void()> work;
        if (take_due(limit, work)) {
            work();
            continue;
        }
        std::unique_lock lock(mutex_);
        auto now = Clock::now();
        // Reached only when nothing was due, so ready work still runs after the deadline.
        if (now >= deadline) return done();
        // Sleep until something is posted, the earliest item falls due or the deadline;
        // and at most 10 ms, since `done()` may turn true through another thread.
        auto wake = std::min(deadline, now + std::chrono::milliseconds(10));
        // Also covers an item posted between take_due() and this lock: its notification has
        // passed, but its due time now limits the sleep.
        if (!items_.empty()) wake = std::min(wake, items_.begin()->first.first);
        std::uint64_t seen = next_;
        // Comparing next_ tells a real post from a spurious wake-up.
        posted_.wait_until(lock, wake, [&] { return next_ != seen; });
    }
}

std::size_t PumpableExecutor::pending() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace kw
