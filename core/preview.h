#pragma once

// Finding the JPEG previews that cameras embed in RAW, TIFF and JPEG files. Everything
// here reads outside files: every offset and count taken from a file is checked before
// it is used, and no read ever leaves the bytes that were actually read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace preview {

/// Which preview a search is after.
enum class Mode {
    /// The largest preview (the viewer, printing, export).
    full,
    /// The smallest preview with a long side of 320 to 640 pixels, read from as little of
    /// the file as possible (the thumbnail grid).
    thumbnail,
};

inline constexpr std::size_t kHeaderBytes = 96;
inline constexpr std::size_t kFastPathWindow = 327'680;
inline constexpr int kFastPathHits = 32;
inline constexpr std::uint64_t kLongestRead = 67'108'864;
inline constexpr int kMaxDirectories = 64;
inline constexpr std::uint32_t kMaxDirectoryEntries = 4096;
inline constexpr std::uint32_t kMaxSubDirectories = 64;
inline constexpr std::uint64_t kMaxFramePixels = 120'000'000;
inline constexpr std::uint64_t kScanCoverage = 536'870'912;
inline constexpr std::size_t kScanChunk = 65'538;
inline constexpr std::size_t kStreamWindow = 65'536;
inline constexpr std::uint32_t kScanMinWidth = 256;
inline constexpr std::uint32_t kScanMinHeight = 128;
/// Long-side range of a thumbnail-sized preview, in pixels.
inline constexpr std::uint32_t kThumbnailMin = 320;
inline constexpr std::uint32_t kThumbnailMax = 640;
/// Shortest side the fast path accepts, in pixels.
inline constexpr std::uint32_t kFastPathMinShort = 120;
/// Long side from which full mode stops before the byte scan, in pixels.
inline constexpr std::uint32_t kFullEnough = 1600;

struct FreeDeleter {
    void operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }
};

/// Bytes on the C heap (malloc), so that a finished preview hands its storage to the
/// caller of the C interface without a copy.
class Buffer {
public:
    Buffer() = default;
    /// `size` uninitialised bytes; nothing when the allocation fails or `size` is 0.
    static std::optional<Buffer> allocate(std::size_t size);
    /// A copy of `bytes`; nothing when the allocation fails or `bytes` is empty.
    static std::optional<Buffer> copy_of(std::span<const std::uint8_t> bytes);

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
    /// Forgets the bytes after the first `size` (the storage stays as it is).
    void shrink(std::size_t size) {
        if (size < size_) size_ = size;
    }
    /// Gives the storage to the caller, who frees it with std::free.
    std::uint8_t* release() {
        size_ = 0;
        return data_.release();
    }

private:
    std::unique_ptr<std::uint8_t, FreeDeleter> data_;
    std::size_t size_ = 0;
};

/// A preview found in a file.
struct Image {
    Buffer bytes;                 ///< the JPEG stream, SOI to EOI inclusive
    std::uint32_t width = 0;      ///< from the frame header
    std::uint32_t height = 0;
    std::uint32_t orientation = 0;  ///< EXIF 1-8 to apply when displaying, 0 unknown
};

/// Finds the preview of `path` in `mode`. Nothing for a NULL path, a file that cannot be
/// opened, measured or read, and a file without a valid stream. Opens its own descriptor;
/// safe to call from any number of threads at once.
std::optional<Image> preview_for_path(const char* path, Mode mode);

/// Exactly `length` bytes of `fd` at `offset` (positioned read). Nothing when `length` is
/// 0 or above 64 MiB, when offset + length overflows or passes `file_size`, or when the
/// read fails or comes up short.
std::optional<Buffer> region(int fd, std::uint64_t offset, std::uint64_t length,
                             std::uint64_t file_size);

/// The input that JPEG validation reads through: a byte range in memory or a streaming
/// window over a file.
class JpegInput {
public:
    virtual ~JpegInput() = default;
    /// Number of bytes of input, counted from the candidate's first byte.
    virtual std::uint64_t length() const = 0;
    /// The contiguous bytes available from `position` (below length()) on: at least one,
    /// or none after a read failure.
    virtual std::span<const std::uint8_t> bytes_at(std::uint64_t position) = 0;
};

