// Favourites, photo collections and recent sessions kept in the user defaults.

#include "browser/sidebar/KWFavorites.h"
#include "browser/KWPhotoCollections.h"
#include "browser/KWRecentSessions.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/notification_center.h"
#include "tests/support/temp_folder.h"

#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Paths = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so every one starts with empty defaults and its
// own four folders A to D. They exist on disk because addPath refuses a folder that is not there.
class LibraryTest : public ::testing::Test {
protected:
    kw_test::TempFolder temp_;

    void SetUp() override {
        root_ = temp_.path();
        for (const char* name : {"A", "B", "C", "D"}) fs::create_directories(root_ + "/" + name);
    }
    // Only joins the text and creates nothing, so dir("missing") is an absolute path without a
    // folder behind it.
    std::string dir(const std::string& name) const { return root_ + "/" + name; }

    std::string root_;
    std::shared_ptr<kw::MemoryDefaults> defaults_ = std::make_shared<kw::MemoryDefaults>();
};

TEST_F(LibraryTest, storedFavouritesKeepAbsolutePathsOnceInOrder) {
    defaults_->setObject("favoriteFolders", json::array({dir("B"), dir("A"), "relative/C", 42, dir("B"), "/gone"}));
    const KWFavorites favorites(defaults_);
    // The relative path, the number and the second B are dropped, and the first B keeps its place.
    // "/gone" stays: reading the stored list does not ask whether a folder exists.
    EXPECT_EQ(favorites.paths(), (Paths{dir("B"), dir("A"), "/gone"}));

    defaults_->setObject("favoriteFolders", "not a list");
    EXPECT_TRUE(KWFavorites(defaults_).paths().empty());
}

