#pragma once

#include <QImage>
#include <QSize>

namespace kw::imaging {

struct Image;

/// True for the EXIF orientations 5-8, which swap width and height.
constexpr bool swapsAxes(int orientation) { return orientation >= 5 && orientation <= 8; }

/// The size of an image of `stored` size once turned upright for `orientation`.
QSize orientedSize(QSize stored, int orientation);

/// The upright image for EXIF orientation 2-8: each pixel is copied whole, so format,
/// depth and colour space are kept (a 16-bit image stays 16-bit). Source pixel (column j,
/// row i) of a W x H image lands at
///   2: (W-1-j, i)   3: (W-1-j, H-1-i)   4: (j, H-1-i)   5: (i, j)
///   6: (H-1-i, j)   7: (H-1-i, W-1-j)   8: (i, W-1-j)      as (column, row).
/// Orientation 1 and values outside 2-8 return `image` itself (a shared copy). A null
/// image, or one whose copy cannot be allocated, gives a null image. Any thread.
QImage orient(const QImage& image, int orientation);

/// orient() applied to the pixels; ICC bytes and profile name are kept.
Image orient(const Image& image, int orientation);

/// The plain per-pixel version of orient(), kept as the reference the tests compare the
/// fast kernel with. Same contract, slower.
QImage orientReference(const QImage& image, int orientation);

}  // namespace kw::imaging
