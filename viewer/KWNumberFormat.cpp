/*
 * Formats doubles with std::to_chars, which ignores the locale, and answers an empty string when
 * the text does not fit the buffer.
 */
#include "viewer/KWNumberFormat.h"

#include <charconv>
#include <cmath>

namespace kw_number_format {

std::string general(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                   std::chars_format::general, 6);
    if (ec != std::errc()) return {};
    return std::string(buffer, end);
}

std::string fixed(double value, int decimals) {
    // 310 integer digits cover the largest double; the fraction adds `decimals`.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                   std::chars_format::fixed, decimals);
    // The largest double takes 309 digits; with sign and point, 89 decimals still fit in 400
    // characters.
    if (ec != std::errc()) return {};
    return std::string(buffer, end);
}

}  // namespace kw_number_format
