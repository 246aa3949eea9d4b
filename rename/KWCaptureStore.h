#pragma once

#include "rename/KWCapture.h"
#include "rename/KWRenamePreparation.h"

#include "cache/KWStampedStore.h"
#include "platform/foundation/operation_queue.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class KWFolderCache;

/// The folder-cache kind under which capture records are persisted.
inline constexpr char KWCaptureCacheKind[] = "capture-v1";

/// The "capture-v1" blob of a record: a binary property list of one dictionary with the
/// strings "camera", "name", "serial", "original", the dictionary "properties", and, when
/// the record has them, "time" (the wall time as a real number of seconds since
/// 1970-01-01 UTC, which reads back bit for bit) and "zone" (integer minutes). Companions
/// are never stored. When the properties cannot be written as a property list, the blob is
/// written with an empty "properties" dictionary; nothing when even that fails.
std::optional<std::vector<std::uint8_t>> KWCaptureData(const KWCapture& capture);

/// The record for `path` rebuilt from a "capture-v1" blob (no companions), or nothing when
/// the blob is absent, unreadable or of the wrong shape: "camera", "name", "serial" and
/// "original" must be strings, "properties" a dictionary, "time" absent or a finite
/// number, "zone" absent or a number. Blobs arrive with folders from other machines, so
/// they are outside input.
std::optional<KWCapture> KWCaptureFromData(const std::string& path,
                                           const std::optional<std::vector<std::uint8_t>>& data);

/// One cached path of a KWCaptureStore.
struct KWCaptureEntry {
    /// The record; nothing while it is being read.
    std::optional<KWCapture> capture;
    /// The file's KWCopyStamp when the read started; null when the file did not exist.
    nlohmann::json stamp;
    /// A thread is reading the file for this entry; other readers wait.
    bool loading = false;
};

/// What a capture store works with besides itself; the defaults are the application's.
struct KWCaptureStoreSetup {
    /// The per-folder cache database; null means KWFolderCache::shared().
    KWFolderCache* persistent = nullptr;
    /// How a preparation makes its settings and first plan.
    KWPreparationPlanner planner = KWPlanPreparation;
    /// How a file is read; the store reads files only through it.
    std::function<KWCapture(const std::string& path)> reader = KWReadCapture;
};

/// The thumbnail browser's cache of capture records, one per photo path, persisted in the
/// folder cache (kind "capture-v1") and kept honest with file stamps: an entry is valid
/// only while the file's device, inode, size and modification time are those it was read
/// with. It also prepares the rename panel's data in the background (all records of a list
/// of photos, the default settings and a first plan), handed over as a
/// KWRenamePreparation. New records reach the folder cache through
/// KWFolderCache::saveDataLater(): many records share one transaction, the reading thread
/// never waits for a commit, and every user of the folder cache sees a record at once.
/// A content revision rises whenever cached records are dropped or a
/// validated folder's names changed, so consumers can tell whether what they hold is current.
///
/// Threads: every member may be called from any thread unless noted. One condition lock
/// guards the entries, the folder stamps and the revision; no file is read and no cache
/// database is touched while it is held. Concurrent captureForPath() calls for one path
/// perform a single read. The preparation state belongs to the main thread (kw::MainQueue);
/// create and destroy the store there. Destroying it cancels the work of both queues and
/// waits for what runs; a preparation that finishes afterwards is dropped.
class KWCaptureStore {
public:
    /// Receives a finished preparation on the main thread.
    using PreparationCompletion = std::function<void(const std::shared_ptr<const KWRenamePreparation>&)>;

    KWCaptureStore();
    explicit KWCaptureStore(KWCaptureStoreSetup setup);
    ~KWCaptureStore();
    KWCaptureStore(const KWCaptureStore&) = delete;
    KWCaptureStore& operator=(const KWCaptureStore&) = delete;

    /// The content revision: starts at 0 and only rises.
    std::uint64_t revision() const;

    /// Reads the file's record (KWCaptureStoreSetup::reader, KWReadCapture by default).
    KWCapture readCaptureAtPath(const std::string& path);

    /// A copy of the cached or freshly read record; never fails. Memory first, then the
    /// folder cache, then the file. A cached entry whose file stamp changed is dropped (the
    /// revision rises). A path that is not a regular file gets an "Unknown camera" record
    /// without a time, kept in memory only while it stays absent. Blocks while another
    /// thread reads the same path; a file that changes while it is read is read again.
    KWCapture captureForPath(const std::string& path);

    /// The wall time of the path's record, as captureForPath() would give it: from the
    /// record in memory when there is one, else, for a JPEG whose Exif settles it, from the
    /// original time alone (KWReadCaptureTime), remembered under the file's stamp without a
    /// record being made; else from the record (folder cache or file). Only with the default
    /// reader: a store given its own reader always makes the record.
    std::optional<KWDate> captureTimeForPath(const std::string& path);

    /// Caches a record built from properties the thumbnail decoder has already read, so
    /// the file is not read twice. Does nothing when `properties` or `stamp` is null, when
    /// the file's current stamp differs from `stamp`, or when the path has an entry. The
    /// revision does not change.
    void seedPath(const std::string& path, const nlohmann::json& properties, const nlohmann::json& stamp);

