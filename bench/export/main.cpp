// Export throughput on all cores: camera JPEGs exported to 2048 px JPEG quality 85 with
// their metadata, beside libvips' thumbnail (vipsthumbnail --export-profile srgb, one
// process per core, each with one vips thread, so that both use every core the same way)
// and beside a floor, a TurboJPEG decode (DCT scaling allowed) + the same Lanczos-3 +
// encode of each photo with nothing else, all on the same files and measured interleaved
// round by round; then WebP beside vips and its floor (the same decode and scaling, encoded
// by the product's WebP encoder with the same effort), and 16-bit TIFF beside its own floor
// (the same decode and scaling, widened to 16 bits and written by libtiff with LZW). Medians
// of the rounds, the ratios and the load the rounds met are printed at the end. vips is a peer for the benchmark only; without it the peer rows
// are skipped with a message.
//
// A folder given on the command line (bench_export [benchmark flags] FOLDER) supplies the
// photos: its JPEGs longer than 2048 px, found recursively, copied into a scratch folder
// (repeated until there are twice as many as cores). Without one, 24-megapixel camera JPEGs
// from the shared generator are used.
//
// KW_BENCH_EXPORT_FILES sets the number of photos (default twice the cores);
// KW_BENCH_EXPORT_ROUNDS the interleaved rounds (default 5). The whole batch job runs in
// the same rounds (bench/export/batch_job.cpp).

#include "bench/common/camera_jpegs.h"
#include "bench/common/environment.h"
#include "bench/common/export_floor.h"
#include "bench/common/folders.h"
#include "bench/common/parallel.h"
#include "bench/common/processes.h"
#include "bench/common/rounds.h"
#include "bench/common/timed_rounds.h"
#include "bench/export/batch_job.h"
#include "bench/export/raw_export.h"
#include "export/KWExportPipeline.h"
#include "export/KWImageWriting.h"
#include "export/KWResizeOptions.h"
#include "platform/imaging/ImageSource.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

unsigned cores() { return bench::hardware_threads(); }

struct Photos {
    std::string base;
    std::vector<std::string> paths;
};

std::string& cameraFolder() {
    static std::string folder;
    return folder;
}

// The JPEGs of the folder longer than the output (those the export really scales).
std::vector<std::string> cameraJpegs(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext != ".jpg" && ext != ".jpeg") continue;
        auto source = kw::imaging::ImageSource::fromPath(it->path().string());
        if (!source) continue;
        auto info = source->info(0);
        if (info && std::max(info->width, info->height) > 2048) found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The photos: the command line's camera JPEGs, or 6000 x 4000 camera JPEGs from the shared
// generator.
const Photos& photos() {
    static const kw_test::TempFolder scratch;
    static const Photos made = [] {
        Photos p;
        p.base = scratch.path();
        const std::size_t wanted = bench::environment_number("KW_BENCH_EXPORT_FILES", 2 * cores());
        if (!cameraFolder().empty()) {
            const std::vector<std::string> found = cameraJpegs(cameraFolder());
            std::filesystem::create_directories(p.base + "/photos");
            for (std::size_t i = 0; !found.empty() && i < std::max(wanted, found.size()); ++i) {
                const std::string& from = found[i % found.size()];
                const std::string to = p.base + "/photos/" + std::to_string(i) + "-" +
                                       std::filesystem::path(from).filename().string();
                std::filesystem::copy_file(from, to);
                p.paths.push_back(to);
            }
            return p;
        }
        p.paths = bench::generate_camera_jpegs(p.base + "/photos", wanted);
        return p;
    }();
    return made;
}

bench::Rounds& roundsOf() {
    static bench::Rounds rounds;
    return rounds;
}

