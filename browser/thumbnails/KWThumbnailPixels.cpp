/*
 * Recycles pixel buffers between images. KWNewThumbnailPixels takes a block from a process-wide
 * pool, or from the heap when none fits, and wraps it in a QImage whose cleanup hook carries a
 * Lease. When the last copy of the image goes, the hook returns the block to the pool, which frees
 * it if its idle limit would be passed. A mutex guards the idle list and its byte count, so images
 * may be released on any thread.
 */
#include "browser/thumbnails/KWThumbnailPixels.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr std::size_t kAlignment = 64;
constexpr std::size_t kGranule = 64 * 1024;
// Enough for the thumbnails that finish while others are being evicted; more would only
// hold memory the store has already given up.
constexpr std::size_t kIdleLimit = 48 * 1024 * 1024;

struct Block {
    std::size_t capacity;
    void* memory;
};

class Pool {
public:
    void* take(std::size_t bytes, std::size_t& capacity) {
        {
            std::lock_guard lock(mutex_);
            // The most recently returned first: its pages are the likeliest to be in cache.
            for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
                // Wastes at most a quarter of the request: for 1,000,000 bytes a block of
                // 1,245,184 fits, one of 1,310,720 does not.
                if (it->capacity < bytes || it->capacity - bytes > bytes / 4) continue;
                Block block = *it;
                // A reverse iterator's base() lies one element further on, hence the std::next.
                idle_.erase(std::next(it).base());
                idleBytes_ -= block.capacity;
                capacity = block.capacity;
                return block.memory;
            }
        }
        // Whole granules make blocks of similar sizes interchangeable and satisfy aligned_alloc,
        // which wants a multiple of the alignment.
        capacity = (bytes + kGranule - 1) / kGranule * kGranule;
        return std::aligned_alloc(kAlignment, capacity);
    }

    void give(void* memory, std::size_t capacity) {
        {
            std::lock_guard lock(mutex_);
            if (idleBytes_ + capacity <= kIdleLimit) {
                idle_.push_back({capacity, memory});
                idleBytes_ += capacity;
                return;
            }
        }
        std::free(memory);
    }

    std::size_t idleBytes() {
        std::lock_guard lock(mutex_);
        return idleBytes_;
    }

private:
    std::mutex mutex_;
    std::vector<Block> idle_;
    std::size_t idleBytes_ = 0;
};

// Never destroyed: images may be released by threads still running at exit.
Pool& pool() {
    static Pool* made = new Pool;
    return *made;
}

struct Lease {
    void* memory;
    std::size_t capacity;
};

void give_back(void* info) {
    auto* lease = static_cast<Lease*>(info);
    pool().give(lease->memory, lease->capacity);
    delete lease;
}

}  // namespace

QImage KWNewThumbnailPixels(int width, int height, QImage::Format format) {
    if (width < 1 || height < 1 || format == QImage::Format_Invalid) return {};
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // The line length below counts whole bytes per pixel.
    if (depth % 8 != 0) return QImage(width, height, format);
    // Rounds up to four bytes: 101 pixels of 3 bytes take 304, not 303.
    const std::size_t line = (std::size_t(width) * std::size_t(depth / 8) + 3) / 4 * 4;
    const std::size_t bytes = line * std::size_t(height);
    std::size_t capacity = 0;
    void* memory = pool().take(bytes, capacity);
    if (!memory) return {};
    auto* lease = new (std::nothrow) Lease{memory, capacity};
    if (!lease) {
        std::free(memory);
        return {};
    }
    QImage image(static_cast<uchar*>(memory), width, height, static_cast<qsizetype>(line), format, give_back, lease);
    // A null image did not take over the hook, so the lease is returned here.
    if (image.isNull()) give_back(lease);
    return image;
}

std::size_t KWIdleThumbnailPixelBytes() { return pool().idleBytes(); }
