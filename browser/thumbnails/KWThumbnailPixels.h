#pragma once

// Pixel memory for thumbnails. A folder's thumbnails outgrow the store's memory budget, so
// every new one replaces one that was evicted; handing the evicted one's memory to the next
// spares the kernel faulting in and zeroing a fresh megabyte for every photo, which cost
// more than decoding it.

#include <QImage>

/// A new image of `width` x `height` in `format` whose pixels come from memory that earlier
/// thumbnails gave back, when any of a fitting size is free; its pixels are undefined. The
/// memory goes back when the last copy of the image is gone. A null image when memory runs
/// out.
QImage KWNewThumbnailPixels(int width, int height, QImage::Format format);

/// Bytes of given-back memory waiting to be used again (at most a few dozen thumbnails).
std::size_t KWIdleThumbnailPixelBytes();
