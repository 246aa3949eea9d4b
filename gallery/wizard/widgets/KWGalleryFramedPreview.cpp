/*
 * Paints a framed photo on a lit wall, back to front, so each layer relies on the ones before it
 * being down already. The setters store a value and ask for a repaint. The paint event then hands
 * the widget, picture and print sizes to KWGalleryFramedLayout and draws the rectangles it
 * returns, flipped from bottom-left to Qt's top-left coordinates. Room, shading, light, frame, mat
 * and photo come first, and the price badge and caption last so that nothing covers them. The room
 * and oak pictures are shared by all previews through function statics.
 */
#include "gallery/wizard/widgets/KWGalleryFramedPreview.h"

#include "gallery/wizard/KWGalleryFramedGeometry.h"
#include "gallery/wizard/widgets/KWGalleryBlur.h"
#include "ui/KWControlDrawing.h"

#include <QFile>
#include <QFontMetricsF>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QRadialGradient>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

QColor rgb(double r, double g, double b, double a = 1) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

struct Stop {
    // Position along the gradient, from 0 at its start to 1 at its end.
    double at;
    QColor colour;
};

// A linear gradient over `rect` (Qt coordinates) at one of the Part's angles: -90 runs from
// the top edge down, 0 from left to right, -45 from the top-left corner to the bottom-right.
QLinearGradient gradient(const QRectF& rect, int angle, std::initializer_list<Stop> stops) {
    QLinearGradient g;
    // Any angle other than -90 and -45 ends up as left to right, so a new angle needs its own
    // branch here.
    if (angle == -90) g = QLinearGradient(rect.topLeft(), rect.bottomLeft());
    else if (angle == -45) g = QLinearGradient(rect.topLeft(), rect.bottomRight());
    else g = QLinearGradient(rect.topLeft(), rect.topRight());
    for (const Stop& stop : stops) g.setColorAt(stop.at, stop.colour);
    return g;
}

// Fills `path` with `brush` over a soft shadow of it: offset by (dx, dy) in bottom-left
// terms (dy < 0 is downwards) and blurred by `blur` points.
void fill_with_shadow(QPainter& painter, const QPainterPath& path, const QBrush& brush, const QColor& shadow,
                      double dx, double dy, double blur) {
    const QRectF bounds = path.boundingRect();
    // The margin gives the blur room to fade out before the mask ends. A blur of 24 gives 36 + 2 =
    // 38 pixels on each side.
    const double pad = std::ceil(blur * 1.5) + 2;
    const QSize size(int(std::ceil(bounds.width() + 2 * pad)), int(std::ceil(bounds.height() + 2 * pad)));
    // An empty or very large mask is skipped: the shape then loses its shadow but is still filled
    // below.
    if (size.width() > 0 && size.height() > 0 && size.width() < 8192 && size.height() < 8192) {
        QImage mask(size, QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        {
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing);
            // Moves the shape so that its bounding box starts at (pad, pad) inside the mask,
            // wherever it lies in the widget.
            p.translate(pad - bounds.x(), pad - bounds.y());
            p.fillPath(path, shadow);
        }
        const QImage soft = KWGalleryGaussianBlur(mask, 1, blur / 2);
        // Undoes the mask's margin and applies the offset. Subtracting dy turns the bottom-left
        // sense into Qt's, so dy = -13 puts the shadow 13 lower on screen.
        painter.drawImage(QPointF(bounds.x() - pad + dx, bounds.y() - pad - dy), soft);
    }
    painter.fillPath(path, brush);
}

QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Converts to premultiplied ARGB once here, so that painting does not have to convert the picture
// again each time. A null image is passed through unchanged.
QImage load_once(const QString& name) {
    QImage image = KWGalleryLoadBundledImage(name);
    if (!image.isNull()) image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return image;
}

}  // namespace

// The name goes in without folder or extension: "room-wood" reads ":/Gallery/room-wood.jpg".
QImage KWGalleryLoadBundledImage(const QString& name) {
    QImageReader reader(QStringLiteral(":/Gallery/%1.jpg").arg(name), "jpeg");
    QImage image = reader.read();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return {};
    return image;
}

const QImage& KWGalleryRoomImage() {
    // The static keeps a failed load too: a null image stays null for the life of the process, and
    // callers must test for it.
    static const QImage image = load_once(QStringLiteral("room-wood"));
    return image;
}

