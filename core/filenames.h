#pragma once

// Selection by pasted file names: a client's free-text list of chosen photos (file names,
// stems, bare frame numbers, print quantities, quotes, commas) read against the names of
// the photos in view. Pure: reads no files, keeps nothing between calls.

#include <string>
#include <string_view>
#include <vector>

namespace filenames {

/// `bytes` read as UTF-8 with every ill-formed sequence replaced by U+FFFD (one per
/// maximal ill-formed subpart), then under the full Unicode lower-case mapping.
std::string lower_lossy(std::string_view bytes);

/// `bytes` read as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// One meaningful token of the text and the names it designates.
struct Report {
    std::string token;            ///< as it stood in the text (trimmed, original case)
    std::vector<size_t> indices;  ///< ascending indices into the names; may be empty
};

/// The reports for `query` against `names`, in text order; each distinct token (compared
/// lower-cased) is reported at most once. Empty when `names` is empty.
std::vector<Report> resolve(const std::vector<std::string_view>& names, std::string_view query);

}  // namespace filenames
