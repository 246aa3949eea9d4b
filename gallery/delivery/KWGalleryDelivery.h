#pragma once

// One piece of delivery work to the gallery service: here the upload and publication of a
// prepared gallery. It owns the one road by which a delivery calls the service's JSON API
// (paced, retried with backoff until the user pauses, keyed for idempotency from the request
// itself, following the gallery's revision through ETag and If-Match), the signed multipart
// uploads of the prepared files straight to object storage (at most four parts in flight,
// confirmed parts never sent again), the payloads that describe the prepared files, the
// publication record in the draft folder, and the progress with its transfer figures.
//
// Threads: make(), the setters, startWithPassword() and the readers of the results belong to
// the main thread (kw::main_queue()); every callback runs there. pause(), stopRequested() and
// continuing() may be called from any thread. The run itself, call(), upload() and the other
// blocking members run on a background thread and block it; they never touch the draft or the
// preparation directly: what they need of them is read on the main thread when the run
// starts, or asked of the main thread while it runs.

#include "gallery/service/KWGalleryError.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class KWGalleryAccount;
class KWGalleryDraft;
class KWGalleryHTTP;
class KWGalleryPreparation;

/// The clock of a delivery: every wait of a run (pacing, retry waits, the processing poll,
/// the wait for the originals archive) sleeps through it, and the transfer rate reads it.
/// Tests put in a clock whose sleeps pass at once. Any thread.
class KWGalleryDeliveryClock {
public:
    virtual ~KWGalleryDeliveryClock() = default;
    /// Seconds of a monotonic clock (the system's uptime).
    virtual double uptime();
    /// The calendar time (Retry-After dates, signature expiry).
    virtual std::chrono::system_clock::time_point now();
    /// Sleeps `seconds` (at most a fraction of a second at a time: callers slice their waits).
    virtual void sleep(double seconds);
};

/// The longest single sleep of every waiting loop, so that a pause is seen within it.
inline constexpr double KWGalleryWaitSlice = 0.2;
/// Parts are read and sent at most this many at a time.
inline constexpr std::size_t KWGalleryPartWindow = 4;
/// Part sizes the client accepts from the service, in bytes (5 MiB to 16 MiB).
inline constexpr std::uint64_t KWGalleryMinPartSize = 5'242'880;
inline constexpr std::uint64_t KWGalleryMaxPartSize = 16'777'216;
/// A signature closer than this to its expiry is not used, in seconds.
inline constexpr double KWGallerySignatureMargin = 30.0;
/// The profile every asset payload names.
inline constexpr const char* KWGalleryPayloadProfile = "original-webp2500-v1";

/// The capture time of the photo at `path` in seconds since 1970: the first of EXIF
/// DateTimeOriginal, DateTimeDigitized and TIFF DateTime that reads "YYYY:MM:DD hh:mm:ss"
/// with a year of 1971-2099, a month of 1-12 and a day of 1-31, taken as UTC; else the
/// modification time of a regular file that is not a symbolic link; else nothing. Any thread.
std::optional<std::int64_t> KWGalleryCaptureTimestamp(const std::string& path);

/// The part manifest of `part`: {"byte_size", "sha256" (lower-case hex), "content_md5"
/// (standard Base64 of the MD5)}.
nlohmann::json KWGalleryPartManifest(std::string_view part);

/// The client asset id of a photo: its draft id, ":", and the first 32 hex digits of the
/// SHA-256 of "output_hash:preview_hash" (+ ":ranges-v1" when archive ranges are used).
std::string KWGalleryClientAssetID(const nlohmann::json& asset, bool archiveRanges);

/// The name of the publication record in a draft folder: "publication.json", or in local
/// test mode "publication-local-" + the SHA-256 of the service origin + ".json".
std::string KWGalleryPublicationFileName();

/// The gallery password a published draft's client can use: the draft's saved password
/// only while its SHA-256 is the one the publication record says the live gallery has; else
/// nothing (the live password is not known here, and a fresh one would not open the
/// gallery). "" for link access. Any thread.
std::optional<std::string> KWGalleryLivePassword(const std::string& draftFolder, const std::string& draftID);

