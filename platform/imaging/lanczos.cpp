// Lanczos-3 resampling: weights computed once per axis, a horizontal pass over the input
// rows a band of output rows needs, then a vertical pass, all in 4-lane float vectors (one
// RGBA pixel per vector).

#include "platform/imaging/Resample.h"

#include "platform/imaging/parallel.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
};

// Output pixel o covers input coordinates around (o + 0.5) * in / out - 0.5; when shrinking
// the kernel is stretched by the scale so that it also filters. Taps past the edges fall on
// the edge pixel (their weights are added to it), so flat borders stay flat.
template <typename Weight>
void tapsFor(int in, int out, int o, std::vector<std::pair<int, Weight>>& into) {
    const double ratio = double(in) / double(out);
    const double scale = std::max(ratio, 1.0);
    const double support = 3.0 * scale;
    const double centre = (o + 0.5) * ratio - 0.5;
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
    std::vector<std::pair<int, double>> taps;
    for (int o = 0; o < out; ++o) {
        tapsFor(in, out, o, taps);
        Taps& t = axis.taps[std::size_t(o)];
        t.first = taps.front().first;
        t.count = static_cast<int>(taps.size());
        t.offset = static_cast<int>(axis.weights.size());
        for (const auto& [index, w] : taps) axis.weights.push_back(static_cast<float>(w));
    }
    return axis;
}

QImage::Format workingFormat(const QImage& image) {
    const QImage::Format f = image.format();
    if (f == QImage::Format_RGBA32FPx4 || f == QImage::Format_RGBA32FPx4_Premultiplied ||
        f == QImage::Format_RGBX32FPx4 || f == QImage::Format_RGBA16FPx4 ||
        f == QImage::Format_RGBA16FPx4_Premultiplied || f == QImage::Format_RGBX16FPx4)
        return QImage::Format_RGBA32FPx4_Premultiplied;
    if (image.depth() > 32) return QImage::Format_RGBA64_Premultiplied;
    return QImage::Format_RGBA8888_Premultiplied;
}

template <typename T>
struct Samples;
template <>
struct Samples<uchar> {
    static constexpr float kMax = 255.0f;
    static uchar store(float v) { return static_cast<uchar>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }
};
template <>
struct Samples<quint16> {
    static constexpr float kMax = 65535.0f;
    static quint16 store(float v) { return static_cast<quint16>(std::clamp(v, 0.0f, 65535.0f) + 0.5f); }
};
template <>
struct Samples<float> {
    static float store(float v) { return v; }
};

template <typename T>
void loadRow(const T* s, int width, v4* d) {
    for (int x = 0; x < width; ++x, s += 4) d[x] = v4{float(s[0]), float(s[1]), float(s[2]), float(s[3])};
}

template <typename T>
void storeRow(const v4* s, int width, T* d) {
    for (int x = 0; x < width; ++x, d += 4) {
        const v4 p = s[x];
        if constexpr (std::is_same_v<T, float>) {
            d[0] = p[0], d[1] = p[1], d[2] = p[2], d[3] = p[3];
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

template <typename T>
void resizeBands(const QImage& source, QImage& out) {
    const int inW = source.width(), inH = source.height();
    const int outW = out.width(), outH = out.height();
    const Axis hx = makeAxis(inW, outW);
    const Axis vy = makeAxis(inH, outH);
    // Bands of about 64 output rows: small enough that a band's intermediate rows stay in
    // cache, large enough that the rows two bands share are few.
    const int bandRows = 64;
    const int bands = (outH + bandRows - 1) / bandRows;
    detail::parallelFor(bands, std::size_t(outW) * bandRows, [&](int band) {
        const int y0 = band * bandRows, y1 = std::min(outH, y0 + bandRows);
        const Taps& firstTaps = vy.taps[std::size_t(y0)];
        const Taps& lastTaps = vy.taps[std::size_t(y1 - 1)];
        int r0 = firstTaps.first, r1 = lastTaps.first + lastTaps.count - 1;
        for (int y = y0; y < y1; ++y) {
            r0 = std::min(r0, vy.taps[std::size_t(y)].first);
            r1 = std::max(r1, vy.taps[std::size_t(y)].first + vy.taps[std::size_t(y)].count - 1);
        }
        std::vector<v4> inRow(static_cast<std::size_t>(inW));
        std::vector<v4> mid(std::size_t(outW) * std::size_t(r1 - r0 + 1));
        for (int r = r0; r <= r1; ++r) {
            loadRow(reinterpret_cast<const T*>(source.constScanLine(r)), inW, inRow.data());
            v4* d = mid.data() + std::size_t(outW) * std::size_t(r - r0);
            for (int x = 0; x < outW; ++x) {
                const Taps& t = hx.taps[std::size_t(x)];
                const float* w = hx.weights.data() + t.offset;
                const v4* s = inRow.data() + t.first;
                v4 acc = {0, 0, 0, 0};
                for (int k = 0; k < t.count; ++k) acc += s[k] * w[k];
                d[x] = acc;
            }
        }
        std::vector<v4> row(static_cast<std::size_t>(outW));
        for (int y = y0; y < y1; ++y) {
            const Taps& t = vy.taps[std::size_t(y)];
            const float* w = vy.weights.data() + t.offset;
            std::fill(row.begin(), row.end(), v4{0, 0, 0, 0});
            for (int k = 0; k < t.count; ++k) {
                const v4* s = mid.data() + std::size_t(outW) * std::size_t(t.first + k - r0);
                const float wk = w[k];
                for (int x = 0; x < outW; ++x) row[std::size_t(x)] += s[x] * wk;
            }
            storeRow(row.data(), outW, reinterpret_cast<T*>(out.scanLine(y)));
        }
    });
}

}  // namespace

QImage resizeLanczos3(const QImage& image, QSize target) {
    if (image.isNull() || target.isEmpty()) return {};
    const QImage::Format format = workingFormat(image);
    const QImage source = image.format() == format ? image : image.convertToFormat(format);
    QImage out(target, format);
    if (source.isNull() || out.isNull()) return {};
    switch (format) {
    case QImage::Format_RGBA8888_Premultiplied: resizeBands<uchar>(source, out); break;
    case QImage::Format_RGBA64_Premultiplied: resizeBands<quint16>(source, out); break;
    default: resizeBands<float>(source, out); break;
    }
    out.setColorSpace(image.colorSpace());
    return out;
}

QImage resizeLanczos3Reference(const QImage& image, QSize target) {
    if (image.isNull() || target.isEmpty()) return {};
    const QImage::Format format = workingFormat(image);
    const QImage source = image.convertToFormat(QImage::Format_RGBA32FPx4_Premultiplied);
    QImage out(target, QImage::Format_RGBA32FPx4_Premultiplied);
    std::vector<std::vector<std::pair<int, double>>> xs(std::size_t(target.width())), ys(std::size_t(target.height()));
    for (int x = 0; x < target.width(); ++x) tapsFor(image.width(), target.width(), x, xs[std::size_t(x)]);
    for (int y = 0; y < target.height(); ++y) tapsFor(image.height(), target.height(), y, ys[std::size_t(y)]);
    const double scale = format == QImage::Format_RGBA8888_Premultiplied ? 255.0
                         : format == QImage::Format_RGBA64_Premultiplied ? 65535.0
                                                                         : 1.0;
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
    QImage result = format == QImage::Format_RGBA32FPx4_Premultiplied ? out : out.convertToFormat(format);
    result.setColorSpace(image.colorSpace());
    return result;
}

}  // namespace kw::imaging
