/*
 * Turns photo files into capture records: camera identity, wall time, zone, display text, kept
 * metadata and the other files of the same shot. KWReadCapturesWithReader takes the paths in
 * order, gets each record from the caller's reader and adds companions from a per-folder index.
 * KWReadCapture makes one record by loading metadata and handing it to KWReadCaptureProperties,
 * which interprets it. KWReadCaptureTime is a shortcut for the time alone: it walks the JPEG
 * segments and TIFF structure itself, and must keep the full reading's rules for time and
 * fraction, or the two would disagree on one photo.
 */
#include "rename/KWCapture.h"

#include "rename/KWLocalizedCompare.h"

#include "core/path_order.h"
#include "core/photo_rules.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/unicode.h"
#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/KWCameraMetadata.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

namespace property = kw::imaging::property;
using kw::json_read::member;

constexpr char kMiddleDot[] = "\xC2\xB7";
constexpr char kCaptureTimeFormat[] = "yyyy:MM:dd HH:mm:ss";

// The text an Objective-C value would describe itself with, for the values that metadata
// holds as text or numbers; empty for anything else.
std::string text_form(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_float()) {
        // The shortest digits that read back as the same double, whatever the locale: 0.5 gives
        // "0.5" and 35.0 gives "35". Such a text needs at most 24 characters, so the buffer
        // suffices.
        char buffer[32];
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
        return error == std::errc() ? std::string(buffer, end) : std::string();
    }
    return {};
}

std::string lower(std::string_view text) { return kw::unicode::lower_text(text); }

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The text up to the first white space (tab or a Unicode space separator).
std::string_view first_word(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR))
            return text.substr(0, static_cast<std::size_t>(start));
    }
    return text;
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so the bytes C3 A9 of "é"
// count as one. Counting bytes would let a one-letter non-ASCII first word pass the two-character
// test in display_name.
std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Leaves the make out where the model already begins with it, ignoring case. Make "Acme" with
// model "ACME 100" and no serial gives "ACME 100 · no serial"; with model "Z5" and serial 123 it
// gives "Acme Z5 · #123".
std::string display_name(const std::string& make, const std::string& model,
                         const std::string& serial) {
    const std::string lower_make = lower(make);
    const std::string lower_model = lower(model);
    std::string prefix;
    if (!make.empty() && !starts_with(lower_model, lower_make)) {
        // "NIKON CORPORATION" needs no prefix before "NIKON Z 6"; "FUJIFILM" does before
        // "X-T4". A one-letter first word says too little to be taken for the brand.
        const std::string_view word = first_word(lower_make);
        if (character_count(word) < 2 || !starts_with(lower_model, word)) prefix = make + " ";
    }
    std::string name = prefix + model;
    name += serial.empty() ? std::string(" ") + kMiddleDot + " no serial"
                           : std::string(" ") + kMiddleDot + " #" + serial;
    return name;
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Names of the folder's entries; empty when it cannot be listed.
std::vector<std::string> list_names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// The shot-member lists of one folder: by lower-cased stem every RAW, JPEG and sidecar,
// and separately the sidecars alone.
struct FolderIndex {
    std::unordered_map<std::string, std::vector<std::string>> stems;
    // Kept apart so that a lookup by a whole file name, such as "img_1.jpg", finds the sidecar
    // IMG_1.JPG.xmp but not a photo whose stem happens to be that name.
    std::unordered_map<std::string, std::vector<std::string>> sidecars;
};

FolderIndex index_folder(const std::string& folder) {
    FolderIndex index;
    for (const std::string& name : list_names(folder)) {
        const std::string path = kw::files::join(folder, name);
        const auto extension = photo_rules::extension_of_name(name);
        const std::string ext = extension ? lower(*extension) : std::string();
        const bool sidecar = ext == "xmp" || ext == "acr";
        const bool member = sidecar || ext == "jpg" || ext == "jpeg" || ext == "jpe" ||
                            photo_rules::is_raw(path);
        if (!member) continue;
        const std::string stem = lower(photo_rules::stem_of_name(name));
        index.stems[stem].push_back(path);
        if (sidecar) index.sidecars[stem].push_back(path);
    }
    return index;
}

// Gathers in three steps. For IMG_1.CR2, the stem "img_1" brings IMG_1.JPG and IMG_1.xmp, the
// whole name "img_1.cr2" brings IMG_1.CR2.xmp, and the whole names of those found bring
// IMG_1.JPG.xmp. The set drops files reached twice.
std::vector<std::string> companions_of(const std::string& path, const FolderIndex& index) {
    const std::string name(photo_rules::file_name(path).value_or(std::string_view()));
    auto list = [](const auto& table, const std::string& key) -> const std::vector<std::string>* {
        auto it = table.find(key);
        return it == table.end() ? nullptr : &it->second;
    };
    std::set<std::string> members;
    if (const auto* same_stem = list(index.stems, lower(photo_rules::stem_of_name(name))))
        members.insert(same_stem->begin(), same_stem->end());
    if (const auto* own = list(index.sidecars, lower(name))) members.insert(own->begin(), own->end());
    // Sidecars of the companions themselves: IMG_1.JPG.xmp joins IMG_1.CR2 through IMG_1.JPG.
    const std::vector<std::string> found(members.begin(), members.end());
    // Walks a copy, so members inserted here are not visited in turn and the search goes just one
    // level further.
    for (const std::string& member : found) {
        const auto member_name = photo_rules::file_name(member);
        if (!member_name) continue;
        if (const auto* more = list(index.sidecars, lower(*member_name)))
            members.insert(more->begin(), more->end());
    }
    // The index lists the photo under its own stem too. It is removed by exact text, so the path
    // must be spelled as the index spells it, folder joined with entry name.
    members.erase(path);
    std::vector<std::string> sorted(members.begin(), members.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return KWLocalizedStandardCompare(a, b) < 0; });
    return sorted;
}

}  // namespace

