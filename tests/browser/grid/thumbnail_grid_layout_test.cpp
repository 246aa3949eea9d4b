/*
 * Checks the geometry of the thumbnail grid without drawing anything. A viewport size, a photo
 * count and a thumbnail size go into KWLayoutThumbnailGrid, and the resulting KWGridLayout is
 * handed to the functions that place a cell, find the photo under a point or collect the photos in
 * a rectangle. Sizes up to 64 give a list filled column by column, larger ones give square
 * thumbnails filled row by row. The expected numbers are sums of margins, cell sizes and gaps, so
 * changing one spacing shifts many of them.
 */
#include "browser/grid/KWThumbnailGridLayout.h"

#include <gtest/gtest.h>

namespace {

TEST(ThumbnailMode, isTheListUpTo64PointsInclusive) {
    EXPECT_EQ(KWThumbnailModeForSize(40), KWThumbnailMode::list);
    EXPECT_EQ(KWThumbnailModeForSize(64), KWThumbnailMode::list);
    EXPECT_EQ(KWThumbnailModeForSize(64.5), KWThumbnailMode::grid);
}

// The pitch is the size + 16, the row step the size + 40 and the cell height the size + 28, which
// leaves 12 points between rows. The half point shows that none of these is rounded.
TEST(GridLayout, at64Point5UsesSquareCellsWithAPitchOf80Point5) {
    const KWGridLayout layout = KWLayoutThumbnailGrid(QSizeF(1000, 600), 30, 64.5);
    EXPECT_FALSE(layout.listMode());
    EXPECT_EQ(layout.columns, 12);  // floor((1000 - 16) / 80.5)
    EXPECT_DOUBLE_EQ(KWGridCellRect(layout, 1).x() - KWGridCellRect(layout, 0).x(), 80.5);
    EXPECT_DOUBLE_EQ(layout.rowStep(), 104.5);
    EXPECT_EQ(KWGridCellRect(layout, 0).size(), QSizeF(64.5, 92.5));
}

TEST(GridLayout, at64IsAColumnMajorList) {
    const KWGridLayout layout = KWLayoutThumbnailGrid(QSizeF(1000, 600), 40, 64);
    ASSERT_TRUE(layout.listMode());
    EXPECT_EQ(layout.listRows, 16);  // floor((600 - 16) / 36)
    // ceil(40 / 16) = 3 columns take 3 x 240 + 16 = 736 points, so the frame below keeps the
    // viewport's width of 1000.
    EXPECT_EQ(layout.columns, 3);
    EXPECT_EQ(KWGridCellRect(layout, 0), QRectF(8, 8, 232, 34));
    EXPECT_EQ(KWGridCellRect(layout, 1), QRectF(8, 44, 232, 34));
    EXPECT_EQ(KWGridCellRect(layout, 16), QRectF(248, 8, 232, 34));
    EXPECT_EQ(layout.frame, QSizeF(1000, 600));
    EXPECT_EQ(KWGridThumbnailBox(layout, KWGridCellRect(layout, 0)), QRectF(12, 11, 28, 28));
}

TEST(GridLayout, growsTheListSidewaysBeyondTheViewport) {
    const KWGridLayout layout = KWLayoutThumbnailGrid(QSizeF(500, 200), 100, 50);
    EXPECT_EQ(layout.listRows, 5);
    // The height fixes 5 rows, floor((200 - 16) / 36), so 100 photos need 20 columns and the frame
    // grows in width only.
    EXPECT_EQ(layout.columns, 20);
    EXPECT_EQ(layout.frame, QSizeF(20 * 240 + 16, 200));
}

TEST(GridLayout, withNoPhotosFillsTheViewport) {
    const KWGridLayout grid = KWLayoutThumbnailGrid(QSizeF(800, 5), 0, 180);
    EXPECT_EQ(grid.frame, QSizeF(800, 16));
    const KWGridLayout gridTall = KWLayoutThumbnailGrid(QSizeF(800, 600), 0, 180);
    EXPECT_EQ(gridTall.frame, QSizeF(800, 600));
    const KWGridLayout list = KWLayoutThumbnailGrid(QSizeF(100, 600), 0, 50);
    // An empty list still reserves one column: 240 + 16 = 256, wider than the viewport.
    EXPECT_EQ(list.frame, QSizeF(256, 600));
    EXPECT_EQ(KWGridVisibleRange(grid, QRectF(0, 0, 800, 600)), std::make_pair(std::size_t(0), std::size_t(0)));
}

TEST(GridLayout, aNarrowViewportStillHasOneColumnThatNeverStartsLeftOf8) {
    const KWGridLayout layout = KWLayoutThumbnailGrid(QSizeF(100, 400), 3, 180);
    EXPECT_EQ(layout.columns, 1);
    // Centring alone would give (100 - 196 + 16) / 2 = -40, so the left edge is held at 8.
    EXPECT_EQ(KWGridCellRect(layout, 0).x(), 8);
    EXPECT_EQ(KWGridCellRect(layout, 1).y(), 12 + 220);
    EXPECT_EQ(layout.frame.height(), 3 * 220 + 16);
    const KWGridLayout zero = KWLayoutThumbnailGrid(QSizeF(0, 0), 3, 180);
    EXPECT_EQ(zero.columns, 1);
    EXPECT_EQ(zero.frame.width(), 1);
}

TEST(GridLayout, centresTheBlockOfColumns) {
    const KWGridLayout layout = KWLayoutThumbnailGrid(QSizeF(1000, 600), 10, 180);
    ASSERT_EQ(layout.columns, 5);  // floor(984 / 196)
    // (1000 - 5 x 196 + 16) / 2
    EXPECT_DOUBLE_EQ(KWGridCellRect(layout, 0).x(), 18);
    // 18 + 4 x 196 + 180 = 982, which leaves the same 18 points on the right as on the left.
    EXPECT_DOUBLE_EQ(KWGridCellRect(layout, 4).right(), 982);
}

TEST(GridLayout, hitsNothingInTheGapsAndMargins) {
    const KWGridLayout grid = KWLayoutThumbnailGrid(QSizeF(1000, 600), 10, 180);
    EXPECT_EQ(KWGridIndexAtPoint(grid, QPointF(18 + 10, 12 + 10)), 0);
    EXPECT_EQ(KWGridIndexAtPoint(grid, QPointF(18 + 180 + 8, 12 + 10)), KWNotFound);  // between columns
    EXPECT_EQ(KWGridIndexAtPoint(grid, QPointF(18 + 10, 12 + 208 + 6)), KWNotFound);   // between rows
    EXPECT_EQ(KWGridIndexAtPoint(grid, QPointF(18 + 196 + 1, 12 + 220 + 1)), 6);
    // Row 2, column 0 would be index 10, one past the last of the 10 photos.
    EXPECT_EQ(KWGridIndexAtPoint(grid, QPointF(18 + 10, 12 + 440 + 10)), KWNotFound);  // past the list

    const KWGridLayout list = KWLayoutThumbnailGrid(QSizeF(1000, 600), 40, 50);
    EXPECT_EQ(KWGridIndexAtPoint(list, QPointF(7, 20)), KWNotFound);
    EXPECT_EQ(KWGridIndexAtPoint(list, QPointF(20, 7)), KWNotFound);
    EXPECT_EQ(KWGridIndexAtPoint(list, QPointF(20, 8 + 35)), KWNotFound);  // the 2-point gap under a row
    EXPECT_EQ(KWGridIndexAtPoint(list, QPointF(20, 8 + 36 + 1)), 1);
    EXPECT_EQ(KWGridIndexAtPoint(list, QPointF(8 + 240 + 1, 9)), 16);
    EXPECT_EQ(KWGridIndexAtPoint(list, QPointF(8 + 235, 9)), KWNotFound);  // between list columns
}

TEST(GridLayout, visibleRangeCoversThePartlyVisibleRows) {
    const KWGridLayout layout = KWLayoutThumbnailGrid(QSizeF(1000, 600), 100, 180);
    EXPECT_EQ(KWGridVisibleRange(layout, QRectF(0, 0, 1000, 600)), std::make_pair(std::size_t(0), std::size_t(15)));
    // Row 1 covers y 232 to 440, so a rectangle that starts exactly at its lower edge still
    // includes it. Starting at 460, the range begins with row 2.
    EXPECT_EQ(KWGridVisibleRange(layout, QRectF(0, 440, 1000, 100)), std::make_pair(std::size_t(5), std::size_t(15)));
    EXPECT_EQ(KWGridVisibleRange(layout, QRectF(0, 460, 1000, 100)), std::make_pair(std::size_t(10), std::size_t(15)));
    EXPECT_EQ(KWGridVisibleRange(layout, QRectF(0, 4300, 1000, 600)), std::make_pair(std::size_t(95), std::size_t(100)));

    const KWGridLayout list = KWLayoutThumbnailGrid(QSizeF(500, 600), 100, 50);
    EXPECT_EQ(KWGridVisibleRange(list, QRectF(0, 0, 500, 600)), std::make_pair(std::size_t(0), std::size_t(48)));
    // x = 490 falls in column 2, which starts at 488, and the right edge at 990 reaches column 4,
    // so the range is 2 x 16 up to 5 x 16.
    EXPECT_EQ(KWGridVisibleRange(list, QRectF(490, 0, 500, 600)), std::make_pair(std::size_t(32), std::size_t(80)));
}

TEST(GridLayout, rectangleQueriesFindTheIntersectedCells) {
    const KWGridLayout grid = KWLayoutThumbnailGrid(QSizeF(1000, 600), 12, 180);
    EXPECT_EQ(KWGridIndicesInRect(grid, QRectF(100, 100, 200, 200)), (std::vector<std::size_t>{0, 1, 5, 6}));
    // The rectangle spans x 199 to 213, between column 0, which ends at 198, and column 1, which
    // starts at 214.
    EXPECT_TRUE(KWGridIndicesInRect(grid, QRectF(199, 50, 14, 10)).empty());  // inside a gap

    const KWGridLayout list = KWLayoutThumbnailGrid(QSizeF(1000, 200), 12, 50);
    ASSERT_EQ(list.listRows, 5);
    EXPECT_EQ(KWGridIndicesInRect(list, QRectF(200, 30, 100, 20)), (std::vector<std::size_t>{0, 1, 5, 6}));
}

}  // namespace
