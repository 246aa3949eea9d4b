/*
 * Takes a draft from the press of Upload to a live gallery link. A run signs in, checks the
 * account on a background queue, prepares the photos if needed, then starts a delivery whose
 * reports come back as callbacks. Every outcome is written into the panel state and the draft, and
 * the host is asked to refresh. `delivery_` is the delivery the wizard currently shows, while
 * `runningDelivery_` is the one actually sending, and the two can differ after a detach. Callbacks
 * from earlier runs are recognised by comparing these pointers and ignored.
 */
#include "gallery/wizard/KWGalleryHandOff.h"

#include "gallery/delivery/KWGalleryDelivery.h"
#include "gallery/prep/KWGalleryArchive.h"
#include "gallery/prep/preparation/KWGalleryPreparation.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/wizard/KWGalleryNavigation.h"
#include "gallery/service/KWGallerySecrets.h"
#include "gallery/service/KWGalleryURL.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

// A missing key, a null or another type reads as an empty string, so an odd service reply does not
// throw here.
std::string stringMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Negative numbers and other types read as 0, and fractions are cut off: 12.9 gives 12.
std::uint64_t unsignedMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return 0;
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) return it->get<std::int64_t>() > 0 ? std::uint64_t(it->get<std::int64_t>()) : 0;
    if (it->is_number_float()) return it->get<double>() > 0 ? std::uint64_t(it->get<double>()) : 0;
    return 0;
}

// True for a directory as well as a file; a path that cannot be examined counts as missing.
bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string isoNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

// ---- Rules ---------------------------------------------------------------------------------

bool KWGalleryIsClearedReadinessMessage(const std::string& text) {
    // The match is exact, down to the curly apostrophe, so a message that differs by one character
    // is kept as a real error.
    return text == "This account is not ready to accept print orders yet. You can upload a gallery for viewing and "
                   "downloading now." ||
           text == "Print sales aren\u2019t ready for this account. Edit gallery options to turn off print sales, or "
                   "finish setup in My Prices." ||
           text == "Complete sales setup in My Prices, or turn off print sales for this gallery.";
}

// The checks run in a fixed order: request error, stop request, missing account, other owner,
// missing permission, photo limit. The first that applies decides. A refusal fills in only a
// message or an error and leaves the outcome at its default.
KWGalleryAccountDecision KWGalleryDecideAccount(const std::optional<nlohmann::json>& me,
                                                const std::optional<nlohmann::json>& capabilities,
                                                const std::optional<KWError>& firstError, bool stopRequested,
                                                const std::string& draftAccountID, std::size_t assetCount) {
    using Outcome = KWGalleryAccountDecision::Outcome;
    KWGalleryAccountDecision decision;
    if (firstError) {
        // A pause cancels the check's requests; it ends the run as paused, not as a failure.
        if (stopRequested || firstError->is(KWGalleryOnlineErrorDomain, KWGalleryCode::cancelled)) {
            decision.outcome = Outcome::paused;
            decision.message = KWGalleryHandOffText::publishingPaused;
            return decision;
        }
        decision.error = firstError;
        return decision;
    }
    if (stopRequested) {
        decision.outcome = Outcome::paused;
        decision.message = KWGalleryHandOffText::publishingPaused;
        return decision;
    }
    // A missing reply becomes an empty object, which has no `user_id` and ends as the no-account
    // refusal.
    const nlohmann::json reply = me.value_or(nlohmann::json::object());
    const std::string userID = stringMember(reply, "user_id");
    nlohmann::json granted = nlohmann::json::object();
    if (auto it = reply.find("capabilities"); reply.is_object() && it != reply.end() && it->is_object()) granted = *it;
    if (userID.empty()) {
        decision.message = KWGalleryHandOffText::noAccount;
        return decision;
    }
    if (!draftAccountID.empty() && draftAccountID != userID) {
        decision.message = KWGalleryHandOffText::otherOwner;
        return decision;
    }
    // Only an explicit false refuses; an absent or non-boolean permission lets the run continue.
    if (auto it = granted.find("publish_galleries"); it != granted.end() && it->is_boolean() && !it->get<bool>()) {
        decision.message = KWGalleryHandOffText::cannotPublish;
        return decision;
    }
    // An absent limit reads as 0, so a draft with at least one photo is then refused.
    const std::uint64_t limit = unsignedMember(capabilities.value_or(nlohmann::json::object()), "max_assets_per_gallery");
    if (assetCount > limit) {
        decision.message = KWGalleryHandOffText::tooManyPhotos;
        return decision;
    }
    decision.outcome = Outcome::publish;
    decision.userID = userID;
    return decision;
}

