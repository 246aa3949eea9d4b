/*
 * Checks thumbnails made from JPEG files, the choice between stored and computed ones, and
 * decoding of files that are cut off or cancelled. Fixtures are encoded in memory, some with an
 * Exif block for orientation or a small embedded picture, and opened with ImageSource::fromBytes.
 * The options then select the source, the bound and the strictness, and the tests compare sizes,
 * telling colours and error codes. One TIFF is put together byte by byte because its layout
 * decides what a cut removes.
 */
#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/Orientation.h"

#include "tests/platform/imaging/codec_writers.h"
#include "tests/platform/imaging/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace kw::imaging {
namespace {

namespace p = property;

// An orientation of 0 means the file gets no Exif block at all, and a maxPixelSize of 0 means no
// bound.
struct ThumbRow {
    const char* name;
    QSize stored;
    int orientation;
    int maxPixelSize;
    ThumbnailTransform transform;
    QSize expected;
};

class AJpegThumbnail : public testing::TestWithParam<ThumbRow> {};

// Reduced decodes (1/2, 1/4, 1/8 by DCT scaling) must still end at exactly the bounded
// size, and with the transform the bound applies to the upright image.
TEST_P(AJpegThumbnail, hasTheBoundedSize) {
    const ThumbRow& row = GetParam();
    // The tag is written as a 16-bit value, the type Exif defines for Orientation.
    const QByteArray exif = row.orientation
        ? test::exifBlock([&](Exiv2::ExifData& d) { d["Exif.Image.Orientation"] = uint16_t(row.orientation); })
        : QByteArray();
    auto source = ImageSource::fromBytes(
        test::encodeJpeg(test::gradient(row.stored.width(), row.stored.height()), 90, TJSAMP_420, exif));
    ASSERT_TRUE(source);
    ThumbnailOptions options;
    options.maxPixelSize = row.maxPixelSize;
    // Forces the main image to be decoded, which is the road under test.
    options.source = ThumbnailSource::FromImageAlways;
    options.transform = row.transform;
    auto thumb = source->thumbnail(0, options);
    ASSERT_TRUE(thumb) << thumb.error().message;
    EXPECT_EQ(thumb->pixels.size(), row.expected);
    EXPECT_EQ(thumb->pixels.format(), QImage::Format_RGBA8888_Premultiplied);
}

// 2400 / 8 = 300 and 2400 / 4 = 600 can be met by a reduced decode alone, while 1001 x 751 at half
// scale still has to be brought to 500 x 375. Orientation 6 is a quarter turn: 1200 x 800 stands
// upright as 800 x 1200, and bounding that to 300 gives 200 x 300. Without the transform the
// stored shape stays and gives 300 x 200.
INSTANTIATE_TEST_SUITE_P(
    Sizes, AJpegThumbnail,
    testing::Values(ThumbRow{"eighthScale", {2400, 1600}, 0, 300, ThumbnailTransform::None, {300, 200}},
                    ThumbRow{"quarterScale", {2400, 1600}, 0, 600, ThumbnailTransform::None, {600, 400}},
                    ThumbRow{"halfScale", {1001, 751}, 0, 500, ThumbnailTransform::None, {500, 375}},
                    ThumbRow{"noScaleJustArea", {700, 500}, 0, 640, ThumbnailTransform::None, {640, 457}},
                    ThumbRow{"neverEnlarged", {200, 100}, 0, 640, ThumbnailTransform::None, {200, 100}},
                    ThumbRow{"unbounded", {200, 100}, 0, 0, ThumbnailTransform::None, {200, 100}},
                    ThumbRow{"portraitUpright", {1200, 800}, 6, 300, ThumbnailTransform::ApplyOrientation, {200, 300}},
                    ThumbRow{"portraitStored", {1200, 800}, 6, 300, ThumbnailTransform::None, {300, 200}}),
    [](const auto& info) { return std::string(info.param.name); });

// A reduced decode is a faster road to nearly the same picture as the full one.
TEST(AJpegThumbnail, fromADctScaledDecodeLooksLikeTheFullDecode) {
    const QImage original = test::gradient(1600, 1200);
    auto source = ImageSource::fromBytes(test::encodeJpeg(original, 92));
    ASSERT_TRUE(source);
    ThumbnailOptions options;
    // 1600 / 200 = 8, so the smallest DCT scale is enough for this size.
    options.maxPixelSize = 200;
    options.source = ThumbnailSource::FromImageAlways;
    auto thumb = source->thumbnail(0, options);
    ASSERT_TRUE(thumb);
    // The expected picture comes from the original, not from a full decode, so the 12 levels cover
    // both the JPEG loss and the difference between the two scaling filters.
    const QImage expected = original.scaled(thumb->pixels.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LE(test::maxDifference(thumb->pixels, expected), 12);
}

class AStoredThumbnail : public testing::Test {
protected:
    // A blue 640 x 480 photo carrying a red 160 x 120 Exif thumbnail.
    QByteArray photoWithExifThumbnail() {
        const QByteArray red = test::encodeJpeg(test::solid(160, 120, Qt::red), 80);
        const QByteArray exif = test::exifBlock([&](Exiv2::ExifData& d) {
            d["Exif.Image.Make"] = "Velmor";
            // The thumbnail is added to the same Exif data that becomes the block. The callback
            // reads red by reference, and red lives until the function returns.
            Exiv2::ExifThumb thumb(d);
            thumb.setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(red.constData()), static_cast<long>(red.size()));
        });
        return test::encodeJpeg(test::solid(640, 480, Qt::blue), 90, TJSAMP_444, exif);
    }
};

TEST_F(AStoredThumbnail, isUsedOnlyWhenAllowed) {
    auto source = ImageSource::fromBytes(photoWithExifThumbnail());
    ASSERT_TRUE(source);
    ThumbnailOptions options;
    // The bound lies between the stored 160 and the full 640, so the two sources give different
    // sizes. The three policies below run on one source, which also shows that a call leaves
    // nothing behind that changes the next one.
    options.maxPixelSize = 320;

    options.source = ThumbnailSource::FromImageIfAbsent;
    auto ifAbsent = source->thumbnail(0, options);
    ASSERT_TRUE(ifAbsent) << ifAbsent.error().message;
    EXPECT_EQ(ifAbsent->pixels.size(), QSize(160, 120));  // used as it is, not enlarged
    EXPECT_GT(ifAbsent->pixels.pixelColor(80, 60).red(), 200);

    options.source = ThumbnailSource::EmbeddedOnly;
    auto embedded = source->thumbnail(0, options);
    ASSERT_TRUE(embedded);
    EXPECT_EQ(embedded->pixels.size(), QSize(160, 120));

    // Now the stored thumbnail is passed over: 640 x 480 bounded to 320 gives 320 x 240, and the
    // colour is blue instead of red.
    options.source = ThumbnailSource::FromImageAlways;
    auto always = source->thumbnail(0, options);
    ASSERT_TRUE(always);
    EXPECT_EQ(always->pixels.size(), QSize(320, 240));
    EXPECT_GT(always->pixels.pixelColor(80, 60).blue(), 200);
}

TEST_F(AStoredThumbnail, missingFailsOnlyWhenNothingElseIsAllowed) {
    auto source = ImageSource::fromBytes(test::encodeJpeg(test::gradient(300, 200)));
    ASSERT_TRUE(source);
    ThumbnailOptions options;
    options.maxPixelSize = 100;
    // The photo has no thumbnail, so the strict policy must fail with its own error code, while
    // the next one falls back to the image: 200 * 100 / 300 = 66.7, so 67 rows.
    options.source = ThumbnailSource::EmbeddedOnly;
    auto none = source->thumbnail(0, options);
    ASSERT_FALSE(none);
    EXPECT_EQ(errorCode(none.error()), ImageError::NoThumbnail);
    options.source = ThumbnailSource::FromImageIfAbsent;
    auto made = source->thumbnail(0, options);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->pixels.size(), QSize(100, 67));
}

