#pragma once

// Work spread over a fixed number of threads, as the floors run beside a product that
// works on as many.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace bench {

/// Runs `work(i)` for every index below `count` on `threads` threads (at least one), each
/// taking the next index when it is done; answers the milliseconds it took.
template <class Work>
double on_threads_ms(unsigned threads, std::size_t count, const Work& work) {
    std::atomic<std::size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < (threads > 0 ? threads : 1u); ++t)
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) work(i);
        });
    for (auto& worker : workers) worker.join();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

/// The machine's hardware threads, at least one.
inline unsigned hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace bench
