#pragma once

/// Now, in seconds since the reference date 1 January 2001 00:00 UTC (the time base of
/// the application's notices, interactions and stored dates). Any thread.
double KWTimeIntervalSinceReferenceDate();

/// Seconds of the system's monotonic clock (uptime, never set back): the time base of
/// coasting and of the thumbnail work's pacing. Any thread.
double KWSystemUptime();

/// Seconds between the Unix epoch and the reference date.
inline constexpr double KWReferenceDateUnixSeconds = 978307200.0;
