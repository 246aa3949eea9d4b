/*
 * Exercises an operation queue: order by priority, cancellation, suspension, width, worker
 * lifetime and thread niceness, and also the per-thread current operation. Several tests share one
 * pattern: block_queue takes the only slot of a serial queue, the test waits until that block has
 * started, arranges the operations behind it, opens the gate and waits for the queue to drain.
 * Blocks mostly capture test locals by reference, so they have to finish before those locals go
 * away.
 */
#include "platform/foundation/operation_queue.h"

#include "foundation_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <random>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kw::Operation;
using kw::OperationQueue;
using kw::QualityOfService;
using kw::QueuePriority;
using kw_test::eventually;
using kw_test::Gate;

namespace {

// Records the order in which operations ran.
class Journal {
public:
    void add(int value) {
        std::lock_guard lock(mutex_);
        values_.push_back(value);
    }
    // Returns a copy made under the lock, so the caller can compare it without holding anything.
    std::vector<int> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    // mutable, because the const reader has to lock it too.
    mutable std::mutex mutex_;
    std::vector<int> values_;
};

// Occupies the only slot of a serial queue until the gate opens, so that everything
// added after it waits.
std::shared_ptr<Operation> block_queue(OperationQueue& queue, Gate& gate, std::atomic<bool>& started) {
    // The block refers to the caller's gate and flag after this function has returned, so both
    // must outlive the operation.
    return queue.addOperation([&] {
        started = true;
        gate.wait();
    });
}

int current_nice() {
    // -1 is a valid nice value as well as the error result, so errno is cleared first and decides.
    // The fallback of -100 lies outside the nice range and cannot match an expected value.
    errno = 0;
    // Linux keeps niceness per thread, so the kernel's thread id is passed to read the calling
    // worker's own value.
    int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    return errno == 0 ? value : -100;
}

TEST(OperationQueue, serialQueueRunsEqualPrioritiesInOrderOfAddition) {
    OperationQueue queue(1);
    Journal journal;
    // With a single slot no two blocks overlap, so the journal shows the order of starting and not
    // a race between workers.
    for (int i = 0; i < 200; ++i) queue.addOperation([&, i] { journal.add(i); });
    queue.waitUntilAllOperationsAreFinished();
    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i) expected[i] = i;
    EXPECT_EQ(journal.values(), expected);
}

TEST(OperationQueue, priorityChangedWhileWaitingDecidesTheOrder) {
    OperationQueue queue(1);
    Gate gate;
    std::atomic<bool> started{false};
    block_queue(queue, gate, started);
    // The blocker must hold the slot before the others arrive. If it were still waiting at normal
    // priority, an operation raised to veryHigh could overtake it and run too early.
    ASSERT_TRUE(eventually([&] { return started.load(); }));

    Journal journal;
    std::vector<std::shared_ptr<Operation>> ops;
    for (int i = 0; i < 5; ++i) ops.push_back(queue.addOperation([&, i] { journal.add(i); }));
    // Added as 0..4 at normal priority; re-prioritised while they wait.
    ops[4]->setQueuePriority(QueuePriority::veryHigh);
    ops[0]->setQueuePriority(QueuePriority::veryLow);
    ops[2]->setQueuePriority(QueuePriority::high);
    ops[3]->setQueuePriority(QueuePriority::low);
    ops[2]->setQueuePriority(QueuePriority::veryHigh);  // ties with 4, which came later
    gate.open();
    queue.waitUntilAllOperationsAreFinished();
    // 2 and 4 share veryHigh, so the order of addition puts 2 first; then come 1 at normal, 3 at
    // low and 0 at veryLow. The last priority set for 2 counts, not the earlier high.
    EXPECT_EQ(journal.values(), (std::vector<int>{2, 4, 1, 3, 0}));
}