/// A byte range in memory as validation input.
class MemoryInput final : public JpegInput {
public:
    explicit MemoryInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t length() const override { return bytes_.size(); }
    std::span<const std::uint8_t> bytes_at(std::uint64_t position) override;

private:
    std::span<const std::uint8_t> bytes_;
};

/// The streaming input of the byte scan: a 65,536-byte window over `fd`, placed at the
/// position that is asked for whenever a read falls outside it. The window outlives
/// reset(), so hits that start inside bytes already read cost no new read. Not
/// thread-safe; one per scan, reused for each hit.
class FileWindow final : public JpegInput {
public:
    explicit FileWindow(int fd);
    /// Starts over at file offset `start` with `length` bytes of input (the caller keeps
    /// start + length within the file).
    void reset(std::uint64_t start, std::uint64_t length);
    std::uint64_t length() const override { return length_; }
    std::span<const std::uint8_t> bytes_at(std::uint64_t position) override;
    /// Whether a read of the file failed or came up short since the last reset().
    bool failed() const { return failed_; }
    /// Bytes read from the file since construction.
    std::uint64_t bytes_read() const { return bytes_read_; }

private:
    int fd_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t start_ = 0;
    std::uint64_t length_ = 0;
    std::uint64_t window_offset_ = 0;  // file offset of buffer_[0]
    std::size_t window_size_ = 0;
    std::uint64_t bytes_read_ = 0;
    bool failed_ = false;
};

/// A complete JPEG stream at the start of an input.
struct Jpeg {
    std::uint64_t end = 0;          ///< bytes up to and including the EOI marker
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t orientation = 0;  ///< the stream's own EXIF orientation, 0 when absent
};

/// Where a marker may start in entropy-coded data: the offset of the first FF byte that is
/// followed by neither 00 (a stuffed FF), FF (fill) nor a restart marker, or of an FF that
/// is the last byte (whose successor is not in view); `bytes.size()` when there is none.
std::size_t marker_candidate(std::span<const std::uint8_t> bytes);

/// Validates a baseline, extended or progressive JPEG stream at the start of `input`,
/// walking markers only (never decoding). Nothing when it is not a complete stream.
std::optional<Jpeg> jpeg(JpegInput& input);
std::optional<Jpeg> jpeg(std::span<const std::uint8_t> bytes);

/// The orientation (1-8) of the first directory of TIFF data in memory; nothing when the
/// data holds none.
std::optional<std::uint32_t> orientation(std::span<const std::uint8_t> tiff);

/// The orientation (1-8) of the first directory of the TIFF-based file at `path`, which
/// it opens for itself; 0 when there is none.
std::uint32_t read_tiff_orientation(const char* path);

/// The orientation to display a stream with, from its own orientation `own`, the file's
/// orientation `file` and the stream's size.
std::uint32_t display_orientation(std::uint32_t own, std::uint32_t file, std::uint32_t width,
                                  std::uint32_t height);

namespace embedded {

/// A byte range of the file that may hold a JPEG stream, found from the file's structure.
struct Candidate {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const Candidate&) const = default;
};

/// What the TIFF directory walk found.
struct Walk {
    std::vector<Candidate> candidates;  ///< in order of discovery
    std::uint32_t orientation = 0;      ///< first Orientation tag met, 0 when none or out of range
};

/// Walks the TIFF directories of the file behind `fd` (of `file_size` bytes), whose
/// first bytes are `header`: the main chain first, then SubIFDs and Exif directories, at
/// most 64 directories. Nothing is found when the header is not a TIFF header.
Walk walk_tiff(int fd, std::span<const std::uint8_t> header, std::uint64_t file_size);

/// Puts `candidates` in reading order: shortest first in thumbnail mode, order of
/// discovery in full mode.
void order(std::vector<Candidate>& candidates, Mode mode);

/// The selection rule: whether a valid stream of `width` x `height` replaces the best so
/// far (of `best_width` x `best_height`; `has_best` false when there is none).
bool select(bool has_best, std::uint32_t best_width, std::uint32_t best_height,
            std::uint32_t width, std::uint32_t height, Mode mode);

}  // namespace embedded

}  // namespace preview
