/*
 * Checks how the wizard's print price step asks for a price preview and takes the reply into its
 * panel state. A fetch begins by marking the state as loading and returning a request; the reply
 * is applied with that same request, which decides whether it still belongs to the current step
 * and draft. An accepted reply can set the price book, the account facts and the draft's markup,
 * prices and rounding. The remaining tests cover what is derived from that state: markup changes,
 * terms consent, document links and the texts on the step.
 */
#include "gallery/wizard/KWGalleryPricebook.h"

#include "tests/gallery/service/gallery_env.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// The frame is black unless given.
json item(const std::string& id, int w, int h, int base, int retail, const char* frame = "black") {
    return {{"product_id", id}, {"product_family", "framed"}, {"size_w_mm", w}, {"size_h_mm", h},
            {"frame_color", frame}, {"partner_gross_minor", base}, {"retail_minor", retail}};
}

// A complete reply that is accepted as it stands; tests erase or replace one key to reach the
// other paths. The second item has a retail price of 0 and the museum glass item has no size, so
// neither may turn into an own price of the draft.
json preview(bool partner = true) {
    return {{"user_id", "user_1"},
            {"items", json::array({item("p1", 760, 560, 8500, 17900), item("p2", 540, 390, 6500, 0),
                                   json{{"product_id", "glass"}, {"product_family", "framed"}, {"glass_type", "museum"},
                                        {"retail_minor", 99900}}})},
            {"checkout_ready", true},
            {"is_partner", partner},
            {"account_kind", "photographer"},
            {"markup_basis_points", 7500},
            {"required_terms_version", "2027-01-05"},
            {"pricing_rule", {{"mode", "markup"}, {"round_to_nine", false}}}};
}

// A default state is not enough for the reply tests, because a reply counts only on certain steps
// and this sets one of them.
KWGalleryPanelState pricesState() {
    KWGalleryPanelState state;
    state.step = KWGalleryStepPrintPrices;
    return state;
}

// Letters, digits and the marks . _ ~ - pass unchanged, and other bytes are encoded one by one, so
// a two-byte UTF-8 letter becomes two escapes. Without this the & in the locale would start a new
// parameter. A markup that is not set leaves its parameter out.
TEST(GalleryPricebook, queryValuesArePercentEncoded) {
    EXPECT_EQ(KWGallerySalesPreviewPath(7500, "en"), "/galleries/sales-preview?markup_basis_points=7500&locale=en");
    EXPECT_EQ(KWGallerySalesPreviewPath(std::nullopt, "de&x=1"), "/galleries/sales-preview?locale=de%26x%3D1");
    EXPECT_EQ(KWGalleryDraftLookupPath("AB-12 #?/"), "/galleries?client_draft_id=AB-12%20%23%3F%2F");
    EXPECT_EQ(KWGalleryQueryValue("a.b_c~\xC3\xA9"), "a.b_c~%C3%A9");
}

// The steps from prices through gift to review still use the book, so moving among them keeps the
// reply valid, while going to the photos drops it.
TEST(GalleryPricebook, aStaleReplyIsDroppedByCounterStepAndDraft) {
    struct Case {
        const char* name;
        void (*change)(KWGalleryPanelState&);
        bool applied;
    } cases[] = {
        {"latest", [](KWGalleryPanelState&) {}, true},
        {"newer fetch started", [](KWGalleryPanelState& s) { KWGalleryBeginPricesFetch(s); }, false},
        {"moved to photos", [](KWGalleryPanelState& s) { s.step = KWGalleryStepPhotos; }, false},
        {"moved to the gift", [](KWGalleryPanelState& s) { s.step = KWGalleryStepFirstPrintGift; }, true},
        {"moved to review", [](KWGalleryPanelState& s) { s.step = KWGalleryStepReviewUpload; }, true},
        {"another draft", [](KWGalleryPanelState& s) { s.draft.setIdentifier("OTHER"); }, false},
    };
    for (const Case& c : cases) {
        KWGalleryPanelState state = pricesState();
        // The request must be taken before the change below, since the reply is judged by what
        // differs between the two moments.
        const KWGalleryPricesRequest request = KWGalleryBeginPricesFetch(state);
        EXPECT_TRUE(state.loadingGalleryPrices);
        c.change(state);
        // Read after the change, because a dropped reply must leave the flag alone. When a newer
        // fetch has started, the flag belongs to that fetch and has to stay true.
        const bool loading = state.loadingGalleryPrices;
        const KWGalleryPricesResult result = KWGalleryApplyPricesReply(state, request, {preview(), std::nullopt});
        EXPECT_EQ(result.outcome == KWGalleryPricesOutcome::applied, c.applied) << c.name;
        EXPECT_EQ(state.galleryPricebook.is_null(), !c.applied) << c.name;
        EXPECT_EQ(state.loadingGalleryPrices, c.applied ? false : loading) << c.name;
    }
}

