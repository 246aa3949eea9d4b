// Validation of JPEG streams by their markers, over bytes in memory or a file window.

#include "core/preview.h"

#include "core/jpeg_markers.h"
#include "platform/foundation/files.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace preview {

std::span<const std::uint8_t> MemoryInput::bytes_at(std::uint64_t position) {
    if (position >= bytes_.size()) return {};
    return bytes_.subspan(static_cast<std::size_t>(position));
}

FileWindow::FileWindow(int fd) : fd_(fd), buffer_(kStreamWindow) {}

void FileWindow::reset(std::uint64_t start, std::uint64_t length) {
    // The window keeps its bytes: they are the file's bytes at window_offset_, whatever
    // the input they were read for.
    start_ = start;
    length_ = length;
    failed_ = false;
}

std::span<const std::uint8_t> FileWindow::bytes_at(std::uint64_t position) {
    if (failed_ || position >= length_) return {};
    // start_ + length_ lies within the file (the caller's promise), so the sum below
    // cannot wrap; checked anyway because a wrap would read the wrong bytes.
    if (start_ > UINT64_MAX - position) {
        failed_ = true;
        return {};
    }
    const std::uint64_t offset = start_ + position;
    if (offset >= window_offset_ && offset - window_offset_ < window_size_) {
        auto skip = static_cast<std::size_t>(offset - window_offset_);
        // Never more than this input's length, although the window may hold more.
        auto size = static_cast<std::size_t>(std::min<std::uint64_t>(window_size_ - skip, length_ - position));
        return std::span<const std::uint8_t>(buffer_).subspan(skip, size);
    }
    auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamWindow, length_ - position));
    if (!kw::files::pread_exact(fd_, buffer_.data(), size, offset)) {
        failed_ = true;
        window_size_ = 0;
        return {};
    }
    bytes_read_ += size;
    window_offset_ = offset;
    window_size_ = size;
    return std::span<const std::uint8_t>(buffer_).first(size);
}

namespace {

// A cursor over a JpegInput that keeps the span last handed out, so that the
// byte-by-byte walk costs one virtual call per window rather than per byte.
class Reader {
public:
    explicit Reader(JpegInput& input)
        : input_(input), limit_(std::min(input.length(), kLongestRead)) {}

    std::uint64_t limit() const { return limit_; }

    std::optional<std::uint8_t> byte(std::uint64_t position) {
        if (!load(position)) return std::nullopt;
        return current_[static_cast<std::size_t>(position - current_at_)];
    }

    std::optional<std::uint16_t> be16(std::uint64_t position) {
        auto high = byte(position);
        if (!high) return std::nullopt;
        auto low = byte(position + 1);
        if (!low) return std::nullopt;
        return static_cast<std::uint16_t>(*high << 8 | *low);
    }

    /// The first marker_candidate() at or after `position` below the limit: every FF
    /// before it is stuffing, fill or a restart marker.
    std::optional<std::uint64_t> find_marker_candidate(std::uint64_t position) {
        while (load(position)) {
            auto skip = static_cast<std::size_t>(position - current_at_);
            const auto from = current_.subspan(skip);
            const std::size_t at = marker_candidate(from);
            if (at < from.size()) return position + at;
            position += from.size();
        }
        return std::nullopt;
    }

    /// `size` bytes from `position`, viewed in place when they lie in one span and
    /// copied into `scratch` otherwise; nothing when they pass the limit.
    std::optional<std::span<const std::uint8_t>> bytes(std::uint64_t position, std::size_t size,
                                                       std::vector<std::uint8_t>& scratch) {
        if (size == 0) return std::span<const std::uint8_t>();
        if (position >= limit_ || size > limit_ - position) return std::nullopt;
        if (!load(position)) return std::nullopt;
        auto skip = static_cast<std::size_t>(position - current_at_);
        if (current_.size() - skip >= size) return current_.subspan(skip, size);
        scratch.clear();
        scratch.reserve(size);
        while (scratch.size() < size) {
            std::uint64_t at = position + scratch.size();
            if (!load(at)) return std::nullopt;
            auto from = current_.subspan(static_cast<std::size_t>(at - current_at_));
            std::size_t take = std::min(from.size(), size - scratch.size());
            scratch.insert(scratch.end(), from.begin(), from.begin() + static_cast<std::ptrdiff_t>(take));
        }
        return std::span<const std::uint8_t>(scratch);
    }

private:
    // Makes current_ cover `position`; false past the limit or on a read failure.
    bool load(std::uint64_t position) {
        if (position >= limit_) return false;
        if (position >= current_at_ && position - current_at_ < current_.size()) return true;
        auto view = input_.bytes_at(position);
        if (view.empty()) return false;
        if (view.size() > limit_ - position)
            view = view.first(static_cast<std::size_t>(limit_ - position));
        current_ = view;
        current_at_ = position;
        return true;
    }

    JpegInput& input_;
    std::uint64_t limit_;
    std::span<const std::uint8_t> current_;
    std::uint64_t current_at_ = 0;
};

// The marker step's view of a Reader: the byte at `at`, then the next.
struct ReaderCursor {
    Reader& reader;
    std::uint64_t at;

