// A whole gallery preparation: 100 camera-sized JPEGs (6000 x 4000, KW_BENCH_GALLERY_JPEGS)
// and 20 RAW-like DNGs of 3000 x 2000 (KW_BENCH_GALLERY_RAWS) prepared from nothing into
// previews, RAW masters and both archives, beside the floors of its parts measured in the
// same round on the same machine: libvips' thumbnail making the same 2,500-pixel WebP
// previews (vipsthumbnail, as many processes as the preparation has workers, one vips thread
// each) and a plain copy of every byte the two archives hold (262,144-byte blocks, no
// hashing). The RAW development has no floor here. This binary is also the preview worker
// the preparation starts (/proc/self/exe), as the application is.

#include "gallery/prep/preparation/KWGalleryPreparation.h"
#include "gallery/prep/workers/KWGalleryWorkers.h"

#include "gallery/prep/KWGalleryDraft.h"
#include "platform/foundation/main_queue.h"
#include "platform/imaging/ImageWriter.h"
#include "tests/platform/imaging/dng_writer.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace img = kw::imaging;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::size_t environmentNumber(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

struct Shoot {
    kw_test::TempFolder scratch;
    std::vector<std::string> jpegs, raws;
};

const Shoot& shoot() {
    static Shoot made;
    static const bool generated = [] {
        Shoot* s = &made;
        const std::size_t jpegs = environmentNumber("KW_BENCH_GALLERY_JPEGS", 100);
        const std::size_t raws = environmentNumber("KW_BENCH_GALLERY_RAWS", 20);
        fs::create_directories(s->scratch / "photos");
        for (std::size_t i = 0; i < jpegs; ++i) s->jpegs.push_back(s->scratch / ("photos/IMG_" + std::to_string(1000 + i) + ".jpg"));
        for (std::size_t i = 0; i < raws; ++i) s->raws.push_back(s->scratch / ("photos/RAW_" + std::to_string(2000 + i) + ".dng"));
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> threads;
        const unsigned count = std::max(1u, std::thread::hardware_concurrency() / 2);
        for (unsigned t = 0; t < count; ++t)
            threads.emplace_back([&] {
                for (std::size_t i; (i = next++) < jpegs + raws;) {
                    const int seed = static_cast<int>(i);
                    if (i >= jpegs) {
                        // 6 MP: a 24 MP DNG needs about 1.4 GB in the RAW worker, above the
                        // 768 MB its ticket allows, so it would fail the photo.
                        img::test::DngOptions options;
                        options.width = 3000;
                        options.height = 2000;
                        img::test::writeDng(s->raws[i - jpegs], options);
                        continue;
                    }
                    QImage pixels(6000, 4000, QImage::Format_RGBA8888);
                    for (int y = 0; y < 4000; ++y) {
                        auto* row = pixels.scanLine(y);
                        for (int x = 0; x < 6000; ++x) {
                            row[4 * x] = static_cast<unsigned char>((x / 7 + seed * 13) ^ (y / 5));
                            row[4 * x + 1] = static_cast<unsigned char>((y / 3 + x / 11 + seed));
                            row[4 * x + 2] = static_cast<unsigned char>((x * y / 997 + seed * 7));
                            row[4 * x + 3] = 255;
                        }
                    }
                    img::Image image;
                    image.pixels = pixels;
                    img::WriteOptions options;
                    options.format = img::WriteFormat::Jpeg;
                    options.quality = 92;
                    (void)img::writeImage(image, s->jpegs[i], options);
                }
            });
        for (auto& thread : threads) thread.join();
        return true;
    }();
    (void)generated;
    return made;
}

int spawnAll(const std::vector<std::vector<std::string>>& commands) {
    std::vector<pid_t> pids;
    for (const auto& command : commands) {
        std::vector<std::string> arguments = command;
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
        pids.push_back(pid);
    }
    int worst = 0;
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) worst = -1;
    }
    return worst;
}

