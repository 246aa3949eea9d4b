// The controller's side of the one-key copy: the gates of C, the copy queue and its
// completion, the copy history, the markers of the viewer and the grid, undo with Z, the
// copy folder and its sheet, and the overlays.

#include "app/KWController.h"

#include "browser/KWCopyDestinationLine.h"
#include "marks/KWSelectionMarks.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "cache/KWCopyStamp.h"
#include "copying/widgets/KWCopyFeedback.h"
#include "copying/KWCopyFamily.h"
#include "copying/KWCopyHistory.h"
#include "copying/widgets/KWCopyWorkflow.h"
#include "copying/KWOneKeyCopy.h"
#include "copying/KWLightroomReferences.h"
#include "fileops/KWFileGuards.h"
#include "fileops/widgets/KWOriginalsQuestions.h"
#include "fileops/KWRecoveryJournal.h"
#include "fileops/KWWorkflow.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWSheets.h"
#include "platform/kit/KWTrash.h"
#include "viewer/KWPhotoNavigator.h"
#include "viewer/widgets/KWView.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cstdio>

namespace {

std::string fileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool isExistingFolder(const std::string& path) { return !path.empty() && QFileInfo(QString::fromStdString(path)).isDir(); }

std::shared_ptr<KWRecoveryJournalStore> recoveryStore(KWRecoveryKind kind) {
    return KWRecoveryStores::shared().store(kind);
}

bool renameRunning() {
    auto store = recoveryStore(KWRecoveryKind::fileRename);
    return store && store->running();
}

bool originalsMoveInterrupted() {
    auto store = recoveryStore(KWRecoveryKind::originalsMove);
    return store && store->interrupted();
}

// The destination line's source while copying is connected; the controller owns both.
class KWForwardingCopyDestination final : public KWCopyDestinationSource {
public:
    explicit KWForwardingCopyDestination(const KWCopyDestinationSource* source) : source_(source) {}
    std::optional<std::string> destinationDisplayText() const override { return source_->destinationDisplayText(); }

private:
    const KWCopyDestinationSource* source_;
};

}  // namespace

class KWController::Copying final : public KWCopyFeedbackHost, public KWCopyWorkflowHost, public KWCopyDestinationSource {
public:
    explicit Copying(KWController& controller) : c_(controller) {}

    // KWCopyDestinationSource
    std::optional<std::string> destinationDisplayText() const override { return c_.destinationDisplayText(); }

    // KWCopyFeedbackHost
    std::string copyDestination() const override { return c_.destination_.value_or(std::string()); }
    KWThumbnailBrowser* activeBrowser() const override {
        return c_.browserActive() && c_.attachedBrowser_ ? c_.attachedBrowser_.get() : nullptr;
    }
    QWidget* shownPhotoView() const override {
        return c_.window_ && c_.photoView_ != nullptr && c_.window_->contentView() == c_.photoView_ ? c_.photoView_
                                                                                                   : nullptr;
    }
    std::string currentPhoto() const override { return c_.current().toStdString(); }
    // The desktop has no common reduce-motion switch, so it is the application's own.
    bool reduceMotion() const override { return c_.defaults_->boolForKey("reduceMotion"); }

