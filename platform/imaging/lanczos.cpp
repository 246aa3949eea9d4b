// Lanczos-3 resampling: weights computed once per axis, a horizontal pass over the input
// rows a band of output rows needs, then a vertical pass, all in 4-lane float vectors (one
// RGBA pixel per vector).

#include "platform/imaging/Resample.h"

#include "platform/imaging/parallel.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace kw::imaging {
namespace {

typedef float v4 __attribute__((vector_size(16)));

double lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-9) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

/// The taps of one output coordinate: `count` weights starting at input index `first`.
struct Taps {
    int first = 0;
    int count = 0;
    int offset = 0;  // into Axis::weights
};

struct Axis {
    std::vector<Taps> taps;
    std::vector<float> weights;
    /// Every output coordinate's tap count when they were all padded to one length (zero
    /// weights at the ends), so that neighbouring outputs run in lockstep; 0 when the image
    /// is too small for that.
    int uniform = 0;
};

// Output pixel o covers input coordinates around (o + 0.5) * in / out - 0.5; when shrinking
// the kernel is stretched by the scale so that it also filters. Taps past the edges fall on
// the edge pixel (their weights are added to it), so flat borders stay flat.
// `site` is where the samples sit within their pixel (0 at its centre): a channel recorded
// a quarter pixel to the left is read a quarter pixel further right.
template <typename Weight>
void tapsFor(int in, int out, int o, std::vector<std::pair<int, Weight>>& into, double site = 0) {
    const double ratio = double(in) / double(out);
    const double scale = std::max(ratio, 1.0);
    const double support = 3.0 * scale;
    const double centre = (o + 0.5) * ratio - 0.5 - site;
    const int lo = static_cast<int>(std::ceil(centre - support));
    const int hi = static_cast<int>(std::floor(centre + support));
    into.clear();
    double sum = 0;
    std::vector<double> raw;
    for (int i = lo; i <= hi; ++i) {
        const double w = lanczos3((i - centre) / scale);
        raw.push_back(w);
        sum += w;
    }
    if (sum == 0) sum = 1;
    for (int i = lo; i <= hi; ++i) {
        const int at = std::clamp(i, 0, in - 1);
        const double w = raw[std::size_t(i - lo)] / sum;
        if (!into.empty() && into.back().first == at) into.back().second += static_cast<Weight>(w);
        else into.emplace_back(at, static_cast<Weight>(w));
    }
}

Axis makeAxis(int in, int out) {
    Axis axis;
    axis.taps.resize(std::size_t(out));
    std::vector<std::vector<std::pair<int, double>>> all(static_cast<std::size_t>(out));
    int longest = 0;
    for (int o = 0; o < out; ++o) {
        tapsFor(in, out, o, all[std::size_t(o)]);
        longest = std::max(longest, static_cast<int>(all[std::size_t(o)].size()));
    }
    // Padding every output to the longest tap list costs a zero weight or two and lets the
    // horizontal pass keep four independent sums going instead of waiting on one.
    axis.uniform = longest <= in ? longest : 0;
    for (int o = 0; o < out; ++o) {
        const auto& taps = all[std::size_t(o)];
        Taps& t = axis.taps[std::size_t(o)];
        t.first = taps.front().first;
        t.count = static_cast<int>(taps.size());
        t.offset = static_cast<int>(axis.weights.size());
        int before = 0, after = 0;
        if (axis.uniform > 0) {
            const int pad = axis.uniform - t.count;
            before = std::min(pad, std::max(0, t.first + axis.uniform - in));
            after = pad - before;
            t.first -= before;
            t.count = axis.uniform;
        }
        axis.weights.insert(axis.weights.end(), std::size_t(before), 0.0f);
        for (const auto& [index, w] : taps) axis.weights.push_back(static_cast<float>(w));
        axis.weights.insert(axis.weights.end(), std::size_t(after), 0.0f);
    }
    return axis;
}

bool isFloat(QImage::Format f) {
    return f == QImage::Format_RGBA32FPx4 || f == QImage::Format_RGBA32FPx4_Premultiplied ||
           f == QImage::Format_RGBX32FPx4 || f == QImage::Format_RGBA16FPx4 ||
           f == QImage::Format_RGBA16FPx4_Premultiplied || f == QImage::Format_RGBX16FPx4;
}