// Seconds for vipsthumbnail to make the previews of `files` into `out` on `processes`
// processes; negative when it is missing or fails.
double vipsSeconds(const std::vector<std::string>& files, const std::string& out, unsigned processes) {
    if (spawnAll({{"sh", "-c", "command -v vipsthumbnail >/dev/null"}}) != 0) return -1;
    fs::create_directories(out);
    std::vector<std::vector<std::string>> commands(processes);
    for (auto& command : commands)
        command = {"env", "VIPS_CONCURRENCY=1", "vipsthumbnail", "--size", "2500", "-o", out + "/%s.webp[Q=88]"};
    for (std::size_t i = 0; i < files.size(); ++i) commands[i % processes].push_back(files[i]);
    const auto start = Clock::now();
    if (spawnAll(commands) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds to copy every file of `files` into one file, without hashing.
double copySeconds(const std::vector<std::string>& files, const std::string& target) {
    std::vector<char> buffer(262'144);
    const auto start = Clock::now();
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (const std::string& file : files) {
        const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) > 0;)
            if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) break;
        ::close(in);
    }
    ::close(out);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::unlink(target.c_str());
    return seconds;
}

void BM_PrepareGallery(benchmark::State& state) {
    const Shoot& photos = shoot();
    int round = 0;
    for (auto _ : state) {
        const std::string folder = photos.scratch / ("draft-" + std::to_string(round++));
        (void)KWGalleryMakeDraftFolder(folder);
        auto draft = std::make_shared<KWGalleryDraft>();
        draft->setDirectory(folder);
        std::vector<std::string> all = photos.jpegs;
        all.insert(all.end(), photos.raws.begin(), photos.raws.end());
        draft->addPaths(all);

        kw::PumpableExecutor main;
        kw::ScopedMainQueue scoped(main);
        auto job = KWGalleryPreparation::make();
        job->setDraft(draft);
        const auto start = Clock::now();
        job->start();
        main.pumpUntil([&] { return !job->running(); }, std::chrono::hours(1));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (draft->status() != "ready_local") {
            state.SkipWithError(job->message().c_str());
            break;
        }

        std::vector<std::string> archived, previewed = photos.jpegs;
        for (const auto& record : draft->assets()) {
            archived.push_back(*draft->outputPathForAsset(record, false));
            archived.push_back(*draft->outputPathForAsset(record, true));
        }
        for (const auto& entry : fs::directory_iterator(folder + "/masters")) previewed.push_back(entry.path());
        const double vips = vipsSeconds(previewed, folder + "/vips", job->workers());
        const double copy = copySeconds(archived, folder + "/copy.bin");
        state.counters["seconds"] = seconds;
        state.counters["workers"] = job->workers();
        state.counters["vips_previews_s"] = vips;
        state.counters["plain_copy_s"] = copy;
        if (vips >= 0) {
            state.counters["floor_s"] = vips + copy;
            state.counters["x_floor"] = seconds / (vips + copy);
        }
        std::printf("prepared %zu photos in %.2f s with %u workers; floor %.2f s (vips previews %.2f s + plain copy "
                    "%.2f s)\n",
                    draft->assets().size(), seconds, job->workers(), vips + copy, vips, copy);
        fs::remove_all(folder);
    }
}
BENCHMARK(BM_PrepareGallery)->Iterations(1)->Repetitions(static_cast<int>(environmentNumber("KW_BENCH_GALLERY_ROUNDS", 1)))->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (argc == 2 && std::strcmp(argv[1], "--gallery-preview-worker-batch") == 0)
        return kw_gallery_preview_worker_batch();
    if (argc == 4 && std::strcmp(argv[1], "--gallery-preview-worker") == 0)
        return kw_gallery_preview_worker(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    std::fprintf(stderr, "gallery preparation bench: generating the photos...\n");
    (void)shoot();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
