/*
 * Decides an image's format from its leading bytes and turns that format into a type identifier
 * and a MIME type. detectFormat() passes the head to sniffFormat(), which tries fixed signatures
 * before the looser container checks, and then lets a RAW file name override a missing or plain
 * TIFF answer. For RAWs, the two naming functions share one table lookup, which goes by extension
 * first and by signature only when there is no extension.
 */
#include "platform/imaging/decoder.h"

#include "core/photo_rules.h"

#include <array>
#include <cstring>
#include <string_view>

namespace kw::imaging {
namespace {

// The length test comes first, so a head too short for the signature is a mismatch and memcmp
// stays inside the buffer.
bool startsWith(const QByteArray& head, std::size_t at, std::string_view magic) {
    return static_cast<std::size_t>(head.size()) >= at + magic.size() &&
           std::memcmp(head.constData() + at, magic.data(), magic.size()) == 0;
}

// Reads the brands of an ISO media file type box: a 4-byte size, "ftyp", the major brand, a 4-byte
// minor version, then the compatible brands.
std::optional<Format> isobmffFormat(const QByteArray& head) {
    // The major brand at 8-11 is read below: a head cut before it is no file type box.
    if (!startsWith(head, 4, "ftyp") || head.size() < 12) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(head.constData());
    std::uint32_t boxSize = detail::be32(p);
    // Sixteen bytes is the box up to the end of its minor version. This also turns away the
    // special sizes 0 and 1.
    if (boxSize < 16) return std::nullopt;
    // Clamped to the bytes at hand, since the box may claim more than the head holds.
    const std::size_t end = std::min<std::size_t>(boxSize, static_cast<std::size_t>(head.size()));
    bool heic = false, avif = false, heif = false, crx = false, jxl = false;
    auto brand = [&](std::size_t at) {
        const std::string_view b(head.constData() + at, 4);
        if (b == "heic" || b == "heix" || b == "hevc" || b == "hevx" || b == "heim" || b == "heis")
            heic = true;
        else if (b == "avif" || b == "avis")
            avif = true;
        else if (b == "mif1" || b == "msf1" || b == "mif2")
            heif = true;
        else if (b == "crx ")
            crx = true;
        else if (b == "jxl ")
            jxl = true;
    };
    brand(8);
    // Starts at 16 to step over the minor version at 12-15. A 24-byte box gives compatible brands
    // at 16 and 20; a tail shorter than four bytes is ignored.
    for (std::size_t at = 16; at + 4 <= end; at += 4) brand(at);
    const std::string_view major(head.constData() + 8, 4);
    // The order settles files that list several brands. A RAW brand wins anywhere, then an AVIF
    // major brand beats a compatible HEIC one. The generic HEIF brands come last, so major "mif1"
    // with compatible "heic" is Heic, and Heif is left for files naming nothing more specific.
    if (crx || major == "crx ") return Format::Raw;
    if (major == "avif" || major == "avis") return Format::Avif;
    if (heic) return Format::Heic;
    if (avif) return Format::Avif;
    if (jxl) return Format::Jxl;
    if (heif) return Format::Heif;
    return std::nullopt;
}

// A TIFF whose first directory carries DNGVersion (50706) is a DNG, whatever its name.
bool tiffHasDngVersion(const QByteArray& head) {
    const auto* p = reinterpret_cast<const unsigned char*>(head.constData());
    const std::size_t n = static_cast<std::size_t>(head.size());
    if (n < 8) return false;
    // Anything but 'I' is read as big-endian. The check for 42 below then rejects heads that are
    // not TIFF, which matters because rawTypeOf() calls this without testing the signature first.
    const bool little = p[0] == 'I';
    auto u16 = [&](std::size_t at) { return little ? detail::le16(p + at) : detail::be16(p + at); };
    auto u32 = [&](std::size_t at) { return little ? detail::le32(p + at) : detail::be32(p + at); };
    if (u16(2) != 42) return false;
    // Held in 64 bits so that adding to an offset near the 32-bit limit cannot wrap round and pass
    // the bounds checks.
    const std::uint64_t ifd = u32(4);
    if (ifd + 2 > n) return false;
    const unsigned entries = u16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
        // Entries are 12 bytes each after the 2-byte count: with the directory at 8, they start at
        // 10, 22, 34. An entry running past the head ends the search with false, so a tag beyond
        // the bytes supplied is not found.
        const std::uint64_t at = ifd + 2 + 12ull * i;
        if (at + 12 > n) return false;
        if (u16(at) == 50706) return true;
    }
    return false;
}

}  // namespace

