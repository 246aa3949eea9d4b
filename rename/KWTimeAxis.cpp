/*
 * Converts between times and axis positions with a piecewise linear map that squeezes long pauses
 * into narrow bands. Layout has two stages: rebuildIntervals finds the pauses from the sorted
 * times and the threshold, then rebuildGaps places them for the current scale and band width. Both
 * conversions search the placed bands, so a changed input needs its rebuild before the next
 * conversion.
 */
#include "rename/KWTimeAxis.h"

#include <algorithm>
#include <cmath>

KWTimeAxis::KWTimeAxis(std::vector<double> times) {
    // A NaN would break the ordering std::sort relies on, so non-finite times go first.
    times.erase(std::remove_if(times.begin(), times.end(), [](double t) { return !std::isfinite(t); }),
                times.end());
    std::sort(times.begin(), times.end());
    sortedTimes_ = std::move(times);
    if (!sortedTimes_.empty()) {
        minimumTime_ = sortedTimes_.front() - 10;
        maximumTime_ = sortedTimes_.back() + 10;
    }
    // Comes after the range is set, because band positions count from minimumTime_.
    rebuildIntervals();
}

void KWTimeAxis::setCompressGaps(bool compress) {
    compressGaps_ = compress;
    rebuildGaps();
}

void KWTimeAxis::setSecondsPerPoint(double secondsPerPoint) {
    if (!std::isfinite(secondsPerPoint)) return;
    secondsPerPoint_ = std::clamp(secondsPerPoint, 0.02, 1e9);
    rebuildGaps();
}

void KWTimeAxis::setGapThreshold(double seconds) {
    if (std::isnan(seconds)) return;
    gapThreshold_ = std::max(seconds, 30.0);
    rebuildIntervals();
}

void KWTimeAxis::setCollapsedWidth(double points) {
    if (std::isnan(points)) return;
    collapsedWidth_ = std::max(points, 0.25);
    rebuildGaps();
}

void KWTimeAxis::rebuildIntervals() {
    intervals_.clear();
    // The two trims take at most half the threshold, so an interval cannot turn inside out. With
    // the default 600 s the trim is 10 s: photos at 0 and 1000 s give the interval 10 to 990.
    const double trim = std::min(gapThreshold_ * 0.25, 10.0);
    for (std::size_t i = 1; i < sortedTimes_.size(); ++i) {
        const double a = sortedTimes_[i - 1];
        const double b = sortedTimes_[i];
        if (b - a > gapThreshold_) {
            KWTimeAxisGap interval;
            interval.start = a + trim;
            interval.end = b - trim;
            intervals_.push_back(interval);
        }
    }
    rebuildGaps();
}

void KWTimeAxis::rebuildGaps() {
    gaps_.clear();
    // With no bands both conversions become one straight line; intervals_ stays filled, so
    // compression can return without a new scan.
    if (!compressGaps_) return;
    gaps_.reserve(intervals_.size());
    double compression = 0;
    for (const KWTimeAxisGap& interval : intervals_) {
        const double natural = (interval.end - interval.start) / secondsPerPoint_;
        KWTimeAxisGap gap = interval;
        // In the example above, at 1 s per point, the pause starts at position 20, its natural 980
        // points shrink to 24, and everything later moves left by 956. A pause narrower than the
        // band keeps its natural width.
        gap.width = std::min(collapsedWidth_, natural);
        gap.position = (interval.start - minimumTime_) / secondsPerPoint_ - compression;
        gap.compressionBefore = compression;
        gaps_.push_back(gap);
        compression += natural - gap.width;
    }
}

double KWTimeAxis::compressionAfter(std::size_t gapIndex) const {
    const KWTimeAxisGap& gap = gaps_[gapIndex];
    return gap.compressionBefore + (gap.end - gap.start) / secondsPerPoint_ - gap.width;
}

double KWTimeAxis::positionForTime(double time) const {
    if (!std::isfinite(time)) return NAN;
    // The gap found either holds the time or starts after it; in the second case the gap before it
    // supplies the points removed so far.
    const auto found = std::lower_bound(gaps_.begin(), gaps_.end(), time,
                                        [](const KWTimeAxisGap& gap, double t) { return gap.end < t; });
    const std::size_t i = static_cast<std::size_t>(found - gaps_.begin());
    if (found != gaps_.end() && time >= found->start) {
        const double span = found->end - found->start;
        const double fraction = span > 0 ? (time - found->start) / span : 0;
        return found->position + fraction * found->width;
    }
    const double compression = i == 0 ? 0 : compressionAfter(i - 1);
    return (time - minimumTime_) / secondsPerPoint_ - compression;
}

std::size_t KWTimeAxis::firstGapAfterPosition(double position) const {
    const auto found = std::lower_bound(
        gaps_.begin(), gaps_.end(), position,
        [](const KWTimeAxisGap& gap, double x) { return gap.position + gap.width < x; });
    return static_cast<std::size_t>(found - gaps_.begin());
}

double KWTimeAxis::timeForPosition(double position) const {
    if (!std::isfinite(position)) return NAN;
    const std::size_t i = firstGapAfterPosition(position);
    if (i < gaps_.size() && position >= gaps_[i].position) {
        const KWTimeAxisGap& gap = gaps_[i];
        const double fraction = gap.width > 0 ? (position - gap.position) / gap.width : 0;
        return gap.start + fraction * (gap.end - gap.start);
    }
    const double compression = i == 0 ? 0 : compressionAfter(i - 1);
    return (position + compression) * secondsPerPoint_ + minimumTime_;
}

void KWTimeAxis::fitWidth(double width) {
    const double usable = std::max(width - 100, 40.0);
    const double gapShare = usable * 0.3 / std::max<double>(static_cast<double>(gaps_.size()), 1.0);
    // Every bisection step below rebuilds the gaps with this band width.
    collapsedWidth_ = std::clamp(gapShare, 0.25, 24.0);
    double low = 0.02;
    // At this scale the uncompressed range fills at most half the usable width, so the search
    // starts from an upper end that fits.
    double high = std::max((maximumTime_ - minimumTime_) / std::max(usable * 0.5, 1.0), 1.0);
    for (int step = 0; step < 42; ++step) {
        const double mid = (low + high) / 2;
        setSecondsPerPoint(mid);
        if (positionForTime(maximumTime_) > usable) {
            low = mid;
        } else {
            high = mid;
        }
    }
    // The last midpoint tried may have been too wide; high is the scale that passed.
    setSecondsPerPoint(high);
}

double KWTimeAxis::centerAfterZoom(double secondsPerPoint, double center, double anchorX, double width) {
    const double offset = anchorX - width * 0.5;
    // Must be read at the old scale. Without gaps, centre 100, width 400 and anchor 300 at 1 s per
    // point anchor time 200; at 0.5 s per point the new centre is 150.
    const double anchored = timeForPosition(positionForTime(center) + offset);
    setSecondsPerPoint(secondsPerPoint);
    return timeForPosition(positionForTime(anchored) - offset);
}
