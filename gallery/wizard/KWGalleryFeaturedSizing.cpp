/*
 * Classifies a photo by its side ratio and derives from that which print sizes suit it, how the
 * print is turned and which label it gets. The square test comes first and the 4:3 test builds on
 * it; what passes neither is treated as 3:2. Apart from that, it orders and places the tiles of
 * the photo strip and works out the amounts of one print. The functions keep no state, so their
 * results depend on the values passed in.
 */
#include "gallery/wizard/KWGalleryFeaturedSizing.h"

#include "gallery/wizard/KWGalleryPanelState.h"
#include "gallery/wizard/KWGalleryPricebook.h"

#include <algorithm>
#include <cmath>

namespace {

// The doubles just below 7/6 and 17/12: a ratio of exactly 7/6 is already 4:3, one of exactly
// 17/12 already 3:2.
constexpr double kSquareLimit = 1.1666666666666665;
constexpr double kFourThreeLimit = 1.4166666666666665;

// Gives the ratio r as width to height and q as the longer side to the shorter, so q is at least
// 1: 3000 x 4000 gives r = 0.75 and q = 1.333. The negated comparisons also refuse a NaN side, and
// on refusal r and q stay as they were.
bool longer_to_shorter(KWGalleryPhotoSize size, double& r, double& q) {
    if (!(size.width > 0) || !(size.height > 0)) return false;
    r = size.width / size.height;
    q = std::max(r, 1 / r);
    return true;
}

}  // namespace

bool KWGalleryOfferPhotoIsSquare(KWGalleryPhotoSize size) {
    double r = 0, q = 0;
    if (!longer_to_shorter(size, r, q)) return false;
    // A photo of 1100 x 1000 has r = 1.1 and misses the first test, but its q of 1.1 lies below
    // 7/6, so it is square.
    return std::fabs(r - 1) < 0.08 || q < kSquareLimit;
}

bool KWGalleryOfferPhotoIs4x3(KWGalleryPhotoSize size) {
    double r = 0, q = 0;
    if (!longer_to_shorter(size, r, q)) return false;
    // For example, 4000 x 3000 gives q = 1.333 and is 4:3, while 6000 x 4000 gives 1.5 and is not.
    return !KWGalleryOfferPhotoIsSquare(size) && q < kFourThreeLimit;
}

bool KWGalleryOfferPhotoIsPortrait(KWGalleryPhotoSize size) { return size.height > size.width; }

bool KWGalleryOfferRowIsSquare(double widthCm, double heightCm) { return std::fabs(widthCm - heightCm) < 0.5; }

// A size with a side of 0 is neither square nor 4:3, so 0 x 0 reads "3:2 Landscape".
std::string KWGalleryOfferShapeLabel(KWGalleryPhotoSize size) {
    if (KWGalleryOfferPhotoIsSquare(size)) return "1:1 Square";
    const bool fourThree = KWGalleryOfferPhotoIs4x3(size);
    if (KWGalleryOfferPhotoIsPortrait(size)) return fourThree ? "4:3 Portrait" : "3:2 Portrait";
    return fourThree ? "4:3 Landscape" : "3:2 Landscape";
}

std::vector<KWGalleryProductRow> KWGalleryOfferSuitingRows(const std::vector<KWGalleryProductRow>& rows,
                                                           KWGalleryPhotoSize photo) {
    const bool square = KWGalleryOfferPhotoIsSquare(photo);
    std::vector<KWGalleryProductRow> suiting;
    for (const KWGalleryProductRow& row : rows)
        if (KWGalleryOfferRowIsSquare(row.widthCm, row.heightCm) == square) suiting.push_back(row);
    return suiting.empty() ? rows : suiting;
}

