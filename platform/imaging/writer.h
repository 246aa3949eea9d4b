#pragma once

// The contract every format writer implements, internal to kw_imaging: callers use
// writeImage() (ImageWriter.h), which prepares the pixels and dispatches by format.

#include "platform/foundation/result.h"
#include "platform/imaging/ImageWriter.h"

#include <QByteArray>
#include <QImage>

#include <string>

namespace kw::imaging::detail {

/// What a writer is handed: straight-alpha pixels in Format_RGBA8888 or, for deep output,
/// Format_RGBA64; whether any pixel is not opaque; the ICC bytes to embed (never empty);
/// and the Exif block (TIFF header first), empty for none.
struct WriteInput {
    QImage pixels;
    bool hasAlpha = false;
    QByteArray icc;
    QByteArray exif;
};

/// Each writer makes the whole file at `path` (replacing one of that name) or fails with a
/// message; it leaves whatever partial file the failure left, which the caller removes.
/// JPEG and PNG report a failed write as "Image encoding failed. Check free disk space.",
/// TIFF a file it cannot create as "Cannot create the output image.", WebP the system's
/// text.
kw::Status writeJpeg(const WriteInput& input, const WriteOptions& options, const std::string& path);
kw::Status writePng(const WriteInput& input, const WriteOptions& options, const std::string& path);
kw::Status writeTiff(const WriteInput& input, const WriteOptions& options, const std::string& path);
kw::Status writeWebP(const WriteInput& input, const WriteOptions& options, const std::string& path);

/// Writes `bytes` to `path` in one pass (created 0644, truncated when present); the os
/// error on failure.
kw::Status writeBytes(const QByteArray& bytes, const std::string& path);

/// Sets or adds the Exif of the TIFF file at `path` through exiv2 (IFD0 text tags, the Exif
/// and GPS directories from `exif`), keeping its image structure.
kw::Status addTiffExif(const std::string& path, const QByteArray& exif);

}  // namespace kw::imaging::detail
