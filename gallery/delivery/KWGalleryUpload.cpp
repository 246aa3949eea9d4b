// Signed multipart uploads: a prepared file goes to object storage in parts, each PUT carrying
// the MD5 and length its signature fixes; parts the service already holds are skipped.

#include "gallery/delivery/KWGalleryDelivery.h"

#include "gallery/service/KWGalleryHTTP.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"
#include "gallery/service/KWGalleryURL.h"

#include "platform/foundation/files.h"
#include "platform/foundation/operation_queue.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>

namespace {

// Searching backwards from position 0 can only match at index 0, so a long text is not scanned
// when the prefix is absent.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Two lower-case digits per byte, high half first: the bytes 0x0a 0xff become "0aff".
std::string hex(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

// Hashes bytes with the given digest and returns it as lower-case hex or as base64.
// KWGalleryPartManifest uses hex for the SHA-256 and base64 for the MD5, the form in which the
// signed content-md5 header is compared.
std::string digestOf(const EVP_MD* kind, std::string_view bytes, bool asHex) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr);
    if (asHex) return hex(digest, length);
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock also
    // writes a closing NUL, hence the extra byte. A 16-byte MD5 needs 4 * 6 + 1 = 25 bytes; the
    // call returns 24 and the resize drops the NUL.
    std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length));
    encoded.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return encoded;
}

// Seconds since 1970 of an ISO 8601 date-time ("2026-12-27T23:50:00Z", with optional
// fractional seconds and a "Z" or "+hh:mm" zone); nothing when it does not read as one.
std::optional<double> isoSeconds(const std::string& text) {
    int year, month, day, hour, minute, second, used = 0;
    // The %n records how many characters were read and is not counted in the result of 6.
    // Requiring 19 refuses short fields: "2026-1-05T10:00:00" yields six numbers but only 18
    // characters.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6 ||
        used != 19)
        return std::nullopt;
    std::size_t at = 19;
    double fraction = 0;
    // Each digit adds a tenth of the weight of the one before, so ".25" gives 0.2 + 0.05. A point
    // with no digit after it is refused.
    if (at < text.size() && text[at] == '.') {
        double scale = 0.1;
        ++at;
        const std::size_t digits = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == digits) return std::nullopt;
    }
    long offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int hours = 0, minutes = 0, zoneUsed = 0;
        const char* zone = text.c_str() + at + 1;
        // The colon form "02:00" uses 5 characters. For "0200" the colon fails to match after the
        // hours, so the second pattern tries again from the start and must use exactly 4.
        if (std::sscanf(zone, "%2d:%2d%n", &hours, &minutes, &zoneUsed) != 2 || zoneUsed != 5) {
            if (std::sscanf(zone, "%2d%2d%n", &hours, &minutes, &zoneUsed) != 2 || zoneUsed != 4) return std::nullopt;
        }
        // The offset is how far the zone is ahead of UTC and is subtracted at the end: "+02:00"
        // gives 7200, so 12:00 there becomes 10:00 UTC. The sign must be read before the position
        // moves past it.
        offset = (hours * 3600L + minutes * 60L) * (text[at] == '-' ? -1 : 1);
        at += 1 + static_cast<std::size_t>(zoneUsed);
    } else {
        return std::nullopt;
    }
    // Text left over after the zone refuses the whole value. Second 60 passes, to admit a leap
    // second; KWGalleryUTCSeconds may still give nothing for a date that passes these ranges.
    if (at != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    const auto seconds = KWGalleryUTCSeconds(year, month, day, hour, minute, second);
    if (!seconds) return std::nullopt;
    return static_cast<double>(*seconds - offset) + fraction;
}

// Reads up to `size` bytes at `offset` into `bytes`; fewer only at the end of the file. The
// buffer keeps its memory from one part to the next: fresh 16 MiB blocks for every part cost
// more in page faults than reading them.
KWStatus readPart(int fd, std::uint64_t offset, std::uint64_t size, std::string& bytes) {
    bytes.resize(size);
    std::uint64_t have = 0;
    // A single pread may return less than was asked for, so the loop goes on until the part is
    // full or the file ends. Callers take a short part as the last one, so a partial read must not
    // be passed on as one.
    while (have < size) {
        // pread leaves the descriptor's own position alone, so signBatch can read ahead on the
        // same file without disturbing the part loop in sendParts.
        const ssize_t got = ::pread(fd, bytes.data() + have, size - have, static_cast<off_t>(offset + have));
        if (got < 0) {
            if (errno == EINTR) continue;
            return KWPOSIXError(errno);
        }
        if (got == 0) break;
        have += static_cast<std::uint64_t>(got);
    }
    // Cuts off the unread tail. An empty buffer with a success status is how callers learn that
    // the offset was already at the end of the file.
    bytes.resize(have);
    return {};
}