TEST(OperationQueue, cancelledBeforeStartSkipsTheBlockButStillFinishes) {
    OperationQueue queue(1);
    Gate gate;
    std::atomic<bool> started{false};
    block_queue(queue, gate, started);
    ASSERT_TRUE(eventually([&] { return started.load(); }));

    // finished_seen_in_completion starts as true, so a false at the end shows that the completion
    // block ran and wrote it.
    std::atomic<bool> ran{false}, completed{false}, finished_seen_in_completion{true};
    auto op = std::make_shared<Operation>([&] { ran = true; });
    // op is captured by reference, so the block holds no share of the very operation that stores
    // it.
    op->setCompletionBlock([&] {
        finished_seen_in_completion = op->isFinished();
        completed = true;
    });
    ASSERT_TRUE(queue.addOperation(op));
    op->cancel();
    // Cancelling does not take the operation out: the blocker and the cancelled one both still
    // count.
    EXPECT_EQ(queue.operationCount(), 2u);
    gate.open();
    op->waitUntilFinished();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(completed);
    EXPECT_FALSE(finished_seen_in_completion);  // completion runs before "finished"
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->isExecuting());
    // An operation can be finished shortly before the queue drops it, so the count is read only
    // after the queue has drained.
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueue, cancelledOperationsLeaveBeforeWaitingWorkOfHigherPriority) {
    OperationQueue queue(1);
    Gate gate;
    std::atomic<bool> started{false};
    block_queue(queue, gate, started);
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    Journal journal;
    auto urgent = queue.addOperation([&] { journal.add(1); });
    urgent->setQueuePriority(QueuePriority::veryHigh);
    auto stale = queue.addOperation([&] { journal.add(2); });
    std::atomic<bool> stale_finished_first{false};
    // Sampled at the moment stale completes: true only if urgent, which was added earlier and has
    // the higher priority, is still unfinished then.
    stale->setCompletionBlock([&] { stale_finished_first = !urgent->isFinished(); });
    stale->cancel();
    gate.open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(journal.values(), std::vector<int>{1});
    EXPECT_TRUE(stale_finished_first);
}

TEST(OperationQueue, cancelAllReachesWaitingAndRunningOperations) {
    OperationQueue queue(1);
    Gate gate;
    std::atomic<bool> started{false};
    std::atomic<bool> running_saw_cancel{false};
    auto running = queue.addOperation([&](Operation& self) {
        started = true;
        gate.wait();
        // Cancelling does not interrupt a running block; it only sets a flag that the block can
        // read. The gate opens after cancelAllOperations, so the flag is already set here.
        running_saw_cancel = self.isCancelled();
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i) queue.addOperation([&] { ++ran; });
    queue.cancelAllOperations();
    gate.open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(running_saw_cancel);
    EXPECT_EQ(ran.load(), 0);
}

TEST(OperationQueue, suspendedQueueStartsNothingUntilResumed) {
    OperationQueue queue(1);
    Gate gate;
    std::atomic<bool> started{false};
    auto first = block_queue(queue, gate, started);
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    // Suspending holds back new starts only: the first operation is running and still finishes.
    queue.setSuspended(true);
    std::atomic<bool> second_ran{false};
    auto second = queue.addOperation([&] { second_ran = true; });
    gate.open();
    first->waitUntilFinished();
    // The worker looks for its next operation under the same lock that removes the
    // finished one, so once the count drops it has already passed the second one by.
    ASSERT_TRUE(eventually([&] { return queue.operationCount() == 1; }));
    EXPECT_TRUE(queue.isSuspended());
    EXPECT_FALSE(second_ran);
    EXPECT_FALSE(second->isExecuting() || second->isFinished());
    // Nothing is added after this, so resuming must itself get a worker to pick up the waiting
    // operation.
    queue.setSuspended(false);
    second->waitUntilFinished();
    EXPECT_TRUE(second_ran);
}

TEST(OperationQueue, suspendedFromTheStartHoldsEveryOperation) {
    OperationQueue queue(4);
    queue.setSuspended(true);
    std::atomic<int> ran{0};
    // Eight operations for four slots: resuming has to run those beyond the first four as well.
    for (int i = 0; i < 8; ++i) queue.addOperation([&] { ++ran; });
    EXPECT_EQ(queue.operationCount(), 8u);
    EXPECT_EQ(queue.workerCount(), 0u);  // no thread is even started while suspended
    EXPECT_EQ(ran.load(), 0);
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 8);
}

