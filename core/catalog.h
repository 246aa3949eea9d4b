#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace catalog {

/// The application's natural order of two file names (byte strings): digit runs compare by
/// value, other bytes with only A-Z folded, a name that runs out first comes first, and
/// names equal under those rules are ordered bytewise. Negative when `a` comes first,
/// positive when `b` does, 0 only for equal names: different names never compare equal,
/// so this is a strict total order. Allocates nothing; safe on any thread.
int natural_compare(std::string_view a, std::string_view b);

/// natural_compare(a, b) < 0; usable as a sort predicate.
inline bool natural_less(std::string_view a, std::string_view b) {
    return natural_compare(a, b) < 0;
}

/// True when two paths name the same components, ignoring repeated and trailing "/".
bool same_components(std::string_view a, std::string_view b);

/// The photos of one folder in display order and the position of the opened photo.
struct Catalog {
    /// Canonical folder path + "/" + the entry's own name (a link keeps its own name).
    std::vector<std::string> paths;
    /// Index into `paths` of the opened photo; 0 when a folder was opened or the photo is
    /// not in the list.
    std::size_t selected = 0;

    /// Lists the folder `path`, or the folder holding the file `path`: its supported photos
    /// (regular files or links to them, not hidden) in natural name order with every
    /// RAW+JPEG pair shown once as its RAW, plus an opened file that is hidden or not a
    /// photo at the end. Nothing when `path` cannot be resolved or the folder cannot be
    /// read. Reads the file system only; any thread, in parallel.
    static std::optional<Catalog> open(const std::string& path);
};

}  // namespace catalog
