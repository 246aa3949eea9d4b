/*
 * Turns a service price book into a sorted list of framed print sizes and works out what a client
 * pays, what a partner keeps and how the amounts are written. A book is first folded into rows,
 * where several items can share one size and pool their ids; the price functions then take one row
 * plus the draft's choices and go through the price sources in a fixed order. Products of money
 * and rates are taken in 128 bits and narrowed through one saturating helper. A base below 1 cent
 * means "no cost known" and gives 0 from the default and markup formulas. Nothing is kept between
 * calls.
 */
#include "gallery/wizard/KWGalleryPriceModel.h"

#include "platform/foundation/json_read.h"
#include "platform/foundation/unicode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace jr = kw::json_read;

namespace {

// Amounts come from the service's price book, so the products of the formulas are taken in
// 128 bits and saturated: a hostile price never wraps into a small or negative one.
std::int64_t saturate(__int128 value) {
    constexpr __int128 lo = std::numeric_limits<std::int64_t>::min();
    constexpr __int128 hi = std::numeric_limits<std::int64_t>::max();
    return std::int64_t(std::clamp(value, lo, hi));
}

// (base × (10000 + markup) + 9999) / 10000: the marked-up price rounded up to a cent.
std::int64_t marked_up(std::int64_t base, std::int64_t markup) {
    // Adding 9999 before the truncating division rounds up, which holds for positive products; the
    // callers turn away a base below 1 first. Base 6500 with markup 3333 is 86664500 / 10000 =
    // 8666.45, so 8667.
    return saturate((__int128(base) * (10000 + __int128(markup)) + 9999) / 10000);
}

std::string format_number(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The key is in millimetres and the sides in centimetres, so the two must be kept in step by hand:
// "540x390" goes with 54 and 39.
struct FallbackRow {
    const char* sizeKey;
    const char* name;
    double widthCm, heightCm;
    std::int64_t baseMinor;
    bool popular;
};

// Listed by rising area, the order the price-book rows are sorted into, because these rows are
// returned without sorting.
constexpr FallbackRow kFallbackRows[] = {
    {"540x390", "ACCENT", 54, 39, 6500, false},    {"540x540", "ACCENT", 54, 54, 7500, false},
    {"760x560", "MEMORY", 76, 56, 8500, true},     {"760x760", "MEMORY", 76, 76, 12700, false},
    {"1060x760", "LEGACY", 106, 76, 15700, false}, {"1060x1060", "LEGACY", 106, 106, 21000, false},
};

std::string size_key(std::int64_t w, std::int64_t h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

// The service's product id as text: a number in its plain decimal form, a string as it is.
std::optional<std::string> product_id(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // A whole float such as 12.0 becomes "12", so it equals the same id sent as an integer;
        // dump() would write "12.0". The bound stays below 2^53, up to which a double holds whole
        // numbers exactly, and keeps the cast in range.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return std::to_string(std::int64_t(d));
        return value.dump();
    }
    return std::nullopt;
}

// Either the id prefix or the exact size marks a variant. Sizes are compared as width then height,
// so 540 by 440 matches the table while 440 by 540 needs the prefix.
bool is_4x3_variant(const std::string& pid, std::int64_t w, std::int64_t h) {
    if (pid.rfind("retail_4x3_", 0) == 0) return true;
    static constexpr std::int64_t sizes[][2] = {{540, 440}, {530, 430}, {760, 620}, {740, 600}, {1060, 860}};
    for (const auto& s : sizes)
        if (s[0] == w && s[1] == h) return true;
    return false;
}

// The standard size whose row a 4:3 variant's id joins.
std::string key_of_4x3_variant(std::int64_t w, std::int64_t h) {
    // The longer side picks the size class, then the exact width picks between two close
    // standards: 760 by 620 joins "760x560", 740 by 600 joins "740x540". A prefixed id of an
    // unlisted size still lands in one of these classes.
    const std::int64_t longer = std::max(w, h);
    if (longer >= 1000) return "1060x760";
    if (longer >= 700) return w == 740 ? "740x540" : "760x560";
    return w == 530 ? "530x380" : "540x390";
}

}  // namespace

std::int64_t KWGalleryRoundToNine(std::int64_t minor) {
    const __int128 v = std::max<std::int64_t>(minor, 900);
    // Adding 99 moves anything above n900 into the next thousand: 13000 gives 13900, 13900 stays,
    // and 13901 gives 14900. The floor of 900 makes the smallest result 900.
    return saturate((v + 99) / 1000 * 1000 + 900);
}

std::int64_t KWGalleryDefaultRetailMinor(std::int64_t baseMinor) {
    if (baseMinor < 1) return 0;
    // Base 6500 doubles to 13000 and becomes 13900.
    return KWGalleryRoundToNine(saturate((__int128(baseMinor) * 20000 + 9999) / 10000));
}

std::int64_t KWGalleryMarkupRetailMinor(std::int64_t baseMinor, std::int64_t markupBasisPoints, bool roundToNine) {
    if (baseMinor < 1) return 0;
    // The cent rounding comes first and rounding to nine works on its result: 6500 at 5000 basis
    // points is 9750, then 9900.
    const std::int64_t x = marked_up(baseMinor, markupBasisPoints);
    return roundToNine ? KWGalleryRoundToNine(x) : x;
}

std::vector<KWGalleryProductRow> KWGalleryFallbackProductRows() {
    std::vector<KWGalleryProductRow> rows;
    // productIDs stays empty here, so a partner's own price for such a row can be found only by
    // size key.
    for (const FallbackRow& f : kFallbackRows) {
        KWGalleryProductRow row;
        row.sizeKey = f.sizeKey;
        row.name = f.name;
        row.widthCm = f.widthCm;
        row.heightCm = f.heightCm;
        row.sizeLabel = KWGallerySizeLabel(f.widthCm, f.heightCm);
        row.baseMinor = f.baseMinor;
        row.defaultRetailMinor = KWGalleryDefaultRetailMinor(f.baseMinor);
        row.popular = f.popular;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Items are grouped by size key in one pass. A row comes from a non-variant item, while ids are
// gathered from variants and from every frame colour too. Items that fail a filter are skipped
// singly and do not spoil the rest of the book.
std::vector<KWGalleryProductRow> KWGalleryProductRowsFromPricebook(const nlohmann::json& pricebook) {
    const nlohmann::json& items = jr::member(pricebook, "items");
    if (!items.is_array() || items.empty()) return KWGalleryFallbackProductRows();

    std::map<std::string, KWGalleryProductRow> rows;
    // Kept apart from the rows because an id may arrive before its row exists, and because a black
    // item later replaces the whole row.
    std::map<std::string, std::vector<std::string>> ids;
    for (const nlohmann::json& item : items) {
        if (!item.is_object()) continue;
        // A missing family compares unequal and drops the item, whereas a missing glass type just
        // below counts as standard.
        if (jr::string_value(jr::member(item, "product_family")) != "framed") continue;
        const std::string glass = jr::string_value(jr::member(item, "glass_type")).value_or("standard");
        if (glass != "standard") continue;
        const std::int64_t w = jr::int64_value(jr::member(item, "size_w_mm")).value_or(0);
        const std::int64_t h = jr::int64_value(jr::member(item, "size_h_mm")).value_or(0);
        // Unreadable sides have become 0 and fall out here, as does a print whose longer side is
        // under 500 mm.
        if (w < 1 || h < 1 || std::max(w, h) < 500) continue;
        const std::string pid = product_id(jr::member(item, "product_id")).value_or("");
        const bool variant = is_4x3_variant(pid, w, h);
        const std::string key = variant ? key_of_4x3_variant(w, h) : size_key(w, h);

        std::vector<std::string>& keyIDs = ids[key];
        // Ids keep the order they were first seen in, without duplicates. That order matters:
        // KWGalleryRetailMinorForRow takes the first id that has a usable price.
        if (!pid.empty() && std::find(keyIDs.begin(), keyIDs.end(), pid) == keyIDs.end()) keyIDs.push_back(pid);
        // A variant lends only its id. If no standard item creates the row for that key, the id is
        // never used.
        if (variant) continue;

        const bool black = jr::string_value(jr::member(item, "frame_color")) == "black";
        // The first item of a size fills the row and later ones are ignored unless black; a black
        // item replaces what is there, so the last black one wins.
        if (rows.count(key) != 0 && !black) continue;
        KWGalleryProductRow row;
        row.sizeKey = key;
        const nlohmann::json& names = jr::member(item, "display_names");
        if (auto en = jr::string_value(jr::member(names, "en"))) row.name = kw::unicode::upper_utf8(*en);
        else if (auto label = jr::string_value(jr::member(item, "size_label"))) row.name = kw::unicode::upper_utf8(*label);
        else row.name = "FRAMED";
        row.widthCm = double(w) / 10.0;
        row.heightCm = double(h) / 10.0;
        row.sizeLabel = KWGallerySizeLabel(row.widthCm, row.heightCm);
        // A missing amount becomes 0, which the price functions read as not given.
        row.baseMinor = jr::int64_value(jr::member(item, "partner_gross_minor")).value_or(0);
        row.defaultRetailMinor = jr::int64_value(jr::member(item, "retail_minor")).value_or(0);
        row.popular = (w == 760 && h == 560) || (w == 740 && h == 540);
        rows[key] = std::move(row);
    }
    // This also covers a book holding nothing but variants; their ids are then dropped along with
    // it.
    if (rows.empty()) return KWGalleryFallbackProductRows();

    std::vector<KWGalleryProductRow> sorted;
    for (auto& [key, row] : rows) sorted.push_back(std::move(row));
    std::sort(sorted.begin(), sorted.end(), [](const KWGalleryProductRow& a, const KWGalleryProductRow& b) {
        const double areaA = a.widthCm * a.heightCm;
        const double areaB = b.widthCm * b.heightCm;
        // Equal areas need the key as a tie-break to give a fixed order: 540 by 390 and 390 by 540
        // differ only there.
        if (areaA != areaB) return areaA < areaB;
        return a.sizeKey < b.sizeKey;
    });
    // The ids are attached last, through the key stored in the row, since the map's rows have been
    // moved from by now.
    for (KWGalleryProductRow& row : sorted) row.productIDs = ids[row.sizeKey];
    return sorted;
}

// The result points into `rows`, so it is valid only while that vector lives and is not changed.
const KWGalleryProductRow* KWGalleryProductRowForSizeKey(const std::vector<KWGalleryProductRow>& rows,
                                                         const std::string& sizeKey) {
    for (const KWGalleryProductRow& row : rows)
        if (row.sizeKey == sizeKey) return &row;
    for (const KWGalleryProductRow& row : rows)
        if (row.popular) return &row;
    return rows.empty() ? nullptr : &rows.front();
}

std::int64_t KWGalleryRetailMinorForRow(const KWGalleryProductRow* row, const KWGalleryPriceChoices& choices,
                                        bool isPartner) {
    if (row == nullptr) return 0;
    // A non-partner's price ignores the draft's choices completely, including its rounding.
    if (!isPartner)
        return row->defaultRetailMinor >= 1 ? row->defaultRetailMinor : KWGalleryDefaultRetailMinor(row->baseMinor);
    if (choices.productPrices != nullptr) {
        const auto& prices = *choices.productPrices;
        // Own prices below 1 cent are passed over, so the search goes on to the next id, then the
        // size key, then the markup.
        for (const std::string& id : row->productIDs)
            if (auto it = prices.find(id); it != prices.end() && it->second >= 1) return it->second;
        if (auto it = prices.find(row->sizeKey); it != prices.end() && it->second >= 1) return it->second;
    }
    // A markup of 0 is still a markup: base 6500 sells at 6500, or at 6900 when rounded to nine.
    // Once a markup is set, the service's standard price is not consulted.
    if (choices.galleryMarkup)
        return KWGalleryMarkupRetailMinor(row->baseMinor, *choices.galleryMarkup, choices.roundToNine);
    if (row->defaultRetailMinor >= 1) return row->defaultRetailMinor;
    if (row->baseMinor < 1) return 0;
    const std::int64_t doubled = marked_up(row->baseMinor, 10000);
    // Unlike KWGalleryDefaultRetailMinor, this last resort follows the draft's rounding: 6500
    // gives 13000 or 13900.
    return choices.roundToNine ? KWGalleryRoundToNine(doubled) : doubled;
}

bool KWGalleryAllProductPricesValid(const std::vector<KWGalleryProductRow>& rows, const KWGalleryPriceChoices& choices,
                                    bool salesEnabled, bool isPartner) {
    if (!salesEnabled || !isPartner) return true;
    for (const KWGalleryProductRow& row : rows)
        if (KWGalleryRetailMinorForRow(&row, choices, true) < row.baseMinor) return false;
    return true;
}

std::int64_t KWGalleryPricebookVatBasisPoints(const std::optional<nlohmann::json>& pricebook) {
    // A named null value gives `book` something to refer to for the whole call when there is no
    // price book.
    const nlohmann::json none;
    const nlohmann::json& book = pricebook ? *pricebook : none;
    const nlohmann::json& tax = jr::member(book, "tax");
    // A readable rate is clamped, not rejected, so 5000 becomes 3000; the country is consulted
    // only when no rate can be read.
    if (tax.is_object())
        if (auto bp = jr::int64_value(jr::member(tax, "vat_basis_points"))) return std::clamp<std::int64_t>(*bp, 0, 3000);
    const std::string country = jr::string_value(jr::member(book, "country")).value_or("LT");
    return country == "LT" ? 2100 : 0;
}

std::int64_t KWGalleryNetRewardMinor(std::int64_t retailMinor, std::int64_t baseMinor, std::int64_t vatBasisPoints) {
    const __int128 d = __int128(retailMinor) - baseMinor;
    // A zero or negative margin is returned before the VAT division, so a loss keeps its full size
    // and sign.
    if (d < 1) return saturate(d);
    const __int128 t = 10000 + __int128(vatBasisPoints);
    // Adding half the divisor rounds to nearest. Retail 13900 less base 6500 is 7400; at 2100
    // basis points 74000000 / 12100 is 6115.7, so 6116.
    return saturate((d * 10000 + t / 2) / t);
}

std::int64_t KWGalleryEffectiveGiftMinor(std::int64_t retailMinor, std::int64_t baseMinor, const KWGalleryGiftFacts& facts) {
    if (!facts.salesEnabled || facts.printCreditMinor < 1 || !facts.isPartner) return 0;
    // The ceiling is never negative, which std::clamp needs for its upper bound, and a negative
    // base counts as 0. Retail 13900 on base 6500 allows at most 7400, so a credit of 10000 gives
    // 7400 and one of 5000 gives 5000.
    const __int128 ceiling = std::max<std::int64_t>(retailMinor, 0);
    const __int128 margin = std::clamp<__int128>(__int128(retailMinor) - std::max<std::int64_t>(baseMinor, 0), 0, ceiling);
    return saturate(std::min<__int128>(facts.printCreditMinor, margin));
}

std::int64_t KWJSONInteger(const nlohmann::json& value) {
    if (!jr::is_number(value)) return 0;
    return jr::int64_value(value).value_or(0);
}

std::string KWEurString(std::int64_t minor) {
    // Zero is written "0 €", and a negative amount keeps its sign: -4950 is "-49.50 €".
    if (minor % 100 == 0) return std::to_string(minor / 100) + " \u20ac";
    return format_number("%.2f", double(minor) / 100.0) + " \u20ac";
}

std::string KWGallerySizeLabel(double widthCm, double heightCm) {
    // %g drops trailing zeros, so 54.0 is written "54" and 54.5 stays "54.5".
    return format_number("%g", widthCm) + " \u00d7 " + format_number("%g", heightCm);
}

std::string KWGalleryMatWidthText(double longerSideCm) {
    if (longerSideCm >= 100) return "6";
    if (longerSideCm < 65) return "5";
    return "5.5";
}

double KWGalleryRowLongerSideCm(const KWGalleryProductRow* row) {
    // 76 is the longer side of the built-in popular row, so without a row the mat text is "5.5".
    return row == nullptr ? 76.0 : std::max(row->widthCm, row->heightCm);
}
