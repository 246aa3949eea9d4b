// Every reader against images its own codec library wrote at test time: size, channels,
// depth and pixel values within the codec's tolerance.

#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/ImageSource.h"

#include "tests/platform/imaging/codec_writers.h"
#include "tests/platform/imaging/test_support.h"

#include <QBuffer>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kw::imaging {
namespace {

namespace p = property;

// Carries the encoded file together with the picture it was made from, so the test can compare the
// decoded pixels with the source.
struct Made {
    QByteArray bytes;  // empty: the codec cannot encode here, skip
    QImage original;
};

// One row per codec variant. Everything after make is what the reader must report or return for
// those bytes.
struct CodecCase {
    const char* name;
    // A function and not a finished Made, so that nothing is encoded while the table is set up;
    // each encoder runs only inside its own test and can be skipped there.
    std::function<Made()> make;
    Format format;
    const char* type;
    // The depth reported in the properties, which can differ from the decoded one: tiffFloat
    // reports 32 but decodes to 16-bit integers.
    int depth;
    // The value expected for HasAlpha. The heic and avif rows expect true although their picture
    // is made with alpha false.
    bool alpha;
    int tolerance;  // in 8-bit levels; 16-bit images are compared at 16 bits x 257
    // The pixel format decode must return with default options. It also decides whether pixels are
    // compared at 8 or at 16 bits.
    QImage::Format decoded;
};

// Neither 67 nor 43 is a multiple of 8 or 16, so blocks and tiles are only partly filled at the
// right and bottom edges. Rows call this once to encode and once for the original, so it must give
// the same picture every time.
QImage testImage(bool alpha = false) { return test::gradient(67, 43, alpha); }
QImage testImage16(bool alpha = false) { return test::gradient16(67, 43, alpha); }

// Writes through a file on disk and reads it back into memory before dir goes out of scope. A
// failed write returns empty bytes, which the round trip test treats as a reason to skip.
Made tiffOf(const QImage& image, const test::TiffOptions& options) {
    test::TempDir dir;
    const std::string path = dir.file("t.tif");
    if (!test::writeTiff(path, image, options)) return {};
    return {test::readFile(path), image};
}

// Encodes with Qt's own image plugins. The writer writes into bytes through the buffer, so bytes
// is declared first and outlives both. A format Qt cannot write gives an empty Made.
Made qtOf(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image)) return {};
    return {bytes, image};
}

