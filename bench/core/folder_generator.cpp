/*
 * Writes a folder of synthetic camera files (TIFF-based raws, RAFs and JPEGs) and records for each
 * the preview sizes a finder is expected to return. The shot's index alone picks the camera, the
 * picture variant, the orientation and the embedded previews. Each raw writer fixes its offsets
 * first, builds the directories and previews in memory, and writes them ahead of a pseudo-random
 * payload. Encoded pictures are cached for the whole run, so the costly rendering does not grow
 * with the number of files. Pixels and payload come from seeds, so equal options repeat them.
 * Failures are thrown as exceptions.
 */
#include "bench/core/folder_generator.h"

#include "platform/foundation/files.h"
#include "tests/support/temp_folder.h"

#include <turbojpeg.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace bench {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// xorshift64*: fast, and the same stream on every machine.
class Random {
public:
    // Multiplying and adding spreads small neighbouring seeds such as 1 and 2 over all 64 bits, so
    // their streams differ from the first number on.
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {
        // A xorshift state of zero stays zero for good, so it is replaced by 1.
        if (state_ == 0) state_ = 1;
    }
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        // The multiplication scrambles only the answer; state_ keeps the plain shifted value for
        // the next step.
        return state_ * 0x2545F4914F6CDD1Dull;
    }

private:
    std::uint64_t state_;
};

struct Size {
    std::uint32_t width;
    std::uint32_t height;
};

// Two camera generations take turns, so that not every file holds the same previews.
constexpr Size kFull[2] = {{6000, 4000}, {5472, 3648}};
// Indexed by the same variant as kFull: a file of variant 1 holds the 5472x3648 picture and, where
// it has a medium one, 640x424.
constexpr Size kMedium[2] = {{640, 427}, {640, 424}};
constexpr Size kThumbnail = {160, 120};
constexpr Size kRafPreview = {1920, 1280};
constexpr int kQuality = 85;

// A landscape-like synthetic picture: smooth gradients, a few hard-edged blocks and mild
// sensor noise, which JPEG compresses about as well as a real photo.
Bytes render(Size size, std::uint32_t seed) {
    Bytes rgb(static_cast<std::size_t>(size.width) * size.height * 3);
    Random random(seed);
    // Shifts the blocks and the blue stripes, so pictures of different seeds differ in layout and
    // not only in noise.
    std::uint32_t phase = seed * 37u;
    std::uint8_t* out = rgb.data();
    for (std::uint32_t y = 0; y < size.height; ++y) {
        std::uint64_t noise = random.next();
        int bits = 0;
        for (std::uint32_t x = 0; x < size.width; ++x) {
            // One 64-bit draw serves 16 pixels at 4 bits each; bits counts the pixels left in it.
            if (bits == 0) {
                noise = random.next();
                bits = 16;
            }
            // Four bits give 0 to 15, so the grain runs from -8 to 7. The three channels of a
            // pixel share it.
            int grain = static_cast<int>(noise & 15) - 8;
            noise >>= 4;
            --bits;
            // Positions are scaled to 0..255 whatever the size, so a thumbnail and a full picture
            // have gradients and blocks of the same proportions. At x = 3000 of 6000, fx is 128.
            std::uint32_t fx = x * 256 / size.width, fy = y * 256 / size.height;
            // Blocks are cells 48 by 40 units wide on the scaled grid, and a cell is lit when its
            // column and row numbers add up to a multiple of 5.
            bool block = ((fx + phase) / 48 + (fy + phase) / 40) % 5 == 0;
            int r = static_cast<int>(90 + fy * 120 / 256) + grain;
            int g = static_cast<int>(60 + (fx + fy) * 80 / 512 + (block ? 70 : 0)) + grain;
            // fy is at most 255, so the unsigned subtraction goes no lower than 200 - 149 = 51 and
            // cannot wrap.
            int b = static_cast<int>(200 - fy * 150 / 256 + ((fx + phase) & 31)) + grain;
            *out++ = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
            *out++ = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
            *out++ = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
        }
    }
    return rgb;
}

