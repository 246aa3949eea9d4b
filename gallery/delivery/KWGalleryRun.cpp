// The gallery run: from a prepared draft to a published gallery and its share link. Every
// step can be repeated, so a paused, failed or killed run continues where it stopped: the
// publication record remembers what the service issued, the service recognises repeated
// requests by their keys and the photos by their client ids, and uploads resume from their
// confirmed parts.

#include "gallery/delivery/KWGalleryDelivery.h"

#include "core/kw.h"
#include "gallery/prep/KWGalleryArchive.h"
#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/prep/KWGalleryFiles.h"
#include "gallery/prep/preparation/KWGalleryPreparation.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"
#include "gallery/service/KWGalleryURL.h"

#include "platform/foundation/durable_file.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json_read.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <set>

namespace {

// Optional fields are read through this helper, so a missing one simply fails the type tests that
// follow. Fields the run cannot do without are read with at(), whose exception deliver() turns
// into an error.
const nlohmann::json& member(const nlohmann::json& object, const char* key) { return kw::json_read::member(object, key); }

// A value that cannot be read as a boolean counts as false, so an absent capability or flag is
// treated as switched off.
bool truthy(const nlohmann::json& value) { return kw::json_read::bool_value(value).value_or(false); }

bool nonEmptyText(const nlohmann::json& value) {
    // The type test has to come first: get_ref throws on anything that is not a string.
    return value.is_string() && !value.get_ref<const std::string&>().empty();
}

// A limit of the capabilities as an unsigned number; an absent one reads as 0.
std::uint64_t limitOf(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Negative numbers become 0 instead of wrapping round to a huge limit; the floating-point case
    // below does the same.
    if (value.is_number_integer()) return value.get<std::int64_t>() > 0 ? static_cast<std::uint64_t>(value.get<std::int64_t>()) : 0;
    if (value.is_number_float()) return value.get<double>() > 0 ? static_cast<std::uint64_t>(value.get<double>()) : 0;
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    return 0;
}

// A size limit as the refusal names it: whole binary units where it is one ("512 MB"),
// else one decimal.
std::string limitText(std::uint64_t bytes) {
    char text[64];
    constexpr std::uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
    // The order of the tests matters, largest unit first. 1610612736 bytes is no whole number of
    // GB and gives "1.5 GB"; 20000000 bytes gives "19.1 MB". Kilobytes have no whole-unit form, so
    // 1024 gives "1.0 KB".
    if (bytes >= gib && bytes % gib == 0) std::snprintf(text, sizeof text, "%" PRIu64 " GB", bytes / gib);
    else if (bytes >= gib) std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / gib);
    else if (bytes >= mib && bytes % mib == 0) std::snprintf(text, sizeof text, "%" PRIu64 " MB", bytes / mib);
    else if (bytes >= mib) std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / mib);
    else if (bytes >= kib) std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / kib);
    else std::snprintf(text, sizeof text, "%" PRIu64 " bytes", bytes);
    return text;
}

// The processing poll's sizes, as the platform's file-size formatter writes them.
std::string sizeText(const nlohmann::json& value) {
    // Units here are decimal, unlike those of limitText: 5242880 bytes reads "5.2 MB". A missing
    // size counts as 0 and reads "0.0 KB".
    const double bytes = value.is_number() ? value.get<double>() : 0;
    char text[64];
    if (bytes < 1e6) std::snprintf(text, sizeof text, "%.1f KB", bytes / 1e3);
    else if (bytes < 1e9) std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    else std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    return text;
}

// A value of the service as the messages show it.
std::string shown(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A whole number sent as a float loses its fraction, so 12.0 is shown as "12" while 12.5
        // stays "12.5".
        if (number == static_cast<double>(static_cast<std::int64_t>(number))) return std::to_string(static_cast<std::int64_t>(number));
        return value.dump();
    }
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    // Null, arrays and objects end here, so a count the service has not reported yet is shown as
    // 0.
    return "0";
}

// What the processing poll of a gallery run reports while the service works: the previews
// verified, the originals' state, the phase of the archive being read, and a pending retry
// or a waiting background process.
std::string processingMessage(const nlohmann::json& state, std::size_t photos) {
    const nlohmann::json& stages = member(state, "stages");
    const nlohmann::json& previews = member(stages, "previews");
    const nlohmann::json& originals = member(stages, "originals");
    nlohmann::json verified = member(previews, "photos_verified");
    // The count of verified previews is preferred; the general count of ready assets stands in
    // while the previews stage does not report one.
    if (verified.is_null()) verified = member(state, "ready_assets");
    char text[512];
    std::snprintf(text, sizeof text, "Uploads complete. Preparing gallery previews: %s of %zu. Originals ZIP: %s.",
                  shown(verified).c_str(), photos,
                  member(state, "archive_status") == "ready" ? "stored" : "processing");
    std::string message = text;
    // The phase shown belongs to the previews until they are ready and to the originals from then
    // on, so the message follows one archive at a time.
    const nlohmann::json& working = member(previews, "status") == "ready" ? originals : previews;
    const nlohmann::json& phase = member(working, "phase");
    if (phase == "downloading" || phase == "checking") {
        std::snprintf(text, sizeof text, " %s: %s of %s.",
                      phase == "downloading" ? "Reading ZIP from storage" : "Checking archive",
                      sizeText(member(working, "bytes_completed")).c_str(),
                      sizeText(member(working, "bytes_total")).c_str());
        message += text;
    }
    const nlohmann::json& retry = member(state, "retry");
    if (retry.is_object()) {
        // A pending retry takes precedence over a waiting worker, so at most one of the two notes
        // is added.
        message += " Server retry pending (" + shown(member(retry, "error_code")) + ").";
    } else if (member(state, "worker_status") == "waiting") {
        message += " Waiting for the server background process. Check Server Update in the gallery admin.";
    }
    return message;
}

