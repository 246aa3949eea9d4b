// Opening a gallery draft of 2,000 RAW-like photos in the wizard's Photos step: the time from
// "Open Draft" to the step drawn on screen, and on to every visible card's thumbnail, beside
// the thumbnail browser's own open of the same folder to its first screen of thumbnails, in
// the same run, with empty caches each round. The photos carry marks, so the filter card's
// counts read the marks store as they do for a photographer.
//
// KW_BENCH_FILES sets the number of RAW-like files (2000), KW_BENCH_PAYLOAD_MB the raw
// payload per file in MiB (0.25: the payload is never read by either open).

#include "bench/common/browser_first_screen.h"
#include "bench/common/event_loop.h"
#include "bench/common/folders.h"
#include "bench/common/load.h"
#include "bench/common/qt_main.h"
#include "bench/common/statistics.h"
#include "bench/core/folder_generator.h"

#include "browser/KWThumbnailBrowser.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "browser/listing/KWFolderReading.h"
#include "browser/thumbnails/KWThumbnailStore.h"
#include "cache/KWFolderCache.h"
#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryPhotoGrid.h"
#include "gallery/wizard/widgets/KWGalleryPhotoThumbnails.h"
#include "gallery/wizard/widgets/KWGalleryPhotosStep.h"
#include "marks/KWSelectionMarks.h"
#include "platform/foundation/defaults.h"
#include "platform/imaging/ImageSource.h"
#include "platform/kit/KWQtMainQueue.h"
#include "tests/browser/browser_host_window.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool wait_until(const std::function<bool()>& done) { return bench::wait_until(done, 5); }

/// The wizard's host: the marks store of the benchmark's folder, nothing else.
class MarksHost final : public KWGalleryWizardHost {
public:
    explicit MarksHost(KWSelectionMarks& marks) : marks_(marks) {}
    QWidget* photoContentOf(QWidget*) const override { return nullptr; }
    KWGalleryPhotoMarks marksForPath(const std::string& path) const override {
        const nlohmann::json marks = marks_.marksForPath(path);
        KWGalleryPhotoMarks out;
        out.picked = marks.value("picked", false);
        out.rating = int(marks.value("rating", 0));
        return out;
    }
    std::optional<KWGalleryBrowserFacts> activeBrowser() const override { return std::nullopt; }
    void selectInBrowser(const std::set<std::size_t>&, std::ptrdiff_t, std::ptrdiff_t) override {}
    std::vector<std::string> sharingPaths() const override { return {}; }

private:
    KWSelectionMarks& marks_;
};

struct Setup {
    kw_test::TempFolder temp;
    bench::Folder folder;
    std::vector<std::string> listing;
    std::unique_ptr<KWSelectionMarks> marks;
    std::unique_ptr<MarksHost> host;
    std::string draftFolder;
};

Setup& setup() {
    static Setup* made = [] {
        auto* s = new Setup;
        // The drafts and the settings stay inside the benchmark's folder.
        ::setenv("QUILLMAR_GALLERY_LOCAL_URL", "http://127.0.0.1:9", 1);
        ::setenv("QUILLMAR_GALLERY_WORK_ROOT", (s->temp / "work").c_str(), 1);
        kw::Defaults::setStandard(std::make_shared<kw::MemoryDefaults>());
        bench::FolderOptions defaults;
        defaults.raw_files = 2000;
        defaults.payload_bytes = std::size_t{1} << 18;
        defaults.jpeg_partner_every = 0;
        s->folder = bench::generate_folder(s->temp / "shoot", bench::options_from_environment(defaults));
        s->listing = KWCatalogAtPath(s->folder.path);
        s->marks = std::make_unique<KWSelectionMarks>(s->temp / "Marks.plist");
        std::vector<std::string> picked, rated;
        for (std::size_t i = 0; i < s->listing.size(); ++i) {
            if (i % 3 == 0) picked.push_back(s->listing[i]);
            if (i % 4 == 0) rated.push_back(s->listing[i]);
        }
        (void)s->marks->setValue(true, "picked", picked);
        (void)s->marks->setValue(3, "rating", rated);
        s->host = std::make_unique<MarksHost>(*s->marks);
        KWGalleryPanel::setHost(s->host.get());

        // The draft on disk, made once through the wizard itself.
        KWGalleryPanel& panel = KWGalleryPanel::shared();
        panel.createWithPaths(s->listing);
        (void)panel.store();
        s->draftFolder = panel.state().draft.directory();
        panel.window()->close();
        std::printf("folder: %zu photos, %.1f MiB; draft of %zu photos in %s\n", s->listing.size(),
                    double(s->folder.total_bytes) / (1 << 20), panel.state().draft.assets().size(),
                    s->draftFolder.c_str());
        std::atexit([] { delete made; });
        return s;
    }();
    return *made;
}

