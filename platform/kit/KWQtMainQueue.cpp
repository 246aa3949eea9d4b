#include "platform/kit/KWQtMainQueue.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

KWQtMainQueue::KWQtMainQueue() : receiver_(std::make_unique<QObject>()) {}

KWQtMainQueue::~KWQtMainQueue() = default;

void KWQtMainQueue::post(std::function<void()> work) {
    if (!work) return;
    // Queued even on the main thread: the work never runs inside this call. Invocations
    // queued to one receiver are delivered in the order they were posted, and dropped
    // when the receiver is destroyed first.
    QMetaObject::invokeMethod(receiver_.get(), std::move(work), Qt::QueuedConnection);
}

void KWQtMainQueue::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    if (!work) return;
    if (delay.count() < 0) delay = std::chrono::milliseconds(0);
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
