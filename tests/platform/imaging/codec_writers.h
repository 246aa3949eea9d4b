/*
 * Draws synthetic images, encodes them to bytes or to a file, and measures how far two images lie
 * apart, so a test can encode a pattern, decode it with the code it checks and compare the two.
 * The pattern functions return straight-alpha RGBA8888 or RGBA64, which the image encoders accept.
 * A codec that fails shows up as an empty QByteArray, nullopt or false, so callers must check the
 * result before decoding it. Exif and ICC data travel as plain byte arrays, and what exifBlock
 * returns fits both the JPEG and the PNG encoder. Codec handles are created and freed within one
 * call.
 */
#pragma once

// Encoders for test fixtures: every image a test reads is made here at test time by the
// codec libraries themselves.

#include <QByteArray>
#include <QImage>

#include <exiv2/exiv2.hpp>
#include <jxl/encode.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kw::imaging::test {

/// A smooth RGBA8888 test pattern: red rises left to right, green top to bottom, blue
/// along the diagonal; opaque unless `alpha`, which makes alpha fall along x.
inline QImage gradient(int w, int h, bool alpha = false) {
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < w; ++x, p += 4) {
            // Dividing by w - 1 makes the last column reach exactly 255: with w = 5 the reds are
            // 0, 63, 127, 191 and 255. A one-pixel side would divide by zero, so the guards give 0
            // there.
            p[0] = static_cast<uchar>(w > 1 ? x * 255 / (w - 1) : 0);
            p[1] = static_cast<uchar>(h > 1 ? y * 255 / (h - 1) : 0);
            p[2] = static_cast<uchar>((w + h > 2) ? (x + y) * 255 / (w + h - 2) : 0);
            // Alpha runs from 255 down to 55 and never reaches 0, so colour survives a trip
            // through a premultiplied format, apart from rounding.
            p[3] = alpha ? static_cast<uchar>(255 - (w > 1 ? x * 200 / (w - 1) : 0)) : 255;
        }
    }
    return image;
}

/// The same pattern with 16-bit channels (RGBA64), using the full 16-bit range.
inline QImage gradient16(int w, int h, bool alpha = false) {
    QImage image(w, h, QImage::Format_RGBA64);
    for (int y = 0; y < h; ++y) {
        auto* p = reinterpret_cast<std::uint16_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x, p += 4) {
            // The products are computed in int, so x, y and x + y must not exceed 32768; 32768 *
            // 65535 is 2147450880, just below the int limit.
            p[0] = static_cast<std::uint16_t>(w > 1 ? x * 65535 / (w - 1) : 0);
            p[1] = static_cast<std::uint16_t>(h > 1 ? y * 65535 / (h - 1) : 0);
            p[2] = static_cast<std::uint16_t>((w + h > 2) ? (x + y) * 65535 / (w + h - 2) : 0);
            // The right-hand column ends at 65535 - 50000 = 15535, again well above zero.
            p[3] = alpha ? static_cast<std::uint16_t>(65535 - (w > 1 ? x * 50000 / (w - 1) : 0)) : 65535;
        }
    }
    return image;
}