std::optional<std::string> KWGalleryOfferKeepSizeValid(const std::vector<KWGalleryProductRow>& rows,
                                                       const std::string& selectedKey,
                                                       const KWGalleryProductRow* current) {
    if (rows.empty()) return std::nullopt;
    for (const KWGalleryProductRow& row : rows)
        if (row.sizeKey == selectedKey) return std::nullopt;
    const double target = KWGalleryRowLongerSideCm(current);
    std::size_t best = 0;
    double bestDistance = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double distance = std::fabs(std::max(rows[i].widthCm, rows[i].heightCm) - target);
        // The strict comparison lets the earlier row win a tie: with a target of 76, longer sides
        // of 70 and 82 are both 6 away, and whichever comes first is kept.
        if (i == 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return rows[best].sizeKey;
}

KWGalleryPrintDimensions KWGalleryOfferDisplayDimensions(const std::optional<KWGalleryPrintDimensions>& row,
                                                         KWGalleryPhotoSize photo) {
    const double w = row ? row->widthCm : 76;
    const double h = row ? row->heightCm : 56;
    // Square rows leave before the 4:3 step, which would otherwise replace one of their sides.
    if (KWGalleryOfferRowIsSquare(w, h)) return {w, h};
    const double longSide = std::max(w, h);
    double shortSide = std::min(w, h);
    // The row's own short side is dropped for a 4:3 photo: a 76 x 56 row has a long side of at
    // least 70, so it becomes 76 x 62 for a landscape photo and 62 x 76 for a portrait one.
    if (KWGalleryOfferPhotoIs4x3(photo)) shortSide = longSide >= 100 ? 86 : longSide >= 70 ? 62 : 44;
    if (KWGalleryOfferPhotoIsPortrait(photo)) return {shortSide, longSide};
    return {longSide, shortSide};
}

std::string KWGalleryOfferSizeLabel(KWGalleryPrintDimensions dimensions) {
    return KWGallerySizeLabel(dimensions.widthCm, dimensions.heightCm);
}

KWGalleryPrintDimensions KWGalleryOfferDisplayDimensionsForRow(const KWGalleryProductRow* row, KWGalleryPhotoSize photo) {
    std::optional<KWGalleryPrintDimensions> dimensions;
    if (row) dimensions = KWGalleryPrintDimensions{row->widthCm, row->heightCm};
    return KWGalleryOfferDisplayDimensions(dimensions, photo);
}

// Returns indexes into `assets`, each exactly once, because the three passes share the `taken`
// marks. With four assets, the cover at 2 and 0 and 2 recommended, the order is 2, 0, 1, 3.
// Anything but an array gives an empty order.
std::vector<std::size_t> KWGalleryOfferOrderedAssets(const nlohmann::json& assets, const std::string& coverID) {
    std::vector<std::size_t> order;
    if (!assets.is_array()) return order;
    const std::size_t n = assets.size();
    std::vector<bool> taken(n, false);
    const auto string_of = [](const nlohmann::json& asset, const char* key) -> std::string {
        if (!asset.is_object()) return {};
        auto it = asset.find(key);
        return it != asset.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (!coverID.empty())
        for (std::size_t i = 0; i < n; ++i)
            if (string_of(assets[i], "id") == coverID) {
                order.push_back(i);
                taken[i] = true;
                break;
            }
    for (std::size_t i = 0; i < n; ++i) {
        // An entry that is not an object can't be recommended, but the last pass still lists it,
        // so no index is lost.
        if (taken[i] || !assets[i].is_object()) continue;
        auto it = assets[i].find("recommended");
        if (it != assets[i].end() && it->is_boolean() && it->get<bool>()) {
            order.push_back(i);
            taken[i] = true;
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!taken[i]) order.push_back(i);
    return order;
}

KWGalleryOfferStripLayout KWGalleryOfferStripLayoutFor(std::size_t photoCount) {
    KWGalleryOfferStripLayout layout;
    const std::size_t n = std::min(photoCount, KWGalleryOfferStripLimit);
    // Rounds up to whole rows: 15 photos give (15 + 6) / 7 = 3. No photos still count as one row.
    const std::size_t rows = std::max<std::size_t>((n + 6) / 7, 1);
    // A row takes 42 points, so three rows need 130; one row would need 46 and gets the minimum of
    // 84.
    layout.contentHeight = std::max(double(rows) * 42 + 4, 84.0);
    // The origin is at the bottom, so y falls as the row number grows: at a height of 130 the
    // first row sits at 88 and the eighth tile starts the next one at 46.
    for (std::size_t i = 0; i < n; ++i)
        layout.tiles.push_back({double(i % 7) * 42 + 2, layout.contentHeight - double(i / 7 + 1) * 42});
    return layout;
}

// The steps depend on each other: the gift needs the retail price and the base cost, and the
// client price and the profit need the gift.
KWGalleryOfferPrices KWGalleryOfferPricesFor(const KWGalleryPanelState& state, const KWGalleryProductRow* row) {
    KWGalleryOfferPrices p;
    p.retail = KWGalleryRetailFor(state, row);
    p.base = row ? row->baseMinor : 0;
    p.gift = KWGalleryEffectiveGiftMinor(
        p.retail, p.base, {state.draft.salesEnabled(), state.draft.printCreditMinor(), state.isPartner});
    p.client = std::max<std::int64_t>(p.retail - p.gift, 0);
    std::optional<nlohmann::json> book;
    if (!state.galleryPricebook.is_null()) book = state.galleryPricebook;
    const std::int64_t vat = KWGalleryPricebookVatBasisPoints(book);
    // Takes the VAT out of the gift, rounding half up. With 2000 basis points a gift of 5000 cents
    // gives (50000000 + 6000) / 12000 = 4167.
    const std::int64_t netGift = p.gift < 1 ? 0 : (p.gift * 10000 + (10000 + vat) / 2) / (10000 + vat);
    p.profit = std::max<std::int64_t>(KWGalleryNetRewardMinor(p.retail, p.base, vat) - netGift, 0);
    return p;
}
