#pragma once

// One photo file and one recipe become a finished bitmap in the output colour space, with
// the metadata that travels with it. No shared state: every function runs on any thread,
// several at once.

#include "platform/foundation/result.h"
#include "platform/imaging/Colour.h"
#include "platform/imaging/Image.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <string>

class KWResizeOptions;

/// Longest side a WebP output may have, and the most pixels any output may have.
inline constexpr unsigned KWWebPMaximumSide = 16383;
inline constexpr unsigned long long KWMaximumOutputPixels = 200000000ull;

/// The output bitmap of `sourcePath` for `recipe`: exactly the output size, upright, in the
/// recipe's colour space (its ICC bytes attached), premultiplied alpha;
/// Format_RGBA64_Premultiplied for 16-bit TIFF, else Format_RGBA8888_Premultiplied, or
/// Format_RGBX8888 for a JPEG source (opaque throughout); opaque over white for "jpg". RAWs are developed by LibRaw when `convertRAW` is on (scaled in
/// linear light), else their embedded JPEG is used; everything else is decoded strictly, so
/// a damaged or truncated file fails instead of giving a partial image. The failure's
/// message is the one the user sees. Blocks for up to seconds: call it on a worker thread.
kw::Result<kw::imaging::Image> KWResizeImage(const std::string& sourcePath, const KWResizeOptions& recipe);

/// The colour space of a recipe's name; anything unknown is sRGB.
kw::imaging::ColourSpace KWExportColorSpace(const std::string& name);

/// The metadata an output of `sourcePath` carries: the source's Exif, ExifAux and GPS (no
/// maker note), the Exif pixel size and colour space of `output`, and a few TIFF fields
/// (make, model, artist, copyright, description, date) with orientation 1. Possibly empty.
nlohmann::json KWExportMetadata(const std::string& sourcePath, const kw::imaging::Image& output);

/// `webp` with an "EXIF" chunk made from `metadata`; `webp` itself for empty metadata.
kw::Result<QByteArray> KWWebPWithMetadata(const QByteArray& webp, const nlohmann::json& metadata, unsigned width,
                                          unsigned height, bool hasAlpha);

/// `webp` with an "ICCP" chunk holding `icc`.
kw::Result<QByteArray> KWWebPWithICC(const QByteArray& webp, const QByteArray& icc, unsigned width, unsigned height,
                                     bool hasAlpha);

/// The sRGB profile's ICC bytes, made once per process.
const QByteArray& KWCachedSRGBICC();
