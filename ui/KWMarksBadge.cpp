/*
 * Places and paints a small label badge at the lower right of a rectangle; drawing takes its
 * geometry from the frame function, so both agree on when there is nothing to show.
 */
#include "ui/KWMarksBadge.h"

#include "ui/KWControlDrawing.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <algorithm>

KWRect KWMarksBadgeFrame(const std::string& label, bool flipped, const KWRect& rect) {
    if (label.empty() || rect.width < 20 || rect.height < 20) return {};
    // Counts UTF-16 units, not the bytes of the UTF-8 string. Three units in a rectangle from x =
    // 0 and 200 wide give a width of min(45, 192) = 45 and a left edge at 200 - 4 - 45 = 151.
    const double units = static_cast<double>(QString::fromStdString(label).size());
    const double width = std::min(11 * units + 12, rect.width - 8);
    const double height = 19;
    const double x = rect.maxX() - 4 - width;
    const double y = flipped ? rect.maxY() - 4 - height : rect.y + 4;
    return {x, y, width, height};
}

void KWDrawMarks(QPainter& painter, const std::string& label, bool flipped, const KWRect& rect,
                 double containerHeight) {
    const KWRect frame = KWMarksBadgeFrame(label, flipped, rect);
    if (frame.width <= 0 || frame.height <= 0) return;
    // containerHeight matters only for bottom-left input, which has to be turned over for the
    // painter.
    const QRectF badge = flipped ? QRectF(frame.x, frame.y, frame.width, frame.height)
                                 : KWFlipRect(frame, containerHeight);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(badge, 4, 4);
    painter.fillPath(shape, QColor::fromRgbF(0.08f, 0.08f, 0.08f, 0.88f));
    const QRectF text = badge.adjusted(3, 2, -3, -2);
    KWText(painter, QString::fromStdString(label), Qt::white, Qt::AlignHCenter, true, text.x(), text.y(),
           text.width(), text.height(), 12);
    painter.restore();
}