// Carries the system's error number over into the gallery's error type, under the POSIX domain, so
// that a failed write of the record reaches the caller like the other errors of the run.
KWError systemError(const kw::Error& failure) {
    KWError error;
    error.domain = KWPOSIXErrorDomain;
    error.code = failure.os_code;
    error.message = failure.message;
    return error;
}

}  // namespace

std::string KWGalleryPublicationFileName() {
    // In local mode the name depends on the service origin, so each origin keeps its own record in
    // the same draft folder and ids issued by one are not taken for ids of another. Renaming the
    // file would cut existing drafts off from their records.
    if (KWGalleryLocalMode())
        return "publication-local-" + KWGallerySHA256(KWGalleryServiceOrigin().value_or("")) + ".json";
    return "publication.json";
}

std::string KWGalleryDelivery::recordPath() const {
    return kw::files::join(snapshotDraft_->directory(), KWGalleryPublicationFileName());
}

// Writes the whole in-memory record over the previous one. Callers change publication_ first and
// then call this. The path and the folder are checked again on each save, because the folder may
// have changed during a long run.
KWStatus KWGalleryDelivery::savePublication() {
    const std::string path = recordPath();
    struct stat status {};
    // lstat looks at the entry itself, so a symbolic link under this name is refused instead of
    // followed. A path that lstat cannot find passes: that is the first save of a draft.
    if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return KWGalleryOnlineError(KWGalleryText::uploadStateNotRegular);
    if (auto safe = KWGallerySafeDirectory(snapshotDraft_->directory()); !safe) return safe.take_error();
    // The temporary is made exclusively with mode 0600 before a byte is written, so the
    // record is never readable by others, not even for a moment.
    kw::files::DurableWrite how;
    how.mode = 0600;
    how.temporary = kw::files::TemporaryName::hidden;
    if (auto written = kw::files::write_durably(path, publication_.dump(2), how); !written)
        return systemError(written.error());
    return {};
}

// Loads the record of an earlier run or starts a new one, leaving publication_ ready for the steps
// that follow. An existing file that cannot be used is an error and is not replaced, since that
// would lose what the service has already issued.
KWStatus KWGalleryDelivery::openRecord(const std::string& userID) {
    const std::string path = recordPath();
    const std::string& draftID = snapshotDraft_->identifier();
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        // The size is tested before reading, so an oversized file is not loaded. The read below
        // applies the same limit again, in case the file changed between the two calls.
        if (!S_ISREG(status.st_mode) || status.st_size > static_cast<off_t>(KWGallerySecretLimit))
            return KWGalleryOnlineError(KWGalleryText::invalidLocalUploadState);
        kw::files::RegularFile file = kw::files::read_regular(path, KWGallerySecretLimit, kw::files::Links::refuse);
        if (file.state == kw::files::RegularFile::State::notRegular ||
            file.state == kw::files::RegularFile::State::tooLarge)
            return KWGalleryOnlineError(KWGalleryText::invalidLocalUploadState);
        // Other read failures give a null value and broken JSON gives a discarded one, since
        // parsing is told not to throw. Neither is an object, so both are refused by the next
        // test.
        nlohmann::json record = file.state == kw::files::RegularFile::State::read
                                    ? nlohmann::json::parse(file.bytes, nullptr, false)
                                    : nlohmann::json();
        // Both ids must match: a record made under another account or for another draft names a
        // gallery that this run must not continue.
        if (!record.is_object() || member(record, "owner_id") != userID || member(record, "draft_id") != draftID)
            return KWGalleryOnlineError(KWGalleryText::draftOtherConnectionReconnect);
        publication_ = std::move(record);
    } else {
        publication_ = {{"version", 1}, {"owner_id", userID}, {"draft_id", draftID}};
    }
    // Saving at once also proves that the record can be written before the run creates anything on
    // the service.
    return savePublication();
}

// Runs the steps and unwraps the link from its JSON string. The steps read required fields without
// testing each one, so this catch is what keeps a malformed snapshot or manifest from throwing out
// of the run.
KWResult<std::string> KWGalleryDelivery::deliver() {
    try {
        auto link = deliverSteps();
        if (!link) return link.take_error();
        return link->get<std::string>();
    } catch (const nlohmann::json::exception&) {
        // A required value missing from an asset record or a manifest.
        return KWGalleryOnlineError(KWGalleryText::preparedDataIncomplete);
    }
}

