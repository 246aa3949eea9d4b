#pragma once

// The road from a draft to a live gallery: the wizard starts the preparation of its files,
// makes sure of the gallery password, signs in, checks that the signed-in account may
// publish this draft, starts the delivery on the prepared files and turns the callbacks of
// both into the draft's saved delivery state and the figures the Review & Upload page shows.
// It also throws a draft away (stopping what runs, removing what reached the service, then
// deleting the draft folder and its password) and changes a live gallery on the service.
// The hand-off renders, packs and uploads nothing itself.
//
// The rules are plain functions over values, so that the tables of the account check, the
// progress figures and the restore of a saved state are tested alone. The controller
// (`KWGalleryHandOff`) belongs to the panel and reaches the widgets only through its host.
//
// Threads: main thread only, except the network half of the account check and of a change to
// a live gallery, which block a background thread and come back to the main queue. Results
// that arrive after the wizard has moved on (another delivery, another draft, another
// service gallery) are dropped.

#include "gallery/service/KWGalleryError.h"
#include "gallery/service/KWGallerySignIn.h"
#include "gallery/wizard/KWGalleryPanelState.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class KWGalleryAccount;
class KWGalleryDelivery;
class KWGalleryDeliveryClock;
class KWGalleryPreparation;
struct KWGalleryRemoteContext;

// ---- Texts ---------------------------------------------------------------------------------

namespace KWGalleryHandOffText {
inline constexpr const char* connectingPartner =
    "Connecting your account. If asked, sign in inside Velmor Select to continue automatically.";
inline constexpr const char* connectingDevice = "Connecting securely to Velmor Gallery\xE2\x80\xA6";
inline constexpr const char* publishingPaused = "Publishing paused. Your photos are saved.";
inline constexpr const char* noAccount = "The service did not return your photographer account.";
inline constexpr const char* otherOwner =
    "This draft belongs to a different photographer account. Reconnect that account to continue.";
inline constexpr const char* cannotPublish = "Your account cannot publish yet. Open My Account to check what is required.";
inline constexpr const char* tooManyPhotos =
    "This gallery exceeds the permitted number of photos. Edit your selection and try again.";
inline constexpr const char* draftNotSaved = "Velmor Select could not save this gallery draft.";
inline constexpr const char* passwordUnavailable = "The gallery password is unavailable.";
inline constexpr const char* passwordUnavailableReturn =
    "The gallery password is unavailable. Return to Client & Access and try again.";
inline constexpr const char* uploadFailed = "Upload failed. Your prepared photos are saved on this computer.";
inline constexpr const char* salesConflict =
    "Another session edited this gallery. Go back to review its saved settings.";
inline constexpr const char* uploadCouldNotContinue = "Upload could not continue.";
inline constexpr const char* liveNotSaved =
    "The gallery is live, but Velmor Select could not save its link in the draft. It keeps trying; "
    "copy the link now to be safe.";
inline constexpr const char* cancellationPending =
    "Cancellation pending. Uploaded files must be removed before this draft is discarded.";
inline constexpr const char* ownerMissing =
    "The saved gallery owner is missing. Reconnect its photographer account before cancelling.";
inline constexpr const char* removalUnconfirmed = "Server removal could not be confirmed.";
inline constexpr const char* draftNotRemoved = "The draft could not be removed. Choose Cancel to retry.";
inline constexpr const char* passwordNotRemoved =
    "The gallery was discarded, but its saved password could not be removed from this computer.";
inline constexpr const char* reconnectPublisher = "Reconnect the photographer who published this gallery.";
inline constexpr const char* contacting = "Contacting Velmor Gallery\xE2\x80\xA6";
inline constexpr const char* passwordNotKept =
    "The password for this older gallery is not saved in Velmor Select. Open My Galleries to manage its access.";
inline constexpr const char* invalidGallery = "This gallery's service id is not valid. Open My Galleries to manage it.";
}  // namespace KWGalleryHandOffText

/// The texts of a stored readiness message that no longer applies once sales settings move
/// to the Print Prices step: a draft restored with one of them is "paused" instead.
bool KWGalleryIsClearedReadinessMessage(const std::string& text);

// ---- The account check ---------------------------------------------------------------------

