// Adding photos to a gallery that is already live: the new photos are registered under fresh
// client ids, their previews and a supplementary originals archive uploaded, and the append
// completed, after which the service merges them by capture time. The gallery keeps its link,
// password and publication; no publication record is written.

#include "gallery/delivery/KWGalleryDelivery.h"

#include "platform/foundation/json_read.h"
#include "platform/foundation/uuid.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

// Returns a reference, not a copy, so the object passed in must outlive the result, as
// `registered` does for `answers`.
const nlohmann::json& field(const nlohmann::json& object, const char* key) { return kw::json_read::member(object, key); }

// Anything that bool_value cannot read as a boolean counts as false, so an optional capability
// stays off unless the service states it.
bool isTrue(const nlohmann::json& value) { return kw::json_read::bool_value(value).value_or(false); }

// An empty string fails like a value of another type, so a blank id is never taken for a real one.
bool text(const nlohmann::json& value) { return value.is_string() && !value.get_ref<const std::string&>().empty(); }

// Reads a number as a size that cannot be negative: -3 and non-numbers give 0, and 2.9 gives 2.
// The unsigned test must come first, because is_number_integer also holds for unsigned values and
// reading a very large one as signed would turn it negative, hence 0.
std::uint64_t count(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) return value.get<std::int64_t>() > 0 ? static_cast<std::uint64_t>(value.get<std::int64_t>()) : 0;
    if (value.is_number_float()) return value.get<double>() > 0 ? static_cast<std::uint64_t>(value.get<double>()) : 0;
    return 0;
}

}  // namespace

