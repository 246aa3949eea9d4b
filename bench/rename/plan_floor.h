/*
 * Times the least a rename plan could cost: captures are ordered through light key-and-index
 * entries, then each file gets a target path built as a string. Nothing is renamed and the
 * captures are only read; the caller gets back the number of paths built.
 */
#pragma once

// The floor of every rename plan, shared by the plan and order-preview benchmarks.

#include "rename/KWCapture.h"
#include "rename/KWCaptureFormatter.h"
#include "rename/KWRenameSettings.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// The bare work of any plan: sort by corrected time, then one new name per file.
inline std::size_t sort_and_name(const std::vector<KWCapture>& captures, const KWRenameSettings& settings, bool dated,
                          bool stat) {
    struct Entry {
        double key;
        std::size_t index;
    };
    std::vector<Entry> order(captures.size());
    // A capture without a corrected time gets 1e300, so it sorts behind the dated ones.
    for (std::size_t i = 0; i < captures.size(); ++i)
        order[i] = {KWCorrectedTime(captures[i], settings).value_or(1e300), i};
    // std::sort is not stable, so equal times fall back to input order by index.
    std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : a.index < b.index;
    });
    const KWDateFormatter& formatter = KWCaptureFormatter("yyyyMMdd_HHmmss");
    std::vector<std::string> names;
    names.reserve(captures.size() * 2);
    std::size_t counter = 1;
    struct stat st {};
    for (const Entry& entry : order) {
        const KWCapture& capture = captures[entry.index];
        std::string name = settings.prefix;
        if (dated) {
            name += formatter.stringFromDate(entry.key);
        } else {
            // The counter advances once per capture, so companions share its number: 7 gives 0007,
            // 10000 keeps five digits.
            char digits[24];
            std::snprintf(digits, sizeof digits, "%04zu", counter++);
            name += digits;
        }
        // With name 0007, /a/x.CR3 becomes /a/0007.CR3 and its companion /a/x.xmp becomes
        // /a/0007.xmp.
        for (std::size_t m = 0; m <= capture.companions.size(); ++m) {
            const std::string& member = m == 0 ? capture.path : capture.companions[m - 1];
            std::string target = member.substr(0, member.find_last_of('/') + 1) + name +
                                 member.substr(member.find_last_of('.'));
            // Only the cost of the call matters; its result is ignored.
            if (stat) benchmark::DoNotOptimize(::lstat(member.c_str(), &st));
            names.push_back(std::move(target));
        }
    }
    return names.size();
}

}  // namespace bench