// The colour's own alpha is stored too, so a translucent QColor gives a translucent image.
inline QImage solid(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

/// A TIFF-structured Exif block made by exiv2 from `fill`.
inline QByteArray exifBlock(const std::function<void(Exiv2::ExifData&)>& fill,
                            Exiv2::ByteOrder order = Exiv2::littleEndian) {
    Exiv2::ExifData data;
    fill(data);
    Exiv2::Blob blob;
    // The encoded block starts at the TIFF header, without the "Exif" prefix that JPEG needs;
    // withJpegSegments adds that, while a PNG eXIf chunk takes the block as it is.
    Exiv2::ExifParser::encode(blob, order, data);
    return QByteArray(reinterpret_cast<const char*>(blob.data()), static_cast<qsizetype>(blob.size()));
}

/// Inserts APP segments right after SOI: an Exif APP1 and/or ICC APP2 chunks.
inline QByteArray withJpegSegments(const QByteArray& jpeg, const QByteArray& exif, const QByteArray& icc = {}) {
    QByteArray segments;
    // Writes one marker segment. The big-endian length counts its own two bytes but not the
    // marker, so a 10-byte payload is stored as 00 0C. Sixteen bits limit a payload to 65533
    // bytes.
    auto segment = [&](unsigned char marker, const QByteArray& payload) {
        const int length = static_cast<int>(payload.size()) + 2;
        segments.append(char(0xFF));
        segments.append(static_cast<char>(marker));
        segments.append(static_cast<char>(length >> 8));
        segments.append(static_cast<char>(length & 0xFF));
        segments.append(payload);
    };
    // The size 6 is given explicitly because a constructor reading up to the first NUL would drop
    // both terminators. Exif is not split, so prefix and block together must fit one segment.
    if (!exif.isEmpty()) segment(0xE1, QByteArray("Exif\0\0", 6) + exif);
    if (!icc.isEmpty()) {
        const int chunk = 65000;
        // Rounds up: a profile of 130001 bytes gives 195000 / 65000 = 3 chunks, of 65000, 65000
        // and 1 byte. With its 14-byte header a full chunk still fits the segment limit. The count
        // is stored in one byte, so 255 chunks are the most this can describe.
        const int count = static_cast<int>((icc.size() + chunk - 1) / chunk);
        for (int i = 0; i < count; ++i) {
            QByteArray payload("ICC_PROFILE\0", 12);
            // Chunk numbers start at 1, and the total is repeated in each chunk so that a reader
            // can put the profile together again.
            payload.append(static_cast<char>(i + 1));
            payload.append(static_cast<char>(count));
            payload.append(icc.mid(i * chunk, chunk));
            segment(0xE2, payload);
        }
    }
    // The first two bytes are SOI, which must stay in front; the encoder's own segments follow the
    // inserted ones. With no metadata the result equals the input.
    return jpeg.left(2) + segments + jpeg.mid(2);
}

/// JPEG of an RGBA8888 image through TurboJPEG: baseline, unless `flags` ask otherwise
/// (TJFLAG_PROGRESSIVE).
inline QByteArray encodeJpeg(const QImage& rgba, int quality = 95, int subsampling = TJSAMP_444,
                             const QByteArray& exif = {}, const QByteArray& icc = {}, int flags = 0) {
    QImage image = rgba.convertToFormat(QImage::Format_RGBA8888);
    tjhandle tj = tjInitCompress();
    // A null pointer with size 0 makes TurboJPEG allocate the output itself. That buffer has to go
    // back through tjFree, so the bytes are copied into the QByteArray first.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, image.constBits(), image.width(), static_cast<int>(image.bytesPerLine()),
                               image.height(), TJPF_RGBA, &out, &size, subsampling, quality, flags);
    QByteArray bytes;
    if (rc == 0) bytes = QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    tjFree(out);
    tjDestroy(tj);
    // Without this return, a failed compression with metadata would yield the bare segments, which
    // are not empty and would pass for a result.
    if (bytes.isEmpty()) return bytes;
    return withJpegSegments(bytes, exif, icc);
}

