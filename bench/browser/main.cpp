// Opening a folder of camera RAW files in the thumbnail browser, the way the user sees it:
// the time until the first screen of thumbnails is drawn and until every thumbnail is ready,
// with empty caches (cold) and with the folder's cache database filled (warm), each beside
// its floor measured in the same round on as many threads as the browser decodes on: for
// cold, decoding the same embedded previews with TurboJPEG's scaled decode; for warm,
// decoding the same cached PNGs from memory (and, beside it, the same decodes keeping as many
// thumbnails as the browser's store keeps). The first screen of each open has its own floor:
// the same decodes of the photos that screen shows alone. The cold open also tells how many of its new
// thumbnails it saved. Beside each open it prints the peak resident memory the open added
// to what the process held when it began (the benchmark's own copies of the previews and
// cached PNGs are held throughout and not counted).
//
// KW_BENCH_FILES sets the number of RAW-like files (2000), KW_BENCH_PAYLOAD_MB the raw
// payload per file in MiB (1). The files stay in the page cache between runs: "cold" means
// the application's caches, not the operating system's.

#include "bench/common/browser_first_screen.h"
#include "bench/common/event_loop.h"
#include "bench/common/folders.h"
#include "bench/common/jpeg_floor.h"
#include "bench/common/load.h"
#include "bench/common/parallel.h"
#include "bench/common/peak_rss.h"
#include "bench/common/qt_main.h"
#include "bench/common/statistics.h"
#include "bench/common/thumbnail_cache_fill.h"
#include "bench/core/folder_generator.h"

#include "browser/listing/KWFolderReading.h"
#include "marks/KWSelectionMarks.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/thumbnails/KWThumbnailDecode.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "browser/thumbnails/KWThumbnailTasks.h"
#include "cache/KWCopyStamp.h"
#include "cache/KWFolderCache.h"
#include "core/kw.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWQtMainQueue.h"
#include "platform/imaging/ImageSource.h"
#include "viewer/KWImageSlots.h"
#include "tests/browser/browser_host_window.h"

#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Setup {
    kw_test::TempFolder temp;
    const std::string root = temp.path();
    bench::Folder folder;
    std::vector<std::string> listing;
    std::unique_ptr<KWSelectionMarks> marks;
};

Setup& setup() {
    static Setup* made = [] {
        auto* s = new Setup;
        bench::FolderOptions defaults;
        defaults.raw_files = 2000;
        defaults.payload_bytes = std::size_t{1} << 20;
        defaults.jpeg_partner_every = 0;
        const auto start = Clock::now();
        s->folder = bench::generate_folder(s->root + "/shoot", bench::options_from_environment(defaults));
        s->listing = KWCatalogAtPath(s->folder.path);
        s->marks = std::make_unique<KWSelectionMarks>(s->root + "/Marks.plist");
        std::printf("folder: %zu photos, %.1f MiB, generated in %.0f ms\n", s->listing.size(),
                    double(s->folder.total_bytes) / (1 << 20), milliseconds_since(start));
        std::atexit([] { delete made; });
        return s;
    }();
    return *made;
}

using bench::remove_folder_cache;
using bench::wait_until;

struct Opening {
    double firstScreenMs = 0;
    std::size_t firstScreenCells = 0;  ///< the photos the first screen shows
    double allReadyMs = 0;
    std::size_t thumbnails = 0;
    std::size_t skippedSaves = 0;
};

