#pragma once

#include "platform/foundation/main_queue.h"

#include <memory>

class QObject;

/// The main queue of the windowed application: work is posted to the Qt event loop of the
/// thread that made the queue (the main thread) with queued invocations, so it runs after
/// the current event, in posting order.
///
/// Make it on the main thread after the QApplication and install it with
/// kw::set_main_queue (or InstalledMainQueue); work posted after it is destroyed is
/// dropped. Threads: post() and postAfter() may be called from any thread.
class KWQtMainQueue final : public kw::MainQueue {
public:
    KWQtMainQueue();
    ~KWQtMainQueue() override;
    KWQtMainQueue(const KWQtMainQueue&) = delete;
    KWQtMainQueue& operator=(const KWQtMainQueue&) = delete;

    void post(std::function<void()> work) override;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override;

private:
    std::unique_ptr<QObject> receiver_;
};

/// A KWQtMainQueue installed as the process's main queue for the scope's lifetime.
class KWInstalledMainQueue {
public:
    KWInstalledMainQueue() : scope_(queue_) {}

private:
    KWQtMainQueue queue_;
    kw::ScopedMainQueue scope_;
};