std::optional<Format> sniffFormat(const QByteArray& head) {
    if (startsWith(head, 0, "\xFF\xD8\xFF")) return Format::Jpeg;
    if (startsWith(head, 0, "\x89PNG\r\n\x1A\n")) return Format::Png;
    if (startsWith(head, 0, "GIF87a") || startsWith(head, 0, "GIF89a")) return Format::Gif;
    if (startsWith(head, 0, "RIFF") && startsWith(head, 8, "WEBP")) return Format::WebP;
    // Signatures containing zero bytes need an explicit length. Without it, one that begins with a
    // zero would become an empty view, and startsWith() would match it against every head.
    if (startsWith(head, 0, std::string_view("\xFF\x0A", 2)) ||
        startsWith(head, 0, std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12)))
        return Format::Jxl;
    if (startsWith(head, 0, "FUJIFILMCCD-RAW")) return Format::Raw;
    if (startsWith(head, 0, std::string_view("II\x1A\0\0\0HEAPCCDR", 14))) return Format::Raw;
    if (startsWith(head, 0, std::string_view("\0MRM", 4))) return Format::Raw;
    if (startsWith(head, 0, "FOVb")) return Format::Raw;
    if (startsWith(head, 0, "IIRO") || startsWith(head, 0, "IIRS") || startsWith(head, 0, "MMOR"))
        return Format::Raw;  // Olympus ORF
    if (startsWith(head, 0, std::string_view("IIU\0", 4))) return Format::Raw;  // Panasonic RW2
    if (startsWith(head, 0, std::string_view("II*\0", 4)) ||
        startsWith(head, 0, std::string_view("MM\0*", 4))) {
        // These two tests must come before the Tiff answer, because both kinds of RAW open with an
        // ordinary TIFF signature.
        if (startsWith(head, 8, "CR")) return Format::Raw;  // Canon CR2
        if (tiffHasDngVersion(head)) return Format::Raw;
        return Format::Tiff;
    }
    if (startsWith(head, 0, std::string_view("II+\0", 4)) ||
        startsWith(head, 0, std::string_view("MM\0+", 4)))
        return Format::Tiff;  // BigTIFF
    // Returns only on a recognised brand; otherwise the remaining check still runs.
    if (auto bmff = isobmffFormat(head)) return bmff;
    // Two letters are a weak signature, so this comes last and also asks for a minimum length.
    if (startsWith(head, 0, "BM") && head.size() >= 26) return Format::Bmp;
    return std::nullopt;
}

