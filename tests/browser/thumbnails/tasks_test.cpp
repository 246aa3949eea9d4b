/*
 * Checks the rules that decide which thumbnail work is queued, cancelled, promoted or retried,
 * without decoding a picture. Most tests fill path-to-operation tables with fake operations, call
 * one policy function, and then read both its result and what it did to the tables. The stateful
 * parts, the pending labels and the background preparation, read a clock that the test moves by
 * hand, so no test sleeps. Order matters for those two: a scheduled redraw or pump has to be
 * reported as fired before another one is granted.
 */
#include "browser/thumbnails/KWThumbnailTasks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// An operation whose queue state the test sets: the policy reads only these members.
struct FakeOperation {
    // Set by the test alone: cancel() raises the flag below and leaves the state as it was, so a
    // test can tell "cancelled" from "finished".
    enum class State { waiting, executing, finished };
    State state = State::waiting;
    bool cancelled = false;
    kw::QueuePriority priority = kw::QueuePriority::normal;
    kw::QualityOfService qos = kw::QualityOfService::standard;

    void cancel() { cancelled = true; }
    bool isExecuting() const { return state == State::executing; }
    bool isFinished() const { return state == State::finished; }
    void setQueuePriority(kw::QueuePriority p) { priority = p; }
    void setQualityOfService(kw::QualityOfService q) { qos = q; }
};

using Table = KWTaskTable<FakeOperation>;
using State = FakeOperation::State;

// Goes through KWApplyTaskLevel, so an operation starts with the priority and quality of service
// of its level. A test that later expects a raised level therefore starts from the background
// values, not from the member defaults.
std::shared_ptr<FakeOperation> op(State state = State::waiting,
                                  KWThumbnailTaskLevel level = KWBackgroundTaskLevel) {
    auto operation = std::make_shared<FakeOperation>();
    operation->state = state;
    KWApplyTaskLevel(*operation, level);
    return operation;
}

std::vector<std::string> numbered_paths(std::size_t count) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < count; ++i) paths.push_back("/photos/" + std::to_string(i) + ".jpg");
    return paths;
}

// The order of the result counts: range(110, 129) runs nearest first ahead of the visible cells,
// range(99, 90) nearest first behind them.
std::vector<std::size_t> range(std::size_t from, std::size_t to) {  // inclusive, either direction
    std::vector<std::size_t> out;
    if (from <= to) {
        for (std::size_t i = from; i <= to; ++i) out.push_back(i);
    } else {
        // Compares before it decrements, which keeps the unsigned index from wrapping inside the
        // body. For 99 down to 90, i starts at 100 and the last pass sees 91 > 90 and pushes 90.
        // With to == 0 the last value pushed is 0 and the loop ends.
        for (std::size_t i = from + 1; i-- > to;) out.push_back(i);
    }
    return out;
}

// A clock the test moves by hand.
struct ManualClock {
    // Shared with the functions that source() returns, so advance() also moves time for an object
    // that was given its clock earlier.
    std::shared_ptr<double> now = std::make_shared<double>(100.0);
    KWUptimeClock source() const {
        auto shared = now;
        return [shared] { return *shared; };
    }
    void advance(double seconds) { *now += seconds; }
};

// ---- Prefetch window ----------------------------------------------------------------------

TEST(PrefetchWindow, coversTwiceTheVisibleCountAheadAndOnceBehind) {
    // Ten cells from index 100 cover 100 to 109. Ahead come 2 * 10 = 20 paths, 110 to 129, and
    // behind come 10, from 99 down to 90.
    std::vector<std::size_t> expected = range(110, 129);
    for (std::size_t i : range(99, 90)) expected.push_back(i);
    EXPECT_EQ(KWPrefetchIndices(100, 10, 1000), expected);
}

TEST(PrefetchWindow, neverCoversMoreThan160Paths) {
    const auto indices = KWPrefetchIndices(100, 100, 1000);
    EXPECT_EQ(indices.size(), 160u);
    // The 100 visible cells ask for 200 ahead and 100 behind. The limit cuts the part ahead to
    // 160, 200 to 359, and leaves no room behind.
    EXPECT_EQ(indices, range(200, 359)) << "ahead fills the limit before anything behind";
    // Below the limit nothing is cut: 2 * 50 ahead plus 50 behind make 150.
    EXPECT_EQ(KWPrefetchIndices(400, 50, 1000).size(), 150u);
}