// The shown bytes do not go back while the total stays the same. With 600 of 1000 shown, a late
// report of 550 keeps 600; if the total drops to 500, the figure is capped at 500. A total of 0
// means not known yet and changes nothing.
void KWGalleryApplyByteProgress(KWGalleryPanelState& state, std::uint64_t completed, std::uint64_t total) {
    if (total == 0) return;
    state.totalUploadBytes = total;
    state.uploadedBytes = std::min(std::max(state.uploadedBytes, completed), total);
}

// Everything comes from the new report except the two completed counts, which keep the higher
// value: 8 shown and 5 reported stays 8. Keys that are missing from the new report are dropped,
// apart from these two.
nlohmann::json KWGalleryMergedTransfer(const nlohmann::json& previous, const nlohmann::json& reported) {
    nlohmann::json merged = reported.is_object() ? reported : nlohmann::json::object();
    for (const char* key : {"preview_completed", "archive_completed"}) {
        const std::uint64_t shown = unsignedMember(previous, key);
        const std::uint64_t now = unsignedMember(merged, key);
        merged[key] = std::max(shown, now);
    }
    return merged;
}

// Service and request lines appear only when the error carries them, so the shortest text is a
// message and a code.
std::string KWGalleryDeliveryErrorDetails(const KWError& error) {
    std::string text = error.message.empty() ? std::string(KWGalleryHandOffText::uploadCouldNotContinue) : error.message;
    text += "\n\nCode: " + std::to_string(error.code);
    if (error.serviceCode) text += "\nService: " + *error.serviceCode;
    if (error.path) text += "\nRequest: " + *error.path;
    return text;
}

// Both parts are percent-encoded, so neither can add a path segment of its own. An ID of the wrong
// form or an empty action gives no path at all.
std::optional<std::string> KWGalleryGalleryPath(const std::string& galleryID, const std::string& action) {
    if (!KWGalleryIsServiceGalleryID(galleryID) || action.empty()) return std::nullopt;
    return "/galleries/" + KWPercentEncoded(galleryID) + "/" + KWPercentEncoded(action);
}

KWGalleryStopAnswer KWGalleryStopAnswerFor(const KWGalleryPanelState& state) {
    return state.uploading || state.preparing ? KWGalleryStopAnswer::whenStopped : KWGalleryStopAnswer::now;
}

// ---- The controller ------------------------------------------------------------------------

KWGalleryHandOff::KWGalleryHandOff(KWGalleryPanelState& state, KWGalleryHandOffHost& host)
    : state_(state), host_(host), life_(std::make_shared<Life>()) {
    // Callbacks hold this block weakly and reach the controller through `owner`. The destructor
    // clears it, so a callback arriving later finds null and returns.
    life_->owner = this;
}

// The owner is cleared first, then the callbacks, and the pause comes last, so nothing the pause
// sets off is reported to an object being destroyed. `detachDelivery` leaves a running delivery's
// callbacks in place, which is why they are removed here.
KWGalleryHandOff::~KWGalleryHandOff() {
    life_->owner = nullptr;
    detachJob();
    detachDelivery();
    if (runningDelivery_) {
        runningDelivery_->setProgress({});
        runningDelivery_->setTransferProgress({});
        runningDelivery_->setFinished({});
        runningDelivery_->pause();
    }
}

std::shared_ptr<KWGalleryDraft> KWGalleryHandOff::sharedDraft() {
    // The state's draft lives as long as the panel; the preparation and the delivery are
    // detached from it before it is replaced, so a non-owning handle is enough.
    return std::shared_ptr<KWGalleryDraft>(std::shared_ptr<KWGalleryDraft>(), &state_.draft);
}

