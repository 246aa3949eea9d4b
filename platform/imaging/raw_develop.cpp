// RAW development and RAW header reads through LibRaw (thread-safe libraw_r: one LibRaw
// object per call). LibRaw reports failures as codes; anything it throws is caught here.

#include "platform/imaging/RawDevelop.h"

#include "platform/imaging/Colour.h"
#include "platform/imaging/ImageError.h"
#include "platform/imaging/decoder.h"
#include "platform/imaging/raw_internal.h"

#include <QColorSpace>

#include <libraw/libraw.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace kw::imaging {
namespace detail {
namespace {

kw::Error rawError(int code) {
    const char* text = libraw_strerror(code);
    switch (code) {
    case LIBRAW_FILE_UNSUPPORTED:
    case LIBRAW_NOT_IMPLEMENTED: return imageError(ImageError::Unsupported, text);
    case LIBRAW_CANCELLED_BY_CALLBACK: return imageError(ImageError::Cancelled);
    case LIBRAW_UNSUFFICIENT_MEMORY:
    case LIBRAW_MEMPOOL_OVERFLOW:
    case LIBRAW_TOO_BIG: return imageError(ImageError::TooLarge, text);
    case LIBRAW_IO_ERROR: return imageError(ImageError::Truncated, text);
    case LIBRAW_NO_THUMBNAIL:
    case LIBRAW_UNSUPPORTED_THUMBNAIL: return imageError(ImageError::NoThumbnail);
    default: return imageError(ImageError::Corrupt, text);
    }
}

struct MemImageDeleter {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

int exifOrientationOfFlip(int flip) {
    switch (flip) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    case 3: return 3;
    case 4: return 5;
    case 5: return 8;
    case 6: return 6;
    case 7: return 7;
    default: return 0;
    }
}

int progress(void* data, enum LibRaw_progress, int, int) {
    const auto* cancelled = static_cast<const CancelCheck*>(data);
    return (*cancelled && (*cancelled)()) ? 1 : 0;
}

// Crafted headers can send LibRaw's parsers round a loop of tiny reads for minutes (a
// directory count in the billions over a 4 KB file). Every read, seek and tell is
// charged against a budget tied to the input's size, far above what a real RAW costs
// (each byte read a few times over); past it the stream throws LibRaw's own I/O
// exception, which ends the open or the unpack as a failure.
class ReadBudget {
public:
    explicit ReadBudget(INT64 inputSize)
        : left_(kBaseUnits + kUnitsPerByte * static_cast<std::uint64_t>(std::max<INT64>(inputSize, 0))) {}

    void charge(std::uint64_t units) {
        if (units > left_) {
            left_ = 0;
            exhausted_ = true;
            throw LIBRAW_EXCEPTION_IO_CORRUPT;
        }
        left_ -= units;
    }

    bool exhausted() const { return exhausted_; }

private:
    static constexpr std::uint64_t kBaseUnits = 1u << 20;
    static constexpr std::uint64_t kUnitsPerByte = 64;
    // Not atomic: LibRaw serialises its use of one stream, as the base streams' own
    // positions require.
    std::uint64_t left_;
    bool exhausted_ = false;
};

template <class Base>
class BudgetedStream final : public Base {
public:
    template <class... Args>
    explicit BudgetedStream(Args&&... args) : Base(std::forward<Args>(args)...), budget_(Base::size()) {}

    bool exhausted() const { return budget_.exhausted(); }

