/*
 * Checks the life of an export recipe: its built-in defaults, reading it from and saving it to the
 * stored settings, and its validation before use. Stored recipes are JSON objects under the
 * resizeOptions key of an in-memory store, so the user's real settings are not touched. Loading
 * replaces certain unusable values but lets others through, and validationError then refuses those
 * with a message. The loading and validation tests are driven by tables, so a new rule is usually
 * covered by one more row.
 */
#include "export/KWResizeOptions.h"

#include "platform/foundation/defaults.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using json = nlohmann::json;

TEST(AResizeRecipe, startsFromItsDefaults) {
    const KWResizeOptions o;
    EXPECT_EQ(o.axis, 0);
    EXPECT_EQ(o.pixels, 2048u);
    EXPECT_EQ(o.format, "jpg");
    EXPECT_EQ(o.quality, 96u);
    EXPECT_EQ(o.prefix, "Photo_");
    EXPECT_TRUE(o.copyMetadata);
    EXPECT_TRUE(o.resizeEnabled);
    EXPECT_EQ(o.bitDepth, 8u);
    EXPECT_EQ(o.colorSpace, "sRGB");
    EXPECT_EQ(o.tiffCompression, 5u);
    EXPECT_EQ(o.startNumber, 1u);
    EXPECT_EQ(o.folderSuffixes["Export"], " Export");
    EXPECT_FALSE(o.outputFolder);
    EXPECT_EQ(KWResizeOptions::socialMedia().quality, 92u);
    // The social flag stays off even in the social media preset, so code that relies on it has to
    // set it separately.
    EXPECT_FALSE(KWResizeOptions::socialMedia().social);
}

// defaults is the content of the whole store, not just the recipe, because settings outside
// resizeOptions affect the result too.
struct LoadCase {
    const char* name;
    json defaults;
    std::function<void(const KWResizeOptions&)> check;
};

class LoadingARecipe : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadingARecipe, fallsBackKeyByKey) {
    kw::MemoryDefaults defaults(GetParam().defaults);
    GetParam().check(KWResizeOptions::fromDefaults(defaults));
}