namespace {

// One encoding shared by the empty values, so photos without metadata do not each hold a buffer.
// It also keeps encoded_ non-null, which json() and the comparison rely on.
const std::shared_ptr<const std::vector<std::uint8_t>>& emptyEncoding() {
    static const auto empty =
        std::make_shared<const std::vector<std::uint8_t>>(nlohmann::json::to_cbor(nlohmann::json::object()));
    return empty;
}

}  // namespace

KWCaptureProperties::KWCaptureProperties() : encoded_(emptyEncoding()) {}

KWCaptureProperties::KWCaptureProperties(const nlohmann::json& dictionary) {
    if (dictionary.is_object() && dictionary.empty()) {
        encoded_ = emptyEncoding();
        return;
    }
    std::vector<std::uint8_t> bytes = nlohmann::json::to_cbor(dictionary);
    // The encoder grows its buffer by doubling; a record keeps it for as long as the folder is open.
    bytes.shrink_to_fit();
    encoded_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

nlohmann::json KWCaptureProperties::json() const {
    // Our own encoding of a JSON value: it always decodes.
    return nlohmann::json::from_cbor(*encoded_);
}

// Cheapest test first: the same buffer, then the same bytes. Differing bytes do not prove a
// difference, since 1 and 1.0 are encoded differently yet compare equal as JSON, so both sides are
// decoded last.
bool KWCaptureProperties::operator==(const KWCaptureProperties& other) const {
    return encoded_ == other.encoded_ || *encoded_ == *other.encoded_ || json() == other.json();
}

bool KWCapture::operator==(const KWCapture& other) const {
    return path == other.path && camera == other.camera && cameraName == other.cameraName &&
           serial == other.serial && wallTime == other.wallTime && zone == other.zone &&
           originalTime == other.originalTime && companions == other.companions &&
           properties == other.properties;
}

// Reads exactly "+hh:mm" or "-hh:mm" as minutes: "+05:30" gives 330 and "-03:30" gives -210.
// Anything beyond 14:00 either way, minutes over 59 or a value that is not text gives nothing,
// which keeps an unknown zone distinct from a zone of 0.
std::optional<std::int64_t> KWCaptureZone(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return std::nullopt;
    for (std::size_t i : {1, 2, 4, 5})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const std::int64_t hours = (text[1] - '0') * 10 + (text[2] - '0');
    const std::int64_t minutes = (text[4] - '0') * 10 + (text[5] - '0');
    if (hours > 14 || minutes >= 60 || (hours == 14 && minutes != 0)) return std::nullopt;
    const std::int64_t zone = hours * 60 + minutes;
    return text[0] == '-' ? -zone : zone;
}

std::string KWZoneName(std::int64_t minutes) {
    // Negated as unsigned so that the most negative value cannot overflow.
    const std::uint64_t magnitude =
        minutes < 0 ? 0 - static_cast<std::uint64_t>(minutes) : static_cast<std::uint64_t>(minutes);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%s%02llu:%02llu", minutes < 0 ? "-" : "+",
                  static_cast<unsigned long long>(magnitude / 60),
                  static_cast<unsigned long long>(magnitude % 60));
    return buffer;
}