/// What the account check decides after GET "/me" and GET "/capabilities".
struct KWGalleryAccountDecision {
    enum class Outcome {
        publish,   ///< The account may publish this draft.
        paused,    ///< The user paused during the check: resumable, never a failure.
        failed,    ///< `message` (or `error`) ends the run as a failure.
    };
    Outcome outcome = Outcome::failed;
    std::string message;           ///< For paused and failed without an error.
    std::optional<KWError> error;  ///< A failed call.
    std::string userID;            ///< For publish: the account's "user_id".
};

/// The decision table, first match wins: a failed call (a pause code or a requested stop
/// makes it a pause); a requested stop; no "user_id"; another owner than the draft's
/// `draftAccountID`; "publish_galleries" false in the reply's "capabilities"; more photos than
/// "max_assets_per_gallery" of `capabilities` (absent counts as 0); else publish.
KWGalleryAccountDecision KWGalleryDecideAccount(const std::optional<nlohmann::json>& me,
                                                const std::optional<nlohmann::json>& capabilities,
                                                const std::optional<KWError>& firstError, bool stopRequested,
                                                const std::string& draftAccountID, std::size_t assetCount);

// ---- Figures -------------------------------------------------------------------------------

/// The byte counts after a progress report: with a total, the shown count is the larger of
/// the shown and the reported one, never above the total; a report with total 0 changes
/// nothing.
void KWGalleryApplyByteProgress(KWGalleryPanelState& state, std::uint64_t completed, std::uint64_t total);

/// The transfer dictionary to show: `reported` with "preview_completed" and
/// "archive_completed" never below what `previous` showed.
nlohmann::json KWGalleryMergedTransfer(const nlohmann::json& previous, const nlohmann::json& reported);

/// The detailed text of a delivery error: "%@\n\nCode: %ld%@%@" with the message (or "Upload
/// could not continue."), the code, "\nService: " + service code and "\nRequest: " + path.
std::string KWGalleryDeliveryErrorDetails(const KWError& error);

// ---- Live galleries ------------------------------------------------------------------------

/// The API path of `action` on the service gallery `galleryID`: "/galleries/" + id + "/" +
/// action, each segment percent-encoded; nothing unless the id is "gallery_" and 32
/// lower-case hex digits and the action is not empty.
std::optional<std::string> KWGalleryGalleryPath(const std::string& galleryID, const std::string& action);

// ---- Quitting and closing ------------------------------------------------------------------

/// What the wizard answers to a quit or a close request for the running work.
enum class KWGalleryStopAnswer {
    now,           ///< Nothing runs: the draft is stored and the answer is the store's.
    whenStopped,   ///< Running work is asked to stop; the quit or close follows.
};
/// Nothing runs (neither upload nor preparation) -> now; else whenStopped.
KWGalleryStopAnswer KWGalleryStopAnswerFor(const KWGalleryPanelState& state);

// ---- The controller ------------------------------------------------------------------------

struct KWGalleryPanelActions;
class KWGalleryHandOff;
/// Fills the navigation's upload, pause, cancel and discard actions from `handOff`.
void KWGalleryInstallHandOffActions(KWGalleryPanelActions& actions, KWGalleryHandOff& handOff);

/// What the hand-off needs of the panel.
class KWGalleryHandOffHost {
public:
    virtual ~KWGalleryHandOffHost() = default;
    /// Brings the window in line with the state (the panel's refresh).
    virtual void refresh() = 0;
    /// An alert on the wizard; nothing is "Please try again.".
    virtual void showError(const std::optional<std::string>& message) = 0;
    /// Saves the form fields into the draft and the draft to its folder; false after the
    /// store has shown why.
    virtual bool store() = 0;
    /// The window sign-in pages are shown over.
    virtual KWGalleryWindow signInWindow() = 0;
    /// The "/me" reply of a successful account check, as the account profile.
    virtual void applyAccountProfile(const nlohmann::json&) {}
    /// Remembers the folder the published draft came from.
    virtual void recordPublishedFolderMapping() {}
    /// The footer's one-line status.
    virtual void setStatus(const std::string&) {}
    /// A discard finished: empty the forms and the photo grid, take the window off screen.
    virtual void closeAfterDiscard() {}
};

class KWGalleryHandOff {
public:
    using ChangeCompletion = std::function<void(const nlohmann::json& response)>;
    using ChangeFailure = std::function<void(const KWError& error)>;

    KWGalleryHandOff(KWGalleryPanelState& state, KWGalleryHandOffHost& host);
    ~KWGalleryHandOff();
    KWGalleryHandOff(const KWGalleryHandOff&) = delete;
    KWGalleryHandOff& operator=(const KWGalleryHandOff&) = delete;

