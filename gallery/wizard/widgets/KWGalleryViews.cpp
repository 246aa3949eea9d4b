/*
 * Paints the page background and the choice cards, and lays out the two labels of the note. The
 * setters that change a painted look store the value and call update(), so the drawing happens
 * later from the members alone. Both paint methods write vertical positions as heights above the
 * bottom edge and turn them into Qt's top-left coordinates with a small lambda. A choice card has
 * two looks: with a swatch key it draws the swatch and the primary text and returns, so the
 * trailing text, secondary text and star appear only on cards without one.
 */
#include "gallery/wizard/widgets/KWGalleryViews.h"

#include "gallery/wizard/widgets/KWGalleryFramedPreview.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControlDrawing.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }
QColor rgb(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }
const QColor kBlue(10, 132, 255);
const QColor kGold = QColor::fromRgbF(1.0f, 0.84f, 0.04f);

QColor with_alpha(QColor colour, double alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

}  // namespace

QFont KWGallerySerifFont(double size, QFont::Weight weight, bool italic) {
    QFont font = KWFontNamed(QStringLiteral("DejaVu Serif"), size, weight);
    // The hint is added only when the font that came back is not a serif by its family name, so
    // that Qt's own matching then prefers one.
    if (!font.family().contains(QStringLiteral("Serif"), Qt::CaseInsensitive)) font.setStyleHint(QFont::Serif);
    font.setItalic(italic);
    return font;
}

// ---- Page ---------------------------------------------------------------------------

KWGalleryPage::KWGalleryPage(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void KWGalleryPage::setSplitLayout(bool split) {
    splitLayout_ = split;
    update();
}

void KWGalleryPage::setSidebarWidth(double width) {
    sidebarWidth_ = width;
    update();
}

void KWGalleryPage::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const KWAppearance appearance = KWAppearanceOf(this);
    const double W = width(), H = height();
    // The widget is marked as painting opaquely, so Qt does not clear it first. This fill has to
    // cover the whole exposed area, or old pixels would show through.
    painter.fillRect(event->rect(), KWGalleryColor(0xF5F5F5, 0x1E1E1E).resolve(appearance));
    // Bottom-left rectangles of the page, in Qt's top-left coordinates.
    auto flipped = [H](double x, double y, double w, double h) { return QRectF(x, H - y - h, w, h); };
    // For a page 600 high, the footer band of height 58 starts at y 600 - 0 - 58 = 542, and the
    // line on top of it at 600 - 58 - 1 = 541.
    if (splitLayout_) {
        const double s = sidebarWidth_ > 0 ? sidebarWidth_ : 268;
        painter.fillRect(flipped(0, 0, s, H), KWGalleryColor(0xECECEC, 0x232325).resolve(appearance));
        painter.fillRect(flipped(s, 0, 1, H), rgb(0, 0, 0, 0.5));
        // What is left after the sidebar and its 1-point divider: 1000 - 268 - 1 = 731. On a page
        // narrower than the sidebar it is held at 0, as a negative width would give an invalid
        // rectangle.
        const double band = std::max(W - s - 1, 0.0);
        painter.fillRect(flipped(s + 1, 0, band, 58), KWGalleryColor(0xEAEAEA, 0x242424).resolve(appearance));
        painter.fillRect(flipped(s + 1, 58, band, 1), white(0.08));
    } else {
        painter.fillRect(flipped(0, 0, W, 64), KWGalleryColor(0xECECEC, 0x252525).resolve(appearance));
        painter.fillRect(flipped(0, 64, W, 1), KWSeparatorColor(appearance));
    }
}

// ---- Benefit note ---------------------------------------------------------------------

KWGalleryBenefit::KWGalleryBenefit(QWidget* parent)
    : QWidget(parent), title_(new QLabel(this)), body_(new QLabel(this)) {
    const KWAppearance appearance = KWAppearanceOf(this);
    for (QLabel* label : {title_, body_}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    title_->setFont(KWSystemFont(13, QFont::DemiBold));
    body_->setFont(KWSystemFont(12));
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, KWLabelColor(appearance));
    title_->setPalette(palette);
    // The title keeps its own copy of the palette, so changing this one for the body does not
    // recolour it.
    palette.setColor(QPalette::WindowText, KWSecondaryLabelColor(appearance));
    body_->setPalette(palette);
}

