// The preparation's pass over a shoot's originals: SHA-256 and the ZIP CRC-32 of about 2 GB
// of RAW-like files (80 files of 24 MiB payload by default; KW_BENCH_FILES,
// KW_BENCH_PAYLOAD_MB) in one pass of 65,536-byte blocks per file, files taken by
// KW_BENCH_THREADS threads (4), beside its floor measured in the same iteration on the same
// files, reading them in parallel with the same blocks and no hashing, and beside two peers:
// `sha256sum` in parallel (xargs -P), slower than the pass since coreutils' SHA-256 does not
// use the CPU's SHA instructions, and `openssl dgst -sha256` in parallel, which does. The
// order of the four runs turns every iteration so that none always finds the cache warmed
// by another. The x_ counters are the others' times over the pass's (the
// pass is slower than reading, so x_read_floor stays below 1).

#include "bench/common/bench_count.h"
#include "bench/common/load.h"
#include "bench/core/folder_generator.h"
#include "gallery/prep/KWGalleryFiles.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Shoot {
    bench::Folder folder;
    std::string list;  // the paths, NUL-separated, for xargs -0
};

const Shoot& shoot() {
    static const Shoot shoot = [] {
        bench::FolderOptions defaults;
        defaults.raw_files = 80;
        defaults.payload_bytes = std::size_t{24} << 20;
        defaults.jpeg_partner_every = 0;
        static const kw_test::TempFolder scratch;
        Shoot made{bench::generate_folder(scratch / "shoot", bench::options_from_environment(defaults)),
                   scratch / "list"};
        std::ofstream list(made.list, std::ios::binary);
        for (const auto& file : made.folder.files) list << file.path << '\0';
        return made;
    }();
    return shoot;
}

std::size_t threads() { return KWBenchCount("KW_BENCH_THREADS", 4); }

// Seconds to run `work` over every file on threads() threads taking files in turn.
double parallel(const std::function<bool(const std::string&)>& work) {
    const auto& files = shoot().folder.files;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads(); ++t)
        pool.emplace_back([&] {
            for (std::size_t i = next++; i < files.size(); i = next++)
                if (!work(files[i].path)) failed = true;
        });
    for (auto& thread : pool) thread.join();
    if (failed) std::fprintf(stderr, "a file of the shoot could not be read\n");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool readOnly(const std::string& path) {
    thread_local std::unique_ptr<unsigned char[]> block(new unsigned char[KWGalleryHashBlock]);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint64_t sum = 0;
    ssize_t got;
    while ((got = ::read(fd, block.get(), KWGalleryHashBlock)) > 0) sum += block[static_cast<std::size_t>(got) - 1];
    benchmark::DoNotOptimize(sum);
    ::close(fd);
    return got == 0;
}

bool hashed(const std::string& path) {
    std::uint32_t crc = 0;
    auto hash = KWGalleryJobHashAndCRC(path, nullptr, &crc);
    benchmark::DoNotOptimize(crc);
    return hash.ok();
}

double tool(const char* command) {
    const std::string line = "xargs -0 -P " + std::to_string(threads()) + " -n 4 " + command + " < '" + shoot().list +
                             "' > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(line.c_str()) != 0) std::fprintf(stderr, "%s failed\n", command);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_GalleryHashBesideFloors(benchmark::State& state) {
    const double megabytes = static_cast<double>(shoot().folder.total_bytes) / 1e6;
    parallel(readOnly);  // into the page cache once, as a preparation after the import finds it
    double ours = 0, read = 0, coreutils = 0, openssl = 0;
    int turn = 0;
    for (auto _ : state) {
        double seconds[4] = {};
        for (int k = 0; k < 4; ++k) {
            switch ((k + turn) % 4) {
                case 0: seconds[0] = parallel(hashed); break;
                case 1: seconds[1] = parallel(readOnly); break;
                case 2: seconds[2] = tool("sha256sum"); break;
                case 3: seconds[3] = tool("openssl dgst -sha256"); break;
            }
        }
        ++turn;
        state.SetIterationTime(seconds[0]);
        ours += seconds[0];
        read += seconds[1];
        coreutils += seconds[2];
        openssl += seconds[3];
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["MB"] = megabytes;
    state.counters["hash_crc_MBps"] = megabytes * n / ours;
    state.counters["read_floor_MBps"] = megabytes * n / read;
    state.counters["sha256sum_MBps"] = megabytes * n / coreutils;
    state.counters["openssl_MBps"] = megabytes * n / openssl;
    state.counters["x_sha256sum"] = coreutils / ours;
    state.counters["x_openssl"] = openssl / ours;
    state.counters["x_read_floor"] = read / ours;
    state.counters["threads"] = static_cast<double>(threads());
    state.counters["load"] = bench::load_one_minute();
}

}  // namespace

BENCHMARK(BM_GalleryHashBesideFloors)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

BENCHMARK_MAIN();
