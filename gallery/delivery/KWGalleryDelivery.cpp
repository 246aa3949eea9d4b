/*
 * Runs one delivery from start to end and carries its API calls, waits, progress and file
 * checksums. A start on the main thread resets the figures, copies the draft into a snapshot and
 * queues the run, whose result goes through finish() back to the main thread. In between, call()
 * paces requests, retries failures and follows the ETag, while every wait is cut into slices that
 * check the stop flag. Figures and rate samples share lock_, which is not recursive, so methods
 * release it before calling another that takes it. The storage transport has its own lock because
 * pause() can come from another thread.
 */
#include "gallery/delivery/KWGalleryDelivery.h"

#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/prep/KWGalleryFiles.h"
#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryHTTP.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"

#include "platform/foundation/files.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <thread>

namespace {

// rfind with position 0 can match only at the very start, so a long text is not searched through.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// The clock ---------------------------------------------------------------------------------

double KWGalleryDeliveryClock::uptime() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::chrono::system_clock::time_point KWGalleryDeliveryClock::now() { return std::chrono::system_clock::now(); }

void KWGalleryDeliveryClock::sleep(double seconds) {
    // Callers pass computed remainders, so zero or a negative value returns at once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Life --------------------------------------------------------------------------------------

std::shared_ptr<KWGalleryDelivery> KWGalleryDelivery::make() {
    // The constructor is private, which std::make_shared cannot reach, hence the plain new.
    return std::shared_ptr<KWGalleryDelivery>(new KWGalleryDelivery());
}

KWGalleryDelivery::KWGalleryDelivery() : clock_(std::make_shared<KWGalleryDeliveryClock>()) {}

KWGalleryDelivery::~KWGalleryDelivery() = default;

KWGalleryAccount& KWGalleryDelivery::account() const {
    return account_ != nullptr ? *account_ : KWGalleryAccount::shared();
}

std::shared_ptr<KWGalleryHTTP> KWGalleryDelivery::storage() const {
    // Returns a counted copy, so the transport stays alive for the caller even if finish() takes
    // it out of the member meanwhile.
    std::lock_guard guard(storageLock_);
    return storage_;
}

void KWGalleryDelivery::makeStorage() {
    // Built before the lock is taken, so that the lock covers only the pointer swap.
    auto fresh = std::make_shared<KWGalleryHTTP>();
    std::lock_guard guard(storageLock_);
    storage_ = std::move(fresh);
}

void KWGalleryDelivery::post(std::function<void()> work) const { kw::post_to_main(std::move(work)); }

// Blocks the run's thread until the main thread has answered. Calling it on the main thread would
// wait for work that the wait itself holds up, ending only with a pause.
template <typename T>
std::optional<T> KWGalleryDelivery::askMain(std::function<T()> read) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<T> value;
    };
    // Shared with the posted work because a pause can end this wait first; the late answer then
    // still has somewhere to be written.
    auto answer = std::make_shared<Answer>();
    post([answer, read = std::move(read)] {
        // The read runs before the lock is taken, so the waiting side can keep waking to check for
        // a pause while it lasts.
        T value = read();
        std::lock_guard guard(answer->mutex);
        answer->value = std::move(value);
        answer->ready.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    // An answer that is already there wins over a pause. The timed wait is needed because pause()
    // does not signal this condition; the flag is seen when a slice ends.
    while (!answer->value) {
        if (stopRequested_.load()) return std::nullopt;
        answer->ready.wait_for(lock, std::chrono::duration<double>(KWGalleryWaitSlice));
    }
    return answer->value;
}

// The template's body is visible only in this source file, so each answer type used elsewhere
// needs its own instantiation here.
template std::optional<bool> KWGalleryDelivery::askMain<bool>(std::function<bool()>);
template std::optional<std::string> KWGalleryDelivery::askMain<std::string>(std::function<std::string()>);

void KWGalleryDelivery::takeSnapshot() {
    if (!draft_) return;
    const KWGalleryDraft& draft = *draft_;
    // The run gets its own copy of the draft, so later edits on the main thread do not reach it
    // through this pointer.
    snapshotDraft_ = std::make_unique<KWGalleryDraft>(draft);
    nlohmann::json prices = nlohmann::json::object();
    for (const auto& [key, cents] : draft.productPrices()) prices[key] = cents;
    // Unusable values are replaced here once: a non-array asset list becomes an empty array, an
    // empty language "en", and credit days below 1 become 14. Missing markup and sales revision
    // stay as explicit nulls.
    snapshot_ = {
        {"assets", draft.assets().is_array() ? draft.assets() : nlohmann::json::array()},
        {"title", draft.title()},
        {"description", draft.summary()},
        {"name", draft.clientName()},
        {"author_name", draft.authorName()},
        {"email", draft.recipient()},
        {"locale", draft.galleryLanguage().empty() ? std::string("en") : draft.galleryLanguage()},
        {"sales", draft.salesEnabled()},
        {"print_credit_minor", draft.printCreditMinor()},
        {"print_credit_days", draft.printCreditDays() >= 1 ? draft.printCreditDays() : 14},
        {"quick_gallery", draft.quickGallery()},
        {"markup", draft.galleryMarkup() ? nlohmann::json(*draft.galleryMarkup()) : nlohmann::json(nullptr)},
        {"round_to_nine", draft.roundToNine()},
        {"product_prices", prices},
        {"sales_revision", draft.gallerySalesRevision() ? *draft.gallerySalesRevision() : nlohmann::json(nullptr)},
        {"cover", draft.coverID()},
        {"target_gallery_id", draft.targetGalleryID()},
    };
}

void KWGalleryDelivery::startWithPassword(const std::string& password, bool sendEmail) {
    password_ = password;
    sendEmail_ = sendEmail;
    // Clears the stop flag of an earlier paused run; otherwise the first continuing() check would
    // end this one.
    stopRequested_.store(false);
    {
        std::lock_guard guard(lock_);
        figures_ = Figures();
        figures_.stage = "connecting";
        rateSamples_.clear();
        wireBytes_ = 0;
    }
    // The transport and snapshot must exist before the operation is queued, since the run may
    // begin on its own thread at once.
    makeStorage();
    takeSnapshot();
    std::shared_ptr<KWGalleryDelivery> self = shared_from_this();
    kw::global_queue(kw::QualityOfService::utility).addOperation([self] { self->finish(self->deliver()); });
}

// Runs on the run's thread after deliver() returns, for success and failure alike. The password
// and the run's JSON are dropped before the callback is posted.
void KWGalleryDelivery::finish(KWResult<std::string> result) {
    password_.clear();
    snapshot_ = nlohmann::json();
    publication_ = nlohmann::json();
    std::shared_ptr<KWGalleryHTTP> transport;
    {
        std::lock_guard guard(storageLock_);
        // Moving the pointer out under the lock means a later pause() finds no transport to
        // cancel, and invalidate() runs with the lock free.
        transport = std::move(storage_);
    }
    if (transport) transport->invalidate();
    std::optional<std::string> link;
    std::optional<KWError> error;
    if (result) link = std::move(result.value());
    else error = result.take_error();
    std::shared_ptr<KWGalleryDelivery> self = shared_from_this();
    // Holding self in the posted work keeps the delivery alive until the callback has run, even if
    // its owner has let go.
    post([self, link = std::move(link), error = std::move(error)] {
        if (self->finished_) self->finished_(link, error);
    });
}

void KWGalleryDelivery::pause() {
    // The flag is set before anything is cancelled, so a request that fails through the cancel
    // finds it set and call() reports the pause instead of retrying.
    stopRequested_.store(true);
    if (std::shared_ptr<KWGalleryHTTP> transport = storage()) transport->cancel();
    account().cancelRequests();
}

KWStatus KWGalleryDelivery::continuing() const {
    if (stopRequested_.load()) return KWGalleryOnlineError(KWGalleryText::uploadPausedResume);
    return {};
}

std::string KWGalleryDelivery::galleryID() const {
    std::lock_guard guard(lock_);
    return galleryID_;
}

std::string KWGalleryDelivery::expiresAt() const {
    std::lock_guard guard(lock_);
    return expiresAt_;
}

KWGalleryDelivery::Figures KWGalleryDelivery::figures() const {
    std::lock_guard guard(lock_);
    return figures_;
}

void KWGalleryDelivery::setFigures(const Figures& figures) {
    std::lock_guard guard(lock_);
    figures_ = figures;
}

// Progress and rate -------------------------------------------------------------------------

void KWGalleryDelivery::notify(const std::string& message) {
    std::uint64_t completed;
    {
        // Only the count is read under the lock; notifyCompleted() takes the same lock again.
        std::lock_guard guard(lock_);
        completed = figures_.completed;
    }
    notifyCompleted(completed, message);
}

nlohmann::json KWGalleryDelivery::transferDictionary(std::uint64_t n, const std::string& message) const {
    // Taken before the lock because bytesPerSecond() locks the same mutex.
    const double rate = bytesPerSecond();
    std::lock_guard guard(lock_);
    const Figures& f = figures_;
    const std::string stage = f.stage.empty() ? std::string("connecting") : f.stage;
    // The completed count is one running number, with previews filling first. With 100 preview and
    // 400 archive bytes, n = 250 gives 100 and 150; n = 80 gives 80 and 0. The comparison also
    // keeps the unsigned subtraction from wrapping.
    return {
        {"stage", stage},
        {"preview_total", f.previewBytes},
        {"preview_completed", std::min(n, f.previewBytes)},
        {"archive_total", f.archiveBytes},
        {"archive_completed", n > f.previewBytes ? std::min(n - f.previewBytes, f.archiveBytes) : 0},
        {"photo_total", f.previewCount},
        {"photos_uploaded", f.previewsUploaded},
        {"message", message},
        {"bytes_per_second", stage == "previews" || stage == "archive" ? rate : 0.0},
    };
}

void KWGalleryDelivery::notifyCompleted(std::uint64_t n, const std::string& message) {
    nlohmann::json transfer = transferDictionary(n, message);
    std::uint64_t total;
    {
        std::lock_guard guard(lock_);
        total = figures_.total;
    }
    if (!progress_ && !transferProgress_) return;
    std::shared_ptr<KWGalleryDelivery> self = shared_from_this();
    // The values are captured by copy, so the callbacks show the state at the time of the report
    // and need no lock.
    post([self, n, total, message, transfer = std::move(transfer)] {
        if (self->progress_) self->progress_(n, total, message);
        if (self->transferProgress_) self->transferProgress_(transfer);
    });
}

// Keeps a sliding window of running totals. Old samples leave from the front only while the second
// one is over 3 seconds old, so at least two remain and the window still spans the last seconds.
void KWGalleryDelivery::recordSent(std::uint64_t bytes) {
    std::lock_guard guard(lock_);
    const double now = clock().uptime();
    // The first sample holds the total before these bytes, giving the rate a starting point that
    // does not already include them.
    if (rateSamples_.empty()) rateSamples_.emplace_back(now, wireBytes_);
    wireBytes_ += bytes;
    rateSamples_.emplace_back(now, wireBytes_);
    while (rateSamples_.size() >= 3 && now - rateSamples_[1].first > 3.0) rateSamples_.erase(rateSamples_.begin());
}

double KWGalleryDelivery::bytesPerSecond() const {
    std::lock_guard guard(lock_);
    if (rateSamples_.empty()) return 0;
    const auto& first = rateSamples_.front();
    const auto& last = rateSamples_.back();
    // Samples less than 0.1 seconds apart would give a wild figure, and a last sample over 2
    // seconds old means sending has stalled; both read as 0. Otherwise, totals of 0 at 10.0 s and
    // 3,000,000 at 12.0 s give 1,500,000 bytes per second.
    if (last.first - first.first < 0.1 || clock_->uptime() - last.first > 2.0) return 0;
    return static_cast<double>(last.second - first.second) / (last.first - first.first);
}

// Calls -------------------------------------------------------------------------------------

KWResult<std::optional<std::string>> KWGalleryDelivery::idempotencyKey(const std::string& method,
                                                                       const std::string& path,
                                                                       const std::optional<nlohmann::json>& body,
                                                                       bool revision) const {
    if (method == "GET") return std::optional<std::string>();
    // Each call to these paths counts as new work, even with an identical body, so a content hash
    // would wrongly make two of them look the same.
    if (endsWith(path, "/sign") || endsWith(path, "/uploads")) return std::optional<std::string>(kw::new_uuid());
    std::string json;
    try {
        // The account sends bodies in this same form: compact, keys sorted by the JSON type,
        // the same bytes in every run and process.
        json = body ? body->dump() : nlohmann::json::object().dump();
    } catch (const nlohmann::json::exception& failure) {
        // dump() throws on strings that are not valid UTF-8; the failure becomes an ordinary error
        // result here.
        KWError error;
        error.domain = "JSON";
        error.code = failure.id;
        error.message = failure.what();
        return error;
    }
    const std::string text = method + "|" + path + "|" + (revision ? etag_ : std::string()) + "|" + json;
    return std::optional<std::string>(KWGallerySHA256(text));
}

KWResult<nlohmann::json> KWGalleryDelivery::call(const std::string& method, const std::string& path,
                                                 const std::optional<nlohmann::json>& body, bool revision) {
    // Made once before the loop, so every retry carries the same key, including the random ones,
    // and the service can recognise a repeat.
    auto key = idempotencyKey(method, path, body, revision);
    if (!key) return key.take_error();
    const bool order = startsWith(path, "/order-drafts");
    for (std::uint64_t attempt = 0;; ++attempt) {
        if (auto going = continuing(); !going) return going.take_error();
        // Waits out the spacing left by the previous call. The 0.001 floor keeps a tiny remainder
        // from turning into a busy loop.
        for (double remaining; (remaining = nextAPIRequest_ - clock().uptime()) > 0;) {
            if (auto going = continuing(); !going) return going.take_error();
            clock().sleep(std::max(std::min(remaining, KWGalleryWaitSlice), 0.001));
        }

        nlohmann::json headers = nlohmann::json::object();
        std::optional<std::string> ifMatch;
        if (revision && !etag_.empty()) ifMatch = etag_;
        KWResult<nlohmann::json> reply = account().request(method, path, body, ifMatch, *key, &headers);
        // Counted from the end of the request, whatever its outcome, and with the spacing as it
        // was before the adjustments below.
        nextAPIRequest_ = clock().uptime() + apiSpacing_;
        if (reply) {
            // Success shortens the spacing by 15 percent down to 0.05 seconds: 2.0 becomes 1.7,
            // then 1.445. The initial 0 rises to 0.05 after the first success.
            apiSpacing_ = std::max(apiSpacing_ * 0.85, 0.05);
            if (headers.is_object()) {
                auto tag = headers.find("etag");
                // Stored for the next call with revision set; a reply without an ETag leaves the
                // old one in place.
                if (tag != headers.end() && tag->is_string()) etag_ = tag->get<std::string>();
            }
            return reply;
        }
        KWError error = reply.take_error();
        // Headers of a failed reply may arrive in the error instead, and the retry delay below
        // needs them.
        if ((!headers.is_object() || headers.empty()) && error.headers && error.headers->is_object())
            headers = *error.headers;
        if (!headers.is_object()) headers = nlohmann::json::object();
        // Checked before the error is judged, so a request cancelled by pause() is not recorded as
        // a network failure.
        if (auto going = continuing(); !going) return going.take_error();

        retryStatus_.store(error.code);
        bool retryable = false;
        double delay = 0;
        const std::int64_t code = error.code;
        if (code == 429) {
            retryable = true;
            // Doubles the spacing between 0.25 and 2 seconds: from 0.05 it goes to 0.25, 0.5, 1
            // and 2. This slows later calls too, apart from the delay of this retry.
            apiSpacing_ = std::min(std::max(2 * apiSpacing_, 0.25), 2.0);
            nextAPIRequest_ = clock().uptime() + apiSpacing_;
            delay = KWGalleryRetryDelay(headers, attempt, clock().now());
        } else if (code == KWGalleryCode::transport || code == 408 || code == 500 || code == 502 || code == 503 ||
                   code == 504) {
            retryable = true;
            // Without a Retry-After header the waits are 2, 4, 8, 16 and then 30 seconds; capping
            // the shift at 4 keeps it in range however many attempts follow.
            delay = headers.contains("retry-after") ? KWGalleryRetryDelay(headers, attempt, clock().now())
                                                    : std::min(2.0 * static_cast<double>(1u << std::min<std::uint64_t>(attempt, 4)), 30.0);
        }
        // The account may have failed while refreshing its token rather than on the requested
        // path; the record then names that request and its method.
        const bool tokenRefresh = error.path && *error.path == "/oauth/token";
        KWGalleryRecordNetworkFailure(tokenRefresh ? std::string("POST") : method, error.path.value_or(path), error,
                                      headers, attempt, retryable ? delay : 0);
        // Print orders give up on the fourth failure (attempt 3), while other retryable calls go
        // on until success, a final error or a pause.
        if (!retryable || (order && attempt > 2)) return error;
        if (auto waited = waitBeforeRetry(delay); !waited) return waited.take_error();
        notify(order ? "Retrying print upload\xE2\x80\xA6" : "Uploading your gallery\xE2\x80\xA6");
    }
}

KWStatus KWGalleryDelivery::waitBeforeRetry(double delay) {
    {
        std::lock_guard guard(lock_);
        // The idle wait would otherwise count as transfer time and pull the shown rate down.
        rateSamples_.clear();
    }
    const std::int64_t status = retryStatus_.load();
    const char* reason = status == 429  ? "The server is limiting requests. Waiting before continuing your saved upload."
                         : status < 500 ? "Reconnecting automatically. Your upload will continue from its saved progress."
                                        : "The service is temporarily busy. Your upload will retry automatically.";
    char text[256];
    // Rounded up, so a delay of 2.3 seconds is announced as 3 and not as a shorter wait than the
    // real one.
    std::snprintf(text, sizeof text, "%s Retrying in %.0f seconds.", reason, std::ceil(delay));
    notify(text);
    // A fixed deadline keeps the total wait right even when single sleeps overrun.
    const double deadline = clock().uptime() + delay;
    for (double remaining; (remaining = deadline - clock().uptime()) > 0;) {
        if (auto going = continuing(); !going) return going;
        clock().sleep(std::max(std::min(remaining, KWGalleryWaitSlice), 0.001));
    }
    return continuing();
}

KWResult<std::string> KWGalleryDelivery::checksum(const std::string& path) const {
    struct stat status {};
    // lstat looks at the link itself, so a symbolic link is refused before anything is opened.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return KWGalleryOnlineError(KWGalleryText::preparedFileReplaced);
    // The path can change after the first look: O_NOFOLLOW refuses a link put there since,
    // O_NONBLOCK keeps a named pipe from blocking the open, and fstat then checks the file
    // actually opened.
    kw::files::Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return KWGalleryOnlineError(KWGalleryText::preparedFileReplaced);
    KWGalleryDigest digest = KWGalleryNewSHA256();
    if (!digest) return KWGalleryOnlineError(KWGalleryText::preparedFileUnreadable);
    std::string block(KWGalleryHashBlock, '\0');
    if (auto going = continuing(); !going) return going.take_error();
    for (;;) {
        const long got = kw::files::read_retrying(file.get(), block.data(), block.size());
        if (got < 0) return KWGalleryOnlineError(KWGalleryText::preparedFileUnreadable);
        // Zero bytes means end of file, so an empty file gives the digest of no data rather than
        // an error.
        if (got == 0) break;
        if (EVP_DigestUpdate(digest.get(), block.data(), static_cast<std::size_t>(got)) != 1)
            return KWGalleryOnlineError(KWGalleryText::preparedFileUnreadable);
        if (auto going = continuing(); !going) return going.take_error();
    }
    return KWGalleryFinishHex(digest.get());
}
