/*
 * Checks which states block file work and what a pause does to work already running. The guards
 * are read from three sources: global flags, the installed recovery stores and callbacks for the
 * viewer's own work. The pause tests call KWWithFilesPaused with a host that owns real queues, and
 * pump the main queue to receive the answer of an accepted request. The global flags outlive a
 * test row, so each table loop clears them itself.
 */
#include "fileops/KWFilesPause.h"

#include "cache/KWFolderCache.h"
#include "fake_recovery_store.h"
#include "fileops_test_support.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"

#include <atomic>
#include <chrono>
#include <thread>

using fileops_test::FakeStores;
using fileops_test::TempFolder;
using nlohmann::json;

namespace {

// The callbacks hold a pointer to this object and read the flags when called, so a later change is
// seen. The object must stay in place for as long as the KWFileWork is used.
struct WorkFlags {
    bool batch = false, clipboard = false, copies = false, undoing = false;
    KWFileWork work() const {
        KWFileWork w;
        w.batchJobRunning = [this] { return batch; };
        w.fileClipboardRunning = [this] { return clipboard; };
        w.copyQueueBusy = [this] { return copies; };
        w.undoingCopy = [this] { return undoing; };
        return w;
    }
};

// Every state that must stop file work, and which guards it trips.
TEST(KWFileGuards, refuseWhileAnyListedWorkRuns) {
    TempFolder dir;
    // The four bools are the expected answers of the four guards. Where active is true, busy is
    // true as well, but not the reverse: a prepared or unreadable rename journal makes files busy
    // with nothing running. Journals of the originals move and the folder rename raise only
    // recoveryPending, and a committed rename raises nothing.
    struct Case {
        const char* name;
        std::function<void(FakeStores&, WorkFlags&)> set;
        bool operationRunning, recoveryPending, active, busy;
    } cases[] = {
        {"idle", [](FakeStores&, WorkFlags&) {}, false, false, false, false},
        {"pause", [](FakeStores&, WorkFlags&) { KWFolderWorking = true; }, true, false, true, true},
        {"deletion", [](FakeStores&, WorkFlags&) { KWDeletionWorkers = 2; }, true, false, true, true},
        {"originalsMoving", [](FakeStores& s, WorkFlags&) { s.originals->running_ = true; }, true, false, true, true},
        {"originalsJournal", [](FakeStores& s, WorkFlags&) { s.originals->journal_ = json{{"source", "/a"}}; }, false,
         true, false, false},
        {"originalsLoadError", [](FakeStores& s, WorkFlags&) { s.originals->loadError_ = "bad"; }, false, true, false,
         false},
        {"folderRenameJournal", [](FakeStores& s, WorkFlags&) { s.folders->journal_ = json{{"root", json::object()}}; },
         false, true, false, false},
        {"batchExport", [](FakeStores&, WorkFlags& w) { w.batch = true; }, false, false, true, true},
        {"fileClipboard", [](FakeStores&, WorkFlags& w) { w.clipboard = true; }, false, false, true, true},
        {"renaming", [](FakeStores& s, WorkFlags&) { s.renames->running_ = true; }, false, false, true, true},
        {"copyQueued", [](FakeStores&, WorkFlags& w) { w.copies = true; }, false, false, true, true},
        {"undoingCopy", [](FakeStores&, WorkFlags& w) { w.undoing = true; }, false, false, true, true},
        {"renamePrepared", [](FakeStores& s, WorkFlags&) { s.renames->journal_ = json{{"state", "prepared"}}; }, false,
         false, false, true},
        {"renameCommitted", [](FakeStores& s, WorkFlags&) { s.renames->journal_ = json{{"state", "committed"}}; },
         false, false, false, false},
        {"renameLoadError", [](FakeStores& s, WorkFlags&) { s.renames->loadError_ = "bad"; }, false, false, false, true},
    };
    for (const auto& row : cases) {
        // Fresh stores for each row keep one row's journal or error from reaching the next.
        FakeStores stores(dir.path());
        WorkFlags flags;
        row.set(stores, flags);
        EXPECT_EQ(KWFolderOperationRunning(), row.operationRunning) << row.name;
        EXPECT_EQ(KWFolderRecoveryPending(), row.recoveryPending) << row.name;
        EXPECT_EQ(KWFolderFilesActive(flags.work()), row.active) << row.name;
        EXPECT_EQ(KWFolderFilesBusy(flags.work()), row.busy) << row.name;
        // These two are globals and not part of the stores, so they have to be cleared by hand.
        KWFolderWorking = false;
        KWDeletionWorkers = 0;
    }
}

// Real queues with slow work in them stand in for the viewer's and the browser's.
class PauseHost final : public KWFilesPauseHost {
public:
    PauseHost() : decode(2), thumbnails(2), folder(1), sort(1) {}

