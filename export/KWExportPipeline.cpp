#include "export/KWExportPipeline.h"

#include "core/kw.h"
#include "export/KWExportNaming.h"
#include "export/KWResizeOptions.h"
#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/ImageWriter.h"
#include "platform/imaging/Orientation.h"
#include "platform/imaging/RawDevelop.h"
#include "platform/imaging/Resample.h"
#include "platform/imaging/WebPEncoder.h"
#include "platform/imaging/KWCameraMetadata.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

namespace img = kw::imaging;
namespace p = kw::imaging::property;

constexpr char kCannotDecode[] = "Cannot decode the image.";
constexpr char kUnsupportedSize[] =
    "Unsupported output dimensions (200 MP; WebP maximum 16383 px per side). Enable Resize or choose another format.";
constexpr char kNoEmbedded[] = "Embedded JPEG unavailable. Choose Convert RAW to export this photograph.";
constexpr char kRawUnsupported[] = "LibRaw cannot develop this RAW file.";
constexpr char kRawFailed[] = "LibRaw could not render this export.";
constexpr char kCannotAllocate[] = "Cannot allocate the export image.";
constexpr char kCannotRender[] = "Cannot render the export image.";
constexpr char kExifForWebPFailed[] = "Could not encode EXIF / GPS for WebP. No copy was saved.";

bool sixteenBitOutput(const KWResizeOptions& recipe) { return recipe.format == "tiff" && recipe.bitDepth == 16; }

struct OutputSize {
    int width = 0;
    int height = 0;
};

// The size the recipe asks for an upright source, or the refusal when it is out of bounds.
kw::Result<OutputSize> outputSize(std::uint64_t uprightWidth, std::uint64_t uprightHeight,
                                  const KWResizeOptions& recipe) {
    const KWExportSize size = KWResizeDimensions(uprightWidth, uprightHeight, recipe);
    if (size.width < 1 || size.height < 1 || size.width * size.height > double(KWMaximumOutputPixels) ||
        (recipe.format == "webp" && std::max(size.width, size.height) > double(KWWebPMaximumSide)))
        return kw::Error{kUnsupportedSize};
    return OutputSize{static_cast<int>(size.width), static_cast<int>(size.height)};
}

int orientationOf(const nlohmann::json& properties) {
    auto it = properties.find(p::Orientation);
    if (it == properties.end() || !it->is_number_integer()) return 0;
    const long long o = it->get<long long>();
    return o >= 1 && o <= 8 ? static_cast<int>(o) : 0;
}

// Opaque white behind premultiplied pixels: white is full scale in every RGB space.
void flattenOnWhite(QImage& image) {
    if (!image.hasAlphaChannel()) return;
    const int width = image.width();
    if (image.format() == QImage::Format_RGBA8888_Premultiplied) {
        for (int y = 0; y < image.height(); ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < width; ++x, row += 4) {
                const int gap = 255 - row[3];
                if (gap == 0) continue;
                for (int c = 0; c < 3; ++c) row[c] = static_cast<uchar>(row[c] + gap);
                row[3] = 255;
            }
        }
    } else if (image.format() == QImage::Format_RGBA64_Premultiplied) {
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<quint16*>(image.scanLine(y));
            for (int x = 0; x < width; ++x, row += 4) {
                const int gap = 65535 - row[3];
                if (gap == 0) continue;
                for (int c = 0; c < 3; ++c) row[c] = static_cast<quint16>(row[c] + gap);
                row[3] = 65535;
            }
        }
    }
}