// Booleans count as numbers here, and unsignedOf reads them as 1 and 0, so the two must accept the
// same kinds of value.
bool isNumber(const nlohmann::json& value) { return value.is_number() || value.is_boolean(); }

// The manifests of `blocks`, made side by side on the user-initiated queue: the MD5 and the
// SHA-256 of a 16 MiB part take tens of milliseconds, and one thread alone would leave the
// wire idle for longer than the parts take to send.
std::vector<nlohmann::json> manifestsOf(const std::vector<const std::string*>& blocks) {
    std::vector<nlohmann::json> manifests(blocks.size());
    // With a single block there is nothing to run side by side, so it is hashed on the calling
    // thread without a trip through the queue.
    if (blocks.size() <= 1) {
        if (!blocks.empty()) manifests[0] = KWGalleryPartManifest(*blocks[0]);
        return manifests;
    }
    std::mutex doneLock;
    std::condition_variable doneSignal;
    std::size_t left = blocks.size();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        kw::global_queue(kw::QualityOfService::userInitiated).addOperation([&, i] {
            // Hashing happens before the lock is taken; under the lock the blocks would be hashed
            // one after another.
            nlohmann::json manifest = KWGalleryPartManifest(*blocks[i]);
            std::lock_guard guard(doneLock);
            manifests[i] = std::move(manifest);
            // The signal is sent while doneLock is still held. The lock and the condition variable
            // live on the waiting thread's stack, and that thread cannot leave the wait and
            // destroy them until this operation has let go of the lock.
            if (--left == 0) doneSignal.notify_all();
        });
    }
    std::unique_lock lock(doneLock);
    doneSignal.wait(lock, [&] { return left == 0; });
    return manifests;
}

// Reads a JSON number as a count: negative values become 0, fractions are cut (3.9 gives 3), and
// anything that is neither number nor boolean gives 0. Callers that must tell a real 0 from a
// missing value check isNumber first.
std::uint64_t unsignedOf(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) return value.get<std::int64_t>() > 0 ? static_cast<std::uint64_t>(value.get<std::int64_t>()) : 0;
    if (value.is_number_float()) return value.get<double>() > 0 ? static_cast<std::uint64_t>(value.get<double>()) : 0;
    return 0;
}

}  // namespace

// Describes one part by its size, hex SHA-256 and base64 MD5. The same object is sent to be
// signed, compared with the parts the service already holds, and used by sendPart to check the
// signed headers. The part number is not in it; signBatch adds that to its own copies.
nlohmann::json KWGalleryPartManifest(std::string_view part) {
    return {{"byte_size", part.size()},
            {"sha256", digestOf(EVP_sha256(), part, true)},
            {"content_md5", digestOf(EVP_md5(), part, false)}};
}

// State of one file's upload. It lives on the stack of upload() and is passed by reference to the
// operations that send a window, so sendParts must wait for all of them before it returns. Part
// numbers, the keys of its maps, start at 1.
struct KWGalleryDelivery::Upload {
    std::string id;
    std::uint64_t partSize = 0;
    // Parts the service listed as already held, filled once before sending starts and then only
    // read.
    std::map<std::uint64_t, nlohmann::json> confirmed;
    /// Manifests made while a signing batch read ahead, so each part is hashed once.
    std::map<std::uint64_t, nlohmann::json> manifests;

    std::mutex signatureLock;  // the signed map; never held during a network call
    // Signing replies by part number. An entry goes when its part is accepted, when a try fails,
    // or when it is too close to expiry, so sendPart may find none and sign again.
    std::map<std::uint64_t, nlohmann::json> signedParts;
    std::mutex signingLock;  // one signing call at a time

