/*
 * Checks how the sidebar notices folder changes made on disk, first through free functions on
 * hand-built nodes, then through a monitor working on real temporary folders. A poll compares each
 * watched folder's stamp with the one its node holds; a difference has the tree list that folder
 * again or the host reread its photos. In the fixture, results come back through a main executor
 * that runs only when pumped, so a test must settle before it reads children or counters. Several
 * tests set folder times by hand, because a change can be seen only if the stamp differs.
 */
#include "platform/foundation/announce_folder.h"
#include "browser/sidebar/KWFolderUpdates.h"
#include "browser/sidebar/KWSidebarTree.h"

#include "platform/foundation/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/operation_queue.h"
#include "viewer/KWFileDetails.h"

#include "tests/browser/sidebar/sidebar_test_support.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace sidebar_test;
using namespace std::chrono_literals;

namespace {

// Builds a node that counts as already listed. Even the default empty list is set, so children()
// holds a value, while a bare KWFolderNode::node() has none; the watching and reveal rules depend
// on that difference.
KWFolderNodePtr listed(const std::string& path, KWFolderNodeList children = {}) {
    auto node = KWFolderNode::node(path);
    node->setChildren(std::move(children));
    return node;
}

// --- watched folders ---------------------------------------------------------------------

TEST(CollectLoaded, watchesListedAndExpandedFoldersDepthFirst) {
    // Being listed or being expanded is enough to be watched. This node is neither and is left
    // out, /r/a/x is collapsed but listed, and /r/b is expanded but not yet listed.
    auto collapsedNeverListed = KWFolderNode::node("/r/a/never");
    auto expandedNeverListed = KWFolderNode::node("/r/b");
    expandedNeverListed->setExpanded(true);
    auto a = listed("/r/a", {collapsedNeverListed, listed("/r/a/x")});
    auto root = listed("/r", {a, expandedNeverListed});

    KWFolderNodeList watched;
    // Depth first puts x, a child of a, before b, which is a's sibling.
    KWCollectLoaded(root, watched);
    EXPECT_EQ(names_of(watched), (std::vector<std::string>{"r", "a", "x", "b"}));
}

// --- poll diff ---------------------------------------------------------------------------

TEST(PollStamps, firstSightRecordsChangesMarkAndUnchangedDoNothing) {
    // Has no stamp yet, so the poll has nothing to compare with and must not take the first stamp
    // for a change.
    auto fresh = KWFolderNode::node("/f/fresh");
    auto changed = listed("/f/changed");
    changed->setDirectoryStamp("1:1:1");
    auto same = listed("/f/same");
    same->setDirectoryStamp("2:2:2");
    auto shown = KWFolderNode::node("/f/shown");
    shown->setDirectoryStamp("3:3:3");

    // Stamps belong to nodes by position, so both lists must keep the same order. Here 1:1:1
    // against 1:1:2 marks the second node, 2:2:2 equals what the third holds, and "missing"
    // replaces 3:3:3 like any other differing stamp.
    const KWPollChanges changes = KWApplyPollStamps({fresh, changed, same, shown},
                                                    {"9:9:9", "1:1:2", "2:2:2", "missing"}, shown.get(), "/f/shown");
    EXPECT_EQ(fresh->directoryStamp(), "9:9:9");
    EXPECT_FALSE(fresh->needsRefresh());
    EXPECT_EQ(changed->directoryStamp(), "1:1:2");
    EXPECT_TRUE(changed->needsRefresh());
    EXPECT_FALSE(same->needsRefresh());
    EXPECT_EQ(shown->directoryStamp(), "missing");
    // The shown folder's watch node is never listed; its change re-reads the photos.
    EXPECT_EQ(changes.relist, (KWFolderNodeList{changed}));
    EXPECT_TRUE(changes.currentFolderChanged);
}

// No separate watch node is passed here, so the row is matched to the shown folder by its path
// alone. One change then has two effects: the row is listed again and the photos are reread.
TEST(PollStamps, aTreeRowOfTheShownFolderAlsoRereadsThePhotos) {
    auto row = listed("/f/shown");
    row->setDirectoryStamp("1:1:1");
    const KWPollChanges changes = KWApplyPollStamps({row}, {"1:1:2"}, nullptr, "/f/shown");
    EXPECT_EQ(changes.relist, (KWFolderNodeList{row}));
    EXPECT_TRUE(changes.currentFolderChanged);
    // The row holds 1:1:2 after the first call, so 1:1:3 is a new change. It still asks for no
    // photos, because an empty shown path matches no row.
    EXPECT_FALSE(KWApplyPollStamps({row}, {"1:1:3"}, nullptr, "").currentFolderChanged);
}

// --- reveal walk -------------------------------------------------------------------------

TEST(RevealWalk, expandsOneLevelPerListingAndEndsAtTheFolder) {
    // /r is an expanded root that lists a; a and b were never listed; c is the target.
    auto a = KWFolderNode::node("/r/a");
    auto root = listed("/r", {a, KWFolderNode::node("/r/z")});
    root->setExpanded(true);
    auto elsewhere = listed("/elsewhere");
    // Kept across all the walks of one reveal. Each walk starts again from the roots, and this set
    // carries what was already asked for from one walk to the next.
    std::unordered_set<KWFolderNodePtr> relisted;

    // The walk can go only as deep as the known children. It passes the root, opens a, finds that
    // a was never listed and stops there with a as the one folder to list.
    KWRevealStep step = KWRevealWalk("/r/a/b/c", {elsewhere, root}, relisted);
    EXPECT_FALSE(step.reached);
    EXPECT_EQ(step.expand, (KWFolderNodeList{root, a}));
    EXPECT_EQ(step.relist, (KWFolderNodeList{a}));  // the root already lists a
    EXPECT_TRUE(a->expanded());
    EXPECT_TRUE(a->needsRefresh());
    EXPECT_FALSE(elsewhere->expanded());

    auto b = KWFolderNode::node("/r/a/b");
    // Stands in for the finished listing: it supplies the children and clears the mark that the
    // walk set on a.
    a->setChildren(KWFolderNodeList{b});
    a->setNeedsRefresh(false);
    step = KWRevealWalk("/r/a/b/c", {elsewhere, root}, relisted);
    EXPECT_EQ(step.relist, (KWFolderNodeList{b}));

    // With c among b's children the target is found, so nothing more is listed. c is absent from
    // step.expand because only the folders above the target are opened.
    b->setChildren(KWFolderNodeList{KWFolderNode::node("/r/a/b/c")});
    step = KWRevealWalk("/r/a/b/c", {elsewhere, root}, relisted);
    EXPECT_TRUE(step.reached);
    EXPECT_TRUE(step.relist.empty());
    EXPECT_EQ(step.expand, (KWFolderNodeList{root, a, b}));
}

// Several start rows can contain the same target. The one with the longest matching path wins:
// /home/u/new lies under both / and /home/u, and only /home/u opens.
TEST(RevealWalk, onlyTheNearestStartRowsOnTheWayAreOpened) {
    // The roots of a browser on /tmp/w/Shoot: its parent, home and Computer; a favourite.
    struct Case {
        const char* name;
        const char* target;
        std::vector<const char*> expanded;
    };
    const Case cases[] = {
        {"the parent root holds it: Computer and home stay closed", "/tmp/w/Shoot 2", {"/tmp/w"}},
        {"only Computer holds it", "/srv/new", {"/"}},
        {"home and Computer hold it: home", "/home/u/new", {"/home/u"}},
        {"a favourite inside the parent root holds it: the favourite", "/tmp/w/fav/new", {"/tmp/w/fav"}},
    };
    for (const Case& c : cases) {
        // Built afresh for each case, since the walk sets the expanded flag on the nodes
        // themselves and an earlier case would leak into the next.
        auto parent = listed("/tmp/w", {KWFolderNode::node("/tmp/w/Shoot 2"), KWFolderNode::node("/tmp/w/fav")});
        auto home = listed("/home/u");
        auto computer = listed("/", {KWFolderNode::node("/tmp"), KWFolderNode::node("/srv"), KWFolderNode::node("/home")});
        auto favorite = listed("/tmp/w/fav");
        std::unordered_set<KWFolderNodePtr> relisted;
        KWRevealWalk(c.target, {parent, home, computer, favorite}, relisted);
        std::vector<std::string> open;
        // Looks at the start rows only, in the order they were passed; rows further down the way
        // are not part of this check.
        for (const auto& node : {parent, home, computer, favorite})
            if (node->expanded()) open.push_back(node->path());
        EXPECT_EQ(open, std::vector<std::string>(c.expanded.begin(), c.expanded.end())) << c.name;
    }
}

TEST(RevealWalk, waitsForARunningListingInsteadOfStartingAnother) {
    auto root = KWFolderNode::node("/r");
    // The listing under way may still bring /r/a, so the walk neither asks for a second one nor
    // reports that it is stalled.
    root->setLoading(true);
    std::unordered_set<KWFolderNodePtr> relisted;
    const KWRevealStep step = KWRevealWalk("/r/a", {root}, relisted);
    EXPECT_TRUE(step.relist.empty());
    EXPECT_FALSE(step.stalled);
}

TEST(RevealWalk, aFolderTheTreeCannotShowIsListedForOnceAndThenGivenUp) {
    // The target sits in a hidden folder: listing the root again never brings it.
    auto root = listed("/r", {KWFolderNode::node("/r/visible")});
    std::unordered_set<KWFolderNodePtr> relisted;
    // The root is already listed, but none of its children leads towards .hidden. Its list could
    // be out of date, so it is worth one more listing.
    KWRevealStep step = KWRevealWalk("/r/.hidden/new", {root}, relisted);
    EXPECT_EQ(step.relist, (KWFolderNodeList{root}));
    EXPECT_FALSE(step.stalled);
    root->setNeedsRefresh(false);  // that listing came back without it
    // The same set is passed again, so the walk can tell that the root was already listed for this
    // target. Asking once more would repeat without end; it reports a stall instead.
    step = KWRevealWalk("/r/.hidden/new", {root}, relisted);
    EXPECT_TRUE(step.relist.empty());
    EXPECT_TRUE(step.stalled);
}

// --- size summary ------------------------------------------------------------------------

TEST(SizeSummary, countsRegularFilesAndReportsTheUnavailableOnes) {
    TempFolder folder;
    write_file(folder / "a.jpg", std::string(1500, 'a'));
    write_file(folder / "b.jpg", std::string(2500, 'b'));
    write_file(folder / "c.jpg", std::string(100, 'c'));
    // A folder with a photo's name exists on disk but is not a regular file, so it is reported as
    // unavailable and adds nothing to the size.
    make_folder(folder / "d.jpg");
    // Leaves a path whose file is gone. Its 100 bytes drop out of the sum, 1500 + 2500 = 4000, and
    // it is counted as the one unavailable file.
    std::remove((folder / "c.jpg").c_str());
    EXPECT_EQ(KWComputeSizeSummary({folder / "a.jpg", folder / "b.jpg", folder / "c.jpg"}, {}),
              KWFormatFileBytes(4000) + " (partial \u00b7 1 unavailable)");
    EXPECT_EQ(KWComputeSizeSummary({folder / "a.jpg", folder / "d.jpg"}, {}),
              KWFormatFileBytes(1500) + " (partial \u00b7 1 unavailable)");
    EXPECT_EQ(KWComputeSizeSummary({folder / "a.jpg"}, {}), KWFormatFileBytes(1500));
    // The second argument is asked whether to carry on. A false answer gives no summary at all,
    // not a partial text; the empty function in the calls above means no such check.
    EXPECT_EQ(KWComputeSizeSummary({folder / "a.jpg"}, [] { return false; }), std::nullopt);
}

TEST(SizeSummary, aNewerRefreshWinsOverAnOlderOne) {
    TempFolder folder;
    write_file(folder / "old.jpg", std::string(1000, 'o'));
    write_file(folder / "new.jpg", std::string(3000, 'n'));
    kw::PumpableExecutor main;
    kw::OperationQueue sizes(2, kw::QualityOfService::utility, "test.sizes");
    KWFileSizeSummary summary(sizes, main);
    int changed = 0;
    sizes.setSuspended(true);  // both wait, then race
    summary.refresh({folder / "old.jpg"}, [&] { ++changed; });
    summary.refresh({folder / "new.jpg"}, [&] { ++changed; });
    // The generation rises when a refresh is requested, not when it finishes, so it is already 2
    // while both operations wait.
    EXPECT_EQ(summary.generation(), 2u);
    EXPECT_EQ(summary.sizeSummary(), std::nullopt);
    sizes.setSuspended(false);
    sizes.waitUntilAllOperationsAreFinished();
    // Finished operations hand their results to main, so nothing is visible until it is pumped.
    main.pump();
    // Whichever operation ended first, only the newer request may store its result and call back:
    // one call out of two, with the 3000 bytes of new.jpg.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(summary.sizeSummary(), KWFormatFileBytes(3000));
}

// --- the monitor -------------------------------------------------------------------------

class FolderMonitor : public ::testing::Test {
protected:
    // Starts with no shown folder and one collapsed root that was never listed. A test that needs
    // photos sets host.current itself.
    void SetUp() override {
        host.current = "";
        tree.setRoots({KWFolderNode::node(root.path())});
    }
    /// Moves the root's time back, so that its listing's stamp is settled and the next
    /// change is certain to differ.
    void age() { set_time_from_now(root.path(), -60); }

