// TIFF structure: orientation tags and the directory walk that finds preview candidates.

#include "core/preview.h"

#include "platform/foundation/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace preview {

namespace {

// Reads TIFF directories from bytes in memory, from a file opened by path, or through an open
// descriptor whose directories are walked for embedded JPEGs. Each route first takes the byte
// order from the header, then decodes 12-byte entries with it. File reads go through region(), so
// a range past the end of the file yields nothing. The walk only collects byte ranges and an
// orientation; it does not look at the bytes in those ranges.
constexpr std::uint16_t kTagCompression = 259;
constexpr std::uint16_t kTagStripOffsets = 273;
constexpr std::uint16_t kTagOrientation = 274;
constexpr std::uint16_t kTagStripByteCounts = 279;
constexpr std::uint16_t kTagSubIfds = 330;
constexpr std::uint16_t kTagJpegInterchange = 513;
constexpr std::uint16_t kTagJpegInterchangeLength = 514;
constexpr std::uint16_t kTagExifIfd = 34665;

constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeIfd = 13;

constexpr std::size_t kEntrySize = 12;

// Whether `size` bytes at `offset` lie inside a range of `total` bytes, without the
// sum offset + size ever being formed.
bool fits(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
    // The first test keeps the subtraction from wrapping. With offset 90, size 20 and total 100,
    // 20 <= 10 fails.
    return offset <= total && size <= total - offset;
}

// Values in the byte order of one TIFF header, read only from inside their span.
class Order {
public:
    explicit Order(bool big_endian) : big_(big_endian) {}

    std::optional<std::uint16_t> u16(std::span<const std::uint8_t> data, std::uint64_t at) const {
        if (!fits(at, 2, data.size())) return std::nullopt;
        auto i = static_cast<std::size_t>(at);
        std::uint16_t a = data[i], b = data[i + 1];
        // Bytes 01 02 give 258 in big-endian order and 513 in little-endian order.
        return static_cast<std::uint16_t>(big_ ? (a << 8 | b) : (b << 8 | a));
    }

    std::optional<std::uint32_t> u32(std::span<const std::uint8_t> data, std::uint64_t at) const {
        if (!fits(at, 4, data.size())) return std::nullopt;
        auto i = static_cast<std::size_t>(at);
        // Widened to 32 unsigned bits before shifting, so a top byte of 0x80 or more is not
        // shifted into the sign bit of an int.
        std::uint32_t a = data[i], b = data[i + 1], c = data[i + 2], d = data[i + 3];
        return big_ ? (a << 24 | b << 16 | c << 8 | d) : (d << 24 | c << 16 | b << 8 | a);
    }

private:
    bool big_;
};

// The byte order of a TIFF header at the start of `data`, or nothing.
std::optional<Order> tiff_order(std::span<const std::uint8_t> data) {
    if (data.size() < 4) return std::nullopt;
    if (data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) return Order(false);
    if (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42) return Order(true);
    return std::nullopt;
}

struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t value = 0;        // SHORT: the first 16 bits of the field; else 32 bits
    std::uint16_t first_short = 0;  // the first 16 bits of the value field
};

// The entry that starts at `at`; the caller has checked that all 12 bytes are there.
Entry entry_at(const Order& order, std::span<const std::uint8_t> data, std::uint64_t at) {
    Entry entry;
    entry.tag = order.u16(data, at).value_or(0);
    entry.type = order.u16(data, at + 2).value_or(0);
    entry.count = order.u32(data, at + 4).value_or(0);
    entry.first_short = order.u16(data, at + 8).value_or(0);
    // A SHORT fills only the first two bytes of the field. In a big-endian file, 00 06 00 00 must
    // give 6, while a 32-bit read would give 393216.
    entry.value = entry.type == kTypeShort ? entry.first_short : order.u32(data, at + 8).value_or(0);
    return entry;
}

