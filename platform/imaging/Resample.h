#pragma once

#include <QImage>
#include <QSize>

namespace kw::imaging {

/// The size that fits `size` within `maxPixelSize` on its long side, keeping the aspect
/// ratio (the short side rounded to nearest, at least 1). Never larger than `size`;
/// maxPixelSize <= 0 returns `size`.
QSize fitWithin(QSize size, int maxPixelSize);

/// Area-average (box filter) reduction of `image` to `target`, which must not be larger
/// than the image in either direction. Each output pixel is the coverage-weighted mean of
/// the input pixels under it, computed on premultiplied values so that transparent pixels
/// do not darken their neighbours. Any 8-bit or 16-bit input format; the result is
/// Format_RGBA8888_Premultiplied with the input's colour space. A null image or an empty
/// target gives a null image. Any thread.
QImage downscaleArea(const QImage& image, QSize target);

/// The straightforward version of downscaleArea() (per-pixel double sums), the reference
/// the tests and benchmarks compare with.
QImage downscaleAreaReference(const QImage& image, QSize target);

/// Lanczos-3 resampling of `image` to `target` (larger or smaller), separable, on
/// premultiplied values, with the edge pixels repeated beyond the borders. The input is
/// taken in a premultiplied working format of its depth (8-bit, 16-bit or float) and the
/// result is that format: Format_RGBA8888_Premultiplied, Format_RGBA64_Premultiplied or
/// Format_RGBA32FPx4_Premultiplied, with the input's colour space. Opaque inputs
/// (Format_RGBX8888, Format_RGBX64) keep their format, and straight 8- and 16-bit inputs
/// are premultiplied as they are read, so neither is copied first. Integer results are
/// rounded and clipped (a colour never above its alpha); float results are not clipped, so
/// ringing in linear light survives to the caller's conversion. Bands of output rows run in
/// parallel (Concurrency.h). A null image or an empty target gives a null image. Any thread.
QImage resizeLanczos3(const QImage& image, QSize target);

/// Where each colour channel's samples sit within their pixel, in input pixels from its
/// centre (red, green, blue; alpha at the centre): a RAW developed at half size takes each
/// colour from its own corner of a 2 x 2 block of the sensor.
struct ChannelSites {
    float x[3] = {0, 0, 0};
    float y[3] = {0, 0, 0};
};

/// resizeLanczos3() into Format_RGBA32FPx4_Premultiplied on the 0..1 scale whatever the
/// input's depth, unclipped: an 8- or 16-bit source is read as it stands, with no float
/// copy of it made first (a large RAW development scaled in linear light). With `sites`,
/// each channel is resampled from where its samples really are, so that the colours of a
/// half-size development line up again.
QImage resizeLanczos3ToFloat(const QImage& image, QSize target, const ChannelSites* sites = nullptr);

/// The plain version of resizeLanczos3() (two-dimensional double sums per pixel), the
/// reference the tests and benchmarks compare with.
QImage resizeLanczos3Reference(const QImage& image, QSize target);

}  // namespace kw::imaging
