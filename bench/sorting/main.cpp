// Sorting a folder of 10,000 photos by capture time, as the browser's sort queue does it:
// every photo's capture record through the capture store, then the comparator. Cold means
// an empty capture store and an empty folder cache (every file's metadata is read);
// "memory" a store that already holds every record (the usual case once the thumbnails
// were prepared); "folder cache" a new store over a folder cache that holds the records
// (a folder visited again after a restart).
//
// Every figure is measured beside a floor in the same iterations (the two take turns, so
// that they meet the same load): reading the files for the sorts and the reading steps,
// sorting the times alone in memory, and for the folder cache's steps the same SQLite
// statements on a database of the cache's own schema and settings, which the floor makes
// and fills itself. The load is printed beside each figure.
//
// KW_BENCH_FILES sets the number of photos (10000). The files stay in the page cache
// between runs: "cold" means the application's caches, not the operating system's.

#include "bench/common/bench_count.h"
#include "bench/common/load.h"
#include "bench/common/parallel.h"
#include "bench/common/statistics.h"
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
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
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
    state.counters["load"] = bench::load_one_minute();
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
    bench::on_threads_ms(threads, paths.size(), [&](std::size_t i) {
        thread_local std::vector<char> block(64 * 1024);
        const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        const ssize_t n = ::read(fd, block.data(), block.size());
        ::close(fd);
        std::uint64_t key = 0;
        if (n > 64) std::memcpy(&key, block.data() + 56, sizeof key);
        keys[i] = key;
    });
    std::vector<std::size_t> order(paths.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order.size();
}

// Each iteration runs the cold floor and then the sort with a new store over the cache
// `cache_for_round` gives, so both meet the same load; the time is the sort's, the floor a
// counter beside it.
template <class CacheForRound>
void sort_beside_cold_floor(benchmark::State& state, const CacheForRound& cache_for_round) {
    const Folder& photos = folder();
    std::vector<std::string> sorted;
    double measured = 0, floor = 0;
    for (auto _ : state) {
        KWFolderCache& cache = cache_for_round();
        auto store = std::make_unique<KWCaptureStore>(KWCaptureStoreSetup{&cache});
        auto start = Clock::now();
        benchmark::DoNotOptimize(cold_floor(photos.paths));
        floor += seconds_since(start);
        start = Clock::now();
        sorted = sort_by_taken(*store, photos.paths);
        const double elapsed = seconds_since(start);
        measured += elapsed;
        state.SetIterationTime(elapsed);
    }
    report(state, sorted);
    state.counters["floor_ms"] = floor * 1000 / double(state.iterations());
    state.counters["x_floor"] = measured / floor;
}