// Every photo exported once, on as many threads as there are cores.
bool exportAll(const KWResizeOptions& recipe, const std::string& out, std::string& failure) {
    const Photos& p = photos();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::string> errors(cores());
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < cores(); ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i; (i = next.fetch_add(1)) < p.paths.size();) {
                const std::string& source = p.paths[i];
                auto image = KWResizeImage(source, recipe);
                if (!image) {
                    errors[t] = image.error().message, failed = true;
                    return;
                }
                const nlohmann::json metadata =
                    recipe.copyMetadata ? KWExportMetadata(source, *image) : nlohmann::json::object();
                const std::string target = out + "/" + std::to_string(i) + "." + recipe.format;
                if (auto written = KWWriteImageMetadata(*image, target, recipe, metadata); !written) {
                    errors[t] = written.error().message, failed = true;
                    return;
                }
            }
        });
    for (auto& thread : threads) thread.join();
    for (const auto& e : errors)
        if (!e.empty()) failure = e;
    return !failed;
}

bool vipsPresent() {
    static const bool present = bench::commands_present({"vipsthumbnail"});
    return present;
}

void record(benchmark::State& state, const std::string& name, double seconds) {
    const double perImage = seconds * 1000.0 / double(photos().paths.size());
    roundsOf().add(name, perImage);
    state.counters["ms_per_image"] = perImage;
    state.counters["photos"] = double(photos().paths.size());
    state.counters["threads"] = cores();
    state.counters["load"] = bench::load_one_minute();
}

void BM_Export(benchmark::State& state, const char* format, std::uint64_t bitDepth, const std::string& name) {
    KWResizeOptions recipe;
    recipe.pixels = 2048;
    recipe.quality = 85;
    recipe.format = format;
    recipe.bitDepth = bitDepth;
    const std::string out = photos().base + "/ours-" + name;
    bench::timed_rounds_into(
        state, out,
        [&] {
            std::string failure;
            return exportAll(recipe, out, failure) ? std::string() : failure;
        },
        [&](double seconds) { record(state, name, seconds); });
}

void BM_VipsThumbnail(benchmark::State& state, const char* suffix, const std::string& name) {
    if (!vipsPresent()) {
        state.SkipWithError("vipsthumbnail is not installed (apt-get install libvips-tools): no peer figure");
        return;
    }
    const std::string out = photos().base + "/vips-" + name;
    // One process per core, each given its share of the photos and one vips thread.
    const auto commands =
        bench::vips_thumbnail_commands(photos().paths, cores(), 2048, out + "/%s" + suffix, {"--export-profile", "srgb"});
    bench::timed_rounds_into(
        state, out, [&]() -> std::string { return bench::run_all(commands) == 0 ? "" : "vipsthumbnail failed"; },
        [&](double seconds) { record(state, name, seconds); });
}

// The floor of the 16-bit TIFF export: the same decode and scaling as the JPEG floor, each
// sample widened to 16 bits (v x 257) and written by libtiff as RGB with LZW and the
// horizontal predictor, as the product writes it.
bool floorTiff16One(const std::string& source, const std::string& target) {
    bench::FloorLease space;
    const QImage scaled = bench::floor_scaled(source, 2048, *space);
    if (scaled.isNull()) return false;
    TIFF* tif = TIFFOpen(target.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(scaled.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(scaled.height()));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<std::uint16_t> row(std::size_t(scaled.width()) * 3);
    bool ok = true;
    for (int y = 0; y < scaled.height() && ok; ++y) {
        const uchar* in = scaled.constScanLine(y);
        for (int x = 0; x < scaled.width(); ++x)
            for (int c = 0; c < 3; ++c) row[std::size_t(x) * 3 + c] = std::uint16_t(in[4 * x + c] * 257);
        ok = TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) == 1;
    }
    TIFFClose(tif);
    return ok;
}

bool floorJpegOne(const std::string& source, const std::string& target) {
    return bench::export_floor_jpeg(source, target);
}

// The export asks libwebp for method 2.
bool floorWebpOne(const std::string& source, const std::string& target) {
    return bench::export_floor_webp(source, target, 2048, 85, 2);
}

