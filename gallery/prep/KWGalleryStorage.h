#pragma once

// The local storage of client galleries: one folder per draft under one storage root, the
// prepared files in them (masters, previews, the two archives and their manifests), their
// listing with sizes, the removal of one draft's prepared files, the once-per-process
// automatic cleanup and the discard of an unpublished draft. Plain functions over files;
// no state but the cleanup's once flag and the provider of the wizard's open folder.

#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/service/KWGalleryError.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/// Storage refusals: KWGalleryStorageErrorDomain, code 1, these messages.
inline constexpr const char* KWGalleryStorageNotUnpublishedMessage =
    "This folder is not an unpublished draft owned by this gallery.";
inline constexpr const char* KWGalleryStorageHoldsOriginalMessage =
    "This draft folder contains an original photo. Move the original out before discarding the draft.";
inline constexpr const char* KWGalleryStoragePreparedNotRemovedMessage =
    "A prepared file could not be removed. Try Cancel again.";
inline constexpr const char* KWGalleryStorageRecordNotRemovedMessage =
    "The draft record could not be removed. Try Cancel again.";
inline constexpr const char* KWGalleryStorageCloseFirstMessage = "Close this gallery before removing its prepared files.";
inline constexpr const char* KWGalleryStorageUploadSavedMessage =
    "Finish or cancel the saved upload before removing its files.";
inline constexpr const char* KWGalleryStorageOriginalUnavailableMessage =
    "An original is unavailable. Reconnect its disk before removing the prepared copies.";
inline constexpr const char* KWGalleryStorageReferencedOriginalMessage =
    "This folder contains a referenced original and cannot be cleaned.";

/// Prepared files of all drafts together may reach this before anything is cleaned.
inline constexpr std::uint64_t KWGalleryStorageCleanupBytes = 10'737'418'240ull;
/// A published gallery is cleaned only once its "draft.json" is this old.
inline constexpr std::chrono::seconds KWGalleryStorageUnusedAge{2'592'000};

/// One draft folder as the listing sees it.
struct KWGalleryStorageRecord {
    std::string directory;
    std::string title;
    std::uint64_t bytes = 0;  ///< the sizes of its prepared files
    std::chrono::system_clock::time_point used;  ///< "draft.json"'s modification time, or the listing's time
    bool published = false;   ///< delivery state "published" with a published link
    std::string deliveryState;
};

/// An error of the local storage with `message`.
KWError KWGalleryStorageError(std::string message);

class KWGalleryStorage {
public:
    /// $XDG_DATA_HOME/Quillmar/Client Galleries; in local test mode the absolute
    /// QUILLMAR_GALLERY_WORK_ROOT, standardized, and none when it is missing or relative.
    static std::optional<std::string> root();

    /// The draft folders directly under `root` (a UUID name whose "draft.json" opens and
    /// names that identifier), least recently used first; empty for no root.
    static std::vector<KWGalleryStorageRecord> recordsAtRoot(const std::optional<std::string>& root);

    /// The published galleries unused for 30 days whose removal brings the total of
    /// `records` (in their listing order) back to 10 GiB, in walking order.
    static std::vector<KWGalleryStorageRecord> cleanupCandidates(const std::vector<KWGalleryStorageRecord>& records,
                                                                  std::chrono::system_clock::time_point now);

    /// Resets the draft in `directory` to unprepared and deletes its prepared files, while
    /// every original is present to prepare them again. Answers true when done, false
    /// without an error for a folder whose draft names another identifier.
    static KWResult<bool> removePreparedAtDirectory(const std::string& directory, const std::string& root,
                                                    const std::string& protectedDirectory);

    /// The first call of a process cleans old published galleries in the background while
    /// the prepared files exceed 10 GiB (each removal on the main queue, the wizard's open
    /// folder protected); later calls do nothing. Never reports anything.
    static void scheduleAutomaticCleanup();

    /// Deletes an unpublished draft with the files this program made in its folder; a
    /// folder that also holds other files stays with them.
    static KWStatus discardDraft(const KWGalleryDraft& draft);

    /// The folder of the draft the wizard shows, prepares or uploads, or "" (nothing is
    /// protected). The wizard installs its answer; main thread.
    static std::string activeDirectory();
    static void setActiveDirectoryProvider(std::function<std::string()> provider);

    /// The prepared files of `directory` that exist as regular files.
    static std::vector<std::string> preparedFiles(const std::string& directory);
};
