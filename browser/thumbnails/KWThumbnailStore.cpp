#include "browser/thumbnails/KWThumbnailStore.h"

#include "cache/KWCopyStamp.h"
#include "cache/KWFolderCache.h"
#include "core/photo_rules.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/unicode.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/ImageSource.h"
#include "viewer/KWImageSlots.h"

#include <QByteArray>
#include <QColorSpace>

#include <libdeflate.h>
#include <malloc.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>
#include <limits>
#include <unistd.h>

namespace {

using nlohmann::json;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kGiB = 1024 * kMiB;

std::size_t cost_of(const KWThumbnailImage& image) {
    if (!image) return 0;
    return static_cast<std::size_t>(image->bytesPerLine()) * static_cast<std::size_t>(image->height());
}

// Where new thumbnails become PNG: a few threads beside the decoders, since one thread
// cannot encode as fast as the browser decodes. Never destroyed, like the queues of the
// saves that wait for it.
kw::OperationQueue& thumbnail_encoding() {
    static auto* queue = new kw::OperationQueue(
        static_cast<int>(std::max<std::size_t>(2, KWImageWorkerCount() / 4)), kw::QualityOfService::utility,
        "KWThumbnailStore.encoding");
    return *queue;
}

bool is_directory(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

}  // namespace

std::size_t KWThumbnailMemoryLimit(std::uint64_t physicalMemory) {
    const std::uint64_t share = physicalMemory / 32;
    return static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(share, 128 * kMiB), kGiB));
}

std::uint64_t KWPhysicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

const char* KWThumbnailCacheKind(const std::string& path) {
    const auto name = photo_rules::file_name(path);
    const auto extension = name ? photo_rules::extension_of_name(*name) : std::nullopt;
    const std::string lower = extension ? kw::unicode::ascii_lower(*extension) : std::string();
    return (lower == "jpg" || lower == "jpeg") ? "thumb640-v2" : "thumb640-v1";
}

bool KWThumbnailStampEqual(const json& a, const json& b) { return KWEntryStampMatches(a, b); }

namespace {

// Decoded thumbnails arrive as premultiplied RGBA bytes; the store keeps them as 32-bit
// words (0xAARRGGBB). Written into kept bitmap memory, so that a thumbnail made while the
// store evicts takes the memory an evicted one gave back instead of fresh pages.
QImage thumbnail_pixels(const QImage& image, bool opaque) {
    const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (image.format() == format) return image;
    const bool bytes = image.format() == QImage::Format_RGBA8888_Premultiplied ||
                       image.format() == QImage::Format_RGBX8888 ||
                       (opaque && image.format() == QImage::Format_RGBA8888);
    if (!bytes) return image.convertToFormat(format);
    QImage out = kw::imaging::newBitmap(image.width(), image.height(), format);
    if (out.isNull()) return out;
    const std::uint32_t fill = opaque ? 0xff000000u : 0u;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* in = image.constScanLine(y);
        auto* to = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        for (int x = 0; x < image.width(); ++x, in += 4)
            to[x] = fill | std::uint32_t(in[3]) << 24 | std::uint32_t(in[0]) << 16 | std::uint32_t(in[1]) << 8 | in[2];
    }
    return out;
}

}  // namespace

KWThumbnailImage KWMakeThumbnailImage(const QImage& image, bool opaque) {
    if (image.isNull()) return nullptr;
    QImage converted = thumbnail_pixels(image, opaque);
    if (converted.isNull()) return nullptr;
    // Thumbnails are sRGB by convention; a profile tag would only be copied into every PNG.
    converted.setColorSpace(QColorSpace());
    return std::make_shared<const QImage>(std::move(converted));
}