// An uncompressed RGB TIFF with its directory first and one strip per row, as cameras and
// scanners write them, so that cutting the file loses rows and not the directory.
QByteArray tiffWithDirectoryFirst(const QImage& image) {
    // The image needs at least two rows: the strip tables are referred to by offset, and TIFF
    // keeps a single 32-bit value in the entry itself.
    const std::uint32_t w = static_cast<std::uint32_t>(image.width()), h = static_cast<std::uint32_t>(image.height());
    QByteArray b;
    // Writes the low byte first, so 0x0102 becomes 02 01. This has to agree with the II byte order
    // mark in the header.
    auto u16 = [&](unsigned v) {
        b.append(static_cast<char>(v & 0xFF));
        b.append(static_cast<char>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const unsigned entries = 10;
    // The header takes 8 bytes, the entry count 2, each entry 12 and the link to the next
    // directory 4, so the tables start at 8 + 2 + 120 + 4 = 134. For 256 rows the counts follow at
    // 1158, the bit depths at 2182 and the pixels at 2188. The writes below must keep exactly this
    // order and these sizes.
    const std::uint32_t ifdEnd = 8 + 2 + entries * 12 + 4;
    const std::uint32_t offsetsAt = ifdEnd, countsAt = ifdEnd + 4 * h, bitsAt = countsAt + 4 * h;
    const std::uint32_t dataAt = bitsAt + 6;
    // The length is given because the mark ends in a zero byte, which a plain C string would drop,
    // shifting everything after it.
    b += QByteArray("II*\0", 4);
    u32(8);
    u16(entries);
    // An entry is always 12 bytes. Its last field holds the value itself when that fits into 4
    // bytes and otherwise an offset into the file.
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    };
    // TIFF wants the tags in ascending order, and their number must stay equal to entries, which
    // also fixes all offsets.
    entry(256, 4, 1, w);
    entry(257, 4, 1, h);
    // Three 16-bit values need 6 bytes, too many for the field, so it points to bitsAt.
    entry(258, 3, 3, bitsAt);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, h, offsetsAt);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, 1);
    entry(279, 4, h, countsAt);
    entry(284, 3, 1, 1);
    // A zero link ends the chain: there is only one directory.
    u32(0);
    // Each row is a strip of its own. At a width of 256 a strip has 768 bytes, so row 1 starts at
    // 2188 + 768 = 2956.
    for (std::uint32_t y = 0; y < h; ++y) u32(dataAt + y * w * 3);
    for (std::uint32_t y = 0; y < h; ++y) u32(w * 3);
    u16(8);
    u16(8);
    u16(8);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            b.append(static_cast<char>(qRed(p)));
            b.append(static_cast<char>(qGreen(p)));
            b.append(static_cast<char>(qBlue(p)));
        }
    return b;
}

