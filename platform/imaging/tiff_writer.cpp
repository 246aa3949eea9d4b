// TIFF through libtiff: 8 or 16 bits per sample, RGB or RGBA (unassociated alpha), no
// compression, LZW or Deflate with horizontal differencing, the ICC profile tag. Exif and
// GPS directories are added afterwards through exiv2, which keeps the image structure.

#include "platform/imaging/writer.h"

#include <tiffio.h>

#include <memory>
#include <vector>

namespace kw::imaging::detail {
namespace {

// Writes a prepared image to a TIFF file, one scanline at a time. The tags go in first, since
// libtiff derives the strip layout and codec setup from them; then each row is packed into a
// scratch buffer and written, and the directory is finished. The libtiff handle closes at the end
// of an inner scope, and only then is a non-empty Exif block added to the finished file by path.
constexpr char kEncodeFailed[] = "Image encoding failed. Check free disk space.";

struct TiffCloser {
    void operator()(TIFF* t) const {
        if (t) TIFFClose(t);
    }
};

// The handlers are process-wide, so the function-local static clears them once, even with
// concurrent callers. With libtiff silent, failures show up only in return values.
void silenceLibtiff() {
    static const bool once = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)once;
}

}  // namespace

kw::Status writeTiff(const WriteInput& input, const WriteOptions& options, const std::string& path) {
    silenceLibtiff();
    const QImage& image = input.pixels;
    const bool deep = image.format() == QImage::Format_RGBA64;
    const int channels = input.hasAlpha ? 4 : 3;
    {
        // The enclosing block closes the handle before addTiffExif works on the same path;
        // widening its scope would leave the file open and possibly unflushed at that point.
        std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "w"));
        if (!tiff) return kw::Error{"Cannot create the output image."};
        TIFF* t = tiff.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width()));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height()));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, deep ? 16 : 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        if (input.hasAlpha) {
            const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        // The option's numeric value goes to libtiff unchanged, so it has to match the
        // COMPRESSION_* constants.
        const uint16_t compression = static_cast<uint16_t>(options.tiffCompression);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        // The predictor tag belongs to the LZW and Deflate codecs, so it can only be set once the
        // compression tag has selected one.
        if (compression != COMPRESSION_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        // The default strip size depends on the bytes per scanline, so the size, depth and channel
        // tags must already be set.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(input.icc.size()), input.icc.constData());
        const std::size_t sampleBytes = deep ? 2 : 1;
        // Holds one packed row without QImage's scanline padding: 100 pixels of 16-bit RGB take
        // 100 * 3 * 2 = 600 bytes.
        std::vector<unsigned char> row(std::size_t(image.width()) * channels * sampleBytes);
        for (int y = 0; y < image.height(); ++y) {
            const uchar* s = image.constScanLine(y);
            if (channels == 4) {
                std::copy(s, s + row.size(), row.begin());
            } else {
                // Drop the opaque alpha sample of each pixel.
                const std::size_t pixel = 4 * sampleBytes, keep = 3 * sampleBytes;
                for (int x = 0; x < image.width(); ++x)
                    std::copy(s + pixel * x, s + pixel * x + keep, row.begin() + keep * x);
            }
            if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0) return kw::Error{kEncodeFailed};
        }
        // Called explicitly because TIFFClose returns nothing, so a failure to write the directory
        // there would go unnoticed.
        if (!TIFFWriteDirectory(t)) return kw::Error{kEncodeFailed};
    }
    if (!input.exif.isEmpty()) return addTiffExif(path, input.exif);
    return {};
}

}  // namespace kw::imaging::detail