// ---- Cached thumbnails as PNG ----------------------------------------------------------
//
// Thumbnails are written as 8-bit PNG without interlacing: RGB for opaque images (an alpha
// channel of 255s only costs space and time), RGBA otherwise, every row with the "up"
// filter and one zlib stream compressed by libdeflate. The fixed filter keeps both the
// encoder and the decoder's unfiltering to one vectorised subtraction or addition per
// byte; trying all five filters per row costs more than the deflate itself. The decoder
// takes the common case (8-bit RGB or RGBA, no interlacing, any row filters, no colour
// chunks) itself and inflates it with libdeflate into a reused buffer; every other PNG (one
// from another writer) goes through the imaging layer as before.

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr int kPngFilterUp = 2;
// libdeflate's fastest level: on the bench folder's thumbnails it makes 284 KB a photo
// against 271 KB at level 2, which takes half as long again.
constexpr int kPngDeflateLevel = 1;

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t get_be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Appends one chunk whose data are the `length` bytes already at the end of `out`, after a
// gap of 8 bytes left for the length and type.
void close_chunk(std::vector<std::uint8_t>& out, std::size_t start, const char (&type)[5]) {
    const std::size_t length = out.size() - start - 8;
    put_be32(out.data() + start, static_cast<std::uint32_t>(length));
    std::memcpy(out.data() + start + 4, type, 4);
    const std::uint32_t crc = libdeflate_crc32(0, out.data() + start + 4, length + 4);
    out.resize(out.size() + 4);
    put_be32(out.data() + out.size() - 4, crc);
}

struct DeflateCompressor {
    libdeflate_compressor* handle = libdeflate_alloc_compressor(kPngDeflateLevel);
    ~DeflateCompressor() { libdeflate_free_compressor(handle); }
};

struct DeflateDecompressor {
    libdeflate_decompressor* handle = libdeflate_alloc_decompressor();
    ~DeflateDecompressor() { libdeflate_free_decompressor(handle); }
};

// Per-thread scratch: the filtered rows of an encode, the inflated rows of a decode. Kept so
// that a stream of thumbnails reuses pages already faulted in.
thread_local std::vector<std::uint8_t> t_pngRows;

// Bytewise a + b and a - b of eight bytes at once, no carry crossing a byte: the "up"
// filter, which every row of our own thumbnails has, at eight bytes a step.
inline std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t low = 0x7f7f7f7f7f7f7f7full, high = ~low;
    return ((a & low) + (b & low)) ^ ((a ^ b) & high);
}

inline std::uint64_t subtract_bytes(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t low = 0x7f7f7f7f7f7f7f7full, high = ~low;
    return ((a | high) - (b & low)) ^ ((a ^ ~b) & high);
}

// out[i] = a[i] + b[i] (or - b[i]), bytewise.
template <bool Add>
void combine_rows(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        const std::uint64_t z = Add ? add_bytes(x, y) : subtract_bytes(x, y);
        std::memcpy(out + i, &z, 8);
    }
    for (; i < length; ++i) out[i] = static_cast<std::uint8_t>(Add ? a[i] + b[i] : a[i] - b[i]);
}

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Undoes one row's filter in place; `prior` is the row above, already unfiltered (zeros
// for the first row). False for an unknown filter type.
bool unfilter_row(int filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t length, std::size_t bpp) {
    switch (filter) {
    case 0: return true;
    case 1:
        for (std::size_t i = bpp; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
        return true;
    case 2: combine_rows<true>(row, row, prior, length); return true;
    case 3:
        for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prior[i] >> 1));
        for (std::size_t i = bpp; i < length; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + prior[i]) >> 1));
        return true;
    case 4:
        for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
        for (std::size_t i = bpp; i < length; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
        return true;
    default: return false;
    }
}

enum class FastPng { Decoded, NotHandled, Corrupt };

