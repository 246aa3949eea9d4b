// WebP through libwebp, loaded at run time by its soname and never linked. The encoder's
// structures come from its header (types only); every call goes through the pointers
// resolved here.

#include "platform/imaging/WebPEncoder.h"

#include "platform/imaging/ImageError.h"
#include "platform/imaging/writer.h"

#include <webp/encode.h>

#include <dlfcn.h>

#include <algorithm>
#include <optional>
#include <cstdint>
#include <cstring>

namespace kw::imaging {

// Encodes RGBA pixels to WebP in memory and then edits the RIFF container to carry metadata. A
// table of function pointers is filled once when the library object is built, and null entries
// decide later which encoding route is open. The finished bytes pass through the Exif step, which
// also corrects the sizes recorded inside the block, and then the ICC step; each step adds its
// chunk, sets the matching VP8X flag and renews the RIFF length. The file on disk is touched only
// after these steps have succeeded.
const char kWebPEncoderMissing[] = "The bundled WebP encoder could not be loaded.";
const char kWebPEncodingFailed[] = "WebP encoding failed.";

// The signatures must match libwebp's C functions exactly: the symbols are cast to these types and
// neither compiler nor linker can check them. Null means not found.
struct WebPLibrary::Entries {
    size_t (*encodeRGBA)(const uint8_t*, int, int, int, float, uint8_t**) = nullptr;
    size_t (*encodeLosslessRGBA)(const uint8_t*, int, int, int, uint8_t**) = nullptr;
    void (*free)(void*) = nullptr;
    int (*configInit)(WebPConfig*, WebPPreset, float, int) = nullptr;
    int (*pictureInit)(WebPPicture*, int) = nullptr;
    int (*importRGBX)(WebPPicture*, const uint8_t*, int) = nullptr;
    int (*importRGBA)(WebPPicture*, const uint8_t*, int) = nullptr;
    int (*encode)(const WebPConfig*, WebPPicture*) = nullptr;
    void (*pictureFree)(WebPPicture*) = nullptr;
    void (*writerInit)(WebPMemoryWriter*) = nullptr;
    int (*memoryWrite)(const uint8_t*, size_t, const WebPPicture*) = nullptr;
    void (*writerClear)(WebPMemoryWriter*) = nullptr;
};

namespace {

constexpr char kSoname[] = "libwebp.so.7";

// A missing symbol is not an error here; it leaves a null pointer, which available() and
// advanced() test later.
template <typename F>
void resolve(const WebPLoader& loader, void* handle, const char* name, F& into) {
    into = reinterpret_cast<F>(loader.symbol ? loader.symbol(handle, name) : nullptr);
}

}  // namespace

// Never fails outright. The table is created even when the library cannot be opened, so the other
// methods can dereference entries_ without a check. The handle stays open because the pointers
// lead into the loaded library.
WebPLibrary::WebPLibrary(const WebPLoader& loader) {
    auto entries = std::make_shared<Entries>();
    void* handle = loader.open ? loader.open(kSoname) : nullptr;
    if (handle) {
        resolve(loader, handle, "WebPEncodeRGBA", entries->encodeRGBA);
        resolve(loader, handle, "WebPEncodeLosslessRGBA", entries->encodeLosslessRGBA);
        resolve(loader, handle, "WebPFree", entries->free);
        resolve(loader, handle, "WebPConfigInitInternal", entries->configInit);
        resolve(loader, handle, "WebPPictureInitInternal", entries->pictureInit);
        resolve(loader, handle, "WebPPictureImportRGBX", entries->importRGBX);
        resolve(loader, handle, "WebPPictureImportRGBA", entries->importRGBA);
        resolve(loader, handle, "WebPEncode", entries->encode);
        resolve(loader, handle, "WebPPictureFree", entries->pictureFree);
        resolve(loader, handle, "WebPMemoryWriterInit", entries->writerInit);
        resolve(loader, handle, "WebPMemoryWrite", entries->memoryWrite);
        resolve(loader, handle, "WebPMemoryWriterClear", entries->writerClear);
    }
    entries_ = std::move(entries);
}

// RTLD_NOW binds the library's symbols at load time, so an unresolved function makes dlopen fail
// instead of breaking a later call. RTLD_LOCAL keeps its symbols out of the global lookup scope.
WebPLoader WebPLibrary::systemLoader() {
    WebPLoader loader;
    // A bare soname: the dynamic linker searches only the system library path (and
    // LD_LIBRARY_PATH), never the current directory.
    loader.open = [](const char* soname) -> void* { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); };
    loader.symbol = [](void* handle, const char* name) -> void* { return dlsym(handle, name); };
    return loader;
}

// Loaded on first use and kept for the life of the process, so a failed load is not retried.
const WebPLibrary& WebPLibrary::system() {
    static const WebPLibrary library(systemLoader());
    return library;
}

