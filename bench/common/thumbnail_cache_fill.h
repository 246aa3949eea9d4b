#pragma once

// Shared by the browser benchmarks: fills a folder cache with the thumbnails of a listing.

#include "browser/thumbnails/KWThumbnailDecode.h"
#include "browser/thumbnails/KWThumbnailStore.h"
#include "cache/KWFolderCache.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

/// Decodes and saves every thumbnail of `listing` on all cores, so that the folder's cache
/// database holds all of them (a browsing session saves only while the save queue is short).
inline void fill_thumbnail_cache(KWFolderCache& cache, const std::vector<std::string>& listing) {
    auto store = std::make_shared<KWThumbnailStore>(cache, 256u << 20);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < listing.size(); i = next++) {
                if (cache.maintenance().operationCount() > KWThumbnailStore::kMaxQueuedSaves - 8)
                    cache.maintenance().waitUntilAllOperationsAreFinished();
                const std::string& path = listing[i];
                store->imageForPath(path, [&path] { return KWDecodeThumbnail(path); });
            }
        });
    }
    for (auto& worker : workers) worker.join();
    cache.maintenance().waitUntilAllOperationsAreFinished();
}

}  // namespace bench
