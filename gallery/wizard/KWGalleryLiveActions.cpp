// Changes to a live gallery on the service: one at a time per wizard, signed in as the
// photographer who published it (or, for revoking and the invitation, with the device
// session), with the service's gallery id checked before it goes into a request path.

#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGallerySecrets.h"
#include "gallery/wizard/KWGalleryFieldEditing.h"
#include "gallery/wizard/KWGalleryHandOff.h"
#include "gallery/wizard/KWGalleryReviewSummary.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/uuid.h"


namespace {

// Never throws on an unexpected reply: a value that is not an object, a missing key and a member
// that is not a string all give an empty string, so callers only test for empty.
std::string stringOf(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

KWError reconnectPublisher() {
    return KWGalleryOnlineError(KWGalleryCode::ownerRequired, KWGalleryHandOffText::reconnectPublisher);
}

}  // namespace

KWGalleryAccount& KWGalleryHandOff::account() const { return account_ ? *account_ : KWGalleryAccount::shared(); }

bool KWGalleryHandOff::partnerSession() { return account().hasPartnerSession(); }

// A partner sign-in needs a window to connect from, while the device session is ensured without
// one. The completion is handed on unchanged, and an empty optional means success.
void KWGalleryHandOff::signIn(bool partner, std::function<void(std::optional<KWError>)> completion) {
    if (partner) account().connectFromWindow(host_.signInWindow(), std::move(completion));
    else account().ensureDeviceSession(std::move(completion));
}

void KWGalleryHandOff::cancelAccountConnection(bool alsoRequests) {
    account().cancelConnection();
    if (alsoRequests) account().cancelRequests();
}

KWResult<std::string> KWGalleryHandOff::passwordForCopy() const {
    // An added draft's own password never protected the gallery it was added to: only the
    // gallery's own, kept with the draft that published it, is copied.
    if (KWGalleryIsAppendMode(state_)) {
        // A missing password is an error here, never an empty success, so a caller cannot copy an
        // empty string by mistake.
        const KWGalleryClientAccess access = KWGalleryClientAccessFor(state_, KWGalleryFieldServices());
        if (access.password.empty())
            return KWGalleryOnlineError(KWGalleryCode::localData, KWGalleryHandOffText::passwordNotKept);
        return access.password;
    }
    // Two outcomes are kept apart: a failed read passes its own error on, while a read that finds
    // nothing, or an empty value, becomes the "not kept" error.
    auto secret = KWGallerySecretReadWithError("gallery-password:" + state_.draft.identifier());
    if (!secret) return secret.take_error();
    if (!*secret || (*secret)->empty())
        return KWGalleryOnlineError(KWGalleryCode::localData, KWGalleryHandOffText::passwordNotKept);
    return **secret;
}

// Runs in three stages: sign-in, two blocking requests on a background queue, then the result on
// the main thread. Without `onFailure`, errors go to the status line.
void KWGalleryHandOff::changePublishedGallery(const std::string& action, const nlohmann::json& body,
                                              ChangeCompletion completion, ChangeFailure onFailure) {
    // While another change runs, or before the draft has a service id, the call ends without
    // running either callback, so callers must not wait for one.
    if (state_.managing || state_.draft.serverID().empty()) return;
    const std::string serverID = state_.draft.serverID();
    const std::string owner = state_.draft.accountID();
    auto fail = [this, onFailure](const KWError& error) {
        if (onFailure) onFailure(error);
        else host_.setStatus(error.message);
    };
    // The id came from a draft file or a reply: anything but a service gallery id would let
    // it choose another request path.
    const std::optional<std::string> path = KWGalleryGalleryPath(serverID, action);
    if (!path) return fail(KWGalleryOnlineError(KWGalleryCode::invalidPath, KWGalleryHandOffText::invalidGallery));

    // Set before the first asynchronous step so that a second change is turned away at the top.
    // Both later stages clear it again before they report anything.
    state_.managing = true;
    host_.refresh();
    host_.setStatus(KWGalleryHandOffText::contacting);

    // The later stages reach the wizard only through this weak reference. If it closes meanwhile,
    // they return without touching it and no callback runs. The account is held by plain pointer
    // and so has to outlive the queued work.
    std::weak_ptr<Life> weak = life_;
    KWGalleryAccount* account = &this->account();
    auto afterSignIn = [weak, account, serverID, owner, path = *path, body, completion,
                        onFailure](std::optional<KWError> signInError) {
        auto life = weak.lock();
        if (!life || !life->owner) return;
        KWGalleryHandOff& self = *life->owner;
        if (signInError) {
            self.state_.managing = false;
            self.host_.refresh();
            if (onFailure) onFailure(*signInError);
            else self.host_.setStatus(signInError->message);
            return;
        }
        kw::global_queue(kw::QualityOfService::userInitiated).addOperation([weak, account, serverID, owner, path, body,
                                                                            completion, onFailure] {
            std::optional<nlohmann::json> response;
            std::optional<KWError> error;
            std::string actingUser;
            // Asks which user the session really acts as before anything is changed, since a
            // successful sign-in alone does not show that it is the publisher.
            auto me = account->request("GET", "/me", std::nullopt, std::nullopt, std::nullopt);
            if (!me) {
                error = me.take_error();
            } else {
                const std::string user = stringOf(*me, "user_id");
                // A different photographer may still try; any other mismatch stops before the
                // POST. With owner "a", user "b" of kind "photographer" goes on, but "b" of
                // another kind, or an empty user id, gets the reconnect error. A draft with no
                // recorded owner skips the check.
                const bool otherPhotographer =
                    !user.empty() && user != owner && stringOf(*me, "account_kind") == "photographer";
                if (!owner.empty() && user != owner && !otherPhotographer) {
                    error = reconnectPublisher();
                } else {
                    auto posted = account->request("POST", path, body.is_object() ? body : nlohmann::json::object(),
                                                   std::nullopt, kw::new_uuid());
                    if (posted) {
                        response = std::move(*posted);
                        actingUser = user;
                    } else {
                        error = posted.take_error();
                        // For another photographer, a refusal or "not found" is reported as the
                        // need to reconnect the publisher. The owner's own 403 or 404 keeps its
                        // original error.
                        if (otherPhotographer && !owner.empty() && (error->code == 403 || error->code == 404))
                            error = reconnectPublisher();
                    }
                }
            }
            // The draft, the host and the callbacks are used only on the main thread, so the
            // outcome is carried there by value.
            kw::post_to_main([weak, serverID, owner, actingUser, response = std::move(response),
                              error = std::move(error), completion, onFailure] {
                auto life = weak.lock();
                if (!life || !life->owner) return;
                KWGalleryHandOff& self = *life->owner;
                self.state_.managing = false;
                // The draft may have changed to another gallery during the request. The result is
                // then dropped without a callback, but `managing` is already cleared, so the
                // wizard does not stay locked.
                if (self.state_.draft.serverID() != serverID) return;
                // The service accepted another photographer, so the draft adopts that account. If
                // owner "a" was recorded and "b" succeeded, "b" is stored and later changes
                // compare against it.
                if (response && !owner.empty() && !actingUser.empty() && actingUser != owner) {
                    self.state_.draft.setAccountID(actingUser);
                    (void)self.host_.store();
                }
                // Refreshing comes before the callbacks because a refresh replaces the status line
                // and would wipe out a message they set.
                self.host_.refresh();
                if (response) {
                    if (completion) completion(*response);
                } else if (error) {
                    if (onFailure) onFailure(*error);
                    else self.host_.setStatus(error->message);
                }
            });
        });
    };
    // Only these two actions can go out with the device session, and only when no partner session
    // exists; every other action connects a photographer.
    const bool device = action == "invitation" || action == "revoke-access";
    if (account->hasPartnerSession() || !device) account->connectFromWindow(host_.signInWindow(), afterSignIn);
    else account->ensureDeviceSession(afterSignIn);
}

void KWGalleryHandOff::revokePublishedAccess() {
    std::weak_ptr<Life> weak = life_;
    // The draft is marked revoked only after the service has accepted the request, so a failure
    // leaves its delivery state as it was. KWGalleryAdvance later reads "revoked" and closes the
    // window from Review & Upload.
    changePublishedGallery("revoke-access", nlohmann::json::object(), [weak](const nlohmann::json&) {
        auto life = weak.lock();
        if (!life || !life->owner) return;
        KWGalleryHandOff& self = *life->owner;
        self.state_.draft.setDeliveryState("revoked");
        (void)self.host_.store();
        self.host_.refresh();
        self.host_.setStatus("Access to this gallery was revoked.");
    });
}
