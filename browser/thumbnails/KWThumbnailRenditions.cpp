/*
 * Draws thumbnails through bitmaps rendered in advance for the exact pixel size, layout and colour
 * space of the destination. drawImage derives a spec from the painter and looks for a matching
 * bitmap; failing that it stretches an older one, paints a plain plate or renders at once,
 * depending on the time this frame has spent, and as a last resort draws the image directly.
 * Queued renders post their results to the main thread, where finishAsync stores them. The cache
 * lives in a shared Entries block behind a mutex; the pending requests, frame time and failure
 * record have no lock, so renderAsync and drawing belong on the main thread.
 */
#include "browser/thumbnails/KWThumbnailRenditions.h"

#include "platform/foundation/main_queue.h"

#include <QBrush>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>
#include <vector>

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

QColor white_level(double level, double alpha = 1.0) {
    const double v = std::clamp(level, 0.0, 1.0);
    return QColor::fromRgbF(float(v), float(v), float(v), float(alpha));
}

// Indexed, greyscale and alpha-only layouts fail this test and are drawn to without a rendition.
bool is_rgb_format(QImage::Format format) {
    const QPixelFormat pixel = QImage::toPixelFormat(format);
    return pixel.colorModel() == QPixelFormat::RGB || pixel.colorModel() == QPixelFormat::BGR;
}

// The destination's own pixel layout when it is a common 32-bit one, so that drawing a
// rendition is a plain copy; the native premultiplied layout otherwise.
std::uint32_t bitmap_info_for(const QImage* destination) {
    // KWRenditionSpecForBox passes null for widgets and pixmaps, whose pixels it does not look at.
    if (!destination) return QImage::Format_ARGB32_Premultiplied;
    switch (destination->format()) {
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX8888:
        // Premultiplied even for an opaque or unpremultiplied destination of this byte order: the
        // rendition needs alpha for its rounded corners.
        return QImage::Format_RGBA8888_Premultiplied;
    default:
        return QImage::Format_ARGB32_Premultiplied;
    }
}

// The fitted rectangle of an image of w x h pixels in a box of W x H pixels with inset i:
// scaled to fit inside the inset, at least one pixel, centred on whole pixels.
std::optional<QRect> fitted_rect(std::int64_t W, std::int64_t H, double inset, std::int64_t w,
                                 std::int64_t h) {
    if (w <= 0 || h <= 0) return std::nullopt;
    // A 640 x 480 image in a 200 x 150 box with inset 5 gives min(190/640, 140/480) = 0.2917, so
    // 187 x 140 pixels at (6, 5).
    const double f = std::min((double(W) - 2 * inset) / double(w), (double(H) - 2 * inset) / double(h));
    // Zero or less when the inset uses up the box; written as a negation so that NaN is refused
    // too.
    if (!(f > 0)) return std::nullopt;
    // Keeps a very flat image visible: a 640 x 1 strip scaled by 0.25 would otherwise round to no
    // height.
    const std::int64_t width = std::max<std::int64_t>(std::llround(double(w) * f), 1);
    const std::int64_t height = std::max<std::int64_t>(std::llround(double(h) * f), 1);
    const auto x = static_cast<std::int64_t>(std::floor(double(W - width) / 2));
    const auto y = static_cast<std::int64_t>(std::floor(double(H - height) / 2));
    return QRect(int(x), int(y), int(width), int(height));
}

QPainterPath rounded_box(const QRectF& box, double rx, double ry) {
    QPainterPath path;
    path.addRoundedRect(box, rx, ry);
    return path;
}

// `image` brought to `size` before it is laid into the bitmap: a bilinear draw of a
// 640-pixel thumbnail into a 56-pixel list cell aliases badly, while Qt's smooth scaling
// averages the covered pixels when it reduces (and is three times quicker here than the
// imaging layer's exact area reduction, which matters on the render queue).
QImage scaled_for(const QImage& image, QSize size) {
    if (size.width() < 1 || size.height() < 1) return {};
    if (size == image.size()) return image;
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The consumer number contains no newline, so the same path asked for by two consumers gives two
// distinct keys.
std::string pending_key(int consumer, const std::string& path) {
    return std::to_string(consumer) + "\n" + path;
}

}  // namespace

