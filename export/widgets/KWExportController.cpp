/*
 * Opens the export sheet, one at a time, and holds the batch state shared with it. beginResize
 * picks the photos; beginResizeOf checks that a sheet may open, fills the panel's host, applies
 * the caller's configuration and presents it.
 */
#include "export/widgets/KWExportController.h"

#include "export/KWBatchJob.h"
#include "export/widgets/KWResizePanel.h"
#include "platform/kit/KWSheets.h"

KWExportController::KWExportController(KWExportHost& host) : host_(host) {}

KWExportController::~KWExportController() = default;

KWBatchState& KWExportController::batchState() {
    if (!batch_) batch_ = std::make_shared<KWBatchState>();
    return *batch_;
}

bool KWExportController::exportRunning() const { return batch_ && batch_->running(); }

KWResizePanel* KWExportController::resizePanel() const { return resizePanel_.data(); }

bool KWExportController::beginResize() {
    const std::optional<std::vector<std::string>> selection = host_.browserSelection();
    // Without a browser the command stops, even if the queue holds photos.
    if (!selection) return false;
    KWBatchState& batch = batchState();
    // The queue when it holds photos, else the grid's selection.
    return beginResizeOf(!batch.paths.empty() ? batch.paths : *selection, {});
}

bool KWExportController::beginResizeOf(std::vector<std::string> inputs,
                                       const std::function<void(KWResizePanel&)>& configure) {
    QWidget* window = host_.exportWindow();
    if (!window || resizePanel_) return false;
    // This call also creates batch_, which is handed to the panel below and must not be null
    // there.
    KWBatchState& batch = batchState();
    if (inputs.empty() || batch.running()) return false;
    if (host_.folderFilesActive() || KWAttachedSheet(window) != nullptr) return false;
    KWResizePanel::Host host;
    host.window = window;
    host.defaults = host_.exportDefaults();
    host.batch = batch_;
    host.originals = host_.exportOriginalsHost();
    host.finishBatchMode = host_.batchModeFinisher();
    const QPointer<KWExportController> self(this);
    host.closed = [self] {
        if (!self || !self->resizePanel_) return;
        // Deletion is deferred because the panel may still be running the code that called this.
        // Clearing the pointer at once lets a new sheet open before the old one is destroyed.
        self->resizePanel_->deleteLater();
        self->resizePanel_ = nullptr;
    };
    resizePanel_ = new KWResizePanel(std::move(host));
    resizePanel_->setInputPaths(std::move(inputs));
    // Calling an empty std::function throws, so a no-op stands in when no configuration is given.
    const std::function<void(KWResizePanel&)> before = configure ? configure : [](KWResizePanel&) {};
    before(*resizePanel_);
    if (!resizePanel_->present()) {
        resizePanel_->deleteLater();
        resizePanel_ = nullptr;
        return false;
    }
    return true;
}
