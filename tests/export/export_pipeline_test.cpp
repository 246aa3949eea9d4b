// One photo and one recipe through the whole pipeline: decode roads, orientation, size
// limits, alpha, depth, colour and the metadata that travels.

#include "export/KWExportPipeline.h"
#include "export/KWImageWriting.h"
#include "export/KWResizeOptions.h"

#include "platform/imaging/Colour.h"
#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/Orientation.h"
#include "platform/imaging/RawDevelop.h"
#include "platform/imaging/Resample.h"
#include "tests/platform/imaging/codec_writers.h"
#include "tests/platform/imaging/dng_writer.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QColorSpace>

#include <lcms2.h>

#include <array>
#include <filesystem>
#include <fstream>

namespace {

namespace img = kw::imaging;
namespace test = kw::imaging::test;
namespace p = kw::imaging::property;

// Sends small generated photos, RAW files and, where the fixtures exist, a camera JPEG through the
// export and checks the pixels, profiles, errors and metadata that come back. A typical test
// writes a source into a temporary folder, fills in a recipe, calls KWResizeImage and inspects the
// returned image. The metadata tests pass that image on to KWExportMetadata, and the write tests
// save it and read the file again. Where exact pixels can't be stated in advance, a slower
// reference route in the test computes them, and the limits say how far the export may stray.
// Tests share no mutable state, so they can run in any order.
const std::string kCamera = std::string(KW_FIXTURES_DIR) + "/camera";

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete before a test opens it. Binary mode keeps newline bytes in image data from being
// translated on platforms that do so.
void save(const std::string& path, const QByteArray& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

// The conversion undoes premultiplied alpha and brings 16-bit pixels down to eight, so one
// expected QColor fits whatever format the export returned. It converts the whole image on each
// call, which suits a few probes but not a loop over pixels.
QColor pixelAt(const img::Image& image, int x, int y) {
    return image.pixels.convertToFormat(QImage::Format_RGBA8888).pixelColor(x, y);
}

// Compares channel by channel, alpha included. The default tolerance of 8 absorbs JPEG loss and
// resampling while still telling red from blue by a wide margin.
bool near(QColor a, QColor b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

QByteArray orientationExif(std::uint16_t orientation) {
    return test::exifBlock([&](Exiv2::ExifData& d) { d["Exif.Image.Orientation"] = orientation; });
}

// Stored 600 x 400: left half red, right half blue.
QImage halves() {
    QImage image(600, 400, QImage::Format_RGBA8888);
    image.fill(Qt::blue);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 300; ++x) image.setPixelColor(x, y, Qt::red);
    return image;
}

// The stored 600 x 400 becomes 400 x 600 once turned, and a long side of 150 then gives 100 x 150.
// Limiting the size without turning would give 150 x 100, so the two size checks also prove the
// turn.
TEST(TheExportPipeline, turnsAQuarterTurnedPortraitUpright) {
    kw_test::TempFolder dir;
    const std::string path = dir.path() + "/portrait.jpg";
    // 4:4:4 sampling keeps the colour at full resolution, so red and blue don't bleed into one
    // another where the halves meet.
    save(path, test::encodeJpeg(halves(), 95, TJSAMP_444, orientationExif(6)));
    KWResizeOptions recipe;
    recipe.pixels = 150;
    auto out = KWResizeImage(path, recipe);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out->width(), 100);
    EXPECT_EQ(out->height(), 150);
    EXPECT_EQ(out->pixels.format(), QImage::Format_RGBX8888);  // a JPEG stays opaque throughout
    // Orientation 6 puts the stored left edge at the top.
    EXPECT_TRUE(near(pixelAt(*out, 50, 10), Qt::red));
    // Both ends are probed because a turn the wrong way gives the same 100 x 150 size but swaps
    // red and blue.
    EXPECT_TRUE(near(pixelAt(*out, 50, 140), Qt::blue));
}

// The source is transparent black, which separates the two outcomes clearly: laid over white it
// becomes opaque 255, 255, 255, kept as it is it stays 0, 0, 0, 0. Dropping the alpha without
// blending would show up as opaque black.
TEST(TheExportPipeline, flattensTransparencyOnWhiteOnlyForJpeg) {
    kw_test::TempFolder dir;
    const std::string path = dir.path() + "/alpha.png";
    QImage source(40, 20, QImage::Format_RGBA8888);
    source.fill(QColor(0, 0, 0, 0));
    save(path, test::encodePng(source));
    for (const char* format : {"jpg", "png", "tiff", "webp"}) {
        KWResizeOptions recipe;
        recipe.format = format;
        auto out = KWResizeImage(path, recipe);
        ASSERT_TRUE(out.ok()) << format << ": " << out.error().message;
        EXPECT_EQ(pixelAt(*out, 5, 5), std::string(format) == "jpg" ? QColor(255, 255, 255, 255) : QColor(0, 0, 0, 0))
            << format;
    }
}

// A JPEG whose frame header claims a size its tiny data does not hold: only the header is
// read before the size is refused.
std::string claimedSize(const kw_test::TempFolder& dir, const char* name, int width, int height) {
    QByteArray jpeg = test::encodeJpeg(test::gradient(16, 16));
    // FF C0 marks a baseline frame header. After the two marker bytes come two of length and one
    // of precision, so the height starts at offset 5 and the width at offset 7.
    const int sof = jpeg.indexOf("\xFF\xC0");
    // Both sizes are stored high byte first, height before width. A height of 12000 is 0x2EE0, so
    // the bytes written are 2E and E0.
    jpeg[sof + 5] = char(height >> 8), jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8), jpeg[sof + 8] = char(width & 0xFF);
    const std::string path = dir.path() + "/" + name;
    save(path, jpeg);
    return path;
}

