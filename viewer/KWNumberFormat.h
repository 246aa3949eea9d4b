#pragma once

#include <string>

/// Locale-independent number texts for display strings. The process locale may use a
/// decimal comma once a Qt application sets it; these always write "." like the fixed
/// English texts around them.
namespace kw_number_format {

/// printf "%g" of `value` (six significant digits, trailing zeros dropped).
std::string general(double value);

/// printf "%.<decimals>f" of `value`, correctly rounded from its exact binary value.
std::string fixed(double value, int decimals);

}  // namespace kw_number_format
