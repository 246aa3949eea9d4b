#include "core/preview.h"
#include "core/kw.h"

#include "platform/foundation/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace preview {

std::optional<Buffer> Buffer::allocate(std::size_t size) {
    if (size == 0) return std::nullopt;
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(size));
    if (bytes == nullptr) return std::nullopt;
    Buffer buffer;
    buffer.data_.reset(bytes);
    buffer.size_ = size;
    return buffer;
}

std::optional<Buffer> Buffer::copy_of(std::span<const std::uint8_t> bytes) {
    auto buffer = allocate(bytes.size());
    if (buffer) std::memcpy(buffer->data(), bytes.data(), bytes.size());
    return buffer;
}

std::optional<Buffer> region(int fd, std::uint64_t offset, std::uint64_t length,
                             std::uint64_t file_size) {
    if (length == 0 || length > kLongestRead) return std::nullopt;
    if (offset > UINT64_MAX - length || offset + length > file_size) return std::nullopt;
    auto buffer = Buffer::allocate(static_cast<std::size_t>(length));
    if (!buffer) return std::nullopt;
    if (!kw::files::pread_exact(fd, buffer->data(), buffer->size(), offset)) return std::nullopt;
    return buffer;
}

std::uint32_t display_orientation(std::uint32_t own, std::uint32_t file, std::uint32_t width,
                                  std::uint32_t height) {
    if (own == 0) return file;
    if (own == 1) return width > height && file >= 5 && file <= 8 ? file : 1;
    return own;
}