void BM_Floor(benchmark::State& state, bool (*floorOne)(const std::string&, const std::string&), const char* suffix,
              const std::string& name) {
    const std::string out = photos().base + "/floor-" + name;
    bench::timed_rounds_into(
        state, out,
        [&]() -> std::string {
            std::atomic<bool> failed{false};
            bench::on_threads_ms(cores(), photos().paths.size(), [&](std::size_t i) {
                if (!floorOne(photos().paths[i], out + "/" + std::to_string(i) + suffix)) failed = true;
            });
            return failed ? "the floor could not decode or encode a photo" : "";
        },
        [&](double seconds) { record(state, name, seconds); });
}

void registerRounds() {
    const std::size_t rounds = bench::environment_number("KW_BENCH_EXPORT_ROUNDS", 5);
    for (std::size_t r = 0; r < rounds; ++r) {
        const std::string round = "/round:" + std::to_string(r + 1);
        benchmark::RegisterBenchmark(("Export/jpeg2048q85" + round).c_str(), BM_Export, "jpg", 8, "jpeg2048q85 ours")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("VipsThumbnail/jpeg2048q85" + round).c_str(), BM_VipsThumbnail, ".jpg[Q=85]",
                                     "jpeg2048q85 vips")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("Floor/jpeg2048q85" + round).c_str(), BM_Floor, floorJpegOne, ".jpg",
                                     "jpeg2048q85 floor")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("Export/webp2048q85" + round).c_str(), BM_Export, "webp", 8, "webp2048q85 ours")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("VipsThumbnail/webp2048q85" + round).c_str(), BM_VipsThumbnail, ".webp[Q=85]",
                                     "webp2048q85 vips")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("Floor/webp2048q85" + round).c_str(), BM_Floor, floorWebpOne, ".webp",
                                     "webp2048q85 floor")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("Export/tiff16bit2048lzw" + round).c_str(), BM_Export, "tiff", 16,
                                     "tiff16bit2048lzw ours")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("Floor/tiff16bit2048lzw" + round).c_str(), BM_Floor, floorTiff16One, ".tif",
                                     "tiff16bit2048lzw floor")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    kw::imaging::initializeImaging();
    benchmark::Initialize(&argc, argv);
    if (argc > 1) cameraFolder() = argv[1];
    if (cameraFolder().empty())
        std::fprintf(stderr, "export bench: generating %zu camera JPEGs of 6000 x 4000...\n",
                     bench::environment_number("KW_BENCH_EXPORT_FILES", 2 * cores()));
    if (photos().paths.empty()) {
        std::fprintf(stderr, "export bench: no JPEG longer than 2048 px in %s\n", cameraFolder().c_str());
        return 1;
    }
    if (!cameraFolder().empty())
        std::fprintf(stderr, "export bench: %zu exports of the camera JPEGs in %s\n", photos().paths.size(),
                     cameraFolder().c_str());
    registerRounds();
    registerBatchJobRounds(bench::environment_number("KW_BENCH_EXPORT_ROUNDS", 5));
    registerRawExportRounds(bench::environment_number("KW_BENCH_EXPORT_ROUNDS", 5));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const bench::Rounds& rounds = roundsOf();
    std::printf("\nmedian ms per image over the rounds (%zu photos, %u threads, %s):\n", photos().paths.size(), cores(),
                rounds.load_range().c_str());
    for (const auto& [name, values] : rounds.all())
        std::printf("  %-26s %8.1f  (rounds: %zu)\n", name.c_str(), rounds.median(name), values.size());
    for (const char* format : {"jpeg2048q85", "webp2048q85", "tiff16bit2048lzw"}) {
        const std::string f = format;
        if (rounds.median(f + " vips") > 0)
            std::printf("  %-26s %8.2fx\n", (f + " ours / vips").c_str(),
                        rounds.median(f + " ours") / rounds.median(f + " vips"));
        if (rounds.median(f + " floor") > 0)
            std::printf("  %-26s %8.2fx\n", (f + " ours / floor").c_str(),
                        rounds.median(f + " ours") / rounds.median(f + " floor"));
    }
    printBatchJobSummary();
    printRawExportSummary();
    return 0;
}
