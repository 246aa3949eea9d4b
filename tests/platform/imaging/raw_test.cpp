/*
 * Checks RAW development on small DNG files written at test time. The ATinyDng tests share a
 * fixture that writes a DNG before each body runs; they develop it with developRaw or open it
 * through ImageSource, then compare size, pixel format, profile and metadata. Two further tests
 * cover a DNG with an embedded JPEG preview and input that cannot be developed. Results are
 * asserted to be present before they are read, so a failure ends the test with its message.
 */
#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/RawDevelop.h"

#include "tests/platform/imaging/codec_writers.h"
#include "tests/platform/imaging/dng_writer.h"
#include "tests/platform/imaging/test_support.h"

#include <gtest/gtest.h>

namespace kw::imaging {
namespace {

namespace p = property;

// GoogleTest builds a new fixture object for each test, so every test gets its own folder and its
// own default DNG without a preview.
class ATinyDng : public testing::Test {
protected:
    void SetUp() override {
        path = dir.file("tiny.dng");
        // writeDng reports success as an empty string. A fatal assertion in SetUp keeps the test
        // body from running, so no body sees a path without a valid file behind it.
        const std::string failure = test::writeDng(path, options);
        ASSERT_EQ(failure, "");
    }
    test::TempDir dir;
    test::DngOptions options;
    std::string path;
};

TEST_F(ATinyDng, developsToAGreyPictureOfItsSize) {
    auto image = developRaw(path);
    ASSERT_TRUE(image) << image.error().message;
    // No options are passed, so these lines pin the defaults: 16 bits per channel, full size and
    // sRGB.
    EXPECT_EQ(image->pixels.format(), QImage::Format_RGBA64);
    EXPECT_EQ(image->pixels.size(), QSize(64, 64));
    EXPECT_EQ(image->profileName, "sRGB IEC61966-2.1");
    EXPECT_EQ(image->icc, iccProfile(ColourSpace::SRGB));
    // The scene is grey: white balance from AsShotNeutral must cancel the sensor's tint, and
    // the right half is brighter than the left.
    const QColor dark = image->pixels.pixelColor(16, 32), light = image->pixels.pixelColor(48, 32);
    // The samples at x = 16 and x = 48 sit in the middle of the two 32-pixel halves, away from the
    // edge where demosaicing mixes both sides. QColor gives 8-bit values here even though the
    // image holds 16 bits, so 12 means 12 of 255 levels.
    for (const QColor& c : {dark, light}) {
        EXPECT_NEAR(c.red(), c.green(), 12);
        EXPECT_NEAR(c.blue(), c.green(), 12);
        EXPECT_EQ(c.alpha(), 255);
    }
    EXPECT_GT(light.green(), dark.green() + 40);
}

TEST_F(ATinyDng, developsAtHalfSizeAndInEightBits) {
    RawDevelopOptions develop;
    // Half size turns the 64 x 64 sensor area into 32 x 32; depth and output space are changed in
    // the same run.
    develop.scale = RawScale::Half;
    develop.depth = RawDepth::Eight;
    develop.output = ColourSpace::DisplayP3;
    auto image = developRaw(path, develop);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->pixels.size(), QSize(32, 32));
    EXPECT_EQ(image->pixels.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(image->profileName, "Display P3");
}

TEST_F(ATinyDng, isARawSourceWithCameraMetadata) {
    auto source = ImageSource::fromPath(path);
    ASSERT_TRUE(source) << source.error().message;
    EXPECT_EQ(source->format(), Format::Raw);
    EXPECT_EQ(source->typeIdentifier(), "com.adobe.raw-image");
    const nlohmann::json& props = source->properties(0);
    // Make and Model sit in the nested TIFF dictionary, while the size and depth keys are at the
    // top level.
    EXPECT_EQ(props[p::TIFFDictionary][p::tiff::Make], "Velmor");
    EXPECT_EQ(props[p::TIFFDictionary][p::tiff::Model], "Test Body");
    EXPECT_EQ(props[p::PixelWidth], 64);
    EXPECT_EQ(props[p::PixelHeight], 64);
    EXPECT_EQ(props[p::Depth], 16);
    // readRawInfo is a second way to the same facts and must agree with the properties on the
    // width.
    auto info = readRawInfo(path);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->width, 64);
    EXPECT_EQ(info->orientation, 1);
}

TEST_F(ATinyDng, withoutPreviewHasNoStoredThumbnailButCanBeDeveloped) {
    auto source = ImageSource::fromPath(path);
    ASSERT_TRUE(source);
    // One options object serves both calls, so the bound of 16 also holds for the developed
    // thumbnail: 64 x 64 becomes 16 x 16.
    ThumbnailOptions options;
    options.maxPixelSize = 16;
    options.source = ThumbnailSource::EmbeddedOnly;
    auto stored = source->thumbnail(0, options);
    ASSERT_FALSE(stored);
    EXPECT_EQ(errorCode(stored.error()), ImageError::NoThumbnail);
    // Without a preview both routes, thumbnail and rawPreview, must report the absence instead of
    // quietly developing the sensor data.
    EXPECT_FALSE(source->rawPreview());
    options.source = ThumbnailSource::FromImageAlways;
    auto developed = source->thumbnail(0, options);
    ASSERT_TRUE(developed) << developed.error().message;
    EXPECT_EQ(developed->pixels.size(), QSize(16, 16));
}

TEST_F(ATinyDng, cancelledDevelopmentFails) {
    RawDevelopOptions develop;
    // The callback says yes from the first time it is asked. The error code matters, as it tells a
    // cancelled run from a file that could not be read.
    develop.cancelled = [] { return true; };
    auto image = developRaw(path, develop);
    ASSERT_FALSE(image);
    EXPECT_EQ(errorCode(image.error()), ImageError::Cancelled);
}

TEST(ADngWithPreview, givesThePreviewAsItsStoredThumbnail) {
    test::TempDir dir;
    test::DngOptions options;
    // The preview is green and 48 x 32 while the sensor picture is grey and 64 x 64, so both
    // colour and size show which of the two came back.
    const QByteArray preview = test::encodeJpeg(test::solid(48, 32, Qt::green), 90, TJSAMP_420);
    options.previewJpeg = preview.toStdString();
    options.previewWidth = 48;
    options.previewHeight = 32;
    const std::string path = dir.file("preview.dng");
    ASSERT_EQ(test::writeDng(path, options), "");
    auto source = ImageSource::fromPath(path);
    ASSERT_TRUE(source);
    auto bytes = source->rawPreview();
    ASSERT_TRUE(bytes) << bytes.error().message;
    // FF D8 is the JPEG start marker: rawPreview hands out the encoded bytes, not decoded pixels.
    EXPECT_TRUE(bytes->startsWith("\xFF\xD8"));
    ThumbnailOptions thumb;
    thumb.source = ThumbnailSource::EmbeddedOnly;
    auto image = source->thumbnail(0, thumb);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->pixels.size(), QSize(48, 32));
    EXPECT_GT(image->pixels.pixelColor(24, 16).green(), 200);
    // An embedded preview must not stand in for the sensor data when development is asked for.
    auto developed = developRaw(path);
    ASSERT_TRUE(developed) << developed.error().message;
    EXPECT_EQ(developed->pixels.size(), QSize(64, 64));
}

TEST(ARawLibRawCannotRead, failsWithoutCrashing) {
    test::TempDir dir;
    // TIFF-structured with a RAW name but no sensor data.
    ASSERT_TRUE(test::writeTiff(dir.file("x.arw"), test::gradient(8, 8), {}));
    // Only failure is required here, not a certain error code; the code is pinned for the plain
    // garbage below, which goes in as bytes instead of a path.
    auto image = developRaw(dir.file("x.arw"));
    EXPECT_FALSE(image);
    auto garbage = developRaw(QByteArray(1000, 'x'));
    ASSERT_FALSE(garbage);
    EXPECT_EQ(errorCode(garbage.error()), ImageError::Unsupported);
}

}  // namespace
}  // namespace kw::imaging
