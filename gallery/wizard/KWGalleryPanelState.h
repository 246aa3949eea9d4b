#pragma once

// The whole state of the gallery wizard as plain values: the draft being edited, the step,
// the flags that make the wizard busy or defer an action until running work has stopped, and
// the choices remembered between edits. One instance belongs to the process-wide panel, so
// these values survive closing and reopening the window; only a new or opened draft resets
// them. Main thread only.

#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/wizard/KWGalleryPriceModel.h"
#include "gallery/wizard/KWGalleryWizardSteps.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// A write of one named secret: its bytes, or nothing to delete it.
struct KWGalleryPendingSecret {
    std::string name;
    std::optional<std::string> bytes;
};

struct KWGalleryPanelState {
    // Core.
    KWGalleryDraft draft;          ///< The gallery being edited.
    int step = KWGalleryStepPhotos;
    int settingsReturnStep = KWGalleryStepPhotos;
    bool preparing = false;        ///< The preparation job of the draft runs.
    unsigned preparationCompleted = 0;  ///< Photos the running preparation has finished.
    std::string preparationPhase;  ///< The preparation's phase; "download" while it packs the originals.
    bool uploading = false;        ///< A connection, upload or publication runs.
    bool signingIn = false;
    bool managing = false;         ///< A live-gallery action runs.
    bool acceptingTerms = false;
    bool publishWhenPrepared = false;
    bool closeWhenStopped = false;
    bool quitWhenStopped = false;
    bool backWhenStopped = false;
    bool discardWhenStopped = false;  ///< While set the gallery never counts as published.
    bool cancellingRemote = false;
    bool serverCancelled = false;
    std::string cancellationError;
    bool refreshAccountOnReturn = false;
    bool presenting = false;       ///< The window is shown.
    bool backdropActive = false;   ///< The last backdrop request.

    // Upload and publication.
    std::string publishedURL;      ///< Non-empty: the gallery is live.
    nlohmann::json uploadState = nlohmann::json::object();
    uint64_t uploadedBytes = 0;
    uint64_t totalUploadBytes = 0;
    std::string uploadPhase;
    std::string uploadError;
    double workflowProgress = 0;
    std::string invitationStatus;
    std::vector<std::string> sentActionLog;
    /// The identifier of the draft an update session of a folder made (its publication
    /// turns the folder's pending update into a published one).
    std::string sessionUpdateDraft;

    // Photos.
    /// Every photo chosen for the gallery, unfiltered, in the user's order: the list the
    /// draft's assets are filtered from. Empty until first needed.
    nlohmann::json sourceAssets = nlohmann::json::array();
    unsigned skipped = 0;
    bool filterPickedOnly = false;
    int filterStars = 0;           ///< 0 none; 1-5 at least; below 0 only unrated.
    bool editingPhotos = false;
    std::string folderSuggestedGalleryID;
    std::string folderSuggestedGalleryTitle;
    unsigned appendCheckToken = 0;
    // Adding to a published gallery.
    nlohmann::json activeGalleries;     ///< The photographer's published galleries, or null.
    bool loadingActiveGalleries = false;
    std::string appendOnlyDraftID;      ///< The draft opened only to add photos to a gallery.
    nlohmann::json appendInspection;    ///< The last duplicate check's result, or null.
    bool checkingAppendDuplicates = false;

    // Client & Access: the step's fields as typed (untrimmed). The store copies them into the
    // draft while the step is shown and the draft loader fills them from it; the step's
    // validity reads them, never the draft.
    std::string nameField;         ///< Client name.
    std::string titleField;        ///< Gallery name.
    std::string emailField;        ///< Client e-mail.
    std::string authorNameField;   ///< Photographer or studio.
    std::string passwordField;     ///< Gallery password; empty is an open link.
    std::string languageField;     ///< Code of the language pop-up's selected item.
    bool galleryNameTouched = false;   ///< The gallery has a name of its own.
    bool authorNameTouched = false;
    bool authorNameFromDeviceDefault = false;
    /// The last password keystroke's secret write, not yet made: keystrokes are coalesced.
    std::optional<KWGalleryPendingSecret> pendingPasswordSecret;

    // Prices.
    bool termsCheckOn = false;     ///< The Print Prices step's terms check box is on.
    std::optional<int> activeBulkPercent = 100;  ///< Empty after a manual price edit.
    unsigned galleryPricingRequest = 0;
    bool loadingGalleryPrices = false;
    /// The last sales preview that counted (the price book of the rows); null while a fetch
    /// runs, after a failed one and after an account change.
    nlohmann::json galleryPricebook;

    // First-Print Gift.
    std::string giftExampleSizeKey = "760x560";
    bool giftCustomSelected = false;
    int64_t lastNonZeroCreditMinor = 3000;

