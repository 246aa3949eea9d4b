/*
 * Runs the copy and undo commands and keeps what they share: the copy folder, the record history
 * and the set of copied photos. copyCurrent() checks that nothing else is going on, settles the
 * folder and queues one job per photo through copySource(); the job posts its outcome back to
 * copyFinished(). undoCopy() goes the other way, from a record to the Trash. launch() fills the
 * state and connect() creates the part the commands need, so both come before the first copy. Jobs
 * get copies of what they need and return to the main queue before they touch the shared state.
 */
#include "copying/widgets/KWCopyController.h"

#include "browser/KWCopyDestinationLine.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "cache/KWCopyStamp.h"
#include "copying/KWCopyFamily.h"
#include "copying/KWCopyHistory.h"
#include "copying/KWLightroomReferences.h"
#include "copying/KWOneKeyCopy.h"
#include "copying/widgets/KWCopyFeedback.h"
#include "copying/widgets/KWCopyWorkflow.h"
#include "fileops/KWRecoveryJournal.h"
#include "fileops/KWWorkflow.h"
#include "fileops/widgets/KWOriginalsQuestions.h"
#include "marks/KWSelectionMarks.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWSheets.h"
#include "platform/kit/KWTrash.h"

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

}  // namespace

// The hosts of the overlays and the sheet and the destination line's source, over the
// controller and its application host. A class of its own because the three interfaces
// ask questions whose names the controller's public ones share.
class KWCopyController::Impl final : public KWCopyFeedbackHost,
                                     public KWCopyWorkflowHost,
                                     public KWCopyDestinationSource {
public:
    explicit Impl(KWCopyController& controller) : c_(controller) {}

    // KWCopyDestinationSource
    std::optional<std::string> destinationDisplayText() const override { return c_.destinationDisplayText(); }

    // KWCopyFeedbackHost
    std::string copyDestination() const override { return c_.destination_.value_or(std::string()); }
    KWThumbnailBrowser* activeBrowser() const override { return c_.activeBrowser(); }
    QWidget* shownPhotoView() const override { return c_.host_.shownPhotoView(); }
    std::string currentPhoto() const override { return c_.host_.currentPhoto(); }
    // The desktop has no common reduce-motion switch, so it is the application's own.
    bool reduceMotion() const override { return c_.defaults_->boolForKey("reduceMotion"); }

    // KWCopyWorkflowHost
    QWidget* mainWindow() const override { return c_.host_.copyWindow(); }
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
        return c_.host_.viewerPhotos().size();
    }
    std::optional<std::string> lastDestination() const override { return c_.destination_; }
    bool quiet() const override {
        const KWFileWork work = c_.host_.fileWork();
        // An unset callback counts as not busy; calling an empty std::function would throw.
        auto yes = [](const std::function<bool()>& f) { return f && f(); };
        if (yes(work.batchJobRunning) || yes(work.fileClipboardRunning) || yes(work.copyQueueBusy)) return false;
        auto rename = recoveryStore(KWRecoveryKind::fileRename);
        // An interrupted rename also breaks the quiet, although nothing is running then.
        return !(rename && (rename->running() || rename->interrupted()));
    }
    // The leading :: picks the free function above; without it this member would call itself.
    bool originalsMoveInterrupted() const override { return ::originalsMoveInterrupted(); }
    void acknowledgeInterruptedOperations() override { c_.host_.acknowledgeInterruptedOperations(); }
    // The controller's acceptCopyDestination() clears the root and the planned flag, so both are
    // set after it. The second copyDestinationChanged() lets the markers and the path line follow
    // the final values.
    void acceptCopyDestination(const std::string& folder, const std::optional<std::string>& root, bool planned) override {
        c_.acceptCopyDestination(folder);
        c_.destinationRoot_ = root;
        c_.destinationPlanned_ = planned;
        c_.copyDestinationChanged();
    }
    std::shared_ptr<KWOriginalsHost> originalsHost() override { return c_.host_.originalsHost(); }
    bool folderFilesBusy() const override { return KWFolderFilesBusy(c_.host_.fileWork()); }
    bool hasInterruptedOperations() const override { return c_.host_.hasInterruptedOperations(); }
    void setWorkflowMapping(std::map<std::string, std::string> mapping) override {
        c_.workflowMapping_ = std::move(mapping);
    }
    void copyWorkflowClosed() override {
        c_.host_.setChoosing(false);
        // The sheet is still on the stack that closed it: it goes a turn later.
        std::shared_ptr<KWCopyWorkflow> closing = std::move(workflow);
        // The lambda holds a reference to the workflow while the member is already empty, so
        // activeCopyWorkflow() answers null from here on.
        kw::post_to_main([closing] {});
    }

    KWCopyController& c_;
    std::unique_ptr<KWCopyFeedback> feedback;
    std::shared_ptr<KWCopyWorkflow> workflow;
};

