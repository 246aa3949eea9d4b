#include "core/kw.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;


constexpr int kPairs = 10000;

// One shoot as a camera writes it: A7R_00001.ARW + A7R_00001.JPG ... (tiny files; only the
// folder walk, the name rules and the sort are measured).
// Made once, removed when the benchmark process ends.
const kw_test::TempFolder& shoot_folder() {
    static const kw_test::TempFolder f;
    static const bool filled = [] {
        char name[32];
        for (int i = 1; i <= kPairs; ++i) {
            for (const char* ext : {"ARW", "JPG"}) {
                std::snprintf(name, sizeof name, "/A7R_%05d.%s", i, ext);
                std::ofstream(f.path() + name) << 'x';
            }
        }
        return true;
    }();
    (void)filled;
    return f;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor of listing: the folder's names read with readdir and sorted bytewise, nothing
// else (no name rules, no pairing).
std::size_t list_floor(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names.size();
}

// Each iteration lists the folder with the floor and then with the core, so both meet the
// same load; the time is the core's, the floor is a counter beside it.
void BM_ListShootFolder(benchmark::State& state) {
    const std::string& folder = shoot_folder().path();
    size_t listed = 0;
    double measured = 0, floor = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(list_floor(folder));
        floor += seconds_since(start);
        start = Clock::now();
        CatalogList* list = kw_list_new(folder.c_str());
        listed = kw_list_count(list);
        benchmark::DoNotOptimize(listed);
        kw_list_free(list);
        const double elapsed = seconds_since(start);
        measured += elapsed;
        state.SetIterationTime(elapsed);
    }
    if (listed != kPairs) state.SkipWithError("the shoot folder did not list one photo per pair");
    state.counters["files/s"] =
        benchmark::Counter(2.0 * kPairs * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["floor_ms"] = floor * 1000 / double(state.iterations());
    state.counters["x_floor"] = measured / floor;
}
BENCHMARK(BM_ListShootFolder)->Unit(benchmark::kMillisecond)->UseManualTime();

constexpr size_t kPhotoBytes = 30'000'000;

const kw_test::TempFolder& photo_source() {
    static const kw_test::TempFolder f;
    static const bool filled = [] {
        std::vector<char> bytes(kPhotoBytes);
        std::mt19937 random(1);
        for (auto& b : bytes) b = static_cast<char>(random());
        std::ofstream(f.path() + "/DSC_0001.NEF", std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return true;
    }();
    (void)filled;
    return f;
}

// The floor of a copy: the file read and written in 1 MiB blocks into a new file, which
// is then flushed to the disk, without staging, verifying or publishing.
bool copy_floor(const std::string& source, const std::string& target) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<char> block(1 << 20);
    bool ok = true;
    for (ssize_t n; ok && (n = ::read(in, block.data(), block.size())) != 0;)
        ok = n > 0 && ::write(out, block.data(), std::size_t(n)) == n;
    ok = ok && ::fsync(out) == 0;
    ::close(out);
    ::close(in);
    return ok;
}

// Every copy goes into a fresh, empty folder so each one stages, verifies, flushes and
// publishes a whole file instead of being recognised as already present. Each iteration
// makes the floor's copy first, so both meet the same disk; the time is the core's.
void BM_CopyThirtyMegabytePhoto(benchmark::State& state) {
    const std::string source = photo_source().path() + "/DSC_0001.NEF";
    const kw_test::TempFolder destinations;
    int round = 0;
    double measured = 0, floor = 0;
    for (auto _ : state) {
        const std::string folder = destinations.path() + "/" + std::to_string(round++);
        fs::create_directory(folder);
        auto start = Clock::now();
        const bool floorCopied = copy_floor(source, folder + "/floor.NEF");
        floor += seconds_since(start);

        start = Clock::now();
        CopyResult* result = kw_copy(source.c_str(), folder.c_str());
        const double elapsed = seconds_since(start);
        measured += elapsed;
        state.SetIterationTime(elapsed);
        const bool copied = result != nullptr && result->status == 0;
        kw_copy_result_free(result);

        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (!copied || !floorCopied) {
            state.SkipWithError("kw_copy or the floor's copy failed");
            break;
        }
    }
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(kPhotoBytes) / 1e6 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    state.counters["floor_ms"] = floor * 1000 / double(state.iterations());
    state.counters["x_floor"] = measured / floor;
}
BENCHMARK(BM_CopyThirtyMegabytePhoto)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
