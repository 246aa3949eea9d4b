/*
 * Translates between Exif tags, parsed and written by Exiv2, and a JSON tree of named
 * dictionaries, in both directions through one table of rows. Reading takes an image or a bare
 * Exif block, looks up each datum by IFD and tag, converts it by its row's shape, then adds
 * maker-note facts, a top-level orientation and a JPEG thumbnail. Writing walks the same table,
 * builds Exiv2 values and encodes them as a block, which can also be merged into a TIFF already on
 * disk. The reading and writing entry points first run the one-time setup, then hold one
 * process-wide mutex while they convert.
 */
#include "platform/imaging/metadata_exiv2.h"

#include "platform/foundation/unicode.h"
#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/ImageWriter.h"
#include "platform/imaging/writer.h"
#include "platform/imaging/decoder.h"

#include <exiv2/exiv2.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string_view>

namespace kw::imaging::detail {
namespace {

namespace p = kw::imaging::property;

/// How a tag's value becomes an ImageIO value.
enum class Shape {
    Text,          ///< string, cut at the first NUL
    Integer,       ///< first value as an integer
    Real,          ///< first value as a double (rationals divided exactly)
    // The sign matters when a camera stored the rational as plain 16-bit integers:
    // rationalFromIntegers() then has to know whether to read the reassembled 32-bit halves as
    // signed.
    SignedReal,    ///< as Real, for a tag whose rationals are signed
    IntegerArray,  ///< every value as integers
    RealArray,     ///< every value as doubles
    Version,       ///< four ASCII digits "0231" as [2, 3, 1]
    Comment,       ///< UNDEFINED with an 8-byte character-set prefix, as text
    // One-way: convert() reads it, while toValue() gives null for it, so such a value is not
    // written back.
    Binary,        ///< the raw bytes
    Coordinate,    ///< three rationals deg/min/sec as decimal degrees
    GpsTime,       ///< three rationals as "HH:MM:SS" or "HH:MM:SS.ss"
};

/// Which IFD a row reads (exiv2's group name) and which dictionary it fills.
enum class Ifd { Image, Photo, Gps };

// One row serves both directions: findRow() goes from tag to names when reading, fillExifData()
// from names to tag when writing. For IFD0 the table is also the list of tags addTiffExif() may
// copy, so a new Image row widens what gets merged into a TIFF unless it is excluded there.
struct Row {
    // Part of the lookup key together with the tag, because a tag number is unique only within its
    // own IFD.
    Ifd ifd;
    std::uint16_t tag;
    const char* dictionary;
    const char* key;
    // Decides how convert() reads the value and which JSON types toValue() accepts. The Exif type
    // written mostly comes from Exiv2's default for the tag, but Text, Version, Comment,
    // Coordinate and GpsTime fix their own.
    Shape shape;
};

// The single mapping from Exif tags to ImageIO's names, shared by every reader.
constexpr Row kRows[] = {
    // IFD0 -> {TIFF}
    {Ifd::Image, 0x0103, p::TIFFDictionary, p::tiff::Compression, Shape::Integer},
    {Ifd::Image, 0x0106, p::TIFFDictionary, p::tiff::PhotometricInterpretation, Shape::Integer},
    {Ifd::Image, 0x010d, p::TIFFDictionary, "DocumentName", Shape::Text},
    {Ifd::Image, 0x010e, p::TIFFDictionary, p::tiff::ImageDescription, Shape::Text},
    {Ifd::Image, 0x010f, p::TIFFDictionary, p::tiff::Make, Shape::Text},
    {Ifd::Image, 0x0110, p::TIFFDictionary, p::tiff::Model, Shape::Text},
    {Ifd::Image, 0x0112, p::TIFFDictionary, p::tiff::Orientation, Shape::Integer},
    {Ifd::Image, 0x011a, p::TIFFDictionary, p::tiff::XResolution, Shape::Real},
    {Ifd::Image, 0x011b, p::TIFFDictionary, p::tiff::YResolution, Shape::Real},
    {Ifd::Image, 0x0128, p::TIFFDictionary, p::tiff::ResolutionUnit, Shape::Integer},
    {Ifd::Image, 0x0131, p::TIFFDictionary, p::tiff::Software, Shape::Text},
    {Ifd::Image, 0x0132, p::TIFFDictionary, p::tiff::DateTime, Shape::Text},
    {Ifd::Image, 0x013b, p::TIFFDictionary, p::tiff::Artist, Shape::Text},
    {Ifd::Image, 0x013c, p::TIFFDictionary, p::tiff::HostComputer, Shape::Text},
    {Ifd::Image, 0x013e, p::TIFFDictionary, "WhitePoint", Shape::RealArray},
    {Ifd::Image, 0x013f, p::TIFFDictionary, "PrimaryChromaticities", Shape::RealArray},
    {Ifd::Image, 0x0142, p::TIFFDictionary, p::tiff::TileWidth, Shape::Integer},
    {Ifd::Image, 0x0143, p::TIFFDictionary, p::tiff::TileLength, Shape::Integer},
    {Ifd::Image, 0x8298, p::TIFFDictionary, p::tiff::Copyright, Shape::Text},
    // Exif IFD -> {Exif}
    {Ifd::Photo, 0x829a, p::ExifDictionary, p::exif::ExposureTime, Shape::Real},
    {Ifd::Photo, 0x829d, p::ExifDictionary, p::exif::FNumber, Shape::Real},
    {Ifd::Photo, 0x8822, p::ExifDictionary, p::exif::ExposureProgram, Shape::Integer},
    {Ifd::Photo, 0x8824, p::ExifDictionary, "SpectralSensitivity", Shape::Text},
    {Ifd::Photo, 0x8827, p::ExifDictionary, p::exif::ISOSpeedRatings, Shape::IntegerArray},
    {Ifd::Photo, 0x8830, p::ExifDictionary, p::exif::SensitivityType, Shape::Integer},
    {Ifd::Photo, 0x8831, p::ExifDictionary, "StandardOutputSensitivity", Shape::Integer},
    {Ifd::Photo, 0x8832, p::ExifDictionary, p::exif::RecommendedExposureIndex, Shape::Integer},
    {Ifd::Photo, 0x8833, p::ExifDictionary, "ISOSpeed", Shape::Integer},
    {Ifd::Photo, 0x8834, p::ExifDictionary, "ISOSpeedLatitudeyyy", Shape::Integer},
    {Ifd::Photo, 0x8835, p::ExifDictionary, "ISOSpeedLatitudezzz", Shape::Integer},
    {Ifd::Photo, 0x9000, p::ExifDictionary, p::exif::ExifVersion, Shape::Version},
    {Ifd::Photo, 0x9003, p::ExifDictionary, p::exif::DateTimeOriginal, Shape::Text},
    {Ifd::Photo, 0x9004, p::ExifDictionary, p::exif::DateTimeDigitized, Shape::Text},
    {Ifd::Photo, 0x9010, p::ExifDictionary, p::exif::OffsetTime, Shape::Text},
    {Ifd::Photo, 0x9011, p::ExifDictionary, p::exif::OffsetTimeOriginal, Shape::Text},
    {Ifd::Photo, 0x9012, p::ExifDictionary, p::exif::OffsetTimeDigitized, Shape::Text},
    {Ifd::Photo, 0x9101, p::ExifDictionary, p::exif::ComponentsConfiguration, Shape::IntegerArray},
    {Ifd::Photo, 0x9102, p::ExifDictionary, p::exif::CompressedBitsPerPixel, Shape::Real},
    {Ifd::Photo, 0x9201, p::ExifDictionary, p::exif::ShutterSpeedValue, Shape::SignedReal},
    {Ifd::Photo, 0x9202, p::ExifDictionary, p::exif::ApertureValue, Shape::Real},
    {Ifd::Photo, 0x9203, p::ExifDictionary, p::exif::BrightnessValue, Shape::SignedReal},
    {Ifd::Photo, 0x9204, p::ExifDictionary, p::exif::ExposureBiasValue, Shape::SignedReal},
    {Ifd::Photo, 0x9205, p::ExifDictionary, p::exif::MaxApertureValue, Shape::Real},
    {Ifd::Photo, 0x9206, p::ExifDictionary, p::exif::SubjectDistance, Shape::Real},
    {Ifd::Photo, 0x9207, p::ExifDictionary, p::exif::MeteringMode, Shape::Integer},
    {Ifd::Photo, 0x9208, p::ExifDictionary, p::exif::LightSource, Shape::Integer},
    {Ifd::Photo, 0x9209, p::ExifDictionary, p::exif::Flash, Shape::Integer},
    {Ifd::Photo, 0x920a, p::ExifDictionary, p::exif::FocalLength, Shape::Real},
    {Ifd::Photo, 0x9214, p::ExifDictionary, p::exif::SubjectArea, Shape::IntegerArray},
    {Ifd::Photo, 0x927c, p::ExifDictionary, p::exif::MakerNote, Shape::Binary},
    {Ifd::Photo, 0x9286, p::ExifDictionary, p::exif::UserComment, Shape::Comment},
    {Ifd::Photo, 0x9290, p::ExifDictionary, p::exif::SubsecTime, Shape::Text},
    {Ifd::Photo, 0x9291, p::ExifDictionary, p::exif::SubsecTimeOriginal, Shape::Text},
    {Ifd::Photo, 0x9292, p::ExifDictionary, p::exif::SubsecTimeDigitized, Shape::Text},
    {Ifd::Photo, 0xa000, p::ExifDictionary, p::exif::FlashPixVersion, Shape::Version},
    {Ifd::Photo, 0xa001, p::ExifDictionary, p::exif::ColorSpace, Shape::Integer},
    {Ifd::Photo, 0xa002, p::ExifDictionary, p::exif::PixelXDimension, Shape::Integer},
    {Ifd::Photo, 0xa003, p::ExifDictionary, p::exif::PixelYDimension, Shape::Integer},
    {Ifd::Photo, 0xa004, p::ExifDictionary, "RelatedSoundFile", Shape::Text},
    {Ifd::Photo, 0xa20b, p::ExifDictionary, "FlashEnergy", Shape::Real},
    {Ifd::Photo, 0xa20e, p::ExifDictionary, p::exif::FocalPlaneXResolution, Shape::Real},
    {Ifd::Photo, 0xa20f, p::ExifDictionary, p::exif::FocalPlaneYResolution, Shape::Real},
    {Ifd::Photo, 0xa210, p::ExifDictionary, p::exif::FocalPlaneResolutionUnit, Shape::Integer},
    {Ifd::Photo, 0xa214, p::ExifDictionary, "SubjectLocation", Shape::IntegerArray},
    {Ifd::Photo, 0xa215, p::ExifDictionary, p::exif::ExposureIndex, Shape::Real},
    {Ifd::Photo, 0xa217, p::ExifDictionary, p::exif::SensingMethod, Shape::Integer},
    {Ifd::Photo, 0xa300, p::ExifDictionary, p::exif::FileSource, Shape::Integer},
    {Ifd::Photo, 0xa301, p::ExifDictionary, p::exif::SceneType, Shape::Integer},
    {Ifd::Photo, 0xa401, p::ExifDictionary, p::exif::CustomRendered, Shape::Integer},
    {Ifd::Photo, 0xa402, p::ExifDictionary, p::exif::ExposureMode, Shape::Integer},
    {Ifd::Photo, 0xa403, p::ExifDictionary, p::exif::WhiteBalance, Shape::Integer},
    {Ifd::Photo, 0xa404, p::ExifDictionary, p::exif::DigitalZoomRatio, Shape::Real},
    {Ifd::Photo, 0xa405, p::ExifDictionary, p::exif::FocalLenIn35mmFilm, Shape::Integer},
    {Ifd::Photo, 0xa406, p::ExifDictionary, p::exif::SceneCaptureType, Shape::Integer},
    {Ifd::Photo, 0xa407, p::ExifDictionary, p::exif::GainControl, Shape::Integer},
    {Ifd::Photo, 0xa408, p::ExifDictionary, p::exif::Contrast, Shape::Integer},
    {Ifd::Photo, 0xa409, p::ExifDictionary, p::exif::Saturation, Shape::Integer},
    {Ifd::Photo, 0xa40a, p::ExifDictionary, p::exif::Sharpness, Shape::Integer},
    {Ifd::Photo, 0xa40c, p::ExifDictionary, p::exif::SubjectDistRange, Shape::Integer},
    {Ifd::Photo, 0xa420, p::ExifDictionary, p::exif::ImageUniqueID, Shape::Text},
    {Ifd::Photo, 0xa430, p::ExifDictionary, p::exif::CameraOwnerName, Shape::Text},
    {Ifd::Photo, 0xa431, p::ExifDictionary, p::exif::BodySerialNumber, Shape::Text},
    {Ifd::Photo, 0xa432, p::ExifDictionary, p::exif::LensSpecification, Shape::RealArray},
    {Ifd::Photo, 0xa433, p::ExifDictionary, p::exif::LensMake, Shape::Text},
    {Ifd::Photo, 0xa434, p::ExifDictionary, p::exif::LensModel, Shape::Text},
    {Ifd::Photo, 0xa435, p::ExifDictionary, p::exif::LensSerialNumber, Shape::Text},
    {Ifd::Photo, 0xa460, p::ExifDictionary, "CompositeImage", Shape::Integer},
    {Ifd::Photo, 0xa500, p::ExifDictionary, p::exif::Gamma, Shape::Real},
    // GPS IFD -> {GPS}
    {Ifd::Gps, 0x0000, p::GPSDictionary, p::gps::Version, Shape::IntegerArray},
    {Ifd::Gps, 0x0001, p::GPSDictionary, p::gps::LatitudeRef, Shape::Text},
    {Ifd::Gps, 0x0002, p::GPSDictionary, p::gps::Latitude, Shape::Coordinate},
    {Ifd::Gps, 0x0003, p::GPSDictionary, p::gps::LongitudeRef, Shape::Text},
    {Ifd::Gps, 0x0004, p::GPSDictionary, p::gps::Longitude, Shape::Coordinate},
    {Ifd::Gps, 0x0005, p::GPSDictionary, p::gps::AltitudeRef, Shape::Integer},
    {Ifd::Gps, 0x0006, p::GPSDictionary, p::gps::Altitude, Shape::Real},
    {Ifd::Gps, 0x0007, p::GPSDictionary, p::gps::TimeStamp, Shape::GpsTime},
    {Ifd::Gps, 0x0008, p::GPSDictionary, p::gps::Satellites, Shape::Text},
    {Ifd::Gps, 0x0009, p::GPSDictionary, p::gps::Status, Shape::Text},
    {Ifd::Gps, 0x000a, p::GPSDictionary, p::gps::MeasureMode, Shape::Text},
    {Ifd::Gps, 0x000b, p::GPSDictionary, p::gps::DOP, Shape::Real},
    {Ifd::Gps, 0x000c, p::GPSDictionary, p::gps::SpeedRef, Shape::Text},
    {Ifd::Gps, 0x000d, p::GPSDictionary, p::gps::Speed, Shape::Real},
    {Ifd::Gps, 0x000e, p::GPSDictionary, p::gps::TrackRef, Shape::Text},
    {Ifd::Gps, 0x000f, p::GPSDictionary, p::gps::Track, Shape::Real},
    {Ifd::Gps, 0x0010, p::GPSDictionary, p::gps::ImgDirectionRef, Shape::Text},
    {Ifd::Gps, 0x0011, p::GPSDictionary, p::gps::ImgDirection, Shape::Real},
    {Ifd::Gps, 0x0012, p::GPSDictionary, p::gps::MapDatum, Shape::Text},
    {Ifd::Gps, 0x0013, p::GPSDictionary, p::gps::DestLatitudeRef, Shape::Text},
    {Ifd::Gps, 0x0014, p::GPSDictionary, p::gps::DestLatitude, Shape::Coordinate},
    {Ifd::Gps, 0x0015, p::GPSDictionary, p::gps::DestLongitudeRef, Shape::Text},
    {Ifd::Gps, 0x0016, p::GPSDictionary, p::gps::DestLongitude, Shape::Coordinate},
    {Ifd::Gps, 0x0017, p::GPSDictionary, p::gps::DestBearingRef, Shape::Text},
    {Ifd::Gps, 0x0018, p::GPSDictionary, p::gps::DestBearing, Shape::Real},
    {Ifd::Gps, 0x0019, p::GPSDictionary, p::gps::DestDistanceRef, Shape::Text},
    {Ifd::Gps, 0x001a, p::GPSDictionary, p::gps::DestDistance, Shape::Real},
    {Ifd::Gps, 0x001b, p::GPSDictionary, p::gps::ProcessingMethod, Shape::Comment},
    {Ifd::Gps, 0x001c, p::GPSDictionary, p::gps::AreaInformation, Shape::Comment},
    {Ifd::Gps, 0x001d, p::GPSDictionary, p::gps::DateStamp, Shape::Text},
    {Ifd::Gps, 0x001e, p::GPSDictionary, p::gps::Differental, Shape::Integer},
    {Ifd::Gps, 0x001f, p::GPSDictionary, p::gps::HPositioningError, Shape::Real},
};

// Finds the row for an Exiv2 group name and tag by a linear scan. Null means the tag is not
// reported by name, which covers both unknown tags in the three known groups and every tag in
// another group, such as a maker note or the thumbnail IFD.
const Row* findRow(std::string_view group, std::uint16_t tag) {
    Ifd ifd;
    // Group names are matched exactly, so "Image2" or "SubImage1" does not pass for IFD0 and a
    // second image's tags cannot fill the main image's dictionary.
    if (group == "Image") ifd = Ifd::Image;
    else if (group == "Photo") ifd = Ifd::Photo;
    else if (group == "GPSInfo") ifd = Ifd::Gps;
    else return nullptr;
    for (const Row& row : kRows)
        if (row.ifd == ifd && row.tag == tag) return &row;
    return nullptr;
}

// Exif text is supposed to be ASCII; cameras write Latin-1 and UTF-8 as well. JSON needs
// valid UTF-8, so anything else is read as Latin-1.
std::string toUtf8(std::string_view bytes) {
    // Valid UTF-8, which includes plain ASCII, passes through untouched. The Latin-1 reading below
    // cannot fail, since each byte value maps to a code point, so the result is valid UTF-8 for
    // every input.
    if (kw::unicode::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // Code points 0x80 to 0xFF take two bytes: the top two bits go in the lead byte and
            // the low six in the next. Latin-1 0xE9 becomes 0xC3 0xA9. This is why twice the input
            // length is enough to reserve.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Serialises the value as it would lie in a file. The order matters only for elements wider than a
// byte, so callers that want text or opaque bytes can leave the default, while
// rationalFromIntegers() must pass the file's order.
std::string rawBytes(const Exiv2::Value& value, Exiv2::ByteOrder order = Exiv2::littleEndian) {
    std::string bytes(static_cast<std::size_t>(value.size()), '\0');
    if (!bytes.empty())
        value.copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), order);
    return bytes;
}

// Exif strings are NUL-terminated and often padded, so "ABC\0\0" becomes "ABC". Without the cut
// the NULs would stay inside the std::string and end up in the JSON.
std::string cutAtNul(std::string s) {
    if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    return s;
}

bool isRationalType(Exiv2::TypeId type) {
    return type == Exiv2::unsignedRational || type == Exiv2::signedRational;
}

// Rationals are divided in double precision from their 32-bit parts: exiv2's own
// toFloat() goes through float and turns 1/3 s into 0.3333333432.
std::optional<double> realAt(const Exiv2::Value& value, long i) {
    // An index past the end is an ordinary "no value", so callers can ask for element 0 of an
    // empty value without checking the count first.
    if (i >= value.count()) return std::nullopt;
    // The type id alone does not prove the C++ class, so the cast is checked before value_ is
    // touched. A zero denominator, which Exif writers use for "unknown" or "infinite", gives
    // nothing instead of an infinity that JSON cannot hold.
    if (value.typeId() == Exiv2::unsignedRational) {
        const auto* v = dynamic_cast<const Exiv2::URationalValue*>(&value);
        if (!v) return std::nullopt;
        const Exiv2::URational r = v->value_.at(static_cast<std::size_t>(i));
        if (r.second == 0) return std::nullopt;
        return static_cast<double>(r.first) / static_cast<double>(r.second);
    }
    if (value.typeId() == Exiv2::signedRational) {
        const auto* v = dynamic_cast<const Exiv2::RationalValue*>(&value);
        if (!v) return std::nullopt;
        const Exiv2::Rational r = v->value_.at(static_cast<std::size_t>(i));
        if (r.second == 0) return std::nullopt;
        return static_cast<double>(r.first) / static_cast<double>(r.second);
    }
    // Text and opaque bytes are refused here, so a Real tag that was wrongly stored as a string is
    // left out rather than parsed. integerAt() does accept undefined bytes, and handles them
    // before it would come here.
    if (value.typeId() == Exiv2::asciiString || value.typeId() == Exiv2::undefined) return std::nullopt;
    // The float also screens out NaN and infinity before any of the results below is used.
    const double d = value.toFloat(i);
    if (!std::isfinite(d)) return std::nullopt;
    if (value.typeId() == Exiv2::tiffFloat || value.typeId() == Exiv2::tiffDouble) return d;
    // Integers are fetched again through toLong(), because a float holds only 24 bits of
    // precision: 16777217 would come back as 16777216.
    return static_cast<double>(value.toLong(i));
}

// Reads one element as an integer. Integer types and undefined bytes are taken directly, the
// latter because one-byte tags such as FileSource are stored that way. Other types go through
// realAt(), so a rational 5/2 is rounded half away from zero to 3, and text or a zero denominator
// gives nothing.
std::optional<long long> integerAt(const Exiv2::Value& value, long i) {
    if (i >= value.count()) return std::nullopt;
    switch (value.typeId()) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::undefined:
    case Exiv2::tiffIfd:
        return static_cast<long long>(value.toLong(i));
    default:
        if (auto d = realAt(value, i)) return static_cast<long long>(std::llround(*d));
        return std::nullopt;
    }
}

// A rational that a camera tagged as 16-bit integers (SHORT[4] 36 0 18 0 for +2 EV): its
// bytes, in the file's byte order, are read back as 32-bit numerator and denominator. Other
// integer lists give nothing; taking their first integer would show 36 for 36/18.
std::optional<double> rationalFromIntegers(const Exiv2::Value& value, bool isSigned,
                                           Exiv2::ByteOrder order) {
    const long count = value.count();
    const Exiv2::TypeId type = value.typeId();
    if (type == Exiv2::unsignedShort || type == Exiv2::signedShort) {
        // One rational needs four shorts, two for each half. A list whose length is not a multiple
        // of four cannot be made of rationals. When it holds several, the first one is returned.
        if (count < 4 || count % 4 != 0) return std::nullopt;
        // Anything but big-endian, including the invalid order a caller may hold, is treated as
        // little-endian, so the write and the two reads below always agree on one definite order.
        if (order != Exiv2::bigEndian) order = Exiv2::littleEndian;
        // The shorts are written back in the file's order to recover the bytes as they stood
        // there. In a little-endian file 36 0 18 0 becomes 24 00 00 00 12 00 00 00, which reads as
        // 36 and 18 and gives 2.0. A big-endian file holds the same rational as 0 36 0 18, so a
        // wrong order would mix up the halves.
        const std::string bytes = rawBytes(value, order);
        const auto* b = reinterpret_cast<const Exiv2::byte*>(bytes.data());
        double numerator;
        double denominator;
        // For an exposure bias of -2/1 the numerator's bits are 0xFFFFFFFE. Read as unsigned they
        // would be 4294967294, hence the split by the row's shape.
        if (isSigned) {
            numerator = Exiv2::getLong(b, order);
            denominator = Exiv2::getLong(b + 4, order);
        } else {
            numerator = Exiv2::getULong(b, order);
            denominator = Exiv2::getULong(b + 4, order);
        }
        if (denominator == 0) return std::nullopt;
        return numerator / denominator;
    }
    // 32-bit elements are already whole halves, so no bytes need regrouping: the pair 1 250 gives
    // 0.004 directly.
    if (type == Exiv2::unsignedLong || type == Exiv2::signedLong) {
        if (count < 2 || count % 2 != 0) return std::nullopt;
        const double numerator = static_cast<double>(value.toLong(0));
        const double denominator = static_cast<double>(value.toLong(1));
        if (denominator == 0) return std::nullopt;
        return numerator / denominator;
    }
    return std::nullopt;
}

// The numeric integer types only. Undefined is left out on purpose of the test in convert(): its
// bytes are not a list of numbers that could hide a rational.
bool isIntegerType(Exiv2::TypeId type) {
    return type == Exiv2::unsignedByte || type == Exiv2::unsignedShort || type == Exiv2::unsignedLong ||
           type == Exiv2::signedByte || type == Exiv2::signedShort || type == Exiv2::signedLong;
}

// Turns one Exif value into JSON by the row's shape, or gives nothing when it is empty, malformed
// or of an unsuitable type; callers then leave the key out instead of writing a null. The byte
// order is used only by Real and SignedReal, so a caller that converts other shapes may omit it.
// toValue() is the reverse.
std::optional<nlohmann::json> convert(const Exiv2::Exifdatum& datum, Shape shape,
                                      Exiv2::ByteOrder order = Exiv2::littleEndian) {
    const Exiv2::Value& value = datum.value();
    const long count = value.count();
    switch (shape) {
    case Shape::Text: {
        // Some writers store text under a type other than ASCII. Taking the raw bytes then
        // recovers the characters, where toString() would print them as a list of numbers.
        std::string text = value.typeId() == Exiv2::asciiString ? value.toString() : rawBytes(value);
        text = cutAtNul(std::move(text));
        if (text.empty()) return std::nullopt;
        return toUtf8(text);
    }
    case Shape::Integer:
        if (auto v = integerAt(value, 0)) return *v;
        return std::nullopt;
    case Shape::Real:
    case Shape::SignedReal:
        // A scalar tag with several integers is a mis-typed rational or nothing at all, so there
        // is no fallback to its first element. A single integer goes on to realAt() and is simply
        // that number: a short 4 gives 4.0.
        if (count > 1 && isIntegerType(value.typeId())) {
            if (auto v = rationalFromIntegers(value, shape == Shape::SignedReal, order)) return *v;
            return std::nullopt;
        }
        if (auto v = realAt(value, 0)) return *v;
        return std::nullopt;
    case Shape::IntegerArray: {
        nlohmann::json out = nlohmann::json::array();
        // The cap of 256 elements keeps a damaged or huge count from swelling the JSON. Elements
        // that cannot be read are left out, so the array may be shorter than the tag, and an array
        // with nothing in it counts as no value.
        for (long i = 0; i < count && i < 256; ++i)
            if (auto v = integerAt(value, i)) out.push_back(*v);
        if (out.empty()) return std::nullopt;
        return out;
    }
    case Shape::RealArray: {
        nlohmann::json out = nlohmann::json::array();
        for (long i = 0; i < count && i < 256; ++i)
            if (auto v = realAt(value, i)) out.push_back(*v);
        if (out.empty()) return std::nullopt;
        return out;
    }
    case Shape::Version: {
        const std::string digits = rawBytes(value);
        // All four characters must be digits. This keeps the arithmetic below within 0 to 99 for
        // the first part and 0 to 9 for the others.
        if (digits.size() != 4) return std::nullopt;
        for (char c : digits)
            if (c < '0' || c > '9') return std::nullopt;
        nlohmann::json out = nlohmann::json::array();
        // The first two digits form the major number and a final zero is dropped: "0230" gives [2,
        // 3] and "1234" gives [12, 3, 4]. toValue() fills the missing part with zero again, so
        // both forms survive a round trip.
        out.push_back((digits[0] - '0') * 10 + (digits[1] - '0'));
        out.push_back(digits[2] - '0');
        if (digits[3] != '0') out.push_back(digits[3] - '0');
        return out;
    }
    case Shape::Comment: {
        std::string text;
        // Exiv2's comment type already removes the character-set prefix and decodes the text. The
        // two GPS tags of this shape can arrive as plain undefined bytes, and then the prefix is
        // cut off by hand.
        if (const auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&value)) {
            text = comment->comment();
        } else {
            text = rawBytes(value);
            // The first 8 bytes name the character set ("ASCII\0\0\0").
            if (text.size() >= 8) text.erase(0, 8);
        }
        // The prefix has to be gone before this cut, because it contains NULs itself:
        // "ASCII\0\0\0Hello" would otherwise end up as "ASCII".
        text = cutAtNul(std::move(text));
        while (!text.empty() && (text.back() == ' ')) text.pop_back();
        if (text.empty()) return std::nullopt;
        return toUtf8(text);
    }
    case Shape::Binary: {
        const std::string bytes = rawBytes(value);
        if (bytes.empty()) return std::nullopt;
        return nlohmann::json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    case Shape::Coordinate: {
        // One or two parts are enough, as some writers give only degrees and decimal minutes. A
        // part that is present but unreadable rejects the whole coordinate, since a partial sum
        // would name a different place.
        if (count < 1 || !isRationalType(value.typeId())) return std::nullopt;
        double degrees = 0;
        const double scale[3] = {1.0, 60.0, 3600.0};
        for (long i = 0; i < count && i < 3; ++i) {
            auto part = realAt(value, i);
            if (!part) return std::nullopt;
            // 48, 51 and 29.52 add up to 48 + 0.85 + 0.0082 = 48.8582. The result carries no
            // hemisphere: south and west are told by the separate Ref tag, which has its own row.
            degrees += *part / scale[i];
        }
        return degrees;
    }
    case Shape::GpsTime: {
        if (count < 3 || !isRationalType(value.typeId())) return std::nullopt;
        auto h = realAt(value, 0), m = realAt(value, 1), s = realAt(value, 2);
        // Seconds may reach just under 61 to admit a leap second. The ranges also keep each field
        // at two integer digits, so the formatted text fits its buffer.
        if (!h || !m || !s || *h < 0 || *h >= 24 || *m < 0 || *m >= 60 || *s < 0 || *s >= 61)
            return std::nullopt;
        char text[32];
        // Whole seconds print without a fraction, so 5 gives "05" and 5.5 gives "05.50". The width
        // of 5 in the second format counts the point and both decimals.
        if (std::floor(*s) == *s)
            std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(*h), int(*m), int(*s));
        else
            std::snprintf(text, sizeof text, "%02d:%02d:%05.2f", int(*h), int(*m), *s);
        return std::string(text);
    }
    }
    return std::nullopt;
}

