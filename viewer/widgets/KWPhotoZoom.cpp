/*
 * Holds the arithmetic and gesture rules behind fitting, zooming and panning one photo. Each zoom
 * operation sets a scale and an anchor, then positionZoomAtAnchor turns the anchor into a pan and
 * clampPan limits it. Pinch events end up in zoomPhotoBy, while scroll events become whole photo
 * steps. The two gesture filters share flags and event times, so that scrolling which trails a
 * pinch does not change the photo.
 */
#include "viewer/widgets/KWPhotoZoom.h"

#include <algorithm>
#include <cmath>

KWRect KWPhotoZoom::imageRect(const KWZoomFrame& frame) const {
    return KWPhotoImageRect(frame.imageWidth, frame.imageHeight, frame.viewport, zoomed, zoomScale,
                            frame.backingScale, pan);
}

bool KWPhotoZoom::drawsWithoutSmoothing() const {
    return zoomed && !automaticZoom && !pinchZoom && zoomScale >= 1;
}

void KWPhotoZoom::resetZoom() {
    if (magnifying) {
        ignoreMagnification = true;
        suppressPinchScroll = true;
    }
    magnifying = false;
    pinchZoom = false;
    holdingZoom = false;
    zoomed = false;
    wheelAccumulator = 0;
    pan = {};
    zoomPanAllowance = {};
}

void KWPhotoZoom::toggleZoomAt(const KWZoomFrame& frame, QPointF point) {
    if (!frame.hasImage()) return;
    if (zoomed) {
        resetZoom();
        return;
    }
    const KWRect rect = imageRect(frame);
    if (!KWRectContains(rect, point)) return;
    // The anchor is stored as fractions of the image, so it stays valid when the scale changes.
    zoomAnchor = KWFractionIn(rect, point);
    zoomPoint = point;
    zoomed = true;
    positionZoomAtAnchor(frame);
}

bool KWPhotoZoom::beginHeldZoomAt(const KWZoomFrame& frame, QPointF point, int percent) {
    if (!frame.hasImage() || !KWRectContains(imageRect(frame), point)) return false;
    // An existing zoom keeps its scale, and the press only starts a hold on it.
    if (!zoomed) {
        automaticZoom = percent == 0;
        zoomScale = KWPhotoZoomScale(percent, frame.imageWidth, frame.imageHeight, frame.backingScale);
        toggleZoomAt(frame, point);
    }
    holdingZoom = true;
    zoomPoint = point;
    // Clamping also re-derives the anchor for the new zoomPoint, so it must come after that
    // assignment.
    clampPan(frame);
    mouseDownPoint = point;
    mouseDownPan = pan;
    return true;
}

void KWPhotoZoom::panHeldZoomTo(const KWZoomFrame& frame, QPointF point) {
    if (!holdingZoom || !frame.hasImage()) return;
    pan = mouseDownPan + (point - mouseDownPoint);
    zoomPoint = point;
    clampPan(frame);
}

void KWPhotoZoom::zoomPhotoBy(const KWZoomFrame& frame, double factor, QPointF point) {
    const KWRect rect = imageRect(frame);
    if (!(rect.width > 0) || !(rect.height > 0) || !(frame.viewport.width > 0) || !(frame.viewport.height > 0))
        return;
    const double b = std::max(frame.backingScale, 1.0);
    // For a 4000 x 3000 image in a 1000 x 750 viewport at backing scale 2, fit is 2 * 0.25 = 0.5
    // and the maximum is max(2, 8) = 8. Drawn 1000 points wide, a factor of 1.25 gives 1.25 * 2 *
    // 0.25 = 0.625.
    const double fit = b * std::min(frame.viewport.width / frame.imageWidth, frame.viewport.height / frame.imageHeight);
    const double maximum = std::max(4 * fit, 8.0);
    const double scale = std::min(factor * b * (rect.width / frame.imageWidth), maximum);
    // The small tolerance lets a scale that differs from fit only by rounding count as fitted.
    if (scale <= fit * 1.000000001) {
        automaticZoom = false;
        pinchZoom = false;
        zoomed = false;
        pan = {};
        zoomPanAllowance = {};
        return;
    }
    zoomAnchor = KWFractionIn(rect, point);
    zoomPoint = point;
    zoomScale = scale;
    pinchZoom = true;
    zoomed = true;
    automaticZoom = false;
    positionZoomAtAnchor(frame);
}

