// EXIF orientation transforms: a tiled, parallel fast kernel per pixel size and the
// per-pixel reference it is tested against.

#include "platform/imaging/Orientation.h"

#include "platform/imaging/Image.h"
#include "platform/imaging/decoder.h"
#include "platform/imaging/parallel.h"

#include <QColorSpace>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    QImage out = detail::newImage(size.width(), size.height(), image.format());
    if (out.isNull()) return out;
    out.setColorSpace(image.colorSpace());
    out.setColorTable(image.colorTable());
    return out;
}

// Work units write disjoint rows of the destination, so they may run in any order on any
// thread. Rows per unit for flips and half turns.
constexpr int kFlipBand = 16;
// Quarter turns and transposes visit the image in square tiles of this many pixels so that
// both the rows read and the columns written stay in cache; one unit is one band of
// kTile source columns, which is kTile whole destination rows.
constexpr int kTile = 64;

// Source rows [first, first + count) of an image `height` rows high, `width` pixels wide:
// the whole image, or one strip of it that a decoder hands over as it goes.
struct Rows {
    const uchar* base;  // row `first`
    qsizetype stride;
    int first, count;
    int width, height;

    const uchar* row(int i) const { return base + (i - first) * stride; }
    int end() const { return first + count; }
};

Rows wholeImage(const QImage& src) {
    return {src.constBits(), src.bytesPerLine(), 0, src.height(), src.width(), src.height()};
}

template <typename P>
void flipOrRotate180(const Rows& src, QImage& dst, int orientation) {
    const int w = src.width, h = src.height;
    uchar* dstBase = dst.bits();
    const qsizetype dstStride = dst.bytesPerLine();
    const int units = (src.count + kFlipBand - 1) / kFlipBand;
    detail::parallelFor(units, std::size_t(kFlipBand) * std::size_t(w), [&](int unit) {
        const int i0 = src.first + unit * kFlipBand;
        const int i1 = std::min(src.end(), i0 + kFlipBand);
        for (int i = i0; i < i1; ++i) {
            const P* s = reinterpret_cast<const P*>(src.row(i));
            const int row = (orientation == 2) ? i : h - 1 - i;
            P* d = reinterpret_cast<P*>(dstBase + row * dstStride);
            if (orientation == 4)
                std::memcpy(d, s, sizeof(P) * static_cast<std::size_t>(w));
            else
                std::reverse_copy(s, s + w, d);
        }
    });
}

template <typename P>
void transposeLike(const Rows& src, QImage& dst, int orientation) {
    const int w = src.width, h = src.height;
    uchar* dstBase = dst.bits();
    const qsizetype dstStride = dst.bytesPerLine();
    const bool columnFollowsRow = orientation == 5 || orientation == 8;  // else mirrored
    const bool rowFollowsColumn = orientation == 5 || orientation == 6;  // else mirrored
    const int units = (w + kTile - 1) / kTile;
    detail::parallelFor(units, std::size_t(kTile) * std::size_t(src.count), [&](int unit) {
        const int j0 = unit * kTile;
        const int j1 = std::min(w, j0 + kTile);
        for (int i0 = src.first; i0 < src.end(); i0 += kTile) {
            const int i1 = std::min(src.end(), i0 + kTile);
            for (int i = i0; i < i1; ++i) {
                const P* s = reinterpret_cast<const P*>(src.row(i));
                const int col = columnFollowsRow ? i : h - 1 - i;
                for (int j = j0; j < j1; ++j) {
                    const int row = rowFollowsColumn ? j : w - 1 - j;
                    reinterpret_cast<P*>(dstBase + row * dstStride)[col] = s[j];
                }
            }
        }
    });
}