KWCapture KWReadCaptureProperties(const std::string& path, const nlohmann::json& properties) {
    // The references taken below may point into this value, so it must outlive them. Metadata that
    // is not an object counts as empty instead of failing.
    const nlohmann::json completed =
        KWCompleteCameraProperties(path, properties.is_object() ? properties : nlohmann::json::object());
    const nlohmann::json& tiff = member(completed, property::TIFFDictionary);
    const nlohmann::json& exif = member(completed, property::ExifDictionary);
    const nlohmann::json& aux = member(completed, property::ExifAuxDictionary);

    KWCapture capture;
    capture.path = path;

    // 1. Camera identity. A body serial that is present wins even when it is empty.
    const std::string make = KWMetadataText(member(tiff, property::tiff::Make)).value_or("");
    const std::string model =
        KWMetadataText(member(tiff, property::tiff::Model)).value_or("Unknown camera");
    if (exif.is_object() && exif.contains(property::exif::BodySerialNumber))
        capture.serial = text_form(exif[property::exif::BodySerialNumber]);
    else
        capture.serial = text_form(member(aux, property::exifaux::SerialNumber));
    // Bodies of the same make and model differ in this key by serial alone, so without serials
    // they count as one camera.
    capture.camera = make + KWCameraKeySeparator + model + KWCameraKeySeparator + capture.serial;

    // 2. Display name.
    capture.cameraName = display_name(make, model, capture.serial);

    // 3. Wall time: only a text that round-trips exactly (no 30 February, nothing extra).
    const nlohmann::json& original = member(exif, property::exif::DateTimeOriginal);
    std::string original_text;
    if (original.is_string()) {
        original_text = original.get<std::string>();
        const KWDateFormatter& formatter = KWCaptureFormatter(kCaptureTimeFormat);
        // The format yields 19 characters. Formatting the parsed time back catches a date the
        // parser might have bent to fit: if "2024:02:30 10:00:00" became a day in March, the texts
        // would differ and wallTime would stay empty.
        if (original_text.size() == 19) {
            const auto parsed = formatter.dateFromString(original_text);
            if (parsed && formatter.stringFromDate(*parsed) == original_text) capture.wallTime = parsed;
        }
    }

    // 4. Fraction of a second: "5" adds 0.5 s, "05" 0.05 s.
    const std::string subseconds = text_form(member(exif, property::exif::SubsecTimeOriginal));
    if (capture.wallTime && all_digits(subseconds))
        *capture.wallTime += std::strtod(("0." + subseconds).c_str(), nullptr);

    // 5. Zone.
    capture.zone = KWCaptureZone(member(exif, property::exif::OffsetTimeOriginal));

    // 6. Display text; the sub-second text is shown even when it was not usable.
    if (capture.wallTime) {
        // Built from the recorded text, not from wallTime: "2024:05:01 10:20:30" with fraction
        // "05" and zone 120 gives "2024:05:01 10:20:30.05 +02:00". The zone is only shown beside
        // the time; wallTime itself is not shifted by it.
        capture.originalTime = original_text;
        if (!subseconds.empty()) capture.originalTime += "." + subseconds;
        capture.originalTime += capture.zone ? " " + KWZoneName(*capture.zone) : " (zone unknown)";
    } else {
        capture.originalTime = KWNoCaptureTimeText;
    }

    // 7. The properties kept for display and caching.
    nlohmann::json kept = nlohmann::json::object();
    for (const char* key : {property::ExifDictionary, property::ExifAuxDictionary,
                            property::TIFFDictionary, property::GPSDictionary, property::Orientation}) {
        if (auto it = completed.find(key); it != completed.end()) kept[key] = *it;
    }
    capture.properties = KWCaptureProperties(kept);
    return capture;
}

KWCapture KWReadCapture(const std::string& path) {
    // The image source is opened only when the JPEG reader gives no result. If that fails too,
    // empty properties go on, so the caller gets a record and not an error. Companions stay empty
    // here; KWReadCapturesWithReader fills them.
    std::optional<nlohmann::json> properties = KWJPEGMetadataProperties(path);
    if (!properties) {
        // The source lives only for this read, so nothing of the file stays cached.
        auto source = kw::imaging::ImageSource::fromPath(path);
        properties = source ? source->properties(0) : nlohmann::json::object();
    }
    return KWReadCaptureProperties(path, *properties);
}