    KWFileWork fileWork() const override { return flags.work(); }
    void pauseViewers() override { ++paused; }
    std::vector<KWPausedQueue> pausedQueues() override {
        // The flag marks a queue whose waiting operations are let finish. Only the folder listings
        // have it; the operations of the other queues may be cancelled.
        return {{&decode, false}, {&thumbnails, false}, {&folder, true}, {&sort, false}};
    }
    void resumeViewers() override {
        ++resumed;
        workingWhenResumed = KWFolderWorking;
    }
    void refreshViewers() override { ++refreshed; }

    WorkFlags flags;
    kw::OperationQueue decode, thumbnails, folder, sort;
    int paused = 0, resumed = 0, refreshed = 0;
    bool workingWhenResumed = false;
};

// Queues `count` operations that each take 20 ms unless cancelled, counting what ran.
void fill(kw::OperationQueue& queue, int count, std::atomic<int>& ran, std::atomic<int>& finished) {
    for (int i = 0; i < count; ++i) {
        queue.addOperation([&](kw::Operation& operation) {
            // A cancelled operation may still be started, so it returns before it is counted. The
            // two counters then differ only while an operation is in its sleep, and equal values
            // mean that none is under way.
            if (operation.isCancelled()) return;
            ++ran;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++finished;
        });
    }
}

TEST(KWWithFilesPaused, drainsTheQueuesRunsTheWorkAndRestores) {
    kw::PumpableExecutor main;
    kw::ScopedMainQueue scoped(main);
    TempFolder dir;
    FakeStores stores(dir.path());
    auto host = std::make_shared<PauseHost>();
    std::atomic<int> decodesRan{0}, decodesFinished{0}, listingsRan{0}, listingsFinished{0};
    fill(host->decode, 20, decodesRan, decodesFinished);
    fill(host->folder, 3, listingsRan, listingsFinished);
    host->sort.setSuspended(true);  // a suspended queue must not keep the pause waiting
    std::atomic<int> sortsRan{0}, sortsFinished{0};
    // These operations wait in the suspended queue. That none has run at the end shows they were
    // dropped and did not start when the suspension was lifted.
    fill(host->sort, 2, sortsRan, sortsFinished);

    std::atomic<bool> workRan{false};
    bool workingDuringWork = false;
    int listingsBeforeWork = -1;
    bool cacheLockedDuringWork = false;
    // The outer optional tells whether the completion has run, the inner one is the answer of the
    // work, which may be empty.
    std::optional<std::optional<std::string>> result;
    KWWithFilesPaused(
        host, false,
        [&]() -> std::optional<std::string> {
            workRan = true;
            // The count is taken at the moment the work starts. Read after the pause, it could not
            // show that the listings had finished before the work and not during it.
            listingsBeforeWork = listingsFinished.load();
            // The work holds the folder cache's lock: another thread cannot take it now.
            std::thread other([&] { cacheLockedDuringWork = !KWFolderCache::shared().lock().try_lock(); });
            // The attempt needs a second thread, because a thread that already holds a mutex
            // cannot test it by locking it again. The join makes the result ready before the work
            // returns.
            other.join();
            return "moved";
        },
        [&](std::optional<std::string> answer) {
            workingDuringWork = KWFolderWorking;
            result = answer;
        });
    // Nothing has been pumped yet, so the flag and the paused viewers must be in effect as soon as
    // the call returns. This keeps other file work from starting in the meantime.
    EXPECT_TRUE(KWFolderWorking);
    EXPECT_EQ(host->paused, 1);
    ASSERT_TRUE(main.pumpUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(workRan);
    EXPECT_EQ(result->value_or(""), "moved");
    EXPECT_FALSE(workingDuringWork);   // cleared before done runs
    EXPECT_EQ(listingsBeforeWork, 3);  // folder listings are let finish
    EXPECT_EQ(listingsRan.load(), 3);
    EXPECT_LT(decodesRan.load(), 20);  // the rest were cancelled
    // Equal counts show that no decode was still in its sleep after the pause: started ones were
    // waited for and only the rest were cancelled.
    EXPECT_EQ(decodesRan.load(), decodesFinished.load());
    EXPECT_EQ(sortsRan.load(), 0);
    EXPECT_FALSE(host->sort.isSuspended());
    EXPECT_TRUE(cacheLockedDuringWork);
    EXPECT_FALSE(KWFolderWorking);
    EXPECT_EQ(host->resumed, 1);
    EXPECT_EQ(host->refreshed, 1);
    // Every queue is usable again afterwards.
    std::atomic<int> later{0}, laterFinished{0};
    fill(host->decode, 1, later, laterFinished);
    // The new operation runs to its end, so neither the cancelling nor a suspension outlasts the
    // pause.
    host->decode.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(later.load(), 1);
}

TEST(KWWithFilesPaused, refusesBusyWorkWithoutRunningIt) {
    kw::PumpableExecutor main;
    kw::ScopedMainQueue scoped(main);
    TempFolder dir;
    struct Case {
        const char* name;
        std::function<void(FakeStores&, PauseHost&)> set;
        bool refusedForRecovery;  // refused for folder changes in every row
    } cases[] = {
        {"deletionPreparing", [](FakeStores&, PauseHost&) { KWDeletionWorkers = 1; }, true},
        {"copyQueued", [](FakeStores&, PauseHost& h) { h.flags.copies = true; }, true},
        {"batchExport", [](FakeStores&, PauseHost& h) { h.flags.batch = true; }, true},
        {"preparedRenameJournal", [](FakeStores& s, PauseHost&) { s.renames->journal_ = json{{"state", "prepared"}}; },
         false},
        {"pauseRunning", [](FakeStores&, PauseHost&) { KWFolderWorking = true; }, true},
    };
    for (const auto& row : cases) {
        for (bool recovery : {false, true}) {
            FakeStores stores(dir.path());
            auto host = std::make_shared<PauseHost>();
            row.set(stores, *host);
            // Ordinary folder changes are refused in each row. For recovery, the prepared rename
            // journal gives !true || false, which is false, so the work runs: a pending journal
            // must not block the recovery that deals with it.
            const bool expectRefusal = !recovery || row.refusedForRecovery;
            bool ran = false;
            std::optional<std::optional<std::string>> answer;
            KWWithFilesPaused(
                host, recovery, [&]() -> std::optional<std::string> { ran = true; return std::nullopt; },
                [&](std::optional<std::string> a) { answer = a; });
            if (expectRefusal) {
                // The queue has not been pumped, so a refusal has to be answered within the call
                // itself.
                ASSERT_TRUE(answer.has_value()) << row.name << " answered at once";
                EXPECT_EQ(answer->value_or(""), KWFilesPauseRefusal) << row.name;
                // A refused request must leave the viewers alone, as no resume would follow.
                EXPECT_EQ(host->paused, 0) << row.name;
            } else {
                ASSERT_TRUE(main.pumpUntil([&] { return answer.has_value(); })) << row.name;
                // The completion has run and its answer is empty, meaning the work reported no
                // error.
                EXPECT_FALSE(answer->has_value()) << row.name;
            }
            // The work runs exactly when the request was accepted; a refusal that still ran it
            // would fail here.
            EXPECT_EQ(ran, !expectRefusal) << row.name << (recovery ? " (recovery)" : "");
            KWFolderWorking = false;
            KWDeletionWorkers = 0;
        }
    }
}

}  // namespace
