#pragma once

#include "viewer/KWPhoto.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

/// The viewer's cache of decoded photos by decode key ("<path>#preview" or "<path>#full"),
/// bounded by a count and by the bytes of the cached bitmaps; the least recently used
/// entries go first. Like any cache it may drop an entry at any time, so callers always
/// ask before they rely on an entry.
///
/// Threads: main thread only (the viewer's navigation state lives there).
class KWPhotoCache {
public:
    /// `costLimit` in bytes and `countLimit` entries; 0 means no limit of that kind.
    KWPhotoCache(std::uint64_t costLimit, std::size_t countLimit);

    /// The photo under `key`, null when absent; a hit makes the entry the most recent.
    KWPhotoRef object(const std::string& key);
    /// True when `key` is cached; does not count as a use.
    bool contains(const std::string& key) const;
    /// Stores `photo` (not null) under `key` with `cost` bytes, replacing an older entry,
    /// then evicts the least recently used other entries while a limit is exceeded. An
    /// entry that alone exceeds the cost limit stays until the next store.
    void setObject(const std::string& key, KWPhotoRef photo, std::uint64_t cost);
    void removeAllObjects();
    void removeObjectForKey(const std::string& key);

    std::size_t count() const { return index_.size(); }
    std::uint64_t totalCost() const { return cost_; }
    std::uint64_t costLimit() const { return costLimit_; }
    std::size_t countLimit() const { return countLimit_; }

    /// Counters for benchmarks: lookups that found or missed an entry, and evictions.
    std::uint64_t hits() const { return hits_; }
    std::uint64_t misses() const { return misses_; }
    std::uint64_t evictions() const { return evictions_; }

    /// The viewer's cost limit for a machine with `physicalBytes` of memory: an eighth of
    /// it, at least 256 MiB and at most 1 GiB.
    static std::uint64_t costLimitForMemory(std::uint64_t physicalBytes);

    /// The cost of a photo: bytes per row times height of its bitmap (0 without one).
    static std::uint64_t costOf(const KWPhoto& photo);

private:
    struct Entry {
        std::string key;
        KWPhotoRef photo;
        std::uint64_t cost = 0;
    };
    void evictKeeping(const std::string& key);

    std::uint64_t costLimit_;
    std::size_t countLimit_;
    std::list<Entry> order_;  // most recent first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    std::uint64_t cost_ = 0;
    std::uint64_t hits_ = 0, misses_ = 0, evictions_ = 0;
};
