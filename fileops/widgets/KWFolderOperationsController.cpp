/*
 * Stands between the folder operations and the application: it owns the interrupted-operation
 * notice and the rename panel, answers what they ask as their host and passes their results on.
 * The two shared pointers also serve as "already open" marks, set before show() and emptied when
 * the notice or panel reports that it closed. After a rename, applyFolderMapping makes stored
 * paths, browsers and folder announcements follow the new names.
 */
#include "fileops/widgets/KWFolderOperationsController.h"

#include "fileops/KWFolderMapping.h"
#include "fileops/KWOriginalsMove.h"
#include "fileops/KWRecoveryJournal.h"
#include "fileops/KWWorkflow.h"
#include "platform/foundation/announce_folder.h"
#include "platform/foundation/main_queue.h"
#include "platform/kit/KWSheets.h"
#include "rename/KWCapture.h"

#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

KWFolderOperationsController::KWFolderOperationsController(KWFolderOperationsHost& host) : host_(host) {}

KWFolderOperationsController::~KWFolderOperationsController() = default;

void KWFolderOperationsController::holdRecoveryFolders() { KWHoldRecoveryFolders(); }

void KWFolderOperationsController::acknowledgeInterruptedOperations() {
    // A notice that is already up makes this a no-op, so callers may ask repeatedly.
    if (notice_ || host_.operationsWindow() == nullptr) return;
    auto stores = KWInterruptedStores();
    if (stores.empty()) return;
    notice_ = std::make_shared<KWInterruptedOperationNotice>(*this, std::move(stores));
    notice_->show();
}

void KWFolderOperationsController::renameClickedFolder(const std::string& folder) {
    QWidget* window = host_.operationsWindow();
    // The window's attached sheet is checked too, so the panel does not compete with another
    // dialog.
    if (folderRename_ || window == nullptr || KWAttachedSheet(window) != nullptr) return;
    folderRename_ = std::make_shared<KWFolderRenamePanel>(*this, folder);
    // The local copy keeps the panel alive through show(), which can report itself closed at once
    // and so empty folderRename_.
    auto panel = folderRename_;
    panel->show();
}

void KWFolderOperationsController::applyFolderMapping(const nlohmann::json& mapping) {
    // Shared by the callbacks below: filesRenamed fills it and remapFolders passes it on. They
    // capture it by reference, so the target is valid only during this call.
    std::map<std::string, std::string> files;
    KWFolderMappingTarget target;
    target.defaults = &host_.operationsDefaults();
    target.storedPaths = [this](nlohmann::json& values) { host_.collectStoredPaths(values); };
    target.filesRenamed = [this, &files](const nlohmann::json& fileMapping) {
        // Pairs accumulate over calls, so the host gets all renamed files so far, not just the
        // latest; values that are not strings are skipped.
        for (const auto& [from, to] : fileMapping.items())
            if (to.is_string()) files[from] = to.get<std::string>();
        if (files.empty()) return;
        host_.followRenamedFiles(files);
    };
    target.remapFolders = [this, &files](const std::function<std::string(const std::string&)>& remap) {
        host_.remapFolders(remap, files);
    };
    target.announce = [this](const std::vector<std::string>& folders) {
        for (const auto& folder : folders) KWAnnounceFolder(folder);
        for (const auto& folder : host_.browserFolders()) KWAnnounceFolder(folder);
    };
    KWApplyFolderMapping(target, mapping);
}

QWidget* KWFolderOperationsController::mainWindow() const { return host_.operationsWindow(); }

std::shared_ptr<KWFilesPauseHost> KWFolderOperationsController::filesPauseHost() { return host_.filesPauseHost(); }

KWFileWork KWFolderOperationsController::fileWork() const { return host_.fileWork(); }

void KWFolderOperationsController::chooseRetryFolder(const std::string& startFolder,
                                                     std::function<void(const std::string&)> chosen) {
    QWidget* window = host_.operationsWindow();
    auto* dialog = new QFileDialog(window);
    if (!startFolder.empty()) dialog->setDirectory(QFile::decodeName(QByteArray::fromStdString(startFolder)));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // Qt's own dialog is needed, because the instruction below is added to its grid layout.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setLabelText(QFileDialog::Accept, "Retry once");
    dialog->setWindowTitle("Retry once");
    // The instruction stands under the folder list, where a title bar would cut it off.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        auto* message = new QLabel("Select the affected photo folder in its current location. Velmor Select will "
                                   "retry only if the recorded files and folders can be identified safely.",
                                   dialog);
        message->setWordWrap(true);
        // Rows count from 0, so rowCount() is the first free one: with four rows (0 to 3) the
        // label goes into row 4, across all columns.
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    // An empty folder tells the caller that nothing was chosen, whether the user cancelled or the
    // sheet could not begin.
    const bool begun = KWBeginSheet(window, dialog, [dialog, chosen](int response) {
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

void KWFolderOperationsController::declineOriginalsFolders(const std::vector<std::string>& folders) {
    for (const auto& folder : folders) KWSetOriginalsDeclined(folder, host_.operationsDefaults(), true);
}

kw::Defaults& KWFolderOperationsController::defaults() { return host_.operationsDefaults(); }

void KWFolderOperationsController::originalsMoved(const std::string& folder, const std::string& originals) {
    // Names that were skipped are reported before the browser moves on, as "1 original was" or,
    // for three, "3 originals were".
    if (auto store = KWOriginalsMove::shared(); store && !store->skippedNames().empty()) {
        const std::size_t count = store->skippedNames().size();
        host_.showNotice(
            (count == 1 ? std::string("1 original was") : std::to_string(count) + " originals were") +
            " left in place: their names are not valid UTF-8. Rename them in the file manager, then move them.");
    }
    host_.showOriginalsFolder(folder, KWResolvedPath(originals));
}

nlohmann::json KWFolderOperationsController::workflowSuffixes() const {
    return KWWorkflowSuffixes(host_.operationsDefaults());
}

std::function<std::optional<double>(const std::string&)> KWFolderOperationsController::captureWallTimeReader() const {
    // Captures nothing, so it can run on a background queue and outlive this controller; the
    // rename panel uses it that way. A photo without a wall time gives nullopt.
    return [](const std::string& photo) -> std::optional<double> {
        const KWCapture capture = KWReadCapture(photo);
        if (!capture.wallTime) return std::nullopt;
        return *capture.wallTime;
    };
}

void KWFolderOperationsController::folderRenameClosed() {
    // The panel is still on the stack that called this: it goes a turn later.
    std::shared_ptr<KWFolderRenamePanel> closing = std::move(folderRename_);
    kw::post_to_main([closing] {});
}

void KWFolderOperationsController::filesRenamed(const nlohmann::json& mapping) { host_.announceFilesRenamed(mapping); }

void KWFolderOperationsController::recoveryAcknowledged() { host_.recoveryAcknowledged(); }

void KWFolderOperationsController::noticeClosed() {
    // The notice is still on the stack that called this: it goes a turn later.
    std::shared_ptr<KWInterruptedOperationNotice> closing = std::move(notice_);
    kw::post_to_main([closing] {});
    // Called after notice_ was emptied, so a host that asks for the notice now gets null.
    host_.recoveryNoticeClosed();
}