    /// Part buffers no longer in use, kept for the next parts (the delivery's thread only).
    std::vector<std::shared_ptr<std::string>> spare;
    std::shared_ptr<std::string> buffer() {
        // A transport may still share a buffer through a request's sharedBody after its part was
        // dealt with. Only a buffer whose sole owner is this list is handed out again; otherwise
        // the next part would overwrite bytes still in use. When none is free a new one is made.
        for (auto it = spare.begin(); it != spare.end(); ++it)
            if (it->use_count() == 1) {
                std::shared_ptr<std::string> taken = std::move(*it);
                spare.erase(it);
                return taken;
            }
        return std::make_shared<std::string>();
    }

    std::mutex progressLock;  // bytes in flight, each part's reported bytes, the failure
    std::uint64_t inFlight = 0;
    std::map<std::uint64_t, std::uint64_t> reported;
    bool failed = false;
    std::optional<KWError> failure;
    // Completed bytes before the current window began. Adding inFlight to it gives the figure
    // shown while the window is being sent.
    std::uint64_t base = 0;
    // Starts below any uptime so that the first progress report passes the 0.05 second limit.
    double lastNotified = -1;

    bool failedNow() {
        std::lock_guard guard(progressLock);
        return failed;
    }
};

// Uploads one prepared file and returns the upload's id. It checks the file's digest, opens or
// resumes an upload for the object, learns the part size and the parts already held, lets
// sendParts send the rest, and then asks for completion. Every early return with the id has first
// counted the whole file as completed.
KWResult<std::string> KWGalleryDelivery::upload(const nlohmann::json& uploadObjectID, const std::string& path,
                                                const std::string& expectedSHA256) {
    if (!uploadObjectID.is_string() || uploadObjectID.get_ref<const std::string&>().empty())
        return KWGalleryOnlineError(KWGalleryText::invalidUploadObject);
    // The file is hashed again before anything is opened at the service, so a file that changed
    // since it was prepared stops here.
    auto digest = checksum(path);
    if (!digest) return digest.take_error();
    if (*digest != expectedSHA256) return KWGalleryOnlineError(KWGalleryText::preparedFileChanged);

    const std::string objectID = KWPercentEncoded(uploadObjectID.get<std::string>());
    auto opened = call("POST", "/upload-objects/" + objectID + "/uploads", nlohmann::json::object(), false);
    if (!opened) return opened.take_error();
    const nlohmann::json& reply = *opened;
    auto idField = reply.find("upload_id");
    if (idField == reply.end() || !idField->is_string() || !startsWith(idField->get_ref<const std::string&>(), "upload_"))
        return KWGalleryOnlineError(KWGalleryText::invalidUploadResponse);
    Upload state;
    state.id = idField->get<std::string>();
    const std::string uploadPath = "/uploads/" + KWPercentEncoded(state.id);

    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return KWPOSIXError(errno);
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    auto addCompleted = [&](std::uint64_t bytes) {
        std::lock_guard guard(lock_);
        figures_.completed += bytes;
    };

    auto statusField = reply.find("status");
    // The service already has all the bytes in these two states, so no part is sent and the whole
    // file is counted as done.
    if (statusField != reply.end() && statusField->is_string() &&
        (*statusField == "complete" || *statusField == "verifying")) {
        addCompleted(fileSize);
        notify("Checking uploaded photographs\xE2\x80\xA6");
        return state.id;
    }

    nlohmann::json uploadState;
    auto included = reply.find("confirmed_parts_included");
    // When the opening reply already lists the confirmed parts, it serves as the upload's state
    // and the GET is saved.
    if (included != reply.end() && included->is_boolean() && included->get<bool>()) {
        uploadState = reply;
    } else {
        auto fetched = call("GET", uploadPath, std::nullopt, false);
        if (!fetched) {
            // A 404 for the state does not yet mean failure: completion is requested instead, and
            // if that succeeds the file counts as uploaded. Any other error ends the upload.
            if (fetched.error().code != 404) return fetched.take_error();
            auto completed = call("POST", uploadPath + "/complete", nlohmann::json::object(), false);
            if (!completed) return completed.take_error();
            addCompleted(fileSize);
            return state.id;
        }
        uploadState = std::move(fetched.value());
    }

    auto partSize = uploadState.find("part_size_bytes");
    // A missing or non-numeric size becomes 0 and meets the same range check. The size fixes both
    // the buffer memory and the offset of each part, so nothing may be read before it has passed.
    const std::uint64_t size = partSize != uploadState.end() && isNumber(*partSize) ? unsignedOf(*partSize) : 0;
    if (size < KWGalleryMinPartSize || size > KWGalleryMaxPartSize)
        return KWGalleryOnlineError(KWGalleryText::unsupportedPartSize);
    state.partSize = size;
    auto confirmed = uploadState.find("confirmed_parts");
    if (confirmed != uploadState.end() && confirmed->is_array())
        for (const auto& entry : *confirmed)
            if (entry.is_object() && entry.contains("part_number") && isNumber(entry["part_number"]))
                state.confirmed[unsignedOf(entry["part_number"])] = entry;

    // O_NOFOLLOW makes the open fail if the last component of the path is a symbolic link.
    kw::files::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.valid()) return KWPOSIXError(errno);
    auto sent = sendParts(state, file.get());
    if (!sent) return sent.take_error();
    file.reset();

    // Reached only when every part was accepted or already held. sendParts has counted the bytes
    // part by part, so they are not added again here.
    auto completed = call("POST", uploadPath + "/complete", nlohmann::json::object(), false);
    if (!completed) return completed.take_error();
    return state.id;
}

