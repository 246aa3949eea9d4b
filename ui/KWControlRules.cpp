/*
 * Computes control colours and geometry from plain values, with no widget or painter state. For a
 * button, KWButtonIsProminent feeds KWButtonFill, whose result goes to both KWSurfaceColor and
 * KWSurfaceTextColor, so all of them must be given the same enabled state. The width and layout
 * functions share the same margins and must change together.
 */
#include "ui/KWControlRules.h"

#include <algorithm>
#include <cmath>

KWRect KWButtonFrame(const KWRect& rect) {
    // A rectangle at y 10 with height 40 gives y 17. One lower than 26 is overhung equally above
    // and below.
    return {rect.x, rect.y + rect.height / 2 - 13, rect.width, 26};
}

bool KWButtonIsProminent(bool showsState, bool stateOn, bool isDefault,
                         const std::string& keyEquivalent) {
    return (showsState && stateOn) || isDefault || keyEquivalent == "\r";
}

std::optional<QColor> KWButtonFill(KWBezel bezel, const QColor& customBezel, bool prominent,
                                   bool enabled, bool hovered, bool pressed) {
    std::optional<QColor> fill;
    switch (bezel) {
    case KWBezel::systemBlue:
        fill = KWAccentBlue();
        break;
    case KWBezel::systemIndigo:
        fill = KWAccentIndigo();
        break;
    case KWBezel::custom:
        fill = customBezel;
        break;
    case KWBezel::none:
        if (prominent) fill = KWAccentBlue();
        break;
    }
    if (fill) {
        // A pressed button is not lightened, since KWSurfaceColor darkens its fill instead.
        if (enabled && hovered && !pressed) fill = KWBlend(*fill, Qt::white, 0.10);
    } else if (enabled && (hovered || pressed)) {
        // Pressing a plain button therefore also yields a fill, so its surface goes toward black
        // and its text turns white.
        fill = KWAccentBlue();
    }
    return fill;
}

QColor KWSurfaceColor(KWAppearance appearance, const std::optional<QColor>& fill, bool pressed,
                      bool enabled) {
    QColor color = KWNeutralSurface(appearance);
    // KWButtonFill may return a bezel colour for a disabled button; it is ignored here and the
    // neutral surface shows.
    if (fill && enabled) color = *fill;
    if (pressed && enabled) {
        const bool towardWhite = !fill && appearance == KWAppearance::dark;
        color = KWBlend(color, towardWhite ? QColor(Qt::white) : QColor(Qt::black), 0.12);
    }
    if (!enabled) color.setAlphaF(0.55f);
    return color;
}

QColor KWSurfaceTextColor(KWAppearance appearance, const std::optional<QColor>& fill, bool enabled) {
    // Tested before the fill, because a disabled button can still carry one.
    if (!enabled) return KWDisabledControlTextColor(appearance);
    if (fill) return Qt::white;
    return KWLabelColor(appearance);
}

KWButtonContent KWLayoutButtonContent(const QRectF& bounds, double titleWidth, bool hasImage,
                                      KWImagePosition position) {
    KWButtonContent content;
    const QRectF area = bounds.adjusted(9, 0, -9, 0);
    const double centreX = area.center().x();
    const double centreY = bounds.center().y();
    if (!hasImage || position == KWImagePosition::noImage) {
        content.drawsTitle = true;
        content.titleRect = area;
        content.titleCentred = true;
        return content;
    }
    if (position == KWImagePosition::imageOnly) {
        content.drawsImage = true;
        content.imageRect = QRectF(centreX - 7, centreY - 7, 14, 14);
        return content;
    }
    // The 19 is the 14-point image plus a 5-point gap. With bounds 100 wide and a title of 40.3,
    // the group is 41 + 19 = 60, so the image starts at 20 and the title at 39.
    double x = std::floor(centreX - (std::ceil(titleWidth) + 19) / 2);
    // A group too wide for the area starts at the left margin, and the title rectangle loses the
    // excess on its right.
    x = std::max(x, area.left());
    content.drawsImage = true;
    content.imageRect = QRectF(x, centreY - 7, 14, 14);
    content.drawsTitle = true;
    content.titleCentred = false;
    content.titleRect = QRectF(x + 19, area.top(), std::max(area.right() - (x + 19), 0.0),
                               area.height());
    return content;
}

double KWButtonIntrinsicWidth(double titleWidth, bool hasTitle, bool hasImage,
                              KWImagePosition position) {
    const bool imageOnly = hasImage && position == KWImagePosition::imageOnly;
    const bool countsTitle = hasTitle && !imageOnly;
    const bool countsImage = hasImage && position != KWImagePosition::noImage;
    double width = countsTitle ? std::ceil(titleWidth) : 0;
    if (countsImage) width += 14;
    if (countsTitle && countsImage) width += 5;
    // The 18 is the two 9-point side margins of KWLayoutButtonContent. A 40.3 title with a leading
    // image gives 41 + 14 + 5 + 18 = 78, at which the layout leaves the title exactly 41.
    return width + 18;
}

QRectF KWSegmentRect(const QRectF& bounds, int index, int count) {
    if (count <= 0) return {};
    const double width = bounds.width() / count;
    return QRectF(bounds.left() + index * width, bounds.top(), width, bounds.height());
}

bool KWSegmentSeparatorBefore(int index, const std::vector<bool>& selected,
                              const std::vector<bool>& segmentEnabled, bool controlEnabled) {
    if (index <= 0 || std::size_t(index) >= selected.size()) return false;
    // Segments beyond the end of `segmentEnabled` count as enabled, so an empty list enables them
    // all.
    const bool enabled = controlEnabled && (std::size_t(index) >= segmentEnabled.size() ||
                                            segmentEnabled[std::size_t(index)]);
    const bool drawnSelected = enabled && selected[std::size_t(index)];
    // With the first of three enabled segments selected, index 1 gets no separator and index 2
    // does.
    return !selected[std::size_t(index) - 1] && !drawnSelected;
}

QRectF KWPopUpTitleRect(const QRectF& bounds) {
    // The 31 is the 9-point left margin plus 22 for the chevron side. At width 120 the title ends
    // at 98 and the chevron spans 100 to 112.
    return QRectF(bounds.left() + 9, bounds.top(), std::max(bounds.width() - 31, 0.0),
                  bounds.height());
}

QRectF KWPopUpChevronRect(const QRectF& bounds) {
    return QRectF(bounds.right() - 20, bounds.center().y() - 6, 12, 12);
}

QRectF KWFocusRingRect(const QRectF& bounds) { return bounds.adjusted(2, 2, -2, -2); }