    // Account.
    bool accountProfileKnown = false;
    bool isPartner = false;
    bool isInternalDevice = false;
    bool deviceTermsAccepted = false;
    std::string studioName;
    std::string accountEmail;
    std::string profileAccountID;            ///< The service's "user_id" of the profile.
    std::optional<std::string> partnerStatus; ///< "pending", "rejected", ... when the service names one.
    std::string requiredTermsVersion;        ///< Empty until the service names the Terms to accept.
    std::string termsURL;
    std::string privacyURL;
    nlohmann::json directSalesOpportunity;   ///< An object, or null.
    std::string earningsExample;             ///< Empty: none.
    nlohmann::json settingsPricebook;        ///< The partner's price book on the settings page, or null.
    std::string settingsStatus;              ///< The settings page's status line; empty: none.

    // Offer and message.
    std::string offerSelectedSizeKey = "760x560";
    std::string offerSelectedFrameColor = "black";
    std::string offerSelectedStyleKey = "framed";  ///< "framed", "only" or "reminder".
    std::string offerSelectedLangCode = "en";
    std::string offerPendingStyle;
    std::string offerPendingLang;
    unsigned offerSelectedIndex = 0;
    std::vector<std::size_t> offerOrderedAssetIndices;  ///< Indices into the draft's assets, strip order.
    std::string offerInitializedKey;
    std::string offerPreviewSourcePath;
    bool offerTextEditedByUser = false;
    bool offerSubjectEditedByUser = false;
};

/// The photos are being added to an existing published gallery.
bool KWGalleryIsAppendMode(const KWGalleryPanelState& state);
/// The gallery is live: a published address and no discard under way.
bool KWGalleryIsPublished(const KWGalleryPanelState& state);
/// Preparation, upload, sign-in, a live-gallery action or the terms acceptance runs.
bool KWGalleryIsBusy(const KWGalleryPanelState& state);
/// What the step rules read of `state`.
KWGalleryStepFacts KWGalleryStepFactsOf(const KWGalleryPanelState& state);
/// The framed-print offer may be made: sales on and not the device account.
bool KWGalleryAllowsFramedPrintOffer(const KWGalleryPanelState& state);
/// The draft is the one opened only to add photos and has no target gallery yet.
bool KWGalleryIsAppendOnlyDraftWithoutTarget(const KWGalleryPanelState& state);

/// No active row's client price lies below its production cost.
bool KWGalleryAllProductPricesValid(const KWGalleryPanelState& state);
/// The VAT rate of the gallery's price book.
std::int64_t KWGalleryVatBasisPoints(const KWGalleryPanelState& state);
/// The first-print gift that applies to one print of `retailMinor` on `baseMinor`.
std::int64_t KWGalleryEffectiveGiftMinor(const KWGalleryPanelState& state, std::int64_t retailMinor,
                                         std::int64_t baseMinor = 0);

/// The draft's photos in megabytes (MiB): each asset's "bytes", or when that is 0 or missing
/// the size of the file at its "source" (0 when the path is empty or unreadable).
double KWGalleryTotalPhotoMegabytes(const KWGalleryDraft& draft);

/// The draft folder the local storage must spare: the draft's folder while the window is
/// visible or its preparation or upload runs; nothing otherwise or when the draft has no folder.
std::optional<std::string> KWGalleryActiveDirectory(const KWGalleryPanelState& state, bool windowVisible);

/// The supported gallery languages as the language pop-ups list them: code and title.
struct KWGalleryLanguageChoice {
    const char* code;
    const char* title;
};
const std::vector<KWGalleryLanguageChoice>& KWGallerySupportedLanguages();

/// The heading and the footer buttons in brief (KWGalleryFooterModel.h has all of it).
struct KWGalleryChrome {
    std::string heading;
    bool backEnabled = false;
    bool primaryEnabled = false;
    std::string primaryTitle = "Next";
    std::string cancelTitle = "Cancel";
};
KWGalleryChrome KWGalleryChromeFor(const KWGalleryPanelState& state);

/// Whether `tag` is complete enough to leave forward: Photos needs a photo; Client & Access a
/// client and a gallery name of 1-160 characters (trimmed) and an empty or valid e-mail;
/// Print Prices, while selling, a loaded price book without a sales conflict or a load under
/// way, the device account's terms accepted or ticked, and no price below cost. Others pass.
bool KWGalleryStepValid(const KWGalleryPanelState& state, int tag);
/// The longest client or gallery name, in UTF-16 units after trimming.
inline constexpr std::size_t KWGalleryNameLimit = 160;
/// Whether the trimmed `text` is 1-160 characters long.
bool KWGalleryNameFits(const std::string& text);
/// The account is this computer's device account and has not accepted the current terms.
bool KWGalleryDeviceTermsOutstanding(const KWGalleryPanelState& state);

/// Moves the state one open step forward or back; false (and no change) while busy, during a
/// discard, or when there is no open step that way.
bool KWGalleryMoveStep(KWGalleryPanelState& state, int direction);
/// Shows `tag` from the sidebar: an open step other than the current one, while nothing
/// blocks navigation. A forward jump stops on the first open step on the way that is not
/// complete. Answers the status text to show, else empty.
std::string KWGalleryJumpToStep(KWGalleryPanelState& state, int tag, bool& moved);