// An opaque JPEG is scaled as RGBX by the fast kernel; the reference road premultiplies the
// same decode and scales it with the plain double-precision Lanczos. They agree to within
// one level in every channel.
TEST(TheExportPipeline, scalesAnOpaqueJpegLikeTheReferenceRoad) {
    std::string path = kCamera + "/mde/jpg/Nikon D70.jpg";
    kw_test::TempFolder dir;
    if (!std::filesystem::exists(path)) {
        path = dir.path() + "/generated.jpg";
        save(path, test::encodeJpeg(test::gradient(1500, 1000)));
    }
    KWResizeOptions recipe;
    recipe.pixels = 600;
    // The fast result is made first because the reference takes its target size from it, which
    // leaves the kernel as the difference under test and not the rounding of the short side.
    auto fast = KWResizeImage(path, recipe);
    ASSERT_TRUE(fast.ok()) << fast.error().message;
    auto source = img::ImageSource::fromPath(path);
    ASSERT_TRUE(source);
    img::DecodeOptions options;
    // This must match recipe.pixels. A decoder may hand back a reduced image for a small target,
    // and both routes have to start from the same decoded pixels for a one-level limit to make
    // sense.
    options.minLongSide = 600;
    auto decoded = source->decode(0, options);
    ASSERT_TRUE(decoded.ok());
    // The decode is opaque, so premultiplying leaves the colour values unchanged and the bytes of
    // the two results can be compared directly.
    const QImage slow = img::resizeLanczos3Reference(
        decoded->pixels.convertToFormat(QImage::Format_RGBA8888_Premultiplied), fast->pixels.size());
    ASSERT_EQ(slow.size(), fast->pixels.size());
    int worst = 0;
    for (int y = 0; y < slow.height(); ++y)
        for (int x = 0; x < slow.width() * 4; ++x)
            if (x % 4 != 3) worst = std::max(worst, std::abs(int(fast->pixels.constScanLine(y)[x]) - int(slow.constScanLine(y)[x])));
    EXPECT_LE(worst, 1);
}

// The two sources separate the two limits. 20000 x 12000 is 240 MP and breaks the 200 MP limit in
// each format, while 17000 x 2000 is just 34 MP but has a side over 16383, which matters to WebP
// alone.
TEST(TheExportPipeline, refusesOutputsBeyondTheSizeLimits) {
    kw_test::TempFolder dir;
    const std::string huge = claimedSize(dir, "huge.jpg", 20000, 12000);
    const std::string wide = claimedSize(dir, "wide.jpg", 17000, 2000);
    const std::string limit =
        "Unsupported output dimensions (200 MP; WebP maximum 16383 px per side). Enable Resize or choose another format.";
    for (const char* format : {"jpg", "png", "tiff", "webp"}) {
        KWResizeOptions recipe;
        // With resizing off the claimed size is the output size. A recipe with a small pixel limit
        // would bring the output back under the limits and the refusal would not be reached.
        recipe.resizeEnabled = false;
        recipe.format = format;
        auto out = KWResizeImage(huge, recipe);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().message, limit) << format;
        auto narrow = KWResizeImage(wide, recipe);
        ASSERT_FALSE(narrow.ok());  // the data is not there either way
        // The other formats pass the size check and fail later for want of image data, so the
        // message, not the failure itself, shows which check stopped the export.
        EXPECT_EQ(narrow.error().message == limit, std::string(format) == "webp") << format;
    }
}

// JPEG decoders commonly fill in what a cut file lacks and report just a warning, so a half-grey
// photo could pass as a success. Half the file keeps a readable header and some real image data,
// which is the case that must still fail.
TEST(TheExportPipeline, failsATruncatedSourceInsteadOfExportingPartOfIt) {
    kw_test::TempFolder dir;
    const QByteArray whole = test::encodeJpeg(test::gradient(400, 300));
    const std::string path = dir.path() + "/cut.jpg";
    save(path, whole.left(whole.size() / 2));
    KWResizeOptions recipe;
    recipe.pixels = 100;
    auto out = KWResizeImage(path, recipe);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message, "Cannot decode the image.");
    // A missing file gives the same message as a damaged one, so callers can't tell the two apart
    // by the text.
    EXPECT_EQ(KWResizeImage(dir.path() + "/absent.jpg", recipe).error().message, "Cannot decode the image.");
}

