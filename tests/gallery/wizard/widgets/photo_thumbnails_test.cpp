// The wizard's photo thumbnails: two decoding at a time, a cache of 160, reloads that drop
// the waiting loads, and real thumbnails that are upright and at most 420 pixels.

#include "gallery/wizard/widgets/KWGalleryPhotoThumbnails.h"

#include "tests/support/temp_folder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

/// A decoder that waits at a gate and counts what it was asked for.
struct GatedDecoder {
    // Guards the two fields below, which the decoding threads and the test's thread both use.
    std::mutex mutex;
    // Serves both directions, new decodes for the test and the opened gate for the decoders. That
    // is why notify_all() is used: waking a single waiter could pick the wrong side.
    std::condition_variable changed;
    bool open = false;
    // Paths in the order their decoding began, noted before the gate, so the count includes
    // decodes that are still held.
    std::vector<std::string> decoded;

    // The returned function keeps a pointer to this object, so the decoder must outlive the
    // thumbnails using it. The test declares it first, and it is therefore destroyed last.
    KWGalleryPhotoThumbnails::Decode decode() {
        return [this](const std::string& path) {
            std::unique_lock lock(mutex);
            decoded.push_back(path);
            changed.notify_all();
            // Waiting lets go of the mutex, so a second decode can enter and be recorded while the
            // first is held here.
            changed.wait(lock, [&] { return open; });
            QImage image(8, 6, QImage::Format_RGBA8888);
            image.fill(Qt::red);
            return image;
        };
    }
    // The gate stays open from then on, and later decodes pass straight through.
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    // False after ten seconds without enough decodes, so a stuck queue fails the test instead of
    // hanging it.
    bool waitForDecodes(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return decoded.size() >= count; });
    }
};

std::string path_of(int i) { return "/photos/p" + std::to_string(i) + ".jpg"; }

TEST(GalleryPhotoThumbnails, twoDecodeAtOnceAndAReloadDropsTheWaitingLoads) {
    GatedDecoder decoder;
    KWGalleryPhotoThumbnails thumbnails(decoder.decode());
    std::vector<std::string> delivered;
    thumbnails.setDelivered([&](const std::string& path) { delivered.push_back(path); });
    for (int i = 0; i < 10; ++i) thumbnails.request(path_of(i));
    thumbnails.request(path_of(0));  // already waiting: not asked twice
    // Both places must be taken before the queue is cleared; otherwise a load that had not yet
    // begun could be dropped and fewer than two would finish.
    ASSERT_TRUE(decoder.waitForDecodes(2));
    // Cancelling has to come before the gate opens, or the two finished decodes would make room
    // for waiting loads.
    thumbnails.cancelQueued();
    decoder.release();
    thumbnails.waitUntilIdle();
    EXPECT_EQ(thumbnails.decodeCount(), 2u) << "the eight waiting loads were dropped";
    EXPECT_EQ(thumbnails.peakDecoding(), 2);
    EXPECT_EQ(thumbnails.cacheCount(), 2u) << "the running loads finished and filled the cache";
    // Delivery arrives through the event loop, so being idle is not enough; the wait runs events
    // until both callbacks have come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.size() == 2; }, 5000));

    // A cached photo is not read again; a dropped one is, when it is asked for again.
    const std::string first = decoder.decoded.front();
    thumbnails.request(first);
    thumbnails.request(path_of(9));
    thumbnails.waitUntilIdle();
    // Two from before plus the dropped photo; the cached one adds nothing.
    EXPECT_EQ(thumbnails.decodeCount(), 3u);
    EXPECT_FALSE(thumbnails.cached(path_of(9)).isNull());
}

