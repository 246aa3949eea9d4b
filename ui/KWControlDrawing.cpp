/*
 * Paints button parts and measures text for the controls. Colours come from the rules in
 * KWControlRules, while fonts, symbol rendering and eliding are handled here. The functions that
 * draw on a caller's painter save and restore its state, so they can be called one after another.
 * KWDrawButtonSurface comes before the title and image, because it covers the background and
 * returns the text colour for them.
 */
#include "ui/KWControlDrawing.h"

#include "platform/kit/KWPalette.h"
#include "ui/KWControlRules.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QWidget>

#include <cmath>
#include <limits>

QFont KWSystemFont(double size, QFont::Weight weight) {
    QFont font = QApplication::font();
    // Qt rejects a pixel size of zero or less, hence the floor of 1: 12.6 becomes 13, and 0.3
    // rounds to 0 and is raised to 1.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(weight);
    return font;
}

QFont KWMonospacedSystemFont(double size, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(weight);
    return font;
}

QFont KWFontNamed(const QString& family, double size, QFont::Weight weight) {
    // Asked first because QFont accepts an unknown family and silently substitutes another font.
    if (QFontDatabase::hasFamily(family)) {
        QFont font(family);
        font.setPixelSize(std::max(1, int(std::lround(size))));
        font.setWeight(weight);
        return font;
    }
    return KWSystemFont(size, weight);
}

KWImage KWSymbolImage(const QString& name) {
    KWImage image;
    QFile file(":/symbols/" + name + ".svg");
    // A missing resource leaves both members empty, so isNull() holds and the drawing functions
    // skip the image.
    if (file.open(QIODevice::ReadOnly)) image.symbolSVG = file.readAll();
    return image;
}

QImage KWRenderImage(const KWImage& image, const QSize& size, const QColor& tint) {
    if (image.isNull() || size.isEmpty()) return {};
    if (!image.isSymbol()) {
        // The bitmap is stretched to exactly `size`; a caller that wants its proportions kept must
        // pass a matching size.
        return image.bitmap.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QImage rendered(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, and any leftover alpha would be coloured by the tint
    // fill below.
    rendered.fill(Qt::transparent);
    QSvgRenderer renderer(image.symbolSVG);
    QPainter painter(&rendered);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    // One palette colour: the artwork's coverage, filled with the tint.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn keeps the tint in proportion to the alpha already there: a half-covered edge pixel
    // gets the tint at half strength, and the artwork's own colours disappear.
    painter.fillRect(rendered.rect(), tint);
    return rendered;
}

QColor KWDrawButtonSurface(QPainter& painter, const QWidget* control,
                           const std::optional<QColor>& fill, bool pressed, const QRectF& rect) {
    const KWAppearance appearance = KWAppearanceOf(control);
    // Without a control the surface is painted as enabled.
    const bool enabled = control == nullptr || control->isEnabled();
    const QColor colour = KWSurfaceColor(appearance, fill, pressed, enabled);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect, 6, 6);
    painter.fillPath(path, colour);
    painter.restore();
    return KWSurfaceTextColor(appearance, fill, enabled);
}

void KWDrawButtonImage(QPainter& painter, const KWImage& image, const QColor& tint,
                       const QWidget* control, const QRectF& rect) {
    if (image.isNull() || rect.isEmpty()) return;
    const double scale = control != nullptr ? control->devicePixelRatioF() : painter.device()->devicePixelRatioF();
    // Rendering at device resolution keeps symbols sharp: 14 points at a ratio of 1.25 is 17.5,
    // rounded up to 18 pixels. Drawing into `rect` then maps them back to 14 points.
    const QSize pixels(std::max(1, int(std::ceil(rect.width() * scale))),
                       std::max(1, int(std::ceil(rect.height() * scale))));
    QImage rendered = KWRenderImage(image, pixels, tint);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    painter.drawImage(rect, rendered);
    painter.restore();
}

QString KWElidedText(const QString& text, const QFont& font, double width, Qt::TextElideMode mode) {
    return QFontMetricsF(font).elidedText(text, mode, std::max(width, 0.0));
}

// Works on its own copy of the font and stops at the first candidate that fits. The 75 % stretch
// stays in force while the size shrinks: 13 pixels has a lower limit of ceil(9.75) = 10, so 12, 11
// and 10 are tried.
QFont KWFittingFont(QFont font, const QString& text, double width) {
    const auto fits = [&](const QFont& candidate) {
        return QFontMetricsF(candidate).horizontalAdvance(text) <= width;
    };
    if (fits(font)) return font;
    for (int stretch : {90, 80, 75}) {
        font.setStretch(stretch);
        if (fits(font)) return font;
    }
    const int pixels = font.pixelSize();
    // pixelSize() is -1 for a font set in points; such a font is condensed but not shrunk.
    if (pixels <= 0) return font;
    const int smallest = std::max(1, int(std::ceil(pixels * 0.75)));
    for (int size = pixels - 1; size >= smallest; --size) {
        font.setPixelSize(size);
        if (fits(font)) return font;
    }
    return font;
}

void KWDrawButtonTitle(QPainter& painter, const QString& title, const QColor& color,
                       Qt::Alignment alignment, const QRectF& rect) {
    if (title.isEmpty() || rect.isEmpty()) return;
    const QFont font = KWSystemFont(13, QFont::Medium);
    const QFontMetricsF metrics(font);
    const double height = std::ceil(metrics.height());
    // Rounding puts the line's top on a whole coordinate: a text height of 15.2 becomes 16, and in
    // a 26-point row at y 0 the line starts at 5.
    const QRectF line(rect.x(), std::floor(rect.y() + rect.height() / 2 - height / 2), rect.width(),
                      height);
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    // The caller's vertical flags are dropped so that they cannot conflict with the centring added
    // below.
    const Qt::Alignment horizontal = alignment & Qt::AlignHorizontal_Mask;
    painter.drawText(line, int(horizontal | Qt::AlignVCenter) | Qt::TextSingleLine,
                     KWElidedText(title, font, line.width(), Qt::ElideRight));
    painter.restore();
}

void KWText(QPainter& painter, const QString& text, const QColor& color, Qt::Alignment alignment,
            bool medium, double x, double y, double width, double height, double size) {
    if (text.isEmpty() || width <= 0 || height <= 0) return;
    const QFont font = KWSystemFont(size, medium ? QFont::Medium : QFont::Normal);
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    const Qt::Alignment horizontal = alignment & Qt::AlignHorizontal_Mask;
    // drawText does not shorten text itself, so the string is elided to the width beforehand.
    painter.drawText(QRectF(x, y, width, height), int(horizontal | Qt::AlignTop) | Qt::TextSingleLine,
                     KWElidedText(text, font, width, Qt::ElideMiddle));
    painter.restore();
}

double KWWrappedLabelHeight(const QLabel* label, double width) {
    if (label == nullptr) return 2;
    const QFontMetricsF metrics(label->font());
    const double measureWidth = std::max(width, 1.0);
    // The practically unlimited height lets the wrapped lines alone decide the result: 31.2
    // becomes 32, plus 2 gives 34.
    const QRectF bounds = metrics.boundingRect(
        QRectF(0, 0, measureWidth, std::numeric_limits<int>::max() / 2.0),
        int(Qt::TextWordWrap | (label->alignment() & Qt::AlignHorizontal_Mask)), label->text());
    return std::ceil(bounds.height()) + 2;
}
