/*
 * Tests the readers that take make and model, Exif properties, a phone's embedded preview and the
 * primary image out of JPEG files, and the check whether an image draws anything. The JPEG inputs
 * are put together in memory: payload helpers build the contents, segment wraps them, jpeg_stream
 * or with_segments makes a file of them, and TempFolder writes it for the reader under test. The
 * readers return an empty optional when a file does not qualify, which is different from
 * properties that are present but empty.
 */
#include "platform/imaging/KWCameraMetadata.h"

#include "tests/viewer/viewer_test_files.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

using viewer_test::PrintTo;

using nlohmann::json;
using namespace viewer_test;

// ---- KWMetadataText -------------------------------------------------------------------

struct TextCase {
    const char* name;
    // JSON and not a string, so that values of other types can be passed as well.
    json value;
    std::optional<std::string> expected;
};

// For characters of several bytes, which the fill constructor of std::string cannot repeat.
std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

class MetadataText : public testing::TestWithParam<TextCase> {};

TEST_P(MetadataText, sanitises) {
    EXPECT_EQ(KWMetadataText(GetParam().value), GetParam().expected);
}

// The limit is 128 UTF-16 units, counted before trimming: a blank plus 128 letters makes 129 and
// is refused. 100 accented letters take 200 bytes but only 100 units and pass, while 65 surrogate
// pairs make 130 and do not. Blanks and line breaks at the ends are trimmed, but a tab or format
// character refuses the whole text.
INSTANTIATE_TEST_SUITE_P(
    Values, MetadataText,
    testing::Values(TextCase{"plain", "Xiaomi", "Xiaomi"},
                    TextCase{"trimmedOfBlanksAndLineBreaks", " \n Mi 11 \r\n", "Mi 11"},
                    TextCase{"onlyBlanks", "   ", std::nullopt},
                    TextCase{"tabBetweenWords", "Mi\t11", std::nullopt},
                    TextCase{"formatCharacter", "Mi\u200B11", std::nullopt},
                    TextCase{"leadingByteOrderMark", "\uFEFFMi 11", std::nullopt},
                    TextCase{"notAString", 42, std::nullopt},
                    TextCase{"exactly128", std::string(128, 'a'), std::string(128, 'a')},
                    TextCase{"over128BeforeTrimming", " " + std::string(128, 'a'), std::nullopt},
                    TextCase{"lengthInUtf16UnitsNotBytes", repeat("\u00E9", 100), repeat("\u00E9", 100)},
                    TextCase{"surrogatePairsCountTwice", repeat("\U0001F4F7", 65), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- KWJPEGMetadataProperties -------------------------------------------------------------

class JpegReaders : public testing::Test {
protected:
    TempFolder folder;
};

TEST_F(JpegReaders, everyReaderRefusesAFileThatIsNotAJpeg) {
    // Begins with the PNG signature where a JPEG has FF D8.
    const std::string png = folder.write("a.png", text_bytes("\x89PNG\r\n\x1a\n0000000000000000"));
    EXPECT_FALSE(KWJPEGMetadataProperties(png));
    EXPECT_FALSE(KWXiaomiIdentity(png));
    EXPECT_FALSE(KWXiaomiEmbeddedPreview(png));
    EXPECT_FALSE(KWJPEGPrimaryImageData(png));
    EXPECT_FALSE(KWJPEGMetadataProperties(folder.path() + "/missing.jpg"));
}

TEST_F(JpegReaders, jpegWithoutApp1HasEmptyProperties) {
    // The explicit length is needed because the literal contains NULs, and a plain C string would
    // end after "JFIF".
    const Bytes app0 = segment(0xE0, text_bytes(std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)));
    const Bytes dqt = segment(0xDB, Bytes(65, 1));
    const auto properties = KWJPEGMetadataProperties(folder.write("a.jpg", jpeg_stream({app0, dqt})));
    ASSERT_TRUE(properties);
    // A readable JPEG without metadata gives an empty object, not an empty optional.
    EXPECT_EQ(*properties, json::object());
}

TEST_F(JpegReaders, exifOfApp1IsReadWithoutThePixels) {
    // The first list is read back under {TIFF}, except that the orientation is expected at the top
    // level; the second list is read back under {Exif}. The exposure time of 1/250 comes out as
    // 0.004.
    const Bytes exif = exif_payload({ascii(0x010F, "Canon"), ascii(0x0110, "Canon EOS R5"),
                                     short_value(0x0112, 6)},
                                    {rational(0x829A, 1, 250), ascii(0x9003, "2024:05:01 12:34:56")});
    // The scan after the segments is garbage: nothing of it is read.
    const auto properties =
        KWJPEGMetadataProperties(folder.write("a.jpg", jpeg_stream({segment(0xE1, exif)})));
    ASSERT_TRUE(properties);
    EXPECT_EQ((*properties)["{TIFF}"]["Make"], "Canon");
    EXPECT_EQ((*properties)["{TIFF}"]["Model"], "Canon EOS R5");
    EXPECT_EQ((*properties)["Orientation"], 6);
    EXPECT_DOUBLE_EQ((*properties)["{Exif}"]["ExposureTime"].get<double>(), 0.004);
    EXPECT_EQ((*properties)["{Exif}"]["DateTimeOriginal"], "2024:05:01 12:34:56");
}

TEST_F(JpegReaders, metadataSurvivesAnXmpSegmentBeforeIt) {
    // XMP and Exif both use APP1, so the reader has to look at the payload and go on past this
    // segment.
    const Bytes xmp = segment(0xE1, text_bytes(std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34)));
    const Bytes exif = segment(0xE1, exif_payload({ascii(0x010F, "FUJIFILM"), ascii(0x0110, "X-T4")}));
    const auto properties = KWJPEGMetadataProperties(folder.write("a.jpg", jpeg_stream({xmp, exif})));
    ASSERT_TRUE(properties);
    EXPECT_EQ((*properties)["{TIFF}"]["Model"], "X-T4");
}

TEST_F(JpegReaders, damagedSegmentsGiveNothing) {
    const Bytes exif = segment(0xE1, exif_payload({ascii(0x010F, "Canon")}));
    Bytes truncated = {0xFF, 0xD8};
    // Half of the segment is missing, so its length field points past the end of the file.
    truncated.insert(truncated.end(), exif.begin(), exif.begin() + long(exif.size() / 2));
    // A 00 stands where the FF of the next marker must be.
    Bytes bad_marker = {0xFF, 0xD8, 0x00, 0xE1, 0x00, 0x04, 0x00, 0x00};
    // The length field counts its own two bytes, so a value of 1 is impossible.
    Bytes short_length = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xDA};
    for (const Bytes& bytes : {truncated, bad_marker, short_length}) {
        const std::string path = folder.write("bad.jpg", bytes);
        EXPECT_FALSE(KWJPEGMetadataProperties(path));
        EXPECT_FALSE(KWJPEGPrimaryImageData(path));
    }
}

