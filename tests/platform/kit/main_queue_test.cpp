#include "platform/kit/KWQtMainQueue.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

TEST(KWQtMainQueue, neverRunsWorkInsidePost) {
    bool ran = false;
    kw::post_to_main([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }));
}

TEST(KWQtMainQueue, runsWorkInPostingOrderOnTheMainThread) {
    std::vector<int> order;
    std::atomic<int> done{0};
    const std::thread::id mainThread = std::this_thread::get_id();
    bool allOnMain = true;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            kw::post_to_main([&, i] {
                order.push_back(i);
                allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
                ++done;
            });
        }
    });
    poster.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done == 100; }));
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[std::size_t(i)], i);
}

TEST(KWQtMainQueue, runsDelayedWorkAfterWorkDueEarlier) {
    std::vector<int> order;
    kw::main_queue().postAfter(std::chrono::milliseconds(30), [&] { order.push_back(2); });
    kw::main_queue().postAfter(std::chrono::milliseconds(-5), [&] { order.push_back(1); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(KWQtMainQueue, dropsWorkPostedToAQueueThatIsGone) {
    bool ran = false;
    {
        KWQtMainQueue queue;
        queue.post([&] { ran = true; });
    }
    // Work posted to the process queue afterwards still runs, so the dropped item had its
    // chance if it was ever going to run.
    bool later = false;
    kw::post_to_main([&] { later = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return later; }));
    EXPECT_FALSE(ran);
}

// A worker on a shared queue may still hold the installed queue when the application
// quits; its late posts must be dropped, not land in freed memory.
TEST(KWInstalledMainQueue, staysCallableAfterItsScopeAndDropsLatePosts) {
    kw::MainQueue* installed = nullptr;
    {
        KWInstalledMainQueue scope;
        installed = &kw::main_queue();
    }
    bool ran = false;
    std::thread worker([&] {
        installed->post([&] { ran = true; });
        installed->postAfter(std::chrono::milliseconds(0), [&] { ran = true; });
    });
    worker.join();
    bool later = false;
    kw::post_to_main([&] { later = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return later; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

// The process's first installed queue outlives its scope as a closed queue: a worker that
// posts while the application exits has its work dropped instead of aborting the process.
TEST(KWInstalledMainQueue, theFirstScopeLeavesAClosedQueueThatDropsPosts) {
    kw::MainQueue* const outer = kw::set_main_queue(nullptr);
    {
        KWInstalledMainQueue scope;
    }
    bool ran = false;
    std::thread worker([&] { kw::post_to_main([&] { ran = true; }); });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    kw::set_main_queue(outer);
}
