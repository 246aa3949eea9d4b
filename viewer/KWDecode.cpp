/*
 * Turns a photo path into a shared KWPhoto: an upright image and, for viewing, its text details,
 * histogram and decode time. A decode holds a small fixed share of the memory budget while it
 * opens the file and reads properties, then trades it for one computed from the pixel size before
 * it decodes the picture. A RAW in preview mode goes through its embedded JPEG, a RAW in full mode
 * is developed, and other files are decoded directly. Details and histogram come from the folder
 * cache when the entry fits the picture, and fresh ones are queued back to it. Failure and
 * cancellation both end in a null photo.
 */
#include "viewer/KWPhoto.h"

#include "platform/imaging/KWCameraMetadata.h"
#include "viewer/KWDecodeBudget.h"
#include "viewer/KWFileDetails.h"
#include "viewer/KWPhotoDetails.h"
#include "viewer/KWPropertyValues.h"

#include "cache/KWCachePlist.h"
#include "cache/KWCopyStamp.h"
#include "cache/KWFolderCache.h"
#include "core/kw.h"
#include "platform/foundation/operation_queue.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/Orientation.h"
#include "platform/imaging/RawDevelop.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <optional>

namespace {

using nlohmann::json;
using kw::imaging::Image;
using kw::imaging::ImageSource;

constexpr std::uint64_t kMiB = 1024 * 1024;
// Opening the file, finding the preview and reading properties.
constexpr std::uint64_t kFirstTicketBytes = 128 * kMiB + 256 * 1024;
// A side outside 1 to this bound makes the decoder ask for the whole budget. Within it the size
// product cannot overflow: 100,000 x 100,000 x 64 bytes is 6.4e11, far inside 64 bits.
constexpr std::int64_t kLargestSide = 100'000;

// Each mode has its own entry, so a preview and a full decode of one path do not overwrite each
// other's size and histogram.
constexpr char kPreviewCacheKind[] = "inspector-preview-v2";
constexpr char kFullCacheKind[] = "inspector-full-v2";

// The budget ticket a decode holds, given back on every way out of the decoder: a ticket
// left held would shrink the budget for the rest of the process, and a large one would
// stall every later decode behind it.
class HeldTicket {
public:
    explicit HeldTicket(std::shared_ptr<kw::Operation> operation) {
        ticket_.operation = std::move(operation);
    }
    // A copy would give the same bytes back a second time.
    HeldTicket(const HeldTicket&) = delete;
    HeldTicket& operator=(const HeldTicket&) = delete;
    ~HeldTicket() { release(); }

    /// Gives back what is held, then waits for `bytes`; false when the operation was
    /// cancelled (nothing is held then).
    bool acquire(std::uint64_t bytes) {
        // Two decodes that kept their first share while waiting for a larger one could block each
        // other forever. The release must also come before the new byte count is stored, because
        // releaseTicket() subtracts the count it finds in the ticket.
        release();
        ticket_.bytes = bytes;
        held_ = KWDecodeBudget::shared().acquire(ticket_);
        return held_;
    }

