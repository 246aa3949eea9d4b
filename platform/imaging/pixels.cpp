#include "platform/imaging/decoder.h"

#include "platform/imaging/Concurrency.h"
#include "platform/imaging/parallel.h"

#include <QColorSpace>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kw::imaging::detail {

kw::Status checkPixelLimit(std::uint64_t width, std::uint64_t height,
                           unsigned long long maxPixels) {
    if (width == 0 || height == 0) return imageError(ImageError::Corrupt, "zero size");
    if (width > kMaxSide || height > kMaxSide) return imageError(ImageError::TooLarge);
    // Both sides are below 2^18, so the product fits in 64 bits.
    if (width * height > maxPixels) return imageError(ImageError::TooLarge);
    return {};
}

namespace {

// Bitmaps from this size on get a mapping of their own, kept when released and faulted in
// ahead of the decoder. Its pages stay small: asking for transparent huge pages made a new
// process's first 24-megapixel bitmap cost 200-310 ms where the kernel had to find fresh
// 2 MiB blocks, against 100-145 ms with small pages faulted in beside the decoder.
constexpr qsizetype kMappedBytes = qsizetype(8) << 20;
constexpr std::size_t kFaultPiece = std::size_t(2) << 20;

std::size_t page_bytes() {
    static const std::size_t bytes = [] {
        const long size = ::sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<std::size_t>(size) : std::size_t(4096);
    }();
    return bytes;
}

// Bitmaps from this size up to kMappedBytes come from the heap but are kept like mapped
// ones: a folder of thumbnails larger than the browser's memory budget evicts one for
// every one it decodes, and handing the evicted one's memory on spares the kernel zeroing
// a fresh megabyte, which costs more than decoding the thumbnail.
constexpr qsizetype kKeptBytes = qsizetype(256) << 10;
// Heap blocks are whole pages: the store keeps some 700 thumbnails in them, and rounding to
// 64 KiB made each about 2 % larger than its pixels.
constexpr std::size_t kHeapGranule = std::size_t(4) << 10;
constexpr std::size_t kHeaderBytes = 64;  // keeps heap pixels 64-byte aligned

// At the start of every kept block, mapped or from the heap.
struct BlockHeader {
    std::size_t length;  // of the whole block, header included
    bool mapped;
};

// Whether a kept block of `kept` bytes may serve a bitmap of `length`.
bool serves(std::size_t kept, std::size_t length) { return kept >= length && kept / 4 * 3 <= length; }

// Fresh mappings whose pages a pool thread faults in ahead of the decoder filling them,
// 2 MiB at a time from the first row on: the kernel zeroing a fresh full-size bitmap took
// a sixth of a decode, and this way it runs beside the decoder's work instead of inside
// it. Faulting in is harmless to pages already written, so a bitmap may be filled, even
// given back and lent again, while it goes on; only unmapping waits for it to stop.
class Prefaulting {
public:
    void start(BlockHeader* block, std::uintptr_t begin, std::size_t bytes) {
        if (concurrency() <= 1 || !supported_.load(std::memory_order_relaxed)) return;
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        detail::PoolTask task([this, stopped, begin, bytes] { faultIn(*stopped, begin, bytes); });
        std::lock_guard lock(mutex_);
        jobs_.push_back({block, std::move(stopped), std::move(task)});
    }

    // Before `block` is unmapped: a job under way ends after the piece it is faulting in,
    // and one not yet begun (which the wait then runs) ends at once.
    void stop(BlockHeader* block) {
        std::optional<Job> job;
        {
            std::lock_guard lock(mutex_);
            const auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& kept) { return kept.block == block; });
            if (it == jobs_.end()) return;
            job = std::move(*it);
            jobs_.erase(it);
        }
        job->stopped->store(true, std::memory_order_relaxed);
        job->task.wait();
    }

private:
    struct Job {
        BlockHeader* block;
        std::shared_ptr<std::atomic<bool>> stopped;
        detail::PoolTask task;
    };

    void faultIn(const std::atomic<bool>& stopped, std::uintptr_t begin, std::size_t bytes) {
        for (std::size_t at = 0; at < bytes && !stopped.load(std::memory_order_relaxed); at += kFaultPiece) {
            if (::madvise(reinterpret_cast<void*>(begin + at), std::min(kFaultPiece, bytes - at), MADV_POPULATE_WRITE) !=
                    0 &&
                errno == EINVAL) {
                supported_.store(false, std::memory_order_relaxed);  // a kernel before 5.14
                return;
            }
        }
    }

    std::mutex mutex_;
    std::vector<Job> jobs_;  // one for every mapping made since it was last unmapped
    std::atomic<bool> supported_{true};
};