// Two specs match only when both have a colour space; a spec without one is not even equal to
// itself, so it cannot hit the cache. The lengths are compared exactly, which works because equal
// boxes and scales go through the same arithmetic.
bool KWRenditionSpec::operator==(const KWRenditionSpec& other) const {
    return pixelWidth == other.pixelWidth && pixelHeight == other.pixelHeight && inset == other.inset &&
           cornerRadiusX == other.cornerRadiusX && cornerRadiusY == other.cornerRadiusY &&
           background == other.background && backgroundRadius == other.backgroundRadius &&
           fill == other.fill && bitmapInfo == other.bitmapInfo && colourSpace && other.colourSpace &&
           *colourSpace == *other.colourSpace;
}

// One sixty-fourth of the memory, held between 64 and 192 MiB: 2 GiB gives 64, 8 GiB gives 128, 16
// GiB gives 192.
std::size_t KWRenditionByteLimit(std::uint64_t physicalMemory) {
    const std::uint64_t share = physicalMemory / 64;
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(share, 64 * kMiB), 192 * kMiB));
}

// Turns a box in the painter's coordinates into a size in device pixels, together with the scale
// KWDrawRendition needs to go back. Nullopt means that a cached bitmap cannot stand in for this
// drawing, and drawImage then draws the image directly.
std::optional<KWRenditionBox> KWRenditionSpecForBox(const QPainter* painter, const QWidget* view,
                                                     bool fill, const QRectF& box, double inset,
                                                     double background) {
    (void)view;  // every window of this system draws in sRGB
    if (!painter || !painter->isActive() || !painter->device()) return std::nullopt;
    QPaintDevice* device = painter->device();
    const QImage* bitmap = nullptr;
    QColorSpace space;
    switch (device->devType()) {
    case QInternal::Image:
        bitmap = static_cast<const QImage*>(device);
        if (!is_rgb_format(bitmap->format())) return std::nullopt;
        // Untagged pixels are sRGB by this system's convention.
        space = bitmap->colorSpace().isValid() ? bitmap->colorSpace() : QColorSpace(QColorSpace::SRgb);
        break;
    case QInternal::Widget:
    case QInternal::Pixmap:
        space = QColorSpace(QColorSpace::SRgb);
        break;
    default:
        // Printers, pictures and other recorders get the image itself.
        return std::nullopt;
    }
    if (!space.isValid()) return std::nullopt;

    // This transform includes the device pixel ratio, so a box 100 wide on a 2x screen asks for
    // 200 pixels.
    const QTransform transform = painter->deviceTransform();
    const double a = transform.m11();
    const double b = transform.m12();
    const double c = transform.m21();
    const double d = transform.m22();
    // Accepts only equal scaling on both axes, without rotation or shear, since one scale must
    // describe the whole box. The absolute values let an upside-down context (d = -a) through;
    // KWDrawRendition turns the bitmap over for it.
    if (transform.isRotating() || b != 0 || c != 0 || a == 0 || std::abs(d) != std::abs(a) ||
        transform.type() == QTransform::TxProject)
        return std::nullopt;
    const double scale = std::abs(a);

    KWRenditionBox result;
    result.scale = scale;
    KWRenditionSpec& spec = result.spec;
    spec.pixelWidth = std::llround(box.width() * scale);
    spec.pixelHeight = std::llround(box.height() * scale);
    spec.inset = inset * scale;
    // Each axis has its own radius, limited to 7 before scaling. A 100 x 40 box at scale 2 gets
    // corners of 14 by 10 pixels, while the background plate gets 14 on both axes.
    spec.cornerRadiusX = std::min(box.width() / 8, 7.0) * scale;
    spec.cornerRadiusY = std::min(box.height() / 8, 7.0) * scale;
    spec.background = background;
    spec.backgroundRadius = std::min(std::min(box.width(), box.height()) / 2, 7.0) * scale;
    spec.fill = fill;
    spec.bitmapInfo = bitmap_info_for(bitmap);
    spec.colourSpace = space;
    // A box narrower than half a device pixel rounds to zero and has nothing to render.
    if (spec.pixelWidth <= 0 || spec.pixelHeight <= 0) return std::nullopt;
    return result;
}

