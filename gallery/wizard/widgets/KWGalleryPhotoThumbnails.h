#pragma once

// The wizard's photo thumbnails: made in the background at most two files at a time, at
// most 420 pixels on the longer side, upright, kept in a cache of 160 by source path and
// handed to the main thread. Every reload of a grid drops the loads that have not started;
// loads already running finish and fill the cache. One loader belongs to the panel and
// serves every step that shows photos.

#include "platform/foundation/operation_queue.h"

#include <QImage>

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class KWGalleryPhotoThumbnails {
public:
    /// The longest side of a thumbnail, in pixels.
    static constexpr int maxPixelSize = 420;
    /// Files read at the same time.
    static constexpr int maxDecoding = 2;
    /// Thumbnails kept; the least recently used goes first.
    static constexpr std::size_t cacheLimit = 160;

    /// Makes the thumbnail of the file at `path`, or a null image when it cannot. Runs on a
    /// worker thread.
    using Decode = std::function<QImage(const std::string& path)>;

    /// `decode` null: the imaging layer's thumbnail of the full image (see decodeThumbnail).
    explicit KWGalleryPhotoThumbnails(Decode decode = {});
    /// Drops the waiting loads and waits for the running ones.
    ~KWGalleryPhotoThumbnails();
    KWGalleryPhotoThumbnails(const KWGalleryPhotoThumbnails&) = delete;
    KWGalleryPhotoThumbnails& operator=(const KWGalleryPhotoThumbnails&) = delete;

    /// The cached thumbnail of `path`, or a null image. Any thread.
    QImage cached(const std::string& path) const;
    /// Queues one load of `path` unless it is cached or already waiting or running. Main
    /// thread.
    void request(const std::string& path);
    /// Drops every load that has not started. Main thread.
    void cancelQueued();
    /// Drops the waiting loads and every cached thumbnail. Main thread.
    void clear();
    /// Called on the main thread with the source path whenever a thumbnail has been cached.
    void setDelivered(std::function<void(const std::string& path)> delivered);

    /// Loads begun since the loader was made; the most that ran at once.
    std::size_t decodeCount() const { return shared_->decodes.load(); }
    int peakDecoding() const { return shared_->peak.load(); }
    std::size_t cacheCount() const;
    /// Blocks until no load waits or runs (tests and benchmarks).
    void waitUntilIdle();

    /// The thumbnail the wizard shows: the whole image scaled to `maxPixelSize`, turned
    /// upright, in sRGB. A RAW whose image cannot be developed falls back to its embedded
    /// preview. Null when the file cannot be opened or has no decodable image.
    static QImage decodeThumbnail(const std::string& path);

private:
    struct Pending {
        std::shared_ptr<kw::Operation> operation;
        bool started = false;
    };
    // What the workers and the posted deliveries reach, kept alive by them while they run.
    struct Shared {
        mutable std::mutex mutex;
        std::list<std::string> order;  // most recently used first
        std::unordered_map<std::string, std::pair<QImage, std::list<std::string>::iterator>> cache;
        std::unordered_map<std::string, Pending> pending;
        std::function<void(const std::string&)> delivered;
        std::atomic<std::size_t> decodes{0};
        std::atomic<int> running{0};
        std::atomic<int> peak{0};
        std::atomic<bool> alive{true};
    };

    Decode decode_;
    std::shared_ptr<Shared> shared_;
    kw::OperationQueue queue_;
};