Prefaulting& prefaulting() {
    static auto* jobs = new Prefaulting;  // never destroyed, like the pools
    return *jobs;
}

void release_block(BlockHeader* block) {
    if (block->mapped) {
        prefaulting().stop(block);
        ::munmap(block, block->length);
    } else {
        std::free(block);
    }
}

// Blocks of bitmaps that were released lately, kept with their pages: the viewer decodes
// one full-size photo after the other, and a new bitmap in memory the process already
// holds spares the kernel zeroing some 100 MB of fresh pages for every photo (a sixth of a
// decode's time); the browser does the same with thumbnails. A bitmap takes a kept block
// only when it would use at least three quarters of it.
class BlockPool {
public:
    enum class Evicts { OldestFirst, SmallestFirst };

    BlockPool(std::size_t maxKept, std::size_t maxBytes, Evicts evicts)
        : maxKept_(maxKept), maxBytes_(maxBytes), evicts_(evicts) {}

    BlockHeader* take(std::size_t length) {
        std::lock_guard lock(mutex_);
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (serves((*it)->length, length) && (best == kept_.end() || (*it)->length < (*best)->length))
                best = it;
        if (best == kept_.end()) return nullptr;
        BlockHeader* block = *best;
        kept_.erase(best);
        bytes_ -= block->length;
        return block;
    }

    void give(BlockHeader* block) {
        std::vector<BlockHeader*> released;
        {
            std::lock_guard lock(mutex_);
            if (block->length > maxBytes_) {
                released.push_back(block);
            } else {
                kept_.push_back(block);
                bytes_ += block->length;
                while (kept_.size() > maxKept_ || bytes_ > maxBytes_) {
                    auto gone = kept_.begin();
                    if (evicts_ == Evicts::SmallestFirst)
                        for (auto it = kept_.begin(); it != kept_.end(); ++it)
                            if ((*it)->length < (*gone)->length) gone = it;
                    released.push_back(*gone);
                    bytes_ -= (*gone)->length;
                    kept_.erase(gone);
                }
            }
        }
        for (BlockHeader* gone : released) release_block(gone);
    }

    std::size_t keptBytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    const std::size_t maxKept_;
    const std::size_t maxBytes_;
    const Evicts evicts_;
    std::mutex mutex_;
    std::vector<BlockHeader*> kept_;  // oldest first
    std::size_t bytes_ = 0;
};

// Never destroyed: bitmaps may be released while the process exits.
//
// Full-size bitmaps: at most four, of at most 256 MiB together (two 24-megapixel photos,
// or one beside the smaller previews some cameras embed). The smallest goes first: it is
// the cheapest to fault in again, and a larger one also serves bitmaps down to three
// quarters of its size. Going by age instead, a folder that mixes small previews with
// full-size photos lets every small one push out a full-size block the next photo needed.
//
// Thumbnail-sized ones: a few dozen, the oldest going first. Kept by size instead, the
// larger bitmaps a first visit decodes on the way to its thumbnails would stay for good
// and every thumbnail evicted later would be the one let go, so that each one decoded on
// the next visit faulted in fresh memory.
BlockPool& mapped_pool() {
    static auto* pool = new BlockPool(4, std::size_t(256) << 20, BlockPool::Evicts::SmallestFirst);
    return *pool;
}
BlockPool& heap_pool() {
    static auto* pool = new BlockPool(48, std::size_t(48) << 20, BlockPool::Evicts::OldestFirst);
    return *pool;
}

void give_back(void* info) {
    auto* block = static_cast<BlockHeader*>(info);
    (block->mapped ? mapped_pool() : heap_pool()).give(block);
}

QImage heap_image(int width, int height, qsizetype bytesPerLine, qsizetype bytes, QImage::Format format) {
    const std::size_t length =
        (static_cast<std::size_t>(bytes) + kHeaderBytes + kHeapGranule - 1) / kHeapGranule * kHeapGranule;
    BlockHeader* block = heap_pool().take(length);
    if (!block) {
        block = static_cast<BlockHeader*>(std::aligned_alloc(kHeaderBytes, length));
        if (!block) return {};
        block->length = length;
        block->mapped = false;
    }
    uchar* pixels = reinterpret_cast<uchar*>(block) + kHeaderBytes;
    QImage image(pixels, width, height, bytesPerLine, format, give_back, block);
    if (image.isNull()) release_block(block);
    return image;
}

}  // namespace