// Printed maker-note values that carry no information.
bool usefulMakerText(const std::string& text) {
    // Exiv2 prints a value it has no name for in parentheses or as a bare number, so "(368)" and
    // "368" are both rejected while "50mm" passes. A rejected name leaves the key free for another
    // source.
    if (text.empty() || text[0] == '(') return false;
    if (text.rfind("Unknown", 0) == 0 || text == "n/a") return false;
    bool digitsOnly = true;
    for (char c : text)
        if (c < '0' || c > '9') digitsOnly = false;
    return !digitsOnly;
}

// Defined by exclusion: whatever is not a standard IFD belongs to some maker. The two prefix tests
// catch numbered groups such as "Image2" and "SubImage1", so a group name Exiv2 uses for a new
// camera brand needs no change here.
bool isMakerGroup(const std::string& group) {
    return group != "Image" && group != "Photo" && group != "GPSInfo" && group != "Iop" &&
           group != "Thumbnail" && group.rfind("Image", 0) != 0 && group.rfind("SubImage", 0) != 0;
}

// Fills the auxiliary dictionary in two steps. Exiv2's cross-brand lookups go first, then the
// exact keys below add only what is still missing. A lookup that lands on a standard tag is
// ignored, because the main loop of fillFromExifData() already reports those under their own
// names.
void fillFromMakerNote(const Exiv2::ExifData& exif, nlohmann::json& aux) {
    if (auto it = Exiv2::serialNumber(exif); it != exif.end() && isMakerGroup(it->groupName())) {
        // Passing the whole Exif data lets the printer consult other tags, which it can need to
        // tell apart lenses that share an id. These printers are the reason callers must hold
        // exiv2Mutex().
        std::string text = cutAtNul(it->print(&exif));
        if (!text.empty() && text != "0") aux[p::exifaux::SerialNumber] = toUtf8(text);
    }
    if (auto it = Exiv2::lensName(exif); it != exif.end() && isMakerGroup(it->groupName())) {
        std::string text = cutAtNul(it->print(&exif));
        if (usefulMakerText(text)) aux[p::exifaux::LensModel] = toUtf8(text);
    }
    struct MakerRow {
        const char* key;
        const char* auxKey;
        Shape shape;
    };
    static constexpr MakerRow kMaker[] = {
        {"Exif.Canon.FirmwareVersion", p::exifaux::Firmware, Shape::Text},
        {"Exif.Canon.OwnerName", p::exifaux::OwnerName, Shape::Text},
        {"Exif.Canon.FileNumber", p::exifaux::ImageNumber, Shape::Integer},
        {"Exif.Canon.LensModel", p::exifaux::LensModel, Shape::Text},
    };
    for (const Exiv2::Exifdatum& datum : exif) {
        if (!isMakerGroup(datum.groupName())) continue;
        const std::string key = datum.key();
        for (const MakerRow& row : kMaker) {
            // The check for an existing key gives the lookups above precedence: this lens model is
            // used only when the printed name was absent or judged useless.
            if (key != row.key || aux.contains(row.auxKey)) continue;
            // No byte order is passed. That suits the Text and Integer shapes in this table; a row
            // of a Real shape would need the file's order handed down.
            if (auto value = convert(datum, row.shape)) aux[row.auxKey] = std::move(*value);
        }
    }
}

