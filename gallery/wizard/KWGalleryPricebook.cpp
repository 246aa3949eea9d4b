/*
 * Connects the wizard's panel state to the price model: it starts a price fetch, folds the reply
 * into the state and draft, and derives prices, request paths and texts from the result.
 * KWGalleryBeginPricesFetch must come first, because its counter and draft id decide whether
 * KWGalleryApplyPricesReply accepts the reply. The stored preview then serves as the price book
 * for the rows, the summary and the promo. A partner's pricing is either a bulk markup or a set of
 * own prices, and since own prices win in the price model, they are cleared when a bulk percentage
 * takes over.
 */
#include "gallery/wizard/KWGalleryPricebook.h"

#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/wizard/KWGalleryAccountProfile.h"
#include "platform/foundation/json_read.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace jr = kw::json_read;

namespace {

// The text is cut at 127 characters, and each value must match its conversion in `pattern`, since
// snprintf does not convert arguments.
std::string format(const char* pattern, auto... values) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::string non_empty_string(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Halves round away from zero, so 3350 basis points show as 34. The result is for display; the
// stored markup keeps its basis points.
std::int64_t round_percent(std::int64_t basisPoints) { return std::llround(double(basisPoints) / 100.0); }

// A framed print behind glass of the standard kind; a glass type that is missing or not
// text counts as standard.
bool framed_standard(const nlohmann::json& item) {
    if (!item.is_object()) return false;
    const nlohmann::json& family = jr::member(item, "product_family");
    if (!family.is_string() || family.get<std::string>() != "framed") return false;
    const nlohmann::json& glass = jr::member(item, "glass_type");
    return !glass.is_string() || glass.get<std::string>() == "standard";
}

// An empty result means no usable id, and the loop that stores own prices skips such an item.
std::string product_id(const nlohmann::json& item) {
    const nlohmann::json& id = jr::member(item, "product_id");
    if (id.is_string()) return id.get<std::string>();
    if (id.is_number_integer() || id.is_number_unsigned()) return id.dump();
    if (id.is_number_float()) return format("%g", id.get<double>());
    return {};
}

}  // namespace

// The rows are rebuilt from the book on each call. While the book is null, as during a fetch,
// these are the built-in ones.
std::vector<KWGalleryProductRow> KWGalleryActiveProductRows(const KWGalleryPanelState& state) {
    return KWGalleryProductRowsFromPricebook(state.galleryPricebook);
}

KWGalleryPriceChoices KWGalleryPriceChoicesOf(const KWGalleryPanelState& state) {
    KWGalleryPriceChoices choices;
    // The choices borrow the draft's map instead of copying it, so they must not outlive `state`.
    choices.productPrices = &state.draft.productPrices();
    choices.galleryMarkup = state.draft.galleryMarkup();
    choices.roundToNine = state.draft.roundToNine();
    return choices;
}

std::int64_t KWGalleryRetailFor(const KWGalleryPanelState& state, const KWGalleryProductRow* row) {
    return KWGalleryRetailMinorForRow(row, KWGalleryPriceChoicesOf(state), state.isPartner);
}

// Looks under the same keys as KWGalleryRetailMinorForRow, ids and then size key, but tests only
// that an entry exists, not its amount.
bool KWGalleryHasOwnPrice(const KWGalleryPanelState& state, const KWGalleryProductRow& row) {
    const auto& prices = state.draft.productPrices();
    for (const std::string& id : row.productIDs)
        if (prices.count(id)) return true;
    return prices.count(row.sizeKey) > 0;
}

std::string KWGalleryQueryValue(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Reading bytes as unsigned keeps the shift below within the 16 digits for bytes above 127.
    // Text is encoded byte by byte: a space becomes "%20", and "é" in UTF-8 becomes "%C3%A9".
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string KWGallerySalesPreviewPath(const std::optional<std::int64_t>& markup, const std::string& locale) {
    const std::string language = KWGalleryQueryValue(locale);
    // A markup of 0 is sent as a parameter; only an absent one is left out, so the two stay
    // distinct in the request.
    if (markup) return "/galleries/sales-preview?markup_basis_points=" + std::to_string(*markup) + "&locale=" + language;
    return "/galleries/sales-preview?locale=" + language;
}

std::string KWGalleryDraftLookupPath(const std::string& draftID) {
    return "/galleries?client_draft_id=" + KWGalleryQueryValue(draftID);
}

// Only the first item is examined. It must be a draft and carry a numeric sales_revision, because
// KWGalleryApplyPricesReply copies that value into the local draft. The result is a copy,
// independent of `lookup`.
std::optional<nlohmann::json> KWGalleryDraftGalleryIn(const nlohmann::json& lookup) {
    const nlohmann::json& items = jr::member(lookup, "items");
    if (!items.is_array() || items.empty() || !items.front().is_object()) return std::nullopt;
    const nlohmann::json& first = items.front();
    const nlohmann::json& status = jr::member(first, "status");
    if (!status.is_string() || status.get<std::string>() != "draft") return std::nullopt;
    if (!jr::is_number(jr::member(first, "sales_revision"))) return std::nullopt;
    return first;
}

std::optional<std::int64_t> KWGalleryDraftGalleryMarkup(const nlohmann::json& gallery) {
    const nlohmann::json& markup = jr::member(gallery, "markup_basis_points");
    // No markup is reported as none, not as 0, since 0 would mean selling at cost.
    if (!jr::is_number_not_boolean(markup)) return std::nullopt;
    return jr::int64_value(markup);
}

// Records the draft's values as they are now, so that the reply can be judged against what was
// asked even if the draft changes meanwhile.
KWGalleryPricesRequest KWGalleryBeginPricesFetch(KWGalleryPanelState& state) {
    KWGalleryPricesRequest request;
    // Raising the counter makes earlier requests stale: with 4 and 5 both under way, the reply to
    // 4 finds 5 in the state and is dropped.
    request.counter = ++state.galleryPricingRequest;
    request.draftID = state.draft.identifier();
    request.markup = state.draft.galleryMarkup();
    request.salesConflict = state.draft.salesConflict();
    request.locale = state.draft.galleryLanguage().empty() ? std::string("en") : state.draft.galleryLanguage();
    state.loadingGalleryPrices = true;
    // The old book goes while the loading flag is up; that flag keeps KWGalleryPricesPromoFor from
    // showing its load-failure text for the missing book.
    state.galleryPricebook = nullptr;
    return request;
}

// Works in a strict order: drop replies that no longer apply, check the owner, take over account
// facts and the book, then the server's draft, then the markup, and last the pricing rule, which
// depends on all of these.
KWGalleryPricesResult KWGalleryApplyPricesReply(KWGalleryPanelState& state, const KWGalleryPricesRequest& request,
                                                const KWGalleryPricesReply& reply) {
    KWGalleryPricesResult result;
    const int step = state.step;
    // A stale reply changes nothing, not even the loading flag, which now belongs to the newer
    // request.
    if (request.counter != state.galleryPricingRequest) return result;
    if (step != KWGalleryStepPrintPrices && step != KWGalleryStepFirstPrintGift && step != KWGalleryStepReviewUpload)
        return result;
    // The wizard may have moved to another draft during the fetch; this reply's prices must not be
    // written into it.
    if (state.draft.identifier() != request.draftID) return result;

    state.loadingGalleryPrices = false;
    const nlohmann::json& p = reply.preview;
    // Checked before anything from the reply reaches the draft or the account fields, so another
    // owner's data is not mixed in. The loading flag is already down by then.
    if (KWGalleryOwnedByAnother(state, p)) {
        result.outcome = KWGalleryPricesOutcome::ownerMismatch;
        return result;
    }
    result.outcome = KWGalleryPricesOutcome::applied;
    // The account id is taken even when the reply turns out to hold no price book.
    if (auto user = non_empty_string(jr::member(p, "user_id")); !user.empty()) state.draft.setAccountID(user);

    // Both fields must be present for the reply to count as a price book. Otherwise the account
    // facts, the book and the markup are left as they were.
    const bool counts = jr::member(p, "items").is_array() && jr::is_number(jr::member(p, "checkout_ready"));
    if (counts) {
        // A missing partner flag means not a partner, whereas the sales opportunity, terms and
        // links below keep their earlier values when the reply omits them.
        state.isPartner = jr::bool_value(jr::member(p, "is_partner")).value_or(false);
        const nlohmann::json& kind = jr::member(p, "account_kind");
        state.isInternalDevice = kind.is_string() && kind.get<std::string>() == "internal_device";
        if (const nlohmann::json& o = jr::member(p, "direct_sales_opportunity"); o.is_object())
            state.directSalesOpportunity = o;
        if (auto accepted = jr::bool_value(jr::member(p, "terms_accepted"))) state.deviceTermsAccepted = *accepted;
        if (auto text = non_empty_string(jr::member(p, "required_terms_version")); !text.empty())
            state.requiredTermsVersion = text;
        if (auto text = non_empty_string(jr::member(p, "terms_url")); !text.empty()) state.termsURL = text;
        if (auto text = non_empty_string(jr::member(p, "privacy_url")); !text.empty()) state.privacyURL = text;
        state.draft.setSalesEnabled(true);
        // A print credit is a partner's gift, so it is reset for anyone else.
        if (!state.isPartner) state.draft.setPrintCreditMinor(0);
        state.accountProfileKnown = true;
        // The whole preview is kept, not just its items, because the country, payout and tax
        // fields are read from it later.
        state.galleryPricebook = p;
        result.priceBookChanged = true;
    }
    // Independent of the price book: a draft gallery found on the server updates the revision and
    // clears the conflict even if the preview failed.
    if (reply.draftGallery) {
        state.draft.setSalesConflict(false);
        state.draft.setGallerySalesRevision(jr::member(*reply.draftGallery, "sales_revision"));
        state.draft.setSalesEnabled(true);
    }
    // A failed fetch says nothing about the markup: the draft keeps the partner's own.
    if (!counts) return result;

    const nlohmann::json& markup = jr::member(p, "markup_basis_points");
    // The reply's markup replaces the draft's. A non-partner, or a partner whose reply has no
    // number, ends up with none.
    if (state.isPartner && jr::is_number_not_boolean(markup)) state.draft.setGalleryMarkup(jr::int64_value(markup));
    else state.draft.setGalleryMarkup(std::nullopt);

    // The rule only fills in a partner's missing pricing; own prices already in the draft block
    // it. It tests the markup recorded in the request, since the draft's own was overwritten just
    // above.
    const bool ruleApplies = state.isPartner && (!request.markup || reply.draftGallery) &&
                             state.draft.productPrices().empty();
    if (ruleApplies) {
        const nlohmann::json& rule = jr::member(p, "pricing_rule");
        if (auto round = jr::bool_value(jr::member(rule, "round_to_nine"))) state.draft.setRoundToNine(*round);
        const nlohmann::json& mode = jr::member(rule, "mode");
        const nlohmann::json& fixed = jr::member(rule, "product_prices");
        // A non-empty product_prices object means manual pricing whatever the mode says.
        const bool manual = (mode.is_string() && (mode.get<std::string>() == "manual" || mode.get<std::string>() == "fixed")) ||
                            (fixed.is_object() && !fixed.empty());
        if (manual) {
            // Indexing is sound because `counts` has shown that "items" is an array. Amounts come
            // from each item's retail_minor, not from the rule's product_prices, and those below 1
            // cent are skipped.
            for (const nlohmann::json& item : p["items"]) {
                if (!framed_standard(item)) continue;
                const std::string id = product_id(item);
                const std::int64_t cents = jr::int64_value(jr::member(item, "retail_minor")).value_or(0);
                if (!id.empty() && cents >= 1) state.draft.productPrices()[id] = cents;
            }
            // Own prices and a bulk percentage exclude each other, so none is marked active.
            state.activeBulkPercent.reset();
            result.markupText = "";
        } else if (const auto& g = state.draft.galleryMarkup()) {
            // A markup of 3500 marks 35 as the active percentage and gives the text "35".
            state.activeBulkPercent = int(round_percent(*g));
            result.markupText = std::to_string(round_percent(*g));
        }
    }
    return result;
}

// Own prices take precedence over a markup, as they do in the price model, and give an empty text.
// No value at all means neither is set, and the active percentage is then left alone.
std::optional<std::string> KWGalleryEnterPricesMarkupText(KWGalleryPanelState& state) {
    if (!state.draft.productPrices().empty()) {
        state.activeBulkPercent.reset();
        return std::string();
    }
    if (const auto& g = state.draft.galleryMarkup()) {
        state.activeBulkPercent = int(round_percent(*g));
        return std::to_string(round_percent(*g));
    }
    return std::nullopt;
}

std::optional<std::string> KWGalleryTermsVersionToAccept(const KWGalleryPanelState& state) {
    // With no required version known there is nothing to name in the acceptance body, so the
    // caller gets no value.
    if (state.requiredTermsVersion.empty()) return std::nullopt;
    return state.requiredTermsVersion;
}

nlohmann::json KWGalleryAcceptTermsBody(const std::string& version) {
    return {{"accepted", true}, {"terms_version", version}};
}

std::string KWGalleryLegalDocumentURL(const std::string& url, const std::string& slug, const std::string& language) {
    // The service's own link is used only if KWGalleryWebServiceURL accepts it; otherwise the
    // address is built from host, language and slug.
    if (!url.empty() && KWGalleryWebServiceURL(url)) return url;
    std::string origin = std::string("https://") + KWGalleryWWWHost;
    // Local mode changes the origin only when a service origin is available; otherwise the public
    // host stays. An empty language with slug "terms" gives the path "/en/terms/".
    if (KWGalleryLocalMode())
        if (auto local = KWGalleryServiceOrigin()) origin = *local;
    const std::string code = language.empty() ? std::string("en") : language;
    return origin + "/" + KWGalleryQueryValue(code) + "/" + KWGalleryQueryValue(slug) + "/";
}

bool KWGalleryApplyBulkPercent(KWGalleryPanelState& state, std::int64_t percent) {
    // An out-of-range percentage is refused before any change, so the state stays whole.
    if (percent < 0 || percent > 1000) return false;
    state.activeBulkPercent = int(percent);
    state.draft.setGalleryMarkup(percent * 100);
    // Own prices outrank the markup in KWGalleryRetailMinorForRow, so any left here would hide the
    // new percentage. 35 percent is stored as 3500 basis points.
    state.draft.productPrices().clear();
    return true;
}

std::string KWGalleryBulkAppliedText(std::int64_t percent) {
    // The cast matches %lld on platforms where std::int64_t is a plain long; the doubled percent
    // sign prints one.
    return format("+%lld%% applied to all prices.", static_cast<long long>(percent));
}

void KWGallerySetRoundToNine(KWGalleryPanelState& state, bool on) {
    state.draft.setRoundToNine(on);
    // With a bulk percentage active, stored prices would keep their old rounding, so they go and
    // the markup sets every price. Without one they are the partner's own and stay.
    if (state.activeBulkPercent) state.draft.productPrices().clear();
}

std::string KWGalleryCountryName(const std::string& code) { return code == "LT" ? std::string("Lithuania") : code; }

std::string KWGalleryPricebookCountry(const nlohmann::json& book) {
    const nlohmann::json& country = jr::member(book, "country");
    // The same default country as in KWGalleryPricebookVatBasisPoints, so the name shown and the
    // VAT rate agree when the book gives none.
    return country.is_string() ? country.get<std::string>() : std::string("LT");
}

bool KWGalleryPayoutsReady(const nlohmann::json& book) {
    const nlohmann::json& ready = jr::member(book, "payouts_ready");
    return jr::bool_value(ready).value_or(false);
}

std::string KWGalleryPricesSummary(const KWGalleryPanelState& state) {
    const std::string country = KWGalleryCountryName(KWGalleryPricebookCountry(state.galleryPricebook));
    // Payout setup concerns partners alone, so this case is settled before payouts_ready is read.
    if (!state.isPartner) return country + " \xC2\xB7 Sold by Velmor Gallery";
    if (KWGalleryPayoutsReady(state.galleryPricebook)) return country;
    return country + " \xC2\xB7 Partner payouts still need setup.";
}

// Chooses between a retry notice, a partner invitation and nothing. A partner whose profile is
// known sees nothing once the book is there.
KWGalleryPricesPromo KWGalleryPricesPromoFor(const KWGalleryPanelState& state, bool hasPartnerSession) {
    KWGalleryPricesPromo promo;
    const bool setsPrices = state.isPartner && state.accountProfileKnown;
    const bool hasBook = !state.galleryPricebook.is_null();
    // No book counts as a failure only when no fetch is under way and sales are on.
    if (!hasBook && !state.loadingGalleryPrices && state.draft.salesEnabled()) {
        promo.shown = promo.showButton = promo.retry = true;
        promo.text = "Could not load framed print prices. Check your internet connection and retry.";
    } else if (hasBook && !setsPrices) {
        promo.shown = promo.showButton = true;
        const nlohmann::json& o = state.directSalesOpportunity;
        std::int64_t amount = jr::int64_value(jr::member(o, "latest_profit_minor")).value_or(0);
        // The potential profit stands in when the latest one is missing or 0. The order message
        // below needs both an order and a positive amount, so it never promises 0.
        if (amount == 0) amount = jr::int64_value(jr::member(o, "potential_profit_minor")).value_or(0);
        const std::int64_t orders = jr::int64_value(jr::member(o, "orders_count")).value_or(0);
        if (orders > 0 && amount > 0) {
            promo.gold = true;
            promo.text = "A client just ordered a framed print! As a partner you will earn +" + KWEurString(amount) +
                         " on your next order like this.";
        } else if (state.partnerStatus && *state.partnerStatus == "pending") {
            promo.text = "Your partner application is under review. Until approved, prints are sold directly by Velmor Gallery.";
        } else {
            promo.text = "Want to set your own prices and earn? Apply as a partner (portfolio or Instagram review required).";
        }
    } else {
        return promo;
    }
    // Reached by the retry notice and the invitation alike; the case with nothing to show has
    // already returned.
    promo.showSignIn = state.isInternalDevice || !hasPartnerSession;
    return promo;
}

KWGalleryProfitText KWGalleryProfitTextFor(std::int64_t netReward, std::int64_t baseMinor) {
    KWGalleryProfitText text;
    if (netReward < 0) {
        text.loss = true;
        // The amount is negated so that the typographic minus written here is the only sign: -650
        // gives "−6.50 €".
        text.amount = "\xE2\x88\x92" + KWEurString(-netReward);
        text.detail = "below cost";
        return text;
    }
    text.amount = "+" + KWEurString(netReward);
    // A base of 0 or less would break the division, so it counts as 1 cent.
    const double base = baseMinor < 2 ? 1.0 : double(baseMinor);
    // The percentage is the net reward over the production cost: 6116 on base 6500 is 94.09, shown
    // as "+94%". A reward of 0 shows "+0%".
    text.detail = format("+%lld%%", static_cast<long long>(std::llround(double(netReward) * 100.0 / base)));
    return text;
}

// Follows the rule of KWEurString without the currency sign, for an editable field: 4900 is "49"
// and 4950 is "49.50".
std::string KWGalleryPriceInputText(std::int64_t minor) {
    if (minor % 100 == 0) return std::to_string(minor / 100);
    return format("%.2f", double(minor) / 100.0);
}
