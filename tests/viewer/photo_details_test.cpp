/*
 * Checks the display strings made from a photo's Exif and TIFF dictionaries and the colour
 * histogram made from its pixels. Each string row pairs one dictionary with one expected entry.
 * The histogram tests build images in memory, pass them to KWHistogram and read the returned bytes
 * as four tables of 256 counts. A null image gives an empty record, while an image without visible
 * pixels gives a full record of zeros.
 */
#include "viewer/KWPhotoDetails.h"

#include "platform/imaging/Image.h"

#include "tests/viewer/viewer_test_files.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

using viewer_test::PrintTo;

using nlohmann::json;

std::string detail(const KWDetails& details, const std::string& key) {
    auto it = details.find(key);
    return it == details.end() ? "<none>" : it->second;
}

struct DetailCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores and wants no duplicates.
    const char* name;
    json properties;
    const char* key;
    const char* expected;  // "<none>" for an absent key
};

class PhotoDetailsRow : public testing::TestWithParam<DetailCase> {};

TEST_P(PhotoDetailsRow, formatsTheDisplayString) {
    const auto& c = GetParam();
    EXPECT_EQ(detail(KWPhotoDetails(c.properties), c.key), c.expected);
}

// The double braces matter: the inner pair starts with a string, so nlohmann::json builds an
// object with one key rather than an array.
json exif(json values) { return json{{"{Exif}", std::move(values)}}; }
json tiff(json values) { return json{{"{TIFF}", std::move(values)}}; }

