/*
 * Tests the mapping between capture times and horizontal positions, in which long quiet stretches
 * shrink to narrow bands. An axis sorts its times, adds ten seconds at each end and derives its
 * gaps from the threshold. Outside bands the scale in seconds per point sets the distance, while a
 * band has its own fixed width. Setters change the axis in place, so positions taken before a call
 * no longer match those after it. The later tests fit the axis to a width and zoom it around an
 * anchor, both of which change the scale.
 */
#include "rename/KWTimeAxis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(TimeAxis, CompressesAQuietStretchIntoABandKeepingTenSecondsEachSide) {
    // Given unsorted on purpose. From 100 to 2000 is 1900 s, so the band spans 110 to 1990; at one
    // second per point it begins at 110 - (-10) = 120 and ends at 144. Its middle, 1050, lands at
    // 132.
    KWTimeAxis axis({2000, 0, 100});
    EXPECT_DOUBLE_EQ(axis.minimumTime(), -10);
    EXPECT_DOUBLE_EQ(axis.maximumTime(), 2010);
    ASSERT_EQ(axis.gapCount(), 1u);
    EXPECT_DOUBLE_EQ(axis.gapAtIndex(0).start, 110);
    EXPECT_DOUBLE_EQ(axis.gapAtIndex(0).end, 1990);
    EXPECT_DOUBLE_EQ(axis.gapAtIndex(0).width, 24);
    EXPECT_DOUBLE_EQ(axis.gapAtIndex(0).position, 120);

    // The positions of the table of examples: before, at both ends of and after the band.
    const struct { double time, position; } rows[] = {
        {100, 110}, {110, 120}, {1990, 144}, {2000, 154}, {1050, 132}};
    for (const auto& row : rows) {
        EXPECT_DOUBLE_EQ(axis.positionForTime(row.time), row.position) << row.time;
        EXPECT_NEAR(axis.timeForPosition(row.position), row.time, 1e-9) << row.time;
    }

    axis.setCompressGaps(false);
    EXPECT_EQ(axis.gapCount(), 0u);
    EXPECT_DOUBLE_EQ(axis.positionForTime(2000), 2010);
    EXPECT_EQ(axis.intervals().size(), 1u);
}

TEST(TimeAxis, TimeForPositionInvertsPositionForTimeInsideAndOutsideGaps) {
    KWTimeAxis axis({0, 5, 700, 4000, 4003, 90000, 90001.5});
    axis.setSecondsPerPoint(0.5);
    ASSERT_EQ(axis.gapCount(), 3u);
    // The tolerance is wider than in the first test because a band magnifies rounding: 4013 to
    // 89990 squeezed into 24 points is about 3582 s per point.
    for (double t = -10; t < 90012; t += 37.25) {
        EXPECT_NEAR(axis.timeForPosition(axis.positionForTime(t)), t, 1e-6) << t;
    }
    // Positions grow with time, so lanes never draw photos out of order.
    double last = -INFINITY;
    for (double t = -10; t < 90012; t += 13) {
        const double x = axis.positionForTime(t);
        EXPECT_GT(x, last);
        last = x;
    }
}

TEST(TimeAxis, LimitsAndNonFiniteInputs) {
    // Non-finite times are dropped, which leaves an empty axis with a fallback range of 0 to 120.
    KWTimeAxis empty({NAN, INFINITY, -INFINITY});
    EXPECT_TRUE(empty.sortedTimes().empty());
    EXPECT_DOUBLE_EQ(empty.minimumTime(), 0);
    EXPECT_DOUBLE_EQ(empty.maximumTime(), 120);
    EXPECT_TRUE(std::isnan(empty.positionForTime(NAN)));
    EXPECT_TRUE(std::isnan(empty.timeForPosition(INFINITY)));

    KWTimeAxis axis({0, 100, 2000});
    axis.setSecondsPerPoint(0.001);
    EXPECT_DOUBLE_EQ(axis.secondsPerPoint(), 0.02);
    // NAN must not get into the scale, which still reads 0.02 afterwards.
    axis.setSecondsPerPoint(NAN);
    EXPECT_DOUBLE_EQ(axis.secondsPerPoint(), 0.02);
    axis.setSecondsPerPoint(1e12);
    EXPECT_DOUBLE_EQ(axis.secondsPerPoint(), 1e9);
    axis.setCollapsedWidth(0);
    EXPECT_DOUBLE_EQ(axis.collapsedWidth(), 0.25);
    axis.setGapThreshold(10);
    EXPECT_DOUBLE_EQ(axis.gapThreshold(), 30);
}

