#pragma once

// The contract every format reader implements, and the helpers they share. Internal to
// kw_imaging: callers use ImageSource.

#include "platform/foundation/result.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/ImageError.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/input.h"

#include <QByteArray>
#include <QImage>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace kw::imaging::detail {

/// What a caller wants from one decode.
struct DecodeRequest {
    Strictness strictness = Strictness::Lenient;
    FloatPolicy floats = FloatPolicy::ToInteger;
    unsigned long long maxPixels = kDefaultMaxPixels;
    CancelCheck cancelled;
    /// When > 0 the reader may deliver a reduced image whose long side is still at least
    /// this many pixels (JPEG DCT scaling, RAW half size); 0 asks for the full size.
    int minLongSide = 0;
    /// The EXIF orientation (2-8) the image is to be turned upright by. A reader that can
    /// turn the rows as it decodes them says so in Decoded::oriented; ImageSource turns
    /// the others afterwards.
    int orientation = 1;
    /// A reader that can reduce to the minLongSide bound while reading rows does so (a box
    /// average per block of pixels) instead of holding the full-size image (TIFF).
    bool reduceWhileReading = false;

    bool isCancelled() const { return cancelled && cancelled(); }
};

/// Pixels from a reader, with whether every row decoded.
struct Decoded {
    QImage pixels;
    Completeness completeness = Completeness::Complete;
    /// The pixels' profile when it differs from icc() of the image (a RAW's output space, a
    /// CMYK file converted to sRGB); empty otherwise.
    QByteArray icc;
    /// The pixels are already upright for DecodeRequest::orientation.
    bool oriented = false;
};

/// One format reader bound to one input. Created by the format's factory after sniffing;
/// used from one thread at a time, like its ImageSource.
class Decoder {
public:
    virtual ~Decoder() = default;

    /// Number of images; 0 when the container is damaged before the first one.
    virtual int count() = 0;

    /// Header facts of image `index` (already range-checked by the caller).
    virtual kw::Result<ImageInfo> info(int index) = 0;

    /// Adds the codec's own facts to `properties`: the format dictionary ("{PNG}",
    /// "{JFIF}" ...) and anything the metadata library cannot see. Pixel facts and
    /// ProfileName are filled by the caller from info() and icc().
    virtual void addProperties(int index, nlohmann::json& properties) {
        (void)index;
        (void)properties;
    }

    /// The embedded ICC profile of image `index`, empty when none.
    virtual QByteArray icc(int index) = 0;

    /// A raw Exif block (starting with the TIFF header, or "Exif\0\0" then the header) that
    /// the metadata library did not read from the container, empty when none.
    virtual QByteArray exifBlock(int index) {
        (void)index;
        return {};
    }

    /// True when decode() delivers the image upright already (HEIF transforms), so the
    /// reported orientation becomes 1.
    virtual bool appliesOrientation() const { return false; }

    /// With appliesOrientation(): whether the container's own transforms of image `index`
    /// include a quarter turn (or cannot be told), so an Exif quarter turn is already done.
    virtual bool transformTurns(int index) {
        (void)index;
        return true;
    }

    /// A RAW's embedded preview as JPEG bytes; NoThumbnail for other formats.
    virtual kw::Result<QByteArray> rawPreview() { return imageError(ImageError::NoThumbnail); }

    /// Full decode (or a DCT/half-size reduced one, see DecodeRequest::minLongSide) in
    /// stored orientation. The ICC bytes are attached by the caller.
    virtual kw::Result<Decoded> decode(int index, const DecodeRequest& request) = 0;

    /// A thumbnail stored in the file (EXIF IFD1, a HEIF thumbnail item, a reduced-resolution
    /// TIFF page, a RAW's embedded preview), decoded; NoThumbnail when none.
    virtual kw::Result<Decoded> storedThumbnail(int index, const DecodeRequest& request) {
        (void)index;
        (void)request;
        return imageError(ImageError::NoThumbnail);
    }

};

std::unique_ptr<Decoder> makeJpegDecoder(std::shared_ptr<Input> input);
std::unique_ptr<Decoder> makePngDecoder(std::shared_ptr<Input> input);
std::unique_ptr<Decoder> makeTiffDecoder(std::shared_ptr<Input> input);
std::unique_ptr<Decoder> makeHeifDecoder(std::shared_ptr<Input> input);
std::unique_ptr<Decoder> makeWebPDecoder(std::shared_ptr<Input> input);
std::unique_ptr<Decoder> makeJxlDecoder(std::shared_ptr<Input> input);
std::unique_ptr<Decoder> makeQtDecoder(std::shared_ptr<Input> input, Format format);
std::unique_ptr<Decoder> makeRawDecoder(std::shared_ptr<Input> input);

/// Format by signature, refined by the path's extension for TIFF-structured RAWs (sniff.cpp).
std::optional<Format> detectFormat(const Input& input);

/// Type identifier and MIME type of a format; for Raw by the path's extension or, for bytes,
/// by signature.
std::string typeIdentifierOf(Format format, const Input& input);
std::string mimeTypeOf(Format format, const Input& input);

// ---- shared helpers (pixels.cpp) -------------------------------------------------------

/// Checks a header's size against the limits: TooLarge when either side is 0 or above
/// kMaxSide, or width x height exceeds maxPixels. Computed in 64-bit so the product of two
/// 32-bit sides cannot wrap.
kw::Status checkPixelLimit(std::uint64_t width, std::uint64_t height,
                           unsigned long long maxPixels);

/// An uninitialised bitmap of the given size and format, or a null image when it cannot be
/// had. Large ones are mapped on their own and kept (see pixels.cpp); the QImage
/// owns the memory either way. No limit check: use allocateImage() for sizes from files.
QImage newImage(int width, int height, QImage::Format format);

/// (orientation.cpp) Puts source rows [first, first + strip.height()) of an image `height` rows high, given
/// as `strip`, where EXIF `orientation` (2-8) takes them in `dst`, which has the whole
/// image's upright size and the strip's format. Strips of one image may go in any order
/// and on any threads at once, since each writes only its own pixels. False (nothing
/// written) for a mismatched size or format or a pixel size without a kernel.
bool orientStripInto(const QImage& strip, int first, int height, QImage& dst, int orientation);

/// A QImage of the given size and format after checkPixelLimit(); TooLarge also when the
/// allocation itself fails.
kw::Result<QImage> allocateImage(int width, int height, QImage::Format format,
                                 unsigned long long maxPixels);

/// a + b and a * b without wrap-around; nothing on overflow.
std::optional<std::uint64_t> checkedAdd(std::uint64_t a, std::uint64_t b);
std::optional<std::uint64_t> checkedMul(std::uint64_t a, std::uint64_t b);

/// Big- and little-endian reads from a bounds-checked byte view.
std::uint16_t be16(const unsigned char* p);
std::uint32_t be32(const unsigned char* p);
std::uint16_t le16(const unsigned char* p);
std::uint32_t le32(const unsigned char* p);

/// Converts 32-bit float RGBA to RGBA64 (clipped to 0..1), for FloatPolicy::ToInteger.
QImage floatToRgba64(const QImage& image);

}  // namespace kw::imaging::detail
