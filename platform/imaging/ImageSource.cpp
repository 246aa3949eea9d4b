/*
 * Opens an image from a path or from bytes, detects its format and hands the work to one decoder
 * per source, which shares the Input with the metadata readers. Decoding and thumbnailing then run
 * the same tail: check cancellation and completeness, turn the pixels, attach the ICC profile,
 * convert to the wanted colour space. Thumbnails take their orientation from the property
 * dictionary, whereas a plain decode takes it from the caller's options. The image count, the
 * first image's metadata and each dictionary are computed on first use and cached without a lock,
 * so one source must not be used by two threads at once.
 */
#include "platform/imaging/ImageSource.h"

#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/Orientation.h"
#include "platform/imaging/Resample.h"
#include "platform/imaging/decoder.h"
#include "platform/imaging/metadata_exiv2.h"

#include <QColorSpace>

#include <map>

namespace kw::imaging {

using detail::Decoder;
using detail::DecodeRequest;
using detail::Input;
namespace p = property;

struct ImageSource::Private {
    std::shared_ptr<Input> input;
    Format format = Format::Jpeg;
    std::unique_ptr<Decoder> decoder;
    std::optional<int> count;
    std::map<int, nlohmann::json> properties;
    std::optional<detail::Metadata> metadata;  // of image 0, read once

