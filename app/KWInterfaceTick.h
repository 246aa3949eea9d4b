#pragma once

#include <cstddef>

/// The timings of the controller's interface tick, in seconds.
inline constexpr double KWTickInterval = 0.25;
inline constexpr double KWNoticeDuration = 3.5;
inline constexpr double KWCursorHideDelay = 2.5;

/// Whether the tick at `now` must redraw the photo view so that an expired notice
/// disappears: the notice ended (`noticeUntil` > 0, now >= noticeUntil) less than 0.3 s ago.
bool KWNoticeNeedsExpiryRedraw(double now, double noticeUntil);

/// Whether a notice is drawn at `now`.
bool KWNoticeVisible(bool hasNotice, double now, double noticeUntil);

/// What decides whether the tick hides the pointer.
struct KWCursorHiding {
    bool mainWindowKey = false;
    bool viewHoldsPhoto = false;
    bool browserActive = false;
    bool inspectorVisible = false;
    bool shortcutsShowing = false;
    bool choosing = false;
    bool sharePickerVisible = false;
    bool fullScreen = false;
};

/// The pointer hides when more than 2.5 s passed since the last interaction and the main
/// window is key and in full screen, shows a photo, and nothing else (browser, inspector,
/// shortcuts, a chooser, the share picker) is in the way.
bool KWShouldHideCursor(const KWCursorHiding& state, double now, double lastInteraction);

/// The notice bubble's width for a notice of `characters` in a view `viewWidth` wide:
/// min(max(7 x characters + 40, 280), viewWidth - 40).
double KWNoticeBubbleWidth(std::size_t characters, double viewWidth);
