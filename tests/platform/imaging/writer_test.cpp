// Every writer against the layer's own readers: write, read back through ImageSource, and
// compare size, channels, depth and pixels; metadata and profiles present or absent as
// asked; the WebP encoder missing or partial.

#include "platform/imaging/Colour.h"
#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/ImageWriter.h"
#include "platform/imaging/WebPEncoder.h"

#include "tests/platform/imaging/codec_writers.h"
#include "tests/platform/imaging/test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace kw::imaging {
namespace {

namespace p = property;

// One row of the round-trip table. sixteen and alpha describe the source image, while depth and
// alphaKept describe the file read back, so a row may lose either: jpegFrom16 starts at 16 bits
// and expects 8, jpegDropsAlpha starts with alpha and expects none.
struct WriterCase {
    const char* name;
    WriteFormat format;
    bool sixteen;
    bool alpha;
    // Reaches WriteOptions on every row; the rows that are not TIFF leave it value-initialised.
    TiffCompression compression;
    bool lossless;
    int tolerance;  // 8-bit levels; 16-bit outputs are compared at 16 bits
    int depth;      // expected depth read back
    bool alphaKept;
};

const char* extensionOf(WriteFormat f) {
    switch (f) {
    case WriteFormat::Jpeg: return ".jpg";
    case WriteFormat::Png: return ".png";
    case WriteFormat::Tiff: return ".tif";
    case WriteFormat::WebP: return ".webp";
    }
    // Reached only by a value outside the enumerators above.
    return "";
}

// The largest difference in any single channel. Both images are first brought to the same
// four-channel layout, so index i means the same channel in each. The loops run over the size of
// a, so b must be no smaller.
int largestDifference(const QImage& a, const QImage& b, bool sixteen, bool withAlpha) {
    int worst = 0;
    const QImage x = a.convertToFormat(sixteen ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(sixteen ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    for (int r = 0; r < x.height(); ++r)
        for (int i = 0; i < x.width() * 4; ++i) {
            // Every fourth value is alpha. It is left out when the format drops it, because the
            // source may be translucent where the file reads back opaque.
            if (!withAlpha && i % 4 == 3) continue;
            const int d = sixteen ? std::abs(int(reinterpret_cast<const quint16*>(x.constScanLine(r))[i]) -
                                             int(reinterpret_cast<const quint16*>(y.constScanLine(r))[i]))
                                  : std::abs(int(x.constScanLine(r)[i]) - int(y.constScanLine(r)[i]));
            worst = std::max(worst, d);
        }
    return worst;
}

// Adds no state; it only gives TEST_P its parameter. The plain TEST(EveryWriter, ...) cases below
// derive from testing::Test instead, so GetParam is not available in them.
class EveryWriter : public testing::TestWithParam<WriterCase> {};

TEST_P(EveryWriter, roundTripsThroughTheReaders) {
    const WriterCase& c = GetParam();
    test::TempDir dir;
    const std::string path = dir.path() + "/out" + extensionOf(c.format);
    Image image;
    // Neither side is a multiple of 8: 67 is 8 * 8 + 3 and 43 is 5 * 8 + 3, so JPEG has to pad its
    // blocks at the right and bottom edges.
    image.pixels = c.sixteen ? test::gradient16(67, 43, c.alpha) : test::gradient(67, 43, c.alpha);
    // Set on every row, so each container has to carry a profile. It is checked twice below, by
    // the name the properties report and byte for byte after decoding.
    image.icc = iccProfile(ColourSpace::DisplayP3);
    WriteOptions options;
    options.format = c.format;
    options.sixteenBit = c.sixteen;
    options.tiffCompression = c.compression;
    options.lossless = c.lossless;
    // The tolerances of the lossy rows, 6 for JPEG and 12 for WebP, go with this quality; a lower
    // one can push them over.
    options.quality = 96;
    ASSERT_TRUE(writeImage(image, path, options).ok());

    auto source = ImageSource::fromPath(path);
    ASSERT_TRUE(source.ok()) << source.error().message;
    auto info = source->info(0);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->width, 67);
    EXPECT_EQ(info->height, 43);
    EXPECT_EQ(info->depth, c.depth);
    EXPECT_EQ(info->hasAlpha, c.alphaKept);
    EXPECT_EQ(source->properties(0).value(p::ProfileName, ""), "Display P3");
    // A strict decode refuses a cut JPEG that a lenient one would return as truncated, so a file
    // that ends early cannot pass by its pixels alone.
    DecodeOptions strict;
    strict.strictness = Strictness::Strict;
    auto decoded = source->decode(0, strict);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->icc, image.icc);
    // The scale follows the depth of the file, not of the source. For jpegFrom16 both images are
    // reduced to 8 bits, so its tolerance of 6 counts 8-bit levels.
    EXPECT_LE(largestDifference(decoded->pixels, image.pixels, c.depth == 16, c.alphaKept), c.tolerance);
}

// The row name becomes the end of the test name, as in
// Formats/EveryWriter.roundTripsThroughTheReaders/png16, so it must be unique and hold only
// letters, digits and underscores. A tolerance of 0 demands identical pixels.
INSTANTIATE_TEST_SUITE_P(
    Formats, EveryWriter,
    testing::Values(WriterCase{"jpeg", WriteFormat::Jpeg, false, false, {}, false, 6, 8, false},
                    WriterCase{"jpegDropsAlpha", WriteFormat::Jpeg, false, true, {}, false, 6, 8, false},
                    WriterCase{"png8", WriteFormat::Png, false, true, {}, false, 0, 8, true},
                    WriterCase{"png16", WriteFormat::Png, true, true, {}, false, 0, 16, true},
                    WriterCase{"pngOpaque", WriteFormat::Png, false, false, {}, false, 0, 8, false},
                    WriterCase{"tiffLzw8", WriteFormat::Tiff, false, true, TiffCompression::Lzw, false, 0, 8, true},
                    WriterCase{"tiffDeflate16", WriteFormat::Tiff, true, false, TiffCompression::Deflate, false, 0, 16, false},
                    WriterCase{"tiffNone16", WriteFormat::Tiff, true, true, TiffCompression::None, false, 0, 16, true},
                    WriterCase{"webpLossless", WriteFormat::WebP, false, true, {}, true, 0, 8, true},
                    WriterCase{"webpLossy", WriteFormat::WebP, false, false, {}, false, 12, 8, false},
                    // JPEG and WebP are 8-bit whatever the pixels are.
                    WriterCase{"jpegFrom16", WriteFormat::Jpeg, true, false, {}, false, 6, 8, false}),
    [](const auto& info) { return std::string(info.param.name); });

// 16-bit output must carry values no 8-bit file could: every step of a 16-bit ramp.
TEST(EveryWriter, sixteenBitOutputKeepsLevelsBetweenEightBitSteps) {
    for (WriteFormat format : {WriteFormat::Png, WriteFormat::Tiff}) {
        test::TempDir dir;
        const std::string path = dir.path() + "/deep" + extensionOf(format);
        Image image;
        image.pixels = QImage(256, 1, QImage::Format_RGBA64);
        auto* row = reinterpret_cast<quint16*>(image.pixels.scanLine(0));
        // One 8-bit level spans 257 steps of 16 bits, so a detour through 8 bits would collapse
        // the whole ramp 1000 to 1255 onto two values, 4 * 257 = 1028 and 5 * 257 = 1285. Alpha
        // stays opaque so that premultiplying cannot change the colours.
        for (int x = 0; x < 256; ++x) row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = quint16(1000 + x), row[4 * x + 3] = 65535;
        WriteOptions options;
        options.format = format;
        options.sixteenBit = true;
        ASSERT_TRUE(writeImage(image, path, options).ok());
        auto decoded = ImageSource::fromPath(path)->decode(0);
        ASSERT_TRUE(decoded.ok());
        // Must be fatal: the next line reads the row as four 16-bit values per pixel, which would
        // run past the end of an 8-bit row.
        ASSERT_EQ(decoded->pixels.format(), QImage::Format_RGBA64);
        const auto* back = reinterpret_cast<const quint16*>(decoded->pixels.constScanLine(0));
        // One channel is enough, since the ramp put the same value in all three colours.
        for (int x = 0; x < 256; ++x) ASSERT_EQ(back[4 * x], 1000 + x) << x;
    }
}

// Nested braces of string-and-value pairs become JSON objects, while {200} and {2, 3, 1} become
// arrays. Orientation is 6 on purpose: the test below can then show that the writers replace it
// with 1 instead of copying it.
nlohmann::json cameraMetadata() {
    return {{"{Exif}", {{"ExposureTime", 0.004}, {"FNumber", 2.8}, {"DateTimeOriginal", "2024:05:01 12:34:56"},
                        {"ISOSpeedRatings", {200}}, {"ExposureBiasValue", -0.7}, {"ExifVersion", {2, 3, 1}}}},
            {"{GPS}", {{"Latitude", 54.6872}, {"LatitudeRef", "N"}, {"Longitude", 25.2797}, {"LongitudeRef", "E"}}},
            {"{TIFF}", {{"Make", "Velmor"}, {"Model", "Test Body"}, {"Orientation", 6}}}};
}

TEST(EveryWriter, carriesExifAndGpsOnlyWhenGiven) {
    for (WriteFormat format : {WriteFormat::Jpeg, WriteFormat::Png, WriteFormat::Tiff, WriteFormat::WebP}) {
        SCOPED_TRACE(extensionOf(format));
        test::TempDir dir;
        Image image;
        image.pixels = test::gradient(40, 30);
        WriteOptions options;
        options.format = format;
        const std::string bare = dir.path() + "/bare" + extensionOf(format);
        ASSERT_TRUE(writeImage(image, bare, options).ok());
        const nlohmann::json none = ImageSource::fromPath(bare)->properties(0);
        EXPECT_FALSE(none.contains(p::ExifDictionary));
        EXPECT_FALSE(none.contains(p::GPSDictionary));

        // The same options served the bare write above, so that write has to come first.
        options.metadata = cameraMetadata();
        const std::string tagged = dir.path() + "/tagged" + extensionOf(format);
        ASSERT_TRUE(writeImage(image, tagged, options).ok());
        const nlohmann::json props = ImageSource::fromPath(tagged)->properties(0);
        // Fatal because operator[] on a const json object requires the key to exist.
        ASSERT_TRUE(props.contains(p::ExifDictionary)) << props.dump();
        const nlohmann::json& exif = props[p::ExifDictionary];
        EXPECT_DOUBLE_EQ(exif.value("ExposureTime", 0.0), 0.004);
        EXPECT_DOUBLE_EQ(exif.value("FNumber", 0.0), 2.8);
        EXPECT_NEAR(exif.value("ExposureBiasValue", 0.0), -0.7, 1e-4);
        EXPECT_EQ(exif.value("DateTimeOriginal", ""), "2024:05:01 12:34:56");
        EXPECT_EQ(exif["ISOSpeedRatings"], nlohmann::json({200}));
        ASSERT_TRUE(props.contains(p::GPSDictionary));
        // EXIF keeps an angle as degrees, minutes and seconds, each a ratio of integers: 54.6872
        // becomes 54, 41 and 13.92. The margin of 1e-5 degrees, about 0.04 seconds, allows for
        // rounding in those ratios.
        EXPECT_NEAR(props[p::GPSDictionary].value("Latitude", 0.0), 54.6872, 1e-5);
        EXPECT_EQ(props[p::GPSDictionary].value("LongitudeRef", ""), "E");
        EXPECT_EQ(props[p::TIFFDictionary].value("Make", ""), "Velmor");
        // The pixels are written upright, whatever the source said.
        EXPECT_EQ(props.value(p::Orientation, 0), 1);
    }
}

TEST(EveryWriter, writesTheChosenTiffCompression) {
    test::TempDir dir;
    Image image;
    image.pixels = test::gradient(20, 10);
    for (TiffCompression c : {TiffCompression::None, TiffCompression::Lzw, TiffCompression::Deflate}) {
        const std::string path = dir.path() + "/c" + std::to_string(int(c)) + ".tif";
        WriteOptions options;
        options.format = WriteFormat::Tiff;
        options.tiffCompression = c;
        ASSERT_TRUE(writeImage(image, path, options).ok());
        TIFF* t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        // TIFFGetField stores through an untyped variable argument, so this must have exactly the
        // 16-bit type the tag uses.
        uint16_t compression = 0;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        TIFFClose(t);
        // Read with libtiff itself, not the layer's reader. The cast holds only while each
        // enumerator equals the code stored in the tag, such as 5 for LZW, so the enumerators
        // cannot be renumbered freely.
        EXPECT_EQ(compression, static_cast<uint16_t>(c));
    }
}

TEST(EveryWriter, reportsAFileItCannotWrite) {
    // The text depends on the format: WebP alone passes on the system's reason, here ENOENT
    // because the parent directory does not exist.
    const std::pair<WriteFormat, std::string> expected[] = {
        {WriteFormat::Jpeg, "Image encoding failed. Check free disk space."},
        {WriteFormat::Png, "Image encoding failed. Check free disk space."},
        {WriteFormat::Tiff, "Cannot create the output image."},
        {WriteFormat::WebP, kw::os_error_text(ENOENT)},
    };
    Image image;
    image.pixels = test::gradient(8, 8);
    for (const auto& [format, message] : expected) {
        WriteOptions options;
        options.format = format;
        const auto status = writeImage(image, std::string("/nonexistent/velmor/x") + extensionOf(format), options);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, message) << extensionOf(format);
    }
}

