// The thread pool behind the parallel pixel kernels: helpers run on one process-wide
// operation queue and take work units from the job's counter, as the calling thread does.

#include "platform/imaging/parallel.h"

#include "platform/imaging/Concurrency.h"

#include "platform/foundation/operation_queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kw::imaging {
namespace {

constexpr int kDefaultCap = 8;
// Work below this per thread costs less than handing it to another thread.
constexpr std::size_t kPixelsPerThread = std::size_t(1) << 18;

int hardwareThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(std::min(n, 256u));
}

int defaultConcurrency() { return std::min(hardwareThreads(), kDefaultCap); }

std::atomic<int>& configured() {
    static std::atomic<int> value{0};  // 0: the default
    return value;
}

// One parallelFor call. Held by shared_ptr by the caller and by every helper, so a helper
// that starts after the caller has returned finds the counter exhausted and touches
// nothing else.
struct Job {
    const std::function<void(int)>* body = nullptr;
    int units = 0;
    std::atomic<int> next{0};
    std::atomic<int> remaining{0};
    std::mutex mutex;
    std::condition_variable done;

    // Takes units until none is left; whoever finishes the last one wakes the caller.
    void work() {
        for (;;) {
            const int unit = next.fetch_add(1, std::memory_order_relaxed);
            if (unit >= units) return;
            (*body)(unit);
            if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                std::lock_guard lock(mutex);
                done.notify_all();
            }
        }
    }

    void waitUntilDone() {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return remaining.load(std::memory_order_acquire) == 0; });
    }
};

kw::OperationQueue& helpers() {
    // Never destroyed: helpers may still be lingering when the process exits. As many
    // helpers at once as the machine has threads, so that several decodes orienting at the
    // same time share the cores rather than multiply the threads.
    static auto* queue = new kw::OperationQueue(hardwareThreads(), kw::QualityOfService::userInitiated,
                                                "kw.imaging.kernels");
    return *queue;
}

}  // namespace

void setConcurrency(int threads) { configured().store(threads < 1 ? 0 : threads, std::memory_order_relaxed); }

int concurrency() {
    const int value = configured().load(std::memory_order_relaxed);
    return value > 0 ? value : defaultConcurrency();
}

namespace detail {

void parallelFor(int units, std::size_t pixelsPerUnit, const std::function<void(int)>& body) {
    if (units <= 0) return;
    const std::size_t worth =
        std::max<std::size_t>(1, std::size_t(units) * pixelsPerUnit / kPixelsPerThread);
    const int threads = static_cast<int>(
        std::min<std::size_t>({std::size_t(concurrency()), std::size_t(units), worth}));
    const int helperCount = threads - 1;
    if (helperCount <= 0) {
        for (int unit = 0; unit < units; ++unit) body(unit);
        return;
    }
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->units = units;
    job->remaining.store(units, std::memory_order_relaxed);
    for (int i = 0; i < helperCount; ++i) helpers().addOperation([job] { job->work(); });
    // The caller works too, so the job finishes even when no helper ever gets a thread,
    // and a nested call cannot wait on a helper that waits on it.
    job->work();
    job->waitUntilDone();
}

struct PoolTask::State {
    std::function<void()> body;
    std::atomic<int> phase{0};  // 0 waiting, 1 running, 2 done
    std::mutex mutex;
    std::condition_variable done;

    // Whoever comes first runs the body; a pool thread arriving after the caller took it
    // over finds it taken and leaves, touching nothing the caller may have freed.
    void runIfWaiting() {
        int waiting = 0;
        if (!phase.compare_exchange_strong(waiting, 1, std::memory_order_acq_rel)) return;
        body();
        {
            std::lock_guard lock(mutex);
            phase.store(2, std::memory_order_release);
        }
        done.notify_all();
    }
};

PoolTask::PoolTask(std::function<void()> body) : state_(std::make_shared<State>()) {
    state_->body = std::move(body);
    if (concurrency() <= 1) {
        state_->runIfWaiting();
        return;
    }
    helpers().addOperation([state = state_] { state->runIfWaiting(); });
}

PoolTask& PoolTask::operator=(PoolTask&& other) noexcept {
    if (this != &other) {
        wait();
        state_ = std::move(other.state_);
    }
    return *this;
}

PoolTask::~PoolTask() { wait(); }

void PoolTask::wait() {
    if (!state_) return;
    state_->runIfWaiting();
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->phase.load(std::memory_order_acquire) == 2; });
    lock.unlock();
    state_.reset();
}

}  // namespace detail
}  // namespace kw::imaging