// Opens the folder in a browser with a new thumbnail store on `cache`: the first screen
// is ready once every visible cell has its thumbnail and the grid has drawn them; then
// every other photo is requested as well, and all are ready once no thumbnail work is left.
Opening open_folder(KWFolderCache& cache) {
    Setup& s = setup();
    KWTestHostWindow window{QSize(1440, 900)};
    window.show();
    auto browser = KWThumbnailBrowser::create(s.listing, 0, std::make_shared<kw::MemoryDefaults>());
    browser->setMarksStore(s.marks.get());
    auto store = std::make_shared<KWThumbnailStore>(cache, KWThumbnailMemoryLimit(KWPhysicalMemory()));
    browser->setThumbnailStore(store);

    Opening result;
    const auto start = Clock::now();
    browser->presentForWindow(&window, nullptr);
    result.firstScreenCells = bench::wait_for_first_screen(*browser);
    result.firstScreenMs = milliseconds_since(start);

    // A photo is done once the store made its thumbnail (it may have been evicted from
    // memory since) or gave up on it. The grid's own refreshes drop requests for cells that
    // are not on screen, so whatever is not done once the work runs dry is asked for again;
    // the photos are only looked at then, not while the work goes on.
    for (const std::string& path : browser->paths()) browser->requestThumbnailPath(path);
    std::size_t doneUpTo = 0;
    wait_until([&] {
        if (browser->pipeline().taskCount() != 0) return false;
        const auto& paths = browser->paths();
        bool all = true;
        for (std::size_t i = doneUpTo; i < paths.size(); ++i) {
            auto entry = store->entryForPath(paths[i]);
            if (entry && !entry->loading) {
                if (all) doneUpTo = i + 1;
                continue;
            }
            all = false;
            browser->requestThumbnailPath(paths[i]);
        }
        return all;
    });
    result.allReadyMs = milliseconds_since(start);
    for (const std::string& path : browser->paths())
        if (auto entry = store->entryForPath(path); entry && !entry->failed) ++result.thumbnails;
    result.skippedSaves = store->skippedSaves();

    browser->finish(KWNotFound);
    browser.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}

// How many photos of the listing have their thumbnail in `cache`, and their PNG bytes.
std::pair<std::size_t, std::size_t> stored_thumbnails(KWFolderCache& cache) {
    std::size_t count = 0, bytes = 0;
    for (const std::string& path : setup().listing)
        if (auto data = cache.dataForPath(path, KWThumbnailCacheKind(path), KWCopyStamp(path))) {
            ++count;
            bytes += data->size();
        }
    return {count, bytes};
}

// The floor of a cold open: the same previews the browser decodes, taken out of the files
// beforehand and decoded with DCT scaling to the smallest size of at least 640 pixels into
// one reused buffer per thread, on as many threads as the browser decodes on.
double jpeg_floor_ms(const std::vector<std::vector<unsigned char>>& previews, unsigned threads,
                     std::size_t count = SIZE_MAX) {
    count = std::min(count, previews.size());
    std::atomic<std::size_t> decoded{0};
    const double ms = bench::on_threads_ms(threads, count, [&](std::size_t i) {
        tjhandle handle = bench::thread_decompressor();
        thread_local std::vector<unsigned char> pixels;
        const auto& jpeg = previews[i];
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace) != 0)
            return;
        const bench::ScaledSize best = bench::smallest_scaled_reaching(width, height, 640);
        pixels.resize(std::size_t(best.width) * std::size_t(best.height) * 4);
        if (tjDecompress2(handle, jpeg.data(), jpeg.size(), pixels.data(), best.width, 0, best.height, TJPF_BGRX,
                          TJFLAG_FASTDCT) == 0)
            ++decoded;
    });
    if (decoded != count) std::printf("jpeg floor: only %zu of %zu decoded\n", decoded.load(), count);
    return ms;
}

// The floor of a warm open: the cached thumbnails, read out of the cache beforehand,
// decoded into thumbnails on as many threads as the browser reads cached thumbnails on
// (its queue's width).
double png_floor_ms(const std::vector<std::vector<std::uint8_t>>& blobs, unsigned threads,
                    std::size_t count = SIZE_MAX) {
    count = std::min(count, blobs.size());
    std::atomic<std::size_t> decoded{0};
    const double ms = bench::on_threads_ms(threads, count, [&](std::size_t i) {
        if (KWThumbnailFromCachedData(blobs[i])) ++decoded;
    });
    if (decoded != count) std::printf("png floor: only %zu of %zu decoded\n", decoded.load(), count);
    return ms;
}

