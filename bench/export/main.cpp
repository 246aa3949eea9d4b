// Export throughput on all cores: camera JPEGs exported to 2048 px JPEG quality 85 with
// their metadata, beside libvips' thumbnail (vipsthumbnail --export-profile srgb, one
// process per core, each with one vips thread, so that both use every core the same way)
// and beside a floor, a TurboJPEG decode (DCT scaling allowed) + the same Lanczos-3 +
// encode of each photo with nothing else, all on the same files and measured interleaved
// round by round; then WebP beside vips, and 16-bit TIFF beside its own floor (the same
// decode and scaling, widened to 16 bits and written by libtiff with LZW). Medians of the rounds and the ratios
// are printed at the end. vips is a peer for the benchmark only; without it the peer rows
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

#include "bench/core/folder_generator.h"
#include "bench/export/batch_job.h"
#include "bench/export/raw_export.h"
#include "export/KWExportPipeline.h"
#include "export/KWImageWriting.h"
#include "export/KWResizeOptions.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/Resample.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::size_t environmentNumber(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    const std::size_t n = std::strtoull(text, nullptr, 10);
    return n > 0 ? n : fallback;
}

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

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
// generator (its RAW-like files are made small and not used).
const Photos& photos() {
    static const kw_test::TempFolder scratch;
    static const Photos made = [] {
        Photos p;
        p.base = scratch.path();
        const std::size_t wanted = environmentNumber("KW_BENCH_EXPORT_FILES", 2 * cores());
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
        bench::FolderOptions options;
        options.raw_files = 2 * wanted + 2;
        options.payload_bytes = 4096;
        options.jpeg_partner_every = 1;
        const bench::Folder folder = bench::generate_folder(p.base + "/photos", options);
        for (const bench::GeneratedFile* file : folder.of_kind(bench::FileKind::jpeg))
            if (file->preview_width == 6000 && p.paths.size() < wanted) p.paths.push_back(file->path);
        return p;
    }();
    return made;
}

std::map<std::string, std::vector<double>>& roundsOf() {
    static std::map<std::string, std::vector<double>> rounds;
    return rounds;
}

void freshFolder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    std::filesystem::create_directories(path);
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

int spawnAndWait(std::vector<std::vector<std::string>> commands) {
    std::vector<pid_t> pids;
    for (auto& arguments : commands) {
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
        pids.push_back(pid);
    }
    int worst = 0;
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) worst = -1;
    }
    return worst;
}

bool vipsPresent() {
    static const bool present = spawnAndWait({{"sh", "-c", "command -v vipsthumbnail >/dev/null"}}) == 0;
    return present;
}

void record(benchmark::State& state, const std::string& name, double seconds) {
    const double perImage = seconds * 1000.0 / double(photos().paths.size());
    roundsOf()[name].push_back(perImage);
    state.counters["ms_per_image"] = perImage;
    state.counters["photos"] = double(photos().paths.size());
    state.counters["threads"] = cores();
}

