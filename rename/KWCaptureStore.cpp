/*
 * Keeps capture records in memory by path, each tied to a stamp of its file, and builds rename
 * preparations from them in the background. A lookup tries the memory entries, then the persistent
 * folder cache, then the file itself. A revision counter rises when records or folders are found
 * changed, and a finished preparation is delivered only if the revision it was planned under still
 * holds. The entries, folder stamps and revision are guarded by the entries' mutex; the request
 * state of the preparations has no lock and is handled on the main thread, to which the worker
 * posts its results.
 */
#include "rename/KWCaptureStore.h"

#include "cache/KWCachePlist.h"
#include "cache/KWCopyStamp.h"
#include "cache/KWFolderCache.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/main_queue.h"

#include <algorithm>
#include <cmath>
#include <set>

// Encodes a record for the folder cache. The path and companions are left out: the path is given
// again when decoding, and companions depend on the folder's other files. Time and zone are
// written only when present, so a missing key means the photo has none.
std::optional<std::vector<std::uint8_t>> KWCaptureData(const KWCapture& capture) {
    nlohmann::json blob = {
        {"camera", capture.camera},
        {"name", capture.cameraName},
        {"serial", capture.serial},
        {"original", capture.originalTime},
        {"properties", nlohmann::json::object()},
    };
    // The decoder refuses a record whose properties are not an object, so anything else is stored
    // as the empty one.
    if (nlohmann::json properties = capture.properties.json(); properties.is_object())
        blob["properties"] = std::move(properties);
    if (capture.wallTime) blob["time"] = *capture.wallTime;
    if (capture.zone) blob["zone"] = *capture.zone;
    if (auto data = KWCachePlist(blob)) return data;
    // Properties that cannot be encoded cost the record just its properties; the remaining fields
    // get a second try.
    blob["properties"] = nlohmann::json::object();
    return KWCachePlist(blob);
}

// Answers nothing when a field is missing or has the wrong type, and captureForPath then reads the
// file instead.
std::optional<KWCapture> KWCaptureFromData(const std::string& path,
                                           const std::optional<std::vector<std::uint8_t>>& data) {
    using namespace kw::json_read;
    const nlohmann::json blob = KWCacheDictionary(data);
    if (!blob.is_object()) return std::nullopt;
    const nlohmann::json& camera = member(blob, "camera");
    const nlohmann::json& name = member(blob, "name");
    const nlohmann::json& serial = member(blob, "serial");
    const nlohmann::json& original = member(blob, "original");
    const nlohmann::json& properties = member(blob, "properties");
    if (!camera.is_string() || !name.is_string() || !serial.is_string() || !original.is_string() ||
        !properties.is_object())
        return std::nullopt;
    KWCapture capture;
    // A missing time is a valid record without a capture time, whereas a time that is present but
    // unusable rejects the record.
    if (auto time = blob.find("time"); time != blob.end()) {
        // A time that is not finite would break every ordering of captures.
        const auto seconds = is_number_not_boolean(*time) ? double_value(*time) : std::nullopt;
        if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
        capture.wallTime = *seconds;
    }
    if (auto zone = blob.find("zone"); zone != blob.end()) {
        if (!is_number(*zone)) return std::nullopt;
        capture.zone = int64_value(*zone);
    }
    capture.path = path;
    capture.camera = camera.get<std::string>();
    capture.cameraName = name.get<std::string>();
    capture.serial = serial.get<std::string>();
    capture.originalTime = original.get<std::string>();
    capture.properties = KWCaptureProperties(properties);
    return capture;
}

KWCaptureStore::KWCaptureStore() : KWCaptureStore(KWCaptureStoreSetup{}) {}

// Parts the setup leaves out get their defaults. readsTimesAlone_ is true only when the reader is
// the plain function KWReadCapture, since KWReadCaptureTime reproduces that reader's times and
// could disagree with another one. The test looks at reader_, which must therefore be declared
// before it in the class.
KWCaptureStore::KWCaptureStore(KWCaptureStoreSetup setup)
    : persistent_(setup.persistent ? *setup.persistent : KWFolderCache::shared()),
      planner_(setup.planner ? std::move(setup.planner) : KWPreparationPlanner(KWPlanPreparation)),
      reader_(setup.reader ? std::move(setup.reader) : std::function<KWCapture(const std::string&)>(KWReadCapture)),
      readsTimesAlone_(reader_.target<KWCapture (*)(const std::string&)>() &&
                       *reader_.target<KWCapture (*)(const std::string&)>() == &KWReadCapture),
      warmQueue_(1, kw::QualityOfService::utility, "capture-warm"),
      preparationQueue_(1, kw::QualityOfService::userInitiated, "capture-preparation") {}

