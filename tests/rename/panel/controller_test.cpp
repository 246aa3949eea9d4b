// The rename command over a fake host: which photos a rename works on, the guards of the
// menu command, the batch queue and the browsers following a rename, and the quit checks'
// wait on the rename store's queue.

#include "fileops/KWRenameStore.h"
#include "platform/kit/KWSheets.h"
#include "rename/panel/KWRenameController.h"

#include <QDialog>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using Paths = std::vector<std::string>;

// Stands in for the application behind the controller. Its answers are plain fields that a test
// sets, and its calls are counted or recorded, so one object supplies the input and shows what the
// controller did with it.
class FakeRenameHost final : public KWRenameHost {
public:
    QWidget* renameWindow() const override { return window; }
    bool renameBrowserShown() const override { return browserShown; }
    // Sets browserShown as a real browser coming forward would. The command test depends on this:
    // its second open() has to find the browser shown, so that shows stays at 1.
    void showRenameBrowser() override {
        ++shows;
        browserShown = true;
    }
    void beginRenameInBrowser() override { ++begins; }
    KWRenameBrowserPhotos renameBrowserPhotos() const override { return photos; }
    std::optional<Paths> batchQueuePaths() const override { return batch; }
    // Assigns batch even if it held nothing, so a queue written where none existed would show up
    // in has_value().
    void setBatchQueuePaths(Paths paths, std::map<std::string, std::uint64_t> counts) override {
        batch = std::move(paths);
        folderCounts = std::move(counts);
    }
    void endBatchMode() override { ++batchModeEnds; }
    bool copyWorkBusy() const override { return copying; }
    void browsersFollowRenames(const nlohmann::json& mapping) override { followed.push_back(mapping); }
    void renamingConnected() override { ++connections; }

    QWidget* window = nullptr;
    bool browserShown = true;
    int shows = 0;
    int begins = 0;
    KWRenameBrowserPhotos photos;
    std::optional<Paths> batch;
    std::map<std::string, std::uint64_t> folderCounts;
    int batchModeEnds = 0;
    bool copying = false;
    std::vector<nlohmann::json> followed;
    int connections = 0;
};

// One row of the choice of paths. A batch of nullopt means there is no batch queue, which is a
// different input from a queue that exists but is empty.
struct QueueCase {
    const char* name;
    std::optional<Paths> batch;
    KWRenameBrowserPhotos photos;
    Paths expected;
};

class RenameQueuePaths : public ::testing::TestWithParam<QueueCase> {};

TEST_P(RenameQueuePaths, takeTheBatchQueueThenAnExplicitSelectionThenTheWholeList) {
    FakeRenameHost host;
    host.batch = GetParam().batch;
    host.photos = GetParam().photos;
    KWRenameController renaming(host);
    EXPECT_EQ(renaming.queuePaths(), GetParam().expected);
}

// The flag says whether the selection is explicit; the selected paths and then the whole list
// follow it. The two lists differ, so the result tells which of them was used.
const KWRenameBrowserPhotos kSelected{true, {"/s/b.jpg"}, {"/s/a.jpg", "/s/b.jpg"}};

