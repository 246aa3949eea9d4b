/*
 * Supplies the gallery colours as light and dark pairs and paints rounded cards with them. A card
 * works out its colours at each paint for the appearance it has then, so none are cached. Fill and
 * border are chosen separately but by the same order of rules, which must be kept alike in both.
 */
#include "ui/KWGalleryLook.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QColor with_alpha(QColor colour, double alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

const QColor kBlue(10, 132, 255);
const QColor kAmber(255, 179, 64);
const QColor kGreen(48, 209, 88);

}  // namespace

KWDynamicColor KWGalleryColor(unsigned light, unsigned dark) {
    return KWDynamicColorFromRGB(light, dark);
}

KWDynamicColor KWGalleryCanvasColor() { return KWGalleryColor(0xF8F7F3, 0x202421); }
KWDynamicColor KWGalleryInkColor() { return KWGalleryColor(0x203C34, 0xF1F3ED); }
KWDynamicColor KWGalleryMutedColor() { return KWGalleryColor(0x58665F, 0xB9C4BB); }

KWGalleryCard::KWGalleryCard(QWidget* parent) : QWidget(parent) {}

void KWGalleryCard::setCardStyle(int style) {
    cardStyle_ = style;
    update();
}

void KWGalleryCard::setEmphasized(bool emphasized) {
    emphasized_ = emphasized;
    update();
}

QColor KWGalleryCard::fillColor(KWAppearance appearance) const {
    // Styles 1 to 4 win over the wizard palette, which wins over emphasis; any other style number
    // falls through to the neutral colours. The tints are translucent and ignore the appearance,
    // so what lies behind the card shows through.
    switch (cardStyle_) {
    case 1: return with_alpha(kBlue, 0.10);
    case 2: return with_alpha(kAmber, 0.10);
    case 3: return with_alpha(kBlue, 0.12);
    case 4: return with_alpha(kGreen, 0.09);
    default: break;
    }
    if (usesWizardPalette_) return KWGalleryColor(0xFFFFFF, 0x262628).resolve(appearance);
    return (emphasized_ ? KWGalleryColor(0xEDF4EC, 0x293D31) : KWGalleryColor(0xFFFFFF, 0x272D29))
        .resolve(appearance);
}

QColor KWGalleryCard::borderColor(KWAppearance appearance) const {
    switch (cardStyle_) {
    case 1: return with_alpha(kBlue, 0.28);
    case 2: return with_alpha(kAmber, 0.30);
    case 3: return with_alpha(kBlue, 0.48);
    case 4: return with_alpha(kGreen, 0.26);
    default: break;
    }
    if (usesWizardPalette_) return with_alpha(Qt::white, 0.08);
    return (emphasized_ ? KWGalleryColor(0x21634D, 0x8FD0AD) : KWGalleryColor(0xDFE5DC, 0x485249))
        .resolve(appearance);
}

void KWGalleryCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const KWAppearance appearance = KWAppearanceOf(this);
    const double radius = usesWizardPalette_ ? 10 : 12;
    const double lineWidth = emphasized_ ? 1.5 : 1.0;
    QPainterPath path;
    // The path runs half a point inside the bounds, so a 1-point line centred on it stays within
    // the widget: on a card 200 wide it covers 0 to 1 and 199 to 200.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, fillColor(appearance));
    painter.setPen(QPen(borderColor(appearance), lineWidth));
    painter.drawPath(path);
}
