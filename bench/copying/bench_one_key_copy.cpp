// The one-key copy of 200 RAW-like files through the road the key takes (the serial copy
// queue running the copy queue's work per photo), beside the floor of any copy that never
// overwrites: an O_EXCL temporary, 1 MiB blocks, fsync, renameat2(RENAME_NOREPLACE) and a
// flush of the folder. Each iteration runs both on the same files, one after the other, in
// alternating order file by file, so that both see the same cache and disk state. A flush
// now and then waits for the disk far longer than the others, and those outliers fall on
// either side at random, so beside the totals the benchmark compares the medians of the
// per-file times, which they do not move: that ratio is the one to read.

#include "bench/core/folder_generator.h"
#include "copying/KWOneKeyCopy.h"
#include "core/kw.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const bench::Folder& shoot() {
    static const bench::Folder folder = [] {
        bench::FolderOptions defaults;
        defaults.raw_files = 200;
        defaults.payload_bytes = std::size_t{4} << 20;
        defaults.jpeg_partner_every = 0;
        const bench::FolderOptions options = bench::options_from_environment(defaults);
        static const kw_test::TempFolder scratch;
        return bench::generate_folder(scratch / "shoot", options);
    }();
    return folder;
}

bool floorCopy(const std::string& source, const std::string& folder, std::vector<char>& block) {
    const std::string name = fs::path(source).filename().string();
    const std::string temp = folder + "/." + name + ".partial";
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (::write(out, block.data(), std::size_t(n)) != n) {
            ok = false;
            break;
        }
    }
    ok = ok && ::fsync(out) == 0;
    ::close(out);
    ::close(in);
    const std::string final = folder + "/" + name;
    ok = ok && ::syscall(SYS_renameat2, AT_FDCWD, temp.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_OneKeyCopyBesideFloor(benchmark::State& state) {
    const bench::Folder& folder = shoot();
    std::vector<std::string> paths;
    for (const auto& file : folder.files) paths.push_back(file.path);
    const std::string work = fs::path(folder.path).parent_path().string();
    kw_versions_start((work + "/work-root").c_str());
    // The folder announcements go to the main queue, as in the application.
    kw::PumpableExecutor main;
    kw::ScopedMainQueue scoped(main);
    kw::OperationQueue queue(1, kw::QualityOfService::userInitiated, "bench.copies");
    std::vector<char> block(std::size_t{1} << 20);

    double roadTime = 0, floorTime = 0;
    std::vector<double> roadFiles, floorFiles;
    int round = 0;
    for (auto _ : state) {
        const std::string roadFolder = work + "/road-" + std::to_string(round);
        const std::string floorFolder = work + "/floor-" + std::to_string(round);
        fs::create_directory(floorFolder);
        // File by file, in alternating order, so that a busy disk weighs on both alike.
        double road = 0, floor = 0;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            auto runRoad = [&] {
                const auto started = std::chrono::steady_clock::now();
                int status = 2;
                queue.addOperation([&] { status = KWRunOneKeyCopy(paths[i], roadFolder, paths).status; });
                queue.waitUntilAllOperationsAreFinished();
                roadFiles.push_back(seconds(started));
                road += roadFiles.back();
                if (status != 0) throw std::runtime_error("a copy failed");
            };
            auto runFloor = [&] {
                const auto started = std::chrono::steady_clock::now();
                if (!floorCopy(paths[i], floorFolder, block)) throw std::runtime_error("a floor copy failed");
                floorFiles.push_back(seconds(started));
                floor += floorFiles.back();
            };
            if ((i + std::size_t(round)) % 2 == 0) {
                runRoad();
                runFloor();
            } else {
                runFloor();
                runRoad();
            }
        }
        state.SetIterationTime(road);
        main.pump();
        roadTime += road;
        floorTime += floor;
        std::error_code ignored;
        fs::remove_all(roadFolder, ignored);
        fs::remove_all(floorFolder, ignored);
        ++round;
    }
    const double megabytes = double(folder.total_bytes) / 1e6 * double(state.iterations());
    state.counters["MB/s"] = megabytes / roadTime;
    state.counters["floor MB/s"] = megabytes / floorTime;
    state.counters["x_floor_total"] = roadTime / floorTime;
    state.counters["x_floor_median"] = median(roadFiles) / median(floorFiles);
    state.counters["files"] = double(paths.size());
    std::printf("one-key copy: median %.2f ms a file against the floor's %.2f ms (%.2fx); totals %.2fx\n",
                median(roadFiles) * 1e3, median(floorFiles) * 1e3, median(roadFiles) / median(floorFiles),
                roadTime / floorTime);
}
BENCHMARK(BM_OneKeyCopyBesideFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
