#pragma once

// Path helpers shared by the card import and the transfer: the component order in which
// both walk files, and the keys that tie a shot's companions and sidecars together.

#include <optional>
#include <string>
#include <string_view>

namespace path_order {

/// Compares two paths component by component, each component as unsigned bytes, the way
/// a path type orders paths: repeated "/" and "." components are ignored, a path that runs
/// out of components first comes first, and an absolute path comes before a relative one.
/// Negative, 0 or positive. Allocates nothing.
int compare(std::string_view a, std::string_view b);

/// compare(a, b) < 0, as a comparator for ordered containers and sorts.
struct Less {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return compare(a, b) < 0; }
};

/// `path` without the extension of its file name (and the "." before it); trailing "/"
/// and "." components are dropped first. A path without file name or extension is
/// returned as it is.
std::string without_extension(std::string_view path);

/// The folder of the file that `path` names, with its trailing "/" (trailing "/" and "."
/// components dropped first); nothing for a path without "/".
std::optional<std::string> folder_of(std::string_view path);

/// The key of an XMP or ACR sidecar (extension "xmp" or "acr" with only A-Z lower-cased):
/// the path without that extension, and without one more extension when what remains is
/// itself a supported photo name, so IMG_7.CR3.xmp and IMG_7.xmp both give IMG_7. Nothing
/// for any other file.
std::optional<std::string> sidecar_key(std::string_view path);

}  // namespace path_order