namespace {

// A bounded view of bytes in the Exif segment's TIFF structure.
struct TiffView {
    const std::uint8_t* data;
    std::size_t size;
    bool little;

    std::optional<std::uint32_t> u16(std::size_t at) const {
        // Offsets come from the file, so each read is checked against the size and gives nothing
        // past the end. The bytes 03 90 read as 0x9003 in little order and as 0x0390 in big order.
        if (at + 2 > size) return std::nullopt;
        return little ? std::uint32_t(data[at] | data[at + 1] << 8) : std::uint32_t(data[at] << 8 | data[at + 1]);
    }
    std::optional<std::uint32_t> u32(std::size_t at) const {
        if (at + 4 > size) return std::nullopt;
        const std::uint32_t b0 = data[at], b1 = data[at + 1], b2 = data[at + 2], b3 = data[at + 3];
        return little ? b0 | b1 << 8 | b2 << 16 | b3 << 24 : b0 << 24 | b1 << 16 | b2 << 8 | b3;
    }
};

struct TagFound {
    // exifTime needs three outcomes: absent, present but not usable, and usable. The text can hold
    // the first part of a refused value, so it may be used only when usable is set.
    bool present = false;
    bool usable = false;  // a text the record's reading takes as it stands
    std::string text;
};

// Tag `tag` of the directory at `ifd`: an ASCII or undefined value cut at its first NUL,
// printable ASCII only (anything else is left to the whole record's reading).
TagFound textTag(const TiffView& v, std::size_t ifd, std::uint32_t tag) {
    TagFound found;
    const auto count = v.u16(ifd);
    if (!count) return found;
    for (std::uint32_t i = 0; i < *count; ++i) {
        // After the two-byte entry count come entries of 12 bytes: id (2), type (2), value count
        // (4), then the value or its offset (4).
        const std::size_t entry = ifd + 2 + 12 * std::size_t(i);
        const auto id = v.u16(entry), type = v.u16(entry + 2), n = v.u32(entry + 4);
        if (!id || !type || !n) return found;
        if (*id != tag) continue;
        found.present = true;
        if ((*type != 2 && *type != 7) || *n > 4096) return found;
        std::size_t at = entry + 8;
        // Up to four bytes sit in the entry itself, longer values at an offset from the start of
        // the TIFF structure. "05" with its NUL has n = 3 and is inline; a 19-character time with
        // its NUL has n = 20 and is not.
        if (*n > 4) {
            const auto offset = v.u32(entry + 8);
            if (!offset) return found;
            at = *offset;
        }
        if (at + *n > v.size) return found;
        for (std::uint32_t k = 0; k < *n && v.data[at + k] != 0; ++k) {
            const std::uint8_t c = v.data[at + k];
            if (c < 0x20 || c > 0x7E) return found;
            found.text.push_back(char(c));
        }
        found.usable = true;
        return found;
    }
    return found;
}

// The original time of a TIFF structure (an Exif segment's payload after "Exif\0\0"), the
// way the record's reading takes it: only the Exif directory's 0x9003, a 19-character text
// that round-trips exactly, plus the digits of 0x9291.
KWCaptureTimeAlone exifTime(const TiffView& v) {
    // Two different answers carry no time. This one is conclusive: the structure was readable and
    // holds no acceptable time. The default {} leaves the question open, and is returned where the
    // structure is damaged or a value cannot be judged here.
    KWCaptureTimeAlone none{true, std::nullopt};
    if (v.size < 8 || !((v.data[0] == 'I' && v.data[1] == 'I') || (v.data[0] == 'M' && v.data[1] == 'M')))
        return {};
    const auto ifd0 = v.u32(4);
    if (!ifd0 || v.u16(2) != 42u) return {};
    const auto count = v.u16(*ifd0);
    // The whole directory must lie within the data, so that a cut-off one is not taken for one
    // that lacks the tag.
    if (!count || *ifd0 + 2 + 12 * std::size_t(*count) > v.size) return {};
    std::optional<std::uint32_t> exifIfd;
    for (std::uint32_t i = 0; i < *count && !exifIfd; ++i) {
        const std::size_t entry = *ifd0 + 2 + 12 * std::size_t(i);
        if (v.u16(entry) == 0x8769u) {
            exifIfd = v.u32(entry + 8);
            if (!exifIfd) return {};
        }
    }
    if (!exifIfd) return none;
    const auto tags = v.u16(*exifIfd);
    if (!tags || *exifIfd + 2 + 12 * std::size_t(*tags) > v.size) return {};
    const TagFound original = textTag(v, *exifIfd, 0x9003);
    if (!original.present) return none;
    if (!original.usable) return {};
    if (original.text.size() != 19) return none;
    const KWDateFormatter& formatter = KWCaptureFormatter(kCaptureTimeFormat);
    auto time = formatter.dateFromString(original.text);
    if (!time || formatter.stringFromDate(*time) != original.text) return none;
    const TagFound subseconds = textTag(v, *exifIfd, 0x9291);
    // Returning the bare second here could differ from the full reading, which may be able to use
    // the fraction, so the whole time is left open.
    if (subseconds.present && !subseconds.usable) return {};
    // A missing tag leaves the text empty, which all_digits refuses, so the time keeps its whole
    // second; "25" adds 0.25 s.
    if (all_digits(subseconds.text)) *time += std::strtod(("0." + subseconds.text).c_str(), nullptr);
    return {true, time};
}

}  // namespace