bool KWGalleryHandOff::jobRunning() const { return job_ && job_->running(); }

// Copies the job's figures into the state so that the widgets need not know the job; without a job
// they read as idle and zero.
void KWGalleryHandOff::syncPreparing() {
    state_.preparing = jobRunning();
    state_.preparationCompleted = job_ ? unsigned(job_->completed()) : 0;
    state_.preparationPhase = job_ ? job_->phase() : std::string();
}

void KWGalleryHandOff::detachJob() {
    if (!job_) return;
    job_->setChanged({});
    job_->setPreviewsReady({});
    if (!job_->running()) job_->setDraft(nullptr);
    job_.reset();
    state_.preparing = false;
}

// A delivery that is still sending keeps its callbacks. Its end report must still reach
// `finishDelivery`, which frees `runningDelivery_` and so allows the next run.
void KWGalleryHandOff::detachDelivery() {
    if (!delivery_) return;
    if (delivery_ != runningDelivery_) {
        delivery_->setProgress({});
        delivery_->setTransferProgress({});
        delivery_->setFinished({});
        delivery_->setDraft(nullptr);
    }
    delivery_.reset();
}

// Preparation.
void KWGalleryHandOff::startPreparation() {
    // One preparation at a time; a second call while one runs leaves that run and the state
    // untouched.
    if (jobRunning()) return;
    state_.closeWhenStopped = false;
    state_.quitWhenStopped = false;
    state_.publishedURL.clear();
    state_.draft.setDeliveryState("local");
    state_.draft.setProfile(KWGalleryProfileCurrent);
    state_.draft.setPublishedURL("");
    state_.draft.setDeliveryError("");

    detachJob();
    job_ = KWGalleryPreparation::make();
    job_->setDraft(sharedDraft());
    // The job stores these callbacks, so a strong pointer to the job inside them would keep it
    // alive through itself.
    std::weak_ptr<Life> weak = life_;
    std::weak_ptr<KWGalleryPreparation> weakJob = job_;
    job_->setChanged([weak, weakJob] {
        auto life = weak.lock();
        if (!life || !life->owner) return;
        KWGalleryHandOff& self = *life->owner;
        // A report from a job that has since been replaced must not alter the state of the new
        // one.
        if (self.job_ != weakJob.lock()) return;
        self.syncPreparing();
        self.host_.refresh();
        KWGalleryPanelState& state = self.state_;
        // The job may end after the user chose to close, quit or discard; the upload then does not
        // start although the photos are ready.
        if (!self.jobRunning() && state.draft.status() == "ready_local" && state.publishWhenPrepared &&
            !state.closeWhenStopped && !state.quitWhenStopped && !state.discardWhenStopped) {
            state.publishWhenPrepared = false;
            self.beginPreparedUpload();
            return;
        }
        self.preparationEndedUnprepared();
    });
    // The upload can start here before the job has ended, since it needs just the previews'
    // manifest and archive on disk. The job itself is handed to the delivery.
    // `publishWhenPrepared` is cleared in `beginPreparedUpload`, so the job's later end does not
    // start a second upload.
    job_->setPreviewsReady([weak, weakJob] {
        auto life = weak.lock();
        if (!life || !life->owner) return;
        KWGalleryHandOff& self = *life->owner;
        if (self.job_ != weakJob.lock()) return;
        const KWGalleryPanelState& state = self.state_;
        if (state.publishWhenPrepared && !state.discardWhenStopped && !state.backWhenStopped &&
            !state.closeWhenStopped && !state.quitWhenStopped)
            self.beginPreparedUpload();
    });
    job_->start();
    syncPreparing();
    host_.refresh();
    // A start that did not begin (a draft without photos) reports nothing.
    preparationEndedUnprepared();
}