QImage::Format workingFormat(const QImage& image) {
    const QImage::Format f = image.format();
    if (isFloat(f)) return QImage::Format_RGBA32FPx4_Premultiplied;
    // Opaque pixels are their own premultiplied values: they are read as they stand.
    if (f == QImage::Format_RGBX8888 || f == QImage::Format_RGBX64) return f;
    if (image.depth() > 32) return QImage::Format_RGBA64_Premultiplied;
    return QImage::Format_RGBA8888_Premultiplied;
}

// How the kernel reads a source row: its sample type, and whether the alpha is straight and
// is multiplied in as the row is read (so no premultiplied copy of a large source is made).
enum class Read { Bytes, StraightBytes, Words, StraightWords, Floats };

Read readOf(QImage::Format f) {
    switch (f) {
    case QImage::Format_RGBA8888: return Read::StraightBytes;
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX8888: return Read::Bytes;
    case QImage::Format_RGBA64: return Read::StraightWords;
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBX64: return Read::Words;
    default: return Read::Floats;
    }
}

typedef unsigned char v4u8 __attribute__((vector_size(4)));
typedef unsigned short v4u16 __attribute__((vector_size(8)));

void loadRow(const uchar* line, Read read, int width, v4* d) {
    switch (read) {
    case Read::Bytes:
    case Read::StraightBytes: {
        for (int x = 0; x < width; ++x) {
            v4u8 p;
            std::memcpy(&p, line + 4 * x, 4);
            d[x] = __builtin_convertvector(p, v4);
        }
        if (read == Read::StraightBytes)
            for (int x = 0; x < width; ++x)
                if (const float a = d[x][3]; a != 255.0f) d[x] = v4{d[x][0] * a, d[x][1] * a, d[x][2] * a, a * 255.0f} * (1.0f / 255.0f);
        break;
    }
    case Read::Words:
    case Read::StraightWords: {
        for (int x = 0; x < width; ++x) {
            v4u16 p;
            std::memcpy(&p, line + 8 * x, 8);
            d[x] = __builtin_convertvector(p, v4);
        }
        if (read == Read::StraightWords)
            for (int x = 0; x < width; ++x)
                if (const float a = d[x][3]; a != 65535.0f)
                    d[x] = v4{d[x][0] * a, d[x][1] * a, d[x][2] * a, a * 65535.0f} * (1.0f / 65535.0f);
        break;
    }
    case Read::Floats: std::memcpy(static_cast<void*>(d), line, std::size_t(width) * sizeof(v4)); break;
    }
}

template <typename T>
struct Samples;
template <>
struct Samples<uchar> {
    static uchar store(float v) { return static_cast<uchar>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }
};
template <>
struct Samples<quint16> {
    static quint16 store(float v) { return static_cast<quint16>(std::clamp(v, 0.0f, 65535.0f) + 0.5f); }
};
template <>
struct Samples<float> {
    static float store(float v) { return v; }
};

template <typename T>
void storeRow(const v4* s, int width, bool opaque, T* d) {
    for (int x = 0; x < width; ++x, d += 4) {
        const v4 p = s[x];
        if constexpr (std::is_same_v<T, float>) {
            std::memcpy(d, &p, sizeof p);
        } else if (opaque) {
            d[0] = Samples<T>::store(p[0]);
            d[1] = Samples<T>::store(p[1]);
            d[2] = Samples<T>::store(p[2]);
            d[3] = std::numeric_limits<T>::max();
        } else {
            const T a = Samples<T>::store(p[3]);
            // Premultiplied colour can never exceed its alpha; ringing could push it there.
            d[0] = std::min(Samples<T>::store(p[0]), a);
            d[1] = std::min(Samples<T>::store(p[1]), a);
            d[2] = std::min(Samples<T>::store(p[2]), a);
            d[3] = a;
        }
    }
}

