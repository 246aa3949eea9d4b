/*
 * Checks an executor that stores posted work until its owner pumps it, and the process-wide main
 * queue built on such an executor. Work may be posted from any thread but runs inside the pump
 * call, so the tests can count and order it without locks of their own. Delays and timeouts are
 * checked by pumping until a condition holds.
 */
#include "platform/foundation/main_queue.h"

#include "foundation_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using kw::PumpableExecutor;

namespace {

TEST(PumpableExecutor, runsWorkFromAnyThreadOnThePumpingThreadInPostingOrder) {
    PumpableExecutor main;
    std::vector<std::pair<int, int>> ran;  // (thread, index), touched only while pumping
    std::vector<std::thread::id> ran_on;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads are already
        // running.
        posters.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                main.post([&, t, i] {
                    ran.emplace_back(t, i);
                    ran_on.push_back(std::this_thread::get_id());
                });
            }
        });
    }
    for (auto& poster : posters) poster.join();
    EXPECT_TRUE(ran.empty());  // nothing runs until pumped
    EXPECT_EQ(main.pending(), 400u);
    EXPECT_EQ(main.pump(), 400u);
    ASSERT_EQ(ran.size(), 400u);
    // Each thread's counter starts at 0, so its indexes must come out as 0 to 99 in turn. How the
    // four threads interleave is left open.
    std::map<int, int> next;
    for (auto [t, i] : ran) EXPECT_EQ(i, next[t]++) << "thread " << t;
    for (auto id : ran_on) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(PumpableExecutor, workPostedWhilePumpingWaitsForTheNextPump) {
    PumpableExecutor main;
    int depth = 0;
    std::function<void()> again = [&] {
        ++depth;
        main.post(again);  // would spin forever if pump() ran it at once
    };
    main.post(again);
    EXPECT_EQ(main.pump(), 1u);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(main.pump(), 1u);
    EXPECT_EQ(depth, 2);
}

TEST(PumpableExecutor, delayedWorkRunsAfterWorkPostedLater) {
    PumpableExecutor main;
    std::vector<char> order;
    main.postAfter(30ms, [&] { order.push_back('d'); });
    main.post([&] { order.push_back('p'); });
    // Due at once, but still behind 'p', which was posted earlier: a negative delay does not jump
    // the queue.
    main.postAfter(-5ms, [&] { order.push_back('n'); });  // negative counts as now
    EXPECT_TRUE(main.pumpUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<char>{'p', 'n', 'd'}));
}

TEST(PumpableExecutor, pumpUntilWaitsForWorkPostedByOtherThreads) {
    PumpableExecutor main;
    std::atomic<bool> delivered{false};
    std::thread worker([&] { main.post([&] { delivered = true; }); });
    // EXPECT rather than ASSERT, since returning before the join would destroy a running thread
    // object and end the process.
    EXPECT_TRUE(main.pumpUntil([&] { return delivered.load(); }));
    worker.join();
}

TEST(PumpableExecutor, pumpUntilGivesUpAtItsTimeout) {
    PumpableExecutor main;
    EXPECT_FALSE(main.pumpUntil([] { return false; }, 20ms));
}

TEST(MainQueue, scopedMainQueueIsWhatPostToMainUses) {
    PumpableExecutor main;
    // Declared after `main`, so it is destroyed first, while the executor it refers to is still
    // alive.
    kw::ScopedMainQueue scope(main);
    EXPECT_EQ(&kw::main_queue(), &main);
    bool ran = false;
    kw::post_to_main([&] { ran = true; });
    EXPECT_FALSE(ran);
    main.pump();
    EXPECT_TRUE(ran);
}

TEST(MainQueueDeathTest, postingBeforeAMainQueueExistsStopsTheProcess) {
    // The threadsafe style runs the statement in a re-executed child process, so clearing the main
    // queue there does not affect the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            kw::set_main_queue(nullptr);
            kw::post_to_main([] {});
        },
        "main queue before it exists");
}

}  // namespace
