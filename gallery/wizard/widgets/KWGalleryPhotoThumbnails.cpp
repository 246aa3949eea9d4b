/*
 * Loads photo thumbnails on worker threads and keeps them in a least-recently-used cache keyed by
 * path. A request enters the path as pending and queues an operation; the worker marks the entry
 * started, decodes without the lock, replaces the entry with a cached image and posts a delivery
 * to the main thread. The mutex in Shared guards the cache, its order list, the pending map and
 * the callback, while the counters and the alive flag are atomic. Operations and deliveries hold
 * Shared, not the loader itself.
 */
#include "gallery/wizard/widgets/KWGalleryPhotoThumbnails.h"

#include "core/photo_rules.h"
#include "platform/foundation/main_queue.h"
#include "platform/imaging/ImageSource.h"

#include <algorithm>

KWGalleryPhotoThumbnails::KWGalleryPhotoThumbnails(Decode decode)
    : decode_(decode ? std::move(decode) : Decode(&KWGalleryPhotoThumbnails::decodeThumbnail)),
      shared_(std::make_shared<Shared>()),
      queue_(maxDecoding, kw::QualityOfService::userInitiated, "Velmor Select gallery thumbnails") {}

KWGalleryPhotoThumbnails::~KWGalleryPhotoThumbnails() {
    // Cleared first, so a load that finishes during the wait below posts nothing, and a delivery
    // already posted skips the callback.
    shared_->alive = false;
    cancelQueued();
    queue_.waitUntilAllOperationsAreFinished();
}

QImage KWGalleryPhotoThumbnails::cached(const std::string& path) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->cache.find(path);
    if (it == shared_->cache.end()) return {};
    // A hit counts as use: the path moves to the front, away from the end that eviction takes
    // from.
    shared_->order.splice(shared_->order.begin(), shared_->order, it->second.second);
    return it->second.first;
}

std::size_t KWGalleryPhotoThumbnails::cacheCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->cache.size();
}

void KWGalleryPhotoThumbnails::setDelivered(std::function<void(const std::string&)> delivered) {
    std::lock_guard lock(shared_->mutex);
    shared_->delivered = std::move(delivered);
}

void KWGalleryPhotoThumbnails::request(const std::string& path) {
    if (path.empty()) return;
    std::shared_ptr<Shared> shared = shared_;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->cache.count(path) != 0 || shared->pending.count(path) != 0) return;
    }
    Decode decode = decode_;
    auto operation = kw::Operation::make([shared, decode, path](kw::Operation& self) {
        {
            // Starting and dropping are decided under one lock: a load either starts or is
            // dropped by cancelQueued, never both.
            std::lock_guard lock(shared->mutex);
            if (self.isCancelled()) return;
            auto it = shared->pending.find(path);
            // The path may have been dropped and requested again; the entry then belongs to a
            // newer operation and this one must leave it alone.
            if (it == shared->pending.end() || it->second.operation.get() != &self) return;
            it->second.started = true;
        }
        ++shared->decodes;
        const int now = ++shared->running;
        int peak = shared->peak.load();
        while (now > peak && !shared->peak.compare_exchange_weak(peak, now)) {
        }
        QImage image = decode(path);
        --shared->running;
        {
            std::lock_guard lock(shared->mutex);
            // Until here the pending entry keeps request from queuing the path twice. Erasing it
            // under the same lock as the cache insert leaves no gap between the two.
            shared->pending.erase(path);
            if (!image.isNull()) {
                if (auto it = shared->cache.find(path); it != shared->cache.end()) {
                    it->second.first = image;
                    shared->order.splice(shared->order.begin(), shared->order, it->second.second);
                } else {
                    shared->order.push_front(path);
                    shared->cache.emplace(path, std::make_pair(image, shared->order.begin()));
                    while (shared->cache.size() > cacheLimit) {
                        shared->cache.erase(shared->order.back());
                        shared->order.pop_back();
                    }
                }
            }
        }
        // A failed decode is neither cached nor delivered, so a later request for the path tries
        // again.
        if (image.isNull() || !shared->alive) return;
        kw::post_to_main([shared, path] {
            std::function<void(const std::string&)> delivered;
            {
                // Copied out and called without the lock, because the receiver may call cached,
                // which takes the same mutex.
                std::lock_guard lock(shared->mutex);
                delivered = shared->delivered;
            }
            if (shared->alive && delivered) delivered(path);
        });
    });
    {
        // Entered before the operation is queued: a worker that found no entry would return
        // without decoding.
        std::lock_guard lock(shared->mutex);
        shared->pending[path] = Pending{operation, false};
    }
    queue_.addOperation(operation);
}

void KWGalleryPhotoThumbnails::cancelQueued() {
    std::lock_guard lock(shared_->mutex);
    for (auto it = shared_->pending.begin(); it != shared_->pending.end();) {
        if (it->second.started) {
            ++it;
            continue;
        }
        it->second.operation->cancel();
        it = shared_->pending.erase(it);
    }
}

void KWGalleryPhotoThumbnails::clear() {
    // Runs before the lock is taken, since cancelQueued locks the same mutex.
    cancelQueued();
    std::lock_guard lock(shared_->mutex);
    shared_->cache.clear();
    shared_->order.clear();
}

void KWGalleryPhotoThumbnails::waitUntilIdle() { queue_.waitUntilAllOperationsAreFinished(); }

QImage KWGalleryPhotoThumbnails::decodeThumbnail(const std::string& path) {
    using namespace kw::imaging;
    auto source = ImageSource::fromPath(path);
    if (!source) return {};
    ThumbnailOptions options;
    options.maxPixelSize = maxPixelSize;
    options.source = ThumbnailSource::FromImageAlways;
    options.transform = ThumbnailTransform::ApplyOrientation;
    options.colour = ColourTarget::SRGB;
    auto image = source.value().thumbnail(0, options);
    if (!image && photo_rules::is_raw(path)) {
        // A body the RAW developer does not know still carries the camera's own preview.
        options.source = ThumbnailSource::FromImageIfAbsent;
        image = source.value().thumbnail(0, options);
    }
    if (!image || image.value().isNull()) return {};
    // A 1620 x 1080 preview leaves as 420 x 280; one already within the bound is not enlarged.
    QImage pixels = image.value().pixels;
    // An embedded preview is used as it is; the wizard's bound holds for it too.
    if (std::max(pixels.width(), pixels.height()) > maxPixelSize)
        pixels = pixels.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return pixels;
}