TEST_F(LibraryTest, addingInsertsOrMovesAndStores) {
    struct Case {
        std::string path;
        // The position asked for. One past the end is taken as the end, so D at 99 becomes the
        // last entry.
        std::size_t index;
        bool accepted;
        Paths expected;
    };
    const std::vector<Case> cases = {
        {"A", 3, true, {"B", "C", "A"}},
        {"C", 0, true, {"C", "A", "B"}},
        {"B", 1, true, {"A", "B", "C"}},  // onto its own position
        {"D", 99, true, {"A", "B", "C", "D"}},
        {"missing", 0, false, {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        KWFavorites favorites(defaults_);
        // The defaults are shared by the cases, so each one first puts the list back to A, B, C.
        favorites.setPaths({dir("A"), dir("B"), dir("C")});
        EXPECT_EQ(favorites.addPath(dir(c.path), c.index), c.accepted) << c.path;
        Paths expected;
        for (const std::string& name : c.expected) expected.push_back(dir(name));
        EXPECT_EQ(favorites.paths(), expected) << c.path;
        // A second object reads the list afresh, which shows that the change reached the defaults
        // and not just the first object. After a refusal it must still find the old list.
        EXPECT_EQ(KWFavorites(defaults_).paths(), expected) << c.path << ": stored";
    }

    KWFavorites favorites(defaults_);
    favorites.setPaths({});
    EXPECT_FALSE(favorites.addPath("relative", 0));
    // The path is tidied before it is kept: "A/../B/." is stored as B, so one folder cannot enter
    // the list under two spellings.
    EXPECT_TRUE(favorites.addPath(dir("A") + "/../B/.", 0));
    EXPECT_EQ(favorites.paths(), Paths{dir("B")});
    const char* home = std::getenv("HOME");
    // HOME may be unset or point nowhere, and then the "~" case is skipped. Testing the pointer
    // first keeps a null out of is_directory.
    if (home && fs::is_directory(home)) {
        EXPECT_TRUE(favorites.addPath("~", 0));
        EXPECT_EQ(favorites.paths().front(), fs::path(home).lexically_normal().string());
    }
}

// A stored list of favourites stays bounded: a hand-edited or endless one reads as its
// first entries, and a full list takes no new favourite while its own ones still move.
TEST_F(LibraryTest, favouritesAreCapped) {
    json many = json::array();
    for (std::size_t i = 0; i < 100000; ++i) many.push_back("/f/" + std::to_string(i));
    defaults_->setObject("favoriteFolders", many);
    KWFavorites favorites(defaults_);
    ASSERT_EQ(favorites.paths().size(), KWFavorites::kLimit);
    EXPECT_EQ(favorites.paths().back(), "/f/" + std::to_string(KWFavorites::kLimit - 1));

    Paths full;
    // One short of the limit, leaving the last place for A, a folder that exists. The made-up
    // paths are accepted because setPaths does not check the disk.
    for (std::size_t i = 0; i + 1 < KWFavorites::kLimit; ++i) full.push_back("/f/" + std::to_string(i));
    full.push_back(dir("A"));
    favorites.setPaths(full);
    // B exists, so only the full list can be the reason for the refusal. Moving A adds no entry
    // and is therefore still allowed.
    EXPECT_FALSE(favorites.addPath(dir("B"), 0));
    EXPECT_EQ(favorites.paths().size(), KWFavorites::kLimit);
    EXPECT_TRUE(favorites.addPath(dir("A"), 0)) << "a favourite of a full list still moves";
    EXPECT_EQ(favorites.paths().front(), dir("A"));
    EXPECT_EQ(KWFavorites::kLimit, 250u);
}

TEST_F(LibraryTest, favouriteRowsAreTheirOwnObjectsAndVanishedFoldersCannotOpen) {
    KWFavorites favorites(defaults_);
    favorites.setPaths({dir("A"), "/no/such/folder"});
    const KWFolderNodeList rows = favorites.items();
    ASSERT_EQ(rows.size(), 2u);
    // The two answers differ: an existing folder has no value here, while a vanished one has an
    // empty list, which leaves nothing to open.
    EXPECT_FALSE(rows[0]->children().has_value());
    ASSERT_TRUE(rows[1]->children().has_value());
    EXPECT_TRUE(rows[1]->children()->empty());
    EXPECT_EQ(favorites.indexOfItem(rows[1].get()), 1u);
    // A tree row of the same folder is not the favourite.
    const KWFolderNodePtr treeRow = KWFolderNode::node(dir("A"));
    // Rows are found by object identity and not by path, so a different node for the same folder
    // gives npos.
    EXPECT_EQ(favorites.indexOfItem(treeRow.get()), KWFavorites::npos);

    favorites.refresh();
    EXPECT_EQ(favorites.items()[0], rows[0]);  // reused across rebuilds
    // Index 7 is out of range for two entries and is ignored. After the real removal, rows still
    // holds the old node, which makes the lookup by its pointer below possible.
    favorites.removeAtIndex(7);
    favorites.removeAtIndex(0);
    EXPECT_EQ(favorites.paths(), Paths{"/no/such/folder"});
    EXPECT_EQ(favorites.indexOfItem(rows[0].get()), KWFavorites::npos);
}

TEST(FavoriteDrops, dropPositionsMapToIndexes) {
    using Kind = KWFavoriteDropTarget::Kind;
    struct Case {
        KWFavoriteDropTarget target;
        std::size_t expected;
    };
    // With three favourites, a position within the group is used as it is and -1 there means the
    // end, 3. The hint gives 0 and a favourite gives its own index. At the top level, position 1
    // appends while position 2 is refused.
    const std::vector<Case> cases = {
        {{Kind::group, 1, 0}, 1},   {{Kind::group, -1, 0}, 3}, {{Kind::group, 3, 0}, 3},
        {{Kind::hint, -1, 0}, 0},   {{Kind::favorite, -1, 2}, 2}, {{Kind::topLevel, 1, 0}, 3},
        {{Kind::topLevel, 2, 0}, KWFavorites::npos}, {{Kind::other, -1, 0}, KWFavorites::npos},
    };
    for (const Case& c : cases) EXPECT_EQ(KWFavoriteDropIndex(c.target, 3), c.expected);
}

TEST(FavoriteDrops, aDragCarriesOneFolderPath) {
    QMimeData own;
    own.setData(KWFolderPathMimeType, "/photos/2024");
    own.setUrls({QUrl::fromLocalFile("/elsewhere")});
    // The application's own type wins over the URLs carried by the same drag.
    EXPECT_EQ(KWDraggedFolderPath(own), "/photos/2024");

    QMimeData one;
    one.setUrls({QUrl::fromLocalFile("/photos/one")});
    EXPECT_EQ(KWDraggedFolderPath(one), "/photos/one");

    QMimeData several;
    several.setUrls({QUrl::fromLocalFile("/photos/one"), QUrl::fromLocalFile("/photos/two")});
    // Several folders are refused as a whole; the first one is not picked out.
    EXPECT_FALSE(KWDraggedFolderPath(several));
    QMimeData web;
    web.setUrls({QUrl("https://example.com/a")});
    EXPECT_FALSE(KWDraggedFolderPath(web));
}

TEST_F(LibraryTest, collectionsLinkOnceNotifyOnlyOnChangeAndVanishWhenEmpty) {
    int changes = 0;
    // The count is read straight after each call, so the notification has to arrive before
    // KWSetCollectionLinks returns. The callback refers to the local counter and must not run once
    // the test has ended.
    auto token = kw::NotificationCenter::defaultCenter().addObserver(KWCollectionsChanged, nullptr,
                                                                     [&](const kw::Notification&) { ++changes; });
    KWSetCollectionLinks(*defaults_, "Weddings", {"/a", "/b"}, false);
    KWSetCollectionLinks(*defaults_, "Weddings", {"/b", "/a", "/c"}, false);
    // Only "/c" is new in the second call. It goes to the end, and the existing links keep their
    // order although the call listed them differently.
    EXPECT_EQ(KWCollections(*defaults_).at("Weddings"), (Paths{"/a", "/b", "/c"}));
    EXPECT_EQ(changes, 2);
    KWSetCollectionLinks(*defaults_, "Weddings", {"/a"}, false);  // nothing new
    KWSetCollectionLinks(*defaults_, "", {"/a"}, false);
    // No new link, no name and no links at all: none of the three calls may notify.
    KWSetCollectionLinks(*defaults_, "Weddings", {}, false);
    EXPECT_EQ(changes, 2);

    // With true as the last argument the links are taken out. Losing its last link removes the
    // collection from the map, and the whole call notifies once.
    KWSetCollectionLinks(*defaults_, "Weddings", {"/a", "/b", "/c"}, true);
    EXPECT_TRUE(KWCollections(*defaults_).empty());
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(KWCollectionNames(*defaults_).front(), "Weddings");  // still offered

    KWSetCollectionLinks(*defaults_, "zoo", {"/z"}, false);
    KWSetCollectionLinks(*defaults_, "Album 10", {"/z"}, false);
    KWSetCollectionLinks(*defaults_, "Album 9", {"/z"}, false);
    KWSetCollectionLinks(*defaults_, "Events", {"/z"}, false);
    // Built-in names come first in a fixed order, and Events is not repeated although it now has
    // links. The others are sorted with numbers compared by value, so Album 9 precedes Album 10,
    // which a plain text comparison would reverse.
    EXPECT_EQ(KWCollectionNames(*defaults_),
              (Paths{"Weddings", "Families", "Portraits", "Events", "Portfolio", "Album 9", "Album 10", "zoo"}));
    // Surrounding white space is dropped, then an existing name is matched without regard to case.
    // A name that matches nothing is only trimmed.
    EXPECT_EQ(KWCanonicalCollectionName("  weddings\n", KWCollectionNames(*defaults_)), "Weddings");
    EXPECT_EQ(KWCanonicalCollectionName(" New one ", KWCollectionNames(*defaults_)), "New one");
}

TEST_F(LibraryTest, malformedCollectionsReadAsTheirValidLinks) {
    defaults_->setObject(KWCollectionsKey, json{{"Good", json::array({"/a", 3, "/a", "rel", "/b"})},
                                                {"Number", 5},
                                                {"Empty", json::array({1, 2})}});
    // A value that is not a list, or a list without one valid path, leaves no collection behind,
    // not even an empty one.
    EXPECT_EQ(KWCollections(*defaults_), (KWCollectionMap{{"Good", {"/a", "/b"}}}));
    defaults_->setObject(KWCollectionsKey, json::array({"/a"}));
    EXPECT_TRUE(KWCollections(*defaults_).empty());
}

TEST_F(LibraryTest, rememberingKeepsOneSessionPerFolderNewestFirst) {
    const json pick = {{"pick", 1}, {"stars", 0}, {"copied", false}};
    KWRememberSession(*defaults_, "/f1", "/f1/a.jpg", pick);
    const json first = defaults_->objectForKey(KWRecentSessionsKey);
    KWRememberSession(*defaults_, "/f1", "/f1/a.jpg", pick);
    // Remembering the same state again must leave the stored value exactly as it was.
    EXPECT_EQ(defaults_->objectForKey(KWRecentSessionsKey), first);

    KWRememberSession(*defaults_, "/f2", std::nullopt, std::nullopt);
    // A missing filter means "leave it alone" for a known folder, while the new folder above
    // starts with an empty one. The call also moves "/f1" back to the front.
    KWRememberSession(*defaults_, "/f1", "/f1/b.jpg", std::nullopt);  // keeps the filter
    auto rows = KWLibraryRows(*defaults_);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (KWRecentSession{"/f1", "/f1/b.jpg", pick}));
    EXPECT_EQ(rows[1], (KWRecentSession{"/f2", "", json::object()}));
    KWRememberSession(*defaults_, "", "/x", std::nullopt);
    EXPECT_EQ(KWLibraryRows(*defaults_).size(), 2u);

    for (int i = 0; i < 30; ++i) KWRememberSession(*defaults_, "/g" + std::to_string(i), std::nullopt, std::nullopt);
    rows = KWLibraryRows(*defaults_);
    ASSERT_EQ(rows.size(), KWRecentSessionLimit);
    EXPECT_EQ(rows.front().folder, "/g29");
    // From "/g29" down to "/g6" makes 24 rows, the limit; the older sessions have dropped off the
    // end.
    EXPECT_EQ(rows.back().folder, "/g6");
}

TEST_F(LibraryTest, malformedSessionsAreSkippedAndCapped) {
    json stored = json::array({"text", json{{"folder", 7}}, json{{"folder", "rel"}},
                               json{{"folder", "/ok"}, {"photo", 3}, {"filter", "x"}}, json{{"folder", "/ok"}}});
    for (int i = 0; i < 10'000; ++i) stored.push_back(json{{"folder", "/many/" + std::to_string(i)}, {"photo", ""}});
    defaults_->setObject(KWRecentSessionsKey, stored);
    const auto rows = KWLibraryRows(*defaults_);
    ASSERT_EQ(rows.size(), KWRecentSessionLimit);
    // A bad photo or filter does not cost the session: both read as empty. Only entries without an
    // absolute folder path are skipped, and the second "/ok" is dropped as a duplicate.
    EXPECT_EQ(rows[0], (KWRecentSession{"/ok", "", json::object()}));
    EXPECT_EQ(rows[1].folder, "/many/0");
    KWRememberSession(*defaults_, "/new", std::nullopt, std::nullopt);
    // Reading only limits what is returned; the next write is what shortens the stored list
    // itself.
    EXPECT_EQ(defaults_->objectForKey(KWRecentSessionsKey).size(), KWRecentSessionLimit);
    defaults_->setObject(KWRecentSessionsKey, json{{"folder", "/x"}});
    EXPECT_TRUE(KWLibraryRows(*defaults_).empty());
}

TEST_F(LibraryTest, remappingFollowsRenamesAndMoves) {
    KWSetCollectionLinks(*defaults_, "Portraits", {"/s/a.jpg", "/s/b.jpg", "/t"}, false);
    KWRememberSession(*defaults_, "/s", "/s/a.jpg", std::nullopt);
    KWRememberSession(*defaults_, "/t", "/t/x.jpg", std::nullopt);
    KWRemapLibrary(*defaults_, {{"/s/a.jpg", "/s/b.jpg"}, {"/t", "/u"}, {"/t/x.jpg", "/u/x.jpg"}});
    // Renaming a.jpg to b.jpg gives two links to the same photo, and they merge into the first
    // one's place.
    EXPECT_EQ(KWCollections(*defaults_).at("Portraits"), (Paths{"/s/b.jpg", "/u"}));
    const auto rows = KWLibraryRows(*defaults_);
    ASSERT_EQ(rows.size(), 2u);
    // "/t" was remembered last, so it leads. Its folder and its photo each have an entry of their
    // own in the map.
    EXPECT_EQ(rows[0].folder, "/u");
    EXPECT_EQ(rows[0].photo, "/u/x.jpg");
    EXPECT_EQ(rows[1].photo, "/s/b.jpg");

    // A photo moved out of its session's folder leaves the session without a photo.
    KWRemapLibrary(*defaults_, {{"/s/b.jpg", "/elsewhere/b.jpg"}});
    EXPECT_EQ(KWLibraryRows(*defaults_)[1], (KWRecentSession{"/s", "", json::object()}));
    // The collection follows the photo to its new folder, unlike the session, because a link is
    // not tied to one folder.
    EXPECT_EQ(KWCollections(*defaults_).at("Portraits").front(), "/elsewhere/b.jpg");
}

}  // namespace
