// The controller's side of renaming: the rename command, what the browser's rename sheet
// asks of the controller, and the browsers and batch queue following renames.

#include "app/KWController.h"

#include "app/KWMainWindow.h"
#include "browser/KWThumbnailBrowser.h"
#include "export/KWBatchJob.h"
#include "fileops/KWRenameStore.h"

#include <nlohmann/json.hpp>

void KWController::connectRenaming() {
    renamingConnected_ = true;
    services_.renameRunning = [] { return KWRenameStore::shared()->running(); };
    services_.afterRename = [](std::function<void()> done) {
        KWRenameStore::shared()->queue().addOperation([done = std::move(done)] { done(); });
    };
    services_.beginRename = [this] {
        if (attachedBrowser_ && attachedBrowser_->active()) attachedBrowser_->beginRename();
    };
    revalidateMenu();
}

std::vector<std::string> KWController::renameQueuePaths() const {
    if (batch_ && !batch_->paths.empty()) return batch_->paths;
    const std::shared_ptr<KWThumbnailBrowser>& browser = attachedBrowser_;
    if (!browser) return {};
    if (browser->explicitSelection()) {
        std::vector<std::string> selected = browser->selectedFilePaths();
        if (!selected.empty()) return selected;
    }
    return browser->paths();
}

bool KWController::renameWorkBusy() const {
    if (services_.batchExportRunning && services_.batchExportRunning()) return true;
    if (fileCopyQueue_ && fileCopyQueue_->operationCount() > 0) return true;
    return undoing_;
}

void KWController::finishBatchMode() {
    if (!batch_ || !batch_->visible) return;
    batch_->visible = false;
    if (batch_->changed) batch_->changed();
}

void KWController::followRenames(const std::map<std::string, std::string>& mapping) {
    if (mapping.empty()) return;
    // The batch queue this controller shares with its browsers follows here, once.
    if (batch_) {
        for (std::string& path : batch_->paths) {
            const auto found = mapping.find(path);
            if (found != mapping.end()) path = found->second;
        }
        std::map<std::string, std::uint64_t> counts;
        for (const std::string& path : batch_->paths) {
            const auto slash = path.rfind('/');
            ++counts[slash == std::string::npos ? std::string() : path.substr(0, slash)];
        }
        batch_->folderCounts = std::move(counts);
    }
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [from, to] : mapping) json[from] = to;
    if (attachedBrowser_) attachedBrowser_->filesRenamed(json);
    if (retainedBrowser_ && retainedBrowser_ != attachedBrowser_) retainedBrowser_->filesRenamed(json);
}
