#pragma once

#include <cstdint>
#include <string_view>

// Counter arithmetic shared by the rename planner and the export engine's numbered names.

/// The number of decimal digits of `n`: 1 for 0-9, 20 for 2^64 - 1.
unsigned KWNumberDigits(std::uint64_t n);

/// True when `text` is non-empty and holds only the ASCII digits "0"-"9"; `value` is then
/// its decimal value, saturating at 2^64 - 1 instead of overflowing (a longer digit string
/// still answers true). False for an empty text or any other character (signs, spaces,
/// other scripts' digits), and `value` is left untouched.
bool KWParseExportNumber(std::string_view text, std::uint64_t& value);
