// PNG through libpng, streamed from the input by offset; libpng's longjmp error path is kept
// inside functions that hold no C++ objects with destructors.

#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/decoder.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace kw::imaging::detail {
namespace {

namespace p = kw::imaging::property;

// Decodes a PNG in two independent runs over the same input: readHeader gathers size, colour type
// and metadata, then readPixels starts again at offset zero with a fresh read struct and fills an
// image. PngDecoder keeps the outcome of the first run, failure included, and its overridden
// methods go through header() before anything else. Stream carries the offset in and the
// short-read flag and error text out, because a libpng error leaves only by longjmp. The
// progressive callbacks turn every colour type into four-channel rows, and decode() maps the
// result to a complete, truncated or failed image.
struct Stream {
    const Input* input;
    std::uint64_t position;
    bool shortRead;
    char message[200];
};

// Serves only the header run, where libpng pulls bytes; readPixels pushes them instead. png_error
// does not return, so the position moves on only after a successful read.
void readData(png_structp png, png_bytep into, png_size_t length) {
    auto* stream = static_cast<Stream*>(png_get_io_ptr(png));
    if (!stream->input->read(stream->position, into, length)) {
        // Set before png_error, because the flag is what later tells a cut file from a corrupt
        // one.
        stream->shortRead = true;
        png_error(png, "Read Error: file ends early");
    }
    stream->position += length;
}

void onError(png_structp png, png_const_charp message) {
    auto* stream = static_cast<Stream*>(png_get_error_ptr(png));
    // Copied into the fixed array because the text need not outlive the jump; it is cut at 199
    // characters, and a null message becomes an empty one.
    std::snprintf(stream->message, sizeof stream->message, "%s", message ? message : "");
    // libpng requires that an error handler never returns, so control goes to the setjmp of
    // whichever function created the struct.
    png_longjmp(png, 1);
}

// Without this handler libpng would print its warnings to stderr.
void onWarning(png_structp, png_const_charp) {}

// A value next to a has flag means something only when that flag is set; a zero gamma or intent
// alone says nothing about the file.
struct PngHeader {
    unsigned width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    bool hasTrns = false;
    QByteArray icc;
    QByteArray exif;
    bool hasGamma = false;
    double gamma = 0;
    bool hasSrgb = false;
    int srgbIntent = 0;
    bool hasPhys = false;
    unsigned xppm = 0, yppm = 0;
    int physUnit = 0;
    nlohmann::json texts = nlohmann::json::object();
};

// Options applied to every read struct: limits before libpng allocates anything.
void limit(png_structp png) {
    // An image wider or higher than kMaxSide raises a libpng error while its header is parsed, so
    // readHeader fails before pixels are allocated.
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_cache_max(png, 1000);
    // 64u << 20 is 67108864 bytes, the most a single chunk may make libpng allocate.
    png_set_chunk_malloc_max(png, 64u << 20);
    // CRC errors in ancillary chunks are not worth losing the image for.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
}

// Matching is exact and case-sensitive; a keyword outside the table gives null, and readHeader
// then skips that text.
const char* textKey(const char* keyword) {
    struct Pair {
        const char* png;
        const char* key;
    };
    static constexpr Pair kTexts[] = {
        {"Title", p::png::Title},           {"Author", p::png::Author},
        {"Description", p::png::Description}, {"Copyright", p::png::Copyright},
        {"Creation Time", p::png::CreationTime}, {"Software", p::png::Software},
        {"Comment", "Comment"},             {"Disclaimer", "Disclaimer"},
        {"Warning", "Warning"},             {"Source", "Source"},
    };
    for (const Pair& pair : kTexts)
        if (std::strcmp(pair.png, keyword) == 0) return pair.key;
    return nullptr;
}

// Reads the chunks before the first IDAT. Returns false with `stream.message` set on
// failure.
bool readHeader(Stream& stream, PngHeader& header) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &stream, onError, onWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Has to precede every call that can raise an error, as onError jumps back here; the structs
    // are freed on this path and the message is already in the stream.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    limit(png);
    png_set_read_fn(png, &stream, readData);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    png_get_IHDR(png, info, &w, &h, &header.bitDepth, &header.colorType, &header.interlace, nullptr, nullptr);
    header.width = w;
    header.height = h;
    header.hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    // The profile pointer belongs to the info struct, so its bytes are copied before that struct
    // is destroyed at the end; the same holds for the EXIF block and the texts.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) && profile)
        header.icc = QByteArray(reinterpret_cast<const char*>(profile), static_cast<qsizetype>(profileLength));
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &exifLength, &exif) && exif)
        header.exif = QByteArray(reinterpret_cast<const char*>(exif), static_cast<qsizetype>(exifLength));
    double gamma = 0;
    if (png_get_gAMA(png, info, &gamma)) {
        header.hasGamma = true;
        header.gamma = gamma;
    }
    int intent = 0;
    if (png_get_sRGB(png, info, &intent)) {
        header.hasSrgb = true;
        header.srgbIntent = intent;
    }
    png_uint_32 xppm = 0, yppm = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xppm, &yppm, &unit)) {
        header.hasPhys = true;
        header.xppm = xppm;
        header.yppm = yppm;
        header.physUnit = unit;
    }
    png_textp texts = nullptr;
    int count = 0;
    if (png_get_text(png, info, &texts, &count) > 0) {
        for (int i = 0; i < count; ++i) {
            const char* key = textKey(texts[i].key);
            // When a keyword occurs twice, the later accepted text replaces the earlier one.
            if (!key || !texts[i].text) continue;
            // For iTXt entries libpng leaves text_length at zero and puts the length in
            // itxt_length.
            std::string value(texts[i].text, texts[i].text_length ? texts[i].text_length : texts[i].itxt_length);
            // tEXt is Latin-1, iTXt UTF-8; only the ASCII subset is carried to stay valid JSON.
            bool ascii = true;
            for (unsigned char c : value)
                if (c >= 0x80) ascii = false;
            // A tEXt value holding the Latin-1 byte 0xE9 is dropped, while an iTXt value passes
            // whatever its bytes, since its compression field is at least
            // PNG_ITXT_COMPRESSION_NONE.
            if (ascii || texts[i].compression >= PNG_ITXT_COMPRESSION_NONE) header.texts[key] = value;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Both true means a usable partial image; ok without truncated is a complete one; without ok there
// is nothing to show.
struct PixelsResult {
    bool ok;
    bool truncated;
};

// State shared with libpng's progressive callbacks.
struct Progressive {
    const PngHeader* header;
    QImage* image;
    // Must agree with the format of the image: true for RGBA64, false for RGBA8888.
    bool wantSixteen;
    bool rowBytesOk;
    png_uint_32 rowsSeen;
    bool finished;
};

// Runs once the chunks before the image data are parsed, the point where transforms must be set.
// Whatever the source, the rows that follow have four channels of 8 or 16 bits.
void onInfo(png_structp png, png_infop info) {
    auto* p = static_cast<Progressive*>(png_get_progressive_ptr(png));
    const PngHeader& header = *p->header;
    if (header.colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (header.colorType == PNG_COLOR_TYPE_GRAY && header.bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // Comes from the chunk, not the colour type, so palette, gray and RGB images with tRNS all
    // gain real alpha.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (header.colorType == PNG_COLOR_TYPE_GRAY || header.colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (p->wantSixteen) {
        png_set_swap(png);  // QImage keeps 16-bit samples in host (little-endian) order
    } else if (header.bitDepth == 16) {
        png_set_strip_16(png);
    }
    // Adds opaque alpha only to rows that still have three channels; rows that already carry alpha
    // are left alone.
    png_set_filler(png, p->wantSixteen ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Applies the transforms to the info struct, so the row size read next is that of the output
    // rows.
    png_read_update_info(png, info);
    // A 100 pixel wide image needs 400 bytes a row at 8 bits and 800 at 16; a larger row would run
    // past the scan line in onRow.
    p->rowBytesOk = png_get_rowbytes(png, info) <= static_cast<png_size_t>(p->image->bytesPerLine()) &&
                    png_get_image_width(png, info) == static_cast<png_uint_32>(p->image->width()) &&
                    png_get_image_height(png, info) == static_cast<png_uint_32>(p->image->height());
    if (!p->rowBytesOk) png_error(png, "unexpected row size");
}

void onRow(png_structp png, png_bytep row, png_uint_32 y, int pass) {
    auto* p = static_cast<Progressive*>(png_get_progressive_ptr(png));
    // libpng passes a null row when an interlace pass brings nothing new for it.
    if (!row || y >= static_cast<png_uint_32>(p->image->height())) return;
    // For interlaced images each pass refines rows already shown.
    png_progressive_combine_row(png, p->image->scanLine(static_cast<int>(y)), row);
    // Holds the highest row reached plus one, so row 9 gives 10; readPixels only asks whether it
    // is above zero.
    if (pass == 0 || p->header->interlace == PNG_INTERLACE_NONE) p->rowsSeen = std::max(p->rowsSeen, y + 1);
}

void onEnd(png_structp png, png_infop) {
    static_cast<Progressive*>(png_get_progressive_ptr(png))->finished = true;
}

// Decodes into `image` (already allocated for the header's size and the chosen format)
// with libpng's progressive reader, fed until the input ends: a cut file leaves exactly
// the rows its data held, and later rows as they were (transparent).
// `progress` lives in the caller so that it stays well defined across libpng's longjmp.
PixelsResult readPixels(Stream& stream, Progressive& progress) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &stream, onError, onWarning);
    if (!png) return {false, false};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return {false, false};
    }
    // Errors raised inside the callbacks land here too. Once a row has arrived, damage counts as
    // truncation and the rows are kept; before that the result is a failure.
    if (setjmp(png_jmpbuf(png))) {
        const bool some = progress.rowsSeen > 0;
        png_destroy_read_struct(&png, &info, nullptr);
        return {some, true};
    }
    limit(png);
    png_set_progressive_read_fn(png, &progress, onInfo, onRow, onEnd);
    unsigned char buffer[65536];
    const std::uint64_t size = stream.input->size();
    // Stops at the end of the image, so bytes after it are not read.
    while (stream.position < size && !progress.finished) {
        // A 100000 byte file is fed as 65536 and then 34464 bytes.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, size - stream.position));
        if (!stream.input->read(stream.position, buffer, n)) {
            stream.shortRead = true;
            break;
        }
        stream.position += n;
        // onInfo, onRow and onEnd run inside this call, which may also leave by longjmp.
        png_process_data(png, info, buffer, n);
    }
    const bool complete = progress.finished;
    const bool some = progress.rowsSeen > 0;
    png_destroy_read_struct(&png, &info, nullptr);
    if (complete) return {true, false};
    return {some, true};
}

class PngDecoder final : public Decoder {
public:
    explicit PngDecoder(std::shared_ptr<Input> input) : input_(std::move(input)) {}

    int count() override { return header() ? 1 : 0; }

    kw::Result<ImageInfo> info(int) override {
        auto h = header();
        if (!h) return h.take_error();
        ImageInfo info;
        info.width = static_cast<int>(h->width);
        info.height = static_cast<int>(h->height);
        info.depth = h->bitDepth;
        const bool gray = h->colorType == PNG_COLOR_TYPE_GRAY || h->colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
        info.colorModel = gray ? "Gray" : "RGB";
        // Transparency may come from an alpha channel or from a tRNS chunk, and decoding turns
        // both into alpha.
        info.hasAlpha = (h->colorType & PNG_COLOR_MASK_ALPHA) != 0 || h->hasTrns;
        return info;
    }

    QByteArray icc(int) override {
        auto h = header();
        return h ? h->icc : QByteArray();
    }

    QByteArray exifBlock(int) override {
        auto h = header();
        return h ? h->exif : QByteArray();
    }

    void addProperties(int, nlohmann::json& props) override {
        auto h = header();
        if (!h) return;
        nlohmann::json dict = h->texts;
        dict[p::png::InterlaceType] = h->interlace;
        if (h->hasGamma) dict[p::png::Gamma] = h->gamma;
        if (h->hasSrgb) dict[p::png::sRGBIntent] = h->srgbIntent;
        if (h->hasPhys) {
            dict[p::png::XPixelsPerMeter] = h->xppm;
            dict[p::png::YPixelsPerMeter] = h->yppm;
            // An existing DPIWidth wins for both axes, and without a metre unit the numbers give
            // only an aspect ratio.
            if (h->physUnit == PNG_RESOLUTION_METER && !props.contains(p::DPIWidth)) {
                // One inch is 0.0254 m, so 2835 pixels per metre become about 72 DPI.
                props[p::DPIWidth] = static_cast<double>(h->xppm) * 0.0254;
                props[p::DPIHeight] = static_cast<double>(h->yppm) * 0.0254;
            }
        }
        if (h->colorType == PNG_COLOR_TYPE_PALETTE) props[p::IsIndexed] = true;
        props[p::PNGDictionary] = std::move(dict);
    }

    kw::Result<Decoded> decode(int, const DecodeRequest& request) override {
        auto h = header();
        if (!h) return h.take_error();
        const bool sixteen = h->bitDepth == 16;
        auto image = allocateImage(static_cast<int>(h->width), static_cast<int>(h->height),
                                   sixteen ? QImage::Format_RGBA64 : QImage::Format_RGBA8888,
                                   request.maxPixels);
        if (!image) return image.take_error();
        image->fill(Qt::transparent);
        Stream stream{input_.get(), 0, false, {}};
        // Points at the local header and image, which both outlive the readPixels call.
        Progressive progress{&*h, &*image, sixteen, false, 0, false};
        const PixelsResult result = readPixels(stream, progress);
        if (!result.ok) {
            // An empty message means libpng raised no error and the data simply ran out.
            if (stream.message[0] == '\0' || stream.shortRead) return imageError(ImageError::Truncated);
            return imageError(ImageError::Corrupt, stream.message);
        }
        Decoded out;
        out.pixels = std::move(*image);
        if (result.truncated) {
            // Strict callers get an error even though some rows were decoded.
            if (request.strictness == Strictness::Strict) return imageError(ImageError::Truncated);
            out.completeness = Completeness::Truncated;
        }
        return out;
    }

private:
    // Parses at most once: either header_ or headerError_ is filled by the first call, and later
    // calls return it without touching the input.
    kw::Result<PngHeader> header() {
        if (header_) return *header_;
        if (headerError_) return *headerError_;
        Stream stream{input_.get(), 0, false, {}};
        PngHeader h;
        if (!readHeader(stream, h)) {
            headerError_ = stream.shortRead ? imageError(ImageError::Truncated)
                                            : imageError(ImageError::Corrupt, stream.message);
            return *headerError_;
        }
        header_ = std::move(h);
        return *header_;
    }

    std::shared_ptr<Input> input_;
    std::optional<PngHeader> header_;
    std::optional<kw::Error> headerError_;
};

}  // namespace

std::unique_ptr<Decoder> makePngDecoder(std::shared_ptr<Input> input) {
    return std::make_unique<PngDecoder>(std::move(input));
}

}  // namespace kw::imaging::detail
