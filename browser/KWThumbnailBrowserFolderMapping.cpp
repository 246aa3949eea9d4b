// The browser's side of a folder rename: everything it keeps by path follows the folders.

#include "browser/sidebar/KWFavorites.h"
#include "browser/sidebar/KWFolderTreeModel.h"
#include "browser/sidebar/KWSidebar.h"
#include "browser/sidebar/KWSidebarTree.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/sidebar/KWSidebarHost.h"
#include "browser/thumbnails/KWThumbnailStore.h"
#include "platform/foundation/defaults.h"

#include <functional>
#include <set>

void KWThumbnailBrowser::followFolderMapping(const std::function<std::string(const std::string&)>& remap,
                                             const std::map<std::string, std::string>& fileMapping) {
    const std::ptrdiff_t selected = selection_.selectedIndex;
    setPendingActivePath(selected >= 0 && selected < static_cast<std::ptrdiff_t>(paths_.size())
                             ? std::optional<std::string>(remap(paths_[static_cast<std::size_t>(selected)]))
                             : std::nullopt);
    bool folderMoved = false;
    if (currentFolder_) {
        const std::string moved = remap(*currentFolder_);
        folderMoved = moved != *currentFolder_;
        currentFolder_ = moved;
        if (defaults_) defaults_->setString("lastBrowseFolder", *currentFolder_);
    }
    for (auto& path : paths_) path = remap(path);
    for (auto& path : unfilteredPaths_) path = remap(path);
    if (pendingSelectionPaths_) {
        std::set<std::string> remapped;
        for (const auto& path : *pendingSelectionPaths_) remapped.insert(remap(path));
        pendingSelectionPaths_ = std::move(remapped);
    }
    if (folderMoved) {
        // A listing asked for under the old path (the renamed files announce themselves
        // before the folders follow) would find nothing there and empty the grid: the folder
        // is read again where it is now, keeping the photos on screen meanwhile.
        if (active()) readFolder(*currentFolder_, true);
        else if (suspended()) needsFolderRefresh_ = true;
    }
    if (thumbnailStore_ && !fileMapping.empty()) thumbnailStore_->remapPaths(fileMapping);
    followFolderMappingInRenamePanel(remap);

    KWFolderOutline* outline = folders();
    KWFolderTreeModel* model = folderModel();
    KWSidebarTree* tree = sidebarTree();
    if (!tree) return;
    std::set<const KWFolderNode*> visited;
    std::vector<KWFolderNodePtr> walk(tree->roots().begin(), tree->roots().end());
    for (const auto& node : tree->host().favoriteNodes()) walk.push_back(node);
    while (!walk.empty()) {
        KWFolderNodePtr node = walk.back();
        walk.pop_back();
        if (!node || !visited.insert(node.get()).second) continue;
        node->setPath(remap(node->path()));
        node->setDirectoryStamp(std::nullopt);
        node->setLoading(false);
        if (node->children())
            for (const auto& child : *node->children()) walk.push_back(child);
    }
    // The favourites find their rows again under the new paths and store those.
    favorites().followFolderMapping(remap);
    if (!outline || !model) return;
    const KWFolderNodePtr remembered = model->nodeForIndex(outline->currentIndex());
    // The rows open on screen are opened again, whatever the nodes' own flags say.
    std::set<const KWFolderNode*> open;
    const std::function<void(const QModelIndex&)> collect = [&](const QModelIndex& under) {
        for (int i = 0; i < model->rowCount(under); ++i) {
            const QModelIndex row = model->index(i, 0, under);
            if (!outline->isExpanded(row)) continue;
            if (const auto node = model->nodeForIndex(row)) open.insert(node.get());
            collect(row);
        }
    };
    collect(QModelIndex());
    model->reload();
    outline->expandSections();
    const std::function<void(const QModelIndex&)> reopen = [&](const QModelIndex& under) {
        for (int i = 0; i < model->rowCount(under); ++i) {
            const QModelIndex row = model->index(i, 0, under);
            const auto node = model->nodeForIndex(row);
            if (!node || !open.contains(node.get())) continue;
            outline->expand(row);
            reopen(row);
        }
    };
    reopen(QModelIndex());
    if (remembered) {
        const QModelIndex row = model->indexForNode(remembered.get());
        if (row.isValid()) outline->setCurrentIndex(row);
    }
    updateHeading();
    updateCopyPath();
}
