#pragma once

// How the featured print suits its photo: the photo's aspect class, the print sizes offered
// for it, the size kept chosen when the photo changes, the print's dimensions and mat as the
// client sees them, and the order and layout of the photo strip of the Featured Print step.
// Pure computations over plain values. Reentrant.

#include <nlohmann/json.hpp>

#include <cstddef>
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

/// What the sizing reads of one product row.
struct KWGalleryOfferRowShape {
    std::string sizeKey;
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

/// The indices of `rows` that suit the photo: the square rows for a square photo, the others
/// otherwise; every row when none qualifies.
std::vector<std::size_t> KWGalleryOfferSuitingRows(const std::vector<KWGalleryOfferRowShape>& rows,
                                                   KWGalleryPhotoSize photo);
/// The size key to choose instead of `selectedKey` when that is not among `rows`: the row
/// whose longer side is nearest to `currentLongSideCm` (the chosen row's, 76 without one),
/// the first winning ties. Nothing when `rows` is empty or already holds `selectedKey`.
std::optional<std::string> KWGalleryOfferKeepSizeValid(const std::vector<KWGalleryOfferRowShape>& rows,
                                                       const std::string& selectedKey,
                                                       std::optional<double> currentLongSideCm);

/// The print's dimensions as the client sees them: the row's (76 x 56 without one); a square
/// row as it is; otherwise the long side across a landscape photo and up a portrait one, and
/// for a 4:3 photo the short side of the 4:3 variant (86, 62 or 44 cm).
KWGalleryPrintDimensions KWGalleryOfferDisplayDimensions(const std::optional<KWGalleryPrintDimensions>& row,
                                                         KWGalleryPhotoSize photo);
/// "%g × %g" of the two sides, for example "76 × 56".
std::string KWGalleryOfferSizeLabel(KWGalleryPrintDimensions dimensions);
/// The mat in centimetres for a print whose longer side is `longSideCm`: "6" from 100, "5"
/// below 65, else "5.5".
std::string KWGalleryOfferMatText(double longSideCm);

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
