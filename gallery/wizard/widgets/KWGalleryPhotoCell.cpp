/*
 * Lays out and paints one photo card, and builds the menu of its actions. The rectangles are fixed
 * in the coordinates of a cell at the origin, and paint() moves the painter to the real cell, so
 * painting and the two rectangle functions share the same numbers. The marks badge is measured
 * with the same two fonts that draw it. Nothing is kept between calls: a cell's look follows from
 * its content and the selected flag.
 */
#include "gallery/wizard/widgets/KWGalleryPhotoCell.h"

#include "gallery/wizard/KWGalleryPhotos.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControlDrawing.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace {

// The cell's parts in top-left coordinates of a 122 x 124 cell.
const QRect kWell(6, 6, 110, 92);
// Two points inside the well on each side, so a rim of the well shows around even a picture that
// fills this area.
const QRect kImage(8, 8, 106, 88);
const QRect kName(6, 103, 110, 16);
const QRect kCoverBadge(10, 11, 42, 17);
// The badge is 17 high and ends 30 above the cell's bottom: it covers 77 to 94, just inside the
// well, which ends at 98.
constexpr int kMarksBadgeTop = 124 - 30 - 17;

QColor srgb(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

QFont check_font() { return KWSystemFont(10.5, QFont::Bold); }
QFont stars_font() { return KWSystemFont(10.2, QFont::DemiBold); }

// The check and the stars have different fonts, so each is measured in its own. Changing a font
// here changes the badge's width and the text's position together.
double badge_text_width(const KWGalleryMarksBadge& badge) {
    return QFontMetricsF(check_font()).horizontalAdvance(QString::fromStdString(badge.check)) +
           QFontMetricsF(stars_font()).horizontalAdvance(QString::fromStdString(badge.stars));
}

// The offsets 17 and 13 are half the frame's 34 x 26, which centres it. The brush is off, so the
// hill stays an open line and is not filled.
void paint_placeholder(QPainter& painter, const QRect& well) {
    // The photo symbol: a frame with a sun and a hill, in the well's middle.
    const QRectF frame(well.center().x() - 17, well.center().y() - 13, 34, 26);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.32f), 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 4, 4);
    painter.drawEllipse(QPointF(frame.left() + 10, frame.top() + 8), 3, 3);
    QPainterPath hill;
    hill.moveTo(frame.left() + 4, frame.bottom() - 4);
    hill.lineTo(frame.left() + 14, frame.bottom() - 13);
    hill.lineTo(frame.left() + 21, frame.bottom() - 7);
    hill.lineTo(frame.left() + 25, frame.bottom() - 10);
    hill.lineTo(frame.right() - 4, frame.bottom() - 4);
    painter.drawPath(hill);
}

}  // namespace

