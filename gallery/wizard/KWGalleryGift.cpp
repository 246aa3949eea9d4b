/*
 * Edits the print credit in the draft and turns it into the texts and figures the gift step shows.
 * Amounts are held in cents, and the panel state remembers the last positive one so that switching
 * the gift off and on restores it. The view function changes nothing; it combines the draft, the
 * price figures and the margins handed to it.
 */
#include "gallery/wizard/KWGalleryGift.h"

#include "gallery/wizard/KWGalleryPricebook.h"

#include <algorithm>
#include <cmath>

void KWGalleryToggleGift(KWGalleryPanelState& state, bool on) {
    KWGalleryDraft& draft = state.draft;
    if (on) {
        draft.setPrintCreditMinor(state.lastNonZeroCreditMinor >= 1 ? state.lastNonZeroCreditMinor : 3000);
        return;
    }
    // Without this check, switching off twice would replace the remembered amount with 0.
    if (draft.printCreditMinor() > 0) state.lastNonZeroCreditMinor = draft.printCreditMinor();
    draft.setPrintCreditMinor(0);
}

void KWGalleryPickGiftPreset(KWGalleryPanelState& state, int euros) {
    state.giftCustomSelected = false;
    state.draft.setPrintCreditMinor(std::int64_t(euros) * 100);
    state.lastNonZeroCreditMinor = std::int64_t(euros) * 100;
}

bool KWGalleryApplyCustomGift(KWGalleryPanelState& state, long long euros) {
    // The range is checked before anything is written, so a refused amount leaves the state alone
    // and the multiplication by 100 cannot overflow.
    if (euros < 1 || euros > 500) return false;
    state.giftCustomSelected = true;
    state.draft.setPrintCreditMinor(euros * 100);
    state.lastNonZeroCreditMinor = euros * 100;
    return true;
}

void KWGalleryPickGiftDays(KWGalleryPanelState& state, int days) { state.draft.setPrintCreditDays(days); }

KWGalleryGiftView KWGalleryGiftViewFor(const KWGalleryPanelState& state, const KWGalleryGiftExampleFigures& f,
                                       const std::vector<KWGalleryGiftMargin>& margins) {
    KWGalleryGiftView view;
    const KWGalleryDraft& draft = state.draft;
    view.on = draft.printCreditMinor() >= 1;
    // With the gift off, the remembered amount is still shown, in whole euros: 2550 cents shows as
    // 25.
    const std::int64_t amount = view.on ? draft.printCreditMinor() : state.lastNonZeroCreditMinor;
    view.amountEUR = amount / 100;
    view.days = draft.printCreditDays() >= 1 ? draft.printCreditDays() : 14;
    for (size_t i = 0; i < 4; ++i)
        view.presetSelected[i] = view.on && !state.giftCustomSelected && KWGalleryGiftPresets[i] == view.amountEUR;
    view.customEmphasized = view.on && state.giftCustomSelected;

    const std::int64_t gift = view.on ? f.effectiveGift : 0;
    const std::int64_t t = 10000 + f.vatBasisPoints;
    // Takes the VAT out of the gift, rounded to the nearest cent, because `netReward` is without
    // VAT too. A gift of 3000 cents at 2000 basis points gives (30000000 + 6000) / 12000 = 2500.
    const std::int64_t giftNet = gift < 1 ? 0 : (gift * 10000 + t / 2) / t;

    view.yourPrice = KWEurString(f.retail);
    if (!state.isPartner) view.yourPriceSub = "Standard price";
    else if (f.customPrice) view.yourPriceSub = "Custom price";
    else if (const auto& markup = draft.galleryMarkup())
        view.yourPriceSub = "+" + std::to_string(std::llround(double(*markup) / 100.0)) + "% markup";
    else view.yourPriceSub = "From Step 3";

    view.clientPays = KWEurString(std::max<std::int64_t>(f.retail - gift, 0));
    view.clientPaysSub = gift < 1 ? std::string("No gift") : "\xE2\x88\x92" + KWEurString(gift) + " gift";

    if (state.isPartner) {
        view.production = KWEurString(f.base);
        // A gift larger than the net reward shows a profit of 0 instead of a negative figure.
        view.profit = "+" + KWEurString(std::max<std::int64_t>(f.netReward - giftNet, 0));
        view.profitGreen = true;
        view.profitSub = gift < 1 ? "Without gift" : "After gift";
    } else {
        view.production = view.profit = "\xE2\x80\x94";
        view.profitSub = "Sold by Velmor";
    }

    // The whole credit, not the gift limited to one print's margin: the warning is about
    // what the photographer offered.
    if (view.on && state.isPartner) {
        std::string names;
        for (const KWGalleryGiftMargin& row : margins) {
            // A margin equal to the credit is not a loss, so a 3000 cent margin stays off the list
            // for a 3000 cent gift.
            if (row.margin >= draft.printCreditMinor()) continue;
            if (!names.empty()) names += ", ";
            names += row.name;
        }
        if (!names.empty())
            view.lossText = "The gift is larger than your profit on " + names + ". Lower the gift or raise those prices.";
    }
    view.couponStudio = state.studioName.empty() ? std::string("Your Studio") : state.studioName;
    return view;
}
