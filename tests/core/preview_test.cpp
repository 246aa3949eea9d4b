/*
 * Builds JPEG, TIFF and RAF bytes in memory and checks the preview finder against them, from its
 * single rules up to the whole search. The generators stack: segments make a JPEG stream, TiffFile
 * places streams and directories and hands back their offsets, and the search cases combine both
 * into photo files. Lower tests call the preview functions directly on bytes, a file window or a
 * descriptor; the search tests write a file to a TempFolder and go through find, which wraps the C
 * interface. Random data comes from fixed seeds, so a failing case can be repeated. Tests on bytes
 * read and open descriptors compare process-wide counters taken before and after a search.
 */
#include "core/kw.h"
#include "core/preview.h"

#include "platform/foundation/files.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Generated JPEG marker streams -------------------------------------------------

void put16be(Bytes& out, unsigned value) {
    // Keeps the low 16 bits and drops the rest, so a caller has to stay within 65,535.
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A segment: FF, code, big-endian length counting itself, payload.
void segment(Bytes& out, std::uint8_t code, const Bytes& payload) {
    // The length field counts its own two bytes but not the marker: the 14-byte APP0 payload of
    // make_jpeg is written with length 16 (00 10). A payload may therefore hold 65,533 bytes at
    // most; a longer one would wrap the length and leave the reader in the middle of the payload.
    out.push_back(0xFF);
    out.push_back(code);
    put16be(out, static_cast<unsigned>(payload.size() + 2));
    append(out, payload);
}

// TIFF data with one directory holding only an Orientation entry.
Bytes orientation_tiff(std::uint16_t value, bool big_endian) {
    // The result is 26 bytes in both byte orders: 8 of header, 2 of entry count, one 12-byte entry
    // and 4 for the next directory. Tests that cut or patch it count on these positions, such as
    // the directory offset at byte 4 and the entry at byte 10.
    Bytes t;
    auto p16 = [&](unsigned v) {
        if (big_endian) put16be(t, v);
        else { t.push_back(static_cast<std::uint8_t>(v)); t.push_back(static_cast<std::uint8_t>(v >> 8)); }
    };
    // Built from two 16-bit writes, so the order of the halves has to follow the byte order as
    // well: 8 becomes 00 00 00 08 in big-endian and 08 00 00 00 in little-endian data.
    auto p32 = [&](std::uint32_t v) {
        if (big_endian) { p16(v >> 16); p16(v & 0xFFFF); }
        else { p16(v & 0xFFFF); p16(v >> 16); }
    };
    if (big_endian) t.insert(t.end(), {'M', 'M', 0, 42});
    else t.insert(t.end(), {'I', 'I', 42, 0});
    p32(8);       // first directory
    p16(1);       // one entry
    p16(274);     // Orientation
    p16(3);       // SHORT
    p32(1);       // count
    p16(value);   // value in the first two bytes of the field
    p16(0);
    p32(0);       // no next directory
    return t;
}

// What make_jpeg is to write. The defaults describe a stream the validator accepts, so that a case
// changes just the fields it is about. Designated initializers must follow the declaration order,
// so moving a field breaks the cases that name it together with others.
struct JpegSpec {
    std::uint16_t width = 640;
    std::uint16_t height = 480;
    std::uint8_t frame = 0xC0;      // SOF marker code
    std::uint8_t precision = 8;
    std::uint8_t components = 3;
    std::uint16_t orientation = 0;  // Exif APP1 with this orientation; 0 writes none
    bool big_endian_exif = false;
    std::size_t entropy = 64;       // bytes of entropy-coded data per scan
    int scans = 1;
    Bytes nested = {};              // carried inside an APP2 segment
    // Streams with different seeds differ in their entropy-coded bytes, so a comparison of bytes
    // tells which stream of a file was returned. Scan n of a stream uses seed + n.
    std::uint32_t seed = 1;
};

// Entropy-coded bytes as an encoder leaves them: FF always stuffed with 00, and a
// restart marker every 100 bytes.
Bytes entropy_data(std::size_t size, std::uint32_t seed) {
    // The data may run up to three bytes past `size`: with one byte left to write, a stuffed FF
    // and a restart marker can still follow in the same round.
    Bytes out;
    out.reserve(size + size / 50 + 8);
    std::minstd_rand random(seed);
    int restart = 0;
    while (out.size() < size) {
        auto byte = static_cast<std::uint8_t>(random() >> 7);
        out.push_back(byte);
        // A bare FF followed by a random byte could pass for a marker and end the scan early; the
        // 00 marks it as data.
        if (byte == 0xFF) out.push_back(0x00);
        if (out.size() % 100 == 99) {
            out.push_back(0xFF);
            // Restart codes run from D0 to D7 and then start over: the eighth marker is D7, the
            // ninth D0 again.
            out.push_back(static_cast<std::uint8_t>(0xD0 + restart++ % 8));
        }
    }
    return out;
}

Bytes make_jpeg(const JpegSpec& spec) {
    // Segments come in the order SOI, APP0, the nested data, Exif, then tables and frame header,
    // then the scans and EOI. The nested data stands before the Exif segment, so its size decides
    // where in the stream the Exif segment falls; the window test uses this to put it across a
    // boundary.
    Bytes out{0xFF, 0xD8};
    segment(out, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0});
    if (!spec.nested.empty()) segment(out, 0xE2, spec.nested);
    if (spec.orientation != 0) {
        Bytes exif{'E', 'x', 'i', 'f', 0, 0};
        append(exif, orientation_tiff(spec.orientation, spec.big_endian_exif));
        segment(out, 0xE1, exif);
    }
    // One quantization table: the identifier 0 and 64 entries of 1, which makes 65 bytes of
    // payload.
    segment(out, 0xDB, [] { Bytes q{0x00}; q.resize(65, 1); return q; }());
    Bytes frame{spec.precision};
    // A frame header names the height before the width. Swapping the two lines would turn every
    // landscape case into a portrait one.
    put16be(frame, spec.height);
    put16be(frame, spec.width);
    frame.push_back(spec.components);
    // Three bytes for each component: identifier from 1 on, sampling 1 x 1, table 0. Three
    // components make a payload of 6 + 9 = 15 bytes, written with length 17.
    for (std::uint8_t c = 0; c < spec.components; ++c) frame.insert(frame.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0});
    segment(out, spec.frame, frame);
    segment(out, 0xDD, {0x00, 0x64});  // restart interval
    // Each scan brings its own Huffman table, so in a stream of several scans the validator has to
    // leave the entropy-coded data, read ordinary segments again and enter the next scan.
    for (int scan = 0; scan < spec.scans; ++scan) {
        Bytes huffman{0x00, 1};  // one code of length 1
        // Table identifier plus 16 counts of codes by length make 17 bytes. The one symbol that
        // the counts promise follows them.
        huffman.resize(17, 0);
        huffman.push_back(0);
        segment(out, 0xC4, huffman);
        // One component (identifier 1, tables 0), coefficients 0 to 63, no successive
        // approximation. The frame may list more components than the scan uses, since the tests
        // need the stream to be walked, not decoded.
        segment(out, 0xDA, {1, 1, 0x00, 0, 63, 0});
        append(out, entropy_data(spec.entropy, spec.seed + static_cast<std::uint32_t>(scan)));
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// ---- Generated TIFF-structured files -------------------------------------------------

struct Field {
    // One directory entry before it is encoded. `value` holds either the value itself or the file
    // offset of an array, depending on type and count; TiffFile::ifd decides how it is written.
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;
};

// The TIFF type codes for 16-bit and 32-bit unsigned integers.
constexpr std::uint16_t kShort = 3, kLong = 4;

Field shortf(std::uint16_t tag, std::uint32_t value) { return {tag, kShort, 1, value}; }
Field longf(std::uint16_t tag, std::uint32_t value) { return {tag, kLong, 1, value}; }

// Lays out a TIFF file front to back: pieces are appended and their offsets returned,
// so that directories are written after what they point at.
class TiffFile {
public:
    // The header starts with a first-directory offset of 0. Until set_first is called, nothing in
    // the file points at the directories written so far.
    explicit TiffFile(bool big_endian = false) : big_(big_endian) {
        if (big_) bytes_ = {'M', 'M', 0, 42, 0, 0, 0, 0};
        else bytes_ = {'I', 'I', 42, 0, 0, 0, 0, 0};
    }

    // TIFF offsets are kept even: an odd size gets one zero byte first, and the offset returned is
    // the one after that padding.
    std::uint32_t blob(const Bytes& data) {
        if (bytes_.size() % 2) bytes_.push_back(0);
        auto at = static_cast<std::uint32_t>(bytes_.size());
        append(bytes_, data);
        return at;
    }

    // Does nothing when the file has already reached `size`, so it sets a minimum offset for the
    // next piece, not an exact one. The filler 0x11 contains no FF and so adds no marker.
    void pad_to(std::size_t size) {
        if (bytes_.size() < size) bytes_.resize(size, 0x11);
    }

    // Appends a directory of 2 + 12 per field + 4 bytes and returns its offset. Since `next` has
    // to be known here, chains are built from their last directory back to the first; set_next is
    // there for links that cannot be known yet, such as a loop.
    std::uint32_t ifd(const std::vector<Field>& fields, std::uint32_t next = 0) {
        if (bytes_.size() % 2) bytes_.push_back(0);
        auto at = static_cast<std::uint32_t>(bytes_.size());
        put16(static_cast<std::uint16_t>(fields.size()));
        for (const auto& f : fields) {
            put16(f.tag);
            put16(f.type);
            put32(f.count);
            // A single SHORT sits in the first two bytes of the four-byte value field. Writing it
            // as 32 bits would go unnoticed in little-endian files but misplace it in big-endian
            // ones: 6 has to be 00 06 00 00, not 00 00 00 06.
            if (f.type == kShort && f.count == 1) {
                put16(static_cast<std::uint16_t>(f.value));
                put16(0);
            } else {
                put32(f.value);
            }
        }
        put32(next);
        return at;
    }

    // Writes the list a LONG field with a count above 1 points at. A field with count 1 holds the
    // value directly and needs no array.
    std::uint32_t array(const std::vector<std::uint32_t>& values) {
        if (bytes_.size() % 2) bytes_.push_back(0);
        auto at = static_cast<std::uint32_t>(bytes_.size());
        for (auto v : values) put32(v);
        return at;
    }

    // Bytes 4 to 7 of the header hold the offset of the first directory.
    void set_first(std::uint32_t offset) { write32(4, offset); }
    // Rewrites the next-directory offset of the directory at `ifd`.
    void set_next(std::uint32_t ifd, std::uint32_t next) {
        // The entry count is read back in the file's own byte order to find the end of the
        // entries. A directory at 100 with two entries has its next offset at 100 + 2 + 24 = 126.
        // `ifd` has to be an offset that ifd() returned.
        std::uint32_t count = big_ ? (bytes_[ifd] << 8 | bytes_[ifd + 1]) : (bytes_[ifd + 1] << 8 | bytes_[ifd]);
        write32(ifd + 2 + count * 12, next);
    }

    // A reference to the builder's own buffer, so a function that builds a file locally has to
    // return a copy, as directory_with does.
    const Bytes& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

private:
    void put16(std::uint16_t v) {
        if (big_) put16be(bytes_, v);
        else { bytes_.push_back(static_cast<std::uint8_t>(v)); bytes_.push_back(static_cast<std::uint8_t>(v >> 8)); }
    }
    void put32(std::uint32_t v) {
        if (big_) { put16(static_cast<std::uint16_t>(v >> 16)); put16(static_cast<std::uint16_t>(v)); }
        else { put16(static_cast<std::uint16_t>(v)); put16(static_cast<std::uint16_t>(v >> 16)); }
    }
    // Overwrites four existing bytes and does not grow the file, so `at` + 4 must lie within it.
    // The first byte takes the top 8 bits in big-endian files (shift 24) and the low 8 bits in
    // little-endian ones (shift 0).
    void write32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes_[at + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(big_ ? v >> (24 - 8 * i) : v >> (8 * i));
    }

    // Set once at construction: pieces are encoded as they are appended, so a later change would
    // leave a file of mixed byte order.
    bool big_;
    Bytes bytes_;
};

// The pair of tags that names an embedded JPEG by offset (513) and length (514).
std::vector<Field> interchange(std::uint32_t offset, std::size_t length) {
    return {longf(513, offset), longf(514, static_cast<std::uint32_t>(length))};
}

// An image strip given by compression (259), offset (273) and byte count (279). The tests use
// compression 6 and 7 for JPEG data and 1 for a strip that must not become a candidate.
std::vector<Field> strip(std::uint16_t compression, std::uint32_t offset, std::size_t length) {
    return {shortf(259, compression), longf(273, offset), longf(279, static_cast<std::uint32_t>(length))};
}

// Keeps the order of the parts and of the fields within them. The order matters where the first
// matching entry decides, as for repeated Orientation entries.
std::vector<Field> join(std::initializer_list<std::vector<Field>> parts) {
    std::vector<Field> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// ---- Temporary folders and reads ------------------------------------------------------

using TempFolder = kw_test::TempFolder;

// A copy of what the C interface returned, which outlives the PreviewImage.
struct Found {
    Bytes bytes;
    std::uint32_t width = 0, height = 0, orientation = 0;
};

// Runs the search as a caller of the C interface would. The bytes are copied before
// kw_preview_free releases the image, and a null result becomes nullopt, so tests need no cleanup
// of their own.
std::optional<Found> find(const std::string& path, preview::Mode mode) {
    PreviewImage* image = mode == preview::Mode::full ? kw_preview(path.c_str()) : kw_thumbnail_preview(path.c_str());
    if (image == nullptr) return std::nullopt;
    Found found{Bytes(image->bytes, image->bytes + image->length), image->width, image->height, image->orientation};
    kw_preview_free(image);
    return found;
}

// Bytes this process has read so far; reading the counter itself adds to it, which
// kCounterSlack allows for.
std::uint64_t read_chars() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    // Reached when the kernel offers no such counter. Both readings around a search are then 0,
    // and so is their difference.
    return 0;
}

constexpr std::uint64_t kCounterSlack = 512;

// The count includes the entries "." and ".." and the descriptor opendir itself uses. It is good
// for comparing two calls, not as the true number of open files.
int open_descriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}

