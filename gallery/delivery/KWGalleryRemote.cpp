/*
 * Queries galleries and removes drafts on the service. Each operation has a blocking function
 * ending in Now that makes the requests, and a wrapper that runs it on a global queue and hands
 * the result to the main queue. The context supplies the account and the clock, with the shared
 * account and a real clock used when it names none. Removal is the one operation that changes
 * something on the service: it checks the owner, deletes, then polls until the draft is gone or
 * the time is up.
 */
#include "gallery/delivery/KWGalleryRemote.h"

#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/prep/KWGalleryFiles.h"
#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"

#include <algorithm>
#include <cctype>
#include <set>

using nlohmann::json;

namespace {

KWGalleryAccount& accountOf(const KWGalleryRemoteContext& context) {
    return context.account ? *context.account : KWGalleryAccount::shared();
}

KWGalleryDeliveryClock& clockOf(const KWGalleryRemoteContext& context) {
    static KWGalleryDeliveryClock realClock;
    return context.clock ? *context.clock : realClock;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool nonEmptyText(const json& value) { return value.is_string() && !value.get_ref<const std::string&>().empty(); }

void sleepSliced(KWGalleryDeliveryClock& clock, double seconds) {
    while (seconds > 0) {
        double slice = std::min(seconds, KWGalleryWaitSlice);
        clock.sleep(slice);
        seconds -= slice;
    }
}

}  // namespace

// The same draft and mode always give the same key, so a repeated removal carries the key of the
// first. The two modes get different keys, as they send different bodies.
std::string KWGalleryRemote::discardKey(const std::string& draftID, bool includePublished) {
    return KWGallerySHA256(includePublished ? draftID + ":cancel-all" : draftID);
}

KWResult<json> KWGalleryRemote::discardRemoteDraftNow(const std::string& draftID, const std::string& ownerID,
                                                      const KWGalleryRemoteContext& context) {
    // The id goes into a path and a query below as it stands, so it must be a UUID before a
    // request is built.
    if (!KWGalleryIsUUID(draftID) || ownerID.empty()) return KWGalleryOnlineError(KWGalleryText::savedOwnerMissing);
    KWGalleryAccount& account = accountOf(context);
    KWGalleryDeliveryClock& clock = clockOf(context);

    KWResult<json> me = account.request("GET", "/me", std::nullopt, std::nullopt, std::nullopt);
    if (!me.ok()) return me.error();
    // Nothing is deleted unless the signed-in user is the saved owner. A reply without a text
    // user_id counts as a mismatch.
    const json& userID = me->contains("user_id") ? (*me)["user_id"] : json();
    if (!userID.is_string() || userID.get<std::string>() != ownerID)
        return KWGalleryOnlineError(KWGalleryText::reconnectGalleryOwner);

    const std::string path = "/gallery-drafts/" + draftID;
    KWResult<json> removal =
        account.request("DELETE", path, json{{"include_published", true}}, std::nullopt, discardKey(draftID, true));
    // A service that refuses the include_published body as invalid gets the plain form, with its
    // own key. Other errors are not retried.
    if (!removal.ok() && removal.error().httpStatus == 400 && removal.error().serviceCode == "INVALID_REQUEST")
        removal = account.request("DELETE", path, json::object(), std::nullopt, discardKey(draftID, false));
    // A "published" status means the gallery was not removed, so it is turned into an error
    // although the request succeeded.
    if (removal.ok() && removal->value("status", json()) == "published")
        return KWGalleryOnlineError(KWGalleryText::updateToCancelPublished);
    if (!removal.ok()) return removal.error();

    // The first poll is made at once, and a wait starts only if it would end within the limit.
    // With an interval of 2 and a limit of 10, and replies taking no time, polls fall at 0, 2, 4,
    // 6, 8 and 10 seconds.
    const double start = clock.uptime();
    for (;;) {
        KWResult<json> poll =
            account.request("GET", "/galleries?client_draft_id=" + draftID, std::nullopt, std::nullopt, std::nullopt);
        if (!poll.ok()) return poll.error();
        auto items = poll->find("items");
        if (items == poll->end() || !items->is_array()) return KWGalleryOnlineError(KWGalleryText::removalUnverified);
        // An empty list counts as removed, as does a first item marked purged.
        if (items->empty() || ((*items)[0].is_object() && (*items)[0].value("status", json()) == "purged"))
            return json{{"status", "purged"}};
        // A little slack, since the sliced sleeps add up in floating point.
        if (clock.uptime() - start + context.pollInterval > context.pollLimit + 1e-6) break;
        sleepSliced(clock, context.pollInterval);
    }
    // The removal was accepted but not confirmed in time, hence an error of its own, apart from a
    // failed request.
    return KWGalleryOnlineError(KWGalleryText::cleanupPending);
}

KWResult<json> KWGalleryRemote::fetchActiveGalleriesNow(const KWGalleryRemoteContext& context) {
    KWResult<json> reply =
        accountOf(context).request("GET", "/galleries?limit=100", std::nullopt, std::nullopt, std::nullopt);
    if (!reply.ok()) return reply.error();
    json active = json::array();
    auto items = reply->find("items");
    // A reply without a list counts as no galleries, where the removal poll treats it as an error.
    if (items == reply->end() || !items->is_array()) return active;
    for (const json& item : *items) {
        if (item.is_object() && item.value("status", json()) == "published" && item.contains("id") &&
            item["id"].is_string())
            active.push_back(item);
    }
    return active;
}

// Gathers the hashes of ready assets page by page, then sorts the candidates into new and skipped
// by content. Names are collected in lower case for the caller and play no part in the choice.
KWResult<json> KWGalleryRemote::inspectExistingAssetsNow(const std::string& galleryID,
                                                         const std::vector<std::string>& candidatePaths,
                                                         const KWGalleryRemoteContext& context) {
    if (galleryID.empty()) return KWGalleryOnlineError(KWGalleryText::missingTargetGallery);
    KWGalleryAccount& account = accountOf(context);
    std::set<std::string> shas, filenames, displayNames;
    std::int64_t existing = 0;
    std::string cursor;
    for (;;) {
        std::string path = "/galleries/" + galleryID + "/assets" + (cursor.empty() ? "" : "?cursor=" + cursor);
        KWResult<json> page = account.request("GET", path, std::nullopt, std::nullopt, std::nullopt);
        if (!page.ok()) return page.error();
        auto items = page->find("items");
        if (items == page->end() || !items->is_array()) break;
        for (const json& item : *items) {
            if (!item.is_object() || item.value("status", json()) != "ready") continue;
            ++existing;
            if (nonEmptyText(item.value("sha256", json()))) shas.insert(lowered(item["sha256"]));
            if (nonEmptyText(item.value("filename", json()))) filenames.insert(lowered(item["filename"]));
            if (nonEmptyText(item.value("display_filename", json())))
                displayNames.insert(lowered(item["display_filename"]));
        }
        json next = page->value("next_cursor", json());
        if (!nonEmptyText(next)) break;
        cursor = next.get<std::string>();
    }

    json fresh = json::array(), skipped = json::array();
    std::set<std::string> taken;
    for (const std::string& candidate : candidatePaths) {
        KWResult<std::string> hash = KWGalleryHash(candidate);
        // A file that cannot be hashed counts as new, so it still appears in the result.
        if (!hash.ok()) {
            fresh.push_back(candidate);
            continue;
        }
        std::string sha = lowered(*hash);
        // `taken` catches repeats within the selection: if a and b have the same content and c is
        // already in the gallery, a is new while b and c are skipped.
        if (shas.count(sha) || taken.count(sha)) {
            skipped.push_back(candidate);
        } else {
            taken.insert(sha);
            fresh.push_back(candidate);
        }
    }
    return json{{"gallery_id", galleryID},
                {"existing_count", existing},
                {"new_paths", fresh},
                {"skipped_paths", skipped},
                {"existing_shas", shas},
                {"existing_filenames", filenames},
                {"existing_display_names", displayNames}};
}

void KWGalleryRemote::discardRemoteDraft(const std::string& draftID, const std::string& ownerID,
                                         DiscardCompletion completion, KWGalleryRemoteContext context) {
    // Without a completion nothing is removed at all, unlike the two functions below, which still
    // make their requests. A refused argument is reported at once on the caller's thread, not
    // through the main queue.
    if (!completion) return;
    if (!KWGalleryIsUUID(draftID) || ownerID.empty()) {
        completion(std::nullopt, KWGalleryOnlineError(KWGalleryText::savedOwnerMissing));
        return;
    }
    kw::global_queue(kw::QualityOfService::utility)
        .addOperation([draftID, ownerID, completion = std::move(completion), context = std::move(context)] {
            KWResult<json> result = discardRemoteDraftNow(draftID, ownerID, context);
            kw::post_to_main([completion, result = std::move(result)] {
                if (result.ok()) completion(*result, std::nullopt);
                else completion(std::nullopt, result.error());
            });
        });
}

void KWGalleryRemote::fetchActiveGalleries(GalleriesCompletion completion, KWGalleryRemoteContext context) {
    kw::global_queue(kw::QualityOfService::userInitiated)
        .addOperation([completion = std::move(completion), context = std::move(context)] {
            KWResult<json> result = fetchActiveGalleriesNow(context);
            if (!completion) return;
            // On failure the completion gets an empty array along with the error, so an empty list
            // alone does not mean there are no galleries.
            kw::post_to_main([completion, result = std::move(result)] {
                if (result.ok()) completion(*result, std::nullopt);
                else completion(json::array(), result.error());
            });
        });
}

void KWGalleryRemote::inspectExistingAssetsForGallery(const std::string& galleryID,
                                                      const std::vector<std::string>& candidatePaths,
                                                      AssetsCompletion completion, KWGalleryRemoteContext context) {
    if (galleryID.empty()) {
        if (completion) completion(std::nullopt, KWGalleryOnlineError(KWGalleryText::missingTargetGallery));
        return;
    }
    // The id and the paths are copied, as the caller's references may be gone when the operation
    // runs.
    kw::global_queue(kw::QualityOfService::userInitiated)
        .addOperation([galleryID, candidatePaths, completion = std::move(completion), context = std::move(context)] {
            KWResult<json> result = inspectExistingAssetsNow(galleryID, candidatePaths, context);
            if (!completion) return;
            kw::post_to_main([completion, result = std::move(result)] {
                if (result.ok()) completion(*result, std::nullopt);
                else completion(std::nullopt, result.error());
            });
        });
}
