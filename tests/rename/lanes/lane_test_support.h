/*
 * Gives the lane tests a recording delegate, ready-made records and helpers that send input events
 * directly to a widget. fillLane puts records, times, an axis and a view time on a lane; the event
 * helpers then make it call the delegate, which logs the call names in order and keeps the
 * arguments in separate lists. Panning is the one call that also acts, by moving the view of the
 * listed lanes. Event times are passed in or fixed, so drag speeds do not depend on how fast a
 * test runs.
 */
#pragma once

#include "platform/kit/KWPalette.h"
#include "rename/lanes/KWCameraLane.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lanes_test {

/// Records every call a lane makes; pans move the view time of the lanes it is told of, as
/// the panel does, so the motion sees the view move.
class RecordingDelegate : public KWCameraLaneDelegate {
public:
    std::vector<std::string> calls;
    std::vector<double> pans;
    std::vector<double> corrections;
    std::vector<std::pair<double, double>> zooms;  // magnification, anchor x
    std::vector<std::pair<double, double>> ranges;
    std::vector<std::string> assigned;
    // Lanes that a pan moves. They are not owned, and a lane missing from the list keeps its view
    // even when it started the pan itself.
    std::vector<KWCameraLane*> lanes;
    std::map<std::string, std::shared_ptr<const QImage>> images;
    double secondsPerPoint = 1;

    // A path without an entry gives null, so tests decide which photos have a thumbnail by filling
    // images.
    std::shared_ptr<const QImage> laneImageForPath(KWCameraLane*, const std::string& path) override {
        const auto found = images.find(path);
        return found == images.end() ? nullptr : found->second;
    }
    void lanePanBy(KWCameraLane* lane, double delta) override {
        calls.push_back("pan");
        pans.push_back(delta);
        if (!lane->axis()) return;
        // Worked out once before the loop, because the loop also changes this lane's view time. At
        // 1 s per point, a pan of 10 from position 500 gives 490: the view goes earlier and the
        // content moves right.
        const double p = lane->axis()->positionForTime(lane->viewTime()) - delta;
        // The time comes from the panning lane's axis, so listed lanes all end at the same view
        // time.
        for (KWCameraLane* each : lanes) each->setViewTime(lane->axis()->timeForPosition(p));
    }
    void laneZoomBy(KWCameraLane*, double magnification, double x) override {
        calls.push_back("zoom");
        zooms.push_back({magnification, x});
    }
    void laneZoomFrom(KWCameraLane*, double first, double last) override {
        calls.push_back("zoomFrom");
        ranges.push_back({first, last});
    }
    void laneSelected(KWCameraLane*) override { calls.push_back("selected"); }
    void laneWillNavigate(KWCameraLane*) override { calls.push_back("willNavigate"); }
    void laneBeginCorrection(KWCameraLane*) override { calls.push_back("begin"); }
    void laneCorrectBy(KWCameraLane*, double distance) override {
        calls.push_back("correct");
        corrections.push_back(distance);
    }
    void laneEndCorrection(KWCameraLane*) override { calls.push_back("end"); }
    void laneMatch(KWCameraLane*) override { calls.push_back("match"); }
    void laneAssignTime(KWCameraLane*, const KWCapture& record) override {
        calls.push_back("assign");
        assigned.push_back(record.path);
    }

    // Compares whole names, so counting "zoom" does not include "zoomFrom".
    int count(const std::string& name) const {
        int n = 0;
        for (const auto& call : calls) n += call == name;
        return n;
    }
};

// The wall time is set, so the record counts as timed; tests for missing times reset it. Paths
// start with /shoot/, the form used as keys in images.
inline KWCapture photo(const std::string& name) {
    KWCapture record;
    record.path = "/shoot/" + name;
    record.camera = "cam";
    record.cameraName = "Camera";
    record.wallTime = 0;
    record.originalTime = "2024:05:01 10:00:00";
    return record;
}

/// A lane of `times` (seconds) on a linear axis at 1 s per point whose left edge is axis
/// position `left`.
inline void fillLane(KWCameraLane& lane, const std::vector<double>& times, double left = 0,
                     bool compress = false) {
    auto axis = std::make_shared<KWTimeAxis>(times);
    axis->setCompressGaps(compress);
    std::vector<KWCapture> records;
    // The number in the name is the index in times, so IMG_5.JPG is the photo at times[5].
    for (std::size_t i = 0; i < times.size(); ++i) records.push_back(photo("IMG_" + std::to_string(i) + ".JPG"));
    lane.setRecords(records);
    lane.setTimes(times);
    lane.setAxis(axis);
    // The view time belongs to the middle of the lane, hence half the width: left 0 and width 1000
    // give position 500. Resize the lane before calling this, or the left edge ends up elsewhere.
    lane.setViewTime(axis->timeForPosition(left + lane.width() / 2.0));
}

inline void send(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
                 std::uint64_t timestampMs, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(type, at, widget->mapTo(widget->window(), at), widget->mapToGlobal(at), button, buttons,
                      modifiers);
    // An explicit timestamp lets a test state how long the pointer rested before a release.
    event.setTimestamp(timestampMs);
    QApplication::sendEvent(widget, &event);
}

inline void press(QWidget* widget, QPointF at, std::uint64_t ms = 1000) {
    send(widget, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, ms);
}
inline void dragTo(QWidget* widget, QPointF at, std::uint64_t ms) {
    send(widget, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, ms);
}
// Qt reports the buttons still held after the event, so a release names the left button but holds
// none.
inline void release(QWidget* widget, QPointF at, std::uint64_t ms = 1100) {
    send(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, ms);
}
// A move with no button held, which separates hovering from dragTo.
inline void hover(QWidget* widget, QPointF at) {
    send(widget, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, 500);
}
inline void click(QWidget* widget, QPointF at) {
    press(widget, at, 1000);
    release(widget, at, 1050);
}

/// One wheel event: a mouse notch (angle delta) or trackpad points with a phase.
inline bool wheel(QWidget* widget, QPointF at, QPoint pixels, QPoint angle, Qt::ScrollPhase phase,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWheelEvent event(at, widget->mapToGlobal(at), pixels, angle, Qt::NoButton, modifiers, phase, false,
                      Qt::MouseEventSynthesizedByApplication);
    event.setTimestamp(2000);
    // Starts as refused, so a true result means that a handler accepted the event.
    event.setAccepted(false);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

// The magnification travels as the gesture's value, and the local position gives the zoom its
// anchor.
inline void pinch(QWidget* widget, QPointF at, double magnification) {
    QNativeGestureEvent event(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at,
                              widget->mapTo(widget->window(), at), widget->mapToGlobal(at), magnification,
                              QPointF());
    QApplication::sendEvent(widget, &event);
}

inline QString screenshotPath(const QString& name) {
    // The macro must expand to a string literal, since QStringLiteral takes nothing else. mkpath
    // also succeeds when the directory already exists.
    const QString dir = QStringLiteral(KW_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

}  // namespace lanes_test
