#include "platform/imaging/decoder.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>

namespace kw::imaging::detail {

kw::Status checkPixelLimit(std::uint64_t width, std::uint64_t height,
                           unsigned long long maxPixels) {
    if (width == 0 || height == 0) return imageError(ImageError::Corrupt, "zero size");
    if (width > kMaxSide || height > kMaxSide) return imageError(ImageError::TooLarge);
    // Both sides are below 2^18, so the product fits in 64 bits.
    if (width * height > maxPixels) return imageError(ImageError::TooLarge);
    return {};
}

kw::Result<QImage> allocateImage(int width, int height, QImage::Format format,
                                 unsigned long long maxPixels) {
    if (width <= 0 || height <= 0) return imageError(ImageError::Corrupt, "zero size");
    if (auto status = checkPixelLimit(static_cast<std::uint64_t>(width),
                                      static_cast<std::uint64_t>(height), maxPixels);
        !status) {
        return status.take_error();
    }
    QImage image(width, height, format);
    if (image.isNull()) return imageError(ImageError::TooLarge, "out of memory");
    return image;
}

std::optional<std::uint64_t> checkedAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::optional<std::uint64_t> checkedMul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

QImage floatToRgba64(const QImage& image) {
    QImage out(image.size(), QImage::Format_RGBA64);
    if (out.isNull()) return out;
    for (int y = 0; y < image.height(); ++y) {
        const float* src = reinterpret_cast<const float*>(image.constScanLine(y));
        auto* dst = reinterpret_cast<std::uint16_t*>(out.scanLine(y));
        for (int i = 0; i < image.width() * 4; ++i) {
            float v = src[i];
            if (!(v >= 0.0f)) v = 0.0f;  // NaN and negatives
            if (v > 1.0f) v = 1.0f;
            dst[i] = static_cast<std::uint16_t>(std::lround(v * 65535.0f));
        }
    }
    out.setColorSpace(image.colorSpace());
    return out;
}

}  // namespace kw::imaging::detail
