/*
 * Checks how a request to quit is answered while other work may be running. KWDecideQuit picks one
 * answer from the work's state: quit now, refuse, or wait. KWQuitCoordinator acts on it by showing
 * the notice, terminating, or registering a callback with the work that has to end first. The fake
 * work keeps such callbacks, and a test clears the work's flag, runs the callback and pumps the
 * main queue to play out the end of that work.
 */
#include "app/KWQuit.h"

#include "platform/foundation/main_queue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Work states set by each test; deferred callbacks are kept until the test runs them.
struct FakeWork final : KWQuitWork {
    // The gallery agrees and no work runs by default, so an untouched FakeWork leads to quitting
    // at once.
    bool galleryAgrees = true;
    bool print = false;
    bool folderOperation = false;
    bool rename = false;
    bool batch = false;
    bool undo = false;
    bool transfers = false;
    bool copies = false;

    int galleryAsked = 0;
    int batchCancelled = 0;
    // Empty until the coordinator defers on that kind of work, so a test can also see that no wait
    // was registered.
    std::function<void()> renameDone, batchEnded, transfersDone, copiesDone;

    bool galleryAgreesToQuit() override {
        ++galleryAsked;
        return galleryAgrees;
    }
    bool printing() override { return print; }
    bool folderOperationRunning() override { return folderOperation; }
    bool renameRunning() override { return rename; }
    // Stores the callback without calling it, even if no rename runs; the test decides when the
    // work ends.
    void afterRename(std::function<void()> done) override { renameDone = std::move(done); }
    bool batchExportRunning() override { return batch; }
    // Counts the cancellation but leaves batch set, because a cancelled export still needs time to
    // end. The test clears the flag itself.
    void cancelBatchExport(std::function<void()> ended) override {
        ++batchCancelled;
        batchEnded = std::move(ended);
    }
    bool undoingCopy() override { return undo; }
    bool fileTransfersRunning() override { return transfers; }
    void afterFileTransfers(std::function<void()> done) override { transfersDone = std::move(done); }
    bool copiesQueued() override { return copies; }
    void afterQueuedCopies(std::function<void()> done) override { copiesDone = std::move(done); }
};

class KWQuitCoordinatorTest : public ::testing::Test {
protected:
    // The main queue is installed before the coordinator is built. The coordinator is the last
    // member and so is destroyed first, while the work, the lists and the queue it uses still
    // exist.
    KWQuitCoordinatorTest()
        : scope(executor), coordinator(work, {[this](const std::string& n) { notices.push_back(n); },
                                              [this] { ++terminations; }}) {}

    // Runs a deferral's callback as its queue would (any thread), then the main queue.
    void finish(std::function<void()>& callback) {
        ASSERT_TRUE(callback);
        // The callback is moved out before it runs, so a repeated check is free to store a new one
        // in the same slot.
        auto run = std::move(callback);
        run();
        // Work posted to the main queue waits in the executor until it is pumped; without this the
        // test would look before the coordinator had answered.
        executor.pump();
    }

    kw::PumpableExecutor executor;
    kw::ScopedMainQueue scope;
    FakeWork work;
    std::vector<std::string> notices;
    int terminations = 0;
    KWQuitCoordinator coordinator;
};

}  // namespace

// One case of the decision table, with the rule that must win, its answer and its notice. An empty
// notice means the wait is silent.
struct QuitRow {
    const char* name;
    std::function<void(FakeWork&)> state;
    KWQuitRow row;
    KWQuitAnswer answer;
    const char* notice;
};

class KWDecideQuitRows : public ::testing::TestWithParam<QuitRow> {};

TEST_P(KWDecideQuitRows, decideByTheFirstRowThatApplies) {
    FakeWork work;
    GetParam().state(work);
    const KWQuitDecision decision = KWDecideQuit(work);
    // Checking the row as well as the answer matters because several rows share an answer and even
    // an empty notice, such as batchExport and undoCopy.
    EXPECT_EQ(decision.row, GetParam().row);
    EXPECT_EQ(decision.answer, GetParam().answer);
    EXPECT_EQ(decision.notice, GetParam().notice);
    EXPECT_EQ(work.galleryAsked, 1);  // the wizard is always asked first
}

