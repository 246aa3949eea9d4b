/*
 * Decides which thumbnail work comes next and when, leaving queues and timers to the caller. The
 * free functions compute from their arguments alone, while the two classes keep unlocked state for
 * one thread. Background preparation runs in a cycle: restart() adopts a list, schedulePump()
 * hands out a delay, and the caller then runs pumpFired() and pump(), whose result tells whether
 * to schedule again. Finished tasks report through taskCompleted(), which uses the generation to
 * ignore stale ones.
 */
#include "browser/thumbnails/KWThumbnailTasks.h"

#include <algorithm>
#include <chrono>
#include <cmath>

// ---- Prefetch ---------------------------------------------------------------------------------

std::vector<std::size_t> KWPrefetchIndices(std::size_t location, std::size_t length, std::size_t count) {
    // With 100 photos, location 10 and length 4, this gives 14 to 21, then 9 down to 6. The
    // indexes ahead use up the limit first, so a long range can leave none behind.
    const std::size_t n = std::max<std::size_t>(length, 1);
    const std::size_t limit = KWThumbnailTaskLimits::prefetchLimit;
    std::vector<std::size_t> indices;
    // Ahead first: scrolling goes on in the direction it went, and twice as far as back.
    // The sum is computed without wrapping for a range reported past the list.
    if (location < count && length <= count - location) {
        const std::size_t start = location + length;
        for (std::size_t i = 0; i < 2 * n && start + i < count && indices.size() < limit; ++i)
            indices.push_back(start + i);
    }
    // A location past the end walks back from the last photo instead.
    const std::size_t behind = std::min(location, count);
    for (std::size_t i = 1; i <= n && i <= behind && indices.size() < limit; ++i) indices.push_back(behind - i);
    return indices;
}

// ---- The two stages -----------------------------------------------------------------------------

KWSecondStagePlan KWPlanSecondStage(KWTaskRole role, bool hasImage, bool hasStamp, bool stored, bool warmsCapture) {
    KWSecondStagePlan plan;
    switch (role) {
    case KWTaskRole::visible:
        plan.mustDecode = !hasImage;
        plan.needed = plan.mustDecode || (hasStamp && warmsCapture);
        break;
    case KWTaskRole::background:
        // Without a stamp both flags stay false, so the task ends here with no decode.
        if (!hasStamp) break;  // the file is gone: no image, and not a failure
        plan.mustDecode = !hasImage && !stored;
        plan.needed = plan.mustDecode || warmsCapture;
        break;
    case KWTaskRole::superseded:
        break;
    }
    return plan;
}

KWCompletionStep KWPlanCompletion(KWTaskRole role, bool hasImage, bool loadPixels, bool stored) {
    // The order of these tests matters: an image wins over everything below, and a decode without
    // image counts as failed even when `stored` is set.
    if (role == KWTaskRole::superseded) return KWCompletionStep::nothing;
    if (hasImage) return KWCompletionStep::show;
    if (loadPixels) return KWCompletionStep::markFailed;
    if (stored && role == KWTaskRole::visible) return KWCompletionStep::requestAgain;
    return KWCompletionStep::nothing;
}

// ---- The waiting label ----------------------------------------------------------------------------

KWPendingLabels::Answer KWPendingLabels::query(const std::string& path) {
    const double now = clock_();
    // emplace leaves an existing time alone, so repeated draws don't restart the wait.
    const auto [it, inserted] = since_.emplace(path, now);
    const double elapsed = now - it->second;
    Answer answer;
    answer.showsLabel = elapsed >= KWThumbnailTaskLimits::pendingLabelDelay;
    // One redraw serves all cells. If A is first drawn at 10.0 s, it gets 0.31; B at 10.2 gets
    // nothing. When the redraw runs at 10.31, after redrawFired(), B has waited 0.11 and gets a
    // new delay of 0.20.
    if (!answer.showsLabel && !redrawScheduled_) {
        redrawScheduled_ = true;
        answer.redrawAfter =
            KWThumbnailTaskLimits::pendingLabelDelay - elapsed + KWThumbnailTaskLimits::pendingRedrawSlack;
    }
    return answer;
}

void KWPendingLabels::retainOnly(const std::set<std::string>& visible) {
    for (auto it = since_.begin(); it != since_.end();) it = visible.count(it->first) ? std::next(it) : since_.erase(it);
}

// ---- Background preparation ---------------------------------------------------------------------

std::ptrdiff_t KWSpiralIndex(std::size_t anchor, std::size_t k) {
    // Signed arithmetic lets steps fall below 0: anchor 1 gives 1, 2, 0, 3, -1.
    const auto base = static_cast<std::ptrdiff_t>(anchor);
    const auto half = static_cast<std::ptrdiff_t>((k + 1) / 2);
    return (k % 2 == 1) ? base + half : base - static_cast<std::ptrdiff_t>(k / 2);
}

