#pragma once

#include "cache/KWStampedStore.h"

#include <QImage>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

class KWFolderCache;

namespace kw {
class Defaults;
}

/// One thumbnail: an upright bitmap of at most 640 pixels on its long side, in
/// Format_RGB32 (opaque sources) or Format_ARGB32_Premultiplied, its pixels in sRGB.
/// Immutable once made and shared between threads; the rendition cache refers to it
/// weakly, so a rendition made from an image that has gone never matches again.
using KWThumbnailImage = std::shared_ptr<const QImage>;

/// The longest side of a thumbnail, in pixels.
inline constexpr int KWThumbnailMaxPixels = 640;

/// A thumbnail store's knowledge of one photo path.
struct KWThumbnailEntry {
    /// The thumbnail; null while loading, after a failure and after eviction.
    KWThumbnailImage image;
    /// The KWCopyStamp of the file when the entry was made (null for a missing file).
    nlohmann::json stamp;
    /// Bytes per row times height of the image's bitmap.
    std::size_t cost = 0;
    /// The store's clock at the last hit or store.
    std::uint64_t use = 0;
    /// A thread is loading or decoding this path now.
    bool loading = false;
    /// The last load produced no image.
    bool failed = false;
    /// The thumbnail is known to be in the folder cache.
    bool stored = false;
};

/// The thread-safe memory cache of thumbnails, backed by the per-folder cache database
/// where every thumbnail is kept as PNG. Memory is bounded by bytes of decoded bitmaps
/// with least-recently-used eviction; loads of one path are single-flight (a second thread
/// asking for a path that is loading waits for the first one's result); every result is
/// checked against the file's stamp before it is kept.
///
/// Threads: every member may be called from any thread. imageForPath() blocks (folder cache
/// read, decoding, waiting for another loader): never call it on the main thread. Hold
/// the store by std::shared_ptr (make it with std::make_shared) so that queued thumbnail
/// saves can report back to it; a store not held that way still works but never learns
/// that a save succeeded.
class KWThumbnailStore : public std::enable_shared_from_this<KWThumbnailStore> {
public:
    /// Decodes one photo's thumbnail on the calling thread; null when it cannot.
    using Decoder = std::function<KWThumbnailImage()>;

    /// The save of a new thumbnail is skipped while the folder cache's maintenance queue
    /// holds more than this many operations, so that browsing a large folder cannot pile
    /// up unbounded PNG work. A queued save's PNG is encoded at once on a few threads of
    /// its own; the save on the maintenance queue waits for it.
    static constexpr std::size_t kMaxQueuedSaves = 47;
    /// How long a decode thread waits for room among the queued saves before it skips one.
    static constexpr std::chrono::milliseconds kSaveRoomWait{100};
    /// A load whose file changes while it is read is tried again at most this many times;
    /// after that the call answers null and the entry is marked failed (under the stamp the
    /// last attempt started from, so changedPaths() reports the file), so that a file that
    /// is still being written is not decoded over and over.
    static constexpr int kMaxChangedRetries = 3;

    /// A store on the shared folder cache with the memory limit of this machine
    /// (KWThumbnailMemoryLimit of its physical memory).
    KWThumbnailStore();
    /// A store on `persistent` (which must outlive the store and every save it queued)
    /// with a memory limit of `memoryLimit` bytes. For tests and tools.
    KWThumbnailStore(KWFolderCache& persistent, std::size_t memoryLimit);
    KWThumbnailStore(const KWThumbnailStore&) = delete;
    KWThumbnailStore& operator=(const KWThumbnailStore&) = delete;

    /// Memory only: the image when the store holds it (a hit advances the clock and the
    /// entry's use). Never touches the disk, never waits.
    KWThumbnailImage cachedImageForPath(const std::string& path);

    /// Memory, then the folder cache, then `decode` (when given; it runs on the calling
    /// thread, outside the store's lock). A path that failed is answered null at once until
    /// it is invalidated or its file changes. Null `decode` never decodes. Blocks.
    KWThumbnailImage imageForPath(const std::string& path, const Decoder& decode);

    /// The paths among `paths` whose entry's stamp no longer matches the file, in the order
    /// given; they are invalidated before returning. Paths without an entry are skipped.
    std::vector<std::string> changedPaths(const std::vector<std::string>& paths);

    /// Removes the entries of `paths` and wakes every waiter.
    void invalidatePaths(const std::vector<std::string>& paths);

    /// Moves entries after renames (old path -> new path): entries of old paths move to their
    /// new paths (loading ones are dropped), older entries under new paths go, and the
    /// folder cache's stored thumbnails follow on its maintenance queue.
    void remapPaths(const std::map<std::string, std::string>& mapping);

    /// A copy of the entry of `path`, if any. For diagnostics and tests.
    std::optional<KWThumbnailEntry> entryForPath(const std::string& path) const;

    /// New thumbnails that were not saved because too many saves were waiting. For
    /// diagnostics and benchmarks.
    std::size_t skippedSaves() const { return skippedSaves_.load(std::memory_order_relaxed); }

    std::size_t memoryLimit() const { return memoryLimit_; }
    /// Sum of the costs of the entries that hold an image.
    std::size_t memoryBytes() const;
    std::uint64_t clock() const;
    KWFolderCache& persistent() const { return persistent_; }

private:
    using Entries = KWStampedStore<KWThumbnailEntry>;
    using EntryRef = Entries::Ref;

