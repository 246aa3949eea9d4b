// Sorting a folder of 10,000 photos by capture time, as the browser's sort queue does it:
// every photo's capture record through the capture store, then the comparator. Cold means
// an empty capture store and an empty folder cache (every file's metadata is read);
// "memory" a store that already holds every record (the usual case once the thumbnails
// were prepared); "folder cache" a new store over a folder cache that holds the records
// (a folder visited again after a restart).
//
// KW_BENCH_FILES sets the number of photos (10000). The files stay in the page cache
// between runs: "cold" means the application's caches, not the operating system's.

#include "bench/common/bench_count.h"
#include "browser/listing/KWPhotoSorting.h"
#include "cache/KWFolderCache.h"
#include "core/kw.h"
#include "browser/listing/KWFolderReading.h"
#include "cache/KWCopyStamp.h"
#include "platform/foundation/main_queue.h"
#include "rename/KWCaptureStore.h"
#include "viewer/KWImageSlots.h"

#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::size_t photo_count() { return KWBenchCount("KW_BENCH_FILES", 10'000); }

// A camera JPEG as far as capture reading goes: the Exif segment with the camera and a
// capture time (names and times in different orders; every 50th photo undated), then an
// empty image.
std::string camera_jpeg(std::size_t index) {
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Canon";
    exif["Exif.Image.Model"] = index % 3 ? "Canon EOS R5" : "Canon EOS R6";
    exif["Exif.Photo.BodySerialNumber"] = index % 3 ? "0123" : "0456";
    if (index % 50 != 7) {
        const std::size_t scrambled = (index * 7919) % 86'400;
        char taken[32];
        std::snprintf(taken, sizeof taken, "2024:05:%02zu %02zu:%02zu:%02zu", 1 + index % 28, scrambled / 3600,
                      scrambled / 60 % 60, scrambled % 60);
        exif["Exif.Photo.DateTimeOriginal"] = std::string(taken);
        exif["Exif.Photo.SubSecTimeOriginal"] = std::to_string(index % 100);
    }
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    std::string payload("Exif\0\0", 6);
    payload.append(reinterpret_cast<const char*>(blob.data()), blob.size());
    std::string jpeg = "\xFF\xD8\xFF\xE1";
    jpeg.push_back(char((payload.size() + 2) >> 8));
    jpeg.push_back(char((payload.size() + 2) & 0xFF));
    jpeg += payload;
    jpeg += "\xFF\xD9";
    return jpeg;
}

struct Folder {
    kw_test::TempFolder temp;
    const std::string root = temp.path();
    std::string photos;
    std::vector<std::string> paths;

    Folder() {
        photos = root + "/photos";
        fs::create_directories(photos);
        const std::size_t count = photo_count();
        for (std::size_t i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%05zu.JPG", i);
            std::ofstream(photos + "/" + name, std::ios::binary) << camera_jpeg(i);
        }
        paths = KWCatalogAtPath(photos);
    }
    // Forgets every stored record: the folder's own cache database and the fallback ones.
    void emptyCaches() const {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(photos, ignored))
            if (entry.path().filename().string().rfind(".dorvik-cache", 0) == 0) fs::remove(entry.path(), ignored);
        fs::remove_all(root + "/fallback", ignored);
    }
};

const Folder& folder() {
    static const Folder made;
    return made;
}

std::vector<std::string> sort_by_taken(KWCaptureStore& store, const std::vector<std::string>& paths) {
    // The route the browser's sort takes (KWCaptureTimeOfPath through the store's sink).
    const KWCaptureTimeSource time = [&store](const std::string& path) -> KWPhotoDate {
        return store.captureTimeForPath(path);
    };
    return KWSortAdjusted(nullptr, paths, KWPhotoSortOrder::taken, false, time, [] { return false; }).value();
}