// Rows up to fileTransfers also set work that belongs to a later row, which proves the order and
// not just each rule. With rename and batch both running, for example, rename decides. Gallery
// work, printing and folder operations refuse the quit; the other kinds of work delay it.
INSTANTIATE_TEST_SUITE_P(
    Table, KWDecideQuitRows,
    ::testing::Values(
        QuitRow{"galleryWorkRefuses", [](FakeWork& w) { w.galleryAgrees = false; w.print = true; },
                KWQuitRow::galleryWork, KWQuitAnswer::cancel, "Stopping gallery work before quitting\u2026"},
        QuitRow{"printingBeatsQueuedCopies", [](FakeWork& w) { w.print = true; w.copies = true; },
                KWQuitRow::printing, KWQuitAnswer::cancel,
                "Close the print dialog or cancel printing before quitting."},
        QuitRow{"folderOperation", [](FakeWork& w) { w.folderOperation = true; w.rename = true; },
                KWQuitRow::folderOperation, KWQuitAnswer::cancel,
                "Finishing file operations. Please quit after they complete."},
        QuitRow{"rename", [](FakeWork& w) { w.rename = true; w.batch = true; }, KWQuitRow::rename,
                KWQuitAnswer::later, "Finishing rename and its recovery journal before quitting\u2026"},
        QuitRow{"batchExportIsSilent", [](FakeWork& w) { w.batch = true; w.undo = true; },
                KWQuitRow::batchExport, KWQuitAnswer::later, ""},
        QuitRow{"undoIsSilent", [](FakeWork& w) { w.undo = true; w.transfers = true; },
                KWQuitRow::undoCopy, KWQuitAnswer::later, ""},
        QuitRow{"fileTransfers", [](FakeWork& w) { w.transfers = true; w.copies = true; },
                KWQuitRow::fileTransfers, KWQuitAnswer::later, "Finishing file transfers before quitting\u2026"},
        QuitRow{"queuedCopies", [](FakeWork& w) { w.copies = true; }, KWQuitRow::queuedCopies,
                KWQuitAnswer::later, "Finishing the current copies before quitting\u2026"},
        QuitRow{"nothingRunning", [](FakeWork&) {}, KWQuitRow::none, KWQuitAnswer::now, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KWQuitCoordinatorTest, quitsAtOnceWhenNothingRuns) {
    coordinator.requestTermination();
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(notices.empty());
    EXPECT_FALSE(coordinator.terminationPending());
}

TEST_F(KWQuitCoordinatorTest, aRefusalShowsItsNoticeAndLeavesNothingPending) {
    work.print = true;
    work.copies = true;
    coordinator.requestTermination();
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(notices, (std::vector<std::string>{"Close the print dialog or cancel printing before quitting."}));
    EXPECT_FALSE(coordinator.terminationPending());
    // The refusal is decided before the queued copies are looked at, so no wait was registered
    // that could terminate the application later.
    EXPECT_FALSE(work.copiesDone);
}

TEST_F(KWQuitCoordinatorTest, afterTheRenameItAsksAgainAndQuits) {
    work.rename = true;
    coordinator.requestTermination();
    EXPECT_TRUE(coordinator.terminationPending());
    EXPECT_EQ(terminations, 0);
    // Asking again while pending changes nothing.
    coordinator.requestTermination();
    // Still one notice after two requests: the second neither repeats the message nor starts
    // another wait.
    EXPECT_EQ(notices.size(), 1u);

    // Must come before the callback runs. The coordinator decides afresh after a rename, and a
    // flag still set would make it wait again.
    work.rename = false;
    finish(work.renameDone);
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(coordinator.terminationPending());
}

TEST_F(KWQuitCoordinatorTest, aRepeatedCheckThatRefusesAnswersThePendingQuitWithNo) {
    work.transfers = true;
    coordinator.requestTermination();
    ASSERT_TRUE(coordinator.terminationPending());

    // Printing started while the transfers finished.
    work.transfers = false;
    work.print = true;
    // The end of the transfers leads to a new decision, and that one now meets printing. The
    // pending quit is dropped instead of waiting for the print to end.
    finish(work.transfersDone);
    EXPECT_EQ(terminations, 0);
    EXPECT_FALSE(coordinator.terminationPending());
    EXPECT_EQ(notices.back(), "Close the print dialog or cancel printing before quitting.");

    // The application can be asked to quit again, and then quits.
    work.print = false;
    coordinator.requestTermination();
    EXPECT_EQ(terminations, 1);
}

TEST_F(KWQuitCoordinatorTest, aRepeatedCheckThatDefersAgainKeepsTheQuitPending) {
    work.rename = true;
    coordinator.requestTermination();
    work.rename = false;
    // Work that began during the rename is found by the second check, so the quit moves on to
    // waiting for the copies.
    work.copies = true;
    finish(work.renameDone);
    EXPECT_TRUE(coordinator.terminationPending());
    EXPECT_EQ(notices.back(), "Finishing the current copies before quitting\u2026");
    // The copies answer yes without asking again, even though printing began.
    work.print = true;
    // Contrast with the rename: a fresh decision would refuse here because of printing, yet the
    // application terminates.
    finish(work.copiesDone);
    EXPECT_EQ(terminations, 1);
}

TEST_F(KWQuitCoordinatorTest, aBatchExportIsCancelledAndTheQuitFollowsItsEnd) {
    work.batch = true;
    coordinator.requestTermination();
    EXPECT_EQ(work.batchCancelled, 1);
    // The batch export row has no notice, so cancelling it shows nothing.
    EXPECT_TRUE(notices.empty());
    work.batch = false;
    finish(work.batchEnded);
    EXPECT_EQ(terminations, 1);
}

TEST_F(KWQuitCoordinatorTest, theEndOfAnUndoAnswersYes) {
    work.undo = true;
    coordinator.requestTermination();
    // An undo takes no callback from the coordinator. Instead, quitAfterUndo tells that a quit is
    // waiting, and undoEnded must be called when the undo is over.
    EXPECT_TRUE(coordinator.quitAfterUndo());
    // work.undo is still true at this point, so the termination shows that the work is not checked
    // again.
    coordinator.undoEnded();
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(coordinator.quitAfterUndo());
    // A later undo does not terminate again.
    coordinator.undoEnded();
    EXPECT_EQ(terminations, 1);
}

TEST_F(KWQuitCoordinatorTest, aLateAnswerOfAnEarlierQuitIsDropped) {
    work.copies = true;
    coordinator.requestTermination();
    // Keeps the first quit's callback, as slow copies would, after that quit has been answered
    // with no.
    auto staleCopies = std::move(work.copiesDone);
    coordinator.replyToTermination(false);
    EXPECT_FALSE(coordinator.terminationPending());

    // A new quit waits for a rename; the first quit's copies finishing must not end it.
    work.copies = false;
    work.rename = true;
    coordinator.requestTermination();
    ASSERT_TRUE(coordinator.terminationPending());
    // A pending flag alone could not tell the two quits apart; the callback has to be tied to the
    // request that registered it.
    finish(staleCopies);
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(coordinator.terminationPending());
}

TEST_F(KWQuitCoordinatorTest, deferredWorkThatOutlivesTheCoordinatorAnswersNothing) {
    std::function<void()> done;
    {
        // Lives just for this block, with no notice callback, although the rename row it will meet
        // has a notice to show.
        KWQuitCoordinator shortLived(work, {nullptr, [this] { ++terminations; }});
        work.rename = true;
        shortLived.requestTermination();
        done = std::move(work.renameDone);
    }
    // With the rename over, a fresh decision would allow quitting at once, so a count of 0 below
    // shows that the late callback had no effect.
    work.rename = false;
    // Runs after the coordinator is destroyed, so the callback must notice that it is gone before
    // touching it.
    done();
    executor.pump();
    EXPECT_EQ(terminations, 0);
}
