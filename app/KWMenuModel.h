#pragma once

#include "platform/kit/KWKeys.h"

#include <functional>
#include <string>
#include <vector>

namespace kw {
class Defaults;
}

/// The commands of the menu bar, named after their actions.
enum class KWMenuAction {
    none,
    about, terminate,
    openPanel, sessionPanel, showLibrary, collectFolder, undoPhotoMove, previousFolder,
    toggleSubfolders, upOneFolder, importCards, copyCurrent, chooseDestination, reveal,
    sharePhotos, printPhotos, resumeLightroomImport, createGallery, openGalleryDraft,
    showGalleryStorage,
    undoCopy, cut, copy, paste, moveFilesHere, transferSelection, transferDetails, selectAll,
    findPhotos, findRelatedPhotos, selectByFilenames, setAsDefault, openRename, deletePhotos,
    permanentlyDeletePhotos, toggleDeletionConfirmation, restoreDeletionConfirmations,
    fullScreen, showThumbnails, fullRaw, toggleInfo,
    toggleHelp, showWelcome, acknowledgeInterruptedOperations,
};

/// The action's selector text ("about:", "toggleHelp:", ...), for diagnostics and tests.
const char* KWMenuActionName(KWMenuAction action);

/// Who receives an item's action.
enum class KWMenuTarget {
    controller,      ///< The application controller validates and performs it.
    firstResponder,  ///< The focused view that implements it (photo view, grid, tray).
    application,     ///< The application itself (quit).
    none,            ///< The item only carries a submenu.
};

/// One entry of a menu.
struct KWMenuItemSpec {
    enum class Kind { item, separator, submenu };

    Kind kind = Kind::item;
    std::string title;
    /// The key equivalent's character ("" for none), combined with `modifiers`.
    std::string key;
    KWModifiers modifiers;
    KWMenuAction action = KWMenuAction::none;
    KWMenuTarget target = KWMenuTarget::controller;
    int tag = 0;
    /// The entries of a submenu item; for "Velmor Gallery" they come from the gallery
    /// subsystem and the list here is empty.
    std::vector<KWMenuItemSpec> submenu;
};

/// One top-level menu.
struct KWMenuSpec {
    std::string title;
    std::vector<KWMenuItemSpec> items;
};

/// The whole menu bar, in order: "Velmor Select", "File", "Edit", "View", "Help".
const std::vector<KWMenuSpec>& KWMainMenuModel();

/// What validation needs to know about the application now.
struct KWMenuValidation {
    /// The keyboard shortcuts sheet is showing.
    bool showHelp = false;
    /// Whether a command has something that performs it now (the shell or a connected
    /// subsystem). Unset: every command is connected.
    std::function<bool(KWMenuAction)> connected;
    /// Whether the focused view takes a first-responder command now. Unset: none does.
    std::function<bool(KWMenuAction)> responderAccepts;
    bool canSharePhotos = false;
    bool canPrintPhotos = false;
    bool canDeletePhotos = false;
    /// The two deletion confirmations as KWConfirmFileDeletion reads them.
    bool confirmMoveToTrash = true;
    bool confirmPermanentDelete = true;
    /// Whether the gallery subsystem filled the "Velmor Gallery" submenu.
    bool galleryCommerceAvailable = false;
};

/// An item's state after validation.
struct KWMenuItemState {
    bool enabled = true;
    bool checkable = false;
    bool checked = false;

    bool operator==(const KWMenuItemState&) const = default;
};

/// The validation rules: while the shortcuts sheet shows, everything but "Keyboard
/// Shortcuts…" is disabled; commands nobody performs are disabled; sharing, printing and
/// deleting follow their "can" answers; the deletion confirmations are always enabled and
/// checked as set; everything else is enabled.
KWMenuItemState KWValidateMenuItem(const KWMenuItemSpec& item, const KWMenuValidation& state);
