#pragma once

#include <QPointF>

class QWheelEvent;
class QNativeGestureEvent;

/// The phase of a scroll or pinch gesture, as trackpads report them.
enum class KWGesturePhase {
    none,        ///< Not part of a gesture (a classic mouse wheel, or a phase-less event).
    mayBegin,    ///< Fingers rest on the trackpad; a gesture may follow.
    began,       ///< The first event of a gesture.
    changed,     ///< A further event of a running gesture.
    stationary,  ///< The fingers rest during a gesture.
    ended,       ///< The fingers left the trackpad.
    cancelled,   ///< The system ended the gesture.
};

/// One scroll event as the photo view and the filmstrips read it.
struct KWScrollInput {
    /// Scrolling deltas: points for precise (trackpad) events, lines for a mouse wheel.
    double deltaX = 0;
    double deltaY = 0;
    /// True for point deltas (trackpad), false for line deltas (mouse wheel).
    bool precise = false;
    KWGesturePhase phase = KWGesturePhase::none;
    /// Not none for the system's coasting after the fingers left (momentum).
    KWGesturePhase momentumPhase = KWGesturePhase::none;
    /// Seconds in the event time base.
    double timestamp = 0;
};

/// One pinch event: `magnification` is the change of scale this event adds (0.1 = 10 %).
struct KWMagnifyInput {
    double magnification = 0;
    KWGesturePhase phase = KWGesturePhase::none;
    double timestamp = 0;
    /// In the view's bottom-left coordinates.
    QPointF location;
};

/// A Qt wheel event as a scroll input: pixel deltas are precise; otherwise one notch (120
/// eighths of a degree) is one line. Qt's momentum phase becomes a momentum event.
KWScrollInput KWScrollInputFromQt(const QWheelEvent& event);

/// Whether a wheel event in Qt's form scrolls at all (phase changes without a delta still
/// count: they end gestures).
bool KWIsScrollEvent(const QWheelEvent& event);
