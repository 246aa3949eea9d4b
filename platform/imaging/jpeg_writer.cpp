// JPEG through TurboJPEG 2: the pixels are compressed in one call, then the Exif (APP1)
// and ICC (APP2, split into numbered chunks) segments are placed after the JFIF header.

#include "platform/imaging/writer.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace kw::imaging::detail {
namespace {

constexpr char kEncodeFailed[] = "Image encoding failed. Check free disk space.";

struct TjCloser {
    void operator()(void* h) const {
        if (h) tjDestroy(h);
    }
};

void appendSegment(QByteArray& out, unsigned char marker, const QByteArray& head, const char* data, qsizetype size) {
    const qsizetype length = 2 + head.size() + size;
    out.append(static_cast<char>(0xFF));
    out.append(static_cast<char>(marker));
    out.append(static_cast<char>((length >> 8) & 0xFF));
    out.append(static_cast<char>(length & 0xFF));
    out.append(head);
    out.append(data, size);
}

// The APP segments a file carries: Exif first (readers expect it right after SOI/JFIF),
// then the ICC profile in chunks of at most 65519 bytes.
QByteArray metadataSegments(const WriteInput& input) {
    QByteArray out;
    if (!input.exif.isEmpty() && input.exif.size() <= 65533 - 6)
        appendSegment(out, 0xE1, QByteArray("Exif\0\0", 6), input.exif.constData(), input.exif.size());
    constexpr qsizetype kChunk = 65519;
    const qsizetype chunks = (input.icc.size() + kChunk - 1) / kChunk;
    if (chunks > 0 && chunks <= 255) {
        for (qsizetype i = 0; i < chunks; ++i) {
            QByteArray head("ICC_PROFILE\0", 12);
            head.append(static_cast<char>(i + 1));
            head.append(static_cast<char>(chunks));
            const qsizetype at = i * kChunk;
            appendSegment(out, 0xE2, head, input.icc.constData() + at, std::min(kChunk, input.icc.size() - at));
        }
    }
    return out;
}

}  // namespace

kw::Status writeJpeg(const WriteInput& input, const WriteOptions& options, const std::string& path) {
    std::unique_ptr<void, TjCloser> tj(tjInitCompress());
    if (!tj) return kw::Error{"Cannot create the output image."};
    const int quality = std::clamp(options.quality, 1, 100);
    // Chroma at half resolution is invisible at ordinary qualities; the highest keep it whole.
    const int subsampling = quality >= 90 ? TJSAMP_444 : TJSAMP_420;
    unsigned char* data = nullptr;
    unsigned long size = 0;
    const QImage& pixels = input.pixels;
    if (tjCompress2(tj.get(), pixels.constBits(), pixels.width(), static_cast<int>(pixels.bytesPerLine()),
                    pixels.height(), TJPF_RGBA, &data, &size, subsampling, quality, 0) != 0) {
        if (data) tjFree(data);
        return kw::Error{kEncodeFailed};
    }
    std::unique_ptr<unsigned char, decltype(&tjFree)> owned(data, &tjFree);
    const QByteArray segments = metadataSegments(input);
    // After SOI, and after the JFIF APP0 segment TurboJPEG writes.
    qsizetype insertAt = 2;
    if (size >= 6 && data[2] == 0xFF && data[3] == 0xE0) insertAt = 4 + (qsizetype(data[4]) << 8 | data[5]);
    if (static_cast<unsigned long>(insertAt) > size) insertAt = 2;
    QByteArray file;
    file.reserve(static_cast<qsizetype>(size) + segments.size());
    file.append(reinterpret_cast<const char*>(data), insertAt);
    file.append(segments);
    file.append(reinterpret_cast<const char*>(data) + insertAt, static_cast<qsizetype>(size) - insertAt);
    owned.reset();
    if (!writeBytes(file, path)) return kw::Error{kEncodeFailed};
    return {};
}

}  // namespace kw::imaging::detail
