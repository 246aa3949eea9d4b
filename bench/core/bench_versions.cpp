// Related versions and session history read the whole links log on every call; these time
// both against a log of 100,000 lines, the size of several years of busy sessions, beside
// the floor of reading that log into lines, measured in the same iterations.

#include "core/kw.h"
#include "core/versions.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kLines = 100000;

struct LinksLogFixture {
    const kw_test::TempFolder scratch;
    std::string folder = scratch.path();  // holds the work root and the real photos
    std::string photo;    // a real photo with a chain of real versions
    std::string session;  // a folder with many logged events
    std::string log;      // the links log
    bool ready = false;

    LinksLogFixture() {
        session = folder + "/Shoot";
        std::filesystem::create_directories(session + "/Exports");
        kw_versions_start((folder + "/root").c_str());
        auto logPath = versions::log_path();
        if (!logPath) return;
        log = *logPath;

        // Realistic fields: stamps as long as real ones, paths of typical depth.
        std::ofstream out(log, std::ios::binary | std::ios::app);
        char line[512];
        for (int i = 0; i < kLines - 40; ++i) {
            const int shoot = i / 400, frame = i % 400;
            std::snprintf(line, sizeof line,
                          "fd01-%x-%x-17979cfe53f76500\t/home/anna/Pictures/2023/Shoot_%04d/Originals/IMG_%04d.CR3\t"
                          "fd01-%x-%x-17979cfe5%07x\t/home/anna/Pictures/2023/Shoot_%04d/Selected/IMG_%04d.CR3\t"
                          "%s\t%d\n",
                          0x100000 + frame + shoot * 400, 0x1800000 + frame * 97, shoot, frame, 0x900000 + i,
                          0x1800000 + frame * 97, i, shoot, frame, (i % 3) ? "Copy" : "Export", 1700000000 + i);
            out << line;
        }
        out.close();

        // A real photo with a chain of 20 copies and exports, and candidates beside it.
        photo = session + "/IMG_0412.CR3";
        std::ofstream(photo) << "raw";
        std::string previous = photo;
        for (int k = 0; k < 20; ++k) {
            std::string next = session + "/Exports/IMG_0412_v" + std::to_string(k) + ".jpg";
            std::ofstream(next) << "export " << k;
            kw_record_version(previous.c_str(), next.c_str(), k % 2 ? 1 : 2);
            kw_record_version(photo.c_str(), next.c_str(), 2);
            previous = next;
        }
        for (int k = 0; k < 10; ++k)
            std::ofstream(session + "/Exports/IMG_0412-web" + std::to_string(k) + ".jpg") << "web " << k;
        ready = true;
    }
};

LinksLogFixture& fixture() {
    static LinksLogFixture f;
    return f;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor of every call: the whole log read into memory and split into lines, which is
// the least a reader of the whole log does.
std::size_t read_log_floor(const std::string& path) {
    std::size_t lines = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    // One buffer, reused and already in memory, filled by as few reads as the kernel allows.
    thread_local std::string bytes;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return 0;
    }
    bytes.resize(std::size_t(info.st_size));
    std::size_t have = 0;
    for (ssize_t n; have < bytes.size() && (n = ::read(fd, bytes.data() + have, bytes.size() - have)) > 0;)
        have += std::size_t(n);
    bytes.resize(have);
    ::close(fd);
    for (const char* p = bytes.data(); (p = static_cast<const char*>(std::memchr(p, '\n', bytes.data() + bytes.size() - p)));
         ++p)
        ++lines;
    return lines;
}

// Runs `call` and the floor in turn each iteration; the time is the call's, the floor a
// counter beside it.
template <class Call>
void measure_against_floor(benchmark::State& state, const LinksLogFixture& f, const Call& call) {
    double measured = 0, floor = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(read_log_floor(f.log));
        floor += seconds_since(start);
        start = Clock::now();
        call();
        const double elapsed = seconds_since(start);
        measured += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.counters["floor_ms"] = floor * 1000 / double(state.iterations());
    state.counters["x_floor"] = measured / floor;
}

void BM_RelatedOnLargeLog(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) {
        state.SkipWithError("could not build the links log");
        return;
    }
    size_t reported = 0;
    measure_against_floor(state, f, [&] {
        reported = 0;
        kw_related(f.photo.c_str(), &reported,
                   [](void* ctx, const char*, const char*, int) { ++*static_cast<size_t*>(ctx); });
    });
    state.counters["log_lines"] = kLines;
    state.counters["reported"] = static_cast<double>(reported);
}
BENCHMARK(BM_RelatedOnLargeLog)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_SessionHistoryOnLargeLog(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) {
        state.SkipWithError("could not build the links log");
        return;
    }
    // A folder of the generated shoots (400 events) and the real session folder.
    const std::string folder =
        state.range(0) == 0 ? "/home/anna/Pictures/2023/Shoot_0100/Originals" : f.session;
    size_t length = 0;
    measure_against_floor(state, f, [&] {
        kw_session_history(folder.c_str(), &length,
                           [](void* ctx, const char* text, int) { *static_cast<size_t*>(ctx) = std::strlen(text); });
    });
    state.counters["log_lines"] = kLines;
    state.counters["history_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_SessionHistoryOnLargeLog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