class KWGalleryDelivery final : public std::enable_shared_from_this<KWGalleryDelivery> {
public:
    /// Bytes done, bytes to do, and the message, on the main thread.
    using Progress = std::function<void(std::uint64_t completed, std::uint64_t total, const std::string& message)>;
    /// The nine-key transfer dictionary, on the main thread.
    using TransferProgress = std::function<void(const nlohmann::json& transfer)>;
    /// The share link or the error that ended a run (3072 is a pause), on the main thread.
    using Finished = std::function<void(std::optional<std::string> shareURL, std::optional<KWError> error)>;

    /// A delivery is always shared: a run keeps it alive until `finished` has been called.
    static std::shared_ptr<KWGalleryDelivery> make();
    ~KWGalleryDelivery();
    KWGalleryDelivery(const KWGalleryDelivery&) = delete;
    KWGalleryDelivery& operator=(const KWGalleryDelivery&) = delete;

    // Set before a run, on the main thread.
    void setDraft(std::shared_ptr<KWGalleryDraft> draft) { draft_ = std::move(draft); }
    void setPreparation(std::shared_ptr<KWGalleryPreparation> preparation) { preparation_ = std::move(preparation); }
    void setProgress(Progress progress) { progress_ = std::move(progress); }
    void setTransferProgress(TransferProgress transfer) { transferProgress_ = std::move(transfer); }
    void setFinished(Finished finished) { finished_ = std::move(finished); }
    /// The account the calls go through; KWGalleryAccount::shared() unless set.
    void setAccount(KWGalleryAccount* account) { account_ = account; }
    /// The clock of every wait; the real one unless set.
    void setClock(std::shared_ptr<KWGalleryDeliveryClock> clock) { clock_ = std::move(clock); }

    /// Starts a gallery run on the global utility queue: stores the password ("" for link
    /// access) and the e-mail flag, resets the run's figures, makes the run's own storage
    /// transport, sets the stage "connecting" and takes the snapshot of the draft. Main thread.
    void startWithPassword(const std::string& password, bool sendEmail);
    /// Asks the run to stop: sets stopRequested, cancels the storage transport and every
    /// request of the account. The run ends with 3072 at its next check. Any thread.
    void pause();
    bool stopRequested() const { return stopRequested_.load(); }
    /// Fails with 3072 "Upload paused. Resume whenever you are ready." once stopped.
    KWStatus continuing() const;

    /// The service's gallery id once known, and the publication's "expires_at" (or empty).
    /// Main thread, after `finished`.
    std::string galleryID() const;
    std::string expiresAt() const;

    // The blocking members below run on a background thread.

    /// One paced, retried API call below "/api/v2"; the 2xx reply's JSON object. With
    /// `revision` the stored ETag goes along as If-Match (read again at every attempt).
    KWResult<nlohmann::json> call(const std::string& method, const std::string& path,
                                  const std::optional<nlohmann::json>& body, bool revision);
    /// The Idempotency-Key call() sends: none for GET; a fresh upper-case UUID for paths
    /// ending "/sign" or "/uploads"; else the SHA-256 of method|path|etag| + the body's
    /// compact sorted JSON ("{}" for none), the etag only with `revision`.
    KWResult<std::optional<std::string>> idempotencyKey(const std::string& method, const std::string& path,
                                                        const std::optional<nlohmann::json>& body, bool revision) const;
    /// The announced wait before a retry; fails with 3072 when paused meanwhile.
    KWStatus waitBeforeRetry(double delay);
    /// The SHA-256 of a prepared file, read in 64 KiB blocks with a pause check after each;
    /// a link or any non-regular file is refused (40).
    KWResult<std::string> checksum(const std::string& path) const;
    /// Sends the file at `path` to the upload object in signed parts and completes the upload;
    /// answers the upload id. Adds the file's bytes to the completed count.
    KWResult<std::string> upload(const nlohmann::json& uploadObjectID, const std::string& path,
                                 const std::string& expectedSHA256);
    /// The whole gallery run; the share link.
    KWResult<std::string> deliver();