const QImage& KWGalleryOakTexture() {
    static const QImage image = load_once(QStringLiteral("frame-oak"));
    return image;
}

void KWGalleryDrawEllipticalGlow(QPainter* painter, const std::vector<QColor>& colours,
                                 const std::vector<double>& locations, double cx, double cy, double rx, double ry) {
    // Written as !(rx > 1) rather than rx <= 1 so that a NaN radius is turned away as well.
    if (painter == nullptr || !(rx > 1) || !(ry > 1) || colours.size() < 2) return;
    // The gradient is a unit circle at the origin. Translating and scaling the painter below
    // stretches it into the ellipse, as a radial gradient alone only makes circles.
    QRadialGradient glow(QPointF(0, 0), 1);
    glow.setSpread(QGradient::PadSpread);
    for (size_t i = 0; i < colours.size(); ++i) {
        // Colours without a location are spread evenly by index: three colours and no locations
        // give 0, 0.5 and 1.
        const double at = i < locations.size() ? locations[i] : double(i) / double(colours.size() - 1);
        glow.setColorAt(std::clamp(at, 0.0, 1.0), colours[i].toRgb());
    }
    painter->save();
    painter->translate(cx, cy);
    painter->scale(rx, ry);
    const QRectF device(0, 0, painter->device()->width(), painter->device()->height());
    // The fill has to cover the device, but the painter is now in the ellipse's stretched
    // coordinates, so the device rectangle is mapped back through the inverse. The painter's clip
    // still applies.
    painter->fillRect(painter->transform().inverted().mapRect(device), glow);
    painter->restore();
}

KWGalleryFramedPreview::KWGalleryFramedPreview(QWidget* parent) : QWidget(parent) {}

// As in the setters below, update() only schedules a paint, so setting several values in a row
// leads to one repaint with all of them.
void KWGalleryFramedPreview::setImage(const QImage& image) { image_ = image; update(); }
void KWGalleryFramedPreview::setFrameColor(const QString& colour) {
    frameColor_ = colour.isEmpty() ? QStringLiteral("black") : colour;
    update();
}
void KWGalleryFramedPreview::setCaption(const QString& caption) { caption_ = caption; update(); }
void KWGalleryFramedPreview::setPrintWidthCm(double cm) { printWidthCm_ = cm; update(); }
void KWGalleryFramedPreview::setPrintHeightCm(double cm) { printHeightCm_ = cm; update(); }
void KWGalleryFramedPreview::setPriceText(const QString& text) { priceText_ = text; update(); }
void KWGalleryFramedPreview::setOriginalPriceText(const QString& text) { originalPriceText_ = text; update(); }
void KWGalleryFramedPreview::setProfitText(const QString& text) { profitText_ = text; update(); }
void KWGalleryFramedPreview::setNegativeProfit(bool negative) { negativeProfit_ = negative; update(); }

