/*
 * Blurs an image with a Gaussian, optionally shrinking it first. The kernel is applied along the
 * rows and then along the columns of that result, which gives the two-dimensional blur at far less
 * cost: for sigma 2, 26 samples a pixel instead of 169.
 */
#include "gallery/wizard/widgets/KWGalleryBlur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<float> gaussian_kernel(double sigma) {
    // Cuts the curve at three sigma, with at least one neighbour on each side: sigma 2 gives 6, so
    // 13 weights.
    const int half = std::max(1, int(std::ceil(sigma * 3)));
    std::vector<float> kernel(size_t(2 * half + 1));
    double sum = 0;
    for (int i = -half; i <= half; ++i) {
        const double v = std::exp(-(i * i) / (2 * sigma * sigma));
        kernel[size_t(i + half)] = float(v);
        sum += v;
    }
    // Weights that sum to 1 keep a flat area at its own brightness.
    for (float& v : kernel) v = float(v / sum);
    return kernel;
}

// One pass along rows (horizontal) or columns, reading `in` and writing `out`, both
// premultiplied ARGB32 of the same size.
void blur_pass(const QImage& in, QImage& out, const std::vector<float>& kernel, bool horizontal) {
    const int w = in.width(), h = in.height();
    const int half = int(kernel.size() / 2);
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    std::vector<float> acc(size_t(length) * 4);
    for (int line = 0; line < lines; ++line) {
        auto pixel = [&](int i) -> QRgb {
            // Beyond the border the edge pixel repeats, so edges do not fade to transparent.
            i = std::clamp(i, 0, length - 1);
            return horizontal ? reinterpret_cast<const QRgb*>(in.constScanLine(line))[i]
                              : reinterpret_cast<const QRgb*>(in.constScanLine(i))[line];
        };
        for (int i = 0; i < length; ++i) {
            float a = 0, r = 0, g = 0, b = 0;
            for (int k = -half; k <= half; ++k) {
                const QRgb p = pixel(i + k);
                const float weight = kernel[size_t(k + half)];
                a += weight * float(qAlpha(p));
                r += weight * float(qRed(p));
                g += weight * float(qGreen(p));
                b += weight * float(qBlue(p));
            }
            const QRgb value = qRgba(int(r + 0.5f), int(g + 0.5f), int(b + 0.5f), int(a + 0.5f));
            if (horizontal) reinterpret_cast<QRgb*>(out.scanLine(line))[i] = value;
            else reinterpret_cast<QRgb*>(out.scanLine(i))[line] = value;
        }
    }
}

}  // namespace

// `radius` is the sigma in pixels after shrinking, so 2 at scale 0.25 spreads like about 8 in the
// original. The result keeps the reduced size (1000 x 600 becomes 250 x 150), and a scale of 1 or
// more leaves the size alone.
QImage KWGalleryGaussianBlur(const QImage& image, double scale, double radius) {
    if (image.isNull()) return {};
    QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (scale < 1) {
        const QSize size(std::max(1, int(std::lround(source.width() * scale))),
                         std::max(1, int(std::lround(source.height() * scale))));
        source = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Also keeps a zero sigma out of the kernel, which divides by it.
    if (radius <= 0) return source;
    const std::vector<float> kernel = gaussian_kernel(radius);
    // Each pass needs a separate target, since writing in place would feed blurred pixels back
    // into the sums.
    QImage across(source.size(), QImage::Format_ARGB32_Premultiplied);
    blur_pass(source, across, kernel, true);
    QImage down(source.size(), QImage::Format_ARGB32_Premultiplied);
    blur_pass(across, down, kernel, false);
    return down;
}