namespace {

std::uint32_t long_side(std::uint32_t width, std::uint32_t height) { return std::max(width, height); }

bool thumbnail_sized(std::uint32_t width, std::uint32_t height) {
    std::uint32_t side = long_side(width, height);
    return side >= kThumbnailMin && side <= kThumbnailMax;
}

std::uint64_t area(std::uint32_t width, std::uint32_t height) {
    return static_cast<std::uint64_t>(width) * height;
}

bool is_fuji_header(std::span<const std::uint8_t> header, std::uint64_t file_size) {
    static constexpr char kMagic[] = "FUJIFILMCCD-RAW ";
    return file_size >= 92 && header.size() >= 92 && std::memcmp(header.data(), kMagic, 16) == 0;
}

std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The first FF D8 FF at or after `from` in `bytes`.
std::optional<std::size_t> find_start(std::span<const std::uint8_t> bytes, std::size_t from) {
    while (bytes.size() >= 3 && from <= bytes.size() - 3) {
        const auto* at = static_cast<const std::uint8_t*>(
            std::memchr(bytes.data() + from, 0xFF, bytes.size() - 2 - from));
        if (at == nullptr) return std::nullopt;
        auto i = static_cast<std::size_t>(at - bytes.data());
        if (bytes[i + 1] == 0xD8 && bytes[i + 2] == 0xFF) return i;
        from = i + 1;
    }
    return std::nullopt;
}

// Thumbnail mode's first try: a thumbnail-sized stream within the first 320 KiB.
std::optional<Image> fast_path(const char* path, int fd, std::uint64_t file_size) {
    auto size = std::min<std::uint64_t>(file_size, kFastPathWindow);
    auto window = region(fd, 0, size, file_size);
    if (!window) return std::nullopt;
    auto bytes = window->span();
    int hits = 0;
    for (std::size_t from = 0; hits < kFastPathHits; ++hits) {
        auto hit = find_start(bytes, from);
        if (!hit) break;
        from = *hit + 1;
        auto stream = jpeg(bytes.subspan(*hit));
        if (!stream || !thumbnail_sized(stream->width, stream->height) ||
            std::min(stream->width, stream->height) < kFastPathMinShort)
            continue;
        auto copy = Buffer::copy_of(bytes.subspan(*hit, static_cast<std::size_t>(stream->end)));
        if (!copy) return std::nullopt;
        std::uint32_t own = stream->orientation;
        bool needs_file = own == 0 || (own == 1 && stream->width > stream->height);
        std::uint32_t file = needs_file ? read_tiff_orientation(path) : 0;
        return Image{std::move(*copy), stream->width, stream->height,
                     display_orientation(own, file, stream->width, stream->height)};
    }
    return std::nullopt;
}

enum class ScanEnd {
    /// The scan covered its part of the file; the best is what it is.
    finished,
    /// A thumbnail-sized stream ended the search.
    accepted,
    /// A chunk or a window could not be read; the search gives nothing.
    read_error,
};

// The last resort: every FF D8 FF in the first 512 MiB, validated in place.
ScanEnd byte_scan(int fd, std::uint64_t file_size, Mode mode, std::uint32_t file_orientation,
                  std::optional<Image>& best) {
    const std::uint64_t covered = std::min(file_size, kScanCoverage);
    std::vector<std::uint8_t> chunk(kScanChunk);
    std::size_t chunk_size = 0;
    std::uint64_t chunk_at = 0;
    // Hits whose segment chains run through the same far bytes again and again (a crafted
    // file: every hit costs a walk to the end of the file) would read the file once per
    // hit. Validation reads every covered byte once plus one longest stream, and then the
    // scan ends with what it found.
    const std::uint64_t budget = covered + kLongestRead;
    FileWindow window(fd);

    std::uint64_t position = 0;
    while (covered >= 3 && position <= covered - 3) {
        if (position < chunk_at || position - chunk_at + 3 > chunk_size) {
            // Chunks follow each other with an overlap of 2 bytes, so that no FF D8 FF
            // across a boundary is missed; after a valid stream the next chunk starts
            // at its end, since the bytes it covered are never scanned.
            chunk_size = static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, covered - position));
            if (!kw::files::pread_exact(fd, chunk.data(), chunk_size, position)) return ScanEnd::read_error;
            chunk_at = position;
        }
        auto view = std::span<const std::uint8_t>(chunk).first(chunk_size);
        auto hit = find_start(view, static_cast<std::size_t>(position - chunk_at));
        if (!hit) {
            position = chunk_at + chunk_size - 2;
            continue;
        }
        std::uint64_t start = chunk_at + *hit;
        window.reset(start, std::min(covered - start, kLongestRead));
        auto stream = jpeg(window);
        if (window.failed()) return ScanEnd::read_error;
        if (!stream) {
            if (window.bytes_read() > budget) return ScanEnd::finished;
            position = start + 1;
            continue;
        }
        if (stream->width >= kScanMinWidth && stream->height >= kScanMinHeight) {
            bool at_once = mode == Mode::thumbnail && thumbnail_sized(stream->width, stream->height);
            if (at_once || embedded::select(best.has_value(), best ? best->width : 0, best ? best->height : 0,
                                            stream->width, stream->height, mode)) {
                if (auto bytes = region(fd, start, stream->end, file_size)) {
                    best = Image{std::move(*bytes), stream->width, stream->height,
                                 display_orientation(stream->orientation, file_orientation, stream->width,
                                                     stream->height)};
                    if (at_once) return ScanEnd::accepted;
                }
            }
        }
        if (window.bytes_read() > budget) return ScanEnd::finished;
        // Streams nested in this one (the EXIF thumbnail of a JPEG) are never examined.
        position = start + stream->end;
    }
    return ScanEnd::finished;
}

}  // namespace

namespace embedded {

void order(std::vector<Candidate>& candidates, Mode mode) {
    if (mode != Mode::thumbnail || candidates.size() <= 1) return;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.length < b.length; });
}

bool select(bool has_best, std::uint32_t best_width, std::uint32_t best_height, std::uint32_t width,
            std::uint32_t height, Mode mode) {
    if (!has_best) return true;
    if (mode == Mode::full || long_side(best_width, best_height) < kThumbnailMin)
        return area(width, height) > area(best_width, best_height);
    return area(width, height) < area(best_width, best_height) && long_side(width, height) >= kThumbnailMin;
}

}  // namespace embedded

