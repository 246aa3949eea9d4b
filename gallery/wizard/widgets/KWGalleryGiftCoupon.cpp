/*
 * Paints a gift voucher: a rounded card with side notches, the giver's name, an amount in euros
 * and a footer with its validity. The setters store their value unchecked and schedule a repaint;
 * fallbacks for an empty name or an unusable number of days are applied only while painting. The
 * whole layout hangs from one rectangle, with the upper texts measured from its top and the dashed
 * line and footer from its bottom, so extra height opens up between them.
 */
#include "gallery/wizard/widgets/KWGalleryGiftCoupon.h"

#include "gallery/wizard/widgets/KWGalleryViews.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWGalleryLook.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

KWGalleryCouponCard::KWGalleryCouponCard(QWidget* parent) : QWidget(parent) {}

void KWGalleryCouponCard::setStudioName(const QString& name) {
    studioName_ = name;
    update();
}
void KWGalleryCouponCard::setAmountEUR(int euros) {
    amountEUR_ = euros;
    update();
}
void KWGalleryCouponCard::setValidDays(int days) {
    validDays_ = days;
    update();
}
void KWGalleryCouponCard::setEnabledLook(bool enabled) {
    enabledLook_ = enabled;
    update();
}

void KWGalleryCouponCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Opacity of the texts and the dashed line; the card's disabled colours carry their own 0.35.
    const double k = enabledLook_ ? 1.0 : 0.35;

    // A gradient at −35°: from the upper left to the lower right of the card.
    const double angle = -35.0 * M_PI / 180.0;
    const QPointF centre = r.center();
    // Half the card's extent along the gradient's direction, so that the two end colours fall
    // exactly on opposite corners. A 300 x 160 card gives (0.819 * 300 + 0.574 * 160) / 2, about
    // 169.
    const double reach = (std::abs(std::cos(angle)) * r.width() + std::abs(std::sin(angle)) * r.height()) / 2;
    // The sine is negated because Qt's y axis points down.
    const QPointF along(std::cos(angle) * reach, -std::sin(angle) * reach);
    QLinearGradient gradient(centre - along, centre + along);
    if (enabledLook_) {
        gradient.setColorAt(0, QColor::fromRgbF(0.961f, 0.949f, 0.922f, 1));
        gradient.setColorAt(1, QColor::fromRgbF(0.91f, 0.886f, 0.831f, 1));
    } else {
        gradient.setColorAt(0, QColor::fromRgbF(0.45f, 0.45f, 0.45f, 0.35f));
        gradient.setColorAt(1, QColor::fromRgbF(0.38f, 0.38f, 0.38f, 0.35f));
    }
    QPainterPath card;
    card.addRoundedRect(r, 13, 13);
    painter.fillPath(card, gradient);

    // The notches show the page behind the card.
    const QColor page = KWGalleryColor(0xF5F5F5, 0x1E1E1E).resolve(KWAppearanceOf(this));
    painter.setPen(Qt::NoPen);
    painter.setBrush(page);
    painter.drawEllipse(QPointF(r.left(), r.center().y()), 10, 10);
    painter.drawEllipse(QPointF(r.right(), r.center().y()), 10, 10);

    const QColor ink = QColor::fromRgbF(0.149f, 0.141f, 0.133f, float(k));
    const QColor muted = QColor::fromRgbF(0.47f, 0.44f, 0.40f, float(k));
    // Rectangles below are measured from the top of r (Qt's coordinates).
    const double left = r.left() + 22, width = r.width() - 44;

    QFont header = KWSystemFont(10, QFont::DemiBold);
    header.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    painter.setFont(header);
    painter.setPen(muted);
    const QString studio = studioName_.isEmpty() ? QStringLiteral("YOUR PHOTOGRAPHER") : studioName_;
    // The upper-casing covers the inserted name as well, so "Ann Lee" prints as "A GIFT FROM ANN
    // LEE".
    painter.drawText(QRectF(left, r.top() + 34 - 16, width, 16), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("A GIFT FROM %1").arg(studio).toUpper());

    // The amount's line stands on the point 82 below the top: its baseline sits a descent higher.
    const QFont amount = KWGallerySerifFont(38, QFont::Bold);
    painter.setFont(amount);
    painter.setPen(ink);
    painter.drawText(QPointF(left, r.top() + 82 - QFontMetricsF(amount).descent()),
                     QStringLiteral("%1 \u20AC").arg(amountEUR_));

    painter.setFont(KWGallerySerifFont(13.5));
    painter.drawText(QRectF(left, r.top() + 104 - 20, width, 20), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("toward your first framed print"));

    QPen dash(QColor::fromRgbF(0.788f, 0.761f, 0.702f, float(k)), 1.2);
    // Qt counts dash lengths in pen widths, so dividing by the width of 1.2 gives dashes of 4 and
    // gaps of 3; both must change with the width.
    dash.setDashPattern({4 / 1.2, 3 / 1.2});
    painter.setPen(dash);
    const double lineY = r.bottom() - 36;
    painter.drawLine(QPointF(left, lineY), QPointF(r.right() - 22, lineY));

    painter.setFont(KWSystemFont(11));
    painter.setPen(muted);
    // Zero or a negative count prints as 14 days, while the stored value stays as it was set.
    const int days = validDays_ < 1 ? 14 : validDays_;
    const QRectF footer(left, r.bottom() - 14 - 14, width, 16);
    // Both footer texts share one rectangle and font, which puts them on the same line at opposite
    // ends.
    painter.drawText(footer, Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("Valid %1 days").arg(days));
    painter.drawText(footer, Qt::AlignRight | Qt::AlignBottom, QStringLiteral("Applied automatically"));
}
