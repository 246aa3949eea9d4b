// Export throughput on all cores: generated 24-megapixel camera JPEGs exported to 2048 px
// JPEG quality 85 with their metadata, beside libvips' thumbnail (vipsthumbnail, one
// process per core, each with one vips thread, so that both use every core the same way)
// on the same files, measured interleaved round by round; then 16-bit TIFF and WebP
// figures. Medians of the rounds are printed at the end. vips is a peer for the benchmark
// only; without it the peer rows are skipped with a message.
//
// KW_BENCH_EXPORT_FILES sets the number of photos (default twice the cores);
// KW_BENCH_EXPORT_ROUNDS the interleaved rounds (default 5). The whole batch job runs in
// the same rounds (bench/export/batch_job.cpp).

#include "bench/core/folder_generator.h"
#include "bench/export/batch_job.h"
#include "export/KWExportPipeline.h"
#include "export/KWImageWriting.h"
#include "export/KWResizeOptions.h"
#include "platform/imaging/ImageSource.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Camera JPEGs of 6000 x 4000 from the shared generator (its RAW-like files are made small
// and not used).
const Photos& photos() {
    static const kw_test::TempFolder scratch;
    static const Photos made = [] {
        Photos p;
        p.base = scratch.path();
        const std::size_t wanted = environmentNumber("KW_BENCH_EXPORT_FILES", 2 * cores());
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
        std::vector<std::string> command = {"env", "VIPS_CONCURRENCY=1", "vipsthumbnail", "--size", "2048",
                                            "-o", out + "/%s" + suffix};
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

void registerRounds() {
    const std::size_t rounds = environmentNumber("KW_BENCH_EXPORT_ROUNDS", 5);
    for (std::size_t r = 0; r < rounds; ++r) {
        const std::string round = "/round:" + std::to_string(r + 1);
        benchmark::RegisterBenchmark(("Export/jpeg2048q85" + round).c_str(), BM_Export, "jpg", 8, "jpeg2048q85 ours")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("VipsThumbnail/jpeg2048q85" + round).c_str(), BM_VipsThumbnail, ".jpg[Q=85]",
                                     "jpeg2048q85 vips")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("Export/webp2048q85" + round).c_str(), BM_Export, "webp", 8, "webp2048q85 ours")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("VipsThumbnail/webp2048q85" + round).c_str(), BM_VipsThumbnail, ".webp[Q=85]",
                                     "webp2048q85 vips")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("Export/tiff16bit2048lzw" + round).c_str(), BM_Export, "tiff", 16,
                                     "tiff16bit2048lzw ours")
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    kw::imaging::initializeImaging();
    benchmark::Initialize(&argc, argv);
    std::fprintf(stderr, "export bench: generating %zu camera JPEGs of 6000 x 4000...\n",
                 environmentNumber("KW_BENCH_EXPORT_FILES", 2 * cores()));
    (void)photos();
    registerRounds();
    registerBatchJobRounds(environmentNumber("KW_BENCH_EXPORT_ROUNDS", 5));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nmedian ms per image over the rounds (%zu photos, %u threads):\n", photos().paths.size(), cores());
    for (auto& [name, values] : roundsOf()) {
        std::sort(values.begin(), values.end());
        std::printf("  %-26s %8.1f  (rounds: %zu)\n", name.c_str(), values[values.size() / 2], values.size());
    }
    printBatchJobSummary();
    return 0;
}
