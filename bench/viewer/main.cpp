// Stepping through a folder of RAW-like files at 10 steps per second, as a photographer
// tapping the right arrow does. For every step the benchmark prints the time from the key
// press to the moment the photo view has painted that step's embedded preview (the view's
// paint instrumentation), or that the step was overtaken before its photo appeared; at the
// end, how many steps painted "Opening photograph…". The decodes are the real ones
// (KWDecode of the embedded previews, under the decode budget and the image slots).
//
// Beside it, in the same run, two floors, measured right after the steps on the same
// photos. The viewer decodes ahead of the keys, so a step whose photo is ready costs it no
// more than putting that photo on screen: the floor of key to screen is each step's photo,
// already reduced to the size it is drawn at, drawn into a surface of the window's size over
// its background. And every photo the viewer shows has to be decoded: the floor of keeping
// up is every step's largest embedded preview found (kw_preview) and decoded at full size by
// TurboJPEG into reused buffers on as many threads as the viewer decodes on, as a time per
// step beside the interval between keys. The load is printed beside the figures.
//
// KW_BENCH_FILES sets the number of files (500), KW_BENCH_PAYLOAD_MB the raw payload per
// file (1 MiB; the viewer never reads it), KW_BENCH_STEP_MS the interval between keys (100).

#include "bench/common/environment.h"
#include "bench/common/faulted_buffer.h"
#include "bench/common/load.h"
#include "bench/common/statistics.h"
#include "bench/core/folder_generator.h"
#include "core/kw.h"
#include "viewer/KWDisplayRenditions.h"
#include "viewer/KWImageSlots.h"
#include "viewer/KWPhotoNavigator.h"
#include "viewer/widgets/KWView.h"
#include "viewer/widgets/KWViewHost.h"

#include "platform/foundation/defaults.h"
#include "platform/kit/KWQtMainQueue.h"

#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using ScratchFolder = kw_test::TempFolder;

long environment_number(const char* name, long fallback) {
    return static_cast<long>(bench::environment_number(name, static_cast<std::size_t>(fallback)));
}

// The controller's share of the work, reduced to what stepping needs.
class BenchHost final : public KWViewHost, public KWPhotoNavigatorHost {
public:
    BenchHost() : navigator_(*this) {}

    KWPhotoNavigator& navigator() override { return navigator_; }
    kw::Defaults& browserDefaults() override { return defaults_; }
    std::string notice() const override { return notice_; }
    double noticeUntil() const override { return noticeUntil_; }
    void showNotice(const std::string& text) override {
        notice_ = text;
        noticeUntil_ = view->now() + 3.5;
    }

    void navigatorShowNotice(const std::string& text) override { showNotice(text); }
    std::string navigatorNotice() const override { return notice_; }
    void navigatorClearNotice() override {
        notice_.clear();
        noticeUntil_ = 0;
    }
    void navigatorDisplayPhoto(const KWPhotoRef& photo, const std::string& path, bool samePath) override {
        view->presentPhoto(photo, samePath, fs::path(path).filename().string());
    }
    void navigatorRedraw(bool interaction) override {
        if (interaction) view->setLastInteraction(view->now());
        view->redraw();
    }
    void navigatorDidBeginOpening(const std::string&) override {
        view->setPhoto(nullptr);
        view->resetZoom();
    }

    KWView* view = nullptr;

private:
    KWPhotoNavigator navigator_;
    kw::MemoryDefaults defaults_;
    std::string notice_;
    double noticeUntil_ = 0;
};

struct Step {
    std::string path;
    double keyMs = 0;
    std::optional<double> shownMs;  // first paint of this step's photo
    bool opening = false;           // "Opening photograph…" painted during the step
};

// Decodes `path`'s largest preview at full size into `buffer`; false when it cannot.
bool decode_preview(const std::string& path, tjhandle tj, bench::FaultedBuffer& buffer) {
    const KWPreviewRef preview{kw_preview(path.c_str())};
    if (!preview) return false;
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(tj, preview->bytes, preview->length, &w, &h, &subsampling, &colourspace) != 0) return false;
    unsigned char* pixels = buffer.reserve(std::size_t(w) * std::size_t(h) * 4);
    return pixels && tjDecompress2(tj, preview->bytes, preview->length, pixels, w, 0, h, TJPF_BGRA, 0) == 0;
}