// Straight colour from premultiplied pixels by (c * 255 + a / 2) / a.
TEST(EveryWriter, unpremultipliesBeforeEncoding) {
    test::TempDir dir;
    Image image;
    image.pixels = QImage(1, 1, QImage::Format_RGBA8888_Premultiplied);
    // With a = 128, red gives (64 * 255 + 64) / 128 = 128 and green (32 * 255 + 64) / 128 = 64
    // after integer division. Alpha itself is unchanged.
    const uchar pixel[4] = {64, 32, 0, 128};
    std::memcpy(image.pixels.scanLine(0), pixel, 4);
    WriteOptions options;
    options.format = WriteFormat::Png;
    const std::string path = dir.path() + "/half.png";
    ASSERT_TRUE(writeImage(image, path, options).ok());
    auto decoded = ImageSource::fromPath(path)->decode(0);
    ASSERT_TRUE(decoded.ok());
    const QImage straight = decoded->pixels.convertToFormat(QImage::Format_RGBA8888);
    const uchar* back = straight.constScanLine(0);
    // The extra parentheses keep the commas inside the braces and template arguments from
    // splitting the macro's arguments.
    EXPECT_EQ((std::array<int, 4>{back[0], back[1], back[2], back[3]}), (std::array<int, 4>{128, 64, 0, 128}));
}