KWCaptureTimeAlone KWReadCaptureTime(const std::string& path) {
    // c_str() would end at an embedded NUL and open a different file.
    if (path.find('\0') != std::string::npos) return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::vector<std::uint8_t> head(64 * 1024);
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    KWCaptureTimeAlone time;
    if (got >= 4 && head[0] == 0xFF && head[1] == 0xD8) {
        // Cut to the bytes really read, so the zeros behind a short file are not walked as
        // segments.
        head.resize(std::size_t(got));
        // The segments before the first scan; the first Exif one holds the time.
        std::size_t at = 2;
        while (at + 4 <= head.size() && head[at] == 0xFF) {
            const std::uint8_t marker = head[at + 1];
            // An FF before a marker's own FF is fill; moving on by one byte lets the last FF pair
            // with the marker code.
            if (marker == 0xFF) {
                ++at;
                continue;
            }
            if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                at += 2;
                continue;
            }
            if (marker == 0xDA || marker == 0xD9) break;
            // The big-endian length counts its own two bytes but not the marker: 00 10 is 16, so
            // the payload has 14 bytes and the next marker is 18 bytes on. Stopping below 2 keeps
            // length - 2 from wrapping around.
            const std::size_t length = std::size_t(head[at + 2]) << 8 | head[at + 3];
            if (length < 2) break;
            if (marker == 0xE1 && length >= 8) {
                std::vector<std::uint8_t> payload(length - 2);
                // A segment that runs past the buffered head is read from the file instead; a
                // short read ends the search with the question left open.
                if (at + 2 + length <= head.size()) {
                    std::copy(head.begin() + std::ptrdiff_t(at + 4), head.begin() + std::ptrdiff_t(at + 2 + length),
                              payload.begin());
                } else if (::pread(fd, payload.data(), payload.size(), off_t(at + 4)) != ssize_t(payload.size())) {
                    break;
                }
                // This segment type can also carry other data, such as XMP, so one without the
                // Exif prefix is passed over. The first one with it ends the walk, whatever
                // exifTime answers.
                if (std::memcmp(payload.data(), "Exif\0\0", 6) == 0) {
                    time = exifTime(TiffView{payload.data() + 6, payload.size() - 6, payload[6] == 'I'});
                    break;
                }
            }
            // A jump past the buffered head ends the loop, so only segments whose header lies in
            // the first 64 KiB are seen.
            at += 2 + length;
        }
    }
    ::close(fd);
    return time;
}

// Record i belongs to path i. The reader stops the run by returning nothing; the records made
// before that are still returned, so the result can be shorter than the paths.
std::vector<KWCapture> KWReadCapturesWithReader(const std::vector<std::string>& paths,
                                                const KWCaptureReader& reader) {
    std::vector<KWCapture> records;
    records.reserve(paths.size());
    // Each folder is listed once per call, when its first photo comes up, so ten photos from one
    // folder cost one listing. Companions therefore show the folder as it was at that moment.
    std::map<std::string, FolderIndex> folders;
    for (const std::string& path : paths) {
        std::optional<KWCapture> record = reader(path);
        if (!record) break;
        const std::string folder = kw::files::parent_of(path);
        auto it = folders.find(folder);
        if (it == folders.end()) it = folders.emplace(folder, index_folder(folder)).first;
        record->companions = companions_of(path, it->second);
        records.push_back(std::move(*record));
    }
    return records;
}
