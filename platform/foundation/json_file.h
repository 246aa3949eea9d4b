#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

/// The one parser of the JSON this application keeps for itself or takes from other programs
/// (the user defaults, the recovery journals and their retry markers, our path lists on the
/// clipboard): a text is parsed only within a size and a nesting depth, so that a damaged or
/// hostile one cannot crash the process (parsed values are copied, compared and walked
/// recursively everywhere). Files are read with kw::files::read_regular first. Plain
/// functions; any thread.
namespace kw::json_file {

/// The deepest nesting of arrays and objects any of these files may have. The files of this
/// application nest a handful of levels.
inline constexpr std::size_t kMaxDepth = 128;

/// The largest path list taken from the clipboard or a drag: 100,000 paths of 600 bytes.
inline constexpr std::size_t kMaxPathListBytes = 64u << 20;

/// Limits of one file.
struct Bounds {
    std::size_t maxBytes;
    std::size_t maxDepth = kMaxDepth;
};

/// The deepest nesting of arrays and objects in `text` (strings skipped), counting stops
/// once past `limit`.
std::size_t depth(std::string_view text, std::size_t limit);

/// Parses `text` when it lies within `bounds`; a discarded value (is_discarded()) with
/// `problem` saying why otherwise ("larger than 16 MiB", "nested deeper than 128", "not
/// valid JSON"). `problem` is cleared on success.
nlohmann::json parse(std::string_view text, const Bounds& bounds, std::string& problem);

}  // namespace kw::json_file