// Asks the service to advance its processing until it reports the gallery ready, and returns that
// last state. There is no time limit here: the loop ends on readiness, on a rejected file, on a
// failed request or when continuing() refuses.
KWResult<nlohmann::json> KWGalleryDelivery::processingPoll(const std::string& galleryPath, std::size_t photos,
                                                           PollReport report) {
    for (std::uint64_t polls = 0;; ++polls) {
        auto reply = call("GET", galleryPath + "/processing?advance=1", std::nullopt, false);
        if (!reply) return reply.take_error();
        const nlohmann::json& state = *reply;
        // Rejection is tested before readiness, so a state that reports both is treated as a
        // failure and the gallery is not published with a refused file.
        if (limitOf(member(state, "rejected_assets")) > 0 || member(state, "archive_status") == "rejected" ||
            member(state, "preview_archive_status") == "rejected")
            return KWGalleryOnlineError(report == PollReport::publication ? KWGalleryText::fileRejectedPrepareGallery
                                                                          : KWGalleryText::fileRejectedPrepare);
        if (truthy(member(state, "ready"))) return state;
        if (report == PollReport::publication) notify(processingMessage(state, photos));

        // The first 30 polls are followed by a wait of one second each and later ones by two, so
        // small galleries finish promptly and long ones cost fewer requests. The wait starts after
        // the reply, so request time comes on top.
        const double deadline = clock().uptime() + (polls < 30 ? 1.0 : 2.0);
        // The wait is cut into slices so that a pause or cancellation is noticed within about one
        // slice. The remaining time is recomputed from the uptime clock, so slices that oversleep
        // do not add up.
        for (double remaining; (remaining = deadline - clock().uptime()) > 0;) {
            if (auto going = continuing(); !going) return going.take_error();
            clock().sleep(std::min(remaining, KWGalleryWaitSlice));
        }
        // Covers a stop that arrives during the last slice, before another request goes out.
        if (auto going = continuing(); !going) return going.take_error();
    }
}