void KWGalleryHandOff::preparationEndedUnprepared() {
    // Every way of stopping on purpose (pause, Back, a sidebar jump, close, quit, cancel)
    // clears `publishWhenPrepared` first; still set, the preparation an upload waits for has
    // failed. The run ends there as a failure with the preparation's reason, so the step keeps
    // its transfer face with that reason and Resume instead of falling back to the review as
    // if Upload had never been pressed.
    if (jobRunning() || !state_.publishWhenPrepared || runningDelivery_) return;
    if (state_.draft.status() == "ready_local") return;
    if (state_.closeWhenStopped || state_.quitWhenStopped || state_.discardWhenStopped || state_.backWhenStopped)
        return;
    // Cleared before the failure is shown, so a further change report from the same job does not
    // report the failure again.
    state_.publishWhenPrepared = false;
    const std::string reason = job_ ? job_->message() : std::string();
    showUploadFailure(reason.empty() ? std::string(KWGalleryNotPreparedMessage) : reason);
}

void KWGalleryHandOff::beginPreparedUpload() {
    // One run per draft at a time: a second start while one runs would send the same photos
    // twice and mix both runs' reports.
    if (runningDelivery_ || state_.discardWhenStopped) return;
    const std::string folder = state_.draft.directory();
    // Without both preview files there is nothing to send yet. The flag set here brings the run
    // back to this method once the preparation has produced them.
    if (folder.empty() || !fileExists(folder + "/" + KWGalleryPreviewsManifestName) ||
        !fileExists(folder + "/" + KWGalleryPreviewsArchiveName)) {
        state_.publishWhenPrepared = true;
        startPreparation();
        return;
    }
    state_.publishWhenPrepared = false;
    detachDelivery();
    auto delivery = KWGalleryDelivery::make();
    delivery->setDraft(sharedDraft());
    delivery->setPreparation(job_);
    if (account_) delivery->setAccount(account_);
    if (clock_) delivery->setClock(clock_);
    delivery_ = delivery;
    // Completed counts are merged by their maximum, so figures left from an earlier run would hide
    // the new run's progress.
    state_.uploadState = nlohmann::json::object();

    std::weak_ptr<Life> weak = life_;
    std::weak_ptr<KWGalleryDelivery> weakDelivery = delivery;
    // Progress counts only while this very delivery is the running one. The finished callback does
    // not use this check, because `finishDelivery` makes its own and must also handle a detached
    // run.
    auto current = [weak, weakDelivery]() -> KWGalleryHandOff* {
        auto life = weak.lock();
        if (!life || !life->owner) return nullptr;
        auto running = weakDelivery.lock();
        if (!running || life->owner->runningDelivery_ != running) return nullptr;
        return life->owner;
    };
    delivery->setTransferProgress([current](const nlohmann::json& transfer) {
        if (KWGalleryHandOff* self = current()) self->showTransferProgress(transfer);
    });
    delivery->setProgress([current](std::uint64_t completed, std::uint64_t total, const std::string& message) {
        if (KWGalleryHandOff* self = current()) {
            self->state_.uploadPhase = message;
            self->showUploadProgress(completed, total);
        }
    });
    delivery->setFinished([weak, weakDelivery](std::optional<std::string> link, std::optional<KWError> error) {
        auto life = weak.lock();
        auto running = weakDelivery.lock();
        if (!life || !life->owner || !running) return;
        life->owner->finishDelivery(running, std::move(link), std::move(error));
    });

    std::string password;
    // Adding photos to an existing gallery sends no password. The secret is read before
    // `runningDelivery_` is set, so returning on failure does not leave a run marked as active.
    if (state_.draft.passwordProtected() && !KWGalleryIsAppendMode(state_)) {
        auto secret = KWGallerySecretReadWithError("gallery-password:" + state_.draft.identifier());
        if (!secret) return showUploadFailure(secret.error().message);
        if (!*secret || (*secret)->empty()) return showUploadFailure(KWGalleryHandOffText::passwordUnavailableReturn);
        password = **secret;
    }
    // Set before the start, because `current` drops progress from a delivery that is not
    // registered here.
    runningDelivery_ = delivery;
    showUploadProgress(0, 0);
    delivery->startWithPassword(password, false);
}