// ---- the WebP encoder library ------------------------------------------------------------

WebPLoader loaderWithout(std::vector<std::string> missing) {
    // Opens the real library but answers null for the named symbols, which imitates an older or
    // partial build without needing one installed.
    WebPLoader system = WebPLibrary::systemLoader();
    WebPLoader loader;
    loader.open = system.open;
    // Captures by copy, because the returned loader outlives this function and its parameter.
    loader.symbol = [system, missing](void* handle, const char* name) -> void* {
        for (const std::string& m : missing)
            if (m == name) return nullptr;
        return system.symbol(handle, name);
    };
    return loader;
}

TEST(TheWebPLibrary, failsWithTheMissingEncoderTextWhenItCannotBeLoaded) {
    WebPLoader absent;
    // symbol stays unset, so this also relies on no lookup being made once open has returned null.
    absent.open = [](const char*) -> void* { return nullptr; };
    const WebPLibrary library(absent);
    EXPECT_FALSE(library.available());
    test::TempDir dir;
    Image image;
    image.pixels = test::gradient(8, 8);
    WriteOptions options;
    options.format = WriteFormat::WebP;
    // A pointer to the local library, which has to live until writeImage returns.
    options.webp = &library;
    const auto status = writeImage(image, dir.path() + "/x.webp", options);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "The bundled WebP encoder could not be loaded.");
}

