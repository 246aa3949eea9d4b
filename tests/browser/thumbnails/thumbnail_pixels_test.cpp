#include "browser/thumbnails/KWThumbnailPixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ThumbnailPixels, aReleasedThumbnailLendsItsMemoryToTheNextOfItsSize) {
    const uchar* first = nullptr;
    {
        QImage image = KWNewThumbnailPixels(640, 427, QImage::Format_RGB32);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(640, 427));
        EXPECT_EQ(image.bytesPerLine(), 640 * 4);
        image.fill(Qt::red);
        first = image.constBits();
        // A copy keeps the memory lent until it is gone as well.
        QImage copy = image;
        image = QImage();
        EXPECT_EQ(copy.pixel(3, 3), QColor(Qt::red).rgb());
    }
    EXPECT_GT(KWIdleThumbnailPixelBytes(), 0u);
    QImage portrait = KWNewThumbnailPixels(427, 640, QImage::Format_RGB32);
    EXPECT_EQ(portrait.constBits(), first) << "the same bytes stand upright";
    // Far smaller thumbnails do not take memory meant for full-size ones.
    QImage strip = KWNewThumbnailPixels(640, 20, QImage::Format_RGB32);
    EXPECT_NE(strip.constBits(), first);
    // A thumbnail whose pixels are changed after it was shared gets memory of its own.
    QImage shared = portrait;
    shared.setPixel(0, 0, 0xff00ff00u);
    EXPECT_NE(shared.constBits(), portrait.constBits());
}

TEST(ThumbnailPixels, keepsOnlyAFewDozenThumbnailsOfMemoryIdle) {
    std::vector<QImage> images;
    for (int i = 0; i < 200; ++i) images.push_back(KWNewThumbnailPixels(640, 480, QImage::Format_RGB32));
    for (const QImage& image : images) ASSERT_FALSE(image.isNull());
    images.clear();
    EXPECT_LE(KWIdleThumbnailPixelBytes(), 48u * 1024 * 1024);
    EXPECT_GE(KWIdleThumbnailPixelBytes(), 30u * 640 * 480 * 4);
}

TEST(ThumbnailPixels, refusesEmptySizes) {
    EXPECT_TRUE(KWNewThumbnailPixels(0, 10, QImage::Format_RGB32).isNull());
    EXPECT_TRUE(KWNewThumbnailPixels(10, -1, QImage::Format_RGB32).isNull());
}

}  // namespace
