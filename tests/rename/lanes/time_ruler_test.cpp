/*
 * Checks the time ruler from its arithmetic up to its widgets. Free functions turn a KWTimeAxis
 * and a range of points into ticks and pause labels, and are tested with scales whose results can
 * be worked out by hand. The ruler widget is then painted offscreen and its pixels are compared
 * with ticks computed from the same axis. The last tests send mouse, key and pinch events to the
 * ruler, the guide and the clock handle, and read the outcome from a recording delegate or from
 * the widget found under a point.
 */
#include "lane_test_support.h"
#include "rename/lanes/KWTimeRuler.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QtTest/QTest>

#include <cmath>

using namespace lanes_test;

namespace {

TEST(TimeRuler, StepAndLabelFormatSuitTheZoom) {
    const struct { double secondsPerPoint, step; const char* format; } rows[] = {
        {1, 120, "HH:mm"},          // 60 s would be only 60 points
        {0.02, 2, "HH:mm:ss"},      // the axis's finest scale
        {0.0001, 0.01, "HH:mm:ss.SS"},
        {0.001, 0.1, "HH:mm:ss.SS"},
        {20000, 604800, "MMM d"},   // even a week is under 70 points: still weekly
        {1000, 86400, "MMM d"},
        {10, 900, "HH:mm"},
    };
    for (const auto& row : rows) {
        // The step is the smallest listed one that spans at least 70 points. At 10 s per point 900
        // s gives 90 points. The label format is chosen from the step alone, so hundredths appear
        // only when steps are shorter than a second.
        EXPECT_DOUBLE_EQ(KWRulerStep(row.secondsPerPoint), row.step) << row.secondsPerPoint;
        EXPECT_EQ(KWRulerLabelFormat(KWRulerStep(row.secondsPerPoint)), row.format) << row.secondsPerPoint;
    }
}

TEST(TimeRuler, PauseTexts) {
    // Under a day the pause is rounded to whole minutes, from a day on to whole hours, and the
    // units are split afterwards. So 3570 s is 59.5 minutes, rounds to 60 and reads "1 h", while
    // 171000 s is 47.5 hours and reads "2 d". A part that is zero is dropped, except in "0 min".
    const struct { double seconds; const char* text; } rows[] = {
        {89, "1 min"}, {90, "2 min"}, {3540, "59 min"}, {3570, "1 h"}, {5400, "1 h 30 min"},
        {86400, "1 d"}, {88200, "1 d 1 h"}, {171000, "2 d"}, {0, "0 min"}};
    for (const auto& row : rows) EXPECT_EQ(KWPauseText(row.seconds), QString::fromUtf8(row.text)) << row.seconds;
}

TEST(TimeRuler, TicksSkipPausesAndLabelsKeepTheirDistance) {
    // Two bursts an hour apart at 1 s per point: the pause is one band of 24 points.
    KWTimeAxis axis({1000, 1300, 5000, 5300});
    ASSERT_EQ(axis.gapCount(), 1u);
    const KWTimeAxisGap gap = axis.gapAtIndex(0);
    const auto ticks = KWRulerTicks(axis, 0, 2000);
    ASSERT_FALSE(ticks.empty());
    bool afterGap = false;
    for (const auto& tick : ticks) {
        // The pause is half open: a tick exactly at its end is allowed, one at its start is not.
        EXPECT_FALSE(tick.time >= gap.start && tick.time < gap.end) << tick.time;
        EXPECT_EQ(std::fmod(tick.time, 120), 0) << tick.time;
        if (!afterGap && tick.time >= gap.end) {
            afterGap = true;
            // Ticks resume at the first multiple of the step after the pause, not one step after
            // the last tick. For a pause ending at 5000 that would be 5040.
            EXPECT_DOUBLE_EQ(tick.time, 120 * std::ceil(gap.end / 120));
        }
    }
    // Without this the loop would also pass if the ticks stopped before the pause.
    EXPECT_TRUE(afterGap);

    // Ticks 120 points apart are all labelled; 70-87 points apart, every second one.
    for (const auto& tick : ticks) EXPECT_TRUE(tick.labelled);
    KWTimeAxis linear({0, 10000});
    // Uncompressed, the 10000 s between the two times stay linear and the ticks are evenly spaced.
    linear.setCompressGaps(false);
    linear.setSecondsPerPoint(120.0 / 80);  // 120-second ticks are 80 points apart
    const auto close = KWRulerTicks(linear, 0, 1000);
    ASSERT_GE(close.size(), 6u);
    for (std::size_t i = 0; i < close.size(); ++i) EXPECT_EQ(close[i].labelled, i % 2 == 0) << i;
    EXPECT_LE(KWRulerTicks(linear, 0, 1e9).size(), 300u);  // never more than 300 steps
}

TEST(TimeRuler, PauseLabelsCloserThanEightPointsAreLeftOut) {
    // Three pauses; at a coarse scale their bands sit side by side.
    KWTimeAxis axis({0, 5000, 5700, 20000});
    axis.setCollapsedWidth(4);
    ASSERT_EQ(axis.gapCount(), 3u);
    // A fixed 5 points per character keeps the layout independent of the installed fonts. The
    // first label has 14 characters and so takes 70 points, far more than a band of 4.
    const auto width = [](const QString& text) { return text.size() * 5.0; };
    const auto pauses = KWRulerPauses(axis, -100, 2000, width);
    ASSERT_GE(pauses.size(), 1u);
    EXPECT_LT(pauses.size(), 3u);
    // The first pause lasts 5000 s, or 83 minutes. It keeps its label, and the later ones give
    // way.
    EXPECT_EQ(pauses[0].text, QStringLiteral("\u22EF 1 h 23 min \u22EF"));
    for (std::size_t i = 1; i < pauses.size(); ++i) {
        EXPECT_GE(pauses[i].x, pauses[i - 1].x + pauses[i - 1].width + 8);
    }
    // Spread out, all three get their label.
    axis.setCollapsedWidth(200);
    EXPECT_EQ(KWRulerPauses(axis, -100, 5000, width).size(), 3u);
}

TEST(TimeRuler, TicksAreDrawnInsideTheTwentyEightPointRuler) {
    KWTimeRuler ruler;
    ruler.resize(800, 28);
    KWSetAppearance(&ruler, KWAppearance::dark);
    auto axis = std::make_shared<KWTimeAxis>(std::vector<double>{36000, 39600});
    // Otherwise the empty hour between the two times would be collapsed into a pause.
    axis->setCompressGaps(false);
    ruler.setAxis(axis);
    ruler.setViewTime(37800);
    const QImage image = ruler.grab().toImage();
    ASSERT_EQ(image.height(), 28);
    image.save(screenshotPath("time-ruler.png"));
    // The view time sits in the middle of the 800 points, so the left edge is 400 points before
    // it. The ticks computed here then match those the ruler painted.
    const double left = axis->positionForTime(37800) - 400;
    const auto ticks = KWRulerTicks(*axis, left, 800);
    ASSERT_FALSE(ticks.empty());
    const QColor background = QColor::fromRgbF(0.1f, 0.1f, 0.1f);
    int visible = 0;
    for (const auto& tick : ticks) {
        const int x = static_cast<int>(std::floor(tick.x));
        if (x < 0 || x >= 800) continue;
        // The tick's pixels lie between the labels and the bottom edge.
        bool drawn = true;
        for (int y = static_cast<int>(ruler.tickTop()); y < static_cast<int>(ruler.tickBottom()); ++y) {
            // A single background pixel in the column counts the tick as not drawn.
            drawn = drawn && image.pixelColor(x, y) != background;
        }
        visible += drawn;
    }
    // Ticks outside the widget were skipped above, so this also demands that none were produced
    // there.
    EXPECT_EQ(visible, static_cast<int>(ticks.size()));
    EXPECT_LE(ruler.tickBottom(), 28);
    EXPECT_GE(ruler.tickTop(), 17);  // below the time labels (1 to 17)
}

TEST(TimeRuler, DragPansAndNeitherSelectsNorCorrects) {
    KWTimeRuler ruler;
    ruler.resize(800, 28);
    RecordingDelegate delegate;
    delegate.lanes = {&ruler};
    ruler.setDelegate(&delegate);
    auto axis = std::make_shared<KWTimeAxis>(std::vector<double>{0, 3000});
    ruler.setAxis(axis);
    ruler.setViewTime(1000);
    press(&ruler, QPointF(400, 10), 1000);
    dragTo(&ruler, QPointF(380, 10), 1010);
    dragTo(&ruler, QPointF(340, 10), 1020);
    release(&ruler, QPointF(340, 10), 1500);
    EXPECT_EQ(delegate.count("begin"), 0);
    EXPECT_EQ(delegate.count("selected"), 0);
    EXPECT_GE(delegate.count("pan"), 1);
    EXPECT_GT(ruler.viewTime(), 1000);  // dragged left: later times come into view
    click(&ruler, QPointF(200, 10));
    EXPECT_EQ(delegate.count("selected"), 0);
    // Return still asks for a match, although the ruler itself selects nothing.
    QTest::keyClick(&ruler, Qt::Key_Return);
    EXPECT_EQ(delegate.count("match"), 1);
    pinch(&ruler, QPointF(10, 10), -0.5);
    // The zoom is passed on with the pointer's x, here 10.
    EXPECT_EQ(delegate.zooms.back(), std::make_pair(-0.5, 10.0));
}

TEST(TimeGuide, NeverInterceptsAClick) {
    QWidget area;
    area.resize(400, 200);
    auto* lane = new KWCameraLane(&area);
    lane->setGeometry(0, 0, 400, 200);
    auto* guide = new KWTimeGuide(&area);
    guide->setGeometry(0, 0, 400, 200);
    guide->raise();
    // The guide lies on top, but childAt skips widgets that are transparent to the mouse.
    EXPECT_EQ(area.childAt(QPoint(200, 100)), lane);
    EXPECT_EQ(area.childAt(QPoint(10, 10)), lane);
    QImage drawn(400, 200, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    // Leaving out the window background keeps every pixel transparent that the guide doesn't paint
    // itself.
    guide->render(&drawn, QPoint(), QRegion(), QWidget::RenderFlags(QWidget::DrawChildren));
    EXPECT_GT(drawn.pixelColor(200, 100).alpha(), 0);
    EXPECT_EQ(drawn.pixelColor(100, 100).alpha(), 0);
}

TEST(ClockHandle, DragsTheLaneClockWithoutAThreshold) {
    QWidget window;
    window.resize(300, 100);
    auto* lane = new KWCameraLane(&window);
    lane->setGeometry(0, 0, 300, 60);
    RecordingDelegate delegate;
    lane->setDelegate(&delegate);
    auto* handle = new KWClockHandle(&window);
    handle->setGeometry(100, 64, 40, 30);
    handle->setLane(lane);
    press(handle, QPointF(20, 15), 1000);
    // The handle starts at x = 100 and is pressed 20 points in.
    EXPECT_DOUBLE_EQ(handle->startX(), 120);  // window coordinates
    dragTo(handle, QPointF(21, 15), 1010);
    dragTo(handle, QPointF(-30, 15), 1020);
    release(handle, QPointF(-30, 15), 1030);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"begin", "correct", "correct", "end"}));
    // Each value is the distance from the press, not from the previous move: 21 - 20 = 1, then -30
    // - 20 = -50. The first single point already begins the correction.
    EXPECT_EQ(delegate.corrections, (std::vector<double>{1, -50}));
    handle->grab().save(screenshotPath("clock-handle.png"));
}

}  // namespace
