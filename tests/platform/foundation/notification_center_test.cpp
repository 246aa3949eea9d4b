/*
 * Exercises a center that hands named notifications, with a sender pointer and a JSON payload, to
 * observers registered as callbacks. Apart from the shared-instance check, each test builds its
 * own center, posts to it and counts or records what arrives. A token owns its registration, so
 * tests that expect deliveries keep it in a variable for that long. The main-queue tests install a
 * pumpable executor as the main queue and decide themselves when queued deliveries run.
 */
#include "platform/foundation/notification_center.h"

#include "platform/foundation/main_queue.h"

#include "foundation_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using kw::Notification;
using kw::NotificationCenter;
using kw_test::eventually;
using kw_test::Gate;

namespace {

TEST(NotificationCenter, deliversSynchronouslyOnThePostingThread) {
    NotificationCenter center;
    std::vector<std::string> seen;
    std::thread::id delivered_on;
    int sender = 0;
    auto token = center.addObserver("KWFilesRenamed", nullptr, [&](const Notification& note) {
        delivered_on = std::this_thread::get_id();
        EXPECT_EQ(note.object, &sender);
        seen.push_back(note.userInfo["mapping"]["/a"].get<std::string>());
    });
    std::thread poster([&] {
        // seen and delivered_on need no lock: the callback writes them on this same thread, and
        // the join below orders those writes before the last check.
        center.post("KWFilesRenamed", &sender, {{"mapping", {{"/a", "/b"}}}});
        EXPECT_EQ(seen.size(), 1u);  // before post() returned
        EXPECT_EQ(delivered_on, std::this_thread::get_id());
    });
    poster.join();
    EXPECT_EQ(seen, std::vector<std::string>{"/b"});
}

TEST(NotificationCenter, matchesByNameAndOptionallyBySender) {
    NotificationCenter center;
    int clipboard = 0, other = 0;
    int from_clipboard = 0, from_anyone = 0, other_name = 0;
    auto a = center.addObserver("KWFileClipboardChanged", &clipboard, [&](const Notification&) { ++from_clipboard; });
    auto b = center.addObserver("KWFileClipboardChanged", nullptr, [&](const Notification&) { ++from_anyone; });
    auto c = center.addObserver("VSCollectionsChanged", nullptr, [&](const Notification&) { ++other_name; });
    // The first post matches a and b; the second only b, because the sender differs; the third,
    // without a sender, again only b. That gives 1 and 3, while c listens to another name.
    center.post("KWFileClipboardChanged", &clipboard);
    center.post("KWFileClipboardChanged", &other);
    center.post("KWFileClipboardChanged");
    EXPECT_EQ(from_clipboard, 1);
    EXPECT_EQ(from_anyone, 3);
    EXPECT_EQ(other_name, 0);
}

TEST(NotificationCenter, observersRunInTheOrderTheyWereAdded) {
    NotificationCenter center;
    std::vector<int> order;
    // The tokens must be stored: a discarded one would remove its observer before the post.
    std::vector<NotificationCenter::Token> tokens;
    for (int i = 0; i < 5; ++i)
        tokens.push_back(center.addObserver("n", nullptr, [&, i](const Notification&) { order.push_back(i); }));
    center.post("n");
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(NotificationCenter, destroyingResettingOrReplacingTheTokenRemovesTheObserver) {
    NotificationCenter center;
    int calls = 0;
    auto observer = [&](const Notification&) { ++calls; };
    {
        auto scoped = center.addObserver("n", nullptr, observer);
        center.post("n");
    }
    center.post("n");
    EXPECT_EQ(calls, 1);

    auto token = center.addObserver("n", nullptr, observer);
    NotificationCenter::Token moved = std::move(token);
    // Moving hands the registration over, so the old token is inactive while the observer still
    // receives the next post.
    EXPECT_FALSE(token.active());
    center.post("n");
    EXPECT_EQ(calls, 2);
    moved.reset();
    center.post("n");
    EXPECT_EQ(calls, 2);

    moved = center.addObserver("n", nullptr, observer);
    moved = center.addObserver("other", nullptr, observer);  // the first is removed
    center.post("n");
    EXPECT_EQ(calls, 2);
}

TEST(NotificationCenter, anObserverMayRemoveItselfAndPostDuringDelivery) {
    NotificationCenter center;
    int first = 0, second = 0;
    // Declared before the observer is added, so that the callback can capture it by reference and
    // reset it later.
    NotificationCenter::Token self;
    self = center.addObserver("n", nullptr, [&](const Notification&) {
        ++first;
        // Removal from inside the running callback must not wait for that callback to end, or this
        // would never return.
        self.reset();
        center.post("m");
    });
    auto other = center.addObserver("m", nullptr, [&](const Notification&) { ++second; });
    center.post("n");
    center.post("n");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST(NotificationCenter, removalWaitsForACallRunningOnAnotherThread) {
    NotificationCenter center;
    Gate release;
    std::atomic<bool> entered{false}, left{false};
    auto token = center.addObserver("n", nullptr, [&](const Notification&) {
        entered = true;
        release.wait();
        left = true;
    });
    std::thread poster([&] { center.post("n"); });
    // Removal has to meet a call that is already running, so wait until the callback has been
    // entered.
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    std::atomic<bool> left_when_removed{false};
    // reset() blocks until the callback ends, and that needs the gate, so it runs on its own
    // thread while this one goes on to open the gate.
    std::thread remover([&] {
        token.reset();
        left_when_removed = left.load();
    });
    release.open();
    remover.join();
    poster.join();
    EXPECT_TRUE(left_when_removed);
}

TEST(NotificationCenter, postOnMainDeliversWhenTheMainQueueRuns) {
    kw::PumpableExecutor main;
    kw::ScopedMainQueue scope(main);
    NotificationCenter center;
    std::vector<std::string> folders;
    auto token = center.addObserver("KWFoldersChanged", nullptr, [&](const Notification& note) {
        folders.push_back(note.userInfo["folder"].get<std::string>());
    });
    std::thread worker([&] {
        center.postOnMain("KWFoldersChanged", nullptr, {{"folder", "/photos/a"}});
        center.postOnMain("KWFoldersChanged", nullptr, {{"folder", "/photos/b"}});
    });
    worker.join();
    // Both posts are complete after the join, yet nothing is delivered before the pump.
    EXPECT_TRUE(folders.empty());
    main.pump();
    EXPECT_EQ(folders, (std::vector<std::string>{"/photos/a", "/photos/b"}));
}

TEST(NotificationCenter, aDeliveryQueuedForTheMainQueueSurvivesTheCentre) {
    kw::PumpableExecutor main;
    kw::ScopedMainQueue scope(main);
    {
        NotificationCenter center;
        center.postOnMain("n");
    }
    // The queued delivery still runs and counts as one, although its center is gone and had no
    // observers.
    EXPECT_EQ(main.pump(), 1u);
}

TEST(NotificationCenter, defaultCenterIsOneInstance) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

}  // namespace
