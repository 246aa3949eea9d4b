#include "platform/kit/KWQtMainQueue.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <vector>

KWQtMainQueue::KWQtMainQueue() : receiver_(std::make_unique<QObject>()) {}

KWQtMainQueue::~KWQtMainQueue() { close(); }

void KWQtMainQueue::close() {
    // Deleting the receiver drops the invocations still queued to it.
    const std::lock_guard lock(mutex_);
    receiver_.reset();
}

void KWQtMainQueue::post(std::function<void()> work) {
    if (!work) return;
    const std::lock_guard lock(mutex_);
    if (!receiver_) return;
    // Queued even on the main thread: the work never runs inside this call. Invocations
    // queued to one receiver are delivered in the order they were posted, and dropped
    // when the receiver is destroyed first.
    QMetaObject::invokeMethod(receiver_.get(), std::move(work), Qt::QueuedConnection);
}

void KWQtMainQueue::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    if (!work) return;
    if (delay.count() < 0) delay = std::chrono::milliseconds(0);
    const std::lock_guard lock(mutex_);
    if (!receiver_) return;
    QObject* receiver = receiver_.get();
    // Timers belong to the thread that starts them, so the timer is started on the main
    // thread.
    QMetaObject::invokeMethod(
        receiver,
        [receiver, delay, work = std::move(work)]() mutable {
            QTimer::singleShot(delay, receiver, std::move(work));
        },
        Qt::QueuedConnection);
}

namespace {

// The installed queues, never freed (see KWInstalledMainQueue); reachable from here so
// that leak checkers see them as kept on purpose.
KWQtMainQueue& keptQueue() {
    static auto* const mutex = new std::mutex;
    static auto* const kept = new std::vector<std::unique_ptr<KWQtMainQueue>>;
    const std::lock_guard lock(*mutex);
    kept->push_back(std::make_unique<KWQtMainQueue>());
    return *kept->back();
}

}  // namespace

KWInstalledMainQueue::KWInstalledMainQueue() : queue_(keptQueue()), previous_(kw::set_main_queue(&queue_)) {}

KWInstalledMainQueue::~KWInstalledMainQueue() {
    // Posts from here on are dropped.
    queue_.close();
    if (previous_) kw::set_main_queue(previous_);
}