// These three are the minimum: one-call lossy and lossless encoding, plus the release of their
// output.
bool WebPLibrary::available() const {
    return entries_->encodeRGBA && entries_->encodeLosslessRGBA && entries_->free;
}

// All or nothing, because the configurable route in encode() uses these functions together.
bool WebPLibrary::advanced() const {
    const Entries& e = *entries_;
    return available() && e.configInit && e.pictureInit && e.importRGBX && e.importRGBA && e.encode &&
           e.pictureFree && e.writerInit && e.memoryWrite && e.writerClear;
}

// Lossy encoding takes the configurable route when advanced() holds, since only there does the
// method setting apply. Otherwise, and for lossless, the one-call functions are used and the
// method is ignored. Pixels are 4 bytes each in RGBA order.
kw::Result<QByteArray> WebPLibrary::encode(const unsigned char* pixels, unsigned width, unsigned height,
                                           unsigned bytesPerRow, bool hasAlpha, float quality,
                                           bool lossless, int method) const {
    if (!available()) return kw::Error{kWebPEncoderMissing};
    // WebP sides end at 16383. Testing the width first also keeps width * 4 from overflowing: a
    // width of 1000 needs at least 4000 bytes per row.
    if (!pixels || width == 0 || height == 0 || width >= 16384 || height >= 16384 ||
        bytesPerRow < width * 4)
        return kw::Error{kWebPEncodingFailed};
    const Entries& e = *entries_;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const int stride = static_cast<int>(bytesPerRow);
    QByteArray out;
    if (!lossless && advanced()) {
        WebPConfig config;
        WebPPicture picture;
        // The structures are laid out as the header compiled here declares them, so the
        // header's own ABI version is the one to announce.
        if (!e.configInit(&config, WEBP_PRESET_DEFAULT, quality, WEBP_ENCODER_ABI_VERSION) ||
            !e.pictureInit(&picture, WEBP_ENCODER_ABI_VERSION))
            return kw::Error{kWebPEncodingFailed};
        // The encoder accepts methods 0 to 6, so a request for 9 becomes 6 instead of failing.
        config.method = std::clamp(method, 0, 6);
        config.thread_level = 0;
        picture.width = w;
        picture.height = h;
        WebPMemoryWriter writer;
        e.writerInit(&writer);
        // The encoder hands its output to this callback in pieces, and the callback finds the
        // growing buffer through custom_ptr, so the two must be set together.
        picture.writer = e.memoryWrite;
        picture.custom_ptr = &writer;
        // The RGBX import ignores the fourth byte, so an opaque picture gets no alpha plane.
        const int imported = hasAlpha ? e.importRGBA(&picture, pixels, stride) : e.importRGBX(&picture, pixels, stride);
        // The bytes are copied out here because writerClear below frees the buffer.
        if (imported && e.encode(&config, &picture) && writer.size > 0)
            out = QByteArray(reinterpret_cast<const char*>(writer.mem), static_cast<qsizetype>(writer.size));
        // Both releases run whether or not the import and encoding succeeded.
        e.pictureFree(&picture);
        e.writerClear(&writer);
    } else {
        uint8_t* data = nullptr;
        const size_t size = lossless ? e.encodeLosslessRGBA(pixels, w, h, stride, &data)
                                     : e.encodeRGBA(pixels, w, h, stride, quality, &data);
        if (data && size > 0) out = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
        // The buffer came from the library's allocator, so the library's own free has to release
        // it.
        if (data) e.free(data);
    }
    // Failures of both routes meet here: an import, encoding or one-call error leaves the array
    // empty.
    if (out.isEmpty()) return kw::Error{kWebPEncodingFailed};
    return out;
}