    // KWCopyWorkflowHost
    QWidget* mainWindow() const override { return c_.window_.get(); }
    kw::Defaults& defaults() const override { return *c_.defaults_; }
    std::string sourceFolder() const override {
        if (KWThumbnailBrowser* browser = activeBrowser()) {
            const auto selected = browser->selectedFilePaths();
            if (!selected.empty()) return folderOf(selected.front());
            return browser->currentFolder().value_or(std::string());
        }
        const std::string shown = currentPhoto();
        return shown.empty() ? std::string() : folderOf(shown);
    }
    std::size_t photoCount() const override {
        if (KWThumbnailBrowser* browser = activeBrowser()) return browser->paths().size();
        return c_.navigator_ ? c_.navigator_->paths().size() : 0;
    }
    std::optional<std::string> lastDestination() const override { return c_.destination_; }
    bool quiet() const override {
        const KWFileWork work = c_.fileWork();
        auto yes = [](const std::function<bool()>& f) { return f && f(); };
        if (yes(work.batchJobRunning) || yes(work.fileClipboardRunning) || yes(work.copyQueueBusy)) return false;
        auto rename = recoveryStore(KWRecoveryKind::fileRename);
        return !(rename && (rename->running() || rename->interrupted()));
    }
    bool originalsMoveInterrupted() const override { return ::originalsMoveInterrupted(); }
    void acknowledgeInterruptedOperations() override {
        if (c_.services_.acknowledgeInterruptedOperations) c_.services_.acknowledgeInterruptedOperations();
    }
    void acceptCopyDestination(const std::string& folder, const std::optional<std::string>& root, bool planned) override {
        c_.acceptCopyDestination(folder);
        c_.destinationRoot_ = root;
        c_.destinationPlanned_ = planned;
        c_.copyDestinationChanged();
    }
    std::shared_ptr<KWOriginalsHost> originalsHost() override { return c_.originalsHost(); }
    bool folderFilesBusy() const override { return KWFolderFilesBusy(c_.fileWork()); }
    bool hasInterruptedOperations() const override {
        return c_.services_.hasInterruptedOperations && c_.services_.hasInterruptedOperations();
    }
    void setWorkflowMapping(std::map<std::string, std::string> mapping) override {
        c_.workflowMapping_ = std::move(mapping);
    }
    void copyWorkflowClosed() override {
        c_.choosing_ = false;
        // The sheet is still on the stack that closed it: it goes a turn later.
        std::shared_ptr<KWCopyWorkflow> closing = std::move(workflow);
        kw::post_to_main([closing] {});
    }

    KWController& c_;
    std::unique_ptr<KWCopyFeedback> feedback;
    std::shared_ptr<KWCopyWorkflow> workflow;
};

void KWController::connectCopying() {
    if (copyingImpl_) return;
    copyingImpl_ = std::make_shared<Copying>(*this);
    copyDestination_ = std::make_unique<KWForwardingCopyDestination>(copyingImpl_.get());
    const QPointer<KWController> self(this);
    auto action = [self](void (KWController::*command)()) {
        return [self, command](int) {
            if (self) ((*self).*command)();
        };
    };
    services_.menuActions[KWMenuAction::copyCurrent] = action(&KWController::copyCurrent);
    services_.menuActions[KWMenuAction::chooseDestination] = action(&KWController::chooseDestination);
    services_.menuActions[KWMenuAction::undoCopy] = action(&KWController::undoCopy);
    services_.stopCopyFeedback = [self] {
        if (self && self->copyingImpl_ && self->copyingImpl_->feedback) self->copyingImpl_->feedback->stop();
    };
}

KWCopyFeedback* KWController::transferFeedback() const {
    return copyingImpl_ ? copyingImpl_->feedback.get() : nullptr;
}

KWCopyWorkflow* KWController::activeCopyWorkflow() const {
    return copyingImpl_ ? copyingImpl_->workflow.get() : nullptr;
}

std::string KWController::destinationDisplayText() const {
    return KWDestinationDisplayText(destination_, destinationConfirmed_);
}

void KWController::saveCopyHistory() { defaults_->setObject("copiedFiles", nlohmann::json(undoCopies_)); }

// ---- C -------------------------------------------------------------------------------------

