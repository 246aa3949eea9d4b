#pragma once

#include "browser/sidebar/KWFolderNode.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kw {
class Defaults;
}
struct KWSubfolderCard;

/// One collection as the sidebar shows it: its name and one row per link (nodes with
/// collectionName set and an empty children list).
struct KWSidebarCollectionSection {
    std::string title;
    KWFolderNodeList items;
};

/// The Collections section of the sidebar ("Collections" and its collections).
struct KWSidebarCollections {
    std::string title = "Collections";
    std::vector<KWSidebarCollectionSection> sections;
};

/// What the sidebar, the folder updates and the subfolder cards need of their thumbnail
/// browser: its state, the favourites and collections it keeps, and the commands they
/// start. The browser implements it (or lends an adapter); tests use fakes.
///
/// Threads: every member is called on the main thread only. Nothing here is called from
/// the folder queue, so an implementation needs no locking and may be destroyed on the
/// main thread while sidebar work is still queued (that work is then dropped).
class KWSidebarHost {
public:
    virtual ~KWSidebarHost() = default;

    // Browser state.

    /// The browser's `active` flag.
    virtual bool isActive() const = 0;
    /// The browser's `suspended` flag (alive behind the photo view).
    virtual bool isSuspended() const = 0;
    /// Active or suspended: listings and polls are applied only then.
    bool isLive() const { return isActive() || isSuspended(); }
    /// The folder being browsed, "" when none.
    virtual std::string currentFolder() const = 0;

    // Favourites and collections (kept by their own models).

    /// The favourites' row objects in sidebar order (their `nodes`); empty when there are
    /// no favourites (the outline then shows the hint row).
    virtual KWFolderNodeList favoriteNodes() const { return {}; }
    /// True when `node` is the very row object of a favourite (the favourites'
    /// indexOfItem: answers an index), not a tree row with the same path.
    virtual bool isFavoriteRow(const KWFolderNode& node) const;
    /// The Collections section, or nullopt while it does not exist.
    virtual std::optional<KWSidebarCollections> collections() const { return std::nullopt; }
    /// Every collection name in menu order (KWCollectionNames).
    virtual std::vector<std::string> collectionNames() const { return {}; }
    /// The names of the collections that link `path`.
    virtual std::vector<std::string> collectionsLinking(const std::string& path) const;

    // Opening rows.

    /// Shows the folder's photos (the browser's selectFolder:).
    virtual void selectFolder(const std::string& path) { (void)path; }
    /// The controller's openPath: (a folder or a photo file).
    virtual void openPath(const std::string& path) { (void)path; }
    /// The system beep for a row that cannot be opened.
    virtual void beep() {}
    /// The controller's notice ("Folder unavailable.").
    virtual void showNotice(const std::string& text) { (void)text; }

    // Context menu: state for enabling, and the commands of other parts.

    /// The user made the selection (`explicitSelection`).
    virtual bool hasExplicitSelection() const { return false; }
    /// The number of selected file paths (`selectedFilePaths`).
    virtual std::size_t selectedFileCount() const { return 0; }
    /// The file clipboard holds paths and is not running.
    virtual bool canPasteFiles() const { return false; }
    /// "Show in File Manager": the file manager through D-Bus, else the folder opened.
    /// The default does exactly that (KWRevealFolder).
    virtual void revealInFileManager(const std::string& path);
    virtual void addFavorite(const KWFolderNodePtr& node) { (void)node; }
    /// The browser's addFavorite:atIndex: (insert or move); false when refused.
    virtual bool addFavoritePath(const std::string& path, std::size_t index) {
        (void)path, (void)index;
        return false;
    }
    virtual void removeFavorite(const KWFolderNodePtr& node) { (void)node; }
    /// Whether new folders, reviewed transfers of the selection and the Lightroom Classic
    /// hand-off are offered; the menu keeps their items disabled until they are.
    virtual bool offersNewFolders() const { return false; }
    virtual bool offersTransfers() const { return false; }
    virtual bool offersLightroom() const { return false; }
    virtual void createFolderIn(const KWFolderNodePtr& node) { (void)node; }
    virtual void renameFolder(const KWFolderNodePtr& node) { (void)node; }
    virtual void addFolderToLightroom(const KWFolderNodePtr& node) { (void)node; }
    /// KWTransferSelectionHere with `mode` "copy" or "move".
    virtual void transferSelectionHere(const std::string& folder, const std::string& mode) {
        (void)folder, (void)mode;
    }
    /// Photos of the grid dropped on the folder row: a review that lets the user choose.
    virtual void transferPhotosInto(const std::string& folder) { (void)folder; }
    /// The file clipboard's pasteInto:move: with NO.
    virtual void pasteInto(const std::string& folder) { (void)folder; }
    /// The controller's acceptCopyDestination:.
    virtual void acceptCopyDestination(const std::string& folder) { (void)folder; }
    /// KWSetCollectionLinks with one path.
    virtual void setCollectionLinks(const std::string& name, const std::string& path, bool remove) {
        (void)name, (void)path, (void)remove;
    }
    /// KWAddCollection for `path` without photo paths.
    virtual void addCollection(const std::string& path) { (void)path; }

    // Folder updates.

    /// Re-reads the current folder keeping the selection (refreshFolderAfterFiles).
    virtual void refreshFolderAfterFiles() {}
    /// The browser's current photo list (`paths`), captured for the size summary.
    virtual std::vector<std::string> photoPaths() const { return {}; }
    /// The size summary changed (the browser redraws its heading, updateHeading).
    virtual void sizeSummaryChanged() {}

    // Subfolder cards.

    /// The browser's `folderGeneration`.
    virtual std::uint64_t folderGeneration() const { return 0; }
    /// The folder's full photo list (`unfilteredPaths`) is empty.
    virtual bool unfilteredPathsEmpty() const { return true; }
    /// The user defaults that hold "VSHideFolderCards" (the browser's `defaults`).
    virtual std::shared_ptr<kw::Defaults> defaults() const;
    /// Shows `cards` over the grid (replacing any shown cards).
    virtual void showSubfolderCards(std::vector<KWSubfolderCard> cards);

    // Sidebar width.

    /// The column width now (the width constraint's constant).
    virtual double sidebarWidth() const { return 265; }
    /// The browser's setSidebarWidth:persist:.
    virtual void setSidebarWidth(double width, bool persist) { (void)width, (void)persist; }
};