// Scaled to the stored-orientation size of the output, then turned upright, then brought
// into the output space: scaling first keeps the turn and the conversion to output pixels.
// An opaque 8-bit photo stays in RGBX all the way to the writer: premultiplying it would be
// a pass over the full-size decode that changes nothing, and the passes after the scaling
// (flattening, un-premultiplying, looking for transparency) have nothing to do for it.
kw::Result<img::Image> finish(img::Image decoded, int orientation, const OutputSize& size,
                              const KWResizeOptions& recipe, bool opaque) {
    const bool deep = sixteenBitOutput(recipe);
    if (opaque && !deep && decoded.pixels.format() == QImage::Format_RGBA8888)
        decoded.pixels.reinterpretAsFormat(QImage::Format_RGBX8888);
    const QImage::Format working = deep ? QImage::Format_RGBA64_Premultiplied
                                   : decoded.pixels.format() == QImage::Format_RGBX8888
                                       ? QImage::Format_RGBX8888
                                       : QImage::Format_RGBA8888_Premultiplied;
    const QSize stored = img::swapsAxes(orientation) ? QSize(size.height, size.width) : QSize(size.width, size.height);
    QImage pixels = decoded.pixels.format() == working ? decoded.pixels : img::convertedPixels(decoded.pixels, working);
    if (pixels.isNull()) return kw::Error{kCannotAllocate};
    if (pixels.size() != stored) pixels = img::resizeLanczos3(pixels, stored);
    if (pixels.isNull()) return kw::Error{kCannotAllocate};
    pixels = img::orient(pixels, orientation);
    if (pixels.isNull()) return kw::Error{kCannotAllocate};
    img::Image image;
    image.pixels = std::move(pixels);
    image.icc = decoded.icc;  // empty: untagged RGB, taken as sRGB
    auto converted = img::convertImage(image, KWExportColorSpace(recipe.colorSpace));
    if (!converted) return kw::Error{kCannotRender};
    img::Image out = std::move(*converted);
    if (out.icc.isEmpty()) out.icc = img::iccProfile(img::ColourSpace::SRGB);
    if (recipe.format == "jpg") flattenOnWhite(out.pixels);
    return out;
}

// LibRaw's development, scaled in linear light: developed into linear ProPhoto (wide enough
// for every output space) at 16 bits, scaled straight from those pixels into unbounded
// float, and only the output-sized result converted into the output space. Converting the
// full-size development first would cost a float colour transform per sensor pixel.
// When the output is no longer than half the sensor's long side, LibRaw develops at half
// size (each 2 x 2 block one pixel, no demosaicing), which the Lanczos then reduces less:
// at the output size it keeps the detail of the full development.
kw::Result<img::Image> developRaw(const std::string& path, const KWResizeOptions& recipe) {
    int orientation = 0;
    if (auto source = img::ImageSource::fromPath(path)) orientation = orientationOf(source->properties(0));
    // The output size comes from the full-size development's dimensions, whichever road;
    // LibRaw hands them over once the file is open, before it unpacks anything.
    kw::Result<OutputSize> size = kw::Error{kCannotDecode};
    img::RawDevelopOptions options;
    options.output = img::ColourSpace::LinearProPhotoRGB;
    options.depth = img::RawDepth::Sixteen;
    img::ChannelSites sites;
    options.sites = &sites;
    // An output size out of bounds ends the development before LibRaw unpacks anything.
    bool refused = false;
    options.cancelled = [&] { return refused; };
    options.chooseScale = [&](const img::RawInfo& info) {
        // LibRaw delivers the sensor's stored orientation; the file's flag turns it upright.
        if (orientation == 0) orientation = info.orientation;
        const QSize upright = img::orientedSize(QSize(info.width, info.height), orientation);
        size = outputSize(std::uint64_t(upright.width()), std::uint64_t(upright.height()), recipe);
        refused = !size;
        if (size && 2 * std::max(size->width, size->height) <= std::max(info.width, info.height))
            return img::RawScale::Half;
        return img::RawScale::Full;
    };
    auto developed = img::developRaw(path, options);
    if (refused) return size.take_error();
    if (!developed) {
        const img::ImageError code = img::errorCode(developed.error());
        if (code == img::ImageError::Unsupported || code == img::ImageError::UnknownFormat) return kw::Error{kRawUnsupported};
        if (code == img::ImageError::TooLarge) return kw::Error{kUnsupportedSize};
        return kw::Error{kCannotDecode};
    }
    if (!size) return size.take_error();
    const QSize stored = img::swapsAxes(orientation) ? QSize(size->height, size->width) : QSize(size->width, size->height);
    const QImage::Format format = sixteenBitOutput(recipe) ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBX8888;
    if (stored == developed->pixels.size()) {
        // At full size there is nothing to resample: the 16-bit development is encoded as it
        // stands and turned upright afterwards, which keeps the peak near the sensor's own
        // 24 bytes a pixel instead of adding a float copy and its turned twin.
        auto converted = img::encodeLinear(developed->pixels, img::ColourSpace::LinearProPhotoRGB,
                                           KWExportColorSpace(recipe.colorSpace), format);
        developed->pixels = QImage();
        if (!converted) return kw::Error{kRawFailed};
        if (orientation > 1) {
            const QColorSpace space = converted->pixels.colorSpace();
            converted->pixels = img::orient(converted->pixels, orientation);
            if (converted->pixels.isNull()) return kw::Error{kCannotAllocate};
            converted->pixels.setColorSpace(space);
        }
        return std::move(*converted);
    }
    QImage pixels = img::resizeLanczos3ToFloat(developed->pixels, stored, &sites);
    developed->pixels = QImage();
    if (pixels.isNull()) return kw::Error{kCannotAllocate};
    pixels = img::orient(pixels, orientation);
    if (pixels.isNull()) return kw::Error{kCannotAllocate};
    // A development is opaque: 8-bit outputs are RGBX, which the writer takes as it stands.
    auto converted = img::encodeLinear(pixels, img::ColourSpace::LinearProPhotoRGB, KWExportColorSpace(recipe.colorSpace), format);
    if (!converted) return kw::Error{kRawFailed};
    return std::move(*converted);
}