// Such a reply still ends the fetch as applied, but it brings no book and no account profile. The
// preview's markup of 7500 must not replace the draft's 12000, though the user ID is still taken
// over.
TEST(GalleryPricebook, aPreviewCountsOnlyWithItemsAndCheckoutReady) {
    for (const char* missing : {"items", "checkout_ready"}) {
        KWGalleryPanelState state = pricesState();
        state.draft.setGalleryMarkup(12000);
        const KWGalleryPricesRequest request = KWGalleryBeginPricesFetch(state);
        json reply = preview();
        reply.erase(missing);
        const KWGalleryPricesResult result = KWGalleryApplyPricesReply(state, request, {reply, std::nullopt});
        EXPECT_EQ(result.outcome, KWGalleryPricesOutcome::applied) << missing;
        EXPECT_FALSE(result.priceBookChanged) << missing;
        EXPECT_TRUE(state.galleryPricebook.is_null()) << missing;
        EXPECT_FALSE(state.accountProfileKnown) << missing;
        // The partner's own markup survives an answer that says nothing.
        EXPECT_EQ(state.draft.galleryMarkup(), 12000) << missing;
        EXPECT_EQ(state.draft.accountID(), "user_1") << missing;
    }
}

// The draft belongs to user_2 and the preview to user_1. Unlike a stale reply, this one answers
// the current fetch, so loading ends, but neither the book nor the draft's owner changes.
TEST(GalleryPricebook, anotherPhotographersPreviewIsNotApplied) {
    KWGalleryPanelState state = pricesState();
    state.draft.setAccountID("user_2");
    const KWGalleryPricesRequest request = KWGalleryBeginPricesFetch(state);
    const KWGalleryPricesResult result = KWGalleryApplyPricesReply(state, request, {preview(), std::nullopt});
    EXPECT_EQ(result.outcome, KWGalleryPricesOutcome::ownerMismatch);
    EXPECT_FALSE(state.loadingGalleryPrices);
    EXPECT_TRUE(state.galleryPricebook.is_null());
    EXPECT_EQ(state.draft.accountID(), "user_2");
}

