// The controller's side of the batch queue and the export sheet: it lends the one queue to
// every browser's batch bar and answers the export controller's host.

#include "app/KWController.h"

#include "app/KWMainWindow.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/batch/KWBatchActions.h"
#include "fileops/KWFileGuards.h"

void KWController::lendBatch(KWThumbnailBrowser& browser) {
    if (browser.batch()) return;
    exporting_->batchState();
    KWBatchActions::install(browser.shared_from_this(), exporting_->batchQueue());
}

void KWController::batchMenuCommand(bool toggle) {
    auto* actions = attachedBrowser_ ? dynamic_cast<KWBatchActions*>(attachedBrowser_->batch()) : nullptr;
    if (!actions) return;
    if (toggle) actions->toggle();
    else actions->addSelected();
}

QWidget* KWController::exportWindow() const { return window_.get(); }

bool KWController::folderFilesActive() const { return KWFolderFilesActive(fileWork()); }

std::optional<std::vector<std::string>> KWController::browserSelection() const {
    if (!attachedBrowser_) return std::nullopt;
    return attachedBrowser_->selectedFilePaths();
}

std::function<void()> KWController::batchModeFinisher() {
    const std::weak_ptr<KWThumbnailBrowser> weakBrowser = attachedBrowser_;
    return [weakBrowser] {
        const auto shown = weakBrowser.lock();
        if (auto* actions = shown ? dynamic_cast<KWBatchActions*>(shown->batch()) : nullptr) actions->finishBatchMode();
    };
}
