/*
 * Draws a photo's details and colour histogram on a translucent rounded panel. Plain functions
 * work out the layout, texts, fonts and curve points in fixed canvas coordinates, and the content
 * widget scales that canvas to its own size when it paints. The outer panel paints the glass
 * behind, keeps the content at its full size and passes each photo on to it. Missing details turn
 * into fallback texts, and a histogram of the wrong size leaves the plot without curves.
 */
#include "viewer/widgets/KWInspector.h"

#include "ui/KWControlDrawing.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cstring>

namespace {

const QColor kDim = QColor::fromRgbF(0.68f, 0.68f, 0.68f, 1.0f);
const QColor kBright = QColor::fromRgbF(0.96f, 0.96f, 0.96f, 1.0f);

// The fallback serves both a null photo and a missing key. A detail that is present but empty
// stays empty.
QString detail(const KWPhoto* photo, const char* key, const char* fallback) {
    if (photo) {
        auto it = photo->details.find(key);
        if (it != photo->details.end()) return QString::fromStdString(it->second);
    }
    return QString::fromUtf8(fallback);
}

std::uint32_t count_at(const KWHistogramData& histogram, int channel, int bin) {
    std::uint32_t value = 0;
    // Counts are 4-byte integers in host byte order, 256 per channel: channel 1, bin 2 starts at
    // byte (256 + 2) * 4 = 1032. Nothing is range-checked here, so callers must test the record's
    // size first. Copying the bytes avoids any alignment demand on the buffer.
    std::memcpy(&value, histogram.data() + (static_cast<std::size_t>(channel) * 256 + static_cast<std::size_t>(bin)) * 4,
                sizeof value);
    return value;
}

}  // namespace

KWInspectorCanvas KWInspectorCanvasFor(double width, double height) {
    KWInspectorCanvas canvas;
    canvas.scale = std::min(width / KWInspectorCanvasWidth, height / KWInspectorCanvasHeight);
    // The negated test also catches NaN and negative sizes. A scale of 0 tells paintEvent() to
    // draw nothing.
    if (!(canvas.scale > 0)) canvas.scale = 0;
    // Centres the canvas across: a 400 x 576 view has scale 1 and offset 46.
    canvas.offsetX = (width - KWInspectorCanvasWidth * canvas.scale) / 2;
    return canvas;
}

std::vector<KWInspectorTextItem> KWInspectorTexts(const KWPhoto* photo) {
    std::vector<KWInspectorTextItem> items;
    auto add = [&](QString text, bool bright, bool semibold, QRectF rect, double size) {
        items.push_back({std::move(text), bright, semibold, rect, size, false});
    };
    add("PHOTO DETAILS", false, true, {20, 19, 270, 18}, 10);
    add(detail(photo, "camera", "Photo"), true, true, {20, 42, 268, 28}, 19);
    add(detail(photo, "lens", "No lens information"), false, false, {20, 76, 268, 30}, 11);
    const char* labels[3] = {"Shutter speed", "Aperture", "ISO"};
    const char* keys[3] = {"shutter", "aperture", "iso"};
    for (int i = 0; i < 3; ++i) {
        // Columns start at 20, 112 and 204, matching the tiles that paintEvent() draws; the texts
        // are inset by 9.
        const double x = 20 + 92 * i;
        add(labels[i], false, false, {x + 9, 125, 70, 16}, 10);
        // back() is the item just added, so a flag has to be set before the next add().
        items.back().fitted = true;
        add(detail(photo, keys[i], "\u2014"), true, true, {x + 9, 145, 70, 22}, 14);
    }
    add(detail(photo, "focal", "\u2014 mm"), true, false, {20, 188, 130, 20}, 12);
    add(detail(photo, "ev", "\u2014 EV"), true, false, {202, 188, 86, 20}, 12);
    add(detail(photo, "date", "No EXIF capture date"), false, false, {20, 214, 268, 18}, 10);
    add(detail(photo, "filename", ""), true, true, {20, 244, 268, 18}, 11);
    add(detail(photo, "filetype", "") + " \u00B7 " + detail(photo, "filesize", ""), true, true, {20, 268, 268, 18}, 12);
    add(detail(photo, "dimensions", ""), false, false, {20, 292, 268, 18}, 11);
    add(detail(photo, "profile", ""), false, false, {20, 316, 268, 18}, 11);
    QString source;
    // Without a recorded histogram source the photo's kind is shown. With no photo the text stays
    // empty and the painter skips it.
    if (photo) {
        auto it = photo->details.find("histogramSource");
        source = QString::fromStdString(it != photo->details.end() ? it->second : photo->kind);
    }
    add(source, false, false, {20, 345, 268, 18}, 10);
    add("Histogram", true, true, {20, 387, 210, 20}, 12);
    add("RGB", false, false, {261, 389, 28, 16}, 9);
    add("0", false, false, {20, 554, 20, 14}, 8);
    items.back().axisLabel = true;
    add("255", false, false, {273, 554, 20, 14}, 8);
    items.back().axisLabel = true;
    return items;
}

