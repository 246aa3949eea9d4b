/*
 * Checks how an export's number, file name, folder and pixel size are worked out from the options
 * and from what an output folder already holds. Most tests are tables of plain values passed to
 * functions that need no files. The sequence tests create small files in a scratch folder, because
 * there the names on disk are the input. An options object starts from its defaults, such as the
 * prefix "Photo_", and some tests keep changing the same one, so the order of their lines matters.
 */
#include "export/KWExportNaming.h"
#include "export/KWResizeOptions.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <unistd.h>

namespace {

// 18446744073709551615, which has 20 digits; that is also the widest padding expected below.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ExportNumbers, countDigitsAndParseDigitRuns) {
    // Zero still takes one digit, and both sides of each step to a further digit are covered.
    const std::pair<std::uint64_t, unsigned> digits[] = {{0, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {kMax, 20}};
    for (const auto& [n, d] : digits) EXPECT_EQ(KWNumberDigits(n), d) << n;

    std::uint64_t value = 7;
    EXPECT_TRUE(KWParseExportNumber("0042", value));
    EXPECT_EQ(value, 42u);
    // Twenty nines exceed 64 bits: the value stops at the maximum and the parse still succeeds.
    EXPECT_TRUE(KWParseExportNumber("99999999999999999999", value));
    EXPECT_EQ(value, kMax);
    EXPECT_TRUE(KWParseExportNumber("18446744073709551615", value));
    EXPECT_EQ(value, kMax);
    // Signs, spaces, letters and bytes outside ASCII are refused, even where a general number
    // parser might accept them. A refused text must leave the value alone, hence the 7 set before
    // each try.
    for (const char* bad : {"", " 1", "+1", "-1", "1a", "\xd9\xa1"}) {
        value = 7;
        EXPECT_FALSE(KWParseExportNumber(bad, value)) << bad;
        EXPECT_EQ(value, 7u);
    }
}

// The name becomes part of the test's name in gtest, so it must be unique in the table and made of
// letters and digits.
struct NameCase {
    const char* name;
    bool rename;
    // 0 derives the width from the counts; another value is a minimum width that longer numbers
    // may exceed.
    std::uint64_t digits;
    bool extraZero;
    std::uint64_t number, folderCount, photoCount;
    const char* expected;
};

class ExportNames : public testing::TestWithParam<NameCase> {};

TEST_P(ExportNames, padTheCounterWithoutEverCuttingIt) {
    const NameCase& c = GetParam();
    KWResizeOptions o;
    o.rename = c.rename;
    o.digits = c.digits;
    o.extraZero = c.extraZero;
    // With digits 0, a count of 120 gives a width of 3 and 7 becomes 007; extraZero makes that
    // 0007. With digits 2, 7 becomes 07, but 123 stays 123.
    EXPECT_EQ(KWExportName("/shoot/IMG_0042.CR3", o, c.number, c.folderCount, c.photoCount), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ExportNames,
    testing::Values(NameCase{"originalStem", false, 0, false, 7, 0, 1, "IMG_0042.jpg"},
                    NameCase{"widthOfTheFolder", true, 0, false, 7, 120, 120, "Photo_007.jpg"},
                    NameCase{"extraZero", true, 0, true, 7, 120, 120, "Photo_0007.jpg"},
                    NameCase{"fixedWidth", true, 2, false, 7, 120, 120, "Photo_07.jpg"},
                    NameCase{"fixedWidthGrows", true, 2, false, 123, 120, 120, "Photo_123.jpg"},
                    NameCase{"onePhoto", true, 0, false, 1, 0, 1, "Photo_1.jpg"},
                    NameCase{"largestNumber", true, 0, false, kMax, 0, 1, "Photo_18446744073709551615.jpg"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExportNames, paddingFollowsTheHighestNumberAndTheFolderCount) {
    KWResizeOptions o;
    EXPECT_EQ(KWPadding(o, 120, 7), 3u);
    o.extraZero = true;
    EXPECT_EQ(KWPadding(o, 120, 7), 4u);
    o.digits = 2;
    // extraZero is still set from above, yet the result is just the 5 digits of 12345: the number
    // outgrows the fixed width of 2.
    EXPECT_EQ(KWPadding(o, 120, 12345), 5u);
    EXPECT_EQ(KWBatchFolderCount({}), 0u);
    // The largest count among the folders is taken, not their sum.
    EXPECT_EQ(KWBatchFolderCount({{"/a", 3}, {"/b", 40}, {"/c", 2}}), 40u);
}

TEST(ExportFolders, followTheChosenFolderTheShootOrTheSourcesFolder) {
    KWResizeOptions o;
    o.destinationMode = 0;
    EXPECT_EQ(KWExportFolder("/shoots/Wedding/IMG_1.jpg", o), "/shoots/Wedding/output");
    o.destinationMode = 1;
    EXPECT_EQ(KWExportFolder("/shoots/Wedding/IMG_1.jpg", o), "/shoots/Wedding/Wedding Export");
    // From a "Wedding Originals" folder the export goes one level up, beside the originals and not
    // inside them, and takes the name of the shoot.
    EXPECT_EQ(KWExportFolder("/shoots/Wedding/Wedding Originals/IMG_1.CR3", o), "/shoots/Wedding/Wedding Export");
    o.social = true;
    EXPECT_EQ(KWExportFolder("/shoots/Wedding/IMG_1.jpg", o), "/shoots/Wedding/Wedding Social");
    // A photo directly under the root has no folder to name the export after, so there is no
    // result.
    EXPECT_FALSE(KWExportFolder("/IMG_1.jpg", o));
    o.destinationMode = 0;
    // A chosen folder wins over the mode and the social flag, which is still set here. Doubled
    // slashes, "." parts and the trailing slash are dropped.
    o.outputFolder = "/chosen//place/./";
    EXPECT_EQ(KWExportFolder("/shoots/Wedding/IMG_1.jpg", o), "/chosen/place");
    EXPECT_EQ(KWExportDirectory("/a/b/c.jpg", std::string()), "/a/b/output");
}

struct DimensionCase {
    const char* name;
    std::uint64_t w, h;
    // 0 measures the long edge, 1 the width and 2 the height.
    std::int64_t axis;
    std::uint64_t pixels;
    bool upscale, resize;
    double ew, eh;
};

class ExportSizes : public testing::TestWithParam<DimensionCase> {};

TEST_P(ExportSizes, scaleTheMeasuredEdge) {
    const DimensionCase& c = GetParam();
    KWResizeOptions o;
    o.axis = c.axis;
    o.pixels = c.pixels;
    o.allowUpscale = c.upscale;
    o.resizeEnabled = c.resize;
    // For the long edge, 6000 x 4000 at 2048 gives 4000 * 2048 / 6000 = 1365.33, so 1365. A side
    // never falls to zero for a real photo: 3 * 2 / 1000 is 0.006 and becomes 1. An empty source
    // stays 0 x 0.
    const KWExportSize size = KWResizeDimensions(c.w, c.h, o);
    EXPECT_EQ(size.width, c.ew);
    EXPECT_EQ(size.height, c.eh);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ExportSizes,
    testing::Values(DimensionCase{"longEdge", 6000, 4000, 0, 2048, false, true, 2048, 1365},
                    DimensionCase{"height", 6000, 4000, 2, 1000, false, true, 1500, 1000},
                    DimensionCase{"widthOfAPortrait", 4000, 6000, 1, 1000, false, true, 1000, 1500},
                    DimensionCase{"noEnlarging", 1000, 800, 0, 2048, false, true, 1000, 800},
                    DimensionCase{"enlarging", 1000, 800, 0, 2048, true, true, 2048, 1638},
                    DimensionCase{"thinSideKeepsOnePixel", 3, 1000, 0, 2, false, true, 1, 2},
                    DimensionCase{"resizeOff", 20000, 12000, 0, 0, false, false, 20000, 12000},
                    DimensionCase{"emptySource", 0, 100, 0, 2048, false, true, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// One byte is enough, as the sequence is read from file names and not from image data.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(ExportSequences, countOnlyNumberedOutputsOfThePrefix) {
    kw_test::TempFolder folder;
    for (const char* name : {"Photo_0012.jpg", "photo_0013.TIF", "Photo_0014_2.webp", "Photo_.jpg", "Photo_12a.jpg",
                             "Photo_0015_1.jpg", "Photo_0016_x.jpg", "Photo_1_2_3.jpg", "Photo_0017.heic", "Photo_0018",
                             "Other_0099.jpg"})
        touch(folder.path() + "/" + name);
    const KWExportSequence s = KWReadExportSequence(folder.path(), "Photo_");
    EXPECT_FALSE(s.error);
    // 14 comes from Photo_0014_2.webp: a "_2" added to a taken name still counts. The higher
    // numbers are passed over for a suffix of _1 or _x, the extension heic, no extension, or
    // another prefix.
    EXPECT_EQ(s.lastNumber, 14u);
    EXPECT_EQ(s.padding, 4u);
}

TEST(ExportSequences, reportFoldersThatCannotBeNumbered) {
    kw_test::TempFolder folder;
    const KWExportSequence missing = KWReadExportSequence(folder.path() + "/absent", "Photo_");
    // A folder that does not exist yet is no error; numbering just has nothing to continue.
    EXPECT_FALSE(missing.error);
    EXPECT_EQ(missing.lastNumber, 0u);
    EXPECT_EQ(missing.padding, 0u);

    // The link leads to a real folder and is refused all the same.
    ASSERT_EQ(::symlink(folder.path().c_str(), (folder.path() + "/link").c_str()), 0);
    EXPECT_EQ(KWReadExportSequence(folder.path() + "/link", "Photo_").error,
              "output must be a directory, not a link or file.");
    touch(folder.path() + "/file");
    EXPECT_EQ(KWReadExportSequence(folder.path() + "/file", "Photo_").error,
              "output must be a directory, not a link or file.");

    touch(folder.path() + "/Photo_" + std::string(25, '0') + "7.png");
    // The name has 26 digits, but the padding stops at 20, the width of the largest number.
    EXPECT_EQ(KWReadExportSequence(folder.path(), "Photo_").padding, 20u);
    // With the largest number taken there is no next one. This comes last because the file makes
    // later reads of this folder fail.
    touch(folder.path() + "/Photo_18446744073709551615.jpg");
    EXPECT_EQ(KWReadExportSequence(folder.path(), "Photo_").error, "No numbers remain after the existing output sequence.");
}

TEST(ExportSequences, readEachOutputFolderOnce) {
    kw_test::TempFolder folder;
    ::mkdir((folder.path() + "/output").c_str(), 0755);
    touch(folder.path() + "/output/Photo_3.jpg");
    KWResizeOptions o;
    const auto sequences = KWReadExportSequencesForOptions(
        {folder.path() + "/a.jpg", folder.path() + "/b.jpg", "/IMG.jpg"}, o);
    // a.jpg and b.jpg share one output folder and so one entry; the photo under the root adds the
    // second. The photos themselves do not exist here, only the output folder does.
    ASSERT_EQ(sequences.size(), 2u);
    EXPECT_EQ(sequences.at(folder.path() + "/output").lastNumber, 3u);
}

}  // namespace