KWCaptureStore::~KWCaptureStore() {
    // The blocks that runPreparation posts to the main thread hold a weak reference to alive_.
    // Once it is gone they do nothing, instead of reaching into a destroyed store.
    alive_.reset();
    warmQueue_.cancelAllOperations();
    preparationQueue_.cancelAllOperations();
}

std::uint64_t KWCaptureStore::revision() const {
    // The lock is taken here, so a caller must not already hold the entries' mutex.
    std::shared_lock lock(entries_.mutex());
    return contentRevision_;
}

KWCapture KWCaptureStore::readCaptureAtPath(const std::string& path) { return reader_(path); }

// Repeats until the file has the same stamp before and after the reading, so the record returned
// belongs to one state of the file.
KWCapture KWCaptureStore::captureForPath(const std::string& path) {
    for (;;) {
        const nlohmann::json stamp = KWCopyStamp(path);
        {
            // The usual case, a current record in memory, needs just a shared lock, so readers do
            // not hold each other up.
            std::shared_lock shared(entries_.mutex());
            const Entry found = entries_.findLocked(path);
            if (found && !found->loading && found->capture && KWEntryStampMatches(found->stamp, stamp))
                return *found->capture;
        }
        Entry entry;
        {
            // The second look and the start of the load share one exclusive lock: a record that
            // arrived since the first look is used, and no other thread can slip in between the
            // two steps.
            Entries::Lock lock(entries_.mutex());
            entry = entries_.settledLocked(lock, path, stamp, [this](const KWCaptureEntry&) { ++contentRevision_; });
            if (entry && entry->capture) return *entry->capture;
            entry = entries_.beginLoadLocked(path, stamp);
        }
        Entries::Load load(entries_, path, entry);

        // From here to the end of the reading the mutex is free, so slow disk work does not block
        // lookups of other paths.
        std::optional<KWCapture> record =
            KWCaptureFromData(path, persistent_.dataForPath(path, KWCaptureCacheKind, stamp));
        const bool from_file = !record;
        if (from_file) {
            // A vanished file gets a placeholder without touching the disk.
            record = stamp.is_null() ? KWReadCaptureProperties(path, nlohmann::json::object())
                                     : readCaptureAtPath(path);
        }
        // A different stamp means the file changed during the reading, and the record may describe
        // the old content or the new. It is then neither stored nor saved.
        const bool stable = KWEntryStampMatches(KWCopyStamp(path), stamp);
        if (from_file && stable && !stamp.is_null()) {
            // Written with the other new records in one transaction, off this thread; the
            // folder cache answers it at once and refuses it if the file changed meanwhile.
            if (auto data = KWCaptureData(*record))
                persistent_.saveDataLater(std::move(*data), path, KWCaptureCacheKind, stamp);
        }

        load.finish([&](KWCaptureEntry& done) {
            if (stable) {
                done.capture = *record;
                return true;
            }
            // The raised revision outdates plans made so far; the loop then starts over with a
            // fresh stamp.
            ++contentRevision_;
            return false;
        });
        if (stable) return std::move(*record);
    }
}

