// WebP through libwebp: stills by the incremental decoder (so a cut file yields the rows it
// holds), animations by the animation decoder, chunks through the demuxer.

#include "platform/imaging/decoder.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

namespace kw::imaging::detail {
namespace {

// Reads WebP files held wholly in memory. The constructor loads the bytes, probes the header and
// sets up a demuxer; the size, frame count and metadata queries answer from that state. Decoding
// then splits: a still goes through an incremental decoder that writes straight into the image,
// while an animation is replayed from its first frame up to the one asked for. Both paths produce
// 8-bit RGBA. The demuxer points into the stored bytes, so those must stay unchanged for as long
// as it lives.
struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const {
        if (d) WebPDemuxDelete(d);
    }
};
struct IdecDeleter {
    void operator()(WebPIDecoder* d) const {
        if (d) WebPIDelete(d);
    }
};
struct AnimDeleter {
    void operator()(WebPAnimDecoder* d) const {
        if (d) WebPAnimDecoderDelete(d);
    }
};

class WebPDecoder final : public Decoder {
public:
    // A constructor cannot return an error, so an unreadable input or bad header just leaves
    // valid_ false. After that count() gives 0, info() and decode() report Corrupt, and the
    // metadata calls return empty arrays because demux_ is null.
    explicit WebPDecoder(std::shared_ptr<Input> input) : input_(std::move(input)) {
        auto bytes = input_->all();
        if (!bytes) return;
        bytes_ = *bytes;
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(data(), size(), &features) != VP8_STATUS_OK) return;
        width_ = features.width;
        height_ = features.height;
        hasAlpha_ = features.has_alpha != 0;
        animated_ = features.has_animation != 0;
        // Set before the demuxer is built, so a still whose demuxing fails can still be decoded;
        // it merely has no metadata.
        valid_ = width_ > 0 && height_ > 0;
        WebPData webp{data(), size()};
        WebPDemuxState state;
        // The partial variant accepts a file whose end is missing, which keeps the chunks that did
        // arrive reachable.
        demux_.reset(WebPDemuxPartial(&webp, &state));
        // For a cut file this counts the frames the demuxer has seen. Without a demuxer frames_
        // stays 0, and count() then reports no images for an animation.
        if (demux_ && animated_) frames_ = static_cast<int>(WebPDemuxGetI(demux_.get(), WEBP_FF_FRAME_COUNT));
    }

    int count() override {
        if (!valid_) return 0;
        return animated_ ? std::max(frames_, 0) : 1;
    }

    // The index is ignored because the canvas size, depth and alpha flag hold for the whole file.
    kw::Result<ImageInfo> info(int) override {
        if (!valid_) return imageError(ImageError::Corrupt);
        ImageInfo info;
        info.width = width_;
        info.height = height_;
        info.depth = 8;
        info.hasAlpha = hasAlpha_;
        info.colorModel = "RGB";
        return info;
    }

    QByteArray icc(int) override { return chunk("ICCP"); }
    QByteArray exifBlock(int) override { return chunk("EXIF"); }

