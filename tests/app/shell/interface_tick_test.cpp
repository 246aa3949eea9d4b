/*
 * Checks the timing and layout rules of the interface tick with plain numbers for the clock, so no
 * widget or real timer is involved. The cursor tests start from one state in which hiding is
 * allowed and vary it; the notice tests compare a current time with the notice's end.
 */
#include "app/KWInterfaceTick.h"

#include <gtest/gtest.h>

TEST(KWNoticeNeedsExpiryRedraw, onlyInTheFirstThreeTenthsAfterTheNoticeEnds) {
    const double until = 100 + KWNoticeDuration;
    EXPECT_FALSE(KWNoticeNeedsExpiryRedraw(until - 0.01, until));
    EXPECT_TRUE(KWNoticeNeedsExpiryRedraw(until, until));
    EXPECT_TRUE(KWNoticeNeedsExpiryRedraw(until + 0.29, until));
    EXPECT_FALSE(KWNoticeNeedsExpiryRedraw(until + 0.3, until));
    // An end time of 0 lies 5 s back, well past the 0.3 s window.
    EXPECT_FALSE(KWNoticeNeedsExpiryRedraw(5, 0));
    // Ticks 0.25 s apart always land one redraw in that window.
    for (double phase = 0; phase < 0.25; phase += 0.01) {
        int redraws = 0;
        for (double t = 100 + phase; t < until + 1; t += KWTickInterval) redraws += KWNoticeNeedsExpiryRedraw(t, until);
        // The window is wider than a tick, so two redraws can fall in it: ticks 0.02 and 0.27 s
        // after the end both count.
        EXPECT_GE(redraws, 1) << phase;
    }
}

TEST(KWNoticeVisible, untilItsEnd) {
    EXPECT_TRUE(KWNoticeVisible(true, 10, 13.5));
    EXPECT_FALSE(KWNoticeVisible(true, 13.5, 13.5));
    EXPECT_FALSE(KWNoticeVisible(false, 10, 13.5));
}

namespace {
KWCursorHiding hidable() {
    KWCursorHiding state;
    state.mainWindowKey = true;
    state.viewHoldsPhoto = true;
    state.fullScreen = true;
    return state;
}
}  // namespace

TEST(KWShouldHideCursor, afterTwoAndAHalfIdleSecondsInFullScreen) {
    EXPECT_TRUE(KWShouldHideCursor(hidable(), 102.6, 100));
    // The limit is strict: exactly 2.5 idle seconds still show the cursor.
    EXPECT_FALSE(KWShouldHideCursor(hidable(), 102.5, 100));
}

TEST(KWShouldHideCursor, neverInAWindowNorWhileSomethingElseShows) {
    // Changes one field after 100 idle seconds, so that field alone explains a false result.
    auto with = [](auto change) {
        KWCursorHiding state = hidable();
        change(state);
        return KWShouldHideCursor(state, 200, 100);
    };
    EXPECT_FALSE(with([](KWCursorHiding& s) { s.fullScreen = false; }));
    EXPECT_FALSE(with([](KWCursorHiding& s) { s.browserActive = true; }));
    EXPECT_FALSE(with([](KWCursorHiding& s) { s.mainWindowKey = false; }));
    EXPECT_FALSE(with([](KWCursorHiding& s) { s.viewHoldsPhoto = false; }));
    EXPECT_FALSE(with([](KWCursorHiding& s) { s.inspectorVisible = true; }));
    EXPECT_FALSE(with([](KWCursorHiding& s) { s.shortcutsShowing = true; }));
    EXPECT_FALSE(with([](KWCursorHiding& s) { s.choosing = true; }));
    EXPECT_FALSE(with([](KWCursorHiding& s) { s.sharePickerVisible = true; }));
}

TEST(KWNoticeBubbleWidth, growsWithTheTextWithinTheView) {
    // 100 characters are held to 560, 40 less than the view.
    EXPECT_EQ(KWNoticeBubbleWidth(100, 600), 560);
    EXPECT_EQ(KWNoticeBubbleWidth(10, 1180), 280);
    EXPECT_EQ(KWNoticeBubbleWidth(50, 1180), 390);
}
