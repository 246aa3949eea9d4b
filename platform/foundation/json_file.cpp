/*
 * Puts two limits in front of the JSON library: parse() checks the byte count, then lets depth()
 * scan the nesting, and only then builds values. The scan is a flat loop with a counter, so deep
 * nesting costs it no stack.
 */
#include "platform/foundation/json_file.h"


#include <algorithm>

namespace kw::json_file {

namespace {

std::string size_text(std::size_t bytes) {
    // Only whole multiples are shortened: 16777216 gives "16 MiB", 1572864 stays "1572864 bytes".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::size_t depth(std::string_view text, std::size_t limit) {
    std::size_t current = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Steps over the escaped character, so that \" does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++current);
            // Stops at the first level too deep: with a limit of 128 the answer is 129, however
            // much follows.
            if (deepest > limit) return deepest;
        } else if ((c == ']' || c == '}') && current > 0) {
            // A stray closing bracket is ignored, which keeps the unsigned counter from wrapping;
            // mismatched brackets are left for the parser to reject.
            --current;
        }
    }
    return deepest;
}

nlohmann::json parse(std::string_view text, const Bounds& bounds, std::string& problem) {
    problem.clear();
    if (text.size() > bounds.maxBytes) {
        problem = "larger than " + size_text(bounds.maxBytes);
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    if (depth(text, bounds.maxDepth) > bounds.maxDepth) {
        problem = "nested deeper than " + std::to_string(bounds.maxDepth);
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) problem = "not valid JSON";
    return parsed;
}

}  // namespace kw::json_file
