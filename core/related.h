#pragma once

// Read-only questions put to the links log: the versions of a photo, the history of a
// folder, and the files behind gallery assets. Each call reads the whole log again.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace related {

/// The workflow folders of a session, in scanning order.
inline constexpr std::string_view kWorkflowFolders[] = {"Originals", "Selected", "Edited",
                                                        "Exports",   "Social",   "Prints"};

/// The most events a folder's history holds.
inline constexpr size_t kHistoryLimit = 200;

/// One related file.
struct Version {
    std::string path;
    std::string label;  ///< action word, "Original", or "Candidate:" and the pair key
    int flag = 0;       ///< linked: 1 while unchanged since logged; candidates: 1
};

/// A file's stem (invalid UTF-8 replaced, lower-cased) without one version suffix such as
/// "-Edited" or " web": IMG_0412_export gives img_0412.
std::string normalised_stem(std::string_view stem);

/// True when `a` and `b` name the same path compared component by component ("/a/b/" and
/// "/a/./b" equal "/a/b"). Nothing is resolved on disk.
bool same_path(std::string_view a, std::string_view b);

/// The linked files of `photo` in walk order, then the look-alike candidates from its
/// folder and the workflow folders beside it. Empty when `photo` has no stamp.
std::vector<Version> versions_of(const std::string& photo);

/// The folders searched for candidates of `photo`, in order, without duplicates (whether
/// they exist is not checked here).
std::vector<std::string> candidate_folders(std::string_view photo);

/// The history text of `folder`, or nothing when no log can be read.
std::optional<std::string> history(std::string_view folder);

/// Per gallery asset id known to the log (first-occurrence order): the live source paths.
std::vector<std::pair<std::string, std::vector<std::string>>> gallery_sources(std::string_view ids);

}  // namespace related
