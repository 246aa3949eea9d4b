// Area-average reduction for thumbnails: a separable kernel with cached row passes, and the
// direct two-dimensional reference it is tested against.

#include "platform/imaging/Resample.h"

#include "platform/imaging/Image.h"

#include <QColorSpace>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kw::imaging {
namespace {

// Coverage of source cells by one output cell along one axis.
struct Span {
    int first = 0;
    int count = 0;
    std::size_t weightAt = 0;  // index of the first weight in Axis::weights
};

struct Axis {
    std::vector<Span> spans;
    std::vector<float> weights;        // normalised: each span's weights add up to 1
    std::vector<std::uint32_t> fixed;  // the same in 1/4096 units, each span adding up to 4096 exactly
};

constexpr std::uint32_t kFixedOne = 4096;

Axis makeAxis(int source, int target) {
    Axis axis;
    axis.spans.resize(static_cast<std::size_t>(target));
    const double scale = static_cast<double>(source) / target;
    for (int k = 0; k < target; ++k) {
        const double begin = k * scale, end = (k + 1) * scale;
        int first = static_cast<int>(std::floor(begin));
        int last = std::min(source - 1, static_cast<int>(std::ceil(end)) - 1);
        Span span;
        span.first = first;
        span.weightAt = axis.weights.size();
        for (int t = first; t <= last; ++t) {
            const double cover = std::min<double>(end, t + 1) - std::max<double>(begin, t);
            if (cover <= 0) continue;
            axis.weights.push_back(static_cast<float>(cover / scale));
            ++span.count;
        }
        axis.spans[static_cast<std::size_t>(k)] = span;
        // Fixed-point weights whose sum is exact, so a uniform colour stays exact; the
        // rounding remainder goes to the largest weight.
        std::uint32_t sum = 0;
        std::size_t largest = span.weightAt;
        for (int t = 0; t < span.count; ++t) {
            const std::size_t i = span.weightAt + static_cast<std::size_t>(t);
            axis.fixed.push_back(static_cast<std::uint32_t>(std::lround(axis.weights[i] * kFixedOne)));
            sum += axis.fixed.back();
            if (axis.weights[i] > axis.weights[largest]) largest = i;
        }
        if (span.count > 0) axis.fixed[largest] += kFixedOne - sum;
    }
    return axis;
}

enum class Layout { Straight8, Premultiplied8, Straight16, Premultiplied16 };

// One source row as premultiplied floats on the 0..255 scale.
void loadRow(const QImage& image, Layout layout, int y, std::vector<float>& out) {
    const int w = image.width();
    out.resize(static_cast<std::size_t>(w) * 4);
    float* d = out.data();
    switch (layout) {
    case Layout::Premultiplied8: {
        const uchar* s = image.constScanLine(y);
        for (int i = 0; i < w * 4; ++i) d[i] = s[i];
        break;
    }
    case Layout::Straight8: {
        const uchar* s = image.constScanLine(y);
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            const float a = s[3] * (1.0f / 255.0f);
            d[0] = s[0] * a;
            d[1] = s[1] * a;
            d[2] = s[2] * a;
            d[3] = s[3];
        }
        break;
    }
    case Layout::Premultiplied16: {
        const auto* s = reinterpret_cast<const std::uint16_t*>(image.constScanLine(y));
        for (int i = 0; i < w * 4; ++i) d[i] = s[i] * (1.0f / 257.0f);
        break;
    }
    case Layout::Straight16: {
        const auto* s = reinterpret_cast<const std::uint16_t*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            const float a = s[3] * (1.0f / 65535.0f);
            d[0] = s[0] * a * (1.0f / 257.0f);
            d[1] = s[1] * a * (1.0f / 257.0f);
            d[2] = s[2] * a * (1.0f / 257.0f);
            d[3] = s[3] * (1.0f / 257.0f);
        }
        break;
    }
    }
}

