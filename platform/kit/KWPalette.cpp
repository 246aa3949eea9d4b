/*
 * Decides whether a widget draws light or dark and supplies the colours and palettes for each
 * case. KWSetAppearance stores the choice as a dynamic property on the widget, and KWAppearanceOf
 * finds it again by walking up through parents and owner windows. Menus repeat that lookup each
 * time they are about to show. The palette is built from the same colour functions that custom
 * drawing can call, so changing one of those colours can alter standard widgets too.
 */
#include "platform/kit/KWPalette.h"

#include <QApplication>
#include <QMenu>
#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace {

constexpr char kAppearanceProperty[] = "kwAppearance";

QColor rgb(unsigned value) {
    // Bits above the low 24 are ignored. 0x419CFF splits into 65, 156 and 255, giving about 0.25,
    // 0.61 and 1.0.
    return QColor::fromRgbF(((value >> 16) & 0xFF) / 255.0f, ((value >> 8) & 0xFF) / 255.0f,
                            (value & 0xFF) / 255.0f, 1.0f);
}

QColor white(double level, double alpha = 1) {
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

}  // namespace

KWDynamicColor KWDynamicColorFromRGB(unsigned light, unsigned dark) {
    return {rgb(light), rgb(dark)};
}

KWAppearance KWAppearanceOf(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr;) {
        const QVariant value = w->property(kAppearanceProperty);
        // isValid tells a stored 0, which means light, from a widget that was never given an
        // appearance.
        if (value.isValid()) return value.toInt() == 1 ? KWAppearance::dark : KWAppearance::light;
        if (w->parentWidget() != nullptr) {
            w = w->parentWidget();
            continue;
        }
        // A panel is a window of its own: follow the window it was opened for.
        const QWindow* handle = w->windowHandle();
        const QWindow* transient = handle != nullptr ? handle->transientParent() : nullptr;
        const QWidget* owner = nullptr;
        if (transient != nullptr) {
            // QWindow offers no public way back to its widget, so the top-level widgets are
            // searched for the one that owns this handle.
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->windowHandle() == transient) owner = top;
            }
        }
        w = owner;
    }
    const QPalette palette = widget != nullptr ? widget->palette() : QApplication::palette();
    // Lightness runs from 0 to 255. The kit's own window colours fall clearly on either side:
    // 0.196 is about 50 and 0.925 about 236.
    return palette.color(QPalette::Window).lightness() < 128 ? KWAppearance::dark
                                                             : KWAppearance::light;
}

void KWSetAppearance(QWidget* widget, KWAppearance appearance) {
    if (widget == nullptr) return;
    // The property goes first because setPalette notifies the widget at once, and a handler that
    // asks KWAppearanceOf must already get the new answer.
    widget->setProperty(kAppearanceProperty, appearance == KWAppearance::dark ? 1 : 0);
    widget->setPalette(KWPaletteFor(appearance));
}

void KWMenuFollowsParentAppearance(QMenu* menu) {
    if (menu == nullptr) return;
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        QWidget* owner = menu->parentWidget();
        if (owner == nullptr) return;
        // The owner is asked, not the menu: the menu keeps the property from its last showing,
        // which would hide any later change of the owner. The call also replaces the palette, so
        // the adjustment below has to follow it every time.
        KWSetAppearance(menu, KWAppearanceOf(owner));
        // The style etches disabled items with the light colour, which on a dark menu would
        // make them brighter than the enabled ones.
        QPalette palette = menu->palette();
        palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
        menu->setPalette(palette);
    });
}

QPalette KWPaletteFor(KWAppearance appearance) {
    QPalette palette;
    const QColor window = KWWindowBackgroundColor(appearance);
    const QColor text = KWLabelColor(appearance);
    const QColor base = appearance == KWAppearance::dark ? white(0.12) : white(1.0);
    const QColor disabled = KWDisabledControlTextColor(appearance);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, KWBlend(base, text, 0.04));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, KWNeutralSurface(appearance));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, KWSecondaryLabelColor(appearance));
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, KWAccentBlue());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, appearance == KWAppearance::dark ? rgb(0x419CFF) : rgb(0x0068DA));
    palette.setColor(QPalette::Mid, KWSeparatorColor(appearance));
    // setColor without a group writes all groups, so the disabled colours must come after the
    // general ones or they would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    return palette;
}

QColor KWAccentBlue() { return QColor::fromRgbF(0.0f, 0.38f, 0.77f, 1.0f); }

QColor KWAccentIndigo() { return QColor::fromRgbF(0.26f, 0.30f, 0.64f, 1.0f); }

QColor KWNeutralSurface(KWAppearance appearance) {
    return white(appearance == KWAppearance::dark ? 0.19 : 0.89);
}

QColor KWSheetBackground() { return white(0.12); }

QColor KWSegmentSeparator(KWAppearance appearance) {
    QColor color = KWLabelColor(appearance);
    // The alpha replaces the label's 0.85 and is not multiplied with it.
    color.setAlphaF(0.18f);
    return color;
}

QColor KWLabelColor(KWAppearance appearance) {
    return appearance == KWAppearance::dark ? white(1.0, 0.85) : white(0.0, 0.85);
}

QColor KWSecondaryLabelColor(KWAppearance appearance) {
    return appearance == KWAppearance::dark ? white(1.0, 0.55) : white(0.0, 0.5);
}

QColor KWDisabledControlTextColor(KWAppearance appearance) {
    return appearance == KWAppearance::dark ? white(1.0, 0.25) : white(0.0, 0.25);
}

QColor KWWindowBackgroundColor(KWAppearance appearance) {
    return appearance == KWAppearance::dark ? white(0.196) : white(0.925);
}

QColor KWSeparatorColor(KWAppearance appearance) {
    return appearance == KWAppearance::dark ? white(1.0, 0.1) : white(0.0, 0.1);
}

QColor KWBlend(const QColor& color, const QColor& target, double fraction) {
    // Out-of-range fractions are clamped. A quarter of the way from 0.2 to 1.0 gives 0.2 + 0.8 *
    // 0.25 = 0.4; the target's alpha has no influence.
    const double f = fraction < 0 ? 0 : (fraction > 1 ? 1 : fraction);
    const QColor a = color.toRgb();
    const QColor b = target.toRgb();
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * f),
                            float(a.greenF() + (b.greenF() - a.greenF()) * f),
                            float(a.blueF() + (b.blueF() - a.blueF()) * f), a.alphaF());
}
