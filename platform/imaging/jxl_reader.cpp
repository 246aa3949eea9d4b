// JPEG XL through libjxl, single-threaded (decodes of different files already run in
// parallel). The orientation is kept as stored and reported like an Exif one.

#include "platform/imaging/decoder.h"

#include <jxl/decode.h>

#include <cstring>
#include <vector>

namespace kw::imaging::detail {
namespace {

// Lets the early returns in header() and decode() release the libjxl decoder without a cleanup
// path of their own.
struct DecoderDeleter {
    void operator()(JxlDecoder* d) const {
        if (d) JxlDecoderDestroy(d);
    }
};
using Jxl = std::unique_ptr<JxlDecoder, DecoderDeleter>;

// What header() caches; icc stays empty when libjxl gives no profile or one of 16 MiB or more.
struct Header {
    JxlBasicInfo basic{};
    QByteArray icc;
};

class JxlImageDecoder final : public Decoder {
public:
    // Takes the whole input up front, since libjxl is handed all bytes at once. A failed read
    // leaves bytes_ empty, which header() reports as Corrupt.
    explicit JxlImageDecoder(std::shared_ptr<Input> input) : input_(std::move(input)) {
        auto bytes = input_->all();
        if (bytes) bytes_ = *bytes;
    }

    int count() override { return header() ? 1 : 0; }

    kw::Result<ImageInfo> info(int) override {
        auto h = header();
        if (!h) return h.take_error();
        ImageInfo info;
        info.width = static_cast<int>(h->basic.xsize);
        info.height = static_cast<int>(h->basic.ysize);
        info.depth = static_cast<int>(h->basic.bits_per_sample);
        info.isFloat = h->basic.exponent_bits_per_sample > 0;
        info.hasAlpha = h->basic.alpha_bits > 0;
        info.colorModel = h->basic.num_color_channels == 1 ? "Gray" : "RGB";
        const int o = static_cast<int>(h->basic.orientation);
        // 0 stands for a value outside the Exif range 1 to 8.
        info.orientation = o >= 1 && o <= 8 ? o : 0;
        return info;
    }

    QByteArray icc(int) override {
        auto h = header();
        return h ? h->icc : QByteArray();
    }

    // Container files keep Exif in an "Exif" box: 4 bytes of offset, then the TIFF header.
    QByteArray exifBlock(int) override {
        // Walks the boxes from the start, each with a big-endian size that includes its own
        // header. A box of size 20 at pos 0 has 12 payload bytes from offset 8, and the next box
        // starts at 20. The returned payload still begins with the 4 offset bytes. A bare
        // codestream starts with FF 0A, which reads as a size beyond any ordinary file, so the
        // walk ends with nothing.
        const auto* b = reinterpret_cast<const unsigned char*>(bytes_.constData());
        const std::uint64_t n = static_cast<std::uint64_t>(bytes_.size());
        std::uint64_t pos = 0;
        for (int boxes = 0; pos + 8 <= n && boxes < 1024; ++boxes) {
            std::uint64_t size = be32(b + pos);
            std::uint64_t header = 8;
            // Size 1 means that the real size follows the type as 64 bits; size 0 means that the
            // box runs to the end of the file.
            if (size == 1) {
                if (pos + 16 > n) break;
                size = (std::uint64_t(be32(b + pos + 8)) << 32) | be32(b + pos + 12);
                header = 16;
            } else if (size == 0) {
                size = n - pos;
            }
            // A size of at least the header guarantees that pos advances, and comparing with n -
            // pos cannot overflow even for a huge 64-bit size.
            if (size < header || size > n - pos) break;
            if (std::memcmp(b + pos + 4, "Exif", 4) == 0)
                return bytes_.mid(static_cast<qsizetype>(pos + header), static_cast<qsizetype>(size - header));
            pos += size;
        }
        return {};
    }

