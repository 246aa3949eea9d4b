/*
 * Checks the two resampling kernels, area averaging for shrinking and Lanczos-3 for both
 * directions, and the helper that computes bounded sizes. Table-driven tests run each fast kernel
 * and its slow reference on the same gradient and limit the largest difference between them. Flat
 * images then test that the weights add up to one, and small hand-made images cover transparency
 * and refused input. The scan lines are read through raw pointers, so sizes and formats are
 * asserted before most of the pixel loops.
 */
#include "platform/imaging/Resample.h"

#include "tests/platform/imaging/codec_writers.h"

#include <gtest/gtest.h>

#include <string>

namespace kw::imaging {
namespace {

// A row asks for size to be fitted into a square of max pixels. A max of 0 means no bound.
struct FitRow {
    const char* name;
    QSize size;
    int max;
    QSize expected;
};

class FittingWithin : public testing::TestWithParam<FitRow> {};

// The short side is scaled by the same factor and rounded: 6000 x 4000 at 640 gives 4000 * 640 /
// 6000 = 426.7, so 427. For 10000 x 3 at 100 the short side would be 0.03 and is held at 1, so
// that no image loses a whole dimension.
TEST_P(FittingWithin, boundsTheLongSideAndKeepsTheAspect) {
    EXPECT_EQ(fitWithin(GetParam().size, GetParam().max), GetParam().expected);
}

// The last argument turns the row's name into the test's name. GoogleTest accepts only letters,
// digits and underscores there, and the names within a suite must differ.
INSTANTIATE_TEST_SUITE_P(Sizes, FittingWithin,
                         testing::Values(FitRow{"landscape", {6000, 4000}, 640, {640, 427}},
                                         FitRow{"portrait", {4000, 6000}, 640, {427, 640}},
                                         FitRow{"square", {1000, 1000}, 384, {384, 384}},
                                         FitRow{"smallerIsKept", {300, 200}, 640, {300, 200}},
                                         FitRow{"noBound", {300, 200}, 0, {300, 200}},
                                         FitRow{"thinKeepsOnePixel", {10000, 3}, 100, {100, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The source is built at size from in the given format and shrunk to size to. The result format is
// not a column because the area kernel gives the same one for every row.
struct ScaleCase {
    const char* name;
    QImage::Format format;
    QSize from, to;
};

class TheAreaKernel : public testing::TestWithParam<ScaleCase> {};

TEST_P(TheAreaKernel, matchesTheReferenceWithinOneLevel) {
    const ScaleCase& c = GetParam();
    // The gradient is made at 16 bits and then converted, so every format starts from the same
    // picture and the deeper formats have real detail below one 8-bit level.
    const QImage source = test::gradient16(c.from.width(), c.from.height(), true).convertToFormat(c.format);
    const QImage fast = downscaleArea(source, c.to);
    const QImage slow = downscaleAreaReference(source, c.to);
    ASSERT_EQ(fast.size(), c.to);
    // Eight-bit premultiplied output is expected whatever went in, also for the 16-bit and float
    // rows. The byte loop below relies on it: four bytes make one pixel.
    ASSERT_EQ(fast.format(), QImage::Format_RGBA8888_Premultiplied);
    int worst = 0;
    // Rows are fetched one by one with constScanLine because QImage may pad them; the loop stops
    // at width * 4 and never compares padding.
    for (int y = 0; y < c.to.height(); ++y)
        for (int i = 0; i < c.to.width() * 4; ++i)
            worst = std::max(worst, std::abs(int(fast.constScanLine(y)[i]) - int(slow.constScanLine(y)[i])));
    EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TheAreaKernel,
                         testing::Values(ScaleCase{"halving8", QImage::Format_RGBA8888, {64, 48}, {32, 24}},
                                         ScaleCase{"oddRatio8", QImage::Format_RGBA8888, {101, 67}, {37, 29}},
                                         ScaleCase{"premultiplied", QImage::Format_RGBA8888_Premultiplied, {90, 90}, {13, 7}},
                                         ScaleCase{"sixteenBit", QImage::Format_RGBA64, {120, 80}, {50, 33}},
                                         ScaleCase{"float", QImage::Format_RGBA32FPx4, {40, 30}, {17, 11}},
                                         ScaleCase{"sameSize", QImage::Format_RGBA8888, {20, 10}, {20, 10}},
                                         ScaleCase{"toOnePixel", QImage::Format_RGBA8888, {33, 21}, {1, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The spans that matter are from divided by to on each axis, since that is how many source pixels
// go into one output pixel.
struct UniformCase {
    const char* name;
    QSize from, to;
    QColor colour;
};

class AUniformColour : public testing::TestWithParam<UniformCase> {};

// The fixed-point weights of a span add up to one exactly, also where rounding leaves the
// remainder to one weight: a span of 474 pixels rounds every weight up, so the one that
// takes the remainder falls below zero, and one of 9,000 is summed without vectors.
TEST_P(AUniformColour, staysExactlyThatColour) {
    const UniformCase& c = GetParam();
    // The colour goes in and must come out without any tolerance. A weight sum that is off by a
    // small fraction would show up as 254 instead of 255 in the white rows.
    const QImage out = downscaleArea(test::solid(c.from.width(), c.from.height(), c.colour), c.to);
    ASSERT_EQ(out.size(), c.to);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) ASSERT_EQ(out.pixelColor(x, y), c.colour) << x << "," << y;
}

// 474 columns to 1 gives the span of 474, 9000 to 1 the long one, and 636 to 4 gives four spans of
// 159 columns each. The half-transparent row is stored premultiplied as 128 in all four channels;
// pixelColor divides by alpha again, so it reads back as 255 with alpha 128.
INSTANTIATE_TEST_SUITE_P(Spans, AUniformColour,
                         testing::Values(UniformCase{"oddRatio", {97, 61}, {13, 9}, QColor(10, 200, 77)},
                                         UniformCase{"remainderBelowZero", {474, 5}, {1, 3}, QColor(255, 255, 255)},
                                         UniformCase{"fourColumnsOf636", {636, 4}, {4, 4}, QColor(255, 254, 1)},
                                         UniformCase{"spanOfNineThousand", {9000, 2}, {1, 1}, QColor(255, 255, 255)},
                                         UniformCase{"halfTransparent", {474, 3}, {1, 1}, QColor(255, 255, 255, 128)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Averaging straight colours would pull transparent black into the visible half and
// darken it; premultiplied averaging keeps the colour and halves only alpha.
TEST(TheAreaKernel, doesNotDarkenNextToTransparentPixels) {
    // One opaque white and one transparent black pixel average to 127.5 in every premultiplied
    // channel, alpha included. Dividing colour by alpha brings it back to about 255; even 127 over
    // 128 still gives 253, which is the limit below. Averaging straight colour would leave red
    // near 128.
    QImage source(2, 1, QImage::Format_RGBA8888);
    source.setPixelColor(0, 0, QColor(255, 255, 255, 255));
    source.setPixelColor(1, 0, QColor(0, 0, 0, 0));
    const QImage out = downscaleArea(source, {1, 1}).convertToFormat(QImage::Format_RGBA8888);
    const QColor c = out.pixelColor(0, 0);
    EXPECT_NEAR(c.alpha(), 128, 1);
    EXPECT_GE(c.red(), 253);
}

// Refusal is a null image, not an error. One axis that grows is enough, as with 10 to 11 at equal
// height, and so is one target side of zero.
TEST(TheAreaKernel, refusesEnlargingAndNullInput) {
    EXPECT_TRUE(downscaleArea(test::gradient(10, 10), {11, 10}).isNull());
    EXPECT_TRUE(downscaleArea(QImage(), {1, 1}).isNull());
    EXPECT_TRUE(downscaleArea(test::gradient(10, 10), {0, 5}).isNull());
}

// ---- Lanczos-3 ---------------------------------------------------------------------------

// The largest difference between two images of the same premultiplied format, in that
// format's own levels (float compared on a 0..65535 scale).
double largestDifference(const QImage& a, const QImage& b) {
    // All integer formats with 16 bits per channel take this branch. Half floats also have 64 bits
    // per pixel but are left out, because their bits read as integers would give meaningless
    // differences.
    if (a.format() == b.format() && a.depth() == 64 && a.format() != QImage::Format_RGBA16FPx4_Premultiplied) {
        // Compared as stored: Qt 6.4's 16-bit premultiplied conversions are not exact.
        double worst = 0;
        // The loops take their bounds from a, so b must be at least as large.
        for (int r = 0; r < a.height(); ++r) {
            const auto* p = reinterpret_cast<const quint16*>(a.constScanLine(r));
            const auto* q = reinterpret_cast<const quint16*>(b.constScanLine(r));
            for (int i = 0; i < a.width() * 4; ++i) worst = std::max(worst, std::abs(double(p[i]) - double(q[i])));
        }
        return worst;
    }
    const QImage x = a.convertToFormat(QImage::Format_RGBA32FPx4_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_RGBA32FPx4_Premultiplied);
    // Brings the unit-range floats back to levels: a depth of 32 bits means 8 bits per channel, so
    // a difference of 1/255 counts as 1. Full float images use 65535.
    const double scale = a.depth() == 32 ? 255.0 : 65535.0;
    double worst = 0;
    for (int r = 0; r < x.height(); ++r) {
        const auto* p = reinterpret_cast<const float*>(x.constScanLine(r));
        const auto* q = reinterpret_cast<const float*>(y.constScanLine(r));
        for (int i = 0; i < x.width() * 4; ++i) worst = std::max(worst, std::abs(double(p[i]) - double(q[i])) * scale);
    }
    // Integer formats differ by whole levels; the float view adds a trace of rounding.
    if (a.format() != QImage::Format_RGBA32FPx4_Premultiplied) worst = std::round(worst);
    return worst;
}

// Here the result format is a column, because Lanczos keeps the depth of the source. Tolerance is
// in the units of largestDifference: 8-bit levels for 8-bit rows, 1/65535 steps for the deeper
// ones.
struct LanczosCase {
    const char* name;
    QImage::Format format;
    QSize from, to;
    QImage::Format expected;
    double tolerance;
};

class TheLanczosKernel : public testing::TestWithParam<LanczosCase> {};

TEST_P(TheLanczosKernel, matchesTheReference) {
    const LanczosCase& c = GetParam();
    const QImage source = test::gradient16(c.from.width(), c.from.height(), true).convertToFormat(c.format);
    const QImage fast = resizeLanczos3(source, c.to);
    const QImage slow = resizeLanczos3Reference(source, c.to);
    ASSERT_EQ(fast.size(), c.to);
    // Both results must have the expected format, because largestDifference picks its method and
    // its scale from the format of its first argument.
    ASSERT_EQ(fast.format(), c.expected);
    ASSERT_EQ(slow.format(), c.expected);
    EXPECT_LE(largestDifference(fast, slow), c.tolerance);
}

// Formats with alpha come out premultiplied, while the RGBX ones stay as they are. Rows go in both
// directions, for example 31 x 17 up to 80 x 45, and onlyOneAxis leaves the width alone so that
// just the height is resampled.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TheLanczosKernel,
    testing::Values(
        LanczosCase{"shrinkBy3", QImage::Format_RGBA8888, {150, 90}, {50, 30}, QImage::Format_RGBA8888_Premultiplied, 1},
        LanczosCase{"cameraRatio", QImage::Format_RGBA8888, {300, 200}, {205, 137}, QImage::Format_RGBA8888_Premultiplied, 1},
        LanczosCase{"enlarge", QImage::Format_RGBA8888, {31, 17}, {80, 45}, QImage::Format_RGBA8888_Premultiplied, 1},
        LanczosCase{"onlyOneAxis", QImage::Format_RGBA8888, {64, 64}, {64, 20}, QImage::Format_RGBA8888_Premultiplied, 1},
        LanczosCase{"manyBands", QImage::Format_RGBA8888, {40, 500}, {40, 300}, QImage::Format_RGBA8888_Premultiplied, 1},
        LanczosCase{"sixteenBit", QImage::Format_RGBA64, {120, 80}, {50, 33}, QImage::Format_RGBA64_Premultiplied, 2},
        LanczosCase{"float", QImage::Format_RGBA32FPx4, {40, 30}, {17, 11}, QImage::Format_RGBA32FPx4_Premultiplied, 0.5},
        LanczosCase{"opaque", QImage::Format_RGBX8888, {300, 200}, {205, 137}, QImage::Format_RGBX8888, 1},
        LanczosCase{"opaqueSixteenBit", QImage::Format_RGBX64, {120, 80}, {50, 33}, QImage::Format_RGBX64, 2},
        LanczosCase{"straightSixteenBit", QImage::Format_RGBA64, {90, 70}, {200, 150}, QImage::Format_RGBA64_Premultiplied, 2},
        LanczosCase{"toOnePixel", QImage::Format_RGBA8888, {33, 21}, {1, 1}, QImage::Format_RGBA8888_Premultiplied, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Taps beyond the borders land on the edge pixels, so a flat image stays flat to its edges.
TEST(TheLanczosKernel, keepsAUniformColourToTheEdges) {
    const QImage source = test::solid(97, 61, QColor(10, 200, 77));
    // The first size shrinks and the second enlarges; the filter reaches past the border in both.
    // The comparison is exact, so edge weights that did not add up to one would show at once.
    for (QSize to : {QSize(13, 9), QSize(300, 200)}) {
        const QImage out = resizeLanczos3(source, to).convertToFormat(QImage::Format_RGBA8888);
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) ASSERT_EQ(out.pixelColor(x, y), QColor(10, 200, 77)) << x << "," << y;
    }
}

// The float road reads 8- and 16-bit pixels as they stand and scales them onto 0..1.
TEST(TheLanczosKernel, scalesIntegerPixelsIntoFloatOnTheUnitScale) {
    for (QImage::Format format : {QImage::Format_RGBX8888, QImage::Format_RGBX64, QImage::Format_RGBA64}) {
        // Only the RGBA64 round gets a gradient with alpha; the two RGBX formats are opaque.
        const QImage source = test::gradient16(160, 100, format == QImage::Format_RGBA64).convertToFormat(format);
        const QImage fast = resizeLanczos3ToFloat(source, {61, 38});
        ASSERT_EQ(fast.format(), QImage::Format_RGBA32FPx4_Premultiplied);
        // The reference keeps the integer format of the source, so its values are whole levels
        // while the fast result lies on 0..1.
        const QImage slow = resizeLanczos3Reference(source, {61, 38});
        // Full is the level that 1.0 stands for: 255 at 32 bits per pixel, 65535 at 64. A float of
        // 0.5 is thus compared as 127.5 or 32767.5.
        const double full = source.depth() > 32 ? 65535.0 : 255.0;
        double worst = 0;
        for (int y = 0; y < slow.height(); ++y)
            for (int x = 0; x < slow.width(); ++x)
                for (int c = 0; c < 4; ++c) {
                    // Both rows hold four channels per pixel, so index 4 * x + c fits both; only
                    // the element type differs, and the source depth selects it for the reference.
                    const float f = reinterpret_cast<const float*>(fast.constScanLine(y))[4 * x + c];
                    const double s = source.depth() > 32 ? reinterpret_cast<const quint16*>(slow.constScanLine(y))[4 * x + c]
                                                         : slow.constScanLine(y)[4 * x + c];
                    worst = std::max(worst, std::abs(f * full - s));
                }
        // The format is added to the message because all three formats run inside one test.
        EXPECT_LE(worst, 1.0) << format;
    }
}

// Enlarging is allowed for this kernel, so unlike the area kernel it refuses only null input and
// an empty target.
TEST(TheLanczosKernel, givesNothingForNullInputOrAnEmptyTarget) {
    EXPECT_TRUE(resizeLanczos3(QImage(), {1, 1}).isNull());
    EXPECT_TRUE(resizeLanczos3(test::gradient(10, 10), {0, 5}).isNull());
}

}  // namespace
}  // namespace kw::imaging