// The parameter is the width of the queue under test.
class OperationQueueWidth : public testing::TestWithParam<int> {};

TEST_P(OperationQueueWidth, runsUpToItsWidthAtOnceAndNeverMore) {
    const int width = GetParam();
    OperationQueue queue(width);
    std::atomic<int> active{0}, highest{0}, done{0};
    for (int i = 0; i < 64; ++i) {
        queue.addOperation([&] {
            int now = ++active;
            int seen = highest.load();
            // Raises highest to now unless another thread has already stored as much. A failed
            // exchange reloads seen: with now 3 and seen 1, if another thread stores 2 first, seen
            // becomes 2 and the next try stores 3.
            while (now > seen && !highest.compare_exchange_weak(seen, now)) {
            }
            // The first operations wait until the queue is full, proving it fills up.
            if (done.load() < width) eventually([&] { return highest.load() >= width; });
            std::this_thread::yield();
            --active;
            ++done;
        });
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(done.load(), 64);
    // Equality checks both limits: a lower value means the queue never filled, a higher one that
    // too many blocks ran at once.
    EXPECT_EQ(highest.load(), width);
}

INSTANTIATE_TEST_SUITE_P(Widths, OperationQueueWidth, testing::Values(1, 2, 4, 7),
                         [](const auto& info) { return "width" + std::to_string(info.param); });

TEST(OperationQueue, raisingTheWidthStartsWaitingWork) {
    OperationQueue queue(1);
    Gate gate;
    std::atomic<int> running{0};
    for (int i = 0; i < 3; ++i) {
        queue.addOperation([&] {
            ++running;
            gate.wait();
        });
    }
    ASSERT_TRUE(eventually([&] { return running.load() == 1; }));
    queue.setMaxConcurrentOperationCount(3);
    // All blocks stay at the gate, so the count can reach 3 only through added slots, not through
    // one block making way for the next. No operation is added either, so the width change itself
    // must start them.
    EXPECT_TRUE(eventually([&] { return running.load() == 3; }));
    gate.open();
    queue.waitUntilAllOperationsAreFinished();
}

TEST(OperationQueue, waitUntilAllOperationsAreFinishedIncludesCompletionBlocks) {
    OperationQueue queue(4);
    std::atomic<int> bodies{0}, completions{0};
    for (int i = 0; i < 100; ++i) {
        auto op = std::make_shared<Operation>([&] { ++bodies; });
        // Set before the operation is added, because a worker could otherwise finish it before the
        // block is in place.
        op->setCompletionBlock([&] { ++completions; });
        queue.addOperation(op);
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(bodies.load(), 100);
    EXPECT_EQ(completions.load(), 100);
    EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueue, anOperationIsAddedOnlyOnce) {
    OperationQueue first(1), second(1);
    std::atomic<int> ran{0};
    auto op = std::make_shared<Operation>([&] { ++ran; });
    EXPECT_TRUE(first.addOperation(op));
    // These refusals hold whether op is waiting, running or already finished by now, so they do
    // not depend on the worker's speed.
    EXPECT_FALSE(first.addOperation(op));
    EXPECT_FALSE(second.addOperation(op));
    EXPECT_FALSE(first.addOperation(nullptr));
    op->waitUntilFinished();
    first.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(first.addOperation(op));  // finished operations stay finished
}

TEST(OperationQueue, bareTokenCarriesCancelAndPriorityAcrossThreads) {
    // An operation without a block, used only to carry its cancelled flag and priority.
    auto token = std::make_shared<Operation>();
    EXPECT_EQ(token->queuePriority(), QueuePriority::normal);
    std::thread([&] {
        token->setQueuePriority(QueuePriority::high);
        token->cancel();
    }).join();
    EXPECT_TRUE(token->isCancelled());
    // Fixes the numeric value of high, not just its name.
    EXPECT_EQ(static_cast<int>(token->queuePriority()), 4);
    OperationQueue queue(1);
    ASSERT_TRUE(queue.addOperation(token));
    // Returns only if an operation that has no block and is already cancelled still reaches the
    // finished state.
    token->waitUntilFinished();
}

TEST(OperationQueue, blockReleasesItsCapturesWhenItFinishes) {
    OperationQueue queue(1);
    auto payload = std::make_shared<int>(7);
    std::weak_ptr<int> watch = payload;
    auto op = queue.addOperation([payload] { (void)*payload; });
    // From here the block's copy is the only owner, so expiry shows that the block was destroyed
    // before waitUntilFinished returned.
    payload.reset();
    op->waitUntilFinished();
    EXPECT_TRUE(watch.expired());  // the finished operation itself is still alive here
}

TEST(OperationQueue, destroyingTheQueueLetsWaitingWorkFinish) {
    // Declared outside the scope because the queue's destructor still runs blocks that increment
    // it.
    std::atomic<int> ran{0};
    {
        OperationQueue queue(2);
        for (int i = 0; i < 20; ++i) queue.addOperation([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 20);
}

TEST(OperationQueue, aBlockMayDestroyItsOwnQueue) {
    auto queue = std::make_unique<OperationQueue>(1);
    Gate destroyed;
    auto* holder = &queue;
    queue->addOperation([holder, &destroyed] {
        // This runs the queue's destructor on the queue's own worker. Waiting there for every
        // operation to finish, or joining that thread, would never end.
        holder->reset();
        destroyed.open();
    });
    // The block uses queue and destroyed through pointer and reference, so the test must not
    // return before the gate opens.
    EXPECT_TRUE(destroyed.wait());
}

TEST(OperationQueue, idleWorkersGoAway) {
    OperationQueue queue(4);
    for (int i = 0; i < 16; ++i) queue.addOperation([] { std::this_thread::yield(); });
    queue.waitUntilAllOperationsAreFinished();
    // Workers may linger for a while after the last operation, so only the upper limit is certain
    // at once.
    EXPECT_LE(queue.workerCount(), 4u);
    EXPECT_TRUE(eventually([&] { return queue.workerCount() == 0; }));
    // and come back for new work
    std::atomic<bool> ran{false};
    // No worker is left, so this add has to start a thread again.
    queue.addOperation([&] { ran = true; })->waitUntilFinished();
    EXPECT_TRUE(ran);
}

TEST(OperationQueue, concurrentAddCancelAndReprioritiseFinishEverything) {
    OperationQueue queue(3);
    std::atomic<int> finished{0};
    constexpr int kThreads = 4, kPerThread = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Seeded with the thread's index: each thread makes the same choices on every run,
            // though the interleaving still varies.
            std::mt19937 random(static_cast<unsigned>(t));
            std::vector<std::shared_ptr<Operation>> mine;
            for (int i = 0; i < kPerThread; ++i) {
                auto op = std::make_shared<Operation>([](Operation& self) {
                    for (int spin = 0; spin < 100 && !self.isCancelled(); ++spin) std::this_thread::yield();
                });
                op->setCompletionBlock([&] { ++finished; });
                queue.addOperation(op);
                mine.push_back(op);
                // Picks one of this thread's own operations, which may be waiting, running or
                // finished, so cancelling and re-prioritising must work in each state.
                auto& other = mine[random() % mine.size()];
                switch (random() % 4) {
                    case 0: other->cancel(); break;
                    case 1: other->setQueuePriority(QueuePriority::veryHigh); break;
                    case 2: other->setQueuePriority(QueuePriority::veryLow); break;
                    // The queue is shared, so one thread's suspension holds up the operations of
                    // the others too.
                    default: queue.setSuspended(random() % 2 == 0); break;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The random calls may have left the queue suspended, and then the wait below would not end.
    // The joins come first so that no thread can suspend it again.
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    // Cancelled operations count as well, since their completion blocks run too: 4 threads with
    // 250 each give 1000.
    EXPECT_EQ(finished.load(), kThreads * kPerThread);
}

TEST(OperationQueue, globalQueuesAreSharedAndRunConcurrently) {
    // Compared by address: the same quality of service yields the same queue object, another one a
    // different object.
    auto& utility = kw::global_queue(QualityOfService::utility);
    EXPECT_EQ(&utility, &kw::global_queue(QualityOfService::utility));
    EXPECT_NE(&utility, &kw::global_queue(QualityOfService::userInitiated));
    EXPECT_GE(utility.maxConcurrentOperationCount(), 4);
    // Two operations that each wait for the other can only finish side by side.
    std::atomic<int> arrived{0};
    auto meet = [&] {
        ++arrived;
        eventually([&] { return arrived.load() == 2; });
    };
    auto a = utility.addOperation(meet);
    auto b = utility.addOperation(meet);
    a->waitUntilFinished();
    b->waitUntilFinished();
    EXPECT_EQ(arrived.load(), 2);
}

// Utility and background work run nicer than the process; work the user waits for
// runs at the process's own niceness even on a thread that ran nicer work before. As
// root a thread may lower its nice value again; unprivileged it may not, so the check
// also runs in a child dropped to an unprivileged user.
void check_niceness_follows_quality_of_service() {
    // Measured and not taken as 0, because the test process may itself have been started nicer.
    int base = current_nice();
    OperationQueue queue(1, QualityOfService::utility);
    std::vector<int> seen;
    std::mutex mutex;
    auto record = [&] {
        std::lock_guard lock(mutex);
        seen.push_back(current_nice());
    };
    queue.addOperation(record);  // the queue's utility
    auto background = std::make_shared<Operation>(record);
    background->setQualityOfService(QualityOfService::background);  // read at start: set first
    queue.addOperation(background);
    auto visible = std::make_shared<Operation>(record);
    visible->setQualityOfService(QualityOfService::userInitiated);
    queue.addOperation(visible);
    queue.addOperation(record);  // utility again
    queue.waitUntilAllOperationsAreFinished();
    // One slot and equal priorities keep the order of addition. 19 is the highest nice value,
    // hence the cap: a base of 0 gives 5, 10, 0, 5, and a base of 12 gives 17, 19, 12, 17.
    EXPECT_EQ(seen, (std::vector<int>{std::min(19, base + 5), std::min(19, base + 10), base,
                                       std::min(19, base + 5)}));
}

TEST(OperationQueueNiceness, followsQualityOfService) {
    // In the child, return after the check so that it does not start a child of its own.
    if (kw_test::is_child()) {
        check_niceness_follows_quality_of_service();
        return;
    }
    check_niceness_follows_quality_of_service();
    // Only root can start a child as a different user.
    if (::geteuid() == 0) {
        EXPECT_EQ(kw_test::run_in_child({}, true), 0);
    }
}

TEST(CurrentOperation, scopesNestAndStayOnTheirThread) {
    EXPECT_EQ(kw::current_operation(), nullptr);
    auto outer = std::make_shared<Operation>();
    auto inner = std::make_shared<Operation>();
    {
        kw::CurrentOperation a(outer);
        EXPECT_EQ(kw::current_operation(), outer);
        // Starts out non-null, so the null seen afterwards must have come from the new thread.
        std::shared_ptr<Operation> elsewhere = outer;
        std::thread([&] { elsewhere = kw::current_operation(); }).join();
        EXPECT_EQ(elsewhere, nullptr);
        {
            kw::CurrentOperation b(inner);
            EXPECT_EQ(kw::current_operation(), inner);
        }
        // The end of the inner scope brings back the previous operation and does not clear it.
        EXPECT_EQ(kw::current_operation(), outer);
    }
    EXPECT_EQ(kw::current_operation(), nullptr);
}

TEST(CurrentOperation, aBlockCanPublishItsOwnOperation) {
    OperationQueue queue(2);
    std::atomic<bool> matched{false};
    auto op = queue.addOperation([&](Operation& self) {
        // shared_from_this needs an operation owned by a shared_ptr, as those in a queue are. The
        // scope ends with the block, so the worker thread does not keep this operation as its
        // current one.
        kw::CurrentOperation scope(self.shared_from_this());
        matched = kw::current_operation().get() == &self;
    });
    op->waitUntilFinished();
    EXPECT_TRUE(matched);
}

}  // namespace