void KWGalleryHandOff::finishDelivery(const std::shared_ptr<KWGalleryDelivery>& delivery,
                                      std::optional<std::string> link, std::optional<KWError> error) {
    // A repeated end report finds another or no running delivery and is ignored.
    if (runningDelivery_ != delivery) return;
    runningDelivery_.reset();
    delivery->setProgress({});
    delivery->setTransferProgress({});
    delivery->setFinished({});
    if (delivery_ != delivery) {
        // A detached run (the draft was discarded meanwhile): nothing of it is shown.
        state_.uploading = false;
        host_.refresh();
        return;
    }
    if (state_.discardWhenStopped) {
        state_.uploading = false;
        host_.refresh();
        return;
    }
    if (link) {
        state_.backWhenStopped = false;
        // Expiry and server ID go in before `showPublishedURL`, which saves the draft, so they are
        // saved together with the link.
        state_.draft.setExpiresAt(delivery->expiresAt());
        state_.draft.setServerID(delivery->galleryID());
        // `showPublishedURL` returns false for a bad link and also for a failed save. It clears
        // `uploading` only after accepting the link, so the flag still being set here means the
        // link was refused.
        if (!showPublishedURL(*link) && state_.uploading) {
            // The link was not a gallery link: the run ends as a failure rather than hanging.
            showUploadFailure(KWGalleryOnlineError(KWGalleryText::invalidGalleryResponse).message);
        }
        return;
    }
    // A cancelled run becomes paused, not failed, and keeps its message in the draft.
    if (error && error->is(KWGalleryOnlineErrorDomain, KWGalleryCode::cancelled)) {
        state_.uploading = false;
        state_.draft.setDeliveryState("paused");
        state_.draft.setDeliveryError(error->message);
        (void)host_.store();
        host_.refresh();
        return;
    }
    showDeliveryFailure(error.value_or(KWGalleryOnlineError(KWGalleryCode::transport, "")));
}

// Publishing.
void KWGalleryHandOff::publishGallery() {
    // Any work in progress blocks a new start, including a detached delivery that has not reported
    // its end yet.
    if (state_.uploading || jobRunning() || runningDelivery_ || state_.discardWhenStopped) return;
    state_.uploadState = nlohmann::json::object();
    const std::string identifier = state_.draft.identifier();
    // Password problems are settled before the run changes the step or the progress. A protected
    // gallery needs a readable, non-empty secret; for an unprotected one an old secret is removed,
    // and failing to remove it stops the start.
    if (state_.draft.deliveryState() != "published" && !KWGalleryIsAppendMode(state_)) {
        if (state_.draft.passwordProtected()) {
            auto password = KWGalleryPassword(identifier);
            if (!password || password->empty()) {
                host_.showError(password ? std::string(KWGalleryHandOffText::passwordUnavailable)
                                         : (password.error().message.empty()
                                                ? std::string(KWGalleryHandOffText::passwordUnavailable)
                                                : password.error().message));
                return;
            }
        } else if (auto removed = KWGallerySecretSave("gallery-password:" + identifier, std::nullopt); !removed) {
            host_.showError(removed.error().message);
            return;
        }
    }
    state_.closeWhenStopped = false;
    state_.quitWhenStopped = false;
    // The figures only grow within a run, so they have to be set back here before a new one.
    state_.workflowProgress = 0;
    state_.totalUploadBytes = 0;
    state_.uploadedBytes = 0;
    state_.step = KWGalleryStepReviewUpload;

    detachDelivery();
    auto delivery = KWGalleryDelivery::make();
    if (account_) delivery->setAccount(account_);
    if (clock_) delivery->setClock(clock_);
    // This delivery serves the sign-in and the account check; `beginPreparedUpload` replaces it
    // with a fresh one for the photos.
    delivery_ = delivery;
    const bool partner = partnerSession();
    state_.uploadPhase = partner ? KWGalleryHandOffText::connectingPartner : KWGalleryHandOffText::connectingDevice;
    showUploadProgress(0, 0);

    std::weak_ptr<Life> weak = life_;
    // The identifier and the delivery travel with the callback so that a late sign-in can be
    // matched to the draft and run that asked for it.
    auto completion = [weak, identifier, delivery](std::optional<KWError> error) {
        auto life = weak.lock();
        if (life && life->owner) life->owner->signInFinished(identifier, delivery, std::move(error));
    };
    signIn(partner, completion);
}

