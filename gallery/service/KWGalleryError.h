#pragma once

// The errors of the client gallery: a domain, a code and the message users see, with the
// optional details the service client attaches. Plain values, no state, any thread.

#include "platform/foundation/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

/// Every failure of the service client ("httpStatus" codes and the client's own codes).
inline constexpr const char* KWGalleryOnlineErrorDomain = "Quillmar.Gallery.Online";
/// Failures of the draft model and of the gallery files (codes 1 and 2).
inline constexpr const char* KWGalleryErrorDomain = "Quillmar.Gallery";
/// Failures of the local gallery storage (code 1).
inline constexpr const char* KWGalleryStorageErrorDomain = "Quillmar.GalleryStorage";
/// Failures of the operating system passed on unchanged; the code is the errno value.
inline constexpr const char* KWPOSIXErrorDomain = "POSIX";

/// One failure. `message` is shown to the user exactly as it stands. The optional details
/// are set only by the calls that know them.
struct KWError {
    std::string domain;
    std::int64_t code = 0;
    std::string message;

    /// HTTP status of the answer that failed.
    std::optional<std::int64_t> httpStatus;
    /// API path of the failed call.
    std::optional<std::string> path;
    /// The "code" inside the "error" object of the service's error body.
    std::optional<std::string> serviceCode;
    /// Response headers, names lower-cased, values as text (a JSON object of strings).
    std::optional<nlohmann::json> headers;
    /// The URL-loading error code of a transport failure (-999 cancelled, -1001 timed out, ...),
    /// mapped from libcurl by the transport (KWURLErrorCode in KWGalleryHTTP.h).
    std::optional<std::int64_t> transportCode;

    bool is(const char* errorDomain, std::int64_t errorCode) const {
        return code == errorCode && domain == errorDomain;
    }
};

/// A value or a KWError. Expected failures travel as values; nothing here throws.
template <typename T>
using KWResult = kw::Result<T, KWError>;

using KWStatus = KWResult<void>;

/// The client's own codes in KWGalleryOnlineErrorDomain. A code of 100 or more that is not
/// listed here is an HTTP status.
namespace KWGalleryCode {
inline constexpr std::int64_t ownerMismatch = 1;        ///< the draft's saved owner is not the connected photographer
inline constexpr std::int64_t connectionStore = 20;     ///< the saved connection could not be read or written, or randomness failed
inline constexpr std::int64_t addressRefused = 21;      ///< the request address was refused, or TLS could not be verified
inline constexpr std::int64_t transport = 22;           ///< any other transport failure
inline constexpr std::int64_t invalidResponse = 23;     ///< the answer was not usable
inline constexpr std::int64_t refreshPending = 24;      ///< a refresh failed without a definite answer, or an invalid lifetime
inline constexpr std::int64_t signInWaiting = 25;       ///< a sign-in is already waiting
inline constexpr std::int64_t signInSetup = 26;         ///< the sign-in could not be set up
inline constexpr std::int64_t signInTimedOut = 27;      ///< the sign-in was not finished within 600 s
inline constexpr std::int64_t revokeUnconfirmed = 29;   ///< the service did not confirm the revocation
inline constexpr std::int64_t invalidPath = 30;         ///< the API path given by the caller is malformed
inline constexpr std::int64_t localData = 40;           ///< local data needed for the call is missing, unreadable or out of date
inline constexpr std::int64_t unavailable = 41;         ///< the service stayed unavailable after the retries allowed
inline constexpr std::int64_t incompleteAnswer = 42;    ///< the service's answer lacks what the client needs
inline constexpr std::int64_t uploadTargetRefused = 43; ///< a pre-signed upload target or its integrity headers were refused
inline constexpr std::int64_t partRefused = 44;         ///< object storage did not accept a file part
inline constexpr std::int64_t otherConnection = 46;     ///< the gallery or draft belongs to another connection
inline constexpr std::int64_t fileRejected = 47;        ///< the service rejected a file when verifying it
inline constexpr std::int64_t pending = 48;             ///< work on the service is still pending
inline constexpr std::int64_t contract = 49;            ///< the service's contract does not match this client
inline constexpr std::int64_t limit = 50;               ///< the gallery exceeds a limit of the service
inline constexpr std::int64_t scopes = 61;              ///< the account has not granted every scope needed
inline constexpr std::int64_t sessionExpired = 401;     ///< the token endpoint answered 400: the saved session expired
inline constexpr std::int64_t ownerRequired = 403;      ///< the owning photographer is required (raised by the client)
inline constexpr std::int64_t cancelled = 3072;         ///< the user paused or cancelled; never shown as a failure
}  // namespace KWGalleryCode

/// One of the service client's messages together with the code it is raised under. The
/// same text may stand under two codes; each constant below carries the code of its use.
struct KWGalleryMessage {
    std::int64_t code;
    const char* text;
};

