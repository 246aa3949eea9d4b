#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

/// Draws `text` centred in `rect`, truncated in the middle, in the system font of `size`
/// points and regular weight (its digits are of one width), in `color`. Every text of the
/// camera lanes, the time ruler and the clock handle is drawn with it.
void KWLaneText(QPainter& painter, const QString& text, const QColor& color, const QRectF& rect, double size);

/// The same in the medium weight: the texts of the rename strip.
void KWStripText(QPainter& painter, const QString& text, const QColor& color, const QRectF& rect, double size);

/// The lanes' orange for warnings (photos without a time, pause lengths).
QColor KWLaneOrange();
