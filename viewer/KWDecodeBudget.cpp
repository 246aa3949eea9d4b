/*
 * Holds decodes under a shared byte limit by making each wait until its ticket heads the line and
 * fits into what is free. acquire() queues a pointer to the caller's ticket, picks the head afresh
 * on each round and adds the granted bytes to the used total; releaseTicket() takes them out and
 * wakes the waiters. One mutex guards the list and the total, and head() and remove() must be
 * called with it held.
 */
#include "viewer/KWDecodeBudget.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr std::uint64_t kMiB = 1024ull * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr auto kRecheck = std::chrono::milliseconds(25);

int priority_of(const KWDecodeTicket& ticket) {
    return ticket.operation ? static_cast<int>(ticket.operation->queuePriority())
                            : static_cast<int>(kw::QueuePriority::normal);
}

bool is_cancelled(const KWDecodeTicket& ticket) {
    return ticket.operation && ticket.operation->isCancelled();
}

std::uint64_t meminfo_total() {
    std::FILE* file = std::fopen("/proc/meminfo", "re");
    if (!file) return 0;
    char line[256];
    // Stays 0 when no line matches, and limitForMemory() then answers its minimum.
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, file))
        if (std::sscanf(line, "MemTotal: %llu kB", &kib) == 1) break;
    std::fclose(file);
    return static_cast<std::uint64_t>(kib) * 1024;
}

}  // namespace

KWDecodeBudget& KWDecodeBudget::shared() {
    static KWDecodeBudget* budget = new KWDecodeBudget(limitForMemory(physicalMemory()));
    return *budget;
}

// acquire() clamps to the range 1 to limit_, which is valid only if the limit is at least 1.
KWDecodeBudget::KWDecodeBudget(std::uint64_t limit) : limit_(std::max<std::uint64_t>(limit, 1)) {}

std::uint64_t KWDecodeBudget::limitForMemory(std::uint64_t physicalBytes) {
    // 8 GiB of memory gives 2 GiB; 512 MiB gives 128 MiB, raised to 256 MiB; 32 GiB gives 8 GiB,
    // cut to 4 GiB.
    return std::min(std::max(physicalBytes / 4, 256 * kMiB), 4 * kGiB);
}

std::uint64_t KWDecodeBudget::physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0)
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    return meminfo_total();
}

std::uint64_t KWDecodeBudget::used() const {
    std::lock_guard lock(mutex_);
    return used_;
}

std::size_t KWDecodeBudget::waitingCount() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

const KWDecodeTicket* KWDecodeBudget::head() const {
    const KWDecodeTicket* best = nullptr;
    int best_priority = 0;
    for (const KWDecodeTicket* ticket : waiting_) {
        // A cancelled waiter that has not woken yet must not hold up those behind it.
        if (is_cancelled(*ticket)) continue;
        const int priority = priority_of(*ticket);
        // Only a strictly higher priority overtakes, so equals keep their arrival order.
        if (!best || priority > best_priority) {
            best = ticket;
            best_priority = priority;
        }
    }
    return best;
}

void KWDecodeBudget::remove(const KWDecodeTicket* ticket) {
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
}

bool KWDecodeBudget::acquire(KWDecodeTicket& ticket) {
    std::unique_lock lock(mutex_);
    ticket.bytes = std::clamp<std::uint64_t>(ticket.bytes, 1, limit_);
    waiting_.push_back(&ticket);
    for (;;) {
        // Tested before the grant, so a ticket already seen as cancelled is refused even when it
        // would fit.
        if (is_cancelled(ticket)) {
            remove(&ticket);
            condition_.notify_all();
            return false;
        }
        // used_ stays within limit_, so the subtraction cannot wrap.
        if (head() == &ticket && ticket.bytes <= limit_ - used_) {
            used_ += ticket.bytes;
            remove(&ticket);
            // The next head may fit beside this ticket and need not wait for a release.
            condition_.notify_all();
            return true;
        }
        // Cancellation and priority changes arrive without a notification; the timed
        // wait is what lets a waiter notice them.
        condition_.wait_for(lock, kRecheck);
    }
}

void KWDecodeBudget::releaseTicket(const KWDecodeTicket& ticket) {
    {
        std::lock_guard lock(mutex_);
        // A mismatched release must not wrap the account around and stall every decode.
        used_ -= std::min(ticket.bytes, used_);
    }
    condition_.notify_all();
}

unsigned KWPreviewWorkers(unsigned processors) {
    if (processors < 3) return 1;
    return std::min(processors - 1, 8u);
}
