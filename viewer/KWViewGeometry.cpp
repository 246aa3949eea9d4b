/*
 * Turns sizes, scales and pointer positions into the photo view's rectangles, zoom factors and
 * texts, keeping no state. The results form a chain: the footer layout yields a height, the
 * viewport is the bounds less that height, and the image and details frames are placed in the
 * viewport. The footer therefore has to be laid out first, and the rest recomputed when its height
 * changes.
 */
#include "viewer/KWViewGeometry.h"

#include "platform/foundation/defaults.h"
#include "platform/foundation/json_read.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

int KWPhotoZoomPercent(const kw::Defaults& defaults) {
    const nlohmann::json value = defaults.objectForKey("photoZoomPercent");
    if (!kw::json_read::is_number(value)) return 0;
    // -1 is no allowed value, so a failed conversion ends at 0. The match is exact: 50.5 gives 0
    // too.
    const double number = kw::json_read::double_value(value).value_or(-1);
    for (int allowed : {0, 50, 100, 200}) {
        if (number == allowed) return allowed;
    }
    return 0;
}

double KWPhotoZoomScale(int percent, double width, double height, double backingScale) {
    if (percent != 0) return percent / 100.0;
    if (!(backingScale >= 2) || !(width > 0) || !(height > 0)) return 1;
    const double megapixels = width * height / 1'000'000.0;
    if (megapixels >= 100) return 1;
    // The two ramps meet at their ends: 80 megapixels give 1 + 0.25 * 20 / 40 = 1.125, and 60 give
    // 1.25 from either formula.
    if (megapixels >= 60) return 1 + 0.25 * (100 - megapixels) / 40;
    if (megapixels >= 32) return 1.25 + 0.25 * (60 - megapixels) / 28;
    return 1.5;
}

double KWPhotoFooterHeight(double destinationMaxY) { return std::max(destinationMaxY + 8, 44.0); }

KWRect KWPhotoViewport(const KWRect& bounds, double footerHeight) {
    const double footer = std::min(footerHeight, bounds.height);
    return {bounds.x, footer, bounds.width, bounds.height - footer};
}

KWRect KWPhotoImageRect(double imageWidth, double imageHeight, const KWRect& viewport, bool zoomed,
                        double zoomScale, double backingScale, QPointF pan) {
    if (!(imageWidth > 0) || !(imageHeight > 0)) return {};
    // zoomScale counts device pixels, so dividing by the backing scale gives points: 1.5 at a
    // backing scale of 2 draws an image pixel 0.75 points wide. The pan below is added in fitted
    // mode too.
    const double scale = zoomed ? zoomScale / std::max(backingScale, 1.0)
                                : std::min(viewport.width / imageWidth, viewport.height / imageHeight);
    const double w = scale * imageWidth;
    const double h = scale * imageHeight;
    return {viewport.x + viewport.width / 2 - w / 2 + pan.x(), viewport.y + viewport.height / 2 - h / 2 + pan.y(),
            w, h};
}

bool KWRectContains(const KWRect& rect, QPointF point) {
    return point.x() >= rect.x && point.x() < rect.maxX() && point.y() >= rect.y && point.y() < rect.maxY();
}

QPointF KWFractionIn(const KWRect& rect, QPointF point) {
    if (!(rect.width > 0) || !(rect.height > 0)) return {0.5, 0.5};
    return {(point.x() - rect.x) / rect.width, (point.y() - rect.y) / rect.height};
}