// Fills the metadata from decoded Exif data, for an image file and a bare block alike. The caller
// holds exiv2Mutex(). The steps depend on their order: the orientation is lifted out of the TIFF
// dictionary, so it can only follow the loop that fills it.
void fillFromExifData(const Exiv2::ExifData& exif, Exiv2::ByteOrder order, Metadata& out) {
    nlohmann::json& props = out.properties;
    bool makerNote = false;
    for (const Exiv2::Exifdatum& datum : exif) {
        const std::string group = datum.groupName();
        const Row* row = findRow(group, datum.tag());
        if (!row) {
            // Noting maker groups only on a failed lookup misses none, since findRow() knows just
            // the three standard groups.
            makerNote = makerNote || isMakerGroup(group);
            continue;
        }
        std::optional<nlohmann::json> value;
        try {
            value = convert(datum, row->shape, order);
        } catch (...) {
            continue;  // one unreadable datum does not cost the others
        }
        if (!value) continue;
        // The dictionary is created on first use, which is why this comes after the test for a
        // value: a tag that could not be converted leaves no empty dictionary behind.
        nlohmann::json& dict = props[row->dictionary];
        // The first occurrence wins, as in file order.
        if (!dict.contains(row->key)) dict[row->key] = std::move(*value);
        out.hasExif = true;
    }
    // Maker-note facts ImageIO reports in {ExifAux}. exiv2 looks the serial number and the
    // lens up by lists of a few dozen key names, which costs more than decoding the whole
    // block: a block without a maker note is spared the search.
    nlohmann::json aux = nlohmann::json::object();
    if (makerNote) fillFromMakerNote(exif, aux);
    if (!aux.empty()) props[p::ExifAuxDictionary] = std::move(aux);

    if (props.contains(p::TIFFDictionary)) {
        const nlohmann::json& tiff = props[p::TIFFDictionary];
        if (auto it = tiff.find(p::tiff::Orientation); it != tiff.end() && it->is_number_integer()) {
            const long long o = it->get<long long>();
            // Exif defines orientations 1 to 8. Another number still shows in the TIFF dictionary
            // but is not raised to the top level, so readers of that key can rely on the range.
            if (o >= 1 && o <= 8) props[p::Orientation] = o;
        }
    }
    // Drop dictionaries that came out empty.
    for (auto it = props.begin(); it != props.end();) {
        // erase() returns the following element, so the iterator moves on by itself in that
        // branch; incrementing it as well would skip an entry.
        if (it->is_object() && it->empty()) it = props.erase(it);
        else ++it;
    }
}

