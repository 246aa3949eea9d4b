// A whole gallery preparation: 100 camera-sized JPEGs (6000 x 4000, KW_BENCH_GALLERY_JPEGS)
// and 20 RAW-like DNGs of 3000 x 2000 (KW_BENCH_GALLERY_RAWS) prepared from nothing into
// previews, RAW masters and both archives, beside a floor measured in the same round on the
// same machine, on as many threads as the preparation has workers: each JPEG's preview
// (TurboJPEG's scaled decode, the product's area reduction and its call of libwebp at the
// same quality and effort), each DNG developed by LibRaw alone and its preview made the same way
// from the master the preparation wrote, then a plain copy of every byte the two archives
// hold (262,144-byte blocks, no hashing). The masters' JPEG encoding is left out of the
// floor. Beside them, libvips' thumbnail making the same 2,500-pixel WebP previews
// (vipsthumbnail, as many processes as the preparation has workers, one vips thread each)
// is printed as a peer. This binary is also the preview worker the preparation starts
// (/proc/self/exe), as the application is.

#include "bench/common/environment.h"
#include "bench/common/export_floor.h"
#include "bench/common/gallery_worker_entry.h"
#include "bench/common/libraw_floor.h"
#include "bench/common/load.h"
#include "bench/common/parallel.h"
#include "bench/common/processes.h"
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

namespace {

namespace img = kw::imaging;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::environment_number;

struct Shoot {
    kw_test::TempFolder scratch;
    std::vector<std::string> jpegs, raws;
};

const Shoot& shoot() {
    static Shoot made;
    static const bool generated = [] {
        Shoot* s = &made;
        const std::size_t jpegs = environment_number("KW_BENCH_GALLERY_JPEGS", 100);
        const std::size_t raws = environment_number("KW_BENCH_GALLERY_RAWS", 20);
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

// Seconds for vipsthumbnail to make the previews of `files` into `out` on `processes`
// processes; negative when it is missing or fails.
double vipsSeconds(const std::vector<std::string>& files, const std::string& out, unsigned processes) {
    if (!bench::commands_present({"vipsthumbnail"})) return -1;
    fs::create_directories(out);
    const auto commands = bench::vips_thumbnail_commands(files, processes, 2500, out + "/%s.webp[Q=88]");
    const auto start = Clock::now();
    if (bench::run_all(commands) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds for the floor's previews and developments on `threads` threads: the previews of
// `previewed` into `out`, and LibRaw's development of each of `raws`; negative when one
// failed. The previews ask libwebp for method 0, as the preparation's do.
double floorSeconds(const std::vector<std::string>& previewed, const std::vector<std::string>& raws,
                    const std::string& out, unsigned threads) {
    fs::create_directories(out);
    std::atomic<bool> failed{false};
    const double ms = bench::on_threads_ms(threads, raws.size() + previewed.size(), [&](std::size_t i) {
        // The developments first: each takes longer than a preview.
        const bool ok = i < raws.size()
                            ? bench::libraw_develop_alone(raws[i], false)
                            : bench::export_floor_webp(previewed[i - raws.size()],
                                                       out + "/" + std::to_string(i) + ".webp",
                                                       int(KWGalleryPreviewEdge), 88, 0, bench::FloorScaling::area);
        if (!ok) failed = true;
    });
    return failed ? -1 : ms / 1000;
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
        const double floorWork = floorSeconds(previewed, photos.raws, folder + "/floor", job->workers());
        const double copy = copySeconds(archived, folder + "/copy.bin");
        const double vips = vipsSeconds(previewed, folder + "/vips", job->workers());
        const double floor = floorWork + copy;
        state.counters["seconds"] = seconds;
        state.counters["workers"] = job->workers();
        state.counters["floor_previews_raws_s"] = floorWork;
        state.counters["plain_copy_s"] = copy;
        state.counters["vips_previews_s"] = vips;
        state.counters["load"] = bench::load_one_minute();
        if (floorWork >= 0) {
            state.counters["floor_s"] = floor;
            state.counters["x_floor"] = seconds / floor;
        }
        std::printf("prepared %zu photos in %.2f s with %u workers (%s); floor %.2f s (previews and LibRaw's "
                    "developments %.2f s + plain copy %.2f s), %.2fx; peer: vips previews %.2f s\n",
                    draft->assets().size(), seconds, job->workers(), bench::load_average().c_str(), floor, floorWork,
                    copy, floorWork >= 0 ? seconds / floor : 0.0, vips);
        fs::remove_all(folder);
    }
}
BENCHMARK(BM_PrepareGallery)->Iterations(1)->Repetitions(static_cast<int>(environment_number("KW_BENCH_GALLERY_ROUNDS", 1)))->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (const auto worker = bench::gallery_worker_entry(argc, argv)) return *worker;
    benchmark::Initialize(&argc, argv);
    std::fprintf(stderr, "gallery preparation bench: generating the photos...\n");
    (void)shoot();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