void KWGalleryFramedPreview::paintEvent(QPaintEvent*) {
    const double W = width(), H = height();
    const bool oak = frameColor_ == QLatin1String("oak");
    const bool white = frameColor_ == QLatin1String("white");
    const QImage& room = KWGalleryRoomImage();
    KWGalleryFramedInput input;
    input.viewWidth = W;
    input.viewHeight = H;
    // Zero sizes tell the layout that a picture is missing; the flags it returns then decide which
    // parts are drawn.
    input.roomWidth = room.isNull() ? 0 : room.width();
    input.roomHeight = room.isNull() ? 0 : room.height();
    input.imageWidth = image_.isNull() ? 0 : image_.width();
    input.imageHeight = image_.isNull() ? 0 : image_.height();
    input.printWidthCm = printWidthCm_;
    input.printHeightCm = printHeightCm_;
    const KWGalleryFramedGeometry g = KWGalleryFramedLayout(input);
    if (!g.draws) return;

    // The geometry's bottom-left rectangles in Qt's coordinates.
    auto q = [H](const KWGalleryRect& r) { return QRectF(r.x, H - r.y - r.height, r.width, r.height); };
    // Flips a single height, for the glow centres; a rectangle needs q, which also takes off its
    // own height. With H = 400, a rectangle at y = 100 and 50 high gets its top at 250.
    auto qy = [H](double y) { return H - y; };

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Rounds the corners of everything painted from here on. Later clips must intersect with this
    // one, not replace it.
    painter.setClipPath(rounded(QRectF(0, 0, W, H), 12));

    const QRectF bounds(0, 0, W, H);
    if (g.roomPicture) {
        painter.drawImage(q(g.room), room);
    } else {
        // Without the room picture a plain wall is drawn, brightest above the middle: for H = 400
        // the centre is at 200 - 70 = 130 from the top.
        QRadialGradient wall(QPointF(W / 2, H / 2 - 0.35 * H / 2), std::max(W, H) / 2);
        wall.setColorAt(0, rgb(0.89, 0.87, 0.83));
        wall.setColorAt(0.5, rgb(0.82, 0.79, 0.74));
        wall.setColorAt(1, rgb(0.75, 0.71, 0.65));
        painter.fillRect(bounds, wall);
    }
    // Shades the room or wall, strongest at the top (0.36), weakest at 62% of the way down (0.05)
    // and darker again at the bottom.
    painter.fillRect(bounds, gradient(bounds, -90,
                                      {{0, rgb(0.07, 0.065, 0.058, 0.36)}, {0.28, rgb(0.07, 0.065, 0.058, 0.14)},
                                       {0.62, rgb(0.07, 0.065, 0.058, 0.05)}, {1, rgb(0.06, 0.055, 0.048, 0.24)}}));

    const double L = g.lampLine, F = g.baseLine, cx = g.centerX;
    // A vignette centred just above halfway between base line and lamp line: with F = 100 and L =
    // 300 it sits at 204. Its last colour is not transparent, so the darkening carries on into the
    // corners.
    KWGalleryDrawEllipticalGlow(&painter, {rgb(0, 0, 0, 0), rgb(0.06, 0.055, 0.048, 0.04), rgb(0.06, 0.055, 0.048, 0.22)},
                                {0, 0.62, 1}, cx, qy(F + (L - F) * 0.52), 0.66 * W, 0.66 * H);
    // Three warm glows follow, each smaller, brighter and nearer the lamp: 148, 62 and 12 below
    // its line. They end fully transparent, so they leave no edge, and they come before the frame
    // so that they light only the wall.
    KWGalleryDrawEllipticalGlow(&painter, {rgb(1, 0.965, 0.878, 0.3), rgb(1, 0.933, 0.808, 0.11), rgb(1, 0.933, 0.808, 0)},
                                {0, 0.52, 1}, cx, qy(L - 148), 0.56 * W, 185);
    KWGalleryDrawEllipticalGlow(&painter, {rgb(1, 0.98, 0.925, 0.44), rgb(1, 0.949, 0.839, 0.18), rgb(1, 0.949, 0.839, 0)},
                                {0, 0.46, 1}, cx, qy(L - 62), 156, 96);
    KWGalleryDrawEllipticalGlow(&painter, {rgb(1, 0.992, 0.953, 0.64), rgb(1, 0.965, 0.878, 0.22), rgb(1, 0.965, 0.878, 0)},
                                {0, 0.55, 1}, cx, qy(L - 12), 94, 28);

    // The picture light: its bar, a highlight, and the glowing tube under it.
    const KWGalleryRect bar = g.lightBar;
    painter.fillPath(rounded(q(bar), 2.5), rgb(0.08, 0.075, 0.072, 0.94));
    painter.fillRect(q({bar.x + 2, L + 4.5, bar.width - 4, 1}), rgb(1, 1, 1, 0.14));
    const QRectF tube = q({bar.x + 3, L - 0.5, bar.width - 6, 3});
    // The shadow helper serves as a light here: the shadow colour is a bright warm white, which
    // leaves a halo slightly below the tube.
    fill_with_shadow(painter, rounded(tube, 1.5),
                     gradient(tube, 0, {{0, rgb(1, 0.965, 0.878, 0.25)}, {0.18, rgb(1, 0.98, 0.941, 0.96)},
                                        {0.5, rgb(1, 1, 1, 1)}, {0.82, rgb(1, 0.98, 0.941, 0.96)},
                                        {1, rgb(1, 0.965, 0.878, 0.25)}}),
                     rgb(1, 0.973, 0.91, 0.92), 0, -2.5, 11);

    const QRectF frame = q(g.frame);
    QPainterPath framePath;
    framePath.addRect(frame);
    // The first of two shadows, wide and 13 down, under an opaque dark base. The second pass below
    // adds a tight one, 3 down, that sets the frame close to the wall.
    fill_with_shadow(painter, framePath, rgb(0.08, 0.08, 0.08), rgb(0.05, 0.04, 0.03, 0.4), 0, -13, 24);
    QBrush moulding;
    const QImage& texture = KWGalleryOakTexture();
    if (white) {
        moulding = gradient(frame, -90, {{0, rgb(1, 1, 1)}, {0.5, rgb(0.945, 0.933, 0.91)}, {1, rgb(0.894, 0.878, 0.847)}});
    } else if (oak && !texture.isNull()) {
        // A transparent fill makes the second pass cast only its shadow; the texture is drawn over
        // the frame right after it.
        moulding = Qt::transparent;
    } else if (oak) {
        moulding = gradient(frame, -45,
                            {{0, rgb(0.765, 0.604, 0.412)}, {0.5, rgb(0.659, 0.486, 0.306)}, {1, rgb(0.78, 0.624, 0.431)}});
    } else {
        // Reached by "black" and by any key other than "white" and "oak"; the comparison is
        // case-sensitive.
        moulding = gradient(frame, -90, {{0, rgb(0.16, 0.15, 0.145)}, {0.5, rgb(0.08, 0.075, 0.072)}, {1, rgb(0.05, 0.048, 0.048)}});
    }
    fill_with_shadow(painter, framePath, moulding, rgb(0.04, 0.03, 0.02, 0.3), 0, -3, 6);
    if (oak && !texture.isNull()) {
        painter.drawImage(frame, texture);
        painter.fillRect(frame, gradient(frame, -90, {{0, rgb(1, 0.96, 0.88, 0.1)}, {1, rgb(0, 0, 0, 0.12)}}));
    }
    // A light line along the frame's top edge, where the lamp would catch it. The max keeps the
    // width from going negative on a very narrow frame.
    painter.fillRect(q({g.frame.x + 1, g.frame.top() - 1, std::max(g.frame.width - 2, 0.0), 1}),
                     white ? rgb(1, 1, 1, 0.95) : oak ? rgb(1, 0.95, 0.86, 0.42) : rgb(1, 0.98, 0.94, 0.26));
    painter.setPen(QPen(white ? rgb(0.76, 0.74, 0.7) : oak ? rgb(0.42, 0.3, 0.18, 0.55) : rgb(0.22, 0.21, 0.2, 0.9), 1));
    // No brush stays set from here on, so the later drawRect and drawPath calls, those of the
    // badge and caption included, draw outlines without filling over what is inside.
    painter.setBrush(Qt::NoBrush);
    // A pen 1 wide is centred on its path, so the half-unit inset keeps the whole line inside the
    // frame.
    painter.drawRect(frame.adjusted(0.5, 0.5, -0.5, -0.5));

    const QRectF mat = q(g.mat);
    painter.fillRect(mat, gradient(mat, -90, {{0, rgb(0.98, 0.973, 0.957)}, {1, rgb(0.953, 0.941, 0.918)}}));
    // A thin dark strip at the top of the mat, as if shaded by the frame's edge.
    painter.fillRect(q({g.mat.x, g.mat.top() - 1.5, g.mat.width, 1.5}), rgb(0, 0, 0, 0.12));
    painter.setPen(QPen(rgb(0, 0, 0, 0.12), 1));
    painter.drawRect(mat.adjusted(0.5, 0.5, -0.5, -0.5));

    if (g.window) {
        const QRectF window = q(g.windowRect);
        painter.fillRect(window, Qt::white);
        painter.setPen(QPen(rgb(0, 0, 0, 0.18), 1));
        // Here the half unit goes outwards, so the line lies around the window and takes nothing
        // from it.
        painter.drawRect(window.adjusted(-0.5, -0.5, 0.5, 0.5));
        if (g.photoArea) {
            const QRectF photo = q(g.photo);
            // The dark ground shows when there is no photo to draw, or where the photo does not
            // reach.
            painter.fillRect(photo, rgb(0.12, 0.12, 0.12));
            if (g.photoImage) {
                painter.save();
                // The image rectangle may be larger than the photo area, so the excess is cut off.
                // The restore must follow, or the glare, badge and caption would be clipped to the
                // photo too.
                painter.setClipRect(photo, Qt::IntersectClip);
                painter.drawImage(q(g.imageRect), image_);
                painter.restore();
            }
        }
    }
    if (g.glare) {
        // The glare covers the top 40% of the mat and fades to nothing; painted after the photo,
        // it lies over both like glass.
        const QRectF glare(mat.x(), mat.y(), mat.width(), mat.height() * 0.4);
        painter.fillRect(glare, gradient(glare, -90, {{0, rgb(1, 0.99, 0.96, 0.08)}, {1, rgb(1, 0.99, 0.96, 0)}}));
    }
    paintBadge(painter);
    paintCaption(painter);
}