// Answers which part of the box, in device pixels from its top-left corner, the bitmap covers.
// KWCreateRendition uses it to size the bitmap and drawImage to place a stretched one, so both
// must get the same answer for a spec.
std::optional<QRect> KWRenditionDest(const KWRenditionSpec& spec, std::int64_t width, std::int64_t height) {
    const QRect whole(0, 0, int(spec.pixelWidth), int(spec.pixelHeight));
    std::optional<QRect> dest;
    if (spec.fill) {
        dest = whole;
    } else {
        dest = fitted_rect(spec.pixelWidth, spec.pixelHeight, spec.inset, width, height);
    }
    // The background plate fills the box, so the bitmap must as well: the 640 x 480 example gives
    // 200 x 150 at (0, 0) with a background and 187 x 140 at (6, 5) with a negative one. An image
    // that does not fit at all still gives nullopt.
    if (dest && spec.background >= 0) return whole;
    return dest;
}

// Renders without touching the cache or any member, so workers and the main thread can both call
// it. Null covers an empty image, a spec that leaves no room and a failed allocation; the callers
// decide whether that counts as a failure.
KWRenditionRef KWCreateRendition(const KWThumbnailImage& image, const KWRenditionSpec& spec) {
    if (!image || image->isNull()) return nullptr;
    const std::int64_t w = image->width();
    const std::int64_t h = image->height();
    const auto dest = KWRenditionDest(spec, w, h);
    if (!dest || dest->isEmpty()) return nullptr;

    QImage bitmap(dest->size(), static_cast<QImage::Format>(spec.bitmapInfo));
    if (bitmap.isNull()) return nullptr;
    // A new QImage has undefined pixels, and those outside the rounded corners are not painted
    // below.
    bitmap.fill(Qt::transparent);
    // Only tags the bitmap; the pixel values are not converted.
    if (spec.colourSpace) bitmap.setColorSpace(*spec.colourSpace);

    const double W = double(spec.pixelWidth);
    const double H = double(spec.pixelHeight);
    const QRectF box(0, 0, W, H);
    {
        // The block ends the painter before the bitmap is moved into the rendition.
        QPainter painter(&bitmap);
        // Lets the code below work in box coordinates although the bitmap may be smaller: with a
        // destination at (6, 5), that box pixel becomes the bitmap's first.
        painter.translate(-dest->x(), -dest->y());
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setPen(Qt::NoPen);
        if (spec.background >= 0) {
            painter.setBrush(white_level(spec.background));
            painter.drawPath(rounded_box(box, spec.backgroundRadius, spec.backgroundRadius));
        }

        // The image is laid at whole pixels at its final size, so the copy into the
        // rounded clip needs no further filtering.
        QRect placed;
        if (spec.fill) {
            // The larger ratio covers the box and lets the excess hang over evenly. A 640 x 360
            // image in 200 x 150 is scaled by 0.4167 to 267 x 150 and placed at x = -34; the clip
            // cuts the overhang.
            const double m = std::max(W / double(w), H / double(h));
            const QSize size(std::max(1, int(std::lround(double(w) * m))), std::max(1, int(std::lround(double(h) * m))));
            placed = QRect(int(std::floor((W - size.width()) / 2)), int(std::floor((H - size.height()) / 2)),
                           size.width(), size.height());
        } else {
            const auto fitted = fitted_rect(spec.pixelWidth, spec.pixelHeight, spec.inset, w, h);
            if (!fitted) return nullptr;
            placed = *fitted;
        }
        const QImage scaled = scaled_for(*image, placed.size());
        if (scaled.isNull()) return nullptr;
        const QPainterPath clip = rounded_box(box, spec.cornerRadiusX, spec.cornerRadiusY);
        if (clip.contains(QRectF(placed))) {
            // Inside the rounded corners (the fitted case): a plain copy.
            painter.drawImage(placed.topLeft(), scaled);
        } else {
            // Filling the intersected path with the image as a brush gives the corners the
            // painter's antialiasing.
            QPainterPath area;
            area.addRect(QRectF(placed));
            QBrush brush(scaled);
            // A texture brush starts at the origin, so it is shifted to where the image is placed.
            brush.setTransform(QTransform::fromTranslate(placed.x(), placed.y()));
            painter.setBrush(brush);
            painter.drawPath(clip.intersected(area));
        }
    }

    auto rendition = std::make_shared<KWRendition>();
    // Held weakly: a cached rendition does not keep its thumbnail alive, and once the thumbnail is
    // gone the rendition no longer matches any image.
    rendition->master = image;
    rendition->image = std::move(bitmap);
    rendition->spec = spec;
    rendition->dest = *dest;
    // Counts the bitmap's own bytes, for example 200 x 150 x 4 = 120,000; this is what the byte
    // limit is measured against.
    rendition->cost = static_cast<std::size_t>(rendition->image.bytesPerLine()) *
                      static_cast<std::size_t>(rendition->image.height());
    return rendition;
}