KWCopyController::KWCopyController(KWCopyHost& host, std::shared_ptr<kw::Defaults> defaults)
    : host_(host), defaults_(std::move(defaults)),
      // Until copying answers for itself, the destination line reads the stored folder.
      storedDestination_(std::make_unique<KWStoredCopyDestination>(defaults_)) {}

KWCopyController::~KWCopyController() = default;

// The queue has a width of 1, so copies run one after another. The stored folder is loaded but not
// confirmed: C asks for a folder until one is accepted or restored for a source folder.
void KWCopyController::launch() {
    fileCopyQueue_ = std::make_unique<kw::OperationQueue>(1, kw::QualityOfService::userInitiated, "kw.viewer.copies");
    undoCopies_ = KWReadCopyHistory(defaults_->objectForKey("copiedFiles"));
    destination_ = defaults_->stringForKey("copyDestination");
    destinationConfirmed_ = false;
}

void KWCopyController::connect() {
    if (!impl_) impl_ = std::make_shared<Impl>(*this);
}

KWThumbnailBrowser* KWCopyController::activeBrowser() const {
    if (!host_.browserActive()) return nullptr;
    return host_.attachedBrowser().get();
}

KWCopyFeedback* KWCopyController::transferFeedback() const { return impl_ ? impl_->feedback.get() : nullptr; }

KWCopyWorkflow* KWCopyController::activeCopyWorkflow() const { return impl_ ? impl_->workflow.get() : nullptr; }

const KWCopyDestinationSource* KWCopyController::destinationSource() const {
    if (impl_) return impl_.get();
    return storedDestination_.get();
}

std::string KWCopyController::destinationDisplayText() const {
    return KWDestinationDisplayText(destination_, destinationConfirmed_);
}

void KWCopyController::saveCopyHistory() { defaults_->setObject("copiedFiles", nlohmann::json(undoCopies_)); }

void KWCopyController::stopFeedback() {
    if (impl_ && impl_->feedback) impl_->feedback->stop();
}

bool KWCopyController::copiesQueued() const { return fileCopyQueue_ && fileCopyQueue_->operationCount() > 0; }

void KWCopyController::afterQueuedCopies(std::function<void()> done) {
    // A serial queue: this runs after every copy queued before it.
    if (fileCopyQueue_) {
        // `done` runs on the copy queue here, but on the caller's thread, before this method
        // returns, when there is no queue.
        fileCopyQueue_->addOperation([done = std::move(done)] { done(); });
    } else {
        done();
    }
}

// ---- C -------------------------------------------------------------------------------------

