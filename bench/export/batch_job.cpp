// The whole batch job on generated 24-megapixel camera JPEGs (2048 px JPEG, quality 85):
// images per second of the job beside its floor, measured in the same rounds: the export
// floor's bare decode, Lanczos-3 and encode of the same photos on as many threads as the
// job has workers. The engine's single-image rate on one thread times the worker count is
// printed beside them as the rate the job would reach if its workers never slowed each
// other.
//
// KW_BENCH_BATCH_FILES sets the number of photos (default 100).

#include "bench/export/batch_job.h"

#include "bench/common/camera_jpegs.h"
#include "bench/common/environment.h"
#include "bench/common/folders.h"
#include "bench/common/export_floor.h"
#include "bench/common/parallel.h"
#include "bench/common/load.h"
#include "bench/common/statistics.h"
#include "export/KWBatchJob.h"
#include "export/KWExportPipeline.h"
#include "export/KWImageWriting.h"
#include "platform/foundation/main_queue.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

std::size_t wantedPhotos() { return bench::environment_number("KW_BENCH_BATCH_FILES", 100); }

struct BatchPhotos {
    std::string base;
    std::vector<std::string> paths;
};

const BatchPhotos& batchPhotos() {
    static const kw_test::TempFolder scratch;
    static const BatchPhotos made = [] {
        BatchPhotos p;
        p.base = scratch.path();
        p.paths = bench::generate_camera_jpegs(p.base + "/photos", wantedPhotos());
        return p;
    }();
    return made;
}

KWResizeOptions recipe() {
    KWResizeOptions r;
    r.pixels = 2048;
    r.quality = 85;
    r.outputFolder = batchPhotos().base + "/out";
    return r;
}

struct Figures {
    std::vector<double> jobRate, singleRate, scaledRate, floorRate, load;
    unsigned workers = 0;
};

Figures& figures() {
    static Figures f;
    return f;
}

void fresh(const std::string& path) { bench::fresh_folder(path); }

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The engine alone on one thread, a handful of the same photos.
void BM_SingleImage(benchmark::State& state) {
    const KWResizeOptions r = recipe();
    const std::size_t n = std::min<std::size_t>(6, batchPhotos().paths.size());
    for (auto _ : state) {
        state.PauseTiming();
        fresh(*r.outputFolder);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < n; ++i) {
            const std::string& source = batchPhotos().paths[i];
            auto image = KWResizeImage(source, r);
            if (!image) return state.SkipWithError(image.error().message.c_str());
            const auto written = KWWriteImageMetadata(*image, *r.outputFolder + "/" + std::to_string(i) + ".jpg", r,
                                                      KWExportMetadata(source, *image));
            if (!written) return state.SkipWithError(written.error().message.c_str());
        }
        const double rate = double(n) / secondsSince(start);
        figures().singleRate.push_back(rate);
        state.counters["images_per_s"] = rate;
    }
}

void BM_BatchJob(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        fresh(*recipe().outputFolder);
        kw::PumpableExecutor main;
        kw::ScopedMainQueue scope(main);
        auto job = std::make_shared<KWBatchJob>();
        job->paths = batchPhotos().paths;
        job->options = recipe();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        job->start();
        main.pumpUntil([&] { return !job->running.load(); }, std::chrono::hours(1));
        const double seconds = secondsSince(start);
        // The workers hand their last hold of the job to the main queue as they end, after
        // the job stopped running: the queue must see them all before it goes.
        main.pumpUntil([&] { return job.use_count() == 1; }, std::chrono::minutes(1));
        if (job->succeeded != job->paths.size()) {
            const std::string why = job->errors.empty() ? "not every photo was saved" : job->errors.front();
            return state.SkipWithError(why.c_str());
        }
        const double rate = double(job->paths.size()) / seconds;
        figures().jobRate.push_back(rate);
        figures().load.push_back(bench::load_one_minute());
        figures().workers = job->workers;
        if (!figures().singleRate.empty()) figures().scaledRate.push_back(figures().singleRate.back() * job->workers);
        state.counters["images_per_s"] = rate;
        state.counters["workers"] = job->workers;
        state.counters["photos"] = double(job->paths.size());
    }
}

// The floor on the job's worker count (the count of the round before; the machine's cores
// less one before any job ran).
void BM_BatchFloor(benchmark::State& state) {
    const unsigned workers = figures().workers > 0 ? figures().workers
                                                    : std::max(1u, std::thread::hardware_concurrency() - 1);
    const std::string out = batchPhotos().base + "/floor";
    for (auto _ : state) {
        state.PauseTiming();
        fresh(out);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        std::atomic<bool> failed{false};
        bench::on_threads_ms(workers, batchPhotos().paths.size(), [&](std::size_t i) {
            if (!bench::export_floor_jpeg(batchPhotos().paths[i], out + "/" + std::to_string(i) + ".jpg")) failed = true;
        });
        if (failed) return state.SkipWithError("the floor could not decode or encode a photo");
        const double rate = double(batchPhotos().paths.size()) / secondsSince(start);
        figures().floorRate.push_back(rate);
        state.counters["images_per_s"] = rate;
        state.counters["threads"] = workers;
    }
}

using bench::median;

}  // namespace

void registerBatchJobRounds(std::size_t rounds) {
    std::fprintf(stderr, "export bench: generating %zu camera JPEGs of 6000 x 4000 for the batch job...\n",
                 wantedPhotos());
    (void)batchPhotos();
    for (std::size_t r = 0; r < rounds; ++r) {
        const std::string round = "/round:" + std::to_string(r + 1);
        benchmark::RegisterBenchmark(("BatchJob/single_image_one_thread" + round).c_str(), BM_SingleImage)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("BatchJob/whole_job" + round).c_str(), BM_BatchJob)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("BatchJob/floor" + round).c_str(), BM_BatchFloor)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
}

void printBatchJobSummary() {
    const Figures& f = figures();
    std::printf("\nbatch job, median images per second over the rounds (%zu photos, %u workers, load %.1f-%.1f):\n",
                batchPhotos().paths.size(), f.workers,
                f.load.empty() ? 0.0 : *std::min_element(f.load.begin(), f.load.end()),
                f.load.empty() ? 0.0 : *std::max_element(f.load.begin(), f.load.end()));
    std::printf("  %-26s %8.2f\n", "whole job", median(f.jobRate));
    std::printf("  %-26s %8.2f  (bare decode, Lanczos-3, encode on %u threads)\n", "floor", median(f.floorRate),
                f.workers);
    std::printf("  %-26s %8.2f  (single image %.2f x %u workers, computed: no floor)\n", "single image scaled",
                median(f.scaledRate),
                median(f.singleRate), f.workers);
    if (median(f.jobRate) > 0)
        std::printf("  %-26s %8.2fx\n", "job time / floor time", median(f.floorRate) / median(f.jobRate));
}