// The decoder's own path for `data`; NotHandled for a valid-looking PNG outside its subset.
FastPng decode_thumbnail_png(std::span<const std::uint8_t> data, KWThumbnailImage& result) {
    if (data.size() < 8 + 25 || std::memcmp(data.data(), kPngSignature, 8) != 0) return FastPng::NotHandled;
    std::size_t at = 8;
    std::uint32_t width = 0, height = 0;
    int colourType = -1;
    std::span<const std::uint8_t> idat;
    std::vector<std::uint8_t> joined;  // only when the image data come in several chunks
    bool ended = false;
    while (!ended) {
        if (data.size() - at < 12) return FastPng::Corrupt;
        const std::uint32_t length = get_be32(data.data() + at);
        if (length > data.size() - at - 12) return FastPng::Corrupt;
        const std::uint8_t* type = data.data() + at + 4;
        const std::uint8_t* body = type + 4;
        if (get_be32(body + length) != libdeflate_crc32(0, type, length + 4)) return FastPng::Corrupt;
        const auto is = [type](const char* name) { return std::memcmp(type, name, 4) == 0; };
        if (at == 8) {
            if (!is("IHDR") || length != 13) return FastPng::Corrupt;
            width = get_be32(body);
            height = get_be32(body + 4);
            // Bit depth 8, colour type RGB or RGBA, deflate, adaptive filtering, no interlacing.
            if (body[8] != 8 || (body[9] != 2 && body[9] != 6) || body[10] != 0 || body[11] != 0 || body[12] != 0)
                return FastPng::NotHandled;
            colourType = body[9];
        } else if (is("IDAT")) {
            if (idat.empty() && joined.empty()) {
                idat = {body, length};
            } else {
                if (joined.empty()) joined.assign(idat.begin(), idat.end());
                joined.insert(joined.end(), body, body + length);
            }
        } else if (is("IEND")) {
            ended = true;
        } else if (is("IHDR") || is("PLTE") || is("tRNS") || is("gAMA") || is("cHRM") || is("iCCP") ||
                   is("sBIT") || !(type[0] & 0x20)) {
            // Colour information or an unknown critical chunk: the imaging layer decides.
            return FastPng::NotHandled;
        }
        at += std::size_t(length) + 12;
    }
    if (width < 1 || width > KWThumbnailMaxPixels || height < 1 || height > KWThumbnailMaxPixels)
        return FastPng::Corrupt;
    if (!joined.empty()) idat = joined;
    const std::size_t bpp = colourType == 6 ? 4 : 3;
    const std::size_t rowBytes = std::size_t(width) * bpp;
    const std::size_t stride = rowBytes + 1;
    const std::size_t expected = stride * height;
    thread_local DeflateDecompressor decompressor;
    if (!decompressor.handle) return FastPng::NotHandled;
    // One byte to spare: the RGB conversion below reads four bytes for every pixel.
    t_pngRows.resize(expected + 1);
    std::size_t produced = 0;
    if (libdeflate_zlib_decompress(decompressor.handle, idat.data(), idat.size(), t_pngRows.data(), expected,
                                   &produced) != LIBDEFLATE_SUCCESS ||
        produced != expected)
        return FastPng::Corrupt;

    // Usually memory an evicted thumbnail gave back.
    QImage image = kw::imaging::newBitmap(int(width), int(height),
                                          colourType == 6 ? QImage::Format_RGBA8888 : QImage::Format_RGB32);
    if (image.isNull()) return FastPng::Corrupt;
    static const std::vector<std::uint8_t> zeros(std::size_t(KWThumbnailMaxPixels) * 4 + 1, 0);
    const std::uint8_t* prior = zeros.data() + 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = t_pngRows.data() + std::size_t(y) * stride;
        if (!unfilter_row(row[0], row + 1, prior, rowBytes, bpp)) return FastPng::Corrupt;
        prior = row + 1;
        if (colourType == 6) {
            std::memcpy(image.scanLine(int(y)), row + 1, rowBytes);
        } else {
            auto* out = reinterpret_cast<std::uint32_t*>(image.scanLine(int(y)));
            const std::uint8_t* in = row + 1;
            for (std::uint32_t x = 0; x < width; ++x, in += 3) {
                // R G B and the next byte, as 0xRRGGBBnn.
                std::uint32_t word;
                std::memcpy(&word, in, 4);
                if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
                out[x] = 0xff000000u | (word >> 8);
            }
        }
    }
    if (colourType == 6) image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return FastPng::Corrupt;
    result = std::make_shared<const QImage>(std::move(image));
    return FastPng::Decoded;
}

}  // namespace