// Lossless variants have a tolerance of 0; the lossy ones allow 12 to 24 levels, with more room
// where chroma is subsampled.
const CodecCase kCases[] = {
    {"jpegBaseline", [] { return Made{test::encodeJpeg(testImage(), 95), testImage()}; }, Format::Jpeg,
     "public.jpeg", 8, false, 12, QImage::Format_RGBA8888},
    {"jpegSubsampled", [] { return Made{test::encodeJpeg(testImage(), 90, TJSAMP_420), testImage()}; },
     Format::Jpeg, "public.jpeg", 8, false, 20, QImage::Format_RGBA8888},
    {"png8", [] { return Made{test::encodePng(testImage(true)), testImage(true)}; }, Format::Png, "public.png", 8,
     true, 0, QImage::Format_RGBA8888},
    {"png16", [] { return Made{test::encodePng(testImage16(true)), testImage16(true)}; }, Format::Png, "public.png",
     16, true, 0, QImage::Format_RGBA64},
    {"pngInterlaced",
     [] {
         // Interlaced rows arrive in seven passes, so the reader has to put together the whole
         // picture before any row is final.
         test::PngOptions o;
         o.interlaced = true;
         return Made{test::encodePng(testImage(true), o), testImage(true)};
     },
     Format::Png, "public.png", 8, true, 0, QImage::Format_RGBA8888},
    {"tiff8Strips", [] { return tiffOf(testImage(true), {}); }, Format::Tiff, "public.tiff", 8, true, 0,
     QImage::Format_RGBA8888},
    {"tiff16Lzw",
     [] {
         // The bit depth must match the 16-bit test image, or the exact comparison would fail on
         // the lost low bits.
         test::TiffOptions o;
         o.bits = 16;
         o.compression = COMPRESSION_LZW;
         return tiffOf(testImage16(true), o);
     },
     Format::Tiff, "public.tiff", 16, true, 0, QImage::Format_RGBA64},
    {"tiff16DeflateTiled",
     [] {
         // Tiles instead of strips: the reader has to cut off the unused part of the tiles at the
         // right and bottom edges.
         test::TiffOptions o;
         o.bits = 16;
         o.compression = COMPRESSION_ADOBE_DEFLATE;
         o.tiled = true;
         return tiffOf(testImage16(true), o);
     },
     Format::Tiff, "public.tiff", 16, true, 0, QImage::Format_RGBA64},
    {"tiffSeparatePlanes",
     [] {
         // Each channel is stored in a plane of its own, and the reader must interleave them.
         // Alpha is switched off here to match the false in this row.
         test::TiffOptions o;
         o.separatePlanes = true;
         o.alpha = false;
         return tiffOf(testImage(), o);
     },
     Format::Tiff, "public.tiff", 8, false, 0, QImage::Format_RGBA8888},
    {"tiffTiledSeparate",
     [] {
         // Combines both layouts, so tiles have to be placed once per channel.
         test::TiffOptions o;
         o.separatePlanes = true;
         o.tiled = true;
         return tiffOf(testImage(true), o);
     },
     Format::Tiff, "public.tiff", 8, true, 0, QImage::Format_RGBA8888},
    {"tiffFloat",
     [] {
         // With default options float samples are brought to 16-bit integers, hence RGBA64 in this
         // row; AFloatTiff covers the case where floats are kept.
         test::TiffOptions o;
         o.bits = 32;
         return tiffOf(testImage16(true), o);
     },
     Format::Tiff, "public.tiff", 32, true, 0, QImage::Format_RGBA64},
    {"webpLossless", [] { return Made{test::encodeWebP(testImage(true), true), testImage(true)}; }, Format::WebP,
     "org.webmproject.webp", 8, true, 0, QImage::Format_RGBA8888},
    {"webpLossy", [] { return Made{test::encodeWebP(testImage(), false, 95), testImage()}; }, Format::WebP,
     "org.webmproject.webp", 8, false, 16, QImage::Format_RGBA8888},
    {"heic",
     [] { return Made{test::encodeHeif(testImage(), heif_compression_HEVC, 95).value_or(QByteArray()), testImage()}; },
     Format::Heic, "public.heic", 8, true, 24, QImage::Format_RGBA8888},
    {"avif",
     [] { return Made{test::encodeHeif(testImage(), heif_compression_AV1, 95).value_or(QByteArray()), testImage()}; },
     Format::Avif, "public.avif", 8, true, 24, QImage::Format_RGBA8888},
    {"jxlLossless", [] { return Made{test::encodeJxl(testImage(true), true), testImage(true)}; }, Format::Jxl,
     "public.jpeg-xl", 8, true, 0, QImage::Format_RGBA8888},
    {"jxl16Lossless", [] { return Made{test::encodeJxl(testImage16(true), true), testImage16(true)}; }, Format::Jxl,
     "public.jpeg-xl", 16, true, 0, QImage::Format_RGBA64},
    {"bmp", [] { return qtOf(testImage().convertToFormat(QImage::Format_RGB32), "bmp"); }, Format::Bmp,
     "com.microsoft.bmp", 8, false, 0, QImage::Format_RGBA8888},
};

class ACodecRoundTrip : public testing::TestWithParam<CodecCase> {};

TEST_P(ACodecRoundTrip, readsBackSizeChannelsAndPixels) {
    const CodecCase& c = GetParam();
    const Made made = c.make();
    // The HEIF rows turn a missing encoder into empty bytes with value_or. Skipping keeps that
    // apart from a reader that fails.
    if (made.bytes.isEmpty()) GTEST_SKIP() << c.name << ": no encoder for this format on this system";
    test::TempDir dir;
    // The file name has no extension, so the format has to be recognised from the content on this
    // road too.
    const std::string path = dir.write("image", made.bytes);
    for (bool fromPath : {false, true}) {
        SCOPED_TRACE(fromPath ? "from path" : "from bytes");
        auto source = fromPath ? ImageSource::fromPath(path) : ImageSource::fromBytes(made.bytes);
        ASSERT_TRUE(source) << source.error().message;
        EXPECT_EQ(source->format(), c.format);
        EXPECT_EQ(source->typeIdentifier(), c.type);
        ASSERT_EQ(source->count(), 1);
        const nlohmann::json& props = source->properties(0);
        // Each lookup passes a default that cannot be the right answer, such as 0 for a size or
        // the opposite of the expected alpha. A missing key then fails the comparison.
        EXPECT_EQ(props.value(p::PixelWidth, 0), made.original.width());
        EXPECT_EQ(props.value(p::PixelHeight, 0), made.original.height());
        EXPECT_EQ(props.value(p::Depth, 0), c.depth);
        EXPECT_EQ(props.value(p::HasAlpha, !c.alpha), c.alpha);
        EXPECT_EQ(props.value(p::ColorModel, std::string()), "RGB");

        auto image = source->decode(0);
        ASSERT_TRUE(image) << image.error().message;
        EXPECT_EQ(image->completeness, Completeness::Complete);
        EXPECT_EQ(image->pixels.format(), c.decoded);
        // Fatal, because the pixel comparison below needs two images of equal size.
        ASSERT_EQ(image->pixels.size(), made.original.size());
        // 257 is 65535 / 255, the number of 16-bit steps in one 8-bit level. The RGBA64 rows all
        // have a tolerance of 0, so they may differ by 1 of 65535 at most.
        if (c.decoded == QImage::Format_RGBA64)
            EXPECT_LE(test::maxDifference16(image->pixels, made.original), c.tolerance * 257 + 1);
        else
            EXPECT_LE(test::maxDifference(image->pixels, made.original), c.tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, ACodecRoundTrip, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AFloatTiff, staysFloatWhenAllowed) {
    test::TiffOptions o;
    o.bits = 32;
    const Made made = tiffOf(testImage16(true), o);
    auto source = ImageSource::fromBytes(made.bytes);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->properties(0).value(p::IsFloat, false), true);
    DecodeOptions options;
    // The default policy would give RGBA64 as in the tiffFloat row; allowing floats keeps the
    // samples on their unit scale. The limit of 2 is in 16-bit levels and leaves room for rounding
    // on the way back.
    options.floats = FloatPolicy::Allow;
    auto image = source->decode(0, options);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->pixels.format(), QImage::Format_RGBA32FPx4);
    EXPECT_LE(test::maxDifference16(image->pixels, made.original), 2);
}