std::optional<Image> preview_for_path(const char* path, Mode mode) {
    if (path == nullptr) return std::nullopt;
    // O_NONBLOCK keeps a FIFO that happens to carry a photo name from stalling the caller.
    kw::files::Fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || status.st_size < 0) return std::nullopt;
    const auto file_size = static_cast<std::uint64_t>(status.st_size);

    Buffer header;
    if (auto header_size = std::min<std::uint64_t>(file_size, kHeaderBytes); header_size > 0) {
        auto read = region(fd.get(), 0, header_size, file_size);
        if (!read) return std::nullopt;
        header = std::move(*read);
    }

    if (mode == Mode::thumbnail) {
        if (auto image = fast_path(path, fd.get(), file_size)) return image;
    }

    embedded::Walk walk = embedded::walk_tiff(fd.get(), header.span(), file_size);
    if (is_fuji_header(header.span(), file_size))
        walk.candidates.insert(walk.candidates.begin(), {be32(header.span(), 84), be32(header.span(), 88)});
    embedded::order(walk.candidates, mode);

    // A crafted directory chain can name most of the file as each of its 128 candidates:
    // candidates cost at most every byte of the file once plus one longest stream.
    std::uint64_t candidate_budget = file_size + kLongestRead;
    std::optional<Image> best;
    for (const auto& candidate : walk.candidates) {
        if (candidate.length > candidate_budget) continue;
        auto bytes = region(fd.get(), candidate.offset, candidate.length, file_size);
        if (!bytes) continue;
        candidate_budget -= candidate.length;
        auto stream = jpeg(bytes->span());
        if (!stream) continue;
        bytes->shrink(static_cast<std::size_t>(std::min(stream->end, candidate.length)));
        bool at_once = mode == Mode::thumbnail && thumbnail_sized(stream->width, stream->height);
        if (at_once || embedded::select(best.has_value(), best ? best->width : 0, best ? best->height : 0,
                                        stream->width, stream->height, mode)) {
            best = Image{std::move(*bytes), stream->width, stream->height,
                         display_orientation(stream->orientation, walk.orientation, stream->width,
                                             stream->height)};
            if (at_once) return best;
        }
    }

    std::uint32_t enough = mode == Mode::full ? kFullEnough : kThumbnailMin;
    if (best && long_side(best->width, best->height) >= enough) return best;

    switch (byte_scan(fd.get(), file_size, mode, walk.orientation, best)) {
    case ScanEnd::read_error: return std::nullopt;
    case ScanEnd::accepted:
    case ScanEnd::finished: break;
    }
    return best;
}

}  // namespace preview

namespace {

PreviewImage* to_record(std::optional<preview::Image> image) {
    if (!image) return nullptr;
    auto* record = static_cast<PreviewImage*>(std::malloc(sizeof(PreviewImage)));
    if (record == nullptr) return nullptr;
    record->length = image->bytes.size();
    record->bytes = image->bytes.release();
    record->width = image->width;
    record->height = image->height;
    record->orientation = image->orientation;
    return record;
}

PreviewImage* find(const char* path, preview::Mode mode) noexcept {
    try {
        return to_record(preview::preview_for_path(path, mode));
    } catch (...) {
        // Only allocation can throw here; an exhausted heap means no preview.
        return nullptr;
    }
}

}  // namespace

extern "C" PreviewImage* kw_preview(const char* path) { return find(path, preview::Mode::full); }

extern "C" PreviewImage* kw_thumbnail_preview(const char* path) {
    return find(path, preview::Mode::thumbnail);
}

extern "C" void kw_preview_free(PreviewImage* image) {
    if (image == nullptr) return;
    if (image->length != 0) std::free(image->bytes);
    std::free(image);
}

extern "C" size_t kw_thumbnail_workers(size_t cpus) { return cpus <= 2 ? 1 : cpus - 1; }
