#pragma once

// The browser's photo orders as plain functions: the natural file-name order that every
// sort falls back to, the comparators of the three orders, and the background sort that
// reads the dates. No widgets, no browser state: the browser runs KWSortAdjusted on its
// sort queue and applies the result itself.

#include "browser/thumbnails/KWThumbnailDecode.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class KWCaptureStore;

namespace kw {
class Defaults;
}

/// The three orders, numbered as the sort pop-up lists them.
enum class KWPhotoSortOrder : int {
    name = 0,      ///< By file name (KWNaturalPhotoName).
    taken = 1,     ///< By capture time: the camera's wall clock with sub-seconds.
    modified = 2,  ///< By the file's modification time.
};

/// The user-default keys of the chosen order ("name", "taken" or "modified") and of its
/// direction (a boolean, YES = descending).
inline constexpr char KWPhotoSortOrderKey[] = "photoSortOrder";
inline constexpr char KWPhotoSortDescendingKey[] = "photoSortDescending";

/// The stored text of an order: "name", "taken" or "modified".
const char* KWPhotoSortOrderName(KWPhotoSortOrder order);

/// The order a stored text names; a missing or unknown text means name.
KWPhotoSortOrder KWPhotoSortOrderFromName(const std::optional<std::string>& name);

/// The order stored in `defaults` under "photoSortOrder" as 0, 1 or 2.
int KWPhotoSortPreference(const kw::Defaults& defaults);

/// The direction stored in `defaults` under "photoSortDescending" (missing is ascending).
bool KWPhotoSortDescending(const kw::Defaults& defaults);

/// The natural file-name order of two photo paths: their last components compared as
/// bytes, digit runs by value (IMG_2 before IMG_10, IMG_001 before IMG_1), ASCII letters
/// case-folded (IMG_1.CR2 before IMG_1.JPG), a name that is a prefix of another first;
/// names equal under those rules bytewise (A.jpg before a.jpg); identical names by their
/// full paths. -1, 0 (same path only) or 1. Allocates nothing; any thread.
int KWNaturalPhotoName(std::string_view a, std::string_view b);

/// Dates as seconds since 1970-01-01 00:00:00 UTC (a capture's wall time uses the same
/// scale). Nothing means the photo has no such date.
using KWPhotoDate = std::optional<double>;

/// The comparator of one order and direction over photos with their dates (ignored for
/// the name order): -1 when `a` sorts first, 1 when `b` does, 0 for the same path.
///
/// Name: KWNaturalPhotoName, negated when descending. Taken or modified: a photo with a
/// date before one without, in both directions; different dates by time, negated when
/// descending; equal or both missing dates by KWNaturalPhotoName, always ascending. A
/// date that is not finite counts as missing.
int KWComparePhotos(KWPhotoSortOrder order, bool descending, std::string_view a, const KWPhotoDate& dateA,
                    std::string_view b, const KWPhotoDate& dateB);

/// The modification time (nanoseconds included) of the regular file at `path`, symbolic
/// links followed; nothing for anything else. Any thread.
KWPhotoDate KWModificationDate(const std::string& path);

/// Capture times handed over by the rename sheet (corrected times), path -> date.
using KWPhotoDates = std::map<std::string, double>;

/// The capture time of one photo for sorting by "taken"; the browser passes its capture
/// store's record: [&store](const std::string& p) { return store.captureForPath(p).wallTime; }
using KWCaptureTimeSource = std::function<KWPhotoDate(const std::string& path)>;

/// `paths` sorted by `order` and `descending`, or nothing when `cancelled` answered true.
///
/// For taken, each path's date is its entry in `handedDates` (may be null) when it has
/// one, otherwise `captureTime`'s answer; for modified, KWModificationDate. `cancelled` is
/// asked before each path's date, and once more before sorting. Blocking (capture times may
/// be read from files): run it on the sort queue. `captureTime` may be empty for the name
/// and modified orders.
///
/// For 64 photos or more the dates are read by up to KWImageWorkerCount() threads at once
/// (the calling thread among them), so `captureTime` and `cancelled` must be callable from
/// several threads together; all of them have returned when this returns. An exception
/// from either stops the reading and is rethrown on the calling thread.
std::optional<std::vector<std::string>> KWSortAdjusted(const KWPhotoDates* handedDates,
                                                       const std::vector<std::string>& paths,
                                                       KWPhotoSortOrder order, bool descending,
                                                       const KWCaptureTimeSource& captureTime,
                                                       const std::function<bool()>& cancelled);

/// The capture time `sink` gives `path` for sorting by "taken": the wall time of its
/// capture record; nothing without a sink, a record or a time. Blocks on file reads.
KWPhotoDate KWCaptureTimeOfPath(KWCaptureSink* sink, const std::string& path);

/// The browser's view of a capture store: thumbnail decoding seeds it, folder reading
/// validates it, background preparation and sorting read records through it. Shares the
/// store (not null) with whoever else uses it (the rename sheet). Thread-safe as the store.
class KWCaptureStoreSink final : public KWCaptureSink {
public:
    explicit KWCaptureStoreSink(std::shared_ptr<KWCaptureStore> store);

    void seedPath(const std::string& path, const nlohmann::json& properties, const nlohmann::json& stamp) override;
    void validatePaths(const std::vector<std::string>& paths, const std::string& folder) override;
    bool hasCaptureForPath(const std::string& path) const override;
    std::optional<KWCapture> captureForPath(const std::string& path) override;
    std::optional<double> captureTimeForPath(const std::string& path) override;

    const std::shared_ptr<KWCaptureStore>& store() const { return store_; }

private:
    std::shared_ptr<KWCaptureStore> store_;
};
