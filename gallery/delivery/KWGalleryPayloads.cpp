// How a run describes the prepared files to the service: the asset payloads, the archive
// registrations, the check of the originals manifest, the capture time and the publication
// reply with the share link.

#include "gallery/delivery/KWGalleryDelivery.h"

#include "gallery/prep/KWGalleryArchive.h"
#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/service/KWGalleryOrigin.h"

#include "platform/foundation/files.h"
#include "platform/foundation/main_queue.h"
#include "platform/imaging/ImageSource.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

namespace {

// A "YYYY:MM:DD hh:mm:ss" text as UTC seconds; nothing when it is not one of a plausible
// camera date (years 1971-2099).
std::optional<std::int64_t> cameraDate(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    // A complete date such as "2021:06:03 14:05:09" has exactly 19 characters. Anything after
    // that, such as a fraction, is ignored.
    if (text.size() < 19) return std::nullopt;
    int year, month, day, hour, minute, second;
    if (std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6)
        return std::nullopt;
    // A blank date of "0000:00:00 00:00:00" fails here. The time fields are not checked in this
    // function; KWGalleryUTCSeconds() gets them as they are, and an empty or non-positive result
    // counts as no date.
    if (year < 1971 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    const auto seconds = KWGalleryUTCSeconds(year, month, day, hour, minute, second);
    if (!seconds || *seconds <= 0) return std::nullopt;
    return seconds;
}

// Returns a reference into `object`, or to one shared null when the key is missing or `object` is
// no object. Calls can therefore be chained without checks, but the result is valid only as long
// as `object` lives, so do not pass a temporary that holds the key.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    static const nlohmann::json none;
    if (!object.is_object()) return none;
    auto found = object.find(key);
    return found == object.end() ? none : *found;
}

std::string textOf(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = member(object, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

// Prefers the dates in the image over the file system: original, digitized and TIFF date are tried
// in that order and the first usable one wins, then the modification time. A malformed date in one
// tag does not stop the search.
std::optional<std::int64_t> KWGalleryCaptureTimestamp(const std::string& path) {
    if (path.empty()) return std::nullopt;
    if (auto source = kw::imaging::ImageSource::fromPath(path); source.ok()) {
        const nlohmann::json& properties = source.value().properties(0);
        const nlohmann::json& exif = member(properties, "{Exif}");
        const nlohmann::json& tiff = member(properties, "{TIFF}");
        for (const nlohmann::json* candidate :
             {&member(exif, "DateTimeOriginal"), &member(exif, "DateTimeDigitized"), &member(tiff, "DateTime")})
            if (auto seconds = cameraDate(*candidate)) return seconds;
    }
    // Also reached when the file is no readable image. lstat() does not follow links, so a
    // symbolic link has no time to offer here.
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_mtim.tv_sec > 0)
        return static_cast<std::int64_t>(status.st_mtim.tv_sec);
    return std::nullopt;
}

// Stays the same for an asset whose files are unchanged and becomes another id when the output or
// the preview changes. The suffix keeps range-mode ids apart from the plain ones for the same
// files. Missing keys make at() throw, so the asset must already carry both hashes.
std::string KWGalleryClientAssetID(const nlohmann::json& asset, bool archiveRanges) {
    std::string text = asset.at("output_hash").get<std::string>() + ":" + asset.at("preview_hash").get<std::string>();
    if (archiveRanges) text += ":ranges-v1";
    return asset.at("id").get<std::string>() + ":" + KWGallerySHA256(text).substr(0, 32);
}

// Builds the description from three places: hashes and dimensions recorded in the asset, the
// preview's byte size from the file on disk, and the capture time from the photo. snapshotDraft_
// must be set before the call.
KWResult<nlohmann::json> KWGalleryDelivery::assetPayload(const nlohmann::json& asset, const std::string& clientID) const {
    const KWGalleryDraft& draft = *snapshotDraft_;
    const std::optional<std::string> previewPath = draft.outputPathForAsset(asset, true);
    const std::optional<std::string> masterPath = draft.outputPathForAsset(asset, false);
    if (!previewPath || !masterPath) return KWGalleryOnlineError(KWGalleryText::preparedDataIncomplete);
    struct stat preview {};
    if (::stat(previewPath->c_str(), &preview) != 0) return KWPOSIXError(errno);
    const std::string downloadName = draft.downloadNameForAsset(asset);

    // Only a master recognised as TIFF is declared so; everything else, one that cannot be opened
    // included, stays image/jpeg.
    std::string mime = "image/jpeg";
    if (auto master = kw::imaging::ImageSource::fromPath(*masterPath); master.ok() && master.value().mimeType() == "image/tiff")
        mime = "image/tiff";
    nlohmann::json original = {
        {"filename", downloadName},
        {"mime_type", mime},
        {"byte_size", asset.at("bytes")},
        {"sha256", asset.at("output_hash")},
    };
    if (archiveRanges_) {
        original["width_px"] = asset.at("width_px");
        original["height_px"] = asset.at("height_px");
    }
    const std::string source = textOf(asset, "source");
    // The master is read for the date only when the asset names no source. If a named source
    // yields no date, captured_at is left out.
    if (auto captured = KWGalleryCaptureTimestamp(source.empty() ? *masterPath : source); captured && *captured > 0)
        original["captured_at"] = *captured;
    // The preview's type, orientation and colour profile are stated as constants, not read from
    // the file, so whatever makes the previews has to keep to upright WebP in sRGB.
    return nlohmann::json{
        {"client_asset_id", clientID},
        {"display_filename", downloadName},
        {"profile", KWGalleryPayloadProfile},
        {"original", std::move(original)},
        {"preview",
         {{"mime_type", "image/webp"},
          {"byte_size", static_cast<std::uint64_t>(preview.st_size)},
          {"sha256", asset.at("preview_hash")},
          {"width_px", asset.at("preview_width_px")},
          {"height_px", asset.at("preview_height_px")},
          {"orientation", 1},
          {"color_profile", "sRGB"}}},
    };
}

// An unread file gives null and broken JSON a discarded value; member() turns both into nulls that
// fail the test below, so these cases end in the same error as an incomplete manifest.
KWResult<nlohmann::json> KWGalleryDelivery::originalManifest() const {
    const std::string path = kw::files::join(snapshotDraft_->directory(), KWGalleryOriginalsManifestName);
    kw::files::RegularFile file = kw::files::read_regular(path, KWGalleryDraftSizeLimit, kw::files::Links::refuse);
    nlohmann::json manifest = file.state == kw::files::RegularFile::State::read
                                  ? nlohmann::json::parse(file.bytes, nullptr, false)
                                  : nlohmann::json();
    const nlohmann::json& entries = member(manifest, "entries");
    const nlohmann::json& bytes = member(manifest, "bytes");
    const std::size_t photos = member(snapshot_, "assets").is_array() ? snapshot_["assets"].size() : 0;
    if (!entries.is_array() || entries.size() != photos || !member(manifest, "sha256").is_string() ||
        !bytes.is_number() || bytes == 0)
        return KWGalleryOnlineError(KWGalleryText::originalsNotPrepared);
    return manifest;
}

// serverIDs maps draft asset ids to the service's. All entries are translated before the call is
// made, so one unknown asset stops the registration with nothing sent.
KWResult<nlohmann::json> KWGalleryDelivery::registerArchive(const nlohmann::json& manifest,
                                                            const nlohmann::json& serverIDs, const std::string& path) {
    nlohmann::json entries = nlohmann::json::array();
    for (const nlohmann::json& entry : manifest.at("entries")) {
        const nlohmann::json& draftID = member(entry, "asset_id");
        const nlohmann::json& serverID = draftID.is_string() ? member(serverIDs, draftID.get<std::string>().c_str())
                                                             : member(nlohmann::json(), "");
        if (!serverID.is_string()) return KWGalleryOnlineError(KWGalleryText::archiveOutOfDate);
        nlohmann::json item = {{"asset_id", serverID}, {"filename", member(entry, "filename")},
                               {"sha256", member(entry, "sha256")}};
        if (archiveRanges_ && entry.contains("byte_offset")) item["byte_offset"] = entry["byte_offset"];
        entries.push_back(std::move(item));
    }
    // The archive's own hash serves as its client id, so registering the same archive again uses
    // the same id.
    nlohmann::json body = {
        {"client_archive_id", manifest.at("sha256")},
        {"mime_type", "application/zip"},
        {"byte_size", manifest.at("bytes")},
        {"sha256", manifest.at("sha256")},
        {"entries", std::move(entries)},
    };
    return call("POST", path, body, true);
}

// The link is checked first: with an invalid one, neither the sales flag nor the expiry is
// touched.
KWResult<std::string> KWGalleryDelivery::publicationURL(const nlohmann::json& reply) {
    const nlohmann::json& found = member(reply, "publication");
    const nlohmann::json publication = found.is_object() ? found : nlohmann::json::object();
    const nlohmann::json& share = member(publication, "share_url");
    if (!share.is_string() || !KWGalleryPublicURL(share.get<std::string>()))
        return KWGalleryOnlineError(KWGalleryText::invalidPublicationURL);
    const nlohmann::json& sales = member(publication, "print_sales_enabled");
    // An absent flag, or one of another type, leaves the draft as it is; a number counts as true
    // unless it is 0.
    if (sales.is_number() || sales.is_boolean()) {
        const bool ready = sales.is_boolean() ? sales.get<bool>() : sales.get<double>() != 0;
        // The draft belongs to the main thread: the flag is handed over there, never set here.
        if (std::shared_ptr<KWGalleryDraft> draft = draft_)
            kw::post_to_main([draft, ready] { draft->setCheckoutReady(ready); });
    }
    {
        // A reply without an expiry clears the one from an earlier reply.
        std::lock_guard guard(lock_);
        const nlohmann::json& expires = member(publication, "expires_at");
        expiresAt_ = expires.is_string() ? expires.get<std::string>() : std::string();
    }
    return share.get<std::string>();
}
