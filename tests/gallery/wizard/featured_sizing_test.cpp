/*
 * Checks the arithmetic behind the print offer: how a photo's proportions are classed, which print
 * size and mat width are shown for it, which rows of the price book suit it, and how the photo
 * strip is ordered and laid out. The two large tables run as parameterized tests, one named test
 * for each entry. Small builders below them make price rows and photo lists with only the fields
 * that matter. The functions are called with plain values and share no state, so the tests do not
 * depend on their order.
 */
#include "gallery/wizard/KWGalleryFeaturedSizing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct AspectCase {
    // The name becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and has to be unique within its table.
    const char* name;
    KWGalleryPhotoSize size;
    bool square, fourThree, portrait;
    const char* shape;
};

class OfferPhotoAspect : public ::testing::TestWithParam<AspectCase> {};

// The three answers and the label are checked together because they have to agree: a photo is
// never both square and 4:3, and the label names the same class the answers give.
TEST_P(OfferPhotoAspect, classifiesThePhoto) {
    const AspectCase& c = GetParam();
    EXPECT_EQ(KWGalleryOfferPhotoIsSquare(c.size), c.square);
    EXPECT_EQ(KWGalleryOfferPhotoIs4x3(c.size), c.fourThree);
    EXPECT_EQ(KWGalleryOfferPhotoIsPortrait(c.size), c.portrait);
    EXPECT_EQ(KWGalleryOfferShapeLabel(c.size), c.shape);
}

