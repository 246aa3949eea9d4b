#pragma once

// How many files a benchmark works on: the environment variable `name` when it holds a
// positive number, else `fallback`.

#include "bench/common/environment.h"

#include <cstddef>

inline std::size_t KWBenchCount(const char* name, std::size_t fallback) { return bench::environment_number(name, fallback); }