// Takes over the embedded thumbnail if it is a JPEG of more than zero bytes and less than 16 MiB
// (16 << 20 = 16777216). Otherwise the field stays as it was. The bytes are copied, because
// Exiv2's buffer is freed on return.
void fillThumbnail(const Exiv2::ExifData& exif, Metadata& out) {
    Exiv2::ExifThumbC thumb(exif);
    if (std::string(thumb.mimeType()) != "image/jpeg") return;
    Exiv2::DataBuf buf = thumb.copy();
    if (buf.size_ > 0 && buf.size_ < (16 << 20))
        out.thumbnail = QByteArray(reinterpret_cast<const char*>(buf.pData_), buf.size_);
}


// ---- the way back: ImageIO-shaped values to Exif data ----------------------------------

const char* groupOf(Ifd ifd) {
    switch (ifd) {
    case Ifd::Image: return "Image";
    case Ifd::Photo: return "Photo";
    case Ifd::Gps: return "GPSInfo";
    }
    return "Image";
}

// A double as a rational: exact reciprocals (1/250 s) as 1/n, the rest to four places.
std::pair<std::int64_t, std::int64_t> toRational(double v) {
    if (!std::isfinite(v)) return {0, 1};
    if (v > 0 && v < 1) {
        const double n = std::round(1.0 / v);
        // The relative tolerance of 1e-9 accepts only true reciprocals: 0.004 gives n = 250 and
        // becomes 1/250, while 0.3 gives n = 3, misses by far and goes on to become 3/10. The
        // bound on n keeps the denominator within a signed 32-bit field.
        if (n <= 2147483647.0 && std::abs(1.0 / n - v) <= v * 1e-9) return {1, static_cast<std::int64_t>(n)};
    }
    // Large values give up decimals so that the numerator fits 32 bits: 300000 * 10000 is too big,
    // so the denominator drops to 1000, and reducing gives 300000/1.
    std::int64_t den = 10000;
    while (den > 1 && std::abs(v * double(den)) > 2147483647.0) den /= 10;
    std::int64_t num = std::llround(v * double(den));
    // 2.8 starts as 28000/10000, has the divisor 2000 and ends as 14/5. For zero the divisor is
    // the denominator itself, which gives 0/1.
    const std::int64_t g = std::gcd(num < 0 ? -num : num, den);
    if (g > 1) {
        num /= g;
        den /= g;
    }
    return {num, den};
}