// An Orientation entry of another type or count does not match, so both orientation readers pass
// over it and keep looking.
bool is_orientation(const Entry& entry) {
    return entry.tag == kTagOrientation && entry.type == kTypeShort && entry.count == 1;
}

}  // namespace

std::optional<std::uint32_t> orientation(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8) return std::nullopt;
    auto order = tiff_order(tiff);
    if (!order) return std::nullopt;
    auto directory = order->u32(tiff, 4);
    if (!directory || !fits(*directory, 2, tiff.size())) return std::nullopt;
    auto count = order->u16(tiff, *directory);
    if (!count || *count == 0) return std::nullopt;
    // A count above the limit is cut down here, whereas the readers that work on a file give up on
    // such a directory.
    std::uint32_t examined = std::min<std::uint32_t>(*count, kMaxDirectoryEntries);
    std::uint64_t first = static_cast<std::uint64_t>(*directory) + 2;
    for (std::uint32_t i = 0; i < examined; ++i) {
        std::uint64_t at = first + static_cast<std::uint64_t>(i) * kEntrySize;
        // Checked entry by entry, so a truncated table still yields an orientation that stands
        // before the cut.
        if (!fits(at, kEntrySize, tiff.size())) return std::nullopt;
        Entry entry = entry_at(*order, tiff, at);
        if (is_orientation(entry)) {
            // The first matching entry decides: a value such as 0 or 9 ends the search with
            // nothing, even if another entry follows.
            if (entry.first_short >= 1 && entry.first_short <= 8) return entry.first_short;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::uint32_t read_tiff_orientation(const char* path) {
    if (path == nullptr) return 0;
    // O_NONBLOCK keeps a FIFO that happens to carry a photo name from stalling the caller.
    kw::files::Fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return 0;
    struct stat status {};
    // Rejecting small sizes also keeps a negative st_size from becoming a huge unsigned value in
    // the cast below, which every later range check relies on.
    if (::fstat(fd.get(), &status) != 0 || status.st_size < 16) return 0;
    auto size = static_cast<std::uint64_t>(status.st_size);

    auto header = region(fd.get(), 0, 8, size);
    if (!header) return 0;
    auto order = tiff_order(header->span());
    if (!order) return 0;
    std::uint32_t directory = order->u32(header->span(), 4).value_or(0);
    if (directory == 0 || !fits(directory, 2, size)) return 0;
    auto count_bytes = region(fd.get(), directory, 2, size);
    if (!count_bytes) return 0;
    std::uint16_t count = order->u16(count_bytes->span(), 0).value_or(0);
    // The limit bounds the single read below to 4096 * 12 = 49,152 bytes.
    if (count == 0 || count > kMaxDirectoryEntries) return 0;
    auto entries = region(fd.get(), static_cast<std::uint64_t>(directory) + 2,
                          static_cast<std::uint64_t>(count) * kEntrySize, size);
    if (!entries) return 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        Entry entry = entry_at(*order, entries->span(), static_cast<std::uint64_t>(i) * kEntrySize);
        if (is_orientation(entry))
            return entry.first_short >= 1 && entry.first_short <= 8 ? entry.first_short : 0;
    }
    return 0;
}

namespace embedded {

Walk walk_tiff(int fd, std::span<const std::uint8_t> header, std::uint64_t file_size) {
    Walk walk;
    if (file_size < 4) return walk;
    auto order = tiff_order(header);
    if (!order) return walk;

    std::vector<std::uint32_t> stack{file_size >= 8 ? order->u32(header, 4).value_or(0) : 0u};
    std::vector<std::uint32_t> visited;
    bool orientation_met = false;

    while (!stack.empty()) {
        std::uint32_t offset = stack.back();
        stack.pop_back();
        if (offset == 0) continue;
        // Links in a file can form a loop or share a directory; reading each offset once ends the
        // loop and avoids duplicate candidates from the same table.
        if (std::find(visited.begin(), visited.end(), offset) != visited.end()) continue;
        // Directories that turn out unreadable count too, since an offset is recorded before it is
        // read. Once the limit is reached, the rest of the stack just drains.
        if (visited.size() >= static_cast<std::size_t>(kMaxDirectories)) continue;
        visited.push_back(offset);

        if (!fits(offset, 2, file_size)) continue;
        auto count_bytes = region(fd, offset, 2, file_size);
        if (!count_bytes) continue;
        std::uint16_t count = order->u16(count_bytes->span(), 0).value_or(0);
        if (count > kMaxDirectoryEntries) continue;
        // The extra 4 bytes are the link to the next directory: 10 entries need 124 bytes. A table
        // whose link is cut off is skipped whole.
        std::uint64_t table_size = static_cast<std::uint64_t>(count) * kEntrySize + 4;
        auto table = region(fd, static_cast<std::uint64_t>(offset) + 2, table_size, file_size);
        if (!table) continue;
        auto entries = table->span();

        // Gathered over the whole table because offset and length are separate entries. Starting
        // from 0 for each directory keeps one directory's offset from pairing with another's
        // length.
        std::uint32_t compression = 0, strip_offset = 0, strip_bytes = 0;
        std::uint32_t interchange_offset = 0, interchange_length = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            Entry entry = entry_at(*order, entries, static_cast<std::uint64_t>(i) * kEntrySize);
            // With a larger count the field may hold the offset of an array instead of a value. An
            // image in several strips therefore leaves strip_offset at 0 and adds no strip
            // candidate.
            bool single = entry.count == 1 &&
                          (entry.type == kTypeShort || entry.type == kTypeLong || entry.type == kTypeIfd);
            if (single) {
                switch (entry.tag) {
                case kTagCompression: compression = entry.value; break;
                case kTagStripOffsets: strip_offset = entry.value; break;
                case kTagStripByteCounts: strip_bytes = entry.value; break;
                case kTagJpegInterchange: interchange_offset = entry.value; break;
                case kTagJpegInterchangeLength: interchange_length = entry.value; break;
                case kTagOrientation:
                    if (!orientation_met) {
                        // Set even when the value is out of range, so a later directory cannot
                        // replace the first tag's answer.
                        orientation_met = true;
                        walk.orientation = entry.value <= 8 ? entry.value : 0;
                    }
                    break;
                case kTagSubIfds:
                case kTagExifIfd: stack.push_back(entry.value); break;
                default: break;
                }
            } else if (entry.tag == kTagSubIfds && entry.type == kTypeLong && entry.count >= 2 &&
                       entry.count <= kMaxSubDirectories) {
                // Two or more LONGs need at least 8 bytes and cannot fit in the 4-byte field, so
                // the value is the array's file offset. If the array cannot be read, only these
                // sub-directories are lost.
                auto array = region(fd, entry.value, static_cast<std::uint64_t>(entry.count) * 4, file_size);
                if (array) {
                    for (std::uint32_t k = 0; k < entry.count; ++k)
                        stack.push_back(order->u32(array->span(), static_cast<std::uint64_t>(k) * 4).value_or(0));
                }
            }
        }

        // One directory can add both this range and the strip range below. Neither is compared
        // with file_size here.
        if (interchange_offset != 0 && interchange_length != 0)
            walk.candidates.push_back({interchange_offset, interchange_length});
        // 6 and 7 are TIFF's JPEG compression schemes; with other values the strip is not offered
        // as a JPEG stream.
        if ((compression == 6 || compression == 7) && strip_offset != 0 && strip_bytes != 0)
            walk.candidates.push_back({strip_offset, strip_bytes});

        // Pushed last so that it is popped first. If directory A has sub-directory S and next
        // directory B, B is read before S, which puts the main chain first in candidates and in
        // the choice of orientation. A link of 0 is dropped when popped.
        stack.push_back(order->u32(entries, static_cast<std::uint64_t>(count) * kEntrySize).value_or(0));
    }
    return walk;
}

}  // namespace embedded

}  // namespace preview