void KWGalleryBenefit::setTitle(const QString& title, const QString& body) {
    title_->setText(title);
    body_->setText(body);
    layoutLabels();
}

void KWGalleryBenefit::resizeEvent(QResizeEvent*) { layoutLabels(); }

// Runs after a change of text and after a resize, since both alter the height of the wrapped
// title. The body gets the rest below a gap of 6: with height 100 and a title of 32 it is 62 high
// and starts at 38. An empty title takes no height but the gap stays, and a title that fills the
// view leaves the body 0.
void KWGalleryBenefit::layoutLabels() {
    const int W = width(), H = height();
    const int h = title_->text().isEmpty() ? 0 : int(std::ceil(title_->heightForWidth(W)));
    title_->setGeometry(0, 0, W, h);
    const int bodyHeight = std::max(H - h - 6, 0);
    body_->setGeometry(0, H - bodyHeight, W, bodyHeight);
}

// ---- Choice card ------------------------------------------------------------------------

KWGalleryChoiceCard::KWGalleryChoiceCard(QWidget* parent) : QWidget(parent) {}

void KWGalleryChoiceCard::setPrimaryText(const QString& text) { primary_ = text; update(); }
void KWGalleryChoiceCard::setSecondaryText(const QString& text) { secondary_ = text; update(); }
void KWGalleryChoiceCard::setTrailingText(const QString& text) { trailing_ = text; update(); }
void KWGalleryChoiceCard::setSwatchKey(const QString& key) { swatch_ = key; update(); }
void KWGalleryChoiceCard::setSelectedState(bool selected) { selected_ = selected; update(); }
void KWGalleryChoiceCard::setShowStar(bool show) { star_ = show; update(); }

void KWGalleryChoiceCard::mousePressEvent(QMouseEvent* event) {
    // Accepted even when no handler is set, so Qt does not pass the press on to the parent.
    event->accept();
    // Picked at once on mouse down, without tracking: the owner shows the new choice.
    if (isEnabled() && onPick_) onPick_(identifier_);
}

void KWGalleryChoiceCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The inset is half of the 1.5-point selected outline, so the stroke stays inside the widget
    // and is not cut off at its edges.
    const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    const double Hq = height();
    // Bottom-left y of the card to Qt's top-left y.
    auto qy = [Hq](double y) { return Hq - y; };
    // For a card 60 high, r is 58.5 high and this is 59.25, which qy() turns back into 0.75, the
    // top of r.
    const double top = r.height() + 0.75;  // the top edge of r in bottom-left coordinates

    QPainterPath card;
    card.addRoundedRect(r, 8, 8);
    painter.fillPath(card, selected_ ? with_alpha(kBlue, 0.16) : rgb(0.11, 0.11, 0.12));
    painter.setPen(selected_ ? QPen(KWAccentBlue(), 1.5) : QPen(white(0.14), 1));
    painter.drawPath(card);

    if (!swatch_.isEmpty()) {
        // Centred and rounded to a whole point: a card 100 wide gives (98.5 - 28) / 2 = 35.25, so
        // 35. The square's top comes out 8 points below the top of r.
        const double x = std::round((r.width() - 28) / 2);
        const QRectF square(x, qy(top - 36) - 28, 28, 28);
        QPainterPath swatch;
        swatch.addRoundedRect(square, 4, 4);
        if (swatch_ == QLatin1String("white")) {
            painter.fillPath(swatch, rgb(0.953, 0.945, 0.925));
        } else if (swatch_ == QLatin1String("oak")) {
            const QImage& oak = KWGalleryOakTexture();
            if (!oak.isNull() && oak.width() > 0) {
                painter.save();
                // The image is square, so it is clipped to the rounded swatch. The restore below
                // lifts the clip again, or the outline and the name would be cut by it too.
                painter.setClipPath(swatch);
                painter.drawImage(square, oak);
                painter.restore();
            } else {
                QLinearGradient gradient(square.topLeft(), square.bottomRight());
                gradient.setColorAt(0, rgb(0.765, 0.604, 0.412));
                gradient.setColorAt(1, rgb(0.659, 0.486, 0.306));
                painter.fillPath(swatch, gradient);
            }
        } else {
            painter.fillPath(swatch, rgb(0.08, 0.08, 0.08));
        }
        painter.setPen(QPen(white(0.22), 1));
        painter.drawPath(swatch);
        painter.setFont(KWSystemFont(11.5, QFont::Medium));
        painter.setPen(selected_ ? white(1) : white(0.72));
        painter.drawText(QRectF(4, qy(5) - 16, width() - 8, 16), Qt::AlignCenter, primary_);
        return;
    }

    // The thresholds here and two lines below are on r, which is 1.5 less than the widget. A card
    // 56 high has r at 54.5: it keeps the small font but already uses the larger offset of 26.
    const bool tall = r.height() >= 56;
    const QFont primaryFont = KWMonospacedSystemFont(tall ? 16.5 : 12.5, QFont::DemiBold);
    const double baselineOrigin = r.height() >= 52 ? top - 26 : top - 21;
    QFontMetricsF primaryMetrics(primaryFont);
    // The Part's text origin is the bottom of the line box; Qt draws at the baseline.
    const double primaryBaseline = qy(baselineOrigin) - primaryMetrics.descent();
    painter.setFont(primaryFont);
    painter.setPen(white(1));
    painter.drawText(QPointF(12, primaryBaseline), primary_);

    // The right limit for the secondary text; it moves left when a trailing text takes up that
    // side.
    double xEnd = r.right() - 12;
    const QFont starFont = KWSystemFont(11.5, QFont::DemiBold);
    if (!trailing_.isEmpty()) {
        const QFont trailingFont = KWMonospacedSystemFont(13.5, QFont::DemiBold);
        QFontMetricsF metrics(trailingFont);
        const double w = metrics.horizontalAdvance(trailing_);
        painter.setFont(trailingFont);
        painter.setPen(selected_ ? white(1) : white(0.88));
        // Centres the glyphs, not the baseline: with the centre at 30, an ascent of 13 and a
        // descent of 3 the baseline is 30 + 5 = 35.
        const double y = std::round(r.center().y() + (metrics.ascent() - metrics.descent()) / 2);
        painter.drawText(QPointF(xEnd - w, y), trailing_);
        // The trailing text occupies the right side, so the star follows the primary text after a
        // gap of 6. Without a trailing text it sits near the top right corner.
        if (star_) {
            painter.setFont(starFont);
            painter.setPen(kGold);
            painter.drawText(QPointF(12 + primaryMetrics.horizontalAdvance(primary_) + 6, primaryBaseline),
                             QString::fromUtf8("\u2605"));
        }
        // In a card 200 wide the limit starts at 199.25 - 12 = 187.25; a trailing text of 40 moves
        // it to 137.25, which leaves the secondary text 125.25.
        xEnd -= w + 10;
    } else if (star_) {
        const QFont font = KWSystemFont(12, QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(kGold);
        painter.drawText(QPointF(r.right() - 20, qy(top - 21) - QFontMetricsF(font).descent()),
                         QString::fromUtf8("\u2605"));
    }
    if (!secondary_.isEmpty()) {
        const QFont font = KWSystemFont(10.5);
        QFontMetricsF metrics(font);
        // At least 40 points are kept however long the trailing text is, and a longer secondary
        // text ends in an ellipsis.
        const double w = std::max(xEnd - 12, 40.0);
        painter.setFont(font);
        painter.setPen(selected_ ? white(0.78) : white(0.50));
        painter.drawText(QRectF(12, qy(6) - 15, w, 15), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(secondary_, Qt::ElideRight, w));
    }
}
