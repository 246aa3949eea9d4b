#pragma once

/// Now, in seconds since the reference date 1 January 2001 00:00 UTC (the time base of
/// the application's notices, interactions and stored dates). Any thread.
double KWTimeIntervalSinceReferenceDate();

/// Seconds between the Unix epoch and the reference date.
inline constexpr double KWReferenceDateUnixSeconds = 978307200.0;

/// Seconds on the monotonic clock (since the system started): the time base of coasting,
/// pending labels and background pacing. Any thread.
double KWSystemUptime();