// A peer of that floor, not a bound: the same decodes keeping the newest thumbnails within
// the store's memory budget and letting older ones go, as the browser's store does. Every
// thumbnail kept needs memory the process did not hold before, which the floor (every
// bitmap released at once, its memory reused) never pays; the gap between the two is that
// memory's cost on this machine.
double png_keeping_ms(const std::vector<std::vector<std::uint8_t>>& blobs, unsigned threads, std::size_t budget) {
    std::mutex mutex;
    std::deque<KWThumbnailImage> kept;
    std::size_t bytes = 0;
    const auto start = Clock::now();
    bench::on_threads_ms(threads, blobs.size(), [&](std::size_t i) {
        KWThumbnailImage thumbnail = KWThumbnailFromCachedData(blobs[i]);
        if (!thumbnail) return;
        std::deque<KWThumbnailImage> gone;
        {
            std::lock_guard lock(mutex);
            bytes += std::size_t(thumbnail->sizeInBytes());
            kept.push_back(std::move(thumbnail));
            while (bytes > budget && !kept.empty()) {
                bytes -= std::size_t(kept.front()->sizeInBytes());
                gone.push_back(std::move(kept.front()));
                kept.pop_front();
            }
        }
    });
    return milliseconds_since(start);
}

using bench::median;

