/*
 * Turns wheel events and drags into strip movement with speed-dependent gain, then lets the strip
 * glide on after a release or a wheel notch. Input passes through sample(), which sets the
 * velocity, and translate(), which calls the owner's move block. A coast repeats the second step
 * from a timer, with the velocity decaying between ticks. One flag, suppressMomentum_, links the
 * paths: stop() sets it so the rest of a gesture and its momentum are ignored, and new input or a
 * refused move clears it.
 */
#include "viewer/widgets/KWFilmstripMotion.h"

#include "platform/kit/KWSheets.h"

#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr double kMaxVelocity = 16000;  // points per second
// Speed halves about every 0.12 s, and a coast covers roughly velocity / 5.8: 5800 points per
// second glides about 1000 points.
constexpr double kDecay = 5.8;          // per second
constexpr double kTick = 1.0 / 120;

class QtFilmstripTimer final : public KWFilmstripTimer {
public:
    QtFilmstripTimer() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (tick_) tick_();
        });
    }
    void start(double interval, std::function<void()> tick) override {
        tick_ = std::move(tick);
        // QTimer takes whole milliseconds, so 1/120 s becomes 8 ms. The minimum of 1 avoids a zero
        // interval, which would fire on every pass of the event loop.
        timer_.start(std::max(1, static_cast<int>(std::lround(interval * 1000))));
    }
    void stop() override {
        timer_.stop();
        tick_ = nullptr;
    }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> tick_;
};

bool view_can_be_seen(const QWidget* view) {
    if (!view) return false;
    const QWidget* window = view->window();
    // Qt still reports a minimised window as visible, hence the separate test.
    if (!window || !window->isVisible() || window->isMinimized() || !window->isActiveWindow())
        return false;
    if (!view->isVisible()) return false;
    return KWAttachedSheet(window) == nullptr;
}

}  // namespace

std::unique_ptr<KWFilmstripTimer> KWMakeFilmstripTimer() { return std::make_unique<QtFilmstripTimer>(); }

KWFilmstripMotion::KWFilmstripMotion(std::function<double()> clock, std::unique_ptr<KWFilmstripTimer> timer)
    : clock_(clock ? std::move(clock) : std::function<double()>(KWSystemUptime)),
      timer_(timer ? std::move(timer) : KWMakeFilmstripTimer()) {}

KWFilmstripMotion::~KWFilmstripMotion() { invalidateTimer(); }

void KWFilmstripMotion::setView(QWidget* view) {
    view_ = view;
    // Replaces any check given to setVisibilityCheck(), so a custom one must be set after the
    // view. Once the view is destroyed the weak pointer is null and the check answers false.
    visible_ = [this] { return view_can_be_seen(view_.data()); };
}

void KWFilmstripMotion::setVisibilityCheck(std::function<bool()> visible) { visible_ = std::move(visible); }

void KWFilmstripMotion::setMove(std::function<bool(double)> move) { move_ = std::move(move); }

void KWFilmstripMotion::invalidateTimer() {
    if (timer_) timer_->stop();
}

bool KWFilmstripMotion::translate(double delta) {
    // A negligible step counts as moved, so it cannot end a coast as a refusal would.
    if (!std::isfinite(delta) || std::abs(delta) < 1e-6) return true;
    if (move_ && move_(delta)) return true;
    stop();
    // The strip's end refused the move: the system's momentum may go on bouncing.
    suppressMomentum_ = false;
    return false;
}

double KWFilmstripMotion::sample(double delta, double time, bool accelerate) {
    const double dt = time - inputTime_;
    const bool recent = dt > 0 && dt < 0.16;
    // Velocity is blended just with a recent sample in the same direction; a reversal starts
    // afresh.
    const bool continuing = sampled_ && recent && delta * lastDelta_ > 0;
    // The floor of 1/240 s keeps near-simultaneous events from producing huge speeds; a first or
    // late sample is treated as lasting 1/30 s.
    const double interval = recent ? std::max(dt, 1.0 / 240) : 1.0 / 30;
    double gain = 1;
    if (accelerate) {
        // Smooth ramp from 300 to 2400 points per second: 13.5 points in 0.01 s is 1350, so t =
        // 0.5, the gain is 2.125 and the strip moves about 28.7 points.
        const double t = std::clamp((std::abs(delta) / interval - 300) / 2100, 0.0, 1.0);
        gain = 1 + 2.25 * t * t * (3 - 2 * t);
    }
    const double distance = delta * gain;
    double velocity = std::clamp(distance / interval, -kMaxVelocity, kMaxVelocity);
    if (continuing) velocity = 0.55 * velocity + 0.45 * velocity_;
    gain_ = gain;
    velocity_ = velocity;
    inputTime_ = time;
    lastDelta_ = delta;
    sampled_ = true;
    return distance;
}