void KWController::copyCurrent() {
    if (!copyingImpl_) return;
    // 1. Silent refusals.
    if (choosing_) return;
    if (services_.folderOperationRunning && services_.folderOperationRunning()) return;
    if (renameRunning()) return;
    if (window_ && KWAttachedSheet(window_.get()) != nullptr) return;
    // 2. An interrupted operation waits for recovery first.
    if (services_.hasInterruptedOperations && services_.hasInterruptedOperations()) {
        if (services_.acknowledgeInterruptedOperations) services_.acknowledgeInterruptedOperations();
        return;
    }
    // 3. The photos.
    std::vector<std::string> photos;
    if (KWThumbnailBrowser* browser = copyingImpl_->activeBrowser()) {
        photos = browser->selectedFilePaths();
        const std::ptrdiff_t index = browser->selectedIndex();
        if (photos.empty() && index >= 0 && std::size_t(index) < browser->paths().size())
            photos.push_back(browser->paths()[std::size_t(index)]);
    } else if (!current().isEmpty()) {
        photos.push_back(current().toStdString());
    }
    if (photos.empty()) {
        showNotice("Open a photograph first.");
        return;
    }
    if (undoing_) {
        showNotice(QString::fromUtf8("Finishing Undo\u2026"));
        return;
    }
    // 6-7. Copy at once only into a confirmed, usable folder of this shoot.
    const std::string folder = destination_.value_or(std::string());
    const bool exists = isExistingFolder(folder);
    const std::string photoFolder = folderOf(photos.front());
    const auto root = KWWorkflowRoot(photoFolder, KWWorkflowSuffixes(*defaults_), nullptr);
    const bool atOnce = destinationConfirmed_ && !folder.empty() && (exists || destinationPlanned_) &&
                        (!destinationRoot_ || destinationRoot_ == root) && photoFolder != folder &&
                        !originalsMoveInterrupted();
    const QPointer<KWController> self(this);
    if (atOnce) {
        choosing_ = true;
        KWPrepareOriginals(originalsHost(), photos, window_.get(),
                           [self, folder](std::optional<std::vector<std::string>> prepared) {
            if (!self) return;
            self->choosing_ = false;
            // A question closed without a choice, or a move that failed, copies nothing.
            if (!prepared) return;
            for (const auto& photo : *prepared) self->copySource(photo, folder);
        });
        return;
    }
    requestCopyDestination(true, [self, photos](const std::string& chosen) {
        if (!self) return;
        for (const auto& photo : photos) {
            const auto mapped = self->workflowMapping_.find(photo);
            self->copySource(mapped == self->workflowMapping_.end() ? photo : mapped->second, chosen);
        }
    });
}

void KWController::copySource(const std::string& photo, const std::string& folder) {
    if (!copyingImpl_ || !fileCopyQueue_) return;
    const std::string key = photo + "\n" + folder;
    if (copyingKeys_.count(key)) {
        showNotice(QString::fromUtf8("This photograph is already being copied\u2026"));
        return;
    }
    copyingKeys_.insert(key);
    if (!copyingImpl_->feedback) copyingImpl_->feedback = std::make_unique<KWCopyFeedback>(*copyingImpl_);
    std::shared_ptr<KWCopyFeedbackEntry> entry = copyingImpl_->feedback->begin(photo, folder);
    showNotice(QString::fromStdString("Copying " + fileNameOf(photo)));

    std::vector<std::string> family;
    if (KWThumbnailBrowser* browser = copyingImpl_->activeBrowser()) family = browser->paths();
    else if (navigator_) family = navigator_->paths();

    const QPointer<KWController> self(this);
    fileCopyQueue_->addOperation([self, photo, folder, family = std::move(family), key, entry] {
        KWOneKeyCopyOutcome outcome = KWRunOneKeyCopy(photo, folder, family);
        kw::post_to_main([self, outcome = std::move(outcome), folder, key, entry] {
            if (self) self->copyFinished(outcome, folder, key, entry);
        });
    });
}

void KWController::copyFinished(const KWOneKeyCopyOutcome& outcome, const std::string& folder, const std::string& key,
                                const std::shared_ptr<KWCopyFeedbackEntry>& entry) {
    copyingKeys_.erase(key);
    if (outcome.status == 0 || outcome.status == 1) destinationPlanned_ = false;
    if (nlohmann::json record = KWCopyRecordFor(outcome, folder); !record.is_null()) {
        KWAddCopyRecord(undoCopies_, std::move(record));
        saveCopyHistory();
    }
    if (outcome.status == 2) {
        showNotice(QString::fromStdString("Copy failed: " + outcome.message + ". V to change folder."));
    } else {
        if (outcome.status == 0 && !KWSelectionMarks::shared().inheritMarksFrom(outcome.source, outcome.finalPath))
            std::fprintf(stderr, "Velmor Select could not save inherited photograph marks.\n");
        if (!outcome.stamp.is_null() && destination_ && *destination_ == folder)
            copied_.insert(outcome.aliases.begin(), outcome.aliases.end());
        showNotice(QString::fromStdString(std::string(outcome.status == 0 ? "\u2713 Copied" : "Already present:") +
                                          " " + fileNameOf(outcome.source)));
    }
    refreshThumbnailCopyMarkers();
    if (view_ != nullptr) view_->redraw();
    if (copyingImpl_ && copyingImpl_->feedback) copyingImpl_->feedback->complete(entry, outcome.status, outcome.message);
}

// ---- Markers --------------------------------------------------------------------------------

