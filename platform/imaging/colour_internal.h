#pragma once

// Colour helpers shared by the readers (colour.cpp).

#include "platform/foundation/result.h"

#include <QByteArray>
#include <QImage>

namespace kw::imaging::detail {

/// CMYK samples (4 bytes per pixel in an RGBA8888-sized buffer: C, M, Y, K) to opaque
/// RGBA8888 sRGB. `inverted` for Adobe-style files that store 255 - value. With a CMYK ICC
/// profile lcms2 does the conversion; without one the naive complement formula is used.
kw::Result<QImage> cmykToRgba(const QImage& cmyk, bool inverted, const QByteArray& icc);

/// True when `icc` is a grey (single channel) profile.
bool isGrayProfile(const QByteArray& icc);

}  // namespace kw::imaging::detail