// Exposures of 0.25 s and 0.004 s appear as fractions, but 0.3 s and longer as decimals. A bias of
// -0.04 rounds to zero and loses its sign. The make is left out when it, or its first word, begins
// the model, ignoring case: NIKON CORPORATION with NIKON Z 6 gives NIKON Z 6. The single letter of
// X Corp does not count, so X-T4 keeps its make. A date needs 19 characters: anything after them
// is cut, a shorter value gives way to the next field, and the digits are not checked.
INSTANTIATE_TEST_SUITE_P(
    Rows, PhotoDetailsRow,
    testing::Values(
        DetailCase{"shutterThirdIsTenths", exif({{"ExposureTime", 1.0 / 3}}), "shutter", "0.3 s"},
        DetailCase{"shutterQuarterIsFraction", exif({{"ExposureTime", 0.25}}), "shutter", "1/4 s"},
        DetailCase{"shutterExactlyPointThree", exif({{"ExposureTime", 0.3}}), "shutter", "0.3 s"},
        DetailCase{"shutterOneSecond", exif({{"ExposureTime", 1}}), "shutter", "1 s"},
        DetailCase{"shutterThirtySeconds", exif({{"ExposureTime", 30}}), "shutter", "30 s"},
        DetailCase{"shutterHalf", exif({{"ExposureTime", 0.5}}), "shutter", "0.5 s"},
        DetailCase{"shutterFast", exif({{"ExposureTime", 0.004}}), "shutter", "1/250 s"},
        DetailCase{"shutterZeroAbsent", exif({{"ExposureTime", 0}}), "shutter", "<none>"},
        DetailCase{"shutterNegativeAbsent", exif({{"ExposureTime", -2}}), "shutter", "<none>"},
        DetailCase{"shutterStringAbsent", exif({{"ExposureTime", "1/250"}}), "shutter", "<none>"},
        DetailCase{"biasTinyIsZero", exif({{"ExposureBiasValue", -0.04}}), "ev", "0.0 EV"},
        DetailCase{"biasStoredZero", exif({{"ExposureBiasValue", 0}}), "ev", "0.0 EV"},
        DetailCase{"biasNegative", exif({{"ExposureBiasValue", -1.3}}), "ev", "-1.3 EV"},
        DetailCase{"biasPositiveSigned", exif({{"ExposureBiasValue", 0.7}}), "ev", "+0.7 EV"},
        DetailCase{"biasAbsent", exif({{"FNumber", 2.8}}), "ev", "<none>"},
        DetailCase{"aperture", exif({{"FNumber", 2.8}}), "aperture", "\u0192/2.8"},
        DetailCase{"apertureWhole", exif({{"FNumber", 8}}), "aperture", "\u0192/8"},
        DetailCase{"focal", exif({{"FocalLength", 23.5}}), "focal", "23.5 mm"},
        DetailCase{"isoFromArray", exif({{"ISOSpeedRatings", {400, 0}}}), "iso", "400"},
        DetailCase{"isoZeroAbsent", exif({{"ISOSpeedRatings", {0}}}), "iso", "<none>"},
        DetailCase{"isoPlainNumber", exif({{"ISOSpeedRatings", 100}}), "iso", "100"},
        DetailCase{"lensAsStored", exif({{"LensModel", " RF24-70mm F2.8 "}}), "lens", " RF24-70mm F2.8 "},
        DetailCase{"lensEmptyAbsent", exif({{"LensModel", ""}}), "lens", "<none>"},
        DetailCase{"cameraMakePrefixOfModel", tiff({{"Make", "Canon"}, {"Model", "Canon EOS R5"}}),
                   "camera", "Canon EOS R5"},
        DetailCase{"cameraFirstWordOfMake",
                   tiff({{"Make", "NIKON CORPORATION"}, {"Model", "NIKON Z 6"}}), "camera", "NIKON Z 6"},
        DetailCase{"cameraMakeAndModel", tiff({{"Make", "FUJIFILM"}, {"Model", "X-T4"}}), "camera",
                   "FUJIFILM X-T4"},
        DetailCase{"cameraMakeTrimmedWithoutModel", tiff({{"Make", "  SONY \n"}}), "camera", "SONY"},
        DetailCase{"cameraOneLetterWordNotAPrefix", tiff({{"Make", "X Corp"}, {"Model", "X-T4"}}),
                   "camera", "X Corp X-T4"},
        DetailCase{"cameraCaseInsensitivePrefix", tiff({{"Make", "SONY"}, {"Model", "sony a7"}}),
                   "camera", "sony a7"},
        DetailCase{"cameraModelOnly", tiff({{"Make", 12}, {"Model", "E-M1"}}), "camera", "E-M1"},
        DetailCase{"cameraBlankAbsent", tiff({{"Make", "  "}, {"Model", "\n"}}), "camera", "<none>"},
        DetailCase{"dateDropsSubseconds", exif({{"DateTimeOriginal", "2024:05:01 12:34:56.120"}}),
                   "date", "2024-05-01 \u00B7 12:34:56"},
        DetailCase{"dateShortOriginalPassedOver",
                   exif({{"DateTimeOriginal", "2024:05:01 12:34:5"},
                         {"DateTimeDigitized", "2023:01:02 03:04:05"}}),
                   "date", "2023-01-02 \u00B7 03:04:05"},
        DetailCase{"dateFromTiff",
                   json{{"{TIFF}", {{"DateTime", "2020:12:31 23:59:59"}}}, {"{Exif}", json::object()}},
                   "date", "2020-12-31 \u00B7 23:59:59"},
        DetailCase{"dateNotValidated", exif({{"DateTimeOriginal", "    :  :     :  :  "}}), "date",
                   "    -  -   \u00B7   :  :  "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PhotoDetails, missingDictionariesGiveAnEmptyResult) {
    // Null, an empty object and entries of the wrong type all give no details, and none may throw.
    EXPECT_TRUE(KWPhotoDetails(json()).empty());
    EXPECT_TRUE(KWPhotoDetails(json::object()).empty());
    EXPECT_TRUE(KWPhotoDetails(json{{"{Exif}", "not a dictionary"}, {"{TIFF}", 3}}).empty());
}

// ------------------------------------------------------------------------------------

struct Counts {
    std::uint32_t red[256], green[256], blue[256], luma[256];
};

Counts counts_of(const KWHistogramData& record) {
    Counts counts;
    // ASSERT_EQ cannot be used in a function that returns a value, so a wrong size is recorded as
    // a failure and the copy below is bounded by the shorter length.
    EXPECT_EQ(record.size(), sizeof counts);
    std::memcpy(&counts, record.data(), std::min(record.size(), sizeof counts));
    return counts;
}

kw::imaging::Image filled(int width, int height, QColor colour,
                          QImage::Format format = QImage::Format_RGBA8888) {
    kw::imaging::Image image;
    image.pixels = QImage(width, height, format);
    image.pixels.fill(colour);
    return image;
}

// The 64-bit start value makes accumulate add in 64 bits; a plain 0 would make the running sum an
// int.
std::uint64_t total(const std::uint32_t (&array)[256]) {
    return std::accumulate(std::begin(array), std::end(array), std::uint64_t(0));
}

struct SizeCase {
    const char* name;
    int width, height;
    std::uint64_t counted;
};

class HistogramWorkingSize : public testing::TestWithParam<SizeCase> {};

TEST_P(HistogramWorkingSize, countsAtMost384PixelsOnTheLongSide) {
    const auto& c = GetParam();
    const Counts counts = counts_of(KWHistogram(filled(c.width, c.height, Qt::white)));
    EXPECT_EQ(total(counts.red), c.counted);
    EXPECT_EQ(total(counts.luma), c.counted);
    EXPECT_EQ(counts.red[255], c.counted);
}

// The longer side is reduced to 384 and the other in proportion, but to no less than one: 1000 x 1
// becomes 384 x 1, 6000 x 4000 becomes 384 x 256, and 3 x 768 becomes 2 x 384 because 1.5 rounds
// up. 100 x 50 is already small enough, so all 5000 pixels count.
INSTANTIATE_TEST_SUITE_P(Sizes, HistogramWorkingSize,
                         testing::Values(SizeCase{"wideStrip", 1000, 1, 384},
                                         SizeCase{"smallKeepsItsSize", 100, 50, 5000},
                                         SizeCase{"largeReduced", 6000, 4000, 384 * 256},
                                         SizeCase{"halfPixelRoundsUp", 3, 768, 2 * 384}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Histogram, opaqueRedCountsInRec709Luminance) {
    const Counts counts = counts_of(KWHistogram(filled(2, 2, QColor(255, 0, 0))));
    EXPECT_EQ(counts.red[255], 4u);
    EXPECT_EQ(counts.green[0], 4u);
    EXPECT_EQ(counts.blue[0], 4u);
    // 0.2126 x 255 is 54.2, so pure red falls into luminance bin 54.
    EXPECT_EQ(counts.luma[54], 4u);
}

// Every level of each channel, in many combinations: the luminance bin is the Rec. 709
// weighted sum rounded half away from zero.
TEST(Histogram, binsEveryOpaqueColourByItsRoundedLuminance) {
    kw::imaging::Image image;
    image.pixels = QImage(256, 256, QImage::Format_RGBA8888);
    // Zeroed by the braces, since the loop only increments.
    Counts expected{};
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Blue mixes both coordinates; as 7 is odd, each row still passes through all 256 blue
            // levels. At 256 pixels a side the image stays below 384 and is counted without
            // scaling.
            const int r = x, g = y, b = (x * 7 + y * 13) % 256;
            std::uint8_t* p = image.pixels.scanLine(y) + x * 4;
            p[0] = std::uint8_t(r), p[1] = std::uint8_t(g), p[2] = std::uint8_t(b), p[3] = 255;
            ++expected.red[r];
            ++expected.green[g];
            ++expected.blue[b];
            // The weights sum to 1, so white gives 255; the cap keeps the index inside the table.
            // It is written 255L because lround returns a long and std::min needs equal types.
            ++expected.luma[std::min(255L, std::lround(0.2126 * r + 0.7152 * g + 0.0722 * b))];
        }
    const Counts counts = counts_of(KWHistogram(image));
    EXPECT_TRUE(std::equal(std::begin(counts.luma), std::end(counts.luma), std::begin(expected.luma)));
    EXPECT_TRUE(std::equal(std::begin(counts.blue), std::end(counts.blue), std::begin(expected.blue)));
}

TEST(Histogram, fullyTransparentImageCountsNothingButExists) {
    const KWHistogramData record = KWHistogram(filled(8, 8, Qt::transparent));
    ASSERT_EQ(record.size(), KWHistogramBytes);
    EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(Histogram, halfTransparentPixelsAreUnpremultiplied) {
    // Premultiplied (64, 32, 0, 128) is the straight colour (127, 63, 0).
    kw::imaging::Image image;
    image.pixels = QImage(1, 1, QImage::Format_RGBA8888_Premultiplied);
    std::uint8_t* p = image.pixels.scanLine(0);
    // 64 x 255 / 128 is 127.5 and 32 x 255 / 128 is 63.75; the expected 127 and 63 show that the
    // quotient is cut off, not rounded.
    p[0] = 64, p[1] = 32, p[2] = 0, p[3] = 128;
    const Counts counts = counts_of(KWHistogram(image));
    EXPECT_EQ(counts.red[127], 1u);
    EXPECT_EQ(counts.green[63], 1u);
    EXPECT_EQ(counts.blue[0], 1u);
}

TEST(Histogram, sixteenBitImagesAreCountedInEightBits) {
    // Full 16-bit white, 65535, lands in bin 255, once for each of the 16 pixels.
    const Counts counts = counts_of(KWHistogram(filled(4, 4, Qt::white, QImage::Format_RGBA64)));
    EXPECT_EQ(counts.luma[255], 16u);
}

TEST(Histogram, nullImageHasNoHistogram) { EXPECT_TRUE(KWHistogram(kw::imaging::Image()).empty()); }

}  // namespace
