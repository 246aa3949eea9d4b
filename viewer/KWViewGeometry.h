#pragma once

#include "platform/kit/KWGeometry.h"

#include <QPointF>
#include <QSizeF>

#include <cstddef>
#include <functional>
#include <string>

namespace kw {
class Defaults;
}

// The photo view's layout and zoom arithmetic, as plain functions. Every rectangle and
// point is in the view's own geometry: origin at the bottom left, y upwards, in points.

/// The user default "photoZoomPercent" when it is a number equal to 0, 50, 100 or 200;
/// 0 (automatic) for anything else.
int KWPhotoZoomPercent(const kw::Defaults& defaults);

/// Device pixels per image pixel for a zoom preference: percent / 100 when not 0.
/// Automatic (0): 1 below a backing scale of 2 or without a positive size; otherwise by
/// megapixels M: 1.5 below 32, falling linearly to 1.25 at 60 and to 1 at 100 and above.
double KWPhotoZoomScale(int percent, double width, double height, double backingScale);

/// The footer's height: max(the destination label's top + 8, 44).
double KWPhotoFooterHeight(double destinationMaxY);

/// The bounds without the footer at the bottom (the footer height is capped at the
/// bounds' height).
KWRect KWPhotoViewport(const KWRect& bounds, double footerHeight);

/// Where an image of `imageWidth` x `imageHeight` pixels is drawn in `viewport`: fitted
/// (small images enlarged too), or at `zoomScale` device pixels per image pixel when
/// `zoomed`, offset by `pan` from the viewport's centre. The zero rectangle without a
/// positive image size.
KWRect KWPhotoImageRect(double imageWidth, double imageHeight, const KWRect& viewport, bool zoomed,
                        double zoomScale, double backingScale, QPointF pan);

/// Whether `point` lies inside `rect` (edges included on the low side, as hit tests are).
bool KWRectContains(const KWRect& rect, QPointF point);

/// The fractional position (0-1 across width and height) of `point` in `rect`; (0.5, 0.5)
/// for an empty rectangle.
QPointF KWFractionIn(const KWRect& rect, QPointF point);

/// What the footer layout needs to know besides the view's size.
struct KWFooterInput {
    double width = 0;         ///< bounds width
    double height = 0;        ///< bounds height
    double statusWidth = 0;   ///< the status text's width in its font, rounded up, + 4
    double nameWidth = 0;     ///< the name text's width in its font, rounded up, + 4
    bool dragHandleVisible = false;  ///< there is a current photo
    /// The destination label's height at a given width (KWWrappedLabelHeight).
    std::function<double(double width)> destinationHeight;
};

/// The frames of the footer's controls and texts.
struct KWFooterLayout {
    bool compact = false;   ///< width below 1100: "?" and an image-only share button
    bool twoLines = false;  ///< name and status stacked
    bool destinationAbove = false;  ///< the destination text moved above the buttons
    KWRect shortcutsButton, shareButton, printButton;
    KWRect nameLabel, statusLabel, dragHandle, destinationLabel;
    double footerHeight = 44;
};

KWFooterLayout KWLayoutPhotoFooter(const KWFooterInput& input);

/// The details overlay's frame: at most 308 x 576 points, 20 points from the right edge,
/// centred vertically in the viewport.
KWRect KWInspectorFrame(double width, const KWRect& viewport);

/// The notice bubble for a notice of `characters` UTF-16 units: min(max(7 x characters
/// + 40, 280), width - 40) wide, 44 high, centred, 24 points above the footer.
KWRect KWNoticeFrame(std::size_t characters, double width, double footerHeight);

/// The zoom part of the status line: "Fit", or "Auto · 150%" / "100%".
std::string KWZoomText(bool zoomed, bool automaticZoom, double zoomScale);

/// "<position> / <count>" with the 1-based position.
std::string KWPositionText(std::ptrdiff_t index, std::size_t count);

/// "W × H · zoom · position" with an image, else the position alone.
std::string KWStatusText(bool hasImage, long imageWidth, long imageHeight, const std::string& zoom,
                         const std::string& position);

/// Whether the overlay should be visible for a pointer at `point`.
struct KWInspectorVisibility {
    bool hasPhoto = false;
    bool holdingZoom = false;
    bool magnifying = false;
    bool showHelp = false;
    bool choosing = false;
    bool showInfo = false;
    bool visible = false;  ///< shown now
    KWRect frame;          ///< its frame now
    KWRect viewport;
    double width = 0;      ///< bounds width
};
bool KWInspectorShouldShow(const KWInspectorVisibility& state, QPointF point);
