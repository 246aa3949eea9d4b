/*
 * Drives a KWRenameStrip with synthetic hover, mouse, key, pinch and wheel events, then checks the
 * geometry it reports and the calls that reach its delegate. The fixture sets size, appearance and
 * delegate before it installs twenty photos. Scrolling is a loop between the two sides: the strip
 * reports a move in points, and the delegate answers by setting a new origin, which is counted in
 * photos. Drawing is covered by grabbing the widget into an image.
 */
#include "lane_test_support.h"
#include "rename/lanes/KWRenameStrip.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <cmath>

using namespace lanes_test;

namespace {

class StripDelegate : public KWRenameStripDelegate {
public:
    std::vector<std::string> calls;
    std::vector<double> moves;
    std::vector<double> zooms;
    std::vector<bool> navigatingWhenSelected;
    std::optional<QString> caption;

    void stripMovedBy(KWRenameStrip* strip, bool browse, double delta) override {
        calls.push_back("moved");
        EXPECT_TRUE(browse);
        moves.push_back(delta);
        // The delta is in points and the origin in photos, so it is divided by the 230 points per
        // photo: a move of -23 raises the origin by 0.1.
        strip->setOrigin(strip->origin() - delta / strip->scale());
    }
    void stripWillBeginScrolling(KWRenameStrip*) override { calls.push_back("willScroll"); }
    std::shared_ptr<const QImage> stripImageForPath(KWRenameStrip*, const std::string&) override { return nullptr; }
    std::optional<QString> stripCaptionForCapture(KWRenameStrip*, const KWCapture&) override { return caption; }
    void stripSelected(KWRenameStrip* strip) override {
        calls.push_back("selected");
        // Read inside the callback, because the flag has fallen back to false once the key press
        // is over.
        navigatingWhenSelected.push_back(strip->navigating());
    }
    void stripZoomBy(KWRenameStrip*, double magnification) override {
        calls.push_back("zoom");
        zooms.push_back(magnification);
    }
};

struct StripFixture : ::testing::Test {
    KWRenameStrip strip;
    StripDelegate delegate;
    void SetUp() override {
        strip.resize(1000, 300);
        KWSetAppearance(&strip, KWAppearance::dark);
        strip.setDelegate(&delegate);
        std::vector<KWCapture> records;
        for (int i = 0; i < 20; ++i) records.push_back(photo("DSC_" + std::to_string(i) + ".ARW"));
        strip.setRecords(records);
        strip.setNames({{"/shoot/DSC_0.ARW", "/shoot/Wedding_0001.ARW"}});
    }
};

TEST_F(StripFixture, Geometry) {
    EXPECT_DOUBLE_EQ(strip.scale(), 230);
    EXPECT_DOUBLE_EQ(strip.positionOfIndex(0), 125);
    // 125 + 2 * 230 = 585: photo 0 rests at 125 and each further one lies a scale's width to the
    // right.
    EXPECT_DOUBLE_EQ(strip.positionOfIndex(2), 585);
    EXPECT_EQ(strip.visibleRange().first, 0);
    EXPECT_EQ(strip.visibleRange().second, 5);
    strip.setOrigin(3.5);
    // At origin 3.5 photo 3 is centred at 10 and photo 2 at -220, so the range starts one photo
    // before the first one on screen.
    EXPECT_EQ(strip.visibleRange().first, 2);
    EXPECT_EQ(strip.photoAt(125), 4);  // (125 - (-680)) / 230 = 3.5 rounds to 4
    strip.setOrigin(0);
    // 114 / 230 is just under one half and still rounds to photo 0. Positions that round to -1 or
    // to 20 lie outside the photos and give -1.
    EXPECT_EQ(strip.photoAt(125 + 114), 0);
    EXPECT_EQ(strip.photoAt(-200), -1);
    EXPECT_EQ(strip.photoAt(125 + 230 * 20), -1);

    // Resting: height min(max(300 - 62, 30), 300) = 238 at factor 1 / 1.62.
    const QRectF rest = strip.imageRect(1);
    EXPECT_NEAR(rest.height(), 238 / 1.62, 1e-9);
    EXPECT_NEAR(rest.width(), 210 / 1.62, 1e-9);
    // The bottom edge stays 50 points above the strip's own, so a hovered photo grows upwards.
    EXPECT_NEAR(rest.bottom(), 300 - 50, 1e-9);
    hover(&strip, QPointF(strip.positionOfIndex(1), 100));
    EXPECT_NEAR(strip.magnificationAt(strip.positionOfIndex(1)), 1.62, 1e-12);
    EXPECT_NEAR(strip.imageRect(1).height(), 238, 1e-9);
    EXPECT_DOUBLE_EQ(strip.magnificationAt(strip.positionOfIndex(1) + 2.2 * 230), 1);
    strip.setCompact(true);
    EXPECT_DOUBLE_EQ(strip.imageRect(1).height(), 252);
    EXPECT_DOUBLE_EQ(strip.imageRect(1).width(), 210);
}

TEST_F(StripFixture, PressSelectsDragScrollsArrowsNavigatePinchZooms) {
    // With the origin at 0, x = 585 is the centre of photo 2.
    press(&strip, QPointF(585, 100), 1000);
    EXPECT_EQ(strip.selectedIndex(), 2);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"willScroll", "selected"}));
    dragTo(&strip, QPointF(583, 100), 1010);  // within 3 points: nothing moves
    EXPECT_TRUE(delegate.moves.empty());
    dragTo(&strip, QPointF(560, 100), 1020);
    dragTo(&strip, QPointF(500, 100), 1030);
    release(&strip, QPointF(500, 100), 1600);
    ASSERT_FALSE(delegate.moves.empty());
    EXPECT_GT(strip.origin(), 0);

    delegate.calls.clear();
    // From photo 2 the three keys lead to 3, 2 and 1.
    QTest::keyClick(&strip, Qt::Key_Right);
    QTest::keyClick(&strip, Qt::Key_Left);
    QTest::keyClick(&strip, Qt::Key_Left);
    EXPECT_EQ(strip.selectedIndex(), 1);
    EXPECT_EQ(delegate.navigatingWhenSelected.back(), true);
    EXPECT_FALSE(strip.navigating());

    pinch(&strip, QPointF(10, 10), 0.3);
    EXPECT_EQ(delegate.zooms, (std::vector<double>{0.3}));
    // One notch of a plain mouse wheel: an angle delta without pixel delta or scroll phase.
    EXPECT_TRUE(wheel(&strip, QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoScrollPhase));
}

TEST_F(StripFixture, DrawsCaptionsAndTheEmptyText) {
    strip.setSelectedIndex(0);
    strip.grab().save(screenshotPath("rename-strip.png"));
    delegate.caption = QStringLiteral("custom");
    strip.grab();

    // No records, names or delegate are set, so this also paints a strip that has nobody to ask.
    KWRenameStrip empty;
    empty.resize(500, 120);
    const QImage blank = empty.grab().toImage();
    empty.setEmptyText(QStringLiteral("Nothing here"));
    const QImage other = empty.grab().toImage();
    EXPECT_NE(blank, other);  // the texts differ
}

}  // namespace
