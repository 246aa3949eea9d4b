/*
 * Counts the decimal digits of a 64-bit number and parses digit-only text into one.
 */
#include "export/KWExportNumbers.h"

#include <limits>

unsigned KWNumberDigits(std::uint64_t n) {
    unsigned digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

bool KWParseExportNumber(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so nothing wraps: 18446744073709551615 still fits, a final 6
        // saturates, and later digits stay saturated.
        v = (v > (kMax - digit) / 10) ? kMax : v * 10 + digit;
    }
    value = v;
    return true;
}