// The account's pricing rule is taken over only when the draft has no choices of its own, or when
// the service already holds a draft gallery. The partner's markup of 7500 is set either way, and a
// non-partner's markup is cleared.
TEST(GalleryPricebook, aPartnersPreviewSetsTheMarkupAndItsRule) {
    struct Case {
        const char* name;
        bool partner;
        // The draft's markup at the moment the fetch begins. When set, it keeps the rule from
        // being applied, unless a draft gallery was found.
        std::optional<std::int64_t> capturedMarkup;
        json rule;
        bool draftGallery;
        bool prices;  // the draft has its own prices already
        std::optional<std::int64_t> markup;
        // A taken markup rule gives 75, from 7500 / 100, and a manual rule leaves no value. The
        // 100 appears in the cases where the rule is not taken over.
        std::optional<int> bulk;
        // No value means the input field is left as it is, while an empty string clears it.
        std::optional<std::string> markupText;
        std::size_t productPrices;
        // Comes from the rule only when the rule is applied and names it. In the captured case the
        // rule says false and the draft stays true.
        bool roundToNine;
    } cases[] = {
        {"markup rule", true, {}, {{"mode", "markup"}, {"round_to_nine", false}}, false, false, 7500, 75, "75", 0, false},
        {"manual rule", true, {}, {{"mode", "manual"}}, false, false, 7500, {}, "", 1, true},
        {"fixed prices", true, {}, {{"product_prices", {{"p1", 1}}}}, false, false, 7500, {}, "", 1, true},
        {"markup captured", true, 5000, {{"mode", "manual"}, {"round_to_nine", false}}, false, false, 7500, 100, {}, 0, true},
        {"draft gallery found", true, 5000, {{"mode", "markup"}}, true, false, 7500, 75, "75", 0, true},
        {"own prices kept", true, {}, {{"mode", "manual"}}, false, true, 7500, 100, {}, 1, true},
        {"not a partner", false, {}, {{"mode", "manual"}}, false, false, {}, 100, {}, 0, true},
    };
    for (const Case& c : cases) {
        KWGalleryPanelState state = pricesState();
        state.draft.setGalleryMarkup(c.capturedMarkup);
        if (c.prices) state.draft.productPrices()["760x560"] = 20000;
        // Set beforehand so that the check below proves that finding the draft gallery clears the
        // conflict.
        if (c.draftGallery) state.draft.setSalesConflict(true);
        const KWGalleryPricesRequest request = KWGalleryBeginPricesFetch(state);
        json reply = preview(c.partner);
        reply["pricing_rule"] = c.rule;
        std::optional<json> gallery;
        if (c.draftGallery) gallery = json{{"status", "draft"}, {"sales_revision", 4}};
        const KWGalleryPricesResult result = KWGalleryApplyPricesReply(state, request, {reply, gallery});
        EXPECT_EQ(state.draft.galleryMarkup(), c.markup) << c.name;
        EXPECT_EQ(state.activeBulkPercent, c.bulk) << c.name;
        EXPECT_EQ(result.markupText, c.markupText) << c.name;
        EXPECT_EQ(state.draft.productPrices().size(), c.productPrices) << c.name;
        EXPECT_EQ(state.draft.roundToNine(), c.roundToNine) << c.name;
        EXPECT_EQ(state.draft.salesConflict(), false) << c.name;
        // Prices copied under a manual rule come from the item's retail price, so even the rule
        // with a fixed price of 1 for p1 ends at 17900.
        if (c.productPrices == 1 && !c.prices) EXPECT_EQ(state.draft.productPrices().at("p1"), 17900) << c.name;
        if (c.draftGallery) EXPECT_EQ(state.draft.gallerySalesRevision(), json(4)) << c.name;
        // Only partners carry a gift.
        EXPECT_EQ(state.draft.printCreditMinor(), c.partner ? 3000 : 0) << c.name;
    }
}

// An entry counts only with the status draft and a numeric revision; the text "2" is refused. A
// null markup reads as no markup, not as 0.
TEST(GalleryPricebook, theDraftGalleryOfALookup) {
    EXPECT_TRUE(KWGalleryDraftGalleryIn({{"items", json::array({{{"status", "draft"}, {"sales_revision", 2}}})}}));
    EXPECT_FALSE(KWGalleryDraftGalleryIn({{"items", json::array({{{"status", "published"}, {"sales_revision", 2}}})}}));
    EXPECT_FALSE(KWGalleryDraftGalleryIn({{"items", json::array({{{"status", "draft"}, {"sales_revision", "2"}}})}}));
    EXPECT_FALSE(KWGalleryDraftGalleryIn({{"items", json::array()}}));
    EXPECT_EQ(KWGalleryDraftGalleryMarkup({{"markup_basis_points", 9000}}), 9000);
    EXPECT_EQ(KWGalleryDraftGalleryMarkup({{"markup_basis_points", nullptr}}), std::nullopt);
}

// Own prices take precedence over the markup: once the draft has one, the field is emptied and no
// percentage is active, although the markup of 7500 is still in the draft.
TEST(GalleryPricebook, enteringTheStepShowsTheDraftsMarkup) {
    KWGalleryPanelState state;
    state.draft.setGalleryMarkup(7500);
    EXPECT_EQ(KWGalleryEnterPricesMarkupText(state), "75");
    EXPECT_EQ(state.activeBulkPercent, 75);
    state.draft.productPrices()["p1"] = 100;
    EXPECT_EQ(KWGalleryEnterPricesMarkupText(state), "");
    EXPECT_FALSE(state.activeBulkPercent);
}

