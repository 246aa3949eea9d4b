// Opening a folder of camera RAW files in the thumbnail browser, the way the user sees it:
// the time until the first screen of thumbnails is drawn and until every thumbnail is ready,
// with empty caches (cold) and with the folder's cache database filled (warm), beside the
// floor of the work: decoding the same embedded previews with TurboJPEG's scaled decode on
// every core.
//
// KW_BENCH_FILES sets the number of RAW-like files (2000), KW_BENCH_PAYLOAD_MB the raw
// payload per file in MiB (1). The files stay in the page cache between runs: "cold" means
// the application's caches, not the operating system's.

#include "bench/common/thumbnail_cache_fill.h"
#include "bench/core/folder_generator.h"

#include "browser/listing/KWFolderReading.h"
#include "marks/KWSelectionMarks.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/thumbnails/KWThumbnailDecode.h"
#include "browser/grid/KWThumbnailGrid.h"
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
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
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

void remove_folder_cache(const std::string& folder) {
    for (const char* name : {".dorvik-cache", ".dorvik-cache-journal"}) {
        std::error_code ignored;
        fs::remove(folder + "/" + name, ignored);
    }
}

bool pump_until(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 600'000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Opening {
    double firstScreenMs = 0;
    double allReadyMs = 0;
    std::size_t thumbnails = 0;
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
    KWThumbnailGrid* grid = browser->grid();
    pump_until([&] {
        const auto [first, last] = grid->visibleIndices();
        if (first == last) return false;
        for (std::size_t i = first; i < last; ++i)
            if (!browser->thumbnailForPath(browser->paths()[i])) return false;
        return true;
    });
    grid->repaint();
    result.firstScreenMs = milliseconds_since(start);

    // A photo is done once the store made its thumbnail (it may have been evicted from
    // memory since) or gave up on it. The grid's own refreshes drop requests for cells that
    // are not on screen, so whatever is not done when the work runs dry is asked for again.
    auto done = [&](const std::string& path) {
        auto entry = store->entryForPath(path);
        return entry && !entry->loading;
    };
    for (const std::string& path : browser->paths()) browser->requestThumbnailPath(path);
    pump_until([&] {
        if (browser->pipeline().taskCount() != 0) return false;
        bool all = true;
        for (const std::string& path : browser->paths()) {
            if (done(path)) continue;
            all = false;
            browser->requestThumbnailPath(path);
        }
        return all;
    });
    result.allReadyMs = milliseconds_since(start);
    for (const std::string& path : browser->paths())
        if (auto entry = store->entryForPath(path); entry && !entry->failed) ++result.thumbnails;

    browser->finish(KWNotFound);
    browser.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}

void fill_folder_cache(KWFolderCache& cache) { bench::fill_thumbnail_cache(cache, setup().listing); }

void report(benchmark::State& state, const Opening& opening) {
    state.counters["files"] = double(setup().listing.size());
    state.counters["first_screen_ms"] = opening.firstScreenMs;
    state.counters["all_ready_ms"] = opening.allReadyMs;
    state.counters["per_photo_ms"] = opening.allReadyMs / double(std::max<std::size_t>(1, setup().listing.size()));
    state.counters["thumbnails"] = double(opening.thumbnails);
}

void BM_OpenFolderCold(benchmark::State& state) {
    Setup& s = setup();
    Opening opening;
    for (auto _ : state) {
        state.PauseTiming();
        remove_folder_cache(s.folder.path);
        const std::string fallback = s.root + "/fallback-cold";
        std::error_code ignored;
        fs::remove_all(fallback, ignored);
        KWFolderCache cache(fallback);
        state.ResumeTiming();
        opening = open_folder(cache);
        state.PauseTiming();
        cache.maintenance().waitUntilAllOperationsAreFinished();
        state.ResumeTiming();
    }
    report(state, opening);
}

void BM_OpenFolderWarm(benchmark::State& state) {
    Setup& s = setup();
    const std::string fallback = s.root + "/fallback-warm";
    KWFolderCache cache(fallback);
    fill_folder_cache(cache);
    Opening opening;
    for (auto _ : state) opening = open_folder(cache);
    report(state, opening);
}

// The same previews the browser decodes, taken out of the files beforehand and decoded
// with DCT scaling to the smallest size of at least 640 pixels, on every core.
void BM_ThumbnailDecodeFloor(benchmark::State& state) {
    Setup& s = setup();
    std::vector<std::vector<unsigned char>> previews;
    for (const std::string& path : s.listing) {
        PreviewImage* preview = kw_thumbnail_preview(path.c_str());
        if (!preview) continue;
        previews.emplace_back(preview->bytes, preview->bytes + preview->length);
        kw_preview_free(preview);
    }
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<std::size_t> decoded{0};
    for (auto _ : state) {
        std::atomic<std::size_t> next{0};
        decoded = 0;
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                tjhandle handle = tjInitDecompress();
                int factorCount = 0;
                tjscalingfactor* factors = tjGetScalingFactors(&factorCount);
                std::vector<unsigned char> pixels;
                for (std::size_t i = next++; i < previews.size(); i = next++) {
                    const auto& jpeg = previews[i];
                    int width = 0, height = 0, subsampling = 0, colourspace = 0;
                    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                                            &colourspace) != 0)
                        continue;
                    // The smallest scaled size whose long side is still at least 640.
                    int bestWidth = width, bestHeight = height;
                    for (int f = 0; f < factorCount; ++f) {
                        const int w = TJSCALED(width, factors[f]);
                        const int h = TJSCALED(height, factors[f]);
                        if (std::max(w, h) >= 640 && w * h < bestWidth * bestHeight) {
                            bestWidth = w;
                            bestHeight = h;
                        }
                    }
                    pixels.resize(std::size_t(bestWidth) * std::size_t(bestHeight) * 4);
                    if (tjDecompress2(handle, jpeg.data(), jpeg.size(), pixels.data(), bestWidth, 0, bestHeight,
                                      TJPF_RGBX, TJFLAG_FASTDCT) == 0)
                        ++decoded;
                }
                tjDestroy(handle);
            });
        }
        for (auto& worker : workers) worker.join();
    }
    state.counters["previews"] = double(decoded.load());
    state.counters["threads"] = double(threads);
}

}  // namespace

BENCHMARK(BM_OpenFolderCold)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFolderWarm)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailDecodeFloor)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kw::imaging::initializeImaging();
    QApplication app(argc, argv);
    KWInstalledMainQueue mainQueue;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("thumbnail decode slots: %zu\n", KWImageWorkerCount());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
