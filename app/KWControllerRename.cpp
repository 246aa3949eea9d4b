// The application's side of renaming: the rename command's host over the window, the
// browsers and the batch queue, and its wiring into the menu and the quit checks.

#include "app/KWController.h"

#include "app/KWMainWindow.h"
#include "browser/KWThumbnailBrowser.h"
#include "copying/widgets/KWCopyController.h"
#include "export/KWBatchJob.h"
#include "rename/panel/KWRenameController.h"

// Lets the rename controller read and change the window, the browsers and the batch queue through
// the KWRenameHost interface, without knowing KWController. The host keeps no state of its own:
// each call goes to the controller's current members, so a browser or queue that comes or goes is
// noticed at the next call. makeRenaming builds the host and then the rename controller on top of
// it, and renamingConnected publishes that controller's running state to the other features.
class KWController::RenameHost final : public KWRenameHost {
public:
    explicit RenameHost(KWController& controller) : c_(controller) {}

    QWidget* renameWindow() const override { return c_.window_.get(); }
    bool renameBrowserShown() const override { return c_.browserActive(); }
    void showRenameBrowser() override {
        if (c_.services_.showThumbnails) c_.services_.showThumbnails();
    }
    void beginRenameInBrowser() override {
        if (c_.attachedBrowser_ && c_.attachedBrowser_->active()) c_.attachedBrowser_->beginRename();
    }
    KWRenameBrowserPhotos renameBrowserPhotos() const override {
        KWRenameBrowserPhotos photos;
        const std::shared_ptr<KWThumbnailBrowser>& browser = c_.attachedBrowser_;
        if (!browser) return photos;
        // Without an explicit selection, selected stays empty while listed still holds the
        // browser's paths, so the caller can tell the two cases apart.
        photos.explicitSelection = browser->explicitSelection();
        if (photos.explicitSelection) photos.selected = browser->selectedFilePaths();
        photos.listed = browser->paths();
        return photos;
    }
    // No value means there is no batch queue, which differs from a queue with an empty list.
    std::optional<std::vector<std::string>> batchQueuePaths() const override {
        const std::shared_ptr<KWBatchState>& batch = c_.exporting_->batchQueue();
        if (!batch) return std::nullopt;
        return batch->paths;
    }
    void setBatchQueuePaths(std::vector<std::string> paths, std::map<std::string, std::uint64_t> counts) override {
        const std::shared_ptr<KWBatchState>& batch = c_.exporting_->batchQueue();
        if (!batch) return;
        batch->paths = std::move(paths);
        batch->folderCounts = std::move(counts);
    }
    void endBatchMode() override {
        const std::shared_ptr<KWBatchState>& batch = c_.exporting_->batchQueue();
        if (!batch || !batch->visible) return;
        // Cleared before changed is called, so a listener already finds the batch hidden. A second
        // call returns early and notifies nobody.
        batch->visible = false;
        if (batch->changed) batch->changed();
    }
    bool copyWorkBusy() const override {
        if (c_.services_.batchExportRunning && c_.services_.batchExportRunning()) return true;
        if (c_.copying_->copiesQueued()) return true;
        return c_.copying_->undoing();
    }
    void browsersFollowRenames(const nlohmann::json& mapping) override {
        if (c_.attachedBrowser_) c_.attachedBrowser_->filesRenamed(mapping);
        // Both pointers can hold the same browser; the comparison keeps one mapping from being
        // applied to it twice.
        if (c_.retainedBrowser_ && c_.retainedBrowser_ != c_.attachedBrowser_)
            c_.retainedBrowser_->filesRenamed(mapping);
    }
    void renamingConnected() override {
        KWRenameController* renaming = c_.renaming_.get();
        c_.services_.renameRunning = [renaming] { return renaming->running(); };
        c_.services_.afterRename = [renaming](std::function<void()> done) { renaming->afterRunning(std::move(done)); };
        c_.revalidateMenu();
    }

private:
    KWController& c_;
};

void KWController::makeRenaming() {
    // The host must exist first, because the rename controller is constructed with a reference to
    // it.
    renameHost_ = std::make_shared<RenameHost>(*this);
    renaming_ = std::make_unique<KWRenameController>(*renameHost_);
}
