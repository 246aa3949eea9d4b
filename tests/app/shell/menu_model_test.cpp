/*
 * Checks the main menu as data, first its content and then the rules that enable and check its
 * items. The content test flattens the model into text rows and compares them with a full list, so
 * a changed title, key, target or position shows up as a differing row. The validation tests look
 * an item up in the same model, fill a KWMenuValidation with the state of interest and compare
 * what KWValidateMenuItem returns. No menu widget is built.
 */
#include "app/KWMenuModel.h"

#include "platform/foundation/defaults.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

// One row per entry, flattened in menu order: "Menu|Title|key|modifiers|action|target|tag",
// separators as "Menu|-".
std::string modifiers(const KWModifiers& m) {
    // The order of the parts is fixed, so equal modifiers give equal text whatever order the model
    // sets them in. Option with command gives "opt+cmd", and no modifiers give an empty string.
    std::string text;
    if (m.control) text += "ctrl+";
    if (m.option) text += "opt+";
    if (m.shift) text += "shift+";
    if (m.command) text += "cmd";
    return text;
}

std::string target(KWMenuTarget t) {
    switch (t) {
    case KWMenuTarget::controller: return "controller";
    case KWMenuTarget::firstResponder: return "responder";
    case KWMenuTarget::application: return "application";
    case KWMenuTarget::none: return "none";
    }
    // Reached just for a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new target is not handled.
    return "";
}

// Appends to rows in menu order and calls itself for submenus. The menu argument is the path so
// far, which is how a nested row comes to start with "Edit > Deletion Confirmations".
void flatten(const std::string& menu, const std::vector<KWMenuItemSpec>& items, std::vector<std::string>& rows) {
    for (const KWMenuItemSpec& item : items) {
        if (item.kind == KWMenuItemSpec::Kind::separator) {
            rows.push_back(menu + "|-");
            // A separator has no title, key or action worth comparing, so its row stops after the
            // dash.
            continue;
        }
        rows.push_back(menu + "|" + item.title + "|" + item.key + "|" + modifiers(item.modifiers) + "|" +
                       KWMenuActionName(item.action) + "|" + target(item.target) + "|" + std::to_string(item.tag));
        // The submenu's own row is already in place here, so its children follow it directly. An
        // empty submenu adds just its own row, as "Velmor Gallery" does in the expected list.
        if (item.kind == KWMenuItemSpec::Kind::submenu) flatten(menu + " > " + item.title, item.submenu, rows);
    }
}

}  // namespace

TEST(KWMainMenuModel, isTheApplicationsMenuBarInOrder) {
    std::vector<std::string> titles;
    std::vector<std::string> rows;
    for (const KWMenuSpec& menu : KWMainMenuModel()) {
        titles.push_back(menu.title);
        flatten(menu.title, menu.items, rows);
    }
    // Titles are compared separately because a menu without items would leave no trace in the
    // rows.
    EXPECT_EQ(titles, (std::vector<std::string>{"Velmor Select", "File", "Edit", "View", "Help"}));
    // Adding, moving or renaming a menu item means editing this list in the same place. An empty
    // field between two bars is a missing key, modifier or action name, and the last number is the
    // tag, which tells the two confirmation toggles apart.
    const std::vector<std::string> expected = {
        "Velmor Select|About Velmor Select|||about:|controller|0",
        "Velmor Select|-",
        "Velmor Select|Quit Velmor Select|q|cmd|terminate:|application|0",
        "File|Open Photo or Folder\u2026|o|cmd|openPanel:|controller|0",
        "File|Session Folders & History\u2026|||sessionPanel:|controller|0",
        "File|Continue & Collections\u2026|||showLibrary:|controller|0",
        "File|Add Folder to Collection\u2026|||collectFolder:|controller|0",
        "File|Undo Photo Move\u2026|||undoPhotoMove:|controller|0",
        "File|Previous Folder|||previousFolder:|controller|0",
        "File|Show / Hide Subfolder Cards|||toggleSubfolders:|controller|0",
        "File|Up One Folder|||upOneFolder:|controller|0",
        "File|Import Cards\u2026|||importCards:|controller|0",
        "File|Copy Original|||copyCurrent:|controller|0",
        "File|Choose Copy Folder\u2026|||chooseDestination:|controller|0",
        "File|Show Original in File Manager|||reveal:|controller|0",
        "File|Share\u2026|||sharePhotos:|controller|0",
        "File|Print\u2026|p|cmd|printPhotos:|controller|0",
        "File|-",
        "File|Resume Lightroom Classic Import\u2026|||resumeLightroomImport:|controller|0",
        "File|Share with Client\u2026|||createGallery:|controller|0",
        "File|Velmor Gallery||||none|0",
        "File|Open Gallery Draft\u2026|||openGalleryDraft:|controller|0",
        "File|Gallery Storage\u2026|||showGalleryStorage:|controller|0",
        "Edit|Remove Current Photo\u2019s Copy|z|cmd|undoCopy:|controller|0",
        "Edit|-",
        "Edit|Cut|x|cmd|cut:|responder|0",
        "Edit|Copy|c|cmd|copy:|responder|0",
        "Edit|Paste|v|cmd|paste:|responder|0",
        "Edit|Move Files Here|v|opt+cmd|moveFilesHere:|responder|0",
        "Edit|Copy or Move to Folder\u2026|||transferSelection:|controller|0",
        "Edit|Transfer Details\u2026|||transferDetails:|controller|0",
        "Edit|Select All|a|cmd|selectAll:|responder|0",
        "Edit|Find Photos\u2026|f|cmd|findPhotos:|controller|0",
        "Edit|Find Related Photos\u2026|||findRelatedPhotos:|controller|0",
        "Edit|Select by Filenames\u2026|f|shift+cmd|selectByFilenames:|controller|0",
        "Edit|-",
        "Edit|Set as Default\u2026|||setAsDefault:|controller|0",
        "Edit|Batch Rename / Undo Rename\u2026|||openRename:|controller|0",
        "Edit|-",
        "Edit|Move Photos to Trash|||deletePhotos:|controller|0",
        "Edit|Delete Photos Permanently\u2026|||permanentlyDeletePhotos:|controller|0",
        "Edit|Deletion Confirmations||||none|0",
        "Edit > Deletion Confirmations|Confirm Move to Trash|||toggleDeletionConfirmation:|controller|0",
        "Edit > Deletion Confirmations|Confirm Permanent Delete|||toggleDeletionConfirmation:|controller|1",
        "Edit > Deletion Confirmations|-",
        "Edit > Deletion Confirmations|Restore All Confirmations|||restoreDeletionConfirmations:|controller|0",
        "View|Toggle Full Screen|||fullScreen:|controller|0",
        "View|Thumbnails and Folders\u2026|||showThumbnails:|controller|0",
        "View|Load Full RAW|||fullRaw:|controller|0",
        "View|Show Information|||toggleInfo:|controller|0",
        "Help|Keyboard Shortcuts\u2026|?|cmd|toggleHelp:|controller|0",
        "Help|-",
        "Help|Welcome to Velmor Select\u2026|||showWelcome:|controller|0",
        "Help|-",
        "Help|Interrupted operations\u2026|||acknowledgeInterruptedOperations:|controller|0",
    };
    EXPECT_EQ(rows, expected);
}

