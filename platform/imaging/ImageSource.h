#pragma once

#include "platform/foundation/result.h"
#include "platform/imaging/Colour.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/ImageError.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kw::imaging {

/// The container formats the layer reads.
enum class Format {
    Jpeg,  ///< "public.jpeg" (TurboJPEG)
    Png,   ///< "public.png" (libpng)
    Tiff,  ///< "public.tiff" (libtiff, by scanlines or tiles)
    Heic,  ///< "public.heic" (libheif, HEVC coded)
    Heif,  ///< "public.heif" (libheif, other codings)
    Avif,  ///< "public.avif" (libheif, AV1 coded)
    WebP,  ///< "org.webmproject.webp" (libwebp)
    Jxl,   ///< "public.jpeg-xl" (libjxl)
    Gif,   ///< "com.compuserve.gif" (Qt's reader)
    Bmp,   ///< "com.microsoft.bmp" (Qt's reader)
    Raw,   ///< a camera RAW (LibRaw for pixels, exiv2 for metadata); typeIdentifier() names the maker's type
};

/// Where a thumbnail's pixels may come from (ImageIO's CreateThumbnailFromImageIfAbsent /
/// CreateThumbnailFromImageAlways).
enum class ThumbnailSource {
    /// Always scale the full image; thumbnails stored in the file are ignored
    /// (FromImageAlways = YES).
    FromImageAlways,
    /// Use the thumbnail stored in the file (EXIF IFD1, HEIF thumbnail item, TIFF
    /// reduced-resolution page, a RAW's embedded preview) when there is one, else scale the
    /// full image (IfAbsent = YES, Always = NO). A stored thumbnail is used as it is, even
    /// when smaller than maxPixelSize.
    FromImageIfAbsent,
    /// Only a thumbnail stored in the file; none fails with ImageError::NoThumbnail
    /// (IfAbsent = NO, Always = NO).
    EmbeddedOnly,
};

/// Whether a thumbnail is turned upright (ImageIO's CreateThumbnailWithTransform).
enum class ThumbnailTransform {
    /// Stored orientation; the caller applies the Orientation property.
    None,
    /// Turned upright with the image's Orientation property; maxPixelSize then bounds the
    /// upright image.
    ApplyOrientation,
};

/// What colour space decoded pixels are delivered in.
enum class ColourTarget {
    /// The file's own space, with its ICC bytes attached (ImageIO's behaviour).
    Keep,
    /// Converted to sRGB through lcms2 (untagged images are taken as sRGB already).
    SRGB,
    /// Converted to Display P3.
    DisplayP3,
};

/// Whether floating-point images stay floating point (ImageIO's ShouldAllowFloat).
enum class FloatPolicy {
    /// Float samples (32-bit TIFF, HDR AVIF/JXL) become 16-bit integers, clipped to 0..1.
    ToInteger,
    /// Float samples are delivered as Format_RGBA32FPx4, values outside 0..1 kept.
    Allow,
};

struct DecodeOptions {
    Strictness strictness = Strictness::Lenient;
    FloatPolicy floats = FloatPolicy::ToInteger;
    ColourTarget colour = ColourTarget::Keep;
    unsigned long long maxPixels = kDefaultMaxPixels;  ///< refused before allocation
    CancelCheck cancelled;
    /// When > 0 a JPEG may be decoded reduced by DCT scaling (1/2, 1/4, 1/8) as long as its
    /// long side stays at least this many pixels; 0 decodes the full size.
    int minLongSide = 0;
    /// EXIF orientation 2-8 turns the result upright (see orient()); a JPEG is turned as
    /// it decodes, without a second full-size bitmap. Other values leave it as stored.
    int orientation = 1;
};

struct ThumbnailOptions {
    /// Longest side of the result in pixels; 0 means no bound (the full size). Images are
    /// never enlarged.
    int maxPixelSize = 0;
    ThumbnailSource source = ThumbnailSource::FromImageIfAbsent;
    ThumbnailTransform transform = ThumbnailTransform::None;
    Strictness strictness = Strictness::Lenient;
    ColourTarget colour = ColourTarget::Keep;
    unsigned long long maxPixels = kDefaultMaxPixels;  ///< limit on the full image decoded for it
    CancelCheck cancelled;
    /// A TIFF is reduced to maxPixelSize as its rows are read, by a box average of each
    /// block of source pixels, so no full-size bitmap is ever held (layouts libtiff converts
    /// itself and float samples kept as floats are still read whole). Off, TIFFs are
    /// decoded whole and then area-averaged like every other format.
    bool reduceWhileReading = false;
};