// Appends a number as a fraction of whichever sign the value's type has. An unsigned field cannot
// hold a negative number, so it gets 0 instead of a wrapped huge one. A value of any other type is
// left unchanged.
void pushRational(Exiv2::Value& value, double v) {
    const auto [num, den] = toRational(v);
    if (auto* u = dynamic_cast<Exiv2::URationalValue*>(&value)) {
        u->value_.push_back({static_cast<std::uint32_t>(std::max<std::int64_t>(num, 0)), static_cast<std::uint32_t>(den)});
    } else if (auto* r = dynamic_cast<Exiv2::RationalValue*>(&value)) {
        r->value_.push_back({static_cast<std::int32_t>(num), static_cast<std::int32_t>(den)});
    }
}

// Joins one number or an array of numbers into the space-separated form Exiv2 parses, rounding
// floats: [100, 200.4] gives "100 200". Items that are not numbers are passed over, and an empty
// string means there was nothing to write.
std::string numberList(const nlohmann::json& v) {
    std::ostringstream out;
    const auto put = [&](const nlohmann::json& n) {
        if (!n.is_number()) return;
        if (out.tellp() > 0) out << ' ';
        out << (n.is_number_float() ? std::llround(n.get<double>()) : n.get<long long>());
    };
    if (v.is_array()) {
        for (const auto& n : v) put(n);
    } else {
        put(v);
    }
    return out.str();
}