// Runs the whole publication in order and returns the share link as a JSON string. Account,
// capabilities and limits are checked before a gallery is created, photos are registered before
// archives that refer to their ids, and publishing comes last. A step that fails returns at once
// and leaves the record for the next run, so new steps must also tolerate being repeated.
KWResult<nlohmann::json> KWGalleryDelivery::deliverSteps() {
    if (!snapshotDraft_) return KWGalleryOnlineError(KWGalleryText::preparedDataIncomplete);
    const KWGalleryDraft& draft = *snapshotDraft_;
    const nlohmann::json& assets = snapshot_.at("assets");
    const std::size_t photos = assets.size();

    // 1. Adding photos to a published gallery is a run of its own.
    if (nonEmptyText(member(snapshot_, "target_gallery_id")))
        return deliverAppend(snapshot_["target_gallery_id"].get<std::string>());

    // 2. Account.
    auto me = call("GET", "/me", std::nullopt, false);
    if (!me) return me.take_error();
    const nlohmann::json& userID = member(*me, "user_id");
    if (!nonEmptyText(userID)) return KWGalleryOnlineError(KWGalleryText::invalidAccountResponse);
    // A draft without an account id is accepted under the current account; one that has an id must
    // match it exactly.
    if (!draft.accountID().empty() && draft.accountID() != userID.get<std::string>())
        return KWGalleryOnlineError(KWGalleryText::draftOtherConnection);
    const bool internalDevice = member(*me, "account_kind") == "internal_device";
    const nlohmann::json& partnerField = member(*me, "is_partner");
    // An explicit partner flag decides when it is a number or a boolean. Without one, an account
    // counts as a partner unless it is an internal device.
    const bool partner = partnerField.is_number() || partnerField.is_boolean() ? truthy(partnerField) : !internalDevice;

    // 3. Publication record.
    if (auto opened = openRecord(userID.get<std::string>()); !opened) return opened.take_error();

    // 4. Originals, unless they are still being packed.
    auto checkedOriginals = originalsUnlessPacking();
    if (!checkedOriginals) return checkedOriginals.take_error();
    // An empty value means that the originals are still being packed, not that they failed. Step
    // 16 waits for them, which lets the previews upload in the meantime.
    std::optional<nlohmann::json> originals = std::move(*checkedOriginals);

    // 5. Capabilities.
    auto capabilities = call("GET", "/capabilities", std::nullopt, false);
    if (!capabilities) return capabilities.take_error();
    const nlohmann::json& caps = *capabilities;
    // This must be set before step 11, because the client asset ids are computed from it; a
    // different value there could make photos already registered look changed.
    archiveRanges_ = truthy(member(caps, "archive_range_originals"));
    // An absent or zero limit becomes 1, so each request still asks for at least one part. An
    // offer of 50 is cut to 16.
    signedPartBatch_ = std::clamp<std::uint64_t>(limitOf(member(caps, "max_signed_parts_per_request")), 1, 16);
    bool profileAccepted = false;
    // The type test also guarantees that the key exists, which the const operator[] in the loop
    // requires.
    if (member(caps, "accepted_profiles").is_array())
        for (const auto& profile : caps["accepted_profiles"])
            if (profile == KWGalleryPayloadProfile) profileAccepted = true;
    if (member(caps, "contract_version") != 2 || !profileAccepted) return KWGalleryOnlineError(KWGalleryText::updateToPublish);
    const std::uint64_t maxAssets = limitOf(member(caps, "max_assets_per_gallery"));
    const std::uint64_t maxArchive = limitOf(member(caps, "max_archive_bytes"));
    const std::uint64_t maxOriginal = limitOf(member(caps, "max_original_bytes"));
    // An absent limit reads as 0 and so refuses a gallery that has photos, instead of allowing any
    // size. The archive is compared only if its size is already known; step 17 makes the same test
    // once packing is done.
    if (photos > maxAssets || (originals && limitOf(originals->at("bytes")) > maxArchive))
        return KWGalleryOnlineError(KWGalleryText::galleryTooLarge);
    for (const auto& asset : assets)
        if (limitOf(asset.at("bytes")) > maxOriginal)
            // The service's own limit, whatever it is: a photographer must know what to aim for.
            return KWGalleryOnlineError(KWGalleryCode::limit, "An original exceeds the " + limitText(maxOriginal) +
                                                                  " per-photo limit. Export a smaller finished JPEG or "
                                                                  "TIFF and prepare the gallery again.");

    // 6. Preview archive.
    const bool previewArchive = truthy(member(caps, "preview_archive_uploads"));
    nlohmann::json previewManifest;
    if (previewArchive) {
        previewManifest = previewsManifest();
        const nlohmann::json& entries = member(previewManifest, "entries");
        const nlohmann::json& bytes = member(previewManifest, "bytes");
        // The manifest must list exactly one entry per photo and carry the hash and size used for
        // the upload. A file that could not be read or parsed also fails here, since
        // previewsManifest() reports no error of its own.
        if (!entries.is_array() || entries.size() != photos || !member(previewManifest, "sha256").is_string() ||
            !bytes.is_number() || bytes == 0)
            return KWGalleryOnlineError(KWGalleryText::previewsNotPrepared);
        if (limitOf(bytes) > maxArchive) return KWGalleryOnlineError(KWGalleryText::previewArchiveTooLarge);
    }

    // 7. Totals.
    if (auto set = setTotals(previewArchive ? std::optional(limitOf(previewManifest["bytes"])) : std::nullopt, originals, photos);
        !set)
        return set.take_error();
    notify("Starting your upload\xE2\x80\xA6");

    // 8. Gallery.
    const std::string& password = password_;
    // The amount is in minor units, and only a partner's is sent. For a partner, 500 goes out as
    // 500 with the snapshot's number of days; for any other account it becomes 0 and the days
    // become null, as they do for a partner whose credit is 0.
    const std::int64_t credit = snapshot_.at("print_credit_minor").get<std::int64_t>();
    // The same object serves as the body of the update in step 9, so a field added here is sent
    // there too unless it is erased. It carries only the access mode; the password itself goes out
    // in step 20.
    nlohmann::json gallery = {
        {"client_draft_id", draft.identifier()},
        {"title", snapshot_.at("title")},
        {"description", snapshot_.at("description")},
        {"client_name", snapshot_.at("name")},
        {"author_name", snapshot_.at("author_name").is_string() ? snapshot_["author_name"] : nlohmann::json("")},
        {"recipient_email", nonEmptyText(snapshot_.at("email")) ? snapshot_["email"] : nlohmann::json(nullptr)},
        {"locale", nonEmptyText(snapshot_.at("locale")) ? snapshot_["locale"] : nlohmann::json("en")},
        {"print_sales_requested", internalDevice ? true : truthy(snapshot_.at("sales"))},
        {"print_credit_minor", partner ? credit : 0},
        {"print_credit_days", (partner ? credit : 0) < 1 ? nlohmann::json(nullptr) : snapshot_.at("print_credit_days")},
        {"print_credit_first_only", true},
        {"quick_gallery", truthy(snapshot_.at("quick_gallery"))},
        {"access_mode", password.empty() ? "link" : "password"},
    };
    const nlohmann::json& markup = snapshot_.at("markup");
    if (partner && !markup.is_null()) {
        gallery["markup_basis_points"] = markup;
        // The detailed rule is needed only when single products have their own prices or rounding
        // to nine is off. Otherwise the markup alone is sent, for example 2500 basis points for 25
        // percent.
        if (!snapshot_.at("product_prices").empty() || !truthy(snapshot_.at("round_to_nine")))
            gallery["pricing_rule"] = {{"mode", "percent"},
                                       {"markup_basis_points", markup},
                                       {"round_to_nine", snapshot_["round_to_nine"]},
                                       {"product_prices", snapshot_["product_prices"]}};
    }
    auto created = call("POST", "/galleries", gallery, false);
    if (!created) return created.take_error();
    const nlohmann::json& galleryIDField = member(*created, "id");
    // Only the service's own id form: it goes into every later path and into the draft.
    if (!galleryIDField.is_string() || !KWGalleryIsServiceGalleryID(galleryIDField.get<std::string>()))
        return KWGalleryOnlineError(KWGalleryText::invalidGallery);
    const std::string galleryID = galleryIDField.get<std::string>();
    {
        // The id is also kept in a member shared with other threads, so it is written under the
        // lock; the steps below use the local copy.
        std::lock_guard guard(lock_);
        galleryID_ = galleryID;
    }
    publication_["gallery_id"] = galleryID;
    // A revision already in the record is kept, because an earlier run may have stored a newer one
    // from its update. Only the first creation fills it in.
    if (!publication_.contains("sales_revision") && member(*created, "sales_revision").is_number())
        publication_["sales_revision"] = (*created)["sales_revision"];
    // The id is on disk before any photo is registered, so a run killed later still leaves a trace
    // of the gallery it created.
    if (auto saved = savePublication(); !saved) return saved.take_error();
    const std::string galleryPath = "/galleries/" + galleryID;

    // 9. Gallery state.
    auto state = call("GET", galleryPath, std::nullopt, false);
    if (!state) return state.take_error();
    // An earlier run may have published the gallery and stopped before it returned the link. There
    // is nothing left to upload then, and the link is taken from this state.
    if (member(*state, "status") == "published") {
        // The password of this run was not applied to the live gallery, so the stored secret is
        // given up; otherwise the app could present it as the one clients need. The result is
        // ignored because the gallery is live either way.
        if (!password.empty() && member(publication_, "password_sha256") != KWGallerySHA256(password))
            (void)KWGallerySecretSave("gallery-password:" + draft.identifier(), std::nullopt);
        return shareLink(*state);
    }
    nlohmann::json update = gallery;
    // These two fields belong to creation only: the draft id identifies the request, and access is
    // set through its own policy in step 20.
    update.erase("client_draft_id");
    update.erase("access_mode");
    {
        nlohmann::json revision = member(publication_, "sales_revision");
        const nlohmann::json& wanted = snapshot_.at("sales_revision");
        const double known = revision.is_number() ? revision.get<double>() : 0;
        // The higher of the recorded and the snapshot's revision is sent. With 3 recorded and 5 in
        // the snapshot, 5 goes out; with 5 recorded and 3 in the snapshot, 5 stays. If neither is
        // a number, the field is left out.
        if (wanted.is_number() && wanted.get<double>() > known) revision = wanted;
        if (revision.is_number()) update["sales_revision"] = revision;
    }
    auto updated = call("PATCH", galleryPath, update, true);
    if (!updated) return updated.take_error();
    if (member(*updated, "sales_revision").is_number()) {
        // The revision the service returns replaces the one that was sent and is saved at once, so
        // that a later run starts from the current number.
        publication_["sales_revision"] = (*updated)["sales_revision"];
        if (auto saved = savePublication(); !saved) return saved.take_error();
    }
    // The service must echo the markup it was sent. A mismatch stops the run before any upload, so
    // a gallery does not go on sale at prices the photographer did not choose.
    if (update.contains("markup_basis_points") && member(*updated, "markup_basis_points") != update["markup_basis_points"])
        return KWGalleryOnlineError(KWGalleryText::markupUnconfirmed);

    // 10. Photos the service already has, by client id.
    std::map<std::string, nlohmann::json> index;
    // The first request has no cursor, and each page names the next one until a page names none.
    // The index must be complete before step 11, which deletes from it, and step 12, which
    // registers whatever it lacks.
    for (std::string cursor;;) {
        if (auto going = continuing(); !going) return going.take_error();
        auto page = call("GET", galleryPath + "/assets" + (cursor.empty() ? std::string() : "?cursor=" + KWPercentEncoded(cursor)),
                         std::nullopt, false);
        if (!page) return page.take_error();
        const nlohmann::json& items = member(*page, "items");
        if (!items.is_array()) return KWGalleryOnlineError(KWGalleryText::invalidAssetList);
        for (const auto& item : items)
            if (nonEmptyText(member(item, "client_asset_id"))) index[item["client_asset_id"].get<std::string>()] = item;
        const nlohmann::json& next = member(*page, "next_cursor");
        if (!nonEmptyText(next)) break;
        cursor = next.get<std::string>();
    }

    // 11. Photos whose prepared files changed, or that left the draft.
    std::vector<std::string> clientIDs;
    std::set<std::string> wanted;
    for (const auto& asset : assets) {
        // Entry i belongs to asset i; the later steps rely on this shared position, so no asset
        // may be skipped here.
        clientIDs.push_back(KWGalleryClientAssetID(asset, archiveRanges_));
        wanted.insert(clientIDs.back());
    }
    // A photo whose prepared files changed has a new client id, so its old asset is found here as
    // unwanted and its new form is registered in step 12. Without the removal the gallery would
    // hold both. The iterator moves on through erase, which keeps it valid.
    for (auto it = index.begin(); it != index.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        const nlohmann::json& assetID = member(it->second, "asset_id");
        // An asset without an id cannot be deleted, and passing over it would leave a stray photo
        // in the gallery, so the run stops.
        if (!nonEmptyText(assetID)) return KWGalleryOnlineError(KWGalleryText::invalidAssetList);
        auto removed = call("DELETE", galleryPath + "/assets/" + KWPercentEncoded(assetID.get<std::string>()), std::nullopt, true);
        if (!removed) return removed.take_error();
        it = index.erase(it);
    }

    // 12. Registration in batches.
    const std::uint64_t perRequest = limitOf(member(caps, "max_assets_per_request"));
    // A service that names no batch limit skips this step, and the loop in step 13 registers the
    // photos one by one.
    if (perRequest > 0) {
        // At most 100 photos go into one request, even if the service allows more: 250 missing
        // photos with a limit of 500 make requests of 100, 100 and 50.
        const std::size_t batch = static_cast<std::size_t>(std::min<std::uint64_t>(perRequest, 100));
        std::vector<std::size_t> missing;
        for (std::size_t i = 0; i < photos; ++i)
            if (!index.count(clientIDs[i])) missing.push_back(i);
        for (std::size_t start = 0; start < missing.size(); start += batch) {
            if (auto going = continuing(); !going) return going.take_error();
            nlohmann::json items = nlohmann::json::array();
            const std::size_t end = std::min(missing.size(), start + batch);
            for (std::size_t k = start; k < end; ++k) {
                auto payload = assetPayload(assets[missing[k]], clientIDs[missing[k]]);
                if (!payload) return payload.take_error();
                items.push_back(std::move(*payload));
            }
            auto registered = call("POST", galleryPath + "/assets/batch", nlohmann::json{{"items", items}}, true);
            if (!registered) return registered.take_error();
            const nlohmann::json& answers = member(*registered, "items");
            // One answer per photo is required; with fewer, some photos would stay unregistered
            // without notice.
            if (!answers.is_array() || answers.size() != items.size())
                return KWGalleryOnlineError(KWGalleryText::incompletePhotoBatch);
            for (const auto& entry : answers) {
                if (!member(entry, "client_asset_id").is_string() || !member(entry, "asset_id").is_string())
                    return KWGalleryOnlineError(KWGalleryText::invalidPhotoBatch);
                // Answers are matched by client id and not by position, so the service may return
                // them in another order.
                index[entry["client_asset_id"].get<std::string>()] = entry;
            }
        }
    }

    // 13. Previews.
    enterStage("previews", "Uploading preview photos\xE2\x80\xA6");
    // Maps the draft's own asset ids to the service's. The archive registrations, the cover and
    // the version log use it, while the two arrays beside it keep the draft's order for the
    // gallery.
    nlohmann::json serverIDs = nlohmann::json::object();
    nlohmann::json ordered = nlohmann::json::array();
    nlohmann::json recommended = nlohmann::json::array();
    for (std::size_t i = 0; i < photos; ++i) {
        if (auto going = continuing(); !going) return going.take_error();
        const nlohmann::json& asset = assets[i];
        nlohmann::json item;
        // Covers the photos found in step 10 as well as those registered in batches. The branch
        // below registers the remaining ones singly, from the same payload.
        if (auto known = index.find(clientIDs[i]); known != index.end()) {
            item = known->second;
        } else {
            auto payload = assetPayload(asset, clientIDs[i]);
            if (!payload) return payload.take_error();
            auto registered = call("POST", galleryPath + "/assets", *payload, true);
            if (!registered) return registered.take_error();
            item = std::move(*registered);
        }
        const nlohmann::json& assetID = member(item, "asset_id");
        if (!nonEmptyText(assetID)) return KWGalleryOnlineError(KWGalleryText::invalidPhotoBatch);
        serverIDs[asset.at("id").get<std::string>()] = assetID;
        ordered.push_back(assetID);
        if (truthy(member(asset, "recommended"))) recommended.push_back(assetID);
        // Photos the service already knew pass through here as well, since being registered does
        // not prove that their preview arrived. When previews travel as one archive, step 15 sends
        // them instead.
        if (!previewArchive)
            if (auto sent = sendPreview(asset, member(item, "preview_upload_object_id"), i + 1, photos, "Preview photos"); !sent)
                return sent.take_error();
    }

    // 14. What the service issued for each photo.
    publication_["asset_server_ids"] = serverIDs;
    (void)savePublication();

    // 15. Preview archive.
    if (previewArchive)
        if (auto sent = sendPreviewArchive(previewManifest, serverIDs, galleryPath + "/preview-archives", photos,
                                           "Preview photos uploaded. Starting the originals ZIP\xE2\x80\xA6");
            !sent)
            return sent.take_error();

    // 16. Originals, once the preparation has packed them.
    if (preparation_ && (!originals || askMain<bool>([p = preparation_] { return p->running(); }).value_or(true))) {
        if (auto going = continuing(); !going) return going.take_error();
        auto manifest = packedOriginals("Preview photos uploaded. Preparing the originals ZIP in the background\xE2\x80\xA6");
        if (!manifest) return manifest.take_error();
        // From here on the originals are present: either step 4 loaded them or this wait did. The
        // wait is also taken if the preparation is running again after step 4, because the
        // manifest read then may be out of date.
        originals = std::move(*manifest);
    }

    // 17. The originals' size against the limit.
    const std::uint64_t archiveBytes = limitOf(originals->at("bytes"));
    if (archiveBytes > maxArchive) return KWGalleryOnlineError(KWGalleryText::originalsArchiveTooLarge);
    // The size may have been unknown in step 7, so the total is corrected before the first byte of
    // the archive is sent.
    setArchiveBytes(archiveBytes);

    // 18. Archive.
    if (auto sent = sendOriginalsArchive(*originals, serverIDs, galleryPath + "/archives", "Uploading Originals.zip\xE2\x80\xA6");
        !sent)
        return sent.take_error();

    // 19. Verification.
    enterStage("verifying", "Uploads complete. Preparing the gallery\xE2\x80\xA6");
    // Publishing waits for this poll, so clients do not receive a link to a gallery whose files
    // are still being checked.
    if (auto ready = processingPoll(galleryPath, photos, PollReport::publication); !ready) return ready.take_error();

    // 20. Cover, order, access and publication.
    enterStage("publishing", "Uploads confirmed. Creating your gallery link\xE2\x80\xA6");
    if (auto fresh = call("GET", galleryPath, std::nullopt, false); !fresh) return fresh.take_error();
    nlohmann::json cover = member(serverIDs, snapshot_.at("cover").is_string() ? snapshot_["cover"].get<std::string>().c_str() : "");
    // A cover that names no photo of this draft falls back to the first photo in order, and a
    // gallery without photos gets null.
    if (!cover.is_string()) cover = ordered.empty() ? nlohmann::json(nullptr) : ordered[0];
    if (auto arranged = call("PATCH", galleryPath,
                             nlohmann::json{{"cover_asset_id", cover},
                                            {"ordered_asset_ids", ordered},
                                            {"recommended_asset_ids", recommended}},
                             true);
        !arranged)
        return arranged.take_error();
    const nlohmann::json access = password.empty() ? nlohmann::json{{"mode", "link"}}
                                                   : nlohmann::json{{"mode", "password"}, {"password", password}};
    // The policy is set before the publish request, so the chosen access is already in force when
    // the gallery goes live.
    if (auto set = call("PUT", galleryPath + "/access-policy", access, true); !set) return set.take_error();
    // Only the hash is recorded, never the password. It is saved before publishing, so that even
    // after an interrupted run step 9 and KWGalleryLivePassword can tell whether a password is the
    // one in force.
    publication_["password_sha256"] = KWGallerySHA256(password);
    if (auto saved = savePublication(); !saved) return saved.take_error();
    auto published = call("POST", galleryPath + "/publish", nlohmann::json{{"send_email", sendEmail_}}, true);
    if (!published) return published.take_error();

    // 21. The version links log learns which photo became which asset.
    recordPublished(assets, serverIDs);

    // 22. The share link.
    return shareLink(*published);
}

