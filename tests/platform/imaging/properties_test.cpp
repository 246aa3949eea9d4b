/*
 * Builds small JPEG, PNG, TIFF, HEIF and RAW-named files in memory or a temporary folder and
 * checks what ImageSource reports about them. The usual path is an encoder from the test helpers,
 * then ImageSource::fromBytes or fromPath, then the JSON from properties(0), sometimes compared
 * with what decode(0) delivers. One shared Exif block feeds both the JPEG and the PNG test, so the
 * two containers are held to the same metadata. Parameterised suites cover exposure bias encodings
 * and embedded colour profiles. The last test forks, because it has to watch the output of a whole
 * process.
 */
#include "platform/imaging/Colour.h"
#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/ImageSource.h"

#include "tests/platform/imaging/codec_writers.h"
#include "tests/platform/imaging/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kw::imaging {
namespace {

namespace p = property;

// The values are picked so that reading has to convert them: 28/10 must come back as 2.8, 1/250 as
// 0.004 and -1/3 as a negative fraction. A changed value here needs the matching expectation
// changed in the JPEG test, and Make and Orientation in the PNG test too.
QByteArray cameraExif() {
    return test::exifBlock([](Exiv2::ExifData& d) {
        d["Exif.Image.Make"] = "Canon";
        d["Exif.Image.Model"] = "Canon EOS R5";
        d["Exif.Image.Orientation"] = uint16_t(6);
        d["Exif.Image.DateTime"] = "2024:05:02 08:00:00";
        d["Exif.Image.Artist"] = "Ann Example";
        d["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
        d["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
        d["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
        d["Exif.Photo.FocalLength"] = Exiv2::URational(235, 10);
        d["Exif.Photo.ExposureBiasValue"] = Exiv2::Rational(-1, 3);
        d["Exif.Photo.DateTimeOriginal"] = "2024:05:01 12:34:56";
        d["Exif.Photo.SubSecTimeOriginal"] = "120";
        d["Exif.Photo.OffsetTimeOriginal"] = "+02:00";
        d["Exif.Photo.LensModel"] = "RF24-70mm F2.8 L IS USM";
        d["Exif.Photo.BodySerialNumber"] = "012345";
        d["Exif.Photo.ColorSpace"] = uint16_t(1);
        d["Exif.Photo.PixelXDimension"] = uint32_t(64);
        d["Exif.Photo.FocalLengthIn35mmFilm"] = uint16_t(24);
        // The version is stored as four raw bytes of undefined type, so it is built as a DataValue
        // instead of being assigned as text. The length 4 leaves out the literal's closing NUL.
        // The reader is expected to turn "0231" into the array 2, 3, 1, without the leading zero.
        Exiv2::DataValue version(Exiv2::undefined);
        version.read(reinterpret_cast<const Exiv2::byte*>("0231"), 4);
        d.add(Exiv2::ExifKey("Exif.Photo.ExifVersion"), &version);
        // Degrees, minutes and seconds as three rationals: 2970/100 is 29.7 seconds, so the
        // latitude is 48 + 51/60 + 29.7/3600 = 48.85825. The hemisphere letter is stored
        // separately.
        Exiv2::URationalValue lat;
        lat.read("48/1 51/1 2970/100");
        d.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &lat);
        d["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        Exiv2::URationalValue lon;
        lon.read("2/1 17/1 4020/100");
        d.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), &lon);
        d["Exif.GPSInfo.GPSLongitudeRef"] = "E";
        Exiv2::URationalValue time;
        time.read("13/1 5/1 30/1");
        d.add(Exiv2::ExifKey("Exif.GPSInfo.GPSTimeStamp"), &time);
        d["Exif.GPSInfo.GPSDateStamp"] = "2024:05:01";
    });
}

// Orientation 6 means a quarter turn, yet the expected size stays 64 x 48: PixelWidth and
// PixelHeight describe the stored pixels, and it is left to the caller to apply the orientation.
TEST(JpegProperties, carryExifUnderImageIONames) {
    auto source = ImageSource::fromBytes(test::encodeJpeg(test::gradient(64, 48), 90, TJSAMP_420, cameraExif()));
    ASSERT_TRUE(source);
    const nlohmann::json& props = source->properties(0);
    EXPECT_EQ(props[p::PixelWidth], 64);
    EXPECT_EQ(props[p::PixelHeight], 48);
    EXPECT_EQ(props[p::Orientation], 6);
    EXPECT_EQ(props[p::Depth], 8);
    const nlohmann::json& tiff = props[p::TIFFDictionary];
    EXPECT_EQ(tiff[p::tiff::Make], "Canon");
    EXPECT_EQ(tiff[p::tiff::Model], "Canon EOS R5");
    EXPECT_EQ(tiff[p::tiff::Orientation], 6);
    EXPECT_EQ(tiff[p::tiff::Artist], "Ann Example");
    EXPECT_EQ(tiff[p::tiff::DateTime], "2024:05:02 08:00:00");
    const nlohmann::json& exif = props[p::ExifDictionary];
    EXPECT_DOUBLE_EQ(exif[p::exif::ExposureTime].get<double>(), 0.004);
    EXPECT_DOUBLE_EQ(exif[p::exif::FNumber].get<double>(), 2.8);
    EXPECT_DOUBLE_EQ(exif[p::exif::FocalLength].get<double>(), 23.5);
    EXPECT_DOUBLE_EQ(exif[p::exif::ExposureBiasValue].get<double>(), -1.0 / 3.0);
    // A single ISO value still arrives as an array, so callers must index it and not read it as a
    // number.
    EXPECT_EQ(exif[p::exif::ISOSpeedRatings], nlohmann::json::array({400}));
    EXPECT_EQ(exif[p::exif::DateTimeOriginal], "2024:05:01 12:34:56");
    EXPECT_EQ(exif[p::exif::SubsecTimeOriginal], "120");
    EXPECT_EQ(exif[p::exif::OffsetTimeOriginal], "+02:00");
    EXPECT_EQ(exif[p::exif::LensModel], "RF24-70mm F2.8 L IS USM");
    EXPECT_EQ(exif[p::exif::BodySerialNumber], "012345");
    EXPECT_EQ(exif[p::exif::ColorSpace], 1);
    EXPECT_EQ(exif[p::exif::PixelXDimension], 64);
    EXPECT_EQ(exif[p::exif::FocalLenIn35mmFilm], 24);
    EXPECT_EQ(exif[p::exif::ExifVersion], nlohmann::json::array({2, 3, 1}));
    const nlohmann::json& gps = props[p::GPSDictionary];
    EXPECT_NEAR(gps[p::gps::Latitude].get<double>(), 48 + 51 / 60.0 + 29.7 / 3600, 1e-9);
    EXPECT_EQ(gps[p::gps::LatitudeRef], "N");
    EXPECT_NEAR(gps[p::gps::Longitude].get<double>(), 2 + 17 / 60.0 + 40.2 / 3600, 1e-9);
    // The three rationals 13/1, 5/1 and 30/1 become one text with two digits each, so the minute 5
    // reads "05".
    EXPECT_EQ(gps[p::gps::TimeStamp], "13:05:30");
    EXPECT_EQ(gps[p::gps::DateStamp], "2024:05:01");
    // The lens model and body serial number belong to the Exif dictionary checked above; their
    // presence must not create an auxiliary dictionary.
    EXPECT_FALSE(props.contains(p::ExifAuxDictionary));
    const nlohmann::json& jfif = props[p::JFIFDictionary];
    EXPECT_EQ(jfif[p::jfif::IsProgressive], false);
    // The whole dictionary must serialise: every text is valid UTF-8.
    EXPECT_NO_THROW((void)props.dump());
}

// Some firmware writes the exposure compensation's rational bytes under an integer type.
struct BiasRow {
    const char* name;
    Exiv2::TypeId type;
    // Numbers separated by spaces, parsed by exiv2 according to `type`; how many there are decides
    // how many bytes the tag holds.
    const char* values;
    // Part of the case, because the same shorts give different bytes, and so a different rational,
    // in the other order.
    Exiv2::ByteOrder order;
    // No value means that the key must be missing from the properties, not that it is zero.
    std::optional<double> expected;
};

// GoogleTest finds this overload by the argument's namespace and prints the row's name in failure
// messages; without it the struct would be shown as raw bytes.
void PrintTo(const BiasRow& row, std::ostream* os) { *os << row.name; }

class AnIntegerExposureBias : public testing::TestWithParam<BiasRow> {};

TEST_P(AnIntegerExposureBias, isReadAsTheRationalItsBytesHold) {
    const BiasRow& row = GetParam();
    const QByteArray exif = test::exifBlock(
        [&](Exiv2::ExifData& d) {
            auto value = Exiv2::Value::create(row.type);
            value->read(row.values);
            d.add(Exiv2::ExifKey("Exif.Photo.ExposureBiasValue"), value.get());
            // Keeps the Exif dictionary in existence when the bias is dropped. The lookup below
            // goes through a const json, where operator[] requires the key to be there.
            d["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
        },
        row.order);
    auto source = ImageSource::fromBytes(test::encodeJpeg(test::gradient(8, 8), 90, TJSAMP_444, exif));
    ASSERT_TRUE(source);
    const nlohmann::json& props = source->properties(0);
    const nlohmann::json& exifProps = props[p::ExifDictionary];
    if (row.expected) {
        ASSERT_TRUE(exifProps.contains(p::exif::ExposureBiasValue)) << exifProps.dump();
        EXPECT_DOUBLE_EQ(exifProps[p::exif::ExposureBiasValue].get<double>(), *row.expected);
    } else {
        EXPECT_FALSE(exifProps.contains(p::exif::ExposureBiasValue)) << exifProps.dump();
    }
}

// A rational is two 32-bit integers, eight bytes in all. Little-endian shorts 36 0 18 0 are
// therefore the integers 36 and 18, giving 2. Two shorts fill just four bytes and cannot hold a
// rational, and a zero denominator has no value, so both are left out. A pair of longs already has
// the right width and gives -2/3, while a lone integer is taken as the number itself.
INSTANTIATE_TEST_SUITE_P(
    Values, AnIntegerExposureBias,
    testing::Values(BiasRow{"rationalBytesAsShorts", Exiv2::unsignedShort, "36 0 18 0", Exiv2::littleEndian, 2.0},
                    // -36/18 written big-endian: FF FF FF DC 00 00 00 12.
                    BiasRow{"negativeBigEndian", Exiv2::unsignedShort, "65535 65500 0 18", Exiv2::bigEndian, -2.0},
                    BiasRow{"zeroDenominator", Exiv2::unsignedShort, "36 0 0 0", Exiv2::littleEndian, std::nullopt},
                    BiasRow{"twoShortsAreNoRational", Exiv2::unsignedShort, "36 18", Exiv2::littleEndian,
                            std::nullopt},
                    BiasRow{"longPair", Exiv2::signedLong, "-2 3", Exiv2::littleEndian, -2.0 / 3.0},
                    BiasRow{"oneInteger", Exiv2::signedShort, "-1", Exiv2::littleEndian, -1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The byte E9 on its own is not valid UTF-8, so the reader has to fall back to Latin-1, where it
// is U+00E9, encoded in UTF-8 as C3 A9. Passed through unchanged, it would make dump() throw.
TEST(JpegProperties, turnLatin1TextIntoValidUtf8) {
    const QByteArray exif = test::exifBlock([](Exiv2::ExifData& d) {
        d["Exif.Image.Artist"] = std::string("Jos\xE9");  // Latin-1 e-acute
    });
    auto source = ImageSource::fromBytes(test::encodeJpeg(test::gradient(8, 8), 90, TJSAMP_444, exif));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->properties(0)[p::TIFFDictionary][p::tiff::Artist], "Jos\xC3\xA9");
}

// Unknown facts are absent keys, not nulls or defaults, so callers have to test with contains().
// HasAlpha is different: a JPEG is known to have no alpha, so false is stated.
TEST(JpegProperties, leaveOutWhatTheFileDoesNotSay) {
    auto source = ImageSource::fromBytes(test::encodeJpeg(test::gradient(8, 8)));
    ASSERT_TRUE(source);
    const nlohmann::json& props = source->properties(0);
    EXPECT_FALSE(props.contains(p::Orientation));
    EXPECT_FALSE(props.contains(p::ExifDictionary));
    EXPECT_FALSE(props.contains(p::TIFFDictionary));
    EXPECT_FALSE(props.contains(p::ProfileName));
    EXPECT_FALSE(props.contains(p::IsFloat));
    EXPECT_EQ(props[p::HasAlpha], false);
}

struct ProfileRow {
    const char* name;
    ColourSpace space;
    const char* expected;
};

class AnEmbeddedProfile : public testing::TestWithParam<ProfileRow> {};

// The same profile goes through three containers and is read two ways: as a name in the
// properties, before decoding, and as a name with the profile bytes on the decoded image. The two
// routes must agree.
TEST_P(AnEmbeddedProfile, givesTheProfileNameInEveryContainer) {
    const QByteArray& icc = iccProfile(GetParam().space);
    const QImage image = test::gradient(16, 16);
    test::PngOptions png;
    png.icc = icc;
    test::TiffOptions tiff;
    tiff.icc = icc;
    test::TempDir dir;
    const std::string tiffPath = dir.file("t.tif");
    ASSERT_TRUE(test::writeTiff(tiffPath, image, tiff));
    // The TIFF writer works on a path, so its file is read back into bytes and all three
    // containers enter through fromBytes.
    for (const QByteArray& bytes : {test::encodeJpeg(image, 90, TJSAMP_444, {}, icc), test::encodePng(image, png),
                                    test::readFile(tiffPath)}) {
        auto source = ImageSource::fromBytes(bytes);
        ASSERT_TRUE(source);
        // value() with a default turns a missing name into an empty text, which fails the
        // comparison cleanly where operator[] on a const json would need the key to exist.
        EXPECT_EQ(source->properties(0).value(p::ProfileName, std::string()), GetParam().expected)
            << source->typeIdentifier();
        auto decoded = source->decode(0);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->icc, icc);
        EXPECT_EQ(decoded->profileName, GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Spaces, AnEmbeddedProfile,
                         testing::Values(ProfileRow{"srgb", ColourSpace::SRGB, "sRGB IEC61966-2.1"},
                                         ProfileRow{"displayP3", ColourSpace::DisplayP3, "Display P3"},
                                         ProfileRow{"adobe", ColourSpace::AdobeRGB1998, "Adobe RGB (1998)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The 16-bit source checks that Depth follows the pixels actually stored, while the Exif block
// must yield the same TIFF dictionary and top-level orientation as in a JPEG.
TEST(PngProperties, readExifFromTheExifChunkAndTheirOwnDictionary) {
    test::PngOptions o;
    o.exif = cameraExif();
    auto source = ImageSource::fromBytes(test::encodePng(test::gradient16(10, 10), o));
    ASSERT_TRUE(source);
    const nlohmann::json& props = source->properties(0);
    EXPECT_EQ(props[p::Depth], 16);
    EXPECT_EQ(props[p::TIFFDictionary][p::tiff::Make], "Canon");
    EXPECT_EQ(props[p::Orientation], 6);
    EXPECT_EQ(props[p::PNGDictionary][p::png::InterlaceType], 0);
}

// Orientation 8 would make an upright copy 7 x 12. The decode is expected to stay 12 x 7 and the
// properties to report 8, so a caller that wants it upright has to turn it, once.
TEST(TiffProperties, carryDepthOrientationAndCompression) {
    test::TempDir dir;
    test::TiffOptions o;
    o.bits = 16;
    o.orientation = 8;
    o.compression = COMPRESSION_LZW;
    ASSERT_TRUE(test::writeTiff(dir.file("a.tif"), test::gradient16(12, 7), o));
    auto source = ImageSource::fromPath(dir.file("a.tif"));
    ASSERT_TRUE(source);
    const nlohmann::json& props = source->properties(0);
    EXPECT_EQ(props[p::Depth], 16);
    EXPECT_EQ(props[p::Orientation], 8);
    EXPECT_EQ(props[p::TIFFDictionary][p::tiff::Compression], COMPRESSION_LZW);
    auto image = source->decode(0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels.format(), QImage::Format_RGBA64);  // stored orientation, full depth
    EXPECT_EQ(image->pixels.size(), QSize(12, 7));
}

// The decoded HEIF pixels count as upright already, so the properties must say 1 outright; any
// other value would make a caller turn the image a second time. The test is skipped where no HEVC
// encoder is available to produce the input.
TEST(HeifProperties, reportTheDeliveredUprightOrientation) {
    auto bytes = test::encodeHeif(test::gradient(40, 20), heif_compression_HEVC);
    if (!bytes) GTEST_SKIP() << "no HEVC encoder";
    auto source = ImageSource::fromBytes(*bytes);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->properties(0)[p::Orientation], 1);
}

TEST(AnImageSource, failsWithTheRightCodes) {
    test::TempDir dir;
    auto missing = ImageSource::fromPath(dir.file("absent.jpg"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code, ENOENT);
    // A folder needs its own case: on Linux it can be opened for reading, and EISDIR then comes
    // from the read.
    auto folder = ImageSource::fromPath(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().os_code, EISDIR);
    auto text = ImageSource::fromBytes(QByteArray("plain text, not an image"));
    ASSERT_FALSE(text);
    EXPECT_EQ(errorCode(text.error()), ImageError::UnknownFormat);
    EXPECT_EQ(text.error().message, "The file is not in an image format that can be read.");
    auto empty = ImageSource::fromBytes(QByteArray());
    ASSERT_FALSE(empty);

    auto source = ImageSource::fromBytes(test::encodePng(test::gradient(4, 4)));
    ASSERT_TRUE(source);
    // The two calls treat a bad index differently: properties gives an empty result, while decode
    // returns an error with its own code. Index 1 is the first one past the end of a PNG with a
    // single image.
    EXPECT_TRUE(source->properties(1).empty());
    EXPECT_TRUE(source->properties(-1).empty());
    auto beyond = source->decode(1);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(errorCode(beyond.error()), ImageError::NoSuchImage);
}

// The content is judged first and the name second. A TIFF structure leaves open whether the file
// is a RAW, so the extension decides; JPEG content settles the matter and the RAW extension is
// ignored.
TEST(AnImageSource, namesRawsByTheirContainerAndName) {
    test::TempDir dir;
    // A TIFF-structured file named like a NEF is a RAW; the same bytes named .tif a TIFF.
    ASSERT_TRUE(test::writeTiff(dir.file("a.NEF"), test::gradient(8, 8), {}));
    ASSERT_TRUE(test::writeTiff(dir.file("a.tif"), test::gradient(8, 8), {}));
    auto nef = ImageSource::fromPath(dir.file("a.NEF"));
    ASSERT_TRUE(nef);
    EXPECT_EQ(nef->format(), Format::Raw);
    EXPECT_EQ(nef->typeIdentifier(), "com.nikon.raw-image");
    auto tif = ImageSource::fromPath(dir.file("a.tif"));
    ASSERT_TRUE(tif);
    EXPECT_EQ(tif->typeIdentifier(), "public.tiff");
    // A JPEG named .cr2 is read as the JPEG it is.
    auto jpeg = ImageSource::fromPath(dir.write("b.cr2", test::encodeJpeg(test::gradient(8, 8))));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->typeIdentifier(), "public.jpeg");
}

// exiv2 warns on stderr about damaged metadata unless muted; the layer must keep it
// quiet. Output is process-wide, so the check runs in a child with stderr captured.
TEST(TheMetadataReader, printsNothingForDamagedMetadata) {
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Redirecting the descriptors, not the stream objects, catches output from C stdio and C++
        // streams alike, including what libraries write.
        dup2(pipefd[1], STDERR_FILENO);
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[0]);
        // An Exif segment whose IFD points far outside the block, then garbage.
        QByteArray exif("II*\0\x08\0\0\0\x02\0\x0F\x01\x02\0\xFF\xFF\0\0\xF0\xFF\xFF\x0F", 22);
        exif += QByteArray(40, '\xEE');
        auto source = ImageSource::fromBytes(test::encodeJpeg(test::gradient(8, 8), 90, TJSAMP_444, exif));
        // Whether the damaged file opens is left open; either result is accepted as long as the
        // child stays silent and ends normally.
        if (source) {
            (void)source->properties(0);
            (void)source->decode(0);
        }
        // The explicit length is needed because the literal contains NUL bytes, at the first of
        // which a plain C string would end. Here the damaged bytes are the file itself, with no
        // JPEG around them.
        auto tiffish = ImageSource::fromBytes(QByteArray("II*\0\x08\0\0\0\xFF\xFF", 10) + QByteArray(50, '\x01'));
        if (tiffish) (void)tiffish->properties(0);
        // _exit does not flush stdio, and stdout is buffered when it leads to a pipe, so without
        // these calls a printed warning could be lost and the test would pass wrongly.
        fflush(stdout);
        fflush(stderr);
        // Ends the child at once. Returning instead would let it carry on with GoogleTest's
        // remaining work as a second copy of the test run.
        _exit(0);
    }
    // The parent must drop its own write end, or read would never report the end of the data and
    // the loop below would hang.
    close(pipefd[1]);
    std::string output;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipefd[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
    close(pipefd[0]);
    // Waiting comes after the pipe is drained: a child that printed more than the pipe holds would
    // block in write, and a parent already waiting for it would never return.
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal may also have printed nothing, so silence alone is not enough; it
    // must have reached its own exit with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace kw::imaging