TEST(TheExportPipeline, keepsSixteenBitsOnlyForSixteenBitTiff) {
    kw_test::TempFolder dir;
    const std::string path = dir.path() + "/deep.png";
    save(path, test::encodePng(test::gradient16(300, 200)));
    KWResizeOptions recipe;
    recipe.pixels = 150;
    recipe.format = "tiff";
    recipe.bitDepth = 16;
    auto deep = KWResizeImage(path, recipe);
    ASSERT_TRUE(deep.ok());
    // Asserted, not just expected, because the loop below reads the rows as four 16-bit values per
    // pixel, which would be wrong for an 8-bit image.
    ASSERT_EQ(deep->pixels.format(), QImage::Format_RGBA64_Premultiplied);
    int lowest = 65535, highest = 0;
    bool between = false;
    for (int y = 0; y < deep->height(); ++y) {
        const auto* row = reinterpret_cast<const quint16*>(deep->pixels.constScanLine(y));
        for (int x = 0; x < deep->width(); ++x) {
            lowest = std::min<int>(lowest, row[4 * x]);
            highest = std::max<int>(highest, row[4 * x]);
            // Eight-bit values widened to 16 bits are multiples of 257 (128 becomes 32896). One
            // value off that grid proves that finer steps survived; the range checks alone would
            // pass for an 8-bit image stored in a 16-bit format.
            if (row[4 * x] % 257 != 0) between = true;
        }
    }
    EXPECT_LE(lowest, 300);
    EXPECT_GE(highest, 65000);
    EXPECT_TRUE(between);
    // The bit depth in the recipe is still 16 here, so this shows that the format overrides it:
    // PNG comes out with eight bits.
    recipe.format = "png";
    EXPECT_EQ(KWResizeImage(path, recipe)->pixels.format(), QImage::Format_RGBA8888_Premultiplied);
}

// One flat colour in four upright bands of alpha 1, 3/4, 1/2 and 1/4.
QImage translucentBands16(int width, int height) {
    QImage image(width, height, QImage::Format_RGBA64);
    for (int y = 0; y < height; ++y) {
        auto* p = reinterpret_cast<quint16*>(image.scanLine(y));
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = 60000;
            p[1] = 30000;
            p[2] = 10000;
            // The integer division yields the band number. At a width of 400, x = 250 gives 1000 /
            // 400 = 2 and an alpha of 65535 - 32768 = 32767.
            p[3] = static_cast<quint16>(65535 - (x * 4 / width) * 16384);
        }
    }
    return image;
}

TEST(TheExportPipeline, keepsTheTransparencyOfSixteenBitPixelsInEverySpace) {
    kw_test::TempFolder dir;
    const std::string path = dir.path() + "/bands.png";
    save(path, test::encodePng(translucentBands16(400, 40)));
    // Scaled and at its own size (no scaling pass), into sRGB and into a space that converts.
    for (const char* space : {"sRGB IEC61966-2.1", "Adobe RGB (1998)"}) {
        for (unsigned pixels : {200u, 400u}) {
            KWResizeOptions recipe;
            recipe.pixels = pixels;
            recipe.format = "tiff";
            recipe.bitDepth = 16;
            recipe.colorSpace = space;
            auto out = KWResizeImage(path, recipe);
            ASSERT_TRUE(out.ok()) << space;
            ASSERT_EQ(out->pixels.format(), QImage::Format_RGBA64_Premultiplied);
            // Going back to straight alpha divides the premultiplied colour by alpha again. If the
            // colour conversion had worked on the premultiplied values, the fainter bands would
            // come back with a different colour.
            const QImage straight = out->pixels.convertToFormat(QImage::Format_RGBA64);
            const int band = straight.width() / 4;
            const auto* row = reinterpret_cast<const quint16*>(straight.constScanLine(straight.height() / 2));
            // The centre of the opaque band serves as the expected colour, so the test needs no
            // converted values for either space.
            const quint16* opaque = row + 4 * (band / 2);
            for (int b = 0; b < 4; ++b) {
                // Samples are taken at band centres, away from the borders where scaling mixes
                // neighbouring alphas. At a width of 200 a band is 50 pixels wide and the samples
                // lie at x = 25, 75, 125 and 175.
                const quint16* p = row + 4 * (b * band + band / 2);
                EXPECT_NEAR(p[3], 65535 - b * 16384, 2) << space << " " << pixels << " band " << b;
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(p[c], opaque[c], 64) << space << " " << pixels << " band " << b << " channel " << c;
            }
        }
    }
}

