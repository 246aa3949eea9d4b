/*
 * Checks the rules that lay out a framed print on a wall and those that govern the backdrop behind
 * the wizard, using plain numbers and flags instead of windows. The layout tests build their input
 * with one helper, pass it to KWGalleryFramedLayout and compare the returned geometry. The
 * backdrop test calls its rule functions directly. No state is shared, so the tests can run in any
 * order.
 */
#include "gallery/wizard/KWGalleryBackdropRules.h"
#include "gallery/wizard/KWGalleryFramedGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// Uses a room picture of 1200 x 750 throughout. Leaving out the image sizes means there is no
// photo, and the print then keeps its sides as given.
KWGalleryFramedInput input(double w, double h, double printW, double printH, double imageW = 0, double imageH = 0) {
    KWGalleryFramedInput in;
    in.viewWidth = w;
    in.viewHeight = h;
    in.roomWidth = 1200;
    in.roomHeight = 750;
    in.printWidthCm = printW;
    in.printHeightCm = printH;
    in.imageWidth = imageW;
    in.imageHeight = imageH;
    return in;
}

// One side under 80 is enough to draw nothing. 79.5 is not rounded up, and exactly 80 still draws.
TEST(GalleryFramedGeometry, aViewUnderEightyPointsDrawsNothing) {
    EXPECT_FALSE(KWGalleryFramedLayout(input(79, 400, 76, 56)).draws);
    EXPECT_FALSE(KWGalleryFramedLayout(input(400, 79.5, 76, 56)).draws);
    EXPECT_TRUE(KWGalleryFramedLayout(input(80, 80, 76, 56)).draws);
}

// The first four values go into the layout; the last two are the sides expected back in
// centimetres.
struct OrientationCase {
    double printW, printH, imageW, imageH, widthCm, heightCm;
};

TEST(GalleryFramedGeometry, orientationFollowsTheImage) {
    const OrientationCase cases[] = {
        {76, 56, 400, 600, 56, 76},  // portrait image: the short side across
        {56, 76, 600, 400, 76, 56},  // landscape image: the long side across
        {76, 76, 400, 600, 76, 76},  // a square print stays square
        {76, 56, 0, 0, 76, 56},      // no image keeps the given sides
        {76, 56, 500, 500, 56, 76},  // a square image counts as upright
        {0, -3, 0, 0, 76, 56},       // non-positive sides fall back to 76 x 56
    };
    for (const OrientationCase& c : cases) {
        const KWGalleryFramedGeometry g = KWGalleryFramedLayout(input(700, 500, c.printW, c.printH, c.imageW, c.imageH));
        EXPECT_EQ(g.widthCm, c.widthCm) << c.printW << "x" << c.printH;
        EXPECT_EQ(g.heightCm, c.heightCm) << c.printW << "x" << c.printH;
        // The frame's outer rectangle has the print's proportions, with moulding and mat lying
        // inside it. For 56 x 76 the ratio is about 0.737, and 0.03 either way is accepted.
        EXPECT_NEAR(g.frame.width / g.frame.height, c.widthCm / c.heightCm, 0.03);
    }
}

TEST(GalleryFramedGeometry, smallViewsKeepAtLeastOnePointTwentyFivePerCentimetre) {
    // The longer side, 106 cm at 1.25 points each, comes to 132.5, which the check below takes as
    // at least 133 whole points.
    const KWGalleryFramedGeometry g = KWGalleryFramedLayout(input(300, 300, 106, 70));
    EXPECT_GE(g.pointsPerCm, 1.25);
    EXPECT_GE(std::max(g.frame.width, g.frame.height), 133) << "it may run past the view and is clipped";
}

TEST(GalleryFramedGeometry, mouldingAndMatBySize) {
    struct Case { double longer, moulding, mat; };
    // The rows sit on both sides of each limit: moulding and mat grow at 65, but at 100 only the
    // mat does. No image is given, so the longer side stays across.
    for (const Case& c : {Case{64.9, 2, 5}, Case{65, 3, 5.5}, Case{99.9, 3, 5.5}, Case{100, 3, 6}}) {
        const KWGalleryFramedGeometry g = KWGalleryFramedLayout(input(800, 600, c.longer, 40));
        EXPECT_EQ(g.mouldingCm, c.moulding) << c.longer;
        EXPECT_EQ(g.matCm, c.mat) << c.longer;
        // Lower bounds in points keep the borders visible on small scales: a 2 cm moulding at 1.25
        // points per centimetre would be only 2.5 points wide.
        EXPECT_GE(g.mouldingPoints, 3.5);
        EXPECT_GE(g.matPoints, 7);
    }
}

