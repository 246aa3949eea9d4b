#pragma once

#include "browser/sidebar/KWFolderNode.h"
#include "platform/kit/KWDragData.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kw {
class Defaults;
}
class QMimeData;

// KWFolderPathMimeType and KWDraggedFolderPath, the folder a drag carries, are the kit's
// (platform/kit/KWDragData.h).

/// The user's favourite folders, in sidebar order, stored in "favoriteFolders".
///
/// Threads: main thread only.
class KWFavorites {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    /// At most this many favourites are kept, as the remembered copy folders are.
    static constexpr std::size_t kLimit = 250;

    /// Reads "favoriteFolders": only absolute paths, duplicates dropped, order kept, the
    /// first kLimit; existence is not checked here (a vanished folder stays, drawn
    /// unavailable).
    explicit KWFavorites(std::shared_ptr<kw::Defaults> defaults);

    const std::vector<std::string>& paths() const { return paths_; }
    /// Stores a copy, forgets the cached rows and writes "favoriteFolders".
    void setPaths(std::vector<std::string> paths);
    /// After folders moved and the favourite rows' paths were remapped: the rows are found
    /// again under their new paths (the same objects) and the stored paths follow `remap`.
    void followFolderMapping(const std::function<std::string(const std::string&)>& remap);
    /// Forgets the cached rows (after a folder appeared or vanished).
    void refresh() { rowsValid_ = false; }

    /// One row per favourite, the same object for a path across rebuilds; a favourite that
    /// is not an existing folder gets an empty children list so it cannot be expanded.
    /// Empty when there are no favourites (the outline shows its hint row).
    const KWFolderNodeList& items();

    /// Inserts `path` (standardized; it must be an existing absolute folder) at `index`
    /// limited to 0 … count, first taking it out when it is already a favourite, so a
    /// favourite dropped elsewhere moves. False, changing nothing, for anything else and for
    /// a new favourite beyond kLimit.
    bool addPath(const std::string& path, std::size_t index);
    /// Removes the favourite at `index`; other indexes are ignored.
    void removeAtIndex(std::size_t index);
    /// The favourite's index when `node` is the very row object of its path; npos for tree
    /// rows with the same path and for everything else.
    std::size_t indexOfItem(const KWFolderNode* node) const;
    /// Whether `path` (standardized) is a favourite.
    bool contains(const std::string& path) const;

private:
    std::shared_ptr<kw::Defaults> defaults_;
    std::vector<std::string> paths_;
    std::unordered_map<std::string, KWFolderNodePtr> nodes_;
    KWFolderNodeList rows_;
    bool rowsValid_ = false;
};

/// The favourites index an outline drop position stands for.
struct KWFavoriteDropTarget {
    enum class Kind { group, hint, favorite, topLevel, other };
    Kind kind = Kind::other;
    /// The proposed child index (−1 for "onto the row").
    int childIndex = -1;
    /// For `favorite`: the favourite's index.
    std::size_t favoriteIndex = 0;
};
/// Onto the group: the child index inside the list, else append; onto the hint: 0; onto a
/// favourite: its index (the new folder goes before it); top level just below the group
/// (child index 1): append; anything else: npos.
std::size_t KWFavoriteDropIndex(const KWFavoriteDropTarget& target, std::size_t count);
