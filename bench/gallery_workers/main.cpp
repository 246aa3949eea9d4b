// Gallery previews on all workers: 47 generated 24-megapixel camera JPEGs (KW_BENCH_GALLERY_FILES)
// made into WebP previews of 2,500 px by the real batch workers (this binary is the worker
// executable: its entry answers the worker command line first), one slot per preview worker
// (KWPreviewWorkers of the cores), each slot on its own thread as the preparation's
// operations are; beside `vipsthumbnail` to WebP quality 88 at 2,500 px over the same files,
// one process per core with one vips thread each, and beside a floor in as many processes as
// there are workers: TurboJPEG's scaled decode, the product's area reduction (as the
// previews are reduced) and its call of libwebp with the same quality and effort, nothing
// else; measured interleaved round by round
// (KW_BENCH_GALLERY_ROUNDS, default 3). Medians in ms per photo, the ratios and the load are
// printed at the end. vips is a peer for the benchmark only; without it the peer rows are
// skipped with a message.
// Then the RAW master's memory: the single-file worker converts a generated 24-megapixel
// Bayer DNG into its JPEG master; its peak resident size is printed beside the decode ticket
// the parent holds it to and beside `dcraw_emu -T` developing the same file.

#include "bench/common/camera_jpegs.h"
#include "bench/common/environment.h"
#include "bench/common/folders.h"
#include "bench/common/gallery_worker_entry.h"
#include "bench/common/parallel.h"
#include "bench/common/export_floor.h"
#include "bench/common/processes.h"
#include "bench/common/rounds.h"
#include "bench/common/timed_rounds.h"
#include "gallery/prep/workers/KWGalleryWorkerSlot.h"
#include "gallery/prep/workers/KWGalleryWorkers.h"
#include "platform/imaging/ImageSource.h"
#include "tests/platform/imaging/dng_writer.h"
#include "tests/support/temp_folder.h"
#include "viewer/KWDecodeBudget.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::environment_number;

unsigned cores() { return bench::hardware_threads(); }

struct Photos {
    std::string base;
    std::vector<std::string> paths;
};

const Photos& photos() {
    static const kw_test::TempFolder scratch;
    static const Photos made = [] {
        Photos p;
        p.base = scratch.path();
        const std::size_t wanted = environment_number("KW_BENCH_GALLERY_FILES", 47);
        p.paths = bench::generate_camera_jpegs(p.base + "/photos", wanted);
        return p;
    }();
    return made;
}

bench::Rounds& roundsOf() {
    static bench::Rounds rounds;
    return rounds;
}

void record(benchmark::State& state, const std::string& name, double seconds) {
    const double perPhoto = seconds * 1000.0 / static_cast<double>(photos().paths.size());
    state.counters["ms_per_photo"] = perPhoto;
    state.counters["load"] = bench::load_one_minute();
    roundsOf().add(name, perPhoto);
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
    bench::timed_rounds_into(
        state, out,
        [&]() -> std::string {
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
                        if ((!line || line->rfind("OK\t", 0) != 0) && !failed.exchange(true))
                            std::fprintf(stderr, "worker failed %s: %s\n", p.paths[i].c_str(),
                                         line ? line->c_str() : line.error().message.c_str());
                    }
                    slot.closeForJob(&job, false);
                });
            for (auto& thread : threads) thread.join();
            return failed ? "a worker failed a photo" : "";
        },
        [&](double seconds) { record(state, "webp2500q88 ours", seconds); });
}

bool vipsPresent() {
    static const bool present = bench::commands_present({"vipsthumbnail"});
    return present;
}

