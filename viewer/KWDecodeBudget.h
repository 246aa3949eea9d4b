#pragma once

#include "platform/foundation/operation_queue.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

/// One request against the decode budget: the bytes a decode needs at its peak and the
/// operation it serves. The operation's cancelled flag ends a wait and its queue priority
/// orders the waiters; without an operation the ticket counts as priority normal (0) and
/// cannot be abandoned. Code that runs outside an operation queue attaches a bare
/// kw::Operation of its own as token and cancels it to give up the wait.
///
/// A ticket may be reused: after releaseTicket() set new bytes and acquire it again.
/// Owned by the caller; it must outlive the acquire() call it is passed to.
struct KWDecodeTicket {
    /// Memory the holder needs, in bytes; rewritten by acquire() after clamping.
    std::uint64_t bytes = 0;
    /// The work the ticket serves; may be null.
    std::shared_ptr<kw::Operation> operation;
};

/// One process-wide account of bytes that bounds the sum of the peak memory of running
/// decodes. A ticket that does not fit waits; among the waiters the one whose operation
/// has the highest queue priority goes first (equal priorities in arrival order), and
/// only that head can be granted, even when a smaller ticket behind it would fit.
///
/// Threads: every member may be called from any thread; acquire() blocks, so never call
/// it on the main thread.
class KWDecodeBudget {
public:
    /// The process-wide budget, created on first use and never destroyed; its limit comes
    /// from the machine's physical memory (limitForMemory()).
    static KWDecodeBudget& shared();

    /// A budget of `limit` bytes (at least 1). For tools and tests; the application uses
    /// shared().
    explicit KWDecodeBudget(std::uint64_t limit);
    KWDecodeBudget(const KWDecodeBudget&) = delete;
    KWDecodeBudget& operator=(const KWDecodeBudget&) = delete;

    /// Clamps ticket.bytes to 1 .. limit() and stores the clamped value in the ticket
    /// (a ticket of the whole limit is granted only while nothing else is held), then
    /// blocks until the ticket is granted (true) or its operation is cancelled (false,
    /// nothing held). Waiters look again at least every 25 ms, so cancellations and
    /// priority changes are seen without a release.
    bool acquire(KWDecodeTicket& ticket);

    /// Gives back a granted ticket's bytes and wakes every waiter. Call it exactly once for
    /// every acquire() that answered true, with the same, unchanged ticket; never for one
    /// that answered false.
    void releaseTicket(const KWDecodeTicket& ticket);

    /// The budget in bytes, fixed at creation.
    std::uint64_t limit() const { return limit_; }

    /// Bytes of granted tickets not yet released.
    std::uint64_t used() const;

    /// Tickets inside acquire() now; for diagnostics and tests.
    std::size_t waitingCount() const;

    /// The limit for a machine with `physicalBytes` of memory: a quarter of it, at least
    /// 256 MiB and at most 4 GiB.
    static std::uint64_t limitForMemory(std::uint64_t physicalBytes);

    /// The machine's physical memory in bytes (sysconf, else /proc/meminfo; 0 when
    /// neither answers).
    static std::uint64_t physicalMemory();

private:
    const KWDecodeTicket* head() const;
    void remove(const KWDecodeTicket* ticket);

    const std::uint64_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::vector<const KWDecodeTicket*> waiting_;  // in order of arrival
    std::uint64_t used_ = 0;
};

/// The number of gallery preview workers for `processors` active processors: 1 below 3,
/// otherwise processors - 1, at most 8.
unsigned KWPreviewWorkers(unsigned processors);
