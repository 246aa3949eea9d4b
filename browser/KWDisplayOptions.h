#pragma once

// The browser's three display options kept in the user defaults: the magnification used
// while the mouse is held over an opened photo ("photoZoomPercent"), square cropped
// thumbnails ("thumbnailFillSquare") and the thumbnail size ("thumbnailSize"), with the
// mapping of the zoom control's segments and the size label's text. Plain code.

#include <optional>
#include <string>

namespace kw {
class Defaults;
}

/// The user-default keys.
inline constexpr char KWPhotoZoomPercentKey[] = "photoZoomPercent";
inline constexpr char KWThumbnailFillSquareKey[] = "thumbnailFillSquare";
inline constexpr char KWThumbnailSizeKey[] = "thumbnailSize";

/// The thumbnail size without a usable stored one, in points.
inline constexpr double KWDefaultThumbnailSize = 180;

/// The zoom control's segments, "Auto", "50%", "100%", "200%", standing for 0, 50, 100 and
/// 200 percent.
inline constexpr int KWPhotoZoomSegmentCount = 4;

/// The segment that shows `percent`: 0 for 0 (automatic), 1 for 50, 3 for 200, 2 for
/// anything else (100).
int KWPhotoZoomSegmentForPercent(int percent);

/// The percent a segment stands for; nothing for a segment outside 0-3 (no selection).
std::optional<int> KWPhotoZoomPercentForSegment(int segment);

/// The segment to select for the stored "photoZoomPercent" (any value other than 0, 50,
/// 100 and 200 reads as automatic).
int KWStoredPhotoZoomSegment(const kw::Defaults& defaults);

/// Stores the percent of `segment` as an integer under "photoZoomPercent"; false, storing
/// nothing, when the segment stands for none.
bool KWStorePhotoZoomSegment(kw::Defaults& defaults, int segment);

/// The stored "thumbnailFillSquare" (NO when absent): fill square cells with a centred crop.
bool KWStoredThumbnailFill(const kw::Defaults& defaults);
void KWStoreThumbnailFill(kw::Defaults& defaults, bool fill);

/// The stored "thumbnailSize" clamped to 40-320 when it is finite and above 0; 180
/// otherwise.
double KWStoredThumbnailSize(const kw::Defaults& defaults);

/// The size label: "List" for a size of 64 points or less (the grid becomes a list),
/// otherwise the size rounded to whole points ("%.0f").
std::string KWThumbnailSizeLabel(double size);