TEST(TimeAxis, ThresholdDecidesWhatIsAGapAndTheTrim) {
    // 600 s apart is not a gap (it must be longer than the threshold), 601 s is.
    EXPECT_EQ(KWTimeAxis({0, 600}).gapCount(), 0u);
    EXPECT_EQ(KWTimeAxis({0, 601}).gapCount(), 1u);
    KWTimeAxis axis({0, 100});
    // At the default threshold 100 s is no gap, so the setter has to work out the gaps anew.
    axis.setGapThreshold(30);
    ASSERT_EQ(axis.gapCount(), 1u);
    // The trim is a quarter of a small threshold: 7.5 s.
    EXPECT_DOUBLE_EQ(axis.gapAtIndex(0).start, 7.5);
    EXPECT_DOUBLE_EQ(axis.gapAtIndex(0).end, 92.5);
}

TEST(TimeAxis, FirstGapAfterPosition) {
    KWTimeAxis axis({0, 100, 2000, 5000});
    ASSERT_EQ(axis.gapCount(), 2u);
    // The second band starts 20 points after the first ends, at 164, and ends at 188.
    const double secondEnd = axis.gapAtIndex(1).position + axis.gapAtIndex(1).width;
    EXPECT_EQ(axis.firstGapAfterPosition(0), 0u);
    EXPECT_EQ(axis.firstGapAfterPosition(144), 0u);  // the first band's end counts
    EXPECT_EQ(axis.firstGapAfterPosition(144.5), 1u);
    // Past the last band the answer equals the gap count, so it must be checked before use as an
    // index.
    EXPECT_EQ(axis.firstGapAfterPosition(secondEnd + 1), 2u);
}

TEST(TimeAxis, FitWidthPutsTheEndWithinTheWidthAndSharesBands) {
    struct Row {
        int gaps;
        double width;
    } rows[] = {{0, 1000}, {11, 1000}, {40, 1000}, {3, 120}};
    for (const Row& row : rows) {
        std::vector<double> times;
        for (int i = 0; i <= row.gaps; ++i) times.push_back(i * 5000.0 + (i % 3));
        // The last pair is only 30 s apart, so the number of gaps stays at row.gaps, and the row
        // with none still has two times.
        times.push_back(times.back() + 30);
        KWTimeAxis axis(times);
        axis.fitWidth(row.width);
        // 100 points are kept free, but at least 40 are used: a width of 120 gives 40, not 20.
        const double usable = std::max(row.width - 100, 40.0);
        EXPECT_LE(axis.positionForTime(axis.maximumTime()), usable + 1e-9) << row.gaps;
        // The densest fitting scale: a little finer no longer fits.
        KWTimeAxis finer = axis;
        // The copy keeps the fitted band width, so only the scale differs. Near the minimum of
        // 0.02 the setter would clamp the finer value, hence the condition below.
        finer.setSecondsPerPoint(axis.secondsPerPoint() * 0.999);
        if (axis.secondsPerPoint() > 0.0201) {
            EXPECT_GT(finer.positionForTime(finer.maximumTime()), usable) << row.gaps;
        }
        // Bands may share 30% of the usable width: 11 * 24 = 264 fits into 270, so they keep their
        // full 24 points.
        if (row.gaps <= 11 && row.width == 1000) {
            EXPECT_DOUBLE_EQ(axis.collapsedWidth(), 24) << row.gaps;
        }
    }
    std::vector<double> times;
    for (int i = 0; i < 41; ++i) times.push_back(i * 5000.0);
    KWTimeAxis forty(times);
    forty.fitWidth(1000);
    // 40 bands of 24 points would need 960, so they share 270 and get 6.75 each.
    EXPECT_DOUBLE_EQ(forty.collapsedWidth(), 900 * 0.3 / 40);
}

TEST(TimeAxis, ZoomKeepsTheTimeUnderTheAnchor) {
    KWTimeAxis axis({0, 100, 2000, 2100});
    const double width = 800;
    const double centre = 80;
    // At the starting scale the centre lies at position 90, so only the first anchor falls on the
    // axis; 100 gives -210 and 700 gives 390, beyond the end at 264. The anchor must hold there
    // too.
    const struct { double anchorX, scale; } rows[] = {{400, 0.25}, {100, 0.25}, {700, 4}, {0, 0.02}, {799, 30}};
    for (const auto& row : rows) {
        // Zooming changes the axis, so each row starts from a fresh copy.
        KWTimeAxis copy = axis;
        // anchorX counts from the view's left edge, which lies half a width before the centre's
        // position.
        const double before = copy.timeForPosition(copy.positionForTime(centre) + row.anchorX - width / 2);
        const double newCentre = copy.centerAfterZoom(row.scale, centre, row.anchorX, width);
        EXPECT_DOUBLE_EQ(copy.secondsPerPoint(), row.scale);
        // Both conversions now use the new scale, so the time matches only if the returned centre
        // makes up for the zoom.
        const double after = copy.timeForPosition(copy.positionForTime(newCentre) + row.anchorX - width / 2);
        EXPECT_NEAR(after, before, 1e-6) << row.anchorX << " " << row.scale;
    }
}

}  // namespace