// Puts a bitmap at `dest`, which is in device pixels relative to the box, while the painter works
// in its own units; `scale` must be the one that came with the spec. At scale 2 a destination of
// 187 x 140 at (6, 5) becomes 93.5 x 70 at (3, 2.5) from the snapped corner.
void KWDrawRendition(QPainter& painter, const QImage& image, const QRect& dest, const QRectF& box,
                     double scale) {
    if (image.isNull() || dest.isEmpty() || !(scale > 0)) return;
    const QTransform transform = painter.deviceTransform();
    const QPointF device = transform.map(box.topLeft());
    // Moves the corner to a whole device pixel, so that a box at 10.3 is drawn from 10. Without it
    // each bitmap pixel would straddle two on screen.
    const QPointF snapped(std::round(device.x()), std::round(device.y()));
    const QPointF origin = transform.inverted().map(snapped);
    const QRectF target(origin.x() + dest.x() / scale, origin.y() + dest.y() / scale,
                        dest.width() / scale, dest.height() / scale);
    painter.save();
    // A matching bitmap is copied pixel for pixel and filtering could only blur it.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (transform.m22() < 0) {
        // A context drawn upside down shows the bitmap mirrored back, upright.
        painter.translate(0, target.center().y());
        painter.scale(1, -1);
        painter.translate(0, -target.center().y());
    }
    painter.drawImage(target, image);
    painter.restore();
}

// The direct path, used where no rendition can be had. It follows the same fit, fill and corner
// rules but scales the full image at every draw, and it paints no background, which drawImage does
// beforehand.
void KWDrawThumbnail(QPainter& painter, const QImage& image, bool fill, const QRectF& box, double inset) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setClipPath(rounded_box(box, std::min(box.width() * 0.125, 7.0), std::min(box.height() * 0.125, 7.0)),
                        Qt::IntersectClip);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    const double w = image.width();
    const double h = image.height();
    if (!fill) {
        const double s = std::min((box.width() - 2 * inset) / w, (box.height() - 2 * inset) / h);
        // When the inset leaves no room nothing is drawn, but the painter is still restored.
        if (s > 0) {
            const QSizeF size(w * s, h * s);
            const QRectF target(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2,
                                size.width(), size.height());
            painter.drawImage(target, image);
        }
    } else {
        // Crops the source rather than overdrawing the box: for a 640 x 360 image in 200 x 150, m
        // is 0.4167 and the middle 480 x 360 pixels are drawn, starting at x = 80.
        const double m = std::max(box.width() / w, box.height() / h);
        const QSizeF source(box.width() / m, box.height() / m);
        const QRectF from((w - source.width()) / 2, (h - source.height()) / 2, source.width(), source.height());
        painter.drawImage(box, image, from);
    }
    painter.restore();
}

