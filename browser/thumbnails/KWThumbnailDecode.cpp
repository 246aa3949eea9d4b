#include "browser/thumbnails/KWThumbnailDecode.h"

#include "cache/KWCopyStamp.h"
#include "core/kw.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/Orientation.h"
#include "platform/imaging/KWCameraMetadata.h"
#include "viewer/KWPhoto.h"
#include "viewer/KWPropertyValues.h"

#include <QByteArray>

#include <optional>

namespace {

using nlohmann::json;
using kw::imaging::Image;
using kw::imaging::ImageSource;

int orientation_of(const json& properties) {
    const std::int64_t value = kw_properties::integer_or_zero(properties, "Orientation");
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
}

kw::imaging::ThumbnailOptions thumbnail_options() {
    kw::imaging::ThumbnailOptions options;
    options.maxPixelSize = KWThumbnailMaxPixels;
    // The whole image scaled down, never a tiny stored thumbnail; the orientation is
    // applied afterwards, once it is known from the best source.
    options.source = kw::imaging::ThumbnailSource::FromImageAlways;
    options.transform = kw::imaging::ThumbnailTransform::None;
    // Drawing does no colour matching, so thumbnails are made in the display's space.
    options.colour = kw::imaging::ColourTarget::SRGB;
    return options;
}

struct Thumbnail {
    Image image;
    bool opaque = true;
};

std::optional<Thumbnail> make_thumbnail(ImageSource& source) {
    if (source.count() < 1) return std::nullopt;
    auto made = source.thumbnail(0, thumbnail_options());
    if (!made.ok() || made->isNull()) return std::nullopt;
    Thumbnail thumbnail;
    thumbnail.image = std::move(made.value());
    auto info = source.info(0);
    thumbnail.opaque = info.ok() && !info->hasAlpha;
    return thumbnail;
}

std::optional<Thumbnail> thumbnail_of_bytes(const std::vector<std::uint8_t>& bytes) {
    auto source = ImageSource::fromBytes(bytes);
    if (!source.ok()) return std::nullopt;
    return make_thumbnail(source.value());
}

bool has_raster(const std::optional<Thumbnail>& thumbnail) {
    return thumbnail && KWImageHasRaster(thumbnail->image.pixels);
}

}  // namespace

KWThumbnailImage KWDecodeThumbnailWithCapture(const std::string& path, KWCaptureSink* capture) {
    const json stamp = capture ? KWCopyStamp(path) : json();
    int orientation = 0;
    std::optional<Thumbnail> thumbnail;
    const bool raw = kw_is_raw(path.c_str());

    if (raw) {
        // The source reads the preview where the finder left it and goes before the record
        // does, which saves copying a preview of several megabytes into fresh memory.
        const KWPreviewRef preview{kw_thumbnail_preview(path.c_str())};
        if (!preview) return nullptr;
        orientation = preview->orientation <= 8 ? static_cast<int>(preview->orientation) : 0;
        auto source = ImageSource::fromBytes(QByteArray::fromRawData(
            reinterpret_cast<const char*>(preview->bytes), static_cast<qsizetype>(preview->length)));
        if (!source.ok()) return nullptr;
        if (orientation == 0) {
            // Only a preview that does not say how it stands needs the RAW's own metadata.
            json properties;
            if (auto read = KWJPEGMetadataProperties(path); read && !read->empty()) {
                properties = std::move(*read);
            } else if (auto file = ImageSource::fromPath(path); file.ok()) {
                properties = file->properties(0);
            }
            orientation = orientation_of(properties);
            if (capture) capture->seedPath(path, properties, stamp);
        }
        if (orientation == 0) orientation = orientation_of(source->properties(0));
        thumbnail = make_thumbnail(source.value());
    } else {
        auto source = ImageSource::fromPath(path);
        if (!source.ok()) return nullptr;
        const json& properties = source->properties(0);
        if (capture) capture->seedPath(path, properties, stamp);
        orientation = orientation_of(properties);
        thumbnail = make_thumbnail(source.value());

        if (!has_raster(thumbnail)) {
            // Phone JPEGs whose multi-picture or gain-map segments upset the decoder draw
            // fine from their primary image alone.
            if (auto primary = KWJPEGPrimaryImageData(path)) {
                auto again = thumbnail_of_bytes(*primary);
                if (has_raster(again)) thumbnail = std::move(again);
            }
        }
        if (!has_raster(thumbnail)) {
            if (auto preview = KWXiaomiEmbeddedPreview(path)) {
                if (auto previewSource = ImageSource::fromBytes(*preview); previewSource.ok()) {
                    if (const int own = orientation_of(previewSource->properties(0)); own != 0)
                        orientation = own;
                    auto again = make_thumbnail(previewSource.value());
                    if (has_raster(again)) thumbnail = std::move(again);
                }
            }
        }
    }

    if (!thumbnail || thumbnail->image.isNull()) return nullptr;
    const Image upright = KWOrient(thumbnail->image, orientation);
    if (upright.isNull()) return nullptr;
    return KWMakeThumbnailImage(upright.pixels, thumbnail->opaque);
}

KWThumbnailImage KWDecodeThumbnail(const std::string& path) {
    return KWDecodeThumbnailWithCapture(path, nullptr);
}
