/*
 * Describes the main menu as plain data and works out the state of each entry for a given
 * application state. Small helpers fill KWMenuItemSpec values, build_model nests them into menus,
 * and KWMainMenuModel hands out that one list. Validation is a separate step that takes one spec
 * and a KWMenuValidation and returns a KWMenuItemState, changing neither. Kind, target, action and
 * tag decide which rule applies, so these fields must be right in the model for validation to be
 * right.
 */
#include "app/KWMenuModel.h"

#include "platform/foundation/defaults.h"

// The switch has no default label, so compilers that check enum switches can warn when a new
// KWMenuAction lacks a name. Empty text stands both for none and for a value outside the
// enumeration. The results are string literals, valid for the whole run.
const char* KWMenuActionName(KWMenuAction action) {
    switch (action) {
    case KWMenuAction::none: return "";
    case KWMenuAction::about: return "about:";
    case KWMenuAction::terminate: return "terminate:";
    case KWMenuAction::openPanel: return "openPanel:";
    case KWMenuAction::sessionPanel: return "sessionPanel:";
    case KWMenuAction::showLibrary: return "showLibrary:";
    case KWMenuAction::collectFolder: return "collectFolder:";
    case KWMenuAction::undoPhotoMove: return "undoPhotoMove:";
    case KWMenuAction::previousFolder: return "previousFolder:";
    case KWMenuAction::toggleSubfolders: return "toggleSubfolders:";
    case KWMenuAction::upOneFolder: return "upOneFolder:";
    case KWMenuAction::importCards: return "importCards:";
    case KWMenuAction::copyCurrent: return "copyCurrent:";
    case KWMenuAction::chooseDestination: return "chooseDestination:";
    case KWMenuAction::reveal: return "reveal:";
    case KWMenuAction::sharePhotos: return "sharePhotos:";
    case KWMenuAction::printPhotos: return "printPhotos:";
    case KWMenuAction::resumeLightroomImport: return "resumeLightroomImport:";
    case KWMenuAction::createGallery: return "createGallery:";
    case KWMenuAction::openGalleryDraft: return "openGalleryDraft:";
    case KWMenuAction::showGalleryStorage: return "showGalleryStorage:";
    case KWMenuAction::undoCopy: return "undoCopy:";
    case KWMenuAction::cut: return "cut:";
    case KWMenuAction::copy: return "copy:";
    case KWMenuAction::paste: return "paste:";
    case KWMenuAction::moveFilesHere: return "moveFilesHere:";
    case KWMenuAction::transferSelection: return "transferSelection:";
    case KWMenuAction::transferDetails: return "transferDetails:";
    case KWMenuAction::selectAll: return "selectAll:";
    case KWMenuAction::findPhotos: return "findPhotos:";
    case KWMenuAction::findRelatedPhotos: return "findRelatedPhotos:";
    case KWMenuAction::selectByFilenames: return "selectByFilenames:";
    case KWMenuAction::setAsDefault: return "setAsDefault:";
    case KWMenuAction::openRename: return "openRename:";
    case KWMenuAction::deletePhotos: return "deletePhotos:";
    case KWMenuAction::permanentlyDeletePhotos: return "permanentlyDeletePhotos:";
    case KWMenuAction::toggleDeletionConfirmation: return "toggleDeletionConfirmation:";
    case KWMenuAction::restoreDeletionConfirmations: return "restoreDeletionConfirmations:";
    case KWMenuAction::fullScreen: return "fullScreen:";
    case KWMenuAction::showThumbnails: return "showThumbnails:";
    case KWMenuAction::fullRaw: return "fullRaw:";
    case KWMenuAction::toggleInfo: return "toggleInfo:";
    case KWMenuAction::toggleHelp: return "toggleHelp:";
    case KWMenuAction::showWelcome: return "showWelcome:";
    case KWMenuAction::acknowledgeInterruptedOperations: return "acknowledgeInterruptedOperations:";
    }
    return "";
}

