/*
 * Drives the filmstrip's scrolling with a clock set by hand and a timer fired by hand, so coasting
 * can be checked to the millisecond without waiting. Input goes in through wheel, or through
 * beginAtTime, dragBy and releaseAtTime in that order, and the resulting movement comes back
 * through the fixture's move callback, which records it. Input carries its own timestamps while
 * ticks are timed on the fixture's clock, so the two need not agree. A table at the end covers the
 * separate choice of scroll axis.
 */
#include "viewer/widgets/KWFilmstripMotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

// A timer the test fires by hand.
class ManualTimer final : public KWFilmstripTimer {
public:
    void start(double interval, std::function<void()> tick) override {
        // The parameters hide the fields of the same name, hence `this->`.
        this->interval = interval;
        this->tick = std::move(tick);
        active = true;
        ++starts;
    }
    void stop() override {
        active = false;
        tick = nullptr;
    }
    bool isActive() const override { return active; }

    double interval = 0;
    std::function<void()> tick;
    bool active = false;
    int starts = 0;
};

class FilmstripMotionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto timer = std::make_unique<ManualTimer>();
        // Taken before ownership moves into motion_, so the pointer is valid only as long as
        // motion_ lives.
        timer_ = timer.get();
        motion_ = std::make_unique<KWFilmstripMotion>([this] { return now_; }, std::move(timer));
        motion_->setVisibilityCheck([this] { return visible_; });
        // Returning false means the strip cannot move further. Such a delta is not recorded, so
        // moves_ holds accepted movement only.
        motion_->setMove([this](double delta) {
            if (atEnd_) return false;
            moves_.push_back(delta);
            return true;
        });
    }

    /// Fires the timer at `time` (system uptime).
    void tickAt(double time) {
        // A tick carries no time of its own, so the clock must be set first. It advances even when
        // the timer is stopped and nothing fires.
        now_ = time;
        if (timer_->active && timer_->tick) timer_->tick();
    }

    double travelled() const {
        double sum = 0;
        for (double d : moves_) sum += d;
        return sum;
    }

    static KWScrollInput notch(double time, double lines = 1) {
        KWScrollInput input;
        input.deltaX = lines;
        input.timestamp = time;
        return input;
    }

    double now_ = 100;
    bool visible_ = true;
    bool atEnd_ = false;
    std::vector<double> moves_;
    ManualTimer* timer_ = nullptr;
    // Declared last and therefore destroyed first, while the fields its callbacks read still
    // exist.
    std::unique_ptr<KWFilmstripMotion> motion_;
};

TEST_F(FilmstripMotionTest, aWheelNotchMovesTwentyFourPointsTimesTheGainAndCoastsLater) {
    motion_->wheel(notch(1.0), 1);
    ASSERT_EQ(moves_.size(), 1u);
    // 24 points over 1/30 s is 720 points per second: t = 0.2, gain = 1 + 2.25 * 0.04 * 2.6.
    const double gain = 1 + 2.25 * 0.2 * 0.2 * (3 - 2 * 0.2);
    // 2.25 * 0.04 * 2.6 is 0.234, so the gain is 1.234 and the first move 29.616 points.
    EXPECT_NEAR(motion_->gain(), gain, 1e-12);
    EXPECT_NEAR(moves_[0], 24 * gain, 1e-9);
    EXPECT_TRUE(motion_->coasting());
    EXPECT_NEAR(timer_->interval, 1.0 / 120, 1e-12);
    // Counted from the fixture's clock, which stands at 100, and not from the notch's own
    // timestamp of 1.0.
    EXPECT_NEAR(motion_->tickTime(), 100.065, 1e-12) << "coasting starts 65 ms after the notch";

    tickAt(100.06);
    EXPECT_EQ(moves_.size(), 1u) << "not yet";
    tickAt(100.075);
    ASSERT_EQ(moves_.size(), 2u);
    EXPECT_GT(moves_[1], 0);
}

TEST_F(FilmstripMotionTest, aLateTickTravelsTheSameDistanceAsRegularOnes) {
    auto coast = [&](std::vector<double> ticks) {
        moves_.clear();
        // Ends the coasting left over from the previous run, so that both runs start from rest.
        motion_->stop();
        motion_->beginAtTime(0);
        motion_->dragBy(40, 0.01);
        motion_->dragBy(40, 0.02);
        // Set before the release, so that coasting is timed from 50 and both runs end at 50.04.
        // The release comes 30 ms after the last drag, soon enough to coast.
        now_ = 50;
        motion_->releaseAtTime(0.05);
        for (double t : ticks) tickAt(50 + t);
        return travelled();
    };
    const double regular = coast({0.01, 0.02, 0.03, 0.04});
    const double late = coast({0.04});
    // The two drags account for 80 points of each total; what remains is the coasting distance.
    EXPECT_NEAR(regular - 80, late - 80, 1e-9);
}

TEST_F(FilmstripMotionTest, aReleaseMoreThanATenthAfterTheLastDragDoesNotCoast) {
    motion_->beginAtTime(0);
    motion_->dragBy(30, 0.01);
    EXPECT_EQ(moves_, std::vector<double>{30}) << "drags follow the pointer one to one";
    // 0.12 s after the last drag, against 0.04 s in the second gesture below.
    motion_->releaseAtTime(0.13);
    EXPECT_FALSE(motion_->coasting());
    EXPECT_EQ(motion_->velocity(), 0);

    motion_->beginAtTime(1);
    motion_->dragBy(30, 1.01);
    motion_->releaseAtTime(1.05);
    EXPECT_TRUE(motion_->coasting());
}

