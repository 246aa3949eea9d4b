#pragma once

// Which file a one-key copy copies, and which photos the copy stands for.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

/// The family of a photo: the file to copy and every member the copy stands for.
struct KWCopyFamily {
    std::string source;                ///< The file that is copied.
    std::vector<std::string> aliases;  ///< The asked path first, then the other members.
};

/// The family of `path` among `list` (the photos on screen): a JPEG or RAW photo takes in
/// the JPEGs and RAWs of the same folder with the same case-folded name stem that are
/// regular files; the source is then the first RAW member by byte order when the asked
/// photo is a JPEG, else the photo itself. Any other photo is its own family. The folder
/// is listed only when `list` gave no RAW or no partner. Any thread.
KWCopyFamily KWOriginalCopyFamily(const std::string& path, const std::vector<std::string>& list);

/// The sources of a copy record: its "source" when a string, then the string elements of
/// its "aliases" when an array, each once, in that order.
std::vector<std::string> KWCopyRecordSources(const nlohmann::json& record);