// Both files hold the same encoded pattern and differ in the embedded profile. Converting to
// Display P3 matters here: with an sRGB target, an untagged file passed through untouched would
// look right without being converted.
TEST(TheExportPipeline, takesAnUntaggedJpegAsSrgb) {
    kw_test::TempFolder dir;
    const QImage pattern = test::gradient(120, 80);
    save(dir.path() + "/untagged.jpg", test::encodeJpeg(pattern));
    save(dir.path() + "/tagged.jpg", test::encodeJpeg(pattern, 95, TJSAMP_444, {}, img::iccProfile(img::ColourSpace::SRGB)));
    KWResizeOptions recipe;
    recipe.colorSpace = "Display P3";
    auto untagged = KWResizeImage(dir.path() + "/untagged.jpg", recipe);
    auto tagged = KWResizeImage(dir.path() + "/tagged.jpg", recipe);
    ASSERT_TRUE(untagged.ok() && tagged.ok());
    EXPECT_EQ(untagged->icc, img::iccProfile(img::ColourSpace::DisplayP3));
    int worst = 0;
    for (int y = 0; y < untagged->height(); ++y)
        for (int i = 0; i < untagged->width() * 4; ++i)
            worst = std::max(worst, std::abs(int(untagged->pixels.constScanLine(y)[i]) - int(tagged->pixels.constScanLine(y)[i])));
    EXPECT_LE(worst, 1);
}

// The shortcut for thumbnails may change how pixels are decoded but not the result's shape. 400 x
// 600 upright at a long side of 120 gives 80 x 120, with the stored left edge at the top as in the
// normal route.
TEST(TheExportPipeline, thumbnailDecodingGivesTheSameGeometry) {
    kw_test::TempFolder dir;
    const std::string path = dir.path() + "/portrait.jpg";
    save(path, test::encodeJpeg(halves(), 95, TJSAMP_444, orientationExif(6)));
    KWResizeOptions recipe;
    recipe.pixels = 120;
    recipe.thumbnailDecode = true;
    auto out = KWResizeImage(path, recipe);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out->width(), 80);
    EXPECT_EQ(out->height(), 120);
    EXPECT_TRUE(near(pixelAt(*out, 40, 5), Qt::red));
}

TEST(TheExportPipeline, asksForRawDevelopmentWhenARawHasNoEmbeddedJpeg) {
    kw_test::TempFolder dir;
    const std::string path = dir.path() + "/bare.dng";
    test::DngOptions options;
    options.width = 128;
    options.height = 96;
    ASSERT_EQ(test::writeDng(path, options), "");
    KWResizeOptions recipe;
    recipe.pixels = 64;
    auto embedded = KWResizeImage(path, recipe);
    ASSERT_FALSE(embedded.ok());
    EXPECT_EQ(embedded.error().message, "Embedded JPEG unavailable. Choose Convert RAW to export this photograph.");

    // The same file and recipe now succeed with this switch set, which proves that the refusal
    // above came from the missing preview and not from an unreadable RAW.
    recipe.convertRAW = true;
    recipe.colorSpace = "Adobe RGB (1998)";
    auto developed = KWResizeImage(path, recipe);
    ASSERT_TRUE(developed.ok()) << developed.error().message;
    EXPECT_EQ(std::max(developed->width(), developed->height()), 64);
    EXPECT_EQ(developed->icc, img::iccProfile(img::ColourSpace::AdobeRGB1998));
    // The scene's left half is darker than its right half after development too.
    EXPECT_LT(qGray(pixelAt(*developed, 5, developed->height() / 2).rgb()),
              qGray(pixelAt(*developed, developed->width() - 5, developed->height() / 2).rgb()));
}

// A test chart in colour: a zone plate (rings whose frequency rises towards the edges, up
// to the sensor's limit) on the left, colour bars and a grey ramp on the right.
float chart(int x, int y, int colour, int width, int height) {
    if (x < width / 2) {
        const double cx = x - width / 4.0, cy = y - height / 2.0;
        const double k = M_PI / (width / 2.0);
        return float(0.45 + 0.4 * std::cos(k * (cx * cx + cy * cy) / 2.0));
    }
    // The rows split into eight strips; at a height of 800 each has 100 rows, and row 250 falls in
    // strip 2.
    const int bar = (y * 8) / height;
    // Strip 7 is the grey ramp and must return here, because the table below holds seven colours
    // and has no row for it.
    if (bar == 7) return float(x - width / 2) / float(width / 2);
    static const float kBars[7][3] = {{0.8f, 0.1f, 0.1f}, {0.1f, 0.7f, 0.1f}, {0.1f, 0.1f, 0.8f}, {0.8f, 0.8f, 0.1f},
                                      {0.1f, 0.7f, 0.8f}, {0.8f, 0.2f, 0.7f}, {0.5f, 0.5f, 0.5f}};
    return kBars[bar][colour];
}