/// A CMYK JPEG (4 components) of per-pixel C, M, Y, K bytes.
inline QByteArray encodeJpegCmyk(int w, int h, const std::function<void(int, int, unsigned char*)>& pixel) {
    // The callback receives a pointer to the four bytes of its pixel in a tightly packed buffer:
    // with w = 10, pixel (3, 2) starts at (2 * 10 + 3) * 4 = 92. The buffer starts zeroed, so
    // bytes the callback leaves alone stay 0.
    std::vector<unsigned char> cmyk(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixel(x, y, cmyk.data() + (static_cast<std::size_t>(y) * w + x) * 4);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, cmyk.data(), w, w * 4, h, TJPF_CMYK, &out, &size, TJSAMP_444, 95, 0);
    QByteArray bytes;
    if (rc == 0) bytes = QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// Extras for encodePng. Empty arrays leave their chunk out. With gray set, the red channel alone
// is written as the gray value and alpha is dropped.
struct PngOptions {
    bool interlaced = false;
    QByteArray icc;
    QByteArray exif;  // eXIf chunk
    bool gray = false;
};

/// PNG of an RGBA8888 (8-bit) or RGBA64 (16-bit) image through libpng.
inline QByteArray encodePng(const QImage& image, const PngOptions& options = {}) {
    // The format alone selects the depth. Anything other than RGBA64 is read as four bytes per
    // pixel in R, G, B, A order, so callers must convert other layouts first.
    const bool sixteen = image.format() == QImage::Format_RGBA64;
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so a failure in any later call ends in this
    // branch and returns an empty array instead of the partial output.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // Output goes to memory: libpng keeps the address of out as its I/O pointer, and the callback
    // appends each piece to it.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<QByteArray*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data),
                                                                  static_cast<qsizetype>(length));
        },
        nullptr);
    const int colourType = options.gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()), static_cast<png_uint_32>(image.height()),
                 sixteen ? 16 : 8, colourType, options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The profile and the Exif data must be attached to info before png_write_info, which writes
    // the chunks that precede the pixels.
    if (!options.icc.isEmpty())
        png_set_iCCP(png, info, "icc", 0, reinterpret_cast<png_const_bytep>(options.icc.constData()),
                     static_cast<png_uint_32>(options.icc.size()));
    if (!options.exif.isEmpty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(options.exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(options.exif.constData())));
    png_write_info(png, info);
    // PNG stores 16-bit samples big-endian, while QImage holds them in host order, so a
    // little-endian host needs the swap. It is a row transformation and is set after the header
    // has been written.
    if (sixteen) png_set_swap(png);
    // Returns 7 for Adam7 and 1 otherwise. The full set of rows is passed in on each pass, and
    // libpng picks the pixels that belong to it.
    const int passes = png_set_interlace_handling(png);
    std::vector<unsigned char> grayRow(static_cast<std::size_t>(image.width()) * (sixteen ? 2 : 1));
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < image.height(); ++y) {
            if (options.gray) {
                for (int x = 0; x < image.width(); ++x) {
                    // Red is the first of four 16-bit channels, so pixel 3 is read from byte 24
                    // and lands at byte 6 of the gray row. It stays in host order here; the swap
                    // set above applies to this row too.
                    if (sixteen)
                        std::memcpy(&grayRow[static_cast<std::size_t>(x) * 2], image.constScanLine(y) + x * 8, 2);
                    else
                        grayRow[static_cast<std::size_t>(x)] = image.constScanLine(y)[x * 4];
                }
                png_write_row(png, grayRow.data());
            } else {
                png_write_row(png, const_cast<png_bytep>(image.constScanLine(y)));
            }
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Layout choices for writeTiff. rowsPerStrip matters only when tiled is false, and associatedAlpha
// only when alpha is true; it selects the tag value, and the samples are written the same way in
// both cases.
struct TiffOptions {
    int bits = 8;  // 8 or 16 integer, 32 float
    std::uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;
    bool separatePlanes = false;
    bool alpha = true;
    bool associatedAlpha = false;
    int orientation = 0;  // 0: no tag
    QByteArray icc;
    int pages = 1;
    bool reducedThumbnail = false;  // a second, reduced-resolution directory
    int rowsPerStrip = 16;
};

/// A TIFF file through libtiff from an RGBA8888 or RGBA64 image (for 32-bit float the
/// 16-bit values are divided by 65535).
inline bool writeTiff(const std::string& path, const QImage& source, const TiffOptions& o = {}) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    const int spp = o.alpha ? 4 : 3;
    // Writes one complete directory, tags first and then pixels. libtiff starts each new directory
    // with default tags, so all of them are set again on every call. Returns false at the first
    // failed write.
    auto writeDirectory = [&](const QImage& image, bool reduced) -> bool {
        const int w = image.width(), h = image.height();
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, reduced ? FILETYPE_REDUCEDIMAGE : 0);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(o.bits));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(spp));
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, o.bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, o.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, o.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        if (o.alpha) {
            const std::uint16_t extra = o.associatedAlpha ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
            // RGB photometric covers three samples, so the fourth has to be declared as an extra
            // one, with its kind of alpha.
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (o.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(o.orientation));
        if (!o.icc.isEmpty())
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(o.icc.size()), o.icc.constData());
        const int bytes = o.bits / 8;
        // Going through 16 bits gives the sampler a single source format. An 8-bit value v widens
        // to v * 257, so the later shift restores it exactly: 200 becomes 51400, and 51400 >> 8 is
        // 200.
        const QImage img16 = image.convertToFormat(QImage::Format_RGBA64);
        auto sample = [&](int x, int y, int c, unsigned char* into) {
            const std::uint16_t v = reinterpret_cast<const std::uint16_t*>(img16.constScanLine(y))[x * 4 + c];
            if (o.bits == 8) *into = static_cast<unsigned char>(v >> 8);
            else if (o.bits == 16) std::memcpy(into, &v, 2);
            else {
                const float f = v / 65535.0f;
                std::memcpy(into, &f, 4);
            }
        };
        // Interleaved RGBA gives one plane with 4 samples per pixel; separate planes give 4 planes
        // with 1 sample each. The loops below handle both through these two numbers.
        const int planes = o.separatePlanes ? spp : 1;
        const int perPixel = o.separatePlanes ? 1 : spp;
        if (o.tiled) {
            // TIFF requires tile sides to be multiples of 16, so this is the smallest tile
            // allowed.
            const int tw = 16, th = 16;
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, tw);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, th);
            std::vector<unsigned char> tile(static_cast<std::size_t>(tw) * th * perPixel * bytes);
            for (int p = 0; p < planes; ++p)
                for (int ty = 0; ty < h; ty += th)
                    for (int tx = 0; tx < w; tx += tw) {
                        // Tiles are always written whole. At width 20 the second tile has 4 image
                        // columns and 12 of padding, which would otherwise keep pixels of the
                        // previous tile.
                        std::fill(tile.begin(), tile.end(), 0);
                        // Copies the part of the tile that lies inside the image. For interleaved
                        // 8-bit RGBA, pixel (18, 17) in the tile at (16, 16) goes to offset (1 *
                        // 16 + 2) * 4 = 72.
                        for (int y = ty; y < std::min(h, ty + th); ++y)
                            for (int x = tx; x < std::min(w, tx + tw); ++x)
                                for (int s = 0; s < perPixel; ++s)
                                    sample(x, y, o.separatePlanes ? p : s,
                                           tile.data() + ((static_cast<std::size_t>(y - ty) * tw + (x - tx)) * perPixel + s) * bytes);
                        if (TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0,
                                          static_cast<std::uint16_t>(p)) < 0)
                            return false;
                    }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(o.rowsPerStrip));
            std::vector<unsigned char> row(static_cast<std::size_t>(w) * perPixel * bytes);
            // One plane is finished before the next begins, and its rows go out top to bottom,
            // because compressed strips have to be filled in sequence.
            for (int p = 0; p < planes; ++p)
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x)
                        for (int s = 0; s < perPixel; ++s)
                            sample(x, y, o.separatePlanes ? p : s, row.data() + (static_cast<std::size_t>(x) * perPixel + s) * bytes);
                    if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(p)) < 0)
                        return false;
                }
        }
        // Completes this directory and leaves the file ready for another, which is how pages and
        // the thumbnail are chained.
        return TIFFWriteDirectory(tif) != 0;
    };
    bool ok = true;
    // All pages hold the same picture; the loop stops at the first one that fails.
    for (int page = 0; page < o.pages && ok; ++page) ok = writeDirectory(source, false);
    // The thumbnail is a quarter of each side but at least one pixel: 64 by 48 becomes 16 by 12,
    // and a width of 3 becomes 1.
    if (ok && o.reducedThumbnail) ok = writeDirectory(source.scaled(std::max(1, source.width() / 4), std::max(1, source.height() / 4)), true);
    TIFFClose(tif);
    return ok;
}