// One output row of the horizontal pass. With uniform tap lists four outputs are summed
// side by side: each sum's additions wait on the one before, so one sum at a time leaves
// the multipliers idle most of the time.
void horizontal(const v4* in, const Axis& hx, int outW, v4* d) {
    int x = 0;
    if (const int n = hx.uniform; n > 0) {
        for (; x + 4 <= outW; x += 4) {
            const Taps* t = hx.taps.data() + x;
            const float* w0 = hx.weights.data() + t[0].offset;
            const float* w1 = hx.weights.data() + t[1].offset;
            const float* w2 = hx.weights.data() + t[2].offset;
            const float* w3 = hx.weights.data() + t[3].offset;
            const v4* s0 = in + t[0].first;
            const v4* s1 = in + t[1].first;
            const v4* s2 = in + t[2].first;
            const v4* s3 = in + t[3].first;
            v4 a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
            for (int k = 0; k < n; ++k) {
                a0 += s0[k] * w0[k];
                a1 += s1[k] * w1[k];
                a2 += s2[k] * w2[k];
                a3 += s3[k] * w3[k];
            }
            d[x] = a0, d[x + 1] = a1, d[x + 2] = a2, d[x + 3] = a3;
        }
    }
    for (; x < outW; ++x) {
        const Taps& t = hx.taps[std::size_t(x)];
        const float* w = hx.weights.data() + t.offset;
        const v4* s = in + t.first;
        v4 acc = {0, 0, 0, 0};
        for (int k = 0; k < t.count; ++k) acc += s[k] * w[k];
        d[x] = acc;
    }
}

// Taps with a weight per lane, for channels sampled at different sites: one window per
// output covering every lane's taps, zero where a lane has none.
struct LaneAxis {
    std::vector<Taps> taps;
    std::vector<v4> weights;
};

LaneAxis makeLaneAxis(int in, int out, const float sites[4]) {
    LaneAxis axis;
    axis.taps.resize(std::size_t(out));
    std::vector<std::pair<int, double>> lane[4];
    for (int o = 0; o < out; ++o) {
        int first = in, last = -1;
        for (int l = 0; l < 4; ++l) {
            tapsFor(in, out, o, lane[l], sites[l]);
            first = std::min(first, lane[l].front().first);
            last = std::max(last, lane[l].back().first);
        }
        Taps& t = axis.taps[std::size_t(o)];
        t.first = first;
        t.count = last - first + 1;
        t.offset = static_cast<int>(axis.weights.size());
        axis.weights.resize(axis.weights.size() + std::size_t(t.count), v4{0, 0, 0, 0});
        for (int l = 0; l < 4; ++l)
            for (const auto& [index, w] : lane[l]) axis.weights[std::size_t(t.offset + index - first)][l] += float(w);
    }
    return axis;
}

// The banded two passes of both resizers. Bands of about 64 output rows: small enough that
// a band's intermediate rows stay in cache, large enough that the rows two bands share are
// few. For each band the source rows its vertical taps reach are read and filtered across
// by `across(inRow, midRow)`; then each output row is summed down from them with the taps of
// `vy` (a weight per tap, or one per lane) times `gain` and handed to `store(y, row)`.
template <typename VerticalAxis, typename Across, typename Store>
void resizeInBands(const QImage& source, int outW, int outH, const VerticalAxis& vy, float gain, Across across,
                   Store store) {
    const int inW = source.width();
    const Read read = readOf(source.format());
    const int bandRows = 64;
    const int bands = (outH + bandRows - 1) / bandRows;
    detail::parallelFor(bands, std::size_t(outW) * bandRows, [&](int band) {
        const int y0 = band * bandRows, y1 = std::min(outH, y0 + bandRows);
        int r0 = vy.taps[std::size_t(y0)].first, r1 = r0;
        for (int y = y0; y < y1; ++y) {
            r0 = std::min(r0, vy.taps[std::size_t(y)].first);
            r1 = std::max(r1, vy.taps[std::size_t(y)].first + vy.taps[std::size_t(y)].count - 1);
        }
        std::vector<v4> inRow(static_cast<std::size_t>(inW));
        std::vector<v4> mid(std::size_t(outW) * std::size_t(r1 - r0 + 1));
        for (int r = r0; r <= r1; ++r) {
            loadRow(source.constScanLine(r), read, inW, inRow.data());
            across(inRow.data(), mid.data() + std::size_t(outW) * std::size_t(r - r0));
        }
        std::vector<v4> row(static_cast<std::size_t>(outW));
        for (int y = y0; y < y1; ++y) {
            const Taps& t = vy.taps[std::size_t(y)];
            const auto* w = vy.weights.data() + t.offset;
            std::fill(row.begin(), row.end(), v4{0, 0, 0, 0});
            for (int k = 0; k < t.count; ++k) {
                const auto wk = w[k] * gain;
                // A zero weight adds nothing (the padded ends of the taps); a lane weight is
                // applied whole, since only some of its lanes may be zero.
                if constexpr (std::is_same_v<std::remove_const_t<decltype(wk)>, float>)
                    if (wk == 0.0f) continue;
                const v4* s = mid.data() + std::size_t(outW) * std::size_t(t.first + k - r0);
                for (int x = 0; x < outW; ++x) row[std::size_t(x)] += s[x] * wk;
            }
            store(y, row.data());
        }
    });
}