namespace detail {
namespace {

// Lowers ASCII letters only, independent of locale, to match the table's spelling: "IMG_1.CR2"
// gives "cr2". A path without a file name or extension gives an empty string.
std::string lowerExtension(const std::string& path) {
    auto name = photo_rules::file_name(path);
    if (!name) return {};
    auto ext = photo_rules::extension_of_name(*name);
    if (!ext) return {};
    std::string out(*ext);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The views point at string literals, so rows can be handed out by pointer for the life of the
// program.
struct RawType {
    std::string_view extension, identifier, mime;
};

// Extensions must be lower case, as lookup is an exact comparison. Keep the array size equal to
// the number of rows: a larger size would add rows with empty extensions, which an input of
// unknown type would then match.
constexpr std::array<RawType, 29> kRawTypes{{
    {"cr2", "com.canon.cr2-raw-image", "image/x-canon-cr2"},
    {"cr3", "com.canon.cr3-raw-image", "image/x-canon-cr3"},
    {"crw", "com.canon.crw-raw-image", "image/x-canon-crw"},
    {"dng", "com.adobe.raw-image", "image/x-adobe-dng"},
    {"nef", "com.nikon.raw-image", "image/x-nikon-nef"},
    {"nrw", "com.nikon.nrw-raw-image", "image/x-nikon-nrw"},
    {"arw", "com.sony.arw-raw-image", "image/x-sony-arw"},
    {"srf", "com.sony.raw-image", "image/x-sony-srf"},
    {"sr2", "com.sony.sr2-raw-image", "image/x-sony-sr2"},
    {"raf", "com.fuji.raw-image", "image/x-fuji-raf"},
    {"orf", "com.olympus.raw-image", "image/x-olympus-orf"},
    {"ori", "com.olympus.or-raw-image", "image/x-olympus-orf"},
    {"rw2", "com.panasonic.rw2-raw-image", "image/x-panasonic-rw2"},
    {"raw", "com.panasonic.raw-image", "image/x-panasonic-raw"},
    {"rwl", "com.leica.rwl-raw-image", "image/x-leica-rwl"},
    {"pef", "com.pentax.raw-image", "image/x-pentax-pef"},
    {"ptx", "com.pentax.raw-image", "image/x-pentax-pef"},
    {"srw", "com.samsung.raw-image", "image/x-samsung-srw"},
    {"3fr", "com.hasselblad.3fr-raw-image", "image/x-hasselblad-3fr"},
    {"fff", "com.hasselblad.fff-raw-image", "image/x-hasselblad-fff"},
    {"iiq", "com.phaseone.raw-image", "image/x-phaseone-iiq"},
    {"kdc", "com.kodak.raw-image", "image/x-kodak-kdc"},
    {"dcr", "com.kodak.raw-image", "image/x-kodak-dcr"},
    {"mos", "com.leafamerica.raw-image", "image/x-leaf-mos"},
    {"mrw", "com.konicaminolta.raw-image", "image/x-minolta-mrw"},
    {"erf", "com.epson.raw-image", "image/x-epson-erf"},
    {"x3f", "com.sigma.raw-image", "image/x-sigma-x3f"},
    {"mef", "com.mamiya.raw-image", "image/x-mamiya-mef"},
    {"mdc", "com.minolta.raw-image", "image/x-minolta-mdc"},
}};

// An extension settles the lookup by itself: one missing from the table gives null without looking
// at the bytes.
const RawType* rawTypeOf(const Input& input) {
    std::string ext = lowerExtension(input.path());
    if (ext.empty()) {
        // Bytes: name the type by signature where it is unambiguous.
        const QByteArray head = input.headView(64);
        // Each branch yields a table key rather than a format. The DNG test is last because it
        // accepts any TIFF holding the tag and needs a much longer head than the signatures do.
        if (startsWith(head, 0, "FUJIFILMCCD-RAW")) ext = "raf";
        else if (startsWith(head, 8, "CR")) ext = "cr2";
        else if (isobmffFormat(head) == Format::Raw) ext = "cr3";
        else if (startsWith(head, 0, std::string_view("II\x1A\0", 4))) ext = "crw";
        else if (startsWith(head, 0, "IIRO") || startsWith(head, 0, "MMOR")) ext = "orf";
        else if (startsWith(head, 0, std::string_view("IIU\0", 4))) ext = "rw2";
        else if (startsWith(head, 0, std::string_view("\0MRM", 4))) ext = "mrw";
        else if (startsWith(head, 0, "FOVb")) ext = "x3f";
        else if (tiffHasDngVersion(input.headView(65536))) ext = "dng";
    }
    // If no signature matched, ext is still empty and equals no row, so the result is null and
    // callers use their generic RAW name.
    for (const RawType& type : kRawTypes)
        if (type.extension == ext) return &type;
    return nullptr;
}

}  // namespace

std::optional<Format> detectFormat(const Input& input) {
    const QByteArray head = input.headView(65536);
    std::optional<Format> format = sniffFormat(head);
    // An input without a path is judged by its content alone.
    const bool rawName = !input.path().empty() && photo_rules::is_raw(input.path());
    // TIFF-structured RAWs (NEF, ARW, PEF, 3FR ...) look like TIFF; bodies LibRaw knows by
    // other signatures (IIQ, KDC ...) match nothing. Both follow the name. A RAW-named file
    // that is really a JPEG or PNG is decoded as what it is.
    if (rawName && (!format || *format == Format::Tiff)) return Format::Raw;
    return format;
}

// Non-RAW formats map directly and never touch the input; only Raw consults it, to tell the camera
// types apart.
std::string typeIdentifierOf(Format format, const Input& input) {
    switch (format) {
    case Format::Jpeg: return "public.jpeg";
    case Format::Png: return "public.png";
    case Format::Tiff: return "public.tiff";
    case Format::Heic: return "public.heic";
    case Format::Heif: return "public.heif";
    case Format::Avif: return "public.avif";
    case Format::WebP: return "org.webmproject.webp";
    case Format::Jxl: return "public.jpeg-xl";
    case Format::Gif: return "com.compuserve.gif";
    case Format::Bmp: return "com.microsoft.bmp";
    case Format::Raw:
        if (const RawType* type = rawTypeOf(input)) return std::string(type->identifier);
        return "public.camera-raw-image";
    }
    // Every listed case returns, so this is reached only by a value the switch does not name. A
    // new Format needs a case both here and in mimeTypeOf().
    return {};
}

std::string mimeTypeOf(Format format, const Input& input) {
    switch (format) {
    case Format::Jpeg: return "image/jpeg";
    case Format::Png: return "image/png";
    case Format::Tiff: return "image/tiff";
    case Format::Heic: return "image/heic";
    case Format::Heif: return "image/heif";
    case Format::Avif: return "image/avif";
    case Format::WebP: return "image/webp";
    case Format::Jxl: return "image/jxl";
    case Format::Gif: return "image/gif";
    case Format::Bmp: return "image/bmp";
    case Format::Raw:
        // Uses the same row as typeIdentifierOf(), so the two names agree for a given input.
        if (const RawType* type = rawTypeOf(input)) return std::string(type->mime);
        return "image/x-dcraw";
    }
    return {};
}

}  // namespace detail
}  // namespace kw::imaging
