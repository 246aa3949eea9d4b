// The browser's favourites and collections: the Favorites group and the Collections section
// of the sidebar, the collection filter, its header button and menu.

#include "browser/KWThumbnailBrowser.h"

#include "browser/KWBrowserViewTree.h"
#include "browser/sidebar/KWFavorites.h"
#include "browser/sidebar/KWFolderTreeModel.h"
#include "browser/KWPhotoCollections.h"
#include "browser/sidebar/KWSidebar.h"
#include "browser/sidebar/KWSidebarHost.h"
#include "browser/sidebar/KWSidebarTree.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControls.h"

#include <QMenu>

#include <algorithm>

#include <unistd.h>

// Keeps the collection filter as an optional name plus the set of that collection's links, and
// builds the sidebar's sections from them. chooseCollection sets the name; reloadCollectionTree
// then derives the link set, the header button, the section list and the outline rows from the
// stored collections. Favorites take their own path: edits go to a KWFavorites object made on
// first use and end in reloadFavorites. Both reloads mark the sidebar tree as updating while the
// model changes. The actions of the menu lead back to chooseCollection through weak pointers, so
// an open menu does not keep the browser alive.
KWFavorites& KWThumbnailBrowser::favorites() {
    if (!favorites_) favorites_ = std::make_unique<KWFavorites>(defaults_);
    return *favorites_;
}

// A path that the list refuses returns false before the sidebar is reloaded.
bool KWThumbnailBrowser::addFavorite(const std::string& path, std::size_t index) {
    if (!favorites().addPath(path, index)) return false;
    reloadFavorites();
    return true;
}

void KWThumbnailBrowser::removeFavoriteAtIndex(std::size_t index) {
    favorites().removeAtIndex(index);
    reloadFavorites();
}

// The list is refreshed before the model is looked for, so it is current even while the sidebar
// has no folder model.
void KWThumbnailBrowser::reloadFavorites() {
    favorites().refresh();
    KWFolderTreeModel* model = folderModel();
    if (!model) return;
    KWSidebarTree& tree = model->tree();
    // The earlier flag is put back instead of a plain false, so a reload inside a larger update
    // does not end that update early.
    const bool wasUpdating = tree.updating();
    tree.setUpdating(true);
    model->reloadFavorites();
    tree.setUpdating(wasUpdating);
}

// Before the first reload there is no root, and callers get a shared empty one instead of a null
// check. The reference is for immediate use: the next reloadCollectionTree replaces the object
// behind it.
const KWSidebarCollections& KWThumbnailBrowser::collectionRoot() const {
    static const KWSidebarCollections empty;
    return collectionRoot_ ? *collectionRoot_ : empty;
}

// Without a filter every folder passes. With one, a folder passes when it is linked itself or
// directly holds a linked photo: the link /a/b/x.jpg admits /a/b but not /a, and a link to the
// folder /a does not admit /a/b.
bool KWThumbnailBrowser::collectionContainsFolder(const std::string& folder) const {
    if (!filters_.collectionFilter) return true;
    if (filters_.collectionPaths.count(folder)) return true;
    return std::any_of(filters_.collectionPaths.begin(), filters_.collectionPaths.end(), [&](const std::string& link) {
        return !KWIsFolder(link) && KWDeletingLastPathComponent(link) == folder;
    });
}

void KWThumbnailBrowser::reloadCollectionTree() {
    const KWCollectionMap collections = KWCollections(*defaults_);
    // A filter whose collection no longer exists is dropped first; the at() calls below rely on
    // the name being in the map.
    if (filters_.collectionFilter && !collections.count(*filters_.collectionFilter)) filters_.collectionFilter.reset();
    filters_.collectionPaths.clear();
    if (filters_.collectionFilter) {
        const auto& links = collections.at(*filters_.collectionFilter);
        filters_.collectionPaths.insert(links.begin(), links.end());
    }

    if (views_) {
        if (KWButton* button = views_->collectionButton()) {
            const bool filtered = filters_.collectionFilter.has_value();
            button->setText(filtered ? KWMenuTitle(QString::fromStdString(*filters_.collectionFilter))
                                     : QString::fromUtf8("Collections \u25b4"));
            button->setToolTip(filtered ? QString::fromStdString(*filters_.collectionFilter)
                                        : QStringLiteral("Filter by collection"));
            button->setBezel(filtered ? KWBezel::systemBlue : KWBezel::none);
        }
    }

    // The sections are gathered in a new object and put in place whole, so collectionRoot() does
    // not hand out a half-filled list.
    auto root = std::make_shared<KWSidebarCollections>();
    for (const std::string& name : KWSortedCollectionNames(collections)) {
        if (filters_.collectionFilter && name != *filters_.collectionFilter) continue;
        KWSidebarCollectionSection section;
        section.title = name;
        for (const std::string& link : collections.at(name)) {
            KWFolderNodePtr node = KWFolderNode::node(link);
            node->setCollectionName(name);
            // The child list is present but empty, as opposed to unset, so a link has no rows
            // beneath it.
            node->setChildren(KWFolderNodeList{});
            section.items.push_back(std::move(node));
        }
        root->sections.push_back(std::move(section));
    }
    // This comes before the early return, so collectionRoot() is up to date even when no outline
    // exists yet.
    collectionRoot_ = std::move(root);

    KWFolderTreeModel* model = folderModel();
    KWFolderOutline* outline = folders();
    if (!model || !outline) return;
    KWSidebarTree& tree = model->tree();
    const bool wasUpdating = tree.updating();
    tree.setUpdating(true);
    // The sections open before stay open; with a filter its one section is shown open.
    std::set<std::string> expanded;
    const QModelIndex before = model->collectionsIndex();
    for (int row = 0; row < model->rowCount(before); ++row) {
        const QModelIndex index = model->index(row, 0, before);
        // Open sections are remembered by their tooltip text because row numbers can shift in the
        // reload. The same role is read again afterwards to find them.
        if (outline->isExpanded(index)) expanded.insert(index.data(Qt::ToolTipRole).toString().toStdString());
    }
    model->reloadCollections();
    const QModelIndex section = model->collectionsIndex();
    if (section.isValid()) {
        outline->expand(section);
        for (int row = 0; row < model->rowCount(section); ++row) {
            const QModelIndex index = model->index(row, 0, section);
            if (filters_.collectionFilter || expanded.count(index.data(Qt::ToolTipRole).toString().toStdString()))
                outline->expand(index);
        }
        if (filters_.collectionFilter) outline->scrollTo(section);
    }
    tree.setUpdating(wasUpdating);
}

