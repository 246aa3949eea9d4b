// Renaming 2,000 photos with their sidecars through the journalled rename store, beside its
// floor in the same iterations: the same two exclusive renames per file (renameat2 with
// RENAME_NOREPLACE, through a hidden name and on to the new one), the folder flushed after
// each phase, and two journals of the same size written and flushed with their folder.
// Each iteration renames with the store and then back with the floor, so both always find
// the files they expect. KW_BENCH_STORE_FILES sets the number of photos.

#include "bench/common/bench_count.h"
#include "cache/KWCopyStamp.h"
#include "fileops/KWRenameStore.h"
#include "platform/foundation/files.h"
#include "rename/KWRenamePlan.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::size_t store_photo_count() { return KWBenchCount("KW_BENCH_STORE_FILES", 2'000); }

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Folder {
    // On a disk rather than in memory: the flushes are what the benchmark weighs.
    const kw_test::TempFolder scratch{"/var/tmp"};
    std::string path = scratch.path();
    std::vector<std::string> olds, news;

    Folder() {
        for (std::size_t i = 0; i < store_photo_count(); ++i) {
            char stem[32], name[32];
            std::snprintf(stem, sizeof stem, "IMG_%05zu", i);
            std::snprintf(name, sizeof name, "Wedding_%05zu", i);
            for (const char* ending : {".CR3", ".xmp"}) {
                olds.push_back(path + "/" + stem + ending);
                news.push_back(path + "/" + name + ending);
                std::ofstream(olds.back()) << stem << ending;
            }
        }
    }
};

void flush(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A journal of `bytes` written beside the journal path and flushed with its folder.
void write_flushed(const std::string& path, std::size_t bytes) {
    const std::string text(bytes, ' ');
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
    ::fsync(fd);
    ::close(fd);
    flush(kw::files::parent_of(path));
}

// The floor: from `from` to `to` through hidden names, with the store's flushes.
void plain_renames(const std::vector<std::string>& from, const std::vector<std::string>& to,
                   const std::string& folder, const std::string& journal, std::size_t journalBytes) {
    write_flushed(journal, journalBytes);
    std::vector<std::string> hidden(from.size());
    for (std::size_t i = 0; i < from.size(); ++i) {
        hidden[i] = folder + "/.floor-" + std::to_string(i);
        if (!kw::files::rename_exclusive(from[i], hidden[i])) std::abort();
    }
    flush(folder);
    for (std::size_t i = 0; i < from.size(); ++i)
        if (!kw::files::rename_exclusive(hidden[i], to[i])) std::abort();
    flush(folder);
    write_flushed(journal, journalBytes);
}

void BM_RenameStoreExecute(benchmark::State& state) {
    const Folder folder;
    const std::string journals = folder.path + "/../" + fs::path(folder.path).filename().string() + "-journal";
    fs::create_directories(journals);
    KWRenameStore store(journals + "/rename-journal.json");
    const std::string floorJournal = journals + "/floor-journal.json";
    double stored = 0, floor = 0;
    for (auto _ : state) {
        KWRenamePlan plan;
        for (std::size_t i = 0; i < folder.olds.size(); ++i)
            plan.moves.push_back({folder.olds[i], folder.news[i], KWCopyStamp(folder.olds[i])});
        auto start = Clock::now();
        if (auto failed = store.execute(plan)) {
            state.SkipWithError(failed->c_str());
            break;
        }
        stored += ms_since(start);
        const std::size_t journalBytes = static_cast<std::size_t>(fs::file_size(store.path()));
        start = Clock::now();
        plain_renames(folder.news, folder.olds, folder.path, floorJournal, journalBytes);
        floor += ms_since(start);
    }
    std::error_code ignored;
    fs::remove_all(journals, ignored);
    const double files = double(folder.olds.size()) * double(state.iterations());
    state.counters["files"] = double(folder.olds.size());
    state.counters["store_ms_per_file"] = files > 0 ? stored / files : 0;
    state.counters["floor_ms_per_file"] = files > 0 ? floor / files : 0;
    state.counters["store_per_floor"] = floor > 0 ? stored / floor : 0;
}
BENCHMARK(BM_RenameStoreExecute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
