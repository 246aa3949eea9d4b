/*
 * Checks the price arithmetic for framed prints, from a base cost to the retail price, the VAT and
 * the partner's reward, and the product rows built from a JSON price book. Amounts are integers in
 * cents and rates are basis points, so 7500 means 75%. Rows come from the built-in table, from a
 * book or from a test that fills one in by hand, and are then priced together with the partner's
 * choices. Each test builds its own input, so the tests need no order among themselves.
 */
#include "gallery/wizard/KWGalleryPriceModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// One input and its expected result, both in cents, for the tables of price functions that take a
// single amount.
struct MinorCase {
    std::int64_t in;
    std::int64_t out;
};

// The result is the smallest amount at or above the input whose last three digits are 900: 900
// stays, 901 climbs to 1900 and 13000 becomes 13900. Zero and negative input still give 900, so a
// caller that wants 0 for a missing price has to test for it before rounding.
TEST(GalleryPriceModel, roundToNine) {
    for (const MinorCase& c : std::vector<MinorCase>{{-500, 900},
                                                     {0, 900},
                                                     {1, 900},
                                                     {900, 900},
                                                     {901, 1900},
                                                     {1900, 1900},
                                                     {1901, 2900},
                                                     {13000, 13900},
                                                     {14875, 14900}})
        EXPECT_EQ(KWGalleryRoundToNine(c.in), c.out) << c.in;
}

// Doubling comes first and rounding second: 451 gives 902, which is past 900 and so lands on 1900.
// A base of 0 or less yields 0 instead of the 900 that rounding alone would give, so a missing
// cost does not turn into a price.
TEST(GalleryPriceModel, defaultRetailIsTwiceTheBaseRoundedToNine) {
    for (const MinorCase& c : std::vector<MinorCase>{{0, 0}, {-1, 0}, {1, 900}, {450, 900}, {451, 1900}, {8500, 17900}})
        EXPECT_EQ(KWGalleryDefaultRetailMinor(c.in), c.out) << c.in;
}

// A markup of 7500 on 8500 is 8500 * 1.75 = 14875, which rounding to nine lifts to 14900. A base
// of 0 stays 0 even with that rounding on.
TEST(GalleryPriceModel, markupRoundsUpToACentThenOptionallyToNine) {
    EXPECT_EQ(KWGalleryMarkupRetailMinor(8500, 7500, true), 14900);
    EXPECT_EQ(KWGalleryMarkupRetailMinor(8500, 7500, false), 14875);
    EXPECT_EQ(KWGalleryMarkupRetailMinor(333, 5000, false), 500) << "499.5 rounds up to 500";
    EXPECT_EQ(KWGalleryMarkupRetailMinor(0, 7500, true), 0);
}

// Pins the built-in rows. The lists are matched by position, so adding, removing or moving a size
// means editing all four of them.
TEST(GalleryPriceModel, fallbackTable) {
    const auto rows = KWGalleryFallbackProductRows();
    std::vector<std::string> keys, labels, names;
    std::vector<std::int64_t> retail;
    for (const auto& row : rows) {
        keys.push_back(row.sizeKey);
        labels.push_back(row.sizeLabel);
        names.push_back(row.name);
        // With empty choices and the partner flag off this is the standard price, for example
        // 17900 for 760x560.
        retail.push_back(KWGalleryRetailMinorForRow(&row, {}, false));
        EXPECT_TRUE(row.productIDs.empty());
        // Exactly one row may be popular, because the lookup for an unknown size key falls back to
        // it.
        EXPECT_EQ(row.popular, row.sizeKey == "760x560");
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"540x390", "540x540", "760x560", "760x760", "1060x760", "1060x1060"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"54 \u00d7 39", "54 \u00d7 54", "76 \u00d7 56", "76 \u00d7 76",
                                                "106 \u00d7 76", "106 \u00d7 106"}));
    EXPECT_EQ(names, (std::vector<std::string>{"ACCENT", "ACCENT", "MEMORY", "MEMORY", "LEGACY", "LEGACY"}));
    EXPECT_EQ(retail, (std::vector<std::int64_t>{13900, 15900, 17900, 25900, 31900, 42900}));
}