/// Header facts of one image, read without decoding pixels.
struct ImageInfo {
    int width = 0;   ///< stored width, before orientation
    int height = 0;
    int depth = 0;   ///< bits per component
    int orientation = 0;  ///< EXIF 1-8, 0 when the file gives none
    bool hasAlpha = false;
    bool isFloat = false;
    std::string colorModel;  ///< "RGB", "Gray", "CMYK", "Lab"
};

/// The stand-in for CGImageSource: one image file (a path or bytes) that can report its
/// type, image count and per-image properties, and decode images and thumbnails.
///
/// Opening reads only enough to recognise the format; every answer after that is computed
/// on first use and cached. Pixel limits are checked from headers before any pixel buffer
/// is allocated. A source is not thread-safe: use one source from one thread at a time
/// (different sources are independent and may be used concurrently). Opened from a path it
/// keeps the file descriptor open until destroyed, so later reads see the same file even if
/// the name is replaced.
class ImageSource {
public:
    /// Opens a file. Fails with the os error when it cannot be opened or read, with
    /// ImageError::UnknownFormat when its bytes match no format (the extension is consulted
    /// only to tell TIFF-structured RAWs, such as NEF and ARW, from TIFF).
    static kw::Result<ImageSource> fromPath(const std::string& path);

    /// Opens bytes held in memory (an embedded preview, a cache blob). The bytes are shared,
    /// not copied.
    static kw::Result<ImageSource> fromBytes(QByteArray bytes);
    static kw::Result<ImageSource> fromBytes(const std::vector<std::uint8_t>& bytes);

    ImageSource(ImageSource&&) noexcept;
    ImageSource& operator=(ImageSource&&) noexcept;
    ~ImageSource();

    Format format() const;

    /// The ImageIO-style type identifier: "public.jpeg", "public.png", "public.tiff",
    /// "public.heic", "public.heif", "public.avif", "org.webmproject.webp",
    /// "public.jpeg-xl", "com.compuserve.gif", "com.microsoft.bmp", and for RAWs the maker's
    /// type ("com.canon.cr2-raw-image", "com.adobe.raw-image" for DNG,
    /// "com.nikon.raw-image", "com.sony.arw-raw-image", ... "public.camera-raw-image" when
    /// unknown).
    std::string typeIdentifier() const;

    /// The MIME type of the format ("image/jpeg", "image/tiff", "image/x-canon-cr2", ...).
    std::string mimeType() const;

    /// Number of images: 1 for most files; TIFF pages (reduced-resolution thumbnail pages
    /// not counted), HEIF top-level images (primary first), GIF and WebP animation frames.
    /// 0 when the container is damaged before its first image.
    int count();

    /// Header facts of image `index` without decoding pixels.
    kw::Result<ImageInfo> info(int index);

    /// The ImageIO-shaped properties of image `index` (see ImageProperties.h): pixel facts
    /// from the codec headers plus "{Exif}", "{ExifAux}", "{TIFF}", "{GPS}" from exiv2 and the
    /// codec's own dictionary. An empty object when the index is out of range or nothing can
    /// be read; never throws. Cached after the first call. "Orientation" always describes
    /// the pixels decode() delivers: HEIF/AVIF pixels come turned by the container's own
    /// transforms, so they report 1 (and "{TIFF}" Orientation 1) unless Exif asks for a
    /// quarter turn the container does not make.
    const nlohmann::json& properties(int index);

    /// Decodes image `index` at full size, in its stored orientation.
    kw::Result<Image> decode(int index, const DecodeOptions& options = {});

    /// A thumbnail of image `index` (8-bit, Format_RGBA8888_Premultiplied) no larger than
    /// maxPixelSize on its long side. JPEGs are decoded with DCT scaling (1/2, 1/4, 1/8) to
    /// the smallest size still at least maxPixelSize, then area-averaged; RAWs scaled from
    /// the full image are developed at half size.
    kw::Result<Image> thumbnail(int index, const ThumbnailOptions& options = {});

    /// The embedded preview of a RAW as JPEG bytes (the largest LibRaw knows), or
    /// NoThumbnail. For other formats NoThumbnail.
    kw::Result<QByteArray> rawPreview();

private:
    struct Private;
    explicit ImageSource(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

/// The format of bytes by their signature alone (no extension), when recognised. `head`
/// should hold at least the first 64 bytes of the file.
std::optional<Format> sniffFormat(const QByteArray& head);

/// Sets up the metadata library once per process: BMFF (CR3, HEIF) parsing on, XMP
/// parser initialised, its log output silenced. Idempotent and thread-safe; ImageSource
/// calls it itself, but the application calls it from main before starting threads.
void initializeImaging();

}  // namespace kw::imaging
