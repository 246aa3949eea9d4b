#include "core/kw.h"

#include <benchmark/benchmark.h>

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

// A folder under the system temporary folder, removed when the benchmark process ends.
struct ScratchFolder {
    explicit ScratchFolder(const char* label) {
        std::string pattern = (fs::temp_directory_path() / (std::string(label) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ScratchFolder(ScratchFolder&& other) noexcept : path(std::move(other.path)) { other.path.clear(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    std::string path;
};

constexpr int kPairs = 10000;

// One shoot as a camera writes it: A7R_00001.ARW + A7R_00001.JPG ... (tiny files; only the
// folder walk, the name rules and the sort are measured).
const ScratchFolder& shoot_folder() {
    static ScratchFolder folder = [] {
        ScratchFolder f("kw-bench-shoot");
        char name[32];
        for (int i = 1; i <= kPairs; ++i) {
            for (const char* ext : {"ARW", "JPG"}) {
                std::snprintf(name, sizeof name, "/A7R_%05d.%s", i, ext);
                std::ofstream(f.path + name) << 'x';
            }
        }
        return f;
    }();
    return folder;
}

void BM_ListShootFolder(benchmark::State& state) {
    const std::string& folder = shoot_folder().path;
    size_t listed = 0;
    for (auto _ : state) {
        CatalogList* list = kw_list_new(folder.c_str());
        listed = kw_list_count(list);
        benchmark::DoNotOptimize(listed);
        kw_list_free(list);
    }
    if (listed != kPairs) state.SkipWithError("the shoot folder did not list one photo per pair");
    state.counters["files/s"] =
        benchmark::Counter(2.0 * kPairs * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ListShootFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr size_t kPhotoBytes = 30'000'000;

const ScratchFolder& photo_source() {
    static ScratchFolder folder = [] {
        ScratchFolder f("kw-bench-copy");
        std::vector<char> bytes(kPhotoBytes);
        std::mt19937 random(1);
        for (auto& b : bytes) b = static_cast<char>(random());
        std::ofstream(f.path + "/DSC_0001.NEF", std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return f;
    }();
    return folder;
}

// Every copy goes into a fresh, empty folder so each one stages, verifies, flushes and
// publishes a whole file instead of being recognised as already present.
void BM_CopyThirtyMegabytePhoto(benchmark::State& state) {
    const std::string source = photo_source().path + "/DSC_0001.NEF";
    ScratchFolder destinations("kw-bench-copy-into");
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string folder = destinations.path + "/" + std::to_string(round++);
        fs::create_directory(folder);
        state.ResumeTiming();

        CopyResult* result = kw_copy(source.c_str(), folder.c_str());
        const bool copied = result != nullptr && result->status == 0;
        kw_copy_result_free(result);

        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        state.ResumeTiming();
        if (!copied) {
            state.SkipWithError("kw_copy failed");
            break;
        }
    }
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(kPhotoBytes) / 1e6 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyThirtyMegabytePhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
