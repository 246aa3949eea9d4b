#pragma once

// The Print Prices step's decisions: the prices fetch (its service paths, the sales
// preview's reply applied to the state, stale replies dropped by request counter, step and
// draft), the Terms acceptance and the legal pages, the bulk markup, and the texts of the
// step (summary, promotion line, profit labels). Plain functions over the state; main
// thread.

#include "gallery/wizard/KWGalleryPanelState.h"
#include "gallery/wizard/KWGalleryPriceModel.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The size rows the wizard prices now: those of the loaded price book, else the built-in ones.
std::vector<KWGalleryProductRow> KWGalleryActiveProductRows(const KWGalleryPanelState& state);
/// What a row's client price reads of the state's draft (valid while the state lives).
KWGalleryPriceChoices KWGalleryPriceChoicesOf(const KWGalleryPanelState& state);
/// The client price of `row` for the state's account and draft.
std::int64_t KWGalleryRetailFor(const KWGalleryPanelState& state, const KWGalleryProductRow* row);
/// Whether the draft holds its own price (of any value) for the row's ids or its size key.
bool KWGalleryHasOwnPrice(const KWGalleryPanelState& state, const KWGalleryProductRow& row);

/// `text` percent-encoded for a query value: every byte but the unreserved characters
/// (letters, digits, "-", ".", "_", "~") as "%XX".
std::string KWGalleryQueryValue(std::string_view text);
/// The sales preview's path, with the markup query when a markup is known.
std::string KWGallerySalesPreviewPath(const std::optional<std::int64_t>& markup, const std::string& locale);
/// The service's galleries made from the draft `draftID`.
std::string KWGalleryDraftLookupPath(const std::string& draftID);
/// The draft's gallery in a lookup reply: the first item when it is an object whose "status"
/// is "draft" and whose "sales_revision" is a number.
std::optional<nlohmann::json> KWGalleryDraftGalleryIn(const nlohmann::json& lookup);
/// The markup of a draft gallery for the preview's query: its "markup_basis_points" when it
/// is a number, none otherwise (a JSON null asks for the book's own markup).
std::optional<std::int64_t> KWGalleryDraftGalleryMarkup(const nlohmann::json& gallery);

/// What a prices fetch captured when it started.
struct KWGalleryPricesRequest {
    unsigned counter = 0;
    std::string draftID;
    std::optional<std::int64_t> markup;  ///< The draft's markup at the start.
    bool salesConflict = false;
    std::string locale;                  ///< The draft's language, "en" when empty.
};
/// Starts a fetch: the next request counter, prices loading, no price book.
KWGalleryPricesRequest KWGalleryBeginPricesFetch(KWGalleryPanelState& state);

/// What came back of a fetch: the sales preview (null: no usable answer) and, after a sales
/// conflict, the draft's gallery found on the service.
struct KWGalleryPricesReply {
    nlohmann::json preview;
    std::optional<nlohmann::json> draftGallery;
};

enum class KWGalleryPricesOutcome {
    dropped,        ///< A newer fetch started, the step or the draft changed: nothing touched.
    ownerMismatch,  ///< The preview is another photographer's: only loading ended.
    applied,        ///< Loading ended and whatever counted was applied; the draft is to be stored.
};
struct KWGalleryPricesResult {
    KWGalleryPricesOutcome outcome = KWGalleryPricesOutcome::dropped;
    bool priceBookChanged = false;          ///< The rows are to be rebuilt from the new book.
    std::optional<std::string> markupText;  ///< The markup field's new text, if it changes.
};
/// Applies a fetch's reply when it is still the latest for this step (4, 7 or 2) and draft.
KWGalleryPricesResult KWGalleryApplyPricesReply(KWGalleryPanelState& state, const KWGalleryPricesRequest& request,
                                                const KWGalleryPricesReply& reply);

/// Entering the step: the highlighted preset from the draft, and the markup field's new
/// text ("" with per-size prices, the markup's whole percent with a markup), if it changes.
std::optional<std::string> KWGalleryEnterPricesMarkupText(KWGalleryPanelState& state);

/// The Terms version a device account accepts: the one the service named, or nothing, in
/// which case no consent is posted.
std::optional<std::string> KWGalleryTermsVersionToAccept(const KWGalleryPanelState& state);
nlohmann::json KWGalleryAcceptTermsBody(const std::string& version);
inline constexpr const char* KWGalleryTermsFailedText =
    "Could not record Terms acceptance. Check your connection and try again.";
/// A legal page: `url` when it is one of the service's own pages, else the site origin (the
/// local service in local mode, else the www host over https), the language ("en" when
/// empty) and `slug`, as "origin/language/slug/".
std::string KWGalleryLegalDocumentURL(const std::string& url, const std::string& slug, const std::string& language);

/// Applies a whole-percent markup to every size: false (no change) outside 0-1000.
bool KWGalleryApplyBulkPercent(KWGalleryPanelState& state, std::int64_t percent);
/// "+%ld%% applied to all prices."
std::string KWGalleryBulkAppliedText(std::int64_t percent);
/// The rounding checkbox: a markup in force again drops the per-size prices.
void KWGallerySetRoundToNine(KWGalleryPanelState& state, bool on);

/// "Lithuania" for "LT", other codes as they are.
std::string KWGalleryCountryName(const std::string& code);
/// The country of the price book ("LT" without one).
std::string KWGalleryPricebookCountry(const nlohmann::json& book);
/// The header's summary on the step.
std::string KWGalleryPricesSummary(const KWGalleryPanelState& state);
/// Whether the price book says payouts are ready.
bool KWGalleryPayoutsReady(const nlohmann::json& book);

/// The line above the rows for anyone who does not set prices, and its button.
struct KWGalleryPricesPromo {
    bool shown = false;
    std::string text;
    bool gold = false;          ///< The order teaser's gold, else white 74 %.
    bool retry = false;         ///< The button reads "Retry Prices" (else "Apply as Partner…").
    bool showButton = false;
    bool showSignIn = false;
};
KWGalleryPricesPromo KWGalleryPricesPromoFor(const KWGalleryPanelState& state, bool hasPartnerSession);

/// The profit label of one row: the amount line ("+" or "−" and the amount) and the second
/// line ("+%ld%%" of the margin over the base, or "below cost").
struct KWGalleryProfitText {
    std::string amount;
    std::string detail;
    bool loss = false;
};
KWGalleryProfitText KWGalleryProfitTextFor(std::int64_t netReward, std::int64_t baseMinor);
/// A row's price input: whole euros as "%ld", else "%.2f".
std::string KWGalleryPriceInputText(std::int64_t minor);