KWFooterLayout KWLayoutPhotoFooter(const KWFooterInput& input) {
    KWFooterLayout layout;
    const double w = input.width;
    layout.compact = w < 1100;
    const bool compact = layout.compact;
    // Buttons are placed from the right edge with 8-point gaps. At width 1200 print spans 908 to
    // 986, share 994 to 1076 and shortcuts 1084 to 1184.
    layout.shortcutsButton = {compact ? std::max(w - 44, 0.0) : std::max(w - 116, 0.0), 12, compact ? 32.0 : 100.0, 26};
    layout.shareButton = {compact ? std::max(w - 84, 0.0) : std::max(w - 206, 0.0), 12, compact ? 32.0 : 82.0, 26};
    layout.printButton = {compact ? std::max(w - 170, 0.0) : std::max(w - 292, 0.0), 12, 78, 26};

    const double right = layout.printButton.x - 12;
    const double status = input.statusWidth;
    layout.dragHandle = {360, 9, 22, 26};
    // One line needs the status plus 180 points between x = 360 and the buttons. At width 1200
    // right is 896, leaving 536, so a status wider than 356 stacks the texts.
    if (std::max(right - 360, 0.0) < status + 180) {
        layout.twoLines = true;
        const double width = std::max(right - 388, 0.0);
        layout.nameLabel = {388, 23, width, 16};
        layout.statusLabel = {388, 5, width, 16};
    } else {
        layout.statusLabel = {right - status, 14, status, 17};
        // The 28 points from 360 to 388 are kept for the drag handle. With right 896 and status
        // 200, a long name is cut to 296 and starts at 388, which puts the handle at 360.
        const double name = std::min(input.nameWidth, std::max(right - status - 388 - 12, 0.0));
        layout.nameLabel = {right - status - 12 - name, 14, name, 17};
        layout.dragHandle = {layout.nameLabel.x - 28, 9, 22, 26};
    }

    auto measure = [&](double width) { return input.destinationHeight ? input.destinationHeight(width) : 0.0; };
    // Stacked texts with a visible handle leave 360 - 12 - 360 = -12, so the height callback can
    // be asked about a negative width before the label moves above.
    const double available = input.dragHandleVisible ? layout.dragHandle.x - 12 - 360 : right - 360;
    double height = measure(available);
    layout.destinationLabel = {360, 14, available, height};
    // height + 22 is the footer height this label would cause: 14 below it and the 8 that
    // KWPhotoFooterHeight adds above.
    if (available < 160 || height + 22 > input.height / 2) {
        layout.destinationAbove = true;
        const double width = std::max(w - 40, 1.0);
        height = measure(width);
        layout.destinationLabel = {20, 44, width, height};
    }
    layout.footerHeight = KWPhotoFooterHeight(layout.destinationLabel.maxY());
    return layout;
}

KWRect KWInspectorFrame(double width, const KWRect& viewport) {
    const double w = std::min(std::max(width - 40, 0.0), 308.0);
    const double h = std::min(std::max(viewport.height - 40, 0.0), 576.0);
    return {width - w - 20, viewport.y + (viewport.height - h) / 2, w, h};
}

KWRect KWNoticeFrame(std::size_t characters, double width, double footerHeight) {
    const double w = std::min(std::max(7.0 * static_cast<double>(characters) + 40, 280.0), width - 40);
    return {(width - w) / 2, footerHeight + 24, w, 44};
}

std::string KWZoomText(bool zoomed, bool automaticZoom, double zoomScale) {
    if (!zoomed) return "Fit";
    char number[64];
    std::snprintf(number, sizeof number, "%.0f%%", zoomScale * 100);
    return std::string(automaticZoom ? "Auto \u00B7 " : "") + number;
}

std::string KWPositionText(std::ptrdiff_t index, std::size_t count) {
    return std::to_string(static_cast<long>(index) + 1) + " / " + std::to_string(count);
}

std::string KWStatusText(bool hasImage, long imageWidth, long imageHeight, const std::string& zoom,
                         const std::string& position) {
    if (!hasImage) return position;
    return std::to_string(imageWidth) + " \u00D7 " + std::to_string(imageHeight) + " \u00B7 " + zoom +
           " \u00B7 " + position;
}

// The tests run in order of priority: a blocking state hides the overlay even when showInfo is
// set. The 54-point strip at the right edge opens it; once visible, its frame grown by 22 points
// sideways and 18 up and down keeps it open.
bool KWInspectorShouldShow(const KWInspectorVisibility& state, QPointF point) {
    if (!state.hasPhoto || state.holdingZoom || state.magnifying || state.showHelp || state.choosing)
        return false;
    if (state.showInfo) return true;
    if (KWRectContains(state.viewport, point) && point.x() >= state.width - 54) return true;
    if (state.visible) {
        const KWRect grown{state.frame.x - 22, state.frame.y - 18, state.frame.width + 44, state.frame.height + 36};
        if (KWRectContains(grown, point)) return true;
    }
    return false;
}
