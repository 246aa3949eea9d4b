// The browser's file actions: copy, cut and paste through the shared file clipboard, the
// reaction to its announcements, and the cleaning after a deletion.

#include "browser/KWThumbnailBrowser.h"

#include "browser/grid/KWThumbnailGrid.h"
#include "platform/foundation/notification_center.h"
#include "platform/kit/KWSheets.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace {

// Turns edit commands into calls on the shared clipboard and keeps the browser's caches, lists and
// selection in step with files that were moved or deleted. Copy, cut, paste and move pass through
// canPerformFileAction before they reach the clipboard. Its announcements come back through
// clipboardChanged, which drops stale cache entries and notes pasted files for selection.
// applyDeletedPaths does the matching cleaning for removed files, and also stops running work and
// picks the next selection. Cached folders are found from a path's text by folder_of, which gives
// "/" for "/a.jpg" and an empty string for a path without a slash.
std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

// The old observer goes before the null check, so passing null detaches the browser from its
// clipboard. weak_from_this() needs the browser to be owned by a shared_ptr already, so this
// cannot be called from its constructor.
void KWThumbnailBrowser::setFileClipboard(KWFileClipboardAccess* clipboard) {
    fileClipboard_ = clipboard;
    clipboardObserver_.reset();
    if (clipboard == nullptr) return;
    const std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    auto token = std::make_shared<kw::NotificationCenter::Token>(kw::NotificationCenter::defaultCenter().addObserver(
        "KWFileClipboardChanged", clipboard, [weak](const kw::Notification&) {
            if (auto self = weak.lock()) self->clipboardChanged();
        }));
    clipboardObserver_ = token;
}

// Select all is answered early because it needs only an active browser with photos. The other
// commands are also refused while a sheet is attached to the window or a transfer is running.
bool KWThumbnailBrowser::canPerformFileAction(KWEditCommand command) const {
    if (!active() || fileClipboard_ == nullptr) return false;
    if (command == KWEditCommand::selectAll) return !paths_.empty();
    QWidget* window = hostWindow_ ? hostWindow_->windowWidget() : nullptr;
    if (window != nullptr && KWAttachedSheet(window) != nullptr) return false;
    if (fileClipboard_->running()) return false;
    // One-key copies and batch exports hold files: a move must wait for them.
    KWBrowserDelegate* controller = delegate();
    const bool held = controller != nullptr && controller->fileWorkHoldsMoves();
    const bool hasPaths = !fileClipboard_->paths().empty();
    const bool inFolder = currentFolder_ && !currentFolder_->empty();
    switch (command) {
    // Copying ignores held files because it leaves the sources in place. A cut waits for them, and
    // a paste waits only when the clipboard holds a cut: with copied paths and held files, paste
    // is allowed but moveFilesHere is not.
    case KWEditCommand::copy: return !selection_.selection.empty() && !selectedFilePaths().empty();
    case KWEditCommand::cut: return !selectedFilePaths().empty() && !held;
    case KWEditCommand::paste: return inFolder && hasPaths && (!fileClipboard_->isCut() || !held);
    case KWEditCommand::moveFilesHere: return inFolder && hasPaths && !held;
    case KWEditCommand::selectAll: return true;
    }
    return false;
}

void KWThumbnailBrowser::performFileAction(KWEditCommand command) {
    switch (command) {
    case KWEditCommand::copy: copyFiles(); return;
    case KWEditCommand::cut: cutFiles(); return;
    case KWEditCommand::paste: pasteFiles(); return;
    case KWEditCommand::moveFilesHere: moveFilesHere(); return;
    case KWEditCommand::selectAll: selectAll(); return;
    }
}

void KWThumbnailBrowser::copyFiles() {
    if (canPerformFileAction(KWEditCommand::copy)) fileClipboard_->writePaths(selectedFilePaths(), false);
}

// The true written with the paths is what marks them as cut; copyFiles writes false.
void KWThumbnailBrowser::cutFiles() {
    if (canPerformFileAction(KWEditCommand::cut)) fileClipboard_->writePaths(selectedFilePaths(), true);
}

// The check has made sure that the current folder is set and not empty, so it can be dereferenced
// here and in moveFilesHere.
void KWThumbnailBrowser::pasteFiles() {
    if (canPerformFileAction(KWEditCommand::paste)) fileClipboard_->pasteInto(*currentFolder_, false);
}

void KWThumbnailBrowser::moveFilesHere() {
    if (canPerformFileAction(KWEditCommand::moveFilesHere)) fileClipboard_->pasteInto(*currentFolder_, true);
}

