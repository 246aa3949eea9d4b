#pragma once

#include <QByteArray>
#include <QImage>

#include <functional>
#include <string>

namespace kw::imaging {

/// Whether a decode delivered every row of the image.
enum class Completeness {
    /// Every pixel came from the file.
    Complete,
    /// The input ended early or was damaged; rows that could not be decoded are left as
    /// the decoder's fill (opaque black for JPEG, transparent elsewhere). Only lenient
    /// decodes return such images.
    Truncated,
};

/// A decoded bitmap with the colour profile it is expressed in.
///
/// `pixels` is one of QImage::Format_RGBA8888, Format_RGBA8888_Premultiplied,
/// Format_RGBA64 or Format_RGBA32FPx4 (straight alpha unless the format says
/// premultiplied; opaque images carry alpha 255). Its QColorSpace is set from `icc` when Qt
/// can parse the profile. `icc` holds the ICC bytes of the pixels' colour space, empty when
/// the file carried none (callers treat untagged RGB as sRGB). `profileName` is the
/// profile's description ("sRGB IEC61966-2.1", "Display P3", ...), empty when untagged.
/// Plain value: copy and move it between threads freely (QImage shares its pixels).
struct Image {
    QImage pixels;
    QByteArray icc;
    std::string profileName;
    Completeness completeness = Completeness::Complete;

    bool isNull() const { return pixels.isNull(); }
    int width() const { return pixels.width(); }
    int height() const { return pixels.height(); }
};

/// An uninitialised bitmap of `width` x `height` in `format`, or a null image when it
/// cannot be had. From 256 KiB on its memory is kept for reuse when the last copy of the
/// bitmap goes (a few dozen thumbnail-sized ones, two full-size ones), and it takes kept
/// memory of about its size when there is some: a new bitmap then needs no fresh pages.
QImage newBitmap(int width, int height, QImage::Format format);

/// Bytes of released bitmaps kept for reuse.
std::size_t keptBitmapBytes();

/// `image` in `format`, as QImage::convertToFormat() gives it, except that 16-bit straight
/// pixels (Format_RGBA64) are premultiplied here: Qt 6.4 multiplies their alpha by itself as
/// well, so that half-transparent pixels came out a quarter opaque. Null when out of memory.
QImage convertedPixels(const QImage& image, QImage::Format format);

/// How a decoder treats damaged or truncated input.
enum class Strictness {
    /// Deliver what decoded (viewer, thumbnails): a truncated file yields an Image marked
    /// Completeness::Truncated.
    Lenient,
    /// Fail on the first damaged byte or missing row (export).
    Strict,
};

/// Polled by long decodes between rows; answering true stops the decode, which then fails
/// with ImageError::Cancelled. Called on the decoding thread; may be empty.
using CancelCheck = std::function<bool()>;

/// Refuse images above this many pixels before allocating anything for them (2^28, about
/// 268 megapixels: 1 GiB at 8 bits per channel RGBA). Every file of a browsed folder is
/// outside input, so the limit is checked from header-only reads.
inline constexpr unsigned long long kDefaultMaxPixels = 1ull << 28;

/// Refuse images with a side longer than this many pixels, whatever their area.
inline constexpr unsigned kMaxSide = 1u << 18;

}  // namespace kw::imaging
