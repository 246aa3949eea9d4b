/*
 * Checks how photos are scaled to the viewport's device pixels, kept for drawing and converted to
 * sRGB. Small in-memory photos go through prepare() and are looked up with rendition(), which
 * answers for an exact size. A viewport has to be set first, because prepare() stores nothing
 * until then. Sizing and rendering are also called directly as static functions, without a store.
 */
#include "viewer/KWDisplayRenditions.h"

#include <gtest/gtest.h>

#include "platform/imaging/Colour.h"

#include <cstdlib>

namespace {

KWPhotoRef photo_of(int width, int height, QColor colour = QColor(200, 40, 10)) {
    auto photo = std::make_shared<KWPhoto>();
    photo->image.pixels = QImage(width, height, QImage::Format_RGBA8888);
    photo->image.pixels.fill(colour);
    return photo;
}

TEST(DisplayRenditions, fittedSizeMatchesTheViewsImageRectangle) {
    // 6000 x 4000 in 1180 x 736 points: 1104 x 736 points, twice that on a 2x display.
    EXPECT_EQ(KWDisplayRenditions::fittedDeviceSize(6000, 4000, 1180, 736, 2), QSize(2208, 1472));
    EXPECT_EQ(KWDisplayRenditions::fittedDeviceSize(6000, 4000, 1180, 736, 1), QSize(1104, 736));
    // A zero width gives a default QSize, which Qt builds as -1 x -1 and treats as invalid, not 0
    // x 0.
    EXPECT_EQ(KWDisplayRenditions::fittedDeviceSize(0, 4000, 1180, 736, 1), QSize());
}

TEST(DisplayRenditions, workersPrepareForThePublishedViewportAndTheViewFindsIt) {
    // Room for two renditions, so the third photo prepared below pushes one out.
    KWDisplayRenditions renditions(2);
    const KWPhotoRef photo = photo_of(600, 400);
    renditions.prepare(photo);
    EXPECT_EQ(renditions.prepared(), 0u) << "no viewport yet";
    renditions.setViewport(300, 300, 1);
    renditions.prepare(photo);
    // 600 x 400 in 300 x 300 points is limited by the width: scale 0.5, so 300 x 200.
    const QImage found = renditions.rendition(photo, QSize(300, 200));
    ASSERT_FALSE(found.isNull());
    EXPECT_EQ(found.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(found.pixelColor(150, 100), QColor(200, 40, 10));
    EXPECT_TRUE(renditions.rendition(photo, QSize(301, 200)).isNull()) << "only the exact size";

    // Bounded, least recently used first, and never keeping a photo alive.
    KWPhotoRef second = photo_of(300, 300), third = photo_of(100, 300);
    renditions.prepare(second);
    renditions.prepare(third);
    EXPECT_TRUE(renditions.rendition(photo, QSize(300, 200)).isNull());
    // The weak pointer shows who owns the photo: its rendition is still stored when third is
    // dropped, yet the photo has to be freed, so the store may not hold a KWPhotoRef.
    std::weak_ptr<const KWPhoto> gone = third;
    const QSize thirdSize = KWDisplayRenditions::fittedDeviceSize(100, 300, 300, 300, 1);
    EXPECT_FALSE(renditions.rendition(third, thirdSize).isNull());
    third.reset();
    EXPECT_TRUE(gone.expired());
}

TEST(DisplayRenditions, aTaggedPhotoIsConvertedToSRGB) {
    auto photo = std::make_shared<KWPhoto>();
    photo->image.pixels = QImage(40, 40, QImage::Format_RGBA8888);
    photo->image.pixels.fill(QColor(200, 100, 50));
    photo->image.icc = kw::imaging::iccProfile(kw::imaging::ColourSpace::DisplayP3);
    const QImage image = KWDisplayRenditions::render(*photo, QSize(20, 20));
    ASSERT_EQ(image.size(), QSize(20, 20));

    auto reference = kw::imaging::convertImage(photo->image, kw::imaging::ColourSpace::SRGB);
    ASSERT_TRUE(reference.ok());
    const QColor expected = reference.value().pixels.pixelColor(0, 0);
    const QColor drawn = image.pixelColor(10, 10);
    EXPECT_NEAR(drawn.red(), expected.red(), 1);
    EXPECT_NEAR(drawn.green(), expected.green(), 1);
    EXPECT_NEAR(drawn.blue(), expected.blue(), 1);
    // Catches a render that ignores the profile: the stored 200 and 100 drawn unchanged would give
    // a distance of 0.
    EXPECT_GT(std::abs(drawn.red() - 200) + std::abs(drawn.green() - 100), 8) << "P3 colours are not drawn as sRGB";
}

}  // namespace