/// A new error in KWGalleryOnlineErrorDomain with that code and message and no details.
KWError KWGalleryOnlineError(std::int64_t code, std::string message);
KWError KWGalleryOnlineError(const KWGalleryMessage& message);
/// A new error in KWGalleryErrorDomain (the draft model and the gallery files).
KWError KWGalleryFileError(std::int64_t code, std::string message);
/// An error in KWPOSIXErrorDomain for errno `errorNumber`, with the system's text.
KWError KWPOSIXError(int errorNumber);

/// The message for a service error body's "code" (a JSON call that failed with a status
/// outside 200-299); nothing for a code the table does not know.
std::optional<std::string> KWGalleryServiceCodeMessage(const std::string& serviceCode);

/// The service client's messages, each with its code. Texts that name the platform say what
/// the product says on Linux.
namespace KWGalleryText {
using M = KWGalleryMessage;
// 1
inline constexpr M reconnectDraftOwner{1, "Reconnect the photographer who owns this draft."};
// 20
inline constexpr M savedConnection{20, "Velmor Select could not access its saved connection. Check that the Quillmar folder in the data folder is available and writable by your user account."};
inline constexpr M deviceIdentity{20, "Could not create a local device identity."};
inline constexpr M galleryPassword{20, "Could not generate a gallery password."};
// 21
inline constexpr M addressRejected{21, "An invalid gallery service address was rejected."};
inline constexpr M secureConnection{21, "The secure connection could not be verified. Check your network and try again."};
// 22
inline constexpr M reconnecting{22, "Reconnecting automatically. Your uploaded parts are saved."};
// 23
inline constexpr M invalidGalleryResponse{23, "The gallery service returned an invalid response."};
inline constexpr M invalidResponseProgressSaved{23, "The service returned an invalid response. Your progress is saved. Try again shortly."};
inline constexpr M invalidServiceResponse{23, "The service returned an invalid response."};
inline constexpr M removalUnverified{23, "Could not verify gallery removal. Choose Cancel to check again."};
// 24
inline constexpr M reconnectingToGallery{24, "Reconnecting to Velmor Gallery automatically\xE2\x80\xA6"};
inline constexpr M invalidExpiry{24, "Invalid connection expiry."};
// 25-27
inline constexpr M finishSigningIn{25, "Finish signing in in Velmor Select first."};
inline constexpr M signInCallback{26, "Velmor Select could not open its local sign-in callback. Please try again."};
inline constexpr M prepareSignIn{26, "Could not prepare sign-in."};
inline constexpr M signInTimedOut{27, "Sign-in timed out. Try connecting again."};
// 29, 30
inline constexpr M revokeFailed{29, "The server could not revoke this connection. Try again when connected."};
inline constexpr M invalidRequest{30, "Invalid gallery request."};
inline constexpr M invalidUploadRequest{30, "Invalid gallery upload request."};
// 40
inline constexpr M savedOwnerMissing{40, "The saved gallery owner is missing. Reconnect its photographer account before cancelling."};
inline constexpr M missingTargetGallery{40, "Missing target gallery."};
inline constexpr M originalsNotPrepared{40, "The originals ZIP is not prepared. Prepare the gallery again."};
inline constexpr M preparedFileReplaced{40, "A prepared file is missing or has been replaced. Prepare the gallery again."};
inline constexpr M preparedFileUnreadable{40, "Could not read a prepared file."};
inline constexpr M selectedPhotoUnreadable{40, "One of the selected photographs could not be read."};
inline constexpr M selectedPhotoNotPrintable{40, "One of the selected photographs could not be prepared for printing."};
inline constexpr M preparedPhotoEmpty{40, "A prepared photo file is missing or empty."};
inline constexpr M selectPhotoToOrder{40, "Select at least one photo to order."};
inline constexpr M selectedPhotosNotPrepared{40, "Selected photos could not be prepared."};
inline constexpr M photoOpenForUpload{40, "Could not open photo file for uploading."};
inline constexpr M photoChunkUnreadable{40, "Could not read photo file chunk."};
inline constexpr M uploadStateNotRegular{40, "The upload state is not a regular file."};
inline constexpr M preparedFileChanged{40, "A prepared file changed. Prepare the gallery again before uploading."};
inline constexpr M archiveOutOfDate{40, "A prepared archive is out of date. Prepare the gallery again."};
inline constexpr M noNewPhotos{40, "There are no new photos to add."};
inline constexpr M addedInAnotherSession{40, "Some selected photos were already added in another session. Re-select the gallery to refresh duplicates."};
inline constexpr M noLongerPublished{40, "This gallery is no longer published or has expired."};
inline constexpr M previewsNotPrepared{40, "The preview archive is not prepared. Prepare the gallery again."};
/// The local upload state of an append names no preview target for a photo.
inline constexpr M localPreviewTargetMissing{40, "Missing preview upload target for appended photo."};
inline constexpr M invalidLocalUploadState{40, "Invalid local upload state."};
inline constexpr M preparedDataIncomplete{40, "The gallery's prepared data is incomplete. Prepare it again before publishing."};
inline constexpr M originalsNotPreparable{40, "Could not prepare the originals ZIP."};
// 41
inline constexpr M serviceUnavailable{41, "The gallery service is unavailable. Your progress is saved."};
inline constexpr M photoUploadFailed{41, "Could not upload photo to Velmor Gallery."};
// 42
inline constexpr M noUploadSession{42, "Velmor Gallery did not return an upload session."};
inline constexpr M uploadPlanIncomplete{42, "The upload plan is incomplete. Please try again."};
inline constexpr M invalidUploadObject{42, "Invalid upload object."};
inline constexpr M invalidUploadResponse{42, "Invalid upload response."};
inline constexpr M unsupportedPartSize{42, "Unsupported upload part size."};
inline constexpr M invalidAppendBatch{42, "Invalid append batch response."};
/// The service's append answer gives no preview target for a photo.
inline constexpr M previewTargetMissing{42, "Missing preview upload target for appended photo."};
inline constexpr M invalidAccountResponse{42, "Invalid account response."};
inline constexpr M invalidGallery{42, "Invalid gallery response."};
inline constexpr M markupUnconfirmed{42, "The service did not confirm the gallery markup."};
inline constexpr M invalidAssetList{42, "Invalid asset list."};
inline constexpr M invalidPhotoBatch{42, "Invalid photo batch response."};
inline constexpr M incompletePhotoBatch{42, "The service returned an incomplete photo batch."};
inline constexpr M invalidPublicationURL{42, "The service returned an invalid publication URL."};
// 43, 44
inline constexpr M uploadDestinationRejected{43, "An unexpected upload destination was rejected."};
inline constexpr M invalidIntegrityHeaders{43, "Invalid upload integrity headers."};
inline constexpr M partNotAccepted{44, "The storage service could not accept this file part. Your progress is saved."};
// 46
inline constexpr M reconnectGalleryOwner{46, "Reconnect the photographer who owns this gallery to remove its uploaded files."};
inline constexpr M draftOtherConnectionReconnect{46, "This draft belongs to a different Velmor Gallery connection. Reconnect the original photographer account."};
inline constexpr M draftOtherConnection{46, "This draft belongs to a different Velmor Gallery connection."};
// 47
inline constexpr M fileRejectedPrepareGallery{47, "The server rejected a file during verification. Prepare the gallery again and retry."};
inline constexpr M fileRejectedPrepare{47, "The server rejected a file during verification. Prepare again and retry."};
// 48
inline constexpr M cleanupPending{48, "Server cleanup is still pending. Choose Cancel to check again. Your local draft is kept until removal is confirmed."};
// 49
inline constexpr M updateToPublish{49, "Update Velmor Select to publish with this gallery service."};
inline constexpr M updateServerToAppend{49, "Update the gallery server before adding photos to an existing gallery."};
inline constexpr M updateToCancelPublished{49, "Update Velmor Gallery before cancelling this published gallery. Its files have not been removed."};
// 50
inline constexpr M galleryTooLarge{50, "This gallery exceeds the server's file count or archive size limit. Split it into smaller galleries."};
inline constexpr M originalTooLarge{50, "An original exceeds the 512 MB per-photo limit. Export a smaller finished JPEG or TIFF and prepare the gallery again."};
inline constexpr M previewArchiveTooLarge{50, "The preview archive exceeds the server limit. Split this gallery."};
inline constexpr M originalsArchiveTooLarge{50, "The originals ZIP exceeds the server limit."};
// 61
inline constexpr M approveScopes{61, "Reconnect Velmor Select and approve access to the Velmor Gallery portal and print orders to continue."};
// 401, 403
inline constexpr M connectionExpired{401, "Your connection expired. Sign in to Velmor Gallery again."};
inline constexpr M reconnectPublisher{403, "Reconnect the photographer who published this gallery."};
// 3072
inline constexpr M uploadPausedFilesSaved{3072, "Upload paused. Your prepared files are saved."};
inline constexpr M connectionCancelled{3072, "Connection cancelled."};
inline constexpr M connectionPaused{3072, "Connection paused."};
inline constexpr M uploadPausedResume{3072, "Upload paused. Resume whenever you are ready."};
/// The message of an object-storage refusal that carries the HTTP status as its code.
inline constexpr const char* storageUploadFailed = "Storage upload failed.";
}  // namespace KWGalleryText