// ---- KWThumbnailRenditions ------------------------------------------------------------

std::shared_ptr<KWThumbnailRenditions> KWThumbnailRenditions::create() {
    return create(KWRenditionByteLimit(KWPhysicalMemory()));
}

// Shared ownership is required: renderAsync relies on weak_from_this, which is empty for an object
// not held by a shared_ptr, and its results would then be dropped.
std::shared_ptr<KWThumbnailRenditions> KWThumbnailRenditions::create(std::size_t byteLimit) {
    return std::make_shared<KWThumbnailRenditions>(byteLimit);
}

// The entries are a shared block of their own because render operations hold on to them and may
// still consult the cache after this object is gone.
KWThumbnailRenditions::KWThumbnailRenditions(std::size_t byteLimit)
    : byteLimit_(byteLimit),
      entries_(std::make_shared<Entries>()),
      queue_(2, kw::QualityOfService::userInitiated, "KWThumbnailRenditions.render") {
    entries_->byteLimit = byteLimit;
}

// Renders that are already past their cancel check finish, but the result they post finds the weak
// reference expired and is discarded.
KWThumbnailRenditions::~KWThumbnailRenditions() { queue_.cancelAllOperations(); }

void KWThumbnailRenditions::setGridGeometryChanged(GridGeometryChanged callback) {
    gridGeometryChanged_ = std::move(callback);
}

std::size_t KWThumbnailRenditions::bytes() const {
    std::lock_guard lock(entries_->mutex);
    return entries_->bytes;
}

std::uint64_t KWThumbnailRenditions::clock() const {
    std::lock_guard lock(entries_->mutex);
    return entries_->clock;
}

std::optional<KWRenditionSpec> KWThumbnailRenditions::gridSpec() const {
    std::lock_guard lock(entries_->mutex);
    return entries_->gridSpec;
}

// A hit counts as a use: the entry gets the next tick of a counter, which insert reads as age when
// it evicts. Since that writes to the shared rendition, it has to happen under the lock.
KWRenditionRef KWThumbnailRenditions::lookup(Entries& entries, const std::string& path, int consumer) {
    if (consumer < 0 || consumer > 1) return nullptr;
    std::lock_guard lock(entries.mutex);
    auto& map = entries.byConsumer[std::size_t(consumer)];
    auto it = map.find(path);
    if (it == map.end()) return nullptr;
    it->second->use = ++entries.clock;
    return it->second;
}

// Each consumer holds at most one rendition per path, so a new size replaces the old one. `bytes`
// must stay the sum of the costs held, which is why every change to the maps here adjusts it.
void KWThumbnailRenditions::insert(Entries& entries, const KWRenditionRef& rendition,
                                   const std::string& path, int consumer) {
    if (!rendition || consumer < 0 || consumer > 1) return;
    std::lock_guard lock(entries.mutex);
    auto& map = entries.byConsumer[std::size_t(consumer)];
    if (auto it = map.find(path); it != map.end()) {
        entries.bytes -= it->second->cost;
        map.erase(it);
    }
    rendition->use = ++entries.clock;
    map[path] = rendition;
    entries.bytes += rendition->cost;
    if (entries.bytes <= entries.byteLimit) return;

    // One overflow trims to three quarters of the limit, so that eviction runs rarely.
    std::vector<std::tuple<std::uint64_t, int, std::string>> all;
    for (int c = 0; c < 2; ++c)
        for (const auto& [key, held] : entries.byConsumer[std::size_t(c)]) all.emplace_back(held->use, c, key);
    // The use counter is the first member of the tuple, so the least recently used come first,
    // from both consumers together.
    std::sort(all.begin(), all.end());
    // With a limit of 128 MiB, eviction goes on until 96 MiB or less are held.
    const std::size_t target = entries.byteLimit / 4 * 3;
    for (const auto& [use, c, key] : all) {
        if (entries.bytes <= target) break;
        auto& from = entries.byConsumer[std::size_t(c)];
        auto it = from.find(key);
        if (it == from.end()) continue;
        // The new rendition has the latest tick and sorts last. Stopping at it keeps it even when
        // it alone exceeds the limit, so a caller can still find what it just stored.
        if (it->second == rendition) break;
        entries.bytes -= it->second->cost;
        from.erase(it);
    }
}