double KWBackgroundPumpDelay(double notBefore, double now, bool holdForViewer) {
    double delay = notBefore - now;
    // A non-finite hold (never expected) must not stall or spin the pump.
    if (!std::isfinite(delay)) delay = KWThumbnailTaskLimits::pumpMinimumDelay;
    // A hold of 0.35 s is therefore polled in steps of at most 0.1 s; one already past gives the
    // minimum.
    delay = std::clamp(delay, KWThumbnailTaskLimits::pumpMinimumDelay, KWThumbnailTaskLimits::pumpMaximumDelay);
    if (holdForViewer && delay < KWThumbnailTaskLimits::pumpViewerDelay) delay = KWThumbnailTaskLimits::pumpViewerDelay;
    return delay;
}

bool KWBackgroundPreparation::restart(const std::vector<std::string>& paths, std::ptrdiff_t selectedIndex) {
    if (paths_ && *paths_ == paths) return false;
    paths_ = paths;
    ++generation_;
    cursor_ = 0;
    // An empty list needs its own branch, since std::clamp requires a lower bound no greater than
    // the upper.
    if (paths.empty()) {
        anchor_ = 0;
    } else {
        anchor_ = std::size_t(std::clamp<std::ptrdiff_t>(selectedIndex, 0, std::ptrdiff_t(paths.size()) - 1));
    }
    if (!done_.empty()) {
        const std::unordered_set<std::string> listed(paths.begin(), paths.end());
        for (auto it = done_.begin(); it != done_.end();) it = listed.count(*it) ? std::next(it) : done_.erase(it);
    }
    return true;
}

void KWBackgroundPreparation::reset(bool forgetDone) {
    // Without a list even an identical one restarts, and restart() then sets cursor and anchor.
    paths_.reset();
    ++generation_;
    if (forgetDone) done_.clear();
}

void KWBackgroundPreparation::taskCompleted(const std::string& path, std::uint64_t generation) {
    // A task queued before a restart or reset must not mark its path done.
    if (generation == generation_) done_.insert(path);
}

void KWBackgroundPreparation::pauseNear(std::ptrdiff_t index, std::size_t count) {
    notBefore_ = clock_() + KWThumbnailTaskLimits::pauseHold;
    if (index >= 0 && std::size_t(index) < count && std::size_t(index) != anchor_) {
        anchor_ = std::size_t(index);
        cursor_ = 0;
    }
}

std::optional<double> KWBackgroundPreparation::schedulePump(bool live, bool holdForViewer) {
    if (pumpScheduled_ || !live || !paths_ || paths_->empty()) return std::nullopt;
    pumpScheduled_ = true;
    return KWBackgroundPumpDelay(notBefore_, clock_(), holdForViewer);
}

KWPumpResult KWBackgroundPreparation::pump(const KWPumpConditions& conditions, const KWPumpHooks& hooks) {
    if (!conditions.live || conditions.readingFolder) return KWPumpResult::idle;
    // Being held answers `again`, so the pump keeps polling until the hold ends.
    if (clock_() < notBefore_ || conditions.holdForViewer) return KWPumpResult::again;
    if (conditions.visibleWork) return KWPumpResult::idle;

    const std::size_t count = paths_ ? paths_->size() : 0;
    // Twice the count reaches every index from any anchor: with 5 photos and anchor 4, index 0
    // comes at step 8, below 10.
    const std::size_t end = 2 * count;
    const std::size_t inFlight = KWThumbnailTaskLimits::backgroundInFlight;
    if (hooks.backgroundTaskCount() < inFlight) {
        for (std::size_t steps = 0; steps < KWThumbnailTaskLimits::pumpStepLimit; ++steps) {
            // Tested before the cursor advances, so that no index is lost when the limit stops the
            // walk.
            if (hooks.backgroundTaskCount() >= inFlight || cursor_ >= end) break;
            const std::ptrdiff_t index = KWSpiralIndex(anchor_, cursor_++);
            if (index < 0 || std::size_t(index) >= count) continue;
            // Refers into the list itself, so the hooks must not call restart() or reset().
            const std::string& path = (*paths_)[std::size_t(index)];
            if (done_.count(path) || hooks.hasBackgroundTask(path)) continue;
            if (hooks.isPrepared(path)) {
                done_.insert(path);
                continue;
            }
            hooks.enqueue(path);
        }
    }
    // Comes before the in-flight test: at the end of the spiral nothing is left to queue, even
    // while tasks still run.
    if (cursor_ >= end) return KWPumpResult::finished;
    if (hooks.backgroundTaskCount() >= inFlight) return KWPumpResult::waiting;
    return KWPumpResult::again;
}
