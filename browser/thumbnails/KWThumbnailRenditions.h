#pragma once

#include "browser/thumbnails/KWThumbnailStore.h"
#include "platform/foundation/operation_queue.h"

#include <QColorSpace>
#include <QImage>
#include <QRect>
#include <QRectF>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

class QPainter;
class QWidget;

/// Everything that decides the pixels of a rendition: the cell's box in device pixels, its
/// inset, corner radii and background, the fill mode, and the pixel format and colour
/// space of the destination. A plain value.
struct KWRenditionSpec {
    /// round(box width x scale), round(box height x scale).
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    /// Inset in points x scale.
    double inset = 0;
    /// min(box width / 8, 7) x scale and min(box height / 8, 7) x scale.
    double cornerRadiusX = 0;
    double cornerRadiusY = 0;
    /// White level (0...1) of the rounded backing rectangle; negative for none.
    double background = -1;
    /// min(min(box width, box height) / 2, 7) x scale.
    double backgroundRadius = 0;
    /// True: the image covers the whole box (centred crop); false: it fits inside the inset.
    bool fill = false;
    /// The QImage::Format of the bitmap to make.
    std::uint32_t bitmapInfo = QImage::Format_ARGB32_Premultiplied;
    /// The destination's colour space; none makes the rendition spec equal to nothing.
    std::optional<QColorSpace> colourSpace;

    /// Fields equal (doubles compared exactly) and both colour spaces present and equal.
    bool operator==(const KWRenditionSpec& other) const;
};

/// A spec with the device scale it was made for.
struct KWRenditionBox {
    KWRenditionSpec spec;
    double scale = 1;
};

/// One rendered bitmap of a thumbnail at the exact pixel size and format of a cell.
struct KWRendition {
    /// The thumbnail it was made from; a rendition whose image has gone never matches.
    std::weak_ptr<const QImage> master;
    /// The rendered bitmap.
    QImage image;
    KWRenditionSpec spec;
    /// Where the bitmap lies inside the box, in pixels from the box's top-left corner.
    QRect dest;
    /// Bytes per row x height of the bitmap.
    std::size_t cost = 0;
    /// The cache's clock at its last use.
    std::uint64_t use = 0;
};

using KWRenditionRef = std::shared_ptr<KWRendition>;

/// The cache of device-pixel renditions of thumbnails, so that a cell is drawn with one
/// unscaled copy. Two consumers keep separate renditions of a path: 0 is the grid (which
/// declares the grid spec), 1 every other view drawing from the cache. Renditions are made
/// on thumbnail workers ahead of need (prepareImage), synchronously while drawing within
/// 2 ms per frame, or on the cache's render queue (two at a time, user-initiated); beyond
/// the byte limit the least recently used go, down to three quarters of the limit.
///
/// Threads: the members marked "main thread" belong to the main thread; the others may be
/// called from any thread. Hold the cache by std::shared_ptr (make it with create()): the
/// render queue's work refers to it weakly.
class KWThumbnailRenditions : public std::enable_shared_from_this<KWThumbnailRenditions> {
public:
    /// Called on the main thread when an asynchronous render for the path finished.
    using RenditionReady = std::function<void(const std::string& path)>;
    /// Called when the grid's spec changed (cell size, scale, fill, destination format).
    using GridGeometryChanged = std::function<void()>;

    /// Synchronous rendering stops for the rest of a frame once this much time was spent.
    static constexpr double kFrameBudgetMs = 2.0;

    /// A cache with the byte limit of this machine (KWRenditionByteLimit).
    static std::shared_ptr<KWThumbnailRenditions> create();
    /// A cache of `byteLimit` bytes.
    static std::shared_ptr<KWThumbnailRenditions> create(std::size_t byteLimit);

    explicit KWThumbnailRenditions(std::size_t byteLimit);
    /// Cancels the renders that have not started and waits for the running ones.
    ~KWThumbnailRenditions();
    KWThumbnailRenditions(const KWThumbnailRenditions&) = delete;
    KWThumbnailRenditions& operator=(const KWThumbnailRenditions&) = delete;

    /// Draws `image` into `box` (points, in the painter's coordinates) with `painter`: from
    /// the path's rendition when there is a current one, otherwise rendering it now (within
    /// the frame budget) or on the queue, and drawing directly when the destination cannot
    /// have renditions. `path` null draws directly. `background` negative for none; consumer
    /// 0 or 1; `view` is the widget being painted (may be null). Main thread, while painting.
    void drawImage(QPainter& painter, const KWThumbnailImage& image, const std::string* path,
                   const QRectF& box, bool fill, double inset, double background, int consumer,
                   const QWidget* view);

    /// Starts a drawing pass of the grid whose cells are like `box`: resets the frame's
    /// rendering time and declares the grid spec. Main thread, while painting.
    void noteGridBox(QPainter& painter, const QRectF& box, bool fill, double inset, double background,
                     const QWidget* view);
    /// Replaces the grid spec when `spec` differs from it and then calls gridGeometryChanged.
    void noteGridSpec(const KWRenditionSpec& spec);
    /// The grid spec when the grid's rendition of `path` is not made from `image` with it;
    /// nothing when it is, when image or path is missing or no grid spec is known yet.
    std::optional<KWRenditionSpec> gridSpecMissingFor(const KWThumbnailImage& image,
                                                      const std::string& path);

    /// Renders the grid's rendition of `path` now when it is missing. Any thread.
    void prepareImage(const KWThumbnailImage& image, const std::string& path);
    /// The same on the render queue at low priority. Main thread.
    void prepareImageAsync(const KWThumbnailImage& image, const std::string& path);