std::vector<std::uint8_t> KWThumbnailPNGData(const QImage& image) {
    if (image.isNull() || image.width() > (1 << 24) || image.height() > (1 << 24)) return {};
    const bool opaque = !image.hasAlphaChannel();
    const QImage pixels = image.convertToFormat(opaque ? QImage::Format_RGB32 : QImage::Format_RGBA8888);
    if (pixels.isNull()) return {};
    const std::size_t width = std::size_t(pixels.width()), height = std::size_t(pixels.height());
    const std::size_t bpp = opaque ? 3 : 4;
    const std::size_t rowBytes = width * bpp;
    const std::size_t stride = rowBytes + 1;

    // The filtered rows, each one behind its filter type byte.
    std::vector<std::uint8_t>& rows = t_pngRows;
    rows.resize(stride * height);
    std::vector<std::uint8_t> current(rowBytes), previous(rowBytes, 0);
    for (std::size_t y = 0; y < height; ++y) {
        if (opaque) {
            const auto* in = reinterpret_cast<const std::uint32_t*>(pixels.constScanLine(int(y)));
            std::uint8_t* out = current.data();
            for (std::size_t x = 0; x < width; ++x, out += 3) {
                out[0] = static_cast<std::uint8_t>(in[x] >> 16);
                out[1] = static_cast<std::uint8_t>(in[x] >> 8);
                out[2] = static_cast<std::uint8_t>(in[x]);
            }
        } else {
            std::memcpy(current.data(), pixels.constScanLine(int(y)), rowBytes);
        }
        std::uint8_t* filtered = rows.data() + y * stride;
        filtered[0] = kPngFilterUp;
        combine_rows<false>(filtered + 1, current.data(), previous.data(), rowBytes);
        std::swap(current, previous);
    }

    thread_local DeflateCompressor compressor;
    if (!compressor.handle) return {};
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.handle, rows.size());
    std::vector<std::uint8_t> out;
    out.reserve(8 + 25 + 12 + bound + 12);
    out.insert(out.end(), std::begin(kPngSignature), std::end(kPngSignature));

    std::size_t start = out.size();
    out.resize(start + 8 + 13);
    std::uint8_t* header = out.data() + start + 8;
    put_be32(header, static_cast<std::uint32_t>(width));
    put_be32(header + 4, static_cast<std::uint32_t>(height));
    header[8] = 8;                // bits per sample
    header[9] = opaque ? 2 : 6;   // RGB or RGBA
    header[10] = header[11] = header[12] = 0;
    close_chunk(out, start, "IHDR");

    start = out.size();
    out.resize(start + 8 + bound);
    const std::size_t packed =
        libdeflate_zlib_compress(compressor.handle, rows.data(), rows.size(), out.data() + start + 8, bound);
    if (packed == 0) return {};
    out.resize(start + 8 + packed);
    close_chunk(out, start, "IDAT");

    start = out.size();
    out.resize(start + 8);
    close_chunk(out, start, "IEND");
    return out;
}

KWThumbnailImage KWThumbnailFromCachedData(std::span<const std::uint8_t> data) {
    if (data.empty()) return nullptr;
    KWThumbnailImage fast;
    switch (decode_thumbnail_png(data, fast)) {
    case FastPng::Decoded: return fast;
    case FastPng::Corrupt: return nullptr;
    case FastPng::NotHandled: break;
    }
    QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    auto source = kw::imaging::ImageSource::fromBytes(std::move(bytes));
    if (!source.ok() || source->format() != kw::imaging::Format::Png) return nullptr;
    auto info = source->info(0);
    if (!info.ok()) return nullptr;
    if (info->width < 1 || info->width > KWThumbnailMaxPixels || info->height < 1 ||
        info->height > KWThumbnailMaxPixels)
        return nullptr;
    auto image = source->decode(0);
    if (!image.ok() || image->isNull()) return nullptr;
    if (image->width() != info->width || image->height() != info->height) return nullptr;
    return KWMakeThumbnailImage(image->pixels, !info->hasAlpha);
}

