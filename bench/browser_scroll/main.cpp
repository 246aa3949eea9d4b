// Flinging the thumbnail grid of a large folder from top to bottom, the way a trackpad fling
// moves it: 60 frames a second along a decelerating curve that hits the bottom still moving. Prints the longest time the main
// thread was busy at a stretch (a frame with its drawing, or any result handled between
// frames), the frames that took longer than one frame interval, and the time from the
// moment the scroll stops until every visible cell shows its thumbnail. Cold: empty caches;
// warm: the folder's cache database holds every thumbnail.
//
// KW_BENCH_FILES sets the number of photos (10000), KW_BENCH_FLING_MS the length of the fling
// (1500). Beside the times it prints the process's peak resident memory during the open and
// the fling (and what it held before), and each figure's floor, measured right after the
// fling on the same cells: beside the filling of the last screen, the work left at the stop,
// that is the cells still without a thumbnail when the scroll stopped (cold, TurboJPEG
// decoding their photos with DCT scaling to the smallest size of at least 640 pixels on as
// many threads as the browser decodes on; warm, the thumbnail decode alone of their cached
// PNGs, read out of the cache beforehand, on as many threads as the browser reads the cache
// on); beside the longest frame, a frame that only puts the last screen's cells on a
// window-sized surface from pixels already scaled to their cells. The load is printed beside
// the figures. The photos are 1920 x 1280 JPEGs: 64 distinct images under many names (hard
// links), so they stay in the page cache; "cold" means the application's caches.

#include "bench/common/environment.h"
#include "bench/common/folders.h"
#include "bench/common/jpeg_floor.h"
#include "bench/common/load.h"
#include "bench/common/parallel.h"
#include "bench/common/peak_rss.h"
#include "bench/common/qt_main.h"
#include "bench/common/statistics.h"
#include "bench/common/thumbnail_cache_fill.h"
#include "browser/listing/KWFolderReading.h"
#include "marks/KWSelectionMarks.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/thumbnails/KWThumbnailDecode.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "browser/thumbnails/KWThumbnailTasks.h"
#include "cache/KWCopyStamp.h"
#include "cache/KWFolderCache.h"
#include "viewer/KWImageSlots.h"
#include "platform/foundation/defaults.h"
#include "platform/imaging/ImageSource.h"
#include "platform/kit/KWQtMainQueue.h"
#include "tests/browser/browser_host_window.h"

#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

using bench::environment_number;

// One camera-sized JPEG whose content depends on `seed`: gradients with a pattern of
// blocks, so that it compresses like a photo rather than a flat colour.
std::vector<unsigned char> encode_photo(int seed) {
    const int width = 1920, height = 1280;
    std::vector<unsigned char> pixels(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(std::size_t(y) * width + x) * 3];
            const int block = ((x / 37) * 7 + (y / 29) * 13 + seed * 31) % 97;
            p[0] = (unsigned char)((x * 255 / width + block + seed * 17) & 0xFF);
            p[1] = (unsigned char)((y * 255 / height + block * 2) & 0xFF);
            p[2] = (unsigned char)(((x ^ y) + seed * 5) & 0xFF);
        }
    }
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int failed = tjCompress2(handle, pixels.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 85,
                                   TJFLAG_FASTDCT);
    std::vector<unsigned char> bytes;
    if (!failed) bytes.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    if (bytes.empty()) throw std::runtime_error("cannot encode a benchmark photo");
    return bytes;
}

struct Setup {
    kw_test::TempFolder temp;
    const std::string root = temp.path();
    std::string folder;
    std::vector<std::string> listing;
    std::unique_ptr<KWSelectionMarks> marks;
};

