// The browser's side of renaming: opening (or resuming) the "Sync & Rename" sheet, and
// following renames made anywhere in the application.

#include "browser/KWBrowserViewTree.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "browser/listing/KWPhotoSorting.h"
#include "fileops/KWFileGuards.h"
#include "fileops/KWRenameStore.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"
#include "rename/KWCaptureStore.h"
#include "rename/panel/KWRenamePanel.h"

#include <QAbstractButton>

#include <map>
#include <utility>

// Gives the rename sheet its access to the browser, and keeps the browser's selection, list,
// caches and kept sheet in step when files get new paths. The host holds the browser weakly, and
// each method locks it for the length of one call, with a fallback once it is gone. beginRename
// opens a new panel or resumes the retained one; renameWillRun then raises awaitingRename_, which
// filesRenamed lowers for a real mapping and renameDidRun for an empty one. renamePanelClosed
// decides whether the panel is retained for the next beginRename.
class KWThumbnailBrowser::RenameHost final : public KWRenamePanelHost {
public:
    explicit RenameHost(std::weak_ptr<KWThumbnailBrowser> browser) : browser_(std::move(browser)) {}

    QWidget* sheetWindow() override {
        auto b = browser_.lock();
        return b && b->hostWindow() ? b->hostWindow()->windowWidget() : nullptr;
    }
    std::vector<std::string> queuePaths() override {
        auto b = browser_.lock();
        KWBrowserDelegate* delegate = b ? b->delegate() : nullptr;
        return delegate ? delegate->renameQueuePaths() : std::vector<std::string>{};
    }
    std::shared_ptr<KWCaptureStore> captureStore() override {
        auto b = browser_.lock();
        // The browser's capture store is reached through its sink interface; if the object does
        // not implement it, the cast gives null and the sheet gets no store.
        auto sink = b ? std::dynamic_pointer_cast<KWCaptureStoreSink>(b->captureStore()) : nullptr;
        return sink ? sink->store() : nullptr;
    }
    std::shared_ptr<KWThumbnailStore> thumbnailStore() override {
        auto b = browser_.lock();
        return b ? b->thumbnailStore() : nullptr;
    }
    KWThumbnailImage cachedThumbnail(const std::string& path) override {
        auto b = browser_.lock();
        return b ? b->thumbnailForPath(path) : nullptr;
    }
    std::optional<std::string> currentFolder() override {
        auto b = browser_.lock();
        return b ? b->currentFolder() : std::nullopt;
    }
    double thumbnailSize() override {
        auto b = browser_.lock();
        // 160 is used only once the browser is gone; otherwise its current size is passed on.
        return b ? b->thumbnailSize() : 160;
    }
    bool fillThumbnails() override {
        auto b = browser_.lock();
        return b && b->fillThumbnails();
    }
    bool active() override {
        auto b = browser_.lock();
        return b && b->active();
    }
    bool fileWorkBusy() override {
        auto b = browser_.lock();
        // A vanished browser counts as busy, so the sheet is not told that file work may start. A
        // pending folder recovery also counts here, although renameWorkBusy() itself does not look
        // at it.
        return !b || b->renameWorkBusy() || KWFolderRecoveryPending();
    }
    bool interruptedOperations() override {
        auto b = browser_.lock();
        KWBrowserDelegate* delegate = b ? b->delegate() : nullptr;
        return delegate && delegate->hasInterruptedOperations();
    }
    void acknowledgeInterruptedOperations() override {
        auto b = browser_.lock();
        if (KWBrowserDelegate* delegate = b ? b->delegate() : nullptr) delegate->acknowledgeInterruptedOperations();
    }
    void updateBatchUI() override {
        auto b = browser_.lock();
        if (KWBrowserDelegate* delegate = b ? b->delegate() : nullptr) delegate->updateBatchUI();
    }
    void finishBatchMode() override {
        auto b = browser_.lock();
        if (KWBrowserDelegate* delegate = b ? b->delegate() : nullptr) delegate->finishBatchMode();
    }
    void showNotice(const std::string& text) override {
        auto b = browser_.lock();
        if (KWBrowserDelegate* delegate = b ? b->delegate() : nullptr) delegate->showNotice(text);
    }
    void setGridCaptureDates(std::map<std::string, double> dates) override {
        if (auto b = browser_.lock()) b->setGridCaptureDates(std::move(dates));
    }
    void sortByDateTaken() override {
        auto b = browser_.lock();
        if (!b) return;
        // Both preferences are stored before the controls and the sort run, so that these can work
        // from the new order. Without a defaults object the two calls still run, with whatever
        // order is in force.
        if (b->defaults()) {
            b->defaults()->setString("photoSortOrder", "taken");
            b->defaults()->setBool("photoSortDescending", false);
        }
        b->updateSortControls();
        b->sortPhotos();
    }
    void renameWillRun() override {
        // Marks the time between the start of a rename and its outcome. Both outcomes must lower
        // the flag again: filesRenamed for a mapping with entries, renameDidRun for anything else.
        if (auto b = browser_.lock()) b->awaitingRename_ = true;
    }
    void renameDidRun(const nlohmann::json& mapping) override {
        auto b = browser_.lock();
        if (!b) return;
        // A mapping reaches filesRenamed, which reads the folder; nothing moved: read it now
        // if a listing was held back.
        if (mapping.is_object() && !mapping.empty()) return;
        b->awaitingRename_ = false;
        // The exchange clears the held flag before the read starts, so one held listing leads to
        // one refresh. If none was held, the folder is not read again.
        if (std::exchange(b->listingHeld_, false)) b->refreshFolderAfterFiles();
    }
    void renamePanelClosed(KWRenamePanel& panel, bool keep) override {
        auto b = browser_.lock();
        if (!b) return;
        // The shared reference keeps the panel alive until this method ends, even if renamePanel_
        // was its last owner and is reset below.
        const std::shared_ptr<KWRenamePanel> closing = panel.shared_from_this();
        if (keep) b->retainedRenamePanel_ = closing;
        // Only the panel that is closing is dropped; if renamePanel_ already points to another
        // one, it stays.
        if (b->renamePanel_ == closing) b->renamePanel_ = nullptr;
    }

private:
    // The browser owns this host through renameHost_, so a strong pointer here would form a cycle
    // and neither would be freed.
    std::weak_ptr<KWThumbnailBrowser> browser_;
};

