#pragma once

// Shared by the browser benchmarks: fills a folder cache with the thumbnails of a listing.

#include "browser/thumbnails/KWThumbnailDecode.h"
#include "browser/thumbnails/KWThumbnailStore.h"
#include "cache/KWCopyStamp.h"
#include "cache/KWFolderCache.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

/// Decodes and saves the thumbnail of every photo of `listing` that `cache` lacks, on all
/// cores, until the cache holds all of them (a save is skipped while the save queue is
/// long, so a photo may need another pass); the maintenance queue is idle on return.
/// Answers how many photos of `listing` have their thumbnail stored.
inline std::size_t fill_thumbnail_cache(KWFolderCache& cache, const std::vector<std::string>& listing) {
    const auto missing_from_cache = [&] {
        std::vector<std::string> missing;
        for (const std::string& path : listing)
            if (!cache.containsPath(path, KWThumbnailCacheKind(path), KWCopyStamp(path))) missing.push_back(path);
        return missing;
    };
    cache.maintenance().waitUntilAllOperationsAreFinished();
    std::vector<std::string> missing = missing_from_cache();
    for (int pass = 0; pass < 8 && !missing.empty(); ++pass) {
        // A new store each pass: one that holds a thumbnail in memory would not save it.
        auto store = std::make_shared<KWThumbnailStore>(cache, 256u << 20);
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                for (std::size_t i = next++; i < missing.size(); i = next++) {
                    if (cache.maintenance().operationCount() > KWThumbnailStore::kMaxQueuedSaves / 2)
                        cache.maintenance().waitUntilAllOperationsAreFinished();
                    const std::string& path = missing[i];
                    store->imageForPath(path, [&path] { return KWDecodeThumbnail(path); });
                }
            });
        }
        for (auto& worker : workers) worker.join();
        cache.maintenance().waitUntilAllOperationsAreFinished();
        missing = missing_from_cache();
    }
    return listing.size() - missing.size();
}

}  // namespace bench
