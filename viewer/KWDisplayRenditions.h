#pragma once

#include "viewer/KWPhoto.h"

#include <QImage>
#include <QSize>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

/// Screen renditions of decoded photos: each photo reduced to the device size at which the
/// photo view draws it fitted, in premultiplied 8-bit sRGB, ready to paint. Decode workers
/// make them right after decoding (the view publishes its viewport), so that putting a
/// cached photo on screen costs the main thread no scaling; the view makes one itself when
/// none fits. Holds a bounded number of renditions (least recently used go first) and never
/// keeps a photo alive.
///
/// Threads: every member may be called from any thread.
class KWDisplayRenditions {
public:
    /// The process-wide instance used by the photo view and the viewer's decode queue.
    static KWDisplayRenditions& shared();

    explicit KWDisplayRenditions(std::size_t limit = 24);

    /// The viewport the view fits photos into, in points, and its device pixels per point.
    /// An empty viewport stops the preparation.
    void setViewport(double width, double height, double backingScale);

    /// Makes and keeps the rendition of `photo` for the current viewport (nothing without
    /// an image or a viewport, or when one of that size is kept already). For workers.
    void prepare(const KWPhotoRef& photo);

    /// The kept rendition of `photo` at exactly `deviceSize`; null when there is none.
    QImage rendition(const KWPhotoRef& photo, QSize deviceSize);

    /// Keeps a rendition the caller made.
    void keep(const KWPhotoRef& photo, const QImage& image);

    /// The device size a photo of `width` x `height` pixels is drawn at when fitted in a
    /// viewport of `viewportWidth` x `viewportHeight` points at `backingScale`.
    static QSize fittedDeviceSize(double width, double height, double viewportWidth, double viewportHeight,
                                  double backingScale);

    /// `photo` reduced (or enlarged) to `deviceSize`, converted to sRGB, premultiplied
    /// ARGB32. Null without an image.
    static QImage render(const KWPhoto& photo, QSize deviceSize);

    /// Renditions made by prepare() and found by rendition(); for benchmarks.
    std::size_t prepared() const;
    std::size_t found() const;

private:
    struct Entry {
        std::weak_ptr<const KWPhoto> photo;
        QImage image;
    };

    mutable std::mutex mutex_;
    std::size_t limit_;
    std::list<Entry> entries_;  // most recent first
    double width_ = 0, height_ = 0, scale_ = 1;
    std::size_t prepared_ = 0, found_ = 0;
};
