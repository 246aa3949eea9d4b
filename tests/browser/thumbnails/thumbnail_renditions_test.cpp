/*
 * Pins down how a thumbnail becomes a bitmap sized for one grid cell, and how those bitmaps are
 * cached. A painter and a box in points give a spec in device pixels, the spec and the thumbnail's
 * size give the destination rectangle, and rendering fills a bitmap that is then copied to the
 * screen. The pure steps are tested on solid or generated images. The cache tests share a fixture
 * whose main queue runs only when pumped, so what a draw does at once can be told from what it
 * leaves for later.
 */
#include "browser/thumbnails/KWThumbnailRenditions.h"

#include "tests/browser/browser_test_support.h"

#include "platform/foundation/main_queue.h"
#include "platform/imaging/Resample.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPicture>

#include <cstdint>

namespace {

// The default red has three known channel values, so a test can compare a rendered pixel exactly;
// averaging a solid colour must give that same colour back.
KWThumbnailImage image_of(int width, int height, QColor color = QColor(250, 20, 20)) {
    return KWMakeThumbnailImage(browser_test::solid_image(width, height, color), true);
}

// A destination bitmap of `points` at device scale `scale`, as a 2x window's backing store.
QImage destination(QSize points, double scale) {
    // The bitmap is sized in pixels but painted in points: 400 x 400 points at scale 2 give 800 x
    // 800 pixels. The device pixel ratio makes a painter on it map one point to two pixels.
    QImage image(QSize(int(points.width() * scale), int(points.height() * scale)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::black);
    return image;
}

// Builds the spec through the real entry point, with an inset of 4 points and a box of 180 points,
// or 360 pixels at scale 2. A refused spec is recorded as a failure and an empty one returned,
// since a helper with a return value cannot use ASSERT.
KWRenditionSpec spec_for(double scale, bool fill, double background, QSize points = {180, 180}) {
    QImage target = destination(QSize(400, 400), scale);
    QPainter painter(&target);
    auto made = KWRenditionSpecForBox(&painter, nullptr, fill, QRectF(QPointF(10, 10), QSizeF(points)), 4, background);
    EXPECT_TRUE(made);
    return made ? made->spec : KWRenditionSpec{};
}

// Carries a made-up cost and no bitmap, so eviction can be tested with round numbers. The caller
// must hold the master, because the rendition refers to it weakly.
KWRenditionRef rendition_of_cost(std::size_t cost, const KWThumbnailImage& master) {
    auto rendition = std::make_shared<KWRendition>();
    rendition->master = master;
    rendition->cost = cost;
    return rendition;
}

TEST(RenditionSpec, describesTheCellInDevicePixels) {
    QImage target = destination(QSize(400, 400), 2);
    QPainter painter(&target);
    auto made = KWRenditionSpecForBox(&painter, nullptr, false, QRectF(10, 10, 180, 180), 4, -1);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->scale, 2);
    EXPECT_EQ(made->spec.pixelWidth, 360);
    EXPECT_EQ(made->spec.pixelHeight, 360);
    // Lengths are scaled along with the box: 4 points x 2 = 8 pixels.
    EXPECT_EQ(made->spec.inset, 8);
    EXPECT_EQ(made->spec.cornerRadiusX, 14);
    EXPECT_EQ(made->spec.cornerRadiusY, 14);
    EXPECT_EQ(made->spec.backgroundRadius, 14);
    EXPECT_EQ(made->spec.bitmapInfo, std::uint32_t(QImage::Format_ARGB32_Premultiplied));
}

TEST(RenditionSpec, takesTheDestinationsPixelLayout) {
    QImage target(100, 100, QImage::Format_RGBA8888);
    QPainter painter(&target);
    auto made = KWRenditionSpecForBox(&painter, nullptr, false, QRectF(0, 0, 50, 50), 4, -1);
    ASSERT_TRUE(made);
    // The spec keeps the destination's channel order but asks for premultiplied alpha, so it need
    // not name the destination's own format.
    EXPECT_EQ(made->spec.bitmapInfo, std::uint32_t(QImage::Format_RGBA8888_Premultiplied));
}

TEST(RenditionSpec, equalsNothingWithoutAColourSpace) {
    KWRenditionSpec a = spec_for(2, false, -1);
    KWRenditionSpec b = a;
    EXPECT_EQ(a, b);
    b.colourSpace.reset();
    EXPECT_FALSE(a == b);
    // Without a colour space a spec is unequal even to itself, much as NaN is, so a comparison can
    // never take such a rendition for a match.
    EXPECT_FALSE(b == b);
    // Starting again from the full spec leaves the inset as the sole difference, so the colour
    // space cannot be what makes the next comparison fail.
    b = a;
    b.inset += 0.5;
    EXPECT_FALSE(a == b);
}

// No spec comes back when a bitmap could not be copied pixel for pixel: a recorded picture, a
// turned or unevenly scaled painter, a grey target or no painter. Callers must be ready for the
// empty result.
TEST(RenditionSpec, isRefusedForPrintingRotationAndGreyDestinations) {
    QPicture picture;
    {
        QPainter painter(&picture);
        EXPECT_FALSE(KWRenditionSpecForBox(&painter, nullptr, false, QRectF(0, 0, 50, 50), 4, -1));
    }
    QImage target(100, 100, QImage::Format_ARGB32_Premultiplied);
    {
        // Each painter has its own block because Qt allows one active painter per device, and the
        // next block paints on this same target.
        QPainter painter(&target);
        painter.rotate(30);
        EXPECT_FALSE(KWRenditionSpecForBox(&painter, nullptr, false, QRectF(0, 0, 50, 50), 4, -1));
    }
    {
        QPainter painter(&target);
        // Unequal factors leave no single scale for the spec to hold.
        painter.scale(2, 1);
        EXPECT_FALSE(KWRenditionSpecForBox(&painter, nullptr, false, QRectF(0, 0, 50, 50), 4, -1));
    }
    QImage grey(100, 100, QImage::Format_Grayscale8);
    {
        QPainter painter(&grey);
        EXPECT_FALSE(KWRenditionSpecForBox(&painter, nullptr, false, QRectF(0, 0, 50, 50), 4, -1));
    }
    EXPECT_FALSE(KWRenditionSpecForBox(nullptr, nullptr, false, QRectF(0, 0, 50, 50), 4, -1));
}

TEST(RenditionDest, fitsALandscapeImageInsideTheInset) {
    const auto dest = KWRenditionDest(spec_for(2, false, -1), 640, 427);
    ASSERT_TRUE(dest);
    // The inset leaves 360 - 2 x 8 = 344 pixels of width. The height follows as 427 x 344 / 640 =
    // 229.5, rounded to 230, and centring puts the top at (360 - 230) / 2 = 65.
    EXPECT_EQ(*dest, QRect(8, 65, 344, 230));
}

TEST(RenditionDest, coversTheWholeBoxWithABackgroundOrWithFill) {
    // With a background the bitmap must hold the whole cell, as the area around the image is
    // painted too; with fill the image itself reaches the edges. The inset therefore does not
    // shrink either rectangle.
    EXPECT_EQ(KWRenditionDest(spec_for(2, false, 0.12), 640, 427), QRect(0, 0, 360, 360));
    EXPECT_EQ(KWRenditionDest(spec_for(2, true, -1), 640, 427), QRect(0, 0, 360, 360));
    // A thumbnail without width has no aspect ratio to fit, so there is no destination even though
    // the box is valid.
    EXPECT_FALSE(KWRenditionDest(spec_for(2, false, 0.12), 0, 427));
}

TEST(CreateRendition, rendersTheFittedImageAtItsDestinationSize) {
    const KWThumbnailImage image = image_of(640, 427);
    const KWRenditionRef rendition = KWCreateRendition(image, spec_for(2, false, -1));
    ASSERT_TRUE(rendition);
    EXPECT_EQ(rendition->image.size(), QSize(344, 230));
    EXPECT_EQ(rendition->dest, QRect(8, 65, 344, 230));
    // The cost is the bitmap's real memory, row padding included. At four bytes a pixel and no
    // padding that is 344 x 4 x 230 = 316480 bytes.
    EXPECT_EQ(rendition->cost, std::size_t(rendition->image.bytesPerLine()) * 230);
    // The master is a weak reference and must be locked first, so a cached rendition does not keep
    // its thumbnail in memory.
    EXPECT_EQ(rendition->master.lock(), image);
    EXPECT_EQ(rendition->image.pixelColor(172, 115), QColor(250, 20, 20));
}

// The fitted image is the area mean of the thumbnail under each of its pixels, as near as
// one level: detail finer than the cell averages out instead of aliasing.
TEST(CreateRendition, averagesTheThumbnailUnderEachPixel) {
    QImage noise(640, 427, QImage::Format_RGB32);
    // A fixed seed gives the same noise on each run, so a failure can be repeated. The shift below
    // keeps the generator's upper 24 bits for the colour, as its low bits repeat after short
    // periods.
    std::uint32_t state = 7;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            reinterpret_cast<std::uint32_t*>(noise.scanLine(y))[x] = 0xff000000u | (state >> 8);
        }
    const KWRenditionRef rendition = KWCreateRendition(KWMakeThumbnailImage(noise, true), spec_for(2, false, -1));
    ASSERT_TRUE(rendition);
    // In this format the bytes lie as red, green, blue, alpha on any machine, so they can be
    // compared one by one with the reference.
    const QImage made = rendition->image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const QImage mean = kw::imaging::downscaleAreaReference(noise, rendition->dest.size());
    ASSERT_EQ(made.size(), mean.size());
    // The largest difference over all channels is kept and checked once, rather than reporting
    // each of some 316000 bytes.
    int worst = 0;
    for (int y = 0; y < made.height(); ++y)
        for (int i = 0; i < made.width() * 4; ++i)
            worst = std::max(worst, std::abs(int(made.constScanLine(y)[i]) - int(mean.constScanLine(y)[i])));
    EXPECT_LE(worst, 1);
}