// The floor in as many processes as the preparation has preview workers, as the workers
// are processes of their own (threads of one process would share its page-table lock while
// they fault their bitmaps in, which the workers never do); each takes the next photo from a
// counter they share, as the slots do. The previews ask libwebp for method 0.
void BM_Floor(benchmark::State& state) {
    const Photos& p = photos();
    const std::string out = p.base + "/floor";
    const unsigned workers = KWPreviewWorkers(cores());
    void* shared = ::mmap(nullptr, sizeof(std::atomic<std::size_t>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return state.SkipWithError("no shared memory for the floor's counter");
    auto* next = new (shared) std::atomic<std::size_t>(0);
    bench::timed_rounds_into(
        state, out,
        [&]() -> std::string {
            next->store(0);
            std::vector<pid_t> children;
            for (unsigned w = 0; w < workers; ++w) {
                const pid_t child = ::fork();
                if (child == 0) {
                    bool ok = true;
                    for (std::size_t i; (i = next->fetch_add(1)) < p.paths.size();)
                        ok = bench::export_floor_webp(p.paths[i], out + "/" + std::to_string(i) + ".webp",
                                                      int(KWGalleryPreviewEdge), 88, 0, bench::FloorScaling::area) &&
                             ok;
                    ::_exit(ok ? 0 : 1);
                }
                if (child > 0) children.push_back(child);
            }
            bool failed = children.size() != workers;
            for (pid_t child : children) {
                int status = 0;
                ::waitpid(child, &status, 0);
                failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
            }
            return failed ? "the floor could not decode or encode a photo" : "";
        },
        [&](double seconds) { record(state, "webp2500q88 floor", seconds); });
    ::munmap(shared, sizeof(std::atomic<std::size_t>));
}

void BM_Vips(benchmark::State& state) {
    if (!vipsPresent()) {
        state.SkipWithError("vipsthumbnail is not installed (apt-get install libvips-tools): no peer figure");
        return;
    }
    const std::string out = photos().base + "/vips";
    const auto commands = bench::vips_thumbnail_commands(photos().paths, cores(), 2500, out + "/%s.webp[Q=88]");
    bench::timed_rounds_into(
        state, out, [&]() -> std::string { return bench::run_all(commands) == 0 ? "" : "vipsthumbnail failed"; },
        [&](double seconds) { record(state, "webp2500q88 vips", seconds); });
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
    const double ours = bench::peak_resident_mib_of({self, "--gallery-preview-worker", dng, photos().base + "/master.jpg"});
    const double peer = bench::peak_resident_mib_of({"dcraw_emu", "-T", "-Z", photos().base + "/master.tiff", dng});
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
    if (const auto worker = bench::gallery_worker_entry(argc, argv)) return *worker;
    kw::imaging::initializeImaging();
    benchmark::Initialize(&argc, argv);
    std::fprintf(stderr, "gallery workers bench: generating %zu camera JPEGs of 6000 x 4000...\n",
                 environment_number("KW_BENCH_GALLERY_FILES", 47));
    (void)photos();
    const std::size_t rounds = environment_number("KW_BENCH_GALLERY_ROUNDS", 3);
    for (std::size_t r = 0; r < rounds; ++r) {
        const std::string round = "/round:" + std::to_string(r + 1);
        benchmark::RegisterBenchmark(("GalleryWorkers/webp2500q88" + round).c_str(), BM_Workers)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("VipsThumbnail/webp2500q88" + round).c_str(), BM_Vips)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("Floor/webp2500q88" + round).c_str(), BM_Floor)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const bench::Rounds& figures = roundsOf();
    std::printf("\nmedian ms per photo over the rounds (%zu photos, %u workers, vips on %u processes, %s):\n",
                photos().paths.size(), KWPreviewWorkers(cores()), cores(), figures.load_range().c_str());
    for (const auto& [name, values] : figures.all())
        std::printf("  %-36s %8.1f  (rounds: %zu)\n", name.c_str(), figures.median(name), values.size());
    const double ours = figures.median("webp2500q88 ours");
    if (figures.median("webp2500q88 vips") > 0)
        std::printf("  %-36s %8.2fx\n", "ours / vips", ours / figures.median("webp2500q88 vips"));
    if (figures.median("webp2500q88 floor") > 0)
        std::printf("  %-36s %8.2fx\n", "ours / floor", ours / figures.median("webp2500q88 floor"));
    printRawMasterMemory(argv[0]);
    return 0;
}