void KWFilmstripMotion::startCoastAfter(double delay) {
    invalidateTimer();
    if (std::abs(velocity_) < 80) return;
    // A start time in the future makes advanceAtTime() ignore ticks until the delay has passed.
    tickTime_ = clock_() + delay;
    timer_->start(kTick, [this] { tick(); });
}

void KWFilmstripMotion::tick() {
    if (!visible_ || !visible_()) {
        invalidateTimer();
        return;
    }
    advanceAtTime(clock_());
}

void KWFilmstripMotion::advanceAtTime(double time) {
    if (!coasting() || !(time > tickTime_)) return;
    // After a stall the strip moves at most 50 ms worth; the remaining time is dropped rather than
    // made up in a jump.
    const double dt = std::min(time - tickTime_, 0.05);
    tickTime_ = time;
    const double decay = std::exp(-kDecay * dt);
    // Exact integral of the decaying speed, so distance does not depend on tick rate: 1000 points
    // per second over 0.05 s gives about 43 points.
    const double distance = velocity_ * (1 - decay) / kDecay;
    velocity_ *= decay;
    // A refused move has stopped already (and let momentum through again).
    if (translate(distance) && std::abs(velocity_) < 8) stop();
}

void KWFilmstripMotion::wheel(const KWScrollInput& event, double delta) {
    if (event.momentumPhase != KWGesturePhase::none) {
        if (suppressMomentum_) return;
        invalidateTimer();
        // Momentum keeps the gain of the last finger sample, without a new acceleration.
        translate(delta * gain_);
        if (event.momentumPhase == KWGesturePhase::ended || event.momentumPhase == KWGesturePhase::cancelled) stop();
        return;
    }
    bool coast = false;
    switch (event.phase) {
    case KWGesturePhase::cancelled:
        stop();
        return;
    case KWGesturePhase::began:
    case KWGesturePhase::mayBegin:
        beginAtTime(event.timestamp);
        break;
    case KWGesturePhase::changed:
    case KWGesturePhase::stationary:
    case KWGesturePhase::ended:
        if (suppressMomentum_) return;
        break;
    case KWGesturePhase::none:
        coast = true;
        break;
    }
    if (!std::isfinite(delta) || std::abs(delta) < 1e-6) return;
    invalidateTimer();
    suppressMomentum_ = false;
    // A notch of 1 on a plain wheel counts as 24 points; after a pause its gain is about 1.23, so
    // it moves 29.6 points and coasts from about 888 points per second.
    const double distance = sample(delta * (event.precise ? 1 : 24), event.timestamp, true);
    if (translate(distance) && coast) startCoastAfter(0.065);
}

void KWFilmstripMotion::beginAtTime(double time) {
    // stop() sets the suppression flag, so it must run before the flag is cleared.
    stop();
    suppressMomentum_ = false;
    inputTime_ = time;
}

void KWFilmstripMotion::dragBy(double delta, double time) {
    invalidateTimer();
    if (std::abs(delta) >= 1e-6) translate(sample(delta, time, false));
}

void KWFilmstripMotion::releaseAtTime(double time) {
    const double age = time - inputTime_;
    // A pause before letting go, or a release stamped earlier than the last sample, ends the
    // motion instead of coasting.
    if (sampled_ && age >= 0 && age < 0.1)
        startCoastAfter(0);
    else
        stop();
}

void KWFilmstripMotion::stop() {
    invalidateTimer();
    velocity_ = 0;
    gain_ = 1;
    sampled_ = false;
    suppressMomentum_ = true;
}

int KWFilmstripAxis(int axis, const KWScrollInput& event) {
    if (event.phase == KWGesturePhase::began || event.phase == KWGesturePhase::mayBegin) axis = 0;
    // Wheel events without any phase skip this and pick their axis afresh; equal deltas count as
    // horizontal.
    if (axis != 0 && (event.phase != KWGesturePhase::none || event.momentumPhase != KWGesturePhase::none))
        return axis;
    const double dx = std::abs(event.deltaX);
    const double dy = std::abs(event.deltaY);
    if (dx + dy > 1e-6) return dx >= dy ? 1 : 2;
    return axis;
}
