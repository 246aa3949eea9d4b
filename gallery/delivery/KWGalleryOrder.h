#pragma once

// Photographs sent for a framed-print order: each selected file made printable (JPEG, PNG
// and TIFF as they are, anything else decoded, turned upright and written as JPEG in a
// scratch folder), hashed, registered as an order draft named by its content, and uploaded
// in chunks through the account's binary upload, resuming by content after a pause.
//
// Threads: start() may be called from any thread; the work runs on the global user-initiated
// queue and the completion and progress on the main queue. The other members block.

#include "gallery/delivery/KWGalleryDelivery.h"
#include "gallery/service/KWGalleryError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class KWGalleryAccount;

/// The most photos one order takes; a longer selection is cut.
inline constexpr std::size_t KWGalleryOrderMaxPhotos = 30;
/// Chunk sizes accepted from the service, and the one used otherwise.
inline constexpr std::uint64_t KWGalleryOrderMinChunk = 262'144;
inline constexpr std::uint64_t KWGalleryOrderMaxChunk = 8'388'608;
inline constexpr std::uint64_t KWGalleryOrderDefaultChunk = 4'194'304;
/// Attempts of one chunk (the first and six retries).
inline constexpr int KWGalleryOrderChunkAttempts = 7;

/// The scratch folder of converted photos ("Quillmar/OrderUploads" in the caches folder),
/// made with mode 0700 when missing.
KWResult<std::string> KWGalleryOrderScratchDirectory();
/// One prepared order file: {"path", "filename", "mime", "size", "width", "height",
/// "temporary"}.
KWResult<nlohmann::json> KWGalleryPrepareOrderSource(const std::string& path, const std::string& scratchDir);
/// The SHA-256 of the sorted file hashes joined by line feeds.
std::string KWGalleryOrderSelectionHash(std::vector<std::string> sha256s);
/// The order's title: the one photo's stem, else "Velmor Select (n)".
std::string KWGalleryOrderTitle(const std::vector<std::string>& paths);
/// "chunk_size_bytes" of `reply` when within the accepted range, else `fallback`.
std::uint64_t KWGalleryOrderChunkSize(const nlohmann::json& reply, std::uint64_t fallback);

class KWGalleryOrderUpload {
public:
    using Completion = std::function<void(std::optional<std::string> draftID, std::optional<KWError> error)>;

    /// Uploads `paths` as an order draft through `delivery` (its progress and pause) and
    /// `account` (the shared one when null); the completion, when set, gets the draft id.
    static void start(std::shared_ptr<KWGalleryDelivery> delivery, std::vector<std::string> paths,
                      Completion completion, KWGalleryAccount* account = nullptr);
    /// The work itself; the service's order draft id.
    static KWResult<std::string> createOrderDraft(KWGalleryDelivery& delivery, KWGalleryAccount& account,
                                                  std::vector<std::string> paths);
};