double KWValidThumbnailSize(double x) {
    if (!std::isfinite(x) || x <= 0) return 180;
    return std::clamp(x, 40.0, 320.0);
}

std::string KWInitialBrowseFolder(const kw::Defaults& defaults) {
    if (auto last = defaults.stringForKey("lastBrowseFolder"); last && is_directory(*last)) return *last;
    const std::string pictures = kw::paths::pictures_dir();
    if (is_directory(pictures)) return pictures;
    return kw::paths::home();
}

// ---- KWThumbnailStore -----------------------------------------------------------------

KWThumbnailStore::KWThumbnailStore()
    : KWThumbnailStore(KWFolderCache::shared(), KWThumbnailMemoryLimit(KWPhysicalMemory())) {}

KWThumbnailStore::KWThumbnailStore(KWFolderCache& persistent, std::size_t memoryLimit)
    : persistent_(persistent), memoryLimit_(memoryLimit) {}

std::size_t KWThumbnailStore::memoryBytes() const {
    std::lock_guard lock(entries_.mutex());
    return memoryBytes_;
}

std::uint64_t KWThumbnailStore::clock() const {
    std::lock_guard lock(entries_.mutex());
    return clock_;
}

std::optional<KWThumbnailEntry> KWThumbnailStore::entryForPath(const std::string& path) const {
    std::lock_guard lock(entries_.mutex());
    if (EntryRef entry = entries_.findLocked(path)) return *entry;
    return std::nullopt;
}

KWThumbnailImage KWThumbnailStore::cachedImageForPath(const std::string& path) {
    std::lock_guard lock(entries_.mutex());
    EntryRef entry = entries_.findLocked(path);
    if (!entry || !entry->image) return nullptr;
    entry->use = ++clock_;
    return entry->image;
}

void KWThumbnailStore::forget(const KWThumbnailEntry& entry) {
    if (entry.image) memoryBytes_ -= entry.cost;
}