void KWGalleryHandOff::signInFinished(const std::string& identifier, const std::shared_ptr<KWGalleryDelivery>& delivery,
                                      std::optional<KWError> error) {
    // An answer for another draft or a replaced delivery is dropped. For a discard of this same
    // run, `uploading` is still cleared, so that the wizard does not stay busy.
    if (state_.draft.identifier() != identifier || delivery_ != delivery || state_.discardWhenStopped) {
        if (state_.discardWhenStopped && delivery_ == delivery) {
            state_.uploading = false;
            host_.refresh();
        }
        return;
    }
    // A pause during sign-in may arrive without an error, so the stop request is checked as well;
    // both cases save the draft as paused.
    if (!error && !delivery->stopRequested()) return checkPublishingAccount();
    state_.uploading = false;
    state_.draft.setDeliveryState("paused");
    state_.draft.setDeliveryError(error && !error->message.empty() ? error->message
                                                                   : std::string(KWGalleryHandOffText::publishingPaused));
    (void)host_.store();
    host_.refresh();
}

void KWGalleryHandOff::checkPublishingAccount() {
    std::shared_ptr<KWGalleryDelivery> delivery = delivery_;
    if (!delivery) return;
    std::weak_ptr<Life> weak = life_;
    // Each call hands back its reply directly, so they run off the main thread. The results are
    // posted back because the state belongs to the main thread.
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([weak, delivery] {
        std::optional<nlohmann::json> me;
        std::optional<nlohmann::json> capabilities;
        std::optional<KWError> error;
        if (auto reply = delivery->call("GET", "/me", std::nullopt, false); reply) {
            // The capabilities are requested only after `/me` succeeded, so there is at most one
            // error to report.
            me = std::move(*reply);
            if (auto caps = delivery->call("GET", "/capabilities", std::nullopt, false); caps) capabilities = std::move(*caps);
            else error = caps.take_error();
        } else {
            error = reply.take_error();
        }
        kw::post_to_main([weak, delivery, me = std::move(me), capabilities = std::move(capabilities),
                          error = std::move(error)] {
            auto life = weak.lock();
            if (!life || !life->owner) return;
            KWGalleryHandOff& self = *life->owner;
            // The run may have been replaced while the requests were under way; its answer then
            // changes nothing.
            if (self.delivery_ != delivery) return;
            KWGalleryPanelState& state = self.state_;
            if (state.discardWhenStopped) {
                state.uploading = false;
                self.host_.refresh();
                return;
            }
            const std::size_t count = state.draft.assets().is_array() ? state.draft.assets().size() : 0;
            KWGalleryAccountDecision decision =
                KWGalleryDecideAccount(me, capabilities, error, delivery->stopRequested(), state.draft.accountID(), count);
            switch (decision.outcome) {
            case KWGalleryAccountDecision::Outcome::paused:
                state.uploading = false;
                state.draft.setDeliveryState("paused");
                state.draft.setDeliveryError(decision.message);
                (void)self.host_.store();
                self.host_.refresh();
                return;
            case KWGalleryAccountDecision::Outcome::failed:
                if (decision.error) self.showDeliveryFailure(*decision.error);
                else self.showUploadFailure(decision.message);
                return;
            case KWGalleryAccountDecision::Outcome::publish: break;
            }
            // `me` holds a value here: the publish outcome requires a user ID that was read from
            // it.
            self.host_.applyAccountProfile(*me);
            state.draft.setAccountID(decision.userID);
            // The account ID must be on disk before photos are sent, since later runs compare it
            // with the signed-in account. A failed save therefore ends the run.
            if (!self.host_.store()) return self.showUploadFailure(KWGalleryHandOffText::draftNotSaved);
            // Cleared so that the next `showUploadProgress` counts as the start of the upload and
            // saves the "uploading" state; during a preparation the wizard shows `preparing`
            // instead.
            state.uploading = false;
            if (state.draft.status() == "ready_local") {
                self.beginPreparedUpload();
            } else {
                state.publishWhenPrepared = true;
                self.startPreparation();
            }
        });
    });
}