// The partner's price sources, first match wins.
struct RetailCase {
    // Becomes part of the GoogleTest test name, so it must be unique and use only letters, digits
    // and underscores.
    const char* name;
    // Own prices in cents, keyed by product ID or by size key. An entry of 0 counts as not set and
    // the search moves on.
    std::map<std::string, std::int64_t> prices;
    std::optional<std::int64_t> markup;
    bool roundToNine;
    std::int64_t defaultRetail;
    std::int64_t base;
    std::int64_t expected;
};

// Carries only the parameter type. Each RetailCase runs as a test of its own, so one failing
// source does not hide the others.
class GalleryPartnerRetail : public ::testing::TestWithParam<RetailCase> {};

TEST_P(GalleryPartnerRetail, table) {
    const RetailCase& c = GetParam();
    KWGalleryProductRow row;
    row.sizeKey = "760x560";
    row.productIDs = {"p1", "p2"};
    row.baseMinor = c.base;
    row.defaultRetailMinor = c.defaultRetail;
    // The choices hold a pointer to the map, not a copy, so the map has to outlive them.
    KWGalleryPriceChoices choices{&c.prices, c.markup, c.roundToNine};
    EXPECT_EQ(KWGalleryRetailMinorForRow(&row, choices, true), c.expected);
}