struct CompressorDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
struct TurboBufferDeleter {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// Renders and compresses one picture. The whole RGB image is in memory meanwhile: 72 million bytes
// for 6000x4000.
Bytes encode(Size size, std::uint32_t seed) {
    Bytes rgb = render(size, seed);
    std::unique_ptr<void, CompressorDeleter> compressor(tjInitCompress());
    if (!compressor) throw std::runtime_error("TurboJPEG: cannot make a compressor");
    // A null pointer makes TurboJPEG allocate the output itself, which is why the buffer must go
    // back through tjFree.
    unsigned char* raw_out = nullptr;
    unsigned long out_size = 0;
    int failed = tjCompress2(compressor.get(), rgb.data(), static_cast<int>(size.width), 0,
                             static_cast<int>(size.height), TJPF_RGB, &raw_out, &out_size, TJSAMP_422,
                             kQuality, TJFLAG_FASTDCT);
    // Takes ownership before the result is checked, so that the buffer is also freed when the next
    // line throws.
    std::unique_ptr<unsigned char, TurboBufferDeleter> out(raw_out);
    if (failed != 0) throw std::runtime_error(std::string("TurboJPEG: ") + tjGetErrorStr2(compressor.get()));
    return Bytes(out.get(), out.get() + out_size);
}

// Stores `v` at `at` in the chosen byte order. The caller must have made room, as nothing here
// grows the buffer or checks the range.
void put16(Bytes& b, std::size_t at, std::uint16_t v, bool big) {
    b[at] = static_cast<std::uint8_t>(big ? v >> 8 : v);
    b[at + 1] = static_cast<std::uint8_t>(big ? v : v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v, bool big) {
    for (std::size_t i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i));
}

// One 12-byte directory entry before it is serialised; the byte order is applied only in ifd_at.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
    std::uint32_t count;
    std::uint32_t value;  // the value, or the offset of values longer than 4 bytes
};

// Writes TIFF directories into a region of the file whose first bytes hold the header;
// directories and their out-of-line values are appended at a cursor.
class TiffRegion {
public:
    // Writes the byte order mark (II or MM) and the number 42. The cursor starts at 8, behind the
    // header, whose bytes 4 to 7 wait for set_first.
    TiffRegion(std::size_t reserved, bool big) : bytes_(reserved, 0), big_(big), cursor_(8) {
        bytes_[0] = bytes_[1] = big ? 'M' : 'I';
        put16(bytes_, 2, 42, big_);
    }

    /// Keeps `size` bytes at the cursor free for a directory written later.
    std::uint32_t reserve(std::size_t entries) {
        auto at = cursor_;
        // A directory is a 2-byte count, 12 bytes per entry and the 4-byte offset of the next one:
        // seven entries take 2 + 84 + 4 = 90 bytes.
        advance(2 + 12 * entries + 4);
        return at;
    }

    // Appends a directory at the cursor. Text made by ascii_entry inside the argument list is
    // stored before it, because arguments are evaluated before the space is reserved. A `next` of
    // 0 ends the chain.
    std::uint32_t ifd(const std::vector<Entry>& entries, std::uint32_t next) {
        return ifd_at(reserve(entries.size()), entries, next);
    }

    // Writes a directory into space reserved earlier. `entries` must hold as many entries as were
    // reserved, or the directory would run into whatever was appended behind it.
    std::uint32_t ifd_at(std::uint32_t at, std::vector<Entry> entries, std::uint32_t next) {
        // TIFF wants entries in ascending tag order. Sorting the by-value copy lets callers list
        // them in any order.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        put16(bytes_, at, static_cast<std::uint16_t>(entries.size()), big_);
        std::size_t p = at + 2;
        for (const auto& e : entries) {
            put16(bytes_, p, e.tag, big_);
            put16(bytes_, p + 2, e.type, big_);
            put32(bytes_, p + 4, e.count, big_);
            // A single SHORT sits in the first two bytes of the value field. Orientation 6 in
            // big-endian order must read 00 06 00 00; written as a 32-bit number it would be 00 00
            // 00 06, which a reader takes for 0. The other two bytes are still zero from the
            // constructor.
            if (e.type == 3 && e.count == 1) {
                put16(bytes_, p + 8, static_cast<std::uint16_t>(e.value), big_);
            } else {
                put32(bytes_, p + 8, e.value, big_);
            }
            p += 12;
        }
        put32(bytes_, p, next, big_);
        return at;
    }