Setup& setup() {
    static Setup* made = [] {
        auto* s = new Setup;
        s->folder = s->root + "/shoot";
        fs::create_directories(s->root + "/base");
        fs::create_directories(s->folder);
        const auto start = Clock::now();
        const std::size_t count = environment_number("KW_BENCH_FILES", 10'000);
        constexpr int distinct = 64;
        for (int i = 0; i < distinct; ++i) {
            const std::vector<unsigned char> bytes = encode_photo(i);
            std::ofstream out(s->root + "/base/" + std::to_string(i) + ".jpg", std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        for (std::size_t i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/IMG_%05zu.jpg", i);
            const std::string base = s->root + "/base/" + std::to_string(i % distinct) + ".jpg";
            const std::string target = s->folder + name;
            if (::link(base.c_str(), target.c_str()) != 0) fs::copy_file(base, target);
        }
        s->listing = KWCatalogAtPath(s->folder);
        s->marks = std::make_unique<KWSelectionMarks>(s->root + "/Marks.plist");
        std::printf("folder: %zu photos (1920 x 1280 JPEG), made in %.0f ms\n", s->listing.size(),
                    ms_between(start, Clock::now()));
        std::atexit([] { delete made; });
        return s;
    }();
    return *made;
}

using bench::remove_folder_cache;

// Handles whatever is pending on the main thread, timing each pass as one stretch of work.
struct StallMeter {
    double longestMs = 0;
    void pass() {
        const auto start = Clock::now();
        QCoreApplication::processEvents();
        longestMs = std::max(longestMs, ms_between(start, Clock::now()));
    }
    // Keeps handling events until `until`, napping a millisecond between passes.
    void idleUntil(Clock::time_point until) {
        while (Clock::now() < until) {
            pass();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

bool visible_filled(KWThumbnailBrowser& browser) {
    KWThumbnailGrid* grid = browser.grid();
    const auto [first, last] = grid->visibleIndices();
    if (first == last) return false;
    for (std::size_t i = first; i < last; ++i) {
        const std::string& path = browser.paths()[i];
        if (!browser.thumbnailForPath(path) && !browser.failed().count(path)) return false;
    }
    return true;
}

struct FlingResult {
    double flingMs = 0;
    int frames = 0;
    int slowFrames = 0;
    double longestStallMs = 0;
    double longestFrameMs = 0;
    double fillAfterStopMs = 0;
    std::size_t visibleAtStop = 0;
    double residentBeforeMiB = 0;
    double peakResidentMiB = 0;
    double fillFloorMs = 0;
    std::size_t missingAtStop = 0;  ///< visible cells without their thumbnail at the stop
    double frameFloorMs = 0;        ///< median of the floor's frames
    double load = 0;
};

using bench::on_threads_ms;

double jpeg_floor_ms(const std::vector<std::string>& paths) {
    std::vector<std::vector<unsigned char>> files;
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return on_threads_ms(static_cast<unsigned>(KWImageWorkerCount()), files.size(), [&](std::size_t i) {
        tjhandle tj = bench::thread_decompressor();
        thread_local std::vector<unsigned char> pixels;
        const auto& jpeg = files[i];
        int w = 0, h = 0, subsampling = 0, colourspace = 0;
        if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colourspace) != 0) return;
        const bench::ScaledSize best = bench::smallest_scaled_reaching(w, h, 640);
        pixels.resize(std::size_t(best.width) * std::size_t(best.height) * 4);
        tjDecompress2(tj, jpeg.data(), jpeg.size(), pixels.data(), best.width, 0, best.height, TJPF_BGRX,
                      TJFLAG_FASTDCT);
    });
}

// The floor of a frame: the visible cells' pixels, scaled to their cells beforehand, put on
// a surface of the viewport's size over its background; the median of 60 such frames.
struct PreparedCell {
    QPoint at;
    QImage pixels;
};

double frame_floor_ms(QSize viewport, const std::vector<PreparedCell>& cells) {
    QImage surface(viewport, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> frames;
    for (int frame = 0; frame < 60; ++frame) {
        const auto start = Clock::now();
        QPainter painter(&surface);
        painter.fillRect(surface.rect(), QColor(30, 30, 30));
        for (const PreparedCell& cell : cells) painter.drawImage(cell.at, cell.pixels);
        painter.end();
        frames.push_back(ms_between(start, Clock::now()));
    }
    return bench::median(frames);
}

// The visible cells of the grid with their thumbnails scaled into their cells, where the
// viewport shows them.
std::vector<PreparedCell> prepared_cells(KWThumbnailBrowser& browser) {
    KWThumbnailGrid* grid = browser.grid();
    const QRectF visible = grid->visibleRect();
    const auto [first, last] = grid->visibleIndices();
    std::vector<PreparedCell> cells;
    for (std::size_t i = first; i < last; ++i) {
        const KWThumbnailImage thumbnail = browser.thumbnailForPath(browser.paths()[i]);
        if (!thumbnail || thumbnail->isNull()) continue;
        const QRectF cell = grid->cellRect(i).translated(-visible.topLeft());
        const QSize fitted = thumbnail->size().scaled(cell.size().toSize(), Qt::KeepAspectRatio);
        if (fitted.isEmpty()) continue;
        cells.push_back({cell.topLeft().toPoint(), thumbnail->scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                                        .convertToFormat(QImage::Format_ARGB32_Premultiplied)});
    }
    return cells;
}

double png_floor_ms(KWFolderCache& cache, const std::vector<std::string>& paths) {
    std::vector<std::vector<std::uint8_t>> blobs;
    for (const std::string& path : paths)
        if (auto data = cache.dataForPath(path, KWThumbnailCacheKind(path), KWCopyStamp(path))) blobs.push_back(*data);
    return on_threads_ms(static_cast<unsigned>(KWThumbnailTaskLimits::queueWidth), blobs.size(),
                         [&](std::size_t i) { benchmark::DoNotOptimize(KWThumbnailFromCachedData(blobs[i])); });
}

FlingResult fling(KWFolderCache& cache, bool warm) {
    Setup& s = setup();
    const double residentBefore = bench::residentMiB();
    bench::resetPeakResident();
    KWTestHostWindow window{QSize(1440, 900)};
    window.show();
    auto browser = KWThumbnailBrowser::create(s.listing, 0, std::make_shared<kw::MemoryDefaults>());
    browser->setMarksStore(s.marks.get());
    browser->setThumbnailStore(std::make_shared<KWThumbnailStore>(cache, KWThumbnailMemoryLimit(KWPhysicalMemory())));
    browser->presentForWindow(&window, nullptr);
    KWThumbnailGrid* grid = browser->grid();

    StallMeter meter;
    QElapsedTimer guard;
    guard.start();
    while (!visible_filled(*browser) && guard.elapsed() < 120'000) {
        meter.pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    meter.longestMs = 0;  // opening the folder is not part of the fling

    QScrollBar* bar = browser->scroll()->verticalScrollBar();
    const int bottom = bar->maximum();
    const double duration = double(environment_number("KW_BENCH_FLING_MS", 1500));
    const auto frame = std::chrono::microseconds(16'667);
    FlingResult result;
    const auto start = Clock::now();
    auto next = start;
    for (bool last = false; !last;) {
        const double t = std::min(ms_between(start, Clock::now()) / duration, 1.0);
        last = t >= 1.0;
        // A decelerating fling whose momentum would carry it past the end: it reaches the
        // bottom still moving at a sixth of its first speed and stops there, as a fling
        // through a long folder does, so the last screen arrives unannounced.
        const double travelled = (1 - std::pow(1 - 0.6 * t, 3)) / (1 - std::pow(0.4, 3));
        const int value = last ? bottom : int(std::lround(bottom * travelled));
        const auto frameStart = Clock::now();
        bar->setValue(value);
        grid->repaint();
        QCoreApplication::processEvents();
        const double frameMs = ms_between(frameStart, Clock::now());
        result.longestFrameMs = std::max(result.longestFrameMs, frameMs);
        meter.longestMs = std::max(meter.longestMs, frameMs);
        if (frameMs > 16.667) ++result.slowFrames;
        ++result.frames;
        next += frame;
        meter.idleUntil(next);
    }
    const auto stopped = Clock::now();
    result.flingMs = ms_between(start, stopped);
    // What is left to do at the stop: the visible cells that still lack their thumbnail.
    std::vector<std::string> missing;
    {
        const auto [first, lastIndex] = grid->visibleIndices();
        for (std::size_t i = first; i < lastIndex; ++i) {
            const std::string& path = browser->paths()[i];
            if (!browser->thumbnailForPath(path) && !browser->failed().count(path)) missing.push_back(path);
        }
    }
    guard.restart();
    while (!visible_filled(*browser) && guard.elapsed() < 120'000) {
        meter.pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    result.fillAfterStopMs = ms_between(stopped, Clock::now());
    const auto [first, lastIndex] = grid->visibleIndices();
    result.visibleAtStop = lastIndex - first;
    result.missingAtStop = missing.size();
    const std::vector<PreparedCell> cells = prepared_cells(*browser);
    const QSize viewport = browser->scroll()->viewport()->size();
    result.longestStallMs = meter.longestMs;
    result.residentBeforeMiB = residentBefore;
    result.peakResidentMiB = bench::peakResidentMiB();

    browser->finish(KWNotFound);
    browser.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    result.fillFloorMs = missing.empty() ? 0 : warm ? png_floor_ms(cache, missing) : jpeg_floor_ms(missing);
    result.frameFloorMs = frame_floor_ms(viewport, cells);
    result.load = bench::load_one_minute();
    return result;
}

void fill_folder_cache(KWFolderCache& cache) { bench::fill_thumbnail_cache(cache, setup().listing); }

void report(benchmark::State& state, const FlingResult& r, const char* kind) {
    state.counters["files"] = double(setup().listing.size());
    state.counters["fling_ms"] = r.flingMs;
    state.counters["frames"] = r.frames;
    state.counters["slow_frames"] = r.slowFrames;
    state.counters["longest_frame_ms"] = r.longestFrameMs;
    state.counters["longest_stall_ms"] = r.longestStallMs;
    state.counters["fill_after_stop_ms"] = r.fillAfterStopMs;
    state.counters["fill_floor_ms"] = r.fillFloorMs;
    state.counters["fill_x_floor"] = r.fillFloorMs > 0 ? r.fillAfterStopMs / r.fillFloorMs : 0;
    state.counters["visible_cells"] = double(r.visibleAtStop);
    state.counters["missing_at_stop"] = double(r.missingAtStop);
    state.counters["frame_floor_ms"] = r.frameFloorMs;
    state.counters["frame_x_floor"] = bench::ratio(r.longestFrameMs, r.frameFloorMs);
    state.counters["load"] = r.load;
    state.counters["peak_rss_mib"] = r.peakResidentMiB;
    state.counters["rss_before_mib"] = r.residentBeforeMiB;
    char left[96] = "no work left at the stop (floor 0)";
    if (r.missingAtStop > 0)
        std::snprintf(left, sizeof left, "floor %.1f ms, %.2fx", r.fillFloorMs, bench::ratio(r.fillAfterStopMs, r.fillFloorMs));
    std::printf("%s fling (%s): longest frame %.1f ms, %.1fx the floor's frame (%.2f ms, %zu cells put on screen); "
                "%d of %d frames slow; last screen filled %.1f ms after the stop, %zu of %zu cells missing then, %s\n",
                kind, bench::load_average().c_str(), r.longestFrameMs, bench::ratio(r.longestFrameMs, r.frameFloorMs),
                r.frameFloorMs, r.visibleAtStop, r.slowFrames, r.frames, r.fillAfterStopMs, r.missingAtStop,
                r.visibleAtStop, left);
}

void BM_FlingCold(benchmark::State& state) {
    Setup& s = setup();
    FlingResult result;
    for (auto _ : state) {
        state.PauseTiming();
        remove_folder_cache(s.folder);
        const std::string fallback = s.root + "/fallback-cold";
        std::error_code ignored;
        fs::remove_all(fallback, ignored);
        auto cache = std::make_unique<KWFolderCache>(fallback);
        state.ResumeTiming();
        result = fling(*cache, false);
        state.PauseTiming();
        cache->maintenance().waitUntilAllOperationsAreFinished();
        cache.reset();
        state.ResumeTiming();
    }
    report(state, result, "cold");
}

void BM_FlingWarm(benchmark::State& state) {
    Setup& s = setup();
    remove_folder_cache(s.folder);
    KWFolderCache cache(s.root + "/fallback-warm");
    fill_folder_cache(cache);
    FlingResult result;
    for (auto _ : state) result = fling(cache, true);
    report(state, result, "warm");
}

}  // namespace

BENCHMARK(BM_FlingCold)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlingWarm)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::run_qt_benchmarks(argc, argv); }
