#include "rename/lanes/KWLaneText.h"

#include "ui/KWControlDrawing.h"

#include <QPainter>

namespace {

void drawCentred(QPainter& painter, const QString& text, const QColor& color, const QRectF& rect,
                 const QFont& font) {
    if (text.isEmpty() || rect.width() <= 0) return;
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    const QString shown = KWElidedText(text, font, rect.width(), Qt::ElideMiddle);
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, shown);
    painter.restore();
}

}  // namespace

void KWLaneText(QPainter& painter, const QString& text, const QColor& color, const QRectF& rect, double size) {
    drawCentred(painter, text, color, rect, KWSystemFont(size, QFont::Normal));
}

void KWStripText(QPainter& painter, const QString& text, const QColor& color, const QRectF& rect, double size) {
    drawCentred(painter, text, color, rect, KWSystemFont(size, QFont::Medium));
}

QColor KWLaneOrange() {
    return QColor(255, 159, 10);
}