// The quality applies to lossy coding only. libwebp returns size 0 on failure, which becomes an
// empty array here; its buffer is copied and then released with WebPFree.
inline QByteArray encodeWebP(const QImage& rgba, bool lossless, float quality = 90) {
    const QImage image = rgba.convertToFormat(QImage::Format_RGBA8888);
    uint8_t* out = nullptr;
    const std::size_t size = lossless
        ? WebPEncodeLosslessRGBA(image.constBits(), image.width(), image.height(), static_cast<int>(image.bytesPerLine()), &out)
        : WebPEncodeRGBA(image.constBits(), image.width(), image.height(), static_cast<int>(image.bytesPerLine()), quality, &out);
    QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    WebPFree(out);
    return bytes;
}

/// HEIC (HEVC) or AVIF (AV1) through libheif, when an encoder for the coding is present.
inline std::optional<QByteArray> encodeHeif(const QImage& rgba, heif_compression_format coding, int quality = 90) {
    heif_init(nullptr);
    // Codec support depends on how libheif was built, so a missing encoder gives nullopt. Later
    // failures give nullopt as well, so the caller cannot tell the two apart.
    if (!heif_have_encoder_for_format(coding)) return std::nullopt;
    const QImage image = rgba.convertToFormat(QImage::Format_RGBA8888);
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx, coding, &encoder).code != heif_error_Ok) {
        heif_context_free(ctx);
        return std::nullopt;
    }
    heif_encoder_set_lossy_quality(encoder, quality);
    heif_image* img = nullptr;
    heif_image_create(image.width(), image.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &img);
    heif_image_add_plane(img, heif_channel_interleaved, image.width(), image.height(), 8);
    // libheif chooses the row stride, which may exceed width * 4, so the pixels are copied row by
    // row rather than as one block.
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(plane + static_cast<std::size_t>(y) * stride, image.constScanLine(y), static_cast<std::size_t>(image.width()) * 4);
    // Stays null if encoding fails, which is why its release below is conditional.
    heif_image_handle* handle = nullptr;
    heif_error error = heif_context_encode_image(ctx, img, encoder, nullptr, &handle);
    std::optional<QByteArray> result;
    if (error.code == heif_error_Ok) {
        QByteArray bytes;
        heif_writer writer{};
        writer.writer_api_version = 1;
        writer.write = [](heif_context*, const void* data, size_t size, void* user) {
            static_cast<QByteArray*>(user)->append(static_cast<const char*>(data), static_cast<qsizetype>(size));
            return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
        };
        // The result is set only after the whole file has been written, so bytes from a failed
        // write are never returned.
        if (heif_context_write(ctx, &writer, &bytes).code == heif_error_Ok) result = bytes;
    }
    if (handle) heif_image_handle_release(handle);
    heif_image_release(img);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return result;
}

