// The controller's side of file operations and recovery: the guards read its copy queue
// and undo, the files pause stops its viewer and browser, and the interrupted-operation
// notice is held here while it is shown.

#include "app/KWController.h"

#include "copying/widgets/KWCopyController.h"
#include "browser/listing/KWPhotoSorting.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/KWPhotoCollections.h"
#include "browser/KWRecentSessions.h"
#include "export/KWBatchJob.h"
#include "fileops/KWFileClipboard.h"
#include "fileops/widgets/KWFileTransfersController.h"
#include "platform/foundation/announce_folder.h"
#include "copying/KWCopyHistory.h"
#include "fileops/KWFilesPause.h"
#include "fileops/KWFolderMapping.h"
#include "fileops/KWOriginalsMove.h"
#include "fileops/widgets/KWFolderRenamePanel.h"
#include "fileops/widgets/KWOriginalsQuestions.h"
#include "marks/KWSelectionMarks.h"
#include "fileops/KWWorkflow.h"
#include "platform/kit/KWSheets.h"
#include "rename/KWCapture.h"
#include "fileops/widgets/KWInterruptedOperationNotice.h"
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

class KWController::FileOperations final : public KWRecoveryNoticeHost,
                                          public KWFolderRenameHost,
                                          public KWOriginalsHost {
public:
    explicit FileOperations(KWController& controller) : c_(controller) {}

    QWidget* mainWindow() const override { return c_.window(); }
    std::shared_ptr<KWFilesPauseHost> filesPauseHost() override { return c_.filesPauseHost(); }

    void chooseRetryFolder(const std::string& startFolder, std::function<void(const std::string&)> chosen) override {
        auto* dialog = new QFileDialog(c_.window());
        if (!startFolder.empty()) dialog->setDirectory(QFile::decodeName(QByteArray::fromStdString(startFolder)));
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

    void applyFolderMapping(const nlohmann::json& mapping) override { c_.applyFolderMapping(mapping); }
    void declineOriginalsFolders(const std::vector<std::string>& folders) override {
        if (!c_.defaults_) return;
        for (const auto& folder : folders) KWSetOriginalsDeclined(folder, *c_.defaults_, true);
    }

    // The originals questions' and move's host.
    kw::Defaults& defaults() override { return *c_.defaults_; }
    void originalsMoved(const std::string& folder, const std::string& originals) override {
        if (auto store = KWOriginalsMove::shared(); store && !store->skippedNames().empty()) {
            const std::size_t count = store->skippedNames().size();
            c_.showNotice(QString::fromStdString(
                (count == 1 ? std::string("1 original was") : std::to_string(count) + " originals were") +
                " left in place: their names are not valid UTF-8. Rename them in the file manager, then move them."));
        }
        std::shared_ptr<KWThumbnailBrowser> browser = c_.attachedBrowser_ ? c_.attachedBrowser_ : c_.retainedBrowser_;
        if (!browser || !browser->currentFolder() || KWResolvedPath(*browser->currentFolder()) != KWResolvedPath(folder))
            return;
        const std::string target = KWResolvedPath(originals);
        if (browser->active()) {
            browser->selectFolder(target);
        } else {
            if (c_.defaults_) c_.defaults_->setString("lastBrowseFolder", target);
            browser->readFolder(target, true);
        }
        KWAnnounceFolder(target);
    }

    // The folder rename panel's host.
    KWFileWork fileWork() const override { return c_.fileWork(); }
    nlohmann::json workflowSuffixes() const override {
        return c_.defaults_ ? KWWorkflowSuffixes(*c_.defaults_) : KWBuiltInWorkflowSuffixes();
    }
    void acknowledgeInterruptedOperations() override { c_.acknowledgeInterruptedOperations(); }
    std::function<std::optional<double>(const std::string&)> captureWallTimeReader() const override {
        return [](const std::string& photo) -> std::optional<double> {
            const KWCapture capture = KWReadCapture(photo);
            if (!capture.wallTime) return std::nullopt;
            return *capture.wallTime;
        };
    }
    void folderRenameClosed() override {
        // The panel is still on the stack that called this: it goes a turn later.
        std::shared_ptr<KWFolderRenamePanel> closing = std::move(folderRename);
        kw::post_to_main([closing] {});
    }

    void filesRenamed(const nlohmann::json& mapping) override {
        if (c_.services_.filesRenamed)
            c_.services_.filesRenamed(kw::Notification{"KWFilesRenamed", nullptr, {{"mapping", mapping}}});
    }

    void recoveryAcknowledged() override {
        c_.copying_->unconfirmDestination();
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
    std::shared_ptr<KWFolderRenamePanel> folderRename;
};

void KWController::connectFileOperations() {
    if (!fileOperations_) fileOperations_ = std::make_shared<FileOperations>(*this);
    services_.folderOperationRunning = [] { return KWFolderOperationRunning(); };
    services_.hasInterruptedOperations = [] { return KWHasInterruptedOperations(); };
    // Before any folder is read: a folder an interrupted operation names stays as it was left.
    KWHoldRecoveryFolders();
    const QPointer<KWController> self(this);
    services_.acknowledgeInterruptedOperations = [self] {
        if (self) self->acknowledgeInterruptedOperations();
    };
    connectDeletion();
    connectFileClipboard();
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
    const KWCopyController* copying = copying_.get();
    work.copyQueueBusy = [copying] { return copying->copiesQueued(); };
    work.undoingCopy = [copying] { return copying->undoing(); };
    return work;
}

void KWController::renameClickedFolder(const std::string& folder) {
    if (!fileOperations_) fileOperations_ = std::make_shared<FileOperations>(*this);
    if (fileOperations_->folderRename || !window_ || KWAttachedSheet(window_.get()) != nullptr) return;
    KWFolderRenameHost& host = *fileOperations_;
    fileOperations_->folderRename = std::make_shared<KWFolderRenamePanel>(host, folder);
    auto panel = fileOperations_->folderRename;
    panel->show();
}

std::shared_ptr<KWOriginalsHost> KWController::originalsHost() {
    if (!fileOperations_) fileOperations_ = std::make_shared<FileOperations>(*this);
    return fileOperations_;
}

KWFolderRenamePanel* KWController::activeFolderRename() const {
    return fileOperations_ ? fileOperations_->folderRename.get() : nullptr;
}

void KWController::applyFolderMapping(const nlohmann::json& mapping) {
    std::vector<std::shared_ptr<KWThumbnailBrowser>> browsers;
    if (attachedBrowser_) browsers.push_back(attachedBrowser_);
    if (retainedBrowser_ && retainedBrowser_ != attachedBrowser_) browsers.push_back(retainedBrowser_);
    std::map<std::string, std::string> files;
    KWFolderMappingTarget target;
    target.defaults = defaults_.get();
    // Every stored path that an exact-lookup rename handler keeps: the library, the photo
    // lists, the batch queue, the copy records and the copied set, the clipboard.
    target.storedPaths = [this, &browsers](nlohmann::json& values) {
        if (defaults_) {
            for (const auto& [name, links] : KWCollections(*defaults_)) values.push_back(links);
            for (const auto& session : KWLibraryRows(*defaults_)) values.push_back({session.folder, session.photo});
        }
        if (navigator_) {
            values.push_back(navigator_->paths());
            values.push_back(navigator_->displayedPath());
        }
        if (const auto& batch = exporting_->batchQueue()) values.push_back(batch->paths);
        values.push_back(copying_->undoCopies());
        values.push_back(copying_->copied());
        if (services_.fileTransfersRunning) values.push_back(fileClipboard()->paths());
        for (const auto& browser : browsers) values.push_back(browser->paths());
    };
    target.filesRenamed = [this, &files](const nlohmann::json& fileMapping) {
        for (const auto& [from, to] : fileMapping.items())
            if (to.is_string()) files[from] = to.get<std::string>();
        if (files.empty()) return;
        applyRenames(files);
        if (const auto& batch = exporting_->batchQueue())
            for (auto& path : batch->paths)
                if (const auto found = files.find(path); found != files.end()) path = found->second;
    };
    target.remapFolders = [this, &browsers, &files](const std::function<std::string(const std::string&)>& remap) {
        // What is kept by folder: the copy folder and its shoot, each record's copy folder,
        // the batch counts, marks keyed by folder (volumes without a UUID), the browsers.
        copying_->remapFolders(remap);
        if (const auto& batch = exporting_->batchQueue()) {
            std::map<std::string, std::uint64_t> counts;
            for (const auto& [folder, count] : batch->folderCounts) counts[remap(folder)] += count;
            batch->folderCounts = std::move(counts);
        }
        if (services_.stopCopyFeedback) services_.stopCopyFeedback();
        KWSelectionMarks::shared().followMoves({}, remap);
        for (const auto& browser : browsers) browser->followFolderMapping(remap, files);
        copying_->refreshCopyMarker();
        if (view_ != nullptr) view_->redraw();
    };
    target.announce = [&browsers](const std::vector<std::string>& folders) {
        for (const auto& folder : folders) KWAnnounceFolder(folder);
        for (const auto& browser : browsers)
            if (browser->currentFolder()) KWAnnounceFolder(*browser->currentFolder());
    };
    KWApplyFolderMapping(target, mapping);
}
