// RAW export on all cores: a 24-megapixel Bayer DNG written with libtiff (a test chart: a
// zone plate, colour bars and a grey ramp, mosaicked as an RGGB sensor records it) exported
// with Convert RAW to 2048 px JPEG quality 85 in sRGB, one photo per core at a time; beside
// dcraw_emu developing each photo to an 8-bit sRGB TIFF and vipsthumbnail making the same
// JPEG of it (one process per core, each with one vips thread), and beside LibRaw's own
// development alone (open, unpack, process, output image) with the options the export
// gives it, on as many threads. The rounds run interleaved with the JPEG rounds.
//
// KW_BENCH_RAW_FILES sets the number of photos (default the cores); the files are links to
// one DNG, so the page cache holds one file whatever the count.

#include "bench/export/raw_export.h"

#include "bench/common/environment.h"
#include "bench/common/folders.h"
#include "bench/common/libraw_floor.h"
#include "bench/common/parallel.h"
#include "bench/common/processes.h"
#include "bench/common/rounds.h"
#include "bench/common/timed_rounds.h"

#include "export/KWExportPipeline.h"
#include "export/KWImageWriting.h"
#include "export/KWResizeOptions.h"
#include "tests/platform/imaging/dng_writer.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

unsigned cores() { return bench::hardware_threads(); }

std::size_t wantedRaws() { return bench::environment_number("KW_BENCH_RAW_FILES", cores()); }

constexpr int kWidth = 6000, kHeight = 4000;

float chart(int x, int y, int colour) {
    if (x < kWidth / 2) {
        // Rings whose frequency rises from the centre to a quarter cycle per pixel at the
        // zone's edge.
        const double cx = x - kWidth / 4.0, cy = y - kHeight / 2.0;
        const double k = M_PI / (kWidth / 2.0);
        return float(0.45 + 0.4 * std::cos(k * (cx * cx + cy * cy) / 2.0));
    }
    const int bar = (y * 8) / kHeight;
    if (bar == 7) return float(x - kWidth / 2) / float(kWidth / 2);
    static const float kBars[7][3] = {{0.8f, 0.1f, 0.1f}, {0.1f, 0.7f, 0.1f}, {0.1f, 0.1f, 0.8f}, {0.8f, 0.8f, 0.1f},
                                      {0.1f, 0.7f, 0.8f}, {0.8f, 0.2f, 0.7f}, {0.5f, 0.5f, 0.5f}};
    return kBars[bar][colour];
}

struct Raws {
    std::string base;
    std::vector<std::string> paths;
};

const Raws& raws() {
    static const kw_test::TempFolder scratch;
    static const Raws made = [] {
        Raws r;
        r.base = scratch.path();
        std::filesystem::create_directories(r.base + "/raws");
        const std::string first = r.base + "/raws/chart-0.dng";
        kw::imaging::test::DngOptions options;
        options.width = kWidth;
        options.height = kHeight;
        options.black = 512;
        options.white = 16383;
        options.colourScene = chart;
        const std::string failed = kw::imaging::test::writeDng(first, options);
        if (!failed.empty()) {
            std::fprintf(stderr, "raw bench: %s\n", failed.c_str());
            return r;
        }
        r.paths.push_back(first);
        for (std::size_t i = 1; i < wantedRaws(); ++i) {
            const std::string link = r.base + "/raws/chart-" + std::to_string(i) + ".dng";
            std::filesystem::create_symlink(first, link);
            r.paths.push_back(link);
        }
        return r;
    }();
    return made;
}

bench::Rounds& rounds() {
    static bench::Rounds r;
    return r;
}

void record(benchmark::State& state, const std::string& name, double seconds) {
    const double perImage = seconds * 1000.0 / double(raws().paths.size());
    rounds().add(name, perImage);
    state.counters["ms_per_image"] = perImage;
    state.counters["photos"] = double(raws().paths.size());
    state.counters["load"] = bench::load_one_minute();
}

// Runs body(i) for every photo on one thread per core; false when any failed.
template <typename Body>
bool onAllCores(Body body) {
    std::atomic<bool> failed{false};
    bench::on_threads_ms(cores(), raws().paths.size(), [&](std::size_t i) {
        if (!body(i)) failed = true;
    });
    return !failed;
}

KWResizeOptions rawRecipe() {
    KWResizeOptions recipe;
    recipe.convertRAW = true;
    recipe.pixels = 2048;
    recipe.quality = 85;
    recipe.format = "jpg";
    return recipe;
}

