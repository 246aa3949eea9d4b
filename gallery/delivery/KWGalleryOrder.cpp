/*
 * Turns a selection of photos into an order draft held by the service. createOrderDraft() works in
 * two phases: prepareAll() checks, converts and hashes the photos on a few parallel workers that
 * share one Prepared record, then uploadPhoto() sends them one at a time in selection order, with
 * OrderState carrying the draft id and the byte count from call to call. The draft has to be
 * created between the phases, because its selection hash needs the hashes of all photos and the
 * uploads need its id. Converted photos stay in a scratch folder until the run ends.
 */
#include "gallery/delivery/KWGalleryOrder.h"

#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/uuid.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/ImageWriter.h"
#include "platform/imaging/Orientation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

KWError orderError(const char* text) { return KWGalleryOnlineError(KWGalleryCode::localData, text); }

const char* kUnreadable = "One of the selected photographs could not be read.";
const char* kUnprintable = "One of the selected photographs could not be prepared for printing.";
const char* kMissingOrEmpty = "A prepared photo file is missing or empty.";

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

std::string withJPEGExtension(const std::string& name) {
    fs::path p(name);
    return p.replace_extension("jpg").string();
}

std::string formatted(const char* format, std::size_t a, std::size_t b) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Deletes a file only when its record is marked temporary, so the user's own photos are left
// alone. The object test matters: slots in Prepared::files that no worker filled are still null.
void removeTemporary(const json& file) {
    if (file.is_object() && file.value("temporary", false)) ::unlink(file.value("path", std::string()).c_str());
}

bool retryableStatus(std::int64_t status) {
    return status == 429 || status == 22 || status == 408 || status == 500 || status == 502 || status == 503 ||
           status == 504;
}

}  // namespace

KWResult<std::string> KWGalleryOrderScratchDirectory() {
    const std::string folder = kw::paths::cache_home() + "/Quillmar/OrderUploads";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) return KWPOSIXError(ec.value());
        if (::chmod(folder.c_str(), 0700) != 0) return KWPOSIXError(errno);
    }
    return folder;
}