// The longer side divided by the shorter decides. 1000/870 is about 1.149 and below 7/6, so it is
// square; 700/600 is exactly 7/6 and already 4:3; 1700/1200 is exactly 17/12 and already 3:2. A
// side of zero or less takes no part in this and falls to 3:2, while the orientation still follows
// from comparing width and height.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfferPhotoAspect,
    ::testing::Values(
        AspectCase{"nearlySquareIsSquare", {1000, 870}, true, false, false, "1:1 Square"},
        AspectCase{"slightlyLongerIsFourThree", {1000, 850}, false, true, false, "4:3 Landscape"},
        AspectCase{"exactlySevenSixthsIsFourThree", {700, 600}, false, true, false, "4:3 Landscape"},
        AspectCase{"exactlySeventeenTwelfthsIsThreeTwo", {1700, 1200}, false, false, false, "3:2 Landscape"},
        AspectCase{"portraitFourThree", {3000, 4000}, false, true, true, "4:3 Portrait"},
        AspectCase{"portraitThreeTwo", {2000, 3000}, false, false, true, "3:2 Portrait"},
        AspectCase{"equalSidesAreLandscape", {500, 500}, true, false, false, "1:1 Square"},
        AspectCase{"zeroSideIsNeither", {0, 500}, false, false, true, "3:2 Portrait"},
        AspectCase{"negativeSideIsNeither", {-4, 3}, false, false, true, "3:2 Portrait"},
        AspectCase{"unknownSizeIsThreeTwo", KWGalleryUnknownPhotoSize, false, false, false, "3:2 Landscape"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DimensionsCase {
    const char* name;
    // Empty when no row of the price book is chosen; the shown size then starts from 76 × 56.
    std::optional<KWGalleryPrintDimensions> row;
    KWGalleryPhotoSize photo;
    const char* label;
    const char* mat;
};

class OfferDisplayDimensions : public ::testing::TestWithParam<DimensionsCase> {};

TEST_P(OfferDisplayDimensions, followThePhoto) {
    const DimensionsCase& c = GetParam();
    const KWGalleryPrintDimensions d = KWGalleryOfferDisplayDimensions(c.row, c.photo);
    EXPECT_EQ(KWGalleryOfferSizeLabel(d), c.label);
    // The mat follows the longer side of the size that is shown, not of the row, so it is computed
    // from the result.
    EXPECT_EQ(KWGalleryMatWidthText(std::max(d.widthCm, d.heightCm)), c.mat);
}

// A row is turned to the photo's orientation, so 76 × 56 becomes 56 × 76 for a portrait. For a 4:3
// photo the longer side stays and the shorter one changes: 76 gets 62, 106 gets 86 and 54 gets 44.
// A square row is left as it is for 4:3 and portrait photos alike. A square photo on an oblong
// row, or without a row, counts as landscape.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfferDisplayDimensions,
    ::testing::Values(
        DimensionsCase{"fourThreeLandscapeMemory", KWGalleryPrintDimensions{76, 56}, {4000, 3000}, "76 × 62", "5.5"},
        DimensionsCase{"fourThreePortraitLegacy", KWGalleryPrintDimensions{106, 76}, {3000, 4000}, "86 × 106", "6"},
        DimensionsCase{"fourThreeAccent", KWGalleryPrintDimensions{54, 39}, {4000, 3000}, "54 × 44", "5"},
        DimensionsCase{"threeTwoPortraitTurnsTheRow", KWGalleryPrintDimensions{76, 56}, {2000, 3000}, "56 × 76", "5.5"},
        DimensionsCase{"equalSidesOnARowAreLandscape", KWGalleryPrintDimensions{56, 76}, {800, 800}, "76 × 56", "5.5"},
        DimensionsCase{"fourThreeOnASquareRowKeepsIt", KWGalleryPrintDimensions{76, 76}, {4000, 3000}, "76 × 76", "5.5"},
        DimensionsCase{"squareRowWithPortraitPhoto", KWGalleryPrintDimensions{106, 106}, {2000, 3000}, "106 × 106", "6"},
        DimensionsCase{"noRowLandscape", std::nullopt, {3000, 2000}, "76 × 56", "5.5"},
        DimensionsCase{"noRowSquarePhoto", std::nullopt, {1000, 1000}, "76 × 56", "5.5"},
        DimensionsCase{"noRowPortrait", std::nullopt, {2000, 3000}, "56 × 76", "5.5"},
        DimensionsCase{"noRowFourThreeLandscape", std::nullopt, {4000, 3000}, "76 × 62", "5.5"},
        DimensionsCase{"noRowFourThreePortrait", std::nullopt, {3000, 4000}, "62 × 76", "5.5"},
        DimensionsCase{"fractionalSidesKeepTheirDecimals", KWGalleryPrintDimensions{50.5, 40}, {3000, 2000},
                       "50.5 × 40", "5"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both limits belong to the wider mat: 65 already gets 5.5 and 100 already gets 6.
TEST(OfferMatWidth, stepsAtSixtyFiveAndOneHundred) {
    EXPECT_EQ(KWGalleryMatWidthText(64.9), "5");
    EXPECT_EQ(KWGalleryMatWidthText(65), "5.5");
    EXPECT_EQ(KWGalleryMatWidthText(99.9), "5.5");
    EXPECT_EQ(KWGalleryMatWidthText(100), "6");
}

// Keeps only the size keys, in their order, so that a failed comparison prints readable names and
// also notices a changed order.
std::vector<std::string> keys(const std::vector<KWGalleryProductRow>& rows) {
    std::vector<std::string> out;
    for (const KWGalleryProductRow& row : rows) out.push_back(row.sizeKey);
    return out;
}

// Sets just the key and the two sides, as these are what the size functions under test are checked
// on; the other fields keep their defaults.
KWGalleryProductRow row(const char* key, double w, double h) {
    KWGalleryProductRow r;
    r.sizeKey = key;
    r.widthCm = w;
    r.heightCm = h;
    return r;
}

TEST(OfferSuitingRows, squarePhotosGetSquareRowsOthersTheRest) {
    const std::vector<KWGalleryProductRow> rows = KWGalleryFallbackProductRows();
    // Square and oblong rows are separated by the photo's class, and within each group the order
    // of the price book is kept.
    EXPECT_EQ(keys(KWGalleryOfferSuitingRows(rows, {900, 900})),
              (std::vector<std::string>{"540x540", "760x760", "1060x1060"}));
    EXPECT_EQ(keys(KWGalleryOfferSuitingRows(rows, {3000, 2000})),
              (std::vector<std::string>{"540x390", "760x560", "1060x760"}));
    // A price book without square rows offers every row to a square photo.
    const std::vector<KWGalleryProductRow> noSquare = {row("540x390", 54, 39), row("760x560", 76, 56)};
    EXPECT_EQ(keys(KWGalleryOfferSuitingRows(noSquare, {900, 900})), (std::vector<std::string>{"540x390", "760x560"}));
    // An empty price book stays empty. The rule that offers every row when there is no square one
    // must not invent any.
    EXPECT_TRUE(KWGalleryOfferSuitingRows({}, {900, 900}).empty());
}

// The answer is the key to change to, or nothing when the choice can stay. A caller therefore must
// not read an empty answer as an error.
TEST(OfferKeepSizeValid, movesToTheNearestLongerSide) {
    const std::vector<KWGalleryProductRow> square = {row("540x540", 54, 54), row("760x760", 76, 76),
                                                     row("1060x1060", 106, 106)};
    const KWGalleryProductRow legacy = row("1060x760", 106, 76);
    const KWGalleryProductRow memory = row("760x560", 76, 56);
    // The photo turns square while 106 x 76 is chosen: 106 x 106 is nearest.
    EXPECT_EQ(KWGalleryOfferKeepSizeValid(square, "1060x760", &legacy), std::optional<std::string>("1060x1060"));
    // The longer sides 54, 76 and 106 are compared with the chosen row's 76, so the distances are
    // 22, 0 and 30 and the middle row wins.
    EXPECT_EQ(KWGalleryOfferKeepSizeValid(square, "760x560", &memory), std::optional<std::string>("760x760"));
    // Without a chosen row the target is 76.
    EXPECT_EQ(KWGalleryOfferKeepSizeValid(square, "none", nullptr), std::optional<std::string>("760x760"));
    // Ties go to the first row.
    const std::vector<KWGalleryProductRow> tie = {row("a", 60, 60), row("b", 92, 92)};
    // The chosen row's longer side is 76, and both 60 and 92 are 16 away from it.
    EXPECT_EQ(KWGalleryOfferKeepSizeValid(tie, "x", &memory), std::optional<std::string>("a"));
    // The key is still among the rows, so nothing changes. In the next line there is no row to
    // move to, which gives the same empty answer.
    EXPECT_EQ(KWGalleryOfferKeepSizeValid(square, "760x760", &memory), std::nullopt);
    EXPECT_EQ(KWGalleryOfferKeepSizeValid({}, "760x560", &memory), std::nullopt);
}

// The numbers in recommended count from 1, like the ids "id-1", "id-2" and so on, while the
// functions under test return indexes from 0.
nlohmann::json assets(std::size_t n, std::vector<std::size_t> recommended) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < n; ++i) {
        nlohmann::json asset = {{"id", "id-" + std::to_string(i + 1)}, {"source", "/p/" + std::to_string(i + 1)}};
        asset["recommended"] = std::find(recommended.begin(), recommended.end(), i + 1) != recommended.end();
        list.push_back(asset);
    }
    return list;
}

TEST(OfferStripOrder, coverFirstThenRecommendedThenTheRest) {
    std::vector<std::size_t> order = KWGalleryOfferOrderedAssets(assets(10, {2, 9}), "id-5");
    for (std::size_t& i : order) ++i;  // 1-based as the photographer counts
    // The cover leads, then come the recommended photos 2 and 9, then the others. Inside each
    // group the original order is kept.
    EXPECT_EQ(order, (std::vector<std::size_t>{5, 2, 9, 1, 3, 4, 6, 7, 8, 10}));
    // A recommended cover is listed once; an unknown cover is no cover.
    EXPECT_EQ(KWGalleryOfferOrderedAssets(assets(3, {1}), "id-1"), (std::vector<std::size_t>{0, 1, 2}));
    // No photo has the id "id-9", so the list begins with the recommended third photo at index 2.
    EXPECT_EQ(KWGalleryOfferOrderedAssets(assets(3, {3}), "id-9"), (std::vector<std::size_t>{2, 0, 1}));
    EXPECT_TRUE(KWGalleryOfferOrderedAssets(nlohmann::json::array(), "").empty());
    // A "recommended" that is not a boolean does not recommend.
    nlohmann::json odd = assets(2, {});
    // Reading a number as a boolean makes nlohmann::json throw, so the type has to be looked at
    // before the value.
    odd[1]["recommended"] = 1;
    EXPECT_EQ(KWGalleryOfferOrderedAssets(odd, ""), (std::vector<std::size_t>{0, 1}));
}

TEST(OfferStripLayout, sevenTilesARowFromTheTopAtMostSixtyFour) {
    const KWGalleryOfferStripLayout many = KWGalleryOfferStripLayoutFor(70);
    // The tiles stop at 64 although 70 photos are given. At seven a row they need ten rows, and 10
    // × 42 + 4 gives the height of 424.
    EXPECT_EQ(many.tiles.size(), 64u);
    EXPECT_EQ(many.contentHeight, 424);
    EXPECT_EQ(many.contentWidth, 290);
    EXPECT_EQ(many.tiles[0].x, 2);
    // The y values are measured from the bottom, so the first row has the largest one and each
    // further row lies 42 lower.
    EXPECT_EQ(many.tiles[0].y, 424 - 42);
    EXPECT_EQ(many.tiles[6].x, 6 * 42 + 2);
    // The eighth tile starts the second row, back at the left edge.
    EXPECT_EQ(many.tiles[7].x, 2);
    EXPECT_EQ(many.tiles[7].y, 424 - 84);
    // Index 63 divided by 7 is 9, the tenth row, so the last tile ends up 4 above the bottom.
    EXPECT_EQ(many.tiles[63].y, 424 - 10 * 42);
    const KWGalleryOfferStripLayout few = KWGalleryOfferStripLayoutFor(3);
    // One row would need only 42 + 4 = 46, but the height never falls below 84. The tiles are
    // placed from that raised height, so the row stays at the top with y = 42.
    EXPECT_EQ(few.contentHeight, 84);
    EXPECT_EQ(few.tiles.size(), 3u);
    EXPECT_EQ(few.tiles[2].y, 42);
    EXPECT_EQ(KWGalleryOfferStripLayoutFor(0).contentHeight, 84);
    // Fifteen tiles need three rows, the first count of rows whose height of 130 exceeds the
    // minimum.
    EXPECT_EQ(KWGalleryOfferStripLayoutFor(15).contentHeight, 3 * 42 + 4);
}

}  // namespace