QFont KWInspectorFont(const KWInspectorTextItem& item) {
    const QFont font = KWSystemFont(item.size, item.semibold ? QFont::DemiBold : QFont::Normal);
    // The width is in canvas units, like the font size, so the fit holds at any panel scale.
    return item.fitted ? KWFittingFont(font, item.text, item.rect.width()) : font;
}

double KWHistogramPeak(const KWHistogramData& histogram) {
    if (histogram.size() != KWHistogramBytes) return 0;
    std::uint32_t peak = 0;
    for (int channel = 0; channel < 3; ++channel) {
        // Bins 0 and 255 are left out so that clipped shadows or highlights cannot flatten the
        // rest: with 50000 in bin 0 and at most 800 inside, the peak is 800.
        for (int bin = 1; bin <= 254; ++bin) peak = std::max(peak, count_at(histogram, channel, bin));
    }
    // Reached when every inner bin is empty, as for a picture of pure black and white; the end
    // bins then set the scale.
    if (peak == 0) {
        for (int channel = 0; channel < 3; ++channel)
            peak = std::max({peak, count_at(histogram, channel, 0), count_at(histogram, channel, 255)});
    }
    // An all-zero record gives 1, which keeps 0 free to mean that there is no usable histogram.
    return std::max<double>(peak, 1);
}

std::vector<QPointF> KWHistogramCurve(const KWHistogramData& histogram, int channel, double scale) {
    std::vector<QPointF> points;
    if (histogram.size() != KWHistogramBytes || channel < 0 || channel > 2 || !(scale > 0)) return points;
    points.reserve(256);
    for (int j = 0; j < 256; ++j) {
        // End bins can exceed the peak, so the level is capped at 1. A full level reaches y 424, 6
        // points below the plot's top edge; x runs from 20.5 to 287.5.
        const double level = std::min(static_cast<double>(count_at(histogram, channel, j)) / scale, 1.0);
        points.emplace_back(20.5 + 267.0 * j / 255.0, 546 - 122 * level);
    }
    return points;
}

QString KWInspectorAccessibilityValue(const KWPhoto* photo) {
    if (!photo || photo->details.empty()) return QString();
    QString text = "{\n";
    // Each detail becomes an indented line such as iso = "200"; between the braces.
    for (const auto& [key, value] : photo->details)
        text += "    " + QString::fromStdString(key) + " = \"" + QString::fromStdString(value) + "\";\n";
    text += "}";
    return text;
}

// ---- KWInspectorContent -------------------------------------------------------------------

