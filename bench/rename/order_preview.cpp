// The rename sheet after a template change on a 10,000-photo shoot: the new final plan,
// made on a worker while the sheet stays responsive, and the redraw of the order preview
// on the main thread (the plan taken over, the visible cells painted with their captions
// and camera lines). The redraw must fit in one 16 ms frame; its floor, timed interleaved,
// is the bare work of showing any new list: copying the plan's order into a plain list with
// an index by path, and painting the same visible cells with the browser's own grid drawing.
// The plan made on the worker is timed beside the plans' floor (sorting by corrected time
// and naming every file, as bench_rename's plans are), and the worst and first redraws
// beside the floor's worst and first. KW_BENCH_FILES sets the number of photos.

#include "bench/rename/application.h"
#include "bench/common/bench_count.h"
#include "bench/rename/plan_floor.h"
#include "browser/grid/KWThumbnailGridDrawing.h"
#include "rename/KWRenamePlanner.h"
#include "rename/panel/KWOrderPreview.h"
#include "rename/panel/KWRenamePanel.h"
#include "rename/panel/KWRenamePanelModel.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace {

namespace fs = std::filesystem;

std::size_t preview_photo_count() { return KWBenchCount("KW_BENCH_FILES", 10'000); }

QApplication& application() { return bench::rename_application(); }

struct PreviewShoot {
    const kw_test::TempFolder scratch;
    std::string folder = scratch.path();
    std::vector<KWCapture> captures;

    PreviewShoot() {
        const std::size_t count = preview_photo_count();
        for (std::size_t i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%s_%05zu.JPG", i % 2 ? "DSC" : "IMG", i);
            const std::string path = folder + "/" + name;
            std::ofstream(path) << name;
            KWCapture capture;
            capture.path = path;
            capture.camera = i % 2 ? "NIKON\x1fNIKON Z 6\x1f" : "Canon\x1f" "Canon EOS R5\x1f" "0123";
            capture.cameraName = i % 2 ? "NIKON Z 6 \u00b7 no serial" : "Canon EOS R5 \u00b7 #0123";
            if (i % 100 != 50) capture.wallTime = 1714571000.0 + double((i * 7919) % 36'000) + double(i % 2) * 0.5;
            captures.push_back(std::move(capture));
        }
    }
};

const PreviewShoot& preview_shoot() {
    static const PreviewShoot made;
    return made;
}

// The least a grid source can answer: a list, one selected cell, no thumbnails.
class PlainSource final : public KWGridSource {
public:
    std::vector<std::string> list;
    KWIndexSet chosen{0};
    std::set<std::string> none;
    const std::vector<std::string>& paths() const override { return list; }
    const KWIndexSet& selection() const override { return chosen; }
    std::ptrdiff_t selectedIndex() const override { return 0; }
    double thumbnailSize() const override { return 160; }
    bool fillThumbnails() const override { return false; }
    bool readingFolder() const override { return false; }
    bool marksFilterActive() const override { return false; }
    const std::set<std::string>& failed() const override { return none; }
    KWThumbnailRenditions* renditions() const override { return nullptr; }
    KWThumbnailImage thumbnailForPath(const std::string&) override { return nullptr; }
    bool showsPendingLabelForPath(const std::string&) override { return true; }
    void requestThumbnail(std::ptrdiff_t) override {}
    std::string displayNameForPath(const std::string& path) override { return path.substr(path.rfind('/') + 1); }
};

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_OrderPreviewAfterTemplateChange(benchmark::State& state) {
    application();
    const auto& captures = preview_shoot().captures;
    KWRenamePanel owner(nullptr);
    QWidget window;
    window.resize(900, 720);
    KWOrderPreview preview(owner, &window);
    preview.view()->setGeometry(0, 0, 900, 720);
    preview.layout();
    QImage canvas(preview.scroll()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);

    // The two templates a user switches between, read as the sheet reads its controls.
    KWRenameSettings counter, dated;
    KWRenameControls controls;
    KWReadRenameSettings(controls, {}, counter);
    controls.formatIndex = 2;
    KWReadRenameSettings(controls, {}, dated);
    const auto plans = std::make_shared<std::vector<std::shared_ptr<const KWRenamePlan>>>();
    double planned = 0, planFloor = 0;
    for (const KWRenameSettings* settings : {&counter, &dated}) {
        auto start = Clock::now();
        plans->push_back(std::make_shared<const KWRenamePlan>(KWPlanRename(captures, *settings)));
        planned += ms_since(start);
        start = Clock::now();
        benchmark::DoNotOptimize(bench::sort_and_name(captures, *settings, settings->dateNames, true));
        planFloor += ms_since(start);
    }

    PlainSource plain;
    KWGridDrawPass pass;
    pass.layout = preview.grid()->layout();
    pass.dirty = pass.visible = QRectF(QPointF(0, 0), QSizeF(canvas.size()));

    double redraw = 0, floor = 0, worst = 0, first = 0, floorWorst = 0, floorFirst = 0;
    std::size_t turn = 0;
    for (auto _ : state) {
        const std::size_t which = turn++ % 2;
        const KWRenameSettings& settings = which == 0 ? counter : dated;
        auto start = Clock::now();
        preview.applyPlan((*plans)[which], settings);
        {
            QPainter painter(&canvas);
            preview.grid()->render(&painter, QPoint(), QRegion(preview.grid()->visibleRect().toAlignedRect()));
        }
        const double took = ms_since(start);
        redraw += took;
        // The first two turns load fonts and glyphs once per process.
        if (turn > 2) worst = std::max(worst, took);
        else first = std::max(first, took);

        start = Clock::now();
        const KWRenamePlan& plan = *(*plans)[which];
        plain.list.clear();
        plain.list.reserve(plan.ordered.size());
        std::unordered_map<std::string_view, std::size_t> kept;
        kept.reserve(plan.ordered.size());
        for (const KWCapture& capture : plan.ordered) {
            kept.emplace(capture.path, plain.list.size());
            plain.list.push_back(capture.path);
        }
        {
            QPainter painter(&canvas);
            KWDrawThumbnailGrid(painter, plain, pass);
        }
        benchmark::DoNotOptimize(kept.size());
        const double floorTook = ms_since(start);
        floor += floorTook;
        if (turn > 2) floorWorst = std::max(floorWorst, floorTook);
        else floorFirst = std::max(floorFirst, floorTook);
    }
    const double runs = double(state.iterations());
    state.counters["photos"] = double(captures.size());
    state.counters["plan_ms_background"] = planned / 2;
    state.counters["plan_floor_ms"] = planFloor / 2;
    state.counters["plan_per_floor"] = planFloor > 0 ? planned / planFloor : 0;
    state.counters["floor_worst_ms"] = floorWorst;
    state.counters["worst_per_floor_worst"] = floorWorst > 0 ? worst / floorWorst : 0;
    state.counters["floor_first_ms"] = floorFirst;
    state.counters["first_per_floor_first"] = floorFirst > 0 ? first / floorFirst : 0;
    state.counters["redraw_ms"] = redraw / runs;
    state.counters["redraw_worst_ms"] = worst;
    state.counters["redraw_first_ms"] = first;
    state.counters["floor_ms"] = floor / runs;
    state.counters["redraw_per_floor"] = floor > 0 ? redraw / floor : 0;
    state.counters["frame_ms"] = 16;
}
BENCHMARK(BM_OrderPreviewAfterTemplateChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace
