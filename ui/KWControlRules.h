#pragma once

#include "platform/kit/KWGeometry.h"
#include "platform/kit/KWPalette.h"

#include <QColor>
#include <QRectF>

#include <optional>
#include <string>
#include <vector>

/// The rules by which the kit's controls choose their colours and lay out their content,
/// kept apart from the widgets so they can be checked without a window.

/// A button's bezel colour as its owner set it.
enum class KWBezel {
    none,          ///< No bezel colour: plain, or accent blue when prominent.
    systemBlue,    ///< The system blue: drawn in accent blue.
    systemIndigo,  ///< The system indigo: drawn in accent indigo.
    custom,        ///< Any other colour, drawn as it is.
};

/// Where a button's image sits relative to its title.
enum class KWImagePosition {
    noImage,    ///< The image is not drawn; the title is centred.
    imageOnly,  ///< Only the 14 x 14 image, centred.
    leading,    ///< Image and title side by side, centred as one group.
};

/// The standard 26-point control row vertically centred in `rect`:
/// (x, y + height / 2 - 13, width, 26).
KWRect KWButtonFrame(const KWRect& rect);

/// A button is prominent when it shows its state and the state is on, when it is its
/// window's default button, or when its key equivalent is Return ("\r").
bool KWButtonIsProminent(bool showsState, bool stateOn, bool isDefault,
                         const std::string& keyEquivalent);

/// The fill colour a KWButton asks its surface for (nullopt: the neutral surface).
/// Applies the bezel choice, the 10 % lightening of a hovered filled button and the
/// accent blue of a hovered or pressed plain button.
std::optional<QColor> KWButtonFill(KWBezel bezel, const QColor& customBezel, bool prominent,
                                   bool enabled, bool hovered, bool pressed);

/// The colour KWDrawButtonSurface fills with: the neutral surface, or the fill colour on an
/// enabled control; pressed and enabled, 12 % toward white (no fill, dark appearance) or
/// toward black; disabled, at alpha 0.55.
QColor KWSurfaceColor(KWAppearance appearance, const std::optional<QColor>& fill, bool pressed,
                      bool enabled);

/// The text colour on such a surface: the disabled-control text colour when disabled,
/// white on a fill colour, the label colour otherwise.
QColor KWSurfaceTextColor(KWAppearance appearance, const std::optional<QColor>& fill, bool enabled);

/// Where a button draws its image and title, in the button's own (top-left) coordinates.
struct KWButtonContent {
    bool drawsImage = false;
    QRectF imageRect;
    bool drawsTitle = false;
    QRectF titleRect;
    bool titleCentred = true;  ///< Centred across titleRect, else left-aligned in it.
};

/// The content layout of a button of `bounds` whose title measures `titleWidth` points.
KWButtonContent KWLayoutButtonContent(const QRectF& bounds, double titleWidth, bool hasImage,
                                      KWImagePosition position);

/// A button's intrinsic width: ceil(title width) (0 for an image-only button) + 14 for a
/// drawn image + 5 when both are counted + 18. Its height is always 26.
double KWButtonIntrinsicWidth(double titleWidth, bool hasTitle, bool hasImage,
                              KWImagePosition position);

/// The rectangle of segment `index` of `count` equal segments across `bounds`.
QRectF KWSegmentRect(const QRectF& bounds, int index, int count);

/// Whether a separator is drawn at the left edge of segment `index` (never before the
/// first): not when the previous segment is selected nor when this one is drawn selected
/// (selected, with the control and the segment enabled).
bool KWSegmentSeparatorBefore(int index, const std::vector<bool>& selected,
                              const std::vector<bool>& segmentEnabled, bool controlEnabled);

/// The pop-up button's title rectangle (9, 0, max(width - 31, 0), height) and its 12 x 12
/// chevron at (width - 20, height / 2 - 6).
QRectF KWPopUpTitleRect(const QRectF& bounds);
QRectF KWPopUpChevronRect(const QRectF& bounds);

/// The focus ring's shape: the bounds inset by 2 points, corner radius 6.
QRectF KWFocusRingRect(const QRectF& bounds);
inline constexpr double KWFocusRingRadius = 6;
