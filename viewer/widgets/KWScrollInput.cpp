/*
 * Translates Qt wheel events into the scroll input that the gesture code reads. Pixel deltas win
 * over angle deltas when an event has both.
 */
#include "viewer/widgets/KWScrollInput.h"

#include <QWheelEvent>

KWScrollInput KWScrollInputFromQt(const QWheelEvent& event) {
    KWScrollInput input;
    const QPoint pixels = event.pixelDelta();
    if (!pixels.isNull()) {
        input.precise = true;
        input.deltaX = pixels.x();
        input.deltaY = pixels.y();
    } else {
        const QPoint angle = event.angleDelta();
        // An angle of 240 becomes 2 lines, and a fine wheel's 30 becomes 0.25.
        input.deltaX = angle.x() / 120.0;
        input.deltaY = angle.y() / 120.0;
    }
    switch (event.phase()) {
    case Qt::NoScrollPhase: input.phase = KWGesturePhase::none; break;
    case Qt::ScrollBegin: input.phase = KWGesturePhase::began; break;
    case Qt::ScrollUpdate: input.phase = KWGesturePhase::changed; break;
    case Qt::ScrollEnd: input.phase = KWGesturePhase::ended; break;
    // Coasting has phase none, so it is told from a plain wheel event by momentumPhase alone.
    case Qt::ScrollMomentum:
        input.phase = KWGesturePhase::none;
        input.momentumPhase = KWGesturePhase::changed;
        break;
    }
    input.timestamp = static_cast<double>(event.timestamp()) / 1000.0;
    return input;
}

bool KWIsScrollEvent(const QWheelEvent& event) {
    return !event.pixelDelta().isNull() || !event.angleDelta().isNull() || event.phase() != Qt::NoScrollPhase;
}
