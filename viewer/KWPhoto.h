#pragma once

#include "viewer/KWPhotoDetails.h"

#include "platform/imaging/Image.h"

#include <memory>
#include <string>

/// Where a decoded photo's pixels came from, as shown to the user.
inline constexpr char KWKindEmbeddedJPEG[] = "Embedded JPEG";
inline constexpr char KWKindFullRAW[] = "Full RAW \u00B7 LibRaw";
inline constexpr char KWKindPhoto[] = "Photo";
inline constexpr char KWKindPrimaryJPEG[] = "Photo \u00B7 primary JPEG";

/// One decoded photo. Immutable once the decoder returns it; shared between threads and
/// caches through std::shared_ptr<const KWPhoto>.
struct KWPhoto {
    /// The upright bitmap with its colour profile; null for a photo made without an image
    /// (the Photo Info reader).
    kw::imaging::Image image;
    /// KWKindEmbeddedJPEG, KWKindFullRAW, KWKindPhoto or KWKindPrimaryJPEG.
    std::string kind;
    /// Camera, exposure and file strings plus "histogramSource"; empty for printing decodes.
    KWDetails details;
    /// The 4096-byte histogram record, or empty.
    KWHistogramData histogram;
    /// From the grant of the first memory ticket to the end of details and histogram; 0 for
    /// printing decodes.
    double milliseconds = 0;
};

using KWPhotoRef = std::shared_ptr<const KWPhoto>;

/// Which picture of a RAW file a decode shows. Other files decode the same way in both
/// modes; the mode still selects their cache entry.
enum class KWDecodeMode {
    /// The JPEG preview the camera embedded (fast); a RAW without one does not decode.
    Preview,
    /// The RAW developed in full with LibRaw (slow, on request).
    Full,
};

/// What the decode is for.
enum class KWDecodePurpose {
    /// The viewer and the inspect diagnostic: details, histogram and the folder cache.
    Viewing,
    /// Printing: image and kind only, nothing read from or written to the cache.
    Printing,
};

/// Decodes the photo at `path` under the process's decode budget: the first ticket covers
/// opening and reading properties, the second one the bitmap at its real size. The
/// operation published with kw::CurrentOperation on the calling thread (if any) orders the
/// wait and, when cancelled, abandons the decode. Null when the file cannot be decoded or
/// the decode was cancelled. Blocks: call it on a worker thread (or a thread without an
/// event loop).
KWPhotoRef KWDecodeImage(const std::string& path, KWDecodeMode mode, KWDecodePurpose purpose);

/// KWDecodeImage() for viewing.
KWPhotoRef KWDecode(const std::string& path, KWDecodeMode mode);

/// KWDecodeImage() for printing: image and kind only, milliseconds 0.
KWPhotoRef KWDecodeForPrinting(const std::string& path, KWDecodeMode mode);

/// `image` turned upright for EXIF `orientation` 2-8, keeping its format, depth and
/// profile; orientation 1 or any other value gives the image itself. Null when the turned
/// copy cannot be made. Any thread.
kw::imaging::Image KWOrient(const kw::imaging::Image& image, int orientation);

/// Blocks until every cache entry queued by earlier decodes has been written (the folder
/// cache's maintenance queue is empty). For a process about to end.
void KWFinishDecodeCacheWrites();