    /// Evicts images (never `keep`'s, never a loading entry's) until the bytes fit the
    /// limit; answers how many it evicted. Called with the lock held.
    std::size_t trimMemoryKeeping(const EntryRef& keep);
    // Takes a removed entry's image out of the memory count. Called with the lock held.
    void forget(const KWThumbnailEntry& entry);
    void queueSave(const KWThumbnailImage& image, const std::string& path,
                   const nlohmann::json& stamp, const EntryRef& entry);
    // Whether a save may be queued: at most kMaxQueuedSaves wait, now or within kSaveRoomWait.
    bool roomForSave() const;

    // One of the oldest entries holding an image when they were last looked for, with its
    // use then; it is evicted only while it still has that use and that path.
    struct EvictionCandidate {
        std::uint64_t use = 0;
        std::string path;
        std::weak_ptr<KWThumbnailEntry> entry;
    };

    // Guards the entries, memoryBytes_, clock_, evictionOrder_ and evictionsSinceTrim_.
    Entries entries_;
    KWFolderCache& persistent_;
    const std::size_t memoryLimit_;
    std::size_t memoryBytes_ = 0;
    std::uint64_t clock_ = 0;
    // The oldest last. Uses only grow, so the oldest candidate still valid is the oldest
    // entry of all; one walk over the entries finds the next few dozen evictions.
    std::vector<EvictionCandidate> evictionOrder_;
    std::atomic<std::size_t> skippedSaves_{0};
    // Evictions for decoded thumbnails since the heap's freed pages were last given back
    // (malloc_trim), which happens once every kEvictionsPerHeapRelease of them (some 18 MB
    // of thumbnails; after 64, some 70 MB stood freed but resident at times).
    static constexpr std::size_t kEvictionsPerHeapRelease = 16;
    std::size_t evictionsSinceTrim_ = 0;
};

/// The thumbnail store's memory limit for `physicalMemory` bytes: min(max(P / 32, 128 MiB),
/// 1 GiB).
std::size_t KWThumbnailMemoryLimit(std::uint64_t physicalMemory);

/// The machine's physical memory in bytes (0 when it cannot be read).
std::uint64_t KWPhysicalMemory();

/// The folder-cache kind of a photo's thumbnail: "thumb640-v2" for files whose
/// lower-cased extension is "jpg" or "jpeg", "thumb640-v1" for every other file.
const char* KWThumbnailCacheKind(const std::string& path);

/// True when both stamps are null, false when exactly one is, otherwise KWCacheStampMatches
/// with device and inode compared.
bool KWThumbnailStampEqual(const nlohmann::json& a, const nlohmann::json& b);

/// The PNG kept in the folder cache for `image`: 8-bit RGB when the image has no alpha
/// channel, else RGBA (not premultiplied), every row with the "up" filter, compressed by
/// libdeflate at its fastest level. Empty when it cannot be encoded. Any thread.
std::vector<std::uint8_t> KWThumbnailPNGData(const QImage& image);

/// The thumbnail held in a cached blob: only a PNG of 1 to 640 pixels in both directions,
/// decoded at once into the thumbnail format; null for anything else (a corrupt one
/// included). 8-bit RGB and RGBA without colour chunks are decoded here; other PNGs by the
/// imaging layer. Any thread.
KWThumbnailImage KWThumbnailFromCachedData(std::span<const std::uint8_t> data);

/// `image` in the thumbnail format (Format_RGB32 when `opaque`, else
/// Format_ARGB32_Premultiplied) and shared; null for a null image. Any thread.
KWThumbnailImage KWMakeThumbnailImage(const QImage& image, bool opaque);

/// The thumbnail size in points that the browser uses for a stored or requested size `x`:
/// x clamped to 40...320 when it is finite and greater than 0; 180 otherwise.
double KWValidThumbnailSize(double x);

/// The folder a browser without a current folder starts in: "lastBrowseFolder" when it is
/// a non-empty string naming an existing directory; else the user's Pictures folder when
/// it exists; else the home folder.
std::string KWInitialBrowseFolder(const kw::Defaults& defaults);

/// The browser's memory cache of recently shown thumbnails (the browser's `cache`, shared
/// with the controller): least recently used entries go once the total cost (bytes)
/// passes the cost limit or the count passes the count limit.
///
/// Threads: every member may be called from any thread.
class KWThumbnailCache {
public:
    KWThumbnailCache(std::size_t totalCostLimit, std::size_t countLimit);

    /// The browser's limits: 128 MiB and 128 images.
    static constexpr std::size_t kDefaultCostLimit = 134'217'728;
    static constexpr std::size_t kDefaultCountLimit = 128;

    KWThumbnailImage objectForKey(const std::string& path);
    /// Stores `image` under `path` with `cost` bytes; replaces what was there.
    void setObject(const std::string& path, KWThumbnailImage image, std::size_t cost);
    void removeObjectForKey(const std::string& path);
    void removeAllObjects();

    std::size_t count() const;
    std::size_t totalCost() const;

private:
    struct Item {
        std::string path;
        KWThumbnailImage image;
        std::size_t cost = 0;
    };
    void trimLocked();

    mutable std::mutex mutex_;
    std::list<Item> order_;  // most recent first
    std::unordered_map<std::string, std::list<Item>::iterator> items_;
    const std::size_t costLimit_;
    const std::size_t countLimit_;
    std::size_t totalCost_ = 0;
};