void KWCopyController::copyCurrent() {
    if (!impl_) return;
    // 1. Silent refusals.
    if (host_.choosing()) return;
    if (host_.folderOperationRunning()) return;
    if (renameRunning()) return;
    QWidget* window = host_.copyWindow();
    if (window != nullptr && KWAttachedSheet(window) != nullptr) return;
    // 2. An interrupted operation waits for recovery first.
    if (host_.hasInterruptedOperations()) {
        host_.acknowledgeInterruptedOperations();
        return;
    }
    // 3. The photos.
    std::vector<std::string> photos;
    if (KWThumbnailBrowser* browser = activeBrowser()) {
        photos = browser->selectedFilePaths();
        // Without a selection the photo at the current index is used. The index is signed and is
        // tested for being negative before the cast, which would turn -1 into a huge number.
        const std::ptrdiff_t index = browser->selectedIndex();
        if (photos.empty() && index >= 0 && std::size_t(index) < browser->paths().size())
            photos.push_back(browser->paths()[std::size_t(index)]);
    } else if (const std::string shown = host_.currentPhoto(); !shown.empty()) {
        photos.push_back(shown);
    }
    if (photos.empty()) {
        host_.showNotice("Open a photograph first.");
        return;
    }
    // Undo may be moving a file to the Trash and taking its record away, so no copy starts until
    // undoCopyEnded().
    if (undoing_) {
        host_.showNotice("Finishing Undo\u2026");
        return;
    }
    // 6-7. Copy at once only into a confirmed, usable folder of this shoot.
    const std::string folder = destination_.value_or(std::string());
    const bool exists = isExistingFolder(folder);
    const std::string photoFolder = folderOf(photos.front());
    const auto root = KWWorkflowRoot(photoFolder, KWWorkflowSuffixes(*defaults_), nullptr);
    // A planned folder may still be missing, since KWRunOneKeyCopy() makes it. A stored root has
    // to equal the root of the first photo, so a folder chosen for one shoot is not used for
    // another; no stored root means no such test. Photos in /s/raw with the destination /s/raw
    // fail the photoFolder test, and the sheet opens instead.
    const bool atOnce = destinationConfirmed_ && !folder.empty() && (exists || destinationPlanned_) &&
                        (!destinationRoot_ || destinationRoot_ == root) && photoFolder != folder &&
                        !originalsMoveInterrupted();
    const QPointer<KWCopyController> self(this);
    if (atOnce) {
        // Stays up until the answer arrives, so that a second C in between is refused at the top.
        host_.setChoosing(true);
        KWPrepareOriginals(host_.originalsHost(), photos, window,
                           [self, folder](std::optional<std::vector<std::string>> prepared) {
            if (!self) return;
            self->host_.setChoosing(false);
            // A question closed without a choice, or a move that failed, copies nothing.
            if (!prepared) return;
            for (const auto& photo : *prepared) self->copySource(photo, folder);
        });
        return;
    }
    requestCopyDestination(true, [self, photos](const std::string& chosen) {
        // The paths were collected before the sheet opened. workflowMapping_, which the sheet
        // sets, says where each photo is now; one without an entry keeps its path.
        if (!self) return;
        for (const auto& photo : photos) {
            const auto mapped = self->workflowMapping_.find(photo);
            self->copySource(mapped == self->workflowMapping_.end() ? photo : mapped->second, chosen);
        }
    });
}

void KWCopyController::copySource(const std::string& photo, const std::string& folder) {
    if (!impl_ || !fileCopyQueue_) return;
    // One photo may be on its way to two folders at once, but not twice to the same one: photo and
    // folder together make the key, which copyFinished() removes.
    const std::string key = photo + "\n" + folder;
    if (copyingKeys_.count(key)) {
        host_.showNotice("This photograph is already being copied\u2026");
        return;
    }
    copyingKeys_.insert(key);
    if (!impl_->feedback) impl_->feedback = std::make_unique<KWCopyFeedback>(*impl_);
    std::shared_ptr<KWCopyFeedbackEntry> entry = impl_->feedback->begin(photo, folder);
    host_.showNotice("Copying " + fileNameOf(photo));

    // The list is taken now, because the job runs on the queue and must not ask widgets there. The
    // job therefore works with the list as it was when the copy was asked for.
    std::vector<std::string> family;
    if (KWThumbnailBrowser* browser = activeBrowser()) family = browser->paths();
    else family = host_.viewerPhotos();

    const QPointer<KWCopyController> self(this);
    fileCopyQueue_->addOperation([self, photo, folder, family = std::move(family), key, entry] {
        KWOneKeyCopyOutcome outcome = KWRunOneKeyCopy(photo, folder, family);
        // `self` is only carried through the job and first read on the main queue, where the
        // controller cannot be destroyed between the test and the call.
        kw::post_to_main([self, outcome = std::move(outcome), folder, key, entry] {
            if (self) self->copyFinished(outcome, folder, key, entry);
        });
    });
}

