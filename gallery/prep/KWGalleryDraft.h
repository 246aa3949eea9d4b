#pragma once

// One client gallery before and after it is published: who it is for, its texts, its
// photos in order with their preparation state, the sales and gift settings and the state
// of its upload, kept in its draft folder as "draft.json". Not thread-safe: the wizard,
// the preparation's callbacks and the upload hand-off use it on the main thread; background
// work uses copies of the asset list.

#include "gallery/service/KWGalleryError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

/// The preparation profiles: the current one (originals as they are, a RAW gets a JPEG
/// master; WebP previews of 2500 pixels) and two earlier ones that are still read.
inline constexpr const char* KWGalleryProfileCurrent = "original-webp2500-v1";
inline constexpr const char* KWGalleryProfileJPEG96 = "jpeg96-srgb-local-v1";
inline constexpr const char* KWGalleryProfileWebP95 = "webp95-srgb-local-v1";

/// The most photos one draft holds.
inline constexpr std::size_t KWGalleryAssetLimit = 10'000;
/// The most photos of one draft recommended to the client.
inline constexpr std::size_t KWGalleryRecommendedLimit = 5;
/// A "draft.json" larger than this is refused unread.
inline constexpr std::uint64_t KWGalleryDraftSizeLimit = 16'777'216;

/// The ranges the wizard's fields allow, read and saved alike so that a draft does not change
/// between saving and reading: the gift credit in cents (0 is no gift; the custom field takes
/// 1-500 euros), the gift's days, the default markup in basis points (0-1000 %), one retail
/// price in cents (up to 100,000 euros; a price below 1 cent is no price).
inline constexpr std::int64_t KWGalleryCreditMinorLimit = 50'000;
inline constexpr std::int64_t KWGalleryCreditDaysLimit = 365;
inline constexpr std::int64_t KWGalleryMarkupLimit = 100'000;
inline constexpr std::int64_t KWGalleryPriceMinorLimit = 10'000'000;
/// The values a new draft starts with and that stand in for a value out of range.
inline constexpr std::int64_t KWGalleryDefaultCreditMinor = 3000;
inline constexpr std::int64_t KWGalleryDefaultCreditDays = 14;

/// The messages of the draft (KWGalleryErrorDomain, code 1).
inline constexpr const char* KWGalleryChooseFolderMessage = "Choose a gallery folder first.";
inline constexpr const char* KWGalleryNotADraftMessage = "Not a valid Velmor Select gallery draft.";
inline constexpr const char* KWGalleryDamagedDraftMessage = "Unsupported or damaged gallery draft. It has not been changed.";

/// Whether a photo source may be missing when it is checked.
enum class KWSourcePresence {
    /// Reading a draft: a photo that was moved away or sits on an absent disk keeps the
    /// draft readable; its preparation fails for it alone.
    mayBeMissing,
    /// Adding a photo, and again just before a photo is prepared.
    mustExist,
};

/// Whether `source` may be a photo of a draft in `draftFolder` (empty: no folder yet): an
/// absolute path without NUL of a photo type of the photo rules (the grid's test), a regular
/// file and not a symbolic link, not under /proc, /sys or /dev (as written or once its links
/// are resolved), and never inside the draft folder. With `mayBeMissing` a path that cannot
/// be looked at passes when its text passes.
bool KWGalleryAcceptableSource(const std::string& source, const std::string& draftFolder, KWSourcePresence presence);

/// Whether `text` is a service gallery id: "gallery_" and 32 lower-case hex digits.
bool KWGalleryIsServiceGalleryID(const std::string& text);

/// Whether `name` may name a photo inside the client's download: not empty, not "." or
/// "..", and without "/", "\", NUL or control characters.
bool KWGalleryIsDownloadName(const std::string& name);

/// Whether `text` parses as a UUID (8-4-4-4-12 hexadecimal digits, any case).
bool KWGalleryIsUUID(const std::string& text);

/// Creates `folder` (and its missing parents) with its "masters" and "previews", each with
/// mode 0700: a draft folder holds client names and addresses. Existing folders are kept.
/// The system's error when a folder cannot be made.
KWStatus KWGalleryMakeDraftFolder(const std::string& folder);