// Works in windows: it gathers up to KWGalleryPartWindow parts that still need sending, sends them
// at the same time, waits for all of them, and only then starts the next window. An empty file
// yields no window and returns the id at once.
KWResult<std::string> KWGalleryDelivery::sendParts(Upload& upload, int fd) {
    struct Item {
        std::uint64_t number;
        std::shared_ptr<std::string> bytes;
        nlohmann::json manifest;
    };
    std::uint64_t number = 0;
    std::uint64_t offset = 0;
    bool endOfFile = false;
    // The loop ends at the end of the file and nowhere else: the run's totals may still lag
    // behind the files (an archive that was packing when they were taken), and a part left
    // unsent would only fail the completion later.
    while (!endOfFile) {
        if (auto going = continuing(); !going) return going.take_error();
        std::vector<Item> window;
        // Parts already held take no place in the window, so reading goes on until it is full or
        // the file ends. With four places and three of the first four parts held, the next group
        // reads three more.
        while (window.size() < KWGalleryPartWindow && !endOfFile) {
            if (auto going = continuing(); !going) return going.take_error();
            // The blocks for the free places, read in file order and hashed side by side.
            std::vector<Item> group;
            while (window.size() + group.size() < KWGalleryPartWindow && !endOfFile) {
                std::shared_ptr<std::string> block = upload.buffer();
                if (auto read = readPart(fd, offset, upload.partSize, *block); !read) return read.take_error();
                if (block->empty()) {
                    endOfFile = true;
                    upload.spare.push_back(std::move(block));
                    break;
                }
                offset += block->size();
                // A short block is the last one. When the file size is an exact multiple of the
                // part size, the end shows only at the next read, which comes back empty.
                if (block->size() < upload.partSize) endOfFile = true;
                group.push_back({++number, std::move(block), nlohmann::json()});
            }
            std::vector<const std::string*> unhashed;
            // A manifest made by an earlier signing batch is reused. The others stay null, and
            // that null is what marks them for the results below.
            for (Item& item : group)
                if (auto made = upload.manifests.find(item.number); made != upload.manifests.end()) item.manifest = made->second;
                else unhashed.push_back(item.bytes.get());
            std::vector<nlohmann::json> made = manifestsOf(unhashed);
            // The results are in the order of the unhashed items, so k moves on only at a null
            // manifest while i passes every item.
            for (std::size_t i = 0, k = 0; i < group.size(); ++i)
                if (group[i].manifest.is_null()) {
                    group[i].manifest = std::move(made[k++]);
                    upload.manifests[group[i].number] = group[i].manifest;  // for a signing batch
                }

            for (Item& item : group) {
                // The item now carries its own manifest, and signBatch looks up only later
                // numbers, so the map keeps just the parts still ahead.
                upload.manifests.erase(item.number);
                auto held = upload.confirmed.find(item.number);
                // A part is skipped only when both digest and size match what the service holds. A
                // missing digest reads as null and does not match, so that part is sent again.
                if (held != upload.confirmed.end() &&
                    held->second.value("sha256", nlohmann::json()) == item.manifest["sha256"] &&
                    held->second.contains("byte_size") && isNumber(held->second["byte_size"]) &&
                    unsignedOf(held->second["byte_size"]) == item.bytes->size()) {
                    {
                        std::lock_guard guard(lock_);
                        figures_.completed += item.bytes->size();
                    }
                    upload.spare.push_back(std::move(item.bytes));
                    notify("Resuming uploaded parts\xE2\x80\xA6");
                    continue;
                }
                bool haveSignature;
                {
                    std::lock_guard guard(upload.signatureLock);
                    haveSignature = upload.signedParts.count(item.number) != 0;
                }
                // One batch also signs the parts that follow: with a batch of 8 started at part 1,
                // parts 2 to 8 find their signatures here. With a batch size of 1 or less,
                // sendPart signs each part itself.
                if (!haveSignature && signedPartBatch_ > 1)
                    if (auto batch = signBatch(upload, fd, item.manifest, item.number); !batch) return batch.take_error();
                window.push_back(std::move(item));
            }
        }
        // The inner loop leaves an empty window only at the end of the file, when the remaining
        // parts were all held or there were none.
        if (window.empty()) break;

        recordSent(0);
        {
            std::lock_guard guard(lock_);
            upload.base = figures_.completed;
        }
        {
            // The previous window's bytes are now part of base; left in inFlight they would be
            // shown twice.
            std::lock_guard guard(upload.progressLock);
            upload.inFlight = 0;
            upload.reported.clear();
        }
        auto failWith = [this, &upload](KWError error) {
            std::shared_ptr<KWGalleryHTTP> transport;
            {
                std::lock_guard guard(upload.progressLock);
                // Only the first failure is kept. The cancel below makes the other parts fail too,
                // and their errors would otherwise hide the cause.
                if (upload.failed) return;
                upload.failed = true;
                upload.failure = std::move(error);
            }
            // The other parts of the window fail at once instead of finishing for nothing.
            if ((transport = storage())) transport->cancel();
        };
        if (window.size() == 1) {
            if (auto one = sendPart(upload, window[0].number, window[0].bytes, window[0].manifest); !one)
                failWith(one.take_error());
        } else {
            std::mutex doneLock;
            std::condition_variable doneSignal;
            std::size_t running = window.size();
            for (Item& item : window) {
                // The operations use the window's items, doneLock and failWith by reference. The
                // wait below keeps these alive until the last operation has counted itself down.
                kw::global_queue(kw::QualityOfService::userInitiated).addOperation([&, this] {
                    if (auto one = sendPart(upload, item.number, item.bytes, item.manifest); !one)
                        failWith(one.take_error());
                    std::lock_guard guard(doneLock);
                    if (--running == 0) doneSignal.notify_all();
                });
            }
            std::unique_lock lock(doneLock);
            doneSignal.wait(lock, [&] { return running == 0; });
        }
        {
            std::lock_guard guard(upload.progressLock);
            // Returns before the window is added to the completed figure, so a failed window adds
            // nothing, even if some of its parts were accepted.
            if (upload.failed) return *upload.failure;
        }
        std::uint64_t windowBytes = 0;
        for (Item& item : window) {
            windowBytes += item.bytes->size();
            upload.spare.push_back(std::move(item.bytes));
        }
        {
            std::lock_guard guard(lock_);
            figures_.completed += windowBytes;
        }
        notify("Uploading photographs\xE2\x80\xA6");
    }
    return upload.id;
}