// Stores a record made from properties the caller has already read, which spares a later reading
// of the file. An existing entry, even one still loading, takes precedence.
void KWCaptureStore::seedPath(const std::string& path, const nlohmann::json& properties,
                              const nlohmann::json& stamp) {
    if (properties.is_null() || stamp.is_null()) return;
    // Properties read from an earlier state of the file must not be filed under its present one.
    if (!KWEntryStampMatches(KWCopyStamp(path), stamp)) return;
    {
        std::lock_guard lock(entries_.mutex());
        if (entries_.findLocked(path)) return;
    }
    KWCapture record = KWReadCaptureProperties(path, properties);
    // Encoded before the record is moved into its entry below, which leaves `record` without its
    // content.
    std::optional<std::vector<std::uint8_t>> data = KWCaptureData(record);
    {
        std::lock_guard lock(entries_.mutex());
        // The lock was released while the record was built, so another thread may have added an
        // entry meanwhile.
        if (entries_.findLocked(path)) return;
        auto entry = std::make_shared<KWCaptureEntry>();
        entry->stamp = stamp;
        entry->capture = std::move(record);
        entries_.putLocked(path, std::move(entry));
    }
    if (data) persistent_.saveDataLater(std::move(*data), path, KWCaptureCacheKind, stamp);
}

// Looks at memory alone and compares no stamps, so the answer can be true for a file that has
// changed since.
bool KWCaptureStore::hasCaptureForPath(const std::string& path) const {
    std::shared_lock lock(entries_.mutex());
    const Entry entry = entries_.findLocked(path);
    return entry && !entry->loading && entry->capture.has_value();
}

// Gives the time captureForPath would give, at less cost when possible: from the record in memory,
// from a time read earlier, or from a reading of the time alone. Whatever these cannot settle goes
// through the whole record.
std::optional<KWDate> KWCaptureStore::captureTimeForPath(const std::string& path) {
    if (!readsTimesAlone_) return captureForPath(path).wallTime;
    const nlohmann::json stamp = KWCopyStamp(path);
    if (stamp.is_null()) return captureForPath(path).wallTime;
    bool held = false;
    {
        std::shared_lock shared(entries_.mutex());
        const Entry found = entries_.findLocked(path);
        if (found && !found->loading && found->capture && KWEntryStampMatches(found->stamp, stamp))
            return found->capture->wallTime;
        held = bool(found);
    }
    // An entry being read or gone stale is settled by the record's own road.
    if (held) return captureForPath(path).wallTime;
    TimesShard& shard = timesShard(path);
    {
        // Times have mutexes of their own, one for each shard, and the entries' mutex has been
        // released by now.
        const std::lock_guard lock(shard.mutex);
        if (auto it = shard.times.find(path); it != shard.times.end() && KWEntryStampMatches(it->second.stamp, stamp))
            return it->second.time;
    }
    // A sort needs the time alone: the original time is read without the rest of the
    // metadata (no dearer than looking a record up in the folder cache), and the record is
    // made later by whoever needs it.
    if (const KWCaptureTimeAlone alone = KWReadCaptureTime(path);
        alone.decided && KWEntryStampMatches(KWCopyStamp(path), stamp)) {
        // An empty time is remembered too: the reading was decided, so it means the photo has no
        // valid capture time.
        ReadTime read{stamp, alone.time};
        const std::lock_guard lock(shard.mutex);
        shard.times.insert_or_assign(path, std::move(read));
        return alone.time;
    }
    return captureForPath(path).wallTime;
}

void KWCaptureStore::invalidatePaths(const std::vector<std::string>& paths) {
    {
        // Each shard's lock is released before the entries' mutex is taken, so the two kinds of
        // lock are not nested.
        for (const std::string& path : paths) {
            TimesShard& shard = timesShard(path);
            const std::lock_guard lock(shard.mutex);
            shard.times.erase(path);
        }
    }
    std::lock_guard lock(entries_.mutex());
    for (const std::string& path : paths) entries_.eraseLocked(path, [](const KWCaptureEntry&) {});
    // Raised once for the call, whether or not a path had an entry.
    ++contentRevision_;
    entries_.notifyAllLocked();
}

// Compares the folder and the given paths with their remembered stamps. Folders count because a
// sidecar that comes or goes changes companions without touching the photo. An empty path list
// checks the folder alone.
void KWCaptureStore::validatePaths(const std::vector<std::string>& paths, const std::string& folder) {
    const nlohmann::json folderStamp = KWCacheFolderStamp(folder);
    {
        std::lock_guard lock(entries_.mutex());
        auto it = folders_.find(folder);
        // A folder seen for the first time is just noted; the revision rises when a stamp already
        // noted no longer matches.
        if (it != folders_.end() && !KWEntryStampMatches(it->second, folderStamp)) ++contentRevision_;
        if (folderStamp.is_null())
            folders_.erase(folder);
        else
            folders_[folder] = folderStamp;
    }
    // The mutex must be free here, because invalidatePaths takes it again.
    for (const std::string& path : entries_.changedAmong(paths)) invalidatePaths({path});
}