// The road that converted the whole development: gamma ProPhoto at full size, taken to
// linear sRGB in float, scaled there and converted to sRGB.
QImage referenceRawRoad(const std::string& path, QSize size) {
    img::RawDevelopOptions options;
    options.output = img::ColourSpace::ProPhotoRGB;
    auto developed = img::developRaw(path, options);
    if (!developed) return {};
    img::Image linear;
    // Float keeps the following conversions from rounding to integer steps, which would be coarse
    // in the dark tones of linear light.
    linear.pixels = developed->pixels.convertToFormat(QImage::Format_RGBA32FPx4);
    linear.icc = developed->icc;
    auto toLinear = img::convertImage(linear, img::ColourSpace::LinearSRGB);
    if (!toLinear) return {};
    img::Image scaled;
    // Scaling happens in linear light, where averaging neighbours adds up real light. Done on
    // gamma values it would darken fine contrast such as the rings.
    scaled.pixels = img::resizeLanczos3(toLinear->pixels, size).convertToFormat(QImage::Format_RGBA32FPx4);
    // The new image starts without a profile, so its pixels must be labelled as linear sRGB before
    // the last conversion can apply the right curve.
    scaled.icc = img::iccProfile(img::ColourSpace::LinearSRGB);
    auto out = img::convertImage(scaled, img::ColourSpace::SRGB);
    if (!out) return {};
    return out->pixels.convertToFormat(QImage::Format_RGBA8888);
}

struct Comparison {
    double mean = 0;   // mean difference per channel, in levels
    int worst = 0;     // largest difference
    double detail = 0; // the road's sum of neighbour differences over the reference's
};

// Both images must be RGBA8888 and the road at least as large as the reference, since rows are
// read as four bytes per pixel over the reference's size. Alpha is left out.
Comparison compare(const QImage& road, const QImage& reference) {
    Comparison c;
    double sum = 0, roadDetail = 0, referenceDetail = 0;
    for (int y = 0; y < reference.height(); ++y) {
        const uchar* p = road.constScanLine(y);
        const uchar* q = reference.constScanLine(y);
        for (int x = 0; x < reference.width(); ++x)
            for (int k = 0; k < 3; ++k) {
                const int d = std::abs(int(p[4 * x + k]) - int(q[4 * x + k]));
                sum += d;
                c.worst = std::max(c.worst, d);
                // The first column has no left neighbour. Subtracting 4 from the index reaches the
                // same channel one pixel to the left, so detail is measured along rows.
                if (x > 0) {
                    roadDetail += std::abs(int(p[4 * x + k]) - int(p[4 * x + k - 4]));
                    referenceDetail += std::abs(int(q[4 * x + k]) - int(q[4 * x + k - 4]));
                }
            }
    }
    c.mean = sum / (3.0 * reference.width() * reference.height());
    // Above 1 the road is crisper than the reference, below 1 softer. Road values 10, 20, 10 sum
    // to 20 and reference values 10, 18, 10 to 16, giving 1.25. The reference needs some change
    // along its rows for the ratio to mean anything.
    c.detail = roadDetail / referenceDetail;
    return c;
}

