/*
 * Checks the text shown for a file's name, type, size, dimensions and profile. KWFileDetails gets
 * a path and a JSON dictionary of image properties. The files written here hold nothing but zero
 * bytes, so depth, dimensions and profile can come from the dictionary alone, while the size comes
 * from the file on disk. The byte formatter has a table of its own, and a second table runs the
 * type and profile rules.
 */
#include "viewer/KWFileDetails.h"

#include "viewer_test_files.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using viewer_test::PrintTo;

using nlohmann::json;
using namespace viewer_test;

struct BytesCase {
    const char* name;
    std::uint64_t bytes;
    const char* text;
};

class FormatFileBytes : public testing::TestWithParam<BytesCase> {};

TEST_P(FormatFileBytes, writesDecimalUnits) {
    EXPECT_EQ(KWFormatFileBytes(GetParam().bytes), GetParam().text);
}

// The unit is chosen after rounding: 999,600 bytes are 999.6 KB, which would round to 1000 KB, so
// the text moves up to 1 MB. KB has no decimals (1499 gives 1, 1500 gives 2), MB has one and GB
// two, and a trailing zero is dropped. The unsigned 64-bit maximum is about 18.4 EB but is clamped
// to the signed one, 9.22 EB.
INSTANTIATE_TEST_SUITE_P(
    Counts, FormatFileBytes,
    testing::Values(BytesCase{"zeroInDigits", 0, "0 bytes"}, BytesCase{"oneByte", 1, "1 byte"},
                    BytesCase{"underAKilobyte", 999, "999 bytes"},
                    BytesCase{"kilobyteWithoutDecimals", 1499, "1 KB"},
                    BytesCase{"kilobytesRounded", 1500, "2 KB"},
                    BytesCase{"roundsUpIntoMegabytes", 999'600, "1 MB"},
                    BytesCase{"megabyteOneDecimal", 1'234'567, "1.2 MB"},
                    BytesCase{"trailingZeroDropped", 25'000'000, "25 MB"},
                    BytesCase{"gigabyteTwoDecimals", 1'234'567'890, "1.23 GB"},
                    BytesCase{"terabytes", 4'500'000'000'000, "4.5 TB"},
                    BytesCase{"clampedToSignedMaximum", std::numeric_limits<std::uint64_t>::max(),
                              "9.22 EB"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string value(const KWDetails& details, const char* key) {
    auto it = details.find(key);
    return it == details.end() ? "<none>" : it->second;
}

class FileDetails : public testing::Test {
protected:
    TempFolder folder;
};

TEST_F(FileDetails, portraitOrientationSwapsTheDimensions) {
    const std::string path = folder.write("IMG_1.jpg", Bytes(2600, 0));
    // Orientation 6 is a quarter turn in Exif, so 6000 x 4000 is reported as 4000 x 6000. The
    // pixel count does not change: 24,000,000 pixels are 24.0 MP.
    const KWDetails details = KWFileDetails(
        path, {{"PixelWidth", 6000}, {"PixelHeight", 4000}, {"Orientation", 6}, {"Depth", 8}});
    EXPECT_EQ(value(details, "filename"), "IMG_1.jpg");
    EXPECT_EQ(value(details, "filetype"), "JPG \u00B7 8 bit");
    EXPECT_EQ(value(details, "filesize"), "3 KB");
    EXPECT_EQ(value(details, "dimensions"), "4000 \u00D7 6000 \u00B7 24.0 MP");
    EXPECT_EQ(value(details, "profile"), "Not specified");
}

struct TypeCase {
    const char* name;
    const char* file;
    json properties;
    const char* filetype;
    const char* profile;
};

class FileTypeAndProfile : public testing::TestWithParam<TypeCase> {
protected:
    TempFolder folder;
};

TEST_P(FileTypeAndProfile, describesTheFile) {
    const auto& c = GetParam();
    const KWDetails details = KWFileDetails(folder.write(c.file, Bytes(10, 0)), c.properties);
    EXPECT_EQ(value(details, "filetype"), c.filetype);
    EXPECT_EQ(value(details, "profile"), c.profile);
}

// A RAW extension overrides the dictionary: the CR3 row shows neither its 16 bit nor the sRGB
// name. For the other files a ProfileName is shown as it stands, and an empty or absent one falls
// back to the Exif ColorSpace, where 1 is sRGB, 2 is Adobe RGB and 65535 leaves the profile
// unspecified.
INSTANTIATE_TEST_SUITE_P(
    Files, FileTypeAndProfile,
    testing::Values(
        TypeCase{"sixteenBitTiff", "scan.tif", {{"Depth", 16}}, "TIF \u00B7 16 bit", "Not specified"},
        TypeCase{"pngWithoutDepth", "a.png", json::object(), "PNG", "Not specified"},
        TypeCase{"rawNamesItsType", "IMG_2.cr3", {{"Depth", 16}, {"ProfileName", "sRGB"}},
                 "CR3 (RAW)", "RAW"},
        TypeCase{"profileName", "a.jpg", {{"ProfileName", "Display P3"}}, "JPG", "Display P3"},
        TypeCase{"exifAdobeRgb", "a.jpg", {{"{Exif}", {{"ColorSpace", 2}}}}, "JPG", "Adobe RGB (1998)"},
        TypeCase{"exifSrgb", "a.jpg", {{"ProfileName", ""}, {"{Exif}", {{"ColorSpace", 1}}}}, "JPG", "sRGB"},
        TypeCase{"exifUncalibrated", "a.jpg", {{"{Exif}", {{"ColorSpace", 65535}}}}, "JPG",
                 "Not specified"},
        TypeCase{"noExtension", "README", json::object(), "", "Not specified"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileDetails, unreadableFileAndMissingSizeHaveTheirPlaceholders) {
    // Nothing is written at this path, so the size is unknown while the name still comes from the
    // path. A width without a height is not enough for dimensions.
    const KWDetails details = KWFileDetails(folder.path() + "/gone.jpg", {{"PixelWidth", 100}});
    EXPECT_EQ(value(details, "filename"), "gone.jpg");
    EXPECT_EQ(value(details, "filesize"), "Unknown");
    EXPECT_EQ(value(details, "dimensions"), "Resolution unknown");
}

}  // namespace
