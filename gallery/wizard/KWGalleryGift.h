#pragma once

// The First-Print Gift step's decisions: switching the gift, the presets and validity, and
// every figure and text the step shows for one example size (your price, what the client
// pays, production, your profit after the gift), the loss warning and the coupon. The price
// arithmetic comes in as figures of the price model; the rest are plain functions over the
// state. Main thread.

#include "gallery/wizard/KWGalleryPanelState.h"

#include <cstdint>
#include <string>
#include <vector>

/// The preset amounts in euros, in card order, and the one that carries the star.
inline constexpr int KWGalleryGiftPresets[] = {20, 25, 30, 50};
inline constexpr int KWGalleryGiftStarredPreset = 30;
/// The validity periods in days, in button order, and the starred one.
inline constexpr int KWGalleryGiftDays[] = {7, 14, 30};
inline constexpr int KWGalleryGiftStarredDays = 14;

/// Checked: the remembered amount (3000 cents when none); unchecked: 0, remembering a
/// positive amount first.
void KWGalleryToggleGift(KWGalleryPanelState& state, bool on);
/// A preset of `euros`: the credit and the remembered amount, the custom choice cleared.
void KWGalleryPickGiftPreset(KWGalleryPanelState& state, int euros);
/// A typed custom amount: 1-500 whole euros become the credit (true); anything else
/// changes nothing (false).
bool KWGalleryApplyCustomGift(KWGalleryPanelState& state, long long euros);
void KWGalleryPickGiftDays(KWGalleryPanelState& state, int days);

/// What the price model answers for the example size.
struct KWGalleryGiftExampleFigures {
    std::int64_t retail = 0;         ///< The client price of the size.
    std::int64_t base = 0;           ///< Its production cost (0 without a row).
    std::int64_t netReward = 0;      ///< The margin without VAT at that price.
    std::int64_t effectiveGift = 0;  ///< The gift that applies to this print.
    std::int64_t vatBasisPoints = 0;
    bool customPrice = false;        ///< The draft holds its own price for the size.
};

/// One active size for the loss warning: its name and gross margin (price − base).
struct KWGalleryGiftMargin {
    std::string name;
    std::int64_t margin = 0;
};

/// Everything the step shows.
struct KWGalleryGiftView {
    bool on = false;                 ///< A gift is set.
    std::int64_t amountEUR = 0;      ///< The amount shown, whole euros.
    std::int64_t days = 14;          ///< The validity shown.
    bool presetSelected[4] = {};     ///< Which preset card is selected.
    bool customEmphasized = false;
    std::string yourPrice, yourPriceSub;
    std::string clientPays, clientPaysSub;
    std::string production;
    std::string profit, profitSub;
    bool profitGreen = false;        ///< Else white 50 % ("—" for non-partners).
    std::string lossText;            ///< Empty: the loss card is hidden.
    std::string couponStudio;
};
KWGalleryGiftView KWGalleryGiftViewFor(const KWGalleryPanelState& state, const KWGalleryGiftExampleFigures& figures,
                                       const std::vector<KWGalleryGiftMargin>& margins);

