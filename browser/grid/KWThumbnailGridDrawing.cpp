/*
 * Paints the whole grid in one pass, taking the content from the source and the geometry from the
 * pass. The empty-list message or the cells go over the background, and the rubber band goes over
 * both. Each cell is painted back to front: list selection, thumbnail or placeholder, selection
 * ring, copy dot, marks, name, cut veil. The dot and the list badge narrow the label rectangle
 * that the name is then drawn in, so those steps must keep their order.
 */
#include "browser/grid/KWThumbnailGridDrawing.h"

#include "ui/KWMarksBadge.h"
#include "browser/thumbnails/KWThumbnailRenditions.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControlDrawing.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kInset = 4;
constexpr double kPlaceholderWhite = 0.12;

QColor white(double level, double alpha = 1.0) {
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

QColor accent(double alpha = 1.0) {
    QColor color = KWAccentBlue();
    color.setAlphaF(float(alpha));
    return color;
}

QColor secondary() { return KWSecondaryLabelColor(KWAppearance::dark); }

void fill_rounded(QPainter& painter, const QRectF& rect, double radius, const QColor& color) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}

void draw_centred(QPainter& painter, const QString& text, const QRectF& rect, double size,
                  const QColor& color, bool vertically) {
    // Insetting a small rectangle can make it negative: the empty-list message takes 40 off the
    // width, so a view 30 wide arrives here as -10 and draws nothing.
    if (text.isEmpty() || rect.width() <= 0 || rect.height() <= 0) return;
    painter.save();
    const QFont font = KWSystemFont(size);
    painter.setFont(font);
    painter.setPen(color);
    const int flags = int(Qt::AlignHCenter | (vertically ? Qt::AlignVCenter : Qt::AlignTop)) | Qt::TextSingleLine;
    painter.drawText(rect, flags, KWElidedText(text, font, rect.width(), Qt::ElideMiddle));
    painter.restore();
}

