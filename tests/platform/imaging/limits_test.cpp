// Headers that claim huge images must be refused from the header, before any pixel buffer
// exists (the sanitizer build would abort on a multi-gigabyte allocation).

#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/RawDevelop.h"

#include "tests/platform/imaging/codec_writers.h"
#include "tests/platform/imaging/dng_writer.h"
#include "tests/platform/imaging/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>

#include <functional>
#include <string>

namespace kw::imaging {
namespace {

void put16be(QByteArray& b, unsigned v) {
    b.append(static_cast<char>(v >> 8));
    b.append(static_cast<char>(v & 0xFF));
}
// High half first, so 100000 (0x000186A0) is stored as 00 01 86 A0. Each half is at most 0xFFFF,
// which is all the 16-bit helper can store, since its casts keep just two bytes.
void put32be(QByteArray& b, std::uint32_t v) {
    put16be(b, v >> 16);
    put16be(b, v & 0xFFFF);
}
void put16le(QByteArray& b, unsigned v) {
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>(v >> 8));
}
// Low half first: 100000 (0x000186A0) comes out as A0 86 01 00.
void put32le(QByteArray& b, std::uint32_t v) {
    put16le(b, v & 0xFFFF);
    put16le(b, v >> 16);
}

// The CRC that PNG wants at the end of a chunk, worked out bit by bit without a table. The
// register starts as all ones and is inverted at the end; a reader that checks CRCs would reject
// the chunk if either step were dropped.
std::uint32_t crc32(const QByteArray& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// `type` must point to at least four characters. The length field counts the data alone, while the
// CRC covers type and data, hence the separate `body`. For empty data, as in IEND, the length is 0
// and the CRC still covers the four type bytes.
QByteArray pngChunk(const char* type, const QByteArray& data) {
    QByteArray body = QByteArray(type, 4) + data;
    QByteArray chunk;
    put32be(chunk, static_cast<std::uint32_t>(data.size()));
    chunk += body;
    put32be(chunk, crc32(body));
    return chunk;
}

// A JPEG whose frame header says 65535 x 65535, with a scan header after it.
QByteArray hugeJpeg() {
    QByteArray b("\xFF\xD8", 2);
    b += QByteArray("\xFF\xC0", 2);
    // Counts itself (2), precision (1), height and width (4), the component count (1) and three
    // components of 3 bytes each: 2 + 1 + 4 + 1 + 9 = 17.
    put16be(b, 17);        // segment length
    b.append(char(8));     // precision
    put16be(b, 0xFFFF);    // height
    put16be(b, 0xFFFF);    // width
    b.append(char(3));     // components
    for (int c = 1; c <= 3; ++c) {
        b.append(static_cast<char>(c));
        b.append(char(0x11));
        b.append(char(0));
    }
    b += QByteArray("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
    b += QByteArray(64, '\0');
    b += QByteArray("\xFF\xD9", 2);
    return b;
}

// A PNG whose IHDR says 100000 x 100000 (RGBA, 8 bits), then a token IDAT.
QByteArray hugePng() {
    QByteArray b("\x89PNG\r\n\x1A\n", 8);
    QByteArray ihdr;
    put32be(ihdr, 100000);
    put32be(ihdr, 100000);
    ihdr.append(char(8));  // bit depth
    ihdr.append(char(6));  // RGBA
    // Compression, filter and interlace methods, all zero. They bring the IHDR data to the 13
    // bytes PNG requires: 4 + 4 + 5.
    ihdr.append(char(0));
    ihdr.append(char(0));
    ihdr.append(char(0));
    b += pngChunk("IHDR", ihdr);
    b += pngChunk("IDAT", QByteArray("\x78\x9C\x03\x00\x00\x00\x00\x01", 8));
    b += pngChunk("IEND", {});
    return b;
}

// A little-endian TIFF whose only directory says 100000 x 100000 RGB.
QByteArray hugeTiff() {
    // The explicit length keeps the zero byte that belongs to the signature; the same holds for
    // the other binary literals here.
    QByteArray b("II*\0", 4);
    put32le(b, 8);  // first IFD
    struct Entry {
        unsigned tag, type;
        std::uint32_t count, value;
    };
    // TIFF wants the entries in ascending tag order. Tags 273 and 279 place a single strip of 16
    // bytes at offset 200, and tag 278 claims that it holds all 100000 rows.
    const Entry entries[] = {
        {256, 4, 1, 100000}, {257, 4, 1, 100000}, {258, 3, 1, 8},   {259, 3, 1, 1},
        {262, 3, 1, 2},      {273, 4, 1, 200},    {277, 3, 1, 3},   {278, 4, 1, 100000},
        {279, 4, 1, 16},
    };
    put16le(b, sizeof entries / sizeof entries[0]);
    for (const Entry& e : entries) {
        put16le(b, e.tag);
        put16le(b, e.type);
        put32le(b, e.count);
        // Type 3 values are 16 bits wide and must sit at the start of the four-byte field.
        // Little-endian order puts them there, so one call serves both types.
        put32le(b, e.value);
    }
    // No further directory follows.
    put32le(b, 0);
    // Header, entry count, nine entries and the closing offset take 8 + 2 + 108 + 4 = 122 bytes.
    // Padding to 256 keeps the strip at 200..215 inside the file, so that only the dimensions are
    // out of proportion.
    b += QByteArray(256 - b.size(), '\0');
    return b;
}

// A GIF whose screen and only frame are 65535 x 65535.
QByteArray hugeGif() {
    QByteArray b("GIF89a", 6);
    put16le(b, 0xFFFF);
    put16le(b, 0xFFFF);
    b += QByteArray("\x00\x00\x00", 3);  // no global colour table
    b.append(',');
    put16le(b, 0);
    put16le(b, 0);
    put16le(b, 0xFFFF);
    put16le(b, 0xFFFF);
    b.append(char(0x80));  // local colour table of 2 entries
    b += QByteArray("\x00\x00\x00\xFF\xFF\xFF", 6);
    b += QByteArray("\x02\x02\x44\x01\x00\x3B", 6);
    return b;
}

// A BMP whose info header says 100000 x 100000 at 24 bits.
QByteArray hugeBmp() {
    QByteArray b("BM", 2);
    // File size: 14 bytes of file header, 40 of info header and 16 of pixel data. The pixel data
    // therefore starts at 54, the value written two lines below.
    put32le(b, 70);
    put32le(b, 0);
    put32le(b, 54);
    put32le(b, 40);
    put32le(b, 100000);
    put32le(b, 100000);
    put16le(b, 1);
    put16le(b, 24);
    put32le(b, 0);
    for (int i = 0; i < 5; ++i) put32le(b, 0);
    b += QByteArray(16, '\0');
    return b;
}

// `make` is called inside the test, so registering the cases builds no bytes. `name` becomes the
// test's suffix, so it must be unique and hold only letters, digits or underscores.
struct HugeCase {
    const char* name;
    std::function<QByteArray()> make;
};

class AHugeHeader : public testing::TestWithParam<HugeCase> {};

// Opening has to succeed, so that the refusal is seen to come from `decode`. Three codes are
// accepted because a reader may give up on its own grounds; the next test insists on TooLarge for
// three of the formats.
TEST_P(AHugeHeader, isRefusedBeforeAllocation) {
    auto source = ImageSource::fromBytes(GetParam().make());
    ASSERT_TRUE(source) << source.error().message;
    auto image = source->decode(0);
    ASSERT_FALSE(image);
    const ImageError code = errorCode(image.error());
    EXPECT_TRUE(code == ImageError::TooLarge || code == ImageError::NoSuchImage || code == ImageError::Corrupt)
        << image.error().message;
    ThumbnailOptions options;
    options.maxPixelSize = 640;
    // Asks for the thumbnail to be made from the full image, so the claimed size has to be faced
    // on this path too.
    options.source = ThumbnailSource::FromImageAlways;
    EXPECT_FALSE(source->thumbnail(0, options));
}

INSTANTIATE_TEST_SUITE_P(Formats, AHugeHeader,
                         testing::Values(HugeCase{"jpeg", hugeJpeg}, HugeCase{"png", hugePng},
                                         HugeCase{"tiff", hugeTiff}, HugeCase{"gif", hugeGif},
                                         HugeCase{"bmp", hugeBmp}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the header itself reads fine the refusal must be the pixel limit, and the claimed
// size still shows in the properties.
TEST(AHugeHeader, reportsItsSizeAndTooLarge) {
    for (auto make : {hugeJpeg, hugePng, hugeTiff}) {
        auto source = ImageSource::fromBytes(make());
        ASSERT_TRUE(source);
        // 65535 is the smallest width among the three: the JPEG claims that, the PNG and TIFF
        // 100000.
        EXPECT_GE(source->properties(0).value(property::PixelWidth, 0), 65535);
        auto image = source->decode(0);
        ASSERT_FALSE(image);
        EXPECT_EQ(errorCode(image.error()), ImageError::TooLarge) << image.error().message;
    }
}

// `name` serves both as the test's suffix and as the extension of the file written. An empty
// result from `make` means the format cannot be produced here, and the test is skipped.
struct LimitCase {
    const char* name;
    std::function<QByteArray()> make;
};

class ACallersPixelLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(ACallersPixelLimit, isHonouredByEveryReader) {
    const QByteArray bytes = GetParam().make();
    if (bytes.isEmpty()) GTEST_SKIP() << "no encoder here";
    test::TempDir dir;
    const std::string path = dir.write(std::string("limit.") + GetParam().name, bytes);
    auto source = ImageSource::fromPath(path);
    ASSERT_TRUE(source) << source.error().message;
    DecodeOptions options;
    // The encoded pictures have 67 x 43 = 2881 pixels and the DNG 64 x 64 = 4096, so each exceeds
    // 100.
    options.maxPixels = 100;
    auto image = source->decode(0, options);
    ASSERT_FALSE(image);
    EXPECT_EQ(errorCode(image.error()), ImageError::TooLarge) << image.error().message;
    options.maxPixels = kDefaultMaxPixels;
    // The same source decodes once the limit is raised, which shows that the limit caused the
    // refusal and that a refused decode leaves the source usable.
    EXPECT_TRUE(source->decode(0, options));
}

// The DNG writer needs a path, so the file goes through a temporary directory and is read back
// while `dir` still exists. A failed write gives empty bytes, which skips the case.
QByteArray dngBytes() {
    test::TempDir dir;
    const std::string path = dir.file("t.dng");
    if (!test::writeDng(path).empty()) return {};
    return test::readFile(path);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ACallersPixelLimit,
    testing::Values(LimitCase{"jpg", [] { return test::encodeJpeg(test::gradient(67, 43)); }},
                    LimitCase{"png", [] { return test::encodePng(test::gradient(67, 43)); }},
                    LimitCase{"webp", [] { return test::encodeWebP(test::gradient(67, 43), true); }},
                    LimitCase{"jxl", [] { return test::encodeJxl(test::gradient(67, 43), true); }},
                    LimitCase{"heic",
                              [] {
                                  // A failed HEVC encode becomes empty bytes and so a skip, not a
                                  // failure.
                                  return test::encodeHeif(test::gradient(67, 43), heif_compression_HEVC)
                                      .value_or(QByteArray());
                              }},
                    LimitCase{"dng", dngBytes}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AHostileInput, aFifoNamedLikeAPhotoIsRefusedWithoutWaiting) {
    test::TempDir dir;
    const std::string path = dir.file("a.jpg");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so it runs on its own
    // thread and the test can time out.
    auto opening = std::async(std::launch::async, [&] { return static_cast<bool>(ImageSource::fromPath(path)); });
    if (opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Release the blocked open so that the test can end.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        // Opening the write end lets the blocked reader proceed, and closing it gives that reader
        // end of file. Without this the wait below, or the future's destructor, would hang.
        if (writer >= 0) ::close(writer);
        opening.wait();
        FAIL() << "opening a FIFO waited for a writer";
    }
    EXPECT_FALSE(opening.get());
}

// What `run` writes on standard error (the descriptor itself, as libraries write there).
template <typename Run>
std::string standardErrorOf(Run&& run) {
    // Text buffered earlier must go to the real standard error, not into the capture.
    std::fflush(stderr);
    char name[] = "/tmp/kw-stderr-XXXXXX";
    const int capture = ::mkstemp(name);
    ::unlink(name);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture, STDERR_FILENO);
    run();
    // Must come before the descriptor is restored, or text still buffered from `run` would miss
    // the capture.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        // `capture` shares its file offset with the redirected descriptor, which the writes left
        // at the end. Reading at an explicit position starts from the beginning without a seek.
        const ssize_t got = ::pread(capture, buffer, sizeof buffer, at);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    ::close(capture);
    return text;
}

TEST(AHostileInput, aTruncatedJpegXlFailsQuietly) {
    // The codestream in the container form (signature, file type, one codestream box to the
    // end), as cameras and editors write it.
    const QByteArray codestream = test::encodeJxl(test::gradient(67, 43), true);
    // The boxes in front take 12 + 20 + 8 = 40 bytes, so `whole` exceeds 80. That keeps the cut at
    // 60 short of the end and puts the cut at half inside the codestream.
    ASSERT_GT(codestream.size(), 40);
    // A box size of zero means the box runs to the end of the file. The second literal is split
    // after \x14 because the f of "ftyp" would otherwise be read as another hex digit.
    const QByteArray whole = QByteArray("\0\0\0\x0CJXL \r\n\x87\n", 12) +
                             QByteArray("\0\0\0\x14" "ftypjxl \0\0\0\0jxl ", 20) +
                             QByteArray("\0\0\0\0jxlc", 8) + codestream;
    // The cuts fall inside the file type box, 20 bytes into the codestream, halfway, and one byte
    // before the end.
    for (const qsizetype length : {qsizetype(16), qsizetype(60), qsizetype(whole.size() / 2), whole.size() - 1}) {
        const std::string said = standardErrorOf([&] {
            auto source = ImageSource::fromBytes(whole.left(length));
            // Refusing to open is a fine outcome; only the silence is checked.
            if (!source) return;
            (void)source->properties(0);
            (void)source->decode(0, DecodeOptions{});
            (void)source->thumbnail(0, ThumbnailOptions{});
        });
        EXPECT_EQ(said, "") << "cut at " << length;
    }
}

}  // namespace
}  // namespace kw::imaging