// The Exif value of one ImageIO value, or null when it does not fit the row's shape.
Exiv2::Value::AutoPtr toValue(const Row& row, Exiv2::TypeId type, const nlohmann::json& v) {
    switch (row.shape) {
    case Shape::Text: {
        if (!v.is_string() || v.get<std::string>().empty()) return Exiv2::Value::AutoPtr();
        auto value = Exiv2::Value::create(Exiv2::asciiString);
        value->read(v.get<std::string>());
        return value;
    }
    case Shape::Integer:
    case Shape::IntegerArray: {
        const std::string list = numberList(v);
        if (list.empty()) return Exiv2::Value::AutoPtr();
        // A whole-number row can still belong to a tag that is rational by default. Exiv2's parser
        // expects "n/d" for those, so each number is pushed as a fraction instead.
        if (isRationalType(type)) {
            auto value = Exiv2::Value::create(type);
            std::istringstream in(list);
            for (double d; in >> d;) pushRational(*value, d);
            return value;
        }
        auto value = Exiv2::Value::create(type);
        if (value->read(list) != 0) return Exiv2::Value::AutoPtr();
        return value;
    }
    case Shape::Real:
    case Shape::SignedReal:
    case Shape::RealArray: {
        std::vector<double> numbers;
        if (v.is_number()) numbers.push_back(v.get<double>());
        else if (v.is_array())
            for (const auto& n : v)
                if (n.is_number()) numbers.push_back(n.get<double>());
        if (numbers.empty()) return Exiv2::Value::AutoPtr();
        // A tag of a non-rational type is written as rounded whole numbers.
        if (!isRationalType(type)) {
            std::ostringstream list;
            for (double d : numbers) list << (list.tellp() > 0 ? " " : "") << std::llround(d);
            auto value = Exiv2::Value::create(type);
            if (value->read(list.str()) != 0) return Exiv2::Value::AutoPtr();
            return value;
        }
        auto value = Exiv2::Value::create(type);
        for (double d : numbers) pushRational(*value, d);
        return value;
    }
    case Shape::Version: {
        if (!v.is_array() || v.empty()) return Exiv2::Value::AutoPtr();
        int parts[3] = {0, 0, 0};
        for (std::size_t i = 0; i < v.size() && i < 3; ++i)
            if (v[i].is_number_integer()) parts[i] = static_cast<int>(v[i].get<long long>());
        const int major = std::clamp(parts[0], 0, 99);
        // [2, 3, 1] becomes "0231" and [2, 3] becomes "0230". Clamping holds each part to its
        // digits, so the value is always exactly the four characters convert() insists on.
        const char digits[4] = {char('0' + major / 10), char('0' + major % 10), char('0' + std::clamp(parts[1], 0, 9)),
                                char('0' + std::clamp(parts[2], 0, 9))};
        auto value = Exiv2::Value::create(Exiv2::undefined);
        value->read(reinterpret_cast<const Exiv2::byte*>(digits), 4, Exiv2::littleEndian);
        return value;
    }
    case Shape::Comment: {
        if (!v.is_string() || v.get<std::string>().empty()) return Exiv2::Value::AutoPtr();
        const std::string text = v.get<std::string>();
        bool ascii = true;
        for (unsigned char c : text)
            if (c >= 0x80) ascii = false;
        auto value = Exiv2::Value::create(Exiv2::comment);
        // Exiv2 reads the "charset=" word and turns it into the 8-byte prefix. Text with any byte
        // outside ASCII is declared Unicode, since the ASCII label would be untrue for it.
        value->read((ascii ? "charset=Ascii " : "charset=Unicode ") + text);
        return value;
    }
    case Shape::Binary:
        // Maker notes describe the original file's layout and never travel.
        return Exiv2::Value::AutoPtr();
    case Shape::Coordinate: {
        if (!v.is_number()) return Exiv2::Value::AutoPtr();
        // The sign is dropped because the fields are unsigned; the hemisphere has to come from the
        // Ref key in the same dictionary.
        double degrees = std::abs(v.get<double>());
        const double whole = std::floor(degrees);
        const double minutes = std::floor((degrees - whole) * 60.0);
        // 48.8582 splits into 48 degrees, 51 minutes (0.8582 * 60 = 51.492) and 29.52 seconds,
        // stored as 48/1, 51/1 and 295200/10000. Only the seconds keep a fraction.
        const double seconds = ((degrees - whole) * 60.0 - minutes) * 60.0;
        auto value = Exiv2::Value::create(Exiv2::unsignedRational);
        auto* u = dynamic_cast<Exiv2::URationalValue*>(value.get());
        u->value_.push_back({static_cast<std::uint32_t>(whole), 1});
        u->value_.push_back({static_cast<std::uint32_t>(minutes), 1});
        u->value_.push_back({static_cast<std::uint32_t>(std::llround(seconds * 10000.0)), 10000});
        return value;
    }
    case Shape::GpsTime: {
        if (!v.is_string()) return Exiv2::Value::AutoPtr();
        int h = 0, m = 0;
        double sec = 0;
        // All three numbers must parse, or the tag is left out. "12:30:05.5" is stored as 12/1,
        // 30/1 and 550/100, the same two decimals convert() prints.
        if (std::sscanf(v.get<std::string>().c_str(), "%d:%d:%lf", &h, &m, &sec) != 3) return Exiv2::Value::AutoPtr();
        auto value = Exiv2::Value::create(Exiv2::unsignedRational);
        auto* u = dynamic_cast<Exiv2::URationalValue*>(value.get());
        u->value_.push_back({static_cast<std::uint32_t>(std::max(h, 0)), 1});
        u->value_.push_back({static_cast<std::uint32_t>(std::max(m, 0)), 1});
        u->value_.push_back({static_cast<std::uint32_t>(std::llround(std::max(sec, 0.0) * 100.0)), 100});
        return value;
    }
    }
    return Exiv2::Value::AutoPtr();
}

