#pragma once

// Numbers a benchmark takes from its environment (file counts, rounds, intervals).

#include <cstddef>
#include <cstdlib>

namespace bench {

/// The environment variable `name` when it holds a positive decimal number and nothing
/// else, else `fallback`.
inline std::size_t environment_number(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return end && *end == '\0' && value > 0 && text[0] != '-' ? std::size_t(value) : fallback;
}

}  // namespace bench
