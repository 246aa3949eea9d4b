#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

#include <string>

class QInputEvent;
class QPainter;
class QWidget;

/// Draws `text` centred in `rect`, truncated in the middle, in the system font of `size`
/// points and regular weight (its digits are of one width), in `color`. Every text of the
/// camera lanes, the time ruler and the clock handle is drawn with it.
void KWLaneText(QPainter& painter, const QString& text, const QColor& color, const QRectF& rect, double size);

/// The same in the medium weight: the texts of the rename strip.
void KWStripText(QPainter& painter, const QString& text, const QColor& color, const QRectF& rect, double size);

/// The lanes' orange for warnings (photos without a time, pause lengths).
QColor KWLaneOrange();

/// White at `level` (0-1) with `alpha`: the grey levels the lanes are drawn in.
QColor KWLaneWhite(double level, double alpha = 1);

/// The last component of `path`, for captions and lists.
QString KWLaneFileName(const std::string& path);

/// An input event's time in seconds (the time base the filmstrip motion samples in).
double KWEventSeconds(const QInputEvent& event);

/// What every strip view (lanes, ruler, rename strip) is: opaque, focused by a click,
/// tracking the pointer without a button, with the open-hand cursor.
void KWPrepareStripView(QWidget* view);
