#pragma once

#include <QImage>
#include <QRectF>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

class QPainter;
class QWidget;

/// A lane's cache of device-pixel renditions of thumbnails: each photo is scaled once to the
/// size of its plate and then drawn unscaled. One rendition per path; a rendition made from
/// a thumbnail that has gone, or for another size, is made again. Beyond the byte limit the
/// least recently used go, down to three quarters of the limit.
///
/// Renditions are made while drawing within a budget of 2 ms per frame; past it the photo
/// is drawn directly from its thumbnail and its rendition is made on the next turn of the
/// main event loop, after which `ready` is called (the lane redraws).
///
/// Threads: main thread only.
class KWLaneRenditions {
public:
    /// Rendering while drawing stops for the rest of a frame once this much time was spent.
    static constexpr double kFrameBudgetMs = 2.0;

    explicit KWLaneRenditions(std::size_t byteLimit);
    ~KWLaneRenditions();
    KWLaneRenditions(const KWLaneRenditions&) = delete;
    KWLaneRenditions& operator=(const KWLaneRenditions&) = delete;

    /// Called on the main thread when a deferred rendition of `path` was made.
    void setReady(std::function<void(const std::string& path)> ready) { ready_ = std::move(ready); }

    /// Starts a drawing pass for plates like `box` (points) with `background` (a white level)
    /// in `view`: resets the frame's rendering time. A change of the device scale drops
    /// every rendition.
    void noteBox(const QRectF& box, double background, const QWidget* view);

    /// Draws `image` fitted and centred into `rect` (points, the painter's coordinates).
    /// The rendition is made for `renderSize` (points; `rect`'s size when empty), so that a
    /// plate growing under the pointer is drawn from the rendition of its resting size.
    void drawImage(QPainter& painter, const std::shared_ptr<const QImage>& image, const std::string& path,
                   const QRectF& rect, const QSizeF& renderSize = {});

    std::size_t byteCount() const { return bytes_; }
    std::size_t count() const { return entries_.size(); }
    std::size_t byteLimit() const { return limit_; }
    /// Whether `path` has a rendition for `image` (tests).
    bool hasRendition(const std::string& path, const std::shared_ptr<const QImage>& image) const;
    /// Renditions made so far (tests and benchmarks).
    std::uint64_t renderCount() const { return renders_; }

private:
    struct Entry {
        std::string path;
        std::weak_ptr<const QImage> master;
        QSize pixelSize;
        QImage image;
        std::size_t cost = 0;
    };
    using List = std::list<Entry>;

    QImage render(const QImage& master, const QSize& pixels) const;
    void store(const std::string& path, const std::shared_ptr<const QImage>& master, const QSize& pixels,
               QImage image);
    void scheduleDeferred();

    std::size_t limit_;
    std::size_t bytes_ = 0;
    List lru_;  // most recent first
    std::unordered_map<std::string, List::iterator> entries_;
    double scale_ = 0;
    double background_ = 0.17;
    double frameSpentMs_ = 0;
    std::uint64_t renders_ = 0;
    struct Pending {
        std::weak_ptr<const QImage> master;
        QSize pixels;
    };
    std::unordered_map<std::string, Pending> pending_;
    bool deferredScheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::function<void(const std::string&)> ready_;
};