// Walks the items directly in each menu, without entering submenus, so a key given to a submenu's
// item would not be checked here.
TEST(KWMainMenuModel, everyKeyEquivalentUsesCommandAndIsUnique) {
    std::vector<std::string> seen;
    for (const KWMenuSpec& menu : KWMainMenuModel()) {
        for (const KWMenuItemSpec& item : menu.items) {
            if (item.key.empty()) continue;
            EXPECT_TRUE(item.modifiers.command) << item.title;
            // Key and modifiers together form the identity: Find Photos gives "fcmd" and Select by
            // Filenames "fshift+cmd", so both may use f.
            const std::string combination = item.key + modifiers(item.modifiers);
            // The count runs before the combination is added; the other way round each item would
            // find itself.
            EXPECT_EQ(std::count(seen.begin(), seen.end(), combination), 0) << item.title;
            seen.push_back(combination);
        }
    }
}

namespace {

// Returns the first item with this action and tag, looking at each item before its submenu. The
// tag matters for toggleDeletionConfirmation, where 0 is the trash toggle and 1 the permanent one.
// The result refers into the menu model, so the model has to outlive the call.
const KWMenuItemSpec& find(KWMenuAction action, int tag = 0) {
    for (const KWMenuSpec& menu : KWMainMenuModel()) {
        for (const KWMenuItemSpec& item : menu.items) {
            if (item.action == action && item.tag == tag) return item;
            for (const KWMenuItemSpec& sub : item.submenu) {
                if (sub.action == action && sub.tag == tag) return sub;
            }
        }
    }
    // When nothing matches, the caller gets a default item instead of a failure, so a mistyped
    // action shows up as an unexpected validation result. It is static because a reference to it
    // is returned.
    static const KWMenuItemSpec none;
    return none;
}

// Finds a submenu by its title, since the submenu rows have no action name to search for. It
// compares the direct items of each menu and does not check their kind.
const KWMenuItemSpec& submenuTitled(const std::string& title) {
    for (const KWMenuSpec& menu : KWMainMenuModel()) {
        for (const KWMenuItemSpec& item : menu.items) {
            if (item.title == title) return item;
        }
    }
    static const KWMenuItemSpec none;
    return none;
}

}  // namespace

