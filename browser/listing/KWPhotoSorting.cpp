/*
 * Orders photo paths by name, capture time or modification time, and reads the stored choice of
 * order and direction. KWSortAdjusted first collects one date per path, on several threads for
 * long lists, then sorts indexes with KWComparePhotos, which turns to KWNaturalPhotoName when
 * dates do not decide. No file is read while sorting, so the comparisons stay consistent even if
 * files change meanwhile. The sink at the end passes capture record calls on to the shared store.
 */
#include "browser/listing/KWPhotoSorting.h"

#include "core/catalog.h"
#include "core/photo_rules.h"
#include "platform/foundation/defaults.h"
#include "rename/KWCaptureStore.h"
#include "viewer/KWImageSlots.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <numeric>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace {

// Below this many photos the dates are read on the calling thread alone: starting threads
// would cost more than it saves.
constexpr std::size_t kParallelDatesFrom = 64;

// Runs `dateAt(i)` for every index below `count` on up to `workers` threads (the calling
// thread among them), each asking `cancelled` before it starts an index. False when a
// cancel was seen; then some dates stay unread. An exception of `dateAt` or `cancelled`
// stops every thread and is rethrown here.
template <typename DateAt, typename Cancelled>
bool read_dates(std::size_t count, std::size_t workers, const DateAt& dateAt, const Cancelled& cancelled) {
    // The counter hands each index to exactly one thread, so dateAt may write to its own slot
    // without a lock.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> was_cancelled{false};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    auto work = [&] {
        try {
            // Relaxed order is enough here: the flag only ends the loop early, and the joins below
            // make the written dates visible to the caller.
            while (!stop.load(std::memory_order_relaxed)) {
                const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
                if (i >= count) return;
                if (cancelled()) {
                    was_cancelled.store(true);
                    stop.store(true);
                    return;
                }
                dateAt(i);
            }
        } catch (...) {
            std::lock_guard lock(failure_mutex);
            // Only the first exception is kept; later ones from other threads are dropped, as just
            // one can be rethrown.
            if (!failure) failure = std::current_exception();
            stop.store(true);
        }
    };
    std::vector<std::thread> helpers;
    // Starts at 1 because the calling thread is itself a worker; with workers at 1 no thread is
    // created.
    for (std::size_t i = 1; i < workers; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads: the others share the work
        }
    }
    // Exceptions are caught inside work, so the joins below are reached even when a date fails.
    // Destroying a thread that is still joinable would end the process.
    work();
    for (std::thread& helper : helpers) helper.join();
    // An exception takes precedence over a cancel seen by another thread.
    if (failure) std::rethrow_exception(failure);
    return !was_cancelled.load();
}

int sign(int value) { return (value > 0) - (value < 0); }

// NaN is neither less than nor equal to any number, which would break the consistent order that
// sorting requires, so such dates are removed before comparing.
KWPhotoDate finite(const KWPhotoDate& date) {
    return date && std::isfinite(*date) ? date : std::nullopt;
}

}  // namespace

const char* KWPhotoSortOrderName(KWPhotoSortOrder order) {
    switch (order) {
    case KWPhotoSortOrder::taken: return "taken";
    case KWPhotoSortOrder::modified: return "modified";
    case KWPhotoSortOrder::name: break;
    }
    // Also answers for a value outside the enumeration, so the result is never null.
    return "name";
}

KWPhotoSortOrder KWPhotoSortOrderFromName(const std::optional<std::string>& name) {
    // An empty optional compares unequal to any text, so a missing name falls through to the last
    // return.
    if (name == "taken") return KWPhotoSortOrder::taken;
    if (name == "modified") return KWPhotoSortOrder::modified;
    return KWPhotoSortOrder::name;
}

int KWPhotoSortPreference(const kw::Defaults& defaults) {
    const nlohmann::json value = defaults.objectForKey(KWPhotoSortOrderKey);
    // The type is checked first because get throws on a value that is not a string; such a value
    // ends up as the name order.
    const std::optional<std::string> name =
        value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
    return static_cast<int>(KWPhotoSortOrderFromName(name));
}

bool KWPhotoSortDescending(const kw::Defaults& defaults) {
    return defaults.boolForKey(KWPhotoSortDescendingKey);
}

int KWNaturalPhotoName(std::string_view a, std::string_view b) {
    // The last components follow the folder listing's natural order, which already
    // settles names that are equal under its rules bytewise.
    const std::string_view name_a = photo_rules::file_name(a).value_or(a);
    const std::string_view name_b = photo_rules::file_name(b).value_or(b);
    if (const int order = catalog::natural_compare(name_a, name_b); order != 0) return sign(order);
    // Reached when the last components tie, as for a/IMG_1.JPG and b/IMG_1.JPG; the full paths
    // then decide.
    return sign(a.compare(b));
}

