#pragma once

#include <QImage>

/// `image` scaled by `scale` (1 keeps its size) and blurred with a Gaussian of standard
/// deviation `radius` pixels, edges clamped to the image so that no dark rim bleeds in.
/// Answers a premultiplied ARGB32 image; a null image for a null input. Any thread.
QImage KWGalleryGaussianBlur(const QImage& image, double scale, double radius);