TEST(CreateRendition, paintsTheBackgroundAroundAFittedImage) {
    const KWRenditionRef rendition = KWCreateRendition(image_of(640, 427), spec_for(2, false, 0.12));
    ASSERT_TRUE(rendition);
    EXPECT_EQ(rendition->image.size(), QSize(360, 360));
    // The image covers rows 65 to 294, so row 30 shows the background alone. 0.12 x 255 is 30.6,
    // which is stored as a whole level; the tolerance allows for that rounding.
    const QColor above = rendition->image.pixelColor(180, 30);
    EXPECT_NEAR(above.redF(), 0.12, 0.01);
    EXPECT_EQ(above.alpha(), 255);
    EXPECT_EQ(rendition->image.pixelColor(0, 0).alpha(), 0);  // outside the rounded corner
    EXPECT_EQ(rendition->image.pixelColor(180, 180), QColor(250, 20, 20));
}

TEST(DrawRendition, copiesTheBitmapPixelForPixelAtScale2) {
    const KWThumbnailImage image = image_of(640, 427);
    const KWRenditionSpec spec = spec_for(2, false, 0.12);
    const KWRenditionRef rendition = KWCreateRendition(image, spec);
    ASSERT_TRUE(rendition);
    QImage target = destination(QSize(400, 400), 2);
    {
        // The painter's block ends before the target is read, so the drawing is finished by then.
        QPainter painter(&target);
        KWDrawRendition(painter, rendition->image, rendition->dest, QRectF(10, 10, 180, 180), 2);
    }
    // The points take in the band above the image, its centre, a spot near its left edge and the
    // last column, which lies right of the image's end at 352. The box starts at 10 points, hence
    // the shift of 20 pixels in the target.
    for (QPoint p : {QPoint(180, 30), QPoint(180, 180), QPoint(20, 200), QPoint(359, 200)})
        EXPECT_EQ(target.pixelColor(p + QPoint(20, 20)), rendition->image.pixelColor(p)) << p.x() << "," << p.y();
}