// An empty name removes the filter. With a filter that leaves out the current folder, the browser
// moves to the folder of the collection's first link: with /q open and /p/a.jpg first, /p is
// selected. If that link cannot be reached, the current folder stays, a notice is shown and the
// photos are filtered and sorted again in place.
void KWThumbnailBrowser::chooseCollection(std::optional<std::string> name) {
    filters_.collectionFilter = std::move(name);
    reloadCollectionTree();
    // The filter is tested again because the reload may just have dropped it.
    if (filters_.collectionFilter && currentFolder_ && !collectionContainsFolder(*currentFolder_) &&
        !filters_.collectionPaths.empty()) {
        // The links are read from the stored collection because the filter's set does not keep
        // their order, and "first" means the first stored one. The copy keeps the reference below
        // valid whatever becomes of the map.
        const auto links = KWCollections(*defaults_).at(*filters_.collectionFilter);
        const std::string& first = links.front();
        if (KWIsFolder(first) || ::access(first.c_str(), F_OK) == 0) {
            const std::string folder = KWIsFolder(first) ? first : KWDeletingLastPathComponent(first);
            selectFolder(folder);
            // The sidebar shows where the filter went.
            if (KWFolderOutline* outline = folders()) outline->followFolder(folder);
            return;
        }
        if (KWBrowserDelegate* controller = delegate())
            controller->showNotice("Link unavailable. Select another folder in Collections.");
    }
    refreshMarksFilter();
    sortPhotos();
}

QMenu* KWThumbnailBrowser::collectionsMenu() {
    auto* menu = new QMenu(content_.data());
    // The menu deletes itself when it closes, so each opening builds a new one with fresh counts
    // and check marks. A caller must not keep the pointer beyond that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    KWMenuFollowsParentAppearance(menu);
    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    // The name is captured by value, since the loop below passes references into a local map that
    // is gone by the time an item is clicked.
    const auto choose = [weak](std::optional<std::string> name) {
        return [weak, name] {
            if (auto self = weak.lock()) self->chooseCollection(name);
        };
    };
    QAction* all = menu->addAction(QStringLiteral("All Collections"));
    all->setCheckable(true);
    all->setChecked(!filters_.collectionFilter);
    QObject::connect(all, &QAction::triggered, menu, choose(std::nullopt));
    menu->addSeparator();
    const KWCollectionMap collections = KWCollections(*defaults_);
    for (const std::string& name : KWSortedCollectionNames(collections)) {
        QAction* item = menu->addAction(
            KWMenuTitle(QStringLiteral("%1 (%2)").arg(QString::fromStdString(name)).arg(collections.at(name).size())));
        item->setCheckable(true);
        // An empty filter equals no name, so no collection is checked while "All Collections" is.
        item->setChecked(filters_.collectionFilter == name);
        QObject::connect(item, &QAction::triggered, menu, choose(name));
    }
    if (!collections.empty()) menu->addSeparator();
    QAction* add = menu->addAction(QString::fromUtf8("Add Current Folder to Collection\u2026"));
    QObject::connect(add, &QAction::triggered, menu, [weak] {
        auto self = weak.lock();
        KWBrowserDelegate* controller = self ? self->delegate() : nullptr;
        if (controller) controller->collectFolder();
    });
    return menu;
}

void KWThumbnailBrowser::showCollections() {
    QMenu* menu = collectionsMenu();
    QWidget* button = views_ ? views_->collectionButton() : nullptr;
    // popup() returns at once, unlike exec(). Without a button the menu opens at the screen's
    // origin.
    menu->popup(button ? button->mapToGlobal(QPoint(0, button->height())) : QPoint());
}
