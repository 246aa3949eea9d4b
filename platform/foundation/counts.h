#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kw {

/// A count before its noun as the interface writes it: "1 photo", "0 photos", "2 photos".
/// `singular` is used for exactly one, `plural` for every other count.
std::string count_of(std::uint64_t count, std::string_view singular, std::string_view plural);

/// The noun alone for a count that the text writes elsewhere: `singular` for exactly one.
std::string_view noun_for(std::uint64_t count, std::string_view singular, std::string_view plural);

}  // namespace kw
