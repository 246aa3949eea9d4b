#pragma once

// A tiny CFA DNG written with libtiff at test time, that LibRaw develops. Header-only so
// that any test binary linking libtiff can include it.

#include <tiffio.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kw::imaging::test {

struct DngOptions {
    int width = 64;
    int height = 64;
    std::uint16_t black = 256;
    std::uint16_t white = 4095;
    /// Camera-space values of white (AsShotNeutral); the sensor data is scaled by them so
    /// that a grey scene stays grey after white balance.
    std::array<float, 3> neutral{0.5f, 1.0f, 0.7f};
    int orientation = 1;
    std::string make = "Velmor";
    std::string model = "Test Body";
    std::string dateTimeOriginal = "2024:05:01 12:34:56";
    /// When set, IFD0 holds this baseline JPEG as the preview and the CFA data moves to a
    /// SubIFD, as cameras and converters write DNGs.
    std::string previewJpeg;
    int previewWidth = 0;
    int previewHeight = 0;
    /// Scene brightness 0..1 at (x, y) before the sensor's colour response; grey by default:
    /// the left half at 0.25, the right half at 0.75.
    std::function<float(int x, int y)> scene;
    /// When set, the scene in colour: linear 0..1 of colour 0 (red), 1 (green) or 2 (blue)
    /// at (x, y), in place of `scene`.
    std::function<float(int x, int y, int colour)> colourScene;
};

namespace detail {

inline void setDngTags(TIFF* tif, const DngOptions& o) {
    static const std::uint8_t kVersion[4] = {1, 4, 0, 0};
    static const std::uint8_t kBackward[4] = {1, 1, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, kVersion);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, kBackward);
    TIFFSetField(tif, TIFFTAG_MAKE, o.make.c_str());
    TIFFSetField(tif, TIFFTAG_MODEL, o.model.c_str());
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, (o.make + " " + o.model).c_str());
    TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(o.orientation));
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "kw dng_writer");
    TIFFSetField(tif, TIFFTAG_DATETIME, o.dateTimeOriginal.c_str());
    // sRGB-like camera: XYZ (D65) to camera is the XYZ-to-linear-sRGB matrix.
    static const float kColorMatrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                          0.0415f, 0.0557f,  -0.2040f, 1.0570f};
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, kColorMatrix);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, static_cast<std::uint16_t>(21));  // D65
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, o.neutral.data());
}

inline void writeCfa(TIFF* tif, const DngOptions& o, std::uint32_t subfileType) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, subfileType);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(o.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(o.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(16));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(1));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(32803));  // CFA
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(o.height));
    static const std::uint16_t kRepeat[2] = {2, 2};
    static const std::uint8_t kPattern[4] = {0, 1, 1, 2};  // R G / G B
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, kRepeat);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, kPattern);
    static const std::uint8_t kPlaneColour[3] = {0, 1, 2};
    TIFFSetField(tif, TIFFTAG_CFAPLANECOLOR, 3, kPlaneColour);
    TIFFSetField(tif, TIFFTAG_CFALAYOUT, static_cast<std::uint16_t>(1));
    const float black = o.black;
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, &black);
    const std::uint32_t white = o.white;
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white);

    auto scene = o.scene ? o.scene : [w = o.width](int x, int) { return x < w / 2 ? 0.25f : 0.75f; };
    std::vector<std::uint16_t> row(static_cast<std::size_t>(o.width));
    const float range = static_cast<float>(o.white - o.black);
    for (int y = 0; y < o.height; ++y) {
        for (int x = 0; x < o.width; ++x) {
            const int colour = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
            float v = (o.colourScene ? o.colourScene(x, y, colour) : scene(x, y)) *
                      o.neutral[static_cast<std::size_t>(colour)];
            v = v < 0 ? 0 : v > 1 ? 1 : v;
            row[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(o.black + v * range + 0.5f);
        }
        TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
    }
}

}  // namespace detail

/// Writes the DNG to `path`; returns an empty string on success, else what failed.
inline std::string writeDng(const std::string& path, const DngOptions& o = {}) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return "cannot create " + path;
    if (o.previewJpeg.empty()) {
        detail::setDngTags(tif, o);
        detail::writeCfa(tif, o, 0);
        if (!TIFFWriteDirectory(tif)) {
            TIFFClose(tif);
            return "cannot write the CFA directory";
        }
        TIFFClose(tif);
        return {};
    }
    // IFD0: the preview, stored as an already compressed JPEG strip.
    detail::setDngTags(tif, o);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, static_cast<std::uint32_t>(FILETYPE_REDUCEDIMAGE));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(o.previewWidth));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(o.previewHeight));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(3));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(o.previewHeight));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    toff_t subIfd = 0;
    TIFFSetField(tif, TIFFTAG_SUBIFD, 1, &subIfd);
    if (TIFFWriteRawStrip(tif, 0, const_cast<char*>(o.previewJpeg.data()),
                          static_cast<tmsize_t>(o.previewJpeg.size())) < 0 ||
        !TIFFWriteDirectory(tif)) {
        TIFFClose(tif);
        return "cannot write the preview directory";
    }
    detail::writeCfa(tif, o, 0);
    if (!TIFFWriteDirectory(tif)) {
        TIFFClose(tif);
        return "cannot write the CFA directory";
    }
    TIFFClose(tif);
    return {};
}

}  // namespace kw::imaging::test