// There are three outcomes: an error, an empty value while packing goes on, or the checked
// manifest. Callers must test the outer result before the inner one.
KWResult<std::optional<nlohmann::json>> KWGalleryDelivery::originalsUnlessPacking() {
    // The preparation is asked on the main thread, which owns it. No answer counts as still
    // packing, so an archive that may be half written is not read.
    const bool packing = preparation_ && askMain<bool>([p = preparation_] { return p->running(); }).value_or(true);
    // Checked after the question, because a run that was stopped meanwhile should report that and
    // not return an empty manifest.
    if (auto going = continuing(); !going) return going.take_error();
    if (packing) return std::optional<nlohmann::json>();
    auto manifest = originalManifest();
    if (!manifest) return manifest.take_error();
    return std::optional<nlohmann::json>(std::move(*manifest));
}

// Returns null when the file cannot be read and a discarded value when it is not JSON, so callers
// must check the fields before using them.
nlohmann::json KWGalleryDelivery::previewsManifest() const {
    kw::files::RegularFile file = kw::files::read_regular(kw::files::join(snapshotDraft_->directory(), KWGalleryPreviewsManifestName),
                                                          KWGalleryDraftSizeLimit, kw::files::Links::refuse);
    if (file.state != kw::files::RegularFile::State::read) return nlohmann::json();
    return nlohmann::json::parse(file.bytes, nullptr, false);
}