// Decodes image 0 of `source` for the recipe and finishes it.
kw::Result<img::Image> fromSource(img::ImageSource& source, int orientation, bool isRaw, const KWResizeOptions& recipe,
                                  const char* failure) {
    auto info = source.info(0);
    if (!info) return kw::Error{failure};
    const QSize upright = img::orientedSize(QSize(info->width, info->height), orientation);
    auto size = outputSize(std::uint64_t(upright.width()), std::uint64_t(upright.height()), recipe);
    if (!size) return size.take_error();

    kw::Result<img::Image> decoded = kw::Error{failure};
    const bool thumbnail = !isRaw && recipe.thumbnailDecode && recipe.resizeEnabled && recipe.axis == 0 &&
                           !recipe.allowUpscale && recipe.pixels > 0;
    if (thumbnail) {
        img::ThumbnailOptions options;
        const std::uint64_t longest = std::uint64_t(std::max(info->width, info->height));
        options.maxPixelSize = static_cast<int>(longest > 0 ? std::min<std::uint64_t>(longest, recipe.pixels) : recipe.pixels);
        options.source = img::ThumbnailSource::FromImageAlways;
        options.transform = img::ThumbnailTransform::None;
        options.strictness = img::Strictness::Strict;
        decoded = source.thumbnail(0, options);
    } else {
        img::DecodeOptions options;
        options.strictness = img::Strictness::Strict;
        // A JPEG reduced by DCT scaling while it stays at least the output's size gives
        // the same result to the eye at a fraction of the decode.
        options.minLongSide = std::max(size->width, size->height);
        decoded = source.decode(0, options);
    }
    if (!decoded) return kw::Error{failure};
    // TurboJPEG fills the alpha of every pixel it writes, so a JPEG's decode is opaque.
    const bool opaque = source.format() == img::Format::Jpeg && !info->hasAlpha;
    return finish(std::move(*decoded), orientation, *size, recipe, opaque);
}

}  // namespace

img::ColourSpace KWExportColorSpace(const std::string& name) {
    if (name == "Adobe RGB (1998)") return img::ColourSpace::AdobeRGB1998;
    if (name == "Display P3") return img::ColourSpace::DisplayP3;
    if (name == "ProPhoto RGB") return img::ColourSpace::ProPhotoRGB;
    return img::ColourSpace::SRGB;
}

