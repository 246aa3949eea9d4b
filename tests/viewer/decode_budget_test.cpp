/*
 * Drives a byte budget with real threads that block in acquire until their ticket is granted or
 * its operation is cancelled. The ordering tests first take bytes on the test thread, queue the
 * waiters one by one, and only then give bytes back or change an operation, so the result does not
 * hang on thread timing. Waiters log their names into a shared list under a mutex. A stress test
 * then runs many threads at once, and tables check how the limit and the worker count follow from
 * the machine's size.
 */
#include "viewer/KWDecodeBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint64_t kMiB = 1024ull * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// Polls a condition that another thread makes true; fails instead of hanging forever.
void wait_until(const std::function<bool()>& condition) {
    // The steady clock ignores changes to the system time, so the 60 seconds can be neither cut
    // short nor stretched.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        // A failed ASSERT returns from this function only; the caller goes on with its next
        // statement.
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "condition never became true";
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Each call makes a new operation, so cancelling or reprioritising one ticket leaves the others
// alone. The caller may keep a copy of the pointer to change the operation while its ticket waits.
std::shared_ptr<kw::Operation> token(kw::QueuePriority priority) {
    auto operation = std::make_shared<kw::Operation>();
    operation->setQueuePriority(priority);
    return operation;
}

// A thread that asks for one ticket and, once granted, writes its name into the shared
// order and gives the ticket back at once (or when told to, with holdUntilReleased).
class Waiter {
public:
    // The budget, the order list and its mutex are used by reference from the thread, so they must
    // outlive the waiter.
    Waiter(KWDecodeBudget& budget, std::string name, std::uint64_t bytes,
           std::shared_ptr<kw::Operation> operation, std::vector<std::string>& order,
           std::mutex& order_mutex, bool holdUntilReleased = false)
        : name_(std::move(name)) {
        ticket_.bytes = bytes;
        ticket_.operation = std::move(operation);
        // The flag is captured by value because the thread outlives this constructor's parameters.
        // The ticket is filled in before the thread starts, so acquire sees its final size and
        // operation.
        thread_ = std::thread([&, holdUntilReleased] {
            granted_ = budget.acquire(ticket_);
            if (granted_) {
                // Read while the own ticket is still held, so the figure contains these bytes plus
                // whatever other threads hold at that moment.
                used_at_grant_ = budget.used();
                {
                    std::lock_guard lock(order_mutex);
                    order.push_back(name_);
                }
                // Keeps the bytes counted as used until the test calls release, so that other
                // tickets can be observed next to them.
                if (holdUntilReleased) wait_until([&] { return release_.load(); });
                budget.releaseTicket(ticket_);
            }
            // Set last and on both paths: done() means that the ticket was refused, or granted and
            // already given back.
            done_ = true;
        });
    }
    // Destroying a joinable std::thread ends the program, and the thread uses the members below,
    // so it is joined before they go away.
    ~Waiter() { join(); }
    // May be called more than once: after the first join the thread is no longer joinable, so the
    // destructor's call does nothing.
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    void release() { release_ = true; }
    bool done() const { return done_; }
    bool granted() const { return granted_; }
    const KWDecodeTicket& ticket() const { return ticket_; }
    std::uint64_t usedAtGrant() const { return used_at_grant_; }

private:
    std::string name_;
    KWDecodeTicket ticket_;
    // These flags are atomic because one thread writes them while the other polls them without a
    // lock.
    std::atomic<bool> granted_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> release_{false};
    std::atomic<std::uint64_t> used_at_grant_{0};
    std::thread thread_;
};

class KWDecodeBudgetTest : public testing::Test {
protected:
    // Small on purpose, so that sums such as 60 + 50 > 100 can be checked by eye.
    static constexpr std::uint64_t kLimit = 100;

    // Fills the budget from the test thread so that everything started afterwards waits.
    void fill() {
        held_.bytes = kLimit;
        ASSERT_TRUE(budget_.acquire(held_));
    }
    void empty() { budget_.releaseTicket(held_); }

    // Starts waiters one after another, each only once the previous one is waiting, so
    // their arrival order is the order given.
    void start(std::vector<std::unique_ptr<Waiter>>& waiters, const std::string& name,
               std::shared_ptr<kw::Operation> operation, std::uint64_t bytes = kLimit) {
        // At the default size each ticket needs the whole budget. A waiter logs its name before it
        // releases, and the next cannot be granted until then, so order_ is the order of the
        // grants.
        const std::size_t before = budget_.waitingCount();
        waiters.push_back(std::make_unique<Waiter>(budget_, name, bytes, std::move(operation), order_, order_mutex_));
        // Needs a ticket that cannot be granted at once. One that fits and heads the queue might
        // never be seen waiting, and this would run into the time limit.
        wait_until([&] { return budget_.waitingCount() == before + 1; });
    }

    // Waiters refer to these members. The tests keep them in local variables, so they are joined
    // before the fixture is destroyed.
    KWDecodeBudget budget_{kLimit};
    KWDecodeTicket held_;
    std::vector<std::string> order_;
    std::mutex order_mutex_;
};

TEST_F(KWDecodeBudgetTest, grantsTheHighestPriorityFirstAndEqualsInArrivalOrder) {
    fill();
    std::vector<std::unique_ptr<Waiter>> waiters;
    start(waiters, "A", token(kw::QueuePriority::normal));
    start(waiters, "B", token(kw::QueuePriority::veryHigh));
    start(waiters, "C", token(kw::QueuePriority::veryHigh));
    start(waiters, "none", nullptr);  // no operation: normal, after A
    start(waiters, "low", token(kw::QueuePriority::low));
    start(waiters, "high", token(kw::QueuePriority::high));
    // All six are queued before a byte comes free, so priority decides first and arrival second: B
    // and C arrived in that order at veryHigh, and A came before the ticket without an operation.
    empty();
    for (auto& waiter : waiters) waiter->join();
    EXPECT_EQ(order_, (std::vector<std::string>{"B", "C", "high", "A", "none", "low"}));
    EXPECT_EQ(budget_.used(), 0u);
    EXPECT_EQ(budget_.waitingCount(), 0u);
}

TEST_F(KWDecodeBudgetTest, onlyTheHeadIsGrantedEvenWhenASmallerTicketFits) {
    // 1.5 GiB held of 2 GiB; a 1 GiB head waits and a small ticket of lower priority waits
    // behind it although it would fit.
    KWDecodeBudget budget(2 * kGiB);
    KWDecodeTicket big{3 * kGiB / 2, nullptr};
    ASSERT_TRUE(budget.acquire(big));
    std::vector<std::string> order;
    std::mutex order_mutex;
    // The head keeps its 1 GiB after the grant; otherwise it could be gone again before the small
    // ticket reads the usage.
    Waiter head(budget, "head", kGiB, token(kw::QueuePriority::high), order, order_mutex,
                /*holdUntilReleased=*/true);
    wait_until([&] { return budget.waitingCount() == 1; });
    Waiter small(budget, "small", 1, token(kw::QueuePriority::low), order, order_mutex);
    wait_until([&] { return budget.waitingCount() == 2; });

    // Before this, 0.5 GiB is free: too little for the head, plenty for one byte. Afterwards the
    // head takes 1 GiB and the small ticket follows, which makes kGiB + 1. Granted ahead of its
    // turn, it would have seen 1.5 GiB + 1.
    budget.releaseTicket(big);
    // Must finish before head.release(), or the head's bytes might be missing from the figure.
    small.join();
    // The two threads record their names in any order once both are granted; what proves
    // the rule is what the small ticket found when it was granted: the head's bytes held,
    // the big ticket gone.
    EXPECT_EQ(small.usedAtGrant(), kGiB + 1);
    head.release();
    head.join();
    EXPECT_EQ(budget.used(), 0u);
}

TEST_F(KWDecodeBudgetTest, cancellingAWaitingTicketAnswersNoAndPassesTheTurnOn) {
    fill();
    std::vector<std::unique_ptr<Waiter>> waiters;
    auto first = token(kw::QueuePriority::veryHigh);
    start(waiters, "first", first);
    start(waiters, "second", token(kw::QueuePriority::normal));

    first->cancel();  // no notification: the waiter sees it on its own recheck
    // Returns although the budget is still full, so the refusal can only come from the
    // cancellation.
    waiters[0]->join();
    EXPECT_FALSE(waiters[0]->granted());
    EXPECT_EQ(budget_.used(), kLimit) << "a cancelled wait takes nothing";
    EXPECT_EQ(budget_.waitingCount(), 1u);

    // The cancelled ticket had the higher priority. Had it stayed in the queue, it would block the
    // second one here.
    empty();
    waiters[1]->join();
    EXPECT_TRUE(waiters[1]->granted());
    EXPECT_EQ(order_, (std::vector<std::string>{"second"}));
    EXPECT_EQ(budget_.used(), 0u);
}

TEST_F(KWDecodeBudgetTest, aTicketCancelledBeforehandAnswersNoAtOnce) {
    auto operation = token(kw::QueuePriority::veryHigh);
    operation->cancel();
    // 10 of 100 bytes would fit at once, so the answer shows that cancellation counts even when
    // there is room.
    KWDecodeTicket ticket{10, operation};
    EXPECT_FALSE(budget_.acquire(ticket));
    EXPECT_EQ(budget_.used(), 0u);
    EXPECT_EQ(budget_.waitingCount(), 0u);
}

TEST_F(KWDecodeBudgetTest, aPriorityRaisedWhileWaitingIsHonouredWithoutARelease) {
    // 60 of 100 held. A big ticket is head; a small one behind it would fit. Raising the
    // small one's priority sends no notification, yet its own recheck grants it while the
    // 60 stay held.
    held_.bytes = 60;
    ASSERT_TRUE(budget_.acquire(held_));
    std::vector<std::unique_ptr<Waiter>> waiters;
    start(waiters, "big", token(kw::QueuePriority::normal), 50);
    auto small = token(kw::QueuePriority::normal);
    // 60 + 10 = 70 would fit, yet the ticket is counted as waiting: at equal priority the earlier
    // arrival stays head.
    start(waiters, "small", small, 10);

    small->setQueuePriority(kw::QueuePriority::veryHigh);
    wait_until([&] { return waiters[1]->done(); });
    EXPECT_TRUE(waiters[1]->granted());
    // The big ticket is head again but needs 60 + 50 = 110, so it stays until the 60 are given
    // back.
    EXPECT_FALSE(waiters[0]->done());
    budget_.releaseTicket(held_);
    waiters[0]->join();
    EXPECT_EQ(order_, (std::vector<std::string>{"small", "big"}));
    EXPECT_EQ(budget_.used(), 0u);
}

TEST_F(KWDecodeBudgetTest, clampsRequestsToOneByteAndToTheLimit) {
    // A request for nothing still costs one byte, and acquire writes the corrected size back into
    // the ticket.
    KWDecodeTicket none{0, nullptr};
    ASSERT_TRUE(budget_.acquire(none));
    EXPECT_EQ(none.bytes, 1u);
    EXPECT_EQ(budget_.used(), 1u);

    // An oversize request becomes the whole limit and waits until nothing else is held.
    std::vector<std::string> order;
    std::mutex order_mutex;
    Waiter huge(budget_, "huge", 10 * kGiB, nullptr, order, order_mutex, true);
    wait_until([&] { return budget_.waitingCount() == 1; });
    // The size is already cut to 100 while the ticket waits. With one byte held, 101 would exceed
    // the limit, so it is not granted yet.
    EXPECT_EQ(huge.ticket().bytes, kLimit);
    EXPECT_FALSE(huge.granted());
    budget_.releaseTicket(none);
    wait_until([&] { return huge.granted(); });
    // Stable to read, because the waiter holds its ticket until release() is called.
    EXPECT_EQ(budget_.used(), kLimit);
    huge.release();
    huge.join();
    EXPECT_EQ(budget_.used(), 0u);
}

TEST_F(KWDecodeBudgetTest, aReleasedTicketCanBeResizedAndAcquiredAgain) {
    KWDecodeTicket ticket{1, token(kw::QueuePriority::veryHigh)};
    ASSERT_TRUE(budget_.acquire(ticket));
    budget_.releaseTicket(ticket);
    ticket.bytes = 80;
    ASSERT_TRUE(budget_.acquire(ticket));
    // 80 and not 81: the single byte was returned before the size changed. Resize a ticket only
    // while it is not held.
    EXPECT_EQ(budget_.used(), 80u);
    budget_.releaseTicket(ticket);
    EXPECT_EQ(budget_.used(), 0u);
}

TEST(KWDecodeBudget, manyDecodesNeverExceedTheLimitAndGiveEverythingBack) {
    KWDecodeBudget budget(1000);
    std::atomic<std::uint64_t> in_use{0};
    std::atomic<std::uint64_t> peak{0};
    std::atomic<int> granted{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&, t] {
            // Seeded with the thread's index, so each thread draws the same numbers in every run
            // and only the interleaving varies.
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < 200; ++i) {
                // Gives one of the five values -8, -4, 0, 4 and 8.
                auto operation = token(static_cast<kw::QueuePriority>(static_cast<int>(random() % 5) * 4 - 8));
                if (random() % 10 == 0) operation->cancel();
                // Ranges from 0 to 1199 against a limit of 1000, so both clamps take part. Below,
                // ticket.bytes is the clamped size.
                KWDecodeTicket ticket{random() % 1200, operation};
                if (!budget.acquire(ticket)) {
                    ++refused;
                    continue;
                }
                ++granted;
                // The addition is atomic and yields the new total, so no other thread's bytes can
                // slip in between adding and reading.
                const std::uint64_t now = in_use += ticket.bytes;
                std::uint64_t seen = peak.load();
                // Raises the peak to at least now. A failed exchange loads the current peak into
                // seen, and the loop stops once another thread has stored a value as large.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                // Subtracted before the release. The other way round, a new grant could be added
                // while these bytes still count, and the total could pass 1000 with a correct
                // budget.
                in_use -= ticket.bytes;
                budget.releaseTicket(ticket);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_LE(peak.load(), 1000u);
    EXPECT_EQ(granted + refused, 12 * 200);
    EXPECT_EQ(budget.used(), 0u);
    EXPECT_EQ(budget.waitingCount(), 0u);
}

struct MemoryRow {
    const char* name;
    std::uint64_t physical;
    std::uint64_t limit;
};

class KWDecodeBudgetLimit : public testing::TestWithParam<MemoryRow> {};

// A quarter of 8 GiB is 2 GiB and stands; a quarter of 512 MiB is 128 MiB and is raised to 256
// MiB; a quarter of 64 GiB is 16 GiB and is cut to 4 GiB. Zero also gets the lower bound.
TEST_P(KWDecodeBudgetLimit, isAQuarterOfMemoryBetween256MiBAnd4GiB) {
    EXPECT_EQ(KWDecodeBudget::limitForMemory(GetParam().physical), GetParam().limit);
}

INSTANTIATE_TEST_SUITE_P(Machines, KWDecodeBudgetLimit,
                         testing::Values(MemoryRow{"unknown", 0, 256 * kMiB},
                                         MemoryRow{"halfGiB", 512 * kMiB, 256 * kMiB},
                                         MemoryRow{"oneGiB", kGiB, 256 * kMiB},
                                         MemoryRow{"twoGiB", 2 * kGiB, 512 * kMiB},
                                         MemoryRow{"eightGiB", 8 * kGiB, 2 * kGiB},
                                         MemoryRow{"sixteenGiB", 16 * kGiB, 4 * kGiB},
                                         MemoryRow{"sixtyFourGiB", 64 * kGiB, 4 * kGiB}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KWDecodeBudget, sharedBudgetIsSizedFromThisMachine) {
    // Worked out here from the page count and page size, so the budget's own figure is compared
    // with a separate calculation.
    const auto physical = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                          static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(KWDecodeBudget::physicalMemory(), physical);
    EXPECT_EQ(KWDecodeBudget::shared().limit(), KWDecodeBudget::limitForMemory(physical));
    // Both calls must give the same object, or callers would count their bytes against separate
    // limits.
    EXPECT_EQ(&KWDecodeBudget::shared(), &KWDecodeBudget::shared());
}

struct WorkersRow {
    unsigned processors;
    unsigned workers;
};

class KWPreviewWorkersTable : public testing::TestWithParam<WorkersRow> {};

TEST_P(KWPreviewWorkersTable, leavesOneProcessorFreeUpToEight) {
    EXPECT_EQ(KWPreviewWorkers(GetParam().processors), GetParam().workers);
}

// The row for 0 matters because the count is unsigned: 0 - 1 wraps to a huge number, which the
// upper bound alone would turn into 8 workers instead of 1.
INSTANTIATE_TEST_SUITE_P(Processors, KWPreviewWorkersTable,
                         testing::Values(WorkersRow{0, 1}, WorkersRow{1, 1}, WorkersRow{2, 1},
                                         WorkersRow{3, 2}, WorkersRow{8, 7}, WorkersRow{9, 8},
                                         WorkersRow{64, 8}),
                         [](const auto& info) { return "n" + std::to_string(info.param.processors); });

}  // namespace
