/*
 * Builds the context menu of a folder row as plain data and carries out the item that was chosen.
 * Data goes one way: KWSidebarMenuContextFor takes a snapshot of host and node, KWSidebarMenuItems
 * turns that snapshot into items without asking the host again, and KWPerformSidebarMenuItem sends
 * the chosen item back to the host by action and tag. No state is kept between these steps, so
 * what the snapshot says can be outdated by the time an item is performed. KWRevealFolder stands
 * apart from the menu and talks to the desktop over D-Bus.
 */
#include "browser/sidebar/KWSidebarMenu.h"

#include "browser/sidebar/KWSidebarHost.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QStringList>
#include <QUrl>

#include <algorithm>

KWSidebarMenuContext KWSidebarMenuContextFor(const KWSidebarHost& host, const KWFolderNode& node) {
    KWSidebarMenuContext context;
    context.path = node.path();
    // Kept apart from the name, because value_or below gives "" for a row outside a collection and
    // the name alone could not tell the two cases apart.
    context.inCollection = node.collectionName().has_value();
    context.collectionName = node.collectionName().value_or("");
    context.favoriteRow = host.isFavoriteRow(node);
    context.pathIsFolder = KWIsFolder(node.path());
    context.currentFolder = host.currentFolder();
    context.explicitSelection = host.hasExplicitSelection();
    context.selectedFileCount = host.selectedFileCount();
    context.canPaste = host.canPasteFiles();
    context.offersNewFolders = host.offersNewFolders();
    context.offersTransfers = host.offersTransfers();
    context.offersLightroom = host.offersLightroom();
    context.collectionNames = host.collectionNames();
    context.linkingCollections = host.collectionsLinking(node.path());
    return context;
}

namespace {

KWSidebarMenuItem item_of(std::string title, KWSidebarMenuAction action, int tag, std::string path,
                          bool enabled = true) {
    KWSidebarMenuItem item;
    item.title = std::move(title);
    item.action = action;
    item.tag = tag;
    item.path = std::move(path);
    item.enabled = enabled;
    return item;
}

}  // namespace

std::vector<KWSidebarMenuItem> KWSidebarMenuItems(const KWSidebarMenuContext& context) {
    using Action = KWSidebarMenuAction;
    const std::string& path = context.path;
    std::vector<KWSidebarMenuItem> items;
    // A collection can link a path that is no folder now. Nothing but unlinking makes sense there,
    // so the menu is this one item. A row outside a collection gets the full menu even then, and
    // performing its folder actions ends in the notice.
    if (context.inCollection && !context.pathIsFolder) {
        items.push_back(item_of("Remove from " + context.collectionName, Action::folderAction,
                                KWFolderActionTag::removeFromCollection, path));
        return items;
    }

    items.push_back(item_of("Open Folder", Action::folderAction, KWFolderActionTag::open, path));
    // Tag 0 is a filler here: tags are read for folderAction and collectionAction only.
    items.push_back(item_of("Show in File Manager", Action::revealClickedFolder, 0, path));
    items.push_back(KWSidebarMenuItem::makeSeparator());
    if (context.favoriteRow) {
        items.push_back(item_of("Remove from Favorites", Action::removeClickedFavorite, 0, path));
    } else {
        items.push_back(item_of("Add to Favorites", Action::addClickedFavorite, 0, path));
    }

    // The linking collections split the names between the two submenus. With names A, B, C and B
    // linking the path, "Add to Collection" holds A, C, a separator and "New Collection…", while
    // "Remove from Collection" holds B.
    const auto& linking = context.linkingCollections;
    KWSidebarMenuItem add = item_of("Add to Collection", Action::none, 0, path);
    for (const auto& name : context.collectionNames) {
        if (std::find(linking.begin(), linking.end(), name) != linking.end()) continue;
        add.submenu.push_back(item_of(name, Action::collectionAction, KWCollectionActionTag::add, path));
    }
    // Added only after at least one name, so the submenu never starts with a separator.
    if (!add.submenu.empty()) add.submenu.push_back(KWSidebarMenuItem::makeSeparator());
    add.submenu.push_back(item_of("New Collection\u2026", Action::collectionAction,
                                  KWCollectionActionTag::newCollection, path));
    add.enabled = !add.submenu.empty();
    items.push_back(std::move(add));

    KWSidebarMenuItem remove = item_of("Remove from Collection", Action::none, 0, path);
    for (const auto& name : context.collectionNames) {
        if (std::find(linking.begin(), linking.end(), name) == linking.end()) continue;
        remove.submenu.push_back(item_of(name, Action::collectionAction, KWCollectionActionTag::remove, path));
    }
    // With no linking collection the item stays in the menu but disabled, which keeps the menu's
    // layout the same for every folder.
    remove.enabled = !remove.submenu.empty();
    items.push_back(std::move(remove));

    items.push_back(KWSidebarMenuItem::makeSeparator());
    items.push_back(item_of("New folder\u2026", Action::createClickedFolder, 0, path, context.offersNewFolders));
    items.push_back(item_of("Rename folder\u2026", Action::renameClickedFolder, 0, path));
    items.push_back(KWSidebarMenuItem::makeSeparator());

    // Compared as plain strings. With "/a/b" as current folder, a click on "/a" counts as
    // elsewhere and a click on "/a/b" does not. Without a current folder it is false.
    const bool elsewhere = !context.currentFolder.empty() && context.currentFolder != path;
    // A file count alone is not enough: the selection must also be explicit. Paste below depends
    // on the clipboard instead, so it can be enabled on the current folder too.
    const bool transfer =
        context.offersTransfers && elsewhere && context.explicitSelection && context.selectedFileCount > 0;
    items.push_back(item_of("Copy Selected Photos Here\u2026", Action::folderAction,
                            KWFolderActionTag::copySelectionHere, path, transfer));
    items.push_back(item_of("Move Selected Photos Here\u2026", Action::folderAction,
                            KWFolderActionTag::moveSelectionHere, path, transfer));
    items.push_back(item_of("Paste", Action::folderAction, KWFolderActionTag::paste, path, context.canPaste));
    items.push_back(item_of("Set as Copy Destination", Action::folderAction,
                            KWFolderActionTag::setCopyDestination, path, elsewhere));
    items.push_back(KWSidebarMenuItem::makeSeparator());
    items.push_back(item_of("Add to Lightroom Classic\u2026", Action::addClickedFolderToLightroom, 0, path,
                            context.offersLightroom));
    return items;
}

