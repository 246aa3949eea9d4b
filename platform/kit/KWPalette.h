#pragma once

#include <QColor>
#include <QPalette>

class QMenu;

class QWidget;

/// The two appearances the application draws in. The main window is always dark; panels
/// take the appearance of the window they belong to.
enum class KWAppearance {
    light,  ///< Dark text on light surfaces.
    dark,   ///< Light text on dark surfaces.
};

/// A colour with one value per appearance, resolved when it is drawn.
struct KWDynamicColor {
    QColor light;
    QColor dark;

    QColor resolve(KWAppearance appearance) const {
        return appearance == KWAppearance::dark ? dark : light;
    }
};

/// A dynamic colour from two 24-bit sRGB values 0xRRGGBB, opaque.
KWDynamicColor KWDynamicColorFromRGB(unsigned light, unsigned dark);

/// The appearance `widget` draws in: the nearest appearance set with KWSetAppearance on
/// the widget, its ancestors or (for panels) the window they were opened for; otherwise
/// the lightness of the application palette's window colour. Main thread only.
KWAppearance KWAppearanceOf(const QWidget* widget);

/// Makes `widget` and its children draw in `appearance`: remembers it for KWAppearanceOf
/// and gives the widget the matching palette, so standard widgets follow too.
void KWSetAppearance(QWidget* widget, KWAppearance appearance);

/// Makes `menu` draw, each time it shows, in the appearance of the widget it belongs to (its
/// parent): a pop-up is a window of its own and would otherwise draw in the application's
/// light palette inside the dark main window.
void KWMenuFollowsParentAppearance(QMenu* menu);

/// The palette of standard widgets in an appearance.
QPalette KWPaletteFor(KWAppearance appearance);

// The kit's colours, used wherever the application draws its own controls (sRGB).

/// Prominent buttons, hovered or pressed plain buttons, the selected segment: (0, 0.38, 0.77).
QColor KWAccentBlue();
/// Buttons whose bezel colour is the system indigo: (0.26, 0.30, 0.64).
QColor KWAccentIndigo();
/// Unfilled buttons, pop-ups, the body of segmented controls: white 0.19 dark, 0.89 light.
QColor KWNeutralSurface(KWAppearance appearance);
/// The content of the application's dark sheets: white 0.12.
QColor KWSheetBackground();
/// The system label colour at alpha 0.18, between unselected segments.
QColor KWSegmentSeparator(KWAppearance appearance);

// The platform's semantic colours, as this application renders them.

/// Primary text.
QColor KWLabelColor(KWAppearance appearance);
/// Secondary text.
QColor KWSecondaryLabelColor(KWAppearance appearance);
/// Text of disabled controls.
QColor KWDisabledControlTextColor(KWAppearance appearance);
/// The background of windows and panels.
QColor KWWindowBackgroundColor(KWAppearance appearance);
/// Thin lines between groups.
QColor KWSeparatorColor(KWAppearance appearance);

/// `color` moved `fraction` (0-1) of the way toward `target`, alpha kept from `color`.
QColor KWBlend(const QColor& color, const QColor& target, double fraction);