// Replaces the main queue for one test, so callbacks meant for it wait until the test pumps them.
// Without a pump, a queued render cannot report that it is ready.
class Renditions : public ::testing::Test {
protected:
    kw::PumpableExecutor main;
    // Declared after the executor it refers to, so it is destroyed first and the main queue never
    // points to a dead executor.
    kw::ScopedMainQueue scope{main};
};

TEST_F(Renditions, evictsDownToThreeQuartersOfTheLimitAndNeverTheNewOne) {
    auto cache = KWThumbnailRenditions::create(100);
    const KWThumbnailImage master = image_of(1, 1);
    // Ten renditions of cost 10 reach the limit of 100 exactly, which evicts nothing. The number
    // passed last is part of the key, so p1 is found under 1 and not under 0.
    for (int i = 0; i < 10; ++i) cache->store(rendition_of_cost(10, master), "p" + std::to_string(i), i % 2);
    EXPECT_EQ(cache->bytes(), 100u);
    cache->entryForPath("p0", 0);  // p0 becomes the most recently used of the old ones

    const KWRenditionRef newest = rendition_of_cost(1, master);
    // The total of 101 passes the limit, so the oldest go until at most 75 remain: p1, p2 and p3
    // leave 71. p0 survives because it was just looked up.
    cache->store(newest, "new", 0);
    EXPECT_LE(cache->bytes(), 75u);
    EXPECT_EQ(cache->entryForPath("new", 0), newest);
    EXPECT_TRUE(cache->entryForPath("p0", 0));
    EXPECT_FALSE(cache->entryForPath("p1", 1));
    EXPECT_FALSE(cache->entryForPath("p2", 0));
    EXPECT_TRUE(cache->entryForPath("p9", 1));
}

