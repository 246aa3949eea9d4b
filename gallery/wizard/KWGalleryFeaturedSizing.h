#pragma once

// How the featured print suits its photo: the photo's aspect class, the print sizes offered
// for it, the size kept chosen when the photo changes, the print's dimensions and mat as the
// client sees them, and the order and layout of the photo strip of the Featured Print step.
// Pure computations over plain values. Reentrant.

#include "gallery/wizard/KWGalleryPriceModel.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// A photo's width and height in pixels, orientation applied.
struct KWGalleryPhotoSize {
    double width = 0;
    double height = 0;
};

/// A print's width and height in centimetres.
struct KWGalleryPrintDimensions {
    double widthCm = 0;
    double heightCm = 0;
};

/// The size of a photo whose size is not known.
inline constexpr KWGalleryPhotoSize KWGalleryUnknownPhotoSize{3, 2};

/// Square: the ratio within 0.08 of 1, or the longer-to-shorter ratio below 7/6. A side of
/// 0 or less is neither square nor 4:3.
bool KWGalleryOfferPhotoIsSquare(KWGalleryPhotoSize size);
/// 4:3: not square and the longer-to-shorter ratio below 17/12.
bool KWGalleryOfferPhotoIs4x3(KWGalleryPhotoSize size);
/// Portrait: higher than wide (equal sides are landscape).
bool KWGalleryOfferPhotoIsPortrait(KWGalleryPhotoSize size);
/// A row whose sides differ by less than half a centimetre.
bool KWGalleryOfferRowIsSquare(double widthCm, double heightCm);

/// "1:1 Square", "4:3 Portrait", "3:2 Portrait", "4:3 Landscape" or "3:2 Landscape".
std::string KWGalleryOfferShapeLabel(KWGalleryPhotoSize size);

/// The rows that suit the photo, in their order: the square rows for a square photo, the
/// others otherwise; every row when none qualifies.
std::vector<KWGalleryProductRow> KWGalleryOfferSuitingRows(const std::vector<KWGalleryProductRow>& rows,
                                                           KWGalleryPhotoSize photo);
/// The size key to choose instead of `selectedKey` when that is not among `rows`: the row
/// whose longer side is nearest to the longer side of `current` (the row chosen so far; 76
/// without one), the first winning ties. Nothing when `rows` is empty or holds `selectedKey`.
std::optional<std::string> KWGalleryOfferKeepSizeValid(const std::vector<KWGalleryProductRow>& rows,
                                                       const std::string& selectedKey,
                                                       const KWGalleryProductRow* current);

/// The print's dimensions as the client sees them: the row's (76 x 56 without one); a square
/// row as it is; otherwise the long side across a landscape photo and up a portrait one, and
/// for a 4:3 photo the short side of the 4:3 variant (86, 62 or 44 cm).
KWGalleryPrintDimensions KWGalleryOfferDisplayDimensions(const std::optional<KWGalleryPrintDimensions>& row,
                                                         KWGalleryPhotoSize photo);
/// KWGallerySizeLabel of the two sides, for example "76 × 56".
std::string KWGalleryOfferSizeLabel(KWGalleryPrintDimensions dimensions);
/// The display dimensions of `row` for the photo (76 x 56 without a row).
KWGalleryPrintDimensions KWGalleryOfferDisplayDimensionsForRow(const KWGalleryProductRow* row, KWGalleryPhotoSize photo);

/// The strip's order of the draft's assets: the cover first, then the recommended photos,
/// then the rest, each in draft order.
std::vector<std::size_t> KWGalleryOfferOrderedAssets(const nlohmann::json& assets, const std::string& coverID);

/// The photo strip: at most 64 tiles of 38 x 38 points, seven a row from the top.
inline constexpr std::size_t KWGalleryOfferStripLimit = 64;
struct KWGalleryOfferStripLayout {
    double contentWidth = 290;
    double contentHeight = 84;
    struct Tile {
        double x = 0, y = 0;  ///< Bottom-left origin inside the strip's content.
    };
    std::vector<Tile> tiles;
};
KWGalleryOfferStripLayout KWGalleryOfferStripLayoutFor(std::size_t photoCount);

struct KWGalleryPanelState;

/// The amounts of one featured print, in cents.
struct KWGalleryOfferPrices {
    std::int64_t retail = 0;  ///< The client's price before the gift.
    std::int64_t base = 0;    ///< The production cost (0 without a row).
    std::int64_t gift = 0;    ///< The first-print gift that applies to this print.
    std::int64_t client = 0;  ///< What the client pays: retail less the gift, at least 0.
    std::int64_t profit = 0;  ///< The partner's reward less the gift net of VAT, at least 0.
};
KWGalleryOfferPrices KWGalleryOfferPricesFor(const KWGalleryPanelState& state, const KWGalleryProductRow* row);
