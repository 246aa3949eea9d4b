#include "platform/foundation/operation_queue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace kw {

namespace {

// How long a worker without work stays alive for the next operation. Long enough that
// stepping through photos reuses threads, short enough that an idle queue holds none.
constexpr auto kWorkerLinger = std::chrono::seconds(2);

long this_thread_id() { return static_cast<long>(::syscall(SYS_gettid)); }

int thread_nice() {
    errno = 0;
    int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(this_thread_id()));
    return errno == 0 ? value : 0;
}

int nice_offset(QualityOfService qos) {
    switch (qos) {
        case QualityOfService::utility: return 5;
        case QualityOfService::background: return 10;
        default: return 0;
    }
}

}  // namespace

namespace detail {

struct QueueWorker {
    std::condition_variable wake;
    bool claimed = false;

    static void run(Operation& operation) { operation.run_on_worker(); }
};

struct QueueState : std::enable_shared_from_this<QueueState> {
    mutable std::mutex mutex;
    std::condition_variable changed;  // an operation finished
    std::vector<std::shared_ptr<Operation>> waiting;
    std::vector<std::shared_ptr<Operation>> running;
    std::vector<QueueWorker*> idle;
    std::size_t threads = 0;   // alive or being started
    std::size_t arriving = 0;  // claimed or being started, not yet looking for work
    std::uint64_t next_sequence = 0;
    int max_concurrent = 1;
    bool suspended = false;
    bool closed = false;
    QualityOfService qos = QualityOfService::standard;

    std::size_t startable_locked() const {
        if (suspended || running.size() >= static_cast<std::size_t>(max_concurrent)) return 0;
        return std::min(waiting.size(), static_cast<std::size_t>(max_concurrent) - running.size());
    }

    // Cancelled operations first (they only finish), then the highest priority, then the
    // earliest arrival. The list is short (a prefetch window, the visible cells), so a
    // scan at pick time is what makes priority changes while waiting take effect.
    std::shared_ptr<Operation> pick_locked() {
        if (startable_locked() == 0) return nullptr;
        auto best = waiting.end();
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            if (best == waiting.end()) {
                best = it;
                continue;
            }
            bool it_cancelled = (*it)->isCancelled(), best_cancelled = (*best)->isCancelled();
            if (it_cancelled != best_cancelled) {
                if (it_cancelled) best = it;
                continue;
            }
            auto pi = (*it)->queuePriority(), pb = (*best)->queuePriority();
            if (pi > pb || (pi == pb && (*it)->sequence_ < (*best)->sequence_)) best = it;
        }
        auto operation = std::move(*best);
        *best = std::move(waiting.back());
        waiting.pop_back();
        running.push_back(operation);
        return operation;
    }

    void finish_locked(const std::shared_ptr<Operation>& operation) {
        auto it = std::find(running.begin(), running.end(), operation);
        if (it != running.end()) {
            *it = std::move(running.back());
            running.pop_back();
        }
        changed.notify_all();
    }

    // Makes sure enough workers are on their way for the work that may start now.
    void wake_locked();
};

}  // namespace detail

namespace {

using detail::QueueState;
using detail::QueueWorker;

thread_local QueueState* tl_worker_queue = nullptr;
thread_local std::shared_ptr<Operation> tl_current_operation;

void worker_main(std::shared_ptr<QueueState> state, int base_nice, bool fresh);

// Worker threads are all started by one long-lived thread. A thread inherits the nice
// value of the thread that creates it, and an unprivileged thread can raise its own nice
// value but never lower it again; starting every worker from a thread that stays at the
// process's niceness gives each worker the full range it may need.
class Spawner {
public:
    static Spawner& shared() {
        static Spawner* spawner = new Spawner;  // never destroyed: detached workers outlive exit
        return *spawner;
    }

    void request(std::shared_ptr<QueueState> state) {
        if (!started_) {
            start(std::move(state), false);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(state));
        }
        wake_.notify_one();
    }

private:
    Spawner() : base_nice_(thread_nice()) {
        try {
            std::thread([this] { run(); }).detach();
            started_ = true;
        } catch (const std::system_error&) {
            started_ = false;  // workers are then started by the requesting threads
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !requests_.empty(); });
            auto state = std::move(requests_.front());
            requests_.pop_front();
            lock.unlock();
            start(std::move(state), true);
            lock.lock();
        }
    }

    // `fresh`: the new thread starts at the process's niceness.
    void start(std::shared_ptr<QueueState> state, bool fresh) {
        try {
            std::thread(worker_main, state, base_nice_, fresh).detach();
        } catch (const std::system_error&) {
            // No thread now: the work stays queued and the next addition tries again.
            std::lock_guard lock(state->mutex);
            --state->threads;
            --state->arriving;
        }
    }

    const int base_nice_;
    bool started_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<QueueState>> requests_;
};

