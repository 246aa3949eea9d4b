// Related versions and session history read the whole links log on every call; these time
// both against a log of 100,000 lines, the size of several years of busy sessions.

#include "core/kw.h"
#include "core/versions.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kLines = 100000;

struct LinksLogFixture {
    std::string folder;   // holds the work root and the real photos
    std::string photo;    // a real photo with a chain of real versions
    std::string session;  // a folder with many logged events
    bool ready = false;

    LinksLogFixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kw-bench-versions-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder = pattern;
        session = folder + "/Shoot";
        std::filesystem::create_directories(session + "/Exports");
        kw_versions_start((folder + "/root").c_str());
        auto log = versions::log_path();
        if (!log) return;

        // Realistic fields: stamps as long as real ones, paths of typical depth.
        std::ofstream out(*log, std::ios::binary | std::ios::app);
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

    ~LinksLogFixture() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

LinksLogFixture& fixture() {
    static LinksLogFixture f;
    return f;
}

void BM_RelatedOnLargeLog(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) {
        state.SkipWithError("could not build the links log");
        return;
    }
    size_t reported = 0;
    for (auto _ : state) {
        reported = 0;
        kw_related(f.photo.c_str(), &reported,
                   [](void* ctx, const char*, const char*, int) { ++*static_cast<size_t*>(ctx); });
    }
    state.counters["log_lines"] = kLines;
    state.counters["reported"] = static_cast<double>(reported);
}
BENCHMARK(BM_RelatedOnLargeLog)->Unit(benchmark::kMillisecond);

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
    for (auto _ : state) {
        kw_session_history(folder.c_str(), &length,
                           [](void* ctx, const char* text, int) { *static_cast<size_t*>(ctx) = std::strlen(text); });
    }
    state.counters["log_lines"] = kLines;
    state.counters["history_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_SessionHistoryOnLargeLog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