class KWGalleryDraft {
public:
    /// A new draft: a new upper-case UUID, "Untitled gallery", the current profile, status
    /// "draft", delivery state "local", the default language, sales and password protection
    /// on, prices rounded to nine, a gift of 3000 cents for 14 days.
    KWGalleryDraft();

    /// Adds photos in order and answers the refused paths (standardised, or the JPEG that
    /// took a RAW's place). A RAW with a JPEG of the same name beside it adds the JPEG; a JPEG
    /// added later replaces its RAW's source; a path already present is skipped; only
    /// absolute regular JPEG, TIFF and RAW files pass KWGalleryAcceptableSource; the
    /// 10,001st photo is refused. Sets the cover when there is none; status becomes "draft".
    std::vector<std::string> addPaths(const std::vector<std::string>& paths);
    /// Removes the record at `index` (nothing outside the list); a removed cover passes to
    /// the new first record. Status becomes "draft".
    void removeAtIndex(std::int64_t index);
    /// Moves the record at `index` by `offset` when the target lies in the list.
    bool moveIndexBy(std::int64_t index, std::int64_t offset);
    /// Moves the record at `index` to `target` (counted in the shortened list).
    bool moveIndexToIndex(std::int64_t index, std::int64_t target);

    /// The record's own "download_name" when it is a valid non-empty name; else the source's
    /// file name, with "jpg" for the extension of a RAW and "_" for each "\" or control
    /// character in it.
    std::string downloadNameForAsset(const nlohmann::json& record) const;
    /// The master (`preview` false) or preview file of a record; nothing without a folder or
    /// when the record's "id" is not a UUID.
    std::optional<std::string> outputPathForAsset(const nlohmann::json& record, bool preview) const;