// Compares the image by identity, not by content: a thumbnail decoded again is a new image and
// needs a new rendition. Unlike lookup it leaves the use counter alone, so asking does not protect
// an entry from eviction. It is given the entries rather than the object because operations call
// it from worker threads.
bool KWThumbnailRenditions::holds(Entries& entries, const KWThumbnailImage& image, const std::string& path,
                                  const KWRenditionSpec& spec, int consumer) {
    if (!image || consumer < 0 || consumer > 1) return false;
    std::lock_guard lock(entries.mutex);
    const auto& map = entries.byConsumer[std::size_t(consumer)];
    auto it = map.find(path);
    return it != map.end() && it->second->master.lock() == image && it->second->spec == spec;
}

KWRenditionRef KWThumbnailRenditions::entryForPath(const std::string& path, int consumer) {
    return lookup(*entries_, path, consumer);
}

void KWThumbnailRenditions::store(const KWRenditionRef& rendition, const std::string& path, int consumer) {
    insert(*entries_, rendition, path, consumer);
}

bool KWThumbnailRenditions::hasImage(const KWThumbnailImage& image, const std::string& path,
                                     const KWRenditionSpec& spec, int consumer) {
    return holds(*entries_, image, path, spec, consumer);
}

// Empties the cache but keeps the grid spec and the counter. Renders already queued are not
// cancelled and store their results when they finish.
void KWThumbnailRenditions::removeAll() {
    std::lock_guard lock(entries_->mutex);
    for (auto& map : entries_->byConsumer) map.clear();
    entries_->bytes = 0;
}

// Remembers the colour space and pixel layout but not the size, so one failure sends every box of
// that kind to direct drawing. Only the latest failure is kept.
void KWThumbnailRenditions::renditionFailed(const KWRenditionSpec& spec) {
    failedSpace_ = spec.colourSpace;
    failedInfo_ = spec.bitmapInfo;
}

// Without a recorded failure, or for a spec without a colour space, the answer is false and
// rendering is tried.
bool KWThumbnailRenditions::cannotRender(const KWRenditionSpec& spec) const {
    return failedSpace_ && spec.colourSpace && spec.bitmapInfo == failedInfo_ &&
           *failedSpace_ == *spec.colourSpace;
}

// Called for each grid cell drawn, so an unchanged spec returns early and the callback runs only
// on a real change.
void KWThumbnailRenditions::noteGridSpec(const KWRenditionSpec& spec) {
    {
        std::lock_guard lock(entries_->mutex);
        if (entries_->gridSpec && *entries_->gridSpec == spec) return;
        entries_->gridSpec = spec;
    }
    // Called after the lock is released: the mutex is not recursive, and a callback that asked for
    // gridSpec() or prepared an image would otherwise deadlock.
    if (gridGeometryChanged_) gridGeometryChanged_();
}

void KWThumbnailRenditions::noteGridBox(QPainter& painter, const QRectF& box, bool fill, double inset,
                                        double background, const QWidget* view) {
    // Starts a new frame's time account, which drawImage adds to; without the reset, later frames
    // would soon have no time left to render.
    frameRenderMs_ = 0;
    if (auto made = KWRenditionSpecForBox(&painter, view, fill, box, inset, background)) noteGridSpec(made->spec);
}