// The target is given by the caller and need not be the current folder, so this has its own
// shorter checks: a clipboard, a folder name and no transfer under way.
void KWThumbnailBrowser::pasteFilesInto(const std::string& folder) {
    if (fileClipboard_ == nullptr || folder.empty() || fileClipboard_->running()) return;
    fileClipboard_->pasteInto(folder, false);
}

void KWThumbnailBrowser::applicationActivated() {
    if (!active() && !suspended()) return;
    // Remembered cut paths on a clipboard that no longer holds a cut are out of date, so they are
    // forgotten. The status is cleared only when there are no transfer results, which keeps the
    // text that belongs to an existing report.
    if (fileClipboard_ != nullptr && !fileClipboard_->isCut() && !fileClipboard_->cutPaths().empty()) {
        fileClipboard_->forgetCutPaths();
        if (!fileClipboard_->transfers()) fileClipboard_->clearStatus();
    }
    // Files may have changed while another application was in front, so sizes and the folder are
    // read again.
    refreshFileSizes();
    refreshFolderAfterFiles();
    if (grid_) grid_->update();
}

bool KWThumbnailBrowser::canShowTransferDetails() const {
    if (!active() || fileClipboard_ == nullptr || !fileClipboard_->transfers()) return false;
    QWidget* window = hostWindow_ ? hostWindow_->windowWidget() : nullptr;
    return window != nullptr && KWAttachedSheet(window) == nullptr;
}

// canShowTransferDetails has established the clipboard, its results and the window, so they are
// used below without further checks.
void KWThumbnailBrowser::showTransferDetails() {
    if (!canShowTransferDetails()) return;
    QStringList entries;
    for (const KWClipboardTransfer& result : *fileClipboard_->transfers()) {
        const QString target = result.destination ? QString::fromUtf8("→ ") + QString::fromStdString(*result.destination)
                                                  : QString("Not transferred");
        const QString error = result.error ? "\n" + QString::fromStdString(*result.error) : QString();
        // A file moved from /a/x.jpg to /b/x.jpg gives the source on one line and "→ /b/x.jpg" on
        // the next; an error adds a third. The three texts go into one arg() call so that a "%1"
        // inside a file name is not replaced in turn.
        entries << QString("%1\n%2%3").arg(QString::fromStdString(result.source), target, error);
    }
    QWidget* window = hostWindow_->windowWidget();
    auto* sheet = new QDialog(window);
    sheet->setWindowTitle("File transfers");
    auto* layout = new QVBoxLayout(sheet);
    auto* message = new QLabel("File transfers", sheet);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);
    layout->addWidget(new QLabel(QString::fromStdString(fileClipboard_->status()), sheet));
    auto* report = new QPlainTextEdit(sheet);
    report->setReadOnly(true);
    QFont font = report->font();
    font.setPixelSize(12);
    report->setFont(font);
    report->setFixedSize(480, 240);
    report->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    report->setPlainText(entries.join("\n\n"));
    report->setObjectName("transferReport");
    layout->addWidget(report);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, sheet);
    QObject::connect(buttons, &QDialogButtonBox::accepted, sheet, &QDialog::accept);
    layout->addWidget(buttons);
    // The dialog is released on both paths: by the callback once the sheet ends, or directly when
    // it could not be started.
    if (!KWBeginSheet(window, sheet, [sheet](int) { sheet->deleteLater(); })) delete sheet;
}

void KWThumbnailBrowser::clipboardChanged() {
    if ((!active() && !suspended()) || fileClipboard_ == nullptr) return;
    const auto results = fileClipboard_->transfers();
    // The clipboard can announce the same results again, for instance with a new status. Comparing
    // them with those already handled keeps the cleaning and the folder read from being repeated.
    if (results && results != processedTransfers_) {
        processedTransfers_ = results;
        std::set<std::string> pasted;
        std::vector<std::string> movedSources;
        for (const KWClipboardTransfer& result : *results) {
            if (result.destination) {
                catalogCache_->removeObjectForKey(folder_of(*result.destination));
                // Only files that landed in the folder on screen are to be selected, while the
                // cached listing of each target folder is dropped.
                if (currentFolder_ && folder_of(*result.destination) == *currentFolder_) pasted.insert(*result.destination);
            }
            // A moved file has also left its source folder, so that listing and everything kept
            // under the old path go too. A copied file's source stays valid.
            if (result.moved) {
                catalogCache_->removeObjectForKey(folder_of(result.source));
                movedSources.push_back(result.source);
                cache_->removeObjectForKey(result.source);
                visibleThumbnails_.erase(result.source);
                pipeline_.failed().erase(result.source);
            }
        }
        if (thumbnailStore_ && !movedSources.empty()) thumbnailStore_->invalidatePaths(movedSources);
        // With nothing pasted here, any earlier pending selection is cleared. This is set before
        // the folder is read, as the new files join the list only with that read.
        pendingSelectionPaths_ = pasted.empty() ? std::nullopt : std::optional<std::set<std::string>>(pasted);
        if (!pasted.empty()) openingSelection_ = false;
        refreshFolderAfterFiles();
    }
    // The clipboard's progress and outcome, where the browser shows its notices.
    if (active() && !fileClipboard_->status().empty()) {
        if (KWBrowserDelegate* controller = delegate()) controller->showNotice(fileClipboard_->status());
    }
    updateBatchUI();
    if (grid_) grid_->update();
}