void BM_Export(benchmark::State& state, const char* format, std::uint64_t bitDepth, const std::string& name) {
    KWResizeOptions recipe;
    recipe.pixels = 2048;
    recipe.quality = 85;
    recipe.format = format;
    recipe.bitDepth = bitDepth;
    const std::string out = photos().base + "/ours-" + name;
    for (auto _ : state) {
        state.PauseTiming();
        freshFolder(out);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        std::string failure;
        if (!exportAll(recipe, out, failure)) {
            state.SkipWithError(failure.c_str());
            break;
        }
        record(state, name, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_VipsThumbnail(benchmark::State& state, const char* suffix, const std::string& name) {
    if (!vipsPresent()) {
        state.SkipWithError("vipsthumbnail is not installed (apt-get install libvips-tools): no peer figure");
        return;
    }
    const std::string out = photos().base + "/vips-" + name;
    // One process per core, each given its share of the photos and one vips thread.
    std::vector<std::vector<std::string>> commands;
    const std::size_t n = photos().paths.size();
    for (unsigned t = 0; t < cores() && t < n; ++t) {
        std::vector<std::string> command = {"env",  "VIPS_CONCURRENCY=1", "vipsthumbnail",         "--size",
                                            "2048", "--export-profile",    "srgb", "-o", out + "/%s" + suffix};
        for (std::size_t i = t; i < n; i += cores()) command.push_back(photos().paths[i]);
        commands.push_back(command);
    }
    for (auto _ : state) {
        state.PauseTiming();
        freshFolder(out);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (spawnAndWait(commands) != 0) {
            state.SkipWithError("vipsthumbnail failed");
            break;
        }
        record(state, name, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

}  // namespace

// The floor: what any export of these photos has to do, without metadata, colour checks
// or any pass but the three: TurboJPEG decodes each photo DCT-scaled to the smallest size at
// least as long as the output, the product's Lanczos-3 scales it as opaque pixels, and
// TurboJPEG encodes it at quality 85 into a file, one photo per core at a time.
namespace {

// The first two of the floor's passes: the photo decoded and scaled to 2048 px, RGBX.
QImage floorScaled(const std::string& source) {
    QFile in(QString::fromStdString(source));
    if (!in.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = in.readAll();
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    tjDecompressHeader3(tj, data, static_cast<unsigned long>(bytes.size()), &w, &h, &sub, &cs);
    tjscalingfactor scale{1, 1};
    for (int denom : {8, 4, 2})
        if ((std::max(w, h) + denom - 1) / denom >= 2048) {
            scale = {1, denom};
            break;
        }
    QImage decoded(TJSCALED(w, scale), TJSCALED(h, scale), QImage::Format_RGBX8888);
    const int flags = scale.denom > 1 ? TJFLAG_FASTUPSAMPLE | TJFLAG_FASTDCT : 0;
    const int rc = tjDecompress2(tj, data, static_cast<unsigned long>(bytes.size()), decoded.bits(), decoded.width(),
                                 static_cast<int>(decoded.bytesPerLine()), decoded.height(), TJPF_RGBX, flags);
    const bool warningOnly = rc == 0 || tjGetErrorCode(tj) == TJERR_WARNING;
    tjDestroy(tj);
    if (!warningOnly) return {};
    return kw::imaging::resizeLanczos3(decoded, kw::imaging::fitWithin(QSize(w, h), 2048));
}

// The floor of the 16-bit TIFF export: the same decode and scaling, each sample widened to
// 16 bits (v x 257) and written by libtiff as RGB with LZW and the horizontal predictor, as
// the product writes it.
bool floorTiff16One(const std::string& source, const std::string& target) {
    const QImage scaled = floorScaled(source);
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

}  // namespace

bool exportFloorOne(const std::string& source, const std::string& target) {
    const QImage scaled = floorScaled(source);
    if (scaled.isNull()) return false;
    tjhandle enc = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long length = 0;
    const int encoded = tjCompress2(enc, scaled.constBits(), scaled.width(), static_cast<int>(scaled.bytesPerLine()),
                                    scaled.height(), TJPF_RGBX, &jpeg, &length, TJSAMP_420, 85, 0);
    tjDestroy(enc);
    bool ok = encoded == 0;
    if (ok) {
        QFile out(QString::fromStdString(target));
        ok = out.open(QIODevice::WriteOnly) && out.write(reinterpret_cast<const char*>(jpeg), qint64(length)) == qint64(length);
    }
    tjFree(jpeg);
    return ok;
}

namespace {

void BM_Floor(benchmark::State& state, bool (*floorOne)(const std::string&, const std::string&), const char* suffix,
              const std::string& name) {
    const std::string out = photos().base + "/floor-" + name;
    for (auto _ : state) {
        state.PauseTiming();
        freshFolder(out);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < cores(); ++t)
            threads.emplace_back([&] {
                for (std::size_t i; (i = next.fetch_add(1)) < photos().paths.size();)
                    if (!floorOne(photos().paths[i], out + "/" + std::to_string(i) + suffix)) failed = true;
            });
        for (auto& thread : threads) thread.join();
        if (failed) {
            state.SkipWithError("the floor could not decode or encode a photo");
            break;
        }
        record(state, name, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void registerRounds() {
    const std::size_t rounds = environmentNumber("KW_BENCH_EXPORT_ROUNDS", 5);
    for (std::size_t r = 0; r < rounds; ++r) {
        const std::string round = "/round:" + std::to_string(r + 1);
        benchmark::RegisterBenchmark(("Export/jpeg2048q85" + round).c_str(), BM_Export, "jpg", 8, "jpeg2048q85 ours")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("VipsThumbnail/jpeg2048q85" + round).c_str(), BM_VipsThumbnail, ".jpg[Q=85]",
                                     "jpeg2048q85 vips")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("Floor/jpeg2048q85" + round).c_str(), BM_Floor, exportFloorOne, ".jpg",
                                     "jpeg2048q85 floor")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("Export/webp2048q85" + round).c_str(), BM_Export, "webp", 8, "webp2048q85 ours")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("VipsThumbnail/webp2048q85" + round).c_str(), BM_VipsThumbnail, ".webp[Q=85]",
                                     "webp2048q85 vips")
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
                     environmentNumber("KW_BENCH_EXPORT_FILES", 2 * cores()));
    if (photos().paths.empty()) {
        std::fprintf(stderr, "export bench: no JPEG longer than 2048 px in %s\n", cameraFolder().c_str());
        return 1;
    }
    if (!cameraFolder().empty())
        std::fprintf(stderr, "export bench: %zu exports of the camera JPEGs in %s\n", photos().paths.size(),
                     cameraFolder().c_str());
    registerRounds();
    registerBatchJobRounds(environmentNumber("KW_BENCH_EXPORT_ROUNDS", 5));
    registerRawExportRounds(environmentNumber("KW_BENCH_EXPORT_ROUNDS", 5));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nmedian ms per image over the rounds (%zu photos, %u threads):\n", photos().paths.size(), cores());
    for (auto& [name, values] : roundsOf()) {
        std::sort(values.begin(), values.end());
        std::printf("  %-26s %8.1f  (rounds: %zu)\n", name.c_str(), values[values.size() / 2], values.size());
    }
    auto median = [](const std::string& name) {
        const auto& values = roundsOf()[name];
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    for (const char* format : {"jpeg2048q85", "webp2048q85", "tiff16bit2048lzw"}) {
        const std::string f = format;
        if (median(f + " vips") > 0)
            std::printf("  %-26s %8.2fx\n", (f + " ours / vips").c_str(), median(f + " ours") / median(f + " vips"));
        if (median(f + " floor") > 0)
            std::printf("  %-26s %8.2fx\n", (f + " ours / floor").c_str(), median(f + " ours") / median(f + " floor"));
    }
    printBatchJobSummary();
    printRawExportSummary();
    return 0;
}
