/*
 * Prepares a draft's photos in the background. A coordinator on a global queue starts a few
 * operations, each taking the next photo index, checking and hashing the source, and reusing or
 * remaking its master and preview. Each result goes to the main thread, the one place where the
 * live draft is changed; background steps use the copies held in one shared run object. When all
 * photos succeed under the current profile, both archives are built at once from the updated
 * records. Stopping is cooperative: a flag is raised, waiting tickets and queued operations are
 * cancelled, and a final main-thread step settles status and message.
 */
#include "gallery/prep/preparation/KWGalleryPreparation.h"

#include "gallery/prep/KWGalleryArchive.h"
#include "gallery/prep/KWGalleryFiles.h"
#include "gallery/prep/workers/KWGalleryWorkers.h"

#include "core/kw.h"
#include "export/KWBatchJob.h"
#include "export/KWExportPipeline.h"
#include "export/KWImageWriting.h"
#include "export/KWResizeOptions.h"
#include "platform/foundation/durable_file.h"
#include "platform/foundation/files.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/unicode.h"
#include "platform/foundation/uuid.h"
#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/ImageSource.h"
#include "viewer/KWDecodeBudget.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <unordered_set>

namespace {

using Clock = std::chrono::steady_clock;

// 256 MiB. It is the ticket for a preview made from anything but a TIFF, and the per-photo figure
// used to choose the number of workers.
constexpr std::uint64_t kImageBytes = 268'435'456;
// Three times kImageBytes, for previews whose input file is a TIFF.
constexpr std::uint64_t kTIFFPreviewBytes = 805'306'368;
// Caps each side as well as the product in earlierProfile. With both sides at most 200,000,000 the
// product stays at or below 4e16, so it cannot overflow 64 bits.
constexpr std::uint64_t kMaximumPixels = 200'000'000;

KWError photoError(const char* message) { return KWGalleryFileError(2, message); }

// Runs `work` on the main thread and waits for it. Never call it on the main thread.
template <typename F>
void onMainAndWait(F&& work) {
    // Everything is captured by reference, which works because this frame stays alive until the
    // posted block has set the promise. On the main thread the wait would block the very thread
    // that has to run the block.
    std::promise<void> done;
    kw::post_to_main([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

// The part after the last dot, in lower case. A dot before the last slash belongs to a folder:
// "/a/IMG.JPG" gives "jpg", "/a.b/photo" gives an empty string.
std::string lowerExtension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return kw::unicode::ascii_lower(path.substr(dot + 1));
}

// Expects a bare file name, not a path, and cuts at the last dot only: "a.b.jpg" becomes "a.b".
std::string stemOf(const std::string& name) {
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A missing key or a value of another type reads as an empty string, so a damaged record compares
// unequal to a real hash instead of throwing.
std::string stringOf(const nlohmann::json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Resolves links, so the path has to exist; otherwise there is no answer and the caller chooses
// its own fallback.
std::optional<std::string> realPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

// The form of the name matters: KWGalleryClean recognises leftovers by ".working-", a 36-character
// UUID and a few fixed suffixes. A new suffix has to be added there too, or files left by an
// interrupted run would stay in the folder.
std::string workingPath(const std::string& folder, const char* suffix) {
    return folder + "/.working-" + kw::new_uuid() + suffix;
}

// Tells whether an output may be written at this path. lstat sees a link as a link, so a link is
// refused like a folder, and an error other than "not found" counts as a refusal too.
bool isRegularOrAbsent(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT;
    return S_ISREG(status.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A file as it stood when it was looked at, taken without following a link.
struct Identity {
    // Device and inode reveal another file put under the same name; size and modification time
    // reveal a rewrite in place.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    // All five fields have to match. A mismatch is not yet a failure for the callers, only the
    // reason to hash the file again.
    bool operator==(const Identity&) const = default;
};

// No identity for a missing file, a link or a folder, so callers get the regular-file check along
// with the figures.
std::optional<Identity> regularIdentity(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return Identity{status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

// Whether a download name holds a line break of any kind (the draft already turned the
// control characters among them into "_"; the Unicode ones remain possible).
bool holdsLineBreak(const std::string& name) {
    // Covers line feed, vertical tab, form feed and carriage return, which lie next to each other.
    for (unsigned char c : name)
        if (c >= 0x0A && c <= 0x0D) return true;
    // The UTF-8 forms of U+0085, U+2028 and U+2029.
    return name.find("\xC2\x85") != std::string::npos || name.find("\xE2\x80\xA8") != std::string::npos ||
           name.find("\xE2\x80\xA9") != std::string::npos;
}

// One decode ticket of its own operation, tracked by the job while it waits or is held.
class Ticket {
public:
    Ticket(KWGalleryWorkerJob& job, KWDecodeBudget& budget, std::uint64_t bytes, kw::QueuePriority priority)
        : job_(job), budget_(budget) {
        // Each ticket gets an operation of its own, so a stop can cancel the wait for this one
        // request through it.
        ticket_.bytes = bytes;
        ticket_.operation = std::make_shared<kw::Operation>();
        ticket_.operation->setQueuePriority(priority);
        // Tracked before the stop flag is read. pause() raises the flag first and then cancels the
        // tracked operations, so a stop at any moment is caught on one side or the other. In the
        // opposite order a stop between the two steps would leave this ticket waiting.
        job_.trackBudget(ticket_, true);
        if (job_.stopRequested()) ticket_.operation->cancel();
        granted_ = budget_.acquire(ticket_);
    }
    ~Ticket() {
        // Only a granted ticket holds budget to give back; tracking ends in either case.
        if (granted_) budget_.releaseTicket(ticket_);
        job_.trackBudget(ticket_, false);
    }
    // A copy would release the same ticket twice.
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    bool granted() const { return granted_; }
    std::uint64_t bytes() const { return ticket_.bytes; }

private:
    KWGalleryWorkerJob& job_;
    KWDecodeBudget& budget_;
    KWDecodeTicket ticket_;
    bool granted_ = false;
};

// Declared right after the temporary names are chosen, so every later return removes them.
// Unlinking a path that was not created or has already been moved fails, and that result is
// ignored.
struct RemoveOnExit {
    std::vector<std::string> paths;
    ~RemoveOnExit() {
        for (const std::string& path : paths) ::unlink(path.c_str());
    }
};

}  // namespace

// The smaller of the processor-based count and the budget-based count at kImageBytes per photo.
// Photos that need more, such as TIFFs, are held back by their larger tickets, not by this number.
unsigned KWGalleryPreparationWorkers(unsigned processors, std::uint64_t budgetLimit) {
    return std::min(KWPreviewWorkers(processors), KWBatchWorkers(processors, budgetLimit, kImageBytes));
}

// Works in two stages. Working files of earlier runs are removed on each call, so it must not run
// while photos are being prepared. With `final` it also removes masters and previews that no
// record points to, which needs up-to-date records.
void KWGalleryClean(const KWGalleryDraft& draft, const nlohmann::json& records, bool final) {
    const std::string folder = draft.directory();
    if (folder.empty() || !KWGallerySafeDirectory(folder)) return;
    // The names are collected before anything is deleted, so the folder does not change while it
    // is being read. A folder that cannot be opened gives an empty list, and "." and ".." fail the
    // name checks of both loops.
    auto names = [](const std::string& dirPath) {
        std::vector<std::string> found;
        if (DIR* dir = ::opendir(dirPath.c_str())) {
            while (dirent* entry = ::readdir(dir)) found.emplace_back(entry->d_name);
            ::closedir(dir);
        }
        return found;
    };
    constexpr std::string_view prefix = ".working-";
    for (const std::string& name : names(folder)) {
        // The shortest accepted name has 45 characters: 9 for the prefix and 36 for the UUID. The
        // length test comes first so that substr stays in range.
        if (name.size() < prefix.size() + 36 || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!KWGalleryIsUUID(name.substr(prefix.size(), 36))) continue;
        const std::string rest = name.substr(prefix.size() + 36);
        // The suffixes include those this code passes to workingPath: none for an earlier-profile
        // master, "-preview" for its preview and ".webp" for a current-profile preview.
        if (rest != "" && rest != ".webp" && rest != ".zip" && rest != "-preview") continue;
        const std::string path = kw::files::join(folder, name);
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) continue;
        std::error_code ignored;
        // The status comes from lstat, so a link is neither case and stays where it is. A failed
        // removal is ignored and the file is met again on the next call.
        if (S_ISREG(status.st_mode)) ::unlink(path.c_str());
        else if (S_ISDIR(status.st_mode)) std::filesystem::remove_all(path, ignored);
    }
    // Without a list the two name sets would stay empty and each generated file would look like a
    // stray. An empty array does pass, and then has exactly that effect.
    if (!final || !records.is_array()) return;
    std::unordered_set<std::string> masters, previews;
    for (const nlohmann::json& record : records) {
        if (auto path = draft.outputPathForAsset(record, false)) masters.insert(lastComponent(*path));
        if (auto path = draft.outputPathForAsset(record, true)) previews.insert(lastComponent(*path));
    }
    for (const bool preview : {false, true}) {
        const std::string sub = kw::files::join(folder, preview ? "previews" : "masters");
        for (const std::string& name : names(sub)) {
            // Only names built on a UUID count as generated; a file somebody else put into the
            // folder under another name is kept.
            if (!KWGalleryIsUUID(stemOf(name))) continue;
            // Masters must also carry one of the known photo extensions; for previews the UUID
            // name is enough.
            if (!preview) {
                const std::string extension = lowerExtension(name);
                if (extension != "jpg" && extension != "jpeg" && extension != "tif" && extension != "tiff" &&
                    extension != "webp")
                    continue;
            }
            if ((preview ? previews : masters).count(name)) continue;
            const std::string path = kw::files::join(sub, name);
            if (isRegularFile(path)) ::unlink(path.c_str());
        }
    }
}

// Everything one run shares between the coordinator, its operations and the main thread. It is
// held by shared_ptr, so it lasts until the final main-thread block has used it.
struct KWGalleryPreparation::Run {
    KWGalleryDraft draft;  // a copy: background steps read its folder, profile and paths
    // The records as they were at the start, not changed afterwards. The photo indexes and
    // sourceBytes refer to positions in this list, not in the live draft.
    nlohmann::json snapshot;
    bool currentProfile = false;
    std::string folderPrefix;
    KWDecodeBudget* budget = nullptr;
    std::shared_ptr<kw::OperationQueue> queue;
    // The next photo to hand out. One atomic increment per photo gives each index to a single
    // operation.
    std::atomic<std::size_t> next{0};
    std::vector<std::uint64_t> sourceBytes;
    // Written on the main thread while recording, read by the coordinator afterwards.
    std::atomic<bool> failed{false};
    // Set by the coordinator before any photo operation exists; it keeps them from being started
    // and selects the final message.
    bool nameConflict = false;
    // The last failure recorded wins: each failing photo overwrites the message of the one before.
    std::string failMessage;
    Clock::time_point lastSave;
};

// What one operation hands to the main thread: an edited copy of the record, together with its
// position in the snapshot.
struct KWGalleryPreparation::PhotoResult {
    std::size_t index = 0;
    nlohmann::json record;
    bool ok = false;
    std::string error;
};

namespace {

// The per-photo work of one operation: the source's checks, the reuse check, then the
// outputs of the draft's profile.
class PhotoWork {
public:
    // Keeps references only, so the run, the job and the slot have to outlive this object. Each
    // operation builds its own with its own slot, and no two threads share a worker.
    PhotoWork(const KWGalleryDraft& draft, const std::string& folderPrefix, KWGalleryWorkerJob& job,
              const std::atomic<bool>& stop, KWDecodeBudget& budget, KWGalleryWorkerSlot& slot)
        : draft_(draft), folderPrefix_(folderPrefix), job_(job), stop_(stop), budget_(budget), slot_(slot) {}

    // Prepares `record` in place. `abandoned` is set when the stop came before any output
    // was made: nothing is then recorded.
    KWStatus prepare(nlohmann::json& record, bool& abandoned);

private:
    KWStatus currentProfile(nlohmann::json& record, const std::string& source, bool raw, const Identity& identity,
                            const std::string& sourceHash, std::uint32_t sourceCRC, const std::string& master,
                            const std::string& preview, std::string& masterHash, std::uint32_t& masterCRC);
    KWStatus earlierProfile(nlohmann::json& record, const std::string& source, const std::string& sourceHash,
                            const std::string& master, const std::string& preview);
    bool stopped() const { return stop_.load(); }

    const KWGalleryDraft& draft_;
    const std::string& folderPrefix_;
    KWGalleryWorkerJob& job_;
    const std::atomic<bool>& stop_;
    KWDecodeBudget& budget_;
    KWGalleryWorkerSlot& slot_;
};

// Checks the source, hashes it, reuses or makes the outputs and then completes the record. On
// failure `record` may already be partly changed; the caller overwrites its state and error before
// recording it.
KWStatus PhotoWork::prepare(nlohmann::json& record, bool& abandoned) {
    abandoned = false;
    const std::string folder = draft_.directory();
    if (auto safe = KWGallerySafeDirectory(folder); !safe) return safe.take_error();

    // 2. The source is still a regular photo file of a type the gallery takes.
    const std::string source = stringOf(record, "source");
    const bool raw = kw_is_raw(source.c_str());
    const std::string extension = lowerExtension(source);
    // Taken before the hashing, so that a change made while the file is being read shows up later
    // as a different identity.
    auto identity = regularIdentity(source);
    if (!identity || !(raw || extension == "jpg" || extension == "jpeg" || extension == "tif" || extension == "tiff"))
        return photoError(KWGallerySourceUnusableMessage);
    // 3. Never the gallery's own generated files.
    if (auto real = realPath(source); real && real->compare(0, folderPrefix_.size(), folderPrefix_) == 0)
        return photoError(KWGallerySourceInsideMessage);
    // The draft's own check of a photo source, as when it was read: no system folder, no
    // link on the way into one or into the draft folder.
    if (!KWGalleryAcceptableSource(source, folder, KWSourcePresence::mustExist))
        return photoError(KWGalleryDamagedDraftMessage);

    // 4.
    std::uint32_t sourceCRC = 0;
    // This hash stands for the source from here on: the reuse check, the later change checks and
    // the record all compare against it.
    auto sourceHash = KWGalleryJobHashAndCRC(source, &stop_, &sourceCRC);
    if (!sourceHash) return sourceHash.take_error();

    const auto masterPath = draft_.outputPathForAsset(record, false);
    const auto previewPath = draft_.outputPathForAsset(record, true);
    if (!masterPath || !previewPath) return photoError(KWGalleryPreparationFailedMessage);
    const bool current = draft_.profile() == KWGalleryProfileCurrent;
    // Under the current profile a photo that is not RAW gets no separate master; its own hash,
    // checksum and size are recorded as the master's.
    const bool sourceIsMaster = current && !raw;

    // 5. The reuse check.
    std::string masterHash, previewHash;
    std::uint32_t masterCRC = 0, previewCRC = 0;
    bool reused = false;
    // Reuse needs the same source bytes, the same profile and both outputs present as regular
    // files. Their contents are then hashed as well, so a preview that was edited or cut short is
    // made again.
    if (stringOf(record, "source_hash") == *sourceHash && stringOf(record, "prepared_profile") == draft_.profile() &&
        isRegularFile(*masterPath) && isRegularFile(*previewPath)) {
        std::string currentMaster;
        bool masterOK = false;
        if (sourceIsMaster) {
            // The source was hashed a moment ago, so it is not read a second time.
            currentMaster = *sourceHash;
            masterCRC = sourceCRC;
            masterOK = true;
        } else if (auto hash = KWGalleryJobHashAndCRC(*masterPath, &stop_, &masterCRC)) {
            currentMaster = *hash;
            masterOK = true;
        }
        // A master that could not be hashed leaves `reused` false, which means making it again
        // rather than failing the photo.
        if (masterOK && stringOf(record, "output_hash") == currentMaster) {
            if (auto hash = KWGalleryJobHashAndCRC(*previewPath, &stop_, &previewCRC);
                hash && stringOf(record, "preview_hash") == *hash) {
                reused = true;
                masterHash = currentMaster;
                previewHash = *hash;
            }
        }
    }

    if (!reused) {
        // 6.
        if (stopped()) {
            // A stop during the reuse check also ends up here. No output has been touched yet, so
            // the old record remains true.
            abandoned = true;
            return photoError(KWGalleryCancelledMessage);
        }
        if (current) {
            if (auto made = currentProfile(record, source, raw, *identity, *sourceHash, sourceCRC, *masterPath,
                                           *previewPath, masterHash, masterCRC);
                !made)
                return made;
            // currentProfile hands the preview's hash and checksum back through the record, while
            // the master's come through its reference parameters.
            previewHash = stringOf(record, "preview_hash");
            auto crc = record.find("preview_crc32");
            previewCRC = crc != record.end() && crc->is_number_unsigned() ? crc->get<std::uint32_t>() : 0;
        } else {
            if (auto made = earlierProfile(record, source, *sourceHash, *masterPath, *previewPath); !made) return made;
            // Both files are hashed under their final names, so the record describes the bytes
            // that are really in place.
            auto master = KWGalleryJobHashAndCRC(*masterPath, &stop_, &masterCRC);
            if (!master) return master.take_error();
            auto preview = KWGalleryJobHashAndCRC(*previewPath, &stop_, &previewCRC);
            if (!preview) return preview.take_error();
            masterHash = *master;
            previewHash = *preview;
        }
    }

    // 8. The record of a prepared or reused photo.
    record["source_hash"] = *sourceHash;
    // An empty hash would be recorded as if it described a file, so it ends the photo before the
    // state can become "ready".
    if (masterHash.empty() || previewHash.empty()) return photoError(KWGalleryPreparationFailedMessage);
    // The next run's reuse check compares these hashes and the profile, so they have to be written
    // together and only for files that exist.
    record["output_hash"] = masterHash;
    record["output_crc32"] = masterCRC;
    record["preview_hash"] = previewHash;
    record["preview_crc32"] = previewCRC;
    record["prepared_profile"] = draft_.profile();
    record["state"] = "ready";
    // Drops the message of an earlier failed attempt, which would otherwise stay beside the
    // "ready" state.
    record.erase("error");
    if (sourceIsMaster) {
        record["bytes"] = static_cast<std::uint64_t>(identity->size);
    } else {
        struct stat status {};
        if (::stat(masterPath->c_str(), &status) != 0) {
            // errno is saved first because the assignment to the record may allocate and change
            // it. The error returned here makes operationLoop replace the "ready" state set above.
            const int error = errno;
            record["bytes"] = 0;
            return KWPOSIXError(error);
        }
        record["bytes"] = static_cast<std::uint64_t>(status.st_size);
    }
    return {};
}

// A RAW first becomes a JPEG master; then a worker makes the preview, from that master or from the
// source itself. The preview is published only after the worker's answer has been parsed and the
// file it read has been confirmed unchanged, and its figures enter the record only after that.
KWStatus PhotoWork::currentProfile(nlohmann::json& record, const std::string& source, bool raw,
                                   const Identity& identity, const std::string& sourceHash, std::uint32_t sourceCRC,
                                   const std::string& master, const std::string& preview, std::string& masterHash,
                                   std::uint32_t& masterCRC) {
    const std::string folder = draft_.directory();
    record["source_hash"] = sourceHash;
    // 2. The file the preview is made from: a RAW's new JPEG master, else the source itself.
    std::string previewed = source;
    Identity previewedIdentity = identity;
    if (raw) {
        if (auto converted = KWGalleryRunRAWMaster(source, folder, master, job_, budget_); !converted) return converted;
        auto hash = KWGalleryJobHashAndCRC(master, &stop_, &masterCRC);
        if (!hash) return hash.take_error();
        masterHash = *hash;
        auto masterIdentity = regularIdentity(master);
        if (!masterIdentity) return photoError(KWGalleryChangedMessage);
        // From here on the master takes the source's place: it decides the ticket size, is read by
        // the worker and is checked for changes.
        previewed = master;
        previewedIdentity = *masterIdentity;
    } else {
        // masterHash thus belongs to the previewed file in both branches, which the comparison in
        // step 6 relies on.
        masterHash = sourceHash;
        masterCRC = sourceCRC;
    }

    // 3.
    if (KWGalleryFreeBytes(folder) < KWGalleryDiskReserve) return photoError(KWGalleryPreviewSpaceMessage);

    // 4. The preview through the operation's worker, under a ticket of its own.
    const std::string temporary = workingPath(folder, ".webp");
    RemoveOnExit removeTemporary{{temporary}};
    const std::string previewedExtension = lowerExtension(previewed);
    // Goes by the file the worker will read, not by the original: a RAW counts as its JPEG master
    // and asks for 256 MiB, a TIFF source for 768 MiB.
    const std::uint64_t ticketBytes =
        previewedExtension == "tif" || previewedExtension == "tiff" ? kTIFFPreviewBytes : kImageBytes;
    // Starts as a cancellation, so a ticket that is refused or a stop before the worker starts
    // needs no branch of its own.
    KWResult<std::string> answer = photoError(KWGalleryCancelledMessage);
    {
        // The inner block gives the ticket back as soon as the worker has answered. Parsing,
        // hashing and flushing hold no decode budget.
        Ticket ticket(job_, budget_, ticketBytes, kw::QueuePriority::low);
        if (ticket.granted() && !stopped())
            answer = slot_.processSource(previewed, temporary, job_, ticket.bytes());
    }
    // Tested before the answer, so that a worker ended by a stop is reported as cancelled and not
    // as a damaged photo.
    if (stopped()) return photoError(KWGalleryCancelledMessage);
    if (!answer) return answer.take_error();

    // 5. "OK", four sizes, the hash and the checksum.
    std::vector<std::string> fields;
    // Splits at each tab and keeps empty fields. "OK", 6000, 4000, 2560, 1707, a hash and a
    // checksum give seven fields: the sizes at 1 to 4, the hash at 5, the checksum at 6.
    for (std::size_t from = 0;;) {
        const auto tab = answer->find('\t', from);
        fields.push_back(answer->substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) break;
        from = tab + 1;
    }
    std::uint64_t sizes[4] = {};
    // Of the hash only the length is checked, and fields after the seventh are ignored. The count
    // is tested before fields[5] is read.
    bool valid = answer->rfind("OK\t", 0) == 0 && fields.size() >= 7 && fields[5].size() == 64;
    for (int i = 0; valid && i < 4; ++i) {
        char* end = nullptr;
        // strtoull sets errno on overflow but does not clear it, so an old value would spoil the
        // test below. That test also refuses an empty field, trailing text as in "4000px", and a
        // zero size.
        errno = 0;
        sizes[i] = std::strtoull(fields[1 + i].c_str(), &end, 10);
        valid = errno == 0 && end != fields[1 + i].c_str() && *end == '\0' && sizes[i] > 0;
    }
    std::uint32_t previewCRC = 0;
    if (valid) {
        char* end = nullptr;
        // Hexadecimal, and zero is a valid checksum. errno is not needed here: on overflow the
        // result is the largest 64-bit value, which the 32-bit limit refuses, just as it refuses
        // "1FFFFFFFF".
        const unsigned long long crc = std::strtoull(fields[6].c_str(), &end, 16);
        valid = end != fields[6].c_str() && *end == '\0' && crc <= 0xFFFFFFFFull;
        previewCRC = static_cast<std::uint32_t>(crc);
    }
    if (!valid) return photoError(KWGalleryFlattenedMessage);

    // 6. The previewed file is still the one that was hashed; the outputs may be replaced.
    auto now = regularIdentity(previewed);
    if (!now) return photoError(KWGalleryChangedMessage);
    // An equal identity saves reading the file again. A different one is accepted if the bytes
    // still hash the same, for instance when only the modification time was touched.
    if (!(*now == previewedIdentity)) {
        auto again = KWGalleryJobHashAndCRC(previewed, &stop_, nullptr);
        if (!again || *again != masterHash) return photoError(KWGalleryChangedMessage);
    }
    if (!KWGallerySafeDirectory(folder) || !isRegularOrAbsent(preview)) return photoError(KWGalleryChangedMessage);
    // The last look at the stop flag before the existing preview is replaced.
    if (stopped()) return photoError(KWGalleryCancelledMessage);
    // The worker's bytes reach the disk before they take the preview's name.
    if (!kw::files::replace_with_flushed(temporary, preview))
        return photoError(KWGalleryChangedMessage);

    // 8.
    record["width_px"] = sizes[0];
    record["height_px"] = sizes[1];
    record["preview_width_px"] = sizes[2];
    record["preview_height_px"] = sizes[3];
    record["preview_hash"] = fields[5];
    record["preview_crc32"] = previewCRC;

    // 9. The original RAW must not have changed while its master was made.
    if (raw) {
        // Step 6 compared the master for a RAW, so the RAW itself still has to be checked. For
        // other photos the previewed file was the source, and nothing is left to compare.
        auto original = regularIdentity(source);
        if (!original) return photoError(KWGalleryChangedMessage);
        if (!(*original == identity)) {
            auto again = KWGalleryJobHashAndCRC(source, &stop_, nullptr);
            if (!again || *again != sourceHash) return photoError(KWGalleryChangedMessage);
        }
    }
    return {};
}

// Decodes and writes inside this process instead of using a worker. Both outputs are made under
// temporary names, the source is hashed again, and only then are they published. The caller
// computes the output hashes.
KWStatus PhotoWork::earlierProfile(nlohmann::json& record, const std::string& source, const std::string& sourceHash,
                                   const std::string& master, const std::string& preview) {
    const std::string folder = draft_.directory();
    // 1. A single flattened JPEG or TIFF of a sane size; RAWs are not taken here.
    std::uint64_t pixels = 0;
    {
        auto file = kw::imaging::ImageSource::fromPath(source);
        if (!file) return photoError(KWGalleryFlattenedMessage);
        const std::string type = file->typeIdentifier();
        // A file with more than one image, such as a multi-page TIFF, is refused, because only one
        // image could become the master.
        if ((type != "public.jpeg" && type != "public.tiff") || file->count() != 1)
            return photoError(KWGalleryFlattenedMessage);
        const nlohmann::json& properties = file->properties(0);
        // Zero stands for a missing, non-numeric or out-of-range side and is refused below. The
        // range is checked before the cast, since converting a double that does not fit is
        // undefined.
        auto side = [&](const char* key) -> std::uint64_t {
            auto it = properties.find(key);
            if (it == properties.end() || !it->is_number()) return 0;
            const double value = it->get<double>();
            return value >= 1 && value <= static_cast<double>(kMaximumPixels) ? static_cast<std::uint64_t>(value) : 0;
        };
        const std::uint64_t width = side(kw::imaging::property::PixelWidth);
        const std::uint64_t height = side(kw::imaging::property::PixelHeight);
        // The limit itself is allowed: 20,000 by 10,000 is exactly 200,000,000 pixels and passes,
        // while 20,001 by 10,000 does not.
        if (width < 1 || height < 1 || width * height > kMaximumPixels) return photoError(KWGalleryFlattenedMessage);
        // Sizes both the disk check and the ticket. A photo of 24,000,000 pixels needs 192,000,000
        // free bytes beyond the reserve, and a ticket of 384,000,000 bytes.
        pixels = width * height;
    }
    // 2.
    if (KWGalleryFreeBytes(folder) < pixels * 8 + KWGalleryDiskReserve) return photoError(KWGallerySafeSpaceMessage);
    // 3.
    const std::string temporary = workingPath(folder, "");
    // Shares the UUID of the master's working file and ends in a suffix that KWGalleryClean knows.
    const std::string temporaryPreview = temporary + "-preview";
    RemoveOnExit removeTemporaries{{temporary, temporaryPreview}};
    // 4.
    KWResizeOptions masterOptions;
    // Only the beginning of the profile name is compared, so every profile starting with "webp"
    // gets a WebP master at quality 95; the others get a JPEG at 96.
    const bool webp = draft_.profile().rfind("webp", 0) == 0;
    masterOptions.format = webp ? "webp" : "jpg";
    masterOptions.quality = webp ? 95 : 96;
    masterOptions.resizeEnabled = false;
    masterOptions.colorSpace = "sRGB";
    masterOptions.copyMetadata = false;
    masterOptions.convertRAW = false;
    {
        // 5. and 6. under one ticket.
        Ticket ticket(job_, budget_, pixels * 16, kw::QueuePriority::low);
        if (!ticket.granted() || stopped()) return photoError(KWGalleryCancelledMessage);
        auto image = KWResizeImage(source, masterOptions);
        if (!image)
            return photoError(image.error().message.empty() ? KWGalleryDecodeMessage : image.error().message.c_str());
        record["width_px"] = image->width();
        record["height_px"] = image->height();
        if (auto written = KWGalleryWrite(*image, source, temporary, masterOptions); !written) {
            KWError error = written.take_error();
            // An error that brings its own message is passed on unchanged; only an empty one is
            // replaced, so the user does not see a blank failure.
            if (error.message.empty()) error = photoError(KWGalleryEncodeMessage);
            return error;
        }
        KWResizeOptions previewOptions;
        previewOptions.format = "jpg";
        previewOptions.quality = 88;
        previewOptions.resizeEnabled = true;
        previewOptions.axis = 0;
        previewOptions.pixels = 2560;
        previewOptions.allowUpscale = false;
        previewOptions.colorSpace = "sRGB";
        previewOptions.copyMetadata = false;
        // The preview is made from the master just written, not from the source. A master that
        // cannot be decoded therefore fails here, before anything is published.
        auto small = KWResizeImage(temporary, previewOptions);
        // A failed resize is turned into a Status, so one check below covers both resizing and
        // writing.
        kw::Status written = small ? KWWriteImage(*small, temporaryPreview, previewOptions)
                                   : kw::Status(kw::Error{small.error().message});
        if (!written)
            return photoError(written.error().message.empty() ? KWGalleryLocalPreviewMessage
                                                              : written.error().message.c_str());
    }
    // 7.
    auto again = KWGalleryJobHashAndCRC(source, &stop_, nullptr);
    if (!again || *again != sourceHash) return photoError(KWGallerySourceChangedMessage);
    // 8.
    if (!KWGallerySafeDirectory(folder) || !isRegularOrAbsent(master) || !isRegularOrAbsent(preview))
        return photoError(KWGalleryOutputNotRegularMessage);
    // 9.
    if (stopped()) return photoError(KWGalleryCancelledMessage);
    // Both on disk before either takes its name.
    if (!kw::files::sync_path(temporaryPreview) || !kw::files::replace_with_flushed(temporary, master) ||
        !kw::files::replace_with_flushed(temporaryPreview, preview))
        return photoError(KWGalleryPublishLocalMessage);
    return {};
}

}  // namespace

// start() and runInBackground() call shared_from_this, which needs the object to be owned by a
// shared_ptr.
std::shared_ptr<KWGalleryPreparation> KWGalleryPreparation::make() {
    return std::shared_ptr<KWGalleryPreparation>(new KWGalleryPreparation());
}

KWGalleryPreparation::~KWGalleryPreparation() = default;

unsigned KWGalleryPreparation::peakWorkers() const {
    std::lock_guard guard(lock_);
    return peakWorkers_;
}

// The peak is the largest number of processes tracked at the same moment, not the number started:
// add, add, remove, add gives 2.
void KWGalleryPreparation::trackTask(pid_t process, bool add) {
    std::lock_guard guard(lock_);
    if (add) {
        activeTasks_.insert(process);
        peakWorkers_ = std::max(peakWorkers_, static_cast<unsigned>(activeTasks_.size()));
    } else {
        activeTasks_.erase(process);
    }
}

// Lets pause() reach operations that wait for budget on other threads. A ticket without an
// operation offers nothing to cancel.
void KWGalleryPreparation::trackBudget(KWDecodeTicket& ticket, bool add) {
    if (!ticket.operation) return;
    std::lock_guard guard(lock_);
    if (add) budgetOperations_.insert(ticket.operation);
    else budgetOperations_.erase(ticket.operation);
}

void KWGalleryPreparation::notify() const {
    if (changed_) changed_();
}

// Belongs on the main thread, because it changes the draft and the progress without a lock. It
// does nothing while a run is active or when there are no photos, and it returns before the photos
// are done; the outcome arrives through complete().
void KWGalleryPreparation::start() {
    // 1.
    if (running_ || !draft_ || !draft_->assets().is_array() || draft_->assets().empty()) return;
    // 2.
    draft_->setStatus("preparing");
    // Saved before any work begins, so the draft on disk already says "preparing". If that fails,
    // running_ has not been set and start() can be called again.
    if (auto saved = draft_->save(); !saved) {
        draft_->setStatus("needs_attention");
        message_ = saved.error().message;
        notify();
        return;
    }
    // 3.
    {
        std::lock_guard guard(lock_);
        budgetOperations_.clear();
        activeTasks_.clear();
        peakWorkers_ = 0;
    }
    // 4. and 5.
    KWDecodeBudget& budget = budget_ ? *budget_ : KWDecodeBudget::shared();
    // sysconf answers -1 when the number is unknown; one processor is then assumed.
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    const unsigned processors = processors_ ? processors_ : static_cast<unsigned>(online > 0 ? online : 1);
    workers_ = KWGalleryPreparationWorkers(processors, budget.limit());
    auto queue = std::make_shared<kw::OperationQueue>(static_cast<int>(workers_), kw::QualityOfService::userInitiated,
                                                      "Velmor Select gallery resize");
    {
        std::lock_guard guard(lock_);
        preparationQueue_ = queue;
    }
    // 6.
    running_ = true;
    // Both flags may still be set from the previous run. They are cleared before the coordinator
    // is queued, or it would skip the photos at once.
    stopRequested_ = false;
    cancelRequested_ = false;
    completed_ = 0;
    phase_ = "photos";
    message_ = KWGalleryCheckingMessage;
    // 7.
    auto run = std::make_shared<Run>();
    // A copy, so later edits of the live draft do not reach the background threads.
    run->draft = *draft_;
    run->snapshot = draft_->assets();
    run->currentProfile = draft_->profile() == KWGalleryProfileCurrent;
    run->budget = &budget;
    run->queue = queue;
    run->lastSave = Clock::now();
    progress_ = KWGalleryProgress{};
    progress_.photoTotal = run->snapshot.size();
    notify();
    auto self = shared_from_this();
    // The coordinator runs outside the preparation queue because it waits for that queue to empty;
    // inside it, it would wait for itself. `self` keeps this object alive meanwhile.
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([self, run] { self->runInBackground(run); });
}

void KWGalleryPreparation::pause() {
    // 1. and 2.
    if (stopRequested_) return;
    // Raised before the lock is taken; the constructor of Ticket depends on this order.
    stopRequested_ = true;
    std::shared_ptr<kw::OperationQueue> queue;
    {
        std::lock_guard guard(lock_);
        // Copied so that cancelAllOperations runs without holding the lock that trackBudget and
        // trackTask need.
        queue = preparationQueue_;
        // 3. A photo waiting for a decode ticket stops waiting.
        for (const auto& operation : budgetOperations_) operation->cancel();
    }
    // Null once the photos are done. From then on the archives are stopped by the flag passed to
    // them.
    if (queue) queue->cancelAllOperations();
    // 4.
    message_ = cancelRequested_ ? KWGalleryCancellingMessage : KWGalleryPausingMessage;
    notify();
}

void KWGalleryPreparation::cancel() {
    // Set before pause(), which chooses its message by it. After an earlier pause the call below
    // returns at once, but complete() still sees this flag and ends the run as cancelled.
    cancelRequested_ = true;
    pause();
}

// The coordinator. It may block its own thread, and it reaches the main thread only through posted
// blocks. Every way through it ends in complete(), after a stop or a name conflict too, so
// running_ is always cleared.
void KWGalleryPreparation::runInBackground(std::shared_ptr<Run> run) {
    const std::string folder = run->draft.directory();
    // 1.
    KWGalleryClean(run->draft, run->snapshot, false);
    // 2. Two photos may not reach the client under one name.
    if (run->currentProfile) {
        std::unordered_set<std::string> seen;
        for (const nlohmann::json& record : run->snapshot) {
            const std::string name = run->draft.downloadNameForAsset(record);
            // Names are compared without regard to case, so "IMG_1.jpg" and "img_1.JPG" collide.
            // Names that are not valid UTF-8 have only their ASCII letters lowered.
            const std::string lower =
                kw::unicode::is_valid_utf8(name) ? kw::unicode::lower_utf8(name) : kw::unicode::ascii_lower(name);
            // A line break in a name is handled like a duplicate: either one keeps all photos of
            // this run from being prepared.
            if (!seen.insert(lower).second || holdsLineBreak(name)) {
                run->failed = true;
                run->nameConflict = true;
            }
        }
    }
    // 3.
    auto realFolder = realPath(folder);
    // Resolved like the source path it is compared with in prepare(). The closing slash keeps a
    // folder "/g/draft" from also matching "/g/draft2/a.jpg".
    run->folderPrefix = (realFolder ? *realFolder : folder) + "/";
    // The byte figure of the progress: the sources' sizes as they are now.
    run->sourceBytes.resize(run->snapshot.size());
    std::uint64_t byteTotal = 0;
    for (std::size_t i = 0; i < run->snapshot.size(); ++i) {
        struct stat status {};
        const std::string source = stringOf(run->snapshot[i], "source");
        // A source that cannot be read counts as zero bytes here; prepare() refuses it later with
        // a message of its own.
        run->sourceBytes[i] = ::stat(source.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
        byteTotal += run->sourceBytes[i];
    }
    auto self = shared_from_this();
    // The progress is changed on the main thread only, so the total is posted there rather than
    // set here.
    kw::post_to_main([self, byteTotal] {
        self->progress_.byteTotal = byteTotal;
        self->notify();
    });

    // 4. and 5.
    if (!stopRequested() && !run->nameConflict) {
        // Never more operations than photos: three photos with eight workers start three. Each one
        // loops over photos until none are left.
        const std::size_t operations = std::min<std::size_t>(workers_, run->snapshot.size());
        for (std::size_t i = 0; i < operations; ++i) run->queue->addOperation([self, run] { self->operationLoop(run); });
    }
    // Covers the recording too, since an operation waits for its main-thread block before it goes
    // on. After this line the failure fields are final for the photo stage.
    run->queue->waitUntilAllOperationsAreFinished();
    {
        std::lock_guard guard(lock_);
        if (preparationQueue_ == run->queue) preparationQueue_.reset();
    }

    // 6. Both archives at once; the previews are announced as soon as theirs is complete.
    if (!run->failed && !stopRequested() && run->currentProfile) {
        // Read again from the live draft, because the snapshot lacks the hashes and states
        // recorded during this run.
        nlohmann::json records;
        onMainAndWait([&] {
            phase_ = "download";
            message_ = KWGalleryZippingMessage;
            records = draft_->assets();
            notify();
        });
        std::promise<KWStatus> originalsDone;
        auto originalsResult = originalsDone.get_future();
        // This block refers to locals of the enclosing scope, so originalsResult.get() below must
        // be reached before the scope ends; no return may be placed between them.
        kw::global_queue(kw::QualityOfService::userInitiated).addOperation([&] {
            originalsDone.set_value(KWGalleryArchive(run->draft, records, false, &stopRequested_));
        });
        KWStatus previews = KWGalleryArchive(run->draft, records, true, &stopRequested_);
        if (previews && !stopRequested()) onMainAndWait([&] {
            if (previewsReady_) previewsReady_();
        });
        KWStatus originals = originalsResult.get();
        // After a stop an unfinished archive is expected and not reported as a failure. If both
        // fail, the message of the previews is the one shown.
        if ((!previews || !originals) && !stopRequested()) {
            std::string text = !previews ? previews.error().message
                               : !originals ? originals.error().message
                                            : std::string();
            if (text.empty()) text = KWGalleryNotPreparedMessage;
            onMainAndWait([&] {
                run->failed = true;
                run->failMessage = text;
            });
        }
        // 7.
        if (!run->failed && !stopRequested()) KWGalleryClean(run->draft, records, true);
    }
    // 8.
    kw::post_to_main([self, run] { self->complete(*run); });
}

// One worker slot serves all photos of this operation and is closed once at the end. Each photo is
// prepared on a copy of its snapshot record, so the live draft changes only through record().
void KWGalleryPreparation::operationLoop(const std::shared_ptr<Run>& run) {
    KWGalleryWorkerSlot slot;
    PhotoWork work(run->draft, run->folderPrefix, *this, stopRequested_, *run->budget, slot);
    while (!stopRequested()) {
        const std::size_t index = run->next.fetch_add(1);
        if (index >= run->snapshot.size()) break;
        PhotoResult result;
        result.index = index;
        result.record = run->snapshot[index];
        bool abandoned = false;
        KWStatus prepared = work.prepare(result.record, abandoned);
        // Nothing is recorded after a stop; the loop condition then ends the loop.
        if (abandoned || stopRequested()) continue;
        result.ok = prepared.ok();
        if (!result.ok) {
            result.error = prepared.error().message;
            // Replaces whatever prepare() had written, including a "ready" state set before a late
            // failure.
            result.record["state"] = "error";
            result.record["error"] = result.error.empty() ? std::string(KWGalleryPreparationFailedMessage) : result.error;
        }
        onMainAndWait([&] { record(*run, std::move(result)); });
    }
    slot.closeForJob(this, stopRequested());
}

// Runs on the main thread, one result at a time, so it changes the draft and the counters without
// a lock.
void KWGalleryPreparation::record(Run& run, PhotoResult result) {
    // 1. A result that arrives after a stop is dropped: the draft keeps its old record.
    if (stopRequested()) return;
    // 2.
    if (!result.ok) {
        // The other photos still go on, but the archives are not built in this run.
        run.failed = true;
        run.failMessage = result.error.empty() ? std::string(KWGallerySomePhotosMessage) : result.error;
    }
    // 3. Only into the record it was made from: the list may have changed meanwhile.
    nlohmann::json& assets = draft_->assets();
    // If the photo was moved or removed meanwhile, the result is left out of the list but still
    // counts towards the progress.
    if (result.index < assets.size() && stringOf(assets[result.index], "id") == stringOf(result.record, "id"))
        assets[result.index] = result.record;
    ++completed_;
    progress_.photos = std::max<std::uint64_t>(progress_.photos, completed_);
    if (result.index < run.sourceBytes.size()) progress_.bytes += run.sourceBytes[result.index];
    // 4.
    const auto now = Clock::now();
    // Limits how often the draft is written: on every 25th photo, or when a second has passed
    // since the last save. Twenty photos finished within the first second cause none; complete()
    // saves the rest.
    if (completed_ % 25 == 0 || now - run.lastSave >= std::chrono::seconds(1)) {
        run.lastSave = now;
        if (auto saved = draft_->save(); !saved) {
            // pause() sets a message of its own, so the save error is written after it.
            pause();
            message_ = saved.error().message;
            notify();
            return;
        }
    }
    // 5.
    if (result.ok) {
        // Two 20-digit numbers and the fixed words make at most 59 characters, so the text always
        // fits.
        char text[96];
        std::snprintf(text, sizeof text, "Checked %llu of %llu photos", static_cast<unsigned long long>(completed_),
                      static_cast<unsigned long long>(run.snapshot.size()));
        message_ = text;
    } else {
        message_ = stringOf(result.record, "error");
    }
    notify();
}

// The last step of a run, on the main thread after all photo and archive work. It sets the status
// first, because the message is chosen from the status and the result of the save.
void KWGalleryPreparation::complete(Run& run) {
    // 1. and 2.
    phase_ = "finished";
    // cancel() raises the stop flag as well, so it has to be tested first or a cancelled run would
    // end as "paused". A stop also outranks a failed photo.
    if (cancelRequested_) draft_->setStatus("cancelled");
    else if (stopRequested_) draft_->setStatus("paused");
    else if (run.failed) draft_->setStatus("needs_attention");
    else draft_->setStatus("ready_local");
    // 3. and 4.
    if (cancelRequested_ && discardOnCancel_) {
        // The draft is not saved on this path; the cancelled status stays in memory.
        message_ = KWGalleryCancelledDiscardMessage;
    } else if (auto saved = draft_->save(); !saved) {
        draft_->setStatus("needs_attention");
        message_ = saved.error().message;
    } else if (draft_->status() == "ready_local") {
        message_ = KWGalleryPreparedMessage;
    } else if (!run.failed) {
        // Reached after a pause or a cancel without failures. If a photo had already failed, its
        // message is shown instead, although the status is that of the stop.
        message_ = KWGalleryStoppedMessage;
    } else if (run.nameConflict) {
        message_ = KWGalleryNameConflictMessage;
    } else {
        message_ = run.failMessage.empty() ? std::string(KWGalleryNotPreparedMessage) : run.failMessage;
    }
    // 5.
    running_ = false;
    notify();
}
