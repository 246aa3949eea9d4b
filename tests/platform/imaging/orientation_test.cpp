#include "platform/imaging/Orientation.h"

#include "tests/platform/imaging/codec_writers.h"

#include <QColorSpace>

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace kw::imaging {
namespace {

// A 3 x 2 image whose six pixels are told apart by their red value:
//   a b c
//   d e f
QImage letters() {
    QImage image(3, 2, QImage::Format_RGBA8888);
    const char* text = "abcdef";
    for (int i = 0; i < 6; ++i) {
        uchar* p = image.scanLine(i / 3) + (i % 3) * 4;
        p[0] = static_cast<uchar>(text[i]);
        p[1] = p[2] = 0;
        p[3] = 255;
    }
    return image;
}

std::vector<std::string> rowsOf(const QImage& image) {
    std::vector<std::string> rows;
    for (int y = 0; y < image.height(); ++y) {
        std::string row;
        for (int x = 0; x < image.width(); ++x) row.push_back(static_cast<char>(image.constScanLine(y)[x * 4]));
        rows.push_back(row);
    }
    return rows;
}

struct OrientationRow {
    const char* name;
    int orientation;
    std::vector<std::string> upright;
};

class AnOrientationTransform : public testing::TestWithParam<OrientationRow> {};

TEST_P(AnOrientationTransform, placesEveryPixelWhereExifSays) {
    const OrientationRow& row = GetParam();
    EXPECT_EQ(rowsOf(orient(letters(), row.orientation)), row.upright);
    EXPECT_EQ(rowsOf(orientReference(letters(), row.orientation)), row.upright);
}

INSTANTIATE_TEST_SUITE_P(
    Exif, AnOrientationTransform,
    testing::Values(OrientationRow{"none", 1, {"abc", "def"}},
                    OrientationRow{"mirrored", 2, {"cba", "fed"}},
                    OrientationRow{"halfTurn", 3, {"fed", "cba"}},
                    OrientationRow{"flipped", 4, {"def", "abc"}},
                    OrientationRow{"transposed", 5, {"ad", "be", "cf"}},
                    OrientationRow{"quarterClockwise", 6, {"da", "eb", "fc"}},
                    OrientationRow{"transverse", 7, {"fc", "eb", "da"}},
                    OrientationRow{"quarterAnticlockwise", 8, {"cf", "be", "ad"}},
                    OrientationRow{"zeroMeansNone", 0, {"abc", "def"}},
                    OrientationRow{"outOfRangeMeansNone", 9, {"abc", "def"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct KernelCase {
    const char* name;
    QImage::Format format;
    int width, height;
};

class TheFastOrientationKernel : public testing::TestWithParam<KernelCase> {};

// The tiled kernel must agree with the per-pixel reference for every orientation, for
// sizes around the tile edge and for every pixel size the decoders produce.
TEST_P(TheFastOrientationKernel, matchesTheReference) {
    const KernelCase& c = GetParam();
    QImage source = test::gradient16(c.width, c.height, true).convertToFormat(c.format);
    for (int o = 1; o <= 8; ++o) {
        const QImage fast = orient(source, o);
        const QImage slow = orientReference(source, o);
        ASSERT_EQ(fast.size(), orientedSize(source.size(), o)) << o;
        ASSERT_EQ(fast.format(), c.format) << o;
        ASSERT_EQ(fast.size(), slow.size()) << o;
        for (int y = 0; y < fast.height(); ++y)
            ASSERT_EQ(0, std::memcmp(fast.constScanLine(y), slow.constScanLine(y),
                                     static_cast<std::size_t>(fast.width() * fast.depth() / 8)))
                << "orientation " << o << " row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TheFastOrientationKernel,
                         testing::Values(KernelCase{"onePixel", QImage::Format_RGBA8888, 1, 1},
                                         KernelCase{"oneRow", QImage::Format_RGBA8888, 7, 1},
                                         KernelCase{"oneColumn", QImage::Format_RGBA8888, 1, 9},
                                         KernelCase{"acrossTiles8", QImage::Format_RGBA8888, 130, 65},
                                         KernelCase{"acrossTiles16", QImage::Format_RGBA64, 67, 129},
                                         KernelCase{"float", QImage::Format_RGBA32FPx4, 70, 33},
                                         KernelCase{"premultiplied", QImage::Format_RGBA8888_Premultiplied, 64, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AnOrientedImage, keepsDepthAndColourSpace) {
    QImage source = test::gradient16(5, 3);
    source.setColorSpace(QColorSpace::SRgbLinear);
    const QImage turned = orient(source, 8);
    EXPECT_EQ(turned.format(), QImage::Format_RGBA64);
    EXPECT_EQ(turned.size(), QSize(3, 5));
    EXPECT_EQ(turned.colorSpace(), source.colorSpace());
}

TEST(AnOrientedImage, isNullForANullImage) {
    EXPECT_TRUE(orient(QImage(), 6).isNull());
    EXPECT_TRUE(orientReference(QImage(), 6).isNull());
}

}  // namespace
}  // namespace kw::imaging
