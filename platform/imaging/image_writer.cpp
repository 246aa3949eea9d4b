// writeImage(): pixel preparation shared by the format writers, and the dispatch.

#include "platform/imaging/ImageWriter.h"

#include "platform/imaging/Colour.h"
#include "platform/imaging/writer.h"

#include <QColorSpace>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kw::imaging {
namespace {

// Expects RGBA8888 or a format with four 16-bit channels, since any other format with alpha is
// read as the latter; writeImage() passes only pixels that fit this. It stops at the first pixel
// that is not fully opaque.
bool anyTransparent(const QImage& image) {
    if (!image.hasAlphaChannel()) return false;
    const int width = image.width();
    if (image.format() == QImage::Format_RGBA8888) {
        for (int y = 0; y < image.height(); ++y) {
            const uchar* row = image.constScanLine(y);
            for (int x = 0; x < width; ++x)
                if (row[4 * x + 3] != 255) return true;
        }
        return false;
    }
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const quint16*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x)
            if (row[4 * x + 3] != 65535) return true;
    }
    return false;
}

// Straight alpha from premultiplied 8-bit pixels: c' = min(255, (c * 255 + a / 2) / a) for
// 0 < a < 255 in integers, so that a half-transparent (64, 32, 0, 128) becomes (128, 64, 0).
QImage unpremultiplied(const QImage& image) {
    QImage out(image.size(), QImage::Format_RGBA8888);
    if (out.isNull()) return out;
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const uchar* s = image.constScanLine(y);
        uchar* d = out.scanLine(y);
        for (int x = 0; x < width; ++x, s += 4, d += 4) {
            const unsigned a = s[3];
            // Alpha 0 would divide by zero below, and at 255 the straight and premultiplied values
            // are equal, so both are copied as they are.
            if (a == 0 || a == 255) {
                std::memcpy(d, s, 4);
                continue;
            }
            // Adding a / 2 rounds to nearest. The min() matters when a colour exceeds its alpha:
            // 130 at alpha 128 gives 259, which would wrap to 3 in a byte.
            for (int c = 0; c < 3; ++c) d[c] = static_cast<uchar>(std::min(255u, (s[c] * 255u + a / 2) / a));
            d[3] = static_cast<uchar>(a);
        }
    }
    // A newly made QImage has no colour space, so it is carried over by hand.
    out.setColorSpace(image.colorSpace());
    return out;
}

}  // namespace

kw::Status writeImage(const Image& image, const std::string& path, const WriteOptions& options) {
    if (image.isNull()) return kw::Error{"Cannot create the output image."};
    detail::WriteInput input;
    // 16-bit output needs the option, a format that is written that deep and a source with more
    // than 32 bits per pixel. An RGBA8888 source (32) is therefore written as 8-bit even when
    // sixteenBit is set.
    const bool deep = options.sixteenBit &&
                      (options.format == WriteFormat::Png || options.format == WriteFormat::Tiff) &&
                      image.pixels.depth() > 32;
    const QImage::Format format = deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888;
    if (!deep && image.pixels.format() == QImage::Format_RGBX8888) {
        // Opaque: its bytes are already what the 8-bit writers read (the fourth ignored).
        input.pixels = image.pixels;
    } else if (!deep && image.pixels.format() == QImage::Format_RGBA8888_Premultiplied) {
        input.pixels = unpremultiplied(image.pixels);
    } else {
        // Qt's conversion un-premultiplies and, from float, clips to 0..1.
        input.pixels = image.pixels.format() == format ? image.pixels : image.pixels.convertToFormat(format);
    }
    if (input.pixels.isNull())
        return kw::Error{options.format == WriteFormat::WebP ? "Not enough memory for WebP." : "Cannot create the output image."};
    // Tests the pixels rather than the format, so an RGBA image whose alpha is 255 throughout
    // counts as opaque.
    input.hasAlpha = anyTransparent(input.pixels);
    input.icc = image.icc.isEmpty() ? iccProfile(ColourSpace::SRGB) : image.icc;
    if (!options.metadata.empty()) {
        auto exif = encodeExifBlock(options.metadata);
        // For WebP an empty block is a failure too, and both cases get its own message; the other
        // formats pass the encoder's error on and accept an empty block.
        if (options.format == WriteFormat::WebP && (!exif || exif->isEmpty()))
            return kw::Error{"Could not encode EXIF / GPS for WebP. No copy was saved."};
        if (!exif) return exif.take_error();
        input.exif = std::move(*exif);
    }
    switch (options.format) {
    case WriteFormat::Jpeg: return detail::writeJpeg(input, options, path);
    case WriteFormat::Png: return detail::writePng(input, options, path);
    case WriteFormat::Tiff: return detail::writeTiff(input, options, path);
    case WriteFormat::WebP: return detail::writeWebP(input, options, path);
    }
    return kw::Error{"Cannot create the output image."};
}

namespace detail {

// Creates or empties the file and writes all the bytes; an empty array leaves an empty file.
kw::Status writeBytes(const QByteArray& bytes, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return kw::os_error(errno);
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write() may accept fewer bytes than asked, so the loop advances by what was taken: if
        // 4096 of 10000 go out, 5904 are left for the next call. An interrupted call is simply
        // repeated.
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because close() may overwrite errno.
            const int code = errno;
            ::close(fd);
            return kw::os_error(code);
        }
        p += n;
        left -= n;
    }
    // Some file systems report a failed write only at close(), so its result counts. EINTR is not
    // treated as a failure and close() is not repeated, since on Linux the descriptor is already
    // released by then.
    if (::close(fd) != 0 && errno != EINTR) return kw::os_error(errno);
    return {};
}

}  // namespace detail
}  // namespace kw::imaging