// Viewer and thumbnails show what decoded; export refuses a cut file.
TEST(ATruncatedFile, decodesWhatItCanWhenLenientAndFailsWhenStrict) {
    struct Cut {
        const char* name;
        QByteArray bytes;
    };
    const QImage original = test::gradient(256, 256);
    const QByteArray jpeg = test::encodeJpeg(original, 90);
    const QByteArray png = test::encodePng(original);
    // The TIFF is 2188 + 196608 = 198796 bytes long and is cut to 119277. That keeps the directory
    // and 152 whole rows of 256.
    const QByteArray tiff = tiffWithDirectoryFirst(original);
    const QByteArray webp = test::encodeWebP(original, false, 95);
    const Cut cuts[] = {{"jpeg", jpeg.left(jpeg.size() * 6 / 10)},
                        {"png", png.left(png.size() * 6 / 10)},
                        {"tiff", tiff.left(tiff.size() * 6 / 10)},
                        {"webp", webp.left(webp.size() * 6 / 10)}};
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        auto source = ImageSource::fromBytes(cut.bytes);
        // Opening must succeed even for a cut file; it is decode that finds out and decides.
        ASSERT_TRUE(source);
        auto lenient = source->decode(0);
        ASSERT_TRUE(lenient) << lenient.error().message;
        EXPECT_EQ(lenient->completeness, Completeness::Truncated);
        // The size stays that of the whole picture, although part of its rows is missing.
        EXPECT_EQ(lenient->pixels.size(), original.size());
        // The top rows are there.
        EXPECT_LE(std::abs(lenient->pixels.pixelColor(128, 2).red() - qRed(original.pixel(128, 2))), 12);

        DecodeOptions strict;
        // The same source and the same bytes, only stricter: now the missing data is an error
        // instead of a remark in completeness.
        strict.strictness = Strictness::Strict;
        auto refused = source->decode(0, strict);
        ASSERT_FALSE(refused);
        EXPECT_EQ(errorCode(refused.error()), ImageError::Truncated);
    }
}

TEST(ACancelledDecode, failsWithCancelled) {
    auto source = ImageSource::fromBytes(test::encodePng(test::gradient(64, 64)));
    ASSERT_TRUE(source);
    DecodeOptions options;
    // The file is whole, so cancelling is the only possible reason for failure.
    options.cancelled = [] { return true; };
    auto image = source->decode(0, options);
    ASSERT_FALSE(image);
    EXPECT_EQ(errorCode(image.error()), ImageError::Cancelled);
}

}  // namespace
}  // namespace kw::imaging