// The record starts out naming the selected file and is changed to point to a converted JPEG only
// once that is written. On success the caller owns the temporary file, if there is one, and must
// pass the record to removeTemporary(); on the error paths the file is already gone.
KWResult<json> KWGalleryPrepareOrderSource(const std::string& path, const std::string& scratchDir) {
    using namespace kw::imaging;
    auto source = ImageSource::fromPath(path);
    if (!source.ok() || source->count() < 1) return orderError(kUnreadable);
    auto info = source->info(0);
    if (!info.ok()) return orderError(kUnreadable);

    json file = {{"filename", fileName(path)}, {"temporary", false}};
    // The type comes from the format the image source reports, not from the file name, so a PNG
    // named "a.jpg" is sent as image/png. A format outside the three leaves "mime" unset, and that
    // absence selects the conversion below.
    switch (source->format()) {
    case Format::Jpeg: file["mime"] = "image/jpeg"; break;
    case Format::Png: file["mime"] = "image/png"; break;
    case Format::Tiff: file["mime"] = "image/tiff"; break;
    default: break;
    }
    if (file.contains("mime")) {
        file["path"] = path;
        file["width"] = info->width;
        file["height"] = info->height;
    } else {
        // The print service takes only the three types above. Everything else goes as a
        // JPEG of its first image, turned upright here, since the JPEG carries no metadata
        // and a rotated photo would otherwise be printed on its side.
        DecodeOptions options;
        options.colour = ColourTarget::SRGB;
        // The properties read the orientation of every container (WebP's EXIF chunk too);
        // the header facts know it only for some.
        const json& orientation = source->properties(0).value("Orientation", json());
        // An integer in the properties wins over the header's value, and anything outside 1 to 8
        // counts as 1, which means no turn.
        int turn = orientation.is_number_integer() ? orientation.get<int>() : info->orientation;
        options.orientation = turn >= 1 && turn <= 8 ? turn : 1;
        auto image = source->decode(0, options);
        if (!image.ok() || image->isNull()) return orderError(kUnprintable);
        const std::string target = scratchDir + "/" + kw::new_uuid() + ".jpg";
        WriteOptions write;
        write.format = WriteFormat::Jpeg;
        write.quality = 94;
        // The record does not mention the target yet, so removeTemporary() could not find a
        // half-written file; it is deleted by path here.
        if (!writeImage(*image, target, write).ok()) {
            ::unlink(target.c_str());
            return orderError(kUnprintable);
        }
        file["path"] = target;
        file["mime"] = "image/jpeg";
        file["width"] = image->width();
        file["height"] = image->height();
        file["filename"] = withJPEGExtension(file["filename"].get<std::string>());
        file["temporary"] = true;
    }
    if (file["width"].get<int>() <= 0 || file["height"].get<int>() <= 0) {
        removeTemporary(file);
        return orderError(kUnprintable);
    }
    struct stat st {};
    // lstat() looks at the path itself, so a JPEG, PNG or TIFF selected through a symbolic link is
    // refused here, as is an empty file. The size recorded next is what the upload loop later
    // counts up to.
    if (::lstat(file["path"].get<std::string>().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        removeTemporary(file);
        return orderError(kMissingOrEmpty);
    }
    file["size"] = static_cast<std::uint64_t>(st.st_size);
    return file;
}

// Sorting a copy makes the hash independent of the selection order: {b, a} and {a, b} both hash
// "a\nb". Repeats are kept, so choosing a photo twice gives a different hash from choosing it
// once.
std::string KWGalleryOrderSelectionHash(std::vector<std::string> sha256s) {
    std::sort(sha256s.begin(), sha256s.end());
    std::string joined;
    for (std::size_t i = 0; i < sha256s.size(); ++i) joined += (i ? "\n" : "") + sha256s[i];
    return KWGallerySHA256(joined);
}

std::string KWGalleryOrderTitle(const std::vector<std::string>& paths) {
    if (paths.size() == 1) return fs::path(paths[0]).stem().string();
    return "Velmor Select (" + std::to_string(paths.size()) + ")";
}

std::uint64_t KWGalleryOrderChunkSize(const json& reply, std::uint64_t fallback) {
    auto size = reply.find("chunk_size_bytes");
    if (size == reply.end() || !size->is_number()) return fallback;
    // Read as a double and compared before the cast, so a negative or huge number is refused and
    // cannot wrap into a valid size. Both limits are allowed; a fraction is cut, 300000.7 giving
    // 300000.
    const double value = size->get<double>();
    if (value < KWGalleryOrderMinChunk || value > KWGalleryOrderMaxChunk) return fallback;
    return static_cast<std::uint64_t>(value);
}

namespace {

// Shared by prepareAll() and its workers, with the lock guarding the other fields while workers
// run. files and shas are sized up front and a worker writes only its own slot, so results keep
// the selection order whichever photo finishes first. The first error is kept; later ones are
// dropped.
struct Prepared {
    std::vector<json> files;
    std::vector<std::string> shas;
    std::size_t count = 0;
    bool failed = false;
    std::optional<KWError> error;
    std::size_t running = 0;
    std::mutex lock;
    std::condition_variable changed;
};

KWStatus prepareAll(KWGalleryDelivery& delivery, const std::vector<std::string>& paths, const std::string& scratch,
                    Prepared& prepared) {
    const std::size_t n = paths.size();
    prepared.files.assign(n, json());
    prepared.shas.assign(n, std::string());
    // At most 4 workers, fewer for a small selection or few cores: 30 photos on 8 cores give 4, 2
    // photos give 2. hardware_concurrency() may return 0, hence the inner 1.
    const std::size_t width =
        std::max<std::size_t>(1, std::min<std::size_t>({4, n, std::max(1u, std::thread::hardware_concurrency())}));
    for (std::size_t i = 0; i < n; ++i) {
        std::unique_lock guard(prepared.lock);
        prepared.changed.wait(guard, [&] { return prepared.running < width; });
        if (prepared.failed || delivery.stopRequested()) break;
        ++prepared.running;
        guard.unlock();
        // The worker refers to this function's locals and to `prepared`, which is why prepareAll()
        // may not return before `running` is back at 0, not even after an error. Only `i` is
        // copied, since the loop goes on changing it.
        kw::global_queue(kw::QualityOfService::userInitiated).addOperation([&, i] {
            json file;
            std::optional<KWError> failure;
            if (KWStatus go = delivery.continuing(); !go.ok()) {
                failure = go.error();
            } else if (auto made = KWGalleryPrepareOrderSource(paths[i], scratch); !made.ok()) {
                failure = made.error();
            } else {
                file = *made;
                auto sum = delivery.checksum(file["path"].get<std::string>());
                if (!sum.ok()) failure = sum.error();
                else {
                    std::string sha = *sum;
                    std::transform(sha.begin(), sha.end(), sha.begin(), ::tolower);
                    std::size_t done;
                    {
                        std::lock_guard inner(prepared.lock);
                        prepared.files[i] = file;
                        prepared.shas[i] = sha;
                        done = ++prepared.count;
                    }
                    delivery.notify(formatted("Preparing photo %zu of %zu\xE2\x80\xA6", done, n));
                }
            }
            std::lock_guard inner(prepared.lock);
            if (failure) {
                // After a failed checksum the converted file is known only to this worker, since
                // its slot was never filled, so it must be deleted here. If preparation itself
                // failed, `file` is still null and nothing happens.
                removeTemporary(file);
                if (!prepared.failed) {
                    prepared.failed = true;
                    prepared.error = failure;
                }
            }
            --prepared.running;
            // Signalled with the lock still held: the waiting thread cannot return and let
            // `prepared` be destroyed until this worker lets go.
            prepared.changed.notify_all();
        });
    }
    std::unique_lock guard(prepared.lock);
    prepared.changed.wait(guard, [&] { return prepared.running == 0; });
    if (prepared.failed) return prepared.error ? *prepared.error : orderError("Selected photos could not be prepared.");
    // A stop can break the loop with no worker having failed and some slots still null, so it must
    // not pass as success.
    if (delivery.stopRequested()) return KWGalleryOnlineError(KWGalleryText::uploadPausedResume);
    return {};
}

// Carries the upload position across photos. `completed` counts the bytes of finished photos;
// while one is under way, its own bytes are added on top for display and not stored here.
struct OrderState {
    KWGalleryDelivery& delivery;
    KWGalleryAccount& account;
    std::string draftID;
    std::uint64_t completed = 0;

    void progress(std::uint64_t n, const std::string& message) {
        KWGalleryDelivery::Figures f = delivery.figures();
        f.completed = n;
        delivery.setFigures(f);
        delivery.notifyCompleted(n, message);
    }
};

// Sends one photo with as little traffic as the service allows: nothing if the draft reply already
// lists its hash, only an init call if that reports it complete, otherwise the bytes from the
// service's own offset on. No position is stored locally, which is what lets a later run resume.
KWStatus uploadPhoto(OrderState& order, const json& file, const json& draftReply,
                     std::size_t index, std::size_t count) {
    const std::string name = file["filename"];
    const std::uint64_t size = file["size"];
    char text[512];
    std::snprintf(text, sizeof text, "Uploading photo %zu of %zu (%s)\xE2\x80\xA6", index, count, name.c_str());
    const std::string message = text;
    if (KWStatus go = order.delivery.continuing(); !go.ok()) return go;
    order.progress(order.completed, message);
    auto again = order.delivery.checksum(file["path"].get<std::string>());
    if (!again.ok()) return again.error();
    std::string current = *again;
    std::transform(current.begin(), current.end(), current.begin(), ::tolower);
    if (draftReply.contains("uploaded_sha256") && draftReply["uploaded_sha256"].is_array()) {
        for (const json& held : draftReply["uploaded_sha256"]) {
            if (held.is_string() && held.get<std::string>() == current) {
                order.completed += size;
                order.progress(order.completed, message);
                return {};
            }
        }
    }

    const std::string photos = "/order-drafts/" + order.draftID + "/photos";
    const json initBody = {{"filename", name},          {"mime_type", file["mime"]}, {"sha256", current},
                           {"byte_size", size},         {"width_px", file["width"]}, {"height_px", file["height"]}};
    auto init = order.delivery.call("POST", photos + "/init", initBody, false);
    if (!init.ok()) return init.error();
    if (init->value("status", json()) == "complete") {
        order.completed += size;
        order.progress(order.completed, message);
        return {};
    }
    if (!init->contains("upload_id") || !(*init)["upload_id"].is_string())
        return KWGalleryOnlineError(KWGalleryCode::incompleteAnswer, "Velmor Gallery did not return an upload session.");
    const std::string uploadID = (*init)["upload_id"];
    // Three levels: the init reply's chunk size, else the draft reply's, else the default. A value
    // out of range counts as absent.
    const std::uint64_t chunk = KWGalleryOrderChunkSize(*init, KWGalleryOrderChunkSize(draftReply, KWGalleryOrderDefaultChunk));
    auto received = [](const json& reply) -> std::uint64_t {
        auto value = reply.find("received_bytes");
        return value != reply.end() && value->is_number_unsigned() ? value->get<std::uint64_t>() : 0;
    };
    std::uint64_t offset = received(*init);
    const std::uint64_t start = order.completed;
    order.progress(start + std::min(offset, size), message);

    int fd = ::open(file["path"].get<std::string>().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return orderError("Could not open photo file for uploading.");
    std::string buffer;
    KWStatus outcome;
    while (offset < size) {
        if (KWStatus go = order.delivery.continuing(); !go.ok()) {
            outcome = go;
            break;
        }
        buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - offset)));
        // pread() takes the offset with each call, so the loop may jump forward or back after a
        // reply without seeking. A short read is fine, as the buffer is cut to what came; reaching
        // the end of the file before `size` is an error.
        ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got <= 0) {
            outcome = orderError("Could not read photo file chunk.");
            break;
        }
        buffer.resize(static_cast<std::size_t>(got));
        const std::string chunkPath = photos + "/" + uploadID + "/chunk?offset=" + std::to_string(offset);
        std::optional<KWError> failure;
        for (int attempt = 0;; ++attempt) {
            if (KWStatus go = order.delivery.continuing(); !go.ok()) {
                failure = go.error();
                break;
            }
            json headers;
            const std::uint64_t base = start + offset;
            const std::uint64_t cap = start + size;
            auto reply = order.account.uploadBinary(
                "PUT", chunkPath, buffer, offset, &headers, [&order, base, cap, message](std::int64_t sent, std::int64_t) {
                    order.delivery.notifyCompleted(std::min(cap, base + static_cast<std::uint64_t>(std::max<std::int64_t>(0, sent))),
                                                   message);
                });
            if (reply.ok()) {
                std::uint64_t next = received(*reply);
                // The service's count wins when it is ahead; otherwise the chunk just sent is
                // added. From offset 0 with 4194304 bytes sent, a reply without received_bytes
                // gives 4194304. Either way an accepted chunk moves the offset forward.
                offset = next > offset ? next : offset + buffer.size();
                break;
            }
            if (order.delivery.stopRequested()) {
                failure = KWGalleryOnlineError(KWGalleryText::uploadPausedResume);
                break;
            }
            const KWError& error = reply.error();
            const std::int64_t status = error.httpStatus.value_or(error.code);
            // The service holds a different amount than assumed. The init call is repeated to
            // learn the real offset, and the break goes back to the outer loop, which reads a new
            // chunk from there; the offset may move backwards.
            if (status == 409 && error.serviceCode == "CHUNK_OFFSET_MISMATCH") {
                auto asked = order.delivery.call("POST", photos + "/init", initBody, false);
                if (!asked.ok()) {
                    failure = asked.error();
                    break;
                }
                offset = asked->value("status", json()) == "complete" ? size : received(*asked);
                order.progress(start + std::min(offset, size), message);
                break;
            }
            const bool hasRetryAfter = error.headers && error.headers->contains("retry-after");
            if (retryableStatus(status) && attempt < KWGalleryOrderChunkAttempts - 1) {
                // A 429 or a retry-after header leaves the wait to KWGalleryRetryDelay().
                // Otherwise it doubles from 2 seconds and stops at 30: attempts 0 to 5 wait 2, 4,
                // 8, 16, 30 and 30 seconds, and a seventh failure ends the upload.
                const double delay =
                    status == 429 || hasRetryAfter
                        ? KWGalleryRetryDelay(error.headers.value_or(json::object()),
                                              static_cast<std::uint64_t>(attempt), std::chrono::system_clock::now())
                        : std::min(30.0, static_cast<double>(2u << std::min(attempt, 4)));
                if (KWStatus waited = order.delivery.waitBeforeRetry(delay); !waited.ok()) {
                    failure = waited.error();
                    break;
                }
                order.progress(start + std::min(offset, size), message);
                continue;
            }
            failure = error.message.empty() ? KWGalleryOnlineError(KWGalleryCode::unavailable,
                                                                   "Could not upload photo to Velmor Gallery.")
                                            : error;
            break;
        }
        if (failure) {
            outcome = *failure;
            break;
        }
        order.progress(start + std::min(offset, size), message);
    }
    ::close(fd);
    if (!outcome.ok()) return outcome;

    order.progress(start + size, formatted("Verifying photo %zu of %zu\xE2\x80\xA6", index, count));
    auto complete = order.delivery.call("POST", photos + "/" + uploadID + "/complete", json::object(), false);
    if (!complete.ok()) return complete.error();
    // Raised only after the complete call succeeds, so a failed photo is not counted as finished.
    order.completed = start + size;
    return {};
}

}  // namespace