TEST(GalleryFramedGeometry, frameHangsCentredBetweenLightAndFurniture) {
    const KWGalleryFramedGeometry g = KWGalleryFramedLayout(input(788, 594, 76, 56, 600, 400));
    EXPECT_EQ(g.lampLine, 594 - 42);
    // Here the lamp line is 552 and y grows upwards. The frame is centred between 24 points below
    // the lamp line, at 528, and 26 points above the base line; the half point of tolerance allows
    // for rounding.
    const double middle = std::round((g.lampLine - 24 + g.baseLine + 26) / 2);
    EXPECT_NEAR(g.frame.y + g.frame.height / 2, middle, 0.5);
    EXPECT_NEAR(g.frame.x + g.frame.width / 2, 394, 0.5);
    // Mat inside the moulding, window inside the mat, photo aspect-filled over its area.
    EXPECT_DOUBLE_EQ(g.mat.x, g.frame.x + g.mouldingPoints);
    EXPECT_DOUBLE_EQ(g.windowRect.x, g.mat.x + g.matPoints);
    ASSERT_TRUE(g.photoImage);
    EXPECT_GE(g.imageRect.width, g.photo.width - 1e-9);
    EXPECT_GE(g.imageRect.height, g.photo.height - 1e-9);
    EXPECT_NEAR(g.imageRect.width / g.imageRect.height, 1.5, 1e-9);
    // Without the room picture the wall is drawn 1.62 view widths wide.
    KWGalleryFramedInput bare = input(788, 594, 76, 56);
    // A zero width alone counts as having no room picture, although the height is still 750. The
    // wall is then 788 * 1.62 = 1276.56 wide.
    bare.roomWidth = 0;
    const KWGalleryFramedGeometry wall = KWGalleryFramedLayout(bare);
    EXPECT_FALSE(wall.roomPicture);
    EXPECT_DOUBLE_EQ(wall.room.width, 788 * 1.62);
    EXPECT_DOUBLE_EQ(wall.room.y, 0);
}

TEST(GalleryBackdropRules, scaleTintAndKeys) {
    // The width is brought down to 960: 960 / 1920 = 0.5. For 968 the result would be about 0.992,
    // close enough to 1 to be left alone, and a zero size also gives 1.
    EXPECT_DOUBLE_EQ(KWGalleryBackdropScale(1920, 1080), 0.5);
    EXPECT_DOUBLE_EQ(KWGalleryBackdropScale(960, 500), 1);
    EXPECT_DOUBLE_EQ(KWGalleryBackdropScale(968, 500), 1) << "0.99 or more is not scaled";
    EXPECT_DOUBLE_EQ(KWGalleryBackdropScale(0, 0), 1);
    EXPECT_FALSE(KWGalleryBackdropCapturable(1, 1));
    EXPECT_TRUE(KWGalleryBackdropCapturable(2, 2));
    EXPECT_DOUBLE_EQ(KWGalleryBackdropTintAlpha(true), 0.46);
    EXPECT_DOUBLE_EQ(KWGalleryBackdropTintAlpha(false), 0.55);

    using W = KWGalleryKeyWindow;
    using Act = KWGalleryBackdropAction;
    // The flag decides only for the wizard, which lays the backdrop when it is true and keeps
    // things as they are when it is false. With the same flag the main window removes it, and
    // another window or none changes nothing.
    EXPECT_EQ(KWGalleryBackdropOnKeyWindow(W::wizard, true), Act::lay);
    EXPECT_EQ(KWGalleryBackdropOnKeyWindow(W::wizard, false), Act::keep);
    EXPECT_EQ(KWGalleryBackdropOnKeyWindow(W::mainWindow, true), Act::remove);
    EXPECT_EQ(KWGalleryBackdropOnKeyWindow(W::other, true), Act::keep);
    EXPECT_EQ(KWGalleryBackdropOnKeyWindow(W::none, true), Act::keep);

    // Both delete codes reach the hook only with the second argument false and the third true;
    // turning either one round stops them, and an ordinary letter never gets there.
    EXPECT_TRUE(KWGalleryDeleteKeyGoesToHook(0x7F, false, true));
    EXPECT_TRUE(KWGalleryDeleteKeyGoesToHook(0xF728, false, true));
    EXPECT_FALSE(KWGalleryDeleteKeyGoesToHook(0x7F, true, true)) << "typing in a field edits the text";
    EXPECT_FALSE(KWGalleryDeleteKeyGoesToHook(0x7F, false, false));
    EXPECT_FALSE(KWGalleryDeleteKeyGoesToHook(U'a', false, true));
}

}  // namespace