TEST(GalleryPricebook, consentIsPostedOnlyForAVersionTheServiceGave) {
    KWGalleryPanelState state;
    EXPECT_FALSE(KWGalleryTermsVersionToAccept(state));
    // The assignment resets the state and passes that same object on, so the request belongs to
    // the state used in the next call.
    KWGalleryPricesRequest request = KWGalleryBeginPricesFetch(state = pricesState());
    KWGalleryApplyPricesReply(state, request, {preview(), std::nullopt});
    EXPECT_EQ(KWGalleryTermsVersionToAccept(state), "2027-01-05");
    EXPECT_EQ(KWGalleryAcceptTermsBody("2027-01-05"), (json{{"accepted", true}, {"terms_version", "2027-01-05"}}));
}

// A link from the service is kept only for an accepted origin; otherwise one is built from the
// document name and the language, with en for an empty language. The language is encoded, so its
// slashes cannot add path segments. With the local URL set, only that origin is accepted and the
// usual site is replaced as well.
TEST(GalleryPricebook, legalDocumentURLs) {
    struct Case {
        const char* local;  // QUILLMAR_GALLERY_LOCAL_URL, or nullptr
        const char* url;
        const char* language;
        const char* expected;
    } cases[] = {
        {nullptr, "https://www.velmor.example/en/terms/", "de", "https://www.velmor.example/en/terms/"},
        {nullptr, "https://velmor.example/legal?x=1", "", "https://velmor.example/legal?x=1"},
        {nullptr, "https://evil.example/terms", "de", "https://www.velmor.example/de/terms-of-use/"},
        {nullptr, "javascript:alert(1)", "", "https://www.velmor.example/en/terms-of-use/"},
        {nullptr, "", "lt", "https://www.velmor.example/lt/terms-of-use/"},
        {nullptr, "", "x/../y", "https://www.velmor.example/x%2F..%2Fy/terms-of-use/"},
        {"http://127.0.0.1:8765", "", "it", "http://127.0.0.1:8765/it/terms-of-use/"},
        {"http://127.0.0.1:8765", "http://127.0.0.1:8765/en/t/", "it", "http://127.0.0.1:8765/en/t/"},
        {"http://127.0.0.1:8765", "https://www.velmor.example/t/", "", "http://127.0.0.1:8765/en/terms-of-use/"},
    };
    for (const Case& c : cases) {
        // Built inside the loop so that each case has its own setting. The null check is needed
        // because a std::string must not be made from a null pointer.
        ScopedEnvironment local("QUILLMAR_GALLERY_LOCAL_URL",
                                c.local ? std::optional<std::string>(c.local) : std::nullopt);
        EXPECT_EQ(KWGalleryLegalDocumentURL(c.url, "terms-of-use", c.language), c.expected) << c.url;
    }
}

// Percentages of -1 and 1001 are refused and leave the own prices untouched. An accepted 150 is
// stored as 15000 basis points and removes the own prices, which would otherwise win over the
// markup.
TEST(GalleryPricebook, bulkMarkup) {
    KWGalleryPanelState state;
    state.draft.productPrices()["p1"] = 100;
    EXPECT_FALSE(KWGalleryApplyBulkPercent(state, -1));
    EXPECT_FALSE(KWGalleryApplyBulkPercent(state, 1001));
    EXPECT_EQ(state.draft.productPrices().size(), 1u);
    EXPECT_TRUE(KWGalleryApplyBulkPercent(state, 150));
    EXPECT_EQ(state.draft.galleryMarkup(), 15000);
    EXPECT_EQ(state.activeBulkPercent, 150);
    EXPECT_TRUE(state.draft.productPrices().empty());
    EXPECT_EQ(KWGalleryBulkAppliedText(150), "+150% applied to all prices.");

    state.draft.productPrices()["p1"] = 100;
    state.activeBulkPercent.reset();
    KWGallerySetRoundToNine(state, false);
    EXPECT_EQ(state.draft.productPrices().size(), 1u);  // own prices stay while no markup is in force
    // With a percentage active, changing the rounding applies to all prices again, so the own
    // price has to go.
    state.activeBulkPercent = 50;
    KWGallerySetRoundToNine(state, true);
    EXPECT_TRUE(state.draft.productPrices().empty());
    EXPECT_TRUE(state.draft.roundToNine());
}

