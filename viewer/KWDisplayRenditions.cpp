/*
 * Scales decoded photos to the exact device size at which they are drawn and keeps the results in
 * a short list, most recently used first. prepare() needs a nonempty viewport from setViewport();
 * it works out the fitted size, renders the photo and passes the image to keep(), where
 * rendition() later finds it by photo and size. The mutex guards the list, viewport and counters
 * but is not held while rendering, so a lookup does not wait for scaling.
 */
#include "viewer/KWDisplayRenditions.h"

#include "viewer/KWViewGeometry.h"

#include "platform/imaging/Colour.h"

#include <algorithm>
#include <cmath>

KWDisplayRenditions& KWDisplayRenditions::shared() {
    static KWDisplayRenditions* renditions = new KWDisplayRenditions();
    return *renditions;
}

// With a limit of 0, keep() would drop the image it had just added.
KWDisplayRenditions::KWDisplayRenditions(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

void KWDisplayRenditions::setViewport(double width, double height, double backingScale) {
    std::lock_guard lock(mutex_);
    width_ = width;
    height_ = height;
    scale_ = backingScale;
}

QSize KWDisplayRenditions::fittedDeviceSize(double width, double height, double viewportWidth, double viewportHeight,
                                            double backingScale) {
    const KWRect rect = KWPhotoImageRect(width, height, KWRect{0, 0, viewportWidth, viewportHeight}, false, 1,
                                         backingScale, {});
    // Written as negated comparisons so that NaN is refused too.
    if (!(rect.width > 0) || !(rect.height > 0)) return {};
    // A rectangle of 1000 x 0.4 points at scale 1 would round to a height of 0; raising it to 1
    // keeps the size nonempty, as render() requires.
    return {std::max(1, int(std::lround(rect.width * backingScale))),
            std::max(1, int(std::lround(rect.height * backingScale)))};
}

QImage KWDisplayRenditions::render(const KWPhoto& photo, QSize deviceSize) {
    if (photo.image.isNull() || deviceSize.isEmpty()) return {};
    // Qt's smooth scaling has a fast path for premultiplied ARGB32 only; converting first
    // costs a fraction of what scaling any other format does.
    const QImage source = photo.image.pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The aspect ratio is ignored so that the result has exactly the requested size, which
    // rendition() compares for equality.
    QImage reduced = source.size() == deviceSize
                         ? source
                         : source.scaled(deviceSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!kw::imaging::isSRGB(photo.image.icc)) {
        // Only the reduced rendition is converted, so a large photo costs little here.
        kw::imaging::Image small{reduced.convertToFormat(QImage::Format_RGBA8888_Premultiplied), photo.image.icc,
                                 photo.image.profileName, photo.image.completeness};
        auto converted = kw::imaging::convertImage(small, kw::imaging::ColourSpace::SRGB);
        // If the conversion fails, the scaled image is returned with its colours unconverted.
        if (converted.ok()) reduced = converted.value().pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    return reduced;
}

void KWDisplayRenditions::prepare(const KWPhotoRef& photo) {
    if (!photo || photo->image.isNull()) return;
    QSize size;
    {
        std::lock_guard lock(mutex_);
        if (!(width_ > 0) || !(height_ > 0)) return;
        size = fittedDeviceSize(photo->image.width(), photo->image.height(), width_, height_, scale_);
        // The lock ends after this search, so two workers may render the same photo at once;
        // keep() then leaves a single entry.
        for (const auto& entry : entries_) {
            if (entry.photo.lock() == photo && entry.image.size() == size) return;
        }
    }
    const QImage image = render(*photo, size);
    if (image.isNull()) return;
    keep(photo, image);
    std::lock_guard lock(mutex_);
    ++prepared_;
}

void KWDisplayRenditions::keep(const KWPhotoRef& photo, const QImage& image) {
    if (!photo || image.isNull()) return;
    std::lock_guard lock(mutex_);
    // Clears entries of freed photos and any other size of this one, so a photo has at most one
    // rendition.
    entries_.remove_if([&](const Entry& entry) { return entry.photo.expired() || entry.photo.lock() == photo; });
    entries_.push_front({photo, image});
    while (entries_.size() > limit_) entries_.pop_back();
}

QImage KWDisplayRenditions::rendition(const KWPhotoRef& photo, QSize deviceSize) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->photo.lock() == photo && it->image.size() == deviceSize) {
            // Relinks the entry in place without copying it and puts it furthest from being
            // dropped.
            entries_.splice(entries_.begin(), entries_, it);
            ++found_;
            return entries_.front().image;
        }
    }
    return {};
}

std::size_t KWDisplayRenditions::prepared() const {
    std::lock_guard lock(mutex_);
    return prepared_;
}

std::size_t KWDisplayRenditions::found() const {
    std::lock_guard lock(mutex_);
    return found_;
}
