#pragma once

// The floors of the export and gallery benchmarks: what any export of a camera JPEG has to
// do, without metadata, colour checks or any pass but three: TurboJPEG decodes the photo
// DCT-scaled to the smallest size at least as long as the output, the product's Lanczos-3
// scales it as opaque pixels, and the encoder writes it.

#include "bench/common/faulted_buffer.h"
#include "bench/common/jpeg_floor.h"
#include "platform/imaging/Resample.h"
#include "platform/imaging/WebPEncoder.h"

#include <QImage>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bench {

namespace detail {

// Reads the whole file into `buffer` (reused, grown when needed); its length, or -1.
inline long read_into(const std::string& path, FaultedBuffer& buffer, unsigned char*& data) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        return -1;
    }
    data = buffer.reserve(std::size_t(st.st_size));
    std::size_t have = 0;
    for (ssize_t n; data && have < std::size_t(st.st_size) &&
                    (n = ::read(fd, data + have, std::size_t(st.st_size) - have)) > 0;)
        have += std::size_t(n);
    ::close(fd);
    return data && have == std::size_t(st.st_size) ? long(have) : -1;
}

inline bool write_file(const std::string& path, const unsigned char* data, std::size_t length) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    for (ssize_t n; done < length && (n = ::write(fd, data + done, length - done)) > 0;) done += std::size_t(n);
    return ::close(fd) == 0 && done == length;
}

}  // namespace detail

// What one photo of a floor works in: the file's bytes, the decode, the codec handles and
// the encoded output. Kept in a process-wide pool and lent to one photo at a time, so that
// they outlive the rounds' threads: the product's own allocations come back warm from one
// round to the next, and the floor's must not be fresh pages every round either.
struct FloorWorkspace {
    FaultedBuffer file;
    FaultedBuffer decode;
    tjhandle decompressor = tjInitDecompress();
    tjhandle compressor = tjInitCompress();
    unsigned char* encoded = nullptr;
    unsigned long capacity = 0;
    ~FloorWorkspace() {
        tjFree(encoded);
        tjDestroy(compressor);
        tjDestroy(decompressor);
    }
};

class FloorLease {
public:
    FloorLease() {
        std::lock_guard lock(mutex());
        if (!pool().empty()) {
            held_ = std::move(pool().back());
            pool().pop_back();
        }
        if (!held_) held_ = std::make_unique<FloorWorkspace>();
    }
    ~FloorLease() {
        std::lock_guard lock(mutex());
        pool().push_back(std::move(held_));
    }
    FloorLease(const FloorLease&) = delete;
    FloorLease& operator=(const FloorLease&) = delete;
    FloorWorkspace& operator*() { return *held_; }
    FloorWorkspace* operator->() { return held_.get(); }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::unique_ptr<FloorWorkspace>>& pool() {
        static std::vector<std::unique_ptr<FloorWorkspace>> p;
        return p;
    }
    std::unique_ptr<FloorWorkspace> held_;
};


/// How a floor scales the decode to its output, as the product's road does.
enum class FloorScaling {
    /// The product's Lanczos-3, as the export scales.
    lanczos3,
    /// The product's area reduction, as thumbnails and the gallery previews reduce.
    area,
};

/// `source` decoded and scaled by `scaling` so that its long side is `edge` pixels, RGBX,
/// working in `space`; null when it cannot be read or decoded. The file's bytes and the decode go into
/// reused buffers, so that the floor pays for no fresh pages; only the scaled result is new,
/// as the product's is.
inline QImage floor_scaled(const std::string& source, int edge, FloorWorkspace& space,
                           FloorScaling scaling = FloorScaling::lanczos3) {
    unsigned char* data = nullptr;
    const long length = detail::read_into(source, space.file, data);
    if (length < 0) return {};
    tjhandle tj = space.decompressor;
    int w = 0, h = 0, sub = 0, cs = 0;
    if (tjDecompressHeader3(tj, data, static_cast<unsigned long>(length), &w, &h, &sub, &cs) != 0) return {};
    tjscalingfactor scale{1, 1};
    for (int denom : {8, 4, 2})
        if ((std::max(w, h) + denom - 1) / denom >= edge) {
            scale = {1, denom};
            break;
        }
    const int sw = TJSCALED(w, scale), sh = TJSCALED(h, scale);
    unsigned char* pixels = space.decode.reserve(std::size_t(sw) * std::size_t(sh) * 4);
    if (!pixels) return {};
    const int flags = scale.denom > 1 ? TJFLAG_FASTUPSAMPLE | TJFLAG_FASTDCT : 0;
    const int rc = tjDecompress2(tj, data, static_cast<unsigned long>(length), pixels, sw, sw * 4, sh, TJPF_RGBX, flags);
    if (rc != 0 && tjGetErrorCode(tj) != TJERR_WARNING) return {};
    const QImage decoded(pixels, sw, sh, sw * 4, QImage::Format_RGBX8888);
    const QSize target = kw::imaging::fitWithin(QSize(w, h), edge);
    if (target == decoded.size()) return decoded.copy();
    return scaling == FloorScaling::area ? kw::imaging::downscaleArea(decoded, target)
                                         : kw::imaging::resizeLanczos3(decoded, target);
}

/// The JPEG export floor for one photo: floor_scaled() to `edge`, TurboJPEG encode at
/// `quality` (as the product's writer calls it) into a buffer the thread reuses, written
/// into `target`. False on failure.
inline bool export_floor_jpeg(const std::string& source, const std::string& target, int edge = 2048,
                              int quality = 85) {
    FloorLease space;
    const QImage scaled = floor_scaled(source, edge, *space);
    if (scaled.isNull()) return false;
    const unsigned long needed = tjBufSize(scaled.width(), scaled.height(), TJSAMP_420);
    if (needed > space->capacity) {
        tjFree(space->encoded);
        space->encoded = tjAlloc(int(needed));
        space->capacity = space->encoded ? needed : 0;
    }
    unsigned long length = space->capacity;
    if (!space->encoded ||
        tjCompress2(space->compressor, scaled.constBits(), scaled.width(), static_cast<int>(scaled.bytesPerLine()),
                    scaled.height(), TJPF_RGBX, &space->encoded, &length, TJSAMP_420, quality, TJFLAG_NOREALLOC) != 0)
        return false;
    return detail::write_file(target, space->encoded, length);
}

/// The WebP floor for one photo: floor_scaled() to `edge` by `scaling`, then the product's
/// own call of libwebp at `quality` and `method` (the effort the product asks for), opaque,
/// into `target`. Every WebP the product makes goes through that call, so the floor encodes
/// with it too; it skips the colour conversion, the turn, the straight alpha pass, the
/// profile and metadata chunks and the hashes. False on failure.
inline bool export_floor_webp(const std::string& source, const std::string& target, int edge, int quality,
                              int method, FloorScaling scaling = FloorScaling::lanczos3) {
    FloorLease space;
    const QImage scaled = floor_scaled(source, edge, *space, scaling);
    if (scaled.isNull()) return false;
    auto encoded = kw::imaging::WebPLibrary::system().encode(
        scaled.constBits(), static_cast<unsigned>(scaled.width()), static_cast<unsigned>(scaled.height()),
        static_cast<unsigned>(scaled.bytesPerLine()), false, static_cast<float>(quality), false, method);
    if (!encoded || encoded->isEmpty()) return false;
    return detail::write_file(target, reinterpret_cast<const unsigned char*>(encoded->constData()),
                              std::size_t(encoded->size()));
}

}  // namespace bench