void KWCopyController::copyFinished(const KWOneKeyCopyOutcome& outcome, const std::string& folder,
                                    const std::string& key, const std::shared_ptr<KWCopyFeedbackEntry>& entry) {
    // The key has to go for each status, failures too: while one is left, undoCopy() refuses and
    // the same copy cannot be asked for again.
    copyingKeys_.erase(key);
    // With status 0 or 1 a file lies in the folder, so the folder is no longer just planned.
    if (outcome.status == 0 || outcome.status == 1) destinationPlanned_ = false;
    if (nlohmann::json record = KWCopyRecordFor(outcome, folder); !record.is_null()) {
        KWAddCopyRecord(undoCopies_, std::move(record));
        saveCopyHistory();
    }
    if (outcome.status == 2) {
        host_.showNotice("Copy failed: " + outcome.message + ". V to change folder.");
    } else {
        // For status 1 the && stops before the marks are touched, so a file that was already there
        // keeps its own.
        if (outcome.status == 0 && !KWSelectionMarks::shared().inheritMarksFrom(outcome.source, outcome.finalPath))
            std::fprintf(stderr, "Velmor Select could not save inherited photograph marks.\n");
        // The folder may have changed while the copy ran, and copied_ speaks only for the present
        // one. The aliases are marked at once; the refresh below then checks the whole set against
        // the disk.
        if (!outcome.stamp.is_null() && destination_ && *destination_ == folder)
            copied_.insert(outcome.aliases.begin(), outcome.aliases.end());
        host_.showNotice(std::string(outcome.status == 0 ? "\u2713 Copied" : "Already present:") + " " +
                         fileNameOf(outcome.source));
    }
    refreshThumbnailCopyMarkers();
    host_.redrawPhotoView();
    if (impl_ && impl_->feedback) impl_->feedback->complete(entry, outcome.status, outcome.message);
}

// ---- Markers --------------------------------------------------------------------------------

void KWCopyController::refreshCopyMarker() {
    if (!impl_) return;
    // The shown photo is checked at once, on this thread and against the disk; the others follow
    // from the background pass that refreshThumbnailCopyMarkers() starts.
    const std::string photo = host_.currentPhoto();
    copied_.erase(photo);
    if (!photo.empty() && destination_ && KWHasValidCopy(undoCopies_, photo, *destination_)) copied_.insert(photo);
    host_.redrawPhotoView();
    refreshThumbnailCopyMarkers();
}

void KWCopyController::refreshThumbnailCopyMarkers() {
    if (!impl_) return;
    if (impl_->feedback) impl_->feedback->refresh();
    // Numbers this pass so that an older one cannot overwrite it: when pass 8 starts while 7 still
    // reads stamps, 7 finds the counter at 8 and drops its result. It is raised before the return
    // below, so a pass in flight is also void once no browser is active.
    const std::uint64_t generation = ++copyMarkerGeneration_;
    KWThumbnailBrowser* active = activeBrowser();
    if (active == nullptr) return;
    if (KWThumbnailGrid* grid = active->grid()) grid->update();
    const std::string folder = destination_.value_or(std::string());
    // The job reads its own copy, as undoCopies_ may change on the main queue meanwhile.
    std::vector<nlohmann::json> records = undoCopies_;
    const std::weak_ptr<KWThumbnailBrowser> browser = host_.attachedBrowser();
    const QPointer<KWCopyController> self(this);
    kw::global_queue(kw::QualityOfService::utility)
        .addOperation([self, browser, generation, folder, records = std::move(records)] {
            std::set<std::string> copied = folder.empty() ? std::set<std::string>() : KWValidCopiedSources(records, folder);
            kw::post_to_main([self, browser, generation, copied = std::move(copied)] {
                if (!self || self->copyMarkerGeneration_ != generation) return;
                auto shown = browser.lock();
                if (!shown || shown != self->host_.attachedBrowser() || !self->host_.browserActive()) return;
                // An equal set ends here, which spares the filter, the grid and the photo view a
                // needless update.
                if (copied == self->copied_) return;
                self->copied_ = copied;
                shown->refreshMarksFilter();
                if (KWThumbnailGrid* grid = shown->grid()) grid->update();
                self->host_.redrawPhotoView();
            });
        });
}

void KWCopyController::remapCopyHistory(const std::map<std::string, std::string>& mapping) {
    if (!impl_ || mapping.empty()) return;
    undoCopies_ = KWRemapCopyRecords(undoCopies_, mapping);
    saveCopyHistory();
    // The marker set follows the same names, so renamed photos keep their mark without waiting for
    // a new pass.
    std::set<std::string> remapped;
    for (const auto& path : copied_) {
        const auto found = mapping.find(path);
        remapped.insert(found == mapping.end() ? path : found->second);
    }
    copied_ = std::move(remapped);
}