// Whether every pixel of an RGBA8888 row is opaque: the alpha bytes ANDed together, a word
// at a time.
bool rowOpaque(const uchar* s, int w) {
    std::uint32_t all = 0xffffffffu;
    for (int x = 0; x < w; ++x) {
        std::uint32_t pixel;
        std::memcpy(&pixel, s + 4 * x, 4);
        all &= pixel;
    }
    // Alpha is the fourth byte: the top one of a little-endian word.
    const std::uint32_t alpha = std::endian::native == std::endian::little ? 0xff000000u : 0xffu;
    return (all & alpha) == alpha;
}

// 8-bit rows are reduced straight from their bytes in integer arithmetic (premultiplying
// first where a row has transparency); the result is on the same 0..255 float scale as
// loadRow() + reduceRow(). The sums are exact integers, so the vector form gives the same
// floats as one channel at a time.
void reduceRow8(const QImage& image, Layout layout, int y, const Axis& axis, std::vector<uchar>& scratch,
                float* out) {
    const int w = image.width();
    const uchar* s = image.constScanLine(y);
    if (layout == Layout::Straight8 && !rowOpaque(s, w)) {
        scratch.resize(static_cast<std::size_t>(w) * 4);
        uchar* d = scratch.data();
        for (int x = 0; x < w; ++x, d += 4) {
            const unsigned a = s[4 * x + 3];
            d[0] = static_cast<uchar>((s[4 * x] * a + 127) / 255);
            d[1] = static_cast<uchar>((s[4 * x + 1] * a + 127) / 255);
            d[2] = static_cast<uchar>((s[4 * x + 2] * a + 127) / 255);
            d[3] = static_cast<uchar>(a);
        }
        s = scratch.data();
    }
    constexpr float kScale = 1.0f / kFixedOne;
    std::size_t k = 0;
#if defined(__SSE2__)
    // Two taps at a time: their pixels' channels interleaved as 16-bit pairs and multiplied
    // with the pair of weights. A channel is at most 255 and a weight at most 4096, but the
    // weight that takes a span's rounding remainder can be below zero (its 32-bit sums wrap
    // back to the right total); as a 16-bit number it is exact while the span is short, so
    // only very long spans (a reduction of thousands to one) are left to the loop below.
    constexpr int kLongSpan = 4096;
    const __m128i zero = _mm_setzero_si128();
    const __m128 scale = _mm_set1_ps(kScale);
    for (; k < axis.spans.size() && axis.spans[k].count <= kLongSpan; ++k) {
        const Span& span = axis.spans[k];
        const std::uint32_t* wt = axis.fixed.data() + span.weightAt;
        const uchar* p = s + static_cast<std::size_t>(span.first) * 4;
        __m128i sum = zero;
        int t = 0;
        for (; t + 2 <= span.count; t += 2, p += 8) {
            const __m128i two = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
            const __m128i pairs = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8));
            const __m128i weights = _mm_set1_epi32(static_cast<int>((wt[t] & 0xffffu) | (wt[t + 1] << 16)));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(pairs, weights));
        }
        if (t < span.count) {
            std::int32_t pixel;
            std::memcpy(&pixel, p, 4);
            const __m128i one = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(pixel), zero), zero);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(one, _mm_set1_epi32(static_cast<int>(wt[t] & 0xffffu))));
        }
        _mm_storeu_ps(out + k * 4, _mm_mul_ps(_mm_cvtepi32_ps(sum), scale));
    }
#endif
    for (; k < axis.spans.size(); ++k) {
        const Span& span = axis.spans[k];
        const std::uint32_t* wt = axis.fixed.data() + span.weightAt;
        const uchar* p = s + static_cast<std::size_t>(span.first) * 4;
        std::uint32_t r = 0, g = 0, b = 0, a = 0;
        for (int t = 0; t < span.count; ++t, p += 4) {
            r += p[0] * wt[t];
            g += p[1] * wt[t];
            b += p[2] * wt[t];
            a += p[3] * wt[t];
        }
        float* d = out + k * 4;
        d[0] = r * kScale;
        d[1] = g * kScale;
        d[2] = b * kScale;
        d[3] = a * kScale;
    }
}

