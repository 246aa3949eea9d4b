#pragma once

#include "platform/foundation/result.h"
#include "platform/imaging/Image.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <string>

namespace kw::imaging {

class WebPLibrary;

/// The file formats the layer writes.
enum class WriteFormat {
    Jpeg,  ///< TurboJPEG, 8-bit, APP1 Exif and APP2 ICC segments
    Png,   ///< libpng, 8 or 16 bits, iCCP and eXIf chunks
    Tiff,  ///< libtiff, 8 or 16 bits, ICC tag, Exif and GPS directories (through exiv2)
    WebP,  ///< libwebp loaded at run time, 8-bit, VP8X with ICCP and EXIF chunks
};

/// TIFF compression schemes, by the values of the TIFF Compression tag.
enum class TiffCompression {
    None = 1,     ///< uncompressed strips
    Lzw = 5,      ///< LZW with horizontal differencing
    Deflate = 8,  ///< zlib ("ZIP") with horizontal differencing
};

struct WriteOptions {
    WriteFormat format = WriteFormat::Jpeg;
    /// JPEG and lossy WebP quality, 1-100.
    int quality = 96;
    /// WebP: lossless encoding.
    bool lossless = false;
    /// WebP: effort 0 (fast) to 6 (small); clamped.
    int webpMethod = 2;
    TiffCompression tiffCompression = TiffCompression::Lzw;
    /// 16 bits per channel for PNG and TIFF when the pixels have more than 8; JPEG and
    /// WebP are always 8-bit.
    bool sixteenBit = false;
    /// ImageIO-shaped metadata ("{Exif}", "{GPS}", "{TIFF}"; others ignored) written as
    /// the file's Exif block; empty writes none. Orientation is always written as 1.
    nlohmann::json metadata = nlohmann::json::object();
    /// The WebP encoder to use; null means WebPLibrary::system().
    const WebPLibrary* webp = nullptr;
};

/// Writes `image` (any of the layer's formats, straight or premultiplied alpha) to `path`,
/// replacing a file of that name, with `image.icc` embedded (sRGB's profile when empty).
/// JPEG composites nothing: callers flatten transparency first; its alpha is dropped. PNG,
/// TIFF and WebP keep alpha only when some pixel is not opaque. Any thread; the caller
/// picks a temporary name and publishes the result.
kw::Status writeImage(const Image& image, const std::string& path, const WriteOptions& options);

/// The Exif block (TIFF header first, little-endian) for ImageIO-shaped `metadata` through
/// the same tag table the readers use; empty when nothing maps. Any thread.
kw::Result<QByteArray> encodeExifBlock(const nlohmann::json& metadata);

}  // namespace kw::imaging