// Needs views_ to be set, which buildSearchViews checks before calling. The enabled state is
// decided once here, so beginRename asks offersRename() again at each click.
void KWThumbnailBrowser::connectRenameButton() {
    auto* button = qobject_cast<QAbstractButton*>(views_->view(KWBrowserView::rename));
    if (button == nullptr) return;
    KWBrowserDelegate* controller = delegate();
    button->setEnabled(controller != nullptr && controller->offersRename());
    const std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    QObject::connect(button, &QAbstractButton::clicked, content_, [weak] {
        if (auto self = weak.lock()) self->beginRename();
    });
}

// Gathers the reasons not to start a rename: a folder operation, a rename in the shared store, a
// running file clipboard, or work the delegate reports. The first that applies settles the answer,
// and without a delegate only the first three count.
bool KWThumbnailBrowser::renameWorkBusy() const {
    if (KWFolderOperationRunning()) return true;
    if (KWRenameStore::shared()->running()) return true;
    if (fileClipboard_ != nullptr && fileClipboard_->running()) return true;
    KWBrowserDelegate* controller = delegate();
    return controller != nullptr && controller->renameWorkBusy();
}

void KWThumbnailBrowser::beginRename() {
    KWBrowserDelegate* controller = delegate();
    if (controller == nullptr || !controller->offersRename() || !hostWindow_) return;
    // Interrupted operations come before anything else. The click is spent on acknowledging them,
    // and no sheet opens until the user asks again.
    if (controller->hasInterruptedOperations()) {
        controller->acknowledgeInterruptedOperations();
        return;
    }
    // A window that already carries a sheet gets no second one, whoever opened the first.
    if (KWAttachedSheet(hostWindow_->windowWidget()) != nullptr) return;
    if (renameWorkBusy()) return;
    // The host is made once and reused by later panels. A panel receives it as a plain pointer, so
    // renameHost_ has to stay set while a panel may still call it.
    if (!renameHost_) renameHost_ = std::make_shared<RenameHost>(weak_from_this());
    // Taking the panel out empties the retained slot in either case. A resumable panel becomes
    // renamePanel_ again; another one is released when this method returns, and a new panel takes
    // its place.
    std::shared_ptr<KWRenamePanel> kept = std::move(retainedRenamePanel_);
    retainedRenamePanel_ = nullptr;
    if (kept && kept->canResume()) {
        renamePanel_ = kept;
        renamePanel_->resume();
        return;
    }
    renamePanel_ = std::make_shared<KWRenamePanel>(renameHost_.get());
    renamePanel_->show();
}

void KWThumbnailBrowser::closeRenamePanel() {
    // The browser no longer takes work, so the sheet's close does not keep it.
    if (renamePanel_) {
        // The local reference keeps the panel valid after close(), since renamePanelClosed can
        // reset renamePanel_ in the meantime.
        const std::shared_ptr<KWRenamePanel> open = renamePanel_;
        open->close();
        // A panel still performing its rename stays referenced here, unless the browser has ended,
        // in which case the block below lets it go.
        if (!open->performing()) renamePanel_ = nullptr;
    }
    if (state_ == KWBrowserState::ended) {
        // Another owner may keep the panel alive after this. Its plain host pointer is therefore
        // cleared before the browser gives up its reference.
        if (renamePanel_) renamePanel_->setHost(nullptr);
        renamePanel_ = nullptr;
        retainedRenamePanel_ = nullptr;
    }
}