    // Stores the text with its terminating zero and answers its offset, for use as an entry's
    // value.
    std::uint32_t ascii(const std::string& text) {
        auto at = cursor_;
        advance(text.size() + 1);
        // advance has already thrown if the text does not fit, so the copy stays inside the
        // region.
        std::memcpy(bytes_.data() + at, text.c_str(), text.size() + 1);
        return at;
    }

    // Stores the numbers one after another. An entry may point here only for two or more of them,
    // since a single LONG belongs in the entry itself.
    std::uint32_t longs(const std::vector<std::uint32_t>& values) {
        auto at = cursor_;
        advance(values.size() * 4);
        for (std::size_t i = 0; i < values.size(); ++i) put32(bytes_, at + 4 * i, values[i], big_);
        return at;
    }

    void set_first(std::uint32_t offset) { put32(bytes_, 4, offset, big_); }
    const Bytes& bytes() const { return bytes_; }

private:
    void advance(std::size_t size) {
        // Rounds up to an even size, as TIFF offsets must be even: a text of 5 bytes moves the
        // cursor by 6.
        cursor_ += static_cast<std::uint32_t>((size + 1) & ~std::size_t{1});
        if (cursor_ > bytes_.size()) throw std::logic_error("TIFF directories outgrew their region");
    }

    Bytes bytes_;
    bool big_;
    std::uint32_t cursor_;
};

// The entry holds an offset, so the text must take more than 4 bytes with its terminating zero; a
// shorter one would have to stand in the value field. "SONY" takes 5.
Entry ascii_entry(TiffRegion& region, std::uint16_t tag, const std::string& text) {
    return {tag, 2, static_cast<std::uint32_t>(text.size() + 1), region.ascii(text)};
}

// An APP1 Exif segment with the orientation in IFD0 and `thumbnail` in IFD1.
Bytes exif_segment(std::uint16_t orientation, const Bytes& thumbnail) {
    // The fixed little-endian layout: header at 0, IFD0 at 8 (18 bytes), IFD1 at 26 (42 bytes),
    // the thumbnail at 68. The offsets written below depend on these sizes, so an added entry
    // moves everything behind it.
    Bytes tiff(68, 0);
    tiff[0] = tiff[1] = 'I';
    put16(tiff, 2, 42, false);
    put32(tiff, 4, 8, false);
    put16(tiff, 8, 1, false);  // IFD0: Orientation
    put16(tiff, 10, 274, false);
    put16(tiff, 12, 3, false);
    put32(tiff, 14, 1, false);
    put16(tiff, 18, orientation, false);
    put32(tiff, 22, 26, false);  // next: IFD1
    put16(tiff, 26, 3, false);   // IFD1: Compression, JPEGInterchangeFormat(+Length)
    put16(tiff, 28, 259, false);
    put16(tiff, 30, 3, false);
    put32(tiff, 32, 1, false);
    put16(tiff, 36, 6, false);
    put16(tiff, 40, 513, false);
    put16(tiff, 42, 4, false);
    put32(tiff, 44, 1, false);
    put32(tiff, 48, 68, false);
    put16(tiff, 52, 514, false);
    put16(tiff, 54, 4, false);
    put32(tiff, 56, 1, false);
    put32(tiff, 60, static_cast<std::uint32_t>(thumbnail.size()), false);
    put32(tiff, 64, 0, false);
    tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());

    // The segment length counts its own 2 bytes and the 6 of the Exif signature, but not the
    // marker. With the 68 bytes of directories, this leaves at most 65,459 bytes for the
    // thumbnail.
    std::size_t length = 2 + 6 + tiff.size();
    if (length > 0xFFFF) throw std::logic_error("EXIF thumbnail too large for its segment");
    Bytes segment{0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    return segment;
}

