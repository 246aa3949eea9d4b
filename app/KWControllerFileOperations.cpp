// The controller's side of file operations and recovery: the guards read its copy queue
// and undo, the files pause stops its viewer and browser, and a folder mapping reaches
// every path it keeps; the notice, the folder rename and the originals host live in their
// controller.

#include "app/KWController.h"

#include "copying/widgets/KWCopyController.h"
#include "browser/listing/KWPhotoSorting.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/KWPhotoCollections.h"
#include "browser/KWRecentSessions.h"
#include "export/KWBatchJob.h"
#include "fileops/KWFileClipboard.h"
#include "platform/foundation/announce_folder.h"
#include "copying/KWCopyHistory.h"
#include "fileops/KWFilesPause.h"
#include "fileops/widgets/KWFileTransfersController.h"
#include "fileops/widgets/KWFolderOperationsController.h"
#include "marks/KWSelectionMarks.h"
#include "fileops/KWWorkflow.h"
#include "platform/foundation/operation_queue.h"
#include "rename/KWCaptureStore.h"
#include "viewer/KWPhotoNavigator.h"

#include <QPointer>

namespace {

// The browser the pause stops: the attached one, else the one kept behind the photo view.
class KWControllerPauseHost final : public KWFilesPauseHost {
public:
    // The controller is held weakly, as this host is shared and may outlast it. The browser is
    // held strongly, so the one that was paused is also the one resumed, even if the controller
    // has changed browsers in between.
    KWControllerPauseHost(KWController& controller, std::shared_ptr<KWThumbnailBrowser> browser)
        : controller_(&controller), browser_(std::move(browser)) {}

    KWFileWork fileWork() const override {
        return controller_ ? controller_->fileOperations().fileWork() : KWFileWork{};
    }

