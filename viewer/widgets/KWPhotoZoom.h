#pragma once

#include "viewer/widgets/KWScrollInput.h"
#include "viewer/KWViewGeometry.h"

#include <QPointF>
#include <QSizeF>

/// What the zoom arithmetic needs to know about the view at the moment of a call.
struct KWZoomFrame {
    /// Pixel size of the photo's image; 0 x 0 without one.
    double imageWidth = 0;
    double imageHeight = 0;
    /// The photo viewport (bounds minus footer), bottom-left coordinates.
    KWRect viewport;
    /// Device pixels per point of the view's screen.
    double backingScale = 1;

    bool hasImage() const { return imageWidth > 0 && imageHeight > 0; }
};

/// Steps a scroll event asks for: `count` steps of `direction` (+1 or -1); count 0 for
/// none.
struct KWWheelSteps {
    int direction = 1;
    int count = 0;
};

/// The photo view's zoom, pan and gesture state and the rules that change it: fit or zoom
/// at a scale, the anchor that keeps the point under the pointer, the pan limits, the
/// click-and-hold zoom, the continuous (pinch and key) zoom, and the pinch and scroll
/// gesture filters. Plain state: the view owns one, feeds it its geometry and input and
/// draws from it.
///
/// Threads: main thread only.
class KWPhotoZoom {
public:
    // ---- State (the view's zoom fields) ------------------------------------------------

    bool zoomed = false;               ///< false: fitted; true: drawn at zoomScale
    bool holdingZoom = false;          ///< a click-and-hold zoom is active
    bool pinchZoom = false;            ///< the zoom came from a pinch or the zoom keys
    bool magnifying = false;           ///< a pinch gesture is in progress
    bool ignoreMagnification = false;  ///< pinch events are ignored until the gesture ends
    bool suppressPinchScroll = false;  ///< trackpad scrolls that trail a pinch are dropped
    double lastMagnifyTime = 0;        ///< event time of the last pinch event
    double zoomScale = 1;              ///< device pixels per image pixel while zoomed
    bool automaticZoom = false;        ///< zoomScale was chosen from the image size
    QPointF zoomAnchor;                ///< image point (fractions) kept under zoomPoint
    QPointF zoomPoint;                 ///< view point where the anchor is kept
    QSizeF zoomPanAllowance;           ///< extra pan allowed to keep the anchor in place
    QPointF pan;                       ///< image centre minus viewport centre, points
    QPointF mouseDownPoint;            ///< the last press (or held-zoom start)
    QPointF mouseDownPan;              ///< pan at that moment
    bool dragged = false;              ///< the pointer moved more than 3 points while held
    double wheelAccumulator = 0;       ///< trackpad distance not yet turned into steps
    double lastWheelTime = 0;          ///< event time of the last trackpad scroll event

    // ---- Geometry ------------------------------------------------------------------------

    /// Where the image is drawn now (KWPhotoImageRect with this state).
    KWRect imageRect(const KWZoomFrame& frame) const;

    /// True when the image is drawn at a fixed scale (not automatic, not pinch) of at least
    /// one device pixel per image pixel: then it is drawn without smoothing.
    bool drawsWithoutSmoothing() const;

    // ---- Operations ----------------------------------------------------------------------

    /// Back to fit. A pinch in progress is stopped and the rest of its gesture ignored.
    void resetZoom();

    /// Without an image nothing. Zoomed: resetZoom(). Otherwise, for a point inside the
    /// image, zooms at zoomScale (set by the caller) keeping that image point under it.
    void toggleZoomAt(const KWZoomFrame& frame, QPointF point);

    /// Starts a click-and-hold zoom at `point` (inside the image) with the zoom preference
    /// `percent` (KWPhotoZoomPercent). False when there is no image or the point is
    /// outside it.
    bool beginHeldZoomAt(const KWZoomFrame& frame, QPointF point, int percent);

    /// While holding: the image follows the pointer from the press.
    void panHeldZoomTo(const KWZoomFrame& frame, QPointF point);

    /// Zooms by `factor` around `point`, at most to max(4 x fit, 8) device pixels per
    /// image pixel; at or below the fit scale it returns to fit.
    void zoomPhotoBy(const KWZoomFrame& frame, double factor, QPointF point);

    /// Shift-1: 100 % around `point` (stops a pinch in progress first).
    void zoomToActualSize(const KWZoomFrame& frame, QPointF point);

    /// Places a zoomed image so that the anchor lies under zoomPoint (refreshing an
    /// automatic scale first), then clamps.
    void positionZoomAtAnchor(const KWZoomFrame& frame);

    /// Keeps the pan inside its limits (0 when fitted) and re-derives the anchor.
    void clampPan(const KWZoomFrame& frame);

    /// A new photo replaces one of `oldImageWidth` pixels (0 without image) in `frame`
    /// (already describing the new photo). A held or pinch zoom is kept; a pinch zoom is
    /// rescaled so that the drawn width stays the same.
    void photoChanged(const KWZoomFrame& frame, double oldImageWidth);

    // ---- Gestures ------------------------------------------------------------------------

    /// Feeds a pinch event. `blocked` when the view refuses pinches now (no image, a held
    /// zoom or file drag, the help sheet, a chooser or a sheet). Answers true when the
    /// event took part in a pinch (the view then records the interaction and hides its
    /// overlay).
    bool magnify(const KWZoomFrame& frame, const KWMagnifyInput& event, bool blocked);

    /// Feeds a scroll event and answers the photo steps it makes (at most 4 for one
    /// trackpad event, one for a mouse-wheel notch). `hasPhotos` is false for an empty
    /// photo list. `interacted` is set when the event counts as user input.
    KWWheelSteps scroll(const KWScrollInput& event, bool hasPhotos, bool& interacted);
};