void reduceRow(const std::vector<float>& row, const Axis& axis, std::vector<float>& out) {
    out.assign(axis.spans.size() * 4, 0.0f);
    for (std::size_t k = 0; k < axis.spans.size(); ++k) {
        const Span& span = axis.spans[k];
        const float* w = axis.weights.data() + span.weightAt;
        const float* s = row.data() + static_cast<std::size_t>(span.first) * 4;
        float r = 0, g = 0, b = 0, a = 0;
        for (int t = 0; t < span.count; ++t, s += 4) {
            r += s[0] * w[t];
            g += s[1] * w[t];
            b += s[2] * w[t];
            a += s[3] * w[t];
        }
        float* d = out.data() + k * 4;
        d[0] = r;
        d[1] = g;
        d[2] = b;
        d[3] = a;
    }
}

inline uchar toByte(float v) {
    const int i = static_cast<int>(v + 0.5f);
    return static_cast<uchar>(std::clamp(i, 0, 255));
}

// Premultiplied values may not exceed alpha after rounding.
inline void storePixel(uchar* d, float r, float g, float b, float a) {
    const uchar alpha = toByte(a);
    d[0] = std::min(toByte(r), alpha);
    d[1] = std::min(toByte(g), alpha);
    d[2] = std::min(toByte(b), alpha);
    d[3] = alpha;
}

// acc[i] += row[i] * w, or acc[i] = row[i] * w for the first row of a span (the same
// value, since 0 + x is x for the non-negative values here).
void accumulate(float* acc, const float* row, float w, std::size_t n, bool first) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 weight = _mm_set1_ps(w);
    if (first) {
        for (; i + 4 <= n; i += 4) _mm_storeu_ps(acc + i, _mm_mul_ps(_mm_loadu_ps(row + i), weight));
    } else {
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps(acc + i, _mm_add_ps(_mm_loadu_ps(acc + i), _mm_mul_ps(_mm_loadu_ps(row + i), weight)));
    }
#endif
    for (; i < n; ++i) acc[i] = first ? row[i] * w : acc[i] + row[i] * w;
}

bool prepare(const QImage& image, QSize target, QImage& source, Layout& layout) {
    if (image.isNull() || target.isEmpty() || target.width() > image.width() ||
        target.height() > image.height())
        return false;
    source = image;
    switch (image.format()) {
    case QImage::Format_RGBA8888: layout = Layout::Straight8; break;
    case QImage::Format_RGBA8888_Premultiplied: layout = Layout::Premultiplied8; break;
    case QImage::Format_RGBA64: layout = Layout::Straight16; break;
    case QImage::Format_RGBA64_Premultiplied: layout = Layout::Premultiplied16; break;
    default:
        source = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        layout = Layout::Premultiplied8;
        if (source.isNull()) return false;
    }
    return true;
}

}  // namespace

QSize fitWithin(QSize size, int maxPixelSize) {
    if (maxPixelSize <= 0 || size.isEmpty()) return size;
    const int longSide = std::max(size.width(), size.height());
    if (longSide <= maxPixelSize) return size;
    const double scale = static_cast<double>(maxPixelSize) / longSide;
    auto shortSide = [&](int v) { return std::max(1, static_cast<int>(std::lround(v * scale))); };
    if (size.width() >= size.height()) return {maxPixelSize, shortSide(size.height())};
    return {shortSide(size.width()), maxPixelSize};
}

