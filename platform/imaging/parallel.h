#pragma once

// Parallel pixel kernels, internal to kw_imaging. A kernel splits its output into work
// units that write disjoint memory; the units are handed out one at a time from a single
// counter and run by the calling thread and up to concurrency() - 1 pool threads.

#include <cstddef>
#include <functional>

namespace kw::imaging::detail {

/// Runs body(0) ... body(units - 1), each exactly once, concurrently on the calling thread
/// and pool threads, and returns when all have finished. The units must not depend on
/// each other's order and must not throw. `pixelsPerUnit` sizes the job: a thread is worth
/// waking only for about a quarter of a megapixel of work, so small images stay on the
/// calling thread, as does everything when concurrency() is 1. Nested calls are safe: a
/// caller always works on its own units, so it never waits for a thread that waits for it.
void parallelFor(int units, std::size_t pixelsPerUnit, const std::function<void(int)>& body);

}  // namespace kw::imaging::detail