// LibRaw's linear development scaled before it is converted gives what converting the whole
// development gave. The half-size development, taken when the output is at most half the
// sensor's size, loses no detail at the output size: its neighbour contrast is at least
// 95 % of the full road's (it is a little higher: each pixel is the sensor's own samples,
// where the demosaicing softens), its flat colours are within 3 levels, and the two agree
// to within 2 levels on average once both are reduced eightfold (tones and colours, with
// the finest detail set aside).
TEST(TheExportPipeline, developsRawsLikeTheFullSizeRoad) {
    kw_test::TempFolder dir;
    const std::string path = dir.path() + "/chart.dng";
    test::DngOptions options;
    options.width = 1200;
    options.height = 800;
    // The chart needs the sensor's size to place its rings and bars, so the numbers here must
    // follow options.width and options.height.
    options.colourScene = [](int x, int y, int colour) { return chart(x, y, colour, 1200, 800); };
    ASSERT_EQ(test::writeDng(path, options), "");

    KWResizeOptions recipe;
    recipe.convertRAW = true;
    recipe.pixels = 800;  // more than half the sensor: developed at full size
    auto full = KWResizeImage(path, recipe);
    ASSERT_TRUE(full.ok()) << full.error().message;
    QImage reference = referenceRawRoad(path, full->pixels.size());
    ASSERT_FALSE(reference.isNull());
    Comparison got = compare(full->pixels.convertToFormat(QImage::Format_RGBA8888), reference);
    EXPECT_LE(got.mean, 0.05);
    EXPECT_LE(got.worst, 2);
    EXPECT_NEAR(got.detail, 1.0, 0.01);

    // Half of the sensor's 1200 is 600, so 500 falls on the half-size side of the switch and 800
    // above on the other. Changing either number across 600 would test the wrong route.
    recipe.pixels = 500;  // at most half: developed at half size
    auto half = KWResizeImage(path, recipe);
    ASSERT_TRUE(half.ok()) << half.error().message;
    reference = referenceRawRoad(path, half->pixels.size());
    const QImage road = half->pixels.convertToFormat(QImage::Format_RGBA8888);
    got = compare(road, reference);
    // The upper limit matters as well: much more contrast than the reference would point to false
    // patterns from the coarser sampling and not to real detail.
    EXPECT_GE(got.detail, 0.95);
    EXPECT_LE(got.detail, 1.15);
    int flatWorst = 0;
    const int w = road.width(), h = road.height();
    // Seven bars are checked and the grey ramp left out, since it isn't flat. Three pixels are cut
    // from each side because demosaicing and scaling blend colours across borders; at a height of
    // 333 the first bar runs over rows 3 to 37.
    for (int bar = 0; bar < 7; ++bar)
        for (int y = bar * h / 8 + 3; y < (bar + 1) * h / 8 - 3; ++y)
            for (int x = w / 2 + 3; x < w - 3; ++x)
                for (int k = 0; k < 3; ++k)
                    flatWorst = std::max(flatWorst, std::abs(int(road.constScanLine(y)[4 * x + k]) -
                                                             int(reference.constScanLine(y)[4 * x + k])));
    EXPECT_LE(flatWorst, 3);
    // Averaging blocks of about eight by eight removes the fine rings, where the two developments
    // differ by nature, and leaves the overall tone and colour to be compared.
    const QSize small(w / 8, h / 8);
    const Comparison coarse = compare(img::downscaleArea(road, small).convertToFormat(QImage::Format_RGBA8888),
                                      img::downscaleArea(reference, small).convertToFormat(QImage::Format_RGBA8888));
    EXPECT_LE(coarse.mean, 2.0);
}

// At full size nothing is resampled: the 16-bit development is encoded as it stands and a
// turned photo is turned afterwards, giving what the converting road gives, upright.
TEST(TheExportPipeline, exportsAFullSizeRawUprightWithoutResampling) {
    kw_test::TempFolder dir;
    test::DngOptions options;
    options.width = 600;
    options.height = 400;
    options.colourScene = [](int x, int y, int colour) { return chart(x, y, colour, 600, 400); };
    ASSERT_EQ(test::writeDng(dir.path() + "/level.dng", options), "");
    // Changed after the first file is written, so both files carry the same scene and differ in
    // their orientation tag.
    options.orientation = 6;
    ASSERT_EQ(test::writeDng(dir.path() + "/turned.dng", options), "");

    KWResizeOptions recipe;
    recipe.convertRAW = true;
    recipe.resizeEnabled = false;
    auto level = KWResizeImage(dir.path() + "/level.dng", recipe);
    ASSERT_TRUE(level.ok()) << level.error().message;
    ASSERT_EQ(level->pixels.size(), QSize(600, 400));
    const QImage reference = referenceRawRoad(dir.path() + "/level.dng", QSize(600, 400));
    ASSERT_FALSE(reference.isNull());
    const Comparison got = compare(level->pixels.convertToFormat(QImage::Format_RGBA8888), reference);
    EXPECT_LE(got.mean, 0.05);
    EXPECT_LE(got.worst, 2);
    EXPECT_EQ(level->icc, img::iccProfile(img::ColourSpace::SRGB));

    auto turned = KWResizeImage(dir.path() + "/turned.dng", recipe);
    ASSERT_TRUE(turned.ok()) << turned.error().message;
    ASSERT_EQ(turned->pixels.size(), QSize(400, 600));
    // Exact equality is possible because a quarter turn just moves pixels. A development that was
    // resampled or converted differently for the turned file would break it.
    EXPECT_EQ(turned->pixels.convertToFormat(QImage::Format_RGBA8888),
              img::orient(level->pixels, 6).convertToFormat(QImage::Format_RGBA8888));
    // Turning produces a new image, and this checks that the colour space tag on the pixels is
    // carried over to it.
    EXPECT_TRUE(turned->pixels.colorSpace().isValid());
}

// The recipe leaves convertRAW alone, so the export takes the preview. 600 x 400 at a long side of
// 300 gives 300 x 200, and red on the left is the pattern drawn by halves.
TEST(TheExportPipeline, usesTheEmbeddedJpegOfARaw) {
    kw_test::TempFolder dir;
    const std::string path = dir.path() + "/preview.dng";
    const QByteArray preview = test::encodeJpeg(halves());
    test::DngOptions options;
    options.previewJpeg = preview.toStdString();
    options.previewWidth = 600;
    options.previewHeight = 400;
    ASSERT_EQ(test::writeDng(path, options), "");
    KWResizeOptions recipe;
    recipe.pixels = 300;
    auto out = KWResizeImage(path, recipe);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out->width(), 300);
    EXPECT_EQ(out->height(), 200);
    EXPECT_TRUE(near(pixelAt(*out, 10, 100), Qt::red));
}