void KWCopyController::remapFolders(const std::function<std::string(const std::string&)>& remap) {
    // The folder and its root move together, because copyCurrent() compares the root with that of
    // the photos; after a rename an old root would no longer match and C would open the sheet.
    if (destination_) destination_ = remap(*destination_);
    if (destinationRoot_) destinationRoot_ = remap(*destinationRoot_);
    if (impl_) {
        undoCopies_ = KWRemapCopyRecordFolders(undoCopies_, remap);
        saveCopyHistory();
    }
}

void KWCopyController::forgetDeletedCopies(const std::set<std::string>& removed) {
    // Only the list in memory changes here; the stored history follows with the next
    // saveCopyHistory(). A record without a string target is kept.
    std::erase_if(undoCopies_, [&](const nlohmann::json& record) {
        return record.is_object() && record.contains("target") && record["target"].is_string() &&
               removed.count(record["target"].get<std::string>()) != 0;
    });
}

// ---- Z -------------------------------------------------------------------------------------

void KWCopyController::undoCopy() {
    if (!impl_) return;
    if (KWDeletionWorkInProgress() || undoing_ || renameRunning()) return;
    // A copy in flight has no record yet, so Undo could pick an older one of the same photo.
    if (!copyingKeys_.empty()) {
        host_.showNotice("Wait for the current copies to finish, then press Z.");
        return;
    }
    std::string photo = host_.currentPhoto();
    if (KWThumbnailBrowser* browser = activeBrowser()) {
        const std::ptrdiff_t index = browser->selectedIndex();
        if (index >= 0 && std::size_t(index) < browser->paths().size()) photo = browser->paths()[std::size_t(index)];
    }
    const std::string folder = destination_.value_or(std::string());
    const auto found = KWNewestCopyRecord(undoCopies_, photo, folder);
    if (photo.empty() || !found) {
        host_.showNotice("This photo has no tracked copy in the selected folder.");
        return;
    }
    // A copy rather than the index or a reference: the list can change while the alert is open or
    // the Trash works.
    const nlohmann::json record = undoCopies_[*found];
    const std::string target = record.value("target", std::string());
    const std::string source = record.value("source", std::string());
    const nlohmann::json targetStamp = KWCopyStamp(target);
    const nlohmann::json sourceStamp = KWCopyStamp(source);
    // Two paths can name one file, for example through a hard link, so device and inode are
    // compared as well; that takes both stamps.
    const bool isOriginal = target == source || (!targetStamp.is_null() && !sourceStamp.is_null() &&
                                                 targetStamp["device"] == sourceStamp["device"] &&
                                                 targetStamp["inode"] == sourceStamp["inode"]);
    if (isOriginal || !KWStampsEqual(record.value("stamp", nlohmann::json()), targetStamp)) {
        refreshCopyMarker();
        host_.showNotice("The copy was changed or moved. Undo left it untouched.");
        return;
    }
    // Set before anything can wait. Each way on from here ends in undoCopyEnded(); one that did
    // not would leave C and Z refused.
    undoing_ = true;
    if (!KWLightroomReferencesCopy(target)) {
        recycleCopyRecord(record);
        return;
    }
    const QPointer<KWCopyController> self(this);
    const bool asked = KWBeginAlert(host_.copyWindow(), "Lightroom Classic may be using this copy",
                                    "Moving it to the Trash can leave a missing photograph in the Lightroom Classic catalog.",
                                    {"Keep Copy", "Move to Trash"}, [self, record](int response) {
                                        if (!self) return;
                                        // firstButton + 1 is the second button, "Move to Trash".
                                        // The record is checked again, since the file may have
                                        // changed while the question was open.
                                        if (response == KWModalResponse::firstButton + 1 &&
                                            KWCopyRecordIntact(record)) {
                                            self->recycleCopyRecord(record);
                                            return;
                                        }
                                        self->undoCopyEnded();
                                    });
    // Without an alert no answer will come, so the undo ends here and the copy stays.
    if (!asked) undoCopyEnded();
}

void KWCopyController::undoCopyEnded() {
    undoing_ = false;
    host_.copyUndoEnded();
}