// Answers the spec that still has to be rendered for the grid. Nullopt means there is nothing to
// do: no grid has been drawn yet, or the cache already holds this very image in the current spec.
std::optional<KWRenditionSpec> KWThumbnailRenditions::gridSpecMissingFor(const KWThumbnailImage& image,
                                                                         const std::string& path) {
    if (!image || path.empty()) return std::nullopt;
    std::lock_guard lock(entries_->mutex);
    if (!entries_->gridSpec || !entries_->gridSpec->colourSpace) return std::nullopt;
    const auto& map = entries_->byConsumer[0];
    if (auto it = map.find(path);
        it != map.end() && it->second->master.lock() == image && it->second->spec == *entries_->gridSpec)
        return std::nullopt;
    return entries_->gridSpec;
}

// Renders on the calling thread and uses just the locked cache, so a worker can have the rendition
// ready before the grid asks for it.
void KWThumbnailRenditions::prepareImage(const KWThumbnailImage& image, const std::string& path) {
    if (auto spec = gridSpecMissingFor(image, path)) renderImage(image, path, *spec, 0);
}

// Low priority keeps this advance work behind the renders drawImage requests for cells on screen,
// which are queued as very high.
void KWThumbnailRenditions::prepareImageAsync(const KWThumbnailImage& image, const std::string& path) {
    if (auto spec = gridSpecMissingFor(image, path)) renderAsync(image, path, *spec, 0, kw::QueuePriority::low);
}

// Null means that nothing was stored; an older rendition of the path then stays in the cache.
KWRenditionRef KWThumbnailRenditions::renderImage(const KWThumbnailImage& image, const std::string& path,
                                                  const KWRenditionSpec& spec, int consumer) {
    KWRenditionRef made = KWCreateRendition(image, spec);
    if (made) store(made, path, consumer);
    return made;
}

// Allows one operation at a time per consumer and path. A request made while one is pending does
// not queue another: it overwrites the wanted image and spec, and finishAsync starts again if they
// differ from what was rendered. Resizing the grid quickly thus costs one further render per cell,
// not one for each size passed through.
void KWThumbnailRenditions::renderAsync(const KWThumbnailImage& image, const std::string& path,
                                        const KWRenditionSpec& spec, int consumer,
                                        kw::QueuePriority priority) {
    const std::string key = pending_key(consumer, path);
    if (auto it = pending_.find(key); it != pending_.end()) {
        Request& request = it->second;
        request.image = image;
        request.spec = spec;
        // Priority is raised but not lowered, so advance work on a path cannot push back a visible
        // cell.
        if (static_cast<int>(priority) > static_cast<int>(request.priority)) {
            request.priority = priority;
            if (request.operation) request.operation->setQueuePriority(priority);
        }
        return;
    }

    std::weak_ptr<KWThumbnailRenditions> weakSelf = weak_from_this();
    std::shared_ptr<Entries> entries = entries_;
    auto operation = kw::Operation::make([weakSelf, entries, image, spec, consumer, path, key](kw::Operation& op) {
        if (op.isCancelled()) return;
        KWRenditionRef made;
        // The rendition may have been made by a direct draw while this waited. `made` then stays
        // null without being a failure, which finishAsync has to tell apart.
        if (!holds(*entries, image, path, spec, consumer)) made = KWCreateRendition(image, spec);
        // The pending table has no lock, so the result returns to the main thread before it is
        // touched.
        kw::post_to_main([weakSelf, key, path, consumer, made, image, spec] {
            if (auto self = weakSelf.lock()) self->finishAsync(key, path, consumer, made, image, spec);
        });
    });
    operation->setQueuePriority(priority);
    pending_[key] = Request{image, spec, priority, operation};
    queue_.addOperation(operation);
}

