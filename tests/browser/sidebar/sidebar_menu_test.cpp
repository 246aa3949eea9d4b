/*
 * Checks which commands a sidebar folder row offers, when they are enabled and what they ask of
 * the browser, and then the limits on the sidebar's width. A context is gathered from the host and
 * the clicked node, the items are built from that context, and performing an item calls back into
 * the fake host, which records it. Host state must therefore be set before the menu is built. A
 * folder's existence is checked again when a command is performed.
 */
#include "browser/sidebar/KWSidebar.h"
#include "browser/sidebar/KWSidebarMenu.h"

#include "tests/browser/sidebar/sidebar_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace sidebar_test;

namespace {

// Searches the given level only, not the submenus, and returns null when no title matches. The
// pointer leads into the caller's vector, so with a temporary menu it is good only until the end
// of that statement.
const KWSidebarMenuItem* find_item(const std::vector<KWSidebarMenuItem>& items, const std::string& title) {
    for (const auto& item : items) {
        if (item.title == title) return &item;
    }
    return nullptr;
}

// Turns separators into "-", so that one comparison covers both the order and the grouping of the
// commands.
std::vector<std::string> titles(const std::vector<KWSidebarMenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.separator ? "-" : item.title);
    return out;
}

class SidebarMenu : public ::testing::Test {
protected:
    // The shown folder is Other and the clicked row is Shoot. They must differ, because a folder
    // cannot take photos from itself. Shoot is already linked to Families, which gives the removal
    // submenu one entry.
    void SetUp() override {
        make_folder(folder / "Shoot");
        make_folder(folder / "Other");
        host.current = folder / "Other";
        host.names = {"Weddings", "Families", "Portraits"};
        host.links[folder / "Shoot"] = {"Families"};
        node = KWFolderNode::node(folder / "Shoot");
    }
    // Builds the menu anew from the host's present state on each call; a menu already held does
    // not follow later changes.
    std::vector<KWSidebarMenuItem> items() { return KWSidebarMenuItems(KWSidebarMenuContextFor(host, *node)); }

    TempFolder folder;
    FakeHost host;
    KWFolderNodePtr node;
};

TEST_F(SidebarMenu, aFolderRowOffersTheFolderCommandsInOrder) {
    const auto menu = items();
    EXPECT_EQ(titles(menu),
              (std::vector<std::string>{"Open Folder", "Show in File Manager", "-", "Add to Favorites",
                                        "Add to Collection", "Remove from Collection", "-", "New folder\u2026",
                                        "Rename folder\u2026", "-", "Copy Selected Photos Here\u2026",
                                        "Move Selected Photos Here\u2026", "Paste", "Set as Copy Destination", "-",
                                        "Add to Lightroom Classic\u2026"}));
    const auto* add = find_item(menu, "Add to Collection");
    ASSERT_NE(add, nullptr);
    // Families is missing here because the folder already belongs to it. Each collection appears
    // under either adding or removing, not both.
    EXPECT_EQ(titles(add->submenu), (std::vector<std::string>{"Weddings", "Portraits", "-", "New Collection\u2026"}));
    const auto* remove = find_item(menu, "Remove from Collection");
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->enabled);
    EXPECT_EQ(titles(remove->submenu), (std::vector<std::string>{"Families"}));
    EXPECT_EQ(remove->submenu[0].tag, KWCollectionActionTag::remove);
}

TEST_F(SidebarMenu, withoutCollectionsOnlyNewCollectionIsOffered) {
    host.names.clear();
    // The link must go too, or the folder would still belong to Families and could be removed from
    // it.
    host.links.clear();
    const auto menu = items();
    EXPECT_EQ(titles(find_item(menu, "Add to Collection")->submenu), (std::vector<std::string>{"New Collection\u2026"}));
    EXPECT_FALSE(find_item(menu, "Remove from Collection")->enabled);
}

// One row of input and expected result. transfers covers both copying and moving. If both folder
// flags were set, noCurrent would win, because the test applies it last.
struct EnablingCase {
    const char* name;
    bool currentIsClicked;
    bool noCurrent;
    bool explicitSelection;
    std::size_t selected;
    bool transfers;
    bool destination;
};

class SidebarMenuEnabling : public SidebarMenu, public ::testing::WithParamInterface<EnablingCase> {};