namespace {

constexpr char kExifFailed[] = "Could not encode EXIF / GPS for WebP. No copy was saved.";
constexpr char kBadContainer[] = "Invalid WebP container for EXIF / GPS.";
constexpr char kIccFailed[] = "Cannot embed the output color profile in WebP.";

// Overwrites four bytes that must already exist. For example, 300 is 0x12C and is stored as 2C 01
// 00 00.
void putLe32(QByteArray& b, qsizetype at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void appendLe32(QByteArray& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void appendLe24(QByteArray& b, std::uint32_t v) {
    for (int i = 0; i < 3; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Not bounds-checked; the caller makes sure four bytes exist at this offset. Going through
// unsigned char avoids sign extension of bytes above 0x7F.
std::uint32_t le32At(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + at);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The form type sits at offset 8, after the RIFF tag and its 4-byte length.
bool isWebP(const QByteArray& b, qsizetype minimum) {
    return b.size() >= minimum && b.startsWith("RIFF") && b.mid(8, 4) == "WEBP";
}
// 30 bytes cover the 12-byte RIFF header, the 8-byte chunk header and the 10-byte payload, so
// callers can split there or touch the flags at offset 20.
bool hasVp8x(const QByteArray& b) { return b.size() >= 30 && b.mid(12, 4) == "VP8X"; }

// Builds an 18-byte chunk. Sides are stored minus one in 24 bits, so they must be at least 1: a
// width of 1000 is stored as 999, bytes E7 03 00.
QByteArray newVp8x(std::uint8_t flags, unsigned width, unsigned height) {
    QByteArray chunk("VP8X");
    appendLe32(chunk, 10);
    chunk.append(static_cast<char>(flags));
    chunk.append(3, '\0');
    appendLe24(chunk, width - 1);
    appendLe24(chunk, height - 1);
    return chunk;
}

// RIFF chunks start at even offsets. The size field leaves out the pad byte: a 5-byte payload
// records 5 but adds 8 + 5 + 1 = 14 bytes.
void appendChunk(QByteArray& out, const char* fourcc, const QByteArray& payload) {
    out.append(fourcc, 4);
    appendLe32(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    if (payload.size() % 2) out.append('\0');
}

// An Exif block's directory walk: every read is bounds-checked against the block.
class TiffBlock {
public:
    // Holds a reference, so the put methods change the caller's block. Anything not starting with
    // "II" is read as big-endian; the caller checks the signature beforehand.
    explicit TiffBlock(QByteArray& bytes) : b_(bytes), little_(bytes.startsWith("II")) {}
    // Offsets are 64-bit, so adding to a 32-bit offset taken from the block cannot wrap past the
    // size check.
    std::optional<std::uint32_t> u16(std::uint64_t at) const {
        if (at + 2 > std::uint64_t(b_.size())) return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(b_.constData() + at);
        return little_ ? std::uint32_t(p[0] | p[1] << 8) : std::uint32_t(p[0] << 8 | p[1]);
    }
    std::optional<std::uint32_t> u32(std::uint64_t at) const {
        if (at + 4 > std::uint64_t(b_.size())) return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(b_.constData() + at);
        return little_ ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
                       : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
    }
    // Writes are unchecked, as in put32; patchDirectory proves the whole directory fits before it
    // calls them.
    void put16(std::uint64_t at, std::uint32_t v) {
        if (little_) { b_[at] = char(v & 0xFF); b_[at + 1] = char(v >> 8); }
        else { b_[at] = char(v >> 8); b_[at + 1] = char(v & 0xFF); }
    }
    void put32(std::uint64_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b_[at + i] = char(little_ ? (v >> (8 * i)) & 0xFF : (v >> (24 - 8 * i)) & 0xFF);
    }
    std::uint64_t size() const { return std::uint64_t(b_.size()); }

private:
    QByteArray& b_;
    bool little_;
};

// Rewrites the size tags of one directory; the Exif directory's offset when it points at one.
bool patchDirectory(TiffBlock& t, std::uint64_t offset, unsigned width, unsigned height,
                    std::optional<std::uint32_t>& exifIfd) {
    auto count = t.u16(offset);
    if (!count) return false;
    // Room is required for the count, 12 bytes per entry and the 4-byte link to the next
    // directory. Three entries at offset 8 need 8 + 2 + 36 + 4 = 50 bytes. Passing this check is
    // what allows the unchecked dereferences in the loop.
    if (offset + 2 + 12ull * *count + 4 > t.size()) return false;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::uint64_t entry = offset + 2 + 12ull * i;
        const std::uint32_t tag = *t.u16(entry);
        if (tag == 256 || tag == 257 || tag == 40962 || tag == 40963) {
            // Type 4 with count 1 is a single 32-bit value stored inside the entry. Setting the
            // type matters because a 16-bit value would fill only part of the field, and which
            // part the number lands in depends on the byte order.
            t.put16(entry + 2, 4);
            t.put32(entry + 4, 1);
            t.put32(entry + 8, (tag == 256 || tag == 40962) ? width : height);
        } else if (tag == 34665 && *t.u16(entry + 2) == 4 && *t.u32(entry + 4) == 1) {
            // Only recorded here; the caller visits that directory.
            exifIfd = *t.u32(entry + 8);
        }
    }
    return true;
}

}  // namespace

// Works on a copy of the block and corrects its sizes before embedding it. An empty block returns
// the input unchanged, while a malformed one is an error, so metadata is not dropped silently.
kw::Result<QByteArray> webpWithExif(const QByteArray& webp, const QByteArray& exifBlock, unsigned width,
                                    unsigned height, bool hasAlpha) {
    if (exifBlock.isEmpty()) return webp;
    QByteArray block = exifBlock;
    if (block.size() < 8 || !(block.startsWith(QByteArray("II*\0", 4)) || block.startsWith(QByteArray("MM\0*", 4))))
        return kw::Error{kExifFailed};
    TiffBlock tiff(block);
    std::optional<std::uint32_t> exifIfd;
    // The 8-byte minimum above guarantees this read of the first directory's offset.
    const std::uint32_t first = *tiff.u32(4);
    if (!patchDirectory(tiff, first, width, height, exifIfd)) return kw::Error{kExifFailed};
    if (exifIfd) {
        // A further Exif pointer found in the Exif directory is ignored, so the walk ends after
        // two directories even if the offsets form a loop.
        std::optional<std::uint32_t> unused;
        if (!patchDirectory(tiff, *exifIfd, width, height, unused)) return kw::Error{kExifFailed};
    }
    // 16777216 is 2^24, the largest side that fits in 24 bits once stored minus one.
    if (!isWebP(webp, 12) || width < 1 || height < 1 || width > 16777216 || height > 16777216)
        return kw::Error{kBadContainer};
    // The length test matters only once hasVp8x has proved that the bytes at offset 16 exist.
    const bool extended = hasVp8x(webp) && le32At(webp, 16) == 10;
    // Computes the final size before building: 18 for a new VP8X chunk, 8 for the EXIF header,
    // then the padded block. A 1000-byte file without VP8X and a 101-byte block give 1000 + 18 + 8
    // + 101 + 1 = 1128.
    const std::uint64_t total = std::uint64_t(webp.size()) + (extended ? 0 : 18) + 8 + std::uint64_t(block.size()) +
                                (block.size() % 2);
    if (total >= (std::uint64_t(1) << 32)) return kw::Error{kBadContainer};
    QByteArray out = webp.left(12);
    out.reserve(static_cast<qsizetype>(total));
    if (extended) {
        QByteArray rest = webp.mid(12);
        // Index 8 here is file offset 20, the VP8X flags byte. Bit 0x08 announces Exif, and the
        // other flags are kept.
        rest[8] = static_cast<char>(static_cast<unsigned char>(rest[8]) | 0x08);
        out.append(rest);
    } else {
        out.append(newVp8x(static_cast<std::uint8_t>(0x08 | (hasAlpha ? 0x10 : 0)), width, height));
        out.append(webp.mid(12));
    }
    appendChunk(out, "EXIF", block);
    // The RIFF length leaves out the tag and the length field itself, so a 1128-byte file records
    // 1120.
    putLe32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
    return out;
}

// Unlike the Exif step, an empty profile is an error. The profile has to precede the image data,
// so it is inserted right after VP8X, which is created when absent.
kw::Result<QByteArray> webpWithICC(const QByteArray& webp, const QByteArray& icc, unsigned width,
                                   unsigned height, bool hasAlpha) {
    if (icc.isEmpty() || !isWebP(webp, 20)) return kw::Error{kIccFailed};
    QByteArray out;
    qsizetype kept;
    if (hasVp8x(webp)) {
        out = webp.left(30);
        kept = 30;
    } else {
        out = webp.left(12);
        out.append(newVp8x(hasAlpha ? 0x10 : 0, width, height));
        kept = 12;
    }
    // Both branches leave a VP8X chunk at offset 12, so its flags are at offset 20; bit 0x20
    // announces the profile.
    out[20] = static_cast<char>(static_cast<unsigned char>(out[20]) | 0x20);
    appendChunk(out, "ICCP", icc);
    // The remaining chunks follow untouched, including an EXIF chunk added earlier.
    out.append(webp.mid(kept));
    putLe32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
    return out;
}

namespace detail {

// A library supplied in the options takes precedence over the shared system one. Either metadata
// step can create the VP8X chunk, and the later one reuses it. An error in encoding or embedding
// returns before writeBytes, leaving an existing file at the path as it was.
kw::Status writeWebP(const WriteInput& input, const WriteOptions& options, const std::string& path) {
    const WebPLibrary& library = options.webp ? *options.webp : WebPLibrary::system();
    const QImage& pixels = input.pixels;
    const unsigned w = static_cast<unsigned>(pixels.width()), h = static_cast<unsigned>(pixels.height());
    auto data = library.encode(pixels.constBits(), w, h, static_cast<unsigned>(pixels.bytesPerLine()), input.hasAlpha,
                               static_cast<float>(options.quality), options.lossless, options.webpMethod);
    if (!data) return data.take_error();
    auto withExif = webpWithExif(*data, input.exif, w, h, input.hasAlpha);
    if (!withExif) return withExif.take_error();
    auto withIcc = webpWithICC(*withExif, input.icc, w, h, input.hasAlpha);
    if (!withIcc) return withIcc.take_error();
    return writeBytes(*withIcc, path);
}

}  // namespace detail
}  // namespace kw::imaging