bool KWThumbnailStore::roomForSave() const {
    kw::OperationQueue& maintenance = persistent_.maintenance();
    // A decode thread that finds the saves queued to their bound waits a little for one to
    // land before it gives its save up: decoding outpaces the saves only in bursts (a folder
    // seen for the first time, every photo asked for at once), and a thumbnail skipped now
    // is decoded again on the next visit.
    const auto until = std::chrono::steady_clock::now() + kSaveRoomWait;
    while (maintenance.operationCount() > kMaxQueuedSaves) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

KWThumbnailImage KWThumbnailStore::imageForPath(const std::string& path, const Decoder& decode) {
    const auto forget = [this](const KWThumbnailEntry& gone) { this->forget(gone); };
    for (int attempt = 0;; ++attempt) {
        const json stamp = KWCopyStamp(path);
        EntryRef entry;
        {
            Entries::Lock lock(entries_.mutex());
            entry = entries_.settledLocked(lock, path, stamp, forget);
            if (entry && entry->image) {
                entry->use = ++clock_;
                return entry->image;
            }
            if (entry && entry->failed) {
                entry->use = ++clock_;
                return nullptr;
            }
            // An entry that lost its image to eviction is reused with its stamp and stored
            // flag; an unknown path gets a new one.
            entry = entries_.beginLoadLocked(path, stamp, std::move(entry));
        }
        Entries::Load load(entries_, path, entry);

        const char* kind = KWThumbnailCacheKind(path);
        KWThumbnailImage cached;
        // The PNG lives only until it is decoded, so each thread reads into memory of its own.
        thread_local std::vector<std::uint8_t> png;
        if (persistent_.dataForPath(path, kind, stamp, png)) cached = KWThumbnailFromCachedData(png);

        if (!cached && !decode) {
            load.abandon();
            return nullptr;
        }

        const KWThumbnailImage result = cached ? cached : decode();
        const json after = KWCopyStamp(path);
        const bool unchanged = KWThumbnailStampEqual(stamp, after);
        const std::size_t cost = cost_of(result);

        if (result && unchanged && !cached && !stamp.is_null()) {
            if (roomForSave())
                queueSave(result, path, stamp, entry);
            else
                skippedSaves_.fetch_add(1, std::memory_order_relaxed);
        }

        const bool giveUp = !unchanged && attempt >= kMaxChangedRetries;
        bool releaseHeap = false;
        load.finish([&](KWThumbnailEntry& done) {
            if (unchanged) {
                done.image = result;
                done.failed = !result;
                if (cached) done.stored = true;
                done.cost = cost;
                done.use = ++clock_;
                if (result) memoryBytes_ += cost;
                const std::size_t evicted = trimMemoryKeeping(entry);
                // Cached thumbnails are read into kept bitmap memory that evicted ones gave
                // back; only decoding leaves freed heap behind.
                if (!cached) evictionsSinceTrim_ += evicted;
                if (evictionsSinceTrim_ >= kEvictionsPerHeapRelease) {
                    evictionsSinceTrim_ = 0;
                    releaseHeap = true;
                }
                return true;
            }
            if (giveUp) {
                // The file kept changing under every attempt (a file still being written):
                // the caller gets the failure instead of decoding it over and over. The entry
                // keeps the stamp the last attempt started from, so the next folder read
                // finds the file changed and it is tried again then.
                done.image = nullptr;
                done.failed = true;
                done.cost = 0;
                done.use = ++clock_;
                return true;
            }
            return false;
        });
        // Evicted thumbnails are freed into the heap of the thread that made them, and a
        // decode thread reuses only its own heap's free memory: a large folder left some
        // 300 MB freed but resident beside the full store. Their pages go back now and then.
        if (releaseHeap) (void)::malloc_trim(0);
        if (unchanged) return result;
        if (giveUp) return nullptr;
    }
}

void KWThumbnailStore::queueSave(const KWThumbnailImage& image, const std::string& path,
                                 const json& stamp, const EntryRef& entry) {
    KWFolderCache* persistent = &persistent_;
    std::weak_ptr<KWThumbnailStore> weakStore = weak_from_this();
    std::weak_ptr<KWThumbnailEntry> weakEntry = entry;
    // The PNG is made at once on the encoding threads; the save waits for it in its turn,
    // so that draining maintenance() still waits for every save it holds.
    auto encoded = std::make_shared<std::promise<std::vector<std::uint8_t>>>();
    std::shared_future<std::vector<std::uint8_t>> png = encoded->get_future().share();
    thumbnail_encoding().addOperation([encoded, image] {
        std::vector<std::uint8_t> data;
        try {
            data = KWThumbnailPNGData(*image);
        } catch (const std::bad_alloc&) {
            data.clear();
        }
        encoded->set_value(std::move(data));
    });
    // The entry joins the folder cache's waiting writes, which land together in one
    // transaction: one database write per thumbnail on this serial queue cannot keep up
    // with a folder being opened. It is readable at once.
    persistent_.maintenance().addOperation([persistent, weakStore, weakEntry, png, path, stamp] {
        std::vector<std::uint8_t> data = png.get();
        if (!KWThumbnailStampEqual(KWCopyStamp(path), stamp)) return;
        if (data.empty()) return;
        if (!persistent->saveDataLater(std::move(data), path, KWThumbnailCacheKind(path), stamp)) return;
        auto store = weakStore.lock();
        auto saved = weakEntry.lock();
        if (!store || !saved) return;
        std::lock_guard lock(store->entries_.mutex());
        if (store->entries_.findLocked(path) == saved) saved->stored = true;
    });
}

std::size_t KWThumbnailStore::trimMemoryKeeping(const EntryRef& keep) {
    // A folder larger than the memory budget evicts once for every thumbnail it adds:
    // walking all entries each time would hold the lock every loader needs for a walk of
    // the whole folder.
    constexpr std::size_t kCandidatesPerWalk = 64;
    const auto evictable = [&keep](const EntryRef& entry) {
        return entry && entry->image && !entry->loading && entry != keep;
    };
    std::size_t evicted = 0;
    while (memoryBytes_ > memoryLimit_) {
        if (evictionOrder_.empty()) {
            for (const auto& [path, entry] : entries_.entriesLocked())
                if (evictable(entry)) evictionOrder_.push_back({entry->use, path, entry});
            if (evictionOrder_.empty()) return evicted;
            const auto newerFirst = [](const EvictionCandidate& a, const EvictionCandidate& b) {
                return a.use > b.use;
            };
            if (evictionOrder_.size() > kCandidatesPerWalk) {
                std::nth_element(evictionOrder_.begin(), evictionOrder_.end() - kCandidatesPerWalk,
                                 evictionOrder_.end(), newerFirst);
                evictionOrder_.erase(evictionOrder_.begin(), evictionOrder_.end() - kCandidatesPerWalk);
            }
            std::sort(evictionOrder_.begin(), evictionOrder_.end(), newerFirst);
        }
        const EvictionCandidate candidate = std::move(evictionOrder_.back());
        evictionOrder_.pop_back();
        // Used, reloaded or dropped since the walk: no longer among the oldest.
        const EntryRef entry = candidate.entry.lock();
        if (!evictable(entry) || entry->use != candidate.use || entries_.findLocked(candidate.path) != entry)
            continue;
        memoryBytes_ -= entry->cost;
        entry->image = nullptr;
        ++evicted;
    }
    return evicted;
}

std::vector<std::string> KWThumbnailStore::changedPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> changed = entries_.changedAmong(paths);
    if (!changed.empty()) invalidatePaths(changed);
    return changed;
}

