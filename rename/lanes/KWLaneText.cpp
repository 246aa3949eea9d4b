/*
 * Holds the text drawing, colours and small conversions that the strip views share, so that they
 * look and behave alike. Both text functions go through one helper and differ in font weight
 * alone.
 */
#include "rename/lanes/KWLaneText.h"

#include "ui/KWControlDrawing.h"

#include <QInputEvent>
#include <QPainter>
#include <QWidget>

namespace {

void drawCentred(QPainter& painter, const QString& text, const QColor& color, const QRectF& rect,
                 const QFont& font) {
    // A rect with no width is skipped, as happens when captions are inset on a narrow pitch.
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

QColor KWLaneWhite(double level, double alpha) {
    const auto value = static_cast<float>(level);
    return QColor::fromRgbF(value, value, value, static_cast<float>(alpha));
}

QString KWLaneFileName(const std::string& path) {
    // "a/b/c.jpg" gives "c.jpg", a path without a slash is returned whole, and one that ends in a
    // slash gives an empty string.
    const auto slash = path.rfind('/');
    return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

double KWEventSeconds(const QInputEvent& event) {
    return static_cast<double>(event.timestamp()) / 1000.0;
}

void KWPrepareStripView(QWidget* view) {
    // Qt does not clear an opaque widget before painting, so the view's paintEvent must fill its
    // whole area.
    view->setAttribute(Qt::WA_OpaquePaintEvent);
    view->setFocusPolicy(Qt::ClickFocus);
    view->setMouseTracking(true);
    view->setCursor(Qt::OpenHandCursor);
}