TEST(TheWebPLibrary, isLookedUpByItsSonameOnTheSystemPathAlone) {
    std::string asked;
    WebPLoader spy;
    // Keeps only the last name asked for, so a second attempt under another name or path would
    // overwrite the first and fail the comparison. Returning null ends the load there.
    spy.open = [&asked](const char* name) -> void* {
        asked = name;
        return nullptr;
    };
    (void)WebPLibrary(spy);
    EXPECT_EQ(asked, "libwebp.so.7");
    // These two need a libwebp with the advanced API installed on the machine that runs the tests.
    EXPECT_TRUE(WebPLibrary::system().available());
    EXPECT_TRUE(WebPLibrary::system().advanced());
}

TEST(TheWebPLibrary, encodesLossyThroughTheSimpleApiWhenTheAdvancedOneIsMissing) {
    // Without these two symbols the library must still count as available, only not as advanced.
    // The stride passed below is 30 pixels * 4 bytes = 120.
    const WebPLibrary library(loaderWithout({"WebPEncode", "WebPMemoryWrite"}));
    ASSERT_TRUE(library.available());
    EXPECT_FALSE(library.advanced());
    const QImage image = test::gradient(30, 20);
    auto data = library.encode(image.constBits(), 30, 20, 120, false, 80, false, 4);
    ASSERT_TRUE(data.ok());
    EXPECT_TRUE(data->startsWith("RIFF"));
    // The simple API returns a buffer that has to be released with WebPFree, so without that
    // symbol even the simple path is unusable.
    const WebPLibrary noSimple(loaderWithout({"WebPFree"}));
    EXPECT_FALSE(noSimple.available());
}