    void release() {
        // Lets the destructor run after a refused acquire or an earlier release without
        // subtracting the bytes twice.
        if (!held_) return;
        held_ = false;
        KWDecodeBudget::shared().releaseTicket(ticket_);
    }

private:
    KWDecodeTicket ticket_;
    bool held_ = false;
};

// Bytes per pixel that a decode needs at its peak (bitmap, oriented copy, conversions).
std::uint64_t bytes_per_pixel(bool developed_raw, bool is_float, std::int64_t depth) {
    // The first match decides, so a developed RAW counts 64 whatever its depth. A 6000 x 4000
    // photo of 8 bits is charged 24,000,000 x 16 = 384,000,000 bytes; developed from RAW, the same
    // frame is charged 1,536,000,000.
    if (developed_raw) return 64;
    if (is_float) return 48;
    if (depth > 8) return 24;
    return 16;
}

// 0 stands for "not stated" and makes the decoder look for the orientation elsewhere.
int orientation_of(const json& properties) {
    return static_cast<int>(kw_properties::integer_or_zero(properties, "Orientation"));
}

bool is_true(const json& properties, const char* key) {
    const json* value = kw_properties::member(properties, key);
    return value && value->is_boolean() ? value->get<bool>()
                                        : kw_properties::integer(value).value_or(0) != 0;
}

// The RAW preview's colour profile name: the source's profile name, else the Exif colour
// space (1 sRGB, 2 Adobe RGB (1998)); empty when neither says.
std::string raw_profile_name(const json& properties) {
    if (auto name = kw_properties::nonempty_string(properties, "ProfileName")) return *name;
    if (const json* exif = kw_properties::dictionary(properties, "{Exif}")) {
        const std::int64_t space = kw_properties::integer_or_zero(*exif, "ColorSpace");
        if (space == 1) return "sRGB";
        if (space == 2) return "Adobe RGB (1998)";
    }
    return {};
}

// The cached details and histogram of this very picture, when the entry describes it:
// string details, a 4096-byte histogram, the same upright size and the same kind.
struct CachedEntry {
    KWDetails details;
    KWHistogramData histogram;
};

// One mismatch rejects the whole entry, so cached and fresh values are not mixed. The image must
// already be upright, because queue_cache_write() stores upright sizes: a 6000 x 4000 frame turned
// to portrait is stored as 4000 x 6000.
std::optional<CachedEntry> usable_entry(const json& cached, const Image& image,
                                        const std::string& kind) {
    const json* details = kw_properties::dictionary(cached, "details");
    const json* histogram = kw_properties::member(cached, "histogram");
    const json* width = kw_properties::member(cached, "width");
    const json* height = kw_properties::member(cached, "height");
    const json* cached_kind = kw_properties::member(cached, "kind");
    // The type test has to come first, since get_binary() throws on any other JSON type.
    if (!details || !histogram || !histogram->is_binary() ||
        histogram->get_binary().size() != KWHistogramBytes)
        return std::nullopt;
    if (!kw_properties::number(width) || !kw_properties::number(height)) return std::nullopt;
    if (*kw_properties::number(width) != image.width() ||
        *kw_properties::number(height) != image.height())
        return std::nullopt;
    // Size alone cannot tell the routes apart: a photo rescued from its primary JPEG image may
    // measure the same as one decoded normally.
    if (!cached_kind || !cached_kind->is_string() || cached_kind->get<std::string>() != kind)
        return std::nullopt;
    CachedEntry entry;
    for (const auto& [key, value] : details->items()) {
        if (!value.is_string()) return std::nullopt;
        entry.details[key] = value.get<std::string>();
    }
    const auto& bytes = histogram->get_binary();
    entry.histogram.assign(bytes.begin(), bytes.end());
    return entry;
}

// Keys present in both take the value from `over`; the others stay as they are.
void overlay(KWDetails& details, const KWDetails& over) {
    for (const auto& [key, value] : over) details[key] = value;
}

void queue_cache_write(const std::string& path, const char* cache_kind, const json& stamp,
                       const KWPhoto& photo) {
    if (stamp.is_null()) return;
    json details = json::object();
    for (const auto& [key, value] : photo.details) details[key] = value;
    const json entry = {
        {"details", std::move(details)},
        {"histogram", json::binary(std::vector<std::uint8_t>(photo.histogram))},
        {"width", photo.image.width()},
        {"height", photo.image.height()},
        {"kind", photo.kind},
    };
    auto data = KWCachePlist(entry);
    if (!data) return;
    // The job owns copies of the data, path and stamp and does not touch the photo. cache_kind is
    // captured as a bare pointer, so it must have static storage, as the two constants above do.
    KWFolderCache::shared().maintenance().addOperation(
        [data = std::move(*data), path, cache_kind, stamp] {
            KWFolderCache::shared().saveData(data, path, cache_kind, stamp);
        });
}

}  // namespace

Image KWOrient(const Image& image, int orientation) {
    return kw::imaging::orient(image, orientation);
}