// Sets the sizes that progress is measured against. With 10 MB of previews and 40 MB of originals
// the total is 50 MB; while the originals are still being packed it is 10 MB, until
// setArchiveBytes adds the rest.
KWStatus KWGalleryDelivery::setTotals(std::optional<std::uint64_t> previewArchiveBytes,
                                      const std::optional<nlohmann::json>& originals, std::size_t photos) {
    std::uint64_t previewTotal = 0;
    if (previewArchiveBytes) {
        previewTotal = *previewArchiveBytes;
    } else {
        // Without an archive the size is summed from the preview files. This happens before the
        // lock is taken, so readers of the figures do not wait for the disk.
        auto bytes = previewFilesBytes(*snapshotDraft_, snapshot_.at("assets"));
        if (!bytes) return bytes.take_error();
        previewTotal = *bytes;
    }
    std::lock_guard guard(lock_);
    figures_.archiveBytes = originals ? limitOf(originals->at("bytes")) : 0;
    figures_.total = figures_.archiveBytes + previewTotal;
    figures_.previewBytes = previewTotal;
    figures_.previewCount = photos;
    return {};
}

// The inner scope releases the lock before notify runs, so the listener sees the new stage and no
// message is delivered while the lock is held.
void KWGalleryDelivery::enterStage(const char* stage, const std::string& message) {
    {
        std::lock_guard guard(lock_);
        figures_.stage = stage;
    }
    notify(message);
}

