// Throwing a draft away: the draft is saved as "cancelling" first, so the cancellation
// survives a restart; running work is stopped; whatever reached the service is purged there;
// only then the draft folder, its folder memory and its password go, and the wizard closes.

#include "gallery/delivery/KWGalleryDelivery.h"
#include "gallery/delivery/KWGalleryRemote.h"
#include "gallery/prep/KWGalleryStorage.h"
#include "gallery/prep/preparation/KWGalleryPreparation.h"
#include "gallery/service/KWGallerySecrets.h"
#include "gallery/wizard/KWGalleryHandOff.h"
#include "platform/foundation/defaults.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace {

// The "owner_id" of the draft's publication record, or "" when there is none or it is not
// a JSON object with that string.
std::string publicationOwner(const std::string& recordPath) {
    std::ifstream in(recordPath, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    // With exceptions switched off, malformed text yields a discarded value, which is not an
    // object and so ends as "" below.
    const nlohmann::json record = nlohmann::json::parse(text.str(), nullptr, false);
    if (!record.is_object()) return {};
    auto it = record.find("owner_id");
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool regularFileAt(const std::string& path) {
    // stat follows links, so a link to a regular file counts, while a folder or a dangling link
    // does not.
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

KWGalleryRemoteContext KWGalleryHandOff::remoteContext() const {
    KWGalleryRemoteContext context;
    context.account = account_;
    context.clock = clock_;
    context.pollInterval = pollInterval_;
    context.pollLimit = pollLimit_;
    return context;
}

// Marks the draft and asks running work to stop, but removes nothing itself; the purge and the
// removal wait for finishCancellation, which holds back until that work has ended.
void KWGalleryHandOff::cancelPreparation() {
    if (state_.cancellingRemote) return;
    // On a repeated cancel discardWhenStopped is already set, so the store is skipped and the call
    // serves as a retry.
    if (!state_.discardWhenStopped && !host_.store()) return;
    // The other wishes tied to a stop are dropped, so that the stop ahead leads to the discard
    // alone.
    state_.publishWhenPrepared = false;
    state_.backWhenStopped = false;
    state_.closeWhenStopped = false;
    state_.quitWhenStopped = false;

    state_.draft.setDeliveryState("cancelling");
    state_.draft.setDeliveryError(KWGalleryHandOffText::cancellationPending);
    if (!state_.draft.directory().empty()) {
        // When the mark cannot be saved, the method ends before discardWhenStopped is set on a
        // first attempt and before any work is stopped.
        if (auto saved = state_.draft.save(); !saved) {
            host_.showError(saved.error().message);
            return;
        }
    }
    state_.discardWhenStopped = true;
    // finishCancellation refuses to run while an error is kept, so clearing it here is what lets a
    // retry through.
    state_.cancellationError.clear();
    state_.step = KWGalleryStepReviewUpload;

    if (jobRunning()) {
        // Set before cancel(), so that the choice is already in force when the job stops.
        job_->setDiscardOnCancel(false);
        job_->cancel();
    }
    // Either condition alone would hold finishCancellation back, so either one is enough to ask
    // for the pause.
    if (state_.uploading || runningDelivery_) pauseUpload();
    if (state_.signingIn) {
        cancelAccountConnection(true);
        state_.signingIn = false;
    }
    host_.refresh();
}

// Can be called repeatedly: it returns without effect until a discard is wanted, no purge is in
// flight, no error is kept, and upload, job, delivery and sign-in have all ended. It then either
// discards at once or starts one purge, whose answer only updates the state; a later call does the
// discard.
void KWGalleryHandOff::finishCancellation() {
    if (!state_.discardWhenStopped || state_.cancellingRemote || !state_.cancellationError.empty()) return;
    if (state_.uploading || jobRunning() || runningDelivery_ || state_.signingIn) return;
    const std::string folder = state_.draft.directory();
    const std::string record = folder.empty() ? std::string() : folder + "/" + KWGalleryPublicationFileName();
    // A service id, a published link or a publication record on disk each hint that the service
    // may hold something. A draft with no id and no link but with a record file therefore still
    // goes through the purge.
    if (state_.draft.serverID().empty() && state_.publishedURL.empty() && !regularFileAt(record))
        return discardAndClose();
    // The purge was already confirmed, so the service is not asked a second time.
    if (state_.serverCancelled) return discardAndClose();

    // The draft's own account comes first and the record is read only as a fallback; the owner may
    // still be empty when it is passed on.
    std::string owner = state_.draft.accountID();
    if (owner.empty()) owner = publicationOwner(record);
    // Raised before the request goes out, so that neither this method nor cancelPreparation can
    // start over while the answer is pending.
    state_.cancellingRemote = true;
    host_.refresh();

    const std::string identifier = state_.draft.identifier();
    // The callback holds only a weak reference, so an answer that arrives after this object is
    // gone finds no owner and is ignored.
    std::weak_ptr<Life> weak = life_;
    KWGalleryRemote::discardRemoteDraft(
        identifier, owner,
        [weak, identifier](std::optional<nlohmann::json> result, std::optional<KWError> error) {
            auto life = weak.lock();
            if (!life || !life->owner) return;
            KWGalleryHandOff& self = *life->owner;
            KWGalleryPanelState& state = self.state_;
            // The panel may hold another draft by now; an answer for the earlier one must not
            // touch its flags.
            if (state.draft.identifier() != identifier) return;
            state.cancellingRemote = false;
            // Only an object whose status is exactly "purged" counts. No result, an error, or a
            // status such as "pending" keeps the draft.
            const bool purged = !error && result && result->is_object() && result->value("status", "") == "purged";
            if (!purged) {
                const std::string reason =
                    error ? error->message : std::string(KWGalleryHandOffText::removalUnconfirmed);
                state.cancellationError =
                    reason + " Choose Cancel to retry. Your draft is kept until server removal is confirmed.";
            } else {
                // Set before the save, so that if the save fails, a retry goes straight to the
                // local removal instead of purging again.
                state.serverCancelled = true;
                state.draft.setPublishedURL("");
                state.publishedURL.clear();
                state.draft.setDeliveryState("cancelled");
                state.draft.setDeliveryError("");
                if (auto saved = state.draft.save(); !saved) state.cancellationError = saved.error().message;
            }
            self.host_.refresh();
        },
        remoteContext());
}

void KWGalleryHandOff::discardAndClose() {
    // The folder goes first: if that fails, the folder memory, the password and the panel state
    // are still untouched and the cancel can be repeated.
    if (auto removed = KWGalleryStorage::discardDraft(state_.draft); !removed) {
        state_.cancellationError = removed.error().message.empty() ? std::string(KWGalleryHandOffText::draftNotRemoved)
                                                                   : removed.error().message;
        host_.refresh();
        return;
    }
    const std::string folder = state_.draft.directory();
    auto defaults = kw::Defaults::standard();
    if (!folder.empty()) {
        // The loop walks a copy of the defaults, so removing keys does not disturb it. Entries are
        // matched by value, because the key names the photo folder while the value is the draft
        // folder. Keys starting "GalleryPublishedFolder:" do not match the prefix, so the memory
        // of a published gallery stays.
        const nlohmann::json all = defaults->dictionaryRepresentation();
        if (all.is_object())
            for (auto it = all.begin(); it != all.end(); ++it)
                if (it.key().rfind("GalleryFolder:", 0) == 0 && it.value().is_string() &&
                    it.value().get<std::string>() == folder)
                    defaults->removeObjectForKey(it.key());
    }
    // The password is a secret of this draft alone: one that stays behind is reported, so the
    // photographer knows a copy of it is still kept on this computer.
    const auto secretRemoved = KWGallerySecretSave("gallery-password:" + state_.draft.identifier(), std::nullopt);

    detachJob();
    if (delivery_) {
        // Handlers and draft pointer are cleared before the reference is dropped, so a delivery
        // object still held elsewhere has none of them left to use.
        delivery_->setProgress({});
        delivery_->setTransferProgress({});
        delivery_->setFinished({});
        delivery_->setDraft(nullptr);
        delivery_.reset();
    }
    state_.uploadState = nlohmann::json::object();

    // Must follow the removals above, which still need the old draft's directory and identifier.
    state_.draft = KWGalleryDraft();
    state_.uploadError.clear();
    state_.uploadPhase.clear();
    state_.publishedURL.clear();
    state_.uploadedBytes = 0;
    state_.totalUploadBytes = 0;
    state_.workflowProgress = 0;
    state_.skipped = 0;
    state_.step = KWGalleryStepPhotos;
    state_.uploading = false;

    // These flags must not outlive the draft. With discardWhenStopped left set, finishCancellation
    // would discard the next unpublished draft at once; with serverCancelled left set, it would
    // skip that draft's purge.
    state_.discardWhenStopped = false;
    state_.cancellingRemote = false;
    state_.serverCancelled = false;
    state_.cancellationError.clear();
    state_.backWhenStopped = false;
    state_.publishWhenPrepared = false;

    if (!secretRemoved) {
        // The window stays so that the report is seen; the draft itself is gone.
        host_.refresh();
        host_.showError(std::string(KWGalleryHandOffText::passwordNotRemoved) + " " + secretRemoved.error().message);
        return;
    }
    state_.presenting = false;
    host_.closeAfterDiscard();
}
