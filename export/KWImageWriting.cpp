/*
 * Encodes a finished bitmap and puts the file in place. An export takes a temporary name in the
 * target folder, is written there with the recipe translated into writer options, and is then
 * renamed to its final name, so a half-written file never carries that name. A second road encodes
 * raw pixel rows straight to WebP bytes in memory. The functions share no state of their own; the
 * order of write before publish is the caller's to keep.
 */
#include "export/KWImageWriting.h"

#include "export/KWExportPipeline.h"
#include "export/KWResizeOptions.h"
#include "platform/foundation/files.h"
#include "platform/imaging/ImageWriter.h"
#include "platform/imaging/WebPEncoder.h"

#include <QUuid>

#include <unistd.h>

#include <algorithm>

namespace img = kw::imaging;

const char KWWebPMissingMessage[] = "WebP encoder is missing from the application bundle.";

bool KWPrepareWebP(const img::WebPLibrary* library) {
    return (library ? *library : img::WebPLibrary::system()).available();
}

kw::Result<QByteArray> KWEncodeWebPData(const unsigned char* pixels, unsigned width, unsigned height,
                                        unsigned bytesPerRow, bool hasAlpha, const QByteArray& icc, unsigned quality,
                                        bool lossless, int method, const nlohmann::json& metadata,
                                        const img::WebPLibrary* library) {
    const img::WebPLibrary& webp = library ? *library : img::WebPLibrary::system();
    auto data = webp.encode(pixels, width, height, bytesPerRow, hasAlpha, static_cast<float>(quality), lossless, method);
    if (!data) return data.take_error();
    // The chunks are added to the encoded bytes one after the other, EXIF first, then ICC on that
    // result. Size and alpha go to both steps because a VP8X header states them.
    auto withExif = KWWebPWithMetadata(*data, metadata, width, height, hasAlpha);
    if (!withExif) return withExif.take_error();
    return KWWebPWithICC(*withExif, icc.isEmpty() ? KWCachedSRGBICC() : icc, width, height, hasAlpha);
}

kw::Status KWWriteImage(const img::Image& image, const std::string& path, const KWResizeOptions& recipe) {
    return KWWriteImageMetadata(image, path, recipe, nlohmann::json::object());
}

kw::Status KWWriteImageMetadata(const img::Image& image, const std::string& path, const KWResizeOptions& recipe,
                                const nlohmann::json& metadata, const img::WebPLibrary* library) {
    img::WriteOptions options;
    // A format name other than these three is written as TIFF.
    options.format = recipe.format == "jpg"    ? img::WriteFormat::Jpeg
                     : recipe.format == "png"  ? img::WriteFormat::Png
                     : recipe.format == "webp" ? img::WriteFormat::WebP
                                               : img::WriteFormat::Tiff;
    // Clamped while still 64 bits wide, so a huge value becomes 100 instead of wrapping in the
    // cast.
    options.quality = static_cast<int>(std::min<std::uint64_t>(recipe.quality, 100));
    options.lossless = recipe.lossless;
    options.webpMethod = 2;
    options.tiffCompression = recipe.tiffCompression == 1   ? img::TiffCompression::None
                              : recipe.tiffCompression == 8 ? img::TiffCompression::Deflate
                                                            : img::TiffCompression::Lzw;
    // PNG and TIFF keep the bitmap's own depth; the pipeline makes 16-bit only for TIFF.
    options.sixteenBit = true;
    options.metadata = metadata.is_object() ? metadata : nlohmann::json::object();
    options.webp = library;
    if (image.icc.isEmpty()) {
        img::Image tagged = image;
        // Only the tag is added, on a copy; the pixels are not converted and must already be in
        // the recipe's space.
        tagged.icc = img::iccProfile(KWExportColorSpace(recipe.colorSpace));
        return img::writeImage(tagged, path, options);
    }
    return img::writeImage(image, path, options);
}

std::string KWExportTemporaryPath(const std::string& folder) {
    const std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    // A rename works only within one file system, so the folder has to be on the final file's.
    return folder + "/.kestrunel-resize-" + std::to_string(::getpid()) + "-" + uuid + ".partial";
}

kw::Status KWPublishExport(const std::string& temporaryPath, const std::string& finalPath) {
    return kw::files::rename_exclusive(temporaryPath, finalPath);
}