// Signs up to signedPartBatch_ consecutive parts with one call, beginning with the given part. It
// runs while the window is being filled, before any of its parts is sent. Later parts take their
// manifests from the map or are read ahead and hashed, and the signatures are stored for sendPart.
KWStatus KWGalleryDelivery::signBatch(Upload& upload, int fd, const nlohmann::json& firstManifest,
                                      std::uint64_t firstNumber) {
    nlohmann::json parts = nlohmann::json::array();
    nlohmann::json first = firstManifest;
    first["part_number"] = firstNumber;
    parts.push_back(std::move(first));
    // The parts read ahead stay where they are in the file: the part loop reads them again
    // (their manifests are kept, so each part is hashed once). At most a window's worth of
    // read-ahead parts is held at a time.
    std::uint64_t next = firstNumber + 1;
    // Part n starts at (n - 1) * partSize, so this is the start of the following part: with 16 MiB
    // parts, firstNumber 3 gives 48 MiB, where part 4 begins.
    std::uint64_t offset = firstNumber * upload.partSize;
    bool end = firstManifest.value("byte_size", std::uint64_t{0}) < upload.partSize;
    while (!end && parts.size() < signedPartBatch_) {
        if (auto going = continuing(); !going) return going;
        // A part hashed earlier is not read again, but the offset must still move past it, and a
        // size below the part size still marks the end of the file.
        if (auto known = upload.manifests.find(next); known != upload.manifests.end()) {
            nlohmann::json manifest = known->second;
            const std::uint64_t size = manifest.value("byte_size", std::uint64_t{0});
            manifest["part_number"] = next++;
            parts.push_back(std::move(manifest));
            offset += size;
            end = size < upload.partSize;
            continue;
        }
        std::vector<std::shared_ptr<std::string>> blocks;
        // Reading ahead stops at a full window's worth of buffers, at the batch size, or at a part
        // whose manifest is already known; the outer loop then goes on from there.
        while (!end && blocks.size() < KWGalleryPartWindow && parts.size() + blocks.size() < signedPartBatch_ &&
               !upload.manifests.count(next + blocks.size())) {
            if (auto going = continuing(); !going) return going;
            std::shared_ptr<std::string> block = upload.buffer();
            if (auto read = readPart(fd, offset, upload.partSize, *block); !read) return read;
            if (block->empty()) {
                end = true;
                upload.spare.push_back(std::move(block));
                break;
            }
            offset += block->size();
            end = block->size() < upload.partSize;
            blocks.push_back(std::move(block));
        }
        std::vector<const std::string*> pointers;
        for (const auto& block : blocks) pointers.push_back(block.get());
        std::vector<nlohmann::json> manifests = manifestsOf(pointers);
        // manifestsOf returns only when all hashing is done, so the buffers can be given back here
        // and not sooner.
        for (auto& block : blocks) upload.spare.push_back(std::move(block));
        for (nlohmann::json& manifest : manifests) {
            // The map gets the copy without part_number, because sendParts takes it as the item's
            // manifest and a single signing call sends it in that form.
            upload.manifests[next] = manifest;
            manifest["part_number"] = next++;
            parts.push_back(std::move(manifest));
        }
    }
    auto reply = call("POST", "/uploads/" + KWPercentEncoded(upload.id) + "/parts/sign", nlohmann::json{{"parts", parts}},
                      false);
    if (!reply) return reply.take_error();
    std::map<std::uint64_t, nlohmann::json> indexed;
    auto listed = reply->find("parts");
    if (listed != reply->end() && listed->is_array())
        for (const auto& entry : *listed)
            if (entry.is_object() && entry.contains("part_number") && entry["part_number"].is_number())
                indexed[unsignedOf(entry["part_number"])] = entry;
    // The reply must cover every part that was asked for. If one is missing the batch is refused
    // as a whole and no signature from it is stored.
    for (const auto& part : parts)
        if (!indexed.count(part["part_number"].get<std::uint64_t>()))
            return KWGalleryOnlineError(KWGalleryText::uploadPlanIncomplete);
    std::lock_guard guard(upload.signatureLock);
    for (auto& [n, entry] : indexed) upload.signedParts[n] = std::move(entry);
    return {};
}

