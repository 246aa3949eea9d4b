// JPEG through TurboJPEG 2: header facts from our own bounded marker walk, pixels by
// tjDecompress2 with DCT scaling for reduced decodes; photos stored sideways or upside
// down are decoded by strips through libjpeg (the library under TurboJPEG) and turned
// into place as they come.

#include "platform/imaging/Colour.h"
#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/Orientation.h"
#include "platform/imaging/parallel.h"
#include "platform/imaging/colour_internal.h"
#include "platform/imaging/decoder.h"

#include "core/jpeg_markers.h"

#include <turbojpeg.h>

#include <cstdio>  // before jpeglib.h, which uses FILE

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

namespace kw::imaging::detail {
namespace {

namespace p = kw::imaging::property;

struct JpegHeader {
    int width = 0;
    int height = 0;
    int components = 0;
    int precision = 0;
    bool progressive = false;
    bool lossless = false;
    bool jfif = false;
    int jfifMajor = 0, jfifMinor = 0, densityUnit = 0, xDensity = 0, yDensity = 0;
    bool adobe = false;
    int adobeTransform = -1;
    QByteArray icc;
    bool reachedScan = false;  // the walk got to the first scan (or the end of the image)
};

// Walks the markers up to the first scan. Every length is checked against the buffer
// before it is used; a damaged walk keeps what it found so far.
JpegHeader parseHeader(const QByteArray& bytes) {
    JpegHeader h;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const std::size_t n = static_cast<std::size_t>(bytes.size());
    std::map<int, QByteArray> iccChunks;
    int iccCount = 0;
    std::size_t pos = 2;
    while (pos + 4 <= n) {
        // Like libjpeg, step over stray bytes between segments (a miscounted length): this
        // walk answers for what the decoder below will show.
        jpeg_markers::MemoryCursor cursor{b, n, pos};
        const auto code = jpeg_markers::read_marker(cursor, jpeg_markers::StrayBytes::Skip);
        if (!code) break;
        pos = cursor.at;
        const unsigned marker = *code;
        if (jpeg_markers::has_no_length(*code)) continue;
        if (marker == 0xD9 || marker == 0xDA) {
            h.reachedScan = true;
            break;
        }
        if (pos + 2 > n) break;
        const std::size_t length = be16(b + pos);
        if (length < 2 || pos + length > n) break;
        const unsigned char* payload = b + pos + 2;
        const std::size_t size = length - 2;
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                         marker != 0xCC;
        if (sof && size >= 6 && h.width == 0) {
            h.precision = payload[0];
            h.height = be16(payload + 1);
            h.width = be16(payload + 3);
            h.components = payload[5];
            h.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            h.lossless = marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF;
        } else if (marker == 0xE0 && size >= 14 && std::memcmp(payload, "JFIF\0", 5) == 0) {
            h.jfif = true;
            h.jfifMajor = payload[5];
            h.jfifMinor = payload[6];
            h.densityUnit = payload[7];
            h.xDensity = be16(payload + 8);
            h.yDensity = be16(payload + 10);
        } else if (marker == 0xE2 && size >= 14 && std::memcmp(payload, "ICC_PROFILE\0", 12) == 0) {
            const int seq = payload[12];
            const int count = payload[13];
            if (seq >= 1 && count >= 1 && (iccCount == 0 || iccCount == count)) {
                iccCount = count;
                iccChunks[seq] = QByteArray(reinterpret_cast<const char*>(payload + 14),
                                            static_cast<qsizetype>(size - 14));
            }
        } else if (marker == 0xEE && size >= 12 && std::memcmp(payload, "Adobe", 5) == 0) {
            h.adobe = true;
            h.adobeTransform = payload[11];
        }
        pos += length;
    }
    // A profile counts only when every chunk 1..count is there.
    if (iccCount > 0 && static_cast<int>(iccChunks.size()) == iccCount &&
        iccChunks.begin()->first == 1 && iccChunks.rbegin()->first == iccCount) {
        for (auto& [seq, chunk] : iccChunks) h.icc += chunk;
    }
    return h;
}

struct TjHandle {
    tjhandle handle = tjInitDecompress();
    ~TjHandle() {
        if (handle) tjDestroy(handle);
    }
};

// "Premature end of JPEG file" (the bytes ran out) and "Corrupt JPEG data: premature end of
// data segment" (a marker came before the scan's data was complete, as in a file whose
// frame header claims more rows than it holds): either way rows are missing.
bool isTruncationWarning(const char* text) {
    const std::string_view t(text ? text : "");
    return t.find("Premature end") != std::string_view::npos || t.find("premature end") != std::string_view::npos;
}

// ---- Decoding straight into the upright bitmap ------------------------------------------
//
// Decoded whole and then turned, a photo stored sideways needs a second full-size bitmap
// (fresh memory the kernel zeroes, in a new process) and a pass over both. Instead libjpeg,
// set up as TurboJPEG sets it up so that the pixels are the same, hands over strips of
// rows, and each strip is turned into place on a pool thread while the next one decodes.
// Any warning or error gives up and the caller decodes the usual way, which answers for
// damaged files as it always has.

constexpr int kStripRows = 64;
constexpr int kStrips = 3;  // one being decoded while the others are turned
// TurboJPEG's bound on progressive scans (TJFLAG_LIMITSCANS), so that a crafted file cannot
// keep the decoder busy for minutes before we give up on it.
constexpr int kMaxScans = 500;

struct StripErrors {
    jpeg_error_mgr manager;  // first: libjpeg hands its address back as the whole
    std::jmp_buf jump;
    bool warned = false;
};

[[noreturn]] void give_up(j_common_ptr info) { std::longjmp(reinterpret_cast<StripErrors*>(info->err)->jump, 1); }

void note_message(j_common_ptr info, int level) {
    if (level < 0) reinterpret_cast<StripErrors*>(info->err)->warned = true;
}

void limit_scans(j_common_ptr info) {
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans)
        give_up(info);
}

// Strips of decoded rows; each is turned into `upright` on a pool thread while the next
// decodes, and its buffer is used again once that is done.
class UprightStrips {
public:
    UprightStrips(QImage& upright, int width, int height, int orientation)
        : upright_(upright), height_(height), orientation_(orientation) {
        for (auto& slot : slots_) slot.rows = newImage(width, kStripRows, QImage::Format_RGBA8888);
    }
    // The turns write into `upright` and read the buffers: all are done before either goes.
    ~UprightStrips() {
        for (auto& slot : slots_) slot.turn.reset();
    }