TEST(KWValidateMenuItem, theShortcutsSheetDisablesEverythingButItsOwnItem) {
    KWMenuValidation state;
    state.showHelp = true;
    // These permissions and the accepting responder would enable the items if the sheet were
    // closed, so a disabled result comes from showHelp and not from a missing permission.
    state.canSharePhotos = state.canPrintPhotos = state.canDeletePhotos = true;
    state.responderAccepts = [](KWMenuAction) { return true; };
    for (const KWMenuSpec& menu : KWMainMenuModel()) {
        for (const KWMenuItemSpec& item : menu.items) {
            if (item.kind == KWMenuItemSpec::Kind::separator) continue;
            // The sheet's own item has to stay enabled so that the menu can still close it.
            // Submenu items are held to the same rule as commands.
            EXPECT_EQ(KWValidateMenuItem(item, state).enabled, item.action == KWMenuAction::toggleHelp) << item.title;
        }
    }
}

// One case of the validation table: the item to look up by action and tag, the change made to a
// default state, and the full result expected.
struct ValidationRow {
    // Becomes the last part of the test's name, so it must be unique in the table and hold just
    // characters that are valid there.
    const char* name;
    KWMenuAction action;
    int tag;
    std::function<void(KWMenuValidation&)> state;
    // A row that gives one value sets enabled and leaves the rest at their defaults. The toggles
    // give three, the last being the check mark: it is true by default and false for tag 1 once
    // confirmPermanentDelete is cleared.
    KWMenuItemState expected;
};

class KWValidateMenuItemRows : public ::testing::TestWithParam<ValidationRow> {};

TEST_P(KWValidateMenuItemRows, applyTheRules) {
    KWMenuValidation state;
    GetParam().state(state);
    // Compares the whole item state, so a check mark on a plain command would fail too.
    EXPECT_EQ(KWValidateMenuItem(find(GetParam().action, GetParam().tag), state), GetParam().expected);
}

// Several rows come in pairs that separate similar rules. Allowing sharing does not enable
// printing, and turning off the permanent confirmation leaves the trash toggle checked. A plain
// command such as about is enabled in the default state, while copy is disabled there because no
// responder accepts it.
INSTANTIATE_TEST_SUITE_P(
    Rules, KWValidateMenuItemRows,
    ::testing::Values(
        ValidationRow{"shareFollowsCanShare", KWMenuAction::sharePhotos, 0, [](KWMenuValidation&) {}, {false}},
        ValidationRow{"shareEnabled", KWMenuAction::sharePhotos, 0,
                      [](KWMenuValidation& s) { s.canSharePhotos = true; }, {true}},
        ValidationRow{"printFollowsCanPrint", KWMenuAction::printPhotos, 0,
                      [](KWMenuValidation& s) { s.canSharePhotos = true; }, {false}},
        ValidationRow{"deleteFollowsCanDelete", KWMenuAction::deletePhotos, 0,
                      [](KWMenuValidation& s) { s.canDeletePhotos = true; }, {true}},
        ValidationRow{"permanentDeleteToo", KWMenuAction::permanentlyDeletePhotos, 0, [](KWMenuValidation&) {}, {false}},
        ValidationRow{"confirmationsAreCheckedByDefault", KWMenuAction::toggleDeletionConfirmation, 0,
                      [](KWMenuValidation&) {}, {true, true, true}},
        ValidationRow{"permanentConfirmationOff", KWMenuAction::toggleDeletionConfirmation, 1,
                      [](KWMenuValidation& s) { s.confirmPermanentDelete = false; }, {true, true, false}},
        ValidationRow{"trashConfirmationIgnoresThePermanentOne", KWMenuAction::toggleDeletionConfirmation, 0,
                      [](KWMenuValidation& s) { s.confirmPermanentDelete = false; }, {true, true, true}},
        ValidationRow{"anUnconnectedCommandIsDisabled", KWMenuAction::openPanel, 0,
                      [](KWMenuValidation& s) { s.connected = [](KWMenuAction a) { return a != KWMenuAction::openPanel; }; },
                      {false}},
        ValidationRow{"otherCommandsAreEnabled", KWMenuAction::about, 0, [](KWMenuValidation&) {}, {true}},
        ValidationRow{"editingWithoutAResponderIsDisabled", KWMenuAction::copy, 0, [](KWMenuValidation&) {}, {false}},
        ValidationRow{"editingFollowsTheResponder", KWMenuAction::selectAll, 0,
                      [](KWMenuValidation& s) { s.responderAccepts = [](KWMenuAction a) { return a == KWMenuAction::selectAll; }; },
                      {true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KWValidateMenuItem, theGallerySubmenuWaitsForItsItems) {
    KWMenuValidation state;
    // The default state has no gallery commerce, so the submenu starts disabled. Deletion
    // Confirmations below needs no such flag and is enabled from the start.
    EXPECT_FALSE(KWValidateMenuItem(submenuTitled("Velmor Gallery"), state).enabled);
    state.galleryCommerceAvailable = true;
    EXPECT_TRUE(KWValidateMenuItem(submenuTitled("Velmor Gallery"), state).enabled);
    EXPECT_TRUE(KWValidateMenuItem(submenuTitled("Deletion Confirmations"), KWMenuValidation{}).enabled);
}
