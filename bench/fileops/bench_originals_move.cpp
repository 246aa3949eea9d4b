// Moving the originals of a shoot of 2,000 RAW+JPEG pairs into its originals folder, beside
// the floor of the same moves done bare: renameat2 of every file, then one fsync of each
// folder. Both run in turn on fresh copies of the same shoot in every iteration, so that
// the disk's state is alike for both; each prints milliseconds per file.

#include "bench/common/load.h"
#include "fileops/KWOriginalsMove.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// Times KWOriginalsMove against plain renames and reports both through benchmark counters. Each
// iteration writes two identical shoots into a new temporary folder; the store moves the first,
// then a loop of renames moves the second. Only those two stretches add to the running totals, so
// writing the shoots stays out of the figures. A failed move or rename ends the benchmark before
// the counters are set.
constexpr int kPairs = 2000;

std::vector<std::string> make_shoot(const std::string& folder) {
    ::mkdir(folder.c_str(), 0755);
    std::vector<std::string> names;
    const std::string raw(4096, 'r');
    const std::string jpeg(2048, 'j');
    for (int i = 0; i < kPairs; ++i) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "IMG_%05d", i);
        // Both files of a pair share the stem: i = 7 gives IMG_00007.CR3 with 4096 bytes and
        // IMG_00007.JPG with 2048, so the list ends with 4,000 names.
        for (const auto& [extension, bytes] : {std::pair{".CR3", &raw}, std::pair{".JPG", &jpeg}}) {
            const std::string name = stem + std::string(extension);
            const int fd = ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // A short write counts as a failure too, so an incomplete shoot is never measured.
            if (fd < 0 || ::write(fd, bytes->data(), bytes->size()) != static_cast<long>(bytes->size())) std::abort();
            ::close(fd);
            names.push_back(name);
        }
    }
    ::sync();
    return names;
}

void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OriginalsMove(benchmark::State& state) {
    double product = 0;
    double floor = 0;
    std::size_t files = 0;
    for (auto _ : state) {
        kw_test::TempFolder dir;
        const std::string shoot = dir / "Shoot";
        const std::string originals = shoot + "/Shoot Originals";
        const std::string bare = dir / "Bare";
        const std::string bareTarget = bare + "/Bare Originals";
        const std::vector<std::string> names = make_shoot(shoot);
        // The names are the same as the first shoot's, so the result is dropped. The sync that
        // ends this call comes after both shoots are written, which keeps their writeback out of
        // the timed parts.
        make_shoot(bare);
        files = names.size();

        auto start = std::chrono::steady_clock::now();
        KWOriginalsMove store(dir / "Dorvik/originals-journal.json");
        // Each call answers a true value on failure, so the chain runs them in this order and
        // stops at the first that fails.
        if (store.prepareFolder(shoot, originals) || store.finish() || store.complete()) {
            state.SkipWithError("the move failed");
            return;
        }
        product += seconds_since(start);

        start = std::chrono::steady_clock::now();
        ::mkdir(bareTarget.c_str(), 0755);
        for (const auto& name : names) {
            const std::string from = bare + "/" + name;
            const std::string to = bareTarget + "/" + name;
            // With this flag the kernel refuses an existing target instead of replacing it.
            if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1 /* RENAME_NOREPLACE */) != 0) {
                state.SkipWithError("a bare rename failed");
                return;
            }
        }
        // A rename changes the folder it leaves and the one it enters, so both are flushed, within
        // the timed part.
        sync_folder(bare);
        sync_folder(bareTarget);
        floor += seconds_since(start);
    }
    const double runs = static_cast<double>(state.iterations());
    // Totals cover all iterations: 8 s over 2 runs of 4,000 files is 8000 / 2 / 4000 = 1 ms per
    // file.
    state.counters["ms_per_file"] = product * 1000.0 / runs / static_cast<double>(files);
    state.counters["floor_ms_per_file"] = floor * 1000.0 / runs / static_cast<double>(files);
    state.counters["x_floor"] = floor > 0 ? product / floor : 0;
    state.counters["load"] = bench::load_one_minute();
    state.counters["files"] = static_cast<double>(files);
}

BENCHMARK(BM_OriginalsMove)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