    std::uint64_t position() const { return at; }
    bool next(std::uint8_t& byte) {
        const auto value = reader.byte(at);
        if (!value) return false;
        byte = *value;
        ++at;
        return true;
    }
};

bool is_rst(std::uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

bool is_rejected_frame(std::uint8_t code) {
    // Lossless, hierarchical and arithmetic frames: the raw data of many RAW formats is
    // a lossless JPEG, which must never pass for a preview.
    return code == 0xC3 || (code >= 0xC5 && code <= 0xC7) || (code >= 0xC9 && code <= 0xCB) ||
           (code >= 0xCD && code <= 0xCF);
}

// Passes the entropy-coded data that starts at `position`; the position of the marker
// that ends it, or nothing when the data runs into the limit.
std::optional<std::uint64_t> pass_scan_data(Reader& reader, std::uint64_t position) {
    for (;;) {
        // Usually the marker itself; an FF at the end of the bytes in view is decided here.
        auto ff = reader.find_marker_candidate(position);
        if (!ff) return std::nullopt;
        auto next = reader.byte(*ff + 1);
        if (!next) return std::nullopt;
        if (*next == 0x00 || is_rst(*next)) {
            position = *ff + 2;
        } else if (*next == 0xFF) {
            position = *ff + 1;
        } else {
            return *ff;
        }
    }
}

}  // namespace

std::size_t marker_candidate(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: entropy-coded data holds an FF about every 256 bytes, nearly
    // all of them stuffed, and stopping at each one cost more than reading the file.
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i zero = _mm_setzero_si128();
    const __m128i restartMask = _mm_set1_epi8(static_cast<char>(0xF8));
    const __m128i restart = _mm_set1_epi8(static_cast<char>(0xD0));
    for (; i + 17 <= n; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int isFF = _mm_movemask_epi8(_mm_cmpeq_epi8(here, ff));
        if (isFF == 0) continue;
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        const __m128i benign = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(after, zero), _mm_cmpeq_epi8(after, ff)),
                                            _mm_cmpeq_epi8(_mm_and_si128(after, restartMask), restart));
        const int hit = isFF & ~_mm_movemask_epi8(benign);
        if (hit != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hit)));
    }
#endif
    for (; i < n; ++i) {
        if (p[i] != 0xFF) continue;
        if (i + 1 == n) return i;
        const std::uint8_t code = p[i + 1];
        if (code != 0x00 && code != 0xFF && !is_rst(code)) return i;
    }
    return n;
}

std::optional<Jpeg> jpeg(JpegInput& input) {
    Reader reader(input);
    const std::uint64_t limit = reader.limit();
    if (limit <= 2) return std::nullopt;
    if (reader.byte(0) != 0xFF || reader.byte(1) != 0xD8) return std::nullopt;

    Jpeg result;
    bool scan_passed = false;
    std::vector<std::uint8_t> scratch;
    std::uint64_t position = 2;
    for (;;) {
        ReaderCursor cursor{reader, position};
        const auto code = jpeg_markers::read_marker(cursor, jpeg_markers::StrayBytes::EndWalk);
        if (!code) return std::nullopt;
        const std::uint64_t p = cursor.at - 1;  // the position of the marker code

        std::uint64_t next = 0;
        if (*code == 0x00 || *code == 0xD8) {
            return std::nullopt;
        } else if (jpeg_markers::has_no_length(*code)) {
            next = p + 1;
        } else if (*code == 0xD9) {
            if (!scan_passed || result.width == 0 || result.height == 0) return std::nullopt;
            result.end = p + 1;
            return result;
        } else {
            auto length = reader.be16(p + 1);
            if (!length || *length < 2) return std::nullopt;
            // p < limit <= 64 MiB, so p + 1 + length cannot wrap.
            std::uint64_t segment_end = p + 1 + *length;
            if (segment_end > limit) return std::nullopt;
            next = segment_end;

            if (*code == 0xC0 || *code == 0xC1 || *code == 0xC2) {
                if (*length < 8) return std::nullopt;
                auto frame = reader.bytes(p + 3, 6, scratch);
                if (!frame) return std::nullopt;
                const auto& f = *frame;
                if (f[0] != 8) return std::nullopt;
                if (f[5] != 1 && f[5] != 3 && f[5] != 4) return std::nullopt;
                std::uint32_t height = static_cast<std::uint32_t>(f[1] << 8 | f[2]);
                std::uint32_t width = static_cast<std::uint32_t>(f[3] << 8 | f[4]);
                if (static_cast<std::uint64_t>(width) * height > kMaxFramePixels) return std::nullopt;
                result.width = width;
                result.height = height;
            } else if (is_rejected_frame(*code)) {
                return std::nullopt;
            } else if (*code == 0xE1 && *length > 7) {
                static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
                auto signature = reader.bytes(p + 3, 6, scratch);
                if (!signature) return std::nullopt;
                if (std::equal(signature->begin(), signature->end(), kExif)) {
                    auto tiff = reader.bytes(p + 9, *length - 8u, scratch);
                    if (!tiff) return std::nullopt;
                    result.orientation = orientation(*tiff).value_or(0);
                }
            } else if (*code == 0xDA) {
                auto marker = pass_scan_data(reader, segment_end);
                if (!marker) return std::nullopt;
                scan_passed = true;
                next = *marker;
            }
        }
        if (next >= limit) return std::nullopt;
        position = next;
    }
}

std::optional<Jpeg> jpeg(std::span<const std::uint8_t> bytes) {
    MemoryInput input(bytes);
    return jpeg(input);
}

}  // namespace preview