KWInspectorContent::KWInspectorContent(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void KWInspectorContent::setPhoto(KWPhotoRef photo) {
    photo_ = std::move(photo);
    update();
}

void KWInspectorContent::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const KWInspectorCanvas canvas = KWInspectorCanvasFor(width(), height());
    if (!(canvas.scale > 0)) return;
    // The offset is in widget units, so it is applied before the scale; the other way round it
    // would be scaled as well.
    painter.translate(canvas.offsetX, 0);
    painter.scale(canvas.scale, canvas.scale);

    const KWPhoto* photo = photo_.get();
    const auto items = KWInspectorTexts(photo);

    // The three exposure tiles sit under their texts.
    for (int i = 0; i < 3; ++i) {
        QPainterPath tile;
        // Tiles are 84 wide at a step of 92, which leaves gaps of 8.
        tile.addRoundedRect(QRectF(20 + 92 * i, 116, 84, 56), 9, 9);
        painter.fillPath(tile, QColor::fromRgbF(1, 1, 1, 0.055f));
    }
    painter.fillRect(QRectF(20, 372, 268, 1), QColor::fromRgbF(1, 1, 1, 0.11f));

    for (const auto& item : items) {
        // Axis labels wait for the second pass, after the plot. Empty texts need no font work.
        if (item.axisLabel || item.text.isEmpty()) continue;
        const QFont font = KWInspectorFont(item);
        painter.setFont(font);
        painter.setPen(item.bright ? kBright : kDim);
        painter.drawText(item.rect, int(Qt::AlignLeft | Qt::AlignTop) | Qt::TextSingleLine,
                         KWElidedText(item.text, font, item.rect.width(), Qt::ElideRight));
    }

    // The plot.
    const QRectF plot(20, 418, 268, 128);
    // The clip and blend mode set below must not leak out: the axis labels lie at y 554, under the
    // plot's bottom edge at 546, and would be clipped away.
    painter.save();
    QPainterPath background;
    background.addRoundedRect(plot, 6, 6);
    painter.fillPath(background, QColor::fromRgbF(0, 0, 0, 0.18f));
    painter.setClipRect(plot);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.08f), 0.5));
    // The grid lines split the 268-wide plot into quarters of 67.
    for (double x : {87.0, 154.0, 221.0}) painter.drawLine(QPointF(x, 418), QPointF(x, 546));
    const double scale = KWHistogramPeak(photo ? photo->histogram : KWHistogramData());
    // This test also guards the uses of photo and points.front() below: a null photo supplies a
    // default histogram, and a scale above 0 requires a full-size record, for which every channel
    // yields 256 points.
    if (scale > 0) {
        // Screen blending lightens where curves overlap, so red over green tends to yellow and all
        // three together towards white.
        painter.setCompositionMode(QPainter::CompositionMode_Screen);
        const QColor colours[3] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
        for (int channel = 0; channel < 3; ++channel) {
            const auto points = KWHistogramCurve(photo->histogram, channel, scale);
            QPainterPath curve;
            curve.moveTo(points.front());
            for (std::size_t j = 1; j < points.size(); ++j) curve.lineTo(points[j]);
            // The fill is a copy closed along the baseline, while the outline strokes the open
            // curve and so draws no line along the bottom or sides.
            QPainterPath area = curve;
            area.lineTo(287.5, 546);
            area.lineTo(20.5, 546);
            area.closeSubpath();
            QColor fill = colours[channel];
            fill.setAlphaF(0.72f);
            painter.fillPath(area, fill);
            QColor stroke = colours[channel];
            stroke.setAlphaF(0.9f);
            painter.strokePath(curve, QPen(stroke, 0.85));
        }
    }
    painter.restore();

    for (const auto& item : items) {
        if (!item.axisLabel) continue;
        const QFont font = KWSystemFont(item.size, QFont::Normal);
        painter.setFont(font);
        painter.setPen(kDim);
        painter.drawText(item.rect, int(Qt::AlignLeft | Qt::AlignTop) | Qt::TextSingleLine, item.text);
    }
}

// QWidget's default mouse and wheel handlers ignore the event, which passes it on to the parent;
// accepting it ends that journey.
void KWInspectorContent::mousePressEvent(QMouseEvent* event) { event->accept(); }
void KWInspectorContent::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void KWInspectorContent::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void KWInspectorContent::wheelEvent(QWheelEvent* event) { event->accept(); }

// ---- KWInspector --------------------------------------------------------------------------

KWInspector::KWInspector(QWidget* parent) : QWidget(parent), content_(new KWInspectorContent(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName("Photo details and histogram");
    // No layout manages the child, so its geometry is set here and again on each resize.
    content_->setGeometry(rect());
}

void KWInspector::setPhoto(KWPhotoRef photo) {
    content_->setPhoto(std::move(photo));
    // The argument has been moved from by now, so the description is built from the photo the
    // content holds. The order of these two lines matters.
    setAccessibleDescription(KWInspectorAccessibilityValue(content_->photo().get()));
}

void KWInspector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Inset by half the 0.75 pen width, so the whole border stroke falls inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375);
    QPainterPath shape;
    shape.addRoundedRect(frame, 16, 16);
    // The heads-up material: a dark, mostly opaque glass.
    painter.fillPath(shape, QColor::fromRgbF(0.11f, 0.11f, 0.12f, 0.86f));
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.16f), 0.75));
    painter.drawPath(shape);
}

void KWInspector::resizeEvent(QResizeEvent*) {
    content_->setGeometry(rect());
    // Content outside the rounded frame is clipped away.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    // A mask works in whole pixels and also clips the child. It is a fixed region, so it has to be
    // rebuilt for every new size.
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}