// `jpeg` with an Exif segment right after its start-of-image marker, as cameras write it.
Bytes with_exif(const Bytes& jpeg, std::uint16_t orientation, const Bytes& thumbnail) {
    // The first two bytes are the start-of-image marker, so `jpeg` must hold at least those.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    Bytes segment = exif_segment(orientation, thumbnail);
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Opens `path` for writing, replacing a file of that name.
kw::files::Fd create(const std::string& path) {
    kw::files::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) throw std::runtime_error("cannot create " + path);
    return fd;
}

void write(int fd, const Bytes& bytes, const std::string& path) {
    if (!kw::files::write_all(fd, bytes.data(), bytes.size())) throw std::runtime_error("cannot write " + path);
}

// Fills the file with pseudo-random bytes, at most 1 MiB at a time, so that a large payload does
// not need as much memory. A size of 0 writes nothing.
void write_payload(int fd, std::size_t size, std::uint64_t seed, const std::string& path) {
    Random random(seed);
    Bytes chunk(std::size_t{1} << 20);
    while (size > 0) {
        std::size_t take = std::min(size, chunk.size());
        // Works in whole 8-byte numbers; when `take` is not a multiple of 8, the last few bytes
        // keep what the buffer held before.
        for (std::size_t i = 0; i + 8 <= take; i += 8) {
            std::uint64_t v = random.next();
            std::memcpy(chunk.data() + i, &v, 8);
        }
        if (!kw::files::write_all(fd, chunk.data(), take)) throw std::runtime_error("cannot write " + path);
        size -= take;
    }
}

// Rounds up to the next multiple of 16: 5000 becomes 5008, and 4096 stays as it is.
std::uint32_t align(std::size_t offset) { return static_cast<std::uint32_t>((offset + 15) & ~std::size_t{15}); }

// Encodes each picture on first use and keeps it. With four sizes and two variants, a run encodes
// at most eight pictures.
struct Encoded {
    std::map<std::pair<std::uint32_t, std::uint32_t>, Bytes> cache;
    std::uint32_t seed;

    // The reference stays valid while later calls add pictures, because a std::map does not move
    // its elements; write_tiff_raw holds three at once.
    const Bytes& get(Size size, std::uint32_t variant) {
        // Width and variant share one number, which keeps them apart only while variant is below
        // 4: 6000 gives 24000 for variant 0 and 24001 for variant 1.
        auto& slot = cache[{size.width * 4 + variant, size.height}];
        if (slot.empty()) slot = encode(size, seed * 131 + size.width + variant * 7);
        return slot;
    }
};

// What sets one camera's files apart. `pattern` must consume exactly one size_t, the shot's
// number.
struct RawPlan {
    const char* extension;
    const char* pattern;  // printf pattern of the stem
    const char* make;
    const char* model;
    bool big_endian;
    // The Compression value of the full preview's directory: 6 is the old TIFF JPEG, 7 the newer
    // one.
    std::uint16_t preview_compression;
};

// The order matters: generate_folder takes index 4 for the RAF and writes the other four as TIFF.
constexpr RawPlan kPlans[5] = {
    {"CR2", "IMG_%04zu", "Canon", "Canon EOS R5", false, 6},
    {"NEF", "DSC_%04zu", "NIKON CORPORATION", "NIKON Z 7_2", true, 6},
    {"ARW", "DSC%05zu", "SONY", "ILCE-7RM4", false, 6},
    {"DNG", "L100%04zu", "Leica Camera AG", "LEICA Q2", false, 7},
    {"RAF", "DSCF%04zu", "FUJIFILM", "X-T4", true, 6},
};