std::string file_name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void draw_cell(QPainter& painter, KWGridSource& source, const KWGridDrawPass& pass, std::size_t index,
               const std::string& path, bool& firstCell) {
    const KWGridLayout& layout = pass.layout;
    const bool list = layout.listMode();
    const bool selected = source.selection().count(index) > 0;
    // This must pick the same rectangle as the dirty test in the calling loop, or cells would be
    // painted where they were not tested.
    const QRectF cell = pass.cellRect ? pass.cellRect(index) : KWGridCellRect(layout, index);

    if (list && selected) fill_rounded(painter, cell, 4, accent(0.28));

    const QRectF box = KWGridThumbnailBox(layout, cell);
    KWThumbnailRenditions* renditions = source.renditions();
    // The box size depends on the layout alone, so the first cell painted reports it for the whole
    // pass. The flag belongs to the caller and is cleared even without a rendition cache.
    if (firstCell) {
        firstCell = false;
        if (renditions)
            renditions->noteGridBox(painter, box, source.fillThumbnails(), kInset, kPlaceholderWhite, pass.view);
    }

    if (KWThumbnailImage image = source.thumbnailForPath(path)) {
        if (renditions) {
            renditions->drawImage(painter, image, &path, box, source.fillThumbnails(), kInset, kPlaceholderWhite, 0,
                                  pass.view);
        } else {
            fill_rounded(painter, box, 7, white(kPlaceholderWhite));
            KWDrawThumbnail(painter, *image, source.fillThumbnails(), box, kInset);
        }
    } else {
        fill_rounded(painter, box, 7, white(kPlaceholderWhite));
        const char* label = nullptr;
        // A failed path takes precedence over a pending one; a path that is neither leaves the
        // placeholder blank.
        if (source.failed().count(path)) {
            label = KWGridNoPreviewText;
        } else if (source.showsPendingLabelForPath(path)) {
            label = KWGridPendingText;
        }
        if (label)
            draw_centred(painter, QString::fromUtf8(label),
                         QRectF(box.x(), box.y() + box.height() / 2 - 10, box.width(), 20), 12, secondary(), true);
        // The request is repeated on every paint of a cell that still has no thumbnail, failed
        // paths included, so the source must expect the same index again.
        source.requestThumbnail(std::ptrdiff_t(index));
    }

    if (!list && selected) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPen pen(accent());
        pen.setWidthF(3);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The outline lies 2 outside the box and the pen is 3 wide, so the ring covers 0.5 to 3.5
        // outside it and leaves the picture uncovered. Radius 9 is the placeholder's 7 plus that
        // offset.
        painter.drawRoundedRect(box.adjusted(-2, -2, 2, 2), 9, 9);
        painter.restore();
    }

    // In the list the thumbnail ends at x + 32, so the text starts 12 after it; a 232-wide cell
    // leaves 232 - 58 = 174 for the label. In the grid the line ends at size + 25, inside the cell
    // height of size + 28.
    QRectF label = list ? QRectF(cell.x() + 44, cell.y() + 9, cell.width() - 58, 19)
                        : QRectF(cell.x(), box.y() + box.height() + 7, cell.width(), 18);
    const double textSize = list ? 12 : 11;

    if (source.isCopiedPath(path)) {
        const QFont font = KWSystemFont(textSize, selected ? QFont::Medium : QFont::Normal);
        const double measured = std::ceil(QFontMetricsF(font).horizontalAdvance(QString::fromStdString(file_name_of(path))));
        // The 12 set aside holds the 6-wide dot and a gap of 6; the inner clamp keeps a very
        // narrow label from giving a negative width.
        const double nameWidth = std::min(std::max(label.width() - 12, 0.0), measured);
        // Dot and name are centred as one group: with a label of 180 and a name of 100 the shift
        // is 34, so the dot starts at 34 and the name runs from 46 to 146, leaving 34 on the
        // right.
        if (!list) label.moveLeft(label.x() + (label.width() - nameWidth - 12) / 2);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0.25f, 1.0f, 0.4f));
        painter.drawEllipse(QRectF(label.x(), label.y() + 4, 6, 6));
        painter.restore();
        const double newWidth = list ? label.width() - 12 : nameWidth;
        label = QRectF(label.x() + 12, label.y(), std::max(newWidth, 0.0), label.height());
    }

    const std::string badge = source.marksLabelForPath(path);
    if (!badge.empty()) {
        if (!list) {
            KWDrawMarks(painter, badge, true, KWRect{box.x(), box.y(), box.width(), box.height()});
        } else {
            // The width is estimated from UTF-16 units, not measured: 3 units give 41, while 7
            // would give 85 and are capped at 80.
            const double units = double(QString::fromStdString(badge).size());
            const double width = std::min(units * 11 + 8, 80.0);
            KWText(painter, QString::fromStdString(badge), Qt::white, Qt::AlignHCenter, true,
                   label.x() + label.width() - width, label.y(), width, 19, 11);
            // The badge takes the right end of the line, so the name is elided before it instead
            // of running beneath it.
            label.setWidth(std::max(label.width() - width, 0.0));
        }
    }

    KWText(painter, QString::fromStdString(source.displayNameForPath(path)), selected ? QColor(Qt::white) : secondary(),
           list ? Qt::AlignLeft : Qt::AlignHCenter, selected, label.x(), label.y(), label.width(), label.height(),
           textSize);

    // Drawn last so that the half-transparent veil, in the background's grey, dims the name and
    // marks as well as the picture.
    if (source.isCutPath(path)) {
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.fillRect(cell, white(0.08, 0.5));
        painter.restore();
    }
}

}  // namespace

void KWDrawThumbnailGrid(QPainter& painter, KWGridSource& source, const KWGridDrawPass& pass) {
    painter.fillRect(pass.dirty, white(0.08));

    const std::vector<std::string>& paths = source.paths();
    if (paths.empty()) {
        // Reading is tested first because a list still being read is empty too, and would
        // otherwise claim that the folder has no photos.
        const char* message = source.readingFolder()       ? KWGridReadingText
                              : source.marksFilterActive() ? KWGridNoMatchText
                                                           : KWGridNoPhotosText;
        draw_centred(painter, QString::fromUtf8(message), pass.visible.adjusted(20, 40, -20, -40), 13, secondary(),
                     true);
    } else {
        // The layout may lag one list change behind; only indexes of the current list draw.
        KWGridLayout layout = pass.layout;
        layout.count = std::min(layout.count, paths.size());
        KWGridDrawPass current = pass;
        current.layout = layout;
        // A range supplied by the pass is not limited by the clamped count, which is why the loop
        // also checks against the list size.
        const auto [first, last] = pass.visibleRange ? pass.visibleRange() : KWGridVisibleRange(layout, pass.visible);
        bool firstCell = true;
        for (std::size_t index = first; index < last && index < paths.size(); ++index) {
            const QRectF cell = pass.cellRect ? pass.cellRect(index) : KWGridCellRect(layout, index);
            // Skipped cells ask for no thumbnail and leave firstCell set for the first cell really
            // painted.
            if (!cell.intersects(pass.dirty)) continue;
            draw_cell(painter, source, current, index, paths[index], firstCell);
        }
    }

    if (pass.rubberBand) {
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.fillRect(pass.selectionRect, accent(0.16));
        painter.setPen(accent());
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(pass.selectionRect);
        painter.restore();
    }
}