// Walks the table rather than the JSON, so keys without a row are ignored and do not cause an
// error. The orientation is forced to 1 at the end, after the rows have been added, so that it
// overrides one carried in the metadata. It is added only if a TIFF dictionary or an orientation
// is present, so GPS data alone gains no such tag.
void fillExifData(const nlohmann::json& metadata, Exiv2::ExifData& exif) {
    for (const Row& row : kRows) {
        auto dict = metadata.find(row.dictionary);
        if (dict == metadata.end() || !dict->is_object()) continue;
        auto it = dict->find(row.key);
        if (it == dict->end()) continue;
        Exiv2::ExifKey key(row.tag, groupOf(row.ifd));
        try {
            // The ImageIO value does not say which Exif type it had, so the type comes from
            // Exiv2's own knowledge of the tag.
            Exiv2::Value::AutoPtr value = toValue(row, key.defaultTypeId(), *it);
            if (value.get()) exif.add(key, value.get());
        } catch (...) {
            // One value exiv2 refuses does not cost the others.
        }
    }
    // The pixels are always written upright.
    if (exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")) != exif.end() ||
        metadata.contains(p::TIFFDictionary))
        exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
}

// Gives Exiv2 a log handler that discards messages, in addition to the muted level, so that
// damaged files do not write to the error stream.
class Silent {
public:
    static void handler(int, const char*) {}
};

}  // namespace

// Exiv2 0.27 keeps unguarded process-wide state in some tag printers (getpwuid's buffer
// among them), so turning values into text is done one thread at a time.
std::mutex& exiv2Mutex() {
    static std::mutex mutex;
    return mutex;
}