// What a missing key gives depends on the level. With no recipe stored, pixels is 2048; with a
// recipe that lacks the key it is 0, while a missing quality still reads 96. The
// suggestFolderStructure setting counts as on when absent, and turning it off changes destination
// mode 1 to 0, even when 1 was stored.
INSTANTIATE_TEST_SUITE_P(
    Stored, LoadingARecipe,
    testing::Values(
        LoadCase{"nothingStoredFollowsTheShootSetting", json::object(),
                 [](const KWResizeOptions& o) {
                     EXPECT_EQ(o.destinationMode, 1u);
                     EXPECT_EQ(o.pixels, 2048u);
                 }},
        LoadCase{"nothingStoredWithSuggestionsOff", {{"suggestFolderStructure", false}},
                 [](const KWResizeOptions& o) { EXPECT_EQ(o.destinationMode, 0u); }},
        LoadCase{"missingQualityReads96", {{"resizeOptions", {{"pixels", 800}}}},
                 [](const KWResizeOptions& o) {
                     EXPECT_EQ(o.quality, 96u);
                     EXPECT_EQ(o.pixels, 800u);
                     EXPECT_EQ(o.format, "jpg");
                     EXPECT_TRUE(o.copyMetadata);
                 }},
        LoadCase{"qualityZeroIsKept", {{"resizeOptions", {{"quality", 0}, {"pixels", 10}}}},
                 [](const KWResizeOptions& o) {
                     // A stored 0 is not taken for a missing value. It is loaded as it is and left
                     // for validationError to refuse.
                     EXPECT_EQ(o.quality, 0u);
                     EXPECT_EQ(o.validationError(), "Check the quality and numbering settings.");
                 }},
        LoadCase{"missingPixelsReadsZero", {{"resizeOptions", json::object()}},
                 [](const KWResizeOptions& o) { EXPECT_EQ(o.pixels, 0u); }},
        LoadCase{"oddDepthAndNoCompression", {{"resizeOptions", {{"bitDepth", 12}, {"tiffCompression", 0}}}},
                 [](const KWResizeOptions& o) {
                     // Loading replaces a depth of 12 with 8 and a compression of 0 with 5,
                     // whereas a depth of 12 set directly on a recipe fails validation.
                     EXPECT_EQ(o.bitDepth, 8u);
                     EXPECT_EQ(o.tiffCompression, 5u);
                 }},
        LoadCase{"folderWithoutModeMeansChosenFolder", {{"resizeOptions", {{"outputFolder", "/tmp"}}}},
                 [](const KWResizeOptions& o) {
                     // A stored folder without a mode is read as the choice of that folder, hence
                     // mode 2 and not the usual 1.
                     EXPECT_EQ(o.destinationMode, 2u);
                     EXPECT_EQ(o.outputFolder, "/tmp");
                 }},
        LoadCase{"shootModeWithSuggestionsOff",
                 {{"suggestFolderStructure", false}, {"resizeOptions", {{"destinationMode", 1}}}},
                 [](const KWResizeOptions& o) { EXPECT_EQ(o.destinationMode, 0u); }},
        LoadCase{"folderStoredAsANumber", {{"resizeOptions", {{"outputFolder", 7}}}},
                 [](const KWResizeOptions& o) {
                     // A value of the wrong type counts as no folder, so it does not bring in mode
                     // 2 either.
                     EXPECT_FALSE(o.outputFolder);
                     EXPECT_EQ(o.destinationMode, 1u);
                 }},
        LoadCase{"upscaleKeyAndBooleansAsNumbers", {{"resizeOptions", {{"upscale", 1}, {"copyMetadata", 0}}}},
                 [](const KWResizeOptions& o) {
                     // The field is called allowUpscale but its stored key is upscale. Renaming
                     // the key would lose the setting in recipes already saved.
                     EXPECT_TRUE(o.allowUpscale);
                     EXPECT_FALSE(o.copyMetadata);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AResizeRecipe, comesBackFromSavingAsItWasExceptTheRunFields) {
    kw_test::TempFolder folder;
    KWResizeOptions o;
    // The values differ from the defaults checked above, such as 1234 against 2048 pixels, so a
    // key lost on the way would show up as a default.
    o.axis = 2;
    o.pixels = 1234;
    o.format = "tiff";
    o.quality = 77;
    o.lossless = true;
    o.rename = true;
    o.prefix = "Wedding_";
    o.extraZero = true;
    o.digits = 5;
    o.allowUpscale = true;
    o.copyMetadata = false;
    o.resizeEnabled = false;
    o.convertRAW = true;
    o.bitDepth = 16;
    o.destinationMode = 2;
    o.colorSpace = "ProPhoto RGB";
    o.tiffCompression = 8;
    o.outputFolder = folder.path();
    // These three belong to a single run. They are set here only to show that they come back as
    // false, false and 1.
    o.social = true;
    o.thumbnailDecode = true;
    o.startNumber = 40;
    kw::MemoryDefaults defaults;
    o.save(defaults);
    // The count equals the eighteen fields set above without the three run fields. A newly stored
    // field has to raise this number and the one at the end.
    EXPECT_EQ(defaults.objectForKey("resizeOptions").size(), 18u);
    EXPECT_TRUE(defaults.objectForKey("resizeOptions").contains("upscale"));

    const KWResizeOptions back = KWResizeOptions::fromDefaults(defaults);
    EXPECT_EQ(back.axis, 2);
    EXPECT_EQ(back.pixels, 1234u);
    EXPECT_EQ(back.format, "tiff");
    EXPECT_EQ(back.quality, 77u);
    EXPECT_TRUE(back.lossless && back.rename && back.extraZero && back.allowUpscale && back.convertRAW);
    EXPECT_FALSE(back.copyMetadata || back.resizeEnabled);
    EXPECT_EQ(back.prefix, "Wedding_");
    EXPECT_EQ(back.digits, 5u);
    EXPECT_EQ(back.bitDepth, 16u);
    EXPECT_EQ(back.destinationMode, 2u);
    EXPECT_EQ(back.colorSpace, "ProPhoto RGB");
    EXPECT_EQ(back.tiffCompression, 8u);
    EXPECT_EQ(back.outputFolder, folder.path());
    EXPECT_FALSE(back.social);
    EXPECT_FALSE(back.thumbnailDecode);
    EXPECT_EQ(back.startNumber, 1u);

    o.outputFolder.reset();
    // Saving again must replace the stored object, not merge into it, or the earlier folder would
    // survive. A recipe without a folder leaves the key out, so 18 becomes 17.
    o.save(defaults);
    EXPECT_EQ(defaults.objectForKey("resizeOptions").size(), 17u);
}

struct ValidationCase {
    const char* name;
    // The change is made to a default recipe, which is valid, so the expected message comes from
    // the fields the case touches.
    std::function<void(KWResizeOptions&)> change;
    const char* message;  // null: valid
};

class ValidatingARecipe : public testing::TestWithParam<ValidationCase> {};

TEST_P(ValidatingARecipe, answersTheFirstFailedCheck) {
    KWResizeOptions o;
    GetParam().change(o);
    const auto error = o.validationError();
    // An empty optional never equals a text, so a recipe wrongly accepted fails here as well.
    if (GetParam().message) EXPECT_EQ(error, GetParam().message);
    else EXPECT_FALSE(error) << *error;
}

// One text can answer for several fields: this one also covers an axis outside 0 to 2, and kColour
// covers the colour space, the bit depth and the destination mode.
constexpr char kSize[] = "Enter a size between 1 and 50000 pixels.";
// An empty prefix and one with a tab get this text too, although it names neither.
constexpr char kPrefix[] = "Use a filename prefix without /, \\, : or a leading dot.";
constexpr char kColour[] = "Check color, TIFF depth and destination settings.";
constexpr char kFolder[] = "The chosen output folder is not available. Choose another folder.";

// Limits are tested on both sides: 50000 pixels pass and 50001 do not, 12 digits pass and 13 do
// not. Checks follow their switch, so 0 pixels pass when resizing is off and a bad prefix passes
// when renaming is off. The folder is different: once set, it must be absolute and exist even in
// mode 0, and mode 2 requires one. Format and colour names are case-sensitive, so JPG and srgb are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Checks, ValidatingARecipe,
    testing::Values(
        ValidationCase{"defaults", [](KWResizeOptions&) {}, nullptr},
        ValidationCase{"pixels50000", [](KWResizeOptions& o) { o.pixels = 50000; }, nullptr},
        ValidationCase{"pixels50001", [](KWResizeOptions& o) { o.pixels = 50001; }, kSize},
        ValidationCase{"pixels0", [](KWResizeOptions& o) { o.pixels = 0; }, kSize},
        ValidationCase{"pixels0WithoutResizing", [](KWResizeOptions& o) { o.pixels = 0, o.resizeEnabled = false; }, nullptr},
        ValidationCase{"axis3", [](KWResizeOptions& o) { o.axis = 3; }, kSize},
        ValidationCase{"axisNegative", [](KWResizeOptions& o) { o.axis = -1; }, kSize},
        ValidationCase{"formatCase", [](KWResizeOptions& o) { o.format = "JPG"; }, "Choose a supported output format."},
        ValidationCase{"quality101", [](KWResizeOptions& o) { o.quality = 101; }, "Check the quality and numbering settings."},
        ValidationCase{"digits12", [](KWResizeOptions& o) { o.digits = 12; }, nullptr},
        ValidationCase{"digits13", [](KWResizeOptions& o) { o.digits = 13; }, "Check the quality and numbering settings."},
        ValidationCase{"badPrefixIgnoredWithoutRenaming", [](KWResizeOptions& o) { o.prefix = "a/b"; }, nullptr},
        ValidationCase{"prefixWithSlash", [](KWResizeOptions& o) { o.rename = true, o.prefix = "a/b"; }, kPrefix},
        ValidationCase{"prefixWithBackslash", [](KWResizeOptions& o) { o.rename = true, o.prefix = "a\\b"; }, kPrefix},
        ValidationCase{"prefixWithColon", [](KWResizeOptions& o) { o.rename = true, o.prefix = "a:b"; }, kPrefix},
        ValidationCase{"prefixWithTab", [](KWResizeOptions& o) { o.rename = true, o.prefix = "a\tb"; }, kPrefix},
        ValidationCase{"prefixWithDot", [](KWResizeOptions& o) { o.rename = true, o.prefix = ".hidden"; }, kPrefix},
        ValidationCase{"emptyPrefix", [](KWResizeOptions& o) { o.rename = true, o.prefix = ""; }, kPrefix},
        ValidationCase{"colourName", [](KWResizeOptions& o) { o.colorSpace = "srgb"; }, kColour},
        ValidationCase{"depth12", [](KWResizeOptions& o) { o.bitDepth = 12; }, kColour},
        ValidationCase{"mode3", [](KWResizeOptions& o) { o.destinationMode = 3; }, kColour},
        ValidationCase{"chosenModeWithoutFolder", [](KWResizeOptions& o) { o.destinationMode = 2; }, kFolder},
        ValidationCase{"relativeFolder", [](KWResizeOptions& o) { o.outputFolder = "tmp"; }, kFolder},
        ValidationCase{"deletedFolderInAnyMode",
                       [](KWResizeOptions& o) { o.destinationMode = 0, o.outputFolder = "/nonexistent/velmor"; }, kFolder},
        ValidationCase{"existingFolder", [](KWResizeOptions& o) { o.destinationMode = 2, o.outputFolder = "/tmp"; }, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