void KWController::refreshCopyMarker() {
    if (!copyingImpl_) return;
    const std::string photo = current().toStdString();
    copied_.erase(photo);
    if (!photo.empty() && destination_ && KWHasValidCopy(undoCopies_, photo, *destination_)) copied_.insert(photo);
    if (view_ != nullptr) view_->redraw();
    refreshThumbnailCopyMarkers();
}

void KWController::refreshThumbnailCopyMarkers() {
    if (!copyingImpl_) return;
    if (copyingImpl_->feedback) copyingImpl_->feedback->refresh();
    const std::uint64_t generation = ++copyMarkerGeneration_;
    KWThumbnailBrowser* active = copyingImpl_->activeBrowser();
    if (active == nullptr) return;
    if (KWThumbnailGrid* grid = active->grid()) grid->update();
    const std::string folder = destination_.value_or(std::string());
    std::vector<nlohmann::json> records = undoCopies_;
    const std::weak_ptr<KWThumbnailBrowser> browser = attachedBrowser_;
    const QPointer<KWController> self(this);
    kw::global_queue(kw::QualityOfService::utility)
        .addOperation([self, browser, generation, folder, records = std::move(records)] {
            std::set<std::string> copied = folder.empty() ? std::set<std::string>() : KWValidCopiedSources(records, folder);
            kw::post_to_main([self, browser, generation, copied = std::move(copied)] {
                if (!self || self->copyMarkerGeneration_ != generation) return;
                auto shown = browser.lock();
                if (!shown || shown != self->attachedBrowser_ || !self->browserActive()) return;
                if (copied == self->copied_) return;
                self->copied_ = copied;
                shown->refreshMarksFilter();
                if (KWThumbnailGrid* grid = shown->grid()) grid->update();
                if (self->view_ != nullptr) self->view_->redraw();
            });
        });
}

void KWController::remapCopyHistory(const std::map<std::string, std::string>& mapping) {
    if (!copyingImpl_ || mapping.empty()) return;
    undoCopies_ = KWRemapCopyRecords(undoCopies_, mapping);
    saveCopyHistory();
    std::set<std::string> remapped;
    for (const auto& path : copied_) {
        const auto found = mapping.find(path);
        remapped.insert(found == mapping.end() ? path : found->second);
    }
    copied_ = std::move(remapped);
}

// ---- Z -------------------------------------------------------------------------------------

void KWController::undoCopy() {
    if (!copyingImpl_) return;
    if (KWDeletionWorkInProgress() || undoing_ || renameRunning()) return;
    if (!copyingKeys_.empty()) {
        showNotice("Wait for the current copies to finish, then press Z.");
        return;
    }
    std::string photo = current().toStdString();
    if (KWThumbnailBrowser* browser = copyingImpl_->activeBrowser()) {
        const std::ptrdiff_t index = browser->selectedIndex();
        if (index >= 0 && std::size_t(index) < browser->paths().size()) photo = browser->paths()[std::size_t(index)];
    }
    const std::string folder = destination_.value_or(std::string());
    const auto found = KWNewestCopyRecord(undoCopies_, photo, folder);
    if (photo.empty() || !found) {
        showNotice("This photo has no tracked copy in the selected folder.");
        return;
    }
    const nlohmann::json record = undoCopies_[*found];
    const std::string target = record.value("target", std::string());
    const std::string source = record.value("source", std::string());
    const nlohmann::json targetStamp = KWCopyStamp(target);
    const nlohmann::json sourceStamp = KWCopyStamp(source);
    const bool isOriginal = target == source || (!targetStamp.is_null() && !sourceStamp.is_null() &&
                                                 targetStamp["device"] == sourceStamp["device"] &&
                                                 targetStamp["inode"] == sourceStamp["inode"]);
    if (isOriginal || !KWStampsEqual(record.value("stamp", nlohmann::json()), targetStamp)) {
        refreshCopyMarker();
        showNotice("The copy was changed or moved. Undo left it untouched.");
        return;
    }
    undoing_ = true;
    if (!KWLightroomReferencesCopy(target)) {
        recycleCopyRecord(record);
        return;
    }
    const QPointer<KWController> self(this);
    const bool asked = KWBeginAlert(window_.get(), "Lightroom Classic may be using this copy",
                                    "Moving it to the Trash can leave a missing photograph in the Lightroom Classic catalog.",
                                    {"Keep Copy", "Move to Trash"}, [self, record](int response) {
                                        if (!self) return;
                                        if (response == KWModalResponse::firstButton + 1 &&
                                            KWCopyRecordIntact(record)) {
                                            self->recycleCopyRecord(record);
                                            return;
                                        }
                                        self->undoCopyEnded();
                                    });
    if (!asked) undoCopyEnded();
}