    // Checks the header's dimensions against the caller's pixel limit before any pixel memory is
    // allocated. The index matters only for animations.
    kw::Result<Decoded> decode(int index, const DecodeRequest& request) override {
        if (!valid_) return imageError(ImageError::Corrupt);
        if (auto status = checkPixelLimit(static_cast<std::uint64_t>(width_), static_cast<std::uint64_t>(height_),
                                          request.maxPixels);
            !status)
            return status.take_error();
        return animated_ ? decodeFrame(index, request) : decodeStill(request);
    }

private:
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes_.constData()); }
    std::size_t size() const { return static_cast<std::size_t>(bytes_.size()); }

    // Returns a deep copy of the first chunk with this four-character code, or an empty array when
    // there is none. The copy is needed because the iterator's bytes belong to the demuxed data,
    // not to the result.
    QByteArray chunk(const char* fourcc) {
        if (!demux_) return {};
        WebPChunkIterator it;
        QByteArray out;
        if (WebPDemuxGetChunk(demux_.get(), fourcc, 1, &it)) {
            out = QByteArray(reinterpret_cast<const char*>(it.chunk.bytes), static_cast<qsizetype>(it.chunk.size));
            WebPDemuxReleaseChunkIterator(&it);
        }
        return out;
    }

    // Decodes into the image's own memory, so no second pixel buffer is needed. The image is
    // declared before the decoder and therefore outlives it.
    kw::Result<Decoded> decodeStill(const DecodeRequest& request) {
        auto image = allocateImage(width_, height_, QImage::Format_RGBA8888, request.maxPixels);
        if (!image) return image.take_error();
        // Rows that a cut file never delivers keep this fill: a 100-row image with 40 decoded rows
        // comes back at full height with the last 60 transparent.
        image->fill(Qt::transparent);
        const std::size_t bufferSize = static_cast<std::size_t>(image->sizeInBytes());
        std::unique_ptr<WebPIDecoder, IdecDeleter> idec(
            WebPINewRGB(MODE_RGBA, image->bits(), bufferSize, static_cast<int>(image->bytesPerLine())));
        if (!idec) return imageError(ImageError::TooLarge, "out of memory");
        // The whole file is appended in one call, so a suspended status means the data ended
        // early, not that more is on its way.
        const VP8StatusCode status = WebPIAppend(idec.get(), data(), size());
        Decoded out;
        if (status == VP8_STATUS_SUSPENDED) {
            int lastRow = 0;
            WebPIDecGetRGB(idec.get(), &lastRow, nullptr, nullptr, nullptr);
            // Without a single finished row there is nothing to show, so this fails in lenient
            // mode too; strict mode rejects a partial picture of whatever length.
            if (lastRow <= 0) return imageError(ImageError::Truncated);
            if (request.strictness == Strictness::Strict) return imageError(ImageError::Truncated);
            out.completeness = Completeness::Truncated;
        } else if (status != VP8_STATUS_OK) {
            return imageError(status == VP8_STATUS_UNSUPPORTED_FEATURE ? ImageError::Unsupported : ImageError::Corrupt);
        }
        out.pixels = std::move(*image);
        return out;
    }

    // Starts a fresh animation decoder on each call, so reaching frame 5 costs six decoding steps,
    // and reading frames in sequence repeats the earlier work. An error at any step yields no
    // pixels, unlike the partial result a still can give.
    kw::Result<Decoded> decodeFrame(int index, const DecodeRequest& request) {
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) return imageError(ImageError::Corrupt);
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        WebPData webp{data(), size()};
        std::unique_ptr<WebPAnimDecoder, AnimDeleter> anim(WebPAnimDecoderNew(&webp, &options));
        if (!anim) return imageError(ImageError::Corrupt, "animation");
        WebPAnimInfo info;
        if (!WebPAnimDecoderGetInfo(anim.get(), &info)) return imageError(ImageError::Corrupt);
        // The allocation below uses the canvas size reported by the animation decoder, so that
        // size gets its own limit check.
        if (auto status = checkPixelLimit(info.canvas_width, info.canvas_height, request.maxPixels); !status)
            return status.take_error();
        // Points into the decoder's canvas buffer, which the next step reuses and the decoder's
        // destruction frees; the pixels are copied out before either can happen.
        uint8_t* frame = nullptr;
        int timestamp = 0;
        // Frames build on each other, so frame i needs frames 0..i.
        for (int i = 0; i <= index; ++i) {
            // Polled before each frame, so a cancelled request stops after at most one more
            // decoding step.
            if (request.isCancelled()) return imageError(ImageError::Cancelled);
            if (!WebPAnimDecoderGetNext(anim.get(), &frame, &timestamp) || !frame)
                return imageError(ImageError::Corrupt, "frame");
        }
        auto image = allocateImage(static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height),
                                   QImage::Format_RGBA8888, request.maxPixels);
        if (!image) return image.take_error();
        // The decoder's canvas is packed at 4 bytes per pixel, so a 300-pixel row takes 1200
        // bytes. Copying by row leaves the destination stride to QImage.
        const std::size_t rowBytes = static_cast<std::size_t>(info.canvas_width) * 4;
        for (int y = 0; y < image->height(); ++y)
            std::memcpy(image->scanLine(y), frame + static_cast<std::size_t>(y) * rowBytes, rowBytes);
        Decoded out;
        out.pixels = std::move(*image);
        return out;
    }

    std::shared_ptr<Input> input_;
    // Declared before demux_ so that it is destroyed after it; the demuxer keeps a pointer into
    // these bytes.
    QByteArray bytes_;
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux_;
    int width_ = 0, height_ = 0, frames_ = 0;
    bool hasAlpha_ = false, animated_ = false, valid_ = false;
};

}  // namespace

std::unique_ptr<Decoder> makeWebPDecoder(std::shared_ptr<Input> input) {
    return std::make_unique<WebPDecoder>(std::move(input));
}

}  // namespace kw::imaging::detail