void KWThumbnailRenditions::finishAsync(const std::string& key, const std::string& path, int consumer,
                                        const KWRenditionRef& made, const KWThumbnailImage& image,
                                        const KWRenditionSpec& spec) {
    std::optional<Request> request;
    if (auto it = pending_.find(key); it != pending_.end()) {
        request = std::move(it->second);
        // Removed before the restart below; otherwise renderAsync would find the old request,
        // update it and queue nothing.
        pending_.erase(it);
    }
    // No result is a failure only when the cache does not hold the rendition either.
    if (!made && image && image->width() > 0 && !hasImage(image, path, spec, consumer)) renditionFailed(spec);
    // Stored even when a newer spec is wanted by now, as it can be shown stretched until that one
    // is ready.
    if (made) store(made, path, consumer);
    // The request changed while the operation ran with its own copies, so the latest wish is
    // rendered next, at the priority it had reached.
    if (request && (request->image != image || !(request->spec == spec)))
        renderAsync(request->image, path, request->spec, consumer, request->priority);
    if (renditionReady_) renditionReady_(path);
}

// Tries, in order: the exact rendition, an older one stretched, a bare background plate, a render
// on the spot and the direct drawing. The stretched and plate cases queue the proper rendition and
// return, so a frame that has used up its budget stays quick and the cell is completed later. A
// null `path` skips the cache altogether.
void KWThumbnailRenditions::drawImage(QPainter& painter, const KWThumbnailImage& image, const std::string* path,
                                      const QRectF& box, bool fill, double inset, double background,
                                      int consumer, const QWidget* view) {
    if (path && image) {
        const auto made = KWRenditionSpecForBox(&painter, view, fill, box, inset, background);
        if (made && !cannotRender(made->spec)) {
            const KWRenditionSpec& spec = made->spec;
            const double scale = made->scale;
            // Consumer 0 is the grid: its spec is what the prepare functions render for.
            if (consumer == 0) noteGridSpec(spec);
            const KWRenditionRef held = entryForPath(*path, consumer);
            const bool sameImage = held && held->master.lock() == image;
            if (held && sameImage && held->spec == spec) {
                KWDrawRendition(painter, held->image, held->dest, box, scale);
                return;
            }
            if (held) {
                // A rendition of another size or image: shown stretched while the right one
                // is made, when it is of the same fill mode and either of this very image
                // or this frame has no time left to render.
                if (held->spec.fill == fill && (sameImage || frameRenderMs_ >= kFrameBudgetMs)) {
                    // Uses the place the new rendition will have, so the picture does not jump
                    // when it arrives.
                    if (auto dest = KWRenditionDest(spec, image->width(), image->height())) {
                        KWDrawRendition(painter, held->image, *dest, box, scale);
                        renderAsync(image, *path, spec, consumer, kw::QueuePriority::veryHigh);
                        return;
                    }
                }
            } else if (background >= 0 && frameRenderMs_ >= kFrameBudgetMs) {
                // Nothing is held and the time is spent, so the plate alone is shown. With a
                // negative background there is no plate to show, and the code goes on to render at
                // once even over budget.
                painter.save();
                painter.setRenderHint(QPainter::Antialiasing, true);
                painter.setPen(Qt::NoPen);
                painter.setBrush(white_level(background));
                painter.drawRoundedRect(box, 7, 7);
                painter.restore();
                renderAsync(image, *path, spec, consumer, kw::QueuePriority::veryHigh);
                return;
            }
            const auto start = std::chrono::steady_clock::now();
            const KWRenditionRef rendered = renderImage(image, *path, spec, consumer);
            // The time is added afterwards, so the first render of a frame always goes ahead and a
            // single slow one can exceed the budget.
            frameRenderMs_ +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (rendered) {
                KWDrawRendition(painter, rendered->image, rendered->dest, box, scale);
                return;
            }
            // From here on cannotRender sends this colour space and layout straight to direct
            // drawing, which spares a failing attempt for each cell.
            if (image->width() > 0) renditionFailed(spec);
        }
    }
    // Reached without a path, without a usable spec or after a failed render. The plate comes
    // first because KWDrawThumbnail draws over it; with a null image the plate is all there is.
    if (background >= 0) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(white_level(background));
        painter.drawRoundedRect(box, 7, 7);
        painter.restore();
    }
    if (image) KWDrawThumbnail(painter, *image, fill, box, inset);
}