void KWController::recycleCopyRecord(const nlohmann::json& record) {
    const std::string target = record.value("target", std::string());
    const QPointer<KWController> self(this);
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([self, record, target] {
        std::optional<QString> failure = KWMoveToTrash(QFile::decodeName(QByteArray::fromStdString(target)));
        kw::post_to_main([self, record, target, failure] {
            if (!self) return;
            if (failure) {
                self->showNotice("Could not move the copy to Trash: " + *failure);
                self->undoCopyEnded();
                return;
            }
            auto& records = self->undoCopies_;
            if (auto it = std::find(records.begin(), records.end(), record); it != records.end()) records.erase(it);
            const std::string folder = record.value("destination", std::string());
            const auto sources = KWCopyRecordSources(record);
            if (self->copyingImpl_ && self->copyingImpl_->feedback)
                for (const auto& source : sources) self->copyingImpl_->feedback->remove(source, folder);
            self->saveCopyHistory();
            if (self->destination_ && *self->destination_ == folder)
                for (const auto& source : sources) self->copied_.erase(source);
            if (self->retainedBrowser_ && self->retainedBrowser_->marksFilterActive()) self->selectionMarksChanged();
            self->showNotice(QString::fromStdString("Undone: " + fileNameOf(target) + " moved to Trash. Original kept."));
            self->refreshCopyMarker();
            self->undoCopyEnded();
        });
    });
}

// ---- The copy folder ------------------------------------------------------------------------

void KWController::restoreCopyDestinationForFolder(const QString& folderText) {
    if (!copyingImpl_) return;
    const std::string folder = QFile::encodeName(folderText).toStdString();
    if (folder.empty()) return;
    if (auto remembered = KWRememberedCopyDestination(*defaults_, folder)) {
        destination_ = *remembered;
        destinationPlanned_ = false;
        destinationRoot_.reset();
        destinationConfirmed_ = true;
    } else if (!destinationPlanned_) {
        destinationConfirmed_ = false;
        destinationRoot_.reset();
    }
    copyDestinationChanged();
}

void KWController::acceptCopyDestination(const std::string& folder) {
    if (!copyingImpl_) return;
    destination_ = folder;
    destinationPlanned_ = false;
    destinationRoot_.reset();
    destinationConfirmed_ = true;
    defaults_->setString("copyDestination", folder);
    std::string source;
    if (KWThumbnailBrowser* browser = copyingImpl_->activeBrowser()) source = browser->currentFolder().value_or("");
    if (source.empty() && !current().isEmpty()) source = folderOf(current().toStdString());
    KWRememberCopyDestination(*defaults_, folder, source);
    copyDestinationChanged();
}

void KWController::copyDestinationChanged() {
    copied_.clear();
    refreshCopyMarker();
    if (attachedBrowser_) attachedBrowser_->updateCopyPath();
    if (view_ != nullptr) view_->redraw();
}

void KWController::requestCopyDestination(bool, std::function<void(const std::string&)> completion) {
    if (!copyingImpl_) return;
    if (services_.hasInterruptedOperations && services_.hasInterruptedOperations()) {
        if (services_.acknowledgeInterruptedOperations) services_.acknowledgeInterruptedOperations();
        return;
    }
    if (photoView_ != nullptr) photoView_->hideInspector();
    if (choosing_ || (window_ && KWAttachedSheet(window_.get()) != nullptr)) return;
    choosing_ = true;
    copyingImpl_->workflow = std::make_shared<KWCopyWorkflow>(*copyingImpl_, std::move(completion));
    copyingImpl_->workflow->show();
}

void KWController::chooseDestination() {
    const QPointer<KWController> self(this);
    requestCopyDestination(false, [self](const std::string& folder) {
        if (self) self->showNotice(QString::fromStdString("Folder: " + folder + ". Press C to copy."));
    });
}
