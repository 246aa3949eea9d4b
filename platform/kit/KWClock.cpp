/*
 * Reads the steady clock for intervals and the system clock for dates, both as fractional seconds
 * in a double.
 */
#include "platform/kit/KWClock.h"

#include <chrono>

double KWSystemUptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double KWTimeIntervalSinceReferenceDate() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - KWReferenceDateUnixSeconds;
}
