// One camera lane of 5,000 photos repainting while its clock is dragged, with its renditions
// warm: every frame moves the lane's clock offset by a few points, as a correcting drag does,
// and paints the lane into a frame buffer of its size. Timed interleaved with its floor: the
// same frame painted from prepared renditions, rects and captions (background, pauses,
// plates, thumbnails, marker bars and captions) without finding clusters, asking the
// delegate or the cache. A frame must stay well within 16 ms.

#include "bench/rename/application.h"
#include "rename/lanes/KWCameraLane.h"
#include "rename/lanes/KWLaneText.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Photo 2500 is both the view time and the selection, and bursts are cut every 100 photos, so
// changing this count also changes which burst the timed frames show.
constexpr int kPhotos = 5000;
constexpr int kFrames = 120;

QApplication& application() { return bench::rename_application(); }

// Answers image requests from memory, so a timed frame includes no file access or decoding. The
// other callbacks are empty because the benchmark moves the clock itself and sends no input.
class Thumbnails : public KWCameraLaneDelegate {
public:
    std::vector<std::shared_ptr<const QImage>> images;
    // Shares ownership with `images`: the 5,000 paths point at 64 bitmaps, so photos 0 and 64 get
    // the same one.
    std::map<std::string, std::shared_ptr<const QImage>> byPath;

    std::shared_ptr<const QImage> laneImageForPath(KWCameraLane*, const std::string& path) override {
        // Looks up with find() so that an unknown path yields null and adds no entry.
        const auto found = byPath.find(path);
        return found == byPath.end() ? nullptr : found->second;
    }
    void lanePanBy(KWCameraLane*, double) override {}
    void laneZoomBy(KWCameraLane*, double, double) override {}
    void laneZoomFrom(KWCameraLane*, double, double) override {}
    void laneSelected(KWCameraLane*) override {}
    void laneWillNavigate(KWCameraLane*) override {}
    void laneBeginCorrection(KWCameraLane*) override {}
    void laneCorrectBy(KWCameraLane*, double) override {}
    void laneEndCorrection(KWCameraLane*) override {}
    void laneMatch(KWCameraLane*) override {}
    void laneAssignTime(KWCameraLane*, const KWCapture&) override {}
};

// The lane is given the address of `delegate`, so a Shoot must stay where it was built. As the
// lane is declared after the delegate, it would also be destroyed before it.
struct Shoot {
    Thumbnails delegate;
    std::unique_ptr<KWCameraLane> lane;
    std::vector<double> offsets;

    Shoot() {
        // Must come before the lane is made: Qt allows no widget without a QApplication.
        application();
        // A day of bursts: 50 bursts of 100 frames 0.5 s apart, bursts 7 to 40 minutes apart.
        std::vector<double> times;
        std::vector<KWCapture> records;
        double t = 1'714'550'400;
        for (int i = 0; i < kPhotos; ++i) {
            // Photo 2500 opens burst 25: 25 % 7 is 4, so the pause before it grows by 420 + 4 *
            // 330 = 1740 s.
            if (i % 100 == 0) t += 420 + (i / 100 % 7) * 330;
            t += 0.5;
            times.push_back(t);
            KWCapture record;
            record.path = "/shoot/IMG_" + std::to_string(10000 + i) + ".CR3";
            // The literals are split because a hex escape takes every hex digit that follows:
            // "\x1fE" or "\x1f0123" would be read as one longer escape.
            record.camera = "Canon\x1f" "EOS R5\x1f" "0123";
            record.wallTime = t;
            records.push_back(record);
        }
        for (int i = 0; i < 64; ++i) {
            // Hues run from 0 to 63 * 5 = 315, inside the 0 to 359 that fromHsv accepts.
            auto image = std::make_shared<QImage>(320, 213, QImage::Format_RGB32);
            image->fill(QColor::fromHsv(i * 5, 160, 200));
            delegate.images.push_back(image);
        }
        for (int i = 0; i < kPhotos; ++i) delegate.byPath[records[i].path] = delegate.images[i % 64];
        lane = std::make_unique<KWCameraLane>();
        lane->resize(1200, 82);
        lane->setCompact(true);
        lane->setCorrectsOnDrag(true);
        lane->setDelegate(&delegate);
        auto axis = std::make_shared<KWTimeAxis>(times);
        axis->fitWidth(1200);
        // Zoomed in to the scale of one burst, where the most clusters are on screen.
        axis->setSecondsPerPoint(0.05);
        lane->setAxis(axis);
        // Times and records are parallel: entry i of both is the same photo, with the same clock
        // reading.
        lane->setTimes(times);
        lane->setRecords(records);
        lane->setViewTime(times[kPhotos / 2]);
        lane->setSelectedIndex(kPhotos / 2);
        // Each step of 0.35 s is 7 points at this scale; the last offset is 119 * 0.35 = 41.65 s.
        for (int f = 0; f < kFrames; ++f) offsets.push_back(f * 0.35);
    }
};

Shoot& shoot() {
    // Never deleted, so the lane is not torn down among the statics at exit, when Qt's own may
    // already be gone.
    static Shoot* instance = new Shoot;
    return *instance;
}

// Parallel vectors, one entry per cluster. paintFloor() counts by `plates` and indexes the others
// with the same i, so prepare() must push to all six for every cluster.
struct Prepared {
    std::vector<QRectF> plates;
    std::vector<QRectF> images;
    std::vector<QImage> renditions;
    std::vector<QRectF> bars;
    std::vector<QString> captions;
    std::vector<QRectF> captionRects;
};

