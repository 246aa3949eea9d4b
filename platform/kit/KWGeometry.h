#pragma once

#include <QRect>
#include <QRectF>

#include <string>
#include <vector>

class QWidget;

/// A rectangle in the application's own geometry: origin at the bottom left, y upwards,
/// in points (device-independent pixels). Layout code computes in these coordinates and
/// converts once, with the flip helpers below, to Qt's top-left coordinates.
struct KWRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double area() const { return width * height; }
    bool operator==(const KWRect&) const = default;
};

/// The intersection of two rectangles; the zero rectangle when they do not overlap.
KWRect KWIntersection(const KWRect& a, const KWRect& b);

/// `rect`, given in a container of height `containerHeight` with its origin at the bottom
/// left, in the container's top-left coordinates.
QRectF KWFlipRect(const KWRect& rect, double containerHeight);

/// The inverse of KWFlipRect.
KWRect KWUnflipRect(const QRectF& rect, double containerHeight);

/// Places `child` at `frame`, given in its parent's bottom-left coordinates; the parent
/// must already have its final height. Main thread only.
void KWPlace(QWidget* child, const KWRect& frame);

/// Screen coordinates: the application's screen rectangles have their origin at the
/// bottom left of the primary display with y upwards; Qt's global coordinates have it at
/// the top left of the primary display with y downwards. `primaryHeight` is the full
/// height of the primary display.
KWRect KWScreenRectFromQt(const QRect& rect, double primaryHeight);
QRect KWQtRectFromScreen(const KWRect& rect, double primaryHeight);

/// The full height of the primary display, 0 without one. Main thread only.
double KWPrimaryScreenHeight();

/// The visible frames (the part not covered by panels) of every attached display, the
/// primary display first and the others in Qt's order, in screen coordinates. Main thread
/// only.
std::vector<KWRect> KWVisibleScreenFrames();

/// The rectangle's text form, "{{x, y}, {width, height}}" with each number in its
/// shortest round-trip decimal form ("{{100, 120}, {1180, 780}}").
std::string KWStringFromRect(const KWRect& rect);

/// Reads the text form leniently, as the settings have always been read: the first four
/// numbers found in the text, in order, are x, y, width and height; missing numbers are 0,
/// so a text without numbers gives the zero rectangle.
KWRect KWRectFromString(const std::string& text);
