// The Photo Info reader: details and a histogram from the file's properties and a small
// thumbnail, so that the sheet opens in milliseconds even for a 100-megapixel RAW.

#include "viewer/KWPhotoInfo.h"

#include "viewer/KWFileDetails.h"
#include "viewer/KWPhotoDetails.h"

#include "core/kw.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/KWCameraMetadata.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace {

using kw::imaging::ImageSource;
using kw::imaging::ThumbnailOptions;
using kw::imaging::ThumbnailSource;
using kw::imaging::ThumbnailTransform;
using nlohmann::json;

// The same long side to which KWHistogram() reduces an image, so a thumbnail within it is not
// scaled again.
constexpr int kInfoThumbnailSide = 384;

// Values from `over` win where both maps have a key; other entries of `details` stay.
void overlay(KWDetails& details, const KWDetails& over) {
    for (const auto& [key, value] : over) details[key] = value;
}

// Gives nullopt both when the source reports an error and when it answers a null image, so callers
// test only the optional.
std::optional<kw::imaging::Image> thumbnail_of(ImageSource& source, ThumbnailSource from) {
    ThumbnailOptions options;
    options.maxPixelSize = kInfoThumbnailSide;
    options.source = from;
    options.transform = ThumbnailTransform::ApplyOrientation;
    auto made = source.thumbnail(0, options);
    if (!made.ok() || made->isNull()) return std::nullopt;
    return std::move(made.value());
}

}  // namespace

// Builds the text details from the properties first, then picks the histogram and kind either from
// `photo` or from a small thumbnail. The profile may be replaced on the way, so the details move
// into the result last.
KWPhotoRef KWReadPhotoInfo(const std::string& path, const KWPhotoRef& photo) {
    auto info = std::make_shared<KWPhoto>();
    std::optional<ImageSource> file;
    if (auto opened = ImageSource::fromPath(path); opened.ok()) file.emplace(std::move(opened.value()));
    // An unopened file yields an empty object, so the steps below run unchanged and simply find no
    // values.
    const json properties = file ? file->properties(0) : json::object();

    KWDetails details = KWPhotoDetails(KWCompleteCameraProperties(path, properties));
    // The completed camera properties feed only the photo strings; the file strings come from the
    // properties as read.
    overlay(details, KWFileDetails(path, properties));
    const bool raw = kw_is_raw(path.c_str());

    if (photo) {
        info->histogram = photo->histogram;
        info->kind = photo->kind;
        // For a RAW, the profile found by the decoder replaces the one taken from the file's own
        // properties. Other files keep the latter.
        if (raw) {
            const auto profile = photo->details.find("profile");
            if (profile != photo->details.end()) details["profile"] = profile->second;
        }
    } else {
        std::optional<kw::imaging::Image> thumbnail;
        if (raw) {
            // The preview's bytes are copied so that the record is freed at once.
            QByteArray bytes;
            if (KWPreviewRef preview{kw_preview(path.c_str())}) {
                bytes = QByteArray(reinterpret_cast<const char*>(preview->bytes), qsizetype(preview->length));
            }
            std::optional<ImageSource> embedded;
            if (!bytes.isEmpty()) {
                if (auto opened = ImageSource::fromBytes(bytes); opened.ok()) embedded.emplace(std::move(opened.value()));
            }
            if (embedded) {
                // The thumbnail is made from the preview's own pixels, and the profile is read
                // from the preview too, so both describe the same picture.
                thumbnail = thumbnail_of(*embedded, ThumbnailSource::FromImageAlways);
                details["profile"] = "Preview: " + KWInfoProfile(embedded->properties(0));
            } else if (file) {
                // Reached when the preview is absent or does not open as an image. EmbeddedOnly
                // keeps this from falling back to developing the RAW.
                thumbnail = thumbnail_of(*file, ThumbnailSource::EmbeddedOnly);
                details["profile"] = "Preview: Unknown";
            } else {
                details["profile"] = "Preview: Unknown";
            }
        } else if (file) {
            thumbnail = thumbnail_of(*file, ThumbnailSource::FromImageAlways);
        }
        if (thumbnail) info->histogram = KWHistogram(*thumbnail);
        // The kind is set even when no thumbnail could be made; the histogram's absence is
        // reported separately below.
        info->kind = raw ? KWKindEmbeddedJPEG : KWKindPhoto;
    }

    const bool hasHistogram = info->histogram.size() == KWHistogramBytes;
    // A record of another length, for instance one taken from `photo`, is dropped so that the data
    // agrees with the "Histogram unavailable" text.
    if (!hasHistogram) info->histogram.clear();
    // A histogram whose photo has an empty kind is labelled with the plain photo kind rather than
    // with nothing.
    details["histogramSource"] = hasHistogram ? (info->kind.empty() ? std::string(KWKindPhoto) : info->kind)
                                              : std::string("Histogram unavailable");
    info->details = std::move(details);
    return info;
}