// ---- metadata ------------------------------------------------------------------------------

TEST(TheExportMetadata, keepsExifWithoutMakerNoteAndDescribesTheOutput) {
    kw_test::TempFolder dir;
    const std::string path = dir.path() + "/camera.jpg";
    const QByteArray exif = test::exifBlock([](Exiv2::ExifData& d) {
        d["Exif.Image.Make"] = "Velmor";
        d["Exif.Image.Model"] = "Test Body";
        d["Exif.Image.Software"] = "Firmware 1.0";
        d["Exif.Image.Orientation"] = std::uint16_t(6);
        d["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
        // Describes the stored width. The export must replace it, as the output is upright and
        // smaller.
        d["Exif.Photo.PixelXDimension"] = std::uint32_t(600);
        Exiv2::DataValue note(Exiv2::undefined);
        note.read("1 2 3 4");
        d["Exif.Photo.MakerNote"] = note;
    });
    save(path, test::encodeJpeg(halves(), 95, TJSAMP_444, exif));
    KWResizeOptions recipe;
    recipe.pixels = 90;
    auto out = KWResizeImage(path, recipe);
    ASSERT_TRUE(out.ok());
    const nlohmann::json m = KWExportMetadata(path, *out);
    EXPECT_FALSE(m.contains(p::GPSDictionary));
    // Reading a missing key from a const json object is undefined, so the dictionary has to be
    // there before the lookups below.
    ASSERT_TRUE(m.contains(p::ExifDictionary));
    EXPECT_FALSE(m[p::ExifDictionary].contains(p::exif::MakerNote));
    // 400 x 600 upright at a long side of 90 gives 60 x 90. A copied value would still read 600.
    EXPECT_EQ(m[p::ExifDictionary][p::exif::PixelXDimension], 60);
    EXPECT_EQ(m[p::ExifDictionary][p::exif::PixelYDimension], 90);
    EXPECT_EQ(m[p::ExifDictionary][p::exif::ColorSpace], 1);
    EXPECT_EQ(m[p::TIFFDictionary][p::tiff::Make], "Velmor");
    // The pixels are already turned. Keeping the source's 6 would make viewers turn the photo a
    // second time.
    EXPECT_EQ(m[p::TIFFDictionary][p::tiff::Orientation], 1);
    EXPECT_FALSE(m[p::TIFFDictionary].contains(p::tiff::Software));

    recipe.colorSpace = "ProPhoto RGB";
    auto wide = KWResizeImage(path, recipe);
    ASSERT_TRUE(wide.ok());
    // Exif has a value for sRGB, 1, and marks other spaces as uncalibrated with 65535. The value
    // therefore has to follow the output's profile and not the source.
    EXPECT_EQ(KWExportMetadata(path, *wide)[p::ExifDictionary][p::exif::ColorSpace], 65535);

    // Written and read back: upright, and the maker note stays behind.
    const std::string written = dir.path() + "/out.jpg";
    ASSERT_TRUE(KWWriteImageMetadata(*out, written, recipe, m).ok());
    const nlohmann::json back = img::ImageSource::fromPath(written)->properties(0);
    EXPECT_EQ(back.value(p::Orientation, 0), 1);
    EXPECT_FALSE(back[p::ExifDictionary].contains(p::exif::MakerNote));
    // The exposure of 1/250 s comes back as 0.004, so the fraction survived the trip through the
    // file.
    EXPECT_DOUBLE_EQ(back[p::ExifDictionary].value(p::exif::ExposureTime, 0.0), 0.004);
}

TEST(TheExportMetadata, isEmptyForAFileWithoutMetadata) {
    kw_test::TempFolder dir;
    const std::string path = dir.path() + "/plain.png";
    save(path, test::encodePng(test::gradient(10, 10)));
    KWResizeOptions recipe;
    auto out = KWResizeImage(path, recipe);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(KWExportMetadata(path, *out).empty());
}

// ---- colour --------------------------------------------------------------------------------

std::vector<cmsCIELab> toLab(const img::Image& image) {
    auto srgb = img::convertImage(image, img::ColourSpace::SRGB);
    // An ASSERT returns without a value and so can't be used in a function that returns one; hence
    // EXPECT.
    EXPECT_TRUE(srgb.ok());
    const QImage pixels = srgb->pixels.convertToFormat(QImage::Format_RGB888);
    cmsHPROFILE from = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    std::vector<cmsCIELab> out(std::size_t(pixels.width()) * pixels.height());
    // RGB888 rows may end in padding bytes, so rows are converted one at a time, while the Lab
    // values are packed without gaps.
    for (int y = 0; y < pixels.height(); ++y)
        cmsDoTransform(t, pixels.constScanLine(y), out.data() + std::size_t(y) * pixels.width(), pixels.width());
    cmsDeleteTransform(t);
    cmsCloseProfile(lab);
    cmsCloseProfile(from);
    return out;
}

TEST(TheExportColour, staysCloseToTheSrgbExportInWiderSpaces) {
    std::string path = kCamera + "/mde/jpg/Nikon D70.jpg";
    kw_test::TempFolder dir;
    if (!std::filesystem::exists(path)) {
        // Without the camera fixtures a generated photo stands in.
        path = dir.path() + "/generated.jpg";
        save(path, test::encodeJpeg(test::gradient(600, 400)));
    }
    KWResizeOptions recipe;
    recipe.pixels = 400;
    auto srgb = KWResizeImage(path, recipe);
    ASSERT_TRUE(srgb.ok()) << srgb.error().message;
    // The default sRGB export is the yardstick: the same photo in a wider space has to look the
    // same, although its numbers differ.
    const auto reference = toLab(*srgb);
    for (const char* space : {"Adobe RGB (1998)", "ProPhoto RGB", "Display P3"}) {
        recipe.colorSpace = space;
        auto wide = KWResizeImage(path, recipe);
        ASSERT_TRUE(wide.ok());
        const auto lab = toLab(*wide);
        ASSERT_EQ(lab.size(), reference.size());
        double sum = 0, worst = 0;
        for (std::size_t i = 0; i < lab.size(); ++i) {
            const double e = cmsDeltaE(&lab[i], &reference[i]);
            sum += e;
            worst = std::max(worst, e);
        }
        // The mean catches a slight shift of the whole photo, such as a wrong profile, and the
        // largest value catches single colours that go astray while the mean stays low.
        EXPECT_LT(sum / double(lab.size()), 0.8) << space;
        EXPECT_LT(worst, 4.0) << space;
    }
}

TEST(TheExportColour, givesSixteenBitTiffTheSamePhotoAsEightBitInEverySpace) {
    std::string path = kCamera + "/mde/jpg/Nikon D70.jpg";
    kw_test::TempFolder dir;
    if (!std::filesystem::exists(path)) {
        path = dir.path() + "/generated.jpg";
        save(path, test::encodeJpeg(test::gradient(600, 400)));
    }
    // Each space written as a 16-bit and an 8-bit TIFF and read back: the deep file holds the
    // same photo to within a few levels of eight bits, not clipped noise over a faint image.
    for (const char* space : {"sRGB IEC61966-2.1", "Adobe RGB (1998)", "Display P3", "ProPhoto RGB"}) {
        KWResizeOptions recipe;
        recipe.pixels = 300;
        recipe.format = "tiff";
        recipe.colorSpace = space;
        std::array<QImage, 2> read;
        // Both depths use the same recipe otherwise and get separate file names, so the second
        // write doesn't replace the first. The next space then reuses both names.
        for (int depth : {8, 16}) {
            recipe.bitDepth = depth;
            auto image = KWResizeImage(path, recipe);
            ASSERT_TRUE(image.ok()) << space << ": " << image.error().message;
            const std::string out = dir.path() + "/out" + std::to_string(depth) + ".tif";
            ASSERT_TRUE(KWWriteImage(*image, out, recipe).ok()) << space;
            auto source = img::ImageSource::fromPath(out);
            ASSERT_TRUE(source.ok()) << space;
            auto decoded = source->decode(0);
            ASSERT_TRUE(decoded.ok()) << space;
            // Checked before the pixels are compared, because the format conversion below leaves
            // colours in their own space. Equal numbers mean equal colours just when both files
            // carry the same profile.
            EXPECT_EQ(decoded->icc, img::iccProfile(KWExportColorSpace(space))) << space;
            read[depth == 8 ? 0 : 1] = decoded->pixels.convertToFormat(QImage::Format_RGBA8888);
        }
        ASSERT_EQ(read[0].size(), read[1].size()) << space;
        double sum = 0;
        int worst = 0;
        std::size_t samples = 0;
        for (int y = 0; y < read[0].height(); ++y) {
            const uchar* a = read[0].constScanLine(y);
            const uchar* b = read[1].constScanLine(y);
            for (int i = 0; i < read[0].width() * 4; ++i, ++samples) {
                // The loop covers alpha too, so a 16-bit file that lost its opacity would fail
                // here even with correct colours.
                const int d = std::abs(int(a[i]) - int(b[i]));
                sum += d;
                worst = std::max(worst, d);
            }
        }
        // The limits are looser than a rounding difference would need, since the two depths may
        // take different routes through scaling and conversion. A clipped or faint image would
        // exceed them by far.
        EXPECT_LT(sum / double(samples), 2.0) << space;
        EXPECT_LE(worst, 12) << space;
    }
}

}  // namespace
