#pragma once

// Figures gathered over interleaved rounds (the product, its floor and its peers take turns
// in every round, so that they meet the same load) and the load each round met.

#include "bench/common/load.h"
#include "bench/common/statistics.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace bench {

class Rounds {
public:
    /// Keeps one round's `value` of the figure `name`, and the load at that moment.
    void add(const std::string& name, double value) {
        values_[name].push_back(value);
        loads_.push_back(load_one_minute());
    }

    /// The median of the figure over its rounds; 0 when it never ran.
    double median(const std::string& name) const {
        const auto it = values_.find(name);
        return it == values_.end() ? 0.0 : bench::median(it->second);
    }

    std::size_t count(const std::string& name) const {
        const auto it = values_.find(name);
        return it == values_.end() ? 0 : it->second.size();
    }

    const std::map<std::string, std::vector<double>>& all() const { return values_; }

    /// "load 7.1-9.4 over the rounds" (one-minute averages), for the summary line.
    std::string load_range() const {
        if (loads_.empty()) return load_average();
        const auto [low, high] = std::minmax_element(loads_.begin(), loads_.end());
        char text[64];
        std::snprintf(text, sizeof text, "load %.1f-%.1f over the rounds", *low, *high);
        return text;
    }

private:
    std::map<std::string, std::vector<double>> values_;
    std::vector<double> loads_;
};

}  // namespace bench
