/*
 * Checks the helpers behind the folder sidebar: splitting and joining path strings, ordering names
 * for display, listing subfolders, merging a fresh listing with existing nodes, and stamping a
 * folder so that changes show. The path and compare tests need only strings, while most listing
 * and stamp tests build real folders in a TempFolder. A listing returns new nodes with the
 * folder's stamp, and merging then puts the older node objects back so that their state survives.
 * One compare test starts the test program again as a child process.
 */
#include "browser/sidebar/KWFolderNode.h"
#include "browser/sidebar/KWFolderUpdates.h"

#include "tests/browser/sidebar/sidebar_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace sidebar_test;

namespace {

// --- path helpers ------------------------------------------------------------------------

struct PathRow {
    const char* name;
    const char* path;
    const char* last;
    const char* parent;
};

class PathComponents : public ::testing::TestWithParam<PathRow> {};

TEST_P(PathComponents, splitLikePathStrings) {
    const PathRow& row = GetParam();
    EXPECT_EQ(KWLastPathComponent(row.path), row.last);
    EXPECT_EQ(KWDeletingLastPathComponent(row.path), row.parent);
}

// A trailing slash is dropped before the split, so "/a/b/" gives "b" and "/a". The root is its own
// parent, so code that climbs parent by parent must stop there and not wait for an empty string; a
// relative path does end in one.
INSTANTIATE_TEST_SUITE_P(Rows, PathComponents,
                         ::testing::Values(PathRow{"nested", "/a/b/c", "c", "/a/b"},
                                           PathRow{"trailingSlash", "/a/b/", "b", "/a"},
                                           PathRow{"belowRoot", "/a", "a", "/"},
                                           PathRow{"root", "/", "/", "/"},
                                           PathRow{"relativeName", "a", "a", ""},
                                           PathRow{"relativeNested", "a/b", "b", "a"},
                                           PathRow{"empty", "", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PathComponents, appendingDoesNotDoubleTheRootSlash) {
    // A slash is added only when the folder does not already end in one.
    EXPECT_EQ(KWAppendPathComponent("/", "home"), "/home");
    EXPECT_EQ(KWAppendPathComponent("/home", "ann"), "/home/ann");
    EXPECT_EQ(KWAppendPathComponent("/home/", "ann"), "/home/ann");
}

struct InsideRow {
    const char* name;
    const char* path;
    const char* folder;
    bool inside;
};

class InsideFolder : public ::testing::TestWithParam<InsideRow> {};

TEST_P(InsideFolder, answersForPathAndFolder) {
    EXPECT_EQ(KWInsideFolder(GetParam().path, GetParam().folder), GetParam().inside);
}

// A folder counts as inside itself. A common prefix is not enough, the match has to end at a
// slash: "/a/bc" starts with "/a/b" but is its sibling. The root already ends in its slash, and a
// relative path is not below it.
INSTANTIATE_TEST_SUITE_P(Rows, InsideFolder,
                         ::testing::Values(InsideRow{"same", "/a/b", "/a/b", true},
                                           InsideRow{"below", "/a/b/c", "/a/b", true},
                                           InsideRow{"siblingWithCommonPrefix", "/a/bc", "/a/b", false},
                                           InsideRow{"above", "/a", "/a/b", false},
                                           InsideRow{"anythingBelowRoot", "/x/y", "/", true},
                                           InsideRow{"relativeNotBelowRoot", "x", "/", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalizedStandardCompare, ordersDigitRunsByValueAndIgnoresCase) {
    // Plain text order would put "Shoot 10" first, because 1 comes before 2.
    EXPECT_LT(KWLocalizedStandardCompare("Shoot 2", "Shoot 10"), 0);
    EXPECT_LT(KWLocalizedStandardCompare("alpha", "Beta"), 0);
    EXPECT_GT(KWLocalizedStandardCompare("beta", "Alpha"), 0);
    // Names equal but for case still have a fixed order, and only equal names compare 0.
    EXPECT_NE(KWLocalizedStandardCompare("Shoot", "shoot"), 0);
    EXPECT_EQ(KWLocalizedStandardCompare("Shoot", "shoot"), -KWLocalizedStandardCompare("shoot", "Shoot"));
    EXPECT_EQ(KWLocalizedStandardCompare("Shoot", "Shoot"), 0);
}

TEST(LocalizedStandardCompare, followsTheUsersLocaleWhenItHasACollation) {
    // The collator is chosen once per thread from the process's locale: the check runs in
    // a fresh process started with a real locale.
    if (std::getenv("KW_SIDEBAR_LOCALE_CHILD") != nullptr) {
        // Only the child process gets here. Returning before the spawn keeps it from starting a
        // child of its own.
        EXPECT_LT(KWLocalizedStandardCompare("Shoot 2", "Shoot 10"), 0);
        EXPECT_LT(KWLocalizedStandardCompare("\xc3\xa9t\xc3\xa9", "zoo"), 0);  // "été" sorts with e, not after z
        EXPECT_LT(KWLocalizedStandardCompare("apple", "Banana"), 0);
        return;
    }
    // On Linux this path names the running program itself, and the filter limits the child to this
    // one test.
    std::vector<std::string> args{"/proc/self/exe",
                                  "--gtest_filter=LocalizedStandardCompare.followsTheUsersLocaleWhenItHasACollation"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment{"KW_SIDEBAR_LOCALE_CHILD=1", "LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The parent's locale variables are left out, so the child sees only the two set above and
        // no second entry for the same name.
        if (text.rfind("LANG=", 0) == 0 || text.rfind("LC_", 0) == 0) continue;
        environment.emplace_back(text);
    }
    std::vector<char*> envp;
    // The pointers are gathered only once the list is complete, because adding a string can move
    // the others and leave earlier pointers dangling.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn returns the error number itself, so 0 means that it started.
    ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child exits with 0 only if its checks passed. One ended by a signal has no exit status,
    // so that is tested first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// --- listing -----------------------------------------------------------------------------

TEST(ListSubfolders, listsVisibleFoldersInNaturalOrderOnly) {
    TempFolder root;
    // The names are created out of order, so the sorted result cannot come from the order of
    // creation. The hidden folder, the .app folder, the photo and the link are all expected to be
    // left out, the link even though it leads to a folder.
    for (const char* name : {"Shoot 10", "Shoot 2", ".hidden", "Viewer.app", "Selects"}) make_folder(root / name);
    write_file(root / "photo.jpg");
    ASSERT_EQ(::symlink((root / "Selects").c_str(), (root / "link to selects").c_str()), 0);

    const KWSubfolderListing listing = KWListSubfolders(root.path());
    EXPECT_EQ(names_of(listing.nodes), (std::vector<std::string>{"Selects", "Shoot 2", "Shoot 10"}));
    EXPECT_EQ(listing.nodes[1]->path(), root / "Shoot 2");
    // No value means that the children have not been listed yet, which differs from an empty list.
    EXPECT_FALSE(listing.nodes[1]->children().has_value());
    EXPECT_EQ(listing.stamp, KWFolderTreeStamp(root.path()));
}

TEST(ListSubfolders, aFolderThatCannotBeReadListsEmpty) {
    TempFolder root;
    const KWSubfolderListing listing = KWListSubfolders(root / "gone");
    EXPECT_TRUE(listing.nodes.empty());
    EXPECT_EQ(listing.stamp, "missing");
}

TEST(ListSubfolders, listsTheRootWithSingleSlashPaths) {
    const KWSubfolderListing listing = KWListSubfolders("/");
    ASSERT_FALSE(listing.nodes.empty());
    // Joining a name to "/" with one more slash would give "//home"; rfind at position 0 returns 0
    // exactly when the path starts that way.
    for (const auto& node : listing.nodes) EXPECT_NE(node->path().rfind("//", 0), 0u) << node->path();
}

TEST(MergeChildren, keepsTheExistingNodesOfPathsStillListed) {
    auto kept = KWFolderNode::node("/f/a");
    kept->setExpanded(true);
    kept->setChildren(KWFolderNodeList{KWFolderNode::node("/f/a/x")});
    auto gone = KWFolderNode::node("/f/gone");
    const KWFolderNodeList listed{KWFolderNode::node("/f/a"), KWFolderNode::node("/f/b")};

    // The result follows the fresh listing: /f/a takes the old node, /f/b has no old node and
    // keeps the new one, and /f/gone drops out because it is no longer listed.
    const KWFolderNodeList merged = KWMergeChildren(listed, KWFolderNodeList{kept, gone});
    ASSERT_EQ(merged.size(), 2u);
    // Compares the pointers and not the paths, so an equal copy of the node would fail here.
    EXPECT_EQ(merged[0], kept);
    EXPECT_TRUE(merged[0]->expanded());
    EXPECT_EQ(merged[0]->children()->size(), 1u);
    EXPECT_EQ(merged[1], listed[1]);
}

// --- stamps ------------------------------------------------------------------------------

TEST(FolderTreeStamp, isInodeAndModificationTimeAndChangesWithTheFolder) {
    TempFolder root;
    // A time a minute back is settled, so the stamp ends without the "+" of a fresh one and equals
    // the plain text built below.
    set_time_from_now(root.path(), -60);
    struct stat info {};
    ASSERT_EQ(::stat(root.path().c_str(), &info), 0);
    const std::string expected = std::to_string(info.st_ino) + ":" + std::to_string(info.st_mtim.tv_sec) + ":" +
                                 std::to_string(info.st_mtim.tv_nsec);
    const std::string before = KWFolderTreeStamp(root.path());
    EXPECT_EQ(before, expected);

    write_file(root / "new.jpg");
    // Adding the file sets the folder's time to now, which would mark the stamp as fresh. Moving
    // it to 30 seconds back leaves a settled stamp that differs from the first by its time alone.
    set_time_from_now(root.path(), -30);
    EXPECT_NE(KWFolderTreeStamp(root.path()), before);
    EXPECT_EQ(KWFolderTreeStamp(root / "none"), "missing");
}

TEST(FolderTreeStamp, aFreshModificationTimeIsMarkedUnsettled) {
    TempFolder root;
    // A time that has not passed yet is as unsettled as one a millisecond old, and does
    // not depend on how fast the test runs.
    set_time_from_now(root.path(), 10);
    const std::string fresh = KWFolderTreeStamp(root.path());
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(fresh.back(), '+');
    // Ten seconds in the past is old enough to count as settled, so the mark must be gone.
    set_time_from_now(root.path(), -10);
    EXPECT_NE(KWFolderTreeStamp(root.path()).back(), '+');
}

}  // namespace