// Returns the share link, or the error of the first step that fails. A failure after registration
// returns without cancelling, except for the mixture with duplicates; the cancel request before
// registration clears such a leftover on the next run.
KWResult<nlohmann::json> KWGalleryDelivery::deliverAppend(const std::string& targetGalleryID) {
    const nlohmann::json& assets = snapshot_.at("assets");
    const std::size_t photos = assets.size();

    // 1. Account and capabilities.
    if (auto me = call("GET", "/me", std::nullopt, false); !me) return me.take_error();
    auto capabilities = call("GET", "/capabilities", std::nullopt, false);
    if (!capabilities) return capabilities.take_error();
    const nlohmann::json& caps = *capabilities;
    // Compared with the JSON boolean itself, so 1 or "true" does not pass.
    if (field(caps, "append_photos") != true)
        return KWGalleryOnlineError(KWGalleryText::updateServerToAppend);
    archiveRanges_ = isTrue(field(caps, "archive_range_originals"));
    // Kept within 1 to 16: an absent count read as 0 becomes 1, and 40 becomes 16.
    signedPartBatch_ = std::clamp<std::uint64_t>(count(field(caps, "max_signed_parts_per_request")), 1, 16);
    const bool previewArchive = isTrue(field(caps, "preview_archive_uploads"));
    const std::uint64_t perRequest = count(field(caps, "max_assets_per_request"));
    // A limit of 0 or above 100 falls back to 100. The fallback also keeps the registration loop
    // moving, since a step of 0 would never end. With a limit of 100, 250 photos go as 100, 100
    // and 50.
    const std::size_t batch = perRequest >= 1 && perRequest <= 100 ? static_cast<std::size_t>(perRequest) : 100;

    // 2-4. Photos, originals and the preview archive.
    if (photos == 0) return KWGalleryOnlineError(KWGalleryText::noNewPhotos);
    auto checkedOriginals = originalsUnlessPacking();
    if (!checkedOriginals) return checkedOriginals.take_error();
    // May still be empty here; step 12 then fills it from the packed archive, and the run ends
    // there if it has no value.
    std::optional<nlohmann::json> originals = std::move(*checkedOriginals);
    nlohmann::json previewManifest;
    if (previewArchive) {
        previewManifest = previewsManifest();
        const nlohmann::json& entries = field(previewManifest, "entries");
        // One entry per photo is required before the gallery's pending append is touched.
        if (!previewManifest.is_object() || !entries.is_array() || entries.size() != photos)
            return KWGalleryOnlineError(KWGalleryText::previewsNotPrepared);
    }

    // 5. Totals.
    if (auto set = setTotals(previewArchive ? std::optional(count(field(previewManifest, "bytes"))) : std::nullopt, originals, photos);
        !set)
        return set.take_error();
    {
        // The block frees the lock before the next request, so no network wait happens while it is
        // held.
        std::lock_guard guard(lock_);
        galleryID_ = targetGalleryID;
    }

    // 6-7. The live gallery, and any append an earlier run left pending.
    const std::string galleryPath = "/galleries/" + targetGalleryID;
    auto live = call("GET", galleryPath, std::nullopt, false);
    if (!live) return live.take_error();
    if (field(*live, "status") != "published") return KWGalleryOnlineError(KWGalleryText::noLongerPublished);
    if (auto cancelled = call("POST", galleryPath + "/append/cancel", nlohmann::json::object(), true); !cancelled)
        return cancelled.take_error();

    // 8. Registration under fresh client ids.
    std::map<std::string, std::string> clients;  // client id -> draft asset id
    // Both maps and the duplicates are keyed by draft asset id, although the service answers by
    // client id; `clients` translates between the two.
    std::map<std::string, std::string> serverIDs, previewTargets;
    std::set<std::string> duplicates;
    for (std::size_t start = 0; start < photos; start += batch) {
        if (auto going = continuing(); !going) return going.take_error();
        nlohmann::json items = nlohmann::json::array();
        // Holds this batch's ids only, so an answer naming a photo from an earlier batch is
        // refused.
        std::set<std::string> sent;
        const std::size_t end = std::min(photos, start + batch);
        for (std::size_t i = start; i < end; ++i) {
            const std::string clientID = "add-" + kw::new_uuid();
            auto payload = assetPayload(assets[i], clientID);
            if (!payload) return payload.take_error();
            clients[clientID] = assets[i].at("id").get<std::string>();
            sent.insert(clientID);
            items.push_back(std::move(*payload));
        }
        // `items` is copied into the request, not moved, because its size is needed below to check
        // the answer.
        auto registered = call("POST", galleryPath + "/append/assets/batch", nlohmann::json{{"items", items}}, true);
        if (!registered) return registered.take_error();
        // Every photo sent must come back, each either a duplicate or with its service id: a
        // short or id-less answer would otherwise end "successfully" with nothing appended.
        const nlohmann::json& answers = field(*registered, "items");
        if (!answers.is_array() || answers.size() != items.size()) return KWGalleryOnlineError(KWGalleryText::invalidAppendBatch);
        for (const auto& entry : answers) {
            const nlohmann::json& clientID = field(entry, "client_asset_id");
            // Must come before the lookup in `clients`, where operator[] would quietly add an
            // empty entry for an unknown id.
            if (!clientID.is_string() || !sent.count(clientID.get<std::string>()))
                return KWGalleryOnlineError(KWGalleryText::invalidAppendBatch);
            const std::string& assetID = clients[clientID.get<std::string>()];
            // Only noted for now: whether duplicates are an error depends on the answers to all
            // batches.
            if (field(entry, "duplicate") == true) {
                duplicates.insert(assetID);
                continue;
            }
            if (!text(field(entry, "asset_id"))) return KWGalleryOnlineError(KWGalleryText::invalidAppendBatch);
            serverIDs[assetID] = entry["asset_id"].get<std::string>();
            // A missing upload target is no error yet, since it matters only when previews are
            // sent one by one.
            if (field(entry, "preview_upload_object_id").is_string())
                previewTargets[assetID] = entry["preview_upload_object_id"].get<std::string>();
        }
    }

    // 9-10. Nothing new, or a mixture with photos added in another session.
    if (serverIDs.empty()) return shareLink(*live);
    // Reached only when at least one photo is new. Three duplicates out of three already returned
    // the live gallery's link as a success; one duplicate and two new photos end here. The
    // cancel's own result is dropped, as the mixture is the error to report either way.
    if (!duplicates.empty()) {
        (void)call("POST", galleryPath + "/append/cancel", nlohmann::json::object(), true);
        return KWGalleryOnlineError(KWGalleryText::addedInAnotherSession);
    }

    // 11. Previews.
    const nlohmann::json ids(serverIDs);
    enterStage("previews", "Uploading new preview photos\xE2\x80\xA6");
    if (previewArchive) {
        if (auto sent = sendPreviewArchive(previewManifest, ids, galleryPath + "/append/preview-archives", photos,
                                           "New previews uploaded. Starting supplementary originals ZIP\xE2\x80\xA6");
            !sent)
            return sent.take_error();
    } else {
        for (std::size_t i = 0; i < photos; ++i) {
            if (auto going = continuing(); !going) return going.take_error();
            const std::string id = assets[i].at("id").get<std::string>();
            auto target = previewTargets.find(id);
            if (target == previewTargets.end()) return KWGalleryOnlineError(KWGalleryText::previewTargetMissing);
            if (auto sent = sendPreview(assets[i], nlohmann::json(target->second), i + 1, photos, "New previews"); !sent)
                return sent.take_error();
        }
    }

    // 12. Originals, once packed.
    if (preparation_) {
        auto manifest = packedOriginals("New previews uploaded. Preparing supplementary originals ZIP\xE2\x80\xA6");
        if (!manifest) return manifest.take_error();
        originals = std::move(*manifest);
    }
    if (!originals) return KWGalleryOnlineError(KWGalleryText::originalsNotPreparable);
    // Set again now because the originals may not have been packed when the totals were worked
    // out.
    setArchiveBytes(count(originals->at("bytes")));

    // 13. The supplementary originals archive.
    if (auto sent = sendOriginalsArchive(*originals, ids, galleryPath + "/append/archives",
                                         "Uploading supplementary Originals.zip\xE2\x80\xA6");
        !sent)
        return sent.take_error();

    // 14. Verification: only the stage's message while waiting, and no deadline.
    enterStage("verifying", "Verifying new photos and merging into gallery\xE2\x80\xA6");
    if (auto ready = processingPoll(galleryPath, photos, PollReport::append); !ready) return ready.take_error();

    // 15. Completion.
    enterStage("publishing", "Merging new photos by capture time\xE2\x80\xA6");
    // Only the success of this read counts; its body is unused, and a failure stops the run before
    // completion is requested.
    if (auto fresh = call("GET", galleryPath, std::nullopt, false); !fresh) return fresh.take_error();
    auto completed = call("POST", galleryPath + "/append/complete", nlohmann::json::object(), true);
    if (!completed) return completed.take_error();

    // 16. The version links log learns which photo became which asset.
    recordPublished(assets, ids);

    // 17. The share link.
    return shareLink(*completed);
}
