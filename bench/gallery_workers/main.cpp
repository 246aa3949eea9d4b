// Gallery previews on all workers: 47 generated 24-megapixel camera JPEGs (KW_BENCH_GALLERY_FILES)
// made into WebP previews of 2,500 px by the real batch workers (this binary is the worker
// executable: its entry answers the worker command line first), one slot per preview worker
// (KWPreviewWorkers of the cores), each slot on its own thread as the preparation's
// operations are; beside `vipsthumbnail` to WebP quality 88 at 2,500 px over the same files,
// one process per core with one vips thread each, measured interleaved round by round
// (KW_BENCH_GALLERY_ROUNDS, default 3). Medians in ms per photo are printed at the end. vips
// is a peer for the benchmark only; without it the peer rows are skipped with a message.
// Then the RAW master's memory: the single-file worker converts a generated 24-megapixel
// Bayer DNG into its JPEG master; its peak resident size is printed beside the decode ticket
// the parent holds it to and beside `dcraw_emu -T` developing the same file.

#include "bench/core/folder_generator.h"
#include "gallery/prep/workers/KWGalleryWorkerSlot.h"
#include "gallery/prep/workers/KWGalleryWorkers.h"
#include "platform/imaging/ImageSource.h"
#include "tests/platform/imaging/dng_writer.h"
#include "tests/support/temp_folder.h"
#include "viewer/KWDecodeBudget.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

const Photos& photos() {
    static const kw_test::TempFolder scratch;
    static const Photos made = [] {
        Photos p;
        p.base = scratch.path();
        const std::size_t wanted = environmentNumber("KW_BENCH_GALLERY_FILES", 47);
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

void record(benchmark::State& state, const std::string& name, double seconds) {
    const double perPhoto = seconds * 1000.0 / static_cast<double>(photos().paths.size());
    state.counters["ms_per_photo"] = perPhoto;
    roundsOf()[name].push_back(perPhoto);
}

class BenchJob : public KWGalleryWorkerJob {
public:
    bool stopRequested() const override { return false; }
    void trackTask(pid_t, bool) override {}
    void trackBudget(KWDecodeTicket&, bool) override {}
};

void BM_Workers(benchmark::State& state) {
    const Photos& p = photos();
    const std::string out = p.base + "/ours";
    const unsigned workers = KWPreviewWorkers(cores());
    for (auto _ : state) {
        state.PauseTiming();
        freshFolder(out);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (unsigned w = 0; w < workers; ++w)
            threads.emplace_back([&] {
                BenchJob job;
                KWGalleryWorkerSlot slot;
                for (std::size_t i; (i = next.fetch_add(1)) < p.paths.size();) {
                    auto line = slot.processSource(p.paths[i], out + "/" + std::to_string(i) + ".webp", job,
                                                   268'435'456);
                    if (!line || line->rfind("OK\t", 0) != 0) failed = true;
                }
                slot.closeForJob(&job, false);
            });
        for (auto& thread : threads) thread.join();
        if (failed) {
            state.SkipWithError("a worker failed a photo");
            break;
        }
        record(state, "webp2500q88 ours (" + std::to_string(workers) + " workers)",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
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

void BM_Vips(benchmark::State& state) {
    if (!vipsPresent()) {
        state.SkipWithError("vipsthumbnail is not installed (apt-get install libvips-tools): no peer figure");
        return;
    }
    const std::string out = photos().base + "/vips";
    std::vector<std::vector<std::string>> commands;
    const std::size_t n = photos().paths.size();
    for (unsigned t = 0; t < cores() && t < n; ++t) {
        std::vector<std::string> command = {"env", "VIPS_CONCURRENCY=1", "vipsthumbnail", "--size", "2500",
                                            "-o", out + "/%s.webp[Q=88]"};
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
        record(state, "webp2500q88 vips (" + std::to_string(cores()) + " processes)",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// Runs `arguments` to its end and answers its peak resident size in MiB, or -1.
double peakMiB(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void printRawMasterMemory(const char* self) {
    const std::string dng = photos().base + "/master.dng";
    kw::imaging::test::DngOptions options;
    options.width = 6000;
    options.height = 4000;
    options.colourScene = [](int x, int y, int c) { return float((x / 97 + y / 53 + c) % 7) / 7.0f; };
    if (const std::string failed = kw::imaging::test::writeDng(dng, options); !failed.empty()) {
        std::printf("\nRAW master memory: cannot write the DNG (%s)\n", failed.c_str());
        return;
    }
    const double ticket = static_cast<double>(KWGalleryRAWTicketBytes(6000ull * 4000)) / 1048576.0;
    const double ours = peakMiB({self, "--gallery-preview-worker", dng, photos().base + "/master.jpg"});
    const double peer = peakMiB({"dcraw_emu", "-T", "-Z", photos().base + "/master.tiff", dng});
    std::printf("\nRAW master of a 24 MP DNG, peak resident MiB:\n");
    std::printf("  %-36s %8.0f\n", "single-file worker (ours)", ours);
    std::printf("  %-36s %8.0f  (ours / ticket %.2f)\n", "its decode ticket", ticket, ours / ticket);
    if (peer > 0)
        std::printf("  %-36s %8.0f  (ours / dcraw_emu %.2f)\n", "dcraw_emu -T (LibRaw alone)", peer, ours / peer);
    else
        std::printf("  dcraw_emu is not installed (apt-get install libraw-bin): no peer figure\n");
}

}  // namespace

int main(int argc, char** argv) {
    // The slots start this executable as their workers.
    ::signal(SIGPIPE, SIG_IGN);
    if (argc == 2 && std::strcmp(argv[1], "--gallery-preview-worker-batch") == 0)
        return kw_gallery_preview_worker_batch();
    if (argc == 4 && std::strcmp(argv[1], "--gallery-preview-worker") == 0)
        return kw_gallery_preview_worker(argv[2], argv[3]);
    kw::imaging::initializeImaging();
    benchmark::Initialize(&argc, argv);
    std::fprintf(stderr, "gallery workers bench: generating %zu camera JPEGs of 6000 x 4000...\n",
                 environmentNumber("KW_BENCH_GALLERY_FILES", 47));
    (void)photos();
    const std::size_t rounds = environmentNumber("KW_BENCH_GALLERY_ROUNDS", 3);
    for (std::size_t r = 0; r < rounds; ++r) {
        const std::string round = "/round:" + std::to_string(r + 1);
        benchmark::RegisterBenchmark(("GalleryWorkers/webp2500q88" + round).c_str(), BM_Workers)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("VipsThumbnail/webp2500q88" + round).c_str(), BM_Vips)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nmedian ms per photo over the rounds (%zu photos):\n", photos().paths.size());
    for (auto& [name, values] : roundsOf()) {
        std::sort(values.begin(), values.end());
        std::printf("  %-36s %8.1f  (rounds: %zu)\n", name.c_str(), values[values.size() / 2], values.size());
    }
    printRawMasterMemory(argv[0]);
    return 0;
}