void worker_main(std::shared_ptr<QueueState> state, int base_nice, bool fresh) {
    tl_worker_queue = state.get();
    int nice = fresh ? base_nice : thread_nice();
    QueueWorker self;
    std::unique_lock lock(state->mutex);
    --state->arriving;
    for (;;) {
        std::shared_ptr<Operation> operation = state->pick_locked();
        if (!operation) {
            if (state->closed) break;
            self.claimed = false;
            state->idle.push_back(&self);
            self.wake.wait_for(lock, kWorkerLinger, [&] { return self.claimed || state->closed; });
            if (self.claimed) {
                --state->arriving;
                continue;
            }
            state->idle.erase(std::find(state->idle.begin(), state->idle.end(), &self));
            if (state->startable_locked() == 0) break;
            continue;
        }
        QualityOfService qos = operation->qualityOfService();
        if (qos == QualityOfService::standard) qos = state->qos;
        lock.unlock();

        int wanted = std::min(19, base_nice + nice_offset(qos));
        if (wanted != nice) {
            if (::setpriority(PRIO_PROCESS, static_cast<id_t>(this_thread_id()), wanted) == 0) {
                nice = wanted;
            } else if (wanted < nice && fresh) {
                // This thread ran nicer work and may not return to the process's level:
                // hand the operation back and let a fresh thread (started at that level)
                // take over, so that work the user waits for never runs at background pace.
                lock.lock();
                auto it = std::find(state->running.begin(), state->running.end(), operation);
                *it = std::move(state->running.back());
                state->running.pop_back();
                state->waiting.push_back(std::move(operation));
                break;
            }
        }

        QueueWorker::run(*operation);
        lock.lock();
        state->finish_locked(operation);
    }
    --state->threads;
    // A worker that leaves with work still startable (it retired to reset its niceness)
    // passes that work on.
    state->wake_locked();
    lock.unlock();
    tl_worker_queue = nullptr;
}

}  // namespace

namespace detail {

void QueueState::wake_locked() {
    std::size_t wanted = startable_locked();
    std::size_t coming = arriving;
    while (wanted > coming) {
        if (!idle.empty()) {
            QueueWorker* worker = idle.back();
            idle.pop_back();
            worker->claimed = true;
            worker->wake.notify_one();
        } else {
            ++threads;
            Spawner::shared().request(shared_from_this());
        }
        ++arriving;
        ++coming;
    }
}

}  // namespace detail

// ---- Operation

std::string Operation::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void Operation::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

void Operation::setCompletionBlock(std::function<void()> completion) {
    std::lock_guard lock(mutex_);
    completion_ = std::move(completion);
}

void Operation::waitUntilFinished() const {
    for (int state = state_.load(std::memory_order_acquire); state != kFinished;
         state = state_.load(std::memory_order_acquire)) {
        state_.wait(state, std::memory_order_acquire);
    }
}

void Operation::run_on_worker() {
    if (!isCancelled() && block_) {
        state_.store(kExecuting, std::memory_order_release);
        block_(*this);
    }
    std::function<void()> completion;
    {
        std::lock_guard lock(mutex_);
        completion = std::move(completion_);
        completion_ = nullptr;
    }
    if (completion) completion();
    // The block and its captures go now, not with the last reference to the operation:
    // tables that keep finished operations by key must not keep their photos alive.
    block_ = nullptr;
    state_.store(kFinished, std::memory_order_release);
    state_.notify_all();
}

// ---- OperationQueue

OperationQueue::OperationQueue(int maxConcurrent, QualityOfService qos, std::string name)
    : state_(std::make_shared<QueueState>()), name_(std::move(name)) {
    state_->max_concurrent = std::max(1, maxConcurrent);
    state_->qos = qos;
}

OperationQueue::~OperationQueue() {
    std::unique_lock lock(state_->mutex);
    state_->suspended = false;
    state_->wake_locked();
    // A block that destroys its own queue cannot wait for itself.
    std::size_t own = tl_worker_queue == state_.get() ? 1 : 0;
    state_->changed.wait(lock, [&] { return state_->waiting.size() + state_->running.size() <= own; });
    state_->closed = true;
    for (QueueWorker* worker : state_->idle) worker->wake.notify_one();
}

bool OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
    if (!operation) return false;
    int expected = Operation::kIdle;
    if (!operation->state_.compare_exchange_strong(expected, Operation::kWaiting)) return false;
    std::lock_guard lock(state_->mutex);
    operation->sequence_ = state_->next_sequence++;
    state_->waiting.push_back(operation);
    state_->wake_locked();
    return true;
}

void OperationQueue::cancelAllOperations() {
    std::lock_guard lock(state_->mutex);
    for (auto& operation : state_->waiting) operation->cancel();
    for (auto& operation : state_->running) operation->cancel();
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting.size() + state_->running.size();
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->max_concurrent;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    std::lock_guard lock(state_->mutex);
    state_->max_concurrent = std::max(1, count);
    state_->wake_locked();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(state_->mutex);
    return state_->suspended;
}

void OperationQueue::setSuspended(bool suspended) {
    std::lock_guard lock(state_->mutex);
    state_->suspended = suspended;
    state_->wake_locked();
}

QualityOfService OperationQueue::qualityOfService() const {
    std::lock_guard lock(state_->mutex);
    return state_->qos;
}

void OperationQueue::setQualityOfService(QualityOfService qos) {
    std::lock_guard lock(state_->mutex);
    state_->qos = qos;
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->waiting.empty() && state_->running.empty(); });
}

std::size_t OperationQueue::workerCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

OperationQueue& global_queue(QualityOfService qos) {
    static const int width = static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
    // Never destroyed: work may still run on them while the process exits.
    static OperationQueue* const queues[] = {
        new OperationQueue(width, QualityOfService::userInteractive, "kw.global.user-interactive"),
        new OperationQueue(width, QualityOfService::userInitiated, "kw.global.user-initiated"),
        new OperationQueue(width, QualityOfService::standard, "kw.global.default"),
        new OperationQueue(width, QualityOfService::utility, "kw.global.utility"),
        new OperationQueue(width, QualityOfService::background, "kw.global.background"),
    };
    auto index = static_cast<std::size_t>(qos);
    return *queues[index < std::size(queues) ? index : 2];
}

// ---- Current operation

std::shared_ptr<Operation> current_operation() { return tl_current_operation; }

CurrentOperation::CurrentOperation(std::shared_ptr<Operation> operation)
    : previous_(std::exchange(tl_current_operation, std::move(operation))) {}

CurrentOperation::~CurrentOperation() { tl_current_operation = std::move(previous_); }

}  // namespace kw
