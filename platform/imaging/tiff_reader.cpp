// TIFF through libtiff, read by scanlines or tiles from the input by offset (no mapping),
// with errors captured per handle so libtiff never prints.

#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/Resample.h"
#include "platform/imaging/colour_internal.h"
#include "platform/imaging/decoder.h"

#include <QColorSpace>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kw::imaging::detail {
namespace {

// The box average of a reduced read: every source pixel (x, y) belongs to the block
// (x * w / W, y * h / H) of the w x h result, and each result pixel is the rounded mean of
// its block, in premultiplied values so transparent pixels lend no colour. Rows arrive in
// order; a finished result row is written as soon as the next one starts.
class BoxReduction {
public:
    // Must run before the first addRow. target is the small 8-bit result with four bytes per
    // pixel; source is the full size, and rowFormat describes the rows to come, where anything but
    // RGBA64 is read as four bytes per pixel.
    void start(QImage target, QSize source, QImage::Format rowFormat, bool premultiply) {
        target_ = std::move(target);
        source_ = source;
        sixteen_ = rowFormat == QImage::Format_RGBA64;
        premultiply_ = premultiply;
        const auto width = static_cast<std::size_t>(target_.width());
        // Sums are 64-bit because a block can hold very many 16-bit samples; a 32-bit sum could
        // overflow after about 65537 samples of 65535.
        sums_.assign(width * 4, 0);
        counts_.assign(width, 0);
        // The column mapping is worked out once here, since it is the same for each row. With 10
        // source columns and 4 result columns, x = 0..2 go to 0, 3..4 to 1, 5..7 to 2 and 8..9 to
        // 3, so blocks may differ by a column and each needs its own count. The product is taken
        // in 64 bits so that large widths don't overflow.
        column_.resize(static_cast<std::size_t>(source.width()));
        for (int x = 0; x < source.width(); ++x)
            column_[static_cast<std::size_t>(x)] = static_cast<int>(static_cast<std::int64_t>(x) * target_.width() / source.width());
    }

    // Adds one full-width source row to the block row it belongs to. Rows must come in ascending
    // y, because a result row is written and its sums cleared as soon as y maps to another one.
    // With 1000 source rows and 250 result rows, rows 0..3 gather in result row 0 and row 4
    // triggers its flush.
    void addRow(const uchar* row, int y) {
        const int targetRow = static_cast<int>(static_cast<std::int64_t>(y) * target_.height() / source_.height());
        if (targetRow != row_) {
            flush();
            row_ = targetRow;
        }
        const int width = source_.width();
        for (int x = 0; x < width; ++x) {
            std::uint64_t c[4];
            if (sixteen_) {
                const auto* p = reinterpret_cast<const std::uint16_t*>(row) + static_cast<std::size_t>(x) * 4;
                for (int k = 0; k < 4; ++k) c[k] = p[k];
                // Colour is weighted by alpha before summing, with half the divisor added for
                // rounding. In the 8-bit branch, colour 200 at alpha 128 becomes (25600 + 127) /
                // 255 = 100. Alpha itself is summed unchanged.
                if (premultiply_)
                    for (int k = 0; k < 3; ++k) c[k] = (c[k] * c[3] + 32767) / 65535;
            } else {
                const uchar* p = row + static_cast<std::size_t>(x) * 4;
                for (int k = 0; k < 4; ++k) c[k] = p[k];
                if (premultiply_)
                    for (int k = 0; k < 3; ++k) c[k] = (c[k] * c[3] + 127) / 255;
            }
            const auto slot = static_cast<std::size_t>(column_[static_cast<std::size_t>(x)]);
            for (int k = 0; k < 4; ++k) sums_[slot * 4 + static_cast<std::size_t>(k)] += c[k];
            ++counts_[slot];
        }
    }

    // Writes the last block row, which no later row would push out, then hands the image over. If
    // reading stopped early, that row is the mean of the source rows that did arrive, since the
    // counts hold only those. The target is moved out, so start is needed before any further use.
    QImage finish() {
        flush();
        return std::move(target_);
    }

private:
    void flush() {
        // Nothing is pending before the first row or after a flush, so a finish without any rows
        // writes nothing.
        if (row_ < 0) return;
        uchar* out = target_.scanLine(row_);
        for (std::size_t x = 0; x < counts_.size(); ++x) {
            const std::uint64_t n = counts_[x];
            for (int k = 0; k < 4; ++k) {
                // Adding n / 2 rounds to nearest: a sum of 11 over 4 pixels gives (11 + 2) / 4 =
                // 3. An empty block gives 0 instead of a division by zero.
                std::uint64_t v = n ? (sums_[x * 4 + static_cast<std::size_t>(k)] + n / 2) / n : 0;
                // The target has 8 bits per channel whatever the source depth, so a 16-bit mean
                // keeps its high byte: 65535 becomes 255.
                if (sixteen_) v >>= 8;
                out[x * 4 + static_cast<std::size_t>(k)] = static_cast<uchar>(std::min<std::uint64_t>(v, 255));
            }
        }
        std::fill(sums_.begin(), sums_.end(), 0);
        std::fill(counts_.begin(), counts_.end(), 0);
        row_ = -1;
    }

