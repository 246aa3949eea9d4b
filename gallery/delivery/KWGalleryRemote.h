#pragma once

// Three small calls of the gallery feature that need no delivery run: removing from the
// service everything a cancelled draft uploaded, listing the photographer's live galleries
// as targets for added photos, and finding which candidate photos a live gallery already
// holds. Each calls the account directly (no pacing, no retries) from a background thread.
//
// Threads: the asynchronous members may be called from any thread; their work runs on a
// global queue (utility for the discard, user-initiated for the others) and the completion
// on the main queue, except the immediate refusals, which complete on the calling thread.
// The blocking members run on a background thread and block it (a discard up to 600 s).

#include "gallery/delivery/KWGalleryDelivery.h"
#include "gallery/service/KWGalleryError.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KWGalleryAccount;

/// What the calls run with: the shared account, the real clock and the service's pacing of
/// the removal poll unless set.
struct KWGalleryRemoteContext {
    KWGalleryAccount* account = nullptr;
    std::shared_ptr<KWGalleryDeliveryClock> clock;
    /// Seconds between two polls of a removal, and the longest a removal is polled.
    double pollInterval = 5.0;
    double pollLimit = 600.0;
};

class KWGalleryRemote {
public:
    using DiscardCompletion = std::function<void(std::optional<nlohmann::json> result, std::optional<KWError> error)>;
    using GalleriesCompletion = std::function<void(nlohmann::json items, std::optional<KWError> error)>;
    using AssetsCompletion = std::function<void(std::optional<nlohmann::json> result, std::optional<KWError> error)>;

    /// Removes the uploads of draft `draftID` owned by `ownerID` from the service; the result
    /// is {"status": "purged"} once the service confirms it.
    static void discardRemoteDraft(const std::string& draftID, const std::string& ownerID,
                                   DiscardCompletion completion, KWGalleryRemoteContext context = {});
    /// The published galleries among the first 100 the service lists (an empty array and the
    /// error when the listing fails). The completion may be empty.
    static void fetchActiveGalleries(GalleriesCompletion completion, KWGalleryRemoteContext context = {});
    /// Which of `candidatePaths` gallery `galleryID` already holds, by content (the 7-key
    /// result). The completion may be empty.
    static void inspectExistingAssetsForGallery(const std::string& galleryID,
                                                const std::vector<std::string>& candidatePaths,
                                                AssetsCompletion completion, KWGalleryRemoteContext context = {});

    // The same work, blocking the calling background thread.
    static KWResult<nlohmann::json> discardRemoteDraftNow(const std::string& draftID, const std::string& ownerID,
                                                          const KWGalleryRemoteContext& context);
    static KWResult<nlohmann::json> fetchActiveGalleriesNow(const KWGalleryRemoteContext& context);
    static KWResult<nlohmann::json> inspectExistingAssetsNow(const std::string& galleryID,
                                                             const std::vector<std::string>& candidatePaths,
                                                             const KWGalleryRemoteContext& context);

    /// The Idempotency-Key of a draft's removal: the SHA-256 of the draft id + ":cancel-all",
    /// or of the draft id alone for the fallback body.
    static std::string discardKey(const std::string& draftID, bool includePublished);
};