    void pauseViewers() override {
        // What the browser reports at the pause is kept for resumeViewers, which hands it back, so
        // the two calls belong on the same host and in this order.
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
            // The capture store's queues can be reached just when the browser's sink is a
            // KWCaptureStoreSink; another kind adds none. The list holds plain pointers to these
            // queues, so captureStore_ keeps the store alive for as long as this host exists.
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

// Connects the folder operations controller with the paths KWController and its features keep.
// collectStoredPaths reports them, followRenamedFiles replaces single file paths, and remapFolders
// passes a folder mapping to what is keyed by folder. A feature that begins to keep paths needs a
// place in these methods, or a rename will leave its paths behind.
class KWController::FolderOperationsHost final : public KWFolderOperationsHost {
public:
    explicit FolderOperationsHost(KWController& controller) : c_(controller) {}

    QWidget* operationsWindow() const override { return c_.window(); }
    kw::Defaults& operationsDefaults() override { return *c_.defaults_; }
    std::shared_ptr<KWFilesPauseHost> filesPauseHost() override { return c_.filesPauseHost(); }
    KWFileWork fileWork() const override { return c_.fileWork(); }
    void showNotice(const std::string& text) override { c_.showNotice(QString::fromStdString(text)); }

    // `values` has to be null or an array for push_back to work. Its entries are of mixed shape:
    // whole lists of paths, a single path for the displayed photo, and a pair of folder and photo
    // for a library row, so a reader must descend into nested arrays.
    void collectStoredPaths(nlohmann::json& values) override {
        if (c_.defaults_) {
            for (const auto& [name, links] : KWCollections(*c_.defaults_)) values.push_back(links);
            for (const auto& session : KWLibraryRows(*c_.defaults_)) values.push_back({session.folder, session.photo});
        }
        if (c_.navigator_) {
            values.push_back(c_.navigator_->paths());
            values.push_back(c_.navigator_->displayedPath());
        }
        if (const auto& batch = c_.exporting_->batchQueue()) values.push_back(batch->paths);
        values.push_back(c_.copying_->undoCopies());
        values.push_back(c_.copying_->copied());
        // The hook is tested for being set, not called: the clipboard's paths are reported whether
        // or not a transfer is running.
        if (c_.services_.fileTransfersRunning) values.push_back(c_.transfers().fileClipboard()->paths());
        for (const auto& browser : browsers()) values.push_back(browser->paths());
    }

    // The batch queue is rewritten in place and keeps its order and length. Each entry is looked
    // up once by its old path, so an exchange works too: with a to b and b to a, the queue a, b
    // becomes b, a.
    void followRenamedFiles(const std::map<std::string, std::string>& files) override {
        c_.applyRenames(files);
        if (const auto& batch = c_.exporting_->batchQueue())
            for (auto& path : batch->paths)
                if (const auto found = files.find(path); found != files.end()) path = found->second;
    }

    void remapFolders(const std::function<std::string(const std::string&)>& remap,
                      const std::map<std::string, std::string>& files) override {
        // What is kept by folder: the copy folder and its shoot, each record's copy folder,
        // the batch counts, marks keyed by folder (volumes without a UUID), the browsers.
        c_.copying_->remapFolders(remap);
        if (const auto& batch = c_.exporting_->batchQueue()) {
            // Counts are added up because two folders may map to one. If /a has 3, /b has 2 and
            // both become /c, the new map holds 5 for /c; a plain assignment would keep just one
            // of the two.
            std::map<std::string, std::uint64_t> counts;
            for (const auto& [folder, count] : batch->folderCounts) counts[remap(folder)] += count;
            batch->folderCounts = std::move(counts);
        }
        if (c_.services_.stopCopyFeedback) c_.services_.stopCopyFeedback();
        KWSelectionMarks::shared().followMoves({}, remap);
        for (const auto& browser : browsers()) browser->followFolderMapping(remap, files);
        // The marker and the view are refreshed last, when the copy folder, the marks and the
        // browsers already use the new paths.
        c_.copying_->refreshCopyMarker();
        if (c_.view_ != nullptr) c_.view_->redraw();
    }

    std::vector<std::string> browserFolders() const override {
        std::vector<std::string> folders;
        for (const auto& browser : browsers())
            if (browser->currentFolder()) folders.push_back(*browser->currentFolder());
        return folders;
    }

    void showOriginalsFolder(const std::string& folder, const std::string& target) override {
        // The attached browser is preferred to the kept one. It is moved just if it still stands
        // in `folder`, so a browser the user has since taken elsewhere is left there. Both sides
        // go through KWResolvedPath first, so two spellings that resolve to one folder count as
        // equal.
        std::shared_ptr<KWThumbnailBrowser> browser = c_.attachedBrowser_ ? c_.attachedBrowser_ : c_.retainedBrowser_;
        if (!browser || !browser->currentFolder() || KWResolvedPath(*browser->currentFolder()) != KWResolvedPath(folder))
            return;
        if (browser->active()) {
            browser->selectFolder(target);
        } else {
            // A browser in the background does not go through selectFolder; the last folder is
            // stored here and the target is read directly. The announcement below follows on both
            // routes.
            if (c_.defaults_) c_.defaults_->setString("lastBrowseFolder", target);
            browser->readFolder(target, true);
        }
        KWAnnounceFolder(target);
    }

    void announceFilesRenamed(const nlohmann::json& mapping) override {
        if (c_.services_.filesRenamed)
            c_.services_.filesRenamed(kw::Notification{"KWFilesRenamed", nullptr, {{"mapping", mapping}}});
    }

    void recoveryAcknowledged() override {
        c_.copying_->unconfirmDestination();
        // The notice's text and its time limit are reset together, so that neither is left to act
        // without the other.
        c_.notice_.clear();
        c_.noticeUntil_ = 0;
    }

    void recoveryNoticeClosed() override {
        if (c_.view_ != nullptr) c_.view_->redraw();
    }

private:
    // The attached browser and the kept one, each once.
    std::vector<std::shared_ptr<KWThumbnailBrowser>> browsers() const {
        std::vector<std::shared_ptr<KWThumbnailBrowser>> list;
        if (c_.attachedBrowser_) list.push_back(c_.attachedBrowser_);
        if (c_.retainedBrowser_ && c_.retainedBrowser_ != c_.attachedBrowser_) list.push_back(c_.retainedBrowser_);
        return list;
    }

    KWController& c_;
};

// Created on first use, so originalsHost() can also be called before connectFileOperations. The
// host is stored first, because the controller works through a reference to it.
KWFolderOperationsController& KWController::fileOperations() {
    if (!fileOperations_) {
        fileOperationsHost_ = std::make_shared<FolderOperationsHost>(*this);
        fileOperations_ = std::make_shared<KWFolderOperationsController>(*fileOperationsHost_);
    }
    return *fileOperations_;
}

void KWController::connectFileOperations() {
    // The controller is needed at once: holdRecoveryFolders below is called through the member
    // directly, and the acknowledgement hook does nothing while the member is null.
    fileOperations();
    services_.folderOperationRunning = [] { return KWFolderOperationRunning(); };
    services_.hasInterruptedOperations = [] { return KWHasInterruptedOperations(); };
    // Before any folder is read: a folder an interrupted operation names stays as it was left.
    fileOperations_->holdRecoveryFolders();
    const QPointer<KWController> self(this);
    services_.acknowledgeInterruptedOperations = [self] {
        if (self && self->fileOperations_) self->fileOperations_->acknowledgeInterruptedOperations();
    };
    connectDeletion();
    connectFileClipboard();
}

// A fresh host is made for each request and is bound to the browser present at that moment. The
// state of a pause lives in the host, so the caller has to keep the same one from pause to resume.
std::shared_ptr<KWFilesPauseHost> KWController::filesPauseHost() {
    std::shared_ptr<KWThumbnailBrowser> browser = attachedBrowser_ ? attachedBrowser_ : retainedBrowser_;
    return std::make_shared<KWControllerPauseHost>(*this, std::move(browser));
}

// The result holds functions, not a snapshot, so its answers change as work starts and ends. The
// two service hooks are copied as they are now; one installed later is not seen through an earlier
// result. The copy functions use a plain pointer, so copying_ must exist and must outlive the
// result.
KWFileWork KWController::fileWork() const {
    KWFileWork work;
    work.batchJobRunning = services_.batchExportRunning;
    work.fileClipboardRunning = services_.fileTransfersRunning;
    const KWCopyController* copying = copying_.get();
    work.copyQueueBusy = [copying] { return copying->copiesQueued(); };
    work.undoingCopy = [copying] { return copying->undoing(); };
    return work;
}

std::shared_ptr<KWOriginalsHost> KWController::originalsHost() { return fileOperations().originalsHost(); }