// Carries records over to their new paths, so that renamed files need not be read again.
void KWCaptureStore::remapPaths(const std::map<std::string, std::string>& mapping) {
    std::lock_guard lock(entries_.mutex());
    entries_.remapLocked(mapping, [](const Entry& entry, const std::string& to) -> Entry {
        // An entry without a record, such as one still loading, has nothing to carry over. The
        // others are copied into new entries, because threads may still hold the old ones.
        if (!entry->capture) return nullptr;
        auto moved = std::make_shared<KWCaptureEntry>();
        moved->stamp = entry->stamp;
        moved->capture = *entry->capture;
        moved->capture->path = to;
        // The companions named here belong to the old location.
        moved->capture->companions.clear();
        return moved;
    });
    // The renames themselves alter the folders. Forgetting the stamps makes the next check a first
    // sight, and the one increment below stands for the whole change.
    folders_.clear();
    ++contentRevision_;
}

// A request with a completion is queued and goes ahead of background work; one without is a
// background request, of which a single one is remembered. A result still current is handed over
// before this returns.
void KWCaptureStore::preparePaths(const std::vector<std::string>& paths, PreparationCompletion completion) {
    if (prepared_ && prepared_->revision == revision() && prepared_->paths == paths) {
        if (completion) completion(prepared_);
        return;
    }
    if (preparingPaths_ && *preparingPaths_ == paths) {
        // Joining a background run gives it a completion, and from then on it no longer yields to
        // other requests.
        if (completion) completions_.push_back(std::move(completion));
        return;
    }
    if (completion) {
        auto same = std::find_if(waiting_.begin(), waiting_.end(),
                                 [&](const PendingPreparation& request) { return request.paths == paths; });
        if (same != waiting_.end())
            same->completions.push_back(std::move(completion));
        else
            waiting_.push_back({paths, {std::move(completion)}});
        yieldBackgroundPreparation();
    } else {
        const bool asked = std::any_of(waiting_.begin(), waiting_.end(),
                                       [&](const PendingPreparation& request) { return request.paths == paths; });
        if (!asked) {
            // Only the latest background request counts: it replaces a running one.
            if (preparingPaths_ && completions_.empty()) {
                preparationQueue_.cancelAllOperations();
                preparingPaths_.reset();
                // The new generation makes the main thread ignore whatever the cancelled run still
                // posts.
                ++preparationGeneration_;
            }
            background_ = paths;
        }
    }
    startNextPreparation();
}

void KWCaptureStore::yieldBackgroundPreparation() {
    // A run that somebody waits for is left to finish.
    if (!preparingPaths_ || !completions_.empty()) return;
    preparationQueue_.cancelAllOperations();
    // The interrupted paths are kept for later, unless a newer background request has taken their
    // place.
    if (!background_) background_ = std::move(*preparingPaths_);
    preparingPaths_.reset();
    ++preparationGeneration_;
}

void KWCaptureStore::startNextPreparation() {
    // Loops because a request that the current result answers starts no run. The condition is
    // tested again each time, since a completion may itself have started one.
    while (!preparingPaths_) {
        PendingPreparation next;
        if (!waiting_.empty()) {
            next = std::move(waiting_.front());
            waiting_.pop_front();
        } else if (background_) {
            next.paths = std::move(*background_);
            background_.reset();
        } else {
            return;
        }
        if (prepared_ && prepared_->revision == revision() && prepared_->paths == next.paths) {
            // A completion may request other paths and so replace prepared_; this copy keeps the
            // result alive for the remaining ones.
            const auto preparation = prepared_;
            for (const auto& completion : next.completions) completion(preparation);
            continue;
        }
        startPreparation(std::move(next));
    }
}

void KWCaptureStore::startPreparation(PendingPreparation request) {
    completions_ = std::move(request.completions);
    // The paths are copied here because the operation below takes the originals.
    preparingPaths_ = request.paths;
    const std::uint64_t generation = ++preparationGeneration_;
    preparationQueue_.addOperation([this, paths = std::move(request.paths), generation](kw::Operation& operation) {
        runPreparation(operation, paths, generation);
    });
}