// Lays out a TIFF-based raw: directories in the first 4096 bytes, then the thumbnail, the medium
// preview if asked for, the full preview and the payload. IFD0 leads to the thumbnail in IFD1 and
// on to the medium one in IFD2, while its SubIFDs hold the full preview and the raw image.
GeneratedFile write_tiff_raw(const std::string& path, const RawPlan& plan, bool medium, std::uint16_t orientation,
                             std::uint32_t variant, const FolderOptions& options, std::size_t index, Encoded& jpegs) {
    const Bytes& thumbnail = jpegs.get(kThumbnail, variant);
    const Bytes& mid = jpegs.get(kMedium[variant], variant);
    const Bytes& full = jpegs.get(kFull[variant], variant);

    constexpr std::size_t kRegion = 4096;
    // All positions are settled before any directory is written, since the entries contain them.
    std::uint32_t thumbnail_at = kRegion;
    std::uint32_t medium_at = align(thumbnail_at + thumbnail.size());
    // Without a medium preview the full one moves up into its place, leaving no gap.
    std::uint32_t full_at = medium ? align(medium_at + mid.size()) : medium_at;
    std::uint32_t payload_at = align(full_at + full.size());

    TiffRegion region(kRegion, plan.big_endian);
    // IFD0 gets its space first, right behind the header, but is filled last, when the offsets of
    // all it points to are known. The 7 must match the entries passed to ifd_at below.
    std::uint32_t ifd0 = region.reserve(7);
    // Stays 0 without a medium preview, which ends the chain at IFD1.
    std::uint32_t ifd2 = 0;
    if (medium) {
        ifd2 = region.ifd({{254, 4, 1, 1},
                           {256, 4, 1, kMedium[variant].width},
                           {257, 4, 1, kMedium[variant].height},
                           {259, 3, 1, 6},
                           {513, 4, 1, medium_at},
                           {514, 4, 1, static_cast<std::uint32_t>(mid.size())}},
                          0);
    }
    std::uint32_t ifd1 = region.ifd({{259, 3, 1, 6},
                                     {513, 4, 1, thumbnail_at},
                                     {514, 4, 1, static_cast<std::uint32_t>(thumbnail.size())}},
                                    ifd2);
    // The full preview is described as one image strip (tags 273 and 279), unlike the smaller
    // ones, which use the JPEG offset and length tags 513 and 514. A finder has to follow both
    // ways.
    std::uint32_t preview_sub = region.ifd({{254, 4, 1, 1},
                                            {256, 4, 1, kFull[variant].width},
                                            {257, 4, 1, kFull[variant].height},
                                            {259, 3, 1, plan.preview_compression},
                                            {273, 4, 1, full_at},
                                            {277, 3, 1, 3},
                                            {278, 4, 1, kFull[variant].height},
                                            {279, 4, 1, static_cast<std::uint32_t>(full.size())}},
                                           0);
    // Subfile type 0 marks the main image; 32803 says its samples are a colour filter array, here
    // 14 bits each and uncompressed.
    std::uint32_t raw_sub = region.ifd({{254, 4, 1, 0},
                                        {256, 4, 1, kFull[variant].width},
                                        {257, 4, 1, kFull[variant].height},
                                        {258, 3, 1, 14},
                                        {259, 3, 1, 1},
                                        {262, 3, 1, 32803},
                                        {273, 4, 1, payload_at},
                                        {277, 3, 1, 1},
                                        {278, 4, 1, kFull[variant].height},
                                        {279, 4, 1, static_cast<std::uint32_t>(options.payload_bytes)}},
                                       0);
    char date[32];
    // The remainders keep each field valid for any index: 125 gives day 14, minute 2 and second 5.
    std::snprintf(date, sizeof date, "2024:05:%02zu 10:%02zu:%02zu", 1 + index % 28, index / 60 % 60, index % 60);
    std::uint32_t exif = region.ifd({ascii_entry(region, 36867, date)}, 0);
    std::uint32_t subs = region.longs({preview_sub, raw_sub});
    region.ifd_at(ifd0,
                  {ascii_entry(region, 271, plan.make), ascii_entry(region, 272, plan.model),
                   {274, 3, 1, orientation}, ascii_entry(region, 306, date), {330, 4, 2, subs},
                   {34665, 4, 1, exif}, {254, 4, 1, 1}},
                  ifd1);
    region.set_first(ifd0);

    Bytes front = region.bytes();
    // Calls must come in ascending order of offset: resize pads the gap with zeros when `at` lies
    // ahead, but would cut off earlier pictures if it lay behind.
    auto place = [&front](std::uint32_t at, const Bytes& blob) {
        front.resize(at, 0);
        front.insert(front.end(), blob.begin(), blob.end());
    };
    place(thumbnail_at, thumbnail);
    if (medium) place(medium_at, mid);
    place(full_at, full);
    // Pads up to the payload's aligned start, so that the payload written next lands where the raw
    // directory says.
    front.resize(payload_at, 0);

    kw::files::Fd fd = create(path);
    write(fd.get(), front, path);
    write_payload(fd.get(), options.payload_bytes, options.seed * 1000003ull + index, path);

    GeneratedFile file;
    file.path = path;
    file.kind = medium ? FileKind::raw_with_medium : FileKind::raw;
    file.size = payload_at + options.payload_bytes;
    file.preview_width = kFull[variant].width;
    file.preview_height = kFull[variant].height;
    file.preview_bytes = full.size();
    // The expected grid preview is the medium one or, without it, the full one; the 160x120
    // picture in IFD1 is not what the benchmark compares with.
    Size small = medium ? kMedium[variant] : kFull[variant];
    file.thumbnail_width = small.width;
    file.thumbnail_height = small.height;
    file.thumbnail_bytes = medium ? mid.size() : full.size();
    return file;
}