    QImage target_;
    QSize source_;
    bool sixteen_ = false;
    bool premultiply_ = false;
    // Result row now being gathered, or -1 when the sums are empty.
    int row_ = -1;
    std::vector<std::uint64_t> sums_;
    std::vector<std::uint64_t> counts_;
    // Result column for each source column, filled by start.
    std::vector<int> column_;
};

// State behind one libtiff handle. The callbacks get it as their opaque pointer: the read and seek
// procedures share position, and the error handler fills lastError, which keeps its text until
// another error replaces it.
struct Client {
    const Input* input = nullptr;
    std::uint64_t position = 0;
    std::string lastError;
};

// Reads at the current position and moves it on by what was read. A request that crosses the end
// is cut short: at position 90 of a 100-byte input, asking for 50 returns 10. At the end, past it,
// or when the input's read fails, the result is 0 and the position stays put.
tsize_t readProc(thandle_t handle, tdata_t buffer, tsize_t size) {
    auto* c = static_cast<Client*>(handle);
    if (size <= 0) return 0;
    // A seek may leave the position past the end, so the sizes are compared before subtracting;
    // the unsigned difference would otherwise wrap to a huge number.
    const std::uint64_t available = c->position < c->input->size() ? c->input->size() - c->position : 0;
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), available);
    if (n == 0 || !c->input->read(c->position, buffer, static_cast<std::size_t>(n))) return 0;
    c->position += n;
    return static_cast<tsize_t>(n);
}

tsize_t writeProc(thandle_t, tdata_t, tsize_t) { return 0; }

// Only moves the stored position; nothing is read. Any whence other than SEEK_CUR and SEEK_END
// counts from the start. Positions past the end are accepted here and give an empty read later,
// while a sum that overflows returns -1 and leaves the position unchanged.
toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    auto* c = static_cast<Client*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = c->position;
    else if (whence == SEEK_END) base = c->input->size();
    auto target = checkedAdd(base, offset);
    if (!target) return static_cast<toff_t>(-1);
    c->position = *target;
    return c->position;
}

// The input belongs to the decoder, not to the libtiff handle, so closing the handle releases
// nothing here.
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t handle) { return static_cast<Client*>(handle)->input->size(); }
// Returning 0 tells libtiff that the data cannot be mapped, so it goes through readProc.
int mapProc(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmapProc(thandle_t, tdata_t, toff_t) {}

// Keeps the latest message for the decoder to put in its own errors; text longer than 255
// characters is cut. The non-zero return marks the error as handled, so libtiff does not pass it
// on to its global handler, which would print.
int onError(TIFF*, void* user, const char*, const char* format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    static_cast<Client*>(user)->lastError = text;
    return 1;
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const {
        if (t) TIFFClose(t);
    }
};

/// One directory's layout, read from its tags.
struct Layout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, spp = 1, sampleFormat = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE, inkset = INKSET_CMYK;
    int colours = 1;        // colour channels: 1 grey, 3 RGB, 4 CMYK
    int alphaIndex = -1;    // sample index of alpha, -1 for none
    // True when colour is stored already multiplied by alpha. It decides whether decoding divides
    // alpha out, keeps the premultiplied form, or leaves straight values alone.
    bool associated = false;
    bool tiled = false;
    std::uint32_t tileWidth = 0, tileHeight = 0;
    // The tag's value 1..8, or 0 when the tag is absent or out of range.
    int orientation = 0;
    // Red, green and blue tables owned by libtiff. They are valid only while this directory stays
    // current, so a Layout with a palette must not outlive the next directory change.
    std::uint16_t* colormap[3] = {nullptr, nullptr, nullptr};
    bool rgbaFallback = false;  // layouts only TIFFRGBAImage reads
    QByteArray icc;
};

