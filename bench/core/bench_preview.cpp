// The embedded preview finder on a generated folder of camera-like files: files per
// second, and how many bytes each search reads (rchar of /proc/self/io, which counts
// every byte the process reads, page cache or not) against the preview it returns. Its
// floor, timed in the same iterations: opening the file and reading as many bytes as the
// preview holds into a reused buffer, which no finder that returns the preview can avoid.

#include "bench/core/folder_generator.h"
#include "core/kw.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::uint64_t read_chars() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

enum class Finder {
    /// kw_thumbnail_preview, the grid's search.
    thumbnail,
    /// kw_preview, the viewer's search.
    full,
};

void search(benchmark::State& state, Finder finder, bench::FileKind kind) {
    const auto files = bench::shared_folder().of_kind(kind);
    if (files.empty()) {
        state.SkipWithError("the folder holds no file of this kind (raise KW_BENCH_FILES)");
        return;
    }
    using Clock = std::chrono::steady_clock;
    std::uint64_t returned = 0, unexpected = 0, file_bytes = 0, floor_bytes = 0;
    double own_seconds = 0, floor_seconds = 0;
    std::vector<unsigned char> floor_buffer;
    std::size_t next = 0;
    std::uint64_t before = read_chars();
    for (auto _ : state) {
        const bench::GeneratedFile& file = *files[next++ % files.size()];
        auto start = Clock::now();
        PreviewImage* image = finder == Finder::thumbnail ? kw_thumbnail_preview(file.path.c_str())
                                                          : kw_preview(file.path.c_str());
        benchmark::DoNotOptimize(image);
        const double own = std::chrono::duration<double>(Clock::now() - start).count();
        own_seconds += own;
        state.SetIterationTime(own);
        if (image != nullptr) {
            start = Clock::now();
            floor_buffer.resize(image->length);
            const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                if (::pread(fd, floor_buffer.data(), floor_buffer.size(), 0) > 0) floor_bytes += floor_buffer.size();
                ::close(fd);
            }
            floor_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        std::uint32_t want_width = finder == Finder::thumbnail ? file.thumbnail_width : file.preview_width;
        std::uint32_t want_height = finder == Finder::thumbnail ? file.thumbnail_height : file.preview_height;
        if (image == nullptr || image->width != want_width || image->height != want_height) ++unexpected;
        if (image != nullptr) returned += image->length;
        file_bytes += file.size;
        kw_preview_free(image);
    }
    std::uint64_t read = read_chars() - before - floor_bytes;

    using benchmark::Counter;
    state.SetItemsProcessed(state.iterations());                 // files/s
    state.SetBytesProcessed(static_cast<std::int64_t>(read));  // bytes read per second
    state.counters["read/file"] = Counter(static_cast<double>(read), Counter::kAvgIterations);
    state.counters["preview/file"] = Counter(static_cast<double>(returned), Counter::kAvgIterations);
    state.counters["size/file"] = Counter(static_cast<double>(file_bytes), Counter::kAvgIterations);
    state.counters["read/preview"] = returned != 0 ? static_cast<double>(read) / static_cast<double>(returned) : 0.0;
    if (finder == Finder::thumbnail)
        state.counters["window"] = 96 + 327'680;  // what the fast path may read, header included
    state.counters["unexpected"] = static_cast<double>(unexpected);
    state.counters["floor_us"] = floor_seconds / static_cast<double>(state.iterations()) * 1e6;
    state.counters["x_floor"] = floor_seconds > 0 ? own_seconds / floor_seconds : 0;
}

const bool registered = [] {
    struct Case {
        Finder finder;
        bench::FileKind kind;
    };
    // Thumbnails of camera JPEGs are decoded from the files themselves, so the finder is
    // timed on them only in full mode, where it shows the cost of its byte scan.
    for (Case c : {Case{Finder::thumbnail, bench::FileKind::raw_with_medium}, Case{Finder::thumbnail, bench::FileKind::raw},
                   Case{Finder::thumbnail, bench::FileKind::raf}, Case{Finder::full, bench::FileKind::raw_with_medium},
                   Case{Finder::full, bench::FileKind::raw}, Case{Finder::full, bench::FileKind::raf},
                   Case{Finder::full, bench::FileKind::jpeg}}) {
        std::string name = std::string(c.finder == Finder::thumbnail ? "kw_thumbnail_preview/" : "kw_preview/") +
                           bench::kind_name(c.kind);
        benchmark::RegisterBenchmark(name.c_str(), [c](benchmark::State& state) { search(state, c.finder, c.kind); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