// Lays out a RAF: a 148-byte header, one JPEG preview with its own Exif thumbnail, a 64-byte block
// of zeros and the payload. Both searches are expected to find the same preview, so the two sets
// of figures are equal.
GeneratedFile write_raf(const std::string& path, const RawPlan& plan, std::uint32_t variant,
                        const FolderOptions& options, std::size_t index, Encoded& jpegs) {
    Bytes preview = with_exif(jpegs.get(kRafPreview, variant), 1, jpegs.get(kThumbnail, variant));
    constexpr std::uint32_t kPreviewAt = 148;
    std::uint32_t cfa_header_at = align(kPreviewAt + preview.size());
    std::uint32_t payload_at = cfa_header_at + 64;

    Bytes front(kPreviewAt, 0);
    std::memcpy(front.data(), "FUJIFILMCCD-RAW 0201FF383501", 28);
    // The model field is 32 bytes long; copying at most 31 leaves its last byte zero as the
    // terminator.
    std::strncpy(reinterpret_cast<char*>(front.data()) + 28, plan.model, 31);
    std::memcpy(front.data() + 60, "0100", 4);
    // Three pairs of offset and length follow, for the preview, the zeroed block and the payload,
    // all big-endian. The preview's length includes its Exif segment.
    put32(front, 84, kPreviewAt, true);
    put32(front, 88, static_cast<std::uint32_t>(preview.size()), true);
    put32(front, 92, cfa_header_at, true);
    put32(front, 96, 64, true);
    put32(front, 100, payload_at, true);
    put32(front, 104, static_cast<std::uint32_t>(options.payload_bytes), true);
    front.insert(front.end(), preview.begin(), preview.end());
    front.resize(payload_at, 0);

    kw::files::Fd fd = create(path);
    write(fd.get(), front, path);
    write_payload(fd.get(), options.payload_bytes, options.seed * 1000003ull + index, path);

    GeneratedFile file;
    file.path = path;
    file.kind = FileKind::raf;
    file.size = payload_at + options.payload_bytes;
    file.preview_width = file.thumbnail_width = kRafPreview.width;
    file.preview_height = file.thumbnail_height = kRafPreview.height;
    file.preview_bytes = file.thumbnail_bytes = preview.size();
    return file;
}

// The file itself is the preview, so the expected byte count equals the file size, Exif segment
// included.
GeneratedFile write_jpeg(const std::string& path, std::uint16_t orientation, std::uint32_t variant, Encoded& jpegs) {
    Bytes image = with_exif(jpegs.get(kFull[variant], variant), orientation, jpegs.get(kThumbnail, variant));
    kw::files::Fd fd = create(path);
    write(fd.get(), image, path);
    GeneratedFile file;
    file.path = path;
    file.kind = FileKind::jpeg;
    file.size = image.size();
    file.preview_width = file.thumbnail_width = kFull[variant].width;
    file.preview_height = file.thumbnail_height = kFull[variant].height;
    file.preview_bytes = file.thumbnail_bytes = image.size();
    return file;
}