    /// Reports `message` with the current completed count, or with `completed`.
    void notify(const std::string& message);
    void notifyCompleted(std::uint64_t completed, const std::string& message);
    /// The transfer dictionary for `completed` bytes and `message`.
    nlohmann::json transferDictionary(std::uint64_t completed, const std::string& message) const;
    /// The transfer rate: bytes put on the wire, sampled over the last seconds.
    void recordSent(std::uint64_t bytes);
    double bytesPerSecond() const;

    // The run's state, for the payload and upload steps and their tests.
    struct Figures {
        std::uint64_t completed = 0;
        std::uint64_t total = 0;
        std::uint64_t previewBytes = 0;
        std::uint64_t archiveBytes = 0;
        std::uint64_t previewCount = 0;
        std::uint64_t previewsUploaded = 0;
        std::string stage;
    };
    Figures figures() const;
    void setFigures(const Figures& figures);
    std::string etag() const { return etag_; }
    double apiSpacing() const { return apiSpacing_; }
    std::uint64_t signedPartBatch() const { return signedPartBatch_; }
    void setSignedPartBatch(std::uint64_t batch) { signedPartBatch_ = batch; }
    bool archiveRanges() const { return archiveRanges_; }
    void setArchiveRanges(bool ranges) { archiveRanges_ = ranges; }

    /// Takes the snapshot of the draft for a run made without startWithPassword() (tests and
    /// the payload helpers). Main thread.
    void takeSnapshot();
    /// Makes the storage transport for a run made without startWithPassword().
    void makeStorage();

    /// The payload of one photo (5 keys), or the file system's error for its preview.
    KWResult<nlohmann::json> assetPayload(const nlohmann::json& asset, const std::string& clientID) const;
    /// The checked "download.json" of the draft folder (40 when it does not match the run).
    KWResult<nlohmann::json> originalManifest() const;
    /// Waits while the preparation still packs the originals (saying `waitingNotice` once),
    /// then answers their manifest, or why the preparation could not make them.
    KWResult<nlohmann::json> packedOriginals(const char* waitingNotice);
    /// The bytes of the photos' prepared previews, as files (no preview archive).
    static KWResult<std::uint64_t> previewFilesBytes(const KWGalleryDraft& draft, const nlohmann::json& assets);
    /// Registers an archive at `path` (POST with If-Match); the reply.
    KWResult<nlohmann::json> registerArchive(const nlohmann::json& manifest, const nlohmann::json& serverIDs,
                                             const std::string& path);
    /// The share link of a gallery or publish reply; sets expiresAt and hands the sales flag
    /// to the draft on the main thread.
    KWResult<std::string> publicationURL(const nlohmann::json& reply);
    /// Writes the publication record (pretty JSON, a 0600 temporary made exclusively, then
    /// renamed over it).
    KWStatus savePublication();

private:
    KWGalleryDelivery();
    struct Run;
    struct Upload;

    KWGalleryAccount& account() const;
    KWGalleryDeliveryClock& clock() const { return *clock_; }
    std::shared_ptr<KWGalleryHTTP> storage() const;
    void post(std::function<void()> work) const;
    /// Runs `read` on the main thread and waits for its answer, checking for a pause; nothing
    /// when paused first.
    template <typename T>
    std::optional<T> askMain(std::function<T()> read);
    void finish(KWResult<std::string> result);

    KWResult<nlohmann::json> deliverSteps();
    /// The run that adds the snapshot's photos to the live gallery `targetGalleryID`.
    KWResult<nlohmann::json> deliverAppend(const std::string& targetGalleryID);
    KWStatus openRecord(const std::string& userID);
    std::string recordPath() const;

    // The steps a gallery run and an append run share, in the order they take them.

