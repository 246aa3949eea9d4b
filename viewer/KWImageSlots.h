#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

/// A counting semaphore whose waits never time out: the process-wide bound on concurrent
/// image decodes of the viewer and the thumbnail browser together.
///
/// Threads: every member may be called from any thread; wait() blocks, so never call it on
/// the main thread.
class KWImageSemaphore {
public:
    /// A semaphore with `count` free slots (at least 1).
    explicit KWImageSemaphore(std::size_t count);
    KWImageSemaphore(const KWImageSemaphore&) = delete;
    KWImageSemaphore& operator=(const KWImageSemaphore&) = delete;

    /// Blocks until a slot is free and takes it.
    void wait();
    /// Gives one slot back and wakes one waiter. Call it once for every wait().
    void signal();

    /// Slots free now; for diagnostics and tests.
    std::size_t available() const;
    /// The number of slots made at creation.
    std::size_t capacity() const { return capacity_; }

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t available_;
};

/// Holds one slot of a KWImageSemaphore for its lifetime, so that the slot is given back on
/// every way out of a decode, an exception included. Stack object.
class KWImageSlot {
public:
    explicit KWImageSlot(KWImageSemaphore& semaphore) : slots_(semaphore) { slots_.wait(); }
    ~KWImageSlot() { slots_.signal(); }
    KWImageSlot(const KWImageSlot&) = delete;
    KWImageSlot& operator=(const KWImageSlot&) = delete;

private:
    KWImageSemaphore& slots_;
};

/// The number of concurrent image decodes of the process (at least 1): the physical
/// processor cores (1 when they cannot be counted or fewer than 2 are found) passed to the
/// core's kw_thumbnail_workers(). Computed once, thread-safely, on first use.
std::size_t KWImageWorkerCount();

/// The process-wide semaphore with KWImageWorkerCount() slots, made once on first use and
/// never destroyed. Every thumbnail decode of the browser and every photo decode of the
/// viewer holds one slot while it decodes.
KWImageSemaphore& KWImageSlots();

/// Physical processor cores as listed under `cpuRoot` (normally /sys/devices/system/cpu):
/// the distinct (package, core) pairs of the online "cpuN/topology" entries; 0 when none
/// can be read. Exposed for tests with a made-up tree.
std::size_t KWPhysicalCoreCount(const char* cpuRoot);