kw::Result<img::Image> KWResizeImage(const std::string& sourcePath, const KWResizeOptions& recipe) {
    const bool isRaw = kw_is_raw(sourcePath.c_str());
    if (isRaw && recipe.convertRAW) return developRaw(sourcePath, recipe);
    if (isRaw) {
        KWPreviewRef preview(kw_preview(sourcePath.c_str()));
        if (!preview || !preview->bytes || preview->length == 0) return kw::Error{kNoEmbedded};
        QByteArray bytes(reinterpret_cast<const char*>(preview->bytes), static_cast<qsizetype>(preview->length));
        const int previewOrientation = preview->orientation >= 1 && preview->orientation <= 8 ? int(preview->orientation) : 0;
        preview.reset();
        auto source = img::ImageSource::fromBytes(std::move(bytes));
        if (!source) return kw::Error{kNoEmbedded};
        int orientation = previewOrientation;
        if (orientation == 0) orientation = orientationOf(source->properties(0));
        if (orientation == 0)
            if (auto raw = img::ImageSource::fromPath(sourcePath)) orientation = orientationOf(raw->properties(0));
        return fromSource(*source, orientation, true, recipe, kNoEmbedded);
    }
    auto source = img::ImageSource::fromPath(sourcePath);
    if (!source) return kw::Error{kCannotDecode};
    return fromSource(*source, orientationOf(source->properties(0)), false, recipe, kCannotDecode);
}

nlohmann::json KWExportMetadata(const std::string& sourcePath, const img::Image& output) {
    nlohmann::json properties;
    if (auto source = img::ImageSource::fromPath(sourcePath)) properties = source->properties(0);
    if (!properties.is_object() || properties.empty())
        properties = KWJPEGMetadataProperties(sourcePath).value_or(nlohmann::json::object());
    properties = KWCompleteCameraProperties(sourcePath, properties);

    nlohmann::json out = nlohmann::json::object();
    for (const char* key : {p::ExifDictionary, p::ExifAuxDictionary, p::GPSDictionary}) {
        auto it = properties.find(key);
        if (it != properties.end() && it->is_object() && !it->empty()) out[key] = *it;
    }
    nlohmann::json exif = out.value(p::ExifDictionary, nlohmann::json::object());
    if (auto aux = out.find(p::ExifAuxDictionary); aux != out.end()) {
        const std::pair<const char*, const char*> moves[] = {
            {p::exifaux::SerialNumber, p::exif::BodySerialNumber},
            {p::exifaux::LensModel, p::exif::LensModel},
            {p::exifaux::LensSerialNumber, p::exif::LensSerialNumber},
        };
        for (const auto& [from, to] : moves)
            if (aux->contains(from) && !exif.contains(to)) exif[to] = (*aux)[from];
    }
    exif.erase(p::exif::MakerNote);
    if (!exif.empty()) {
        exif[p::exif::PixelXDimension] = output.width();
        exif[p::exif::PixelYDimension] = output.height();
        exif[p::exif::ColorSpace] = img::isSRGB(output.icc) ? 1 : 65535;
        exif.erase(p::exif::CompressedBitsPerPixel);
        exif.erase("Gamma");
        out[p::ExifDictionary] = std::move(exif);
    } else {
        out.erase(p::ExifDictionary);
    }
    if (auto tiff = properties.find(p::TIFFDictionary); tiff != properties.end() && tiff->is_object()) {
        nlohmann::json kept = nlohmann::json::object();
        for (const char* key : {p::tiff::Make, p::tiff::Model, p::tiff::Artist, p::tiff::Copyright,
                                p::tiff::ImageDescription, p::tiff::DateTime})
            if (tiff->contains(key)) kept[key] = (*tiff)[key];
        if (!kept.empty()) {
            kept[p::tiff::Orientation] = 1;
            out[p::TIFFDictionary] = std::move(kept);
        }
    }
    return out;
}

kw::Result<QByteArray> KWWebPWithMetadata(const QByteArray& webp, const nlohmann::json& metadata, unsigned width,
                                          unsigned height, bool hasAlpha) {
    if (!metadata.is_object() || metadata.empty()) return webp;
    nlohmann::json upright = metadata;
    upright[p::TIFFDictionary][p::tiff::Orientation] = 1;
    auto block = img::encodeExifBlock(upright);
    if (!block || block->isEmpty()) return kw::Error{kExifForWebPFailed};
    return img::webpWithExif(webp, *block, width, height, hasAlpha);
}

kw::Result<QByteArray> KWWebPWithICC(const QByteArray& webp, const QByteArray& icc, unsigned width, unsigned height,
                                     bool hasAlpha) {
    return img::webpWithICC(webp, icc, width, height, hasAlpha);
}

const QByteArray& KWCachedSRGBICC() { return img::iccProfile(img::ColourSpace::SRGB); }