// The order is product IDs in row order, size key, markup, standard price, then twice the base. In
// the markup cases 8500 * 1.75 wins over the standard 17900, and the last step turns 8501 into
// 17002, or 17900 when rounded. With no base and no other source the price is 0.
INSTANTIATE_TEST_SUITE_P(
    Sources, GalleryPartnerRetail,
    ::testing::Values(RetailCase{"firstProductID", {{"p1", 20000}, {"p2", 21000}, {"760x560", 22000}}, 7500, true, 17900, 8500, 20000},
                      RetailCase{"zeroForAnIdIsIgnored", {{"p1", 0}, {"p2", 21000}}, std::nullopt, true, 17900, 8500, 21000},
                      RetailCase{"sizeKeyAfterIds", {{"p1", 0}, {"760x560", 22000}}, 7500, true, 17900, 8500, 22000},
                      RetailCase{"markupRounded", {}, 7500, true, 17900, 8500, 14900},
                      RetailCase{"markupUnrounded", {{"760x560", 0}}, 7500, false, 17900, 8500, 14875},
                      RetailCase{"standardPrice", {}, std::nullopt, false, 17900, 8500, 17900},
                      RetailCase{"doubledBaseRounded", {}, std::nullopt, true, 0, 8501, 17900},
                      RetailCase{"doubledBaseUnrounded", {}, std::nullopt, false, 0, 8501, 17002},
                      RetailCase{"noBase", {}, std::nullopt, true, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GalleryPriceModel, nonPartnerAndMissingRows) {
    KWGalleryProductRow row;
    row.baseMinor = 8500;
    std::map<std::string, std::int64_t> prices{{"760x560", 99900}};
    row.sizeKey = "760x560";
    // Both the own price of 99900 and the markup, which would give 14900, are passed over. The row
    // has no standard price, so twice the base, 17000, is rounded to 17900.
    EXPECT_EQ(KWGalleryRetailMinorForRow(&row, {&prices, 7500, true}, false), 17900)
        << "a non-partner never sees own prices";
    EXPECT_EQ(KWGalleryRetailMinorForRow(nullptr, {}, true), 0);
    // An empty list has neither a popular nor a first row, so the lookup returns null and callers
    // must check for it.
    EXPECT_EQ(KWGalleryProductRowForSizeKey({}, "760x560"), nullptr);
}

TEST(GalleryPriceModel, rowLookupFallsBackToPopularThenFirst) {
    auto rows = KWGalleryFallbackProductRows();
    EXPECT_EQ(KWGalleryProductRowForSizeKey(rows, "1060x760")->sizeKey, "1060x760");
    EXPECT_EQ(KWGalleryProductRowForSizeKey(rows, "999x999")->sizeKey, "760x560");
    // With no popular row left, the unknown key has to reach the last fallback, the first row of
    // the list.
    for (auto& row : rows) row.popular = false;
    EXPECT_EQ(KWGalleryProductRowForSizeKey(rows, "999x999")->sizeKey, "540x390");
}

// The built-in cost of 760x760 is 12700, so an own price of 12600 is one euro too low. Clearing
// either flag switches the check off, since a price below cost matters only to a partner who
// sells.
TEST(GalleryPriceModel, pricesBelowCostOnlyMatterForPartnersSelling) {
    const auto rows = KWGalleryFallbackProductRows();
    std::map<std::string, std::int64_t> prices{{"760x760", 12600}};
    const KWGalleryPriceChoices choices{&prices, std::nullopt, true};
    EXPECT_FALSE(KWGalleryAllProductPricesValid(rows, choices, true, true));
    EXPECT_TRUE(KWGalleryAllProductPricesValid(rows, choices, false, true));
    EXPECT_TRUE(KWGalleryAllProductPricesValid(rows, choices, true, false));
    // The choices point at this map, so the new price counts without building them again.
    prices["760x760"] = 12700;
    EXPECT_TRUE(KWGalleryAllProductPricesValid(rows, choices, true, true)) << "a price equal to the cost is allowed";
}

// A numeric rate in the book wins over the country and is clamped to 0 through 3000, so 5000 reads
// 3000 and -5 reads 0. A rate of another type is ignored and the country decides: 2100 for LT, 0
// for DE. Without a country, or without a book, the rate is 2100.
TEST(GalleryPriceModel, vatBasisPoints) {
    struct Case {
        std::optional<json> book;
        std::int64_t vat;
    };
    for (const Case& c : std::vector<Case>{
             {json{{"tax", {{"vat_basis_points", 5000}}}}, 3000},
             {json{{"tax", {{"vat_basis_points", -5}}}}, 0},
             {json{{"tax", {{"vat_basis_points", 1900}}}, {"country", "LT"}}, 1900},
             {json{{"country", "DE"}}, 0},
             {json{{"country", "LT"}}, 2100},
             {json::object(), 2100},
             {json{{"tax", {{"vat_basis_points", "2000"}}}, {"country", "DE"}}, 0},
             {json{{"tax", 2000}}, 2100},
             {std::nullopt, 2100},
         })
        EXPECT_EQ(KWGalleryPricebookVatBasisPoints(c.book), c.vat) << (c.book ? c.book->dump() : "none");
}

// The margin is treated as including VAT: 17900 - 8500 = 9400, and 9400 / 1.21 rounds to 7769. A
// negative margin is returned as it is, without the division.
TEST(GalleryPriceModel, netRewardTakesVatOutOfTheMargin) {
    EXPECT_EQ(KWGalleryNetRewardMinor(17900, 8500, 2100), 7769);
    EXPECT_EQ(KWGalleryNetRewardMinor(17900, 8500, 0), 9400);
    EXPECT_EQ(KWGalleryNetRewardMinor(8500, 8500, 2100), 0);
    EXPECT_EQ(KWGalleryNetRewardMinor(8400, 8500, 2100), -100) << "a loss is shown without VAT";
}

// The gift is the smaller of the credit and price minus base, and never below 0. At 10000 the
// margin of 1500 limits it, while at 20000 the margin is 11500 and the full credit of 3000
// applies.
TEST(GalleryPriceModel, effectiveGiftNeverExceedsTheMargin) {
    const KWGalleryGiftFacts partner{true, 3000, true};
    EXPECT_EQ(KWGalleryEffectiveGiftMinor(10000, 8500, partner), 1500);
    EXPECT_EQ(KWGalleryEffectiveGiftMinor(20000, 8500, partner), 3000);
    EXPECT_EQ(KWGalleryEffectiveGiftMinor(8000, 8500, partner), 0);
    EXPECT_EQ(KWGalleryEffectiveGiftMinor(2000, 0, partner), 2000) << "with base 0 the gift stops at the price";
    EXPECT_EQ(KWGalleryEffectiveGiftMinor(-100, 0, partner), 0);
    EXPECT_EQ(KWGalleryEffectiveGiftMinor(10000, 8500, {true, 3000, false}), 0) << "non-partner";
    EXPECT_EQ(KWGalleryEffectiveGiftMinor(10000, 8500, {false, 3000, true}), 0) << "sales off";
    EXPECT_EQ(KWGalleryEffectiveGiftMinor(10000, 8500, {true, 0, true}), 0) << "no credit";
}

// Builds a valid framed item without a product ID. Keys in extra are written last, so they replace
// the defaults, which lets a test spoil one field at a time.
json item(std::int64_t w, std::int64_t h, json extra = json::object()) {
    json it = {{"product_family", "framed"}, {"size_w_mm", w}, {"size_h_mm", h}, {"partner_gross_minor", 5000},
               {"retail_minor", 12000}};
    for (auto& [k, v] : extra.items()) it[k] = v;
    return it;
}

std::vector<std::string> keys_of(const std::vector<KWGalleryProductRow>& rows) {
    std::vector<std::string> keys;
    for (const auto& row : rows) keys.push_back(row.sizeKey);
    return keys;
}

// Each book fails for one reason, such as a wrong family, museum glass, a zero side or entries
// that are not objects. The 760 x 620 item is a variant whose standard size is absent. Whole rows
// are compared, so a partly replaced table would fail too.
TEST(GalleryPriceBook, withoutUsableItemsTheBuiltInRowsStand) {
    const auto builtIn = KWGalleryFallbackProductRows();
    for (const json& book : std::vector<json>{
             json::object(),
             json{{"items", json::array()}},
             json{{"items", "x"}},
             json{{"items", {item(400, 300)}}},
             json{{"items", {item(760, 560, {{"product_family", "canvas"}})}}},
             json{{"items", {item(760, 560, {{"glass_type", "museum"}})}}},
             json{{"items", {item(0, 560)}}},
             json{{"items", {item(760, 620, {{"product_id", "x"}})}}},
             json{{"items", {42, "x"}}},
         })
        EXPECT_EQ(KWGalleryProductRowsFromPricebook(book), builtIn) << book.dump();
}

// Several items can feed one row. The white 760 x 560 item comes first, yet the black one sets the
// prices, and the IDs of both are kept. Rows are sorted by area, from 250000 for 500 x 500 up to
// 805600 for the last two.
TEST(GalleryPriceBook, rowsFromItems) {
    const json book = {{"items",
                        {item(760, 560, {{"product_id", 11}, {"frame_color", "white"}, {"retail_minor", 1}}),
                         item(760, 560,
                              {{"product_id", "b-760"},
                               {"frame_color", "black"},
                               {"display_names", {{"en", "Memory"}}},
                               {"partner_gross_minor", 8500},
                               {"retail_minor", 17900}}),
                         item(760, 620, {{"product_id", "retail_4x3_760"}}),
                         item(1060, 860, {{"product_id", 77}}),
                         item(1060, 760, {{"size_label", "Legacy wide"}}),
                         item(760, 1060, {{"glass_type", 5}, {"product_id", 12}}),
                         item(500, 500, {{"product_id", 13}, {"partner_gross_minor", "x"}})}}};
    const auto rows = KWGalleryProductRowsFromPricebook(book);
    ASSERT_EQ(keys_of(rows), (std::vector<std::string>{"500x500", "760x560", "1060x760", "760x1060"}))
        << "equal areas sort by key in string order";
    const KWGalleryProductRow& memory = rows[1];
    EXPECT_EQ(memory.name, "MEMORY");
    EXPECT_EQ(memory.sizeLabel, "76 \u00d7 56");
    EXPECT_EQ(memory.baseMinor, 8500) << "the black frame's prices win";
    EXPECT_EQ(memory.defaultRetailMinor, 17900);
    EXPECT_TRUE(memory.popular);
    // The numeric ID 11 is turned into text, and the 760 x 620 variant adds its ID to the 760 x
    // 560 row.
    EXPECT_EQ(memory.productIDs, (std::vector<std::string>{"11", "b-760", "retail_4x3_760"}));
    EXPECT_EQ(rows[2].name, "LEGACY WIDE");
    EXPECT_EQ(rows[2].productIDs, (std::vector<std::string>{"77"})) << "1060 x 860 joins the 1060 x 760 row";
    EXPECT_FALSE(rows[2].popular);
    EXPECT_EQ(rows[3].name, "FRAMED");
    EXPECT_EQ(rows[0].baseMinor, 0) << "a base that is not a number reads 0";
    EXPECT_DOUBLE_EQ(rows[0].widthCm, 50.0);
}

// A variant only joins a row and cannot start one, so the 540 x 440 and 530 x 430 items vanish.
// The 740 x 600 item stands before its 740 x 540 standard in the list and still joins it, so item
// order must not matter.
TEST(GalleryPriceBook, variantsWithoutTheirStandardSizeMakeNoRow) {
    const json book = {{"items", {item(540, 440, {{"product_id", "a"}}), item(530, 430, {{"product_id", "b"}}),
                                  item(740, 600, {{"product_id", "c"}}), item(740, 540, {{"product_id", "d"}})}}};
    const auto rows = KWGalleryProductRowsFromPricebook(book);
    ASSERT_EQ(keys_of(rows), (std::vector<std::string>{"740x540"}));
    EXPECT_EQ(rows[0].productIDs, (std::vector<std::string>{"c", "d"}));
    EXPECT_TRUE(rows[0].popular);
}

// Cents appear only when they are not zero, and sizes drop a zero fraction. Reading a JSON integer
// cuts 12.9 to 12 and gives 0 for text or null.
TEST(GalleryPriceModel, texts) {
    EXPECT_EQ(KWEurString(4900), "49 \u20ac");
    EXPECT_EQ(KWEurString(4950), "49.50 \u20ac");
    EXPECT_EQ(KWEurString(0), "0 \u20ac");
    EXPECT_EQ(KWEurString(-150), "-1.50 \u20ac");
    EXPECT_EQ(KWGallerySizeLabel(76, 62), "76 \u00d7 62");
    EXPECT_EQ(KWGallerySizeLabel(50.5, 40), "50.5 \u00d7 40");
    EXPECT_EQ(KWJSONInteger(json(12)), 12);
    EXPECT_EQ(KWJSONInteger(json(12.9)), 12);
    EXPECT_EQ(KWJSONInteger(json("12")), 0);
    EXPECT_EQ(KWJSONInteger(json()), 0);
}

// The limits of 65 and 100 belong to the wider mat: 64.9 still gives 5, 65 gives 5.5 and 100 gives
// 6.
TEST(GalleryPriceModel, matFollowsTheLongerSide) {
    struct Case {
        double longer;
        const char* mat;
    };
    for (const Case& c : std::vector<Case>{{54, "5"}, {64.9, "5"}, {65, "5.5"}, {76, "5.5"}, {99.9, "5.5"}, {100, "6"}, {106, "6"}})
        EXPECT_EQ(KWGalleryMatWidthText(c.longer), c.mat) << c.longer;
    // A 56 x 76 portrait row shows the same mat as its 76 x 56 landscape twin.
    KWGalleryProductRow portrait;
    portrait.widthCm = 56;
    portrait.heightCm = 76;
    EXPECT_EQ(KWGalleryMatWidthText(KWGalleryRowLongerSideCm(&portrait)), "5.5");
    // Without a row the longer side is taken as 76, so callers still get a usable mat width.
    EXPECT_EQ(KWGalleryRowLongerSideCm(nullptr), 76);
}

TEST(GalleryPriceModel, hostileAmountsSaturateInsteadOfWrapping) {
    // Twice this value is the maximum minus 1, which still fits, but rounding that up to the next
    // 900 would not. A markup of 100000 multiplies by 11 and passes the range at once. The checks
    // ask only for a positive result, not for an exact ceiling.
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max() / 2;
    EXPECT_GT(KWGalleryDefaultRetailMinor(huge), 0);
    EXPECT_GT(KWGalleryMarkupRetailMinor(huge, 100000, false), 0);
    EXPECT_GT(KWGalleryNetRewardMinor(huge, -huge, 0), 0);
}

}  // namespace