    /// The checked originals manifest, or nothing while the preparation still packs them.
    KWResult<std::optional<nlohmann::json>> originalsUnlessPacking();
    /// The draft folder's "previews.json" as read (a discarded value when unreadable).
    nlohmann::json previewsManifest() const;
    /// Sets the byte totals before the first upload: the preview archive's bytes when the
    /// previews go up as an archive (`previewArchiveBytes`), else the preview files' sizes.
    KWStatus setTotals(std::optional<std::uint64_t> previewArchiveBytes, const std::optional<nlohmann::json>& originals,
                       std::size_t photos);
    /// Sets the transfer stage and reports `message`.
    void enterStage(const char* stage, const std::string& message);
    /// Uploads one photo's preview file to `target`, then counts it as the `done`-th of
    /// `photos` with "<countLabel>: <done> of <photos> uploaded".
    KWStatus sendPreview(const nlohmann::json& asset, const nlohmann::json& target, std::size_t done, std::size_t photos,
                         const char* countLabel);
    /// Registers the preview archive at `registrationPath`, uploads "Previews.zip", counts
    /// all `photos` uploaded and reports `doneNotice`.
    KWStatus sendPreviewArchive(const nlohmann::json& manifest, const nlohmann::json& serverIDs,
                                const std::string& registrationPath, std::size_t photos, const char* doneNotice);
    /// Sets the originals' bytes into the totals.
    void setArchiveBytes(std::uint64_t bytes);
    /// Registers the originals archive at `registrationPath`, enters the "archive" stage with
    /// `notice` and uploads "Originals.zip".
    KWStatus sendOriginalsArchive(const nlohmann::json& originals, const nlohmann::json& serverIDs,
                                  const std::string& registrationPath, const char* notice);
    /// What the processing poll says while it waits, and how a rejection reads.
    enum class PollReport {
        /// The previews' and the originals' progress each round; a rejection asks for the
        /// gallery to be prepared again.
        publication,
        /// Only the stage's message, said before; a rejection asks to prepare again.
        append,
    };
    /// Polls the gallery's processing until it is ready (its last reply) or a file is rejected.
    KWResult<nlohmann::json> processingPoll(const std::string& galleryPath, std::size_t photos, PollReport report);
    /// Tells the version links log which photo of `assets` became which service asset.
    static void recordPublished(const nlohmann::json& assets, const nlohmann::json& serverIDs);
    /// The share link of `reply` as the run's answer.
    KWResult<nlohmann::json> shareLink(const nlohmann::json& reply);

    KWResult<std::string> sendParts(Upload& upload, int fd);
    KWStatus signBatch(Upload& upload, int fd, const nlohmann::json& firstManifest, std::uint64_t firstNumber);
    KWStatus sendPart(Upload& upload, std::uint64_t number, const std::shared_ptr<std::string>& bytes,
                      const nlohmann::json& manifest);

    std::shared_ptr<KWGalleryDraft> draft_;
    std::shared_ptr<KWGalleryPreparation> preparation_;
    Progress progress_;
    TransferProgress transferProgress_;
    Finished finished_;
    KWGalleryAccount* account_ = nullptr;
    std::shared_ptr<KWGalleryDeliveryClock> clock_;

    std::atomic<bool> stopRequested_{false};
    std::atomic<std::int64_t> retryStatus_{0};

    // The run's snapshot (taken on the main thread, then read-only on the run's thread).
    std::unique_ptr<KWGalleryDraft> snapshotDraft_;
    nlohmann::json snapshot_;
    nlohmann::json publication_;
    std::string password_;
    bool sendEmail_ = false;

    // Figures and rate, under lock_ (the delivery's own lock).
    mutable std::mutex lock_;
    Figures figures_;
    std::vector<std::pair<double, std::uint64_t>> rateSamples_;
    std::uint64_t wireBytes_ = 0;
    std::string galleryID_;
    std::string expiresAt_;

    mutable std::mutex storageLock_;
    std::shared_ptr<KWGalleryHTTP> storage_;

    // Touched by one call at a time (the run's thread, or a part worker under the signing lock).
    std::string etag_;
    double apiSpacing_ = 0;
    double nextAPIRequest_ = 0;
    std::uint64_t signedPartBatch_ = 1;
    bool archiveRanges_ = false;
};
