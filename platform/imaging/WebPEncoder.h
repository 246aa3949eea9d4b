#pragma once

#include "platform/foundation/result.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <string>

namespace kw::imaging {

/// How the WebP encoder library is found: `open` is given the library's soname and returns
/// a handle (null when it cannot be loaded), `symbol` looks an entry point up in it (null
/// when absent). The system loader is dlopen(RTLD_NOW | RTLD_LOCAL) and dlsym.
struct WebPLoader {
    std::function<void*(const char* soname)> open;
    std::function<void*(void* handle, const char* name)> symbol;
};

/// libwebp's encoder entry points, resolved at run time. libwebp is not linked: a system
/// without it still runs, and only WebP output is refused. The library is looked up by its
/// soname "libwebp.so.7" on the system library path alone (never a relative or
/// current-directory path, so a file dropped beside the program is never run).
class WebPLibrary {
public:
    /// Loads through `loader` and resolves the twelve entry points. Never fails: a missing
    /// library or symbol leaves that entry point null.
    explicit WebPLibrary(const WebPLoader& loader);

    /// The process-wide library, loaded once on first use (thread-safe) and never unloaded.
    static const WebPLibrary& system();

    /// The loader that system() uses.
    static WebPLoader systemLoader();

    /// True when the simple lossy and lossless encoders and their free function are present.
    bool available() const;

    /// True when, beyond available(), all nine entry points of the advanced API are present
    /// (used for lossy encoding with a chosen method).
    bool advanced() const;

    /// Encodes 8-bit RGBA (or RGBX when !hasAlpha) rows, not premultiplied. `method` is
    /// clamped to 0-6 and used by the advanced API only. Fails with "The bundled WebP
    /// encoder could not be loaded." when !available(), "WebP encoding failed." for no
    /// pixels, a side of 0 or 16384 or more, or no output. The result is a bare WebP
    /// stream as the encoder made it. Any thread.
    kw::Result<QByteArray> encode(const unsigned char* pixels, unsigned width, unsigned height,
                                  unsigned bytesPerRow, bool hasAlpha, float quality, bool lossless,
                                  int method) const;

    struct Entries;

private:
    std::shared_ptr<const Entries> entries_;
};

/// `webp` (a RIFF/WEBP stream) with an "EXIF" chunk holding `exifBlock` (TIFF header
/// first): the block's IFD0 and Exif IFD get the image's width and height (tags 256, 257,
/// 40962, 40963 as LONG), a VP8X header is added or flagged 0x08. An empty block returns
/// `webp` itself. Fails with "Could not encode EXIF / GPS for WebP. No copy was saved." for
/// a block that is not TIFF-structured or whose directories do not fit, and "Invalid WebP
/// container for EXIF / GPS." for a stream that is not WebP, a canvas side outside
/// 1-16777216 or a result of 4 GiB or more.
kw::Result<QByteArray> webpWithExif(const QByteArray& webp, const QByteArray& exifBlock, unsigned width,
                                    unsigned height, bool hasAlpha);

/// `webp` with an "ICCP" chunk right after its VP8X header (added when absent), flag 0x20.
/// Fails with "Cannot embed the output color profile in WebP." for empty ICC bytes or a
/// stream shorter than 20 bytes or not RIFF/WEBP.
kw::Result<QByteArray> webpWithICC(const QByteArray& webp, const QByteArray& icc, unsigned width,
                                   unsigned height, bool hasAlpha);

/// "The bundled WebP encoder could not be loaded."
extern const char kWebPEncoderMissing[];
/// "WebP encoding failed."
extern const char kWebPEncodingFailed[];

}  // namespace kw::imaging