// Decodes all pages through one libtiff handle, which has a single current directory. Each public
// call that needs tags or pixels first selects its directory in layoutOf, and the read that
// follows relies on that selection, so calls on one decoder must not overlap.
class TiffDecoder final : public Decoder {
public:
    explicit TiffDecoder(std::shared_ptr<Input> input) : input_(std::move(input)) {
        client_.input = input_.get();
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        // The handlers and callbacks keep the address of client_, so this object must stay at the
        // same address as long as the handle is open.
        TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &client_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &client_);
        // Limits any single libtiff allocation to 512 MiB, so a damaged tag that claims a huge
        // size fails with an error instead of exhausting memory.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, 512 << 20);
        // In the mode string, r opens for reading and m turns memory mapping off.
        tiff_.reset(TIFFClientOpenExt("image", "rm", &client_, readProc, writeProc, seekProc, closeProc,
                                      sizeProc, mapProc, unmapProc, options));
        TIFFOpenOptionsFree(options);
        // A failed open leaves the page list empty, so count returns 0, and layoutOf tests the
        // handle again before using it.
        if (!tiff_) return;
        // Pages are the directories that are not reduced-resolution copies of another.
        for (tdir_t dir = 0; dir < 4096; ++dir) {
            // Fails past the last directory or on an unreadable one, which ends the scan;
            // directories found before that stay usable. The loop limit bounds the work on files
            // with very long directory chains.
            if (!TIFFSetDirectory(tiff_.get(), dir)) break;
            // Starts at 0 because a missing tag leaves it untouched, and a directory without the
            // tag then counts as a page.
            std::uint32_t subfile = 0;
            TIFFGetField(tiff_.get(), TIFFTAG_SUBFILETYPE, &subfile);
            (subfile & FILETYPE_REDUCEDIMAGE ? thumbs_ : pages_).push_back(dir);
        }
    }

    int count() override { return static_cast<int>(pages_.size()); }

    kw::Result<ImageInfo> info(int index) override {
        // The index counts pages, not directories, and at() throws std::out_of_range for an index
        // outside the list.
        auto layout = layoutOf(pages_.at(static_cast<std::size_t>(index)));
        if (!layout) return layout.take_error();
        ImageInfo info;
        info.width = static_cast<int>(layout->width);
        info.height = static_cast<int>(layout->height);
        // Bits per sample as stored, so for a palette image this is the width of the index and not
        // of the colours it selects.
        info.depth = layout->bits;
        info.isFloat = layout->sampleFormat == SAMPLEFORMAT_IEEEFP;
        info.hasAlpha = layout->alphaIndex >= 0;
        info.orientation = layout->orientation;
        switch (layout->photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE: info.colorModel = "Gray"; break;
        case PHOTOMETRIC_SEPARATED: info.colorModel = "CMYK"; break;
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB: info.colorModel = "Lab"; break;
        default: info.colorModel = "RGB";
        }
        return info;
    }

    QByteArray icc(int index) override {
        auto layout = layoutOf(pages_.at(static_cast<std::size_t>(index)));
        return layout ? layout->icc : QByteArray();
    }

    void addProperties(int index, nlohmann::json& props) override {
        auto layout = layoutOf(pages_.at(static_cast<std::size_t>(index)));
        if (!layout) return;
        nlohmann::json& tiff = props[property::TIFFDictionary];
        // Values already in the dictionary win; only missing ones are filled in from the layout.
        if (!tiff.contains(property::tiff::Compression)) tiff[property::tiff::Compression] = layout->compression;
        if (!tiff.contains(property::tiff::PhotometricInterpretation))
            tiff[property::tiff::PhotometricInterpretation] = layout->photometric;
        if (layout->photometric == PHOTOMETRIC_PALETTE) props[property::IsIndexed] = true;
    }

    kw::Result<Decoded> decode(int index, const DecodeRequest& request) override {
        return decodeDirectory(pages_.at(static_cast<std::size_t>(index)), request);
    }

    kw::Result<Decoded> storedThumbnail(int index, const DecodeRequest& request) override {
        // Reduced directories carry no link to a page here, so the first one is offered for page 0
        // and other pages report that they have none.
        if (index != 0 || thumbs_.empty()) return imageError(ImageError::NoThumbnail);
        return decodeDirectory(thumbs_.front(), request);
    }