// Folder and collection actions work on the path stored in the item, the others on the clicked
// node. item.enabled is not looked at, so the caller must not pass on a disabled item.
void KWPerformSidebarMenuItem(const KWSidebarMenuItem& item, const KWFolderNodePtr& node, KWSidebarHost& host) {
    using Action = KWSidebarMenuAction;
    switch (item.action) {
    case Action::none: return;
    case Action::folderAction: {
        // Handled before the folder check, since this item is offered exactly when the path is not
        // a folder; after the check it would end in the notice.
        if (item.tag == KWFolderActionTag::removeFromCollection) {
            // The last argument true means unlink, as in the collectionAction case below.
            if (node && node->collectionName()) host.setCollectionLinks(*node->collectionName(), node->path(), true);
            return;
        }
        // Tested again because the folder can vanish between building the menu and choosing the
        // item.
        if (!KWIsFolder(item.path)) {
            host.showNotice("Folder unavailable.");
            return;
        }
        switch (item.tag) {
        case KWFolderActionTag::open: host.selectFolder(item.path); break;
        case KWFolderActionTag::copySelectionHere: host.transferSelectionHere(item.path, "copy"); break;
        case KWFolderActionTag::moveSelectionHere: host.transferSelectionHere(item.path, "move"); break;
        case KWFolderActionTag::paste: host.pasteInto(item.path); break;
        case KWFolderActionTag::setCopyDestination: host.acceptCopyDestination(item.path); break;
        default: break;
        }
        return;
    }
    case Action::collectionAction:
        if (item.tag == KWCollectionActionTag::newCollection) {
            host.addCollection(item.path);
        } else {
            // The item's title doubles as the collection's name. Shortening or decorating the
            // submenu titles would make this address a different collection.
            host.setCollectionLinks(item.title, item.path, item.tag == KWCollectionActionTag::remove);
        }
        return;
    case Action::revealClickedFolder:
        if (node && !node->path().empty()) host.revealInFileManager(node->path());
        return;
    case Action::addClickedFavorite: host.addFavorite(node); return;
    case Action::removeClickedFavorite: host.removeFavorite(node); return;
    case Action::createClickedFolder: host.createFolderIn(node); return;
    case Action::renameClickedFolder: host.renameFolder(node); return;
    case Action::addClickedFolderToLightroom: host.addFolderToLightroom(node); return;
    }
}

namespace {

void open_folder(const QString& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace

void KWRevealFolder(const std::string& path) {
    KWRevealFolder(path, QDBusConnection::sessionBus());
}

void KWRevealFolder(const std::string& path, const QDBusConnection& bus) {
    if (path.empty()) return;
    // The path is a byte string in the file system's encoding; decodeName converts it the way Qt
    // converts file names.
    const QString folder = QFile::decodeName(QByteArray::fromStdString(path));
    // Without a bus no reply could trigger the fallback in the handler below, so the folder is
    // opened right away.
    if (!bus.isConnected()) {
        open_folder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)} << QString();
    // The watcher has no parent and owns itself until the reply or error arrives. The handler
    // captures folder by value because this function has long returned by then.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder](QDBusPendingCallWatcher* finished) {
                         // No file manager on the bus (or it failed): the folder itself.
                         if (finished->isError()) open_folder(folder);
                         // Deferred, because the watcher is still emitting its signal at this
                         // point.
                         finished->deleteLater();
                     });
}