// ---- JPEG validation -------------------------------------------------------------------

struct JpegCase {
    // Width, height and orientation are compared only for streams marked valid; rows for rejected
    // streams leave them at 0.
    const char* name;
    std::function<Bytes()> make;
    bool valid;
    std::uint32_t width = 0, height = 0, orientation = 0;
};

// GoogleTest finds this overload by argument type and prints the case name in failure messages in
// place of a byte dump of the struct.
void PrintTo(const JpegCase& c, std::ostream* os) { *os << c.name; }

class PreviewJpegValidation : public testing::TestWithParam<JpegCase> {};

TEST_P(PreviewJpegValidation, acceptsOnlyCompleteSequentialOrProgressiveStreams) {
    const auto& c = GetParam();
    Bytes bytes = c.make();
    auto stream = preview::jpeg(bytes);
    // Stops the test on a mismatch, because the lines below dereference the result.
    ASSERT_EQ(stream.has_value(), c.valid);
    if (!c.valid) return;
    EXPECT_EQ(stream->width, c.width);
    EXPECT_EQ(stream->height, c.height);
    EXPECT_EQ(stream->orientation, c.orientation);
    // The stream ends with its EOI marker, whatever follows it.
    ASSERT_GE(stream->end, 4u);
    // Together with the lower bound before it, this keeps the two index operations below inside
    // the buffer.
    ASSERT_LE(stream->end, bytes.size());
    EXPECT_EQ(bytes[stream->end - 2], 0xFF);
    EXPECT_EQ(bytes[stream->end - 1], 0xD9);
}

// Lets a row of the table give a braced list of the fields it changes.
Bytes with(JpegSpec spec) { return make_jpeg(spec); }

