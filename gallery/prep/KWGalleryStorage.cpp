/*
 * Limits the disk space that gallery drafts take by finding, measuring and removing the files
 * generated for them. Automatic cleanup runs root, recordsAtRoot and cleanupCandidates on a
 * background queue, then hands each candidate to removePreparedAtDirectory on the main thread.
 * That removal keeps the draft's record so the files can be prepared again, whereas discardDraft
 * deletes the record too. Both refuse when they find a source photo inside the draft folder. A
 * provider callback, guarded by a lock, tells cleanup which folder is open.
 */
#include "gallery/prep/KWGalleryStorage.h"

#include "gallery/prep/KWGalleryArchive.h"
#include "gallery/prep/KWGalleryFiles.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "platform/foundation/files.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

namespace {

namespace fs = kw::files;

// Hold this lock whenever the function behind provider() is read, called or replaced. Being local
// statics, both are built on first use, so a call during static initialisation still finds them
// ready.
std::mutex& providerLock() {
    static std::mutex lock;
    return lock;
}

std::function<std::string()>& provider() {
    static std::function<std::string()> active;
    return active;
}

// lstat does not follow links, so a link to a photo gives false. This keeps links out of the sizes
// counted and the files deleted below, and makes a linked source count as unavailable.
bool regularFile(const std::string& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string lowerExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// Cuts at the last dot, so "a.b.jpg" gives "a.b".
std::string stemOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool imageExtension(const std::string& name) {
    static const std::set<std::string> kinds{"jpg", "jpeg", "tif", "tiff", "webp"};
    return kinds.count(lowerExtension(name)) != 0;
}

// The names in `folder`, or an errno.
kw::Result<std::vector<std::string>> namesIn(const std::string& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return kw::os_error(errno);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    // readdir promises no order; sorting makes listings, and the order of records with equal
    // times, repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> namesOrNone(const std::string& folder) {
    auto names = namesIn(folder);
    return names ? std::move(*names) : std::vector<std::string>{};
}

std::optional<std::chrono::system_clock::time_point> modified(const std::string& path) {
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// Empty when the path does not exist or cannot be resolved; sourceInside passes over such a
// source.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// Whether a source of `assets`, with links resolved, lies inside the folder `inside`
// (its resolved path with a trailing slash).
bool sourceInside(const nlohmann::json& assets, const std::string& inside) {
    if (inside.size() <= 1 || !assets.is_array()) return false;
    for (const auto& asset : assets) {
        if (!asset.is_object() || !asset.contains("source") || !asset["source"].is_string()) continue;
        const std::string source = resolved(asset["source"].get<std::string>());
        // The trailing slash limits the match to whole folder names: "/g/ab/" matches
        // "/g/ab/masters/x.jpg" but not "/g/abc/x.jpg".
        if (!source.empty() && source.rfind(inside, 0) == 0) return true;
    }
    return false;
}

// "publication-local-" + 64 lower-case hexadecimal digits + ".json".
bool publicationLocalName(const std::string& name) {
    constexpr std::string_view prefix = "publication-local-", suffix = ".json";
    // The length must be 18 + 64 + 5 = 87. It is tested first, so the subtraction in the suffix
    // comparison cannot wrap and exactly 64 characters are left for the digit check.
    if (name.size() != prefix.size() + 64 + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    return std::all_of(name.begin() + prefix.size(), name.end() - suffix.size(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool published(const KWGalleryDraft& draft) {
    return draft.deliveryState() == "published" && !draft.publishedURL().empty();
}

// An error without a system code becomes EIO, so a failure never carries code 0.
KWError posixOr(const kw::Error& error) { return KWPOSIXError(error.os_code != 0 ? error.os_code : EIO); }

}  // namespace

KWError KWGalleryStorageError(std::string message) {
    return KWError{KWGalleryStorageErrorDomain, 1, std::move(message), {}, {}, {}, {}, {}};
}

std::optional<std::string> KWGalleryStorage::root() {
    if (KWGalleryLocalMode()) {
        const char* value = std::getenv("QUILLMAR_GALLERY_WORK_ROOT");
        // A relative or empty value gives no root, and recordsAtRoot then finds no drafts, so the
        // result never depends on the working directory.
        if (value == nullptr || value[0] != '/') return std::nullopt;
        return kw::paths::standardized(value);
    }
    return kw::paths::application_support("Quillmar/Client Galleries");
}

// Serves both the measuring in recordsAtRoot and the deleting in removePreparedAtDirectory, so the
// bytes counted belong to the same kinds of file that a removal deletes. Masters are picked by
// image extension, previews by a UUID stem with any extension. draft.json is not listed, and a
// missing subfolder adds nothing.
std::vector<std::string> KWGalleryStorage::preparedFiles(const std::string& directory) {
    std::vector<std::string> files;
    for (const char* name : {KWGalleryOriginalsArchiveName, "download.json", KWGalleryPreviewsArchiveName, "previews.json"}) {
        const std::string path = fs::join(directory, name);
        if (regularFile(path)) files.push_back(path);
    }
    const std::string masters = fs::join(directory, "masters");
    for (const std::string& name : namesOrNone(masters))
        if (imageExtension(name) && regularFile(fs::join(masters, name))) files.push_back(fs::join(masters, name));
    const std::string previews = fs::join(directory, "previews");
    for (const std::string& name : namesOrNone(previews))
        if (KWGalleryIsUUID(stemOf(name)) && regularFile(fs::join(previews, name))) files.push_back(fs::join(previews, name));
    return files;
}

std::vector<KWGalleryStorageRecord> KWGalleryStorage::recordsAtRoot(const std::optional<std::string>& root) {
    std::vector<KWGalleryStorageRecord> records;
    if (!root || root->empty()) return records;
    for (const std::string& name : namesOrNone(*root)) {
        if (!KWGalleryIsUUID(name)) continue;
        const std::string directory = fs::join(*root, name);
        auto draft = KWGalleryDraft::openDirectory(directory);
        // A folder whose draft cannot be opened or carries another identifier, such as a copy
        // under a new name, is left out of both the total and the cleanup.
        if (!draft || draft->identifier() != name) continue;
        KWGalleryStorageRecord record;
        record.directory = directory;
        record.title = draft->title();
        for (const std::string& file : preparedFiles(directory)) {
            struct stat info{};
            if (::lstat(file.c_str(), &info) == 0) record.bytes += static_cast<std::uint64_t>(info.st_size);
        }
        // When the time cannot be read, the draft counts as used just now, which keeps it from
        // being a cleanup candidate.
        record.used = modified(fs::join(directory, "draft.json")).value_or(std::chrono::system_clock::now());
        record.published = published(*draft);
        record.deliveryState = draft->deliveryState();
        records.push_back(std::move(record));
    }
    // Oldest first, the order in which cleanupCandidates gives files up.
    std::stable_sort(records.begin(), records.end(),
                     [](const KWGalleryStorageRecord& a, const KWGalleryStorageRecord& b) { return a.used < b.used; });
    return records;
}

// Takes records in the order given until the remaining total is within the limit. Unpublished and
// recent galleries count towards the total but are never chosen. With a limit of 5 units and old
// published records of 2, 3 and 4, the total falls from 9 to 7 to 4, so the third stays.
std::vector<KWGalleryStorageRecord> KWGalleryStorage::cleanupCandidates(const std::vector<KWGalleryStorageRecord>& records,
                                                                         std::chrono::system_clock::time_point now) {
    std::uint64_t total = 0;
    for (const auto& record : records) total += record.bytes;
    std::vector<KWGalleryStorageRecord> candidates;
    for (const auto& record : records) {
        if (total <= KWGalleryStorageCleanupBytes) break;
        if (record.published && now - record.used >= KWGalleryStorageUnusedAge && record.bytes > 0) {
            candidates.push_back(record);
            total -= std::min(total, record.bytes);
        }
    }
    return candidates;
}

// True means the prepared files are gone; false means the draft inside carries another identifier
// and nothing was touched. Refusals and failures come back as errors.
KWResult<bool> KWGalleryStorage::removePreparedAtDirectory(const std::string& directory, const std::string& root,
                                                           const std::string& protectedDirectory) {
    const std::string folder = kw::paths::standardized(directory);
    const std::string name = folder.substr(folder.find_last_of('/') + 1);
    // The folder must be a direct child of the root: "/r/ID" splits into "/r" and "ID". The
    // minimum of 1 keeps "/" as the parent of a folder at the top level.
    const std::string parent = folder.substr(0, std::max<std::size_t>(1, folder.find_last_of('/')));
    if (root.empty() || parent != kw::paths::standardized(root) || !KWGalleryIsUUID(name) ||
        (!protectedDirectory.empty() && folder == kw::paths::standardized(protectedDirectory)))
        return KWGalleryStorageError(KWGalleryStorageCloseFirstMessage);
    auto opened = KWGalleryDraft::openDirectory(folder);
    if (!opened) return opened.take_error();
    KWGalleryDraft& draft = *opened;
    if (draft.identifier() != name) return false;
    if (draft.deliveryState() == "uploading" || draft.deliveryState() == "paused")
        return KWGalleryStorageError(KWGalleryStorageUploadSavedMessage);
    for (const auto& asset : draft.assets()) {
        // Prepared files can be made again only from their sources, so one missing source stops
        // the removal before anything changes.
        const bool present = asset.is_object() && asset.contains("source") && asset["source"].is_string() &&
                             regularFile(asset["source"].get<std::string>());
        if (!present) return KWGalleryStorageError(KWGalleryStorageOriginalUnavailableMessage);
    }
    if (sourceInside(draft.assets(), resolved(folder) + "/"))
        return KWGalleryStorageError(KWGalleryStorageReferencedOriginalMessage);

    // The draft forgets its outputs first: a removal stopped half-way then only leaves files
    // the next preparation makes again.
    draft.setStatus("draft");
    // Each asset was shown to be an object by the loop above, so setting and erasing keys cannot
    // throw for a wrong type.
    for (auto& asset : draft.assets()) {
        asset["state"] = "pending";
        for (const char* key : {"output_hash", "preview_hash", "prepared_profile"}) asset.erase(key);
    }
    if (auto saved = draft.save(); !saved) return saved.take_error();
    for (const std::string& file : preparedFiles(folder))
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) return KWPOSIXError(errno);
    return true;
}

void KWGalleryStorage::scheduleAutomaticCleanup() {
    static std::atomic<bool> scheduled{false};
    // exchange lets only the first call in the process through. The flag is not cleared, so later
    // calls do nothing even if that run found no root.
    if (scheduled.exchange(true)) return;
    kw::global_queue(kw::QualityOfService::utility).addOperation([] {
        const std::optional<std::string> storage = root();
        if (!storage) return;
        for (const KWGalleryStorageRecord& candidate : cleanupCandidates(recordsAtRoot(storage), std::chrono::system_clock::now())) {
            // Each removal runs on the main thread, where the wizard's open folder is read,
            // and the candidate is checked again there: it may have been opened since.
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> finished = done->get_future();
            kw::post_to_main([done, candidate, root = *storage] {
                const std::string protectedDirectory = activeDirectory();
                const auto used = modified(fs::join(candidate.directory, "draft.json"));
                auto draft = KWGalleryDraft::openDirectory(candidate.directory);
                // Age and state are read afresh because the list was made earlier on another
                // thread. The open folder is refused inside removePreparedAtDirectory, and a
                // refusal just leaves that gallery's files in place.
                if (used && std::chrono::system_clock::now() - *used >= KWGalleryStorageUnusedAge && draft &&
                    draft->deliveryState() == "published")
                    (void)removePreparedAtDirectory(candidate.directory, root, protectedDirectory);
                done->set_value();
            });
            // Waiting here makes the removals run one after another, so the main thread can do
            // other work between them. The worker stays blocked until the main queue has run the
            // task.
            finished.wait();
        }
    });
}

KWStatus KWGalleryStorage::discardDraft(const KWGalleryDraft& draft) {
    const std::string folder = draft.directory();
    struct stat info{};
    // A draft with no folder on disk has nothing to discard, so repeating a finished discard
    // succeeds.
    if (folder.empty() || ::stat(folder.c_str(), &info) != 0) return {};
    if (auto safe = KWGallerySafeDirectory(folder); !safe) return safe.take_error();
    auto stored = KWGalleryDraft::openDirectory(folder);
    if (!stored) return stored.take_error();
    if (stored->identifier() != draft.identifier() || stored->deliveryState() == "published" ||
        !stored->publishedURL().empty())
        return KWGalleryStorageError(KWGalleryStorageNotUnpublishedMessage);
    const std::string inside = resolved(folder) + "/";
    // The draft in memory may differ from the saved one, so the sources of both are checked before
    // anything is deleted.
    if (sourceInside(stored->assets(), inside) || sourceInside(draft.assets(), inside))
        return KWGalleryStorageError(KWGalleryStorageHoldsOriginalMessage);

    auto names = namesIn(folder);
    if (!names) return posixOr(names.error());
    // Everything to delete is gathered first, so a folder that cannot be listed ends the call with
    // all files still in place.
    std::vector<std::string> doomed;
    for (const std::string& name : *names) {
        const bool ours = name == KWGalleryOriginalsArchiveName || name == "download.json" ||
                          name == KWGalleryPreviewsArchiveName || name == "previews.json" || name == "publication.json" ||
                          publicationLocalName(name);
        if (ours && regularFile(fs::join(folder, name))) doomed.push_back(fs::join(folder, name));
    }
    std::set<std::string> identifiers;
    // The const reference selects the const assets(), giving both entries of the braced list below
    // the same pointer type.
    const KWGalleryDraft& saved = *stored;
    for (const nlohmann::json* assets : {&saved.assets(), &draft.assets()})
        for (const auto& asset : *assets)
            if (asset.is_object() && asset.contains("id") && asset["id"].is_string())
                identifiers.insert(asset["id"].get<std::string>());
    for (const char* sub : {"masters", "previews"}) {
        const std::string subfolder = fs::join(folder, sub);
        auto inner = namesIn(subfolder);
        if (!inner) return posixOr(inner.error());
        // Only images named after a known asset are taken: with the id "A1", masters/A1.jpg goes,
        // while masters/notes.jpg and masters/A1.txt stay. This is stricter than preparedFiles,
        // which takes any image in masters.
        for (const std::string& name : *inner)
            if (identifiers.count(stemOf(name)) != 0 && imageExtension(name) && regularFile(fs::join(subfolder, name)))
                doomed.push_back(fs::join(subfolder, name));
    }
    for (const std::string& file : doomed)
        if (::unlink(file.c_str()) != 0) return KWGalleryStorageError(KWGalleryStoragePreparedNotRemovedMessage);
    // The record goes after the generated files, so a failure before this point leaves a draft
    // that can still be opened and discarded again.
    if (::unlink(fs::join(folder, "draft.json").c_str()) != 0)
        return KWGalleryStorageError(KWGalleryStorageRecordNotRemovedMessage);
    // Folders that still hold anything this program did not make stay with it.
    (void)::rmdir(fs::join(folder, "masters").c_str());
    (void)::rmdir(fs::join(folder, "previews").c_str());
    (void)::rmdir(folder.c_str());
    return {};
}

// The provider runs while the lock is held, and std::mutex is not recursive, so it must not call
// activeDirectory or setActiveDirectoryProvider itself. Without a provider the result is empty,
// which removePreparedAtDirectory takes as no folder to protect.
std::string KWGalleryStorage::activeDirectory() {
    std::lock_guard<std::mutex> guard(providerLock());
    return provider() ? provider()() : std::string();
}

// An empty function clears the provider. The call waits for a running activeDirectory to finish,
// so the old provider is no longer in use once this returns.
void KWGalleryStorage::setActiveDirectoryProvider(std::function<std::string()> value) {
    std::lock_guard<std::mutex> guard(providerLock());
    provider() = std::move(value);
}
