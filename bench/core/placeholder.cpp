/*
 * Times kw_is_raw on one fixed path.
 */
#include "core/kw.h"

#include <benchmark/benchmark.h>

static void BM_ThumbnailWorkers(benchmark::State& state) {
    // DoNotOptimize keeps the unused result from being discarded.
    for (auto _ : state) benchmark::DoNotOptimize(kw_is_raw("/p/IMG_0001.CR2"));
}
BENCHMARK(BM_ThumbnailWorkers);