// An invalid link returns false before anything is changed. Otherwise the result tells whether the
// draft was saved, and the gallery counts as published either way.
bool KWGalleryHandOff::showPublishedURL(const std::string& url) {
    if (!KWGalleryPublicURL(url)) return false;
    state_.draft.setPublishedURL(url);
    state_.draft.setDeliveryState("published");
    state_.draft.setDeliveryError("");
    // The gallery is live whatever the disk says: the run has ended, so the wizard stops
    // counting as busy and shows the link; the save is tried again until it succeeds.
    state_.uploading = false;
    state_.uploadError.clear();
    state_.publishedURL = url;
    const bool saved = host_.store();
    host_.recordPublishedFolderMapping();
    // An update begun from a session folder is closed here: its pending entry is removed and the
    // time of publishing is stored under a second key for the same folder.
    if (!state_.sessionUpdateDraft.empty() && state_.sessionUpdateDraft == state_.draft.identifier() &&
        KWGalleryIsAppendMode(state_) && !state_.draft.sourceFolder().empty()) {
        auto defaults = kw::Defaults::standard();
        defaults->removeObjectForKey("VSUpdate:" + state_.draft.sourceFolder());
        defaults->setString("VSUpdate:" + state_.draft.sourceFolder() + ":published", isoNow());
    }
    state_.offerInitializedKey.clear();
    state_.offerTextEditedByUser = false;
    state_.invitationStatus.clear();
    state_.step = KWGalleryStepReviewUpload;
    if (!saved) {
        // Remembering which draft is unsaved lets the retry stop once this draft has been saved or
        // another one is open.
        unsavedPublication_ = state_.draft.identifier();
        host_.setStatus(KWGalleryHandOffText::liveNotSaved);
        retryPublishedSave(state_.draft.identifier(), 1);
    } else {
        unsavedPublication_.clear();
    }
    host_.refresh();
    return saved;
}

// Tries again every 5 seconds and gives up after 60 attempts, about 300 seconds in all. Each
// attempt saves the draft directly instead of going through the host's store.
void KWGalleryHandOff::retryPublishedSave(std::string identifier, int attempt) {
    if (attempt > 60) return;
    std::weak_ptr<Life> weak = life_;
    kw::main_queue().postAfter(std::chrono::seconds(5), [weak, identifier, attempt] {
        auto life = weak.lock();
        if (!life || !life->owner) return;
        KWGalleryHandOff& self = *life->owner;
        // Ends the chain when the wizard has moved to another draft or a later publication has
        // been saved, so the wrong draft is not written.
        if (self.unsavedPublication_ != identifier || self.state_.draft.identifier() != identifier) return;
        if (self.state_.draft.save()) {
            self.unsavedPublication_.clear();
            self.host_.setStatus("");
            self.host_.refresh();
            return;
        }
        self.retryPublishedSave(identifier, attempt + 1);
    });
}

// The first call of a run marks the draft as uploading and saves it; later calls find `uploading`
// set and update only the state, so progress reports do not write to disk each time.
void KWGalleryHandOff::showUploadProgress(std::uint64_t completed, std::uint64_t total) {
    if (!state_.uploading) {
        state_.draft.setDeliveryState("uploading");
        state_.draft.setDeliveryError("");
        state_.draft.setPublishedURL("");
        // A failed save leaves the saved draft as it was; the run goes on and is shown as
        // running, so it is never started a second time beside itself.
        (void)host_.store();
    }
    state_.uploading = true;
    state_.uploadError.clear();
    state_.publishedURL.clear();
    state_.step = KWGalleryStepReviewUpload;
    KWGalleryApplyByteProgress(state_, completed, total);
    host_.refresh();
}

void KWGalleryHandOff::showTransferProgress(const nlohmann::json& transfer) {
    state_.uploadState = KWGalleryMergedTransfer(state_.uploadState, transfer);
    host_.refresh();
}

// The same text goes to the state and the draft, so reopening the draft can show the failure
// again. An empty message is replaced by a general one.
void KWGalleryHandOff::showUploadFailure(const std::string& message) {
    state_.uploading = false;
    state_.uploadError = message.empty() ? std::string(KWGalleryHandOffText::uploadFailed) : message;
    state_.draft.setDeliveryState("failed");
    state_.draft.setDeliveryError(state_.uploadError);
    (void)host_.store();
    host_.refresh();
}