    /// KWCreateRendition and store() of the result. Any thread.
    KWRenditionRef renderImage(const KWThumbnailImage& image, const std::string& path,
                               const KWRenditionSpec& spec, int consumer);
    /// Renders on the queue; a request already pending for the same consumer and path takes
    /// the newer image and spec and the higher priority instead. Main thread.
    void renderAsync(const KWThumbnailImage& image, const std::string& path,
                     const KWRenditionSpec& spec, int consumer, kw::QueuePriority priority);

    /// The rendition of `path` for `consumer` (advancing its use), or null.
    KWRenditionRef entryForPath(const std::string& path, int consumer);
    /// Inserts `rendition`, replacing the path's previous one; an overflow evicts the least
    /// recently used renditions of both consumers down to three quarters of the limit,
    /// never the one just stored.
    void store(const KWRenditionRef& rendition, const std::string& path, int consumer);
    /// A rendition of `path` for `consumer` exists that was made from `image` with `spec`.
    bool hasImage(const KWThumbnailImage& image, const std::string& path,
                  const KWRenditionSpec& spec, int consumer);

    /// Remembers that renditions of this spec's colour space and format cannot be made.
    /// Main thread.
    void renditionFailed(const KWRenditionSpec& spec);
    /// Whether the rendition spec's colour space and format failed before. Main thread.
    bool cannotRender(const KWRenditionSpec& spec) const;

    /// Drops every rendition.
    void removeAll();

    void setRenditionReady(RenditionReady callback) { renditionReady_ = std::move(callback); }
    void setGridGeometryChanged(GridGeometryChanged callback);

    std::size_t byteLimit() const { return byteLimit_; }
    std::size_t bytes() const;
    std::uint64_t clock() const;
    /// Milliseconds of synchronous rendering since the grid's current frame began. Main
    /// thread.
    double frameRenderMs() const { return frameRenderMs_; }
    void setFrameRenderMs(double milliseconds) { frameRenderMs_ = milliseconds; }
    std::optional<KWRenditionSpec> gridSpec() const;
    /// Renders waiting or running on the queue. Main thread.
    std::size_t pendingCount() const { return pending_.size(); }
    /// Operations on the render queue; for tests and benchmarks.
    std::size_t queuedOperationCount() const { return queue_.operationCount(); }

private:
    struct Request {
        KWThumbnailImage image;
        KWRenditionSpec spec;
        kw::QueuePriority priority = kw::QueuePriority::normal;
        std::shared_ptr<kw::Operation> operation;
    };
    // The entries live apart from the cache object so that render work may keep them
    // while it runs without ever being the one that ends the cache (whose destructor waits
    // for that work).
    struct Entries {
        mutable std::mutex mutex;
        std::array<std::unordered_map<std::string, KWRenditionRef>, 2> byConsumer;
        std::size_t bytes = 0;
        std::uint64_t clock = 0;
        std::optional<KWRenditionSpec> gridSpec;
        std::size_t byteLimit = 0;
    };

    static KWRenditionRef lookup(Entries& entries, const std::string& path, int consumer);
    static void insert(Entries& entries, const KWRenditionRef& rendition, const std::string& path,
                       int consumer);
    static bool holds(Entries& entries, const KWThumbnailImage& image, const std::string& path,
                      const KWRenditionSpec& spec, int consumer);
    void finishAsync(const std::string& key, const std::string& path, int consumer,
                     const KWRenditionRef& made, const KWThumbnailImage& image,
                     const KWRenditionSpec& spec);

    const std::size_t byteLimit_;
    std::shared_ptr<Entries> entries_;
    RenditionReady renditionReady_;
    GridGeometryChanged gridGeometryChanged_;
    std::mutex callbackMutex_;
    // Main thread only.
    std::unordered_map<std::string, Request> pending_;
    double frameRenderMs_ = 0;
    std::optional<QColorSpace> failedSpace_;
    std::uint32_t failedInfo_ = 0;
    kw::OperationQueue queue_;
};

/// The rendition cache's byte limit for `physicalMemory` bytes: min(max(P / 64, 64 MiB),
/// 192 MiB).
std::size_t KWRenditionByteLimit(std::uint64_t physicalMemory);

/// The rendition spec of `box` (points) drawn with `painter`, and its scale; nothing when the painter
/// is not active, draws to a printer or a picture, has a rotated, skewed or unevenly scaled
/// transform, a colour space that is not RGB, or the box has no pixels. `view` is the
/// widget being painted, if any.
std::optional<KWRenditionBox> KWRenditionSpecForBox(const QPainter* painter, const QWidget* view,
                                                     bool fill, const QRectF& box, double inset,
                                                     double background);

/// Where a rendition of an image of `width` x `height` pixels lies inside the rendition spec's box,
/// in pixels from the box's top-left corner; nothing when it would be empty. With a
/// background the rendition covers the whole box.
std::optional<QRect> KWRenditionDest(const KWRenditionSpec& spec, std::int64_t width, std::int64_t height);

/// Renders `image` for `spec`; null when there is nothing to render or no bitmap can be
/// made. Any thread.
KWRenditionRef KWCreateRendition(const KWThumbnailImage& image, const KWRenditionSpec& spec);

/// Copies `image` pixel for pixel to `dest` (pixels from the box's top-left corner, which
/// is first snapped to whole device pixels) in `box` (points); `dest` larger or smaller
/// than the image stretches it without interpolation.
void KWDrawRendition(QPainter& painter, const QImage& image, const QRect& dest, const QRectF& box,
                     double scale);

/// Draws `image` directly into `box`, clipped to its rounded rectangle: fitted inside
/// `inset` or, with `fill`, covering the box with a centred crop.
void KWDrawThumbnail(QPainter& painter, const QImage& image, bool fill, const QRectF& box, double inset);
