#pragma once

// The money of framed prints: one row per print size (from the service's price book, or the
// built-in table when the book has no usable row), rounding to nine, the default and marked-up
// client prices, a row's client price for a partner or not, the check that no price lies below
// production cost, the VAT rate, the partner's net reward and the gift that applies to one
// print, and how amounts and mats are written. Money is signed 64-bit euro cents, markups and
// VAT basis points (10000 is 100 %); divisions truncate toward zero unless a formula rounds.
// Pure functions; reentrant.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

/// One framed-print size.
struct KWGalleryProductRow {
    std::string sizeKey;    ///< Millimetres "%ldx%ld", e.g. "760x560": the row's key everywhere.
    std::string name;       ///< Upper-case family name, e.g. "MEMORY".
    std::string sizeLabel;  ///< Centimetres "%g × %g", e.g. "76 × 56".
    double widthCm = 0;
    double heightCm = 0;
    std::int64_t baseMinor = 0;           ///< Production cost charged to a partner.
    std::int64_t defaultRetailMinor = 0;  ///< The service's standard client price; 0 when not given.
    bool popular = false;                 ///< Starred, and chosen when no size is asked for.
    std::vector<std::string> productIDs;  ///< Service product ids of this size; empty when built in.

    bool operator==(const KWGalleryProductRow&) const = default;
};

/// What a row's client price reads of the draft.
struct KWGalleryPriceChoices {
    const std::map<std::string, std::int64_t>* productPrices = nullptr;  ///< Own prices by id or size key.
    std::optional<std::int64_t> galleryMarkup;                          ///< Basis points, or none.
    bool roundToNine = true;
};

/// The smallest n × 1000 + 900 cents not below `minor`, and never below 900.
std::int64_t KWGalleryRoundToNine(std::int64_t minor);
/// 0 below 1 cent; else twice the base rounded to nine (whatever the draft's rounding says).
std::int64_t KWGalleryDefaultRetailMinor(std::int64_t baseMinor);
/// 0 below 1 cent; else the base marked up by `markupBasisPoints`, rounded up to a cent and,
/// when `roundToNine`, to nine.
std::int64_t KWGalleryMarkupRetailMinor(std::int64_t baseMinor, std::int64_t markupBasisPoints, bool roundToNine);

/// The built-in rows: ACCENT 54 × 39 and 54 × 54, MEMORY 76 × 56 (popular) and 76 × 76, LEGACY
/// 106 × 76 and 106 × 106, in that order.
std::vector<KWGalleryProductRow> KWGalleryFallbackProductRows();
/// The rows of a price book's framed standard-glass items (4:3 variants lend their ids to the
/// standard size they stand for), sorted by area then size key; the built-in rows when it
/// yields none.
std::vector<KWGalleryProductRow> KWGalleryProductRowsFromPricebook(const nlohmann::json& pricebook);
/// The row of `sizeKey`; else the first popular row; else the first row; nullptr without rows.
const KWGalleryProductRow* KWGalleryProductRowForSizeKey(const std::vector<KWGalleryProductRow>& rows,
                                                         const std::string& sizeKey);

/// The client price of `row` as the wizard shows it (0 without a row). A non-partner sees the
/// standard price; a partner's own price by product id, then by size key, then the markup,
/// then the standard price, then twice the base.
std::int64_t KWGalleryRetailMinorForRow(const KWGalleryProductRow* row, const KWGalleryPriceChoices& choices,
                                        bool isPartner);
/// No row's client price lies below its production cost (always true without sales or for
/// a non-partner).
bool KWGalleryAllProductPricesValid(const std::vector<KWGalleryProductRow>& rows, const KWGalleryPriceChoices& choices,
                                    bool salesEnabled, bool isPartner);

/// The VAT rate taken out of a partner's margin: the book's "tax"."vat_basis_points" within
/// 0-3000, else 2100 for the country "LT" (also when none is given) and 0 for any other.
std::int64_t KWGalleryPricebookVatBasisPoints(const std::optional<nlohmann::json>& pricebook);
/// The margin without VAT, rounded half up to a cent; a margin below 1 cent as it is.
std::int64_t KWGalleryNetRewardMinor(std::int64_t retailMinor, std::int64_t baseMinor, std::int64_t vatBasisPoints);

/// What the effective gift reads of the draft and the account.
struct KWGalleryGiftFacts {
    bool salesEnabled = false;
    std::int64_t printCreditMinor = 0;
    bool isPartner = false;
};
/// The first-print gift that applies to one print: 0 without sales, credit or partnership;
/// else the credit, never more than the partner's gross margin on the print.
std::int64_t KWGalleryEffectiveGiftMinor(std::int64_t retailMinor, std::int64_t baseMinor, const KWGalleryGiftFacts& facts);

/// The integer of a JSON number, 0 for anything else (null, text, missing).
std::int64_t KWJSONInteger(const nlohmann::json& value);
/// "%ld €" of whole euros, else "%.2f €": 4900 is "49 €", 4950 "49.50 €".
std::string KWEurString(std::int64_t minor);
/// "%g × %g" of two lengths in centimetres.
std::string KWGallerySizeLabel(double widthCm, double heightCm);
/// The mat of a print by its longer side in centimetres: "5" below 65, "5.5" below 100, else "6".
std::string KWGalleryMatWidthText(double longerSideCm);
/// The longer side of a row in centimetres (76 without a row), which the mat follows.
double KWGalleryRowLongerSideCm(const KWGalleryProductRow* row);