void KWThumbnailStore::invalidatePaths(const std::vector<std::string>& paths) {
    std::lock_guard lock(entries_.mutex());
    for (const std::string& path : paths)
        entries_.eraseLocked(path, [this](const KWThumbnailEntry& gone) { forget(gone); });
    entries_.notifyAllLocked();
}

void KWThumbnailStore::remapPaths(const std::map<std::string, std::string>& mapping) {
    {
        std::lock_guard lock(entries_.mutex());
        entries_.remapLocked(mapping, [](const EntryRef& entry, const std::string&) { return entry; });
        memoryBytes_ = 0;
        for (const auto& [path, entry] : entries_.entriesLocked())
            if (entry->image) memoryBytes_ += entry->cost;
    }
    KWFolderCache* persistent = &persistent_;
    persistent_.maintenance().addOperation([persistent, mapping] { persistent->remapPaths(mapping); });
}

// ---- KWThumbnailCache -------------------------------------------------------------------

KWThumbnailCache::KWThumbnailCache(std::size_t totalCostLimit, std::size_t countLimit)
    : costLimit_(totalCostLimit), countLimit_(countLimit) {}

KWThumbnailImage KWThumbnailCache::objectForKey(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(path);
    if (it == items_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->image;
}

void KWThumbnailCache::setObject(const std::string& path, KWThumbnailImage image, std::size_t cost) {
    std::lock_guard lock(mutex_);
    if (auto it = items_.find(path); it != items_.end()) {
        totalCost_ -= it->second->cost;
        order_.erase(it->second);
        items_.erase(it);
    }
    if (!image) return;
    order_.push_front(Item{path, std::move(image), cost});
    items_[path] = order_.begin();
    totalCost_ += cost;
    trimLocked();
}

void KWThumbnailCache::removeObjectForKey(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(path);
    if (it == items_.end()) return;
    totalCost_ -= it->second->cost;
    order_.erase(it->second);
    items_.erase(it);
}

void KWThumbnailCache::removeAllObjects() {
    std::lock_guard lock(mutex_);
    order_.clear();
    items_.clear();
    totalCost_ = 0;
}

std::size_t KWThumbnailCache::count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::size_t KWThumbnailCache::totalCost() const {
    std::lock_guard lock(mutex_);
    return totalCost_;
}

void KWThumbnailCache::trimLocked() {
    // The newest object stays even when it alone exceeds the cost limit.
    while (order_.size() > 1 && (totalCost_ > costLimit_ || order_.size() > countLimit_)) {
        const Item& oldest = order_.back();
        totalCost_ -= oldest.cost;
        items_.erase(oldest.path);
        order_.pop_back();
    }
}
