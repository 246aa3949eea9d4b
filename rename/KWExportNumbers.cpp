/*
 * Counts decimal digits by repeated division and reads digit strings back by accumulation, both
 * over the full unsigned 64-bit range.
 */
#include "rename/KWExportNumbers.h"

#include <limits>

unsigned KWNumberDigits(std::uint64_t n) {
    // Starting at 1 gives 0 its one digit; 100 becomes 10, then 1, giving 3.
    unsigned digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

bool KWParseExportNumber(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        // The limit is tested before multiplying, as the product would wrap: after
        // 1844674407370955161 a 5 still fits, a 6 saturates.
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Once saturated the value stays there; the rest is only checked for digits.
        result = result > (most - digit) / 10 ? most : result * 10 + digit;
    }
    value = result;
    return true;
}