    /// The account and the clock the work runs with (tests); the shared account and the real
    /// clock unless set.
    void setAccount(KWGalleryAccount* account) { account_ = account; }
    void setClock(std::shared_ptr<KWGalleryDeliveryClock> clock) { clock_ = std::move(clock); }
    void setRemotePolling(double interval, double limit) {
        pollInterval_ = interval;
        pollLimit_ = limit;
    }

    // Preparation, upload and publication.
    void startPreparation();
    void beginPreparedUpload();
    /// The upload action (also Resume and the retry).
    void publishGallery();
    void checkPublishingAccount();
    /// Shows a draft's saved delivery state as it enters the wizard.
    void restoreDelivery();
    bool showPublishedURL(const std::string& url);
    void showUploadProgress(std::uint64_t completed, std::uint64_t total);
    void showTransferProgress(const nlohmann::json& transfer);
    void showUploadFailure(const std::string& message);
    void showDeliveryFailure(const KWError& error);
    /// The "Details…" button: the full error text.
    void showUploadDetails();
    /// Pauses the delivery and abandons a waiting sign-in (also the cancel action).
    void pauseUpload();
    /// The Pause/Resume button of the transfer panel.
    void toggleUploadPause();
    /// Asks running work to stop before a quit or a close: pauses the upload and the
    /// preparation. Nothing when nothing runs.
    void stopRunningWork();

    // Cancellation and discard.
    void cancelPreparation();
    /// Run by the refresh once nothing runs and a cancellation is under way.
    void finishCancellation();
    void discardAndClose();

    // A live gallery.
    /// Changes the published gallery with `action` and `body` (revoking, the invitation, the
    /// client offer). Refused while another change runs or without a valid service id.
    void changePublishedGallery(const std::string& action, const nlohmann::json& body, ChangeCompletion completion,
                                ChangeFailure onFailure = {});
    /// Revokes access (after the user confirmed): the draft becomes "revoked".
    void revokePublishedAccess();
    /// The saved password of the draft for copying, or the message why there is none.
    KWResult<std::string> passwordForCopy() const;

    const std::shared_ptr<KWGalleryPreparation>& job() const { return job_; }
    const std::shared_ptr<KWGalleryDelivery>& delivery() const { return delivery_; }
    /// Whether a delivery run was started and has not reported its end.
    bool deliveryRunning() const { return runningDelivery_ != nullptr; }
    /// The draft the preparation and the delivery work on: the state's own draft.
    std::shared_ptr<KWGalleryDraft> sharedDraft();

private:
    // The controller's callbacks reach it through this: cleared when the controller goes, so
    // that a callback arriving later does nothing.
    struct Life {
        KWGalleryHandOff* owner = nullptr;
    };
    // The account's part (kept in the translation unit that includes the account).
    bool partnerSession();
    void signIn(bool partner, std::function<void(std::optional<KWError>)> completion);
    void cancelAccountConnection(bool alsoRequests);

    bool jobRunning() const;
    void syncPreparing();
    /// Ends the upload run as a failure when the preparation it waits for stopped without
    /// ready files and nobody asked it to stop.
    void preparationEndedUnprepared();
    void detachJob();
    void detachDelivery();
    void finishDelivery(const std::shared_ptr<KWGalleryDelivery>& delivery, std::optional<std::string> link,
                        std::optional<KWError> error);
    void retryPublishedSave(std::string identifier, int attempt);
    void signInFinished(const std::string& identifier, const std::shared_ptr<KWGalleryDelivery>& delivery,
                        std::optional<KWError> error);
    KWGalleryAccount& account() const;
    KWGalleryRemoteContext remoteContext() const;

    KWGalleryPanelState& state_;
    KWGalleryHandOffHost& host_;
    std::shared_ptr<Life> life_;
    KWGalleryAccount* account_ = nullptr;
    std::shared_ptr<KWGalleryDeliveryClock> clock_;
    double pollInterval_ = 5.0;
    double pollLimit_ = 600.0;

    std::shared_ptr<KWGalleryPreparation> job_;
    std::shared_ptr<KWGalleryDelivery> delivery_;
    /// The delivery whose run was started and has not finished: a second run of the same
    /// draft is refused meanwhile.
    std::shared_ptr<KWGalleryDelivery> runningDelivery_;
    /// The identifier of a published draft whose link could not be saved yet.
    std::string unsavedPublication_;
};