void KWThumbnailBrowser::filesRenamed(const nlohmann::json& mapping) {
    // An empty mapping returns with the waiting flag untouched; renameDidRun handles that case.
    if (!mapping.is_object() || mapping.empty()) return;
    awaitingRename_ = false;
    listingHeld_ = false;  // the folder is read again below
    std::map<std::string, std::string> moved;
    for (const auto& [from, to] : mapping.items())
        if (to.is_string()) moved[from] = to.get<std::string>();
    if (moved.empty()) return;
    // Looks a path up once and does not follow chains. With a to b and b to c in one mapping, a
    // becomes b and not c, so swaps and shifted numbering come out right. A path without an entry
    // is returned as it is.
    const auto remap = [&moved](const std::string& path) {
        const auto found = moved.find(path);
        return found == moved.end() ? path : found->second;
    };

    // 1. The next folder read selects the same photos again.
    std::set<std::string> selected;
    // The selection must be read before setPaths below, while the indexes still match the old
    // paths_. It is stored as new paths, because positions may change with the folder read.
    for (const std::string& path : selectedFilePaths()) selected.insert(remap(path));
    pendingSelectionPaths_ = std::move(selected);
    // Without a valid active index, pendingActivePath_ keeps its earlier value.
    if (selection_.selectedIndex >= 0 && std::size_t(selection_.selectedIndex) < paths_.size())
        pendingActivePath_ = remap(paths_[std::size_t(selection_.selectedIndex)]);

    // 2-4. The capture store, then the kept sheet at the store's new revision.
    std::shared_ptr<KWCaptureStore> captures;
    if (auto sink = std::dynamic_pointer_cast<KWCaptureStoreSink>(captureStore_)) captures = sink->store();
    // The store is remapped before its revision is read for the kept sheet; in the other order the
    // sheet would be given the number from before the change.
    if (captures) captures->remapPaths(moved);
    if (retainedRenamePanel_) retainedRenamePanel_->remapPaths(mapping, captures ? captures->revision() : 0);

    // 5. Thumbnails follow their files.
    if (thumbnailStore_) thumbnailStore_->remapPaths(moved);

    // 7. An interim list until the folder is read again.
    std::vector<std::string> interim = unfilteredPaths_;
    // Starts from the unfiltered list, so photos hidden by the filter are renamed too. Each path
    // is replaced in its place, which keeps order and length.
    for (std::string& path : interim) path = remap(path);
    setPaths(std::move(interim));

    // 8. Thumbnail work starts afresh.
    pipeline_.cancelAll();
    pipeline_.background().reset(true);
    pipeline_.failed().clear();
    if (cache_) cache_->removeAllObjects();
    visibleThumbnails_.clear();
    if (catalogCache_) {
        // A move changes the listing of the folder it leaves and of the one it enters, so both
        // cached catalogs go. The set removes repeats: ten renames inside one folder lead to a
        // single removal.
        std::set<std::string> folders;
        for (const auto& [from, to] : moved) {
            if (auto folder = folderOfPath(from)) folders.insert(*folder);
            if (auto folder = folderOfPath(to)) folders.insert(*folder);
        }
        for (const std::string& folder : folders) catalogCache_->removeObjectForKey(folder);
    }

    // 9.
    refreshFolderAfterFiles();
    if (KWBrowserDelegate* controller = delegate()) controller->updateBatchUI();
    sortPhotos();
}

// Turns a folder-level path function into the per-file mapping that the kept panel understands. It
// asks the panel for every path it knows, from its loaded list, its records and their companions,
// and collects those that change. A path met twice simply writes the same JSON key again.
void KWThumbnailBrowser::followFolderMappingInRenamePanel(
    const std::function<std::string(const std::string&)>& remap) {
    if (!retainedRenamePanel_) return;
    nlohmann::json mapping = nlohmann::json::object();
    const auto collect = [&](const std::string& path) {
        std::string now = remap(path);
        // Only changed paths get an entry: if the function turns /a/x.jpg into /b/x.jpg, the pair
        // is stored, while a file outside the moved folder adds nothing.
        if (now != path) mapping[path] = std::move(now);
    };
    for (const std::string& path : retainedRenamePanel_->loadedPaths()) collect(path);
    for (const KWCapture& record : retainedRenamePanel_->records()) {
        collect(record.path);
        for (const std::string& companion : record.companions) collect(companion);
    }
    std::shared_ptr<KWCaptureStore> captures;
    if (auto sink = std::dynamic_pointer_cast<KWCaptureStoreSink>(captureStore_)) captures = sink->store();
    // Without a store the panel is handed its own revision back, so the number stays as it was;
    // filesRenamed passes 0 in that case.
    retainedRenamePanel_->remapPaths(mapping, captures ? captures->revision() : retainedRenamePanel_->captureRevision());
}
