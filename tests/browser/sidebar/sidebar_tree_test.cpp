/*
 * Checks how the folder tree lists subfolders in the background and hands the results to its nodes
 * and listeners. A test starts a listing with loadChildren, expandFolder or present; the work runs
 * on folderQueue, and its completion waits in `main` until the test pumps it. Because nothing is
 * published before that, a test can look at the loading state first, or change the host or destroy
 * the tree while a result is still on its way. Relisting is tested on real folders that change
 * between two listings.
 */
#include "browser/sidebar/KWFolderUpdates.h"
#include "browser/sidebar/KWSidebarTree.h"

#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"

#include "tests/browser/sidebar/sidebar_test_support.h"

#include <gtest/gtest.h>

using namespace sidebar_test;

namespace {

/// Records the tree's notifications, with the tree's updating flag at each.
class Recorder : public KWSidebarTreeListener {
public:
    // Keeps a reference to the tree but does not register itself. A test adds it as a listener and
    // must remove it before it goes out of scope, since the fixture's tree outlives it.
    explicit Recorder(KWSidebarTree& tree) : tree_(tree) {}
    std::vector<std::string> events;

    void childrenWillChange(const KWFolderNodePtr& node) override {
        events.push_back("will " + KWLastPathComponent(node->path()) + (tree_.updating() ? " updating" : ""));
    }
    // `previous` has no value when the node had not been listed before, so the log says "first"
    // for the initial listing and "relisted" for a later one.
    void childrenDidChange(const KWFolderNodePtr& node, const std::optional<KWFolderNodeList>& previous) override {
        events.push_back("did " + KWLastPathComponent(node->path()) + (previous ? " relisted" : " first") +
                         (tree_.updating() ? " updating" : ""));
    }
    void listingDidFinish(const KWFolderNodePtr& node) override {
        events.push_back("finish " + KWLastPathComponent(node->path()) + (tree_.updating() ? " updating" : ""));
    }
    // Records the full path, while the other events hold just the last path component.
    void expandNode(const KWFolderNodePtr& node) override { events.push_back("expand " + node->path()); }

private:
    KWSidebarTree& tree_;
};

// Members are destroyed in reverse order: the tree goes first, then the queue, then the executor
// and the host that they refer to.
class SidebarTree : public ::testing::Test {
protected:
    // The number of listings in flight goes down as their completions run, and they run inside
    // this pumping. Waiting for the queue alone would not bring the count to zero.
    void waitForListings() {
        ASSERT_TRUE(main.pumpUntil([&] { return tree->listingsInFlight() == 0; }));
    }

    TempFolder root;
    FakeHost host;
    kw::PumpableExecutor main;  // before the queue: it must outlive the queue's work
    kw::OperationQueue folderQueue{2, kw::QualityOfService::userInitiated, "test.folders"};
    // Held by pointer so that a test can destroy the tree while one of its listings is still
    // running.
    std::unique_ptr<KWSidebarTree> tree = std::make_unique<KWSidebarTree>(host, folderQueue, main);
};

// A path that comes up twice keeps its first position. For /home/ann/Shoots the parent is already
// the home folder, so two roots remain instead of three.
TEST(SidebarRoots, areParentHomeAndComputerWithoutDuplicates) {
    EXPECT_EQ(KWSidebarTree::rootPaths("/home/ann/Shoots/Day 1", "/home/ann", "no-such-user-for-media"),
              (std::vector<std::string>{"/home/ann/Shoots", "/home/ann", "/"}));
    // Browsing the home folder itself: its parent, then home.
    EXPECT_EQ(KWSidebarTree::rootPaths("/home/ann/Shoots", "/home/ann", "no-such-user-for-media"),
              (std::vector<std::string>{"/home/ann", "/"}));
    // Nothing browsed yet: home stands in for the parent.
    EXPECT_EQ(KWSidebarTree::rootPaths("", "/home/ann", "no-such-user-for-media"),
              (std::vector<std::string>{"/home/ann", "/"}));
    // The parent of /Shoot is "/", which therefore comes first and is not repeated at the end.
    EXPECT_EQ(KWSidebarTree::rootPaths("/Shoot", "/home/ann", ""), (std::vector<std::string>{"/", "/home/ann"}));
}

TEST_F(SidebarTree, listsChildrenOnTheFolderQueueAndNotifiesInOrder) {
    make_folder(root / "Shoot 10");
    make_folder(root / "Shoot 2");
    Recorder recorder(*tree);
    tree->addListener(&recorder);
    auto node = KWFolderNode::node(root.path());
    tree->setRoots({node});

    tree->present();
    EXPECT_TRUE(node->expanded());
    // The result may already be computed here, but the node stays in the loading state until its
    // completion is pumped.
    EXPECT_TRUE(node->loading());
    waitForListings();

    EXPECT_FALSE(node->loading());
    // Numbers in names are compared by value: plain text order would put "Shoot 10" before "Shoot
    // 2".
    EXPECT_EQ(child_names(node), (std::vector<std::string>{"Shoot 2", "Shoot 10"}));
    // The listing leaves the folder's stamp on the node, so a later change of the folder can be
    // noticed by comparing stamps.
    EXPECT_EQ(node->directoryStamp(), KWFolderTreeStamp(root.path()));
    const std::string name = KWLastPathComponent(root.path());
    // Selection changes during the reload open nothing; the reveal goes on after it.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"will " + name + " updating",
                                                         "did " + name + " first updating", "finish " + name}));
    EXPECT_FALSE(tree->updating());
    tree->removeListener(&recorder);
}