// Uploads one preview under the hash noted at preparation and then advances the count. The
// position passed as done starts at 1, so the third photo of ten reads "3 of 10 uploaded".
KWStatus KWGalleryDelivery::sendPreview(const nlohmann::json& asset, const nlohmann::json& target, std::size_t done,
                                        std::size_t photos, const char* countLabel) {
    const std::optional<std::string> path = snapshotDraft_->outputPathForAsset(asset, true);
    if (!path) return KWGalleryOnlineError(KWGalleryText::preparedDataIncomplete);
    auto sent = upload(target, *path, asset.at("preview_hash").get<std::string>());
    if (!sent) return sent.take_error();
    {
        std::lock_guard guard(lock_);
        // Set only after the upload has succeeded, so a failed preview is not counted.
        figures_.previewsUploaded = done;
    }
    char text[128];
    std::snprintf(text, sizeof text, "%s: %zu of %zu uploaded", countLabel, done, photos);
    notify(text);
    return {};
}

// Registers the archive with the service, uploads it to the object that the registration names,
// and marks all previews as sent. It needs the complete map of service ids, so it cannot run
// before every photo is registered.
KWStatus KWGalleryDelivery::sendPreviewArchive(const nlohmann::json& manifest, const nlohmann::json& serverIDs,
                                               const std::string& registrationPath, std::size_t photos,
                                               const char* doneNotice) {
    auto registered = registerArchive(manifest, serverIDs, registrationPath);
    if (!registered) return registered.take_error();
    auto sent = upload(member(*registered, "upload_object_id"),
                       kw::files::join(snapshotDraft_->directory(), KWGalleryPreviewsArchiveName),
                       manifest.at("sha256").get<std::string>());
    if (!sent) return sent.take_error();
    {
        std::lock_guard guard(lock_);
        // The previews travel as one file, so the count jumps to the full number at the end
        // instead of rising photo by photo.
        figures_.previewsUploaded = photos;
    }
    notify(doneNotice);
    return {};
}

// Recomputes the total from its two parts instead of adding to it, so repeated calls do not count
// the archive twice.
void KWGalleryDelivery::setArchiveBytes(std::uint64_t bytes) {
    std::lock_guard guard(lock_);
    figures_.archiveBytes = bytes;
    figures_.total = figures_.previewBytes + bytes;
}