TEST_F(Renditions, replacingARenditionCountsOnlyTheNewCost) {
    auto cache = KWThumbnailRenditions::create(1000);
    const KWThumbnailImage master = image_of(1, 1);
    cache->store(rendition_of_cost(30, master), "a", 0);
    cache->store(rendition_of_cost(20, master), "a", 0);
    cache->store(rendition_of_cost(50, master), "a", 1);
    // The second store under a and 0 replaces 30 by 20, while a and 1 is an entry of its own: 20 +
    // 50 = 70.
    EXPECT_EQ(cache->bytes(), 70u);
    cache->removeAll();
    EXPECT_EQ(cache->bytes(), 0u);
    EXPECT_FALSE(cache->entryForPath("a", 0));
}

TEST_F(Renditions, announcesAChangedGridSpecOnce) {
    auto cache = KWThumbnailRenditions::create(1 << 20);
    int changes = 0;
    cache->setGridGeometryChanged([&] { ++changes; });
    QImage target = destination(QSize(400, 400), 2);
    QPainter painter(&target);
    cache->noteGridBox(painter, QRectF(0, 0, 180, 180), false, 4, 0.12, nullptr);
    // Position is not part of the spec, so a second cell of the same size is no change. The first
    // cell already counted as one, since there was no spec before it.
    cache->noteGridBox(painter, QRectF(200, 0, 180, 180), false, 4, 0.12, nullptr);
    EXPECT_EQ(changes, 1);
    cache->noteGridBox(painter, QRectF(0, 0, 120, 120), false, 4, 0.12, nullptr);
    EXPECT_EQ(changes, 2);
}

TEST_F(Renditions, drawsFromTheRenditionItRendersWithinTheFrameBudget) {
    auto cache = KWThumbnailRenditions::create(64 << 20);
    const KWThumbnailImage image = image_of(640, 427);
    const std::string path = "/photos/a.CR2";
    QImage target = destination(QSize(400, 400), 2);
    QPainter painter(&target);
    cache->drawImage(painter, image, &path, QRectF(10, 10, 180, 180), false, 4, 0.12, 0, nullptr);
    // Nothing has been pumped, so finding the entry here proves that the draw rendered it itself
    // instead of queueing it.
    const KWRenditionRef made = cache->entryForPath(path, 0);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->master.lock(), image);
    EXPECT_EQ(cache->pendingCount(), 0u);
    // Drawing a cell also records the grid's spec, without a separate call to noteGridBox.
    EXPECT_TRUE(cache->gridSpec());
}