QImage downscaleArea(const QImage& image, QSize target) {
    QImage source;
    Layout layout;
    if (!prepare(image, target, source, layout)) return {};
    // Usually a thumbnail: kept memory that an earlier one gave back.
    QImage out = newBitmap(target.width(), target.height(), QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull()) return {};
    out.setColorSpace(image.colorSpace());
    const Axis across = makeAxis(source.width(), target.width());
    const Axis down = makeAxis(source.height(), target.height());

    const std::size_t rowFloats = static_cast<std::size_t>(target.width()) * 4;
    // Two reduced rows: the one being made and the last one of the previous output row,
    // which the next output row usually starts with.
    std::vector<float> row, reducedRows(rowFloats * 2), acc(rowFloats);
    std::vector<float> wide;
    std::vector<uchar> scratch;
    const bool eightBit = layout == Layout::Straight8 || layout == Layout::Premultiplied8;
    int cachedRow = -1;
    float* cached = reducedRows.data();
    float* fresh = reducedRows.data() + rowFloats;
    for (int y = 0; y < target.height(); ++y) {
        const Span& span = down.spans[static_cast<std::size_t>(y)];
        for (int t = 0; t < span.count; ++t) {
            const int sy = span.first + t;
            // The row shared by two neighbouring output rows is reduced once.
            const float* reduced = cached;
            if (sy != cachedRow) {
                if (eightBit) {
                    reduceRow8(source, layout, sy, across, scratch, fresh);
                } else {
                    loadRow(source, layout, sy, row);
                    reduceRow(row, across, wide);
                    std::copy(wide.begin(), wide.end(), fresh);
                }
                reduced = fresh;
            }
            const float w = down.weights[span.weightAt + static_cast<std::size_t>(t)];
            accumulate(acc.data(), reduced, w, rowFloats, t == 0);
            if (t == span.count - 1 && reduced == fresh) {
                std::swap(cached, fresh);
                cachedRow = sy;
            }
        }
        uchar* d = out.scanLine(y);
        for (int x = 0; x < target.width(); ++x, d += 4) {
            const float* a = acc.data() + static_cast<std::size_t>(x) * 4;
            storePixel(d, a[0], a[1], a[2], a[3]);
        }
    }
    return out;
}

QImage downscaleAreaReference(const QImage& image, QSize target) {
    QImage source;
    Layout layout;
    if (!prepare(image, target, source, layout)) return {};
    QImage out(target, QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull()) return {};
    out.setColorSpace(image.colorSpace());
    const double sx = static_cast<double>(source.width()) / target.width();
    const double sy = static_cast<double>(source.height()) / target.height();
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(source.height()));
    for (int y = 0; y < source.height(); ++y) loadRow(source, layout, y, rows[static_cast<std::size_t>(y)]);
    for (int oy = 0; oy < target.height(); ++oy) {
        for (int ox = 0; ox < target.width(); ++ox) {
            const double x0 = ox * sx, x1 = (ox + 1) * sx, y0 = oy * sy, y1 = (oy + 1) * sy;
            double sum[4] = {0, 0, 0, 0};
            for (int y = static_cast<int>(std::floor(y0)); y < std::min<double>(source.height(), y1); ++y) {
                const double cy = std::min<double>(y1, y + 1) - std::max<double>(y0, y);
                if (cy <= 0) continue;
                for (int x = static_cast<int>(std::floor(x0)); x < std::min<double>(source.width(), x1); ++x) {
                    const double cx = std::min<double>(x1, x + 1) - std::max<double>(x0, x);
                    if (cx <= 0) continue;
                    const float* p = rows[static_cast<std::size_t>(y)].data() + static_cast<std::size_t>(x) * 4;
                    for (int c = 0; c < 4; ++c) sum[c] += p[c] * cx * cy;
                }
            }
            const double area = sx * sy;
            storePixel(out.scanLine(oy) + ox * 4, static_cast<float>(sum[0] / area),
                       static_cast<float>(sum[1] / area), static_cast<float>(sum[2] / area),
                       static_cast<float>(sum[3] / area));
        }
    }
    return out;
}

}  // namespace kw::imaging