private:
    // Selects the directory and gathers its tags, then settles how its samples are to be read: the
    // colour count, the alpha sample, and whether the scanline path can handle it. On success the
    // directory stays selected, which readRows and decodeRgba depend on.
    kw::Result<Layout> layoutOf(tdir_t dir) {
        if (!tiff_) return imageError(ImageError::Corrupt, client_.lastError);
        TIFF* t = tiff_.get();
        if (!TIFFSetDirectory(t, dir)) return imageError(ImageError::Corrupt, client_.lastError);
        Layout l;
        if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height))
            return imageError(ImageError::Corrupt, "no image size");
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l.bits);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &l.sampleFormat);
        TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l.planar);
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &l.compression);
        // A missing photometric tag is filled in from the sample count: three or more samples are
        // taken as RGB, fewer as grey with 0 as black.
        if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l.photometric))
            l.photometric = l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        std::uint16_t orientation = 0;
        if (TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
            l.orientation = orientation;
        std::uint32_t iccLength = 0;
        void* iccData = nullptr;
        // The profile bytes belong to libtiff and go away with the directory, so they are copied
        // into the layout.
        if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLength, &iccData) && iccData && iccLength > 0)
            l.icc = QByteArray(static_cast<const char*>(iccData), static_cast<qsizetype>(iccLength));
        l.tiled = TIFFIsTiled(t);
        if (l.tiled) {
            TIFFGetField(t, TIFFTAG_TILEWIDTH, &l.tileWidth);
            TIFFGetField(t, TIFFTAG_TILELENGTH, &l.tileHeight);
            // A zero size would later divide by zero when counting tiles and would never advance
            // the tile loops; the upper limit keeps the band arithmetic within range.
            if (l.tileWidth == 0 || l.tileHeight == 0 || l.tileWidth > kMaxSide || l.tileHeight > kMaxSide)
                return imageError(ImageError::Corrupt, "bad tile size");
        }
        TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &l.inkset);

        switch (l.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE: l.colours = 1; break;
        case PHOTOMETRIC_RGB: l.colours = 3; break;
        case PHOTOMETRIC_PALETTE:
            l.colours = 1;
            // Indices above 16 bits are refused, which also keeps the table size, 1 shifted by the
            // bit count, at 65536 entries or fewer.
            if (!TIFFGetField(t, TIFFTAG_COLORMAP, &l.colormap[0], &l.colormap[1], &l.colormap[2]) || l.bits > 16)
                return imageError(ImageError::Corrupt, "palette without colour map");
            break;
        case PHOTOMETRIC_SEPARATED:
            l.colours = 4;
            // Other ink sets have no fixed meaning for their channels, so they are not treated as
            // cyan, magenta, yellow and black.
            if (l.inkset != INKSET_CMYK || l.spp < 4) l.rgbaFallback = true;
            break;
        case PHOTOMETRIC_YCBCR:
            l.colours = 3;
            if (l.compression == COMPRESSION_JPEG) {
                // libjpeg converts to RGB while reading scanlines.
                TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                // From here on the layout describes what the reads deliver, not what is stored, so
                // info, addProperties and the choice of sink all see RGB.
                l.photometric = PHOTOMETRIC_RGB;
            } else {
                l.rgbaFallback = true;
            }
            break;
        default: l.rgbaFallback = true;
        }
        // The sinks fetch this many colour samples per pixel without further checks, so fewer
        // would make them read beyond the pixel and, at the end, beyond the row.
        if (l.spp < l.colours) return imageError(ImageError::Corrupt, "too few samples");
        std::uint16_t extraCount = 0;
        std::uint16_t* extraTypes = nullptr;
        TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
        if (l.spp > l.colours) {
            const int extraIndex = l.colours;  // the first extra sample
            // An untyped extra sample is taken as straight alpha only when it is the sole extra.
            // RGB with 4 samples and no type gets alphaIndex 3; with 5 samples the extras are
            // ignored, because nothing says which one is alpha.
            const std::uint16_t type = (extraTypes && extraCount > 0) ? extraTypes[0] : EXTRASAMPLE_UNSPECIFIED;
            if (type == EXTRASAMPLE_ASSOCALPHA) {
                l.alphaIndex = extraIndex;
                l.associated = true;
            } else if (type == EXTRASAMPLE_UNASSALPHA ||
                       (type == EXTRASAMPLE_UNSPECIFIED && l.spp == l.colours + 1)) {
                l.alphaIndex = extraIndex;
            }
        }
        const bool integerBits = l.sampleFormat != SAMPLEFORMAT_IEEEFP &&
                                 (l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8 || l.bits == 16 || l.bits == 32);
        const bool floatBits = l.sampleFormat == SAMPLEFORMAT_IEEEFP && (l.bits == 16 || l.bits == 32 || l.bits == 64);
        // Depths such as 12 bits have no case in rawInteger or rawFloat, so they must not reach
        // the sinks.
        if (!integerBits && !floatBits) l.rgbaFallback = true;
        if (l.photometric == PHOTOMETRIC_PALETTE && l.sampleFormat == SAMPLEFORMAT_IEEEFP)
            return imageError(ImageError::Corrupt, "floating-point palette");
        return l;
    }

    // One sample of pixel x of a row, normalised to 0..65535 (integers) or 0..1 (floats).
    static std::uint32_t rawInteger(const Layout& l, const unsigned char* row, std::size_t index) {
        // Returns the stored bits without scaling; index counts samples, not bytes. Samples below
        // 8 bits are packed from the high bit down: at 4 bits, index 3 is byte 1 with shift 0, its
        // low half. Wider samples are already in host byte order after libtiff's read, and memcpy
        // avoids any alignment demand on the row.
        switch (l.bits) {
        case 1: return (row[index >> 3] >> (7 - (index & 7))) & 1u;
        case 2: return (row[index >> 2] >> (6 - 2 * (index & 3))) & 3u;
        case 4: return (row[index >> 1] >> (4 - 4 * (index & 1))) & 15u;
        case 8: return row[index];
        case 16: {
            std::uint16_t v;
            std::memcpy(&v, row + index * 2, 2);
            return v;
        }
        default: {
            std::uint32_t v;
            std::memcpy(&v, row + index * 4, 4);
            return v;
        }
        }
    }

    // Stretches a raw sample to the full 16-bit range, so later steps need not know the depth. The
    // factors map each maximum exactly to 65535: 3 * 21845, 15 * 4369 and 255 * 257. A 32-bit
    // sample keeps its upper half.
    static std::uint16_t normalised(const Layout& l, std::uint32_t raw) {
        std::uint32_t v = raw;
        // Flipping the sign bit moves the signed range to start at 0 and keeps its order: for 8
        // bits, -128 becomes 0, 0 becomes 128 and 127 becomes 255.
        if (l.sampleFormat == SAMPLEFORMAT_INT) v ^= 1u << (l.bits - 1);  // signed to offset
        switch (l.bits) {
        case 1: return v ? 65535 : 0;
        case 2: return static_cast<std::uint16_t>(v * 21845u);
        case 4: return static_cast<std::uint16_t>(v * 4369u);
        case 8: return static_cast<std::uint16_t>(v * 257u);
        case 16: return static_cast<std::uint16_t>(v);
        default: return static_cast<std::uint16_t>(v >> 16);
        }
    }

    // Fetches a 32-, 64- or 16-bit float sample as float, with no clamping; layoutOf lets no other
    // float depth through to here.
    static float rawFloat(const Layout& l, const unsigned char* row, std::size_t index) {
        if (l.bits == 32) {
            float v;
            std::memcpy(&v, row + index * 4, 4);
            return v;
        }
        if (l.bits == 64) {
            double v;
            std::memcpy(&v, row + index * 8, 8);
            return static_cast<float>(v);
        }
        std::uint16_t h;
        std::memcpy(&h, row + index * 2, 2);
        // IEEE half to float.
        const std::uint32_t sign = (h & 0x8000u) << 16, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
        float value;
        // A zero exponent means a subnormal without the implied leading bit. Normal values put
        // that bit back as 0x400 and scale by exponent - 25: 0x3C00 has exponent 15 and mantissa
        // 0, so 1024 * 2^-10 = 1.
        if (exponent == 0) value = std::ldexp(static_cast<float>(mantissa), -24);
        else if (exponent == 31) value = mantissa ? NAN : INFINITY;
        else value = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
        return sign ? -value : value;
    }

    // Reads every row of the current directory, calling `sink(y, planes)` with one row
    // pointer per plane (one for contiguous data). Returns the number of rows delivered;
    // `failed` tells whether reading stopped early.
    template <typename Sink>
    std::uint32_t readRows(const Layout& l, const DecodeRequest& request, bool& failed, bool& cancelled, Sink sink) {
        TIFF* t = tiff_.get();
        failed = false;
        cancelled = false;
        // With separate planes each sample has its own row buffer; contiguous data uses a single
        // one that holds all samples of a pixel side by side.
        const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.spp : 1;
        if (!l.tiled) {
            const tmsize_t lineBytes = TIFFScanlineSize(t);
            if (lineBytes <= 0) {
                failed = true;
                return 0;
            }
            std::vector<std::vector<unsigned char>> rows(static_cast<std::size_t>(planes),
                                                         std::vector<unsigned char>(static_cast<std::size_t>(lineBytes)));
            std::vector<const unsigned char*> pointers(static_cast<std::size_t>(planes));
            for (std::uint32_t y = 0; y < l.height; ++y) {
                // Cancellation is polled at every 64th row, which keeps the cost of the check
                // small.
                if ((y & 63) == 0 && request.isCancelled()) {
                    cancelled = true;
                    return y;
                }
                for (int p = 0; p < planes; ++p) {
                    if (TIFFReadScanline(t, rows[p].data(), y, static_cast<std::uint16_t>(p)) < 0) {
                        failed = true;
                        // Row y was not delivered, so the count is exactly the rows 0..y-1 already
                        // handed to the sink.
                        return y;
                    }
                    pointers[p] = rows[p].data();
                }
                sink(y, pointers.data());
            }
            return l.height;
        }
        const tmsize_t tileBytes = TIFFTileSize(t);
        const tmsize_t tileRowBytes = TIFFTileRowSize(t);
        if (tileBytes <= 0 || tileRowBytes <= 0) {
            failed = true;
            return 0;
        }
        // Bytes of one full-width row of one plane.
        const std::uint64_t samplesPerPlanePixel = l.planar == PLANARCONFIG_SEPARATE ? 1 : l.spp;
        // Rounds up, as the last tile may hang over the right edge: width 1000 with 256-wide tiles
        // needs 4. A band row is then 1024 pixels long, and the sinks stop at the image width and
        // ignore the rest.
        const std::uint64_t tilesAcross = (l.width + l.tileWidth - 1) / l.tileWidth;
        auto rowBytes = checkedMul(tilesAcross, static_cast<std::uint64_t>(tileRowBytes));
        auto bandBytes = rowBytes ? checkedMul(*rowBytes, l.tileHeight) : std::nullopt;
        // The band is one row of tiles for all planes, held in memory at once; above 2 GiB the
        // read is refused before anything is allocated.
        if (!bandBytes || *bandBytes * static_cast<std::uint64_t>(planes) > (1ull << 31)) {
            failed = true;
            return 0;
        }
        (void)samplesPerPlanePixel;
        // Tiles arrive block by block but the sink wants whole rows, so one row of tiles is
        // assembled here and reused for each band.
        std::vector<std::vector<unsigned char>> band(static_cast<std::size_t>(planes),
                                                     std::vector<unsigned char>(static_cast<std::size_t>(*bandBytes)));
        std::vector<unsigned char> tile(static_cast<std::size_t>(tileBytes));
        std::vector<const unsigned char*> pointers(static_cast<std::size_t>(planes));
        for (std::uint32_t ty = 0; ty < l.height; ty += l.tileHeight) {
            if (request.isCancelled()) {
                cancelled = true;
                return ty;
            }
            for (std::uint32_t tx = 0, column = 0; tx < l.width; tx += l.tileWidth, ++column) {
                for (int p = 0; p < planes; ++p) {
                    if (TIFFReadTile(t, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(p)) < 0) {
                        failed = true;
                        // The rows of a band are delivered only once all its tiles are in, so one
                        // bad tile drops its whole band and the count ends at the band's first
                        // row.
                        return ty;
                    }
                    for (std::uint32_t r = 0; r < l.tileHeight; ++r)
                        std::memcpy(band[p].data() + r * *rowBytes + column * static_cast<std::uint64_t>(tileRowBytes),
                                    tile.data() + r * static_cast<std::uint64_t>(tileRowBytes),
                                    static_cast<std::size_t>(tileRowBytes));
                }
            }
            // The last band may hang over the bottom: height 600 with 256-high tiles gives 256,
            // 256 and 88 rows.
            const std::uint32_t rowsHere = std::min(l.tileHeight, l.height - ty);
            for (std::uint32_t r = 0; r < rowsHere; ++r) {
                for (int p = 0; p < planes; ++p) pointers[p] = band[p].data() + r * *rowBytes;
                sink(ty + r, pointers.data());
            }
        }
        return l.height;
    }

    // Common path for pages and thumbnails: read the layout, check the size, pick a pixel format,
    // then let readRows push rows through one of two sinks, either into the full image or through
    // a single row into the reduction. CMYK is converted to RGB at the very end.
    kw::Result<Decoded> decodeDirectory(tdir_t dir, const DecodeRequest& request) {
        auto layoutResult = layoutOf(dir);
        if (!layoutResult) return layoutResult.take_error();
        const Layout l = *layoutResult;
        // Checked before any pixel memory is allocated, since width and height are just numbers
        // from the file.
        if (auto status = checkPixelLimit(l.width, l.height, request.maxPixels); !status)
            return status.take_error();
        if (l.rgbaFallback) return decodeRgba(l, request);

        const bool isFloat = l.sampleFormat == SAMPLEFORMAT_IEEEFP;
        const bool cmyk = l.photometric == PHOTOMETRIC_SEPARATED;
        QImage::Format format;
        // CMYK comes first because its fourth byte is black ink, not alpha; the format is only a
        // container for four bytes per pixel.
        if (cmyk) format = QImage::Format_RGBA8888;  // CMYK bytes, converted afterwards
        else if (isFloat) format = request.floats == FloatPolicy::Allow ? QImage::Format_RGBA32FPx4 : QImage::Format_RGBA64;
        else if (l.bits > 8 || (l.photometric == PHOTOMETRIC_PALETTE)) format = QImage::Format_RGBA64;
        else format = l.associated ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888;
        // Colour map entries have 16 bits, but palettes with indices up to 8 bits are delivered in
        // 8 bits per channel; larger ones keep the 16-bit format chosen above.
        if (l.photometric == PHOTOMETRIC_PALETTE && l.bits <= 8) format = QImage::Format_RGBA8888;

        // A reduced read keeps one full-width row and the reduced image; each row is folded
        // into its block of the reduced image as soon as it is read.
        const QSize fullSize(static_cast<int>(l.width), static_cast<int>(l.height));
        const QSize reducedSize = request.reduceWhileReading && request.minLongSide > 0
                                      ? fitWithin(fullSize, request.minLongSide)
                                      : fullSize;
        // The box average handles only 8- and 16-bit rows, so a float result is read at full size
        // even when a reduction was requested.
        const bool reducing = reducedSize != fullSize && format != QImage::Format_RGBA32FPx4;
        auto imageResult = reducing ? allocateImage(static_cast<int>(l.width), 1, format, request.maxPixels)
                                    : allocateImage(static_cast<int>(l.width), static_cast<int>(l.height), format,
                                                    request.maxPixels);
        if (!imageResult) return imageResult.take_error();
        QImage image = std::move(*imageResult);
        // In a full-size read, rows that never arrive stay transparent.
        image.fill(Qt::transparent);
        BoxReduction reduction;
        if (reducing) {
            auto reducedImage = allocateImage(reducedSize.width(), reducedSize.height(),
                                              cmyk ? QImage::Format_RGBA8888 : QImage::Format_RGBA8888_Premultiplied,
                                              request.maxPixels);
            if (!reducedImage) return reducedImage.take_error();
            // 16-bit rows come straight even from associated alpha; 8-bit ones keep it.
            reduction.start(std::move(*reducedImage), fullSize, format,
                            !cmyk && (format == QImage::Format_RGBA64 || !l.associated));
        }
        // While reducing, the image has a single row that each source row overwrites, so it must
        // be folded into the reduction before the next one is read.
        auto lineOf = [&](std::uint32_t y) { return image.scanLine(reducing ? 0 : static_cast<int>(y)); };
        const bool separate = l.planar == PLANARCONFIG_SEPARATE;
        const bool palette = l.photometric == PHOTOMETRIC_PALETTE;
        const bool minIsWhite = l.photometric == PHOTOMETRIC_MINISWHITE;
        const std::uint32_t paletteSize = palette ? (1u << l.bits) : 0;

        // Interleaved 8- and 16-bit RGB(A) with straight alpha, the usual export layouts, are
        // copied without the per-sample path below.
        const bool plainRgb = !separate && !palette && !cmyk && !isFloat && l.photometric == PHOTOMETRIC_RGB &&
                              l.sampleFormat == SAMPLEFORMAT_UINT && !l.associated && (l.bits == 8 || l.bits == 16) &&
                              ((l.spp == 3 && l.alphaIndex < 0) || (l.spp == 4 && l.alphaIndex == 3));
        auto fastSink = [&](std::uint32_t y, const unsigned char* const* planes) {
            uchar* line = lineOf(y);
            const unsigned char* s = planes[0];
            if (l.bits == 8) {
                if (l.spp == 4) {
                    std::memcpy(line, s, static_cast<std::size_t>(l.width) * 4);
                } else {
                    for (std::uint32_t x = 0; x < l.width; ++x, s += 3, line += 4) {
                        line[0] = s[0];
                        line[1] = s[1];
                        line[2] = s[2];
                        line[3] = 255;
                    }
                }
            } else if (l.spp == 4) {
                std::memcpy(line, s, static_cast<std::size_t>(l.width) * 8);
            } else {
                const auto* s16 = reinterpret_cast<const std::uint16_t*>(s);
                auto* d16 = reinterpret_cast<std::uint16_t*>(line);
                for (std::uint32_t x = 0; x < l.width; ++x, s16 += 3, d16 += 4) {
                    // Six bytes are the three 16-bit colour samples; the fourth channel is then
                    // set to opaque.
                    std::memcpy(d16, s16, 6);
                    d16[3] = 65535;
                }
            }
        };
        auto sink = [&](std::uint32_t y, const unsigned char* const* planes) {
            // Locates sample s of pixel x as a row pointer and a sample index. In separate planes
            // that is plane s at index x; in contiguous data with 4 samples per pixel, sample 3 of
            // pixel 10 is at index 43.
            auto sampleIndex = [&](std::uint32_t x, int s) -> std::pair<const unsigned char*, std::size_t> {
                if (separate) return {planes[s], x};
                return {planes[0], static_cast<std::size_t>(x) * l.spp + static_cast<std::size_t>(s)};
            };
            uchar* line = lineOf(y);
            for (std::uint32_t x = 0; x < l.width; ++x) {
                if (isFloat) {
                    float c[4] = {0, 0, 0, 1};
                    for (int s = 0; s < l.colours; ++s) {
                        auto [row, i] = sampleIndex(x, s);
                        c[s] = rawFloat(l, row, i);
                    }
                    if (l.colours == 1) c[1] = c[2] = (minIsWhite ? (c[0] = 1.0f - c[0]) : c[0]);
                    if (l.alphaIndex >= 0) {
                        auto [row, i] = sampleIndex(x, l.alphaIndex);
                        c[3] = rawFloat(l, row, i);
                        // Both float targets hold straight alpha, so associated colour is divided
                        // by it. At zero alpha there is nothing to recover, and the colour is left
                        // as it is.
                        if (l.associated && c[3] > 0)
                            for (int k = 0; k < 3; ++k) c[k] /= c[3];
                    }
                    if (format == QImage::Format_RGBA32FPx4) {
                        std::memcpy(line + x * 16, c, 16);
                    } else {
                        auto* d = reinterpret_cast<std::uint16_t*>(line) + x * 4;
                        for (int k = 0; k < 4; ++k) {
                            float v = c[k];
                            // Written as a negated test so that NaN, which fails every comparison,
                            // also becomes 0 and never reaches lround.
                            if (!(v >= 0.0f)) v = 0.0f;
                            if (v > 1.0f) v = 1.0f;
                            d[k] = static_cast<std::uint16_t>(std::lround(v * 65535.0f));
                        }
                    }
                    continue;
                }
                std::uint16_t c[4] = {0, 0, 0, 65535};
                if (palette) {
                    auto [row, i] = sampleIndex(x, 0);
                    // The index is used raw, without scaling to 16 bits, since it is a position in
                    // the table and not an intensity.
                    const std::uint32_t index = rawInteger(l, row, i);
                    if (index < paletteSize)
                        for (int k = 0; k < 3; ++k) c[k] = l.colormap[k][index];
                } else if (cmyk) {
                    for (int s = 0; s < 4; ++s) {
                        auto [row, i] = sampleIndex(x, s);
                        c[s] = normalised(l, rawInteger(l, row, i));
                    }
                    uchar* d = line + x * 4;
                    // Taking the high byte restores 8-bit samples exactly, because v * 257 is v in
                    // both bytes. Extra samples after the four inks are not read.
                    for (int k = 0; k < 4; ++k) d[k] = static_cast<uchar>(c[k] >> 8);
                    continue;
                } else {
                    for (int s = 0; s < l.colours; ++s) {
                        auto [row, i] = sampleIndex(x, s);
                        c[s] = normalised(l, rawInteger(l, row, i));
                    }
                    if (l.colours == 1) {
                        if (minIsWhite) c[0] = static_cast<std::uint16_t>(65535 - c[0]);
                        c[1] = c[2] = c[0];
                    }
                }
                if (l.alphaIndex >= 0) {
                    auto [row, i] = sampleIndex(x, l.alphaIndex);
                    c[3] = normalised(l, rawInteger(l, row, i));
                }
                if (format == QImage::Format_RGBA64) {
                    // RGBA64 holds straight alpha, so associated colour is divided out: colour
                    // 16384 at alpha 32768 becomes 32767. The product is at most 65535 * 65535,
                    // which still fits in 32 unsigned bits, and the minimum catches colour stored
                    // larger than its alpha.
                    if (l.associated) {
                        for (int k = 0; k < 3; ++k)
                            c[k] = c[3] ? static_cast<std::uint16_t>(std::min<std::uint32_t>(65535, c[k] * 65535u / c[3])) : 0;
                    }
                    std::memcpy(line + x * 8, c, 8);
                } else {
                    uchar* d = line + x * 4;
                    for (int k = 0; k < 4; ++k) d[k] = static_cast<uchar>(c[k] >> 8);
                    // A premultiplied pixel must not have colour above its alpha; files can break
                    // that rule, so the colour is clamped.
                    if (l.associated)
                        for (int k = 0; k < 3; ++k) d[k] = std::min(d[k], d[3]);
                }
            }
        };
        bool failed = false, cancelled = false;
        std::uint32_t rows = 0;
        if (reducing) {
            auto fold = [&](std::uint32_t y) { reduction.addRow(image.constScanLine(0), static_cast<int>(y)); };
            rows = plainRgb ? readRows(l, request, failed, cancelled,
                                       [&](std::uint32_t y, const unsigned char* const* p) { fastSink(y, p); fold(y); })
                            : readRows(l, request, failed, cancelled,
                                       [&](std::uint32_t y, const unsigned char* const* p) { sink(y, p); fold(y); });
            image = reduction.finish();
            if (image.isNull()) return imageError(ImageError::TooLarge, "out of memory");
        } else {
            rows = plainRgb ? readRows(l, request, failed, cancelled, fastSink)
                            : readRows(l, request, failed, cancelled, sink);
        }
        // Tested before failure, so a cancelled read returns no partial image, whatever the
        // strictness.
        if (cancelled) return imageError(ImageError::Cancelled);
        Decoded out;
        if (failed) {
            // Without a single row there is nothing to show, so this is an error even in lenient
            // mode. With some rows read, strict requests fail as truncated, while others get the
            // partial image marked as such.
            if (rows == 0) return imageError(ImageError::Corrupt, client_.lastError);
            if (request.strictness == Strictness::Strict) return imageError(ImageError::Truncated, client_.lastError);
            out.completeness = Completeness::Truncated;
        }
        if (cmyk) {
            // The embedded profile describes ink values and is used up in this conversion. The
            // pixels are RGB afterwards, so the result carries an sRGB profile instead.
            auto rgb = cmykToRgba(image, false, l.icc);
            if (!rgb) return rgb.take_error();
            image = std::move(*rgb);
            out.icc = iccProfile(ColourSpace::SRGB);
        }
        out.pixels = std::move(image);
        return out;
    }

    // Layouts outside the scanline path (YCbCr without JPEG, Lab, LogLuv, odd depths): libtiff
    // converts them to 8-bit RGBA itself.
    kw::Result<Decoded> decodeRgba(const Layout& l, const DecodeRequest& request) {
        TIFF* t = tiff_.get();
        char message[1024] = {};
        // Asks libtiff whether it can convert this layout at all before a full-size image is
        // allocated; the reason for a refusal lands in message.
        if (!TIFFRGBAImageOK(t, message)) return imageError(ImageError::Unsupported, message);
        auto imageResult = allocateImage(static_cast<int>(l.width), static_cast<int>(l.height),
                                         QImage::Format_RGBA8888, request.maxPixels);
        if (!imageResult) return imageResult.take_error();
        QImage image = std::move(*imageResult);
        image.fill(Qt::transparent);
        TIFFRGBAImage rgba;
        if (!TIFFRGBAImageBegin(&rgba, t, 0, message)) return imageError(ImageError::Unsupported, message);
        // Keep the stored row order: the caller applies the orientation tag.
        rgba.req_orientation = (l.orientation >= 1 && l.orientation <= 4) ? static_cast<std::uint16_t>(l.orientation)
                                                                         : ORIENTATION_TOPLEFT;
        // libtiff writes one packed 32-bit pixel after another with no gap between rows. That fits
        // here because a row of four-byte pixels already meets Qt's four-byte row alignment and
        // gets no padding.
        const int ok = TIFFRGBAImageGet(&rgba, reinterpret_cast<std::uint32_t*>(image.bits()), l.width, l.height);
        // Frees what TIFFRGBAImageBegin set up, so it has to run before either of the exits below.
        TIFFRGBAImageEnd(&rgba);
        Decoded out;
        if (!ok) {
            if (request.strictness == Strictness::Strict) return imageError(ImageError::Truncated, client_.lastError);
            out.completeness = Completeness::Truncated;
        }
        out.pixels = std::move(image);
        // The pixels are no longer Lab after libtiff's conversion, so they are labelled with an
        // sRGB profile.
        if (l.photometric == PHOTOMETRIC_CIELAB || l.photometric == PHOTOMETRIC_ICCLAB)
            out.icc = iccProfile(ColourSpace::SRGB);
        return out;
    }

    // Shared ownership keeps the input alive for the raw pointer held in client_.
    std::shared_ptr<Input> input_;
    Client client_;
    // Declared after input_ and client_ so that it is destroyed first: TIFFClose may still call
    // back into both.
    std::unique_ptr<TIFF, TiffCloser> tiff_;
    // Directory number of each page. If directory 1 of three is a reduced copy, this holds 0 and
    // 2, and page index 1 opens directory 2.
    std::vector<tdir_t> pages_;
    std::vector<tdir_t> thumbs_;
};

}  // namespace

// Returns a decoder even when libtiff cannot open the input; such a decoder reports a count of 0.
std::unique_ptr<Decoder> makeTiffDecoder(std::shared_ptr<Input> input) {
    return std::make_unique<TiffDecoder>(std::move(input));
}

}  // namespace kw::imaging::detail
