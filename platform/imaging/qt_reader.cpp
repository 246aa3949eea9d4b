// GIF and BMP through Qt's own image readers, with the size checked before Qt allocates.

#include "platform/imaging/decoder.h"

#include <QBuffer>
#include <QImageReader>

namespace kw::imaging::detail {
namespace {

// Reads GIF and BMP from a copy of the whole input held in memory. Each query builds its own
// Reader over those bytes, so no call depends on a position another one left behind. The size is
// read and checked against the caller's pixel limit before decode() lets Qt produce pixels, which
// are then converted to RGBA8888. Only the image count is kept between calls.
class QtDecoder final : public Decoder {
public:
    QtDecoder(std::shared_ptr<Input> input, Format format) : input_(std::move(input)), format_(format) {
        auto bytes = input_->all();
        // If the input can't be read, the bytes stay empty and count() finds nothing readable.
        if (bytes) bytes_ = *bytes;
    }

    int count() override {
        if (!count_) {
            Reader r(bytes_, format_);
            int n = r.reader.canRead() ? r.reader.imageCount() : 0;
            // Readers that cannot count report 0 for a readable single image.
            if (n <= 0 && r.reader.canRead()) n = 1;
            // Caps the count a file can claim at 100000.
            count_ = std::min(n, 100000);
        }
        return *count_;
    }

    kw::Result<ImageInfo> info(int index) override {
        Reader r(bytes_, format_);
        if (index > 0 && !r.reader.jumpToImage(index)) return imageError(ImageError::Corrupt);
        const QSize size = r.reader.size();
        if (!size.isValid() || size.isEmpty()) return imageError(ImageError::Corrupt, "no size");
        ImageInfo info;
        info.width = size.width();
        info.height = size.height();
        info.depth = 8;
        info.colorModel = "RGB";
        const QImage::Format f = r.reader.imageFormat();
        // GIF is reported as having alpha regardless of its pixel format; BMP goes by the format
        // Qt announces.
        info.hasAlpha = format_ == Format::Gif || QImage::toPixelFormat(f).alphaUsage() == QPixelFormat::UsesAlpha;
        return info;
    }

    QByteArray icc(int) override { return {}; }

    kw::Result<Decoded> decode(int index, const DecodeRequest& request) override {
        Reader r(bytes_, format_);
        if (index > 0 && !r.reader.jumpToImage(index)) return imageError(ImageError::Corrupt);
        const QSize size = r.reader.size();
        if (!size.isValid() || size.isEmpty()) return imageError(ImageError::Corrupt, "no size");
        if (auto status = checkPixelLimit(static_cast<std::uint64_t>(size.width()),
                                          static_cast<std::uint64_t>(size.height()), request.maxPixels);
            !status)
            return status.take_error();
        QImage image;
        if (!r.reader.read(&image) || image.isNull()) {
            // Qt has no separate code for a cut file, so invalid data is reported as truncation
            // and other failures as corruption.
            const bool truncated = r.reader.error() == QImageReader::InvalidDataError;
            return imageError(truncated ? ImageError::Truncated : ImageError::Corrupt,
                              r.reader.errorString().toStdString());
        }
        Decoded out;
        out.pixels = image.convertToFormat(QImage::Format_RGBA8888);
        // The read succeeded, so a null image here means the conversion could not get its memory.
        if (out.pixels.isNull()) return imageError(ImageError::TooLarge, "out of memory");
        return out;
    }

private:
    struct Reader {
        // Declared before the reader, which keeps a pointer to it, so that it is destroyed after
        // the reader.
        QBuffer buffer;
        QImageReader reader;
        Reader(const QByteArray& bytes, Format format) : buffer() {
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            reader.setDevice(&buffer);
            reader.setFormat(format == Format::Gif ? "gif" : "bmp");
            // Keeps Qt to the format set above instead of choosing a handler from the content.
            reader.setDecideFormatFromContent(false);
            // Qt's own allocation guard, in megabytes, on top of ours.
            reader.setAllocationLimit(static_cast<int>(kDefaultMaxPixels * 4 / (1024 * 1024)));
        }
    };

    std::shared_ptr<Input> input_;
    Format format_;
    QByteArray bytes_;
    std::optional<int> count_;
};

}  // namespace

std::unique_ptr<Decoder> makeQtDecoder(std::shared_ptr<Input> input, Format format) {
    return std::make_unique<QtDecoder>(std::move(input), format);
}

}  // namespace kw::imaging::detail
