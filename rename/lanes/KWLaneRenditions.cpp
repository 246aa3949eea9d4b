/*
 * Scales thumbnails to the pixels they cover on screen and keeps the results under a byte limit. A
 * drawing pass begins with noteBox, which resets the time spent, followed by drawImage for each
 * photo. drawImage uses a stored rendition if size and thumbnail match, makes one while time
 * remains, or else draws the thumbnail and queues a request. The queue is worked off in one posted
 * call. The list holds the renditions in order of use and the map points into it, so both must
 * change together with the byte total.
 */
#include "rename/lanes/KWLaneRenditions.h"

#include "platform/foundation/main_queue.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace {

// Gives the size in device pixels of the image fitted into a box in points. An image of 300 x 200
// in a box of 100 x 100 at scale 2 has fit 1/3 and yields 200 x 133. Each side is at least 1, so a
// very narrow image does not vanish; an empty image or box yields an empty size.
QSize fittedPixels(const QImage& image, const QSizeF& box, double scale) {
    if (image.width() <= 0 || image.height() <= 0 || box.width() <= 0 || box.height() <= 0) return {};
    const double fit = std::min(box.width() / image.width(), box.height() / image.height());
    return QSize(std::max(1, static_cast<int>(std::lround(image.width() * fit * scale))),
                 std::max(1, static_cast<int>(std::lround(image.height() * fit * scale))));
}

}  // namespace

KWLaneRenditions::KWLaneRenditions(std::size_t byteLimit) : limit_(byteLimit) {}

KWLaneRenditions::~KWLaneRenditions() {
    *alive_ = false;
}

void KWLaneRenditions::noteBox(const QRectF&, double background, const QWidget* view) {
    frameSpentMs_ = 0;
    background_ = background;
    const double scale = view ? view->devicePixelRatioF() : 1.0;
    // The stored scale starts at 0, so the first call takes this branch too. Waiting requests are
    // dropped with the renditions because their pixel sizes were computed for the old scale.
    if (scale != scale_) {
        lru_.clear();
        entries_.clear();
        pending_.clear();
        bytes_ = 0;
        scale_ = scale;
    }
}

QImage KWLaneRenditions::render(const QImage& master, const QSize& pixels) const {
    // The requested size already has the image's proportions, apart from rounding, so the exact
    // size can be forced.
    QImage scaled = master.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.format() != QImage::Format_ARGB32_Premultiplied && scaled.format() != QImage::Format_RGB32) {
        scaled = scaled.convertToFormat(scaled.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                   : QImage::Format_RGB32);
    }
    scaled.setDevicePixelRatio(scale_ > 0 ? scale_ : 1.0);
    return scaled;
}

void KWLaneRenditions::store(const std::string& path, const std::shared_ptr<const QImage>& master,
                             const QSize& pixels, QImage image) {
    ++renders_;
    // An older rendition of the path leaves the total, the list and the map first; otherwise its
    // bytes would be counted twice.
    if (const auto found = entries_.find(path); found != entries_.end()) {
        bytes_ -= found->second->cost;
        lru_.erase(found->second);
        entries_.erase(found);
    }
    Entry entry;
    entry.path = path;
    entry.master = master;
    entry.pixelSize = pixels;
    // The cost must be read before the image is moved into the entry. At 4 bytes per pixel, 200 x
    // 133 costs 106,400 bytes.
    entry.cost = static_cast<std::size_t>(image.bytesPerLine()) * static_cast<std::size_t>(image.height());
    entry.image = std::move(image);
    bytes_ += entry.cost;
    lru_.push_front(std::move(entry));
    entries_[path] = lru_.begin();
    if (bytes_ > limit_) {
        // Going down to three quarters leaves room for several new renditions before the next
        // eviction. The newest entry stays even if it alone exceeds the limit.
        const std::size_t target = limit_ / 4 * 3;
        while (bytes_ > target && lru_.size() > 1) {
            const Entry& last = lru_.back();
            bytes_ -= last.cost;
            entries_.erase(last.path);
            lru_.pop_back();
        }
    }
}

bool KWLaneRenditions::hasRendition(const std::string& path, const std::shared_ptr<const QImage>& image) const {
    const auto found = entries_.find(path);
    // The pixel size is not compared, so a rendition made for another size counts as well.
    return found != entries_.end() && found->second->master.lock() == image;
}

void KWLaneRenditions::drawImage(QPainter& painter, const std::shared_ptr<const QImage>& image,
                                 const std::string& path, const QRectF& rect, const QSizeF& renderSize) {
    if (!image || image->isNull()) return;
    if (scale_ <= 0) scale_ = 1;
    const QSizeF base = renderSize.isEmpty() ? rect.size() : renderSize;
    // The pixels follow the resting size while the destination follows the current rect, so a
    // growing plate keeps matching the same rendition.
    const QSize pixels = fittedPixels(*image, base, scale_);
    if (pixels.isEmpty()) return;
    const double fit = std::min(rect.width() / image->width(), rect.height() / image->height());
    const QSizeF destSize(image->width() * fit, image->height() * fit);
    const QRectF dest(rect.center().x() - destSize.width() / 2, rect.center().y() - destSize.height() / 2,
                      destSize.width(), destSize.height());

    auto found = entries_.find(path);
    if (found != entries_.end()) {
        Entry& entry = *found->second;
        if (entry.pixelSize == pixels && entry.master.lock() == image) {
            // Splicing moves the entry to the front without invalidating its iterator, so the map
            // needs no update.
            lru_.splice(lru_.begin(), lru_, found->second);
            painter.drawImage(dest, entry.image);
            return;
        }
    }
    // The time is checked before rendering, so one rendition can overrun the budget: with 1.9 ms
    // spent, another is still made.
    if (frameSpentMs_ < kFrameBudgetMs) {
        QElapsedTimer clock;
        clock.start();
        QImage made = render(*image, pixels);
        painter.drawImage(dest, made);
        store(path, image, pixels, std::move(made));
        frameSpentMs_ += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        return;
    }
    // Over budget: this frame shows the thumbnail itself, the rendition follows.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(dest, *image);
    painter.restore();
    pending_[path] = Pending{image, pixels};
    scheduleDeferred();
}

void KWLaneRenditions::scheduleDeferred() {
    if (deferredScheduled_) return;
    deferredScheduled_ = true;
    std::weak_ptr<bool> alive = alive_;
    kw::post_to_main([this, alive] {
        // The token is released with this object, so an expired pointer means that `this` must not
        // be touched.
        if (alive.expired()) return;
        deferredScheduled_ = false;
        // The requests are moved out and the flag is cleared first, so a drawing started by the
        // ready callback can queue and schedule new ones without disturbing this loop.
        auto pending = std::move(pending_);
        pending_.clear();
        for (auto& [path, request] : pending) {
            const auto master = request.master.lock();
            if (!master) continue;
            store(path, master, request.pixels, render(*master, request.pixels));
            if (ready_) ready_(path);
        }
    });
}