    /// One poll, waited for, and every listing it started.
    void pollAndSettle() {
        // The check ends before the listings it started, so both conditions are needed; waiting
        // for treeChecking() alone could return while children are still being read.
        monitor.pollFolderTree();
        ASSERT_TRUE(main.pumpUntil([&] { return !monitor.treeChecking() && tree.listingsInFlight() == 0; }));
    }
    // Waits without starting a poll, for listings begun by expandFolder or polls begun elsewhere.
    // A failed ASSERT leaves only this helper, and the test body goes on.
    void settle() {
        ASSERT_TRUE(main.pumpUntil([&] { return !monitor.treeChecking() && tree.listingsInFlight() == 0; }));
    }
    const KWFolderNodePtr& rootNode() const { return tree.roots().front(); }

    // Order matters here: members are destroyed from the bottom up, so the monitor goes before the
    // tree, the tree before the queues, and the temporary folder last.
    TempFolder root;
    FakeHost host;
    kw::PumpableExecutor main;  // outlives the queues' work
    kw::ScopedMainQueue scope{main};
    kw::NotificationCenter center;
    kw::OperationQueue folderQueue{2, kw::QualityOfService::userInitiated, "test.folders"};
    kw::OperationQueue sizeQueue{2, kw::QualityOfService::utility, "test.sizes"};
    KWSidebarTree tree{host, folderQueue, main};
    KWFolderMonitor monitor{host, tree, folderQueue, main, sizeQueue, center};
};

TEST_F(FolderMonitor, aSubfolderCreatedInAnExpandedFolderIsListedAtTheNextPoll) {
    make_folder(root / "A");
    // The listing then records a time 60 seconds back. Creating B moves the folder's time to now,
    // so the two stamps cannot be equal by chance.
    age();
    tree.expandFolder(rootNode());
    settle();
    ASSERT_EQ(child_names(rootNode()), (std::vector<std::string>{"A"}));
    const KWFolderNodePtr a = rootNode()->children()->front();

    run_program({"mkdir", root / "B"});
    pollAndSettle();
    EXPECT_EQ(child_names(rootNode()), (std::vector<std::string>{"A", "B"}));
    // Compares pointers: listing again must keep the existing node for A, not make a new one, or
    // whatever state the row holds would be lost.
    EXPECT_EQ(rootNode()->children()->front(), a);
    EXPECT_EQ(host.folderRefreshes, 0);
}

TEST_F(FolderMonitor, aCollapsedBranchIsNotWatched) {
    make_folder(root / "A");
    tree.expandFolder(rootNode());
    settle();
    const KWFolderNodePtr a = rootNode()->children()->front();
    // Changes the time of A, not of the root. A is collapsed and unlisted, so no poll looks at it
    // and its children stay unset.
    make_folder(root / "A/new");
    pollAndSettle();
    EXPECT_FALSE(a->children().has_value());
}

TEST_F(FolderMonitor, aFileAddedToTheShownFolderRereadsItsPhotosAndSizes) {
    host.current = root.path();
    host.photos = {root / "a.jpg"};
    write_file(root / "a.jpg", std::string(1200, 'a'));
    age();
    // Gives the monitor a stamp to compare with, so that the first poll can already report a
    // change instead of only recording.
    monitor.seedShownFolder(root.path(), KWFolderTreeStamp(root.path()));

    run_program({"touch", root / "b.jpg"});
    set_time_from_now(root.path(), -30);  // settled, and still another time
    pollAndSettle();
    EXPECT_EQ(host.folderRefreshes, 1);
    // Sizes are computed on their own queue after the photos are reread, and settle does not wait
    // for them.
    ASSERT_TRUE(main.pumpUntil([&] { return host.summaryChanges == 1; }));
    // Still 1200, because the summary covers the host's photo list, which holds a.jpg only.
    EXPECT_EQ(monitor.sizeSummary(), KWFormatFileBytes(1200));

    pollAndSettle();  // nothing changed since
    EXPECT_EQ(host.folderRefreshes, 1);
}

TEST_F(FolderMonitor, aFileWrittenBetweenTheListingAndTheFirstPollIsNotLost) {
    // The browser takes the shown folder's stamp just before listing it...
    host.current = root.path();
    age();
    // Must be taken before the listing. Were it taken when the monitor is seeded, it would already
    // include the write of late.jpg, and the next poll would find no difference.
    const std::string stampBeforeListing = KWFolderTreeStamp(root.path());
    // ...another program writes a photo after the listing, before any poll...
    run_program({"touch", root / "late.jpg"});
    // ...and the listing is applied with that stamp.
    monitor.seedShownFolder(root.path(), stampBeforeListing);
    pollAndSettle();
    EXPECT_EQ(host.folderRefreshes, 1);
}

TEST_F(FolderMonitor, withoutASeedTheFirstPollOnlyRecordsTheShownFolder) {
    host.current = root.path();
    pollAndSettle();
    ASSERT_NE(monitor.catalogFolderNode(), nullptr);
    EXPECT_EQ(monitor.catalogFolderNode()->path(), root.path());
    EXPECT_EQ(host.folderRefreshes, 0);
    // Another shown folder gets its own watch node without a stamp, so this poll records again and
    // does not compare the new folder with the stamp of the old one.
    host.current = root / "sub";
    make_folder(root / "sub");
    pollAndSettle();
    EXPECT_EQ(monitor.catalogFolderNode()->path(), root / "sub");
    EXPECT_EQ(host.folderRefreshes, 0);
}

TEST_F(FolderMonitor, aVanishedFolderListsEmptyAndIsRereadWhenShown) {
    make_folder(root / "A/inner");
    tree.expandFolder(rootNode());
    settle();
    const KWFolderNodePtr a = rootNode()->children()->front();
    // Opens A too, so that it is watched as a tree row as well as being the shown folder.
    tree.expandFolder(a);
    settle();
    host.current = a->path();
    monitor.seedShownFolder(a->path(), KWFolderTreeStamp(a->path()));

    fs::remove_all(root / "A");
    pollAndSettle();
    EXPECT_EQ(child_names(rootNode()), std::vector<std::string>{});
    // A is watched twice, as a row and as the shown folder, yet one poll asks for its photos only
    // once.
    EXPECT_EQ(host.folderRefreshes, 1);
}

TEST_F(FolderMonitor, pollsNeitherOverlapNorRunForAnEndedBrowser) {
    host.active = false;
    monitor.pollFolderTree();
    EXPECT_FALSE(monitor.treeChecking());
    host.active = true;
    // Holds the first poll on the queue, so that the second call is sure to meet it unfinished.
    folderQueue.setSuspended(true);
    monitor.pollFolderTree();
    EXPECT_TRUE(monitor.treeChecking());
    monitor.pollFolderTree();  // skipped: one poll at a time
    // A second poll would have queued another operation, so a count of one proves that it was
    // skipped.
    EXPECT_EQ(folderQueue.operationCount(), 1u);
    folderQueue.setSuspended(false);
    settle();
}

TEST_F(FolderMonitor, announcingAFolderThreeLevelsDownExpandsTheWayOneListingAtATime) {
    make_folder(root / "a/b/c");
    age();
    tree.expandFolder(rootNode());
    settle();
    ASSERT_EQ(child_names(rootNode()), (std::vector<std::string>{"a"}));
    std::vector<std::string> expanded;
    std::vector<std::string> listings;
    struct Expansions : KWSidebarTreeListener {
        std::vector<std::string>* out;
        std::vector<std::string>* listed;
        void expandNode(const KWFolderNodePtr& node) override { out->push_back(node->path()); }
        void childrenDidChange(const KWFolderNodePtr& node, const std::optional<KWFolderNodeList>&) override {
            listed->push_back(KWLastPathComponent(node->path()));
        }
    } expansions;
    expansions.out = &expanded;
    expansions.listed = &listings;
    // Added after the root's first listing, so the record holds only the listings that the reveal
    // itself causes.
    tree.addListener(&expansions);

    // KWAnnounceFolder posts through the process's notification centre.
    KWFolderMonitor announced(host, tree, folderQueue, main, sizeQueue);
    announced.startFolderMonitoring();
    KWAnnounceFolder(root / "a/b/c");
    // Waits for the reveal to begin before waiting for it to end; otherwise the next wait could
    // succeed at once, before the announcement had any effect.
    ASSERT_TRUE(main.pumpUntil([&] { return announced.revealFolder().has_value(); }));
    ASSERT_TRUE(main.pumpUntil([&] { return !announced.revealFolder().has_value(); }));
    ASSERT_TRUE(main.pumpUntil([&] { return !announced.treeChecking() && tree.listingsInFlight() == 0; }));

    const KWFolderNodePtr a = rootNode()->children()->front();
    ASSERT_EQ(child_names(a), (std::vector<std::string>{"b"}));
    const KWFolderNodePtr b = a->children()->front();
    EXPECT_TRUE(a->expanded());
    EXPECT_TRUE(b->expanded());
    ASSERT_EQ(child_names(b), (std::vector<std::string>{"c"}));
    const KWFolderNodePtr c = b->children()->front();
    EXPECT_FALSE(c->expanded());  // the folder's own row is not expanded
    EXPECT_FALSE(c->children().has_value());
    // One listing for each missing level, from the top down. The root was already listed, and c
    // needs none because its row appears with b's children.
    EXPECT_EQ(listings, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(std::count(expanded.begin(), expanded.end(), root / "a/b/c"), 0);
    // Only checks that the row was expanded at all, since every step walks down from the root and
    // may report the same row again.
    EXPECT_GT(std::count(expanded.begin(), expanded.end(), root / "a/b"), 0);
    // The listener is a local of this test and the tree belongs to the fixture, so the tree would
    // otherwise outlive it and keep a dangling pointer.
    tree.removeListener(&expansions);
}

TEST_F(FolderMonitor, announcingAFileOrAMissingPathOnlyPolls) {
    write_file(root / "photo.jpg");
    for (const std::string& path : {root / "photo.jpg", root / "missing"}) {
        monitor.folderCreated(path);
        // Only an existing folder starts a reveal. The poll still runs, so a change in a watched
        // folder is picked up early.
        EXPECT_FALSE(monitor.revealFolder().has_value()) << path;
        EXPECT_TRUE(monitor.treeChecking()) << path;
        // Without this the second path would meet the first poll still running, and treeChecking()
        // would prove nothing about it.
        settle();
    }
    EXPECT_FALSE(rootNode()->expanded());
}

TEST_F(FolderMonitor, announcingAFolderInsideAHiddenFolderStopsListing) {
    make_folder(root / ".hidden/new");
    // The root is listed, shows no .hidden, and the reveal is given up. This monitor's timer was
    // never started, so an empty main queue means that no retry is waiting.
    monitor.folderCreated(root / ".hidden/new");
    settle();
    EXPECT_FALSE(monitor.revealFolder().has_value());
    EXPECT_EQ(tree.listingsInFlight(), 0);
    EXPECT_EQ(main.pending(), 0u);
}

TEST_F(FolderMonitor, theTimerPollsEveryOneAndAHalfSecondsUntilTheMonitorIsGone) {
    EXPECT_EQ(KWFolderMonitor::kPollInterval, 1500ms);
    // With a shown folder the first poll creates the catalogue node, which serves below as the
    // sign that the timer has fired.
    host.current = root.path();
    auto watched = std::make_unique<KWFolderMonitor>(host, tree, folderQueue, main, sizeQueue, center);
    watched->startFolderMonitoring();
    watched->startFolderMonitoring();  // once per browser
    // The second start must not add a timer of its own, or two ticks would be pending.
    EXPECT_EQ(main.pending(), 1u);
    EXPECT_EQ(main.pump(), 0u);  // not due yet
    ASSERT_TRUE(main.pumpUntil([&] { return watched->catalogFolderNode() != nullptr; }, 10s));
    // Lets the stamps be taken without pumping main, so that their result is still queued when the
    // monitor is destroyed.
    folderQueue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(main.pending(), 2u);  // the stamps on their way back, and the next tick
    // Both queued callbacks now outlive the monitor and must do nothing with it. Pumping runs the
    // stamp result, which takes the count from 2 to 1; the tick is not due yet.
    watched.reset();
    folderQueue.waitUntilAllOperationsAreFinished();
    main.pump();
    EXPECT_EQ(main.pending(), 1u);  // the tick that would end the timer
}

}  // namespace
