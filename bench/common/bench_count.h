#pragma once

// How many files a benchmark works on: the environment variable `name` when it holds a
// positive number, else `fallback`.

#include <cstddef>
#include <cstdlib>

inline std::size_t KWBenchCount(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    const long value = text ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 ? std::size_t(value) : fallback;
}