namespace {

using Kind = KWMenuItemSpec::Kind;

KWMenuItemSpec item(std::string title, KWMenuAction action, std::string key = "",
                    KWModifiers modifiers = KWCommand,
                    KWMenuTarget target = KWMenuTarget::controller, int tag = 0) {
    KWMenuItemSpec spec;
    spec.title = std::move(title);
    spec.action = action;
    spec.key = std::move(key);
    // Without a key the modifiers are dropped; otherwise the KWCommand default would leave an
    // entry such as "About Velmor Select" with modifiers but no character. With "q" they are kept.
    spec.modifiers = spec.key.empty() ? KWModifiers{} : modifiers;
    spec.target = target;
    spec.tag = tag;
    return spec;
}

// The target set here sends validation to the responderAccepts test instead of the connected one.
KWMenuItemSpec responder(std::string title, KWMenuAction action, std::string key,
                         KWModifiers modifiers = KWCommand) {
    return item(std::move(title), action, std::move(key), modifiers, KWMenuTarget::firstResponder);
}

KWMenuItemSpec separator() {
    KWMenuItemSpec spec;
    spec.kind = Kind::separator;
    spec.target = KWMenuTarget::none;
    return spec;
}

KWMenuItemSpec submenu(std::string title, std::vector<KWMenuItemSpec> items) {
    KWMenuItemSpec spec;
    spec.kind = Kind::submenu;
    spec.title = std::move(title);
    spec.target = KWMenuTarget::none;
    spec.submenu = std::move(items);
    return spec;
}

// Menus and entries appear in the order written here. Each pair of key and modifiers must stay
// unique across the menus, because the shortcuts work wherever the application has focus: "v" is
// Paste with KWCommand and Move Files Here with KWOptionCommand, and "f" is likewise split by
// KWShiftCommand.
std::vector<KWMenuSpec> build_model() {
    using A = KWMenuAction;
    const std::string ellipsis = "\u2026";
    std::vector<KWMenuSpec> menus;
    menus.push_back({"Velmor Select",
                     {item("About Velmor Select", A::about), separator(),
                      item("Quit Velmor Select", A::terminate, "q", KWCommand,
                           KWMenuTarget::application)}});
    menus.push_back({"File",
                     {item("Open Photo or Folder" + ellipsis, A::openPanel, "o"),
                      item("Session Folders & History" + ellipsis, A::sessionPanel),
                      item("Continue & Collections" + ellipsis, A::showLibrary),
                      item("Add Folder to Collection" + ellipsis, A::collectFolder),
                      item("Undo Photo Move" + ellipsis, A::undoPhotoMove),
                      item("Previous Folder", A::previousFolder),
                      item("Show / Hide Subfolder Cards", A::toggleSubfolders),
                      item("Up One Folder", A::upOneFolder),
                      item("Import Cards" + ellipsis, A::importCards),
                      item("Copy Original", A::copyCurrent),
                      item("Choose Copy Folder" + ellipsis, A::chooseDestination),
                      item("Show Original in File Manager", A::reveal),
                      item("Share" + ellipsis, A::sharePhotos),
                      item("Print" + ellipsis, A::printPhotos, "p"),
                      separator(),
                      item("Resume Lightroom Classic Import" + ellipsis, A::resumeLightroomImport),
                      item("Share with Client" + ellipsis, A::createGallery),
                      submenu("Velmor Gallery", {}),
                      item("Open Gallery Draft" + ellipsis, A::openGalleryDraft),
                      item("Gallery Storage" + ellipsis, A::showGalleryStorage)}});
    // Cut, Copy, Paste, Move Files Here and Select All go to the focused view, the other commands
    // to the controller. The two confirmation toggles share one action and differ by tag, 0 for
    // the trash and 1 for permanent deletion; their empty key and modifiers have to be spelled out
    // to reach the tag argument.
    menus.push_back(
        {"Edit",
         {item("Remove Current Photo\u2019s Copy", A::undoCopy, "z"),
          separator(),
          responder("Cut", A::cut, "x"),
          responder("Copy", A::copy, "c"),
          responder("Paste", A::paste, "v"),
          responder("Move Files Here", A::moveFilesHere, "v", KWOptionCommand),
          item("Copy or Move to Folder" + ellipsis, A::transferSelection),
          item("Transfer Details" + ellipsis, A::transferDetails),
          responder("Select All", A::selectAll, "a"),
          item("Find Photos" + ellipsis, A::findPhotos, "f"),
          item("Find Related Photos" + ellipsis, A::findRelatedPhotos),
          item("Select by Filenames" + ellipsis, A::selectByFilenames, "f", KWShiftCommand),
          separator(),
          item("Set as Default" + ellipsis, A::setAsDefault),
          item("Batch Rename / Undo Rename" + ellipsis, A::openRename),
          separator(),
          item("Move Photos to Trash", A::deletePhotos),
          item("Delete Photos Permanently" + ellipsis, A::permanentlyDeletePhotos),
          submenu("Deletion Confirmations",
                  {item("Confirm Move to Trash", A::toggleDeletionConfirmation, "", {},
                        KWMenuTarget::controller, 0),
                   item("Confirm Permanent Delete", A::toggleDeletionConfirmation, "", {},
                        KWMenuTarget::controller, 1),
                   separator(),
                   item("Restore All Confirmations", A::restoreDeletionConfirmations)})}});
    menus.push_back({"View",
                     {item("Toggle Full Screen", A::fullScreen),
                      item("Thumbnails and Folders" + ellipsis, A::showThumbnails),
                      item("Load Full RAW", A::fullRaw),
                      item("Show Information", A::toggleInfo)}});
    menus.push_back({"Help",
                     {item("Keyboard Shortcuts" + ellipsis, A::toggleHelp, "?"),
                      separator(),
                      item("Welcome to Velmor Select" + ellipsis, A::showWelcome),
                      separator(),
                      item("Interrupted operations" + ellipsis, A::acknowledgeInterruptedOperations)}});
    return menus;
}

}  // namespace