    bool ok() const {
        return std::all_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.rows.isNull(); });
    }

    // Row pointers for the next strip, once its buffer's earlier turn is done.
    JSAMPARRAY next() {
        Slot& slot = slots_[current_];
        slot.turn.reset();
        for (int r = 0; r < kStripRows; ++r) pointers_[r] = slot.rows.scanLine(r);
        return pointers_.data();
    }

    // Starts turning the `count` rows just decoded, source rows from `first` on.
    void hand(int first, int count) {
        Slot& slot = slots_[current_];
        slot.turn.emplace([this, &slot, first, count] {
            const QImage strip(slot.rows.constBits(), slot.rows.width(), count, slot.rows.bytesPerLine(),
                               slot.rows.format());
            orientStripInto(strip, first, height_, upright_, orientation_);
        });
        current_ = (current_ + 1) % kStrips;
    }

private:
    struct Slot {
        QImage rows;
        std::optional<PoolTask> turn;
    };
    QImage& upright_;
    const int height_;
    const int orientation_;
    std::array<Slot, kStrips> slots_;
    std::array<JSAMPROW, kStripRows> pointers_{};
    int current_ = 0;
};

// The libjpeg part, which may jump back to its start from any call into the library: it
// holds nothing that needs destroying, and reads nothing after a jump.
bool read_strips(jpeg_decompress_struct* info, StripErrors* errors, jpeg_progress_mgr* limit, const unsigned char* data,
                 unsigned long size, int denom, int width, int height, UprightStrips* strips) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_decompress(info);  // clears everything but the error manager
    info->progress = limit;
    jpeg_mem_src(info, data, size);
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) return false;
    info->out_color_space = JCS_EXT_RGBA;
    info->scale_num = 1;
    info->scale_denom = static_cast<unsigned int>(denom);
    if (denom > 1) {  // TJFLAG_FASTUPSAMPLE | TJFLAG_FASTDCT, as the usual decode uses
        info->do_fancy_upsampling = FALSE;
        info->dct_method = JDCT_IFAST;
    }
    jpeg_start_decompress(info);
    if (errors->warned || int(info->output_width) != width || int(info->output_height) != height ||
        info->output_components != 4)
        return false;
    while (info->output_scanline < info->output_height) {
        const int first = static_cast<int>(info->output_scanline);
        const int count = std::min(kStripRows, height - first);
        JSAMPARRAY rows = strips->next();
        for (int got = 0; got < count;) {
            const JDIMENSION read = jpeg_read_scanlines(info, rows + got, static_cast<JDIMENSION>(count - got));
            if (read == 0) return false;
            got += static_cast<int>(read);
        }
        if (errors->warned) return false;
        strips->hand(first, count);
    }
    jpeg_finish_decompress(info);
    return !errors->warned;
}