void KWPhotoZoom::zoomToActualSize(const KWZoomFrame& frame, QPointF point) {
    if (magnifying) {
        magnifying = false;
        ignoreMagnification = true;
        suppressPinchScroll = true;
    }
    pinchZoom = false;
    // Already at a chosen 100 %, so the pan is left as it is.
    if (zoomed && zoomScale == 1 && !automaticZoom) return;
    automaticZoom = false;
    if (zoomed) {
        zoomAnchor = KWFractionIn(imageRect(frame), point);
        zoomPoint = point;
        zoomScale = 1;
        positionZoomAtAnchor(frame);
    } else {
        zoomScale = 1;
        toggleZoomAt(frame, point);
    }
}

void KWPhotoZoom::positionZoomAtAnchor(const KWZoomFrame& frame) {
    if (automaticZoom && frame.hasImage())
        zoomScale = KWPhotoZoomScale(0, frame.imageWidth, frame.imageHeight, frame.backingScale);
    const KWRect rect = imageRect(frame);
    const double cx = frame.viewport.x + frame.viewport.width / 2;
    const double cy = frame.viewport.y + frame.viewport.height / 2;
    // With viewport centre 500, zoomPoint 300, anchor 0.25 and a drawn width of 2000, pan is 300 -
    // 500 + 0.25 * 2000 = 300. The image then spans -200 to 1800, and its quarter point lies at
    // 300.
    pan = {zoomPoint.x() - cx + (0.5 - zoomAnchor.x()) * rect.width,
           zoomPoint.y() - cy + (0.5 - zoomAnchor.y()) * rect.height};
    // Allowing exactly this pan keeps the clamp below from pulling the anchor away from zoomPoint.
    zoomPanAllowance = {std::abs(pan.x()), std::abs(pan.y())};
    clampPan(frame);
    // A running hold measures its drag from here on, so the next pointer move does not jump back
    // to the old pan.
    if (holdingZoom) {
        mouseDownPoint = zoomPoint;
        mouseDownPan = pan;
    }
}

void KWPhotoZoom::clampPan(const KWZoomFrame& frame) {
    if (!zoomed) {
        pan = {};
        return;
    }
    if (!frame.hasImage()) return;
    const double fit = std::min(frame.viewport.width / frame.imageWidth, frame.viewport.height / frame.imageHeight);
    const KWRect rect = imageRect(frame);
    // An image drawn 2000 wide whose fitted width is 1000 may move 500 either way, or further if
    // the allowance is larger.
    const double limitX = std::max(std::abs(rect.width - fit * frame.imageWidth) / 2, zoomPanAllowance.width());
    const double limitY = std::max(std::abs(rect.height - fit * frame.imageHeight) / 2, zoomPanAllowance.height());
    pan = {std::clamp(pan.x(), -limitX, limitX), std::clamp(pan.y(), -limitY, limitY)};
    const KWRect moved = imageRect(frame);
    if (moved.width > 0 && moved.height > 0) zoomAnchor = KWFractionIn(moved, zoomPoint);
}

void KWPhotoZoom::photoChanged(const KWZoomFrame& frame, double oldImageWidth) {
    if (!holdingZoom && !pinchZoom) return;
    // Going from 4000 to 2000 pixels wide turns scale 0.5 into 1, which is 2000 device pixels both
    // times.
    if (pinchZoom && oldImageWidth > 0 && frame.hasImage()) zoomScale *= oldImageWidth / frame.imageWidth;
    zoomed = true;
    positionZoomAtAnchor(frame);
}