KWStatus KWGalleryDelivery::sendOriginalsArchive(const nlohmann::json& originals, const nlohmann::json& serverIDs,
                                                 const std::string& registrationPath, const char* notice) {
    auto registered = registerArchive(originals, serverIDs, registrationPath);
    if (!registered) return registered.take_error();
    // The stage changes only after the registration has succeeded, so a refused registration does
    // not show as an upload in progress.
    enterStage("archive", notice);
    // The upload uses the hash from the manifest, so manifest and archive file must come from the
    // same preparation; packedOriginals() waits for that preparation to end.
    auto sent = upload(member(*registered, "upload_object_id"),
                       kw::files::join(snapshotDraft_->directory(), KWGalleryOriginalsArchiveName),
                       originals.at("sha256").get<std::string>());
    if (!sent) return sent.take_error();
    return {};
}

// Called after the publish request has succeeded, so the log does not name assets of a gallery
// that failed to go live. Photos without a source or a service id are passed over.
void KWGalleryDelivery::recordPublished(const nlohmann::json& assets, const nlohmann::json& serverIDs) {
    for (const auto& asset : assets) {
        const nlohmann::json& serverID = member(serverIDs, asset.at("id").get<std::string>().c_str());
        const nlohmann::json& source = member(asset, "source");
        // Both pointers refer to temporaries that live only until the call returns.
        if (serverID.is_string() && nonEmptyText(source))
            kw_published(source.get<std::string>().c_str(), serverID.get<std::string>().c_str());
    }
}

KWResult<nlohmann::json> KWGalleryDelivery::shareLink(const nlohmann::json& reply) {
    auto link = publicationURL(reply);
    if (!link) return link.take_error();
    return nlohmann::json(*link);
}

// Returns the stored password only if it is proven to be the one in force on the gallery, by
// comparing its hash with the recorded one. An empty result means unknown, which callers must keep
// apart from a gallery that has no password.
std::optional<std::string> KWGalleryLivePassword(const std::string& draftFolder, const std::string& draftID) {
    kw::files::RegularFile file = kw::files::read_regular(kw::files::join(draftFolder, KWGalleryPublicationFileName()),
                                                          KWGallerySecretLimit, kw::files::Links::refuse);
    if (file.state != kw::files::RegularFile::State::read) return std::nullopt;
    const nlohmann::json record = nlohmann::json::parse(file.bytes, nullptr, false);
    const nlohmann::json& live = member(record, "password_sha256");
    // The draft id guards against a record that came along with a copied folder. A record without
    // a hash comes from a run that had not reached the access step.
    if (!live.is_string() || member(record, "draft_id") != draftID) return std::nullopt;
    std::optional<std::string> secret = KWGallerySecretRead("gallery-password:" + draftID);
    const std::string password = secret.value_or("");
    // An absent secret is compared as well, because a gallery shared by link has a recorded hash
    // too.
    if (KWGallerySHA256(password) != live.get<std::string>()) return std::nullopt;
    return password;
}

// Waits until the preparation has stopped, checks that it succeeded and returns the originals'
// manifest. It blocks the run's thread and must not be called on the main thread, which has to
// answer its questions.
KWResult<nlohmann::json> KWGalleryDelivery::packedOriginals(const char* waitingNotice) {
    // The packing stage is shown only if there is something to wait for. No answer counts as
    // running, and the loop below then finds out why.
    if (askMain<bool>([p = preparation_] { return p->running(); }).value_or(true)) {
        enterStage("packing", waitingNotice);
        for (;;) {
            if (auto going = continuing(); !going) return going.take_error();
            std::optional<bool> running = askMain<bool>([p = preparation_] { return p->running(); });
            // No answer means that the run is ending, so the reason is taken from continuing().
            if (!running) return continuing().take_error();
            if (!*running) break;
            clock().sleep(0.1);
        }
    }
    // The draft and the preparation belong to the main thread: their outcome is read there.
    std::optional<std::string> status = askMain<std::string>([d = draft_] { return d ? d->status() : std::string(); });
    if (!status) return continuing().take_error();
    // A preparation that stopped has not necessarily succeeded; only this status says that the
    // archive is complete.
    if (*status != "ready_local") {
        std::optional<std::string> message = askMain<std::string>([p = preparation_] { return p->message(); });
        if (!message) return continuing().take_error();
        // The preparation's own message is preferred because it can name the actual problem; the
        // general text is used when it left none.
        return message->empty() ? KWGalleryOnlineError(KWGalleryText::originalsNotPreparable)
                                : KWGalleryOnlineError(KWGalleryCode::localData, *message);
    }
    return originalManifest();
}

// Adds up the sizes on disk of the preview files that will be sent one by one; an empty list gives
// 0. One missing file fails the whole sum, so the problem shows before the gallery is created.
KWResult<std::uint64_t> KWGalleryDelivery::previewFilesBytes(const KWGalleryDraft& draft, const nlohmann::json& assets) {
    std::uint64_t total = 0;
    for (const auto& asset : assets) {
        const std::optional<std::string> path = draft.outputPathForAsset(asset, true);
        struct stat status {};
        if (!path) return KWGalleryOnlineError(KWGalleryText::preparedDataIncomplete);
        // errno is read straight after the failed call, before another call can overwrite it.
        if (::stat(path->c_str(), &status) != 0) return KWPOSIXError(errno);
        total += static_cast<std::uint64_t>(status.st_size);
    }
    return total;
}