TEST_F(JpegReaders, walkStopsAtSixteenMebibytes) {
    // Filler segments of 65,535 bytes up to and past 16 MiB, then an Exif segment.
    std::vector<Bytes> segments(257, segment(0xEC, Bytes(65533, 0)));
    // With marker and length a filler takes 65,537 bytes in the file. 257 of them make 16,843,009,
    // more than the 16,777,216 of 16 MiB, so this valid segment lies out of reach.
    segments.push_back(segment(0xE1, exif_payload({ascii(0x010F, "Canon")})));
    EXPECT_FALSE(KWJPEGMetadataProperties(folder.write("big.jpg", jpeg_stream(segments))));
}

// ---- Phone identity --------------------------------------------------------------------

Bytes identity_payload(const std::string& json_text, std::size_t brace_offset = 16,
                       std::size_t padding = 0) {
    Bytes payload = text_bytes("XIAOMI_CUSTOMIZE");
    // Blanks fill the space between the tag and the JSON. The tag is 16 characters long, so the
    // default offset puts the brace right behind it, and a smaller one would cut the tag.
    payload.resize(brace_offset, ' ');
    append(payload, text_bytes(json_text));
    payload.resize(payload.size() + padding, 0);
    return payload;
}

struct IdentityCase {
    const char* name;
    Bytes payload;
    // Whether the block is expected to yield an identity.
    bool found;
};

