// Card import throughput against the plain copy a photographer could do by hand: a
// generated DCIM tree of RAW+JPEG pairs imported with kw_import_card, beside `cp -r` of the
// same tree followed by `sync`, both measured in the same run on the same disk, in rounds
// that alternate between the two (KW_BENCH_ROUNDS, default 3); the medians, their ratio and
// the load the rounds met are printed at the end.
//
// KW_BENCH_CARD_MB sets the card size in MB (default 1024, at least 16, at most a third of
// the free space); KW_BENCH_DIR the folder to work in (default: the temporary folder).

#include "bench/common/environment.h"
#include "bench/common/processes.h"
#include "bench/common/rounds.h"
#include "core/kw.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPairs = 500;

// The card and its destinations, in one working folder that goes when the process ends
// normally (also after a failed benchmark or std::exit()).
struct Card {
    std::unique_ptr<kw_test::TempFolder> scratch;
    std::string base;  // working folder holding the card and the destinations
    std::string root;  // the card
    std::uint64_t bytes = 0;
};

std::uint64_t card_megabytes(const std::string& folder) {
    std::uint64_t wanted = 1024;
    if (const char* text = std::getenv("KW_BENCH_CARD_MB"); text != nullptr && *text != '\0')
        wanted = std::strtoull(text, nullptr, 10);
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) == 0) {
        const std::uint64_t free_mb = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize >> 20;
        if (wanted > free_mb / 3) {
            std::fprintf(stderr, "import bench: %llu MB free, card reduced to %llu MB\n",
                         static_cast<unsigned long long>(free_mb),
                         static_cast<unsigned long long>(free_mb / 3));
            wanted = free_mb / 3;
        }
    }
    return wanted < 16 ? 16 : wanted;
}

// Incompressible bytes, different for every file.
void write_file(const std::string& path, std::uint64_t size, std::uint64_t seed) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::vector<std::uint64_t> block(1 << 14);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::uint64_t done = 0; done < size;) {
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const std::uint64_t chunk = std::min<std::uint64_t>(size - done, block.size() * sizeof block[0]);
        if (::write(fd, block.data(), chunk) != static_cast<ssize_t>(chunk)) {
            std::perror(path.c_str());
            std::exit(1);
        }
        done += chunk;
    }
    ::close(fd);
}

void make_card(Card& c) {
    std::string parent = std::getenv("KW_BENCH_DIR") ? std::getenv("KW_BENCH_DIR")
                                                     : std::filesystem::temp_directory_path().string();
    // Held by the card before anything is written, so that a failure below still removes it.
    c.scratch = std::make_unique<kw_test::TempFolder>(parent);
    c.base = c.scratch->path();
    c.root = c.base + "/card";
    const std::string folder = c.root + "/DCIM/100MSDCF";
    std::filesystem::create_directories(folder);
    // A pair is three quarters RAW and one quarter JPEG; sizes differ from shot to shot,
    // as a camera's compressed files do.
    const std::uint64_t pair_bytes = (card_megabytes(c.base) << 20) / kPairs;
    for (int i = 1; i <= kPairs; ++i) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "/DSC%05d", i);
        const std::uint64_t wobble = static_cast<std::uint64_t>(i) * 16;
        const std::uint64_t raw = pair_bytes * 3 / 4 - wobble;
        const std::uint64_t jpeg = pair_bytes / 4 + wobble / 2;
        write_file(folder + stem + ".ARW", raw, 2 * i);
        write_file(folder + stem + ".JPG", jpeg, 2 * i + 1);
        c.bytes += raw + jpeg;
    }
}

// Made on first use; destroyed (and removed) with the other statics at exit.
Card& the_card() {
    static Card made;
    return made;
}

const Card& card() {
    Card& c = the_card();
    if (c.base.empty()) make_card(c);
    return c;
}

int spawn(const std::vector<std::string>& arguments) { return bench::run_all({arguments}); }

bench::Rounds& rounds() {
    static bench::Rounds r;
    return r;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void remove_tree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    ::sync();  // the deletion's write-back must not be charged to the next measurement
}

void report_rate(benchmark::State& state, std::uint64_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6 * state.iterations(),
                                                benchmark::Counter::kIsRate);
    state.counters["files"] = 2 * kPairs;
    state.counters["card_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_CopyTreeThenSync(benchmark::State& state) {
    const Card& c = card();
    const std::string target = c.base + "/cp-target";
    remove_tree(target);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (spawn({"cp", "-r", c.root, target}) != 0 || spawn({"sync"}) != 0) {
            state.SkipWithError("cp -r or sync failed");
            break;
        }
        rounds().add("cp -r + sync", seconds_since(start));
        state.PauseTiming();
        remove_tree(target);
        state.ResumeTiming();
    }
    report_rate(state, c.bytes);
}

void on_report(void* ctx, const char* text, bool incomplete) {
    auto* outcome = static_cast<std::pair<std::string, bool>*>(ctx);
    *outcome = {text, incomplete};
}

void BM_ImportCard(benchmark::State& state) {
    const Card& c = card();
    const std::string session = c.base + "/session";
    remove_tree(session);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::create_directories(session);
        state.ResumeTiming();
        std::pair<std::string, bool> outcome;
        const auto start = std::chrono::steady_clock::now();
        kw_import_card(c.root.c_str(), session.c_str(), false, nullptr, &outcome, &on_report);
        const double seconds = seconds_since(start);
        state.PauseTiming();
        if (outcome.second || !outcome.first.starts_with(std::to_string(2 * kPairs) + " copied")) {
            state.SkipWithError(outcome.first.c_str());
            break;
        }
        rounds().add("import", seconds);
        remove_tree(session);
        state.ResumeTiming();
    }
    report_rate(state, c.bytes);
}

// Each round runs one whole copy and one whole import, the two taking turns, so that a
// busy disk weighs on both alike.
void register_rounds() {
    const std::size_t count = bench::environment_number("KW_BENCH_ROUNDS", 3);
    for (std::size_t r = 0; r < count; ++r) {
        const std::string round = "/round:" + std::to_string(r + 1);
        benchmark::RegisterBenchmark(("BM_CopyTreeThenSync" + round).c_str(), BM_CopyTreeThenSync)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("BM_ImportCard" + round).c_str(), BM_ImportCard)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    the_card();  // constructed before benchmark's own statics, so it outlives none of them
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_rounds();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double copy = rounds().median("cp -r + sync"), imported = rounds().median("import");
    std::printf("\ncard of %.0f MB, %d files, medians of the rounds (%s): import %.2f s, cp -r + sync %.2f s; "
                "import %.2fx the copy\n",
                double(card().bytes) / 1e6, 2 * kPairs, rounds().load_range().c_str(), imported, copy,
                bench::ratio(imported, copy));
    return 0;
}