// Decodes a `width` x `height` (after scaling) JPEG into `upright`, its upright size for
// `orientation`; false, with `upright` to be thrown away, on any warning or error.
bool decode_upright(const unsigned char* data, unsigned long size, int denom, int width, int height,
                    int orientation, QImage& upright) {
    UprightStrips strips(upright, width, height, orientation);
    if (!strips.ok()) return false;
    jpeg_decompress_struct info{};
    StripErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = give_up;
    errors.manager.emit_message = note_message;
    jpeg_progress_mgr limit{};
    limit.progress_monitor = limit_scans;
    const bool decoded = read_strips(&info, &errors, &limit, data, size, denom, width, height, &strips);
    jpeg_destroy_decompress(&info);
    return decoded;
}

class JpegDecoder final : public Decoder {
public:
    explicit JpegDecoder(std::shared_ptr<Input> input) : input_(std::move(input)) {}

    int count() override { return 1; }

    kw::Result<ImageInfo> info(int) override {
        auto header = this->header();
        if (!header) return header.take_error();
        ImageInfo info;
        info.width = header->width;
        info.height = header->height;
        info.depth = header->precision;
        info.colorModel = header->components == 1 ? "Gray" : header->components == 4 ? "CMYK" : "RGB";
        return info;
    }

    QByteArray icc(int) override {
        auto header = this->header();
        return header ? header->icc : QByteArray();
    }

    void addProperties(int, nlohmann::json& props) override {
        auto header = this->header();
        if (!header) return;
        nlohmann::json jfif = nlohmann::json::object();
        if (header->jfif) {
            jfif[p::jfif::Version] = {header->jfifMajor, header->jfifMinor / 10 % 10, header->jfifMinor % 10};
            jfif[p::jfif::DensityUnit] = header->densityUnit;
            jfif[p::jfif::XDensity] = header->xDensity;
            jfif[p::jfif::YDensity] = header->yDensity;
            if (!props.contains(p::DPIWidth) && header->densityUnit == 1) {
                props[p::DPIWidth] = header->xDensity;
                props[p::DPIHeight] = header->yDensity;
            }
        }
        jfif[p::jfif::IsProgressive] = header->progressive;
        props[p::JFIFDictionary] = std::move(jfif);
    }

