#pragma once

#include "platform/kit/KWGeometry.h"

#include <string>

class QPainter;

/// Where the marks badge of `label` sits in `rect`: min(11 x label length in UTF-16 units
/// + 12, rect width - 8) wide and 19 high, its right edge 4 points inside the rectangle's
/// and its lower edge 4 points above the rectangle's bottom. `flipped` tells the
/// coordinate system of `rect` and of the answer: true for y downwards (Qt's), false for
/// the application's bottom-left geometry. The zero rectangle when nothing is drawn (empty
/// label, or a rectangle less than 20 points wide or high).
KWRect KWMarksBadgeFrame(const std::string& label, bool flipped, const KWRect& rect);

/// Draws the badge: a rounded rectangle (radius 4) of white 0.08 at opacity 0.88 with the
/// label in white, centred, medium weight, 12 points, inset 3 by 2. With `flipped`, `rect`
/// is in the painter's coordinates; otherwise it is in bottom-left coordinates of a
/// surface `containerHeight` points high. Main thread only.
void KWDrawMarks(QPainter& painter, const std::string& label, bool flipped, const KWRect& rect,
                 double containerHeight = 0);
