#pragma once

// The figures benchmarks print from their rounds.

#include <algorithm>
#include <vector>

namespace bench {

/// The median of `values` (the mean of the two middle ones for an even count); 0 when empty.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// `numerator` / `denominator`, or 0 when the denominator is not positive (a floor or a
/// peer that did not run).
inline double ratio(double numerator, double denominator) { return denominator > 0 ? numerator / denominator : 0; }

}  // namespace bench