void KWCopyController::recycleCopyRecord(const nlohmann::json& record) {
    const std::string target = record.value("target", std::string());
    const QPointer<KWCopyController> self(this);
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([self, record, target] {
        // Runs off the main queue. The value is empty on success and holds the error text
        // otherwise.
        std::optional<QString> failure = KWMoveToTrash(QFile::decodeName(QByteArray::fromStdString(target)));
        kw::post_to_main([self, record, target, failure] {
            if (!self) return;
            if (failure) {
                // The record stays in the history, so Z can be tried again.
                self->host_.showNotice("Could not move the copy to Trash: " + failure->toStdString());
                self->undoCopyEnded();
                return;
            }
            auto& records = self->undoCopies_;
            // Looked up by value, because positions may have shifted while the Trash worked; a
            // record that is already gone is no error.
            if (auto it = std::find(records.begin(), records.end(), record); it != records.end()) records.erase(it);
            const std::string folder = record.value("destination", std::string());
            const auto sources = KWCopyRecordSources(record);
            if (self->impl_ && self->impl_->feedback)
                for (const auto& source : sources) self->impl_->feedback->remove(source, folder);
            self->saveCopyHistory();
            // The feedback above is removed under the record's own folder. The markers lose the
            // photos only when that folder is still the chosen one.
            if (self->destination_ && *self->destination_ == folder)
                for (const auto& source : sources) self->copied_.erase(source);
            self->host_.copiedPhotosRemoved();
            self->host_.showNotice("Undone: " + fileNameOf(target) + " moved to Trash. Original kept.");
            // Checks the shown photo again, since another record may still give it a valid copy.
            // undoCopyEnded() comes last, when the history and the markers are settled.
            self->refreshCopyMarker();
            self->undoCopyEnded();
        });
    });
}

// ---- The copy folder ------------------------------------------------------------------------

void KWCopyController::restoreCopyDestinationForFolder(const std::string& folder) {
    if (!impl_ || folder.empty()) return;
    // A remembered folder counts as confirmed, so C can copy without asking. Without one, the
    // present folder stays but has to be confirmed again, unless it was planned: then folder, root
    // and flags are left alone.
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

void KWCopyController::acceptCopyDestination(const std::string& folder) {
    if (!impl_) return;
    destination_ = folder;
    destinationPlanned_ = false;
    destinationRoot_.reset();
    destinationConfirmed_ = true;
    // Stored twice: here as the folder the next launch() loads, and below under the source folder
    // for restoreCopyDestinationForFolder().
    defaults_->setString("copyDestination", folder);
    // The browser's folder is preferred and the shown photo's folder fills in. With neither,
    // `source` stays empty and nothing is remembered for it.
    std::string source;
    if (KWThumbnailBrowser* browser = activeBrowser()) source = browser->currentFolder().value_or("");
    if (const std::string shown = host_.currentPhoto(); source.empty() && !shown.empty()) source = folderOf(shown);
    KWRememberCopyDestination(*defaults_, folder, source);
    copyDestinationChanged();
}

void KWCopyController::copyDestinationChanged() {
    // The old marks belong to another folder or state and go at once; the refresh brings the new
    // ones.
    copied_.clear();
    refreshCopyMarker();
    if (const auto browser = host_.attachedBrowser()) browser->updateCopyPath();
    host_.redrawPhotoView();
}

void KWCopyController::requestCopyDestination(bool, std::function<void(const std::string&)> completion) {
    if (!impl_) return;
    // Each refusal in this method returns without calling `completion`, so callers must not count
    // on it.
    if (host_.hasInterruptedOperations()) {
        host_.acknowledgeInterruptedOperations();
        return;
    }
    host_.hidePhotoInspector();
    QWidget* window = host_.copyWindow();
    if (host_.choosing() || (window != nullptr && KWAttachedSheet(window) != nullptr)) return;
    host_.setChoosing(true);
    // Stored before show(), so that the workflow is in place when it closes and
    // copyWorkflowClosed() moves it out.
    impl_->workflow = std::make_shared<KWCopyWorkflow>(*impl_, std::move(completion));
    impl_->workflow->show();
}

void KWCopyController::chooseDestination() {
    const QPointer<KWCopyController> self(this);
    requestCopyDestination(false, [self](const std::string& folder) {
        if (self) self->host_.showNotice("Folder: " + folder + ". Press C to copy.");
    });
}
