#pragma once

#include "browser/sidebar/KWFolderNode.h"

#include <cstddef>
#include <string>
#include <vector>

class KWSidebarHost;
class QDBusConnection;

/// What a sidebar context-menu item does.
enum class KWSidebarMenuAction {
    none,                         ///< Separators and submenu titles.
    folderAction,                 ///< The outline's folderAction: with the item's tag (0-5).
    collectionAction,             ///< The outline's collectionAction: with the item's tag (0-2).
    revealClickedFolder,          ///< "Show in File Manager".
    addClickedFavorite,           ///< "Add to Favorites".
    removeClickedFavorite,        ///< "Remove from Favorites".
    createClickedFolder,          ///< "New folder…".
    renameClickedFolder,          ///< "Rename folder…".
    addClickedFolderToLightroom,  ///< "Add to Lightroom Classic…".
};

/// Tags of folderAction items.
namespace KWFolderActionTag {
inline constexpr int open = 0;
inline constexpr int copySelectionHere = 1;
inline constexpr int moveSelectionHere = 2;
inline constexpr int paste = 3;
inline constexpr int setCopyDestination = 4;
inline constexpr int removeFromCollection = 5;
}  // namespace KWFolderActionTag

/// Tags of collectionAction items.
namespace KWCollectionActionTag {
inline constexpr int add = 0;
inline constexpr int remove = 1;
inline constexpr int newCollection = 2;
}  // namespace KWCollectionActionTag

/// One item of the sidebar's context menu, as plain data: the outline turns it into a
/// menu item and sends the chosen one to KWPerformSidebarMenuItem.
struct KWSidebarMenuItem {
    bool separator = false;
    std::string title;
    KWSidebarMenuAction action = KWSidebarMenuAction::none;
    int tag = 0;
    bool enabled = true;
    /// The clicked row's path (the represented object of path items).
    std::string path;
    /// A submenu's items (for "Add to Collection" and "Remove from Collection").
    std::vector<KWSidebarMenuItem> submenu;

    static KWSidebarMenuItem makeSeparator() {
        KWSidebarMenuItem item;
        item.separator = true;
        return item;
    }
};

/// What the menu of one clicked row depends on.
struct KWSidebarMenuContext {
    /// The clicked row's path.
    std::string path;
    /// The collection of a row inside a collection section, "" for other rows.
    std::string collectionName;
    bool inCollection = false;
    /// The clicked row is a favourite's row object.
    bool favoriteRow = false;
    /// The path is an existing folder.
    bool pathIsFolder = false;
    /// The browser's current folder, "" when none.
    std::string currentFolder;
    bool explicitSelection = false;
    std::size_t selectedFileCount = 0;
    /// The file clipboard holds paths and is not running.
    bool canPaste = false;
    /// Whether the application offers new folders, reviewed transfers of the selection and
    /// the Lightroom Classic hand-off at all; their items stay disabled until it does.
    bool offersNewFolders = false;
    bool offersTransfers = false;
    bool offersLightroom = false;
    /// Every collection name in menu order.
    std::vector<std::string> collectionNames;
    /// The collections that link the path.
    std::vector<std::string> linkingCollections;
};

/// The context of `node` read from the browser.
KWSidebarMenuContext KWSidebarMenuContextFor(const KWSidebarHost& host, const KWFolderNode& node);

/// The items of the context menu of one folder row.
std::vector<KWSidebarMenuItem> KWSidebarMenuItems(const KWSidebarMenuContext& context);

/// Carries out the chosen item for the clicked `node`: the outline's and the browser's
/// menu actions. Main thread.
void KWPerformSidebarMenuItem(const KWSidebarMenuItem& item, const KWFolderNodePtr& node, KWSidebarHost& host);

/// Shows the folder `path` in the file manager: selected in a window of its parent folder
/// through the file manager's D-Bus interface (org.freedesktop.FileManager1.ShowItems on
/// the session bus), or, when no file manager answers, the folder itself opened with the
/// default application. Never starts a shell. Returns at once. Main thread.
void KWRevealFolder(const std::string& path);
/// KWRevealFolder on a given bus (tests use a private bus).
void KWRevealFolder(const std::string& path, const QDBusConnection& bus);