// resizeBands() for channels sampled at their own sites, into float.
void resizeLanes(const QImage& source, QImage& out, float gain, const float sitesX[4], const float sitesY[4]) {
    const int outW = out.width(), outH = out.height();
    const LaneAxis hx = makeLaneAxis(source.width(), outW, sitesX);
    const LaneAxis vy = makeLaneAxis(source.height(), outH, sitesY);
    resizeInBands(
        source, outW, outH, vy, gain,
        [&](const v4* in, v4* d) {
            for (int x = 0; x < outW; ++x) {
                const Taps& t = hx.taps[std::size_t(x)];
                const v4* w = hx.weights.data() + t.offset;
                const v4* s = in + t.first;
                v4 a0 = {0, 0, 0, 0}, a1 = a0;
                int k = 0;
                for (; k + 1 < t.count; k += 2) {
                    a0 += s[k] * w[k];
                    a1 += s[k + 1] * w[k + 1];
                }
                if (k < t.count) a0 += s[k] * w[k];
                d[x] = a0 + a1;
            }
        },
        [&](int y, const v4* row) { std::memcpy(out.scanLine(y), row, std::size_t(outW) * sizeof(v4)); });
}

// `gain` scales the result (1 / 255 or 1 / 65535 when integer samples become floats).
template <typename T>
void resizeBands(const QImage& source, QImage& out, float gain, bool opaque) {
    const int outW = out.width(), outH = out.height();
    const Axis hx = makeAxis(source.width(), outW);
    const Axis vy = makeAxis(source.height(), outH);
    resizeInBands(
        source, outW, outH, vy, gain, [&](const v4* in, v4* d) { horizontal(in, hx, outW, d); },
        [&](int y, const v4* row) { storeRow(row, outW, opaque, reinterpret_cast<T*>(out.scanLine(y))); });
}

}  // namespace

QImage resizeLanczos3(const QImage& image, QSize target) {
    if (image.isNull() || target.isEmpty()) return {};
    const QImage::Format format = workingFormat(image);
    // Straight 8- and 16-bit pixels are premultiplied as they are read; other formats are
    // converted first.
    const Read read = readOf(image.format());
    const bool direct = image.format() == format || read == Read::StraightBytes || read == Read::StraightWords;
    const QImage source = direct ? image : image.convertToFormat(format);
    QImage out(target, format);
    if (source.isNull() || out.isNull()) return {};
    const bool opaque = format == QImage::Format_RGBX8888 || format == QImage::Format_RGBX64;
    switch (format) {
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX8888: resizeBands<uchar>(source, out, 1.0f, opaque); break;
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBX64: resizeBands<quint16>(source, out, 1.0f, opaque); break;
    default: resizeBands<float>(source, out, 1.0f, false); break;
    }
    out.setColorSpace(image.colorSpace());
    return out;
}

QImage resizeLanczos3ToFloat(const QImage& image, QSize target, const ChannelSites* sites) {
    if (image.isNull() || target.isEmpty()) return {};
    const Read read = readOf(image.format());
    const bool direct = read != Read::Floats || image.format() == QImage::Format_RGBA32FPx4_Premultiplied;
    const QImage source = direct ? image : image.convertToFormat(QImage::Format_RGBA32FPx4_Premultiplied);
    QImage out(target, QImage::Format_RGBA32FPx4_Premultiplied);
    if (source.isNull() || out.isNull()) return {};
    const float gain = read == Read::Floats                                   ? 1.0f
                       : read == Read::Bytes || read == Read::StraightBytes ? 1.0f / 255.0f
                                                                             : 1.0f / 65535.0f;
    if (sites) {
        const float xs[4] = {sites->x[0], sites->x[1], sites->x[2], 0};
        const float ys[4] = {sites->y[0], sites->y[1], sites->y[2], 0};
        resizeLanes(source, out, gain, xs, ys);
    } else {
        resizeBands<float>(source, out, gain, false);
    }
    out.setColorSpace(image.colorSpace());
    return out;
}