    // Reads image 0's metadata once, for both properties() and thumbnail(). When the general
    // reader finds no Exif, the decoder's own Exif block is tried, and its result replaces the
    // first one whole, but only if it does hold Exif; otherwise the first result stays, with
    // whatever else it found.
    const detail::Metadata& metadataOfFirst() {
        if (!metadata) {
            metadata = detail::readMetadata(*input);
            if (!metadata->hasExif) {
                const QByteArray block = decoder->exifBlock(0);
                if (!block.isEmpty()) {
                    detail::Metadata fromBlock = detail::readExifBlock(block);
                    if (fromBlock.hasExif) metadata = std::move(fromBlock);
                }
            }
        }
        return *metadata;
    }
};

namespace {

// A new Format needs its case here: falling out of the switch yields null, and the methods below
// use the decoder without testing it. GIF and BMP share one decoder, which is therefore told the
// format.
std::unique_ptr<Decoder> makeDecoder(Format format, std::shared_ptr<Input> input) {
    switch (format) {
    case Format::Jpeg: return detail::makeJpegDecoder(std::move(input));
    case Format::Png: return detail::makePngDecoder(std::move(input));
    case Format::Tiff: return detail::makeTiffDecoder(std::move(input));
    case Format::Heic:
    case Format::Heif:
    case Format::Avif: return detail::makeHeifDecoder(std::move(input));
    case Format::WebP: return detail::makeWebPDecoder(std::move(input));
    case Format::Jxl: return detail::makeJxlDecoder(std::move(input));
    case Format::Gif:
    case Format::Bmp: return detail::makeQtDecoder(std::move(input), format);
    case Format::Raw: return detail::makeRawDecoder(std::move(input));
    }
    return nullptr;
}

// A profile Qt cannot parse leaves the QImage untagged, but `image.icc` keeps the bytes, and
// convertImage() works from those.
void attachColourSpace(Image& image) {
    if (image.icc.isEmpty()) return;
    QColorSpace space = QColorSpace::fromIccProfile(image.icc);
    if (space.isValid()) image.pixels.setColorSpace(space);
}

// Must run after `image.icc` is set, because convertImage() takes an empty profile to mean sRGB
// and would convert from the wrong source space.
kw::Result<Image> applyColourTarget(Image image, ColourTarget target) {
    switch (target) {
    case ColourTarget::Keep: return image;
    case ColourTarget::SRGB: return convertImage(image, ColourSpace::SRGB);
    case ColourTarget::DisplayP3: return convertImage(image, ColourSpace::DisplayP3);
    }
    return image;
}

// Returns 0 for a missing, non-integer or out-of-range value, which lets properties() tell "the
// file says nothing" from an explicit 1 (upright).
int orientationOf(const nlohmann::json& properties) {
    auto it = properties.find(p::Orientation);
    if (it == properties.end() || !it->is_number_integer()) return 0;
    const long long value = it->get<long long>();
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
}

// Resolution in dots per inch from the TIFF resolution tags (unit 2 inch, 3 centimetre).
void addResolution(nlohmann::json& props) {
    // A resolution that is already present wins, which is why properties() calls this after the
    // decoder has added its own entries.
    if (props.contains(p::DPIWidth)) return;
    auto tiff = props.find(p::TIFFDictionary);
    if (tiff == props.end()) return;
    auto x = tiff->find(p::tiff::XResolution), y = tiff->find(p::tiff::YResolution);
    if (x == tiff->end() || y == tiff->end() || !x->is_number() || !y->is_number()) return;
    // A missing unit counts as inches. With unit 3, 100 dots per centimetre become 254 dpi; any
    // other unit, such as 1 (no absolute unit), gives factor 0 and no DPI keys at all.
    long long unit = 2;
    if (auto u = tiff->find(p::tiff::ResolutionUnit); u != tiff->end() && u->is_number_integer())
        unit = u->get<long long>();
    double factor = unit == 3 ? 2.54 : unit == 2 ? 1.0 : 0.0;
    if (factor == 0.0) return;
    props[p::DPIWidth] = x->get<double>() * factor;
    props[p::DPIHeight] = y->get<double>() * factor;
}

QImage toThumbnailPixels(const QImage& pixels) {
    if (pixels.format() == QImage::Format_RGBA8888_Premultiplied) return pixels;
    return pixels.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

}  // namespace

ImageSource::ImageSource(std::unique_ptr<Private> d) : d(std::move(d)) {}
// The moves and the destructor are defaulted here, where Private is complete, since unique_ptr
// needs the full type to delete it. A moved-from source holds a null `d`, so it may only be
// assigned to or destroyed.
ImageSource::ImageSource(ImageSource&&) noexcept = default;
ImageSource& ImageSource::operator=(ImageSource&&) noexcept = default;
ImageSource::~ImageSource() = default;

kw::Result<ImageSource> ImageSource::fromPath(const std::string& path) {
    auto input = Input::openPath(path);
    if (!input) return input.take_error();
    auto format = detail::detectFormat(**input);
    if (!format) return imageError(ImageError::UnknownFormat);
    auto d = std::make_unique<Private>();
    d->input = std::move(*input);
    d->format = *format;
    // The decoder gets its own shared_ptr to the Input, so `d->input` stays usable for the
    // metadata readers and the type identifiers.
    d->decoder = makeDecoder(*format, d->input);
    return ImageSource(std::move(d));
}

kw::Result<ImageSource> ImageSource::fromBytes(QByteArray bytes) {
    auto input = Input::fromBytes(std::move(bytes));
    auto format = detail::detectFormat(*input);
    if (!format) return imageError(ImageError::UnknownFormat);
    auto d = std::make_unique<Private>();
    d->input = std::move(input);
    d->format = *format;
    d->decoder = makeDecoder(*format, d->input);
    return ImageSource(std::move(d));
}

kw::Result<ImageSource> ImageSource::fromBytes(const std::vector<std::uint8_t>& bytes) {
    // This QByteArray constructor copies the bytes, so the vector may be changed or freed once the
    // call returns.
    return fromBytes(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<qsizetype>(bytes.size())));
}

Format ImageSource::format() const { return d->format; }

std::string ImageSource::typeIdentifier() const { return detail::typeIdentifierOf(d->format, *d->input); }

std::string ImageSource::mimeType() const { return detail::mimeTypeOf(d->format, *d->input); }

int ImageSource::count() {
    // A negative count from the decoder is stored as 0, so the range checks of the other methods
    // then reject every index.
    if (!d->count) d->count = std::max(0, d->decoder->count());
    return *d->count;
}

kw::Result<ImageInfo> ImageSource::info(int index) {
    if (index < 0 || index >= count()) return imageError(ImageError::NoSuchImage);
    return d->decoder->info(index);
}

// The reference points into a std::map node: it survives the caching of further images and a move
// of the source, but not the source's destruction. A bad index gets a shared empty object, which
// is not cached.
const nlohmann::json& ImageSource::properties(int index) {
    static const nlohmann::json kEmpty = nlohmann::json::object();
    if (index < 0 || index >= count()) return kEmpty;
    if (auto it = d->properties.find(index); it != d->properties.end()) return it->second;

    nlohmann::json props = nlohmann::json::object();
    // Metadata first, so the codec's own facts below take precedence where both speak.
    if (index == 0) {
        // Copied, not moved: the cached metadata is still needed for the Exif thumbnail and later
        // calls.
        props = d->metadataOfFirst().properties;
    } else if (const QByteArray block = d->decoder->exifBlock(index); !block.isEmpty()) {
        props = detail::readExifBlock(block).properties;
    }
    // If the header cannot be read, the pixel facts are left out and the metadata gathered so far
    // is still returned.
    auto info = d->decoder->info(index);
    if (info) {
        props[p::PixelWidth] = info->width;
        props[p::PixelHeight] = info->height;
        if (info->depth > 0) props[p::Depth] = info->depth;
        props[p::HasAlpha] = info->hasAlpha;
        if (info->isFloat) props[p::IsFloat] = true;
        if (!info->colorModel.empty()) props[p::ColorModel] = info->colorModel;
        // Read before the key is overwritten below. When the decoder applies orientation, the
        // result is normally 1. The exception is an Exif value that swaps the axes, such as 6,
        // while the decoder's transform makes no turn: the pixels still lie on their side, so 6
        // stays and thumbnail() can act on it.
        const int exifOrientation = orientationOf(props);
        if (d->decoder->appliesOrientation() &&
            !(swapsAxes(exifOrientation) && !d->decoder->transformTurns(index))) {
            // The pixels are delivered upright, so the file's Exif orientation no longer
            // describes them.
            props[p::Orientation] = 1;
            // The TIFF dictionary's copy is changed only if it exists, so that the two entries
            // agree without a new one being invented.
            if (auto tiff = props.find(p::TIFFDictionary);
                tiff != props.end() && tiff->contains(p::tiff::Orientation))
                (*tiff)[p::tiff::Orientation] = 1;
        } else if (exifOrientation == 0 && info->orientation >= 1 && info->orientation <= 8) {
            // The decoder's own orientation is a fallback, used only when Exif gave no valid
            // value.
            props[p::Orientation] = info->orientation;
        }
    }
    const QByteArray icc = d->decoder->icc(index);
    if (!icc.isEmpty()) {
        const std::string name = profileDescription(icc);
        if (!name.empty()) props[p::ProfileName] = name;
    }
    // Runs late so that the decoder can see and override what is already in the dictionary.
    d->decoder->addProperties(index, props);
    addResolution(props);
    return d->properties.emplace(index, std::move(props)).first->second;
}

kw::Result<Image> ImageSource::decode(int index, const DecodeOptions& options) {
    if (index < 0 || index >= count()) return imageError(ImageError::NoSuchImage);
    DecodeRequest request;
    request.strictness = options.strictness;
    request.floats = options.floats;
    request.maxPixels = options.maxPixels;
    request.cancelled = options.cancelled;
    request.minLongSide = options.minLongSide;
    request.orientation = options.orientation;
    if (request.isCancelled()) return imageError(ImageError::Cancelled);
    auto decoded = d->decoder->decode(index, request);
    if (!decoded) return decoded.take_error();
    // Asked again after decoding, so a cancel that arrives late discards finished pixels before
    // any time goes into turning and converting them.
    if (request.isCancelled()) return imageError(ImageError::Cancelled);
    if (decoded->completeness == Completeness::Truncated && options.strictness == Strictness::Strict)
        return imageError(ImageError::Truncated);
    // `oriented` means the decoder has already applied the requested turn, and a second one would
    // undo or distort it. Values 0 and 1, like those above 8, leave the pixels as decoded.
    if (!decoded->oriented && options.orientation >= 2 && options.orientation <= 8) {
        decoded->pixels = orient(decoded->pixels, options.orientation);
        if (decoded->pixels.isNull()) return imageError(ImageError::TooLarge, "out of memory");
    }
    Image image;
    image.pixels = std::move(decoded->pixels);
    image.completeness = decoded->completeness;
    // A profile delivered with the pixels takes precedence over the one the decoder reports for
    // the index, since it describes these very pixels.
    image.icc = decoded->icc.isEmpty() ? d->decoder->icc(index) : decoded->icc;
    if (!image.icc.isEmpty()) image.profileName = profileDescription(image.icc);
    attachColourSpace(image);
    return applyColourTarget(std::move(image), options.colour);
}

// Tries the cheapest source first: the thumbnail stored by the format, then for image 0 the Exif
// thumbnail, then a decode of the image itself. The chosen pixels are shrunk, turned and converted
// in that order, so turning and conversion handle only the small bitmap.
kw::Result<Image> ImageSource::thumbnail(int index, const ThumbnailOptions& options) {
    if (index < 0 || index >= count()) return imageError(ImageError::NoSuchImage);
    DecodeRequest request;
    request.strictness = options.strictness;
    request.maxPixels = options.maxPixels;
    request.cancelled = options.cancelled;
    request.minLongSide = options.maxPixelSize > 0 ? options.maxPixelSize : 0;
    // Without a size limit there is nothing to reduce to, so the option is ignored.
    request.reduceWhileReading = options.reduceWhileReading && options.maxPixelSize > 0;
    if (request.isCancelled()) return imageError(ImageError::Cancelled);

    std::optional<detail::Decoded> chosen;
    QByteArray icc;
    if (options.source != ThumbnailSource::FromImageAlways) {
        auto stored = d->decoder->storedThumbnail(index, request);
        if (stored) {
            chosen = std::move(*stored);
        } else if (index == 0 && !d->metadataOfFirst().thumbnail.isEmpty()) {
            // The Exif thumbnail (IFD1) of any format, decoded as the JPEG it is.
            auto exifThumb = detail::makeJpegDecoder(Input::fromBytes(d->metadataOfFirst().thumbnail));
            // The embedded JPEG is decoded at its full size and leniently, but a truncated one is
            // still marked as such, and a strict request fails at the completeness check below. If
            // it does not decode at all, `chosen` stays empty and the image itself is used, unless
            // only embedded thumbnails were allowed.
            DecodeRequest thumbRequest = request;
            thumbRequest.minLongSide = 0;
            thumbRequest.strictness = Strictness::Lenient;
            if (auto decoded = exifThumb->decode(0, thumbRequest)) chosen = std::move(*decoded);
        }
        if (!chosen && options.source == ThumbnailSource::EmbeddedOnly)
            return imageError(ImageError::NoThumbnail);
        // Stored thumbnails are in the file's colour space.
        if (chosen) icc = chosen->icc.isEmpty() ? d->decoder->icc(index) : chosen->icc;
    }
    if (!chosen) {
        auto decoded = d->decoder->decode(index, request);
        if (!decoded) return decoded.take_error();
        chosen = std::move(*decoded);
        icc = chosen->icc.isEmpty() ? d->decoder->icc(index) : chosen->icc;
    }
    if (request.isCancelled()) return imageError(ImageError::Cancelled);
    if (chosen->completeness == Completeness::Truncated && options.strictness == Strictness::Strict)
        return imageError(ImageError::Truncated);

    QImage pixels = std::move(chosen->pixels);
    if (pixels.isNull()) return imageError(ImageError::Corrupt);
    // Equal sizes mean no shrinking is needed, and the pixels only change format.
    const QSize target = fitWithin(pixels.size(), options.maxPixelSize);
    if (target != pixels.size()) {
        pixels = downscaleArea(pixels, target);
    } else {
        pixels = toThumbnailPixels(pixels);
    }
    if (pixels.isNull()) return imageError(ImageError::TooLarge, "out of memory");
    // properties() reports 1 where the decoder delivers upright pixels, which keeps them from
    // being turned twice. Turning after the downscale is harmless to the limit, as a quarter turn
    // only swaps width and height.
    if (options.transform == ThumbnailTransform::ApplyOrientation) {
        pixels = orient(pixels, orientationOf(properties(index)));
        if (pixels.isNull()) return imageError(ImageError::TooLarge, "out of memory");
    }
    Image image;
    image.pixels = std::move(pixels);
    image.completeness = chosen->completeness;
    image.icc = icc;
    if (!icc.isEmpty()) image.profileName = profileDescription(icc);
    attachColourSpace(image);
    return applyColourTarget(std::move(image), options.colour);
}

kw::Result<QByteArray> ImageSource::rawPreview() {
    // Other formats are refused here, before the decoder is asked.
    if (d->format != Format::Raw) return imageError(ImageError::NoThumbnail);
    return d->decoder->rawPreview();
}

void initializeImaging() { detail::initializeExiv2(); }

}  // namespace kw::imaging
