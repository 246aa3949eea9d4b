#include "platform/imaging/ImageSource.h"

#include "tests/platform/imaging/codec_writers.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <string>

namespace kw::imaging {
namespace {

// What TurboJPEG itself says of a stream: the result of its header read and of a full
// decode, and whether the first one carried only a warning.
struct TurboVerdict {
    int headerResult = 0;
    int headerCode = TJERR_FATAL;
    int decodeResult = 0;
    int decodeCode = TJERR_FATAL;
    int width = 0, height = 0;
};

TurboVerdict askTurboJpeg(const QByteArray& bytes) {
    TurboVerdict verdict;
    tjhandle tj = tjInitDecompress();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    int subsampling = 0, colourspace = 0;
    verdict.headerResult = tjDecompressHeader3(tj, data, size, &verdict.width, &verdict.height, &subsampling,
                                               &colourspace);
    verdict.headerCode = tjGetErrorCode(tj);
    if (verdict.width > 0 && verdict.height > 0) {
        std::vector<unsigned char> pixels(std::size_t(verdict.width) * verdict.height * 4);
        verdict.decodeResult =
            tjDecompress2(tj, data, size, pixels.data(), verdict.width, 0, verdict.height, TJPF_RGBA, 0);
        verdict.decodeCode = tjGetErrorCode(tj);
    }
    tjDestroy(tj);
    return verdict;
}

// `bytes` with `junk` inserted right after the segment that starts at offset 2 (the APP1
// that test::encodeJpeg puts first).
QByteArray withJunkAfterFirstSegment(const QByteArray& bytes, const QByteArray& junk) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int end = 4 + ((b[4] << 8) | b[5]);  // SOI, marker, then the length counts itself
    return bytes.left(end) + junk + bytes.mid(end);
}

// A progressive JPEG: several scans, all read before the first row is written.
QByteArray encodeProgressiveJpeg(const QImage& rgba, const QByteArray& exif) {
    return test::encodeJpeg(rgba, 90, TJSAMP_420, exif, {}, TJFLAG_PROGRESSIVE);
}

QByteArray smallExif() {
    return test::exifBlock([](Exiv2::ExifData& d) { d["Exif.Image.Make"] = "Canon"; });
}

DecodeOptions strict() {
    DecodeOptions options;
    options.strictness = Strictness::Strict;
    return options;
}

// Some cameras write a few stray bytes after their Exif segment. libjpeg steps over them
// with a warning, which TurboJPEG reports as a failed header read; the picture is whole.
TEST(AJpegWithJunkBytesAfterItsExifSegment, decodesInFullWhetherLenientOrStrict) {
    const QImage original = test::gradient(96, 64);
    const QByteArray clean = test::encodeJpeg(original, 90, TJSAMP_420, smallExif());
    const QByteArray damaged = withJunkAfterFirstSegment(clean, QByteArray("\x00\x11\x22\x33\x44\x55\x66", 7));

    const TurboVerdict turbo = askTurboJpeg(damaged);
    ASSERT_EQ(turbo.headerResult, -1) << "the fixture must draw a warning";
    ASSERT_EQ(turbo.headerCode, TJERR_WARNING);
    ASSERT_EQ(QSize(turbo.width, turbo.height), original.size());

    auto expected = ImageSource::fromBytes(clean)->decode(0);
    ASSERT_TRUE(expected);
    auto source = ImageSource::fromBytes(damaged);
    ASSERT_TRUE(source);
    for (const DecodeOptions& options : {DecodeOptions{}, strict()}) {
        SCOPED_TRACE(options.strictness == Strictness::Strict ? "strict" : "lenient");
        auto image = source->decode(0, options);
        ASSERT_TRUE(image) << image.error().message;
        EXPECT_EQ(image->completeness, Completeness::Complete);
        EXPECT_EQ(test::maxDifference(image->pixels, expected->pixels), 0);
    }

    // Reduced decodes for thumbnails read the same header.
    ThumbnailOptions thumbnail;
    thumbnail.maxPixelSize = 24;
    thumbnail.source = ThumbnailSource::FromImageAlways;
    auto small = source->thumbnail(0, thumbnail);
    ASSERT_TRUE(small) << small.error().message;
    EXPECT_EQ(small->pixels.size(), QSize(24, 16));
}

// A stream that draws a warning and then fails outright: TurboJPEG still calls it a warning,
// though the decode stopped before any row was written. The bitmap is not cleared before
// decoding, so such rows must come out opaque black rather than as old memory, and the
// image counts as truncated.
TEST(AJpegThatFailsAfterAWarning, showsOpaqueBlackForRowsNeverDecodedAndStrictRefusesIt) {
    const QImage original = test::gradient(300, 200).convertToFormat(QImage::Format_RGBA8888);
    QByteArray bytes = encodeProgressiveJpeg(original, smallExif());
    ASSERT_FALSE(bytes.isEmpty());
    bytes = withJunkAfterFirstSegment(bytes, QByteArray("\x01\x02\x03", 3));
    // An undefined marker (0xFF02) before the second scan ends the decode with an error.
    const qsizetype firstScan = bytes.indexOf(QByteArray("\xFF\xDA", 2));
    const qsizetype secondScan = bytes.indexOf(QByteArray("\xFF\xDA", 2), firstScan + 2);
    ASSERT_GT(secondScan, firstScan);
    bytes.insert(secondScan, QByteArray("\xFF\x02", 2));

    const TurboVerdict turbo = askTurboJpeg(bytes);
    ASSERT_EQ(turbo.headerCode, TJERR_WARNING);
    ASSERT_EQ(turbo.decodeResult, -1);
    ASSERT_EQ(turbo.decodeCode, TJERR_WARNING) << "TurboJPEG reports the failure as a warning";

    auto source = ImageSource::fromBytes(bytes);
    ASSERT_TRUE(source);
    auto lenient = source->decode(0);
    ASSERT_TRUE(lenient) << lenient.error().message;
    EXPECT_EQ(lenient->completeness, Completeness::Truncated);
    ASSERT_EQ(lenient->pixels.size(), original.size());
    int notBlack = 0;
    for (int y = 0; y < lenient->pixels.height(); ++y)
        for (int x = 0; x < lenient->pixels.width(); ++x)
            if (lenient->pixels.pixel(x, y) != qRgba(0, 0, 0, 255)) ++notBlack;
    EXPECT_EQ(notBlack, 0);

    auto refused = source->decode(0, strict());
    ASSERT_FALSE(refused);
    EXPECT_EQ(errorCode(refused.error()), ImageError::Corrupt);
}

// A large bitmap has a mapping of its own; it must decode exactly as TurboJPEG does and
// outlive the source that made it.
TEST(ALargeJpeg, decodesExactlyLikeTurboJpegIntoItsOwnMapping) {
    const QImage original = test::gradient(1800, 1400);  // 10 MB as RGBA
    const QByteArray bytes = test::encodeJpeg(original, 85, TJSAMP_420);
    std::vector<unsigned char> reference(std::size_t(1800) * 1400 * 4);
    tjhandle tj = tjInitDecompress();
    ASSERT_EQ(tjDecompress2(tj, reinterpret_cast<const unsigned char*>(bytes.constData()),
                            static_cast<unsigned long>(bytes.size()), reference.data(), 1800, 0, 1400, TJPF_RGBA,
                            TJFLAG_LIMITSCANS),
              0);
    tjDestroy(tj);

    QImage decoded;
    {
        auto source = ImageSource::fromBytes(bytes);
        ASSERT_TRUE(source);
        auto image = source->decode(0);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->completeness, Completeness::Complete);
        decoded = image->pixels;
    }
    ASSERT_EQ(decoded.size(), QSize(1800, 1400));
    int differentRows = 0;
    for (int y = 0; y < decoded.height(); ++y)
        if (std::memcmp(decoded.constScanLine(y), reference.data() + std::size_t(y) * 1800 * 4, 1800 * 4) != 0)
            ++differentRows;
    EXPECT_EQ(differentRows, 0);
    // Writing to a shared copy detaches it and leaves the decoded pixels alone.
    QImage copy = decoded;
    copy.setPixel(0, 0, qRgba(1, 2, 3, 255));
    EXPECT_EQ(std::memcmp(decoded.constScanLine(0), reference.data(), 4), 0);
}

}  // namespace
}  // namespace kw::imaging