// Built on the first call and not changed afterwards; C++ runs this initialisation once even with
// concurrent callers. The reference stays valid until static destruction, so pointers to its
// specs, like those in KWMenuBar::Entry, can be kept.
const std::vector<KWMenuSpec>& KWMainMenuModel() {
    static const std::vector<KWMenuSpec> model = build_model();
    return model;
}

// The order of the tests is the precedence of the rules: separator, help sheet, submenu, focused
// view, connection, and last the answers for single commands. Moving a test changes the result for
// items that match several.
KWMenuItemState KWValidateMenuItem(const KWMenuItemSpec& item, const KWMenuValidation& state) {
    KWMenuItemState result;
    if (item.kind == Kind::separator) return result;
    // Set before the help and connection tests return, so the check mark still shows the setting
    // when the item is disabled. Tag 1 reads confirmPermanentDelete; any other tag, 0 in this
    // model, reads confirmMoveToTrash.
    if (item.action == KWMenuAction::toggleDeletionConfirmation) {
        result.checkable = true;
        result.checked = item.tag == 1 ? state.confirmPermanentDelete : state.confirmMoveToTrash;
    }
    // The sheet overrides every test after it, so toggleHelp is enabled here even if connected
    // would refuse it. Submenu holders have the action none and are disabled as well.
    if (state.showHelp) {
        result.enabled = item.action == KWMenuAction::toggleHelp;
        return result;
    }
    if (item.kind == Kind::submenu) {
        // "Velmor Gallery" is filled by the gallery subsystem; empty, it has nothing to offer.
        result.enabled = !item.submenu.empty() || state.galleryCommerceAvailable;
        return result;
    }
    // An unset responderAccepts disables the item. Testing it before the call also matters because
    // calling an empty std::function throws.
    if (item.target == KWMenuTarget::firstResponder) {
        result.enabled = state.responderAccepts && state.responderAccepts(item.action);
        return result;
    }
    // Here an unset function has the opposite effect: the item goes on to the switch. A command
    // reported as unconnected stops here, so Print is disabled even when canPrintPhotos is true.
    if (state.connected && !state.connected(item.action)) {
        result.enabled = false;
        return result;
    }
    switch (item.action) {
    case KWMenuAction::sharePhotos: result.enabled = state.canSharePhotos; break;
    case KWMenuAction::printPhotos: result.enabled = state.canPrintPhotos; break;
    // Both deletions follow the same flag; the confirmation settings change check marks only, not
    // whether deleting is enabled.
    case KWMenuAction::deletePhotos:
    case KWMenuAction::permanentlyDeletePhotos: result.enabled = state.canDeletePhotos; break;
    default: result.enabled = true; break;
    }
    return result;
}
