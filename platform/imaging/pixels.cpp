#include "platform/imaging/decoder.h"

#include <QColorSpace>

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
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

// Bitmaps from this size on get a mapping of their own with transparent huge pages: a
// fresh 24-megapixel bitmap otherwise costs some 23,000 page faults (about 40 ms) before
// the decoder's first row lands, against some 50 with 2 MiB pages.
constexpr qsizetype kHugePageBytes = qsizetype(8) << 20;
constexpr std::size_t kHugePage = std::size_t(2) << 20;

struct MappingHeader {
    std::size_t length;  // of the whole mapping, which begins with this header
};

// Mappings of bitmaps that were released lately, kept with their pages: the viewer decodes
// one full-size photo after the other, and a new bitmap in memory the process already
// holds spares the kernel zeroing some 100 MB of fresh pages for every photo (a sixth of a
// decode's time). At most two, of at most 256 MiB together; a bitmap takes a kept mapping
// only when it would use at least three quarters of it.
class MappingPool {
public:
    MappingHeader* take(std::size_t length) {
        std::lock_guard lock(mutex_);
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if ((*it)->length >= length && (*it)->length / 4 * 3 <= length &&
                (best == kept_.end() || (*it)->length < (*best)->length))
                best = it;
        if (best == kept_.end()) return nullptr;
        MappingHeader* mapping = *best;
        kept_.erase(best);
        bytes_ -= mapping->length;
        return mapping;
    }

    void give(MappingHeader* mapping) {
        std::vector<MappingHeader*> released;
        {
            std::lock_guard lock(mutex_);
            if (mapping->length > kMaxBytes) {
                released.push_back(mapping);
            } else {
                kept_.push_back(mapping);
                bytes_ += mapping->length;
                while (kept_.size() > kMaxKept || bytes_ > kMaxBytes) {
                    released.push_back(kept_.front());
                    bytes_ -= kept_.front()->length;
                    kept_.erase(kept_.begin());
                }
            }
        }
        for (MappingHeader* gone : released) ::munmap(gone, gone->length);
    }

private:
    static constexpr std::size_t kMaxKept = 2;
    static constexpr std::size_t kMaxBytes = std::size_t(256) << 20;
    std::mutex mutex_;
    std::vector<MappingHeader*> kept_;  // oldest first
    std::size_t bytes_ = 0;
};

// Never destroyed: bitmaps may be released while the process exits.
MappingPool& mapping_pool() {
    static auto* pool = new MappingPool;
    return *pool;
}

void unmapPixels(void* info) { mapping_pool().give(static_cast<MappingHeader*>(info)); }

}  // namespace

QImage newImage(int width, int height, QImage::Format format) {
    if (width <= 0 || height <= 0) return {};
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // QImage's own row length: whole 32-bit words.
    const qsizetype bytesPerLine = ((qsizetype(width) * depth + 31) >> 5) << 2;
    qsizetype bytes = 0;
    if (depth <= 0 || __builtin_mul_overflow(bytesPerLine, qsizetype(height), &bytes) ||
        bytes < kHugePageBytes)
        return QImage(width, height, format);
    // The pixels start at the first 2 MiB boundary after the header.
    const std::size_t length = static_cast<std::size_t>(bytes) + kHugePage + sizeof(MappingHeader);
    MappingHeader* header = mapping_pool().take(length);
    const bool reused = header != nullptr;
    if (!reused) {
        void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return QImage(width, height, format);
        header = static_cast<MappingHeader*>(base);
        header->length = length;
    }
    const auto start = (reinterpret_cast<std::uintptr_t>(header) + sizeof(MappingHeader) + kHugePage - 1) &
                       ~std::uintptr_t(kHugePage - 1);
    // Only the pixels: the header's page stays small. A hint; without THP pages stay small.
    if (!reused) ::madvise(reinterpret_cast<void*>(start), static_cast<std::size_t>(bytes), MADV_HUGEPAGE);
    QImage image(reinterpret_cast<uchar*>(start), width, height, bytesPerLine, format, unmapPixels, header);
    if (image.isNull()) ::munmap(header, header->length);
    return image;
}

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