#if defined(__SSE2__)
// transposeLike for 32-bit pixels (RGBA8888, the decoders' usual output), four rows by four
// columns at a time in SSE2 registers; the edges that do not fill a block go pixel by pixel.
// Inside a tile each step takes the next four source rows of the same four columns, so the
// four destination rows being written grow 16 bytes at a time, one after the other.
// `ColumnFollowsRow`: the destination column is the source row (else its mirror);
// `RowFollowsColumn`: the destination row is the source column (else its mirror).
template <bool ColumnFollowsRow, bool RowFollowsColumn>
void transposeLike32(const Rows& src, QImage& dst) {
    const int w = src.width, h = src.height;
    uchar* dstBase = dst.bits();
    const qsizetype dstStride = dst.bytesPerLine();
    const auto srcRow = [&](int i) { return reinterpret_cast<const std::uint32_t*>(src.row(i)); };
    const auto dstRow = [&](int j) {
        return reinterpret_cast<std::uint32_t*>(dstBase + (RowFollowsColumn ? j : w - 1 - j) * dstStride);
    };
    const auto colOf = [&](int i) { return ColumnFollowsRow ? i : h - 1 - i; };
    const int units = (w + kTile - 1) / kTile;
    detail::parallelFor(units, std::size_t(kTile) * std::size_t(src.count), [&](int unit) {
        const int j0 = unit * kTile;
        const int j1 = std::min(w, j0 + kTile);
        for (int i0 = src.first; i0 < src.end(); i0 += kTile) {
            const int i1 = std::min(src.end(), i0 + kTile);
            const int blockEnd = i0 + (i1 - i0) / 4 * 4;  // rows past it go pixel by pixel
            int j = j0;
            for (; j + 4 <= j1; j += 4) {
                std::uint32_t* d0 = dstRow(j);
                std::uint32_t* d1 = dstRow(j + 1);
                std::uint32_t* d2 = dstRow(j + 2);
                std::uint32_t* d3 = dstRow(j + 3);
                for (int i = i0; i < blockEnd; i += 4) {
                    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srcRow(i) + j));
                    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srcRow(i + 1) + j));
                    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srcRow(i + 2) + j));
                    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srcRow(i + 3) + j));
                    const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
                    const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
                    const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
                    const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
                    // cK = source column j + K, rows i .. i + 3
                    __m128i c0 = _mm_unpacklo_epi64(t0, t1);
                    __m128i c1 = _mm_unpackhi_epi64(t0, t1);
                    __m128i c2 = _mm_unpacklo_epi64(t2, t3);
                    __m128i c3 = _mm_unpackhi_epi64(t2, t3);
                    if constexpr (!ColumnFollowsRow) {
                        c0 = _mm_shuffle_epi32(c0, _MM_SHUFFLE(0, 1, 2, 3));
                        c1 = _mm_shuffle_epi32(c1, _MM_SHUFFLE(0, 1, 2, 3));
                        c2 = _mm_shuffle_epi32(c2, _MM_SHUFFLE(0, 1, 2, 3));
                        c3 = _mm_shuffle_epi32(c3, _MM_SHUFFLE(0, 1, 2, 3));
                    }
                    // The leftmost of the four destination pixels.
                    const int col = ColumnFollowsRow ? i : h - 4 - i;
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + col), c0);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + col), c1);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d2 + col), c2);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d3 + col), c3);
                }
                for (int i = blockEnd; i < i1; ++i) {
                    const std::uint32_t* s = srcRow(i);
                    d0[colOf(i)] = s[j];
                    d1[colOf(i)] = s[j + 1];
                    d2[colOf(i)] = s[j + 2];
                    d3[colOf(i)] = s[j + 3];
                }
            }
            for (; j < j1; ++j) {
                std::uint32_t* d = dstRow(j);
                for (int i = i0; i < i1; ++i) d[colOf(i)] = srcRow(i)[j];
            }
        }
    });
}
#endif

template <typename P>
void orientTyped(const Rows& src, QImage& dst, int orientation) {
    if (orientation <= 4) {
        flipOrRotate180<P>(src, dst, orientation);
        return;
    }
#if defined(__SSE2__)
    if constexpr (sizeof(P) == 4) {
        switch (orientation) {
        case 5: transposeLike32<true, true>(src, dst); return;
        case 6: transposeLike32<false, true>(src, dst); return;
        case 7: transposeLike32<false, false>(src, dst); return;
        default: transposeLike32<true, false>(src, dst); return;
        }
    }
#endif
    transposeLike<P>(src, dst, orientation);
}

// False for pixel sizes without a kernel.
bool orientRows(const Rows& src, int depth, QImage& dst, int orientation) {
    switch (depth) {
    case 32: orientTyped<std::uint32_t>(src, dst, orientation); return true;
    case 64: orientTyped<std::uint64_t>(src, dst, orientation); return true;
    case 128: orientTyped<Pixel128>(src, dst, orientation); return true;
    case 16: orientTyped<std::uint16_t>(src, dst, orientation); return true;
    case 8: orientTyped<std::uint8_t>(src, dst, orientation); return true;
    default: return false;
    }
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
    if (!orientRows(wholeImage(image), image.depth(), out, orientation)) return orientReference(image, orientation);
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

namespace detail {

bool orientStripInto(const QImage& strip, int first, int height, QImage& dst, int orientation) {
    if (orientation < 2 || orientation > 8 || strip.isNull() || dst.format() != strip.format()) return false;
    if (first < 0 || first + strip.height() > height) return false;
    if (dst.size() != orientedSize(QSize(strip.width(), height), orientation)) return false;
    const Rows rows{strip.constBits(), strip.bytesPerLine(), first, strip.height(), strip.width(), height};
    return orientRows(rows, strip.depth(), dst, orientation);
}

}  // namespace detail

Image orient(const Image& image, int orientation) {
    Image out = image;
    out.pixels = orient(image.pixels, orientation);
    return out;
}

}  // namespace kw::imaging