TEST(AGreyPng, isWidenedToRgba) {
    test::PngOptions o;
    o.gray = true;
    const QImage original = testImage();
    auto source = ImageSource::fromBytes(test::encodePng(original, o));
    ASSERT_TRUE(source);
    // The properties describe the file, so they say Gray although the decoded pixels have four
    // channels.
    EXPECT_EQ(source->properties(0).value(p::ColorModel, std::string()), "Gray");
    auto image = source->decode(0);
    ASSERT_TRUE(image);
    const QColor c = image->pixels.pixelColor(40, 20);
    // The grey sample is compared with the red of the original, then copied expectations for green
    // and blue show that one channel was spread over all three. Alpha must be filled in as opaque.
    EXPECT_EQ(c.red(), qRed(original.pixel(40, 20)));
    EXPECT_EQ(c.green(), c.red());
    EXPECT_EQ(c.blue(), c.red());
    EXPECT_EQ(c.alpha(), 255);
}

TEST(ACmykJpeg, decodesToRgb) {
    // Left half pure cyan ink, right half no ink at all, stored inverted as Adobe writes
    // CMYK JPEGs (libjpeg marks them with the Adobe segment, as Photoshop does).
    const QByteArray bytes = test::encodeJpegCmyk(32, 16, [](int x, int, unsigned char* p) {
        // Inverted storage means 0 is full ink and 255 is none, so the left 16 columns get full
        // cyan and the other three inks stay at none everywhere.
        p[0] = x < 16 ? 0 : 255;
        p[1] = p[2] = p[3] = 255;
    });
    auto source = ImageSource::fromBytes(bytes);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->properties(0).value(p::ColorModel, std::string()), "CMYK");
    auto image = source->decode(0);
    ASSERT_TRUE(image) << image.error().message;
    // The samples lie 12 pixels to either side of the colour edge at x = 16, clear of JPEG
    // ringing. The limits are wide since both the compression and the ink conversion shift the
    // values; reading the data without inverting it would swap light and dark and fail them.
    const QColor cyan = image->pixels.pixelColor(4, 8), white = image->pixels.pixelColor(28, 8);
    EXPECT_LT(cyan.red(), 40);
    EXPECT_GT(cyan.green(), 200);
    EXPECT_GT(cyan.blue(), 200);
    EXPECT_GT(white.red(), 240);
    EXPECT_GT(white.green(), 240);
}

TEST(AMultiPageTiff, countsItsPagesButNotItsThumbnail) {
    // The file holds two full pages and one reduced image, yet count must be 2. Counting the
    // reduced directory as a page would give 3.
    test::TiffOptions o;
    o.pages = 2;
    o.reducedThumbnail = true;
    const Made made = tiffOf(testImage(), o);
    auto source = ImageSource::fromBytes(made.bytes);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->count(), 2);
    // Indices start at 0, so 1 is the second page. Its full size shows that the index did not land
    // on the thumbnail's directory.
    auto second = source->decode(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->pixels.size(), made.original.size());
    ThumbnailOptions thumb;
    thumb.source = ThumbnailSource::EmbeddedOnly;
    auto stored = source->thumbnail(0, thumb);
    ASSERT_TRUE(stored) << stored.error().message;
    // 67 x 43 reduced to a width of 16 has a height of 10.3, so 10.
    EXPECT_EQ(stored->pixels.size(), QSize(16, 10));
}

}  // namespace
}  // namespace kw::imaging