void KWGalleryHandOff::showDeliveryFailure(const KWError& error) {
    // Code 412 also marks the draft with a sales conflict and stores a message of its own in place
    // of the service's.
    if (error.code == 412) {
        state_.draft.setSalesConflict(true);
        showUploadFailure(KWGalleryHandOffText::salesConflict);
    } else {
        showUploadFailure(error.message);
    }
    // Written after `showUploadFailure`, which sets `uploadError` itself. The draft thus keeps the
    // short message while the panel holds the full details.
    state_.uploadError = KWGalleryDeliveryErrorDetails(error);
    host_.refresh();
}

void KWGalleryHandOff::showUploadDetails() {
    // After a reopen without details in the state, the message saved with the draft is shown.
    host_.showError(!state_.uploadError.empty() ? state_.uploadError : state_.draft.deliveryError());
}

void KWGalleryHandOff::restoreDelivery() {
    // A cancellation that was under way when the draft was last saved is continued before any
    // upload state is restored.
    if (state_.draft.deliveryState() == "cancelling") return cancelPreparation();
    state_.uploadState = nlohmann::json::object();
    state_.publishedURL = KWGalleryPublicURL(state_.draft.publishedURL()) ? state_.draft.publishedURL() : std::string();
    state_.uploadError = state_.draft.deliveryError();
    // These saved messages no longer count as failures: the error is cleared and the draft becomes
    // paused, so the upload can be resumed.
    if (KWGalleryIsClearedReadinessMessage(state_.draft.deliveryError())) {
        state_.uploadError.clear();
        state_.draft.setDeliveryError("");
        state_.draft.setDeliveryState("paused");
        (void)host_.store();
    }
    // Read after the clearing above, so a draft just changed to paused also opens on Review &
    // Upload.
    const std::string& delivery = state_.draft.deliveryState();
    if (!state_.publishedURL.empty() || delivery == "failed" || delivery == "paused")
        state_.step = KWGalleryStepReviewUpload;
    host_.refresh();
}

void KWGalleryHandOff::pauseUpload() {
    if (delivery_) delivery_->pause();
    // After a detach the sending delivery is no longer `delivery_`, so it has to be paused
    // separately.
    if (runningDelivery_ && runningDelivery_ != delivery_) runningDelivery_->pause();
    cancelAccountConnection(false);
}

void KWGalleryHandOff::toggleUploadPause() {
    const bool preparing = jobRunning();
    // With nothing running the same button resumes, which means a full new start with sign-in and
    // account check.
    if (!state_.uploading && !preparing) {
        publishGallery();
        return;
    }
    // Cleared before the job is paused; otherwise the job's end would be taken for a failed
    // preparation.
    state_.publishWhenPrepared = false;
    if (state_.uploading) pauseUpload();
    if (preparing) job_->pause();
    state_.draft.setDeliveryState("paused");
    (void)host_.store();
    host_.refresh();
}

// Stops the work without saving or refreshing; unlike the toggle, it leaves the draft's delivery
// state alone.
void KWGalleryHandOff::stopRunningWork() {
    state_.publishWhenPrepared = false;
    if (state_.uploading || runningDelivery_) pauseUpload();
    if (jobRunning()) job_->pause();
}

void KWGalleryInstallHandOffActions(KWGalleryPanelActions& actions, KWGalleryHandOff& handOff) {
    // The actions keep a plain pointer, so the controller must outlive every use of them.
    KWGalleryHandOff* target = &handOff;
    actions.retryUpload = [target] { target->publishGallery(); };
    actions.pauseUpload = [target] { target->pauseUpload(); };
    actions.pausePreparation = [target] {
        // A job may not exist yet or may already have ended, so both are checked at the moment of
        // the click.
        if (target->job() && target->job()->running()) target->job()->pause();
    };
    actions.cancelPreparation = [target] { target->cancelPreparation(); };
    actions.finishCancellation = [target] { target->finishCancellation(); };
}