void BM_RawExport(benchmark::State& state) {
    const std::string out = raws().base + "/ours";
    const KWResizeOptions recipe = rawRecipe();
    bench::timed_rounds_into(
        state, out,
        [&] {
            std::string failure;
            const bool ok = onAllCores([&](std::size_t i) {
                auto image = KWResizeImage(raws().paths[i], recipe);
                if (!image) return failure = image.error().message, false;
                const auto written = KWWriteImageMetadata(*image, out + "/" + std::to_string(i) + ".jpg", recipe,
                                                          KWExportMetadata(raws().paths[i], *image));
                if (!written) return failure = written.error().message, false;
                return true;
            });
            return ok ? std::string() : failure.empty() ? std::string("a RAW export failed") : failure;
        },
        [&](double seconds) { record(state, "raw ours", seconds); });
}

// LibRaw alone with what the export asks of it, at half size when the 2048 px output is no
// more than half the sensor's side.
bool libRawAlone(const std::string& path) {
    return bench::libraw_develop_alone(path, 2 * 2048 <= std::max(kWidth, kHeight));
}

void BM_LibRawAlone(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!onAllCores([](std::size_t i) { return libRawAlone(raws().paths[i]); }))
            return state.SkipWithError("LibRaw could not develop the DNG");
        record(state, "raw libraw alone", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

bool peersPresent() {
    static const bool present = bench::commands_present({"dcraw_emu", "vipsthumbnail"});
    return present;
}

// dcraw_emu (AHD, camera white balance, 8-bit sRGB TIFF; `half` adds -h) then vipsthumbnail,
// one shell per core working through its share of the photos.
void BM_DcrawVips(benchmark::State& state, bool half, const std::string& name) {
    if (!peersPresent())
        return state.SkipWithError("dcraw_emu or vipsthumbnail is not installed (libraw-bin, libvips-tools): no peer figure");
    const std::string out = raws().base + "/peer";
    std::vector<std::vector<std::string>> commands;
    const std::size_t n = raws().paths.size();
    for (unsigned t = 0; t < cores() && t < n; ++t) {
        std::string script = "set -e; export VIPS_CONCURRENCY=1;";
        for (std::size_t i = t; i < n; i += cores()) {
            const std::string tiff = out + "/" + std::to_string(i) + ".tiff";
            script += " dcraw_emu -w -T " + std::string(half ? "-h " : "") + "-Z '" + tiff + "' '" + raws().paths[i] +
                      "' >/dev/null; vipsthumbnail '" + tiff + "' --size 2048 --export-profile srgb -o '" + out + "/" +
                      std::to_string(i) + ".jpg[Q=85]';";
        }
        commands.push_back({"sh", "-c", script});
    }
    bench::timed_rounds_into(
        state, out,
        [&]() -> std::string { return bench::run_all(commands) == 0 ? "" : "dcraw_emu or vipsthumbnail failed"; },
        [&](double seconds) { record(state, name, seconds); });
}

double median(const std::string& name) { return rounds().median(name); }

}  // namespace

void registerRawExportRounds(std::size_t count) {
    std::fprintf(stderr, "export bench: writing a %d x %d Bayer DNG...\n", kWidth, kHeight);
    if (raws().paths.empty()) return;
    for (std::size_t r = 0; r < count; ++r) {
        const std::string round = "/round:" + std::to_string(r + 1);
        benchmark::RegisterBenchmark(("RawExport/jpeg2048q85" + round).c_str(), BM_RawExport)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("RawPeer/dcraw_emu+vipsthumbnail" + round).c_str(), BM_DcrawVips, false,
                                     "raw dcraw_emu+vips")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("RawPeer/dcraw_emu_half+vipsthumbnail" + round).c_str(), BM_DcrawVips, true,
                                     "raw dcraw_emu -h+vips")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("RawFloor/libraw_alone" + round).c_str(), BM_LibRawAlone)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
}

void printRawExportSummary() {
    if (rounds().all().empty()) return;
    std::printf("\nRAW export, median ms per image over the rounds (%zu photos of %d x %d, %u threads, %s):\n",
                raws().paths.size(), kWidth, kHeight, cores(), rounds().load_range().c_str());
    for (const char* name : {"raw ours", "raw dcraw_emu+vips", "raw dcraw_emu -h+vips", "raw libraw alone"})
        if (median(name) > 0) std::printf("  %-26s %8.1f\n", name, median(name));
    const double ours = median("raw ours");
    if (ours > 0 && median("raw dcraw_emu+vips") > 0)
        std::printf("  %-26s %8.2fx\n", "ours / dcraw_emu+vips", ours / median("raw dcraw_emu+vips"));
    if (ours > 0 && median("raw dcraw_emu -h+vips") > 0)
        std::printf("  %-26s %8.2fx\n", "ours / dcraw_emu -h+vips", ours / median("raw dcraw_emu -h+vips"));
    if (ours > 0 && median("raw libraw alone") > 0)
        std::printf("  %-26s %8.2fx\n", "ours / libraw alone", ours / median("raw libraw alone"));
}