TEST_F(FilmstripMotionTest, velocityNeverExceedsSixteenThousand) {
    motion_->beginAtTime(0);
    // 5000 points in a millisecond would be 5 million points per second, far above the limit. The
    // reversed drag below shows that the limit holds for both signs.
    motion_->dragBy(5000, 0.001);
    EXPECT_EQ(motion_->velocity(), 16000);
    motion_->dragBy(-9000, 0.002);
    EXPECT_EQ(motion_->velocity(), -16000);
}

TEST_F(FilmstripMotionTest, theStripsEndStopsCoastingAndLetsMomentumThrough) {
    motion_->beginAtTime(0);
    motion_->dragBy(40, 0.01);
    motion_->releaseAtTime(0.02);
    ASSERT_TRUE(motion_->coasting());
    // From here on the move callback refuses, which is how the motion learns that it has reached
    // the end.
    atEnd_ = true;
    tickAt(now_ + 0.01);
    EXPECT_FALSE(motion_->coasting());
    EXPECT_FALSE(motion_->suppressMomentum());

    atEnd_ = false;
    KWScrollInput momentum;
    momentum.momentumPhase = KWGesturePhase::changed;
    momentum.deltaX = 5;
    momentum.precise = true;
    motion_->wheel(momentum, 5);
    EXPECT_FALSE(moves_.empty());
    EXPECT_EQ(moves_.back(), 5) << "momentum moves by delta times the gain (1 after a stop)";
}

TEST_F(FilmstripMotionTest, stopSwallowsTheRestOfTheGesturesMomentum) {
    // Nothing is moving yet, and stopping still makes the motion ignore momentum until a gesture
    // begins.
    motion_->stop();
    KWScrollInput momentum;
    momentum.momentumPhase = KWGesturePhase::changed;
    momentum.precise = true;
    motion_->wheel(momentum, 12);
    EXPECT_TRUE(moves_.empty());
    KWScrollInput began;
    began.phase = KWGesturePhase::began;
    began.precise = true;
    began.timestamp = 3;
    motion_->wheel(began, 12);
    EXPECT_EQ(moves_.size(), 1u) << "a new gesture moves again";
    EXPECT_FALSE(motion_->coasting()) << "trackpad gestures coast by the system's momentum";
}

TEST_F(FilmstripMotionTest, coastingStopsWhenTheViewCannotBeSeen) {
    motion_->wheel(notch(1.0), 1);
    ASSERT_TRUE(motion_->coasting());
    visible_ = false;  // e.g. a sheet opened on the window
    // 100.1 is past the coasting start at 100.065, so a visible strip would have moved on this
    // tick. The one recorded move is the notch itself.
    tickAt(now_ + 0.1);
    EXPECT_FALSE(motion_->coasting());
    EXPECT_EQ(moves_.size(), 1u);
}

TEST_F(FilmstripMotionTest, slowInputDoesNotCoast) {
    motion_->beginAtTime(0);
    motion_->dragBy(0.5, 0.01);  // 50 points per second
    // Only 10 ms after the drag, so it is the low speed and not a late release that prevents
    // coasting.
    motion_->releaseAtTime(0.02);
    EXPECT_FALSE(motion_->coasting());
}

// One call of KWFilmstripAxis: `axis` is the axis held so far and `expected` the one after the
// event, with 0 for none, 1 for horizontal and 2 for vertical.
struct AxisRow {
    const char* name;
    int axis;
    double dx, dy;
    KWGesturePhase phase, momentum;
    int expected;
};

class FilmstripAxis : public ::testing::TestWithParam<AxisRow> {};

TEST_P(FilmstripAxis, keepsTheGestureAxis) {
    const auto& row = GetParam();
    KWScrollInput event;
    event.deltaX = row.dx;
    event.deltaY = row.dy;
    event.phase = row.phase;
    event.momentumPhase = row.momentum;
    EXPECT_EQ(KWFilmstripAxis(row.axis, event), row.expected);
}

using P = KWGesturePhase;
// A gesture or its momentum under way keeps its axis even against the larger delta (9 across, 1
// down stays 2). A starting gesture or a plain wheel event takes the larger delta, with ties going
// to horizontal, and zero deltas leave the axis as it was.
INSTANTIATE_TEST_SUITE_P(
    Rows, FilmstripAxis,
    ::testing::Values(AxisRow{"verticalGestureStaysVertical", 2, 9, 1, P::changed, P::none, 2},
                      AxisRow{"verticalMomentumStaysVertical", 2, 9, 1, P::none, P::changed, 2},
                      AxisRow{"newGestureRedecides", 2, 9, 1, P::began, P::none, 1},
                      AxisRow{"mayBeginRedecides", 1, 0, 3, P::mayBegin, P::none, 2},
                      AxisRow{"wheelPicksDominant", 1, 1, 4, P::none, P::none, 2},
                      AxisRow{"tieIsHorizontal", 0, 2, 2, P::none, P::none, 1},
                      AxisRow{"noDeltaKeepsAxis", 1, 0, 0, P::none, P::none, 1},
                      AxisRow{"noDeltaNoAxis", 0, 0, 0, P::began, P::none, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
