#pragma once

#include "platform/kit/KWGeometry.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

class QLabel;
class QPainter;
class QWidget;

/// The system font at `size` points (device-independent pixels, as the layouts count
/// them) with `weight`.
QFont KWSystemFont(double size, QFont::Weight weight = QFont::Normal);
/// The monospaced system font.
QFont KWMonospacedSystemFont(double size, QFont::Weight weight = QFont::Normal);
/// The font `family` when installed, else the system font; same size and weight.
QFont KWFontNamed(const QString& family, double size, QFont::Weight weight = QFont::Normal);

/// An image a control draws: a bitmap that keeps its colours, or a symbol (vector
/// artwork drawn in one tint colour).
struct KWImage {
    QImage bitmap;
    QByteArray symbolSVG;

    bool isSymbol() const { return !symbolSVG.isEmpty(); }
    bool isNull() const { return bitmap.isNull() && symbolSVG.isEmpty(); }
};

/// The application's symbol named `name` ("chevron.down", "arrow.up.right", ...), or a
/// null image when there is none.
KWImage KWSymbolImage(const QString& name);

/// `image` rendered at `size` device pixels: a symbol filled with `tint`, a bitmap scaled.
QImage KWRenderImage(const KWImage& image, const QSize& size, const QColor& tint);

/// Fills the control's rounded surface (corner radius 6) over `rect` and answers the text
/// colour to use on it (the rules of KWSurfaceColor and KWSurfaceTextColor, in the
/// control's appearance).
QColor KWDrawButtonSurface(QPainter& painter, const QWidget* control,
                           const std::optional<QColor>& fill, bool pressed, const QRectF& rect);

/// Draws `image` over `rect`, a symbol tinted with `tint`, a bitmap in its own colours.
void KWDrawButtonImage(QPainter& painter, const KWImage& image, const QColor& tint,
                       const QWidget* control, const QRectF& rect);

/// Draws a one-line title vertically centred in `rect` (Qt coordinates), in the system font
/// of size 13, medium, truncated at the tail. Nothing for an empty title or rectangle.
void KWDrawButtonTitle(QPainter& painter, const QString& title, const QColor& color,
                       Qt::Alignment alignment, const QRectF& rect);

/// Draws `text` from the top of the rectangle (x, y, width, height) in the painter's (top
/// left) coordinates: one line, truncated in the middle, the system font of `size`
/// (medium weight when `medium`), in `color`, aligned horizontally by `alignment`.
void KWText(QPainter& painter, const QString& text, const QColor& color, Qt::Alignment alignment,
            bool medium, double x, double y, double width, double height, double size);

/// `text` shortened to `width` in `font`, with the ellipsis at `mode`.
QString KWElidedText(const QString& text, const QFont& font, double width, Qt::TextElideMode mode);

/// `font` unchanged when `text` fits `width` in it; otherwise narrowed until it fits:
/// condensed down to 75 % width, then a pixel smaller at a time down to three quarters of
/// its size. A text that fits in none of these gets the narrowest (callers elide then).
/// Fixed geometry sized for narrower system fonts keeps its whole labels this way.
QFont KWFittingFont(QFont font, const QString& text, double width);

/// The height a wrapping label needs at `width` (measured at max(width, 1)), rounded up
/// to a whole point, plus 2.
double KWWrappedLabelHeight(const QLabel* label, double width);