KWResult<std::string> KWGalleryOrderUpload::createOrderDraft(KWGalleryDelivery& delivery, KWGalleryAccount& account,
                                                             std::vector<std::string> paths) {
    if (paths.empty()) return orderError("Select at least one photo to order.");
    delivery.setFigures({});
    delivery.notifyCompleted(0, "Preparing selected photographs\xE2\x80\xA6");
    // Cut before any work, so the title counts what is sent: 45 selected photos give "Velmor
    // Select (30)".
    if (paths.size() > KWGalleryOrderMaxPhotos) paths.resize(KWGalleryOrderMaxPhotos);
    auto scratch = KWGalleryOrderScratchDirectory();
    if (!scratch.ok()) return scratch.error();

    Prepared prepared;
    KWStatus ready = prepareAll(delivery, paths, *scratch, prepared);
    // Called on every way out after preparation. It must not run before prepareAll() has returned,
    // because until then workers may still write to `files`.
    auto cleanup = [&] {
        for (const json& file : prepared.files) removeTemporary(file);
    };
    if (!ready.ok()) {
        cleanup();
        return ready.error();
    }

    std::uint64_t total = 0;
    for (const json& file : prepared.files) total += file["size"].get<std::uint64_t>();
    KWGalleryDelivery::Figures figures;
    figures.total = total;
    delivery.setFigures(figures);
    delivery.notifyCompleted(0, "Creating order draft\xE2\x80\xA6");
    const json body = {{"selection_hash", KWGalleryOrderSelectionHash(prepared.shas)},
                       {"title", KWGalleryOrderTitle(paths)}};
    auto draft = delivery.call("POST", "/order-drafts", body, false);
    if (!draft.ok()) {
        cleanup();
        return draft.error();
    }
    // A draft the client cannot name cannot be opened for the order; say so instead of
    // ending without a word.
    if (!draft->contains("draft_id") || !(*draft)["draft_id"].is_string() ||
        (*draft)["draft_id"].get<std::string>().empty()) {
        cleanup();
        return KWGalleryOnlineError(KWGalleryCode::incompleteAnswer, "Velmor Gallery did not return an order draft.");
    }
    OrderState order{delivery, account, (*draft)["draft_id"].get<std::string>()};
    for (std::size_t i = 0; i < prepared.files.size(); ++i) {
        KWStatus sent = uploadPhoto(order, prepared.files[i], *draft, i + 1, prepared.files.size());
        if (!sent.ok()) {
            cleanup();
            return sent.error();
        }
    }
    cleanup();
    return order.draftID;
}

// The operation shares ownership of the delivery, but `account` is a bare pointer, so a caller who
// passes one must keep it alive until the work ends. The upload runs even without a completion,
// and a completion gets exactly one of its two arguments set.
void KWGalleryOrderUpload::start(std::shared_ptr<KWGalleryDelivery> delivery, std::vector<std::string> paths,
                                 Completion completion, KWGalleryAccount* account) {
    kw::global_queue(kw::QualityOfService::userInitiated)
        .addOperation([delivery, paths = std::move(paths), completion = std::move(completion), account]() mutable {
            KWGalleryAccount& chosen = account ? *account : KWGalleryAccount::shared();
            KWResult<std::string> result = KWGalleryOrderUpload::createOrderDraft(*delivery, chosen, std::move(paths));
            if (!completion) return;
            kw::post_to_main([completion, result = std::move(result)] {
                if (result.ok()) completion(*result, std::nullopt);
                else completion(std::nullopt, result.error());
            });
        });
}