TEST_F(Renditions, defersRenderingOnceTheFrameBudgetIsSpent) {
    auto cache = KWThumbnailRenditions::create(64 << 20);
    std::vector<std::string> ready;
    cache->setRenditionReady([&](const std::string& path) { ready.push_back(path); });
    const KWThumbnailImage image = image_of(640, 427);
    const std::string path = "/photos/b.CR2";
    QImage target = destination(QSize(400, 400), 2);
    {
        QPainter painter(&target);
        // Marks the frame's render time as already used, so the next draw has to queue its work.
        // This makes the deferral independent of how fast the machine is.
        cache->setFrameRenderMs(2.5);
        cache->drawImage(painter, image, &path, QRectF(10, 10, 180, 180), false, 4, 0.12, 0, nullptr);
    }
    EXPECT_FALSE(cache->entryForPath(path, 0));
    EXPECT_EQ(cache->pendingCount(), 1u);
    // The placeholder background is drawn meanwhile.
    EXPECT_NEAR(target.pixelColor(200, 60).redF(), 0.12, 0.01);

    // The render reports through the main queue, so the test must pump for the callback to run.
    ASSERT_TRUE(main.pumpUntil([&] { return !ready.empty(); }));
    EXPECT_EQ(ready, std::vector<std::string>{path});
    EXPECT_TRUE(cache->entryForPath(path, 0));
    EXPECT_EQ(cache->pendingCount(), 0u);
}

TEST_F(Renditions, coalescesASecondRequestAndRendersTheNewerImageAfterTheFirst) {
    auto cache = KWThumbnailRenditions::create(64 << 20);
    int readyCount = 0;
    cache->setRenditionReady([&](const std::string&) { ++readyCount; });
    const KWRenditionSpec spec = spec_for(2, false, 0.12);
    const KWThumbnailImage first = image_of(640, 427, Qt::red);
    const KWThumbnailImage second = image_of(427, 640, Qt::blue);
    cache->renderAsync(first, "p", spec, 0, kw::QueuePriority::low);
    cache->renderAsync(second, "p", spec, 0, kw::QueuePriority::veryHigh);
    // Both requests have the same path and number, so the second joins the pending one instead of
    // adding another.
    EXPECT_EQ(cache->pendingCount(), 1u);
    EXPECT_LE(cache->queuedOperationCount(), 1u);

    // Two callbacks are expected because the newer thumbnail needs a render of its own: the first
    // result shows another image and cannot stand for it.
    ASSERT_TRUE(main.pumpUntil([&] { return readyCount == 2; }));
    EXPECT_TRUE(cache->hasImage(second, "p", spec, 0));
    EXPECT_EQ(cache->pendingCount(), 0u);
}

TEST_F(Renditions, showsAStaleRenditionStretchedWhileTheNewSizeRenders) {
    auto cache = KWThumbnailRenditions::create(64 << 20);
    int ready = 0;
    cache->setRenditionReady([&](const std::string&) { ++ready; });
    const KWThumbnailImage image = image_of(640, 427);
    const std::string path = "p";
    QImage target = destination(QSize(400, 400), 2);
    {
        QPainter painter(&target);
        cache->drawImage(painter, image, &path, QRectF(0, 0, 180, 180), false, 4, 0.12, 0, nullptr);
    }
    const KWRenditionRef old = cache->entryForPath(path, 0);
    ASSERT_TRUE(old);
    {
        QPainter painter(&target);
        // The box shrinks from 360 to 240 pixels, so the cached bitmap no longer fits the spec,
        // but it can still be stretched into place.
        cache->drawImage(painter, image, &path, QRectF(0, 0, 120, 120), false, 4, 0.12, 0, nullptr);
    }
    // The old one still stands and a render of the new size is queued.
    EXPECT_EQ(cache->entryForPath(path, 0), old);
    EXPECT_EQ(cache->pendingCount(), 1u);
    ASSERT_TRUE(main.pumpUntil([&] { return ready == 1; }));
    // The new rendition takes the old one's key, so its size, 120 points x 2, shows that the old
    // one was replaced.
    EXPECT_EQ(cache->entryForPath(path, 0)->image.size(), QSize(240, 240));
}

TEST_F(Renditions, drawsDirectlyIntoAPrintContext) {
    auto cache = KWThumbnailRenditions::create(64 << 20);
    const KWThumbnailImage image = image_of(64, 48);
    const std::string path = "p";
    QPicture picture;
    {
        QPainter painter(&picture);
        cache->drawImage(painter, image, &path, QRectF(0, 0, 100, 100), false, 4, 0.12, 0, nullptr);
    }
    // A picture gets no spec, so the image is painted straight into it and no bitmap is cached
    // under the path.
    EXPECT_FALSE(cache->entryForPath(path, 0));
    EXPECT_GT(picture.size(), 0u);
}

}  // namespace