QImage resizeLanczos3Reference(const QImage& image, QSize target) {
    if (image.isNull() || target.isEmpty()) return {};
    const QImage::Format format = workingFormat(image);
    // Integer samples are read and premultiplied here rather than by Qt, whose 16-bit
    // conversions (Qt 6.4) multiply a straight alpha by itself.
    QImage source;
    const QImage::Format f = image.format();
    const bool words = f == QImage::Format_RGBA64 || f == QImage::Format_RGBA64_Premultiplied || f == QImage::Format_RGBX64;
    const bool bytes = f == QImage::Format_RGBA8888 || f == QImage::Format_RGBA8888_Premultiplied || f == QImage::Format_RGBX8888;
    if (words || bytes) {
        source = QImage(image.size(), QImage::Format_RGBA32FPx4_Premultiplied);
        const bool straight = f == QImage::Format_RGBA64 || f == QImage::Format_RGBA8888;
        const double full = words ? 65535.0 : 255.0;
        for (int y = 0; y < image.height(); ++y) {
            auto* d = reinterpret_cast<float*>(source.scanLine(y));
            for (int x = 0; x < image.width(); ++x, d += 4) {
                double v[4];
                for (int c = 0; c < 4; ++c)
                    v[c] = (words ? reinterpret_cast<const quint16*>(image.constScanLine(y))[4 * x + c]
                                  : image.constScanLine(y)[4 * x + c]) / full;
                if (f == QImage::Format_RGBX64 || f == QImage::Format_RGBX8888) v[3] = 1.0;
                for (int c = 0; c < 4; ++c) d[c] = static_cast<float>(straight && c < 3 ? v[c] * v[3] : v[c]);
            }
        }
    } else {
        source = image.convertToFormat(QImage::Format_RGBA32FPx4_Premultiplied);
    }
    QImage out(target, QImage::Format_RGBA32FPx4_Premultiplied);
    std::vector<std::vector<std::pair<int, double>>> xs(std::size_t(target.width())), ys(std::size_t(target.height()));
    for (int x = 0; x < target.width(); ++x) tapsFor(image.width(), target.width(), x, xs[std::size_t(x)]);
    for (int y = 0; y < target.height(); ++y) tapsFor(image.height(), target.height(), y, ys[std::size_t(y)]);
    const double scale = format == QImage::Format_RGBA32FPx4_Premultiplied ? 1.0 : 255.0;
    for (int y = 0; y < target.height(); ++y) {
        auto* d = reinterpret_cast<float*>(out.scanLine(y));
        for (int x = 0; x < target.width(); ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (const auto& [sy, wy] : ys[std::size_t(y)]) {
                const auto* s = reinterpret_cast<const float*>(source.constScanLine(sy));
                for (const auto& [sx, wx] : xs[std::size_t(x)])
                    for (int c = 0; c < 4; ++c) acc[c] += wy * wx * double(s[4 * sx + c]);
            }
            for (int c = 0; c < 4; ++c) {
                double v = acc[c];
                if (scale > 1.0) v = std::clamp(v, 0.0, 1.0);
                d[4 * x + c] = static_cast<float>(v);
            }
            if (scale > 1.0)
                for (int c = 0; c < 3; ++c) d[4 * x + c] = std::min(d[4 * x + c], d[4 * x + 3]);
        }
    }
    QImage result = out;
    if (format != QImage::Format_RGBA32FPx4_Premultiplied) {
        result = QImage(target, format);
        const bool deep = result.depth() > 32;
        const double full = deep ? 65535.0 : 255.0;
        for (int y = 0; y < target.height(); ++y) {
            const auto* s = reinterpret_cast<const float*>(out.constScanLine(y));
            for (int i = 0; i < target.width() * 4; ++i) {
                const double v = std::round(double(s[i]) * full);
                if (deep) reinterpret_cast<quint16*>(result.scanLine(y))[i] = static_cast<quint16>(v);
                else result.scanLine(y)[i] = static_cast<uchar>(v);
            }
        }
    }
    result.setColorSpace(image.colorSpace());
    return result;
}

}  // namespace kw::imaging