// Cold: the caches emptied before every round.
void BM_SortByTakenCold(benchmark::State& state) {
    std::unique_ptr<KWFolderCache> cache;
    sort_beside_cold_floor(state, [&]() -> KWFolderCache& {
        cache.reset();
        folder().emptyCaches();
        cache = std::make_unique<KWFolderCache>(folder().root + "/fallback");
        return *cache;
    });
}
BENCHMARK(BM_SortByTakenCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Fills `cache` with every photo's capture record, as the browser's background reading
// leaves it (a sort alone keeps the times in memory and saves no record).
void fill_capture_records(KWFolderCache& cache, const std::vector<std::string>& paths) {
    KWCaptureStore filler(KWCaptureStoreSetup{&cache});
    for (const std::string& path : paths) (void)filler.captureForPath(path);
    cache.flushPendingSaves();
}

// A new store over a folder cache that holds every record. The sort takes the times from
// the files when it is cheaper than a record, so its floor is the cold one: the files
// read on the sort's threads (a bound for any reader, whether of the files or the records,
// since a record look-up is no cheaper than that read; BM_StepFolderCacheReads shows it).
void BM_SortByTakenFolderCacheFilled(benchmark::State& state) {
    folder().emptyCaches();
    KWFolderCache cache(folder().root + "/fallback");
    fill_capture_records(cache, folder().paths);
    sort_beside_cold_floor(state, [&]() -> KWFolderCache& { return cache; });
}
BENCHMARK(BM_SortByTakenFolderCacheFilled)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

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

// Every file read on one thread by `dated_read` (true when it found a capture time),
// beside the one-thread floor in the same iterations.
template <class DatedRead>
void read_beside_floor(benchmark::State& state, const DatedRead& dated_read) {
    const Folder& photos = folder();
    std::size_t dated = 0;
    double measured = 0, floor = 0;
    for (auto _ : state) {
        floor += one_thread_floor_ms(photos.paths);
        const auto start = Clock::now();
        dated = 0;
        for (const std::string& path : photos.paths) dated += dated_read(path) ? 1 : 0;
        const double elapsed = seconds_since(start);
        measured += elapsed * 1000;
        state.SetIterationTime(elapsed);
    }
    state.counters["dated"] = double(dated);
    state.counters["floor_ms"] = floor / double(state.iterations());
    state.counters["x_floor"] = measured / floor;
    report(state, photos.paths);
}

// The sort's own reading: each file's original time from its Exif alone.
void BM_StepReadCaptureTimes(benchmark::State& state) {
    read_beside_floor(state, [](const std::string& path) { return KWReadCaptureTime(path).time.has_value(); });
}
BENCHMARK(BM_StepReadCaptureTimes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Reading every file's metadata into a record (no cache at all).
void BM_StepReadCaptureFiles(benchmark::State& state) {
    read_beside_floor(state, [](const std::string& path) { return KWReadCapture(path).wallTime.has_value(); });
}
BENCHMARK(BM_StepReadCaptureFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The floor of the folder cache's steps: a database of the cache's own schema, page size
// and journal settings, made by the floor in its own file, with the statements the cache
// runs (INSERT OR REPLACE; for reading, the range in name order that the cache reads ahead
// with, here over every record at once), and nothing around them: no stamps to build or
// compare, no locks, no readers to share.
class FloorDatabase {
public:
    explicit FloorDatabase(const std::string& path) : path_(path) {
        std::remove(path.c_str());
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_exec(db_,
                     "PRAGMA page_size=65536; PRAGMA journal_mode=TRUNCATE; PRAGMA synchronous=NORMAL; "
                     "PRAGMA cache_spill=OFF; PRAGMA cache_size=-2048; "
                     "CREATE TABLE entries(name TEXT NOT NULL,kind TEXT NOT NULL,size INTEGER NOT NULL,"
                     "mt INTEGER NOT NULL,ns INTEGER NOT NULL,data BLOB NOT NULL,PRIMARY KEY(name,kind)) WITHOUT ROWID;",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_, "SELECT name,size,mt,ns,data FROM entries WHERE name>=?1 AND kind=?2 ORDER BY name",
                           -1, &range_, nullptr);
        sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO entries(name,kind,size,mt,ns,data) VALUES(?,?,?,?,?,?)", -1,
                           &insert_, nullptr);
    }
    FloorDatabase(const FloorDatabase&) = delete;
    FloorDatabase& operator=(const FloorDatabase&) = delete;
    ~FloorDatabase() {
        sqlite3_finalize(range_);
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
        std::remove(path_.c_str());
        std::remove((path_ + "-journal").c_str());
    }

    struct Key {
        std::string name;
        std::int64_t size = 0, mt = 0, ns = 0;
    };
    static Key key_of(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return {fs::path(path).filename().string(), st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }

    bool insert(const Key& key, const std::vector<std::uint8_t>& data) {
        bind(insert_, key);
        sqlite3_bind_blob(insert_, 6, data.data(), int(data.size()), SQLITE_STATIC);
        const bool ok = sqlite3_step(insert_) == SQLITE_DONE;
        sqlite3_reset(insert_);
        return ok;
    }
    /// Reads every record of the kind in name order, each record's bytes copied into `out`
    /// in turn; answers how many there were.
    std::size_t read_all(std::vector<std::uint8_t>& out) {
        sqlite3_bind_text(range_, 1, "", 0, SQLITE_STATIC);
        sqlite3_bind_text(range_, 2, KWCaptureCacheKind, -1, SQLITE_STATIC);
        std::size_t rows = 0;
        while (sqlite3_step(range_) == SQLITE_ROW) {
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(range_, 4));
            out.assign(bytes, bytes + sqlite3_column_bytes(range_, 4));
            ++rows;
        }
        sqlite3_reset(range_);
        return rows;
    }
    void begin() { sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }
    void commit() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }

private:
    void bind(sqlite3_stmt* statement, const Key& key) {
        sqlite3_bind_text(statement, 1, key.name.data(), int(key.name.size()), SQLITE_STATIC);
        sqlite3_bind_text(statement, 2, KWCaptureCacheKind, -1, SQLITE_STATIC);
        sqlite3_bind_int64(statement, 3, key.size);
        sqlite3_bind_int64(statement, 4, key.mt);
        sqlite3_bind_int64(statement, 5, key.ns);
    }

    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* range_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
};

// Looking every record up in a filled folder cache (the blob only, not its decoding),
// beside the floor reading the same records out of its own database in one range.
void BM_StepFolderCacheReads(benchmark::State& state) {
    const Folder& photos = folder();
    photos.emptyCaches();
    KWFolderCache cache(photos.root + "/fallback");
    fill_capture_records(cache, photos.paths);
    std::vector<nlohmann::json> stamps;
    for (const std::string& path : photos.paths) stamps.push_back(KWCopyStamp(path));
    FloorDatabase floorDatabase(photos.root + "/floor.sqlite");
    std::vector<FloorDatabase::Key> keys;
    floorDatabase.begin();
    for (std::size_t i = 0; i < photos.paths.size(); ++i) {
        keys.push_back(FloorDatabase::key_of(photos.paths[i]));
        if (auto data = cache.dataForPath(photos.paths[i], KWCaptureCacheKind, stamps[i]))
            floorDatabase.insert(keys.back(), *data);
    }
    floorDatabase.commit();
    std::size_t found = 0, floorFound = 0;
    double measured = 0, floor = 0;
    std::vector<std::uint8_t> bytes;
    for (auto _ : state) {
        auto start = Clock::now();
        floorFound = floorDatabase.read_all(bytes);
        floor += seconds_since(start);
        start = Clock::now();
        found = 0;
        for (std::size_t i = 0; i < photos.paths.size(); ++i)
            found += cache.dataForPath(photos.paths[i], KWCaptureCacheKind, stamps[i]) ? 1 : 0;
        const double elapsed = seconds_since(start);
        measured += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.counters["found"] = double(found);
    state.counters["floor_found"] = double(floorFound);
    state.counters["floor_ms"] = floor * 1000 / double(state.iterations());
    state.counters["x_floor"] = measured / floor;
    if (found != photos.paths.size()) state.SkipWithError("the filled folder cache lacks records");
    report(state, photos.paths);
}
BENCHMARK(BM_StepFolderCacheReads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Saving the first 500 records into an empty folder cache: one transaction each (as every
// record was saved before), then all of them waiting for one transaction; each beside the
// floor's same inserts into its own empty database, one transaction each or one for all.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> some_records(std::size_t count) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> records;
    for (std::size_t i = 0; i < count && i < folder().paths.size(); ++i) {
        const std::string& path = folder().paths[i];
        if (auto data = KWCaptureData(KWReadCapture(path))) records.emplace_back(path, std::move(*data));
    }
    return records;
}

// One transaction for all the records, into a new floor database; milliseconds.
double floor_batched_saves_ms(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& records) {
    FloorDatabase database(folder().root + "/floor-saves.sqlite");
    std::vector<FloorDatabase::Key> keys;
    for (const auto& record : records) keys.push_back(FloorDatabase::key_of(record.first));
    const auto start = Clock::now();
    database.begin();
    for (std::size_t i = 0; i < records.size(); ++i) database.insert(keys[i], records[i].second);
    database.commit();
    return seconds_since(start) * 1000;
}

void BM_StepSave500RecordsBatched(benchmark::State& state) {
    const Folder& photos = folder();
    const auto records = some_records(500);
    double measured = 0, floor = 0;
    for (auto _ : state) {
        floor += floor_batched_saves_ms(records);
        photos.emptyCaches();
        KWFolderCache cache(photos.root + "/fallback");
        const auto start = Clock::now();
        for (const auto& [path, data] : records) cache.saveDataLater(data, path, KWCaptureCacheKind, KWCopyStamp(path));
        cache.flushPendingSaves();
        const double elapsed = seconds_since(start);
        measured += elapsed * 1000;
        state.SetIterationTime(elapsed);
    }
    state.counters["records"] = double(records.size());
    state.counters["floor_ms"] = floor / double(state.iterations());
    state.counters["x_floor"] = measured / floor;
    state.counters["load"] = bench::load_one_minute();
}
BENCHMARK(BM_StepSave500RecordsBatched)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// One transaction a record: each commit waits for the disk, and a slow flush now and then
// falls on either side at random, so the two take turns record by record (in alternating
// order) and the ratio to read is that of the medians of the per-record times.
void BM_StepSave500RecordsOneByOne(benchmark::State& state) {
    const Folder& photos = folder();
    const auto records = some_records(500);
    std::vector<FloorDatabase::Key> keys;
    for (const auto& record : records) keys.push_back(FloorDatabase::key_of(record.first));
    std::vector<double> ours, floors;
    double measured = 0, floor = 0;
    int round = 0;
    for (auto _ : state) {
        photos.emptyCaches();
        KWFolderCache cache(photos.root + "/fallback");
        FloorDatabase database(photos.root + "/floor-saves.sqlite");
        double elapsed = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto save = [&] {
                const auto start = Clock::now();
                cache.saveData(records[i].second, records[i].first, KWCaptureCacheKind, KWCopyStamp(records[i].first));
                ours.push_back(seconds_since(start) * 1000);
                elapsed += ours.back();
            };
            const auto insert = [&] {
                const auto start = Clock::now();
                database.begin();
                database.insert(keys[i], records[i].second);
                database.commit();
                floors.push_back(seconds_since(start) * 1000);
                floor += floors.back();
            };
            if ((i + std::size_t(round)) % 2 == 0) {
                save();
                insert();
            } else {
                insert();
                save();
            }
        }
        measured += elapsed;
        state.SetIterationTime(elapsed / 1000);
        ++round;
    }
    state.counters["records"] = double(records.size());
    state.counters["floor_ms"] = floor / double(state.iterations());
    state.counters["x_floor_total"] = measured / floor;
    state.counters["x_floor_median"] = bench::median(ours) / bench::median(floors);
    state.counters["load"] = bench::load_one_minute();
}
BENCHMARK(BM_StepSave500RecordsOneByOne)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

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