/// A JPEG XL codestream through libjxl (lossless, or lossy at the given distance).
inline QByteArray encodeJxl(const QImage& source, bool lossless, float distance = 1.0f) {
    const bool sixteen = source.format() == QImage::Format_RGBA64;
    const QImage image = sixteen ? source : source.convertToFormat(QImage::Format_RGBA8888);
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(image.width());
    info.ysize = static_cast<std::uint32_t>(image.height());
    info.bits_per_sample = sixteen ? 16 : 8;
    info.num_color_channels = 3;
    info.num_extra_channels = 1;
    info.alpha_bits = sixteen ? 16 : 8;
    // Lossless coding needs the original colour profile kept; with JXL_FALSE libjxl may convert to
    // its internal colour space, which suits lossy coding.
    info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    QByteArray out;
    if (JxlEncoderSetBasicInfo(enc, &info) == JXL_ENC_SUCCESS) {
        JxlColorEncoding colour;
        JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
        JxlEncoderSetColorEncoding(enc, &colour);
        JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
        if (lossless) JxlEncoderSetFrameLossless(settings, JXL_TRUE);
        else JxlEncoderSetFrameDistance(settings, distance);
        // Four interleaved channels in host byte order. The final 0 means rows follow each other
        // without padding, so only the pixel bytes of each scan line are gathered below.
        JxlPixelFormat format{4, sixteen ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        std::vector<unsigned char> pixels;
        for (int y = 0; y < image.height(); ++y)
            pixels.insert(pixels.end(), image.constScanLine(y), image.constScanLine(y) + image.width() * (sixteen ? 8 : 4));
        if (JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) == JXL_ENC_SUCCESS) {
            // Tells the encoder that no more frames will come. Without it the loop below could not
            // reach JXL_ENC_SUCCESS, since the stream would stay open.
            JxlEncoderCloseInput(enc);
            std::vector<uint8_t> buffer(1 << 16);
            JxlEncoderStatus status = JXL_ENC_NEED_MORE_OUTPUT;
            // Each round reuses the buffer, and next shows how far it was filled. A 150000-byte
            // stream, for instance, could arrive as 65536, 65536 and 18928 bytes.
            while (status == JXL_ENC_NEED_MORE_OUTPUT) {
                uint8_t* next = buffer.data();
                size_t avail = buffer.size();
                status = JxlEncoderProcessOutput(enc, &next, &avail);
                out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(next - buffer.data()));
            }
            // An error midway discards what was collected, so a truncated stream is never
            // returned.
            if (status != JXL_ENC_SUCCESS) out.clear();
        }
    }
    JxlEncoderDestroy(enc);
    return out;
}

/// Largest absolute difference of any channel of two images of the same size, both
/// compared as RGBA8888 (straight alpha).
inline int maxDifference(const QImage& a, const QImage& b) {
    // A size mismatch returns a value far above any channel difference, so an upper-bound check
    // fails instead of reading outside the smaller image.
    if (a.size() != b.size()) return 1 << 30;
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 4; ++i) worst = std::max(worst, std::abs(int(p[i]) - int(q[i])));
    }
    return worst;
}

/// Largest difference of two RGBA64 images in 16-bit units.
inline int maxDifference16(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 1 << 30;
    // An 8-bit image may be passed too, but one of its steps then counts as 257 units. Alpha is
    // compared along with the colours.
    const QImage x = a.convertToFormat(QImage::Format_RGBA64);
    const QImage y = b.convertToFormat(QImage::Format_RGBA64);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const std::uint16_t*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const std::uint16_t*>(y.constScanLine(row));
        for (int i = 0; i < x.width() * 4; ++i) worst = std::max(worst, std::abs(int(p[i]) - int(q[i])));
    }
    return worst;
}

}  // namespace kw::imaging::test