// The size limit is on the pixel count: 12,000 x 10,000 = 120,000,000 passes and one more row,
// 120,012,000, does not. An orientation of 9 lies outside 1 to 8 and is reported as 0 without
// making the stream invalid. A stream needs its EOI: without the D9, or cut inside the scan, it is
// refused, while bytes after the EOI do no harm.
INSTANTIATE_TEST_SUITE_P(
    Streams, PreviewJpegValidation,
    testing::Values(
        JpegCase{"baseline", [] { return with({}); }, true, 640, 480, 0},
        JpegCase{"extendedSequential", [] { return with({.frame = 0xC1}); }, true, 640, 480, 0},
        JpegCase{"progressiveWithSeveralScans", [] { return with({.frame = 0xC2, .scans = 3}); }, true, 640, 480, 0},
        JpegCase{"grey", [] { return with({.components = 1}); }, true, 640, 480, 0},
        JpegCase{"cmyk", [] { return with({.components = 4}); }, true, 640, 480, 0},
        JpegCase{"exifOrientationLittleEndian", [] { return with({.orientation = 6}); }, true, 640, 480, 6},
        JpegCase{"exifOrientationBigEndian", [] { return with({.orientation = 8, .big_endian_exif = true}); }, true, 640, 480, 8},
        JpegCase{"exifOrientationOutOfRange", [] { return with({.orientation = 9}); }, true, 640, 480, 0},
        JpegCase{"longEntropyDataWithStuffingAndRestarts", [] { return with({.width = 6000, .height = 4000, .entropy = 200000}); }, true, 6000, 4000, 0},
        JpegCase{"trailingBytesAfterEnd", [] { Bytes b = with({}); b.insert(b.end(), 100, 0xFF); return b; }, true, 640, 480, 0},
        JpegCase{"largestFrame", [] { return with({.width = 12000, .height = 10000}); }, true, 12000, 10000, 0},
        JpegCase{"frameAboveLargest", [] { return with({.width = 12000, .height = 10001}); }, false},
        JpegCase{"precision12", [] { return with({.precision = 12}); }, false},
        JpegCase{"twoComponents", [] { return with({.components = 2}); }, false},
        JpegCase{"lossless", [] { return with({.frame = 0xC3}); }, false},
        JpegCase{"hierarchical", [] { return with({.frame = 0xC5}); }, false},
        JpegCase{"arithmetic", [] { return with({.frame = 0xC9}); }, false},
        JpegCase{"arithmeticProgressive", [] { return with({.frame = 0xCA}); }, false},
        JpegCase{"zeroWidth", [] { return with({.width = 0}); }, false},
        JpegCase{"zeroHeight", [] { return with({.height = 0}); }, false},
        JpegCase{"noFrameHeader", [] {
            // Scan and EOI are in order, so the missing frame header is the one reason to refuse
            // the stream.
            Bytes b{0xFF, 0xD8};
            segment(b, 0xDA, {1, 1, 0, 0, 63, 0});
            b.insert(b.end(), {1, 2, 3, 0xFF, 0xD9});
            return b; }, false},
        JpegCase{"noScan", [] {
            Bytes b{0xFF, 0xD8};
            // Payload of the smallest frame used here: precision 8, height 16, width 16, one
            // component with its three bytes.
            segment(b, 0xC0, {8, 0, 16, 0, 16, 1, 1, 0x11, 0});
            b.insert(b.end(), {0xFF, 0xD9});
            return b; }, false},
        JpegCase{"laterFrameHeaderReplacesEarlier", [] {
            Bytes b{0xFF, 0xD8};
            segment(b, 0xC0, {8, 0, 16, 0, 16, 1, 1, 0x11, 0});
            // The height 0x01E0 is 480 and the width 0x0280 is 640, against 16 x 16 in the first
            // header. The expected 640 x 480 shows that the header read last counts.
            segment(b, 0xC2, {8, 0x01, 0xE0, 0x02, 0x80, 1, 1, 0x11, 0});
            segment(b, 0xDA, {1, 1, 0, 0, 63, 0});
            b.insert(b.end(), {1, 2, 3, 0xFF, 0xD9});
            return b; }, true, 640, 480, 0},
        JpegCase{"fillBytesAndMarkersWithoutLength", [] {
            // After SOI come fill bytes (FF FF) before marker 01, then a restart marker D3.
            // Neither marker has a length field, so reading one would skip over the frame header
            // that follows.
            Bytes b{0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0xD3};
            segment(b, 0xC0, {8, 0, 16, 0, 16, 1, 1, 0x11, 0});
            segment(b, 0xDA, {1, 1, 0, 0, 63, 0});
            // Fill bytes inside the scan: the walk has to go on to the last FF, the one followed
            // by D9, to find the end.
            b.insert(b.end(), {1, 0xFF, 0xFF, 0xFF, 0xD9});
            return b; }, true, 16, 16, 0},
        JpegCase{"truncatedBeforeEnd", [] { Bytes b = with({}); b.resize(b.size() - 2); return b; }, false},
        JpegCase{"truncatedInsideEntropyData", [] { Bytes b = with({.entropy = 1000}); b.resize(b.size() - 500); return b; }, false},
        JpegCase{"endsOnLoneFf", [] { Bytes b = with({}); b.resize(b.size() - 1); return b; }, false},
        JpegCase{"noStartOfImage", [] { Bytes b = with({}); b[1] = 0xD9; return b; }, false},
        JpegCase{"twoBytesOnly", [] { return Bytes{0xFF, 0xD8}; }, false},
        JpegCase{"garbageWhereMarkerBelongs", [] {
            Bytes b{0xFF, 0xD8};
            segment(b, 0xC0, {8, 0, 16, 0, 16, 1, 1, 0x11, 0});
            // A single 00 between two intact segments, where the next FF is due. The validator
            // must refuse the stream, not search ahead for the next marker.
            b.push_back(0x00);
            segment(b, 0xDA, {1, 1, 0, 0, 63, 0});
            b.insert(b.end(), {1, 0xFF, 0xD9});
            return b; }, false},
        JpegCase{"secondStartOfImage", [] { Bytes b{0xFF, 0xD8, 0xFF, 0xD8}; append(b, with({})); return b; }, false},
        JpegCase{"segmentLengthBelowTwo", [] { Bytes b{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}; append(b, Bytes(40, 0)); return b; }, false},
        JpegCase{"segmentPastInput", [] { Bytes b{0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00, 1, 2, 3}; return b; }, false},
        JpegCase{"shortFrameHeader", [] {
            Bytes b{0xFF, 0xD8};
            // Five bytes hold precision, height and width but no component count. The 16 x 16 is
            // readable, yet the header is too short to be accepted.
            segment(b, 0xC0, {8, 0, 16, 0, 16});
            segment(b, 0xDA, {1, 1, 0, 0, 63, 0});
            b.insert(b.end(), {1, 0xFF, 0xD9});
            return b; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Validates `length` bytes of the file at `path` from `start` on through a file window;
// also tells whether a read failed.
std::pair<std::optional<preview::Jpeg>, bool> validate_in_window(const std::string& path, std::uint64_t start,
                                                                 std::uint64_t length) {
    kw::files::Fd fd(::open(path.c_str(), O_RDONLY));
    // A file that cannot be opened counts as a failed read, so that a test does not take it for a
    // stream found invalid.
    if (!fd.valid()) return {std::nullopt, true};
    preview::FileWindow window(fd.get());
    // Sets the range before the parse; offsets in the result, such as `end`, count from `start`
    // and not from the beginning of the file.
    window.reset(start, length);
    auto found = preview::jpeg(window);
    // Asked after the parse, so that it covers the reads made during it.
    return {found, window.failed()};
}

TEST(PreviewFileWindow, validatesLikeMemoryAcrossWindowBoundaries) {
    TempFolder folder;
    // An Exif segment that straddles the first 64 KiB boundary, and entropy data that
    // runs over several windows.
    Bytes padding(65'500, 0x20);
    // The padding goes into the APP2 segment ahead of the Exif segment. SOI and APP0 take 20 bytes
    // and APP2 takes 65,504, so the Exif segment covers bytes 65,524 to 65,559 of the stream and
    // crosses 65,536 in the middle of its payload.
    JpegSpec spec{.width = 3000, .height = 2000, .orientation = 3, .entropy = 300'000, .nested = padding};
    Bytes stream = make_jpeg(spec);
    // The stream starts at byte 1000 of the file. An `end` counted from the start of the file
    // would be 1000 too large and fail the comparison with the stream's size.
    Bytes file(1000, 0);
    append(file, stream);
    std::string path = folder.write("window.bin", file);

    const auto [streamed, failed] = validate_in_window(path, 1000, stream.size());
    auto in_memory = preview::jpeg(stream);
    ASSERT_TRUE(streamed && in_memory);
    EXPECT_FALSE(failed);
    EXPECT_EQ(streamed->end, stream.size());
    EXPECT_EQ(streamed->end, in_memory->end);
    EXPECT_EQ(streamed->width, 3000u);
    EXPECT_EQ(streamed->orientation, 3u);

    // One byte short of the end: the stream is cut, not read past.
    const auto [cut, cutFailed] = validate_in_window(path, 1000, stream.size() - 1);
    EXPECT_FALSE(cut);
    // Running out of the given range is an invalid stream, not a read error. Callers can tell the
    // two apart by failed().
    EXPECT_FALSE(cutFailed);
}

// Entropy-coded data is passed in bulk: the first FF that may start a marker must be the one
// a byte-by-byte walk finds, at every length and alignment.
TEST(PreviewScanData, markerCandidatesAreTheFirstFFNotFollowedByStuffingFillOrRestart) {
    std::mt19937 random(11);
    // Values around the edges of the rule: D0 and D7 are the first and last restart codes, D8 and
    // D9 lie just outside. FF is listed twice so that runs of FF and an FF at the end come up
    // often.
    const std::uint8_t interesting[] = {0xFF, 0xFF, 0x00, 0xD0, 0xD7, 0xD8, 0xD9, 0xC0, 0xCF, 0xFE};
    for (int round = 0; round < 5000; ++round) {
        // Lengths run from 0 to 69, which includes the empty input and many lengths that are no
        // multiple of a machine word.
        Bytes bytes(random() % 70);
        for (auto& byte : bytes)
            byte = random() % 3 ? interesting[random() % std::size(interesting)] : std::uint8_t(random());
        // With no candidate the answer is the size of the input.
        std::size_t expected = bytes.size();
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] != 0xFF) continue;
            const bool last = i + 1 == bytes.size();
            // The 0 merely avoids reading past the end; for the last byte `last` decides. An FF
            // there counts as a candidate because the byte that would settle it is not in the
            // data.
            const std::uint8_t code = last ? 0 : bytes[i + 1];
            // In FF 00 FF D3 FF D9 the FFs at 0 and 2 are passed over and the answer is 4. In FF
            // FF D9 the first FF is fill and the answer is 1.
            if (last || !(code == 0x00 || code == 0xFF || (code >= 0xD0 && code <= 0xD7))) {
                expected = i;
                break;
            }
        }
        ASSERT_EQ(preview::marker_candidate(bytes), expected) << "round " << round;
    }
}

// A stuffed FF and the end-of-image FF on the last byte of a file window: the byte after
// each comes with the next window.
TEST(PreviewFileWindow, decidesAnFFOnTheLastByteOfAWindowByTheNextOne) {
    TempFolder folder;
    Bytes stream{0xFF, 0xD8};
    segment(stream, 0xC0, {8, 0, 16, 0, 16, 1, 1, 0x11, 0});
    segment(stream, 0xDA, {1, 1, 0, 0, 63, 0});
    // 131,073 is two windows of 65,536 bytes and one byte more. The filler 0x11 leaves the two FFs
    // set below as the only ones in the scan.
    stream.resize(131'073, 0x11);
    // Offset 65,535 is the last byte of the first window, and its stuffing 00 is the first byte of
    // the second. Deciding on the FF alone would end the scan here.
    stream[65'535] = 0xFF;
    stream[65'536] = 0x00;
    // Offset 131,071 closes the second window, and D9 is the single byte of the third. Dropping
    // the pending FF at the window change would lose the end of the image.
    stream[131'071] = 0xFF;
    stream[131'072] = 0xD9;
    std::string path = folder.write("edges.jpg", stream);

    const auto [streamed, failed] = validate_in_window(path, 0, stream.size());
    ASSERT_TRUE(streamed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(streamed->end, stream.size());
    // The same bytes without windows, so a failure above can be told from a fault in the stream
    // itself.
    auto in_memory = preview::jpeg(stream);
    ASSERT_TRUE(in_memory);
    EXPECT_EQ(in_memory->end, stream.size());
}

TEST(PreviewFileWindow, reportsAReadThatFails) {
    // Descriptor -1 is never valid, so each read from it fails. The parse then finds nothing, and
    // failed() says why.
    preview::FileWindow window(-1);
    window.reset(0, 1000);
    EXPECT_FALSE(preview::jpeg(window));
    EXPECT_TRUE(window.failed());
}

// ---- TIFF orientation ---------------------------------------------------------------------

struct OrientationCase {
    const char* name;
    std::function<Bytes()> make;
    // Nothing when the data holds no usable orientation. The file reader tested further down
    // reports the same situation as 0.
    std::optional<std::uint32_t> expected;
};

void PrintTo(const OrientationCase& c, std::ostream* os) { *os << c.name; }

class PreviewTiffOrientation : public testing::TestWithParam<OrientationCase> {};

TEST_P(PreviewTiffOrientation, readsTheFirstDirectoryOnly) {
    Bytes data = GetParam().make();
    EXPECT_EQ(preview::orientation(data), GetParam().expected);
}

// The directory comes straight after the 8-byte header, so its first entry starts at byte 10.
Bytes directory_with(std::vector<Field> fields, bool big = false) {
    TiffFile t(big);
    t.set_first(t.ifd(fields));
    return t.bytes();
}

// An entry counts as the orientation if it is a SHORT with count 1; others with tag 274 are passed
// over. The first that counts decides even when its value is out of range: 11 followed by 5 gives
// nothing, not 5. The cut case keeps 8 + 2 + 11 bytes, one too few for the single entry.
INSTANTIATE_TEST_SUITE_P(
    Data, PreviewTiffOrientation,
    testing::Values(
        OrientationCase{"littleEndian", [] { return orientation_tiff(6, false); }, 6},
        OrientationCase{"bigEndian", [] { return orientation_tiff(8, true); }, 8},
        OrientationCase{"valueZero", [] { return orientation_tiff(0, false); }, std::nullopt},
        OrientationCase{"valueNine", [] { return orientation_tiff(9, false); }, std::nullopt},
        OrientationCase{"sevenBytes", [] { Bytes b = orientation_tiff(6, false); b.resize(7); return b; }, std::nullopt},
        OrientationCase{"badMagic", [] { Bytes b = orientation_tiff(6, false); b[2] = 43; return b; }, std::nullopt},
        OrientationCase{"mixedByteOrderMark", [] { Bytes b = orientation_tiff(6, false); b[1] = 'M'; return b; }, std::nullopt},
        OrientationCase{"directoryPastEnd", [] { Bytes b = orientation_tiff(6, false); b[4] = 0xF0; return b; }, std::nullopt},
        OrientationCase{"directoryAtLastByte", [] { Bytes b(9, 0); b[0] = b[1] = 'I'; b[2] = 42; b[4] = 8; return b; }, std::nullopt},
        OrientationCase{"noEntries", [] { return directory_with({}); }, std::nullopt},
        OrientationCase{"entryCut", [] { Bytes b = orientation_tiff(6, false); b.resize(8 + 2 + 11); return b; }, std::nullopt},
        OrientationCase{"longTypeIsPassedOver", [] { return directory_with({longf(274, 3), shortf(274, 5)}); }, 5},
        OrientationCase{"countTwoIsPassedOver", [] { return directory_with({{274, kShort, 2, 3}, shortf(274, 7)}); }, 7},
        OrientationCase{"firstMatchDecides", [] { return directory_with({shortf(274, 11), shortf(274, 5)}); }, std::nullopt},
        OrientationCase{"entry4096IsExamined", [] {
            // The match is entry number 4096, the last one examined.
            std::vector<Field> fields(4095, shortf(256, 1));
            fields.push_back(shortf(274, 2));
            return directory_with(fields); }, 2},
        OrientationCase{"entry4097IsNot", [] {
            // One filler more moves the same match to number 4097, which is beyond the limit.
            std::vector<Field> fields(4096, shortf(256, 1));
            fields.push_back(shortf(274, 2));
            return directory_with(fields); }, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewFileOrientation, readsTheFirstDirectoryOfAFile) {
    TempFolder folder;
    struct Row {
        const char* name;
        Bytes bytes;
        std::uint32_t expected;
    };
    // Two entries make 8 + 2 + 24 + 4 = 38 bytes. The match comes second, so the reader has to go
    // past an unrelated entry.
    Bytes padded = directory_with({shortf(256, 1), shortf(274, 6)});
    padded.resize(std::max<std::size_t>(padded.size(), 16), 0);
    Bytes short_file = orientation_tiff(6, false);  // 26 bytes
    Bytes too_many;
    {
        TiffFile t;
        // Every entry is a usable orientation, yet 0 is expected: the file reader turns down a
        // directory of more than 4096 entries as a whole, whereas preview::orientation examines
        // the first 4096.
        std::vector<Field> fields(4097, shortf(274, 6));
        t.set_first(t.ifd(fields));
        too_many = t.bytes();
    }
    Bytes cut = padded;
    // The first entry covers bytes 10 to 21, so a cut at 20 falls inside it although the count
    // still promises two.
    cut.resize(20);
    // As in memory, the 9 decides and the valid 6 after it is not used.
    Bytes nine = directory_with({shortf(274, 9), shortf(274, 6)});
    nine.resize(40, 0);
    std::vector<Row> rows = {
        {"second entry", padded, 6},
        {"big endian", [] { Bytes b = directory_with({shortf(274, 8)}, true); b.resize(32, 0); return b; }(), 8},
        {"small file with one entry", short_file, 6},
        {"fifteen bytes", Bytes(short_file.begin(), short_file.begin() + 15), 0},
        {"entries cut off", cut, 0},
        {"more than 4096 entries", too_many, 0},
        {"out of range value decides", nine, 0},
        {"not TIFF", Bytes(64, 0x42), 0},
    };
    for (const auto& row : rows) {
        std::string path = folder.write("o.tif", row.bytes);
        EXPECT_EQ(preview::read_tiff_orientation(path.c_str()), row.expected) << row.name;
    }
    // A missing path and a missing file both give 0, the same as a file without orientation.
    EXPECT_EQ(preview::read_tiff_orientation(nullptr), 0u);
    EXPECT_EQ(preview::read_tiff_orientation((folder.path() + "/missing").c_str()), 0u);
}

// ---- Orientation table and selection rule -----------------------------------------------

TEST(PreviewDisplayOrientation, followsTheStreamThenTheFile) {
    // A stream without an orientation of its own takes the file's. A stream marked upright (1)
    // gives way only where the file asks for a quarter turn and the stream is wider than high: 641
    // x 640 still qualifies, a square does not. A portrait stream marked 1 has already been
    // turned, and the file's 6 would turn it again. Any other value of the stream stands.
    struct Row {
        std::uint32_t own, file, width, height, expected;
    };
    for (const Row& r : std::initializer_list<Row>{
             {0, 6, 6000, 4000, 6}, {0, 0, 6000, 4000, 0}, {0, 3, 4000, 6000, 3},
             {1, 6, 6000, 4000, 6}, {1, 8, 6000, 4000, 8}, {1, 5, 641, 640, 5},
             {1, 6, 4000, 6000, 1}, {1, 6, 4000, 4000, 1}, {1, 3, 6000, 4000, 1},
             {1, 0, 6000, 4000, 1}, {3, 6, 6000, 4000, 3}, {8, 1, 4000, 6000, 8}}) {
        EXPECT_EQ(preview::display_orientation(r.own, r.file, r.width, r.height), r.expected)
            << r.own << " in " << r.file << " at " << r.width << "x" << r.height;
    }
}

// The best stream so far, if there is one, and a new one; `replaces` tells whether the new one
// takes its place.
struct SelectCase {
    const char* name;
    preview::Mode mode;
    bool has_best;
    std::uint32_t best_w, best_h, w, h;
    bool replaces;
};

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class PreviewSelection : public testing::TestWithParam<SelectCase> {};

TEST_P(PreviewSelection, replacesTheBestByArea) {
    const auto& c = GetParam();
    EXPECT_EQ(preview::embedded::select(c.has_best, c.best_w, c.best_h, c.w, c.h, c.mode), c.replaces);
}

using preview::Mode;
// Full mode wants the largest area and keeps the earlier stream on a tie, so 6000 x 4000 does not
// replace 4000 x 6000. Thumbnail mode grows while the best is too small and then shrinks without
// leaving the range: 320 x 100 (32,000 pixels) replaces 320 x 240 (76,800), but 160 x 120 does not
// replace 6000 x 4000.
INSTANTIATE_TEST_SUITE_P(
    Rule, PreviewSelection,
    testing::Values(
        SelectCase{"firstStreamIsBest", Mode::full, false, 0, 0, 8, 8, true},
        SelectCase{"fullTakesLarger", Mode::full, true, 1024, 683, 6000, 4000, true},
        SelectCase{"fullKeepsEarlierOnTie", Mode::full, true, 4000, 6000, 6000, 4000, false},
        SelectCase{"fullKeepsLarger", Mode::full, true, 6000, 4000, 1620, 1080, false},
        SelectCase{"thumbnailGrowsFromTooSmall", Mode::thumbnail, true, 160, 120, 6000, 4000, true},
        SelectCase{"thumbnailSmallKeepsLargerSmall", Mode::thumbnail, true, 319, 200, 100, 100, false},
        SelectCase{"thumbnailShrinksTowardsRange", Mode::thumbnail, true, 6000, 4000, 1620, 1080, true},
        SelectCase{"thumbnailNeverBelowRange", Mode::thumbnail, true, 6000, 4000, 160, 120, false},
        SelectCase{"thumbnailAtRangeStart", Mode::thumbnail, true, 320, 240, 320, 100, true},
        SelectCase{"thumbnailKeepsSmallerInRange", Mode::thumbnail, true, 1620, 1080, 6000, 4000, false},
        SelectCase{"thumbnailKeepsEarlierOnTie", Mode::thumbnail, true, 1620, 1080, 1080, 1620, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewCandidateOrder, shortestFirstOnlyInThumbnailMode) {
    using preview::embedded::Candidate;
    // Offset and length. The two candidates of length 5000 test that equal lengths keep the order
    // in which they were found.
    std::vector<Candidate> found = {{100, 5000}, {200, 300}, {300, 5000}, {400, 10}};
    auto full = found;
    preview::embedded::order(full, Mode::full);
    // Full mode leaves the order of discovery alone, so on a tie the candidate found first stays
    // the best.
    EXPECT_EQ(full, found);
    auto thumbnail = found;
    preview::embedded::order(thumbnail, Mode::thumbnail);
    EXPECT_EQ(thumbnail, (std::vector<Candidate>{{400, 10}, {200, 300}, {100, 5000}, {300, 5000}}));
}

// ---- Directory walk -------------------------------------------------------------------------

preview::embedded::Walk walk_of(const Bytes& file, TempFolder& folder) {
    std::string path = folder.write("walk.tif", file);
    kw::files::Fd fd(::open(path.c_str(), O_RDONLY));
    // Hands over the first 96 bytes, or fewer when the file is shorter; without the minimum the
    // iterator would run past a short file. The walk gets at the rest through the descriptor.
    Bytes header(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(file.size(), 96)));
    return preview::embedded::walk_tiff(fd.get(), header, file.size());
}

TEST(PreviewTiffWalk, visitsTheMainChainFirstThenTheLastPushedDirectory) {
    TempFolder folder;
    for (bool big : {false, true}) {
        // Every candidate has its own offset, which makes the order of the visits readable from
        // the result. The file is 382 bytes long, so these offsets point past its end: the walk
        // lists candidates without checking them against the file.
        TiffFile t(big);
        // Sub-directories: two in a SubIFDs array, one single SubIFD, one Exif directory.
        std::uint32_t a = t.ifd(strip(7, 1001, 11));
        std::uint32_t b = t.ifd(strip(6, 1002, 12));
        std::uint32_t c = t.ifd(interchange(1003, 13));
        std::uint32_t exif = t.ifd(join({interchange(1004, 14), {shortf(274, 3)}}));
        std::uint32_t list = t.array({a, b});
        // A SubIFD field with count 1 holds the directory's offset itself; the one in the first
        // directory has count 2 and points at the array.
        std::uint32_t ifd2 = t.ifd(join({interchange(1005, 15), {longf(330, c)}}));
        // The strip at 1007 has compression 1 and is missing from the expected list.
        std::uint32_t ifd1 = t.ifd(join({interchange(1006, 16), strip(1, 1007, 17)}), ifd2);
        std::uint32_t ifd0 = t.ifd(join({{shortf(274, 6), {330, kLong, 2, list}, longf(34665, exif)},
                                         strip(6, 1008, 18), interchange(1009, 19)}),
                                   ifd1);
        t.set_first(ifd0);
        auto walk = walk_of(t.bytes(), folder);
        using preview::embedded::Candidate;
        // Within a directory the interchange pair comes before the strip, hence 1009 and then
        // 1008. The chain gives 1006 and 1005 while the sub-directories wait on a stack: a, b and
        // Exif from the first directory, c from the third. Taken from the top they give 1003,
        // 1004, 1002 and 1001.
        EXPECT_EQ(walk.candidates, (std::vector<Candidate>{{1009, 19}, {1008, 18}, {1006, 16}, {1005, 15},
                                                            {1003, 13}, {1004, 14}, {1002, 12}, {1001, 11}}))
            << (big ? "big endian" : "little endian");
        // The 6 of the first directory holds; the 3 in the Exif directory is ignored.
        EXPECT_EQ(walk.orientation, 6u);
    }
}

TEST(PreviewTiffWalk, endsALoopingChainWithoutRepeating) {
    TempFolder folder;
    TiffFile t;
    std::uint32_t second = t.ifd(interchange(500, 10));
    std::uint32_t first = t.ifd(interchange(400, 20), second);
    // The loop needs a second step, since the offset of `first` is not known when `second` is
    // written. Without a record of visited directories the walk would list both candidates again
    // and again until it met the limit.
    t.set_next(second, first);
    t.set_first(first);
    auto walk = walk_of(t.bytes(), folder);
    EXPECT_EQ(walk.candidates, (std::vector<preview::embedded::Candidate>{{400, 20}, {500, 10}}));
}

TEST(PreviewTiffWalk, stopsAfterSixtyFourDirectories) {
    TempFolder folder;
    TiffFile t;
    std::uint32_t next = 0;
    // Counts down because each directory needs the offset of its successor, which leaves `next` at
    // directory 1. The candidate's length is the directory's number, so the lengths 1 and 64 at
    // the ends of the result show that number 65 was left out.
    for (std::uint32_t i = 65; i >= 1; --i) next = t.ifd(interchange(1000 + i, i), next);
    t.set_first(next);
    auto walk = walk_of(t.bytes(), folder);
    ASSERT_EQ(walk.candidates.size(), 64u);
    EXPECT_EQ(walk.candidates.front().length, 1u);
    EXPECT_EQ(walk.candidates.back().length, 64u);
}

TEST(PreviewTiffWalk, skipsWhatDoesNotCheckOut) {
    TempFolder folder;
    TiffFile t;
    // 4097 entries, one more than a directory may have. Each of them would add length or offset 77
    // if the directory were read after all.
    std::uint32_t huge = t.ifd(std::vector<Field>(4097, longf(513, 77)));  // too many entries
    std::uint32_t past_end = 0x7FFFFFF0;
    std::uint32_t list = t.array({past_end, huge});
    // Four ways to be empty: an offset of 0 and a length of 0, each once as interchange pair and
    // once as strip.
    std::uint32_t zero_sized = t.ifd(join({interchange(0, 10), interchange(600, 0), strip(6, 0, 5), strip(7, 700, 0)}));
    // Three sub-directory lists that must yield nothing: one whose two targets are both bad, one
    // with a count of 65, and one that lies past the end of the file itself. The walk has to go on
    // after each of them and still reach the candidate at 800.
    std::uint32_t first = t.ifd(join({{{330, kLong, 2, list}, {330, kLong, 65, list}, {330, kLong, 2, 0x7FFFFFF0},
                                       shortf(274, 12), shortf(274, 3)},
                                      interchange(800, 30)}),
                                zero_sized);
    t.set_first(first);
    auto walk = walk_of(t.bytes(), folder);
    // Only the valid directory's candidate; the first Orientation (out of range) decides.
    EXPECT_EQ(walk.candidates, (std::vector<preview::embedded::Candidate>{{800, 30}}));
    EXPECT_EQ(walk.orientation, 0u);

    // Three and seven bytes are too short for the 8-byte header; the 64 zero bytes have no byte
    // order mark.
    EXPECT_TRUE(walk_of(Bytes{'I', 'I', 42}, folder).candidates.empty());
    EXPECT_TRUE(walk_of(Bytes{'I', 'I', 42, 0, 8, 0, 0}, folder).candidates.empty());
    EXPECT_TRUE(walk_of(Bytes(64, 0), folder).candidates.empty());
}

// ---- The whole search --------------------------------------------------------------------------

struct Built {
    Bytes file;
    std::vector<Bytes> streams;  // the streams a result may be, by index
};

// A row that writes {} expects no preview, because the index defaults to -1.
struct Expect {
    int stream = -1;  // index into Built::streams, -1 for no preview
    std::uint32_t width = 0, height = 0, orientation = 0;
};

struct SearchCase {
    const char* name;
    std::function<Built()> build;
    Expect full;
    Expect thumbnail;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class PreviewSearch : public testing::TestWithParam<SearchCase> {};

// A failing ASSERT leaves this function but not the test that called it, so the thumbnail search
// is still checked when the full one fails.
void expect_found(const std::optional<Found>& found, const Built& built, const Expect& expect, const char* mode) {
    if (expect.stream < 0) {
        // The streamed text is evaluated only when the check fails, that is when `found` holds a
        // value, so dereferencing it here is valid.
        EXPECT_FALSE(found) << mode << " mode found " << found->width << "x" << found->height;
        return;
    }
    ASSERT_TRUE(found) << mode << " mode found nothing";
    EXPECT_TRUE(found->bytes == built.streams[static_cast<std::size_t>(expect.stream)])
        << mode << " mode returned another stream, " << found->width << "x" << found->height;
    EXPECT_EQ(found->width, expect.width) << mode;
    EXPECT_EQ(found->height, expect.height) << mode;
    EXPECT_EQ(found->orientation, expect.orientation) << mode;
}

TEST_P(PreviewSearch, findsTheStreamTheRulesChoose) {
    TempFolder folder;
    Built built = GetParam().build();
    std::string path = folder.write("photo.raw", built.file);
    expect_found(find(path, Mode::full), built, GetParam().full, "full");
    expect_found(find(path, Mode::thumbnail), built, GetParam().thumbnail, "thumbnail");
}

// Below the range thumbnail mode wants, so it loses to any larger stream in the same file.
Bytes small_thumbnail() { return make_jpeg({.width = 160, .height = 120, .entropy = 3000, .seed = 11}); }
Bytes big_preview(std::uint16_t w = 6000, std::uint16_t h = 4000, std::uint16_t orientation = 0) {
    return make_jpeg({.width = w, .height = h, .orientation = orientation, .entropy = 400'000, .seed = 12});
}
Bytes medium_preview() { return make_jpeg({.width = 640, .height = 424, .entropy = 30'000, .seed = 13}); }

// A RAW as many cameras write it: IFD0 (orientation, SubIFDs) -> IFD1 with a 160x120
// thumbnail [-> IFD2 with a 640x424 preview]; the full-size preview in a sub-directory,
// optionally placed `medium_at` bytes into the file; then raw payload.
Built tiff_raw(bool medium, std::size_t medium_at = 0, std::uint16_t file_orientation = 1,
               Bytes full = big_preview()) {
    Built built;
    TiffFile t;
    Bytes thumb = small_thumbnail();
    std::uint32_t thumb_at = t.blob(thumb);
    std::uint32_t ifd2 = 0;
    Bytes mid = medium_preview();
    // `medium_at` decides which path finds the medium preview: at 20,000 it lies within the window
    // that the fast path reads, at 400,000 beyond it, where the directories have to lead to it.
    if (medium) {
        t.pad_to(medium_at);
        std::uint32_t mid_at = t.blob(mid);
        ifd2 = t.ifd(interchange(mid_at, mid.size()));
    }
    std::uint32_t full_at = t.blob(full);
    // The full-size preview hangs from a sub-directory as a strip of compression 6, so finding it
    // takes the SubIFDs entry as well as the strip tags.
    std::uint32_t sub = t.ifd(join({{longf(254, 1)}, strip(6, full_at, full.size())}));
    std::uint32_t ifd1 = t.ifd(interchange(thumb_at, thumb.size()), ifd2);
    std::uint32_t ifd0 = t.ifd({longf(254, 0), shortf(274, file_orientation), longf(330, sub)}, ifd1);
    t.set_first(ifd0);
    // Filler without an FF, so the byte scan can find no start of image in it.
    t.blob(Bytes(100'000, 0x5A));  // raw payload
    built.file = t.bytes();
    // Index 0 is the thumbnail, 1 the medium and 2 the full preview, also when the medium one was
    // not placed in the file.
    built.streams = {thumb, mid, full};
    return built;
}

Built fuji_raf() {
    Built built;
    Bytes preview = big_preview(1920, 1280);
    Bytes larger = big_preview(4000, 3000);
    Bytes file(160, 0);
    // 28 characters of signature and version text; the rest of the 160-byte header stays zero
    // apart from the two fields below.
    std::memcpy(file.data(), "FUJIFILMCCD-RAW 0201FF383501", 28);
    auto be32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    // Big-endian offset of the embedded JPEG at byte 84 and its length at byte 88. The preview
    // starts right after the header, at 160.
    be32(84, 160);
    be32(88, static_cast<std::uint32_t>(preview.size()));
    append(file, preview);
    append(file, Bytes(5000, 0));
    // The expected result is the 1920 x 1280 stream in both modes. Were the file scanned too, this
    // larger stream would win in full mode.
    append(file, larger);  // only a byte scan would find it
    built.file = file;
    built.streams = {preview, larger};
    return built;
}

// A TIFF file whose only structural candidate is 1024 pixels wide, with or without a
// larger stream that only the byte scan finds.
Built only_1024(bool larger_elsewhere) {
    Built built;
    TiffFile t;
    Bytes small = make_jpeg({.width = 1024, .height = 683, .entropy = 40'000, .seed = 21});
    Bytes larger = make_jpeg({.width = 2048, .height = 1366, .entropy = 90'000, .seed = 22});
    std::uint32_t small_at = t.blob(small);
    // Placed in the file but named by no directory. In full mode a structural result of 1024
    // pixels does not stop the search, so this stream replaces it; thumbnail mode is content with
    // the smaller one.
    if (larger_elsewhere) t.blob(larger);
    t.set_first(t.ifd(interchange(small_at, small.size())));
    built.file = t.bytes();
    built.streams = {small, larger};
    return built;
}

Built plain_jpeg(std::uint16_t w, std::uint16_t h) {
    // The nested stream's frame claims more pixels than the outer one: the scan must
    // still return the outer image, since it never looks inside a valid stream.
    Bytes nested = make_jpeg({.width = 8000, .height = 6000, .entropy = 2000, .seed = 31});
    // Orientation 8 comes from the outer stream's own Exif segment, and the rows expect it back.
    Bytes image = make_jpeg({.width = w, .height = h, .orientation = 8, .entropy = 200'000, .nested = nested, .seed = 32});
    return {image, {image, nested}};
}

Built rejected_frames() {
    Built built;
    TiffFile t;
    std::vector<Field> fields;
    std::vector<std::uint32_t> subs;
    // Each stream is complete except for one property the validator refuses: precision 12, two
    // components or a lossless frame. The last has thumbnail size, so thumbnail mode is put to the
    // test as well.
    for (auto spec : {JpegSpec{.width = 6000, .height = 4000, .precision = 12},
                      JpegSpec{.width = 6000, .height = 4000, .components = 2},
                      JpegSpec{.width = 6000, .height = 4000, .frame = 0xC3},
                      JpegSpec{.width = 640, .height = 480, .precision = 12}}) {
        Bytes stream = make_jpeg(spec);
        std::uint32_t at = t.blob(stream);
        subs.push_back(t.ifd(strip(7, at, stream.size())));
    }
    std::uint32_t list = t.array(subs);
    // `streams` stays empty, since no stream of this file may be returned.
    t.set_first(t.ifd({{330, kLong, static_cast<std::uint32_t>(subs.size()), list}}));
    built.file = t.bytes();
    return built;
}

// A 640x100 preview: too flat for the fast path, but a structural candidate of
// thumbnail size all the same.
Built flat_preview() {
    Built built;
    TiffFile t;
    Bytes flat = make_jpeg({.width = 640, .height = 100, .entropy = 5000, .seed = 41});
    std::uint32_t at = t.blob(flat);
    t.set_first(t.ifd(interchange(at, flat.size())));
    built.file = t.bytes();
    built.streams = {flat};
    return built;
}

// Two thumbnail-sized previews beyond the fast-path window: the larger file range is
// discovered first, the shorter one is read first.
Built two_sized_previews() {
    Built built;
    TiffFile t;
    Bytes larger = make_jpeg({.width = 640, .height = 480, .entropy = 60'000, .seed = 71});
    Bytes shorter = make_jpeg({.width = 400, .height = 300, .entropy = 20'000, .seed = 72});
    // Pushes both streams past the fast-path window, so that thumbnail mode has to go by the
    // candidates and their order.
    t.pad_to(400'000);
    std::uint32_t larger_at = t.blob(larger);
    std::uint32_t shorter_at = t.blob(shorter);
    std::uint32_t second = t.ifd(interchange(shorter_at, shorter.size()));
    // The chain leads to the larger stream first. Full mode takes it for its area (307,200 pixels
    // against 120,000); thumbnail mode sorts by length and ends with the 400 x 300 one.
    t.set_first(t.ifd(interchange(larger_at, larger.size()), second));
    built.file = t.bytes();
    built.streams = {larger, shorter};
    return built;
}

Built scanned_only(std::uint16_t w, std::uint16_t h) {
    Bytes stream = make_jpeg({.width = w, .height = h, .entropy = 5000, .seed = 51});
    // Filler on both sides with neither header nor directory, so the stream can be found by its
    // markers alone.
    Bytes file(3000, 0x77);
    append(file, stream);
    file.resize(file.size() + 3000, 0x77);
    return {file, {stream}};
}

// The expectations are stream index, width, height and orientation, first for full and then for
// thumbnail mode. Without a medium preview, thumbnail mode returns the 6000 x 4000 stream, because
// 160 x 120 is too small. The three rows with a file orientation of 6 follow the display rule:
// landscape marked 1 becomes 6, portrait marked 1 stays 1, and a stream marked 3 keeps it.
INSTANTIATE_TEST_SUITE_P(
    Files, PreviewSearch,
    testing::Values(
        SearchCase{"rawThumbnailAndFullPreview", [] { return tiff_raw(false); },
                   {2, 6000, 4000, 1}, {2, 6000, 4000, 1}},
        SearchCase{"rawMediumPreviewInFastPathWindow", [] { return tiff_raw(true, 20'000); },
                   {2, 6000, 4000, 1}, {1, 640, 424, 1}},
        SearchCase{"rawMediumPreviewBeyondFastPathWindow", [] { return tiff_raw(true, 400'000); },
                   {2, 6000, 4000, 1}, {1, 640, 424, 1}},
        SearchCase{"landscapeStreamMarkedUprightInRotatedFile", [] { return tiff_raw(false, 0, 6, big_preview(6000, 4000, 1)); },
                   {2, 6000, 4000, 6}, {2, 6000, 4000, 6}},
        SearchCase{"portraitStreamMarkedUprightInRotatedFile", [] { return tiff_raw(false, 0, 6, big_preview(4000, 6000, 1)); },
                   {2, 4000, 6000, 1}, {2, 4000, 6000, 1}},
        SearchCase{"streamOrientationWinsOverFile", [] { return tiff_raw(false, 0, 6, big_preview(6000, 4000, 3)); },
                   {2, 6000, 4000, 3}, {2, 6000, 4000, 3}},
        SearchCase{"fastPathTakesTheFileOrientation", [] { return tiff_raw(true, 20'000, 6); },
                   {2, 6000, 4000, 6}, {1, 640, 424, 6}},
        SearchCase{"fujiHeaderPreviewWithoutByteScan", fuji_raf, {0, 1920, 1280, 0}, {0, 1920, 1280, 0}},
        SearchCase{"structural1024ReplacedByScannedStream", [] { return only_1024(true); },
                   {1, 2048, 1366, 0}, {0, 1024, 683, 0}},
        SearchCase{"structural1024Alone", [] { return only_1024(false); },
                   {0, 1024, 683, 0}, {0, 1024, 683, 0}},
        SearchCase{"plainJpegIsItsOwnPreview", [] { return plain_jpeg(3000, 2000); },
                   {0, 3000, 2000, 8}, {0, 3000, 2000, 8}},
        SearchCase{"plainJpegOfThumbnailSize", [] { return plain_jpeg(600, 400); },
                   {0, 600, 400, 8}, {0, 600, 400, 8}},
        SearchCase{"plainJpegBelowScanMinimum", [] { return plain_jpeg(255, 1000); }, {}, {}},
        SearchCase{"rejectedFramesAreNoPreview", rejected_frames, {}, {}},
        SearchCase{"flatPreviewIsAStructuralThumbnail", flat_preview,
                   {0, 640, 100, 0}, {0, 640, 100, 0}},
        SearchCase{"thumbnailReadsTheShortestCandidateFirst", two_sized_previews,
                   {0, 640, 480, 0}, {1, 400, 300, 0}},
        SearchCase{"flatStreamWithoutStructureIsNoPreview", [] { return scanned_only(640, 100); }, {}, {}},
        SearchCase{"scannedStreamAtMinimum", [] { return scanned_only(256, 128); },
                   {0, 256, 128, 0}, {0, 256, 128, 0}},
        // The fast path asks for a short side of 120 only, the byte scan for a height of 128.
        SearchCase{"scannedStreamTooLow", [] { return scanned_only(400, 127); }, {}, {0, 400, 127, 0}},
        SearchCase{"randomBytes", [] {
            // Chance will produce many FF D8 pairs in 300,000 bytes, but none of them may pass as
            // a complete stream.
            Bytes b(300'000);
            std::mt19937 random(7);
            for (auto& x : b) x = static_cast<std::uint8_t>(random());
            return Built{b, {}}; }, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

class PreviewScanBoundary : public testing::TestWithParam<std::size_t> {};

// The parameter is the number of zero bytes before the stream. At 65,535 the FF of its start
// marker is the last byte of one 64 KiB chunk and the D8 the first of the next, so a scan that
// does not carry over bytes between chunks would miss it.
TEST_P(PreviewScanBoundary, findsAStreamStartingAtAnyByteOfAChunkBoundary) {
    TempFolder folder;
    Bytes stream = make_jpeg({.width = 1000, .height = 800, .entropy = 70'000, .seed = 61});
    Bytes file(GetParam(), 0x00);
    append(file, stream);
    std::string path = folder.write("scan.bin", file);
    auto found = find(path, Mode::full);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->bytes == stream);
}

// Offsets around one and two times 65,536, where a start marker of two or three bytes can be
// split, and the start of the file.
INSTANTIATE_TEST_SUITE_P(Offsets, PreviewScanBoundary,
                         testing::Values(0, 1, 65'533, 65'534, 65'535, 65'536, 65'537, 131'070, 131'071, 131'072));

TEST(PreviewSearchLimits, aStreamCutByTheEndOfTheFileIsNoPreview) {
    TempFolder folder;
    Bytes stream = make_jpeg({.width = 1000, .height = 800, .entropy = 70'000, .seed = 61});
    Bytes file(100, 0);
    append(file, stream);
    // Removes the D9 and leaves the FF of the end marker. The stream reaches the last byte of the
    // file but is not complete.
    file.resize(file.size() - 1);
    std::string path = folder.write("cut.bin", file);
    EXPECT_FALSE(find(path, Mode::full));
    EXPECT_FALSE(find(path, Mode::thumbnail));
}

TEST(PreviewSearchLimits, givesNothingForPathsThatAreNoPhotos) {
    TempFolder folder;
    EXPECT_EQ(kw_preview(nullptr), nullptr);
    EXPECT_EQ(kw_thumbnail_preview(nullptr), nullptr);
    EXPECT_FALSE(find(folder.path() + "/missing.nef", Mode::full));
    // The folder itself: a path that exists but is no regular file.
    EXPECT_FALSE(find(folder.path(), Mode::full));
    EXPECT_FALSE(find(folder.path(), Mode::thumbnail));
    EXPECT_FALSE(find(folder.write("empty.nef", Bytes{}), Mode::full));
    EXPECT_FALSE(find(folder.write("tiny.nef", Bytes{0xFF, 0xD8, 0xFF}), Mode::thumbnail));
    // Opening a pipe for reading normally waits until someone writes to it. No writer exists here,
    // so a finder that opened it that way would hang the test rather than fail it.
    std::string fifo = folder.path() + "/pipe.nef";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(find(fifo, Mode::full));
    EXPECT_FALSE(find(fifo, Mode::thumbnail));
}

TEST(PreviewSearchLimits, closesEveryDescriptorItOpens) {
    TempFolder folder;
    // Two files for two ways through the search: the first lets thumbnail mode finish on the fast
    // path, the second has no medium preview and makes it go on.
    std::string with_fast_path = folder.write("a.cr2", tiff_raw(true, 20'000, 6).file);
    std::string without = folder.write("b.cr2", tiff_raw(false).file);
    int before = open_descriptors();
    // Repeated so that a descriptor left open by any of the twelve searches shows up as a higher
    // count.
    for (int i = 0; i < 3; ++i) {
        for (const auto& path : {with_fast_path, without}) {
            find(path, Mode::full);
            find(path, Mode::thumbnail);
        }
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST(PreviewSearchLimits, readsLittleMoreThanItNeeds) {
    TempFolder folder;
    Built raw = tiff_raw(true, 20'000, 6);
    // Eight million bytes that no directory refers to. A search that scans or reads the whole file
    // would exceed both bounds by far.
    raw.file.resize(raw.file.size() + 8'000'000, 0x5A);  // a long raw payload after the previews
    std::string path = folder.write("big.cr2", raw.file);

    // The counter covers the whole process, so the two readings enclose nothing but the search.
    std::uint64_t before = read_chars();
    auto thumb = find(path, Mode::thumbnail);
    std::uint64_t thumbnail_read = read_chars() - before;
    ASSERT_TRUE(thumb && thumb->width == 640);
    // Header, the fast-path window and the first directory for the orientation (of
    // three entries, plus its header and count).
    EXPECT_LE(thumbnail_read, preview::kHeaderBytes + preview::kFastPathWindow + 8 + 2 + 3 * 12 + kCounterSlack);

    before = read_chars();
    auto full = find(path, Mode::full);
    std::uint64_t full_read = read_chars() - before;
    ASSERT_TRUE(full && full->width == 6000);
    // Full mode may read each candidate once. The 1024 bytes on top leave room for the
    // directories, which take 30 + 54 + 30 + 42 = 156 bytes in this file.
    std::uint64_t candidates = raw.streams[0].size() + raw.streams[1].size() + raw.streams[2].size();
    EXPECT_LE(full_read, preview::kHeaderBytes + candidates + 1024 + kCounterSlack);
}

// ---- Malformed input -----------------------------------------------------------------------------

TEST(PreviewMalformedInput, truncatedAndDamagedFilesGiveAValidStreamOrNothing) {
    TempFolder folder;
    // One source for each way in: TIFF directories, the RAF header and a plain JPEG.
    std::vector<Bytes> sources = {tiff_raw(true, 20'000, 6).file, fuji_raf().file, plain_jpeg(1000, 700).file};
    std::mt19937 random(99);
    for (std::size_t s = 0; s < sources.size(); ++s) {
        const Bytes& source = sources[s];
        std::vector<Bytes> variants;
        // The step gives at most 61 cuts for a file of any size, beginning with the empty file.
        for (std::size_t cut = 0; cut < source.size(); cut += source.size() / 61 + 1)
            variants.emplace_back(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(cut));
        for (int k = 0; k < 20; ++k) {
            Bytes damaged = source;
            // Eight flips of a single bit each, anywhere in the file; most of them hit image data.
            for (int flips = 0; flips < 8; ++flips) damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            // Damage near the start hits directories and headers, where offsets live.
            for (int flips = 0; flips < 4; ++flips) damaged[random() % std::min<std::size_t>(damaged.size(), 512)] = static_cast<std::uint8_t>(random());
            variants.push_back(std::move(damaged));
        }
        for (const auto& variant : variants) {
            std::string path = folder.write("variant.bin", variant);
            for (Mode mode : {Mode::full, Mode::thumbnail}) {
                auto found = find(path, mode);
                // Finding nothing is a valid outcome for a damaged file. What is checked is the
                // other one.
                if (!found) continue;
                // A result has to be a complete stream in its own right: the validator accepts it,
                // its EOI is the last byte returned, and its dimensions are those reported.
                auto again = preview::jpeg(found->bytes);
                ASSERT_TRUE(again) << "source " << s << " size " << variant.size();
                EXPECT_EQ(again->end, found->bytes.size());
                EXPECT_EQ(again->width, found->width);
                EXPECT_EQ(again->height, found->height);
                // The bytes must also occur in the file as one unbroken run, which rules out a
                // result put together from pieces or read past the end.
                EXPECT_NE(std::search(variant.begin(), variant.end(), found->bytes.begin(), found->bytes.end()),
                          variant.end());
            }
        }
    }
}

TEST(PreviewMalformedInput, randomFilesWithPlantedMarkersNeverCrash) {
    TempFolder folder;
    std::mt19937 random(2024);
    for (int round = 0; round < 40; ++round) {
        // Between 1000 and 200,999 bytes, so the header copies below fit.
        Bytes b(1000 + random() % 200'000);
        for (auto& x : b) x = static_cast<std::uint8_t>(random());
        // Plant TIFF and RAF headers and markers where the finder looks.
        if (round % 3 == 0) std::memcpy(b.data(), round % 2 ? "II*\0" : "MM\0*", 4);
        if (round % 3 == 1 && b.size() > 96) std::memcpy(b.data(), "FUJIFILMCCD-RAW ", 16);
        for (int k = 0; k < 50; ++k) {
            // Stops four bytes before the end, which leaves room for the three-byte marker.
            std::size_t at = random() % (b.size() - 4);
            static const std::uint8_t markers[][3] = {{0xFF, 0xD8, 0xFF}, {0xFF, 0xC0, 0x00}, {0xFF, 0xDA, 0x00}, {0xFF, 0xD9, 0xFF}};
            std::memcpy(&b[at], markers[random() % 4], 3);
        }
        std::string path = folder.write("random.bin", b);
        for (Mode mode : {Mode::full, Mode::thumbnail}) {
            if (auto found = find(path, mode)) {
                // Random data may well yield a preview; it then has to be one the validator
                // accepts.
                EXPECT_TRUE(preview::jpeg(found->bytes));
            }
        }
    }
}

// ---- The C interface -------------------------------------------------------------------------

TEST(PreviewInterface, thumbnailWorkersLeaveOneCoreFree) {
    // One worker fewer than cores but at least one: 8 cores give 7, while 0 and 1 both give 1.
    // Subtracting first would wrap around for 0, since the count is unsigned.
    struct Row {
        std::size_t cpus, workers;
    };
    for (const Row& r : std::initializer_list<Row>{{0, 1}, {1, 1}, {2, 1}, {3, 2}, {8, 7}, {64, 63}})
        EXPECT_EQ(kw_thumbnail_workers(r.cpus), r.workers) << r.cpus;
}

TEST(PreviewInterface, freeAcceptsNullAndEmptyRecords) {
    kw_preview_free(nullptr);
    // The record is allocated with malloc and passed to kw_preview_free, which takes care of
    // releasing it. Its byte pointer is null and its length 0, a state the function has to accept.
    auto* empty = static_cast<PreviewImage*>(std::malloc(sizeof(PreviewImage)));
    *empty = PreviewImage{nullptr, 0, 0, 0, 0};
    kw_preview_free(empty);
}

}  // namespace