QImage newImage(int width, int height, QImage::Format format) {
    if (width <= 0 || height <= 0) return {};
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // QImage's own row length: whole 32-bit words.
    const qsizetype bytesPerLine = ((qsizetype(width) * depth + 31) >> 5) << 2;
    qsizetype bytes = 0;
    if (depth <= 0 || __builtin_mul_overflow(bytesPerLine, qsizetype(height), &bytes) || bytes < kKeptBytes)
        return QImage(width, height, format);
    if (bytes < kMappedBytes) return heap_image(width, height, bytesPerLine, bytes, format);
    // The pixels start on the page after the header.
    const std::size_t length = static_cast<std::size_t>(bytes) + page_bytes();
    BlockHeader* header = mapped_pool().take(length);
    const bool reused = header != nullptr;
    if (!reused) {
        void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return QImage(width, height, format);
        header = static_cast<BlockHeader*>(base);
        header->length = length;
        header->mapped = true;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(header) + page_bytes();
    if (!reused) prefaulting().start(header, start, static_cast<std::size_t>(bytes));
    QImage image(reinterpret_cast<uchar*>(start), width, height, bytesPerLine, format, give_back, header);
    if (image.isNull()) release_block(header);
    return image;
}

std::size_t keptBitmapBytes() { return mapped_pool().keptBytes() + heap_pool().keptBytes(); }

}  // namespace kw::imaging::detail

namespace kw::imaging {

QImage newBitmap(int width, int height, QImage::Format format) { return detail::newImage(width, height, format); }

std::size_t keptBitmapBytes() { return detail::keptBitmapBytes(); }

QImage convertedPixels(const QImage& image, QImage::Format format) {
    if (image.format() != QImage::Format_RGBA64 || format != QImage::Format_RGBA64_Premultiplied)
        return image.convertToFormat(format);
    QImage out = detail::newImage(image.width(), image.height(), format);
    if (out.isNull()) return out;
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const quint16*>(image.constScanLine(y));
        auto* to = reinterpret_cast<quint16*>(out.scanLine(y));
        for (int x = 0; x < image.width(); ++x, in += 4, to += 4) {
            const std::uint32_t alpha = in[3];
            for (int c = 0; c < 3; ++c) to[c] = static_cast<quint16>((in[c] * alpha + 32767) / 65535);
            to[3] = static_cast<quint16>(alpha);
        }
    }
    out.setColorSpace(image.colorSpace());
    return out;
}

}  // namespace kw::imaging

namespace kw::imaging::detail {

kw::Result<QImage> allocateImage(int width, int height, QImage::Format format,
                                 unsigned long long maxPixels) {
    if (width <= 0 || height <= 0) return imageError(ImageError::Corrupt, "zero size");
    if (auto status = checkPixelLimit(static_cast<std::uint64_t>(width),
                                      static_cast<std::uint64_t>(height), maxPixels);
        !status) {
        return status.take_error();
    }
    QImage image = newImage(width, height, format);
    if (image.isNull()) return imageError(ImageError::TooLarge, "out of memory");
    return image;
}

std::optional<std::uint64_t> checkedAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::optional<std::uint64_t> checkedMul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

QImage floatToRgba64(const QImage& image) {
    QImage out(image.size(), QImage::Format_RGBA64);
    if (out.isNull()) return out;
    for (int y = 0; y < image.height(); ++y) {
        const float* src = reinterpret_cast<const float*>(image.constScanLine(y));
        auto* dst = reinterpret_cast<std::uint16_t*>(out.scanLine(y));
        for (int i = 0; i < image.width() * 4; ++i) {
            float v = src[i];
            if (!(v >= 0.0f)) v = 0.0f;  // NaN and negatives
            if (v > 1.0f) v = 1.0f;
            dst[i] = static_cast<std::uint16_t>(std::lround(v * 65535.0f));
        }
    }
    out.setColorSpace(image.colorSpace());
    return out;
}

}  // namespace kw::imaging::detail