// One round is a cold open, a warm open of the folder the cold open left behind (filled up
// first should any save be missing, and checked to hold every thumbnail), both floors and
// the warm floor's peer, one after the other, so that all of them meet the same load of the
// machine. The figures are the medians of KW_BENCH_ROUNDS rounds (3).
void BM_OpenFolder(benchmark::State& state) {
    Setup& s = setup();
    const unsigned threads = static_cast<unsigned>(KWImageWorkerCount());
    const unsigned readers = static_cast<unsigned>(KWThumbnailTaskLimits::queueWidth);
    int rounds = 3;
    if (const char* text = std::getenv("KW_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(text));

    std::vector<std::vector<unsigned char>> previews;
    for (const std::string& path : s.listing) {
        PreviewImage* preview = kw_thumbnail_preview(path.c_str());
        if (!preview) continue;
        previews.emplace_back(preview->bytes, preview->bytes + preview->length);
        kw_preview_free(preview);
    }

    std::vector<double> coldFirst, coldAll, warmFirst, warmAll, jpegFloor, pngFloor, pngKeeping, skipped,
        savedByCold, coldPeak, warmPeak, jpegFirstFloor, pngFirstFloor, loads;
    const std::size_t budget = KWThumbnailMemoryLimit(KWPhysicalMemory());
    double pngBytes = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            remove_folder_cache(s.folder.path);
            const std::string fallback = s.root + "/fallback";
            std::error_code ignored;
            fs::remove_all(fallback, ignored);
            KWFolderCache cache(fallback);

            double before = bench::residentMiB();
            bench::resetPeakResident();
            const Opening cold = open_folder(cache);
            coldPeak.push_back(bench::peakResidentMiB() - before);
            cache.maintenance().waitUntilAllOperationsAreFinished();
            coldFirst.push_back(cold.firstScreenMs);
            coldAll.push_back(cold.allReadyMs);
            skipped.push_back(double(cold.skippedSaves));
            savedByCold.push_back(double(stored_thumbnails(cache).first));

            jpegFloor.push_back(jpeg_floor_ms(previews, threads));
            // The first screen shows the folder's first photos, in name order as listed.
            jpegFirstFloor.push_back(jpeg_floor_ms(previews, threads, cold.firstScreenCells));

            if (bench::fill_thumbnail_cache(cache, s.listing) != s.listing.size()) {
                state.SkipWithError("the cache could not be filled");
                return;
            }
            const auto [stored, bytes] = stored_thumbnails(cache);
            if (stored != s.listing.size()) {
                state.SkipWithError("the filled cache lacks thumbnails");
                return;
            }
            pngBytes = double(bytes) / double(stored);
            std::vector<std::vector<std::uint8_t>> blobs;
            for (const std::string& path : s.listing)
                blobs.push_back(*cache.dataForPath(path, KWThumbnailCacheKind(path), KWCopyStamp(path)));

            before = bench::residentMiB();
            bench::resetPeakResident();
            const Opening warm = open_folder(cache);
            warmPeak.push_back(bench::peakResidentMiB() - before);
            warmFirst.push_back(warm.firstScreenMs);
            warmAll.push_back(warm.allReadyMs);

            pngFloor.push_back(png_floor_ms(blobs, readers));
            pngFirstFloor.push_back(png_floor_ms(blobs, readers, warm.firstScreenCells));
            loads.push_back(bench::load_one_minute());
            pngKeeping.push_back(png_keeping_ms(blobs, readers, budget));
        }
    }
    const double n = double(s.listing.size());
    state.counters["files"] = n;
    state.counters["threads"] = threads;
    state.counters["readers"] = readers;
    state.counters["cold_ms"] = median(coldAll);
    state.counters["warm_ms"] = median(warmAll);
    state.counters["jpeg_floor_ms"] = median(jpegFloor);
    state.counters["png_floor_ms"] = median(pngFloor);
    state.counters["png_keeping_ms"] = median(pngKeeping);
    state.counters["skipped_saves"] = median(skipped);
    state.counters["png_kb"] = pngBytes / 1024;
    state.counters["cold_peak_rss_mib"] = median(coldPeak);
    state.counters["warm_peak_rss_mib"] = median(warmPeak);
    state.counters["cold_first_ms"] = median(coldFirst);
    state.counters["cold_first_floor_ms"] = median(jpegFirstFloor);
    state.counters["warm_first_ms"] = median(warmFirst);
    state.counters["warm_first_floor_ms"] = median(pngFirstFloor);
    state.counters["load"] = median(loads);

    std::printf("\n%zu photos, %u decode threads, %u cache readers, medians of %d interleaved rounds (load %.1f):\n",
                s.listing.size(), threads, readers, rounds, median(loads));
    std::printf("  cold open: first screen %7.0f ms, all %7.0f ms, %.2fx its floor (TurboJPEG on %u, %7.0f ms)\n",
                median(coldFirst), median(coldAll), median(coldAll) / median(jpegFloor), threads, median(jpegFloor));
    std::printf("  warm open: first screen %7.0f ms, all %7.0f ms, %.2fx its floor (cached PNGs on %u, %7.0f ms)\n",
                median(warmFirst), median(warmAll), median(warmAll) / median(pngFloor), readers, median(pngFloor));
    std::printf("  first screens: cold %.2fx its floor (the same decodes of its photos alone, %5.0f ms), warm %.2fx its "
                "floor (%5.0f ms)\n",
                bench::ratio(median(coldFirst), median(jpegFirstFloor)), median(jpegFirstFloor),
                bench::ratio(median(warmFirst), median(pngFirstFloor)), median(pngFirstFloor));
    std::printf("  peak resident memory the open added: cold %6.0f MiB, warm %6.0f MiB\n", median(coldPeak),
                median(warmPeak));
    std::printf("  warm open %.2fx faster than cold (goal 2x); within %.2fx of its floor (goal 1.5x)\n",
                median(coldAll) / median(warmAll), median(warmAll) / median(pngFloor));
    std::printf("  peer: the same decodes keeping what the store keeps (%zu MiB) %7.0f ms, %.2fx the floor\n",
                budget >> 20, median(pngKeeping), median(pngKeeping) / median(pngFloor));
    std::printf("  cold open saved %.0f of %.0f thumbnails, skipped %.0f saves (goal 0); %.0f KB a cached PNG "
                "(goal 250)\n",
                median(savedByCold), n, median(skipped), pngBytes / 1024);
}

}  // namespace

BENCHMARK(BM_OpenFolder)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    std::printf("thumbnail decode slots: %zu\n", KWImageWorkerCount());
    return bench::run_qt_benchmarks(argc, argv);
}