// What one frame at `offset` must draw, computed ahead of the timing.
Prepared prepare(KWCameraLane& lane, double offset) {
    // The lane keeps this offset afterwards; whoever paints it next has to set its own.
    lane.setClockOffset(offset);
    Prepared frame;
    for (const KWCameraCluster& cluster : lane.visibleClusters()) {
        const QRectF rect = lane.imageRectForCluster(cluster);
        const auto index = lane.displayedIndexForCluster(cluster);
        const auto image = shoot().delegate.byPath[lane.records()[static_cast<std::size_t>(index)].path];
        frame.plates.push_back(rect.adjusted(-2, -2, 2, 2));
        // The smaller ratio keeps the whole image inside the rect. In a 90 x 50 rect, a 320 x 213
        // image gets min(0.281, 0.235), which makes it about 75.1 x 50.
        const double fit = std::min(rect.width() / image->width(), rect.height() / image->height());
        const QSizeF size(image->width() * fit, image->height() * fit);
        frame.images.push_back(QRectF(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2,
                                      size.width(), size.height()));
        // Smooth scaling is costly, so it is done here, outside the floor's time. The size already
        // has the image's proportions, hence IgnoreAspectRatio.
        frame.renditions.push_back(image->scaled(size.toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // Reaches 2 points past both ends, so a cluster whose first and last coincide still gets a
        // bar 4 points wide.
        frame.bars.push_back(QRectF(cluster.first - 2, lane.height() - 3, cluster.last - cluster.first + 4, 2));
        // A lone photo gets a fixed name as long as the real ones (13 characters), so drawing it
        // costs about the same text work.
        frame.captions.push_back(cluster.length > 1 ? QStringLiteral("\u00D7%1").arg(cluster.length)
                                                    : QStringLiteral("IMG_12345.CR3"));
        // Centred on the cluster and ending where the bar begins: in a lane 82 high, the caption
        // covers 65 to 79 and the bar 79 to 81.
        frame.captionRects.push_back(QRectF(cluster.x - 46, lane.height() - 17, 92, 14));
    }
    return frame;
}

void paintFloor(QImage& target, const Prepared& frame) {
    QPainter painter(&target);
    // The target still holds the lane's frame, so the background has to cover all of it first.
    painter.fillRect(target.rect(), QColor::fromRgbF(0.075f, 0.075f, 0.075f));
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor plate = QColor::fromRgbF(0.17f, 0.17f, 0.17f);
    for (std::size_t i = 0; i < frame.plates.size(); ++i) {
        QPainterPath path;
        path.addRoundedRect(frame.plates[i], 5, 5);
        painter.fillPath(path, plate);
        painter.drawImage(frame.images[i], frame.renditions[i]);
        QPainterPath bar;
        bar.addRoundedRect(frame.bars[i], 2, 2);
        painter.fillPath(bar, Qt::blue);
        KWLaneText(painter, frame.captions[i], Qt::white, frame.captionRects[i], 10);
    }
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_LaneRepaintDuringClockDrag(benchmark::State& state) {
    Shoot& s = shoot();
    KWCameraLane& lane = *s.lane;
    // Both paints share this one bitmap, so neither gains from a different size or pixel format.
    QImage target(lane.size(), QImage::Format_ARGB32_Premultiplied);
    // Warm: one pass over the whole drag makes every rendition it shows.
    for (double offset : s.offsets) {
        lane.setClockOffset(offset);
        lane.render(&target);
    }
    // Renditions made on workers come back through the main queue, so pending hand-offs are
    // delivered here, before timing starts.
    QCoreApplication::processEvents();
    std::vector<Prepared> floors;
    for (double offset : s.offsets) floors.push_back(prepare(lane, offset));
    // The difference from this count becomes `cold_renders`, which shows whether the timed frames
    // still had renditions to make.
    const auto rendersBefore = lane.renditions().renderCount();
    double painted = 0, floor = 0, worst = 0, floorWorst = 0;
    std::size_t frames = 0, clusters = 0;
    for (auto _ : state) {
        for (std::size_t f = 0; f < s.offsets.size(); ++f) {
            auto start = Clock::now();
            // Moving the clock is timed together with the paint, since a real drag pays for both
            // in every frame.
            lane.setClockOffset(s.offsets[f]);
            lane.render(&target);
            const double frame = ms_since(start);
            painted += frame;
            worst = std::max(worst, frame);
            // The floor paints the same offset right after the lane, so a change in the machine's
            // load tends to fall on both.
            start = Clock::now();
            paintFloor(target, floors[f]);
            const double floorFrame = ms_since(start);
            floor += floorFrame;
            floorWorst = std::max(floorWorst, floorFrame);
            clusters += floors[f].plates.size();
            ++frames;
        }
    }
    state.counters["photos"] = kPhotos;
    state.counters["clusters_per_frame"] = double(clusters) / double(frames);
    // Averages are per frame over all iterations: 10 * 120 = 1200 frames. The library's own time
    // covers lane and floor together, so the lane's cost has to be read from these counters.
    state.counters["frame_ms"] = painted / double(frames);
    state.counters["worst_frame_ms"] = worst;
    state.counters["floor_worst_ms"] = floorWorst;
    // The two maxima may come from different frames, so this is a ratio of worst cases and not the
    // worst ratio.
    state.counters["worst_per_floor_worst"] = floorWorst > 0 ? worst / floorWorst : 0;
    state.counters["floor_ms"] = floor / double(frames);
    state.counters["frame_per_floor"] = floor > 0 ? painted / floor : 0;
    state.counters["cold_renders"] = double(lane.renditions().renderCount() - rendersBefore);
}
BENCHMARK(BM_LaneRepaintDuringClockDrag)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