    int read(void* ptr, size_t size, size_t count) override {
        // What was read is charged, not what was asked: decoders ask for whole rows past
        // the end of a cut file, and those reads end at once.
        const int items = Base::read(ptr, size, count);
        budget_.charge(std::max<std::uint64_t>(std::uint64_t(std::max(items, 0)) * size, 1));
        return items;
    }
    int seek(INT64 offset, int whence) override {
        budget_.charge(1);
        return Base::seek(offset, whence);
    }
    INT64 tell() override {
        budget_.charge(1);
        return Base::tell();
    }
    int get_char() override {
        budget_.charge(1);
        return Base::get_char();
    }
    char* gets(char* text, int size) override {
        char* line = Base::gets(text, size);
        budget_.charge(line ? std::strlen(line) + 1 : 1);
        return line;
    }
    int scanf_one(const char* format, void* value) override {
        budget_.charge(1);
        return Base::scanf_one(format, value);
    }

private:
    ReadBudget budget_;
};

using BudgetedFile = BudgetedStream<LibRaw_file_datastream>;
using BudgetedBuffer = BudgetedStream<LibRaw_buffer_datastream>;

// One LibRaw and the stream it reads. The stream is ours (LibRaw frees only the streams
// it made itself) and is declared first so that it outlives the LibRaw reading it.
struct OpenedRaw {
    std::unique_ptr<LibRaw_abstract_datastream> stream;
    std::unique_ptr<LibRaw> raw = std::make_unique<LibRaw>(0);

    bool overBudget() const {
        if (auto* file = dynamic_cast<const BudgetedFile*>(stream.get())) return file->exhausted();
        if (auto* buffer = dynamic_cast<const BudgetedBuffer*>(stream.get())) return buffer->exhausted();
        return false;
    }