TEST(PrefetchWindow, stopsAtBothEndsOfTheList) {
    // Cells 995 to 999 end the list, so only the five behind are left. In the next case six are
    // wanted from index 3, but a list of five has just 3 and 4.
    EXPECT_EQ(KWPrefetchIndices(995, 5, 1000), range(994, 990));
    EXPECT_EQ(KWPrefetchIndices(0, 3, 5), range(3, 4));
    EXPECT_TRUE(KWPrefetchIndices(0, 0, 0).empty());
    // One assumed cell gives two ahead. The range is empty, so they start at index 0 itself, and
    // nothing lies behind it.
    EXPECT_EQ(KWPrefetchIndices(0, 0, 10), range(0, 1)) << "an empty range counts as one cell";
    // The start 12 is brought back to the list end, 10. Nothing is ahead, and the four behind are
    // 9 down to 6.
    EXPECT_EQ(KWPrefetchIndices(12, 4, 10), range(9, 6)) << "a range reported past the list";
}

// Planning has two effects: it edits the prefetch table in place and returns the paths to queue.
// The window for 10 cells at 100 is 110 to 129 and 99 to 90, so 500 to 502 lie far outside it and
// 112 inside.
TEST(PrefetchPlan, cancelsOnlyWaitingPrefetchesOutsideTheWindowAndSkipsPathsWithWork) {
    const auto paths = numbered_paths(1000);
    Table prefetch, tasks;
    auto far = op(State::waiting, KWPrefetchTaskLevel);
    auto farRunning = op(State::executing, KWPrefetchTaskLevel);
    auto farDone = op(State::finished, KWPrefetchTaskLevel);
    auto near = op(State::waiting, KWPrefetchTaskLevel);
    prefetch[paths[500]] = far;
    prefetch[paths[501]] = farRunning;
    prefetch[paths[502]] = farDone;
    prefetch[paths[112]] = near;
    tasks[paths[113]] = op(State::waiting, KWVisibleTaskLevel);
    // 100 and 109 belong to the visible range and are no candidates anyway. 111 is inside the
    // window, so only this set keeps it from being wanted.
    const std::set<std::string> visible{paths[100], paths[109], paths[111]};  // 111: the tray shows it
    const std::set<std::string> failed{paths[95]};

    const KWPrefetchPlan plan = KWPlanPrefetch(paths, 100, 10, visible, prefetch, tasks, failed);

    EXPECT_TRUE(far->cancelled);
    // The cancelled entry is erased as well. If it stayed, its path would still count as having
    // work and would not be wanted when the window comes back to it.
    EXPECT_EQ(prefetch.count(paths[500]), 0u);
    EXPECT_FALSE(farRunning->cancelled);
    EXPECT_FALSE(farDone->cancelled);
    EXPECT_EQ(prefetch.count(paths[501]), 1u) << "running work is left to finish";
    EXPECT_FALSE(near->cancelled);

    // Of the 20 paths ahead three drop out: 111 is visible, 112 is already being prefetched and
    // 113 has a task. Of the 10 behind, 95 failed before. That leaves 17 + 9 = 26, still in window
    // order.
    std::vector<std::string> expected;
    for (std::size_t i : range(110, 129))
        if (i != 111 && i != 112 && i != 113) expected.push_back(paths[i]);
    for (std::size_t i : range(99, 90))
        if (i != 95) expected.push_back(paths[i]);
    EXPECT_EQ(plan.wanted, expected);
}

// ---- Task tables ----------------------------------------------------------------------

struct DropCase {
    const char* name;
    State first;
    // Empty when no second stage was queued; the first stage then decides alone.
    std::optional<State> second;
    bool dropped;  // the path leaves `tasks`
};

// The rows below show the rule: the latest stage decides, and the path is dropped only while that
// stage is still waiting. A running or finished stage keeps its table entry.
class DropHiddenTasks : public ::testing::TestWithParam<DropCase> {};

