#pragma once

// The sidebar width rule, shared by the sidebar's divider and the browser's arrangement.

/// The sidebar's default width in points, used when "sidebarWidth" reads 0.
inline constexpr double KWDefaultSidebarWidth = 265;

/// The sidebar width for a requested `width` in a content view `contentWidth` wide: at
/// most min(content width - 400, 560) (the margins and at least 360 points of grid), at
/// least 170 (which wins in a narrow window), rounded to the nearest point (halves away
/// from zero). A non-finite request counts as 0.
double KWClampSidebarWidth(double width, double contentWidth);

/// The width to apply for the stored "sidebarWidth" value: the default 265 when it reads 0,
/// then clamped as above.
double KWStoredSidebarWidth(double stored, double contentWidth);
