#pragma once

#include <cstddef>
#include <vector>

/// One collapsed pause of a time axis.
struct KWTimeAxisGap {
    /// The earlier photo's time plus the trim (seconds).
    double start = 0;
    /// The later photo's time minus the trim (seconds).
    double end = 0;
    /// Where the pause begins on the axis (points).
    double position = 0;
    /// The width the pause is drawn with (points).
    double width = 0;
    /// How many points all earlier pauses together removed.
    double compressionBefore = 0;
};

/// Maps capture times (seconds) to horizontal positions (points) and back for the camera
/// lanes and the time ruler. Quiet stretches longer than the gap threshold can be
/// compressed into bands of at most `collapsedWidth` points, so that bursts stay readable
/// while a whole shoot fits on screen.
///
/// Conversions are O(log gaps) binary searches over the gap records and allocate nothing.
/// Every setter that changes the layout rebuilds the gaps at once. Not thread-safe: one
/// thread at a time (built on a worker, then used on the main thread).
class KWTimeAxis {
public:
    /// An axis over the finite `times` (the others are dropped), sorted; defaults: gaps
    /// compressed, 1 s per point, threshold 600 s, band 24 points; the range is the first
    /// time - 10 to the last time + 10, or 0 to 120 without times.
    explicit KWTimeAxis(std::vector<double> times = {});

    bool compressGaps() const { return compressGaps_; }
    void setCompressGaps(bool compress);
    double secondsPerPoint() const { return secondsPerPoint_; }
    /// Ignored when not finite; clamped to 0.02 ... 1e9.
    void setSecondsPerPoint(double secondsPerPoint);
    double gapThreshold() const { return gapThreshold_; }
    /// At least 30 s (a NaN is ignored); rebuilds the intervals and the gaps.
    void setGapThreshold(double seconds);
    double collapsedWidth() const { return collapsedWidth_; }
    /// At least 0.25 points (a NaN is ignored).
    void setCollapsedWidth(double points);
    double minimumTime() const { return minimumTime_; }
    double maximumTime() const { return maximumTime_; }
    const std::vector<double>& sortedTimes() const { return sortedTimes_; }

    std::size_t gapCount() const { return gaps_.size(); }
    /// The gap at `index` (below gapCount()).
    const KWTimeAxisGap& gapAtIndex(std::size_t index) const { return gaps_[index]; }
    /// The quiet intervals (only start and end are set), whether compressed or not.
    const std::vector<KWTimeAxisGap>& intervals() const { return intervals_; }

    /// Points for a time; NaN for a non-finite time.
    double positionForTime(double time) const;
    /// Seconds for a position, the exact inverse of positionForTime; NaN for a non-finite
    /// position.
    double timeForPosition(double position) const;
    /// The index of the first gap whose end position (position + width) is not less than
    /// `position`; gapCount() when there is none.
    std::size_t firstGapAfterPosition(double position) const;

    /// Chooses the band width and the scale so that maximumTime() lands within `width`
    /// points less a margin of 100 (42 bisection steps).
    void fitWidth(double width);
    /// Sets `secondsPerPoint` and answers the new centre time that keeps the time under
    /// `anchorX` (a view x of a view `width` wide centred on `center`) under the anchor.
    double centerAfterZoom(double secondsPerPoint, double center, double anchorX, double width);

private:
    void rebuildIntervals();
    void rebuildGaps();
    double compressionAfter(std::size_t gapIndex) const;

    bool compressGaps_ = true;
    double secondsPerPoint_ = 1;
    double gapThreshold_ = 600;
    double collapsedWidth_ = 24;
    double minimumTime_ = 0;
    double maximumTime_ = 120;
    std::vector<double> sortedTimes_;
    std::vector<KWTimeAxisGap> gaps_;
    std::vector<KWTimeAxisGap> intervals_;
};