    /// Writes "draft.json" atomically into the folder.
    KWStatus save() const;
    /// Reads the draft in `folder`. Nothing on disk changes.
    static KWResult<KWGalleryDraft> openDirectory(const std::string& folder);

    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string value) { identifier_ = std::move(value); }
    const std::string& title() const { return title_; }
    void setTitle(std::string value) { title_ = std::move(value); }
    const std::string& clientName() const { return clientName_; }
    void setClientName(std::string value) { clientName_ = std::move(value); }
    const std::string& authorName() const { return authorName_; }
    void setAuthorName(std::string value) { authorName_ = std::move(value); }
    const std::string& recipient() const { return recipient_; }
    void setRecipient(std::string value) { recipient_ = std::move(value); }
    const std::string& summary() const { return summary_; }
    void setSummary(std::string value) { summary_ = std::move(value); }
    const std::string& profile() const { return profile_; }
    void setProfile(std::string value) { profile_ = std::move(value); }
    const std::string& status() const { return status_; }
    void setStatus(std::string value) { status_ = std::move(value); }
    const std::string& coverID() const { return coverID_; }
    void setCoverID(std::string value) { coverID_ = std::move(value); }
    /// The absolute draft folder; empty until the wizard first stores the draft.
    const std::string& directory() const { return directory_; }
    void setDirectory(std::string value) { directory_ = std::move(value); }
    const std::string& sourceFolder() const { return sourceFolder_; }
    void setSourceFolder(std::string value) { sourceFolder_ = std::move(value); }
    const std::string& publishedURL() const { return publishedURL_; }
    void setPublishedURL(std::string value) { publishedURL_ = std::move(value); }
    const std::string& deliveryState() const { return deliveryState_; }
    void setDeliveryState(std::string value) { deliveryState_ = std::move(value); }
    const std::string& deliveryError() const { return deliveryError_; }
    void setDeliveryError(std::string value) { deliveryError_ = std::move(value); }
    const std::string& accountID() const { return accountID_; }
    void setAccountID(std::string value) { accountID_ = std::move(value); }
    /// The service's gallery id ("gallery_" and 32 hex digits) once the gallery exists.
    const std::string& serverID() const { return serverID_; }
    void setServerID(std::string value) { serverID_ = std::move(value); }
    const std::string& expiresAt() const { return expiresAt_; }
    void setExpiresAt(std::string value) { expiresAt_ = std::move(value); }
    const std::string& galleryLanguage() const { return galleryLanguage_; }
    void setGalleryLanguage(std::string value) { galleryLanguage_ = std::move(value); }
    const std::string& curatedOfferURL() const { return curatedOfferURL_; }
    void setCuratedOfferURL(std::string value) { curatedOfferURL_ = std::move(value); }
    const std::string& targetGalleryID() const { return targetGalleryID_; }
    void setTargetGalleryID(std::string value) { targetGalleryID_ = std::move(value); }
    const std::string& targetGalleryTitle() const { return targetGalleryTitle_; }
    void setTargetGalleryTitle(std::string value) { targetGalleryTitle_ = std::move(value); }
    /// The asset records, an array of objects; callers edit it in place.
    nlohmann::json& assets() { return assets_; }
    const nlohmann::json& assets() const { return assets_; }
    void setAssets(nlohmann::json value) { assets_ = std::move(value); }
    bool salesEnabled() const { return salesEnabled_; }
    void setSalesEnabled(bool value) { salesEnabled_ = value; }
    bool passwordProtected() const { return passwordProtected_; }
    void setPasswordProtected(bool value) { passwordProtected_ = value; }
    bool checkoutReady() const { return checkoutReady_; }
    void setCheckoutReady(bool value) { checkoutReady_ = value; }
    bool salesConflict() const { return salesConflict_; }
    void setSalesConflict(bool value) { salesConflict_ = value; }
    bool quickGallery() const { return quickGallery_; }
    void setQuickGallery(bool value) { quickGallery_ = value; }
    bool roundToNine() const { return roundToNine_; }
    void setRoundToNine(bool value) { roundToNine_ = value; }
    /// Euro cents of the first-print gift; 0 is no gift.
    std::int64_t printCreditMinor() const { return printCreditMinor_; }
    void setPrintCreditMinor(std::int64_t value) { printCreditMinor_ = value; }
    std::int64_t printCreditDays() const { return printCreditDays_; }
    void setPrintCreditDays(std::int64_t value) { printCreditDays_ = value; }
    /// Basis points of the default markup (10000 is 100 %), or none.
    const std::optional<std::int64_t>& galleryMarkup() const { return galleryMarkup_; }
    void setGalleryMarkup(std::optional<std::int64_t> value) { galleryMarkup_ = value; }
    /// The service's revision of the sales settings (a JSON number), or none.
    const std::optional<nlohmann::json>& gallerySalesRevision() const { return gallerySalesRevision_; }
    void setGallerySalesRevision(std::optional<nlohmann::json> value) { gallerySalesRevision_ = std::move(value); }
    /// Euro cents by product id or size key; callers edit it in place.
    std::map<std::string, std::int64_t>& productPrices() { return productPrices_; }
    const std::map<std::string, std::int64_t>& productPrices() const { return productPrices_; }
    void setProductPrices(std::map<std::string, std::int64_t> value) { productPrices_ = std::move(value); }

private:
    std::string identifier_;
    std::string title_ = "Untitled gallery";
    std::string clientName_;
    std::string authorName_;
    std::string recipient_;
    std::string summary_;
    std::string profile_ = KWGalleryProfileCurrent;
    std::string status_ = "draft";
    std::string coverID_;
    std::string directory_;
    std::string sourceFolder_;
    std::string publishedURL_;
    std::string deliveryState_ = "local";
    std::string deliveryError_;
    std::string accountID_;
    std::string serverID_;
    std::string expiresAt_;
    std::string galleryLanguage_;
    std::string curatedOfferURL_;
    std::string targetGalleryID_;
    std::string targetGalleryTitle_;
    nlohmann::json assets_ = nlohmann::json::array();
    bool salesEnabled_ = true;
    bool passwordProtected_ = true;
    bool checkoutReady_ = false;
    bool salesConflict_ = false;
    bool quickGallery_ = false;
    bool roundToNine_ = true;
    std::int64_t printCreditMinor_ = KWGalleryDefaultCreditMinor;
    std::int64_t printCreditDays_ = KWGalleryDefaultCreditDays;
    std::optional<std::int64_t> galleryMarkup_;
    std::optional<nlohmann::json> gallerySalesRevision_;
    std::map<std::string, std::int64_t> productPrices_;
};