// Sends one part until it is accepted, fails for good, or the run stops. Each round takes a stored
// signature or asks for a new one, checks it against the manifest, sends the PUT and judges the
// answer. The loop itself sets no limit on the number of tries.
KWStatus KWGalleryDelivery::sendPart(Upload& upload, std::uint64_t number,
                                     const std::shared_ptr<std::string>& bytes, const nlohmann::json& manifest) {
    const std::uint64_t length = bytes->size();
    const std::string lengthText = std::to_string(length);
    std::uint64_t attempt = 0;
    int forbidden = 0;
    std::weak_ptr<KWGalleryDelivery> weak = weak_from_this();
    for (;;) {
        // Another part of the window has failed. The empty text is never shown, because failWith
        // already holds the first error and drops this one.
        if (upload.failedNow()) return KWGalleryOnlineError(KWGalleryText::uploadPausedResume.code, "");
        if (auto going = continuing(); !going) return going;

        nlohmann::json entry;
        {
            std::lock_guard guard(upload.signatureLock);
            auto found = upload.signedParts.find(number);
            if (found != upload.signedParts.end()) {
                const nlohmann::json& expires = found->second.value("expires_at", nlohmann::json());
                const std::optional<double> at = expires.is_string() ? isoSeconds(expires.get<std::string>()) : std::nullopt;
                const double now = std::chrono::duration<double>(clock().now().time_since_epoch()).count();
                // A signature whose expiry is missing, unreadable or less than
                // KWGallerySignatureMargin seconds away is dropped, and a new one is requested
                // below.
                if (!at || *at - now < KWGallerySignatureMargin) upload.signedParts.erase(found);
                else entry = found->second;
            }
        }
        if (entry.is_null()) {
            KWResult<nlohmann::json> signedReply = [&] {
                // Parts of a window that lack a signature ask for one in turn. signatureLock is
                // not held here, so parts that already have theirs are not held up by the call.
                std::lock_guard signing(upload.signingLock);
                return call("POST",
                            "/uploads/" + KWPercentEncoded(upload.id) + "/parts/" + std::to_string(number) + "/sign",
                            manifest, false);
            }();
            if (!signedReply) return signedReply.take_error();
            entry = std::move(signedReply.value());
            std::lock_guard guard(upload.signatureLock);
            upload.signedParts[number] = entry;
        }

        const nlohmann::json& url = entry.value("url", nlohmann::json());
        // The destination comes from a reply, so it must pass KWGalleryUploadURL before any
        // photograph bytes go to it. This covers batch and single signatures alike.
        if (!url.is_string() || !KWGalleryUploadURL(url.get<std::string>()))
            return KWGalleryOnlineError(KWGalleryText::uploadDestinationRejected);
        const nlohmann::json& signedHeaders = entry.value("headers", nlohmann::json());
        // Exactly these two headers may be signed, and both must match the part in memory. The
        // length is compared as text, so a JSON number is refused even when its value is right.
        if (!signedHeaders.is_object() || signedHeaders.size() != 2 || !signedHeaders.contains("content-md5") ||
            !signedHeaders.contains("content-length") || signedHeaders["content-md5"] != manifest["content_md5"] ||
            signedHeaders["content-length"] != lengthText)
            return KWGalleryOnlineError(KWGalleryText::invalidIntegrityHeaders);

        KWGalleryHTTPRequest request;
        request.method = "PUT";
        request.url = url.get<std::string>();
        request.headers = {{"content-md5", signedHeaders["content-md5"].get<std::string>()},
                           {"content-length", lengthText}};
        request.sharedBody = bytes;
        request.totalTimeout = std::chrono::seconds(120);
        KWGalleryProgress progress = [weak, &upload, number, length](std::int64_t sentSoFar, std::int64_t) {
            std::shared_ptr<KWGalleryDelivery> self = weak.lock();
            if (!self) return;
            // Reports are running totals, limited to the part's length, and only growth counts:
            // after 4096, a report of 12288 adds 8192, and a repeated or lower one adds nothing.
            const std::uint64_t sent = std::min<std::uint64_t>(sentSoFar > 0 ? static_cast<std::uint64_t>(sentSoFar) : 0, length);
            std::uint64_t increase = 0, inFlight = 0;
            {
                std::lock_guard guard(upload.progressLock);
                std::uint64_t& reported = upload.reported[number];
                if (sent > reported) {
                    increase = sent - reported;
                    reported = sent;
                    upload.inFlight += increase;
                }
                inFlight = upload.inFlight;
            }
            if (increase == 0) return;
            self->recordSent(increase);
            // The transport reports every few kilobytes; the window learns of them at most 20
            // times a second, which is more than a progress bar can show.
            const double now = self->clock().uptime();
            {
                std::lock_guard guard(upload.progressLock);
                if (now - upload.lastNotified < 0.05) return;
                upload.lastNotified = now;
            }
            if (!self->stopRequested()) self->notifyCompleted(upload.base + inFlight, "Uploading your gallery\xE2\x80\xA6");
        };
        std::shared_ptr<KWGalleryHTTP> transport = storage();
        if (!transport) return KWGalleryOnlineError(KWGalleryText::partNotAccepted);
        KWGalleryHTTPResponse response;
        KWResult<std::string> answer = transport->send(request, progress, &response);
        const bool answered = answer.ok();
        bool accepted = false;
        if (answered && response.status == 200) {
            // Parsing without exceptions turns a malformed body into a value that is not an
            // object. Such a 200 is not accepted and, as 200 is not in the retry list, ends in
            // partNotAccepted.
            const nlohmann::json body = nlohmann::json::parse(*answer, nullptr, false);
            accepted = body.is_object();
        }
        if (accepted) {
            std::uint64_t topUp = 0;
            {
                std::lock_guard guard(upload.progressLock);
                std::uint64_t& reported = upload.reported[number];
                // The last progress report may fall short of the end. If 12 of 16 MiB were
                // reported, the missing 4 are added now, so that the figures match the whole part.
                topUp = length - std::min(reported, length);
                reported = length;
                upload.inFlight += topUp;
            }
            if (topUp) recordSent(topUp);
            std::lock_guard guard(upload.signatureLock);
            upload.signedParts.erase(number);  // a signature is used once
            return {};
        }

        {
            std::lock_guard guard(upload.progressLock);
            std::uint64_t& reported = upload.reported[number];
            // Takes this part's bytes back out of the window's figure, as the next try starts from
            // its first byte. Bytes already passed to recordSent stay counted there, and those
            // sent again are added to them.
            upload.inFlight -= std::min(reported, upload.inFlight);
            reported = 0;
        }
        // Checked before the failure is recorded, so a part cut off by the cancel in failWith, or
        // by a stop, is neither logged as a network failure nor waited for.
        if (upload.failedNow()) return KWGalleryOnlineError(KWGalleryText::uploadPausedResume.code, "");
        if (auto going = continuing(); !going) return going;

        std::optional<KWError> error;
        if (!answered) error = answer.take_error();
        const std::int64_t status = answered ? response.status : error->code;
        retryStatus_.store(status);
        const nlohmann::json headers = answered ? response.lowerCasedHeaders() : nlohmann::json::object();
        // Without a 429 or a retry-after header the wait doubles from 2 seconds: 2, 4, 8, 16, then
        // 30, since 32 is capped. Holding the exponent at 4 keeps the shift in range however many
        // tries there are.
        const double delay = status == 429 || headers.contains("retry-after")
                                 ? KWGalleryRetryDelay(headers, attempt, clock().now())
                                 : std::min(2.0 * static_cast<double>(1u << std::min<std::uint64_t>(attempt, 4)), 30.0);
        KWGalleryRecordNetworkFailure("PUT", "/storage/part",
                                      error ? *error : KWGalleryOnlineError(status, KWGalleryText::storageUploadFailed),
                                      headers, attempt, delay);
        {
            std::lock_guard guard(upload.signatureLock);
            upload.signedParts.erase(number);
            // A 403 puts the other stored signatures in doubt as well, so all are dropped and
            // later parts sign again.
            if (status == 403) upload.signedParts.clear();
        }
        // Only the first 403 gets this, without a wait and without raising attempt. A second one
        // falls through to the checks below, where 403 is not retryable, and fails the part.
        if (status == 403 && forbidden++ == 0) continue;  // a fresh signature, at once
        const bool transportFailure = !answered && status == KWGalleryCode::transport;
        const bool retryable = status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
                               status == 504;
        // Errors that are neither transport failures nor one of the listed statuses end the part
        // at once, with the transport's own error if there was no answer.
        if (!transportFailure && !retryable) {
            if (error) return *error;
            return KWGalleryOnlineError(KWGalleryText::partNotAccepted);
        }
        if (auto waited = waitBeforeRetry(delay); !waited) return waited;
        // Another part may have failed during the wait; checking now avoids one more round for an
        // upload that is already lost.
        if (upload.failedNow()) return KWGalleryOnlineError(KWGalleryText::uploadPausedResume.code, "");
        ++attempt;
    }
}