// The floor of keeping up, in milliseconds a step: every step's preview decoded, the steps
// taken in turn by `threads` threads, each with its own decompressor and a buffer faulted in
// beforehand.
double keeping_up_floor_ms(const std::vector<std::string>& paths, unsigned threads, std::size_t largestBytes) {
    std::vector<bench::FaultedBuffer> buffers(threads);
    for (auto& buffer : buffers) buffer.reserve(largestBytes);
    std::atomic<std::size_t> next{0}, decoded{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            tjhandle tj = tjInitDecompress();
            for (std::size_t i = next++; i < paths.size(); i = next++) decoded += decode_preview(paths[i], tj, buffers[t]);
            tjDestroy(tj);
        });
    for (auto& worker : workers) worker.join();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (decoded != paths.size()) std::printf("floor: only %zu of %zu previews decoded\n", decoded.load(), paths.size());
    return paths.empty() ? 0 : ms / double(paths.size());
}

// The floor of key to screen, in milliseconds (the median over the steps): the step's photo
// reduced beforehand to the device size the view draws it at, drawn centred into a surface
// of the view's size over its background, as the view's paint of a photo decoded ahead does
// at the least. Renditions of one size are drawn alike whatever they show, so one is made
// per size.
double on_screen_floor_ms(const std::vector<QSize>& previewSizes, QSize view) {
    std::map<std::pair<int, int>, QImage> renditions;
    QImage surface(view, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> paints;
    for (const QSize& size : previewSizes) {
        const QSize device = KWDisplayRenditions::fittedDeviceSize(size.width(), size.height(), view.width(),
                                                                   view.height(), 1.0);
        QImage& rendition = renditions[{device.width(), device.height()}];
        if (rendition.isNull()) {
            rendition = QImage(device, QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < rendition.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(rendition.scanLine(y));
                for (int x = 0; x < rendition.width(); ++x) row[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
            }
        }
        const auto start = std::chrono::steady_clock::now();
        QPainter painter(&surface);
        painter.fillRect(surface.rect(), Qt::black);
        painter.drawImage(QPoint((view.width() - device.width()) / 2, (view.height() - device.height()) / 2), rendition);
        painter.end();
        paints.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return bench::median(paints);
}

void BM_StepThroughRawFolder(benchmark::State& state) {
    const std::size_t count = static_cast<std::size_t>(environment_number("KW_BENCH_FILES", 500));
    const long stepMs = environment_number("KW_BENCH_STEP_MS", 100);
    ScratchFolder folder;
    bench::FolderOptions options;
    options.raw_files = count;
    options.payload_bytes = static_cast<std::size_t>(environment_number("KW_BENCH_PAYLOAD_MB", 1)) << 20;
    options.jpeg_partner_every = 0;
    const bench::Folder generated = bench::generate_folder(folder.path(), options);

    for (auto _ : state) {
        BenchHost host;
        KWView view(host);
        host.view = &view;
        view.resize(1180, 780);
        view.show();

        QElapsedTimer clock;
        clock.start();
        std::vector<Step> steps;
        std::size_t openingPaints = 0;
        view.setPaintObserver([&](const KWViewPaint& paint) {
            if (paint.openingShown) ++openingPaints;
            if (steps.empty()) return;
            Step& step = steps.back();
            if (paint.openingShown) step.opening = true;
            // A step's photo counts once it is painted, even after later keys.
            for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
                if (!it->shownMs && it->path == paint.drawnPath) {
                    it->shownMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
                    break;
                }
            }
        });

        // Open the first file the way the file manager does; it counts as step 0.
        const std::string first = generated.files.front().path;
        steps.push_back({first, static_cast<double>(clock.nsecsElapsed()) / 1e6, std::nullopt, false});
        host.navigator().openFile(first);
        QEventLoop loop;
        QTimer wait;
        QObject::connect(&wait, &QTimer::timeout, [&] {
            if (host.navigator().paths().size() == generated.files.size() && steps.front().shownMs) loop.quit();
        });
        wait.start(5);
        loop.exec();
        wait.stop();

        // Then the right arrow, every stepMs, to the end of the folder.
        const std::size_t total = host.navigator().paths().size();
        std::size_t pressed = 0;
        QTimer keys;
        keys.setTimerType(Qt::PreciseTimer);
        QObject::connect(&keys, &QTimer::timeout, [&] {
            if (pressed + 1 >= total) {
                keys.stop();
                // Give the last step time to appear.
                QTimer::singleShot(3000, &loop, &QEventLoop::quit);
                return;
            }
            ++pressed;
            steps.push_back({host.navigator().paths()[pressed], static_cast<double>(clock.nsecsElapsed()) / 1e6,
                             std::nullopt, false});
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
            QApplication::sendEvent(&view, &press);
        });
        keys.start(static_cast<int>(stepMs));
        loop.exec();

        std::vector<double> latencies;
        std::size_t overtaken = 0, opening = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            if (step.opening) ++opening;
            if (step.shownMs) {
                latencies.push_back(*step.shownMs - step.keyMs);
                std::printf("step %3zu  %-16s key to screen %8.1f ms%s\n", i, fs::path(step.path).filename().c_str(),
                            *step.shownMs - step.keyMs, step.opening ? "  (Opening photograph…)" : "");
            } else {
                ++overtaken;
                std::printf("step %3zu  %-16s overtaken by the next key before it was shown%s\n", i,
                            fs::path(step.path).filename().c_str(), step.opening ? "  (Opening photograph…)" : "");
            }
        }
        std::sort(latencies.begin(), latencies.end());
        auto at = [&](double q) {
            return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, std::size_t(q * latencies.size()))];
        };

        // The floors over the same steps, right after them.
        std::map<std::string, QSize> previewSizes;
        std::size_t largestBytes = 0;
        for (const bench::GeneratedFile& file : generated.files) {
            previewSizes[file.path] = QSize(int(file.preview_width), int(file.preview_height));
            largestBytes = std::max<std::size_t>(largestBytes, std::size_t(file.preview_width) * file.preview_height * 4);
        }
        std::vector<std::string> stepPaths;
        std::vector<QSize> stepSizes;
        for (const Step& step : steps) {
            stepPaths.push_back(step.path);
            stepSizes.push_back(previewSizes[step.path]);
        }
        const unsigned decoders = static_cast<unsigned>(KWImageWorkerCount());
        const double screenFloor = on_screen_floor_ms(stepSizes, QSize(view.width(), view.height()));
        const double keepingFloor = keeping_up_floor_ms(stepPaths, decoders, largestBytes);
        const double median = at(0.5);
        std::printf("%zu steps every %ld ms (%s): %zu shown, %zu overtaken; key to screen median %.1f ms, p95 %.1f ms, "
                    "max %.1f ms; %zu steps showed \"Opening photograph…\" (%zu paints)\n",
                    steps.size(), stepMs, bench::load_average().c_str(), latencies.size(), overtaken, median, at(0.95),
                    latencies.empty() ? 0.0 : latencies.back(), opening, openingPaints);
        std::printf("floor of key to screen: the step's photo, reduced beforehand, drawn into the window, median %.2f "
                    "ms; key to screen median %.1fx the floor\n",
                    screenFloor, bench::ratio(median, screenFloor));
        std::printf("floor of keeping up: every step's preview found and decoded at full size on %u threads (as the "
                    "viewer decodes), %.1f ms a step against a key every %ld ms (%s); the viewer overtook %zu of %zu "
                    "steps\n",
                    decoders, keepingFloor, stepMs,
                    keepingFloor <= double(stepMs) ? "the decodes keep up with every key" : "the decodes fall behind",
                    overtaken, steps.size());
        state.counters["floor_ms"] = screenFloor;
        state.counters["x_floor"] = bench::ratio(median, screenFloor);
        state.counters["keeping_up_floor_ms"] = keepingFloor;
        state.counters["load"] = bench::load_one_minute();
        state.counters["steps"] = static_cast<double>(steps.size());
        state.counters["shown"] = static_cast<double>(latencies.size());
        state.counters["overtaken"] = static_cast<double>(overtaken);
        state.counters["median_ms"] = median;
        state.counters["p95_ms"] = at(0.95);
        state.counters["opening_steps"] = static_cast<double>(opening);
        state.counters["cache_hits"] = static_cast<double>(host.navigator().cache().hits());
        state.counters["cache_misses"] = static_cast<double>(host.navigator().cache().misses());
        state.counters["renditions_prepared"] = static_cast<double>(KWDisplayRenditions::shared().prepared());
        state.counters["renditions_found"] = static_cast<double>(KWDisplayRenditions::shared().found());
        host.navigator().cancelAllDecodes();
        KWFinishDecodeCacheWrites();
    }
}
BENCHMARK(BM_StepThroughRawFolder)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The decodes write the folder cache and read settings: keep both out of the user's home.
    ScratchFolder home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
    QApplication application(argc, argv);
    KWInstalledMainQueue mainQueue;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
