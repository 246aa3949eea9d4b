/*
 * Answers the tick's timing and layout questions from passed values, keeping no state.
 */
#include "app/KWInterfaceTick.h"

#include <algorithm>

bool KWNoticeNeedsExpiryRedraw(double now, double noticeUntil) {
    // The 0.3 s window is wider than the 0.25 s tick, so an on-time tick lands in it.
    return noticeUntil > 0 && now >= noticeUntil && now < noticeUntil + 0.3;
}

bool KWNoticeVisible(bool hasNotice, double now, double noticeUntil) {
    return hasNotice && now < noticeUntil;
}

bool KWShouldHideCursor(const KWCursorHiding& state, double now, double lastInteraction) {
    if (!(now - lastInteraction > KWCursorHideDelay)) return false;
    return state.mainWindowKey && state.viewHoldsPhoto && !state.browserActive &&
           !state.inspectorVisible && !state.shortcutsShowing && !state.choosing &&
           !state.sharePickerVisible && state.fullScreen;
}

double KWNoticeBubbleWidth(std::size_t characters, double viewWidth) {
    // Ten characters give 110, raised to 280; a view 300 wide cuts that to 260.
    return std::min(std::max(7.0 * double(characters) + 40, 280.0), viewWidth - 40);
}
