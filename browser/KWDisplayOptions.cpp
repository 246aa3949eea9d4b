/*
 * Translates between stored display preferences and what the browser's controls show. Reads go
 * through validation and writes go straight to the defaults under the same keys.
 */
#include "browser/KWDisplayOptions.h"

#include "browser/grid/KWThumbnailGridLayout.h"
#include "browser/thumbnails/KWThumbnailStore.h"
#include "platform/foundation/defaults.h"
#include "viewer/KWViewGeometry.h"

#include <cstdio>

namespace {

// Indexed by segment; it must stay the inverse of the switch in KWPhotoZoomSegmentForPercent().
constexpr int kSegmentPercents[KWPhotoZoomSegmentCount] = {0, 50, 100, 200};

}  // namespace

int KWPhotoZoomSegmentForPercent(int percent) {
    switch (percent) {
        case 0: return 0;
        case 50: return 1;
        case 200: return 3;
        // Any other percent selects the 100% segment, so 75 gives 2.
        default: return 2;
    }
}

std::optional<int> KWPhotoZoomPercentForSegment(int segment) {
    if (segment < 0 || segment >= KWPhotoZoomSegmentCount) return std::nullopt;
    return kSegmentPercents[segment];
}

int KWStoredPhotoZoomSegment(const kw::Defaults& defaults) {
    return KWPhotoZoomSegmentForPercent(KWPhotoZoomPercent(defaults));
}

bool KWStorePhotoZoomSegment(kw::Defaults& defaults, int segment) {
    // An invalid segment, such as -1, leaves the stored percent untouched.
    const std::optional<int> percent = KWPhotoZoomPercentForSegment(segment);
    if (!percent) return false;
    defaults.setInteger(KWPhotoZoomPercentKey, *percent);
    return true;
}

bool KWStoredThumbnailFill(const kw::Defaults& defaults) { return defaults.boolForKey(KWThumbnailFillSquareKey); }

void KWStoreThumbnailFill(kw::Defaults& defaults, bool fill) { defaults.setBool(KWThumbnailFillSquareKey, fill); }

double KWStoredThumbnailSize(const kw::Defaults& defaults) {
    return KWValidThumbnailSize(defaults.doubleForKey(KWThumbnailSizeKey));
}

std::string KWThumbnailSizeLabel(double size) {
    // The mode is tested first, so list sizes never show a number; otherwise 179.6 reads "180".
    if (KWThumbnailModeForSize(size) == KWThumbnailMode::list) return "List";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", size);
    return text;
}
