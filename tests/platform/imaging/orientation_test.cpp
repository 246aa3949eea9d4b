#include "platform/imaging/Orientation.h"

#include "platform/imaging/Concurrency.h"
#include "platform/imaging/parallel.h"

#include "tests/platform/imaging/codec_writers.h"

#include <QColorSpace>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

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

// Rows of `fast` that differ from `slow`, compared byte for byte; -1 for another size.
int differingRows(const QImage& fast, const QImage& slow) {
    if (fast.size() != slow.size() || fast.format() != slow.format()) return -1;
    int rows = 0;
    for (int y = 0; y < fast.height(); ++y)
        if (std::memcmp(fast.constScanLine(y), slow.constScanLine(y),
                        static_cast<std::size_t>(fast.width() * fast.depth() / 8)) != 0)
            ++rows;
    return rows;
}

// Restores the default concurrency when a test ends, however it ends.
struct ConcurrencyScope {
    explicit ConcurrencyScope(int threads) { setConcurrency(threads); }
    ~ConcurrencyScope() { setConcurrency(0); }
};

// The tiled kernel must agree with the per-pixel reference for every orientation, for
// sizes around the tile and SIMD block edges and for every pixel size the decoders
// produce, whether its work units run on one thread or on several.
TEST_P(TheFastOrientationKernel, matchesTheReference) {
    const KernelCase& c = GetParam();
    QImage source = test::gradient16(c.width, c.height, true).convertToFormat(c.format);
    for (int threads : {1, 4}) {
        ConcurrencyScope scope(threads);
        for (int o = 1; o <= 8; ++o) {
            const QImage fast = orient(source, o);
            ASSERT_EQ(fast.size(), orientedSize(source.size(), o)) << o;
            ASSERT_EQ(fast.format(), c.format) << o;
            EXPECT_EQ(differingRows(fast, orientReference(source, o)), 0)
                << "orientation " << o << " on " << threads << " threads";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TheFastOrientationKernel,
                         testing::Values(KernelCase{"onePixel", QImage::Format_RGBA8888, 1, 1},
                                         KernelCase{"oneRow", QImage::Format_RGBA8888, 7, 1},
                                         KernelCase{"oneColumn", QImage::Format_RGBA8888, 1, 9},
                                         KernelCase{"acrossTiles8", QImage::Format_RGBA8888, 130, 65},
                                         KernelCase{"blockEdges8", QImage::Format_RGBA8888, 67, 131},
                                         KernelCase{"threeRows8", QImage::Format_RGBA8888, 70, 3},
                                         KernelCase{"grey", QImage::Format_Grayscale8, 71, 66},
                                         KernelCase{"rgb16", QImage::Format_RGB16, 66, 71},
                                         // Large enough for the units to spread over threads.
                                         KernelCase{"manyThreads8", QImage::Format_RGBA8888, 1030, 771},
                                         KernelCase{"manyThreads16", QImage::Format_RGBA64, 771, 1030},
                                         KernelCase{"acrossTiles16", QImage::Format_RGBA64, 67, 129},
                                         KernelCase{"float", QImage::Format_RGBA32FPx4, 70, 33},
                                         KernelCase{"premultiplied", QImage::Format_RGBA8888_Premultiplied, 64, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

// Decoders orient on several threads at once, each kernel handing its units to the same
// pool; every result must still be whole.
TEST(TheFastOrientationKernel, givesWholeResultsToManyCallersAtOnce) {
    ConcurrencyScope scope(4);
    const QImage source = test::gradient(1200, 900, true).convertToFormat(QImage::Format_RGBA8888);
    const QImage expected = orientReference(source, 6);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t)
        callers.emplace_back([&] {
            for (int round = 0; round < 5; ++round)
                if (differingRows(orient(source, 6), expected) != 0) ++wrong;
        });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A unit may itself run a parallel loop; the caller works on its own units, so nothing
// waits on a thread that waits on it.
TEST(AParallelLoop, runsEveryUnitOnceEvenWhenNested) {
    ConcurrencyScope scope(3);
    std::vector<std::atomic<int>> runs(40 * 7);
    // Sized as large work, so that helpers really take part.
    constexpr std::size_t kLarge = std::size_t(1) << 20;
    detail::parallelFor(40, kLarge, [&](int outer) {
        detail::parallelFor(7, kLarge, [&](int inner) { runs[outer * 7 + inner].fetch_add(1); });
    });
    int wrong = 0;
    for (const auto& count : runs) wrong += count.load() != 1;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(concurrency(), 3);
}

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
