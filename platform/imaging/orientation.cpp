// EXIF orientation transforms: a tiled fast kernel per pixel size and the per-pixel
// reference it is tested against.

#include "platform/imaging/Orientation.h"

#include "platform/imaging/Image.h"

#include <QColorSpace>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kw::imaging {
namespace {

struct Pixel128 {
    std::uint64_t a, b;
};

// Destination (column, row) of source pixel (column j, row i) of a w x h image.
inline void destinationOf(int orientation, int w, int h, int j, int i, int& col, int& row) {
    switch (orientation) {
    case 2: col = w - 1 - j; row = i; break;
    case 3: col = w - 1 - j; row = h - 1 - i; break;
    case 4: col = j; row = h - 1 - i; break;
    case 5: col = i; row = j; break;
    case 6: col = h - 1 - i; row = j; break;
    case 7: col = h - 1 - i; row = w - 1 - j; break;
    case 8: col = i; row = w - 1 - j; break;
    default: col = j; row = i; break;
    }
}

QImage blankLike(const QImage& image, QSize size) {
    QImage out(size, image.format());
    if (out.isNull()) return out;
    out.setColorSpace(image.colorSpace());
    out.setColorTable(image.colorTable());
    return out;
}

template <typename P>
void flipOrRotate180(const QImage& src, QImage& dst, int orientation) {
    const int w = src.width(), h = src.height();
    for (int i = 0; i < h; ++i) {
        const P* s = reinterpret_cast<const P*>(src.constScanLine(i));
        const int row = (orientation == 2) ? i : h - 1 - i;
        P* d = reinterpret_cast<P*>(dst.scanLine(row));
        if (orientation == 4) {
            std::memcpy(d, s, sizeof(P) * static_cast<std::size_t>(w));
        } else {
            std::reverse_copy(s, s + w, d);
        }
    }
}

// Quarter turns and transposes visit the image in square tiles so that both the rows read
// and the columns written stay in cache.
template <typename P>
void transposeLike(const QImage& src, QImage& dst, int orientation) {
    constexpr int kTile = 64;
    const int w = src.width(), h = src.height();
    uchar* base = dst.bits();
    const qsizetype stride = dst.bytesPerLine();
    for (int i0 = 0; i0 < h; i0 += kTile) {
        const int i1 = std::min(h, i0 + kTile);
        for (int j0 = 0; j0 < w; j0 += kTile) {
            const int j1 = std::min(w, j0 + kTile);
            for (int i = i0; i < i1; ++i) {
                const P* s = reinterpret_cast<const P*>(src.constScanLine(i));
                const int col = (orientation == 5 || orientation == 8) ? i : h - 1 - i;
                for (int j = j0; j < j1; ++j) {
                    const int row = (orientation == 5 || orientation == 6) ? j : w - 1 - j;
                    reinterpret_cast<P*>(base + row * stride)[col] = s[j];
                }
            }
        }
    }
}

template <typename P>
void orientTyped(const QImage& src, QImage& dst, int orientation) {
    if (orientation <= 4)
        flipOrRotate180<P>(src, dst, orientation);
    else
        transposeLike<P>(src, dst, orientation);
}

}  // namespace

QSize orientedSize(QSize stored, int orientation) {
    return swapsAxes(orientation) ? stored.transposed() : stored;
}

QImage orient(const QImage& image, int orientation) {
    if (image.isNull()) return {};
    if (orientation < 2 || orientation > 8) return image;
    QImage out = blankLike(image, orientedSize(image.size(), orientation));
    if (out.isNull()) return {};
    switch (image.depth()) {
    case 32: orientTyped<std::uint32_t>(image, out, orientation); break;
    case 64: orientTyped<std::uint64_t>(image, out, orientation); break;
    case 128: orientTyped<Pixel128>(image, out, orientation); break;
    case 16: orientTyped<std::uint16_t>(image, out, orientation); break;
    case 8: orientTyped<std::uint8_t>(image, out, orientation); break;
    default: return orientReference(image, orientation);
    }
    return out;
}

QImage orientReference(const QImage& image, int orientation) {
    if (image.isNull()) return {};
    if (orientation < 2 || orientation > 8) return image;
    if (image.depth() % 8 != 0) return {};
    QImage out = blankLike(image, orientedSize(image.size(), orientation));
    if (out.isNull()) return {};
    const int bpp = image.depth() / 8;
    const int w = image.width(), h = image.height();
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            int col = 0, row = 0;
            destinationOf(orientation, w, h, j, i, col, row);
            std::memcpy(out.scanLine(row) + col * bpp, image.constScanLine(i) + j * bpp,
                        static_cast<std::size_t>(bpp));
        }
    }
    return out;
}

Image orient(const Image& image, int orientation) {
    Image out = image;
    out.pixels = orient(image.pixels, orientation);
    return out;
}

}  // namespace kw::imaging
