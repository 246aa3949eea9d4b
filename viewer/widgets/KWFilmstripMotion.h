#pragma once

#include "platform/kit/KWClock.h"
#include "viewer/widgets/KWScrollInput.h"

#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

/// A repeating timer for the filmstrip's coasting; the application's runs on the Qt event
/// loop, tests substitute one they fire by hand.
class KWFilmstripTimer {
public:
    virtual ~KWFilmstripTimer() = default;
    /// Calls `tick` every `interval` seconds until stop(); a running timer is restarted.
    virtual void start(double interval, std::function<void()> tick) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

/// The application's timer: a precise Qt timer on the main thread's event loop.
std::unique_ptr<KWFilmstripTimer> KWMakeFilmstripTimer();

/// Inertial scrolling for horizontal strips of photos: the owner feeds it scroll events and
/// drags and gives it a move block that scrolls the strip by a number of points; fast
/// flicks travel further than slow ones (an acceleration gain of 1 to 3.25), a released
/// drag or a mouse-wheel notch keeps coasting with an exponential decay (rate 5.8 per
/// second, ticks at 120 Hz), and the system's own momentum can be stopped.
///
/// Threads: main thread only.
class KWFilmstripMotion {
public:
    /// `clock` answers the system uptime in seconds (default KWSystemUptime); `timer` is
    /// the coasting timer (default KWMakeFilmstripTimer()).
    explicit KWFilmstripMotion(std::function<double()> clock = {},
                               std::unique_ptr<KWFilmstripTimer> timer = {});
    /// Stops the coasting timer.
    ~KWFilmstripMotion();
    KWFilmstripMotion(const KWFilmstripMotion&) = delete;
    KWFilmstripMotion& operator=(const KWFilmstripMotion&) = delete;

    /// The strip view, held weakly: coasting stops when it cannot be seen (no window, the
    /// window hidden, inactive or minimised, the view or an ancestor hidden, or a sheet on
    /// the window).
    void setView(QWidget* view);
    /// Replaces the visibility rule of setView (tests).
    void setVisibilityCheck(std::function<bool()> visible);
    /// Scrolls the strip by a delta in points; answers false when it could not move.
    void setMove(std::function<bool(double delta)> move);

    /// One scroll event; `delta` is its delta along the owner's axis.
    void wheel(const KWScrollInput& event, double delta);
    /// A press starts a new input sequence at `time` (event time base, seconds).
    void beginAtTime(double time);
    /// A drag moved by `delta` points at `time`: the strip follows one to one.
    void dragBy(double delta, double time);
    /// The drag ended at `time`: coasts when the last drag sample is less than 0.1 s old.
    void releaseAtTime(double time);
    /// Ends coasting and the system's momentum of the current gesture at once.
    void stop();

    // The steps of the motion, public for tests.

    /// Moves by `delta`: true for a non-finite or negligible delta, else the move block's
    /// answer; a refused move stops and lets momentum through again.
    bool translate(double delta);
    /// Records one input sample and answers the distance to move (delta times the gain).
    double sample(double delta, double time, bool accelerate);
    /// Starts coasting after `delay` seconds when the velocity is at least 80 points per
    /// second.
    void startCoastAfter(double delay);
    /// Applies the coasting up to `time` (system uptime).
    void advanceAtTime(double time);
    /// One timer tick: stops when the view cannot be seen, else advances to now.
    void tick();

    bool coasting() const { return timer_ && timer_->isActive(); }
    double velocity() const { return velocity_; }
    double gain() const { return gain_; }
    double inputTime() const { return inputTime_; }
    double tickTime() const { return tickTime_; }
    double lastDelta() const { return lastDelta_; }
    bool sampled() const { return sampled_; }
    bool suppressMomentum() const { return suppressMomentum_; }

private:
    void invalidateTimer();

    QPointer<QWidget> view_;
    std::function<bool()> visible_;
    std::function<bool(double)> move_;
    std::function<double()> clock_;
    std::unique_ptr<KWFilmstripTimer> timer_;
    double inputTime_ = 0;
    double tickTime_ = 0;
    double velocity_ = 0;
    double gain_ = 1;
    double lastDelta_ = 0;
    bool sampled_ = false;
    bool suppressMomentum_ = false;
};

/// The axis a scroll gesture keeps (0 none, 1 horizontal, 2 vertical): the current axis
/// while a gesture or its momentum goes on, else the dominant axis of the event's deltas.
int KWFilmstripAxis(int axis, const KWScrollInput& event);