TEST(TheWebPLibrary, refusesSidesOf16384AndMore) {
    const WebPLibrary& library = WebPLibrary::system();
    // A single row wide enough for both calls, so only the width differs between success and
    // failure. The largest side WebP can hold is 16383, or 2^14 - 1.
    std::vector<unsigned char> row(16384 * 4, 200);
    EXPECT_TRUE(library.encode(row.data(), 16383, 1, 16383 * 4, false, 50, false, 0).ok());
    auto wide = library.encode(row.data(), 16384, 1, 16384 * 4, false, 50, false, 0);
    ASSERT_FALSE(wide.ok());
    EXPECT_EQ(wide.error().message, "WebP encoding failed.");
    EXPECT_EQ(library.encode(nullptr, 10, 10, 40, false, 50, false, 0).error().message, "WebP encoding failed.");
}

std::uint32_t le32(const QByteArray& b, int at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + at);
    // Reads four bytes from offset at, which must lie inside the array. The top byte is widened to
    // unsigned before the shift, since 128 << 24 does not fit in a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}
std::uint32_t le24(const QByteArray& b, int at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + at);
    return p[0] | p[1] << 8 | p[2] << 16;
}

TEST(TheWebPContainer, getsVp8xIccpAndExifInOrder) {
    const QImage image = test::gradient(300, 200);
    // Hiding WebPEncode forces the simple API, which yields a bare stream, so the VP8X chunk seen
    // later must come from the container functions.
    auto simple = WebPLibrary(loaderWithout({"WebPEncode"})).encode(image.constBits(), 300, 200, 1200, false, 80, false, 0);
    ASSERT_TRUE(simple.ok());
    ASSERT_EQ(simple->mid(12, 4), "VP8 ");  // a bare lossy stream: 12-byte header, one chunk
    auto block = encodeExifBlock(cameraMetadata());
    ASSERT_TRUE(block.ok());
    auto withExif = webpWithExif(*simple, *block, 300, 200, false);
    ASSERT_TRUE(withExif.ok()) << withExif.error().message;
    // The profile goes in last although its chunk must stand before the image, so this call has to
    // insert ahead of the image data and leave the EXIF chunk behind it.
    auto out = webpWithICC(*withExif, iccProfile(ColourSpace::SRGB), 300, 200, false);
    ASSERT_TRUE(out.ok());
    // The RIFF size leaves out its own first 8 bytes, the tag and the size field.
    EXPECT_EQ(le32(*out, 4), std::uint32_t(out->size() - 8));
    EXPECT_EQ(out->mid(12, 4), "VP8X");
    // The flags byte follows the 12-byte file header and the 8-byte chunk header. 0x28 is 0x20 for
    // the profile plus 0x08 for EXIF; the alpha bit 0x10 stays clear.
    EXPECT_EQ(static_cast<unsigned char>(out->at(20)), 0x28);
    // VP8X stores each side less one in three bytes, so 300 by 200 reads back as 299 and 199.
    EXPECT_EQ(le24(*out, 24), 299u);
    EXPECT_EQ(le24(*out, 27), 199u);
    EXPECT_EQ(out->mid(30, 4), "ICCP");
    // The trailing space in the tag keeps this search from matching VP8X.
    const int image0 = out->indexOf("VP8 "), exif = out->indexOf("EXIF");
    EXPECT_GT(image0, 30);
    EXPECT_GT(exif, image0);
    // The block now describes the real image size.
    const nlohmann::json props = ImageSource::fromBytes(*out)->properties(0);
    EXPECT_EQ(props[p::ExifDictionary].value("ExposureTime", 0.0), 0.004);
    EXPECT_EQ(props.value(p::PixelWidth, 0), 300);
}