bool KWPhotoZoom::magnify(const KWZoomFrame& frame, const KWMagnifyInput& event, bool blocked) {
    const bool ending = event.phase == KWGesturePhase::ended || event.phase == KWGesturePhase::cancelled;
    if (event.phase == KWGesturePhase::began) ignoreMagnification = false;
    if (ignoreMagnification) {
        if (ending) ignoreMagnification = false;
        return false;
    }
    if (blocked || !frame.hasImage()) return false;
    // Only the start of a pinch must lie on the image; later events may wander off it.
    if (!magnifying) {
        if (ending || !KWRectContains(frame.viewport, event.location) ||
            !KWRectContains(imageRect(frame), event.location))
            return false;
    }
    magnifying = true;
    suppressPinchScroll = true;
    lastMagnifyTime = event.timestamp;
    wheelAccumulator = 0;
    const double m = event.magnification;
    // The exponential makes opposite changes cancel: 0.1 gives about 1.105 and -0.1 about 0.905.
    if (std::isfinite(m) && m != 0) zoomPhotoBy(frame, std::exp(std::clamp(m, -4.0, 4.0)), event.location);
    // An event without a phase is a whole pinch by itself.
    if (event.phase == KWGesturePhase::none || ending) magnifying = false;
    return true;
}

KWWheelSteps KWPhotoZoom::scroll(const KWScrollInput& event, bool hasPhotos, bool& interacted) {
    interacted = false;
    KWWheelSteps steps;
    if (magnifying) {
        wheelAccumulator = 0;
        return steps;
    }
    const bool ending = event.phase == KWGesturePhase::ended || event.phase == KWGesturePhase::cancelled;
    if (suppressPinchScroll && event.precise) {
        // Scrolling counts again once a new gesture begins, or once a phase-less event comes more
        // than 0.25 s after the last pinch event.
        const bool resumes = event.phase == KWGesturePhase::began ||
                             (event.phase == KWGesturePhase::none && event.momentumPhase == KWGesturePhase::none &&
                              event.timestamp - lastMagnifyTime > 0.25);
        if (resumes) {
            suppressPinchScroll = false;
        } else {
            wheelAccumulator = 0;
            if (ending) suppressPinchScroll = false;
            return steps;
        }
    }
    if (event.momentumPhase != KWGesturePhase::none) return steps;
    const double delta = std::abs(event.deltaX) > std::abs(event.deltaY) ? event.deltaX : event.deltaY;
    if (ending) {
        wheelAccumulator = 0;
        return steps;
    }
    if (delta == 0 || !hasPhotos) return steps;
    interacted = true;
    if (event.precise) {
        // A new gesture, a pause or a change of direction drops the leftover distance, so it
        // cannot add to or delay the next step.
        if (event.phase == KWGesturePhase::began || event.timestamp - lastWheelTime > 0.25 ||
            (wheelAccumulator > 0 && -delta < 0) || (wheelAccumulator < 0 && -delta > 0))
            wheelAccumulator = 0;
        lastWheelTime = event.timestamp;
        wheelAccumulator -= delta;
        // A distance of 130 gives 2 steps and leaves 10. A distance of 300 gives 5, is capped at
        // 4, and leaves 60 for the next event.
        const int n = static_cast<int>(std::floor(std::abs(wheelAccumulator) / 60));
        const int direction = wheelAccumulator > 0 ? 1 : -1;
        const int count = std::min(n, 4);
        wheelAccumulator -= count * 60.0 * direction;
        steps.direction = direction;
        steps.count = count;
        return steps;
    }
    wheelAccumulator = 0;
    steps.direction = delta < 0 ? 1 : -1;
    steps.count = 1;
    return steps;
}
