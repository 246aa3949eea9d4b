#pragma once

// Writing a finished export bitmap: JPEG, PNG and TIFF through the imaging writers, WebP
// through libwebp loaded at run time. Reentrant; any thread, several at once.

#include "platform/foundation/result.h"
#include "platform/imaging/Image.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <string>

class KWResizeOptions;

namespace kw::imaging {
class WebPLibrary;
}

/// Loads the WebP encoder on first use and answers whether its simple entry points are all
/// there. `library` is for tests; null means the system's library.
bool KWPrepareWebP(const kw::imaging::WebPLibrary* library = nullptr);

/// "WebP encoder is missing from the application bundle.", shown instead of starting a
/// WebP run when KWPrepareWebP() answers false.
extern const char KWWebPMissingMessage[];

/// A WebP file of 8-bit RGBA (or RGBX) rows, not premultiplied, with `metadata` as an EXIF
/// chunk (none when empty) and the ICC profile `icc` (sRGB's when empty). Every result has a
/// VP8X header and an ICCP chunk.
kw::Result<QByteArray> KWEncodeWebPData(const unsigned char* pixels, unsigned width, unsigned height,
                                        unsigned bytesPerRow, bool hasAlpha, const QByteArray& icc, unsigned quality,
                                        bool lossless, int method, const nlohmann::json& metadata,
                                        const kw::imaging::WebPLibrary* library = nullptr);

/// KWWriteImageMetadata() without metadata.
kw::Status KWWriteImage(const kw::imaging::Image& image, const std::string& path, const KWResizeOptions& recipe);

/// Writes `image` to `path` (replacing a file there) in the recipe's format, quality,
/// lossless setting and TIFF compression, with its ICC profile and `metadata`
/// (orientation always 1). The caller writes to a temporary name and publishes it.
kw::Status KWWriteImageMetadata(const kw::imaging::Image& image, const std::string& path,
                                const KWResizeOptions& recipe, const nlohmann::json& metadata,
                                const kw::imaging::WebPLibrary* library = nullptr);

/// A hidden temporary path in `folder` for an export being written:
/// ".kestrunel-resize-" + this process's id + "-" + a new UUID + ".partial". The process id
/// lets the next file operation into the folder tell a killed export's leftover from one
/// still being written (copying::remove_stale_temporaries).
std::string KWExportTemporaryPath(const std::string& folder);

/// Publishes a written temporary file under `finalPath` without ever replacing a file of
/// that name (an exclusive rename). Fails with EEXIST (kw::Error::os_code) when the name is
/// taken; the temporary file then stays for the caller to publish under another name or
/// remove.
kw::Status KWPublishExport(const std::string& temporaryPath, const std::string& finalPath);