// Blocks the calling thread while the budget is full. The current operation supplies the priority
// and the cancellation of that wait; without one the decode cannot be given up.
KWPhotoRef KWDecodeImage(const std::string& path, KWDecodeMode mode, KWDecodePurpose purpose) {
    const std::shared_ptr<kw::Operation> operation = kw::current_operation();
    const auto cancelled = [operation] { return operation && operation->isCancelled(); };
    const bool full = mode == KWDecodeMode::Full;
    const bool printing = purpose == KWDecodePurpose::Printing;

    HeldTicket ticket(operation);
    if (!ticket.acquire(kFirstTicketBytes)) return nullptr;

    // Started after the first grant, so the reported time leaves out that wait but includes the
    // one for the second ticket.
    const auto start = std::chrono::steady_clock::now();
    // One stamp serves both the lookup and the later save, so the entry is filed under the state
    // seen before the pixels were read.
    const json stamp = KWCopyStamp(path);
    const char* cache_kind = full ? kFullCacheKind : kPreviewCacheKind;
    // Printing never uses the details, so it does not read the entry either.
    const json cached = printing ? json()
                                 : KWCacheDictionary(
                                       KWFolderCache::shared().dataForPath(path, cache_kind, stamp));

    const bool raw = kw_is_raw(path.c_str());
    // False only for a RAW in preview mode. A full RAW still opens its file as a source, because
    // its properties size the second ticket.
    const bool decode_file = !raw || full;

    // The finder's record owns the preview bytes; the source reads them in place and is
    // closed before the record is freed, which saves copying a multi-megabyte JPEG.
    KWPreviewRef preview;
    // Declared after the preview so that an early return destroys it first, while the bytes it
    // reads still exist.
    std::optional<ImageSource> source;
    std::string kind;
    int orientation = 0;
    if (decode_file) {
        auto opened = ImageSource::fromPath(path);
        if (!opened.ok()) return nullptr;
        source.emplace(std::move(opened.value()));
        if (!raw) kind = KWKindPhoto;
    } else {
        preview.reset(kw_preview(path.c_str()));
        if (!preview) return nullptr;
        orientation = static_cast<int>(preview->orientation);
        auto opened = ImageSource::fromBytes(QByteArray::fromRawData(
            reinterpret_cast<const char*>(preview->bytes), static_cast<qsizetype>(preview->length)));
        if (!opened.ok()) return nullptr;
        source.emplace(std::move(opened.value()));
        kind = KWKindEmbeddedJPEG;
    }

    const json source_properties = source->properties(0);
    // The preview record's orientation comes first, then the source's own property; for a RAW
    // preview the RAW file may still override both below.
    if (orientation == 0) orientation = orientation_of(source_properties);

    // source_properties describes the pixels being decoded, metadata feeds the details. They
    // differ only for a RAW preview whose file can be read; if it cannot, the embedded JPEG's
    // properties serve for both.
    json metadata = source_properties;
    if (!decode_file) {
        auto file = ImageSource::fromPath(path);
        if (file.ok()) {
            const json& file_properties = file->properties(0);
            // A 1620 x 1080 preview marked 1 beside a RAW marked 6 takes 6. Values 5 to 8 are
            // those that swap width and height; a square or portrait preview marked 1 stays as it
            // is.
            const int file_orientation = orientation_of(file_properties);
            const auto preview_width = kw_properties::integer_or_zero(source_properties, "PixelWidth");
            const auto preview_height = kw_properties::integer_or_zero(source_properties, "PixelHeight");
            // Some cameras store an upright-looking landscape preview of a portrait frame
            // and say so only in the RAW's own orientation.
            if (orientation == 0 || (orientation == 1 && preview_width > preview_height &&
                                     file_orientation >= 5 && file_orientation <= 8))
                orientation = file_orientation;
            if (file_properties.is_object() && !file_properties.empty()) metadata = file_properties;
        }
    }

    const std::int64_t width = kw_properties::integer_or_zero(source_properties, "PixelWidth");
    const std::int64_t height = kw_properties::integer_or_zero(source_properties, "PixelHeight");
    const bool is_float = is_true(source_properties, "IsFloat");
    const std::int64_t depth = kw_properties::integer_or_zero(source_properties, "Depth");
    const bool developed_raw = raw && full;

    const bool sized = width >= 1 && width <= kLargestSide && height >= 1 && height <= kLargestSide;
    // An 8-bit 6000 x 4000 JPEG asks for 384,000,000 + 67,108,864 = 451,108,864 bytes. Unusable
    // dimensions ask for the full limit, so such a decode runs while no other ticket is held.
    const std::uint64_t second_bytes =
        sized ? std::uint64_t(width) * std::uint64_t(height) *
                        bytes_per_pixel(developed_raw, is_float, depth) +
                    64 * kMiB
              : KWDecodeBudget::shared().limit();
    if (!ticket.acquire(second_bytes)) return nullptr;

    // Stays null when development or decoding fails; the retry and the null test below deal with
    // that.
    Image image;
    if (developed_raw) {
        kw::imaging::RawDevelopOptions options;
        options.cancelled = cancelled;
        if (auto developed = kw::imaging::developRaw(path, options); developed.ok())
            image = std::move(developed.value());
        kind = KWKindFullRAW;
    } else {
        kw::imaging::DecodeOptions options;
        options.floats = is_float ? kw::imaging::FloatPolicy::Allow : kw::imaging::FloatPolicy::ToInteger;
        options.cancelled = cancelled;
        // Turned upright as it decodes: a JPEG stored sideways then needs no second
        // full-size bitmap.
        options.orientation = orientation;
        if (auto decoded = source->decode(0, options); decoded.ok()) image = std::move(decoded.value());
    }
    // Both go before further bitmaps are made, so the encoded bytes do not add to the peak.
    source.reset();
    preview.reset();

    if (!raw && !KWImageHasRaster(image.pixels) && !cancelled()) {
        // Phone JPEGs whose multi-picture or gain-map segments upset the decoder draw
        // fine from their primary image alone.
        if (auto primary = KWJPEGPrimaryImageData(path)) {
            if (auto again = ImageSource::fromBytes(*primary); again.ok()) {
                kw::imaging::DecodeOptions options;
                options.cancelled = cancelled;
                options.orientation = orientation;
                if (auto decoded = again->decode(0, options);
                    decoded.ok() && KWImageHasRaster(decoded->pixels)) {
                    image = std::move(decoded.value());
                    kind = KWKindPrimaryJPEG;
                }
            }
        }
    }

    // An image that arrived despite a cancellation is dropped here, before it costs a histogram
    // and a cache write.
    if (cancelled() || image.isNull()) return nullptr;
    // Only a developed RAW is still as stored.
    Image oriented = developed_raw ? KWOrient(image, orientation) : std::move(image);
    // Lets go of the as-stored bitmap of a developed RAW once the turned one exists.
    image = Image();
    if (oriented.isNull()) return nullptr;

    auto photo = std::make_shared<KWPhoto>();
    photo->image = std::move(oriented);
    photo->kind = kind;
    // Details, histogram and time stay as constructed, and nothing is written to the cache.
    if (printing) return photo;

    KWDetails details;
    std::optional<CachedEntry> entry = usable_entry(cached, photo->image, kind);
    if (entry) {
        details = entry->details;
        photo->histogram = entry->histogram;
    } else {
        // Later layers win: the decoded source's details first, then the completed camera
        // properties, then the file's facts below.
        details = KWPhotoDetails(source_properties);
        overlay(details, KWPhotoDetails(KWCompleteCameraProperties(path, metadata)));
        photo->histogram = KWHistogram(photo->image);
    }
    photo->milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    // Applied to cached details too, so name and size come from the file as it is now.
    overlay(details, KWFileDetails(path, metadata));
    // Replaces the plain "RAW" from KWFileDetails() with the profile of the picture shown, such as
    // "Preview: sRGB", or "Decoded RAW: Not specified" when the developed image names none.
    if (raw) {
        std::string name = raw_profile_name(source_properties);
        if (full) name = photo->image.profileName;
        details["profile"] = std::string(full ? "Decoded RAW" : "Preview") + ": " +
                             (name.empty() ? std::string("Not specified") : name);
    }
    details["histogramSource"] = kind;
    photo->details = std::move(details);

    // A cache hit is saved again only when the rebuilt details differ from the entry.
    if (!photo->histogram.empty() && !(entry && entry->details == photo->details))
        queue_cache_write(path, cache_kind, stamp, *photo);
    return photo;
}

KWPhotoRef KWDecode(const std::string& path, KWDecodeMode mode) {
    return KWDecodeImage(path, mode, KWDecodePurpose::Viewing);
}

// Takes the same decoding path as KWDecode(), without details, histogram or cache reads and
// writes.
KWPhotoRef KWDecodeForPrinting(const std::string& path, KWDecodeMode mode) {
    return KWDecodeImage(path, mode, KWDecodePurpose::Printing);
}

// Decodes return before their entries are saved, so call this after the last decode whose entry
// has to be covered.
void KWFinishDecodeCacheWrites() {
    KWFolderCache::shared().finishMaintenance();
}
