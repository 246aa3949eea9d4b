#include "app/KWController.h"

#include "export/KWBatchJob.h"

KWBatchState& KWController::batchState() {
    if (!batch_) {
        batch_ = std::make_shared<KWBatchState>();
        // The guards and the quit checks read the running job of this one queue.
        const std::weak_ptr<KWBatchState> batch = batch_;
        services_.batchExportRunning = [batch] {
            const auto state = batch.lock();
            return state && state->running();
        };
    }
    return *batch_;
}
