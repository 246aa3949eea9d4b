/*
 * Reads camera metadata and embedded images out of a JPEG by stepping through the marker segments
 * ahead of its first scan. Metadata, identity and preview lookups share one forward walk that
 * hands chosen segments to a callback, so the picture data stays unread; dropping APP2 segments
 * instead needs the whole file in memory. The APP1 properties come from a tiny in-memory JPEG
 * built around the copied segments and read through ImageSource. An identity found in an APP4
 * segment serves to fill in a missing make or model. Failure is reported as nullopt, or as the
 * caller's own properties where those exist, and calls share no state except the once-encoded
 * template.
 */
#include "platform/imaging/KWCameraMetadata.h"

#include "core/jpeg_markers.h"

#include "platform/foundation/files.h"
#include "platform/imaging/ImageSource.h"

#include <QChar>
#include <QImage>
#include <QString>
#include <QStringDecoder>

#include <turbojpeg.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

namespace {

using nlohmann::json;

constexpr std::uint64_t kWalkBound = 16u * 1024 * 1024;     // the segment walks stop here
// A larger file leaves FileBytes empty, which KWJPEGPrimaryImageData turns into nullopt.
constexpr std::uint64_t kPrimaryFileLimit = 128u * 1024 * 1024;
// Compared with the size the first chunk declares, before that size is used to reserve memory.
constexpr std::uint32_t kPreviewLimit = 4u * 1024 * 1024;

// Reads a file forward through one buffer, seeking over what the reader does not want.
class ForwardReader {
public:
    // Regular files only, opened without waiting for a writer (a FIFO named like a photo).
    explicit ForwardReader(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
        struct stat info {};
        if (fd_.valid() && (::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode))) fd_.reset();
    }

    bool is_open() const { return fd_.valid(); }
    // Offset in the file of the next unread byte; walk_segments measures its bound from it, so
    // refill() and skip() must both keep buffer_offset_ exact.
    std::uint64_t position() const { return buffer_offset_ + index_; }

    bool next(std::uint8_t& out) {
        if (index_ == length_ && !refill()) return false;
        out = buffer_[index_++];
        return true;
    }

    // Crosses buffer boundaries as often as needed. On false, part of `out` may already be written
    // and the file position has moved, so the caller has to give up on the walk.
    bool read(std::uint8_t* out, std::size_t size) {
        while (size > 0) {
            if (index_ == length_ && !refill()) return false;
            const std::size_t n = std::min(size, length_ - index_);
            std::memcpy(out, buffer_ + index_, n);
            index_ += n;
            out += n;
            size -= n;
        }
        return true;
    }

    // Stays inside the buffer when it can, otherwise seeks to an absolute offset and empties the
    // buffer. With 16384 bytes buffered from offset 0 and index_ at 100, skipping 20000 seeks to
    // 20100. Seeking past the end of a file succeeds, so a truncated segment shows up at the next
    // read and not here.
    bool skip(std::uint64_t size) {
        if (size <= length_ - index_) {
            index_ += size;
            return true;
        }
        const std::uint64_t target = position() + size;
        if (::lseek(fd_.get(), static_cast<off_t>(target), SEEK_SET) < 0) return false;
        buffer_offset_ = target;
        index_ = length_ = 0;
        return true;
    }

private:
    // Call only when the buffer is used up, since unread bytes would be lost. The old length is
    // added to the offset before it is cleared, which keeps position() continuous; after a skip
    // the length is 0 and the offset stays at the seek target. End of file and a read error both
    // give false.
    bool refill() {
        buffer_offset_ += length_;
        index_ = length_ = 0;
        const long n = kw::files::read_retrying(fd_.get(), buffer_, sizeof buffer_);
        if (n <= 0) return false;
        length_ = static_cast<std::size_t>(n);
        return true;
    }

    kw::files::Fd fd_;
    std::uint8_t buffer_[16384];
    std::uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
    std::size_t index_ = 0;
    std::size_t length_ = 0;
};

enum class WalkEnd {
    /// An end-of-image or start-of-scan marker: every segment before the image data was seen.
    Scan,
    /// The visitor had what it wanted.
    Stopped,
    /// Not a JPEG, end of file, a bad marker or length, a short read, or the 16 MiB bound.
    Abnormal,
};

enum class Step { Continue, Stop };

// One segment before the first scan. `wants` decides from the marker whether its payload is
// read; `visit` gets the two length bytes as stored and the payload.
struct SegmentVisitor {
    // A false answer makes the walk seek over the payload, and `visit` is not called for that
    // segment.
    std::function<bool(std::uint8_t marker)> wants;
    // The payload vector is reused for the next wanted segment, so a visitor must copy what it
    // keeps.
    std::function<Step(std::uint8_t marker, const std::uint8_t* length_bytes,
                       const std::vector<std::uint8_t>& payload)>
        visit;
};

