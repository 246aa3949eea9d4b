/*
 * Keeps the user's favourite folders as an ordered list of paths and turns that list into sidebar
 * rows on demand. The path list is the master copy: edits build a new list and hand it to
 * setPaths(), which stores it and marks the rows stale, and items() rebuilds them at the next
 * request. A map from path to node carries row objects across rebuilds, so a row keeps its
 * identity while its path stays in the list. The free function at the end turns a drop position
 * into an index that addPath() can take.
 */
#include "browser/sidebar/KWFavorites.h"

#include "platform/foundation/defaults.h"
#include "platform/foundation/paths.h"

#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <set>

KWFavorites::KWFavorites(std::shared_ptr<kw::Defaults> defaults) : defaults_(std::move(defaults)) {
    if (!defaults_) return;
    const auto stored = defaults_->arrayForKey("favoriteFolders");
    if (!stored) return;
    std::set<std::string> seen;
    for (const auto& value : *stored) {
        if (!value.is_string()) continue;
        std::string path = value.get<std::string>();
        // The set insert doubles as the duplicate test, so the first occurrence keeps its place.
        // The cleaned list is not written back here.
        if (path.empty() || path.front() != '/' || !seen.insert(path).second) continue;
        paths_.push_back(std::move(path));
        if (paths_.size() == kLimit) break;
    }
}

void KWFavorites::setPaths(std::vector<std::string> paths) {
    paths_ = std::move(paths);
    rowsValid_ = false;
    if (defaults_) defaults_->setObject("favoriteFolders", nlohmann::json(paths_));
}

// Expects the nodes to carry their new paths already, because the map is rekeyed from node->path()
// and not through `remap`.
void KWFavorites::followFolderMapping(const std::function<std::string(const std::string&)>& remap) {
    std::unordered_map<std::string, KWFolderNodePtr> rekeyed;
    for (const auto& [path, node] : nodes_)
        if (node) rekeyed.emplace(node->path(), node);
    nodes_ = std::move(rekeyed);
    std::vector<std::string> next;
    for (const std::string& path : paths_) {
        std::string moved = remap(path);
        // Two favourites renamed onto one folder stay one row, as when they are read.
        if (std::find(next.begin(), next.end(), moved) == next.end()) next.push_back(std::move(moved));
    }
    // Defaults are written only when a path really changed; otherwise dropping the cached rows is
    // enough.
    if (next != paths_) setPaths(std::move(next));
    else rowsValid_ = false;
}

const KWFolderNodeList& KWFavorites::items() {
    if (rowsValid_) return rows_;
    rows_.clear();
    std::unordered_map<std::string, KWFolderNodePtr> kept;
    for (const std::string& path : paths_) {
        const auto found = nodes_.find(path);
        KWFolderNodePtr node = found != nodes_.end() ? found->second : KWFolderNode::node(path);
        // An empty list marks the node as listed; with nullopt it would count as never listed and
        // the row would offer to expand.
        if (!KWIsFolder(path)) node->setChildren(KWFolderNodeList{});
        kept.emplace(path, node);
        rows_.push_back(std::move(node));
    }
    // Nodes whose path left the list are dropped here, since only the reused and new ones were
    // copied to `kept`.
    nodes_ = std::move(kept);
    rowsValid_ = true;
    return rows_;
}

bool KWFavorites::addPath(const std::string& path, std::size_t index) {
    const std::string standard = kw::paths::standardized(path);
    if (standard.empty() || standard.front() != '/' || !KWIsFolder(standard)) return false;
    std::vector<std::string> next = paths_;
    std::size_t target = std::min(index, next.size());
    const auto found = std::find(next.begin(), next.end(), standard);
    if (found != next.end()) {
        const auto old = static_cast<std::size_t>(found - next.begin());
        next.erase(found);
        // Taking out an earlier entry shifts the gap down by one: with A, B, C, moving A to index
        // 2 gives target 1 and the result B, A, C.
        if (old < target) --target;
    } else if (next.size() >= kLimit) {
        // A stored list stays bounded, like the copy folders remembered per folder.
        return false;
    }
    next.insert(next.begin() + static_cast<std::ptrdiff_t>(target), standard);
    setPaths(std::move(next));
    return true;
}

void KWFavorites::removeAtIndex(std::size_t index) {
    if (index >= paths_.size()) return;
    std::vector<std::string> next = paths_;
    next.erase(next.begin() + static_cast<std::ptrdiff_t>(index));
    setPaths(std::move(next));
}

std::size_t KWFavorites::indexOfItem(const KWFolderNode* node) const {
    if (node == nullptr || node->collectionName()) return npos;
    const auto found = nodes_.find(node->path());
    // Compares object identity, so a tree row for the same folder is not mistaken for the
    // favourite. A path added since the last items() has no node yet and gives npos.
    if (found == nodes_.end() || found->second.get() != node) return npos;
    const auto position = std::find(paths_.begin(), paths_.end(), node->path());
    return position == paths_.end() ? npos : static_cast<std::size_t>(position - paths_.begin());
}

bool KWFavorites::contains(const std::string& path) const {
    return std::find(paths_.begin(), paths_.end(), kw::paths::standardized(path)) != paths_.end();
}

std::size_t KWFavoriteDropIndex(const KWFavoriteDropTarget& target, std::size_t count) {
    using Kind = KWFavoriteDropTarget::Kind;
    switch (target.kind) {
    case Kind::group:
        // Dropping onto the group itself gives −1, which must be ruled out before the cast to an
        // unsigned type.
        if (target.childIndex >= 0 && static_cast<std::size_t>(target.childIndex) < count)
            return static_cast<std::size_t>(target.childIndex);
        return count;
    case Kind::hint: return 0;
    case Kind::favorite: return target.favoriteIndex;
    case Kind::topLevel: return target.childIndex == 1 ? count : KWFavorites::npos;
    case Kind::other: break;
    }
    return KWFavorites::npos;
}
