/*
 * Decides when the rename sheet may open, which photos it works on, and how the batch queue and
 * browsers learn new paths. Windows, browsers and the queue are reached through the host, while
 * the running state comes from the shared KWRenameStore. Until connect() has run, open() can show
 * the browser but starts no rename.
 */
#include "rename/panel/KWRenameController.h"

#include "fileops/KWRenameStore.h"
#include "platform/kit/KWSheets.h"

#include <utility>

void KWRenameController::connect() {
    connected_ = true;
    host_.renamingConnected();
}

void KWRenameController::open() {
    QWidget* window = host_.renameWindow();
    if (window == nullptr || KWAttachedSheet(window) != nullptr) return;
    if (connected_ && running()) return;
    if (!host_.renameBrowserShown()) host_.showRenameBrowser();
    if (connected_) host_.beginRenameInBrowser();
}

std::vector<std::string> KWRenameController::queuePaths() const {
    std::optional<std::vector<std::string>> batch = host_.batchQueuePaths();
    // An empty batch queue counts as none, so the browser's photos are used.
    if (batch && !batch->empty()) return std::move(*batch);
    KWRenameBrowserPhotos photos = host_.renameBrowserPhotos();
    if (photos.explicitSelection && !photos.selected.empty()) return std::move(photos.selected);
    return std::move(photos.listed);
}

bool KWRenameController::workBusy() const { return host_.copyWorkBusy(); }

void KWRenameController::finishBatchMode() { host_.endBatchMode(); }

void KWRenameController::followRenames(const std::map<std::string, std::string>& mapping) {
    if (mapping.empty()) return;
    // The batch queue the browsers share follows here, once.
    if (std::optional<std::vector<std::string>> batch = host_.batchQueuePaths()) {
        // One lookup per path keeps swaps right: with a -> b and b -> a, each path changes once.
        for (std::string& path : *batch) {
            const auto found = mapping.find(path);
            if (found != mapping.end()) path = found->second;
        }
        // Counted after the remapping and before the move below empties the batch.
        std::map<std::string, std::uint64_t> counts;
        for (const std::string& path : *batch) {
            const auto slash = path.rfind('/');
            // "/p/a.jpg" and "/p/b.jpg" give "/p" a count of 2.
            ++counts[slash == std::string::npos ? std::string() : path.substr(0, slash)];
        }
        host_.setBatchQueuePaths(std::move(*batch), std::move(counts));
    }
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [from, to] : mapping) json[from] = to;
    host_.browsersFollowRenames(json);
}

bool KWRenameController::running() const { return KWRenameStore::shared()->running(); }

void KWRenameController::afterRunning(std::function<void()> done) {
    KWRenameStore::shared()->queue().addOperation([done = std::move(done)] { done(); });
}
