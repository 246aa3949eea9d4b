#pragma once

// One benchmark iteration as the round-by-round benchmarks run it: the output folder
// emptied outside the timing, the work timed, its seconds handed on.

#include "bench/common/folders.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace bench {

/// For every iteration of `state`: empties `out`, times `work()` (which answers an error
/// text, empty on success) and hands its seconds to `record`; a failure skips the
/// benchmark with its text.
template <class Work, class Record>
void timed_rounds_into(benchmark::State& state, const std::string& out, const Work& work, const Record& record) {
    for (auto _ : state) {
        state.PauseTiming();
        fresh_folder(out);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const std::string failure = work();
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        record(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

}  // namespace bench
