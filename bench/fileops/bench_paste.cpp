// Pasting 10,000 small photo files into another folder through the file clipboard, beside
// the floor of the same copies done bare: each file read, written under its name in the
// destination and flushed, the folder flushed after it, as the paste does. Both run in turn
// on fresh folders in every iteration; each prints milliseconds per file. A paste whose
// cost per file grows with the number of files shows here as a product far above the floor.

#include "bench/common/load.h"
#include "fileops/KWFileClipboard.h"
#include "platform/foundation/main_queue.h"
#include "platform/kit/KWPasteboard.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Times a clipboard paste against a plain copy loop over the same source files and reports both
// through benchmark counters. Each iteration writes the photos once, then fills two empty folders
// from them, first through KWFileClipboard and then through copy_bare. The paste is waited for by
// pumping a main queue that the benchmark installs for its own scope. A paste that times out or
// reports another result, or a failed bare copy, ends the run before the counters are set.
constexpr int kFiles = 10000;

std::vector<std::string> make_photos(const std::string& folder) {
    ::mkdir(folder.c_str(), 0755);
    std::vector<std::string> paths;
    const std::string bytes(2048, 'j');
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d.JPG", i);
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<long>(bytes.size())) std::abort();
        ::close(fd);
        paths.push_back(path);
    }
    ::sync();
    return paths;
}

// Answers true only when both files opened, each write took all the bytes read and the file's
// fsync succeeded. The folder is flushed on every call, so the loop over the photos makes 10,000
// folder flushes, not one at the end.
bool copy_bare(const std::string& from, const std::string& folder, const std::string& name) {
    char buffer[65536];
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    // O_EXCL makes a name already present in the folder a failure rather than an overwrite.
    const int out = ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    // A 2048-byte photo takes two reads: the first returns it whole, the second returns 0 and ends
    // the loop.
    for (long got = 0; ok && (got = ::read(in, buffer, sizeof buffer)) > 0;)
        ok = ::write(out, buffer, static_cast<unsigned long>(got)) == got;
    ok = ok && ::fsync(out) == 0;
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return ok;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PasteTenThousandFiles(benchmark::State& state) {
    kw::PumpableExecutor main;
    // Refers to the executor above, so it must be declared after it and is destroyed before it.
    kw::ScopedMainQueue scoped{main};
    double product = 0;
    double floor = 0;
    for (auto _ : state) {
        kw_test::TempFolder dir;
        const std::vector<std::string> photos = make_photos(dir / "Shoot");
        const std::string pasted = dir / "Pasted";
        const std::string bare = dir / "Bare";
        ::mkdir(pasted.c_str(), 0755);
        ::mkdir(bare.c_str(), 0755);

        KWMemoryPasteboard pasteboard;
        KWFileClipboard clipboard(pasteboard);
        if (!clipboard.writePaths(photos, false)) {
            state.SkipWithError("the clipboard took no paths");
            return;
        }
        auto start = std::chrono::steady_clock::now();
        clipboard.pasteInto(pasted, false);
        // The paste may still be running when pasteInto returns, so the queue is pumped here until
        // the clipboard reports it is done, for an hour at most. The clock stops only after that.
        if (!main.pumpUntil([&] { return !clipboard.running(); }, std::chrono::hours(1))) {
            state.SkipWithError("the paste did not finish");
            return;
        }
        product += seconds_since(start);
        // Finishing is not proof of success, so the status must match this text exactly, with all
        // 10,000 files copied and none moved. Rewording the clipboard's status breaks this check.
        if (clipboard.status() != "Copied: " + std::to_string(kFiles) + " · Moved: 0") {
            state.SkipWithError(("the paste failed: " + clipboard.status()).c_str());
            return;
        }

        start = std::chrono::steady_clock::now();
        for (const std::string& photo : photos) {
            // The part after the last slash is the file name, so a path ending in
            // /Shoot/IMG_00042.JPG is copied as IMG_00042.JPG.
            if (!copy_bare(photo, bare, photo.substr(photo.rfind('/') + 1))) {
                state.SkipWithError("a bare copy failed");
                return;
            }
        }
        floor += seconds_since(start);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ms_per_file"] = product * 1000.0 / runs / kFiles;
    state.counters["floor_ms_per_file"] = floor * 1000.0 / runs / kFiles;
    // A value of 1.5 means the paste took half as long again as the bare copies; 0 stands for no
    // measured floor.
    state.counters["x_floor"] = floor > 0 ? product / floor : 0;
    state.counters["load"] = bench::load_one_minute();
    state.counters["files"] = kFiles;
}

// The benchmark's own time also includes writing the photos and the bare copies, so the paste's
// cost is read from the counters.
BENCHMARK(BM_PasteTenThousandFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
