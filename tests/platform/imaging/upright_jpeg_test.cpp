// A JPEG decoded with an orientation is turned as it decodes; whatever the stream, the
// result must be exactly the stored decode turned afterwards.

#include "platform/imaging/Concurrency.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/Orientation.h"
#include "platform/imaging/parallel.h"

#include "tests/platform/imaging/codec_writers.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace kw::imaging {
namespace {

struct ConcurrencyScope {
    explicit ConcurrencyScope(int threads) { setConcurrency(threads); }
    ~ConcurrencyScope() { setConcurrency(0); }
};

int differingRows(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.format() != b.format()) return -1;
    int rows = 0;
    for (int y = 0; y < a.height(); ++y)
        rows += std::memcmp(a.constScanLine(y), b.constScanLine(y), std::size_t(a.width()) * 4) != 0;
    return rows;
}

QByteArray encodeWith(const QImage& image, int subsampling, int flags) {
    return test::encodeJpeg(image, 88, subsampling, {}, {}, flags);
}

// The stored decode turned afterwards, next to the decode asked to turn it.
struct Pair {
    kw::Result<Image> turnedAfter;
    kw::Result<Image> turnedWhileDecoding;
};

Pair decodeBothWays(const QByteArray& bytes, int orientation, DecodeOptions options = {}) {
    auto stored = ImageSource::fromBytes(bytes)->decode(0, options);
    if (stored) stored->pixels = orientReference(stored->pixels, orientation);
    options.orientation = orientation;
    return {std::move(stored), ImageSource::fromBytes(bytes)->decode(0, options)};
}

struct StreamCase {
    const char* name;
    std::function<QByteArray()> bytes;
    int minLongSide;  // > 0: a reduced decode
    friend void PrintTo(const StreamCase& row, std::ostream* out) { *out << row.name; }
};

class AnUprightJpegDecode : public testing::TestWithParam<StreamCase> {};

// Sizes off the strip and MCU boundaries, every sampling the cameras use, grey and
// progressive streams and DCT-reduced decodes, on one thread and on several.
TEST_P(AnUprightJpegDecode, isExactlyTheStoredDecodeTurned) {
    const QByteArray bytes = GetParam().bytes();
    ASSERT_FALSE(bytes.isEmpty());
    DecodeOptions options;
    options.minLongSide = GetParam().minLongSide;
    for (int threads : {1, 4}) {
        ConcurrencyScope scope(threads);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + " on " + std::to_string(threads) +
                         " threads");
            Pair pair = decodeBothWays(bytes, orientation, options);
            ASSERT_TRUE(pair.turnedAfter) << pair.turnedAfter.error().message;
            ASSERT_TRUE(pair.turnedWhileDecoding) << pair.turnedWhileDecoding.error().message;
            EXPECT_EQ(pair.turnedWhileDecoding->completeness, Completeness::Complete);
            EXPECT_EQ(differingRows(pair.turnedWhileDecoding->pixels, pair.turnedAfter->pixels), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AnUprightJpegDecode,
    testing::Values(StreamCase{"subsampled420", [] { return encodeWith(test::gradient(333, 203), TJSAMP_420, 0); }, 0},
                    // Two strips of rows and one row more.
                    StreamCase{"subsampled422", [] { return encodeWith(test::gradient(130, 129), TJSAMP_422, 0); }, 0},
                    StreamCase{"grey", [] { return encodeWith(test::gradient(97, 70), TJSAMP_GRAY, 0); }, 0},
                    StreamCase{"progressive",
                               [] { return encodeWith(test::gradient(200, 150), TJSAMP_420, TJFLAG_PROGRESSIVE); },
                               0},
                    StreamCase{"reducedByHalf", [] { return encodeWith(test::gradient(401, 260), TJSAMP_420, 0); },
                               150},
                    StreamCase{"reducedByEight", [] { return encodeWith(test::gradient(640, 480), TJSAMP_444, 0); },
                               70}),
    [](const auto& info) { return std::string(info.param.name); });

DecodeOptions strict() {
    DecodeOptions options;
    options.strictness = Strictness::Strict;
    return options;
}

// Damaged streams turn out as they did before turning moved into the decode: a cut file
// is truncated with the same pixels (lenient) or refused as truncated (strict), and stray
// bytes after a segment still decode whole.
TEST(AnUprightJpegDecode, ofADamagedStreamAnswersAsTheStoredDecodeTurned) {
    const QByteArray whole = encodeWith(test::gradient(300, 260), TJSAMP_420, 0);
    const QByteArray cut = whole.left(whole.size() / 2);
    const QByteArray junk = whole.left(2) + QByteArray("\xFF\xE1\x00\x04zz\x01\x02\x03", 9) + whole.mid(2);
    for (const QByteArray* bytes : {&cut, &junk}) {
        SCOPED_TRACE(bytes == &cut ? "cut" : "junk");
        Pair lenient = decodeBothWays(*bytes, 6);
        ASSERT_TRUE(lenient.turnedAfter) << lenient.turnedAfter.error().message;
        ASSERT_TRUE(lenient.turnedWhileDecoding) << lenient.turnedWhileDecoding.error().message;
        EXPECT_EQ(lenient.turnedWhileDecoding->completeness, lenient.turnedAfter->completeness);
        EXPECT_EQ(differingRows(lenient.turnedWhileDecoding->pixels, lenient.turnedAfter->pixels), 0);

        Pair refused = decodeBothWays(*bytes, 6, strict());
        ASSERT_EQ(bool(refused.turnedWhileDecoding), bool(refused.turnedAfter));
        if (!refused.turnedAfter) {
            EXPECT_EQ(errorCode(refused.turnedWhileDecoding.error()), errorCode(refused.turnedAfter.error()));
        }
    }
    auto cutLenient = ImageSource::fromBytes(cut)->decode(0);
    ASSERT_TRUE(cutLenient);
    EXPECT_EQ(cutLenient->completeness, Completeness::Truncated) << "the fixture must be cut inside the scan";
}

// Each task runs once, whether a pool thread takes it or the caller that waits for it
// does, and letting a task go waits for it.
TEST(APoolTask, runsOnceAndIsWaitedForWhenLetGo) {
    for (int threads : {1, 4}) {
        ConcurrencyScope scope(threads);
        std::vector<std::atomic<int>> runs(64);
        {
            std::vector<detail::PoolTask> tasks;
            for (auto& count : runs) tasks.emplace_back([&count] { count.fetch_add(1); });
            for (std::size_t i = 0; i < tasks.size(); i += 2) tasks[i].wait();
        }
        int wrong = 0;
        for (const auto& count : runs) wrong += count.load() != 1;
        EXPECT_EQ(wrong, 0) << threads << " threads";
    }
}

}  // namespace
}  // namespace kw::imaging