void report(benchmark::State& state, const std::vector<std::string>& sorted) {
    const double photos = double(folder().paths.size());
    state.counters["photos"] = photos;
    state.counters["photos_per_s"] = benchmark::Counter(photos, benchmark::Counter::kIsIterationInvariantRate);
    if (sorted.size() != folder().paths.size()) state.SkipWithError("the sort lost photos");
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor of a cold sort: every file opened and its first 64 KiB (all of these small
// files) read, on as many threads as the sort reads on, then the paths sorted by a key
// taken from the bytes read. No parsing: a bound for any reader of the files' metadata.
std::size_t cold_floor(const std::vector<std::string>& paths) {
    const unsigned threads = static_cast<unsigned>(KWImageWorkerCount());
    std::vector<std::uint64_t> keys(paths.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            std::vector<char> block(64 * 1024);
            for (std::size_t i = next++; i < paths.size(); i = next++) {
                const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                const ssize_t n = ::read(fd, block.data(), block.size());
                ::close(fd);
                std::uint64_t key = 0;
                if (n > 64) std::memcpy(&key, block.data() + 56, sizeof key);
                keys[i] = key;
            }
        });
    for (auto& worker : workers) worker.join();
    std::vector<std::size_t> order(paths.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order.size();
}

// Each iteration runs the floor and then the cold sort, so both meet the same load; the
// time is the sort's, the floor a counter beside it.
void BM_SortByTakenCold(benchmark::State& state) {
    const Folder& photos = folder();
    std::vector<std::string> sorted;
    double measured = 0, floor = 0;
    for (auto _ : state) {
        photos.emptyCaches();
        auto cache = std::make_unique<KWFolderCache>(photos.root + "/fallback");
        auto store = std::make_unique<KWCaptureStore>(KWCaptureStoreSetup{cache.get()});
        auto start = Clock::now();
        benchmark::DoNotOptimize(cold_floor(photos.paths));
        floor += seconds_since(start);
        start = Clock::now();
        sorted = sort_by_taken(*store, photos.paths);
        const double elapsed = seconds_since(start);
        measured += elapsed;
        state.SetIterationTime(elapsed);
        store.reset();
        cache.reset();
    }
    report(state, sorted);
    state.counters["floor_ms"] = floor * 1000 / double(state.iterations());
    state.counters["x_floor"] = measured / floor;
}
BENCHMARK(BM_SortByTakenCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_SortByTakenFolderCacheFilled(benchmark::State& state) {
    const Folder& photos = folder();
    photos.emptyCaches();
    auto cache = std::make_unique<KWFolderCache>(photos.root + "/fallback");
    {
        KWCaptureStore filler(KWCaptureStoreSetup{cache.get()});
        sort_by_taken(filler, photos.paths);
    }
    std::vector<std::string> sorted;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<KWCaptureStore>(KWCaptureStoreSetup{cache.get()});
        state.ResumeTiming();
        sorted = sort_by_taken(*store, photos.paths);
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    report(state, sorted);
}
BENCHMARK(BM_SortByTakenFolderCacheFilled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SortByTakenMemoryFilled(benchmark::State& state) {
    const Folder& photos = folder();
    photos.emptyCaches();
    KWFolderCache cache(photos.root + "/fallback");
    KWCaptureStore store(KWCaptureStoreSetup{&cache});
    sort_by_taken(store, photos.paths);
    // The floor: the same capture times, already in an array, sorted with the paths.
    std::vector<std::pair<double, std::string>> keyed;
    for (const std::string& path : photos.paths) {
        const KWCapture capture = store.captureForPath(path);
        keyed.emplace_back(capture.wallTime ? *capture.wallTime : HUGE_VAL, path);
    }
    std::vector<std::string> sorted;
    double measured = 0, floor = 0;
    for (auto _ : state) {
        auto copy = keyed;
        auto start = Clock::now();
        std::stable_sort(copy.begin(), copy.end());
        floor += seconds_since(start);
        benchmark::DoNotOptimize(copy.data());
        start = Clock::now();
        sorted = sort_by_taken(store, photos.paths);
        const double elapsed = seconds_since(start);
        measured += elapsed;
        state.SetIterationTime(elapsed);
    }
    report(state, sorted);
    state.counters["floor_ms"] = floor * 1000 / double(state.iterations());
    state.counters["x_floor"] = measured / floor;
    // Every photo but each 50th carries a capture time; fewer means the reading failed.
    std::size_t dated = 0;
    for (const std::string& path : photos.paths) dated += store.captureForPath(path).wallTime ? 1 : 0;
    state.counters["dated"] = double(dated);
}
BENCHMARK(BM_SortByTakenMemoryFilled)->Unit(benchmark::kMillisecond)->UseManualTime();

// Where the cold time goes, piece by piece, each on one thread over the same folder, beside
// the floor of reading the same files on one thread (opening each and reading its first
// 64 KiB) in the same iteration.

double one_thread_floor_ms(const std::vector<std::string>& paths) {
    const auto start = Clock::now();
    std::vector<char> block(64 * 1024);
    std::uint64_t sum = 0;
    for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = ::read(fd, block.data(), block.size());
        ::close(fd);
        if (n > 0) sum += std::uint8_t(block[std::size_t(n) / 2]);
    }
    benchmark::DoNotOptimize(sum);
    return seconds_since(start) * 1000;
}

// The sort's own reading: each file's original time from its Exif alone.
void BM_StepReadCaptureTimes(benchmark::State& state) {
    const Folder& photos = folder();
    std::size_t dated = 0;
    double measured = 0, floor = 0;
    for (auto _ : state) {
        floor += one_thread_floor_ms(photos.paths);
        const auto start = Clock::now();
        dated = 0;
        for (const std::string& path : photos.paths) dated += KWReadCaptureTime(path).time ? 1 : 0;
        const double elapsed = seconds_since(start);
        measured += elapsed * 1000;
        state.SetIterationTime(elapsed);
    }
    state.counters["dated"] = double(dated);
    state.counters["floor_ms"] = floor / double(state.iterations());
    state.counters["x_floor"] = measured / floor;
    report(state, photos.paths);
}
BENCHMARK(BM_StepReadCaptureTimes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Reading every file's metadata into a record (no cache at all).
void BM_StepReadCaptureFiles(benchmark::State& state) {
    const Folder& photos = folder();
    std::size_t dated = 0;
    for (auto _ : state) {
        dated = 0;
        for (const std::string& path : photos.paths) dated += KWReadCapture(path).wallTime ? 1 : 0;
    }
    state.counters["dated"] = double(dated);
    report(state, photos.paths);
}
BENCHMARK(BM_StepReadCaptureFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Looking every record up in a filled folder cache (the blob only, not its decoding).
void BM_StepFolderCacheReads(benchmark::State& state) {
    const Folder& photos = folder();
    photos.emptyCaches();
    KWFolderCache cache(photos.root + "/fallback");
    {
        KWCaptureStore filler(KWCaptureStoreSetup{&cache});
        sort_by_taken(filler, photos.paths);
    }
    std::vector<nlohmann::json> stamps;
    for (const std::string& path : photos.paths) stamps.push_back(KWCopyStamp(path));
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (std::size_t i = 0; i < photos.paths.size(); ++i)
            found += cache.dataForPath(photos.paths[i], KWCaptureCacheKind, stamps[i]) ? 1 : 0;
    }
    state.counters["found"] = double(found);
    report(state, photos.paths);
}
BENCHMARK(BM_StepFolderCacheReads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Saving the first 500 records into an empty folder cache: one transaction each (as every
// record was saved before), then all of them waiting for one transaction.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> some_records(std::size_t count) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> records;
    for (std::size_t i = 0; i < count && i < folder().paths.size(); ++i) {
        const std::string& path = folder().paths[i];
        if (auto data = KWCaptureData(KWReadCapture(path))) records.emplace_back(path, std::move(*data));
    }
    return records;
}

void BM_StepSave500RecordsOneByOne(benchmark::State& state) {
    const Folder& photos = folder();
    const auto records = some_records(500);
    for (auto _ : state) {
        state.PauseTiming();
        photos.emptyCaches();
        KWFolderCache cache(photos.root + "/fallback");
        state.ResumeTiming();
        for (const auto& [path, data] : records) cache.saveData(data, path, KWCaptureCacheKind, KWCopyStamp(path));
    }
}
BENCHMARK(BM_StepSave500RecordsOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_StepSave500RecordsBatched(benchmark::State& state) {
    const Folder& photos = folder();
    const auto records = some_records(500);
    for (auto _ : state) {
        state.PauseTiming();
        photos.emptyCaches();
        KWFolderCache cache(photos.root + "/fallback");
        state.ResumeTiming();
        for (const auto& [path, data] : records) cache.saveDataLater(data, path, KWCaptureCacheKind, KWCopyStamp(path));
        cache.flushPendingSaves();
    }
}
BENCHMARK(BM_StepSave500RecordsBatched)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // The capture store belongs to a main thread; nothing here waits on its queue.
    kw::PumpableExecutor mainQueue;
    kw::ScopedMainQueue scope(mainQueue);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