    /// The failure for LibRaw's code `rc`; a spent read budget reads as a damaged file.
    kw::Error error(int rc) const {
        if (overBudget()) return imageError(ImageError::Corrupt, "RAW structure loops");
        return rawError(rc);
    }
};

int openInput(OpenedRaw& opened, const RawInput& input) {
    // Identifying a camera writes LibRaw's process-wide tables; opening is quick, so one
    // thread at a time opens while development itself still runs in parallel.
    static std::mutex opening;
    const std::lock_guard lock(opening);
    if (!input.path.empty()) {
        opened.stream = std::make_unique<BudgetedFile>(input.path.c_str());
    } else {
        // LibRaw does not write to the buffer; the cast only satisfies its signature.
        opened.stream = std::make_unique<BudgetedBuffer>(const_cast<char*>(input.bytes.constData()),
                                                         static_cast<size_t>(input.bytes.size()));
    }
    if (!opened.stream->valid()) return LIBRAW_IO_ERROR;
    return opened.raw->open_datastream(opened.stream.get());
}

// Output space and tone curve LibRaw develops into directly; Display P3 goes through
// ProPhoto and lcms2, since LibRaw has no P3 matrix.
void chooseOutput(libraw_output_params_t& params, ColourSpace space) {
    switch (space) {
    case ColourSpace::SRGB:
    case ColourSpace::LinearSRGB:
        params.output_color = 1;
        params.gamm[0] = 1.0 / 2.4;
        params.gamm[1] = 12.92;
        break;
    case ColourSpace::AdobeRGB1998:
        params.output_color = 2;
        params.gamm[0] = 256.0 / 563.0;
        params.gamm[1] = 0;
        break;
    case ColourSpace::DisplayP3:
    case ColourSpace::ProPhotoRGB:
        params.output_color = 4;
        params.gamm[0] = 1.0 / 1.8;
        params.gamm[1] = 0;
        break;
    case ColourSpace::LinearProPhotoRGB:
        // LibRaw's own linear output: its 16-bit working values after the colour matrix and
        // the white point, with no tone curve.
        params.output_color = 4;
        params.gamm[0] = 1.0;
        params.gamm[1] = 1.0;
        break;
    }
}

RawInfo infoOf(const LibRaw& raw) {
    const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
    RawInfo info;
    info.width = sizes.width;
    info.height = sizes.height;
    info.orientation = exifOrientationOfFlip(sizes.flip);
    info.make = raw.imgdata.idata.normalized_make;
    info.model = raw.imgdata.idata.normalized_model;
    return info;
}

}  // namespace

kw::Result<RawInfo> readRawInfoInput(const RawInput& input) {
    try {
        OpenedRaw opened;
        if (int rc = openInput(opened, input); rc != LIBRAW_SUCCESS) return opened.error(rc);
        RawInfo info = infoOf(*opened.raw);
        if (info.width <= 0 || info.height <= 0) return imageError(ImageError::Corrupt, "no sensor size");
        return info;
    } catch (...) {
        return imageError(ImageError::Corrupt, "LibRaw failed");
    }
}

kw::Result<Image> developRawInput(const RawInput& input, const RawDevelopOptions& options) {
    try {
        OpenedRaw opened;
        LibRaw* raw = opened.raw.get();
        CancelCheck cancelled = options.cancelled;
        raw->set_progress_handler(progress, &cancelled);
        libraw_output_params_t& params = raw->imgdata.params;
        params.output_bps = 16;
        params.user_flip = 0;  // stored orientation: the caller turns it upright
        params.use_camera_wb = options.whiteBalance == RawWhiteBalance::AsShot ? 1 : 0;
        params.use_auto_wb = options.whiteBalance == RawWhiteBalance::Automatic ? 1 : 0;
        params.half_size = options.scale == RawScale::Half ? 1 : 0;
        params.user_qual = 3;  // AHD
        chooseOutput(params, options.output);

        if (int rc = openInput(opened, input); rc != LIBRAW_SUCCESS) return opened.error(rc);
        if (options.chooseScale) {
            const RawInfo info = infoOf(*raw);
            if (info.width <= 0 || info.height <= 0) return imageError(ImageError::Corrupt, "no sensor size");
            params.half_size = options.chooseScale(info) == RawScale::Half ? 1 : 0;
        }
        const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
        // Both the sensor buffer and the developed image are checked before unpacking.
        if (auto status = checkPixelLimit(sizes.raw_width, sizes.raw_height, options.maxPixels); !status)
            return status.take_error();
        if (auto status = checkPixelLimit(sizes.width, sizes.height, options.maxPixels); !status)
            return status.take_error();
        if (int rc = raw->unpack(); rc != LIBRAW_SUCCESS) return opened.error(rc);
        if (options.cancelled && options.cancelled()) return imageError(ImageError::Cancelled);
        if (options.sites) {
            *options.sites = ChannelSites{};
            if (params.half_size && raw->imgdata.idata.filters != 0) {
                // The corner of the 2 x 2 block each colour is read from, looked up before
                // processing forgets the pattern; the greens' two corners average out at
                // the centre.
                for (int c : {0, 2})
                    for (int row = 0; row < 2; ++row)
                        for (int col = 0; col < 2; ++col)
                            if (raw->COLOR(row, col) == c) {
                                options.sites->x[c] = col == 0 ? -0.25f : 0.25f;
                                options.sites->y[c] = row == 0 ? -0.25f : 0.25f;
                            }
            }
        }
        if (int rc = raw->dcraw_process(); rc != LIBRAW_SUCCESS) return opened.error(rc);
        int rc = LIBRAW_SUCCESS;
        std::unique_ptr<libraw_processed_image_t, MemImageDeleter> mem(raw->dcraw_make_mem_image(&rc));
        if (!mem || rc != LIBRAW_SUCCESS) return rawError(rc != LIBRAW_SUCCESS ? rc : LIBRAW_UNSPECIFIED_ERROR);
        if (mem->type != LIBRAW_IMAGE_BITMAP || mem->colors != 3 || mem->bits != 16)
            return imageError(ImageError::Unsupported, "unexpected LibRaw output");
        const int w = mem->width, h = mem->height;
        const std::uint64_t needed = static_cast<std::uint64_t>(w) * h * 6;
        if (w <= 0 || h <= 0 || mem->data_size < needed) return imageError(ImageError::Corrupt, "short output");
        // The sensor data and LibRaw's working image go before the copy is allocated: the
        // memory image is all that is still needed, and a full-size development then peaks
        // at the memory image and its copy instead of all four buffers at once.
        opened.raw.reset();
        opened.stream.reset();
        auto image = allocateImage(w, h, QImage::Format_RGBA64, options.maxPixels);
        if (!image) return image.take_error();
        const auto* src = reinterpret_cast<const std::uint16_t*>(mem->data);
        for (int y = 0; y < h; ++y) {
            auto* d = reinterpret_cast<std::uint16_t*>(image->scanLine(y));
            const std::uint16_t* s = src + static_cast<std::size_t>(y) * w * 3;
            for (int x = 0; x < w; ++x) {
                d[4 * x + 0] = s[3 * x + 0];
                d[4 * x + 1] = s[3 * x + 1];
                d[4 * x + 2] = s[3 * x + 2];
                d[4 * x + 3] = 65535;
            }
        }
        mem.reset();

        Image out;
        const ColourSpace developed = options.output == ColourSpace::DisplayP3 ? ColourSpace::ProPhotoRGB
                                      : options.output == ColourSpace::LinearSRGB ? ColourSpace::SRGB
                                                                                  : options.output;
        out.pixels = std::move(*image);
        out.icc = iccProfile(developed);
        out.profileName = colourSpaceName(developed);
        if (developed != options.output) {
            auto converted = convertImage(out, options.output);
            if (!converted) return converted.take_error();
            out = std::move(*converted);
        }
        if (options.depth == RawDepth::Eight) out.pixels = out.pixels.convertToFormat(QImage::Format_RGBA8888);
        if (out.pixels.isNull()) return imageError(ImageError::TooLarge, "out of memory");
        QColorSpace space = QColorSpace::fromIccProfile(out.icc);
        if (space.isValid()) out.pixels.setColorSpace(space);
        return out;
    } catch (...) {
        return imageError(ImageError::Corrupt, "LibRaw failed");
    }
}

kw::Result<RawThumbnail> readRawThumbnail(const RawInput& input, unsigned long long maxPixels) {
    try {
        OpenedRaw opened;
        LibRaw* raw = opened.raw.get();
        if (int rc = openInput(opened, input); rc != LIBRAW_SUCCESS) return opened.error(rc);
        const libraw_thumbnail_t& t = raw->imgdata.thumbnail;
        if (t.tlength == 0 || t.tlength > (64u << 20)) return imageError(ImageError::NoThumbnail);
        if (int rc = raw->unpack_thumb(); rc != LIBRAW_SUCCESS) return opened.error(rc);
        if (!t.thumb || t.tlength == 0) return imageError(ImageError::NoThumbnail);
        RawThumbnail out;
        if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
            out.jpeg = QByteArray(t.thumb, static_cast<qsizetype>(t.tlength));
            return out;
        }
        if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.tcolors == 3) {
            const std::uint64_t needed = static_cast<std::uint64_t>(t.twidth) * t.theight * 3;
            if (t.twidth == 0 || t.theight == 0 || needed > t.tlength) return imageError(ImageError::NoThumbnail);
            auto image = allocateImage(t.twidth, t.theight, QImage::Format_RGBA8888, maxPixels);
            if (!image) return image.take_error();
            const auto* s = reinterpret_cast<const unsigned char*>(t.thumb);
            for (int y = 0; y < t.theight; ++y) {
                uchar* d = image->scanLine(y);
                for (int x = 0; x < t.twidth; ++x, s += 3) {
                    d[4 * x] = s[0];
                    d[4 * x + 1] = s[1];
                    d[4 * x + 2] = s[2];
                    d[4 * x + 3] = 255;
                }
            }
            out.bitmap = std::move(*image);
            return out;
        }
        return imageError(ImageError::NoThumbnail);
    } catch (...) {
        return imageError(ImageError::NoThumbnail);
    }
}

}  // namespace detail

kw::Result<Image> developRaw(const std::string& path, const RawDevelopOptions& options) {
    return detail::developRawInput(detail::RawInput{path, {}}, options);
}

kw::Result<Image> developRaw(const QByteArray& bytes, const RawDevelopOptions& options) {
    return detail::developRawInput(detail::RawInput{{}, bytes}, options);
}

kw::Result<RawInfo> readRawInfo(const std::string& path) { return detail::readRawInfoInput({path, {}}); }

kw::Result<RawInfo> readRawInfo(const QByteArray& bytes) { return detail::readRawInfoInput({{}, bytes}); }

}  // namespace kw::imaging