// Answers nothing when the variable is unset, empty or not a number to its last character, so the
// caller keeps its default: "12" gives 12, "12x" nothing.
std::optional<std::size_t> environment_number(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0') return std::nullopt;
    return static_cast<std::size_t>(value);
}

}  // namespace

const char* kind_name(FileKind kind) {
    switch (kind) {
    case FileKind::raw_with_medium: return "raw_with_medium";
    case FileKind::raw: return "raw";
    case FileKind::raf: return "raf";
    case FileKind::jpeg: return "jpeg";
    }
    return "?";
}

// The pointers lead into `files`, so they last only as long as this folder and its unchanged list.
std::vector<const GeneratedFile*> Folder::of_kind(FileKind kind) const {
    std::vector<const GeneratedFile*> found;
    for (const auto& file : files)
        if (file.kind == kind) found.push_back(&file);
    return found;
}

FolderOptions options_from_environment(FolderOptions defaults) {
    if (auto files = environment_number("KW_BENCH_FILES")) defaults.raw_files = *files;
    // The number is taken in units of 1 MiB: 4 becomes 4,194,304 bytes.
    if (auto megabytes = environment_number("KW_BENCH_PAYLOAD_MB")) defaults.payload_bytes = *megabytes << 20;
    return defaults;
}

// Fills `path`, replacing files of the same names and leaving others alone. Ten consecutive
// indices give four raws with a medium preview, four without and two RAFs; a very small count can
// therefore lack a kind.
Folder generate_folder(const std::string& path, const FolderOptions& options) {
    fs::create_directories(path);
    Folder folder;
    folder.path = path;
    Encoded jpegs{{}, options.seed};
    for (std::size_t i = 0; i < options.raw_files; ++i) {
        const RawPlan& plan = kPlans[i % 5];
        // The variant changes after each round of five cameras. Index 7, for example, is an ARW of
        // variant 1 named DSC00008, without a medium preview and with orientation 6.
        std::uint32_t variant = static_cast<std::uint32_t>(i / 5 % 2);
        char stem[32];
        std::snprintf(stem, sizeof stem, plan.pattern, i + 1);
        std::string base = path + "/" + stem;
        // Every fourth shot was taken upright: the camera stores landscape previews and
        // says so in the file's orientation.
        std::uint16_t orientation = i % 4 == 3 ? 6 : 1;
        if (i % 5 == 4) {
            folder.files.push_back(write_raf(base + "." + plan.extension, plan, variant, options, i, jpegs));
        } else {
            folder.files.push_back(write_tiff_raw(base + "." + plan.extension, plan, i % 2 == 0, orientation, variant,
                                                  options, i, jpegs));
        }
        // Zero means no partners, and testing it first also avoids a division by zero. Partners
        // come on top of raw_files.
        if (options.jpeg_partner_every != 0 && i % options.jpeg_partner_every == 0)
            folder.files.push_back(write_jpeg(base + ".JPG", orientation, variant, jpegs));
    }
    // Sorted by path, so a file's position no longer tells the index it was made from.
    std::sort(folder.files.begin(), folder.files.end(),
              [](const GeneratedFile& a, const GeneratedFile& b) { return a.path < b.path; });
    for (const auto& file : folder.files) folder.total_bytes += file.size;
    return folder;
}

// Generated on the first call, with the environment read at that moment; later calls answer the
// same folder. If generating throws, the next call tries again.
const Folder& shared_folder() {
    // The folder goes with everything in it when the process ends, or at once when
    // generating it fails.
    struct Owned {
        // Must stay declared before `folder`, whose initialiser uses its path.
        const kw_test::TempFolder scratch;
        Folder folder = generate_folder(scratch.path(), options_from_environment());
    };
    static Owned owned;
    return owned.folder;
}

}  // namespace bench