// Takes the deleted files out of the lists and caches without reading the folder again. The caller
// supplies the photo generation, which is adopted as given, and says whether the open photo was
// among the files removed.
void KWThumbnailBrowser::applyDeletedPaths(const std::set<std::string>& removed, std::uint64_t photoGeneration,
                                           bool photoRemoved) {
    if (removed.empty()) return;
    const std::ptrdiff_t oldIndex = selection_.selectedIndex;
    // The selection is saved as paths because the indexes shift once the deleted photos leave the
    // list. An index out of range gives an empty path, which later matches nothing.
    const std::string selectedPath =
        oldIndex >= 0 && oldIndex < static_cast<std::ptrdiff_t>(paths_.size()) ? paths_[oldIndex] : std::string();
    const std::vector<std::string> selectedPaths = selectedFilePaths();

    cancelThumbnailWork();
    cancelPhotoSort();
    // The new generation makes a folder listing still under way out of date, so it cannot bring
    // deleted files back. No read is then pending, and readingFolder_ is cleared to match.
    liveness_->folderGeneration.fetch_add(1);
    pipeline_.background().reset(false);
    readingFolder_ = false;
    std::vector<std::string> gone(removed.begin(), removed.end());
    if (thumbnailStore_) thumbnailStore_->invalidatePaths(gone);
    for (const std::string& path : removed) {
        cache_->removeObjectForKey(path);
        visibleThumbnails_.erase(path);
        pipeline_.failed().erase(path);
        pipeline_.background().forgetDone(path);
    }
    // A set drops each folder's listing once, however many of its files were deleted.
    std::set<std::string> folders;
    for (const std::string& path : removed) folders.insert(folder_of(path));
    for (const std::string& folder : folders) catalogCache_->removeObjectForKey(folder);

    // The survivors come from the unfiltered list; taking them from paths_ would lose the photos
    // that a filter hides.
    std::vector<std::string> survivors;
    for (const std::string& path : unfilteredPaths_)
        if (removed.count(path) == 0) survivors.push_back(path);
    setPaths(std::move(survivors));

    const auto count = static_cast<std::ptrdiff_t>(paths_.size());
    const auto found = std::find(paths_.begin(), paths_.end(), selectedPath);
    // The active photo is kept if it survived. Otherwise its old position is used, which now holds
    // the following photo: of five photos, deleting index 1 leaves index 1, and deleting index 4
    // gives min(4, 3) = 3. An empty list gives -1, raised to 0 below.
    std::ptrdiff_t index = found != paths_.end() ? found - paths_.begin() : std::min(oldIndex, count - 1);
    if (index < 0) index = 0;
    KWIndexSet selection;
    for (const std::string& path : selectedPaths) {
        const auto kept = std::find(paths_.begin(), paths_.end(), path);
        if (kept != paths_.end()) selection.insert(static_cast<std::size_t>(kept - paths_.begin()));
    }
    // A single photo is selected only when none of the selected ones survived. With an empty list
    // the selection stays empty although the index is 0.
    if (selection.empty() && count > 0) selection.insert(static_cast<std::size_t>(index));
    selection_.selectedIndex = index;
    selection_.selection = std::move(selection);
    selection_.selectionAnchor = index;
    if (pendingSelectionPaths_) {
        for (const std::string& path : removed) pendingSelectionPaths_->erase(path);
    }
    if (pendingActivePath_ && removed.count(*pendingActivePath_) != 0) pendingActivePath_.reset();
    photoGeneration_ = photoGeneration;
    if (photoRemoved) canReturnToPhoto_ = false;

    updateHeading();
    if (active()) {
        // The order matters: the layout must fit the shorter list before the selection is scrolled
        // into view, and the scroll position decides which thumbnails are visible.
        updateGridGeometry();
        revealSelection();
        refreshVisibleThumbnails();
        startBackgroundPreparation();
    }
    if (grid_) grid_->update();
}