class PhoneIdentity : public testing::TestWithParam<IdentityCase> {
protected:
    TempFolder folder;
};

TEST_P(PhoneIdentity, qualifiesOnlyAXiaomiBlock) {
    const std::string path = folder.write("a.jpg", jpeg_stream({segment(0xE4, GetParam().payload)}));
    const auto identity = KWXiaomiIdentity(path);
    // ASSERT stops here on a mismatch; the model is checked only for blocks that yield an
    // identity.
    ASSERT_EQ(identity.has_value(), GetParam().found);
    if (identity) {
        EXPECT_EQ((*identity)["{TIFF}"]["Model"], "Mi 11");
    }
}

// The keys 10f and 110 are the hexadecimal tag numbers of make and model. The brace may start at
// offset 32 at the latest, the make is compared without regard to case, and the model is trimmed,
// so " Mi 11 " gives "Mi 11". The tag alone, without any JSON, does not qualify.
INSTANTIATE_TEST_SUITE_P(
    Blocks, PhoneIdentity,
    testing::Values(
        IdentityCase{"plain", identity_payload(R"({"10f":"Xiaomi","110":"Mi 11"})"), true},
        IdentityCase{"paddedWithNuls", identity_payload(R"({"10f":"Xiaomi","110":"Mi 11"})", 16, 40), true},
        IdentityCase{"braceAtOffset32", identity_payload(R"({"10f":"Xiaomi","110":"Mi 11"})", 32), true},
        IdentityCase{"braceAtOffset33", identity_payload(R"({"10f":"Xiaomi","110":"Mi 11"})", 33), false},
        IdentityCase{"capitalMake", identity_payload(R"({"10f":"XIAOMI","110":" Mi 11 "})"), true},
        IdentityCase{"otherMake", identity_payload(R"({"10f":"Redmi","110":"Mi 11"})"), false},
        IdentityCase{"notJson", identity_payload(R"({"10f":"Xiaomi",)"), false},
        IdentityCase{"tooShort", text_bytes("XIAOMI_CUSTOMIZE"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JpegReaders, completionFillsAnUnusableMakeAndKeepsAValidOne) {
    const std::string path = folder.write(
        "a.jpg", jpeg_stream({segment(0xE4, identity_payload(R"({"10f":"Xiaomi","110":"Mi 11"})"))}));
    // A make of 129 characters is over the 128-unit limit and counts as missing, so the phone's
    // make replaces it. Unrelated properties such as the orientation stay.
    const json long_make = {{"{TIFF}", {{"Make", std::string(129, 'x')}, {"Model", "Mi 11"}}},
                            {"Orientation", 1}};
    const json completed = KWCompleteCameraProperties(path, long_make);
    EXPECT_EQ(completed["{TIFF}"]["Make"], "Xiaomi");
    EXPECT_EQ(completed["Orientation"], 1);

    // A usable make is kept even though it differs from the phone's; only the missing model is
    // filled in.
    const json own_make = {{"{TIFF}", {{"Make", "Own"}}}};
    EXPECT_EQ(KWCompleteCameraProperties(path, own_make),
              (json{{"{TIFF}", {{"Make", "Own"}, {"Model", "Mi 11"}}}}));
    // A null value is treated like an empty object and gets filled.
    EXPECT_EQ(KWCompleteCameraProperties(path, json())["{TIFF}"]["Make"], "Xiaomi");
}

TEST_F(JpegReaders, completionLeavesCompletePropertiesAndOtherFilesAlone) {
    const json complete = {{"{TIFF}", {{"Make", "Canon"}, {"Model", "EOS R5"}}}};
    // The file does not exist, which shows that complete properties come back unchanged whatever
    // the path leads to.
    EXPECT_EQ(KWCompleteCameraProperties(folder.path() + "/missing.jpg", complete), complete);
    const std::string plain = folder.write("b.jpg", jpeg_stream({}));
    const json partial = {{"{TIFF}", {{"Make", "Canon"}}}};
    EXPECT_EQ(KWCompleteCameraProperties(plain, partial), partial);
    // With nothing to add, null still comes back as an empty object.
    EXPECT_EQ(KWCompleteCameraProperties(plain, json()), json::object());
}

// ---- Phone preview ---------------------------------------------------------------------

Bytes first_chunk(std::uint32_t total, std::uint8_t count, const Bytes& part) {
    // Only the first chunk has a header after the tag: the total size in four bytes, high byte
    // first, then the number of chunks. 30 bytes in 3 chunks give 00 00 00 1E 03.
    Bytes chunk = text_bytes("XMTH");
    append(chunk, {std::uint8_t(total >> 24), std::uint8_t(total >> 16), std::uint8_t(total >> 8),
                   std::uint8_t(total)});
    chunk.push_back(count);
    append(chunk, part);
    return chunk;
}

// Later chunks carry the tag but no index, so their order in the file decides how they are joined.
Bytes later_chunk(const Bytes& part) {
    Bytes chunk = text_bytes("XMTH");
    append(chunk, part);
    return chunk;
}

class PhonePreview : public testing::Test {
protected:
    TempFolder folder;
    // A 30-byte "preview" that begins FF D8 and ends FF D9, split 10 + 12 + 8.
    Bytes preview = [] {
        Bytes p = {0xFF, 0xD8};
        for (int i = 0; i < 26; ++i) p.push_back(std::uint8_t(i));
        append(p, {0xFF, 0xD9});
        return p;
    }();
    // Copies size bytes starting at from. The range is not checked and must stay within the 30
    // bytes: part(22, 8) is the tail that ends in FF D9.
    Bytes part(std::size_t from, std::size_t size) const {
        return Bytes(preview.begin() + long(from), preview.begin() + long(from + size));
    }
    // Builds a file from the chunks and reads the preview back. The defaults describe the intact
    // preview, so a test changes only the value it is about.
    std::optional<Bytes> read(const std::vector<Bytes>& chunks, std::uint32_t total = 30,
                              std::uint8_t count = 3) {
        // An ICC profile also uses APP2, so the reader has to pass over segments without the chunk
        // tag.
        std::vector<Bytes> segments = {segment(0xE2, text_bytes(std::string("ICC_PROFILE\0", 12)))};
        for (std::size_t i = 0; i < chunks.size(); ++i)
            segments.push_back(segment(0xE2, i == 0 ? first_chunk(total, count, chunks[i])
                                                    : later_chunk(chunks[i])));
        return KWXiaomiEmbeddedPreview(folder.write("a.jpg", jpeg_stream(segments)));
    }
};

TEST_F(PhonePreview, threeChunksJoinIntoThePreview) {
    EXPECT_EQ(read({part(0, 10), part(10, 12), part(22, 8)}), preview);
}

TEST_F(PhonePreview, overlongLastChunkGivesNothing) {
    Bytes last = part(22, 8);
    // One byte too many: the chunks now add up to 31 where the header announces 30.
    last.push_back(0);
    EXPECT_FALSE(read({part(0, 10), part(10, 12), last}));
}

TEST_F(PhonePreview, previewNotEndingInEoiGivesNothing) {
    Bytes last = part(22, 8);
    // The size still matches the header, so only the check of the last two bytes can refuse this.
    last.back() = 0x00;
    EXPECT_FALSE(read({part(0, 10), part(10, 12), last}));
}

TEST_F(PhonePreview, missingChunkBeforeTheScanGivesNothing) {
    // The header announces 3 chunks and 30 bytes, but only 2 chunks with 22 bytes come before the
    // scan.
    EXPECT_FALSE(read({part(0, 10), part(10, 12)}));
}

TEST_F(PhonePreview, implausibleHeadersGiveNothing) {
    EXPECT_FALSE(read({part(0, 10), part(10, 12), part(22, 8)}, 3));            // N below 4
    EXPECT_FALSE(read({part(0, 10), part(10, 12), part(22, 8)}, 4194305));      // N above 4 MiB
    EXPECT_FALSE(read({part(0, 10), part(10, 12), part(22, 8)}, 30, 0));        // no chunks
    EXPECT_FALSE(read({part(1, 10), part(11, 12), part(23, 7)}));               // not FF D8
}

// ---- Primary image data ------------------------------------------------------------------

TEST_F(JpegReaders, primaryDataLeavesOutMultiPictureAndGainMapSegments) {
    // A really encoded image, because its bytes have to come back unchanged around the removed
    // segments.
    const Bytes jpeg = encode_jpeg(16, 16);
    const Bytes exif = segment(0xE1, exif_payload({ascii(0x010F, "Google")}));
    Bytes mpf = {0xFF, 0xFF};  // fill bytes belong to the removed range
    append(mpf, segment(0xE2, text_bytes(std::string("MPF\0MM\0*", 8))));
    const Bytes gain_map =
        segment(0xE2, text_bytes("urn:iso:std:iso:ts:21496:-1\0" + std::string(10, 'x')));
    // Uses APP2 like the two segments to be removed but must stay, so the marker alone cannot
    // decide.
    const Bytes icc = segment(0xE2, text_bytes(std::string("ICC_PROFILE\0\1\1", 14)));
    const Bytes file = with_segments(jpeg, {exif, mpf, icc, gain_map});
    const auto primary = KWJPEGPrimaryImageData(folder.write("a.jpg", file));
    ASSERT_TRUE(primary);
    // The expected file is built from the kept segments alone, which checks their order and
    // contents as well as the removal.
    EXPECT_EQ(*primary, with_segments(jpeg, {exif, icc}));
    // mpf.size() includes the two fill bytes, so they must be gone too.
    EXPECT_EQ(primary->size(), file.size() - mpf.size() - gain_map.size());
}

TEST_F(JpegReaders, primaryDataOfAPlainJpegIsNothing) {
    const Bytes file = with_segments(encode_jpeg(16, 16), {segment(0xE2, text_bytes("MPX\0"))});
    // Nothing had to be left out, so there is no separate primary image to return.
    EXPECT_FALSE(KWJPEGPrimaryImageData(folder.write("a.jpg", file)));
}

TEST_F(JpegReaders, primaryDataNeedsAScanBeforeTheImageEnds) {
    Bytes file = {0xFF, 0xD8};
    // There is a segment to leave out, so the refusal comes from the image ending in FF D9 without
    // any scan.
    append(file, segment(0xE2, text_bytes(std::string("MPF\0", 4))));
    append(file, {0xFF, 0xD9, 0, 0, 0, 0});
    EXPECT_FALSE(KWJPEGPrimaryImageData(folder.write("a.jpg", file)));
}

// ---- Raster check ------------------------------------------------------------------------

TEST(ImageHasRaster, answersWhetherTheImageDrawsAnything) {
    EXPECT_FALSE(KWImageHasRaster(QImage()));
    QImage transparent(40, 30, QImage::Format_RGBA8888);
    // QImage leaves the pixels of a new image uninitialised, so the alpha values must be set
    // before the check.
    transparent.fill(Qt::transparent);
    EXPECT_FALSE(KWImageHasRaster(transparent));
    // A single pixel and a long strip two rows high: an unusual shape must not make an opaque
    // image count as blank.
    for (QSize size : {QSize(1, 1), QSize(3000, 2)}) {
        QImage opaque(size, QImage::Format_RGBA8888);
        opaque.fill(Qt::black);
        EXPECT_TRUE(KWImageHasRaster(opaque));
    }
    // This format has no alpha channel, so even black pixels count as drawn.
    QImage rgb(5, 5, QImage::Format_RGB888);
    rgb.fill(Qt::black);
    EXPECT_TRUE(KWImageHasRaster(rgb));
    // Every row counts, however far down: in 1,400 pixels, three opaque ones in the last
    // row bring the mean alpha to half a level and draw, two do not.
    for (int opaque : {3, 2}) {
        QImage lower(7, 200, QImage::Format_RGBA8888);
        lower.fill(Qt::transparent);
        // Three pixels give a mean alpha of 3 * 255 / 1400, about 0.55, which is above one half;
        // two give about 0.36.
        for (int x = 0; x < opaque; ++x) lower.setPixel(x, 199, qRgba(9, 9, 9, 255));
        EXPECT_EQ(KWImageHasRaster(lower), opaque == 3) << opaque;
    }
}

}  // namespace