// The payout notice is for partners whose payouts are not ready, and the seller line is for
// everyone else. LT is written out as a country name, while DE appears as its code.
TEST(GalleryPricebook, summaryAndPromotion) {
    KWGalleryPanelState state;
    state.galleryPricebook = {{"country", "LT"}, {"payouts_ready", false}};
    state.isPartner = state.accountProfileKnown = true;
    EXPECT_EQ(KWGalleryPricesSummary(state), "Lithuania \xC2\xB7 Partner payouts still need setup.");
    state.galleryPricebook["payouts_ready"] = true;
    EXPECT_EQ(KWGalleryPricesSummary(state), "Lithuania");
    state.isPartner = false;
    state.galleryPricebook["country"] = "DE";
    EXPECT_EQ(KWGalleryPricesSummary(state), "DE \xC2\xB7 Sold by Velmor Gallery");

    struct Case {
        const char* name;
        // A null book without loading means the fetch failed and offers a retry; while loading,
        // the text stays empty. The teaser needs at least one order: a latest profit of 0 gives
        // way to the potential 4550, shown as 45.50. With no orders the invitation appears even
        // though a latest profit is present.
        json book, opportunity;
        bool loading, device, session;
        const char* text;
        bool gold, retry, signIn;
    } cases[] = {
        {"failed", nullptr, nullptr, false, false, true,
         "Could not load framed print prices. Check your internet connection and retry.", false, true, false},
        {"loading", nullptr, nullptr, true, false, true, "", false, false, false},
        {"order teaser", json::object(), {{"orders_count", 2}, {"latest_profit_minor", 0}, {"potential_profit_minor", 4550}},
         false, true, true, "A client just ordered a framed print! As a partner you will earn +45.50 \xE2\x82\xAC on your next order like this.",
         true, false, true},
        {"invitation", json::object(), {{"orders_count", 0}, {"latest_profit_minor", 900}}, false, false, false,
         "Want to set your own prices and earn? Apply as a partner (portfolio or Instagram review required).", false, false, true},
    };
    for (const Case& c : cases) {
        KWGalleryPanelState s;
        s.galleryPricebook = c.book;
        s.directSalesOpportunity = c.opportunity;
        s.loadingGalleryPrices = c.loading;
        s.isInternalDevice = c.device;
        const KWGalleryPricesPromo promo = KWGalleryPricesPromoFor(s, c.session);
        EXPECT_EQ(promo.text, c.text) << c.name;
        EXPECT_EQ(promo.gold, c.gold) << c.name;
        EXPECT_EQ(promo.retry, c.retry) << c.name;
        EXPECT_EQ(promo.showSignIn, c.signIn) << c.name;
    }
    KWGalleryPanelState pending;
    pending.galleryPricebook = json::object();
    pending.partnerStatus = "pending";
    EXPECT_EQ(KWGalleryPricesPromoFor(pending, true).text,
              "Your partner application is under review. Until approved, prints are sold directly by Velmor Gallery.");
    // Being a partner wins over the pending status, which is still set here, so the promotion is
    // hidden.
    pending.isPartner = pending.accountProfileKnown = true;
    EXPECT_FALSE(KWGalleryPricesPromoFor(pending, true).shown);
}

// The input text has no currency sign and shows cents only when there are any. The percentage is
// the net amount relative to the base: 7769 / 8500 gives 91%, and 150 on a base of 1 gives 15000%
// without a cap. A net of 0 is not a loss.
TEST(GalleryPricebook, amountsAndProfitTexts) {
    EXPECT_EQ(KWGalleryPriceInputText(21900), "219");
    EXPECT_EQ(KWGalleryPriceInputText(14875), "148.75");
    // The loss amount starts with the Unicode minus sign, not a hyphen. Its literal is split
    // before the 1 because a hex escape would otherwise swallow that digit.
    struct Case {
        std::int64_t net, base;
        const char* amount;
        const char* detail;
        bool loss;
    } cases[] = {
        {0, 8500, "+0 \xE2\x82\xAC", "+0%", false},
        {-100, 8500, "\xE2\x88\x92" "1 \xE2\x82\xAC", "below cost", true},
        {7769, 8500, "+77.69 \xE2\x82\xAC", "+91%", false},
        {150, 1, "+1.50 \xE2\x82\xAC", "+15000%", false},
    };
    for (const Case& c : cases) {
        const KWGalleryProfitText text = KWGalleryProfitTextFor(c.net, c.base);
        EXPECT_EQ(text.amount, c.amount);
        EXPECT_EQ(text.detail, c.detail);
        EXPECT_EQ(text.loss, c.loss);
    }
}

}  // namespace
