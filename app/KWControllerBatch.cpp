#include "app/KWController.h"

#include "app/KWMainWindow.h"
#include "app/KWResizePanel.h"
#include "browser/KWThumbnailBrowser.h"
#include "export/KWBatchJob.h"
#include "fileops/KWFileGuards.h"
#include "platform/kit/KWSheets.h"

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

KWResizePanel* KWController::resizePanel() const { return resizePanel_.data(); }

bool KWController::beginResize() {
    const auto& browser = attachedBrowser_;
    if (!browser) return false;
    KWBatchState& batch = batchState();
    return beginResizeOf(batch.visible && !batch.paths.empty() ? batch.paths : browser->selectedFilePaths(), {});
}

bool KWController::beginResizeOf(std::vector<std::string> inputs, const std::function<void(KWResizePanel&)>& configure) {
    if (!window_ || resizePanel_) return false;
    KWBatchState& batch = batchState();
    if (inputs.empty() || batch.running()) return false;
    if (KWFolderFilesActive(fileWork()) || KWAttachedSheet(window_.get()) != nullptr) return false;
    KWResizePanel::Host host;
    host.window = window_.get();
    host.defaults = defaults_;
    host.batch = batch_;
    host.originals = originalsHost();
    host.finishBatchMode = [] {};
    const QPointer<KWController> self(this);
    host.closed = [self] {
        if (!self || !self->resizePanel_) return;
        self->resizePanel_->deleteLater();
        self->resizePanel_ = nullptr;
    };
    resizePanel_ = new KWResizePanel(std::move(host));
    resizePanel_->setInputPaths(std::move(inputs));
    const std::function<void(KWResizePanel&)> before = configure ? configure : [](KWResizePanel&) {};
    before(*resizePanel_);
    if (!resizePanel_->present()) {
        resizePanel_->deleteLater();
        resizePanel_ = nullptr;
        return false;
    }
    return true;
}