    /// A finished record for the path is in memory (its stamp is not checked).
    bool hasCaptureForPath(const std::string& path) const;

    /// Forgets the records of `paths` and raises the revision by one (even for none).
    void invalidatePaths(const std::vector<std::string>& paths);

    /// Re-checks `folder`'s listing stamp (the revision rises when its names changed since
    /// the last validation) and each path's file stamp (a changed file's record is
    /// forgotten). Paths without an entry are not read.
    void validatePaths(const std::vector<std::string>& paths, const std::string& folder);

    /// Carries finished records over to their new paths after renames and moves (old path
    /// -> new path): a carried record gets the new path and no companions; entries still
    /// loading are dropped, as are all entries under the old and the new paths. Forgets
    /// every folder stamp and raises the revision by one.
    void remapPaths(const std::map<std::string, std::string>& mapping);

    /// Main thread only. Prepares `paths` in the background and calls `completion` (may be
    /// null) on the main thread with the result: at once with the last preparation when it
    /// is of the same paths and still current; after the running or a waiting one when that
    /// is of the same paths; otherwise after a preparation of its own. Every completion is
    /// called, each with a preparation of exactly its paths. Requests with a completion
    /// (explicit) run in the order asked, ahead of those without (background, of which only
    /// the latest is kept): a background preparation gives way to an explicit one and runs
    /// again after it. A preparation that finds the records changed meanwhile publishes
    /// nothing and starts again for its waiting completions. One cancelled from outside (the
    /// files pause) keeps its completions waiting, and runs again, first, with the next
    /// request.
    void preparePaths(const std::vector<std::string>& paths, PreparationCompletion completion);

    /// Main thread only: the last finished preparation, or null.
    std::shared_ptr<const KWRenamePreparation> prepared() const { return prepared_; }

    /// Serial, utility quality of service; for background prefetching. Exposed so that
    /// folder-changing work can cancel and drain it.
    kw::OperationQueue& warmQueue() { return warmQueue_; }
    /// Serial, user-initiated quality of service; runs the rename preparations. Exposed so
    /// that folder-changing work can cancel and drain it.
    kw::OperationQueue& preparationQueue() { return preparationQueue_; }

private:
    using Entries = KWStampedStore<KWCaptureEntry, std::shared_mutex>;
    using Entry = Entries::Ref;

    void runPreparation(kw::Operation& operation, const std::vector<std::string>& paths,
                        std::uint64_t generation);
    void finishPreparation(std::uint64_t generation,
                           const std::shared_ptr<const KWRenamePreparation>& preparation);

    // One request for a preparation of `paths`, and who waits for it (none: background).
    struct PendingPreparation {
        std::vector<std::string> paths;
        std::vector<PreparationCompletion> completions;
    };
    void startPreparation(PendingPreparation request);
    // Starts the next waiting request when none runs: explicit ones first, in order.
    void startNextPreparation();
    // Cancels the running background preparation (it runs again after what replaces it).
    void yieldBackgroundPreparation();
    // The running preparation stopped because its operation was cancelled from outside.
    void preparationStopped(std::uint64_t generation);

    // Shared for lookups that find a finished record (most of them, and from several
    // threads during a sort), exclusive for every change.
    Entries entries_;
    KWFolderCache& persistent_;
    const KWPreparationPlanner planner_;
    const std::function<KWCapture(const std::string&)> reader_;
    std::unordered_map<std::string, nlohmann::json> folders_;  // guarded by entries_.mutex()
    // Capture times read without a record, each with the stamp it was read under.
    const bool readsTimesAlone_;
    struct ReadTime {
        nlohmann::json stamp;
        std::optional<KWDate> time;
    };
    // A cold sort asks for every photo's time from all decode threads at once: one map
    // behind one lock made them queue for it, so the times are spread over shards by path.
    struct TimesShard {
        std::mutex mutex;
        std::unordered_map<std::string, ReadTime> times;  // guarded by mutex
    };
    static constexpr std::size_t kTimesShards = 16;
    TimesShard& timesShard(const std::string& path) {
        return timesShards_[std::hash<std::string>{}(path) % kTimesShards];
    }
    std::array<TimesShard, kTimesShards> timesShards_;
    std::uint64_t contentRevision_ = 0;                        // guarded by entries_.mutex()

    // Main thread only.
    std::shared_ptr<const KWRenamePreparation> prepared_;
    std::optional<std::vector<std::string>> preparingPaths_;
    std::vector<PreparationCompletion> completions_;
    std::deque<PendingPreparation> waiting_;                 // explicit requests, in order
    std::optional<std::vector<std::string>> background_;      // the latest background request
    std::uint64_t preparationGeneration_ = 0;
    // Results posted to the main queue check it, so they are dropped once the store is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    // Last, so that they are destroyed first: their destructors wait for running work,
    // which still uses the members above.
    kw::OperationQueue warmQueue_;
    kw::OperationQueue preparationQueue_;
};
