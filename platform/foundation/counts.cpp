/*
 * Puts a count into words, with the choice between singular and plural made in one place.
 */
#include "platform/foundation/counts.h"

namespace kw {

// The answer views the caller's text, which must outlive it.
std::string_view noun_for(std::uint64_t count, std::string_view singular, std::string_view plural) {
    return count == 1 ? singular : plural;
}

std::string count_of(std::uint64_t count, std::string_view singular, std::string_view plural) {
    std::string text = std::to_string(count);
    text += ' ';
    text += noun_for(count, singular, plural);
    return text;
}

}  // namespace kw