void KWGalleryFramedPreview::paintBadge(QPainter& painter) {
    // The price carries the badge: without it the profit is not shown either.
    if (priceText_.isEmpty()) return;
    const QFont priceFont = KWMonospacedSystemFont(16.5, QFont::Bold);
    QFont originalFont = KWMonospacedSystemFont(11.5);
    originalFont.setStrikeOut(true);
    const QFont profitFont = KWMonospacedSystemFont(11, QFont::Medium);
    const QFontMetricsF price(priceFont), original(originalFont), profit(profitFont);
    const bool struck = !originalPriceText_.isEmpty();
    const QString gap = QStringLiteral("  ");
    // The gap is measured in the price font here and again when placing the original price; the
    // two must agree or the text no longer ends at the padding.
    const double priceWidth =
        price.horizontalAdvance(priceText_) + (struck ? price.horizontalAdvance(gap) + original.horizontalAdvance(originalPriceText_) : 0);
    const double priceHeight = std::max(price.height(), struck ? original.height() : 0.0);
    const bool profitLine = !profitText_.isEmpty();
    const double profitWidth = profitLine ? profit.horizontalAdvance(profitText_) : 0;
    const double BW = std::ceil(std::max(priceWidth, profitWidth)) + 22;
    const double BH = std::ceil(priceHeight + (profitLine ? profit.height() + 2 : 0)) + 14;
    const QRectF badge(width() - BW - 12, 12, BW, BH);
    const QPainterPath path = rounded(badge, 9);
    painter.fillPath(path, rgb(0.07, 0.068, 0.066, 0.82));
    painter.setPen(QPen(rgb(1, 1, 1, 0.14), 1));
    painter.drawPath(path);

    // Both lines are aligned to the right, 11 inside the badge, each from its own width.
    double x = badge.right() - 11 - priceWidth;
    const double priceBaseline = badge.top() + 7 + price.ascent();
    painter.setFont(priceFont);
    painter.setPen(Qt::white);
    painter.drawText(QPointF(x, priceBaseline), priceText_);
    if (struck) {
        x += price.horizontalAdvance(priceText_) + price.horizontalAdvance(gap);
        painter.setFont(originalFont);
        painter.setPen(rgb(1, 1, 1, 0.5));
        // Uses the price's baseline, so the smaller struck-out text stands on the same line.
        painter.drawText(QPointF(x, priceBaseline), originalPriceText_);
    }
    if (profitLine) {
        painter.setFont(profitFont);
        // The colour follows the flag alone; the text is not examined for a sign, so the caller
        // must set both together.
        painter.setPen(negativeProfit_ ? rgb(1, 0.41, 0.38) : rgb(0.188, 0.82, 0.345));
        painter.drawText(QPointF(badge.right() - 11 - profitWidth, badge.bottom() - 7 - profit.descent()), profitText_);
    }
}

void KWGalleryFramedPreview::paintCaption(QPainter& painter) {
    if (caption_.isEmpty()) return;
    const QFont font = KWSystemFont(11.5, QFont::Medium);
    const QFontMetricsF metrics(font);
    const double w = std::ceil(metrics.horizontalAdvance(caption_)) + 18;
    const double h = std::ceil(metrics.height()) + 8;
    // Sits 12 from the left and bottom edges and grows with the text, which is neither wrapped nor
    // shortened.
    const QRectF pill(12, height() - 12 - h, w, h);
    const QPainterPath path = rounded(pill, 7);
    painter.fillPath(path, rgb(0.07, 0.068, 0.066, 0.76));
    painter.setPen(QPen(rgb(1, 1, 1, 0.14), 1));
    painter.drawPath(path);
    painter.setFont(font);
    painter.setPen(rgb(0.953, 0.937, 0.91, 0.95));
    // 21 is the pill's 12 plus half of the 18 added to its width; 16 is 12 plus half of the 8
    // added to its height. Change them together.
    painter.drawText(QPointF(21, height() - 16 - metrics.descent()), caption_);
}
