// Every image format the imaging layer reads, through `ImageSource` from bytes: the
// properties, a thumbnail and a full decode, each with a 1-megapixel limit, on one thread.
//
// Input: any bytes (at most 4 MiB). The sanitizers watch the codec libraries and our
// readers around them; the checks hold what every caller relies on.

#include "fuzz/fuzz_support.h"
#include "platform/imaging/Concurrency.h"
#include "platform/imaging/ImageSource.h"

#include <QByteArray>
#include <QImage>

#include <algorithm>

namespace {

constexpr std::size_t kMaxInput = 4u << 20;
constexpr unsigned long long kPixelLimit = 1000000;

void check_image(const QImage& image, bool limited) {
    fuzz::check(!image.isNull(), "a successful decode has pixels");
    fuzz::check(!limited || static_cast<unsigned long long>(image.width()) * image.height() <= kPixelLimit,
                "within the pixel limit");
    for (int y = 0; y < image.height(); y += std::max(1, image.height() / 8))
        fuzz::touch(std::span<const std::uint8_t>(image.constScanLine(y), static_cast<std::size_t>(image.bytesPerLine())));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kw::imaging::initializeImaging();
    // One thread: reproducible runs, and the sanitizers see every kernel in the caller.
    kw::imaging::setConcurrency(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    using namespace kw::imaging;
    auto source = ImageSource::fromBytes(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!source) return 0;
    fuzz::touch(source->properties(0).dump());
    ThumbnailOptions thumbnail;
    thumbnail.maxPixelSize = 160;
    thumbnail.maxPixels = kPixelLimit;
    if (auto image = source->thumbnail(0, thumbnail)) check_image(image->pixels, false);
    DecodeOptions decode;
    decode.maxPixels = kPixelLimit;
    if (auto image = source->decode(0, decode)) check_image(image->pixels, true);
    // The viewer asks for photos upright, which a JPEG turns as it decodes; the input's last
    // byte picks the turn.
    decode.orientation = 2 + data[size - 1] % 7;
    if (auto image = source->decode(0, decode)) check_image(image->pixels, true);
    return 0;
}
