#pragma once

#include "fileops/KWFilesPause.h"

namespace fileops_test {

/// A files pause with nothing to stop; `copyQueued` makes the guards see a copy queued.
class QuietPause final : public KWFilesPauseHost {
public:
    KWFileWork fileWork() const override {
        KWFileWork work;
        work.copyQueueBusy = [this] { return copyQueued; };
        return work;
    }
    void pauseViewers() override {}
    std::vector<KWPausedQueue> pausedQueues() override { return {}; }
    void resumeViewers() override {}
    void refreshViewers() override {}
    bool copyQueued = false;
};

}  // namespace fileops_test
