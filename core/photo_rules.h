#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace photo_rules {

/// The file name of `path`: its last component, ignoring trailing "/" and "." components.
/// Nothing for a path that ends in ".." or at the root.
std::optional<std::string_view> file_name(std::string_view path);

/// The extension of a file name, without the dot and not lower-cased. Nothing for ".."
/// and for a name whose only "." is its first character; empty for "photo.".
std::optional<std::string_view> extension_of_name(std::string_view name);

/// The stem of a file name: the name without its extension and the dot before it.
std::string_view stem_of_name(std::string_view name);

bool is_raw(std::string_view path);
bool is_jpeg(std::string_view path);
/// A RAW or any other photo type the application opens.
bool is_supported(std::string_view path);
/// The lower-case extensions is_raw() accepts, and those of the other photo types
/// is_supported() accepts (without the RAW ones), each in a fixed order.
std::vector<std::string_view> raw_extensions();
std::vector<std::string_view> other_photo_extensions();

using KeyFunction = std::function<std::string(std::string_view)>;

/// The same list in the same order without every JPEG that has a RAW partner (a RAW with
/// the same key) in it.
std::vector<std::string> group_pairs(std::vector<std::string> paths, const KeyFunction& key);

}  // namespace photo_rules

namespace catalog {

/// The key that pairs a RAW with its JPEG: the stem under the full Unicode lower-case
/// mapping, or with only A-Z lower-cased when the stem is not valid UTF-8. Empty for a
/// path without file name.
std::string pair_key(std::string_view path);

}  // namespace catalog
