#pragma once

#include "browser/sidebar/KWSidebarTree.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QIcon>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class KWSidebarHost;

/// The kinds of rows in the sidebar outline.
enum class KWSidebarRowKind {
    favoritesGroup,  ///< The "Favorites" group row.
    favoritesHint,   ///< "Drag folders here", the only favourites row while there are none.
    collections,     ///< The "Collections" section.
    collection,      ///< One collection inside the Collections section.
    folder,          ///< A KWFolderNode: a tree folder, a favourite or a collection link.
};

/// The sidebar outline's item model over a KWSidebarTree and the browser's favourites and
/// collections: top level the Favorites group, the Collections section when it exists, then
/// the root folders. Folder rows list their subfolders when the view expands them (or asks
/// to fetch more); rows are inserted and removed as listings arrive, never reset, so the
/// view keeps its expansion and selection across refreshes.
///
/// Threads: main thread only.
class KWFolderTreeModel final : public QAbstractItemModel, public KWSidebarTreeListener {
    Q_OBJECT

public:
    /// Data roles beyond Qt's.
    enum Role {
        KindRole = Qt::UserRole + 1,  ///< int(KWSidebarRowKind).
        PathRole,                     ///< The folder row's path (QString, file-name decoded).
        ElideModeRole,                ///< int(Qt::TextElideMode) of the row's title.
    };

    KWFolderTreeModel(KWSidebarTree& tree, QObject* parent = nullptr);
    ~KWFolderTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    /// The row's kind; nullopt for an invalid index.
    std::optional<KWSidebarRowKind> kindOf(const QModelIndex& index) const;
    /// The node of a folder row; null for other rows.
    KWFolderNodePtr nodeForIndex(const QModelIndex& index) const;
    /// The (first) row of `node`; invalid when the outline does not show it.
    QModelIndex indexForNode(const KWFolderNode* node) const;
    QModelIndex favoritesIndex() const;
    /// Invalid while there is no Collections section.
    QModelIndex collectionsIndex() const;

    /// Rebuilds every row (roots, favourites, collections) from the tree and the host.
    void reload();
    /// Rebuilds the rows of the Favorites group from the host's favourite nodes.
    void reloadFavorites();
    /// Rebuilds the Collections section from the host (adding or removing it).
    void reloadCollections();

    /// The title of a folder row: "Computer" for "/", the path for the folders of mounted
    /// media among the roots, otherwise the last path component.
    static QString titleForPath(const std::string& path, bool root);

    KWSidebarTree& tree() const { return tree_; }

    void childrenWillChange(const KWFolderNodePtr& node) override;
    void childrenDidChange(const KWFolderNodePtr& node,
                           const std::optional<KWFolderNodeList>& previous) override;
    void expandNode(const KWFolderNodePtr& node) override;

signals:
    /// A listing of the node at `index` arrived; its rows are about to change.
    void childrenAboutToBeReplaced(const QModelIndex& index);
    /// The rows under `index` now match the node's new children.
    void childrenReplaced(const QModelIndex& index);
    /// The tree asks for `index` to be expanded.
    void expandRequested(const QModelIndex& index);
    /// The Favorites group was rebuilt.
    void favoritesReloaded();

private:
    struct Item;

    Item* itemOf(const QModelIndex& index) const;
    QModelIndex indexOf(const Item* item) const;
    std::unique_ptr<Item> makeFolderItem(const KWFolderNodePtr& node, Item* parent);
    void addFolderChildren(Item* item);
    void forget(Item* item);
    void syncChildren(Item* item);
    void replaceChildren(Item* parentItem, std::vector<std::unique_ptr<Item>> rows);
    std::vector<std::unique_ptr<Item>> favoriteRows(Item* group);
    std::vector<std::unique_ptr<Item>> collectionRows(Item* section);
    bool isMediaRoot(const Item* item) const;
    QIcon iconFor(const Item* item, bool favorite, bool available) const;

    KWSidebarTree& tree_;
    std::unique_ptr<Item> root_;
    Item* favorites_ = nullptr;
    Item* collections_ = nullptr;
    std::unordered_multimap<const KWFolderNode*, Item*> items_;
    mutable std::unordered_map<int, QIcon> icons_;
};
