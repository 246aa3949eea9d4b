/*
 * Exercises the print-credit gift on a KWGalleryPanelState: the toggle, preset and custom-amount
 * calls change the state, and KWGalleryGiftViewFor turns that state into the texts and flags of
 * the gift step. Presets and custom amounts go in as whole euros, while the draft and
 * lastNonZeroCreditMinor hold minor units, so 25 is stored as 2500. The view also takes example
 * figures and a list of margins, so price lines and loss warnings can be tested apart from each
 * other by passing {} for the unused input.
 */
#include "gallery/wizard/KWGalleryGift.h"

#include <gtest/gtest.h>

namespace {

TEST(GalleryGift, switchingOffAndOnKeepsTheLastAmount) {
    KWGalleryPanelState state;
    state.draft.setPrintCreditMinor(0);
    KWGalleryToggleGift(state, true);
    // Nothing has been picked yet and the draft's credit is 0, so switching on falls back to 3000,
    // that is 30 €.
    EXPECT_EQ(state.draft.printCreditMinor(), 3000);
    KWGalleryPickGiftPreset(state, 25);
    KWGalleryToggleGift(state, false);
    EXPECT_EQ(state.draft.printCreditMinor(), 0);
    // Switching off zeroes the draft's credit but keeps the amount here, which is where the next
    // switch-on gets its 2500 from.
    EXPECT_EQ(state.lastNonZeroCreditMinor, 2500);
    KWGalleryToggleGift(state, true);
    EXPECT_EQ(state.draft.printCreditMinor(), 2500);

    // A custom amount must lie between 1 and 500 € inclusive. A refused amount returns false and
    // leaves giftCustomSelected as it was; 500 is accepted and stored as 500 × 100 = 50000.
    EXPECT_FALSE(KWGalleryApplyCustomGift(state, 0));
    EXPECT_FALSE(KWGalleryApplyCustomGift(state, 501));
    EXPECT_FALSE(state.giftCustomSelected);
    EXPECT_TRUE(KWGalleryApplyCustomGift(state, 500));
    EXPECT_EQ(state.draft.printCreditMinor(), 50000);
    EXPECT_TRUE(state.giftCustomSelected);
    KWGalleryPickGiftPreset(state, 30);
    EXPECT_FALSE(state.giftCustomSelected);
}

// The profile is marked as known as well as the partner flag. Tests that need a non-partner clear
// isPartner afterwards and keep the rest.
KWGalleryPanelState partner(std::int64_t credit) {
    KWGalleryPanelState state;
    state.isPartner = state.accountProfileKnown = true;
    state.draft.setPrintCreditMinor(credit);
    return state;
}

// In the profit sum below, 12100 is 10000 plus the VAT rate of 2100, and 6050 is half of it, so
// the gift's net cost is rounded to the nearest cent: 3000 gross becomes 2479 net.
TEST(GalleryGift, thePartnersExampleWithAndWithoutTheGift) {
    // Retail 179 € on a base of 85 €, VAT 21 %: the net reward is 77.69 €.
    const KWGalleryGiftExampleFigures figures{17900, 8500, 7769, 3000, 2100, false};
    KWGalleryPanelState state = partner(3000);
    // Markup is held in hundredths of a percent, so 10000 reads as "+100%".
    state.draft.setGalleryMarkup(10000);
    KWGalleryGiftView view = KWGalleryGiftViewFor(state, figures, {});
    EXPECT_TRUE(view.on);
    EXPECT_EQ(view.amountEUR, 30);
    EXPECT_TRUE(view.presetSelected[2]);
    EXPECT_FALSE(view.presetSelected[0] || view.presetSelected[1] || view.presetSelected[3] || view.customEmphasized);
    EXPECT_EQ(view.yourPrice, "179 \xE2\x82\xAC");
    EXPECT_EQ(view.yourPriceSub, "+100% markup");
    EXPECT_EQ(view.clientPays, "149 \xE2\x82\xAC");
    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // break, the 3 and 0 of "30" would become part of \x92.
    EXPECT_EQ(view.clientPaysSub, "\xE2\x88\x92" "30 \xE2\x82\xAC gift");
    EXPECT_EQ(view.production, "85 \xE2\x82\xAC");
    // 7769 − (30 000 000 + 6050) / 12100 = 5290.
    EXPECT_EQ(view.profit, "+52.90 \xE2\x82\xAC");
    EXPECT_EQ(view.profitSub, "After gift");
    EXPECT_TRUE(view.profitGreen);

    // With the gift off, the amount shown comes from lastNonZeroCreditMinor, so 2500 still reads
    // as 25 €. Zero days are shown as 14.
    state.draft.setPrintCreditMinor(0);
    state.lastNonZeroCreditMinor = 2500;
    state.draft.setPrintCreditDays(0);
    view = KWGalleryGiftViewFor(state, figures, {});
    EXPECT_FALSE(view.on);
    EXPECT_EQ(view.amountEUR, 25);
    EXPECT_EQ(view.days, 14);
    // The amount is 25 €, yet no preset may look chosen while the gift is off.
    EXPECT_FALSE(view.presetSelected[1]);
    EXPECT_EQ(view.clientPays, "179 \xE2\x82\xAC");
    EXPECT_EQ(view.clientPaysSub, "No gift");
    // The figures still carry 3000, so it is the draft's credit of 0 that leaves the full 77.69 €
    // reward.
    EXPECT_EQ(view.profit, "+77.69 \xE2\x82\xAC");
    EXPECT_EQ(view.profitSub, "Without gift");
}

// The rows fix the precedence: not being a partner outranks a custom price, and a custom price
// outranks a markup. A markup of 7450 is 74.5 % and rounds up to 75.
TEST(GalleryGift, yourPriceSubLines) {
    struct Case {
        const char* name;
        bool partner, custom;
        std::optional<std::int64_t> markup;
        const char* sub;
    } cases[] = {
        {"own price", true, true, 7500, "Custom price"},
        {"markup", true, false, 7450, "+75% markup"},
        {"neither", true, false, {}, "From Step 3"},
        {"not a partner", false, true, 7500, "Standard price"},
    };
    for (const Case& c : cases) {
        KWGalleryPanelState state = partner(3000);
        state.isPartner = c.partner;
        state.draft.setGalleryMarkup(c.markup);
        KWGalleryGiftExampleFigures figures{17900, 8500, 7769, 0, 2100, c.custom};
        EXPECT_EQ(KWGalleryGiftViewFor(state, figures, {}).yourPriceSub, c.sub) << c.name;
    }
    KWGalleryPanelState other = partner(0);
    other.isPartner = false;
    const KWGalleryGiftView view = KWGalleryGiftViewFor(other, {17900, 8500, 7769, 0, 2100, false}, {});
    EXPECT_EQ(view.production, "\xE2\x80\x94");
    EXPECT_EQ(view.profit, "\xE2\x80\x94");
    EXPECT_EQ(view.profitSub, "Sold by Velmor");
    EXPECT_FALSE(view.profitGreen);
}

// A product is listed when the credit is strictly larger than its margin: 9000 names ACCENT at
// 7400 but not MEMORY at 9000, and 3000 names none. Someone who is not a partner gets no warning,
// however large the credit.
TEST(GalleryGift, theLossWarningComparesTheWholeCredit) {
    const std::vector<KWGalleryGiftMargin> margins = {{"ACCENT", 7400}, {"MEMORY", 9000}, {"LEGACY", 16200}};
    struct Case {
        std::int64_t credit;
        bool partner;
        const char* text;
    } cases[] = {
        {10000, true, "The gift is larger than your profit on ACCENT, MEMORY. Lower the gift or raise those prices."},
        {9000, true, "The gift is larger than your profit on ACCENT. Lower the gift or raise those prices."},
        {3000, true, ""},
        {10000, false, ""},
        {0, true, ""},
    };
    for (const Case& c : cases) {
        KWGalleryPanelState state = partner(c.credit);
        state.isPartner = c.partner;
        EXPECT_EQ(KWGalleryGiftViewFor(state, {}, margins).lossText, c.text) << c.credit;
    }
}

TEST(GalleryGift, aCustomAmountSelectsNoPresetAndTheCouponNamesTheStudio) {
    KWGalleryPanelState state = partner(3000);
    KWGalleryApplyCustomGift(state, 35);
    KWGalleryGiftView view = KWGalleryGiftViewFor(state, {}, {});
    EXPECT_TRUE(view.customEmphasized);
    for (bool selected : view.presetSelected) EXPECT_FALSE(selected);
    // An empty studio name is replaced by this placeholder on the coupon.
    EXPECT_EQ(view.couponStudio, "Your Studio");
    state.studioName = "North Light";
    state.giftCustomSelected = true;
    KWGalleryApplyCustomGift(state, 30);  // the custom card, not the 30 € preset, is the choice
    view = KWGalleryGiftViewFor(state, {}, {});
    EXPECT_FALSE(view.presetSelected[2]);
    EXPECT_EQ(view.couponStudio, "North Light");
}

}  // namespace