TEST(GalleryPhotoThumbnails, theCacheKeepsTheLast160) {
    // Atomic because the decode function does not run on the test's thread.
    std::atomic<int> decodes{0};
    KWGalleryPhotoThumbnails thumbnails([&](const std::string&) {
        ++decodes;
        QImage image(4, 4, QImage::Format_RGBA8888);
        image.fill(Qt::blue);
        return image;
    });
    for (int i = 0; i < 200; ++i) {
        thumbnails.request(path_of(i));
        // Finishing each load before the next fixes the order of use, so it is certain which
        // entries leave: of 200 loads the last 160 stay, p40 to p199.
        thumbnails.waitUntilIdle();
    }
    EXPECT_EQ(decodes.load(), 200);
    EXPECT_EQ(thumbnails.cacheCount(), KWGalleryPhotoThumbnails::cacheLimit);
    EXPECT_TRUE(thumbnails.cached(path_of(0)).isNull()) << "the least recently used went first";
    EXPECT_FALSE(thumbnails.cached(path_of(199)).isNull());
    thumbnails.request(path_of(0));
    thumbnails.waitUntilIdle();
    EXPECT_EQ(decodes.load(), 201) << "an evicted thumbnail is made again";
}

TEST(GalleryPhotoThumbnails, aFailedDecodeIsNotCachedOrDelivered) {
    KWGalleryPhotoThumbnails thumbnails([](const std::string&) { return QImage(); });
    int delivered = 0;
    thumbnails.setDelivered([&](const std::string&) { ++delivered; });
    thumbnails.request("/photos/broken.jpg");
    thumbnails.waitUntilIdle();
    // Gives a delivery that might be queued the chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(thumbnails.cacheCount(), 0u);
    EXPECT_EQ(delivered, 0);
}

/// A JPEG of `width` x `height`, left half red, right half blue, with EXIF orientation
/// `orientation` when it is not 1.
QByteArray jpeg(int width, int height, int orientation) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x) image.setPixel(x, y, qRgb(255, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 92);
    // Orientation 1 means upright as stored, so the plain file needs no Exif segment.
    if (orientation == 1) return bytes;
    // APP1 "Exif": a big-endian TIFF header and one IFD entry, Orientation (SHORT).
    const char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                         0, char(orientation), 0, 0, 0, 0, 0, 0};
    QByteArray app1("\xFF\xE1", 2);
    // The segment's length field counts its own two bytes but not the marker: 32 bytes of Exif
    // data give 34, written high byte first as the JPEG format requires.
    const int length = int(sizeof exif) + 2;
    app1.append(char(length >> 8)).append(char(length & 0xFF)).append(exif, sizeof exif);
    // The first two bytes are the start-of-image marker; the new segment goes directly behind it,
    // in front of the rest of the file.
    return bytes.left(2) + app1 + bytes.mid(2);
}

TEST(GalleryPhotoThumbnails, realThumbnailsAreUprightAndAtMost420Pixels) {
    kw_test::TempFolder temp;
    const std::string wide = temp.write("wide.jpg", jpeg(1200, 800, 1).toStdString());
    const QImage plain = KWGalleryPhotoThumbnails::decodeThumbnail(wide);
    ASSERT_FALSE(plain.isNull());
    // The longer side comes down to 420 and the other keeps the ratio: 800 × 420 / 1200 = 280.
    EXPECT_EQ(plain.size(), QSize(420, 280));

    // Turned a quarter right: the red left half is on top.
    const std::string turned = temp.write("turned.jpg", jpeg(1200, 800, 6).toStdString());
    const QImage upright = KWGalleryPhotoThumbnails::decodeThumbnail(turned);
    ASSERT_FALSE(upright.isNull());
    EXPECT_EQ(upright.size(), QSize(280, 420));
    // Both samples lie on the middle column and far from the seam at row 210, where scaling and
    // JPEG compression mix the colours. The same loss is why limits are checked and not exact
    // values.
    const QColor top = upright.pixelColor(140, 40);
    const QColor bottom = upright.pixelColor(140, 380);
    EXPECT_GT(top.red(), 200);
    EXPECT_LT(top.blue(), 60);
    EXPECT_GT(bottom.blue(), 200);

    const std::string small = temp.write("small.jpg", jpeg(300, 200, 1).toStdString());
    EXPECT_EQ(KWGalleryPhotoThumbnails::decodeThumbnail(small).size(), QSize(300, 200)) << "never enlarged";
    // A file that is not an image and a path that does not exist give the same null image, without
    // any other signal.
    EXPECT_TRUE(KWGalleryPhotoThumbnails::decodeThumbnail(temp.write("text.jpg", std::string("not a photo"))).isNull());
    EXPECT_TRUE(KWGalleryPhotoThumbnails::decodeThumbnail(temp / "missing.jpg").isNull());
}

}  // namespace