    kw::Result<Decoded> decode(int, const DecodeRequest& request) override {
        auto h = header();
        if (!h) return h.take_error();
        const JxlBasicInfo& basic = h->basic;
        if (auto status = checkPixelLimit(basic.xsize, basic.ysize, request.maxPixels); !status)
            return status.take_error();
        const bool isFloat = basic.exponent_bits_per_sample > 0;
        const bool gray = basic.num_color_channels == 1;
        const bool floatOut = isFloat && request.floats == FloatPolicy::Allow;
        // Float images go to 16 bits when the caller refuses floats, as do integer samples deeper
        // than 8 bits: a 10-bit image becomes RGBA64, an 8-bit one RGBA8888.
        const bool sixteen = !floatOut && (isFloat || basic.bits_per_sample > 8);
        JxlPixelFormat format{};
        format.num_channels = gray ? 2 : 4;
        format.data_type = floatOut ? JXL_TYPE_FLOAT : sixteen ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
        format.endianness = JXL_NATIVE_ENDIAN;
        // No row padding. Four channels of 1, 2 or 4 bytes always fill a multiple of 4 bytes, so
        // packed rows match the QImage scan lines and libjxl can write straight into the bitmap.
        format.align = 0;
        const int bytesPerSample = floatOut ? 4 : sixteen ? 2 : 1;
        const QImage::Format qformat = floatOut ? QImage::Format_RGBA32FPx4
                                       : sixteen ? QImage::Format_RGBA64
                                                 : QImage::Format_RGBA8888;
        auto image = allocateImage(static_cast<int>(basic.xsize), static_cast<int>(basic.ysize), qformat,
                                   request.maxPixels);
        if (!image) return image.take_error();
        // Pixels that a truncated stream never delivers stay transparent; the zero-filled grey
        // buffer gives the same result.
        image->fill(Qt::transparent);
        // Grey arrives as two channels into a side buffer and is widened afterwards.
        std::vector<unsigned char> grayBuffer;
        void* target = image->bits();
        std::size_t targetSize = static_cast<std::size_t>(image->sizeInBytes());
        if (gray) {
            // Two samples per pixel, grey and alpha: 1000 x 500 at 16 bits needs 500000 * 4 =
            // 2000000 bytes.
            auto bytes = checkedMul(static_cast<std::uint64_t>(basic.xsize) * basic.ysize, 2ull * bytesPerSample);
            if (!bytes) return imageError(ImageError::TooLarge);
            grayBuffer.resize(static_cast<std::size_t>(*bytes));
            target = grayBuffer.data();
            targetSize = grayBuffer.size();
        }

        Jxl dec(JxlDecoderCreate(nullptr));
        if (!dec) return imageError(ImageError::TooLarge, "out of memory");
        JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_FULL_IMAGE);
        // Must match the setting in header(): otherwise libjxl would turn the pixels itself, and
        // orientations 5 to 8 would swap the width and height the bitmap was allocated with.
        JxlDecoderSetKeepOrientation(dec.get(), JXL_TRUE);
        // The QImage formats chosen above hold straight alpha, so premultiplied colours would come
        // out too dark.
        JxlDecoderSetUnpremultiplyAlpha(dec.get(), JXL_TRUE);
        JxlDecoderSetInput(dec.get(), reinterpret_cast<const uint8_t*>(bytes_.constData()),
                           static_cast<std::size_t>(bytes_.size()));
        Decoded out;
        bool bufferSet = false, done = false;
        while (!done) {
            // Checked between libjxl calls only; a call already running is not interrupted.
            if (request.isCancelled()) return imageError(ImageError::Cancelled);
            const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
            switch (status) {
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                std::size_t needed = 0;
                if (JxlDecoderImageOutBufferSize(dec.get(), &format, &needed) != JXL_DEC_SUCCESS || needed > targetSize)
                    return imageError(ImageError::Corrupt, "output size");
                if (JxlDecoderSetImageOutBuffer(dec.get(), &format, target, needed) != JXL_DEC_SUCCESS)
                    return imageError(ImageError::Corrupt, "output buffer");
                bufferSet = true;
                break;
            }
            // The first full image ends the loop, so an animation yields just its first frame.
            case JXL_DEC_FULL_IMAGE:
            case JXL_DEC_SUCCESS: done = true; break;
            // A lenient caller gets whatever libjxl can flush into the buffer; before a buffer was
            // set there is nothing to show, so that fails too.
            case JXL_DEC_NEED_MORE_INPUT:
                // All bytes were given: the file is cut short.
                if (request.strictness == Strictness::Strict || !bufferSet ||
                    JxlDecoderFlushImage(dec.get()) != JXL_DEC_SUCCESS)
                    return imageError(ImageError::Truncated);
                out.completeness = Completeness::Truncated;
                done = true;
                break;
            case JXL_DEC_ERROR: return imageError(ImageError::Corrupt);
            default: break;
            }
        }
        if (gray) {
            for (int y = 0; y < image->height(); ++y) {
                const unsigned char* s = grayBuffer.data() + static_cast<std::size_t>(y) * basic.xsize * 2 * bytesPerSample;
                uchar* d = image->scanLine(y);
                for (std::uint32_t x = 0; x < basic.xsize; ++x) {
                    // Copies raw sample bytes, so one loop serves 8-bit, 16-bit and float. At 16
                    // bits, pixel 3 is read from byte 12 (grey) and 14 (alpha) and written from
                    // byte 24, grey three times and then alpha.
                    const unsigned char* v = s + x * 2 * bytesPerSample;
                    unsigned char* px = d + x * 4 * bytesPerSample;
                    for (int c = 0; c < 3; ++c) std::memcpy(px + c * bytesPerSample, v, bytesPerSample);
                    std::memcpy(px + 3 * bytesPerSample, v + bytesPerSample, bytesPerSample);
                }
            }
        }
        // Without an alpha channel libjxl writes opaque alpha already.
        out.pixels = std::move(*image);
        return out;
    }

private:
    // Parses up to the colour encoding and caches the result; a failure is not cached, so the next
    // call parses again.
    kw::Result<Header> header() {
        if (header_) return *header_;
        if (bytes_.isEmpty()) return imageError(ImageError::Corrupt, "empty");
        Jxl dec(JxlDecoderCreate(nullptr));
        if (!dec) return imageError(ImageError::TooLarge, "out of memory");
        JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING);
        JxlDecoderSetKeepOrientation(dec.get(), JXL_TRUE);
        JxlDecoderSetInput(dec.get(), reinterpret_cast<const uint8_t*>(bytes_.constData()),
                           static_cast<std::size_t>(bytes_.size()));
        // The input stays open: with it closed, libjxl answers a cut file by printing
        // "missing input" on standard error. Asking for more input says the same quietly.
        Header h;
        bool haveBasic = false;
        // Basic info arrives before the colour encoding, which ends the loop, as does any other
        // status. A file cut between the two still gives a usable header without a profile.
        for (int steps = 0; steps < 64; ++steps) {
            const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
            if (status == JXL_DEC_BASIC_INFO) {
                if (JxlDecoderGetBasicInfo(dec.get(), &h.basic) != JXL_DEC_SUCCESS) break;
                haveBasic = true;
            } else if (status == JXL_DEC_COLOR_ENCODING) {
                std::size_t size = 0;
                // Asks for the profile of the decoded pixels, not of the original image. Failing
                // to get it is not an error.
                if (JxlDecoderGetICCProfileSize(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) ==
                        JXL_DEC_SUCCESS &&
                    size > 0 && size < (16u << 20)) {
                    h.icc.resize(static_cast<qsizetype>(size));
                    if (JxlDecoderGetColorAsICCProfile(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                                       reinterpret_cast<uint8_t*>(h.icc.data()),
                                                       size) != JXL_DEC_SUCCESS)
                        h.icc.clear();
                }
                break;
            } else {
                break;
            }
        }
        if (!haveBasic || h.basic.xsize == 0 || h.basic.ysize == 0)
            return imageError(ImageError::Corrupt, "no basic info");
        header_ = h;
        return h;
    }

    std::shared_ptr<Input> input_;
    // Must outlive each decoder, because libjxl reads from this memory rather than from a copy.
    QByteArray bytes_;
    std::optional<Header> header_;
};

}  // namespace

std::unique_ptr<Decoder> makeJxlDecoder(std::shared_ptr<Input> input) {
    return std::make_unique<JxlImageDecoder>(std::move(input));
}

}  // namespace kw::imaging::detail
