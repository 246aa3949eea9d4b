/*
 * Paints photos and their file names into a white bitmap, then offers that bitmap as PNG bytes or
 * a one-page PDF; a single-photo preview takes the same resize and PNG path. A sheet is built in a
 * fixed order: geometry, header, then one cell per photo, each picture coming from KWResizeImage,
 * and the first failure discards the whole sheet. Cell positions are reckoned upwards from the
 * bottom edge and flipped with H - y when drawn, because the painter's origin is at the top left.
 * Text is measured and drawn at 72 dots per inch, so font points and sheet pixels agree.
 */
#include "export/KWContactSheet.h"

#include "export/KWExportPipeline.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace {

// A cell holds a picture box of 380 x 276 at its top, 10 pixels clear on either side, and the file
// name in the 60 pixels below it.
constexpr int kCellWidth = 400;
constexpr int kCellHeight = 336;
// 72 dots per inch: a point of the painter's fonts is one pixel of the sheet.
constexpr int kDotsPerMeter = 2835;

// Qt refuses a point size of zero or less, so the floor of 0.5 keeps the size valid after heavy
// shrinking.
QFont sheet_font(double size) {
    QFont font = QGuiApplication::font();
    font.setPointSizeF(std::max(size, 0.5));
    return font;
}

/// Draws `text` centred on x with its baseline at y (both in the sheet's bottom-left
/// coordinates), shrunk to `maximumWidth`.
void draw_text(QPainter& painter, const QString& text, double x, double y, double size, double maximumWidth,
               int height) {
    const double fitted = KWFittedTextSize(sheet_font(size), text, size, maximumWidth);
    const QFont font = sheet_font(fitted);
    painter.setFont(font);
    // Measured again at the fitted size, on the device that is painted, since centring needs the
    // real width and not the maximum.
    const double width = QFontMetricsF(font, painter.device()).horizontalAdvance(text);
    painter.drawText(QPointF(x - width / 2, height - y), text);
}

QString file_name(const std::string& path) {
    return QFileInfo(QFile::decodeName(path.c_str())).fileName();
}

}  // namespace

// Rows are rounded up: 7 photos in 4 columns with a header give (7 + 3) / 4 = 2 rows, so 1600 x
// (80 + 672) = 1600 x 752. The column count is clamped to 3..6 first, which also keeps the
// division from meeting zero.
KWContactSheetGeometry KWContactSheetGeometry::make(size_t count, int columns, bool hasHeader) {
    KWContactSheetGeometry geometry;
    geometry.columns = std::clamp(columns, 3, 6);
    geometry.header = hasHeader ? 80 : 16;
    const size_t rows = (count + size_t(geometry.columns) - 1) / size_t(geometry.columns);
    geometry.width = geometry.columns * kCellWidth;
    geometry.height = geometry.header + int(rows) * kCellHeight;
    return geometry;
}

// The smaller of the two ratios wins, so neither side overflows: 320 x 64 is drawn at 160 x 32. A
// small logo is enlarged as well, 80 x 32 becoming 160 x 64. A logo without area gives an invalid
// size.
QSizeF KWContactSheetLogoSize(const QSize& logo) {
    if (logo.width() <= 0 || logo.height() <= 0) return {};
    const double scale = std::min(160.0 / logo.width(), 64.0 / logo.height());
    return {logo.width() * scale, logo.height() * scale};
}

// The 1 x 1 probe has the sheet's dot density, so text can be measured before any painter exists.
double KWFittedTextSize(const QFont& font, const QString& text, double size, double maximumWidth) {
    QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
    probe.setDotsPerMeterX(kDotsPerMeter);
    probe.setDotsPerMeterY(kDotsPerMeter);
    QFont measured = font;
    // Hinted glyph advances do not scale exactly with the size: shrink again while the
    // text is still wider, so that it always fits.
    double fitted = size;
    // The first pass scales in proportion, so 32 with text twice too wide becomes 16; later passes
    // take a further 1 % off to outrun hinting. Empty text has width 0 and returns at once, before
    // the division. The size from the fourth pass is returned unmeasured.
    for (int pass = 0; pass < 4; ++pass) {
        measured.setPointSizeF(fitted);
        const double width = QFontMetricsF(measured, &probe).horizontalAdvance(text);
        if (width <= maximumWidth || width <= 0) return fitted;
        fitted = fitted * maximumWidth / width * (pass == 0 ? 1.0 : 0.99);
    }
    return fitted;
}

KWResizeOptions KWContactSheetThumbnailRecipe() {
    KWResizeOptions recipe = KWResizeOptions::socialMedia();
    // Matches the width of the picture box in KWRenderContactSheet; change the two together.
    recipe.pixels = 380;
    recipe.copyMetadata = false;
    recipe.thumbnailDecode = true;
    return recipe;
}

KWResizeOptions KWChatPreviewRecipe() {
    KWResizeOptions recipe = KWResizeOptions::socialMedia();
    recipe.copyMetadata = false;
    recipe.pixels = 1600;
    recipe.convertRAW = false;
    return recipe;
}

