// Camera RAWs: header facts, development and embedded previews through LibRaw; metadata
// comes from exiv2 like every other format.

#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/decoder.h"
#include "platform/imaging/raw_internal.h"

namespace kw::imaging::detail {
namespace {

namespace p = kw::imaging::property;

// Serves one RAW input through the three LibRaw helpers, which all read from the same rawInput_.
// Header facts are kept in info_ after the first successful read, so decode() can consult them to
// choose a scale without parsing the header again.
class RawDecoder final : public Decoder {
public:
    // Fills only one side of rawInput_: bytes for an in-memory input, the path otherwise.
    explicit RawDecoder(std::shared_ptr<Input> input) : input_(std::move(input)) {
        if (input_->inMemory()) {
            auto bytes = input_->all();
            if (bytes) rawInput_.bytes = *bytes;
        } else {
            rawInput_.path = input_->path();
        }
    }

    int count() override { return 1; }

    kw::Result<ImageInfo> info(int) override {
        // Only a success is kept. A failed read returns its error and leaves info_ empty, so the
        // next call tries again.
        if (!info_) {
            auto raw = readRawInfoInput(rawInput_);
            if (!raw) return raw.take_error();
            ImageInfo info;
            info.width = raw->width;
            info.height = raw->height;
            info.depth = 16;
            info.orientation = raw->orientation;
            info.colorModel = "RGB";
            info_ = info;
        }
        return *info_;
    }

    // The profile of developed pixels travels in Decoded::icc from decode() instead.
    QByteArray icc(int) override { return {}; }

    // Works on what props already holds, so the Exif dictionary has to be added before this call
    // for the fallback to find it.
    void addProperties(int, nlohmann::json& props) override {
        // Bodies LibRaw cannot open still report the size their Exif states.
        if (props.contains(p::PixelWidth)) return;
        auto exif = props.find(p::ExifDictionary);
        if (exif == props.end()) return;
        auto w = exif->find(p::exif::PixelXDimension), h = exif->find(p::exif::PixelYDimension);
        // Both sides must be positive integers; otherwise neither is written, so props never gains
        // a width without a height here.
        if (w != exif->end() && h != exif->end() && w->is_number_integer() && h->is_number_integer() &&
            w->get<long long>() > 0 && h->get<long long>() > 0) {
            props[p::PixelWidth] = *w;
            props[p::PixelHeight] = *h;
        }
    }

    kw::Result<Decoded> decode(int, const DecodeRequest& request) override {
        RawDevelopOptions options;
        options.output = ColourSpace::SRGB;
        options.depth = RawDepth::Sixteen;
        options.maxPixels = request.maxPixels;
        options.cancelled = request.cancelled;
        // Half scale is used only if it still covers the requested long side. For a 6000x4000 RAW,
        // a request of 2000 passes (6000 / 2 = 3000), while 3500 keeps the default scale, as does
        // a failed header read.
        if (request.minLongSide > 0) {
            if (auto facts = info(0); facts && std::max(facts->width, facts->height) / 2 >= request.minLongSide)
                options.scale = RawScale::Half;
        }
        auto image = developRawInput(rawInput_, options);
        if (!image) return image.take_error();
        Decoded out;
        out.pixels = std::move(image->pixels);
        out.icc = image->icc;
        return out;
    }

    kw::Result<Decoded> storedThumbnail(int, const DecodeRequest& request) override {
        auto thumb = readRawThumbnail(rawInput_, request.maxPixels);
        if (!thumb) return thumb.take_error();
        // A bitmap preview is already pixels and skips the JPEG decoder.
        if (!thumb->bitmap.isNull()) return Decoded{thumb->bitmap, Completeness::Complete, {}};
        auto jpeg = makeJpegDecoder(Input::fromBytes(thumb->jpeg));
        DecodeRequest jpegRequest = request;
        auto decoded = jpeg->decode(0, jpegRequest);
        if (!decoded) return imageError(ImageError::NoThumbnail);
        // The decoder's own profile fills in only when the decoded result carries none.
        if (decoded->icc.isEmpty()) decoded->icc = jpeg->icc(0);
        return decoded;
    }

    kw::Result<QByteArray> rawPreview() override {
        auto thumb = readRawThumbnail(rawInput_, kDefaultMaxPixels);
        if (!thumb) return thumb.take_error();
        // Callers get undecoded JPEG bytes, so a bitmap-only preview counts as no thumbnail here,
        // unlike in storedThumbnail().
        if (thumb->jpeg.isEmpty()) return imageError(ImageError::NoThumbnail);
        return thumb->jpeg;
    }

private:
    std::shared_ptr<Input> input_;
    RawInput rawInput_;
    std::optional<ImageInfo> info_;
};

}  // namespace

std::unique_ptr<Decoder> makeRawDecoder(std::shared_ptr<Input> input) {
    return std::make_unique<RawDecoder>(std::move(input));
}

}  // namespace kw::imaging::detail
