#pragma once

// LibRaw access shared by developRaw() and the RAW reader (raw_develop.cpp).

#include "platform/foundation/result.h"
#include "platform/imaging/RawDevelop.h"

#include <QByteArray>
#include <QImage>

#include <string>

namespace kw::imaging::detail {

/// Where LibRaw reads a RAW from: a path, or bytes kept alive by the caller.
struct RawInput {
    std::string path;
    QByteArray bytes;
};

kw::Result<Image> developRawInput(const RawInput& input, const RawDevelopOptions& options);
kw::Result<RawInfo> readRawInfoInput(const RawInput& input);

/// The embedded preview LibRaw picks: JPEG bytes, or for bitmap previews an 8-bit image.
struct RawThumbnail {
    QByteArray jpeg;
    QImage bitmap;
};
kw::Result<RawThumbnail> readRawThumbnail(const RawInput& input, unsigned long long maxPixels);

}  // namespace kw::imaging::detail