// An empty batch queue falls through to the selection, and an empty explicit selection to the
// whole list. With the flag false, the one selected path /s/b.jpg is ignored and both photos are
// taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenameQueuePaths,
    ::testing::Values(QueueCase{"batchQueue", Paths{"/q/1.jpg"}, kSelected, {"/q/1.jpg"}},
                      QueueCase{"emptyBatchQueue", Paths{}, kSelected, {"/s/b.jpg"}},
                      QueueCase{"explicitSelection", std::nullopt, kSelected, {"/s/b.jpg"}},
                      QueueCase{"emptyExplicitSelection", std::nullopt, {true, {}, {"/s/a.jpg"}}, {"/s/a.jpg"}},
                      QueueCase{"activeCellOnly", std::nullopt, {false, {"/s/b.jpg"}, {"/s/a.jpg", "/s/b.jpg"}},
                                {"/s/a.jpg", "/s/b.jpg"}},
                      QueueCase{"noBrowser", std::nullopt, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenameCommand, opensTheSheetThroughTheBrowserOnlyWhenConnectedAndNothingBlocksIt) {
    QWidget window;
    FakeRenameHost host;
    KWRenameController renaming(host);

    // Without a window nothing happens at all.
    renaming.open();
    // Neither counter goes down, so a sum of 0 means that both are 0.
    EXPECT_EQ(host.shows + host.begins, 0);

    // Not connected: the browser comes forward, but no sheet opens.
    host.window = &window;
    host.browserShown = false;
    renaming.open();
    EXPECT_EQ(host.shows, 1);
    EXPECT_EQ(host.begins, 0);

    renaming.connect();
    EXPECT_TRUE(renaming.connected());
    // connect() reports to the host through renamingConnected(), once per call here.
    EXPECT_EQ(host.connections, 1);
    renaming.open();
    EXPECT_EQ(host.shows, 1);  // already shown
    EXPECT_EQ(host.begins, 1);

    // A rename under way refuses the command.
    KWRenameStore::shared()->setRunning(true);
    EXPECT_TRUE(renaming.running());
    renaming.open();
    // The store is shared by the whole process, so a flag left on would refuse the later steps of
    // this test and the commands of later tests.
    KWRenameStore::shared()->setRunning(false);
    EXPECT_EQ(host.begins, 1);

    // So does any sheet attached to the window.
    auto* sheet = new QDialog;
    // An assertion rather than an expectation: if the sheet did not attach, the unchanged count
    // below would prove nothing.
    ASSERT_TRUE(KWBeginSheet(&window, sheet, nullptr));
    renaming.open();
    EXPECT_EQ(host.begins, 1);
    // Ending the sheet detaches it from the window, and the same command goes through again.
    KWEndSheet(sheet, 0);
    renaming.open();
    EXPECT_EQ(host.begins, 2);
}

TEST(RenameCommand, answersBusyForCopyWorkAndEndsBatchModeThroughTheHost) {
    FakeRenameHost host;
    KWRenameController renaming(host);
    EXPECT_FALSE(renaming.workBusy());
    host.copying = true;
    EXPECT_TRUE(renaming.workBusy());
    renaming.finishBatchMode();
    EXPECT_EQ(host.batchModeEnds, 1);
}

TEST(RenameCommand, remapsTheBatchQueueAndRecountsItsFoldersBeforeTheBrowsersFollow) {
    FakeRenameHost host;
    host.batch = Paths{"/a/1.jpg", "/a/2.jpg", "/b/3.jpg"};
    host.folderCounts = {{"/a", 40}, {"/b", 7}};
    KWRenameController renaming(host);

    // An empty mapping returns before the host is touched: no browser is told, and both folder
    // counts stay.
    renaming.followRenames({});
    EXPECT_TRUE(host.followed.empty());
    EXPECT_EQ(host.folderCounts.size(), 2u);

    // Only /a/2.jpg is in the queue. The second pair concerns no queued photo, but the browsers
    // still receive the mapping whole.
    renaming.followRenames({{"/a/2.jpg", "/b/2.jpg"}, {"/elsewhere/x.jpg", "/elsewhere/y.jpg"}});
    EXPECT_EQ(*host.batch, (Paths{"/a/1.jpg", "/b/2.jpg", "/b/3.jpg"}));
    // The starting counts of 40 and 7 do not match the queue on purpose. Adjusting them would give
    // 39 and 8; counting the folders of the three remapped paths gives 1 and 2.
    EXPECT_EQ(host.folderCounts, (std::map<std::string, std::uint64_t>{{"/a", 1}, {"/b", 2}}));
    ASSERT_EQ(host.followed.size(), 1u);
    EXPECT_EQ(host.followed[0], (nlohmann::json{{"/a/2.jpg", "/b/2.jpg"}, {"/elsewhere/x.jpg", "/elsewhere/y.jpg"}}));

    // Without a batch queue only the browsers follow.
    host.batch.reset();
    renaming.followRenames({{"/b/3.jpg", "/b/4.jpg"}});
    EXPECT_FALSE(host.batch.has_value());
    EXPECT_EQ(host.followed.size(), 2u);
}

TEST(RenameCommand, runsTheQuitCheckAfterTheWorkAlreadyOnTheRenameStoresQueue) {
    FakeRenameHost host;
    KWRenameController renaming(host);
    kw::OperationQueue& queue = KWRenameStore::shared()->queue();
    // Each operation takes the next number when it runs, so 1 and 2 record the order of execution
    // and not that of submission.
    std::atomic<int> order{0};
    int earlier = 0;
    int after = 0;
    queue.addOperation([&] { earlier = ++order; });
    renaming.afterRunning([&] { after = ++order; });
    // Both lambdas write to locals of this test by reference, so the queue has to be drained
    // before the values are read and before the test returns.
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(earlier, 1);
    EXPECT_EQ(after, 2);
}

}  // namespace
