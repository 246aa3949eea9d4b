#pragma once

// Parallel pixel kernels, internal to kw_imaging. A kernel splits its output into work
// units that write disjoint memory; the units are handed out one at a time from a single
// counter and run by the calling thread and up to concurrency() - 1 pool threads.

#include <cstddef>
#include <functional>
#include <memory>

namespace kw::imaging::detail {

/// Runs body(0) ... body(units - 1), each exactly once, concurrently on the calling thread
/// and pool threads, and returns when all have finished. The units must not depend on
/// each other's order and must not throw. `pixelsPerUnit` sizes the job: a thread is worth
/// waking only for about a quarter of a megapixel of work, so small images stay on the
/// calling thread, as does everything when concurrency() is 1. Nested calls are safe: a
/// caller always works on its own units, so it never waits for a thread that waits for it.
void parallelFor(int units, std::size_t pixelsPerUnit, const std::function<void(int)>& body);

/// One piece of work handed to a pool thread while the caller goes on with its own; wait()
/// (or destruction) returns once it has run. A task no pool thread has started by then is
/// run by the waiting caller itself, so waiting never depends on a free pool thread; with
/// concurrency() 1 it runs at once on the calling thread. The body must not throw.
class PoolTask {
public:
    explicit PoolTask(std::function<void()> body);
    PoolTask(PoolTask&&) noexcept = default;
    PoolTask& operator=(PoolTask&& other) noexcept;
    PoolTask(const PoolTask&) = delete;
    PoolTask& operator=(const PoolTask&) = delete;
    ~PoolTask();

    void wait();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kw::imaging::detail