struct PhotosOpening {
    double shownMs = 0;    ///< the step drawn with its cards
    double screenMs = 0;   ///< every visible card with its thumbnail
    std::size_t decodes = 0;
};

PhotosOpening open_draft() {
    Setup& s = setup();
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    // Another draft in between, so the open reads the file and rebuilds everything.
    panel.state().draft = KWGalleryDraft();
    panel.state().sourceAssets = nlohmann::json::array();
    KWGalleryPhotoThumbnails& thumbnails = panel.thumbnails();
    const std::size_t decodesBefore = thumbnails.decodeCount();
    PhotosOpening result;
    const auto start = Clock::now();
    if (!panel.openDraftDirectory(s.draftFolder)) std::fprintf(stderr, "the draft did not open\n");
    KWGalleryPhotoGrid& grid = *panel.photosStep()->grid();
    panel.window()->repaint();
    result.shownMs = milliseconds_since(start);
    wait_until([&] {
        const int columns = grid.columns();
        const std::size_t visible = std::min<std::size_t>(panel.state().draft.assets().size(),
                                                          std::size_t(columns) * (grid.viewport()->height() / 134 + 1));
        for (std::size_t i = 0; i < visible; ++i)
            if (thumbnails.cached(panel.state().draft.assets()[i].value("source", std::string())).isNull()) return false;
        return true;
    });
    grid.viewport()->repaint();
    result.screenMs = milliseconds_since(start);
    result.decodes = thumbnails.decodeCount() - decodesBefore;
    panel.window()->close();
    thumbnails.waitUntilIdle();
    return result;
}

double browser_first_screen_ms() {
    Setup& s = setup();
    bench::remove_folder_cache(s.folder.path);
    KWFolderCache cache(s.folder.path);
    KWTestHostWindow window{QSize(1440, 900)};
    window.show();
    auto browser = KWThumbnailBrowser::create(s.listing, 0, std::make_shared<kw::MemoryDefaults>());
    browser->setMarksStore(s.marks.get());
    browser->setThumbnailStore(std::make_shared<KWThumbnailStore>(cache, KWThumbnailMemoryLimit(KWPhysicalMemory())));
    const auto start = Clock::now();
    browser->presentForWindow(&window, nullptr);
    bench::wait_for_first_screen(*browser, 5);
    const double ms = milliseconds_since(start);
    browser->finish(KWNotFound);
    browser.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ms;
}

using bench::median;

void BM_OpenDraftPhotos(benchmark::State& state) {
    Setup& s = setup();
    constexpr int rounds = 5;
    std::vector<double> shown, screen, browser;
    std::size_t decodes = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            // A fresh cache each round: the thumbnails are made again.
            KWGalleryPanel::shared().thumbnails().clear();
            const PhotosOpening opening = open_draft();
            shown.push_back(opening.shownMs);
            screen.push_back(opening.screenMs);
            decodes = opening.decodes;
            browser.push_back(browser_first_screen_ms());
        }
    }
    state.counters["photos_step_shown_ms"] = median(shown);
    state.counters["photos_step_screen_ms"] = median(screen);
    state.counters["browser_first_screen_ms"] = median(browser);
    state.counters["load"] = bench::load_one_minute();
    std::printf("\n%zu photos, medians of %d rounds (%s):\n", s.listing.size(), rounds, bench::load_average().c_str());
    std::printf("  Photos step of the draft: shown %6.0f ms (goal under 1000), visible thumbnails %6.0f ms "
                "(%zu decoded, at most %d at once)\n",
                median(shown), median(screen), decodes, KWGalleryPhotoThumbnails::maxDecoding);
    std::printf("  peer, the browser's own grid open of the folder: first screen %6.0f ms (visible thumbnails %.2fx it)\n",
                median(browser), bench::ratio(median(screen), median(browser)));
}

}  // namespace

BENCHMARK(BM_OpenDraftPhotos)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::run_qt_benchmarks(argc, argv); }
