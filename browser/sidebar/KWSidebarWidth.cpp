#include "browser/sidebar/KWSidebarWidth.h"

#include <algorithm>
#include <cmath>

double KWClampSidebarWidth(double width, double contentWidth) {
    const double limit = std::min(contentWidth - 12 - 12 - 16 - 360, 560.0);
    if (!std::isfinite(width)) width = 0;
    // std::round rounds halves away from zero; the minimum wins over a negative limit.
    return std::round(std::max(std::min(limit, width), 170.0));
}

double KWStoredSidebarWidth(double stored, double contentWidth) {
    return KWClampSidebarWidth(stored == 0 ? KWDefaultSidebarWidth : stored, contentWidth);
}