    kw::Result<Decoded> decode(int, const DecodeRequest& request) override {
        auto bytes = input_->all();
        if (!bytes) return bytes.take_error();
        auto header = this->header();
        if (!header) return header.take_error();
        if (header->precision != 8 || header->lossless)
            return imageError(ImageError::Unsupported, "JPEG with " + std::to_string(header->precision) + "-bit samples");
        if (auto status = checkPixelLimit(header->width, header->height, request.maxPixels); !status)
            return status.take_error();

        TjHandle tj;
        if (!tj.handle) return imageError(ImageError::TooLarge, "out of memory");
        auto* data = reinterpret_cast<const unsigned char*>(bytes->constData());
        const unsigned long size = static_cast<unsigned long>(bytes->size());
        int width = 0, height = 0, subsamp = 0, colorspace = 0;
        // A warning (stray bytes between segments, as some cameras write after their Exif)
        // still answers -1; the header is good as long as it gave a size.
        if (tjDecompressHeader3(tj.handle, data, size, &width, &height, &subsamp, &colorspace) != 0 &&
            !(tjGetErrorCode(tj.handle) == TJERR_WARNING && width > 0 && height > 0))
            return imageError(ImageError::Corrupt, tjGetErrorStr2(tj.handle));
        if (auto status = checkPixelLimit(width, height, request.maxPixels); !status)
            return status.take_error();

        // The smallest of 1/8, 1/4, 1/2 that keeps the long side at or above the request.
        tjscalingfactor scale{1, 1};
        if (request.minLongSide > 0) {
            const int longSide = std::max(width, height);
            for (int denom : {8, 4, 2}) {
                if ((longSide + denom - 1) / denom >= request.minLongSide) {
                    scale = {1, denom};
                    break;
                }
            }
        }
        const int outW = TJSCALED(width, scale);
        const int outH = TJSCALED(height, scale);
        int flags = TJFLAG_LIMITSCANS;
        if (scale.denom > 1) flags |= TJFLAG_FASTUPSAMPLE | TJFLAG_FASTDCT;

        const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
        Decoded out;
        int rc = 0;
        bool stoppedEarly = false;
        if (!cmyk && request.orientation >= 2 && request.orientation <= 8) {
            const QSize uprightSize = orientedSize(QSize(outW, outH), request.orientation);
            if (auto upright = allocateImage(uprightSize.width(), uprightSize.height(), QImage::Format_RGBA8888,
                                             request.maxPixels);
                upright && decode_upright(data, size, scale.denom, outW, outH, request.orientation, *upright)) {
                out.pixels = std::move(*upright);
                out.oriented = true;
                return out;
            }
        }
        if (!cmyk) {
            auto image = allocateImage(outW, outH, QImage::Format_RGBA8888, request.maxPixels);
            if (!image) return image.take_error();
            // TurboJPEG writes whole rows from the top down and alpha 255 in every pixel, so
            // the bitmap is not cleared first (that would touch every page of a fresh
            // allocation twice): a transparent first pixel in the last row tells afterwards
            // whether the decode reached it. Even a cut file gets every row (libjpeg pads it
            // out); only an error after a warning, which TurboJPEG reports as a warning too,
            // stops short.
            uchar* lastRow = image->scanLine(outH - 1);
            std::memset(lastRow, 0, 4);
            const auto decodeInto = [&](QImage& target) {
                return tjDecompress2(tj.handle, data, size, target.bits(), outW,
                                     static_cast<int>(target.bytesPerLine()), outH, TJPF_RGBA, flags);
            };
            rc = decodeInto(*image);
            stoppedEarly = lastRow[3] != 255;
            if (stoppedEarly && rc != 0 && tjGetErrorCode(tj.handle) == TJERR_WARNING &&
                request.strictness == Strictness::Lenient) {
                // Rows the decode never reached must not show old memory: decode again into
                // black, which leaves exactly those rows opaque black.
                image->fill(Qt::black);
                rc = decodeInto(*image);
            }
            out.pixels = std::move(*image);
        } else {
            auto plane = allocateImage(outW, outH, QImage::Format_RGBA8888, request.maxPixels);
            if (!plane) return plane.take_error();
            // CMYK output has no byte that the decoder never writes, so rows a damaged
            // stream never reaches are cleared beforehand.
            plane->fill(0);
            rc = tjDecompress2(tj.handle, data, size, plane->bits(), outW,
                               static_cast<int>(plane->bytesPerLine()), outH, TJPF_CMYK, flags);
            // Adobe writes CMYK JPEGs inverted; libjpeg hands the stored values through.
            const bool inverted = header->adobe;
            auto rgb = cmykToRgba(*plane, inverted, header->icc);
            if (!rgb) return rgb.take_error();
            out.pixels = std::move(*rgb);
            out.icc = iccProfile(ColourSpace::SRGB);
        }
        if (rc != 0) {
            const char* text = tjGetErrorStr2(tj.handle);
            if (tjGetErrorCode(tj.handle) != TJERR_WARNING)
                return imageError(ImageError::Corrupt, text ? text : "");
            if (isTruncationWarning(text) || stoppedEarly) {
                if (request.strictness == Strictness::Strict)
                    return stoppedEarly && !isTruncationWarning(text)
                               ? imageError(ImageError::Corrupt, text ? text : "")
                               : imageError(ImageError::Truncated);
                out.completeness = Completeness::Truncated;
            }
            // Other warnings (extraneous bytes before a marker) leave a complete image.
        } else if (stoppedEarly) {
            return imageError(ImageError::Corrupt, "rows missing");
        }
        return out;
    }

private:
    kw::Result<JpegHeader> header() {
        if (header_) return *header_;
        // Frame headers sit within the first segments (Exif, maker notes and profiles rarely
        // pass 64 KiB); more of the file is read only when they do not.
        JpegHeader h;
        for (std::size_t length : {std::size_t(64) << 10, std::size_t(1) << 20}) {
            h = parseHeader(input_->headView(length));
            if (h.reachedScan || input_->size() <= length) break;
        }
        if (!h.reachedScan && input_->size() > (std::size_t(1) << 20)) {
            auto bytes = input_->all();
            if (!bytes) return bytes.take_error();
            h = parseHeader(*bytes);
        }
        if (h.width == 0 || h.height == 0) return imageError(ImageError::Corrupt, "no frame header");
        header_ = h;
        return h;
    }

    std::shared_ptr<Input> input_;
    std::optional<JpegHeader> header_;
};

}  // namespace

std::unique_ptr<Decoder> makeJpegDecoder(std::shared_ptr<Input> input) {
    return std::make_unique<JpegDecoder>(std::move(input));
}

}  // namespace kw::imaging::detail