// Visits segments in file order until the scan, a Stop or something malformed. A visitor may have
// collected data before an Abnormal end, so callers that need the complete set have to check the
// result.
WalkEnd walk_segments(const std::string& path, const SegmentVisitor& visitor) {
    ForwardReader file(path);
    if (!file.is_open()) return WalkEnd::Abnormal;
    std::uint8_t soi[2];
    if (!file.read(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return WalkEnd::Abnormal;
    std::vector<std::uint8_t> payload;
    for (;;) {
        const auto code = jpeg_markers::read_marker(file, jpeg_markers::StrayBytes::EndWalk, kWalkBound);
        if (!code) return WalkEnd::Abnormal;
        const std::uint8_t marker = *code;
        // Such a marker stands alone; reading two length bytes after it would put the walk out of
        // step.
        if (jpeg_markers::has_no_length(marker)) continue;
        if (marker == 0xD9 || marker == 0xDA) return WalkEnd::Scan;
        std::uint8_t length_bytes[2];
        if (!file.read(length_bytes, 2)) return WalkEnd::Abnormal;
        // The length is big-endian and counts its own two bytes: 00 10 means 16, so 14 payload
        // bytes follow. A value below 2 would make the subtraction below wrap around.
        const unsigned length = (unsigned(length_bytes[0]) << 8) | length_bytes[1];
        if (length < 2) return WalkEnd::Abnormal;
        const std::uint64_t payload_size = length - 2;
        // Tested before the payload is read or skipped, so a segment that would cross the bound
        // ends the walk whether or not it is wanted.
        if (file.position() + payload_size > kWalkBound) return WalkEnd::Abnormal;
        if (visitor.wants(marker)) {
            payload.resize(payload_size);
            if (!file.read(payload.data(), payload.size())) return WalkEnd::Abnormal;
            if (visitor.visit(marker, length_bytes, payload) == Step::Stop) return WalkEnd::Stopped;
        } else if (!file.skip(payload_size)) {
            return WalkEnd::Abnormal;
        }
    }
}

bool begins_with(const std::vector<std::uint8_t>& bytes, const char* prefix, std::size_t size) {
    return bytes.size() >= size && std::memcmp(bytes.data(), prefix, size) == 0;
}

// Format characters include invisible ones such as zero-width spaces and byte-order marks, which
// would make two texts look equal and compare different.
bool is_control_or_format(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

// Expects the 16-byte prefix, then a JSON object whose opening brace lies at offset 16 to 32. Make
// and model must both be usable text, otherwise there is no identity at all; the result has the
// same "{TIFF}" shape as ImageSource's properties.
std::optional<json> parse_identity(const std::vector<std::uint8_t>& payload) {
    if (payload.size() < 17 || !begins_with(payload, "XIAOMI_CUSTOMIZE", 16)) return std::nullopt;
    std::size_t brace = 16;
    const std::size_t last = std::min<std::size_t>(32, payload.size() - 1);
    while (brace <= last && payload[brace] != '{') ++brace;
    if (brace > last) return std::nullopt;
    // Trailing zero bytes are padding to the JSON parser's eyes an error, so they are cut off
    // first; the brace itself is kept.
    std::size_t end = payload.size();
    while (end > brace + 1 && payload[end - 1] == 0) --end;
    // With exceptions off, malformed text yields a discarded value, which fails the is_object()
    // test below.
    json object = json::parse(payload.begin() + static_cast<std::ptrdiff_t>(brace),
                              payload.begin() + static_cast<std::ptrdiff_t>(end), nullptr,
                              /*allow_exceptions=*/false);
    if (!object.is_object()) return std::nullopt;
    auto make = object.contains("10f") ? KWMetadataText(object["10f"]) : std::nullopt;
    auto model = object.contains("110") ? KWMetadataText(object["110"]) : std::nullopt;
    if (!make || !model) return std::nullopt;
    if (QString::fromStdString(*make).compare(QLatin1String("Xiaomi"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return json{{"{TIFF}", {{"Make", *make}, {"Model", *model}}}};
}

// Accepts a null dictionary, so callers can pass on a "{TIFF}" that was not found.
bool passes_text(const json* dictionary, const char* key) {
    if (!dictionary || !dictionary->is_object()) return false;
    auto it = dictionary->find(key);
    return it != dictionary->end() && KWMetadataText(*it).has_value();
}

// The whole file, mapped where possible. Empty when it cannot be read.
class FileBytes {
public:
    // A copy would unmap the same region a second time in its destructor.
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    explicit FileBytes(const std::string& path, std::uint64_t limit) {
        kw::files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat info {};
        if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
        // An empty file is refused here because mmap rejects a zero length.
        if (info.st_size <= 0 || static_cast<std::uint64_t>(info.st_size) > limit) return;
        size_ = static_cast<std::size_t>(info.st_size);
        void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        // The mapping outlives the descriptor, which closes when the constructor returns.
        if (mapped != MAP_FAILED) {
            mapped_ = static_cast<const std::uint8_t*>(mapped);
            return;
        }
        // Some file systems cannot map files, so the contents are read into memory instead. A
        // short read clears the size too, leaving the object empty and not partly filled.
        copy_.resize(size_);
        if (!kw::files::pread_exact(fd.get(), copy_.data(), size_, 0)) {
            copy_.clear();
            size_ = 0;
        }
    }
    ~FileBytes() {
        if (mapped_) ::munmap(const_cast<std::uint8_t*>(mapped_), size_);
    }
    const std::uint8_t* data() const { return mapped_ ? mapped_ : copy_.data(); }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* mapped_ = nullptr;
    std::vector<std::uint8_t> copy_;
    std::size_t size_ = 0;
};

// A 1 x 1 opaque black sRGB JPEG, encoded once per process; the metadata graft carries
// its own APP1 segments in front of this image so that reading it costs nearly nothing.
const std::vector<std::uint8_t>* one_pixel_jpeg() {
    static std::once_flag once;
    static std::vector<std::uint8_t> jpeg;
    // The encoding is tried once. If it fails the vector stays empty, and later calls also return
    // null.
    std::call_once(once, [] {
        tjhandle handle = tjInitCompress();
        if (!handle) return;
        const unsigned char pixel[4] = {0, 0, 0, 255};
        unsigned char* out = nullptr;
        unsigned long size = 0;
        if (tjCompress2(handle, pixel, 1, 4, 1, TJPF_RGBA, &out, &size, TJSAMP_444, 75,
                        0) == 0 &&
            out && size >= 4)
            jpeg.assign(out, out + size);
        // TurboJPEG allocated this buffer, so it has to be released with tjFree after the bytes
        // are copied.
        tjFree(out);
        tjDestroy(handle);
    });
    return jpeg.empty() ? nullptr : &jpeg;
}

std::optional<json> graft_properties(const std::vector<std::uint8_t>& graft) {
    auto source = kw::imaging::ImageSource::fromBytes(graft);
    if (!source.ok() || source->count() < 1) return std::nullopt;
    const json& properties = source->properties(0);
    if (!properties.is_object() || properties.empty()) return std::nullopt;
    // Returned as a copy, because the reference points into the cache of `source`, which is
    // destroyed on return.
    return properties;
}

// Matches on the payload's opening bytes, since APP2 is shared by several uses; an ICC profile
// matches neither prefix and is kept.
bool removable_app2(const std::uint8_t* payload, std::size_t size) {
    if (size >= 4 && std::memcmp(payload, "MPF\0", 4) == 0) return true;
    return size >= 18 && std::memcmp(payload, "urn:iso:std:iso:ts", 18) == 0;
}

}  // namespace

// Returns the trimmed text, or nullopt for anything that is not a short, visible string.
// Whitespace at the ends is dropped, but a tab or line break inside is a control character and
// rejects the value.
std::optional<std::string> KWMetadataText(const json& value) {
    if (!value.is_string()) return std::nullopt;
    // Decoded keeping a leading byte-order mark, which QString::fromStdString would drop
    // before the check for format characters could see it.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder(QByteArrayView(value.get_ref<const std::string&>()));
    // Counted in UTF-16 units and before trimming, so 120 letters followed by 10 spaces are
    // refused.
    if (text.size() > 128) return std::nullopt;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    // Goes through UCS-4 so that a character stored as a surrogate pair is classified as one code
    // point.
    for (char32_t c : trimmed.toUcs4())
        if (is_control_or_format(c)) return std::nullopt;
    return trimmed.toStdString();
}

// An empty object means the walk reached the scan and found no APP1 segment; nullopt means the
// file could not be walked or the properties could not be read.
std::optional<json> KWJPEGMetadataProperties(const std::string& path) {
    std::vector<std::uint8_t> segments;
    const WalkEnd end = walk_segments(
        path, {[](std::uint8_t marker) { return marker == 0xE1; },
               [&](std::uint8_t, const std::uint8_t* length_bytes,
                   const std::vector<std::uint8_t>& payload) {
                   // Rebuilds the segment byte for byte, as `payload` lacks the marker and length.
                   // A segment with length bytes 00 08 adds 2 + 2 + 6 = 10 bytes.
                   segments.push_back(0xFF);
                   segments.push_back(0xE1);
                   segments.insert(segments.end(), length_bytes, length_bytes + 2);
                   segments.insert(segments.end(), payload.begin(), payload.end());
                   return Step::Continue;
               }});
    if (end != WalkEnd::Scan) return std::nullopt;
    if (segments.empty()) return json::object();
    const std::vector<std::uint8_t>* jpeg_template = one_pixel_jpeg();
    if (!jpeg_template || jpeg_template->size() < 2) return std::nullopt;
    std::vector<std::uint8_t> graft;
    graft.reserve(2 + segments.size() + jpeg_template->size());
    graft.push_back(0xFF);
    graft.push_back(0xD8);
    graft.insert(graft.end(), segments.begin(), segments.end());
    // The template's own start-of-image marker is left out, because the graft already begins with
    // one.
    graft.insert(graft.end(), jpeg_template->begin() + 2, jpeg_template->end());
    return graft_properties(graft);
}

// The walk's result can be ignored: `found` is set only by a payload that parsed completely, and
// the walk stops there.
std::optional<json> KWXiaomiIdentity(const std::string& path) {
    std::optional<json> found;
    walk_segments(path, {[](std::uint8_t marker) { return marker == 0xE4; },
                         [&](std::uint8_t, const std::uint8_t*, const std::vector<std::uint8_t>& payload) {
                             found = parse_identity(payload);
                             return found ? Step::Stop : Step::Continue;
                         }});
    return found;
}

// Existing usable values win; the file is opened only when make or model is missing or fails
// KWMetadataText. Input that is not an object is treated as an empty one.
json KWCompleteCameraProperties(const std::string& path, const json& properties) {
    const json* tiff = nullptr;
    if (properties.is_object()) {
        auto it = properties.find("{TIFF}");
        if (it != properties.end() && it->is_object()) tiff = &*it;
    }
    if (passes_text(tiff, "Make") && passes_text(tiff, "Model")) return properties;
    std::optional<json> identity = KWXiaomiIdentity(path);
    if (!identity) return properties.is_object() ? properties : json::object();

    json completed = properties.is_object() ? properties : json::object();
    json completed_tiff = tiff ? *tiff : json::object();
    const json& found = (*identity)["{TIFF}"];
    // Each key is judged separately, so a good Make survives next to a Model taken from the
    // identity. Other "{TIFF}" entries are carried over.
    for (const char* key : {"Make", "Model"})
        if (!passes_text(&completed_tiff, key)) completed_tiff[key] = found[key];
    completed["{TIFF}"] = std::move(completed_tiff);
    return completed;
}

// Joins the chunks in file order. The first payload holds the tag, a four-byte big-endian total, a
// chunk count and then data from offset 9; later ones hold data right after the tag. For a total
// of 100000 in 2 chunks, payloads of 65009 and 35004 bytes give 65000 + 35000.
std::optional<std::vector<std::uint8_t>> KWXiaomiEmbeddedPreview(const std::string& path) {
    std::vector<std::uint8_t> preview;
    std::uint32_t total = 0;
    unsigned chunks = 0;
    unsigned seen = 0;
    bool failed = false;
    const WalkEnd end = walk_segments(
        path, {[](std::uint8_t marker) { return marker == 0xE2; },
               [&](std::uint8_t, const std::uint8_t*, const std::vector<std::uint8_t>& payload) {
                   if (!begins_with(payload, "XMTH", 4)) return Step::Continue;
                   std::size_t from = 4;
                   if (seen == 0) {
                       // Eleven bytes cover the header and the two start-of-image bytes tested
                       // below. Setting `failed` is what separates this Stop from a completed
                       // preview.
                       if (payload.size() < 11) return failed = true, Step::Stop;
                       total = (std::uint32_t(payload[4]) << 24) | (std::uint32_t(payload[5]) << 16) |
                               (std::uint32_t(payload[6]) << 8) | payload[7];
                       chunks = payload[8];
                       // A total of at least 4 leaves room for the start and end markers and keeps
                       // `total - 2` in range later.
                       if (total < 4 || total > kPreviewLimit || chunks == 0 || payload[9] != 0xFF ||
                           payload[10] != 0xD8)
                           return failed = true, Step::Stop;
                       preview.reserve(total);
                       from = 9;
                   }
                   // Checked before appending, so the vector does not outgrow the declared total.
                   if (preview.size() + (payload.size() - from) > total)
                       return failed = true, Step::Stop;
                   preview.insert(preview.end(), payload.begin() + static_cast<std::ptrdiff_t>(from),
                                  payload.end());
                   return ++seen == chunks ? Step::Stop : Step::Continue;
               }});
    // Success requires a Stop after the last chunk; reaching the scan first means chunks were
    // missing.
    if (failed || end != WalkEnd::Stopped) return std::nullopt;
    // The size comparison has to come first, because the two index reads rely on it.
    if (preview.size() != total || preview[total - 2] != 0xFF || preview[total - 1] != 0xD9)
        return std::nullopt;
    return preview;
}

bool KWImageHasRaster(const QImage& image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return false;
    if (!image.hasAlphaChannel()) return true;
    // Drawing the whole image into one pixel averages its coverage: the pixel keeps some
    // alpha when the mean alpha rounds to at least 1 of 255. Strip by strip, since an
    // opaque photo answers within its first rows and converting all of a full-size one
    // would read it whole into fresh memory.
    constexpr int kStripRows = 64;
    // Pixels of the whole image, not of one strip, so the threshold is the same wherever the
    // coverage lies.
    const std::uint64_t count = std::uint64_t(image.width()) * std::uint64_t(image.height());
    std::uint64_t sum = 0;
    for (int top = 0; top < image.height(); top += kStripRows) {
        const int rows = std::min(kStripRows, image.height() - top);
        const QImage alpha = image.copy(0, top, image.width(), rows).convertToFormat(QImage::Format_Alpha8);
        if (alpha.isNull()) return false;
        for (int y = 0; y < alpha.height(); ++y) {
            const std::uint8_t* row = alpha.constScanLine(y);
            for (int x = 0; x < alpha.width(); ++x) sum += row[x];
            // Equivalent to a mean alpha of at least 0.5. A 100 x 100 image needs a sum of 5000:
            // 20 opaque pixels give 5100 and pass, 19 give 4845 and do not. The sum only grows, so
            // an early yes cannot be undone by later rows.
            if (sum * 2 >= count) return true;
        }
    }
    return false;
}

// Returns the file without its removable APP2 segments, other bytes unchanged, including whatever
// follows the scan. It gives nullopt when there is nothing to remove as well as on failure.
std::optional<std::vector<std::uint8_t>> KWJPEGPrimaryImageData(const std::string& path) {
    const FileBytes file(path, kPrimaryFileLimit);
    const std::uint8_t* data = file.data();
    const std::size_t size = file.size();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
    if (size < 6) return std::nullopt;

    struct Range {
        std::size_t begin, end;
    };
    std::vector<Range> ranges;
    std::size_t pos = 2;
    std::size_t end_position = 0;
    for (;;) {
        if (pos >= kWalkBound || size - pos < 4) {
            end_position = pos;
            break;
        }
        // Taken before the marker is read, so that the marker goes with its segment.
        const std::size_t start = pos;
        jpeg_markers::MemoryCursor cursor{data, size, pos};
        const auto code = jpeg_markers::read_marker(cursor, jpeg_markers::StrayBytes::EndWalk);
        if (!code) return std::nullopt;
        pos = cursor.at;
        const std::uint8_t marker = *code;
        if (jpeg_markers::has_no_length(marker)) continue;
        if (marker == 0xD9) return std::nullopt;
        if (marker == 0xDA) {
            end_position = pos;
            break;
        }
        if (size - pos < 2) return std::nullopt;
        const std::size_t length = (std::size_t(data[pos]) << 8) | data[pos + 1];
        // Compared with the bytes left and not with `pos + length`, which keeps both `pos` and the
        // later `size - pos` within the file.
        if (length < 2 || length > size - pos) return std::nullopt;
        const std::size_t segment_end = pos + length;
        if (marker == 0xE2 && removable_app2(data + pos + 2, length - 2))
            ranges.push_back({start, segment_end});
        pos = segment_end;
    }
    if (ranges.empty() || end_position >= kWalkBound || end_position >= size) return std::nullopt;

    std::size_t removed = 0;
    for (const Range& r : ranges) removed += r.end - r.begin;
    std::vector<std::uint8_t> primary;
    primary.reserve(size - removed);
    std::size_t from = 0;
    // Ranges were added in file order and do not overlap, so one pass copies the gaps between
    // them. For 1000 bytes and a range of 20 to 120, it copies 0 to 20 here and 120 to 1000 after
    // the loop, 900 in total.
    for (const Range& r : ranges) {
        primary.insert(primary.end(), data + from, data + r.begin);
        from = r.end;
    }
    primary.insert(primary.end(), data + from, data + size);
    return primary;
}