TEST_P(DropHiddenTasks, cancelsWorkForCellsScrolledAwayUnlessItRuns) {
    const DropCase& c = GetParam();
    Table tasks, sources;
    auto first = op(c.first, KWVisibleTaskLevel);
    tasks["/a.jpg"] = first;
    std::shared_ptr<FakeOperation> second;
    if (c.second) {
        second = op(*c.second, KWVisibleTaskLevel);
        sources["/a.jpg"] = second;
    }
    // A control that is in the visible set. Like the droppable cases it is waiting, so only its
    // path protects it.
    auto shown = op(State::waiting, KWVisibleTaskLevel);
    tasks["/shown.jpg"] = shown;

    const auto dropped = KWDropHiddenTasks(tasks, sources, {"/shown.jpg"});

    EXPECT_EQ(tasks.count("/a.jpg") == 0, c.dropped);
    EXPECT_EQ(dropped.size(), c.dropped ? 1u : 0u);
    EXPECT_FALSE(shown->cancelled);
    if (second) {
        EXPECT_EQ(second->cancelled, c.dropped);
        EXPECT_EQ(sources.count("/a.jpg") == 0, c.dropped);
        // Work is cancelled at one stage only. When a second stage exists, its operation takes the
        // cancel and leaves `sources`, while the first is left untouched even though its path
        // leaves `tasks`.
        EXPECT_FALSE(first->cancelled) << "with a second stage the first one is over";
    } else {
        EXPECT_EQ(first->cancelled, c.dropped);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DropHiddenTasks,
    ::testing::Values(DropCase{"queuedFirstStage", State::waiting, std::nullopt, true},
                      DropCase{"runningFirstStage", State::executing, std::nullopt, false},
                      DropCase{"finishedFirstStage", State::finished, std::nullopt, false},
                      DropCase{"queuedSecondStage", State::finished, State::waiting, true},
                      DropCase{"runningSecondStage", State::finished, State::executing, false},
                      DropCase{"finishedSecondStage", State::finished, State::finished, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DropHiddenTasksScope, leavesBackgroundAndPrefetchWorkAlone) {
    Table tasks, sources;
    auto background = op(State::waiting);
    sources["/bg.jpg"] = background;  // a background second stage: not in `tasks`
    // The visible set is empty, so anything reached through `tasks` would count as hidden. The
    // source stays because the search starts from `tasks`, not from `sources`.
    KWDropHiddenTasks(tasks, sources, {});
    EXPECT_FALSE(background->cancelled);
    EXPECT_EQ(sources.size(), 1u);
}

// Promotion moves the same operation object between tables instead of queuing a new one, so work
// already done or running is kept. Both stages are raised whatever their state, here one finished
// and one executing.
TEST(PromoteBackgroundTask, raisesBothStagesToVisibleAndMovesTheTask) {
    Table tasks, background, sources;
    auto first = op(State::finished);
    auto second = op(State::executing);
    background["/a.jpg"] = first;
    sources["/a.jpg"] = second;

    ASSERT_TRUE(KWPromoteBackgroundTask(tasks, background, sources, "/a.jpg"));

    EXPECT_EQ(tasks.at("/a.jpg"), first);
    EXPECT_TRUE(background.empty());
    EXPECT_EQ(sources.at("/a.jpg"), second) << "the second stage stays where it is";
    for (const auto& stage : {first, second}) {
        EXPECT_EQ(stage->priority, kw::QueuePriority::veryHigh);
        EXPECT_EQ(stage->qos, kw::QualityOfService::userInitiated);
    }
    // The role is looked up from the tables at the time of the call, so a task that started as
    // background work is treated as visible after the move.
    EXPECT_EQ(KWRoleOfTask(tasks, background, "/a.jpg", first), KWTaskRole::visible);
    // A path without background work gives false, which leaves it to the caller to queue a task.
    EXPECT_FALSE(KWPromoteBackgroundTask(tasks, background, sources, "/b.jpg"));
}

TEST(PromoteBackgroundTask, onARealQueueRunsThePromotedWorkBeforeOtherBackgroundWork) {
    kw::OperationQueue queue(1, kw::QualityOfService::utility, "promotion");
    // Holds back all three operations until the promotion is done. On a running queue /a.jpg could
    // start first, and the order would depend on timing.
    queue.setSuspended(true);
    std::vector<std::string> order;
    std::mutex mutex;
    KWTaskTable<kw::Operation> tasks, background, sources;
    for (const char* path : {"/a.jpg", "/b.jpg", "/c.jpg"}) {
        // `path` is captured by value because the loop variable changes on each pass. `order` and
        // `mutex` are captured by reference, so the operations have to be over before these locals
        // are read or destroyed; the wait below sees to that.
        auto operation = kw::Operation::make([&order, &mutex, path] {
            std::lock_guard lock(mutex);
            order.push_back(path);
        });
        KWApplyTaskLevel(*operation, KWBackgroundTaskLevel);
        background[path] = operation;
        queue.addOperation(operation);
    }
    ASSERT_TRUE(KWPromoteBackgroundTask(tasks, background, sources, "/c.jpg"));
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    // The raised priority puts /c.jpg first, and the two operations of equal level keep the order
    // in which they were added.
    EXPECT_EQ(order, (std::vector<std::string>{"/c.jpg", "/a.jpg", "/b.jpg"}));
}

TEST(CancelBackgroundTasks, cancelsBothStagesAndForgetsThem) {
    Table background, sources;
    auto first = op(State::finished);
    auto second = op(State::waiting);
    // Its path is not in `background`, which marks this second stage as belonging to a visible
    // cell. It has to survive although it sits in the same table as the cancelled one.
    auto visibleSecond = op(State::waiting, KWVisibleTaskLevel);
    background["/a.jpg"] = first;
    sources["/a.jpg"] = second;
    sources["/v.jpg"] = visibleSecond;
    KWCancelBackgroundTasks(background, sources);
    EXPECT_TRUE(first->cancelled);
    EXPECT_TRUE(second->cancelled);
    EXPECT_TRUE(background.empty());
    EXPECT_EQ(sources.size(), 1u);
    EXPECT_FALSE(visibleSecond->cancelled);
}

// The role depends on which operation object the table holds for the path, not on the path alone.
// `old` and `fresh` have equal contents, and only the stored one is background. A late completion
// of `old` can thus be told apart and ignored.
TEST(RoleOfTask, isSupersededOnceAnotherTaskHoldsThePath) {
    Table tasks, background;
    auto old = op(), fresh = op();
    background["/a.jpg"] = fresh;
    EXPECT_EQ(KWRoleOfTask(tasks, background, "/a.jpg", fresh), KWTaskRole::background);
    EXPECT_EQ(KWRoleOfTask(tasks, background, "/a.jpg", old), KWTaskRole::superseded);
}

// ---- The two stages ---------------------------------------------------------------------

struct StageCase {
    const char* name;
    KWTaskRole role;
    // Inputs: whether the first stage gave an image, whether the file has a stamp (false when it
    // is missing), whether its thumbnail is already stored, and whether there is a capture store
    // to warm.
    bool image, stamp, stored, capture;
    bool needed, mustDecode;
};

class SecondStage : public ::testing::TestWithParam<StageCase> {};

TEST_P(SecondStage, decidesWhetherToDecodeOrOnlyWarmTheCapture) {
    const StageCase& c = GetParam();
    const KWSecondStagePlan plan = KWPlanSecondStage(c.role, c.image, c.stamp, c.stored, c.capture);
    EXPECT_EQ(plan.needed, c.needed);
    // When no second stage is needed, mustDecode has no meaning, so the false in those rows is not
    // compared.
    if (plan.needed) {
        EXPECT_EQ(plan.mustDecode, c.mustDecode);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SecondStage,
    ::testing::Values(
        StageCase{"visibleWithoutImageDecodes", KWTaskRole::visible, false, true, false, true, true, true},
        StageCase{"visibleMissingFileStillDecodesAndFails", KWTaskRole::visible, false, false, false, true, true, true},
        StageCase{"visibleWithImageWarmsTheCapture", KWTaskRole::visible, true, true, false, true, true, false},
        StageCase{"visibleWithImageAndNoCaptureStoreEnds", KWTaskRole::visible, true, true, false, false, false, false},
        StageCase{"backgroundUncachedDecodes", KWTaskRole::background, false, true, false, true, true, true},
        StageCase{"backgroundCachedOnlyWarms", KWTaskRole::background, false, true, true, true, true, false},
        StageCase{"backgroundMissingFileEnds", KWTaskRole::background, false, false, false, true, false, false},
        StageCase{"supersededEnds", KWTaskRole::superseded, false, true, false, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The arguments after the role are: an image is at hand, a decode was tried, the thumbnail is
// stored. An image is shown for any role but superseded.
TEST(Completion, marksFailedOnlyAfterADecodeAndReloadsAPromotedCachedThumbnail) {
    using S = KWCompletionStep;
    EXPECT_EQ(KWPlanCompletion(KWTaskRole::visible, true, true, false), S::show);
    EXPECT_EQ(KWPlanCompletion(KWTaskRole::background, true, false, true), S::show);
    EXPECT_EQ(KWPlanCompletion(KWTaskRole::visible, false, true, false), S::markFailed);
    EXPECT_EQ(KWPlanCompletion(KWTaskRole::background, false, true, false), S::markFailed);
    // A background task that found its thumbnail stored only warmed the capture and holds no
    // image. If it was promoted meanwhile, a cell now waits for that image, so it is requested
    // again. The same result in the background needs nothing.
    EXPECT_EQ(KWPlanCompletion(KWTaskRole::visible, false, false, true), S::requestAgain);
    EXPECT_EQ(KWPlanCompletion(KWTaskRole::background, false, false, true), S::nothing);
    EXPECT_EQ(KWPlanCompletion(KWTaskRole::background, false, false, false), S::nothing) << "file gone";
    EXPECT_EQ(KWPlanCompletion(KWTaskRole::superseded, true, true, true), S::nothing);
}

// ---- Pending label ----------------------------------------------------------------------

TEST(PendingLabel, showsOnlyAfterTheThumbnailWaitedAtLeastThreeTenthsOfASecond) {
    ManualClock clock;
    KWPendingLabels labels(clock.source());

    auto first = labels.query("/a.jpg");
    EXPECT_FALSE(first.showsLabel);
    ASSERT_TRUE(first.redrawAfter);
    // The redraw is set 0.01 s past the 0.3 s limit, so that when it fires the wait is surely long
    // enough and the label shows in that one redraw.
    EXPECT_NEAR(*first.redrawAfter, 0.31, 1e-9);

    clock.advance(0.2);
    auto again = labels.query("/a.jpg");
    EXPECT_FALSE(again.showsLabel);
    EXPECT_FALSE(again.redrawAfter) << "one redraw is scheduled at a time";

    // 0.2 + 0.11 makes 0.31 s since the first query. The second query did not restart the wait.
    clock.advance(0.11);
    // Clears the note that a redraw is scheduled; until then a query returns no new delay.
    labels.redrawFired();
    ASSERT_TRUE(labels.isPending("/a.jpg")) << "the redraw finds the cell still waiting";
    EXPECT_TRUE(labels.query("/a.jpg").showsLabel);
}

TEST(PendingLabel, aThumbnailThatArrivesInTimeNeverShowsTheLabel) {
    ManualClock clock;
    KWPendingLabels labels(clock.source());
    EXPECT_FALSE(labels.query("/a.jpg").showsLabel);
    clock.advance(0.25);
    labels.forget("/a.jpg");  // the thumbnail arrived
    // 0.25 + 0.1 passes the time of the redraw, which was scheduled before the thumbnail came and
    // still fires. forget() does not call it back, so the pending check has to stop it.
    clock.advance(0.1);
    labels.redrawFired();
    EXPECT_FALSE(labels.isPending("/a.jpg")) << "the redraw leaves the cell alone";
    EXPECT_TRUE(labels.empty());
}

TEST(PendingLabel, aLaterPathSchedulesItsOwnRedrawForTheRestOfItsWait) {
    ManualClock clock;
    KWPendingLabels labels(clock.source());
    labels.query("/a.jpg");
    clock.advance(0.31);
    labels.redrawFired();
    EXPECT_TRUE(labels.query("/a.jpg").showsLabel);
    clock.advance(0.05);
    const auto b = labels.query("/b.jpg");
    EXPECT_FALSE(b.showsLabel);
    ASSERT_TRUE(b.redrawAfter);
    // /b.jpg is new and has waited for nothing, so it gets the full 0.31 s. The 0.36 s that /a.jpg
    // has waited do not shorten it.
    EXPECT_NEAR(*b.redrawAfter, 0.31, 1e-9);
    labels.retainOnly({"/b.jpg"});
    EXPECT_FALSE(labels.isPending("/a.jpg"));
    EXPECT_TRUE(labels.isPending("/b.jpg"));
}

// ---- Background preparation -------------------------------------------------------------

// Hooks over plain tables: enqueued paths stay in flight until the test completes them.
struct FakeBackground {
    std::vector<std::string> enqueued;
    std::set<std::string> inFlight;
    std::set<std::string> prepared;
    // When true, an enqueued path is never in flight, so the limit on tasks does not stop the
    // pump. It is not reported to taskCompleted() either, and so does not become done.
    bool completeAtOnce = true;

    // The functions keep a pointer to this object and read its sets at each call, so changes made
    // between two pumps are seen. The object must outlive the hooks.
    KWPumpHooks hooks() {
        KWPumpHooks h;
        h.backgroundTaskCount = [this] { return inFlight.size(); };
        h.hasBackgroundTask = [this](const std::string& p) { return inFlight.count(p) > 0; };
        h.isPrepared = [this](const std::string& p) { return prepared.count(p) > 0; };
        h.enqueue = [this](const std::string& p) {
            enqueued.push_back(p);
            if (!completeAtOnce) inFlight.insert(p);
        };
        return h;
    }
};

// A default KWPumpConditions is not live and makes the pump idle, so tests start from this and
// switch on one obstacle at a time.
KWPumpConditions live() {
    KWPumpConditions c;
    c.live = true;
    return c;
}

TEST(SpiralIndex, alternatesAroundTheAnchor) {
    std::vector<std::ptrdiff_t> visited;
    for (std::size_t k = 0; k < 7; ++k) visited.push_back(KWSpiralIndex(5, k));
    EXPECT_EQ(visited, (std::vector<std::ptrdiff_t>{5, 6, 4, 7, 3, 8, 2}));
    // The index is signed and may fall outside the list, here one before its start. The caller has
    // to check it against the list before use.
    EXPECT_EQ(KWSpiralIndex(0, 2), -1);
}

TEST(BackgroundPump, visitsTheSpiralFromTheAnchorAndThenStopsForGood) {
    ManualClock clock;
    KWBackgroundPreparation prep(clock.source());
    const auto paths = numbered_paths(8);
    ASSERT_TRUE(prep.restart(paths, 5));
    FakeBackground fake;

    EXPECT_EQ(prep.pump(live(), fake.hooks()), KWPumpResult::finished);

    std::vector<std::string> expected;
    for (std::size_t i : {5, 6, 4, 7, 3, 2, 1, 0}) expected.push_back(paths[i]);
    EXPECT_EQ(fake.enqueued, expected);
    // The cursor counts steps, including those that land outside the list. Two steps per path, 2 *
    // 8 = 16, reach both ends from any anchor: from the last index 7, path 0 comes at step 14.
    EXPECT_EQ(prep.cursor(), 16u);
    EXPECT_EQ(prep.pump(live(), fake.hooks()), KWPumpResult::finished);
    EXPECT_EQ(fake.enqueued.size(), 8u) << "a finished spiral queues nothing more";
}

TEST(BackgroundPump, keepsAtMostTwoTasksInFlightAndWaitsForTheirCompletions) {
    ManualClock clock;
    KWBackgroundPreparation prep(clock.source());
    const auto paths = numbered_paths(6);
    prep.restart(paths, 0);
    FakeBackground fake;
    fake.completeAtOnce = false;

    EXPECT_EQ(prep.pump(live(), fake.hooks()), KWPumpResult::waiting);
    EXPECT_EQ(fake.enqueued, (std::vector<std::string>{paths[0], paths[1]}));
    EXPECT_EQ(prep.pump(live(), fake.hooks()), KWPumpResult::waiting) << "no step while two are in flight";
    EXPECT_EQ(fake.enqueued.size(), 2u);

    // Both calls are needed: the first frees a place among the tasks in flight, the second records
    // the path as done.
    fake.inFlight.erase(paths[0]);
    prep.taskCompleted(paths[0], prep.generation());
    EXPECT_EQ(prep.pump(live(), fake.hooks()), KWPumpResult::waiting);
    // From anchor 0 the next step gives -1 and is passed over, and the one after gives index 2.
    // With paths[1] still in flight that makes two again.
    EXPECT_EQ(fake.enqueued.back(), paths[2]);
    EXPECT_TRUE(prep.done().count(paths[0]));
}

TEST(BackgroundPump, takesAtMost512StepsPerCall) {
    ManualClock clock;
    KWBackgroundPreparation prep(clock.source());
    const auto paths = numbered_paths(10'000);
    // In the middle of the list, 512 steps reach only 4745 to 5256. Each step meets a real path,
    // which is why the done count equals the step count.
    prep.restart(paths, 5'000);
    FakeBackground fake;
    fake.prepared.insert(paths.begin(), paths.end());  // nothing to queue: only the step limit stops it

    EXPECT_EQ(prep.pump(live(), fake.hooks()), KWPumpResult::again);
    EXPECT_EQ(prep.cursor(), 512u);
    EXPECT_EQ(prep.done().size(), 512u) << "prepared paths become done without work";
    EXPECT_TRUE(fake.enqueued.empty());
}

TEST(BackgroundPump, skipsDoneAndBusyPaths) {
    ManualClock clock;
    KWBackgroundPreparation prep(clock.source());
    const auto paths = numbered_paths(4);
    prep.restart(paths, 0);
    prep.taskCompleted(paths[1], prep.generation());
    // A completion from another generation is ignored, so paths[2] is still enqueued below, while
    // paths[1] is passed over.
    prep.taskCompleted(paths[2], prep.generation() + 1);  // another generation: does not count
    FakeBackground fake;
    KWPumpHooks hooks = fake.hooks();
    hooks.hasBackgroundTask = [&](const std::string& p) { return p == paths[3]; };
    prep.pump(live(), hooks);
    EXPECT_EQ(fake.enqueued, (std::vector<std::string>{paths[0], paths[2]}));
}

TEST(BackgroundPump, yieldsToVisibleWorkFolderReadingAndTheViewer) {
    ManualClock clock;
    KWBackgroundPreparation prep(clock.source());
    prep.restart(numbered_paths(4), 0);
    FakeBackground fake;

    KWPumpConditions c = live();
    c.visibleWork = true;
    EXPECT_EQ(prep.pump(c, fake.hooks()), KWPumpResult::idle);
    c = live();
    c.readingFolder = true;
    EXPECT_EQ(prep.pump(c, fake.hooks()), KWPumpResult::idle);
    EXPECT_EQ(prep.pump(KWPumpConditions{}, fake.hooks()), KWPumpResult::idle);
    c = live();
    c.holdForViewer = true;
    // The viewer's hold answers `again`, not `idle`: the pump should be called once more. None of
    // these refusals moves the cursor, so no path is lost.
    EXPECT_EQ(prep.pump(c, fake.hooks()), KWPumpResult::again);
    EXPECT_TRUE(fake.enqueued.empty());
    EXPECT_EQ(prep.cursor(), 0u);
}

TEST(BackgroundPause, nearAnotherPhotoMovesTheAnchorAndHoldsWorkFor350Milliseconds) {
    ManualClock clock;
    KWBackgroundPreparation prep(clock.source());
    const auto paths = numbered_paths(20);
    prep.restart(paths, 3);
    FakeBackground fake;
    // Walks the whole spiral, since 20 paths take 40 steps. No path is reported as done, so the
    // pause can start a new spiral that queues them again.
    prep.pump(live(), fake.hooks());

    prep.pauseNear(12, paths.size());
    EXPECT_EQ(prep.anchor(), 12u);
    EXPECT_EQ(prep.cursor(), 0u);
    EXPECT_DOUBLE_EQ(prep.notBefore(), *clock.now + 0.35);
    EXPECT_FALSE(prep.restart(paths, 3)) << "the same list does not restart or re-centre";
    EXPECT_EQ(prep.anchor(), 12u);

    fake.enqueued.clear();
    EXPECT_EQ(prep.pump(live(), fake.hooks()), KWPumpResult::again);
    EXPECT_TRUE(fake.enqueued.empty()) << "held";
    // The hold ends exactly at notBefore: at 0.35 s the pump already works.
    clock.advance(0.35);
    prep.pump(live(), fake.hooks());
    ASSERT_FALSE(fake.enqueued.empty());
    EXPECT_EQ(fake.enqueued.front(), paths[12]);
}

TEST(BackgroundPause, atTheCurrentAnchorOnlyHolds) {
    ManualClock clock;
    KWBackgroundPreparation prep(clock.source());
    const auto paths = numbered_paths(20);
    prep.restart(paths, 7);
    FakeBackground fake;
    // Two tasks in flight stop the pump partway, so the cursor has a value that a wrong reset to 0
    // would change.
    fake.completeAtOnce = false;
    prep.pump(live(), fake.hooks());
    const std::size_t cursor = prep.cursor();
    ASSERT_GT(cursor, 0u);

    prep.pauseNear(7, paths.size());
    EXPECT_EQ(prep.cursor(), cursor);
    prep.pauseNear(40, paths.size());  // outside the list
    EXPECT_EQ(prep.anchor(), 7u);
    EXPECT_EQ(prep.cursor(), cursor);
}

TEST(BackgroundRestart, adoptsANewListWithANewGenerationAndKeepsOnlyListedDonePaths) {
    ManualClock clock;
    KWBackgroundPreparation prep(clock.source());
    const auto paths = numbered_paths(5);
    EXPECT_FALSE(prep.paths());
    ASSERT_TRUE(prep.restart(paths, 99));
    EXPECT_EQ(prep.anchor(), 4u) << "clamped to the list";
    const std::uint64_t generation = prep.generation();
    prep.taskCompleted(paths[1], generation);
    prep.taskCompleted(paths[4], generation);

    std::vector<std::string> fewer(paths.begin(), paths.begin() + 3);
    ASSERT_TRUE(prep.restart(fewer, -2));
    EXPECT_EQ(prep.generation(), generation + 1);
    EXPECT_EQ(prep.anchor(), 0u);
    EXPECT_EQ(prep.cursor(), 0u);
    // paths[1] is in the shorter list and stays done; paths[4] is not and is forgotten, so it
    // would be prepared again if it came back.
    EXPECT_EQ(prep.done(), (std::set<std::string>{paths[1]}));

    ASSERT_TRUE(prep.restart({}, 3));
    EXPECT_EQ(prep.anchor(), 0u);
    EXPECT_FALSE(prep.schedulePump(true, false)) << "nothing to prepare";

    prep.reset(true);
    EXPECT_FALSE(prep.paths());
    EXPECT_TRUE(prep.done().empty());
    // Having no list differs from having an empty one. Without the reset, the same empty list
    // would be refused as unchanged.
    EXPECT_TRUE(prep.restart({}, 0)) << "after a reset even an empty list starts afresh";
}

TEST(BackgroundSchedule, clampsTheDelayAndSchedulesOnePumpAtATime) {
    ManualClock clock;
    KWBackgroundPreparation prep(clock.source());
    const auto paths = numbered_paths(3);
    prep.restart(paths, 0);

    EXPECT_FALSE(prep.schedulePump(false, false)) << "neither active nor suspended";
    auto delay = prep.schedulePump(true, false);
    ASSERT_TRUE(delay);
    EXPECT_DOUBLE_EQ(*delay, 0.005);
    EXPECT_FALSE(prep.schedulePump(true, false)) << "already scheduled";
    // Has to be called when the pump runs; otherwise each later schedulePump() gives nothing.
    prep.pumpFired();

    prep.pauseNear(1, paths.size());
    // The pause leaves 0.35 s, cut to the upper limit of 0.1 s. After 0.3 s more, 0.05 s remain
    // and are used as they are, and after another 0.04 s, 0.01 s.
    EXPECT_DOUBLE_EQ(*prep.schedulePump(true, false), 0.1);
    prep.pumpFired();
    clock.advance(0.3);
    EXPECT_NEAR(*prep.schedulePump(true, false), 0.05, 1e-9);
    prep.pumpFired();
    clock.advance(0.04);
    EXPECT_NEAR(*prep.schedulePump(true, false), 0.01, 1e-9);
    prep.pumpFired();
    EXPECT_DOUBLE_EQ(*prep.schedulePump(true, true), 0.05) << "the viewer's decode holds it at least 50 ms";
}

// The arguments are the end of the hold, the time now and whether the viewer holds work. The
// difference of the first two is kept between 0.005 and 0.1 s, and the viewer raises the lower
// limit to 0.05 s.
TEST(BackgroundSchedule, delayTable) {
    EXPECT_DOUBLE_EQ(KWBackgroundPumpDelay(0, 10, false), 0.005);
    EXPECT_NEAR(KWBackgroundPumpDelay(10.02, 10, false), 0.02, 1e-9);
    EXPECT_DOUBLE_EQ(KWBackgroundPumpDelay(11, 10, false), 0.1);
    EXPECT_NEAR(KWBackgroundPumpDelay(10.07, 10, true), 0.07, 1e-9);
    EXPECT_DOUBLE_EQ(KWBackgroundPumpDelay(10.01, 10, true), 0.05);
    // Comparisons with NaN are false, so a clamp that returns its input when no limit is crossed
    // would pass NaN on as a delay. It has to end at the lower limit.
    EXPECT_DOUBLE_EQ(KWBackgroundPumpDelay(std::nan(""), 10, false), 0.005);
}

}  // namespace