int KWComparePhotos(KWPhotoSortOrder order, bool descending, std::string_view a, const KWPhotoDate& dateA,
                    std::string_view b, const KWPhotoDate& dateB) {
    if (order == KWPhotoSortOrder::name) {
        const int by_name = KWNaturalPhotoName(a, b);
        return descending ? -by_name : by_name;
    }
    const KWPhotoDate da = finite(dateA), db = finite(dateB);
    // Tested before the direction is applied, so undated photos stay at the end when descending
    // too.
    if (da && !db) return -1;
    if (!da && db) return 1;
    if (da && db && *da != *db) {
        // For dates 10 and 20 this is -1; descending turns it into 1, so the later photo comes
        // first.
        const int by_date = *da < *db ? -1 : 1;
        return descending ? -by_date : by_date;
    }
    return KWNaturalPhotoName(a, b);
}

KWPhotoDate KWModificationDate(const std::string& path) {
    struct stat st {};
    // A path with an embedded NUL is refused because c_str would end there and stat would look at
    // a different, shorter path.
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // A double near present-day timestamps resolves about a quarter of a microsecond, so files
    // closer together than that can tie and are then ordered by name.
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

std::optional<std::vector<std::string>> KWSortAdjusted(const KWPhotoDates* handedDates,
                                                       const std::vector<std::string>& paths,
                                                       KWPhotoSortOrder order, bool descending,
                                                       const KWCaptureTimeSource& captureTime,
                                                       const std::function<bool()>& cancelled) {
    // An empty function means the sort cannot be cancelled; calling it would throw.
    auto is_cancelled = [&] { return cancelled && cancelled(); };
    std::vector<KWPhotoDate> dates(paths.size());
    if (order != KWPhotoSortOrder::name) {
        auto dateAt = [&](std::size_t i) {
            const std::string& path = paths[i];
            if (order == KWPhotoSortOrder::modified) {
                dates[i] = KWModificationDate(path);
                return;
            }
            // A handed date wins, and captureTime is not asked for that path.
            if (handedDates) {
                if (auto it = handedDates->find(path); it != handedDates->end()) {
                    dates[i] = it->second;
                    return;
                }
            }
            // Without a source the date stays missing, which sorts the photo after the dated ones.
            if (captureTime) dates[i] = captureTime(path);
        };
        // A fresh card's capture times come from the files; reading them is mostly waiting
        // for metadata and parsing it, which the cores share.
        const std::size_t workers =
            paths.size() < kParallelDatesFrom ? 1 : std::clamp<std::size_t>(KWImageWorkerCount(), 1, paths.size() / 32);
        // At least 32 photos fall to each worker: 64 allow 2 threads and 320 allow 10, if
        // KWImageWorkerCount permits. The size test also keeps clamp's upper bound from being 0.
        if (!read_dates(paths.size(), workers, dateAt, is_cancelled)) return std::nullopt;
    }
    // The only check for the name order, and the one that notices a cancel arriving after the last
    // date was begun.
    if (is_cancelled()) return std::nullopt;

    // The dates are read once above; the sort itself only compares.
    std::vector<std::size_t> index(paths.size());
    std::iota(index.begin(), index.end(), std::size_t{0});
    // Sorting indexes keeps each date paired with its path without moving strings. Equal entries
    // can only be the same path listed twice.
    std::stable_sort(index.begin(), index.end(), [&](std::size_t x, std::size_t y) {
        return KWComparePhotos(order, descending, paths[x], dates[x], paths[y], dates[y]) < 0;
    });
    std::vector<std::string> sorted;
    sorted.reserve(paths.size());
    for (std::size_t i : index) sorted.push_back(paths[i]);
    return sorted;
}

KWPhotoDate KWCaptureTimeOfPath(KWCaptureSink* sink, const std::string& path) {
    if (!sink) return std::nullopt;
    return sink->captureTimeForPath(path);
}

// The methods below use store_ without a null check, so the store passed in must exist.
KWCaptureStoreSink::KWCaptureStoreSink(std::shared_ptr<KWCaptureStore> store) : store_(std::move(store)) {}

void KWCaptureStoreSink::seedPath(const std::string& path, const nlohmann::json& properties,
                                  const nlohmann::json& stamp) {
    store_->seedPath(path, properties, stamp);
}

void KWCaptureStoreSink::validatePaths(const std::vector<std::string>& paths, const std::string& folder) {
    store_->validatePaths(paths, folder);
}

bool KWCaptureStoreSink::hasCaptureForPath(const std::string& path) const { return store_->hasCaptureForPath(path); }

std::optional<KWCapture> KWCaptureStoreSink::captureForPath(const std::string& path) {
    return store_->captureForPath(path);
}

std::optional<double> KWCaptureStoreSink::captureTimeForPath(const std::string& path) {
    return store_->captureTimeForPath(path);
}
