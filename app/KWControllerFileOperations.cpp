// The controller's side of file operations and recovery: the guards read its copy queue
// and undo, the files pause stops its viewer and browser, and the interrupted-operation
// notice is held here while it is shown.

#include "app/KWController.h"

#include "browser/listing/KWPhotoSorting.h"
#include "browser/KWThumbnailBrowser.h"
#include "fileops/KWFilesPause.h"
#include "fileops/KWInterruptedOperationNotice.h"
#include "fileops/KWRecoveryJournal.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "rename/KWCaptureStore.h"
#include "viewer/KWPhotoNavigator.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>

namespace {

// The browser the pause stops: the attached one, else the one kept behind the photo view.
class KWControllerPauseHost final : public KWFilesPauseHost {
public:
    KWControllerPauseHost(KWController& controller, std::shared_ptr<KWThumbnailBrowser> browser)
        : controller_(&controller), browser_(std::move(browser)) {}

    KWFileWork fileWork() const override { return controller_ ? controller_->fileWork() : KWFileWork{}; }

    void pauseViewers() override {
        if (browser_) remembered_ = browser_->pauseForFileWork();
        if (controller_ && controller_->navigator()) controller_->navigator()->cancelAllDecodes();
    }

    std::vector<KWPausedQueue> pausedQueues() override {
        std::vector<KWPausedQueue> queues;
        if (controller_) queues.push_back({controller_->decodeQueue(), false});
        if (browser_) {
            queues.push_back({&browser_->pipeline().queue(), false});
            queues.push_back({&browser_->pipeline().sourceQueue(), false});
            queues.push_back({&browser_->folderQueue(), true});
            queues.push_back({browser_->sortQueueIfMade(), false});
            if (auto* sink = dynamic_cast<KWCaptureStoreSink*>(browser_->captureStore().get())) {
                captureStore_ = sink->store();
                queues.push_back({&captureStore_->warmQueue(), false});
                queues.push_back({&captureStore_->preparationQueue(), false});
            }
        }
        return queues;
    }

    void resumeViewers() override {
        if (browser_) browser_->resumeAfterFileWork(remembered_);
    }

    void refreshViewers() override {
        if (browser_) browser_->refreshAfterFileWork();
        // A photo whose decode the pause cancelled is asked for again.
        if (controller_ && controller_->navigator() && controller_->navigator()->loading())
            controller_->navigator()->showCurrent();
    }

private:
    QPointer<KWController> controller_;
    std::shared_ptr<KWThumbnailBrowser> browser_;
    std::shared_ptr<KWCaptureStore> captureStore_;
    KWThumbnailBrowser::FileWorkPause remembered_;
};

}  // namespace

class KWController::FileOperations final : public KWRecoveryNoticeHost {
public:
    explicit FileOperations(KWController& controller) : c_(controller) {}

    QWidget* mainWindow() const override { return c_.window(); }
    std::shared_ptr<KWFilesPauseHost> filesPauseHost() override { return c_.filesPauseHost(); }

    void chooseRetryFolder(std::function<void(const std::string&)> chosen) override {
        auto* dialog = new QFileDialog(c_.window());
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setLabelText(QFileDialog::Accept, "Retry once");
        dialog->setWindowTitle("Retry once");
        // The instruction stands under the folder list, where a title bar would cut it off.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
            auto* message = new QLabel("Select the affected photo folder in its current location. Velmor Select will "
                                       "retry only if the recorded files and folders can be identified safely.",
                                       dialog);
            message->setWordWrap(true);
            grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
        }
        const bool begun = KWBeginSheet(c_.window(), dialog, [dialog, chosen](int response) {
            std::string folder;
            if (response == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                folder = QFile::encodeName(dialog->selectedFiles().front()).toStdString();
            dialog->deleteLater();
            chosen(folder);
        });
        if (!begun) {
            delete dialog;
            chosen({});
        }
    }

    // The folder mapping and the originals choice belong to subsystems that are not here yet;
    // with no stored paths to rewrite and no suggestion to withhold, there is nothing to do.
    void applyFolderMapping(const nlohmann::json&) override {}
    void declineOriginalsFolders(const std::vector<std::string>&) override {}

    void filesRenamed(const nlohmann::json& mapping) override {
        if (c_.services_.filesRenamed)
            c_.services_.filesRenamed(kw::Notification{"KWFilesRenamed", nullptr, {{"mapping", mapping}}});
    }

    void recoveryAcknowledged() override {
        c_.destinationConfirmed_ = false;
        c_.notice_.clear();
        c_.noticeUntil_ = 0;
    }

    void noticeClosed() override {
        // The notice is still on the stack that called this: it goes a turn later.
        std::shared_ptr<KWInterruptedOperationNotice> closing = std::move(notice);
        kw::post_to_main([closing] {});
        if (c_.view_ != nullptr) c_.view_->redraw();
    }

    KWController& c_;
    std::shared_ptr<KWInterruptedOperationNotice> notice;
};

void KWController::connectFileOperations() {
    if (!fileOperations_) fileOperations_ = std::make_shared<FileOperations>(*this);
    services_.folderOperationRunning = [] { return KWFolderOperationRunning(); };
    services_.hasInterruptedOperations = [] { return KWHasInterruptedOperations(); };
    const QPointer<KWController> self(this);
    services_.acknowledgeInterruptedOperations = [self] {
        if (self) self->acknowledgeInterruptedOperations();
    };
    connectDeletion();
}

void KWController::acknowledgeInterruptedOperations() {
    if (!fileOperations_ || fileOperations_->notice || !window_) return;
    auto stores = KWInterruptedStores();
    if (stores.empty()) return;
    fileOperations_->notice = std::make_shared<KWInterruptedOperationNotice>(*fileOperations_, std::move(stores));
    fileOperations_->notice->show();
}

KWInterruptedOperationNotice* KWController::interruptedOperationNotice() const {
    return fileOperations_ ? fileOperations_->notice.get() : nullptr;
}

std::shared_ptr<KWFilesPauseHost> KWController::filesPauseHost() {
    std::shared_ptr<KWThumbnailBrowser> browser = attachedBrowser_ ? attachedBrowser_ : retainedBrowser_;
    return std::make_shared<KWControllerPauseHost>(*this, std::move(browser));
}

KWFileWork KWController::fileWork() const {
    KWFileWork work;
    work.batchJobRunning = services_.batchExportRunning;
    work.fileClipboardRunning = services_.fileTransfersRunning;
    kw::OperationQueue* copies = fileCopyQueue_.get();
    work.copyQueueBusy = [copies] { return copies != nullptr && copies->operationCount() > 0; };
    const KWController* self = this;
    work.undoingCopy = [self] { return self->undoing_; };
    return work;
}
