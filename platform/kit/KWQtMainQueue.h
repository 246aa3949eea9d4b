#pragma once

#include "platform/foundation/main_queue.h"

#include <memory>
#include <mutex>

class QObject;

/// The main queue of the windowed application: work is posted to the Qt event loop of the
/// thread that made the queue (the main thread) with queued invocations, so it runs after
/// the current event, in posting order.
///
/// Make it on the main thread after the QApplication and install it with
/// kw::set_main_queue (or InstalledMainQueue); work posted after it is closed or destroyed
/// is dropped. Threads: post() and postAfter() may be called from any thread; close() and
/// the destructor on the main thread.
class KWQtMainQueue final : public kw::MainQueue {
public:
    KWQtMainQueue();
    ~KWQtMainQueue() override;
    KWQtMainQueue(const KWQtMainQueue&) = delete;
    KWQtMainQueue& operator=(const KWQtMainQueue&) = delete;

    void post(std::function<void()> work) override;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override;

    /// Drops the work waiting and everything posted from now on.
    void close();

private:
    std::mutex mutex_;
    std::unique_ptr<QObject> receiver_;  // null once closed
};

/// A KWQtMainQueue installed as the process's main queue for the scope's lifetime. At
/// the end of the scope the queue is closed, not freed: workers on the shared queues
/// still hold it while the process exits, and their posts must find a live object that
/// drops them rather than freed memory. When no queue was installed before, the closed one
/// stays installed, so that a worker's post after the scope is dropped too.
class KWInstalledMainQueue {
public:
    KWInstalledMainQueue();
    ~KWInstalledMainQueue();
    KWInstalledMainQueue(const KWInstalledMainQueue&) = delete;
    KWInstalledMainQueue& operator=(const KWInstalledMainQueue&) = delete;

private:
    KWQtMainQueue& queue_;  // kept for the process's life
    kw::MainQueue* previous_ = nullptr;
};
