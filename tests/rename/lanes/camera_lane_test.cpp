/*
 * Drives a camera lane with synthetic mouse, wheel, pinch and key events and checks how it groups,
 * sizes, selects, pans and corrects its photos. Most tests share a fixture that fills one lane at
 * a scale where a photo's x equals its time in seconds, so expected positions can be read straight
 * from the times. Events go to the lane, the lane calls the recording delegate, and the assertions
 * read either the lane's state or the delegate's lists. A separate test exercises the rendition
 * cache without a lane.
 */
#include "lane_test_support.h"
#include "rename/lanes/KWFrameList.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QtTest/QTest>

#include <cmath>

using namespace lanes_test;

namespace {

// Buckets are 96 points wide, so at 1 s per point 10 and 20 share 0 to 96, 200 to 250 share 192 to
// 288, and 600 is alone in 576 to 672. The bucket centres are 48, 240 and 624, the x values used
// for clicks throughout.
const std::vector<double> kTimes = {10, 20, 200, 210, 250, 600};

struct LaneFixture : ::testing::Test {
    KWCameraLane lane;
    RecordingDelegate delegate;

    // The size has to be set before fillLane, which uses the lane's width to place the view.
    // Listing the lane in delegate.lanes is what lets a pan really move it; otherwise pans would
    // only be recorded.
    void SetUp() override {
        lane.resize(1000, 140);
        KWSetAppearance(&lane, KWAppearance::dark);
        lane.setDelegate(&delegate);
        delegate.lanes = {&lane};
        fillLane(lane, kTimes);
    }
};

TEST_F(LaneFixture, ClustersFollowAxisBucketsAndKeepTheirMembersWhilePanning) {
    auto clusters = lane.visibleClusters();
    ASSERT_EQ(clusters.size(), 3u);
    // location is the index of the cluster's first photo, x is the centre of its bucket rather
    // than the mean of its photos, and first and last are capture times. The middle row starts at
    // photo 2 and holds photos 2, 3 and 4.
    const struct { std::int64_t location, length; double x, first, last; } rows[] = {
        {0, 2, 48, 10, 20}, {2, 3, 240, 200, 250}, {5, 1, 624, 600, 600}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(clusters[i].location, rows[i].location);
        EXPECT_EQ(clusters[i].length, rows[i].length);
        EXPECT_DOUBLE_EQ(clusters[i].x, rows[i].x);
        EXPECT_DOUBLE_EQ(clusters[i].first, rows[i].first);
        EXPECT_DOUBLE_EQ(clusters[i].last, rows[i].last);
    }
    // Panned by 37 points the same photos stay together; only the x values move.
    lane.setViewTime(lane.viewTime() + 37);
    clusters = lane.visibleClusters();
    ASSERT_EQ(clusters.size(), 3u);
    EXPECT_EQ(clusters[1].location, 2);
    EXPECT_EQ(clusters[1].length, 3);
    // Buckets are fixed to the axis and not to the view's edge, so the centre moves with the
    // content to 203 and photos do not regroup during a pan.
    EXPECT_DOUBLE_EQ(clusters[1].x, 240 - 37);
    EXPECT_DOUBLE_EQ(lane.positionAtIndex(2), 200 - 37);

    // A clock offset moves every photo by its seconds.
    lane.setClockOffset(96);
    EXPECT_DOUBLE_EQ(lane.timeAtIndex(0), 106);
    // Valid indexes are 0 to 5 here; one past either end gives NaN instead of a time.
    EXPECT_TRUE(std::isnan(lane.timeAtIndex(6)));
    EXPECT_TRUE(std::isnan(lane.timeAtIndex(-1)));
    // Photo 0 is now at 10 + 96 = 106. With false the search stops at the first photo at or after
    // the time, with true at the first one strictly after it, and a time beyond the last photo
    // gives the count, 6.
    EXPECT_EQ(lane.lowerBound(106, false), 0);
    EXPECT_EQ(lane.lowerBound(106, true), 1);
    EXPECT_EQ(lane.lowerBound(1e9, false), 6);
}

TEST_F(LaneFixture, PhotosFarOutsideTheViewAreNotClustered) {
    std::vector<double> times;
    for (int i = 0; i < 5000; ++i) times.push_back(i * 10.0);
    // Photos lie 10 points apart and the view's left edge is at axis position 20000, so thousands
    // of photos lie off each side of the lane.
    fillLane(lane, times, 20000);
    const auto clusters = lane.visibleClusters();
    ASSERT_FALSE(clusters.empty());
    // Only photos within 96 points of either edge take part.
    EXPECT_GE(lane.positionAtIndex(clusters.front().location), -96 - 10);
    const auto& last = clusters.back();
    EXPECT_LE(lane.positionAtIndex(last.location), 1000 + 96 + 10);
    // The last bucket is taken whole, so at most one bucket beyond that.
    EXPECT_LE(lane.positionAtIndex(last.location + last.length - 1), 1000 + 2 * 96 + 10);
    // The view with 96 points on either side spans 1192 points, about 120 photos at this spacing.
    // Taking the last bucket whole can add up to 96 points more, which still stays under 130.
    EXPECT_LT(last.location + last.length - clusters.front().location, 130);
}

TEST_F(LaneFixture, ThumbnailGeometryRegularCompactAndHover) {
    const auto clusters = lane.visibleClusters();
    // The 88-point plate is centred on 48 and leaves 4 points free at each side of its 96-point
    // bucket.
    EXPECT_EQ(lane.imageRectForCluster(clusters[0]), QRectF(4, 15, 88, 95));
    lane.setCompact(true);
    lane.resize(1000, 80);
    EXPECT_EQ(lane.imageRectForCluster(lane.visibleClusters()[0]), QRectF(48 - 43.5, 4, 87, 58));
    lane.resize(1000, 20);  // never below 16 points high
    EXPECT_DOUBLE_EQ(lane.imageRectForCluster(lane.visibleClusters()[0]).height(), 16);

    lane.setCompact(false);
    lane.resize(1000, 140);
    hover(&lane, QPointF(48, 60));
    ASSERT_TRUE(lane.hovering());
    const auto under = lane.imageRectForCluster(lane.visibleClusters()[0]);
    // With the pointer on the cluster's centre it grows by the full 20 %, from 95 to 114 points
    // high. The width would reach 105.6 and run into the next bucket, so it stops at 92.
    EXPECT_DOUBLE_EQ(under.height(), 95 * 1.2);
    EXPECT_DOUBLE_EQ(under.width(), 92);
    hover(&lane, QPointF(48 + 60, 60));  // half of the 120-point reach away: 10 %
    EXPECT_DOUBLE_EQ(lane.imageRectForCluster(lane.visibleClusters()[0]).height(), 95 * 1.1);
    // The pointer at x 108 is 132 points from this centre at 240, beyond the 120-point reach, so
    // nothing is added.
    EXPECT_DOUBLE_EQ(lane.imageRectForCluster(lane.visibleClusters()[1]).height(), 95);
}

TEST_F(LaneFixture, AClickSelectsAndTheDisplayedPhotoFollowsTheSelection) {
    const auto clusters = lane.visibleClusters();
    // With no member selected a cluster shows its first photo. A selected member takes its place,
    // while the other clusters keep their own first photo.
    EXPECT_EQ(lane.displayedIndexForCluster(clusters[1]), 2);
    lane.setSelectedIndex(4);
    EXPECT_EQ(lane.displayedIndexForCluster(clusters[1]), 4);
    EXPECT_EQ(lane.displayedIndexForCluster(clusters[0]), 0);
    // Widened by 8 points sideways and 15 above and below.
    EXPECT_EQ(lane.indexAtPoint(QPointF(4 - 7.5, 15 - 14.5)), 0);
    // The widened area begins at 4 - 8 = -4, so x -4.5 is just outside and gives -1, the value for
    // no photo.
    EXPECT_EQ(lane.indexAtPoint(QPointF(4 - 8.5, 60)), -1);
    // A hit reports the photo the cluster displays, now the selected 4, and not its first member
    // 2.
    EXPECT_EQ(lane.indexAtPoint(QPointF(240, 60)), 4);

    // A single-photo cluster is only selected.
    click(&lane, QPointF(624, 60));
    EXPECT_EQ(lane.selectedIndex(), 5);
    EXPECT_EQ(delegate.count("selected"), 1);
    EXPECT_EQ(delegate.count("zoomFrom"), 0);
    EXPECT_EQ(lane.popover(), nullptr);
    EXPECT_EQ(lane.grabbedIndex(), -1);
}

TEST_F(LaneFixture, AMultiPhotoClusterZoomsOntoItsSpanOrListsItsPhotos) {
    click(&lane, QPointF(240, 60));
    ASSERT_EQ(delegate.ranges.size(), 1u);
    // The range handed over is the capture times of the first and last member, not the edges of
    // the bucket.
    EXPECT_DOUBLE_EQ(delegate.ranges[0].first, 200);
    EXPECT_DOUBLE_EQ(delegate.ranges[0].second, 250);
    EXPECT_EQ(lane.selectedIndex(), 2);
    EXPECT_EQ(lane.popover(), nullptr);

    // At the finest scale the cluster's photos are listed instead.
    fillLane(lane, {100, 100.5, 101}, 0);
    lane.axis()->setSecondsPerPoint(0.02);
    lane.setViewTime(lane.axis()->timeForPosition(500));
    const auto fine = lane.visibleClusters();
    ASSERT_FALSE(fine.empty());
    // The first click already recorded a zoomFrom, which would spoil the zero count expected
    // below.
    delegate.calls.clear();
    // Photos 0.5 s apart are 25 points apart at 0.02 s per point: one bucket holds several.
    const auto multi = std::find_if(fine.begin(), fine.end(), [](const auto& c) { return c.length > 1; });
    ASSERT_NE(multi, fine.end());
    click(&lane, QPointF(multi->x, 60));
    EXPECT_EQ(delegate.count("zoomFrom"), 0);
    ASSERT_NE(lane.popover(), nullptr);
    EXPECT_FALSE(lane.popover()->missing());
    EXPECT_EQ(lane.popover()->records().size(), static_cast<std::size_t>(multi->length));
    lane.popover()->close();

    // Photos sharing one capture time are listed too.
    fillLane(lane, {300, 300, 300}, 0);
    click(&lane, QPointF(lane.visibleClusters()[0].x, 60));
    // All three times are 300, a span of zero that no zoom could spread apart, so the list opens
    // even at 1 s per point.
    EXPECT_EQ(delegate.count("zoomFrom"), 0);
    ASSERT_NE(lane.popover(), nullptr);
    EXPECT_EQ(lane.popover()->records().size(), 3u);

    // Choosing a row selects that photo (found by path) and closes the list.
    QListWidget* table = lane.popover()->table();
    table->setCurrentRow(2);
    // choose() may close or delete the list. QPointer turns null on deletion, so the last check
    // holds in both cases without touching freed memory.
    QPointer<KWFrameList> list = lane.popover();
    list->choose();
    EXPECT_EQ(lane.selectedIndex(), 2);
    EXPECT_FALSE(list && list->isVisible());
}

// A correcting lane grabs and selects the photo on press, but tells the delegate to begin only
// once the pointer is 3 points away. Until then the press can still end as a plain click.
TEST_F(LaneFixture, CorrectingDragStartsAfterThreeDistancesFromThePress) {
    lane.setCorrectsOnDrag(true);
    press(&lane, QPointF(240, 60), 1000);
    EXPECT_EQ(lane.grabbedIndex(), 2);
    EXPECT_EQ(lane.selectedIndex(), 2);  // the grabbed photo is selected at once
    dragTo(&lane, QPointF(242.5, 60), 1010);  // under 3 points: still a press
    EXPECT_EQ(delegate.count("begin"), 0);
    dragTo(&lane, QPointF(243, 60), 1020);
    dragTo(&lane, QPointF(230, 61), 1030);
    dragTo(&lane, QPointF(300, 61), 1040);
    release(&lane, QPointF(300, 61), 1050);
    EXPECT_EQ(delegate.count("begin"), 1);
    EXPECT_EQ(delegate.count("end"), 1);
    // Each value is the whole distance from the press at x 240, not the step since the last move:
    // 243 gives 3, 230 gives -10 and 300 gives 60. The 2.5-point move before the threshold leaves
    // no entry.
    EXPECT_EQ(delegate.corrections, (std::vector<double>{3, -10, 60}));
    EXPECT_EQ(delegate.count("pan"), 0);  // a correcting drag never pans
    EXPECT_FALSE(lane.dragged());
    EXPECT_EQ(lane.grabbedIndex(), -1);
    // begin comes after willNavigate and the selection of the grabbed photo.
    EXPECT_EQ(delegate.calls.front(), "willNavigate");

    // A press released within 3 points is a click: no correction at all.
    delegate.calls.clear();
    press(&lane, QPointF(624, 60), 2000);
    dragTo(&lane, QPointF(626, 60), 2010);
    release(&lane, QPointF(626, 60), 2020);
    EXPECT_EQ(delegate.count("begin"), 0);
    EXPECT_EQ(delegate.count("end"), 0);
    EXPECT_EQ(lane.selectedIndex(), 5);
}

TEST_F(LaneFixture, PlainDragPansWithTheMotionAndNothingGrowsDuringIt) {
    // Hovering first enlarges the middle cluster, so the later height of 95 shows that dragging
    // removes the growth.
    hover(&lane, QPointF(240, 60));
    press(&lane, QPointF(240, 60), 1000);
    EXPECT_EQ(lane.grabbedIndex(), -1);  // not a correcting lane
    const double before = lane.viewTime();
    dragTo(&lane, QPointF(250, 60), 1010);
    EXPECT_TRUE(lane.dragged());
    EXPECT_DOUBLE_EQ(lane.imageRectForCluster(lane.visibleClusters()[1]).height(), 95);
    dragTo(&lane, QPointF(270, 60), 1020);
    // The release comes 480 ms after the last move, so no speed is left to carry the view on.
    release(&lane, QPointF(270, 60), 1500);  // a still pointer long before: no coasting
    // Only the direction of the summed pans is checked, since the motion may split a drag into
    // several calls of differing size.
    double total = 0;
    for (double pan : delegate.pans) total += pan;
    EXPECT_GT(total, 0);
    EXPECT_LT(lane.viewTime(), before);  // content follows the pointer to the right
    EXPECT_EQ(delegate.count("begin"), 0);
    EXPECT_FALSE(lane.motion().coasting());
}

TEST_F(LaneFixture, MissingPhotosCornerListsThemAndADoubleClickAsksForATime) {
    auto untimed = photo("NOTIME.JPG");
    // photo() gives a wall time by default; resetting it makes this a record without a capture
    // time.
    untimed.wallTime.reset();
    lane.setMissingRecords({untimed});
    lane.show();
    click(&lane, QPointF(lane.width() - 20, 10));
    ASSERT_NE(lane.popover(), nullptr);
    EXPECT_TRUE(lane.popover()->missing());
    EXPECT_EQ(lane.popover()->rowText(0), QStringLiteral("NOTIME.JPG\nDouble-click to assign capture time"));
    // The click in the corner is used up by the list and must not also select a photo.
    EXPECT_EQ(delegate.count("selected"), 0);
    QListWidget* table = lane.popover()->table();
    // visualItemRect answers in viewport coordinates, so the clicks go to the viewport and not to
    // the list widget itself.
    const QRect row = table->visualItemRect(table->item(0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(delegate.count("assign"), 0);  // one click does not choose in this list
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_EQ(delegate.assigned, (std::vector<std::string>{"/shoot/NOTIME.JPG"}));
    lane.hide();
}

TEST_F(LaneFixture, WheelPansWithAMouseAndLeavesTrackpadVerticalSwipesToTheScrollView) {
    // An empty pixel delta without a scroll phase stands for a mouse wheel, and 120 is one notch.
    // The vertical notch is accepted and turned into a pan.
    EXPECT_TRUE(wheel(&lane, QPointF(500, 60), QPoint(), QPoint(0, -120), Qt::NoScrollPhase));
    EXPECT_EQ(delegate.count("willNavigate"), 1);
    EXPECT_EQ(lane.scrollAxis(), 2);
    EXPECT_GE(delegate.count("pan"), 1);

    // The first lane still reports a scroll axis from the event above, so the trackpad case needs
    // a lane without that state.
    KWCameraLane fresh;
    fresh.resize(1000, 140);
    RecordingDelegate other;
    fresh.setDelegate(&other);
    fillLane(fresh, kTimes);
    // The swipe is left unaccepted; Qt then offers a wheel event to the parent widget, which is
    // how an enclosing scroll view gets it.
    EXPECT_FALSE(wheel(&fresh, QPointF(500, 60), QPoint(0, 12), QPoint(0, 12), Qt::ScrollBegin));
    EXPECT_EQ(other.count("pan"), 0);
    EXPECT_EQ(other.count("willNavigate"), 0);

    // Horizontal trackpad scrolling pans; its momentum does not claim the navigation again.
    KWCameraLane third;
    third.resize(1000, 140);
    RecordingDelegate thirdDelegate;
    third.setDelegate(&thirdDelegate);
    thirdDelegate.lanes = {&third};
    fillLane(third, kTimes);
    EXPECT_TRUE(wheel(&third, QPointF(500, 60), QPoint(-20, 0), QPoint(-20, 0), Qt::ScrollUpdate));
    EXPECT_EQ(thirdDelegate.count("willNavigate"), 1);
    wheel(&third, QPointF(500, 60), QPoint(-5, 0), QPoint(-5, 0), Qt::ScrollMomentum);
    EXPECT_EQ(thirdDelegate.count("willNavigate"), 1);
    EXPECT_GE(thirdDelegate.count("pan"), 1);
}

TEST_F(LaneFixture, PinchAndControlWheelZoomAroundThePointer) {
    pinch(&lane, QPointF(321, 50), 0.25);
    ASSERT_EQ(delegate.zooms.size(), 1u);
    EXPECT_DOUBLE_EQ(delegate.zooms[0].first, 0.25);
    EXPECT_DOUBLE_EQ(delegate.zooms[0].second, 321);
    EXPECT_EQ(delegate.calls.front(), "willNavigate");
    wheel(&lane, QPointF(100, 50), QPoint(), QPoint(0, 120), Qt::NoScrollPhase, Qt::ControlModifier);
    ASSERT_EQ(delegate.zooms.size(), 2u);
    // One notch of 120 with Control held becomes a magnification of 0.1. The delegate only records
    // zooms, so the first one has not changed the scale for the second.
    EXPECT_DOUBLE_EQ(delegate.zooms[1].first, 0.1);
    EXPECT_EQ(delegate.count("pan"), 0);
}

TEST_F(LaneFixture, KeysMatchAndStepThroughPhotos) {
    const struct { int key; std::int64_t from, to; const char* call; } rows[] = {
        {Qt::Key_Return, 2, 2, "match"}, {Qt::Key_Enter, 2, 2, "match"},
        {Qt::Key_Right, 2, 3, "selected"}, {Qt::Key_Left, 2, 1, "selected"},
        {Qt::Key_Left, 0, 0, "selected"},  // the first photo stays selected and still notifies
        {Qt::Key_Right, 5, 5, "selected"}};
    for (const auto& row : rows) {
        lane.setSelectedIndex(row.from);
        // Cleared after the selection is set up, so that only calls caused by the key are counted.
        delegate.calls.clear();
        QTest::keyClick(&lane, static_cast<Qt::Key>(row.key));
        EXPECT_EQ(lane.selectedIndex(), row.to) << row.key;
        EXPECT_EQ(delegate.count(row.call), 1) << row.key;
    }
    // An empty lane selects nothing.
    KWCameraLane empty;
    RecordingDelegate emptyDelegate;
    empty.setDelegate(&emptyDelegate);
    // Without photos the index cannot be clamped to a valid one, so the selection stays at -1 and
    // the delegate hears nothing.
    empty.selectIndex(3);
    EXPECT_EQ(empty.selectedIndex(), -1);
    EXPECT_TRUE(emptyDelegate.calls.empty());
}

TEST_F(LaneFixture, DrawsThumbnailsThroughItsRenditionsAndTheEmptyAndMissingTexts) {
    auto image = std::make_shared<QImage>(320, 213, QImage::Format_RGB32);
    image->fill(QColor(200, 40, 40));
    // Only photo 5 gets an image; the other paths return null and add no rendition, which is why
    // one render is expected.
    delegate.images["/shoot/IMG_5.JPG"] = image;
    QImage first = lane.grab().toImage();
    EXPECT_EQ(lane.renditions().renderCount(), 1u);
    EXPECT_TRUE(lane.renditions().hasRendition("/shoot/IMG_5.JPG", image));
    // The plate centre of the single photo at x 624 shows the thumbnail.
    EXPECT_EQ(first.pixelColor(624, 62), QColor(200, 40, 40));
    lane.grab();
    EXPECT_EQ(lane.renditions().renderCount(), 1u);  // warm: drawn from the rendition
    // The copy has the same path and pixels but is another QImage object. That alone makes the
    // stored rendition stale, so the count rises to 2.
    auto newer = std::make_shared<QImage>(*image);
    delegate.images["/shoot/IMG_5.JPG"] = newer;
    lane.grab();
    EXPECT_EQ(lane.renditions().renderCount(), 2u);  // a new thumbnail is rendered again

    lane.setSelectedIndex(5);
    auto untimed = photo("X.JPG");
    untimed.wallTime.reset();
    lane.setMissingRecords({untimed, untimed});
    lane.setAccent(QColor::fromHsvF(0.56f, 0.65f, 0.95f));
    lane.grab().save(screenshotPath("camera-lane.png"));

    KWCameraLane empty;
    empty.resize(600, 82);
    KWSetAppearance(&empty, KWAppearance::dark);
    empty.setCompact(true);
    fillLane(empty, {});
    empty.setMissingRecords({untimed});
    const QImage drawn = empty.grab().toImage();
    drawn.save(screenshotPath("camera-lane-empty.png"));
    // The orange count sits in the top right corner.
    bool orange = false;
    // One matching pixel in the right-hand 150 by 20 points is enough, so the check does not
    // depend on the exact shape of the text.
    for (int x = 450; x < 600 && !orange; ++x) {
        for (int y = 0; y < 20 && !orange; ++y) orange = drawn.pixelColor(x, y).red() > 200 && drawn.pixelColor(x, y).blue() < 80;
    }
    EXPECT_TRUE(orange);
}

TEST(LaneRenditions, EvictsLeastRecentlyUsedDownToThreeQuarters) {
    // The limit is 160000 bytes, and each rendition takes 100 x 100 x 4 = 40000. The fifth would
    // make 200000, so the oldest go until 120000 remain, three quarters of the limit, which leaves
    // three.
    KWLaneRenditions cache(100 * 100 * 4 * 4);  // four 100 x 100 renditions
    QImage target(400, 400, QImage::Format_RGB32);
    QPainter painter(&target);
    cache.noteBox(QRectF(0, 0, 100, 100), 0.17, nullptr);
    // Holds the source images so that the hasRendition checks below have live objects to compare
    // with.
    std::vector<std::shared_ptr<const QImage>> images;
    for (int i = 0; i < 5; ++i) {
        // The source is twice the box in each direction; the cache is charged for the drawn size,
        // not for these 160000 bytes.
        auto image = std::make_shared<QImage>(200, 200, QImage::Format_RGB32);
        image->fill(Qt::blue);
        images.push_back(image);
        cache.noteBox(QRectF(0, 0, 100, 100), 0.17, nullptr);
        cache.drawImage(painter, image, "/p" + std::to_string(i), QRectF(0, 0, 100, 100));
    }
    EXPECT_LE(cache.byteCount(), cache.byteLimit());
    EXPECT_EQ(cache.count(), 3u);
    EXPECT_FALSE(cache.hasRendition("/p0", images[0]));
    EXPECT_TRUE(cache.hasRendition("/p4", images[4]));
    // A thumbnail that has gone never matches.
    std::weak_ptr<const QImage> gone = images[4];
    images[4].reset();
    // The vector held the last strong reference. Expiry therefore shows that the cache does not
    // keep a source image alive.
    EXPECT_TRUE(gone.expired());
}

}  // namespace