kw::Result<QImage> KWRenderContactSheet(const KWContactSheetRequest& request) {
    const bool hasLogo = !request.logo.isNull() && request.logo.width() > 0 && request.logo.height() > 0;
    const QString studio = QString::fromStdString(request.studioName);
    const KWContactSheetGeometry g = KWContactSheetGeometry::make(request.paths.size(), request.columns,
                                                                  hasLogo || !studio.isEmpty());
    const int W = g.width;
    const int H = g.height;
    QImage sheet(W, H, QImage::Format_ARGB32_Premultiplied);
    // An empty request still yields a valid header-only bitmap, so it has to be refused
    // explicitly.
    if (sheet.isNull() || request.paths.empty()) return kw::Error{"Cannot create sheet."};
    // Must equal the density of the probe in KWFittedTextSize, or fitted text would come out wider
    // or narrower than measured.
    sheet.setDotsPerMeterX(kDotsPerMeter);
    sheet.setDotsPerMeterY(kDotsPerMeter);
    sheet.setColorSpace(QColorSpace::SRgb);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    if (!painter.isActive()) return kw::Error{"Cannot create sheet."};
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::black);

    if (hasLogo) {
        const QSizeF size = KWContactSheetLogoSize(request.logo.size());
        // Its bottom-left corner at (16, H - 72).
        painter.drawImage(QRectF(16, 72 - size.height(), size.width(), size.height()), request.logo);
    }
    // The logo ends at most at x = 176. Centred text limited to W - 380 leaves 190 pixels free on
    // each side and so cannot touch it; without a logo, 20 on each side is enough.
    if (!studio.isEmpty()) draw_text(painter, studio, W / 2.0, H - 58, 32, hasLogo ? W - 380 : W - 40, H);

    const KWResizeOptions recipe = KWContactSheetThumbnailRecipe();
    for (size_t i = 0; i < request.paths.size(); ++i) {
        // Photos fill row by row: with 4 columns, index 5 lands in column 1 of row 1.
        const int column = int(i % size_t(g.columns));
        const int row = int(i / size_t(g.columns));
        const double x = column * kCellWidth + kCellWidth / 2.0;
        const double top = H - g.header - row * kCellHeight;
        // One photo is rendered per turn and released at the end of it, so the sheet's memory does
        // not grow with decoded pictures.
        kw::Result<kw::imaging::Image> image = KWResizeImage(request.paths[i], recipe);
        if (!image || image->isNull()) {
            painter.end();
            return kw::Error{"Cannot build sheet. Check that all previews are available."};
        }
        const QImage& pixels = image->pixels;
        // Fits the box in both directions: a 200 x 400 portrait gets min(1.9, 0.69) = 0.69 and is
        // drawn 138 x 276. Pictures smaller than the box are enlarged.
        const double scale = std::min(380.0 / pixels.width(), 276.0 / pixels.height());
        const double w = pixels.width() * scale;
        const double h = pixels.height() * scale;
        // 138 is half the box height, so the box starts at the cell's top edge. The name's
        // baseline at 314 leaves 22 pixels for descenders.
        const double centreY = top - 138;
        painter.drawImage(QRectF(x - w / 2, H - (centreY + h / 2), w, h), pixels);
        draw_text(painter, file_name(request.paths[i]), x, top - 314, 22, 380, H);
    }
    painter.end();
    // The white fill made every pixel opaque, so leaving the premultiplied format does not alter
    // colours.
    return sheet.convertToFormat(QImage::Format_RGBA8888);
}

QByteArray KWPNGData(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return {};
    return data;
}

kw::Status KWWriteContactSheetPDF(const QImage& sheet, const QString& path) {
    if (sheet.isNull()) return kw::Error{"Cannot save PDF."};
    // QSaveFile writes beside the target and replaces it in commit(); each return before that
    // leaves an existing file at `path` untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return kw::Error{file.errorString().toStdString()};
    {
        // The inner scope ends the painter and then the writer before commit(), because the PDF is
        // completed only when painting ends.
        QPdfWriter writer(&file);
        // At 72 dots per inch one device unit is one point, so the sheet's pixel rectangle covers
        // the page exactly. ExactMatch keeps Qt from snapping to a similar standard paper size.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(sheet.width(), sheet.height()), QPageSize::Point, {},
                                     QPageSize::ExactMatch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setCreator("Velmor Select");
        writer.setTitle("Contact Sheet");
        QPainter painter(&writer);
        if (!painter.isActive()) {
            file.cancelWriting();
            return kw::Error{"Cannot save PDF."};
        }
        painter.drawImage(QRectF(0, 0, sheet.width(), sheet.height()), sheet);
    }
    if (!file.commit()) return kw::Error{file.errorString().toStdString()};
    return {};
}

kw::Result<QByteArray> KWRenderChatPreview(const std::string& path) {
    kw::Result<kw::imaging::Image> image = KWResizeImage(path, KWChatPreviewRecipe());
    if (!image) return image.take_error();
    // A null picture passes the check above, stays null through the conversion and ends as an
    // empty array, which the next line reports.
    QByteArray png = KWPNGData(image->pixels.convertToFormat(QImage::Format_RGBA8888));
    if (png.isEmpty()) return kw::Error{"Cannot prepare preview."};
    return png;
}