// Copying and moving need a shown folder other than the clicked one, an explicit selection and at
// least one photo in it. Setting the copy destination needs only the first of these, so it stays
// enabled for "onlyTheActivePhoto", where one photo counts as selected but was not chosen
// explicitly.
TEST_P(SidebarMenuEnabling, followsTheCurrentFolderAndTheSelection) {
    const EnablingCase& row = GetParam();
    if (row.currentIsClicked) host.current = node->path();
    if (row.noCurrent) host.current.clear();
    host.explicitSelectionValue = row.explicitSelection;
    host.selectedCount = row.selected;
    const auto menu = items();
    EXPECT_EQ(find_item(menu, "Copy Selected Photos Here\u2026")->enabled, row.transfers);
    EXPECT_EQ(find_item(menu, "Move Selected Photos Here\u2026")->enabled, row.transfers);
    EXPECT_EQ(find_item(menu, "Set as Copy Destination")->enabled, row.destination);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, SidebarMenuEnabling,
    ::testing::Values(EnablingCase{"anotherFolderWithASelection", false, false, true, 2, true, true},
                      EnablingCase{"theCurrentFolder", true, false, true, 2, false, false},
                      EnablingCase{"noCurrentFolder", false, true, true, 2, false, false},
                      EnablingCase{"onlyTheActivePhoto", false, false, false, 1, false, true},
                      EnablingCase{"explicitButEmpty", false, false, true, 0, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SidebarMenu, pasteFollowsTheFileClipboard) {
    EXPECT_FALSE(find_item(items(), "Paste")->enabled);
    host.canPaste = true;
    EXPECT_TRUE(find_item(items(), "Paste")->enabled);
}

TEST_F(SidebarMenu, aFavouriteRowOffersRemoval) {
    // Puts the clicked node object itself among the favourites, since a favourite row is
    // recognised by its node and not by its path.
    host.favorites = {node};
    const auto menu = items();
    EXPECT_NE(find_item(menu, "Remove from Favorites"), nullptr);
    EXPECT_EQ(find_item(menu, "Add to Favorites"), nullptr);
    // A tree row with the same path is not the favourite's row.
    auto treeRow = KWFolderNode::node(node->path());
    EXPECT_NE(find_item(KWSidebarMenuItems(KWSidebarMenuContextFor(host, *treeRow)), "Add to Favorites"), nullptr);
}

TEST_F(SidebarMenu, aDanglingCollectionLinkOffersOnlyItsRemoval) {
    auto link = KWFolderNode::node(folder / "gone");
    // The collection name makes this node a collection's link, and its folder does not exist.
    // Commands that need a folder are therefore left out, and only unlinking remains.
    link->setCollectionName("Weddings");
    link->setChildren(KWFolderNodeList{});
    const auto menu = KWSidebarMenuItems(KWSidebarMenuContextFor(host, *link));
    ASSERT_EQ(titles(menu), (std::vector<std::string>{"Remove from Weddings"}));
    // Must work although the folder is gone; the check that turns other commands into a notice may
    // not stop this one.
    KWPerformSidebarMenuItem(menu[0], link, host);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"unlink Weddings " + folder / "gone"}));
}

TEST_F(SidebarMenu, theCommandsReachTheBrowser) {
    // Sets up a selection and a clipboard so that the transfer and paste commands are enabled in
    // the menu.
    host.explicitSelectionValue = true;
    host.selectedCount = 1;
    host.canPaste = true;
    const auto menu = items();
    for (const char* title : {"Open Folder", "Show in File Manager", "Add to Favorites", "New folder\u2026",
                              "Rename folder\u2026", "Copy Selected Photos Here\u2026",
                              "Move Selected Photos Here\u2026", "Paste", "Set as Copy Destination",
                              "Add to Lightroom Classic\u2026"}) {
        KWPerformSidebarMenuItem(*find_item(menu, title), node, host);
    }
    // The first entry is Weddings, the first collection that the folder is not in. The last entry
    // is the one for a new collection, which reaches the host as addCollection.
    KWPerformSidebarMenuItem(find_item(menu, "Add to Collection")->submenu[0], node, host);
    KWPerformSidebarMenuItem(find_item(menu, "Add to Collection")->submenu.back(), node, host);
    KWPerformSidebarMenuItem(find_item(menu, "Remove from Collection")->submenu[0], node, host);
    const std::string path = node->path();
    // Opening and revealing are recorded in lists of their own, so the calls below begin with
    // addFavorite.
    EXPECT_EQ(host.selected, (std::vector<std::string>{path}));
    EXPECT_EQ(host.revealed, (std::vector<std::string>{path}));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"addFavorite " + path, "createFolder " + path,
                                                    "renameFolder " + path, "transfer copy " + path,
                                                    "transfer move " + path, "paste " + path,
                                                    "destination " + path, "lightroom " + path,
                                                    "link Weddings " + path, "addCollection " + path,
                                                    "unlink Families " + path}));
}

TEST_F(SidebarMenu, aFolderThatVanishedShowsANoticeInsteadOfTheCommand) {
    // Built while the folder still exists and used after it is removed, so the notice has to come
    // from a check made when the command is performed.
    const auto menu = items();
    fs::remove_all(node->path());
    for (const char* title : {"Open Folder", "Paste", "Set as Copy Destination"}) {
        KWPerformSidebarMenuItem(*find_item(menu, title), node, host);
    }
    EXPECT_TRUE(host.selected.empty());
    EXPECT_TRUE(host.calls.empty());
    // One notice for each of the three commands, and none of them reaches the browser.
    EXPECT_EQ(host.notices, (std::vector<std::string>(3, "Folder unavailable.")));
}

// --- width -------------------------------------------------------------------------------

struct WidthCase {
    const char* name;
    double wanted;
    double content;
    double width;
};

class SidebarWidth : public ::testing::TestWithParam<WidthCase> {};

// The width has a floor of 170 and a ceiling that depends on the content: 400 for a content width
// of 800, and 560 for 2000. At 500 the ceiling is no higher than the floor, so a wish for 300 ends
// at 170. The results are whole numbers, which makes the exact comparison of doubles sound.
TEST_P(SidebarWidth, isLimitedAndRounded) {
    EXPECT_EQ(KWSidebarWidthFor(GetParam().wanted, GetParam().content), GetParam().width);
}

// 300.5 becomes 301, where rounding half to even would give 300. Infinity gives the minimum, just
// as a value that is not a number does; it is not treated as merely too wide, which would give 400
// here.
INSTANTIATE_TEST_SUITE_P(
    Rows, SidebarWidth,
    ::testing::Values(WidthCase{"tooWide", 1000, 800, 400}, WidthCase{"tooNarrow", 100, 800, 170},
                      WidthCase{"fits", 265, 800, 265}, WidthCase{"roundsHalfAway", 300.5, 1200, 301},
                      WidthCase{"atMost560", 700, 2000, 560}, WidthCase{"minimumWinsWhenNarrow", 300, 500, 170},
                      WidthCase{"notFinite", std::numeric_limits<double>::quiet_NaN(), 800, 170},
                      WidthCase{"infinite", std::numeric_limits<double>::infinity(), 800, 170}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