TEST_F(SidebarTree, relistingKeepsExistingChildrenWithTheirStateAndGrandchildren) {
    make_folder(root / "A/inner");
    make_folder(root / "B");
    auto node = KWFolderNode::node(root.path());
    tree->setRoots({node});
    tree->loadChildren(node);
    waitForListings();
    const KWFolderNodePtr a = node->children()->front();
    tree->expandFolder(a);
    waitForListings();
    ASSERT_EQ(child_names(a), (std::vector<std::string>{"inner"}));

    make_folder(root / "C");
    fs::remove_all(root / "B");
    // Without this mark the second loadChildren would do nothing, because the node is already
    // listed.
    node->setNeedsRefresh(true);
    tree->loadChildren(node);
    waitForListings();

    EXPECT_EQ(child_names(node), (std::vector<std::string>{"A", "C"}));
    // Compares pointers: the relisting must reuse the node for A, as its expanded state and its
    // own children live in that object. B is dropped and C gets a new node.
    EXPECT_EQ(node->children()->front(), a);
    EXPECT_TRUE(a->expanded());
    EXPECT_EQ(child_names(a), (std::vector<std::string>{"inner"}));
}

TEST_F(SidebarTree, listsOnlyWhatIsUnlistedOrStaleAndOneListingAtATime) {
    make_folder(root / "A");
    auto node = KWFolderNode::node(root.path());
    tree->setRoots({node});
    tree->loadChildren(node);
    tree->loadChildren(node);  // already loading
    EXPECT_EQ(tree->listingsInFlight(), 1);
    waitForListings();

    tree->loadChildren(node);  // listed and fresh
    EXPECT_EQ(tree->listingsInFlight(), 0);
    EXPECT_FALSE(node->loading());

    node->setNeedsRefresh(true);
    tree->loadChildren(node);
    EXPECT_EQ(tree->listingsInFlight(), 1);
    // The mark is cleared when the listing starts, not when its result arrives.
    EXPECT_FALSE(node->needsRefresh());
    waitForListings();
}

TEST_F(SidebarTree, nothingIsListedForAnEndedBrowserAndLateResultsAreDropped) {
    make_folder(root / "A");
    auto node = KWFolderNode::node(root.path());
    // Neither active nor suspended means that the browser has ended, so the request is refused
    // before anything is queued.
    host.active = false;
    tree->loadChildren(node);
    EXPECT_EQ(tree->listingsInFlight(), 0);

    host.suspended = true;  // a suspended browser still lists
    tree->loadChildren(node);
    EXPECT_EQ(tree->listingsInFlight(), 1);
    host.suspended = false;  // ended before the result arrives
    waitForListings();
    // The result is dropped but the loading state is still cleared. A node left loading would
    // refuse later requests, as the double loadChildren in the test above shows.
    EXPECT_FALSE(node->loading());
    EXPECT_FALSE(node->children().has_value());
}

TEST_F(SidebarTree, aListingThatArrivesAfterTheTreeIsGoneIsDropped) {
    auto node = KWFolderNode::node(root.path());
    host.active = true;
    tree->loadChildren(node);
    tree.reset();
    // Lets the background work finish first, so that its completion is already waiting when the
    // executor is pumped.
    folderQueue.waitUntilAllOperationsAreFinished();
    main.pump();  // runs the dropped completion: nothing happens
    // With the tree gone nobody is left to reset the node, which the test itself keeps alive. An
    // unchanged node shows that the completion touched nothing.
    EXPECT_TRUE(node->loading());
    EXPECT_FALSE(node->children().has_value());
}

TEST_F(SidebarTree, collapsingKeepsChildrenAndExpansionRequestsReachTheListeners) {
    Recorder recorder(*tree);
    tree->addListener(&recorder);
    auto node = KWFolderNode::node(root.path());
    tree->expandFolder(node);
    waitForListings();
    tree->collapseFolder(node);
    EXPECT_FALSE(node->expanded());
    EXPECT_TRUE(node->children().has_value());
    tree->expandInOutline(node);
    // Looks at the last event because the listing started by expandFolder has already put its own
    // events in the log.
    EXPECT_EQ(recorder.events.back(), "expand " + root.path());
    tree->removeListener(&recorder);
}

}  // namespace