namespace KWGalleryPhotoCell {

// A null image gets the whole image area. Others are scaled to fit and centred: 300 x 150 becomes
// 106 x 53 at x 8, y 8 + (88 - 53) / 2 = 25. Small images are enlarged too.
QRect imageRect(const QImage& image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return kImage;
    QSize size = image.size();
    size.scale(kImage.size(), Qt::KeepAspectRatio);
    return QRect(kImage.x() + (kImage.width() - size.width()) / 2, kImage.y() + (kImage.height() - size.height()) / 2,
                 size.width(), size.height());
}

QRect marksBadgeRect(const KWGalleryPhotoCellContent& content) {
    const KWGalleryMarksBadge badge = KWGalleryMarksBadgeFor(content.picked, content.rating);
    if (!badge.visible) return {};
    int width = 0;
    // The call also fills in `width`, so it has to come before the rectangle is built. The local
    // name hides the cell's own width constant.
    const int x = KWGalleryMarksBadgeX(badge_text_width(badge), width);
    return QRect(x, kMarksBadgeTop, width, 17);
}

QString accessibleLabel(const KWGalleryPhotoCellContent& content) {
    return QString::fromStdString(KWGalleryPhotoCellLabel(content.name, content.cover, content.picked, content.rating));
}

void paint(QPainter& painter, const QRect& cell, const KWGalleryPhotoCellContent& content, bool selected) {
    painter.save();
    painter.translate(cell.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    const QRectF tile(0, 0, width, height);
    // The outline is inset by half the border, because a pen draws to both sides of its path. With
    // a border of 2 the path lies 1 inside and the stroke stays within the cell.
    const double border = selected ? 2 : 1;
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile.adjusted(border / 2, border / 2, -border / 2, -border / 2), 8, 8);
    painter.fillPath(tilePath, selected ? srgb(0.133, 0.196, 0.29) : srgb(0.161, 0.161, 0.169));
    painter.setPen(QPen(selected ? KWAccentBlue() : QColor::fromRgbF(1, 1, 1, 0.07f), border));
    painter.drawPath(tilePath);

    QPainterPath wellPath;
    wellPath.addRoundedRect(QRectF(kWell), 5, 5);
    painter.fillPath(wellPath, srgb(0.08, 0.08, 0.085));
    // The inner save limits the rounded clip to the picture. Without the restore after it, the
    // name, which lies below the well, would be clipped away.
    painter.save();
    painter.setClipPath(wellPath);
    if (content.image.isNull()) paint_placeholder(painter, kWell);
    else painter.drawImage(imageRect(content.image), content.image);
    painter.restore();

    // The font is set before the name is shortened, since the painter's metrics measure with the
    // current font.
    painter.setFont(KWSystemFont(10.5));
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.68f));
    const QString name = QString::fromStdString(content.name);
    painter.drawText(kName, Qt::AlignHCenter | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(name, Qt::ElideMiddle, kName.width()));

    if (content.cover) {
        QPainterPath badge;
        badge.addRoundedRect(QRectF(kCoverBadge), 5, 5);
        painter.fillPath(badge, KWAccentBlue());
        painter.setFont(KWSystemFont(10, QFont::DemiBold));
        painter.setPen(Qt::white);
        painter.drawText(kCoverBadge, Qt::AlignCenter, QStringLiteral("Cover"));
    }

    const KWGalleryMarksBadge marks = KWGalleryMarksBadgeFor(content.picked, content.rating);
    if (marks.visible) {
        const QRect box = marksBadgeRect(content);
        QPainterPath badge;
        badge.addRoundedRect(QRectF(box), 4, 4);
        painter.fillPath(badge, srgb(0.05, 0.05, 0.06, 0.84));
        const QString check = QString::fromStdString(marks.check);
        const QString stars = QString::fromStdString(marks.stars);
        const double checkWidth = QFontMetricsF(check_font()).horizontalAdvance(check);
        const double textWidth = badge_text_width(marks);
        // Check and stars are centred as one run: 30 of text in a box of 40 starts 5 from its left
        // edge. `x` then moves on by the check's width.
        double x = box.x() + (box.width() - textWidth) / 2;
        const QRectF line(0, box.y(), 0, box.height());
        if (!check.isEmpty()) {
            painter.setFont(check_font());
            painter.setPen(srgb(0.188, 0.820, 0.345));
            painter.drawText(QRectF(x, line.y(), checkWidth + 1, line.height()), Qt::AlignLeft | Qt::AlignVCenter, check);
            x += checkWidth;
        }
        if (!stars.isEmpty()) {
            painter.setFont(stars_font());
            painter.setPen(srgb(1.0, 0.84, 0.04));
            // QRect::right() is one less than the real edge, so the 1 added here lets the stars
            // use the box's full width.
            painter.drawText(QRectF(x, line.y(), box.right() - x + 1, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                             stars);
        }
    }
    painter.restore();
}

// Each item keeps its own copy of the action and the word, so neither has to outlive this call.
// The menu is the connections' context, so they end with it.
QMenu* photoMenu(QWidget* parent, std::function<void(const std::string& word)> action) {
    auto* menu = new QMenu(parent);
    KWMenuFollowsParentAppearance(menu);
    for (const MenuItem& item : menuItems) {
        const std::string word = item.word;
        QObject::connect(menu->addAction(QString::fromUtf8(item.title)), &QAction::triggered, menu, [action, word] {
            if (action) action(word);
        });
    }
    return menu;
}

}  // namespace KWGalleryPhotoCell