TEST(TheWebPContainer, leavesTheStreamAloneWithoutMetadataAndRefusesBadInput) {
    // The length is given because the literal contains zero bytes. The sizes agree with it: 0x10
    // is 24 - 8, and the chunk's 4 covers abcd.
    const QByteArray stream = QByteArray("RIFF\x10\0\0\0WEBPVP8 \x04\0\0\0abcd", 24);
    EXPECT_EQ(*webpWithExif(stream, {}, 2, 2, false), stream);
    EXPECT_EQ(webpWithExif(stream, "XXXXXXXXXX", 2, 2, false).error().message,
              "Could not encode EXIF / GPS for WebP. No copy was saved.");
    const QByteArray block = *encodeExifBlock(cameraMetadata());
    EXPECT_EQ(webpWithExif("RIFF\0\0\0\0WEBQ", block, 2, 2, false).error().message, "Invalid WebP container for EXIF / GPS.");
    // A zero side cannot be stored as side less one, so it is refused.
    EXPECT_EQ(webpWithExif(stream, block, 0, 2, false).error().message, "Invalid WebP container for EXIF / GPS.");
    // An empty profile is an error, unlike the empty EXIF block above, which returns the stream
    // unchanged.
    EXPECT_EQ(webpWithICC(stream, {}, 2, 2, false).error().message, "Cannot embed the output color profile in WebP.");
    // Sixteen bytes end right after the chunk's name, before its length.
    EXPECT_EQ(webpWithICC(stream.left(16), "icc", 2, 2, false).error().message,
              "Cannot embed the output color profile in WebP.");
}

TEST(TheWebPContainer, flagsAlphaOnlyWhenAPixelIsTransparent) {
    test::TempDir dir;
    for (bool transparent : {false, true}) {
        Image image;
        image.pixels = test::gradient(16, 16);
        // Byte 4 * 5 + 3 = 23 is the alpha of the pixel at x = 5; a single such pixel has to be
        // enough to set the flag.
        if (transparent) image.pixels.scanLine(3)[4 * 5 + 3] = 128;
        WriteOptions options;
        options.format = WriteFormat::WebP;
        const std::string path = dir.path() + (transparent ? "/a.webp" : "/o.webp");
        ASSERT_TRUE(writeImage(image, path, options).ok());
        const QByteArray file = test::readFile(path);
        // Reads the flag from the raw file, so the reader's own idea of alpha cannot hide a wrong
        // one. 0x10 is the alpha bit of the VP8X flags.
        EXPECT_EQ((static_cast<unsigned char>(file.at(20)) & 0x10) != 0, transparent);
    }
}

}  // namespace
}  // namespace kw::imaging
