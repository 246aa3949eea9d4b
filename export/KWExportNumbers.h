#pragma once

#include <cstdint>
#include <string_view>

// Counter arithmetic of numbered export names (also what the rename planner numbers with).

/// The number of decimal digits of n: 1 for 0-9, 20 for 2^64 - 1.
unsigned KWNumberDigits(std::uint64_t n);

/// True when `text` is non-empty and only ASCII digits "0"-"9"; `value` is then its decimal
/// value, saturating at 2^64 - 1. False for anything else (signs, spaces, other digits),
/// leaving `value` untouched.
bool KWParseExportNumber(std::string_view text, std::uint64_t& value);
