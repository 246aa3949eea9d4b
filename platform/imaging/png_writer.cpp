// PNG through libpng into memory: 8 or 16 bits, RGB or RGBA, iCCP and eXIf chunks. The
// longjmp error path lives in a function that holds no C++ objects with destructors.

#include "platform/imaging/writer.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace kw::imaging::detail {
namespace {

// Encodes an image as a PNG in memory and then writes the bytes to a path. writePng picks the
// depth from the pixel format, pngRows packs the samples into one tight buffer, and encode hands
// that buffer to libpng row by row while appendData collects the output. Both buffers belong to
// writePng, so they are released normally even when libpng jumps out of encode.
void appendData(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<QByteArray*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
}
// The output is in memory, so there is nothing to flush; given a null callback, libpng would use
// its default one, which takes the I/O pointer for a FILE.
void flushData(png_structp) {}
void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

// Rows in PNG order: 16-bit samples big-endian, alpha dropped when every pixel is opaque.
std::vector<unsigned char> pngRows(const WriteInput& input, bool deep) {
    const QImage& image = input.pixels;
    const int channels = input.hasAlpha ? 4 : 3;
    // Rows are packed without padding: 100 pixels of 16-bit RGB take 100 * 3 * 2 = 600 bytes.
    // writePng repeats this formula, and the two must stay equal or encode would read from wrong
    // offsets.
    const std::size_t rowBytes = std::size_t(image.width()) * channels * (deep ? 2 : 1);
    std::vector<unsigned char> rows(rowBytes * std::size_t(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        unsigned char* d = rows.data() + rowBytes * std::size_t(y);
        if (deep) {
            const auto* s = reinterpret_cast<const quint16*>(image.constScanLine(y));
            // The source has four samples a pixel even when only three are copied, hence the fixed
            // step of 4.
            for (int x = 0; x < image.width(); ++x, s += 4)
                for (int c = 0; c < channels; ++c) {
                    *d++ = static_cast<unsigned char>(s[c] >> 8);
                    *d++ = static_cast<unsigned char>(s[c] & 0xFF);
                }
        } else {
            const uchar* s = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x, s += 4)
                for (int c = 0; c < channels; ++c) *d++ = s[c];
        }
    }
    return rows;
}

bool encode(const WriteInput& input, bool deep, unsigned char* rows, std::size_t rowBytes, QByteArray* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // On an error the output may already hold part of a file; the caller must drop it when false
    // is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, appendData, flushData);
    const int width = input.pixels.width(), height = input.pixels.height();
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), deep ? 16 : 8,
                 input.hasAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE,
                 reinterpret_cast<png_const_bytep>(input.icc.constData()), static_cast<png_uint_32>(input.icc.size()));
    // The cast only meets libpng's non-const parameter.
    if (!input.exif.isEmpty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(input.exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(input.exif.constData())));
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, rows + rowBytes * std::size_t(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

kw::Status writePng(const WriteInput& input, const WriteOptions&, const std::string& path) {
    const bool deep = input.pixels.format() == QImage::Format_RGBA64;
    std::vector<unsigned char> rows = pngRows(input, deep);
    const std::size_t rowBytes = std::size_t(input.pixels.width()) * (input.hasAlpha ? 4 : 3) * (deep ? 2 : 1);
    QByteArray file;
    constexpr char kEncodeFailed[] = "Image encoding failed. Check free disk space.";
    // The path is touched only after encoding has succeeded; both failures give the same message.
    if (!encode(input, deep, rows.data(), rowBytes, &file) || !writeBytes(file, path)) return kw::Error{kEncodeFailed};
    return {};
}

}  // namespace kw::imaging::detail