// Called first by every entry point, before any other Exiv2 call and before the mutex is taken.
// Later calls cost next to nothing, and a thread that arrives during the first call waits until
// the setup has finished.
void initializeExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::LogMsg::setHandler(&Silent::handler);
        try {
            Exiv2::XmpParser::initialize();
            Exiv2::enableBMFF(true);
        } catch (...) {
            // Without XMP or BMFF the other formats still read.
        }
        // exiv2 sets up its message translation the first time an error is made; made here
        // once, so that errors thrown by readers on several threads only read it.
        (void)Exiv2::Error(Exiv2::kerGeneralError).what();
    });
}

// Reads metadata from a path or from memory and reports no errors: a file that cannot be opened
// gives an empty result, and a damaged one gives what could be parsed. The lock is taken only
// after the parsing, so large files do not hold each other up.
Metadata readMetadata(Input& input) {
    initializeExiv2();
    Metadata out;
    Exiv2::Image::AutoPtr image;
    try {
        if (!input.inMemory()) {
            image = Exiv2::ImageFactory::open(input.path());
        } else {
            auto bytes = input.all();
            if (!bytes || bytes->isEmpty()) return out;
            image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes->constData()),
                                              static_cast<long>(bytes->size()));
        }
        if (!image.get()) return out;
    } catch (...) {
        return out;  // not a container exiv2 knows
    }
    try {
        image->readMetadata();
    } catch (...) {
        // A damaged box or directory late in the file (stripped and cut RAWs) ends the
        // read; what was parsed before it is still good.
    }
    // Parsing runs in parallel; turning values into text goes through printers that keep
    // process-wide state.
    const std::lock_guard lock(exiv2Mutex());
    try {
        fillFromExifData(image->exifData(), image->byteOrder(), out);
    } catch (...) {
        // A failure midway may have left the properties half filled, so they are dropped as a
        // whole. The thumbnail is still tried afterwards, and its own failure costs only the
        // thumbnail.
        out = Metadata{};
    }
    try {
        fillThumbnail(image->exifData(), out);
    } catch (...) {
        out.thumbnail.clear();
    }
    return out;
}

// Reads a bare Exif block as found in various containers: a plain TIFF stream, one behind the
// "Exif\0\0" marker, or a HEIF item with an offset in front. Unlike readMetadata(), any exception
// here gives an entirely empty result.
Metadata readExifBlock(const QByteArray& block) {
    initializeExiv2();
    Metadata out;
    qsizetype start = 0;
    // HEIF Exif items begin with a 4-byte offset to the TIFF header.
    if (block.size() >= 4 && !block.startsWith("Exif") && !block.startsWith("II") &&
        !block.startsWith("MM")) {
        const auto* b = reinterpret_cast<const unsigned char*>(block.constData());
        const std::uint32_t offset = be32(b);
        // The offset counts from behind its own four bytes. In a 100-byte block an offset of 6
        // gives start 10, just past a marker at bytes 4 to 9, and an offset of 0 gives start 4. An
        // offset beyond the block is not believed, and reading starts at 0.
        if (offset <= static_cast<std::uint32_t>(block.size() - 4)) start = 4 + offset;
    }
    // This also serves a HEIF item whose offset points at the marker rather than past it. The
    // length is given explicitly because the marker ends in NULs.
    if (block.mid(start, 6) == QByteArray("Exif\0\0", 6)) start += 6;
    // A TIFF header alone takes 8 bytes: the order mark, the number 42 and the offset of the first
    // IFD.
    if (block.size() - start < 8) return out;
    const std::lock_guard lock(exiv2Mutex());
    Exiv2::ExifData exif;
    Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
    try {
        // decode() returns the byte order it found in the header, which rationalFromIntegers()
        // later needs to regroup mis-typed shorts.
        order = Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(block.constData() + start),
                                  static_cast<std::uint32_t>(block.size() - start));
    } catch (...) {
        return Metadata{};
    }
    try {
        fillFromExifData(exif, order, out);
        fillThumbnail(exif, out);
    } catch (...) {
        return Metadata{};
    }
    return out;
}

// Merges an Exif block into a TIFF already on disk, in place. The block must begin at its TIFF
// header, as encodeExifBlock() produces it, since no marker or offset is skipped here. The lock is
// held throughout, file access included.
kw::Status addTiffExif(const std::string& path, const QByteArray& block) {
    initializeExiv2();
    const std::lock_guard lock(exiv2Mutex());
    try {
        Exiv2::ExifData ours;
        Exiv2::ExifParser::decode(ours, reinterpret_cast<const Exiv2::byte*>(block.constData()),
                                  static_cast<std::uint32_t>(block.size()));
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        if (!image.get()) return kw::Error{"Image encoding failed. Check free disk space."};
        // The file's own tags have to be loaded before the merge. Writing replaces its metadata
        // with what is in memory, so tags not read here would be lost.
        image->readMetadata();
        // A reference into the image, so the assignments below change what writeMetadata() will
        // store.
        Exiv2::ExifData& exif = image->exifData();
        for (const Exiv2::Exifdatum& datum : ours) {
            const std::string group = datum.groupName();
            if (group != "Image" && group != "Photo" && group != "GPSInfo") continue;
            // The structure tags of the file libtiff wrote stay as they are.
            if (group == "Image" && !findRow(group, datum.tag())) continue;
            // Compression, photometric interpretation and tile size have rows in the table, so the
            // test above lets them through. They describe how this file's pixels are laid out, and
            // copying another file's values would make it unreadable.
            if (group == "Image" && (datum.tag() == 0x0103 || datum.tag() == 0x0106 || datum.tag() == 0x0142 ||
                                     datum.tag() == 0x0143))
                continue;
            // Replaces a tag with the same key or adds a new one; tags the block does not mention
            // keep the file's value.
            exif[datum.key()] = datum.value();
        }
        image->writeMetadata();
    } catch (...) {
        return kw::Error{"Image encoding failed. Check free disk space."};
    }
    return {};
}

}  // namespace kw::imaging::detail

namespace kw::imaging {

// Builds a little-endian TIFF-structured block without the "Exif\0\0" marker. An empty array is a
// success and means the metadata held nothing to store, so callers must tell it apart from the
// error.
kw::Result<QByteArray> encodeExifBlock(const nlohmann::json& metadata) {
    detail::initializeExiv2();
    const std::lock_guard lock(detail::exiv2Mutex());
    try {
        Exiv2::ExifData exif;
        detail::fillExifData(metadata, exif);
        if (exif.empty()) return QByteArray();
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        return QByteArray(reinterpret_cast<const char*>(blob.data()), static_cast<qsizetype>(blob.size()));
    } catch (...) {
        return kw::Error{"Could not encode EXIF / GPS. No copy was saved."};
    }
}

}  // namespace kw::imaging