void KWCaptureStore::preparationStopped(std::uint64_t generation) {
    // A different generation means the main thread cancelled the run and has already dealt with
    // its paths.
    if (generation != preparationGeneration_ || !preparingPaths_) return;
    PendingPreparation stopped{std::move(*preparingPaths_), std::move(completions_)};
    preparingPaths_.reset();
    completions_.clear();
    if (!stopped.completions.empty())
        waiting_.push_front(std::move(stopped));
    else if (!background_)
        background_ = std::move(stopped.paths);
}

// Runs on the preparation queue: notes the folders' stamps, gathers the records, plans, checks the
// stamps again and posts the result to the main thread.
void KWCaptureStore::runPreparation(kw::Operation& operation, const std::vector<std::string>& paths,
                                    std::uint64_t generation) {
    // Stopped by a cancellation: the main thread keeps the request's completions waiting
    // unless it cancelled the preparation itself (it then moved on to a new generation).
    const auto stop = [&] {
        kw::post_to_main([this, alive = std::weak_ptr<int>(alive_), generation] {
            if (!alive.expired()) preparationStopped(generation);
        });
    };
    if (operation.isCancelled()) return stop();
    std::vector<std::string> folders;
    std::map<std::string, std::vector<std::string>> byFolder;
    for (const std::string& path : paths) {
        const std::string folder = kw::files::parent_of(path);
        auto [it, added] = byFolder.try_emplace(folder);
        if (added) folders.push_back(folder);
        it->second.push_back(path);
    }
    // The folders are noted before they are listed for companions, so that a change during the
    // work shows up in the second check.
    for (const std::string& folder : folders) validatePaths({}, folder);

    std::vector<KWCapture> records =
        KWReadCapturesWithReader(paths, [&](const std::string& path) -> std::optional<KWCapture> {
            if (operation.isCancelled()) return std::nullopt;
            return captureForPath(path);
        });
    // A cancelled reading returns a shortened list, which must not be planned as if it were
    // complete.
    if (operation.isCancelled()) return stop();

    const std::int64_t zone = KWPreparationZone(records);
    // Taken after the reading, which can itself raise the revision, and before the planning, so
    // that any later change makes the two differ.
    const std::uint64_t revision = this->revision();
    KWPreparedPlan planned = planner_(records, zone);
    if (operation.isCancelled()) return stop();

    // A file that changed since its record was cached raises the revision above the one
    // the plan was made under, and the main thread then starts again.
    for (const std::string& folder : folders) validatePaths(byFolder[folder], folder);
    auto preparation = std::make_shared<KWRenamePreparation>();
    preparation->paths = paths;
    preparation->records = std::move(records);
    preparation->settings = std::move(planned.settings);
    preparation->plan = std::move(planned.plan);
    preparation->revision = revision;
    kw::post_to_main([this, alive = std::weak_ptr<int>(alive_), generation,
                      preparation = std::shared_ptr<const KWRenamePreparation>(std::move(preparation))] {
        if (alive.expired()) return;
        finishPreparation(generation, preparation);
    });
}

void KWCaptureStore::finishPreparation(std::uint64_t generation,
                                       const std::shared_ptr<const KWRenamePreparation>& preparation) {
    if (generation != preparationGeneration_) return;
    std::vector<PreparationCompletion> taken = std::move(completions_);
    // The state is cleared before completions run, because they may call preparePaths again.
    completions_.clear();
    preparingPaths_.reset();
    if (revision() == preparation->revision) {
        // Set before the completions run, so that one asking for the same paths again is answered
        // at once.
        prepared_ = preparation;
        startNextPreparation();
        for (const auto& completion : taken) completion(preparation);
        return;
    }
    // The records changed while planning: the same request again, ahead of the waiting ones
    // unless nobody waits for it.
    if (taken.empty() && !waiting_.empty()) {
        if (!background_) background_ = preparation->paths;
        startNextPreparation();
        return;
    }
    // The completions move on to the new run and are called once a plan matches the current
    // revision.
    startPreparation({preparation->paths, std::move(taken)});
}
