// Planning the renames of a 10,000-photo shoot from three cameras, as the rename panel
// replans on every change: the final plan (folder listing, every target and source checked
// on disk, move records) with counter and with date names, and the live preview of a clock
// drag built on that plan. Each is timed interleaved with its floor over the same records:
// sorting them by corrected time and formatting their new names, and for final plans also
// one lstat of every file (the identity every move record carries).
//
// Camera 1 shoots RAW+JPEG pairs (one family of two files), camera 2 JPEG, camera 3 RAW
// with an XMP sidecar for every tenth photo. KW_BENCH_FILES sets the number of photos.

#include "bench/common/bench_count.h"
#include "bench/rename/plan_floor.h"
#include "rename/KWCaptureFormatter.h"
#include "rename/KWRenamePlanner.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kCameras[] = {"Canon\x1f" "Canon EOS R5\x1f" "0123", "Canon\x1f" "Canon EOS R6\x1f" "0456",
                                    "NIKON\x1f" "NIKON Z 6\x1f"};

std::size_t photo_count() { return KWBenchCount("KW_BENCH_FILES", 10'000); }

struct Shoot {
    const kw_test::TempFolder scratch;
    std::string folder = scratch.path();
    std::vector<KWCapture> captures;

    Shoot() {
        const std::size_t count = photo_count();
        std::map<std::string, KWCapture> records;
        std::vector<std::string> paths;
        auto touch = [&](const std::string& name) { std::ofstream(folder + "/" + name) << name; };
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t camera = i % 3;
            char stem[32];
            std::snprintf(stem, sizeof stem, "%s_%05zu", camera == 2 ? "DSC" : "IMG", i);
            const std::string head = std::string(stem) + (camera == 1 ? ".JPG" : camera == 0 ? ".CR3" : ".NEF");
            touch(head);
            if (camera == 0) touch(std::string(stem) + ".JPG");
            if (camera == 2 && i % 10 == 2) touch(std::string(stem) + ".xmp");
            KWCapture capture;
            capture.path = folder + "/" + head;
            capture.camera = kCameras[camera];
            // Three bodies shooting the same day, each clock reading differently, every
            // hundredth photo undated, a few photos in the same second.
            if (i % 100 != 50) {
                capture.wallTime = 1714571000.0 + double((i * 7919) % 36'000) + double(i % 7) * 0.1 +
                                   double(camera) * 95.0;
                if (camera != 2) capture.zone = 120;
            }
            paths.push_back(capture.path);
            records.emplace(capture.path, std::move(capture));
        }
        captures = KWReadCapturesWithReader(paths, [&](const std::string& path) -> std::optional<KWCapture> {
            return records.at(path);
        });
    }
};

const Shoot& shoot() {
    static const Shoot made;
    return made;
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Times `plan` and its floor alternately and reports both per run, and their ratio.
template <class Plan>
void interleaved(benchmark::State& state, Plan plan, const KWRenameSettings& settings, bool dated, bool stat) {
    const auto& captures = shoot().captures;
    double planned = 0, floor = 0;
    std::size_t files = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const KWRenamePlan result = plan();
        planned += ms_since(start);
        if (result.error) state.SkipWithError(result.error->c_str());
        files = result.names.size();
        start = Clock::now();
        benchmark::DoNotOptimize(bench::sort_and_name(captures, settings, dated, stat));
        floor += ms_since(start);
    }
    const double runs = double(state.iterations());
    state.counters["photos"] = double(captures.size());
    state.counters["files"] = double(files);
    state.counters["plan_ms"] = planned / runs;
    state.counters["floor_ms"] = floor / runs;
    state.counters["plan_per_floor"] = floor > 0 ? planned / floor : 0;
}

void BM_FinalPlanCounterNames(benchmark::State& state) {
    const KWRenameSettings settings;
    interleaved(state, [&] { return KWPlanRename(shoot().captures, settings); }, settings, false, true);
}
BENCHMARK(BM_FinalPlanCounterNames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FinalPlanDateNames(benchmark::State& state) {
    KWRenameSettings settings;
    settings.dateNames = settings.omitCounter = true;
    interleaved(state, [&] { return KWPlanRename(shoot().captures, settings); }, settings, true, true);
}
BENCHMARK(BM_FinalPlanDateNames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewWhileDraggingAClock(benchmark::State& state) {
    KWRenameSettings settings;
    const KWRenamePlan base = KWPlanRename(shoot().captures, settings);
    settings.offsets[kCameras[2]] = -37.5;
    interleaved(state, [&] { return KWPreviewRename(shoot().captures, settings, &base); }, settings, false, false);
}
BENCHMARK(BM_PreviewWhileDraggingAClock)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
