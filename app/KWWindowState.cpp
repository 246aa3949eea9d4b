/*
 * Fits a saved window rectangle to the current displays, keeps the main window's normal frame and
 * full-screen flag in the defaults, and brings a window forward with its sheets. KWWindowState
 * reaches the window only through KWWindowHandle, and restoreWindow() must succeed before anything
 * is recorded or written. A mode change is bracketed by willChangeMode() and didChangeMode(),
 * between which frames are ignored.
 */
#include "app/KWWindowState.h"

#include "platform/foundation/defaults.h"
#include "platform/foundation/json_read.h"
#include "platform/kit/KWSheets.h"

#include <QDialog>
#include <QWidget>

#include <algorithm>
#include <cmath>

// Picks a display, then fixes the size, then the position. On a display of 1920 x 1080 at the
// origin, a saved {1800, 100, 800, 600} overlaps by 120 x 600, keeps its size if the minimum
// allows, and moves to x = 1920 - 800 = 1120.
KWRect KWRestoreWindowFrame(const std::vector<KWRect>& displays, const KWRect& saved,
                            double minimumWidth, double minimumHeight) {
    if (displays.empty()) return saved;

    KWRect display = displays.front();
    KWRect rect = saved;
    bool placed = false;
    // The finite checks are needed because an infinite size would pass the tests for being
    // positive.
    const bool usable = std::isfinite(saved.x) && std::isfinite(saved.y) &&
                        std::isfinite(saved.width) && std::isfinite(saved.height) &&
                        saved.width > 0 && saved.height > 0;
    if (usable) {
        double largest = 0;
        bool first = true;
        for (const KWRect& candidate : displays) {
            const double area = KWIntersection(candidate, saved).area();
            // The strict comparison gives a tie to the earlier display, and no overlap at all
            // leaves the first one chosen.
            if (first || area > largest) {
                largest = area;
                display = candidate;
            }
            first = false;
        }
        placed = largest != 0;
    } else {
        rect = {0, 0, 1180, 780};
    }

    // The display's size wins over the minimum: a minimum of 900 on a display 800 wide gives 800.
    // It also keeps the upper limits of the position below from falling under the display's
    // origin.
    rect.width = std::min(display.width, std::max(rect.width, minimumWidth));
    rect.height = std::min(display.height, std::max(rect.height, minimumHeight));
    // The default 1180 x 780 on a display of 1920 x 1080 at the origin lands at x = 960 - 590 =
    // 370 and y = 540 - 390 = 150.
    if (!placed) {
        rect.x = display.x + display.width / 2 - rect.width / 2;
        rect.y = display.y + display.height / 2 - rect.height / 2;
    }
    rect.x = std::min(std::max(rect.x, display.x), display.x + display.width - rect.width);
    rect.y = std::min(std::max(rect.y, display.y), display.y + display.height - rect.height);
    return rect;
}

// ---- KWQtWindowHandle ---------------------------------------------------------------

KWQtWindowHandle::KWQtWindowHandle(QWidget* window) : window_(window) {}

bool KWQtWindowHandle::exists() const { return !window_.isNull(); }

KWRect KWQtWindowHandle::frame() const {
    if (!window_) return {};
    return KWScreenRectFromQt(window_->geometry(), KWPrimaryScreenHeight());
}

// Converts with the same primary screen height as frame(), so a frame read and set again stays in
// place while that height is unchanged.
void KWQtWindowHandle::setFrame(const KWRect& frame) {
    if (!window_) return;
    window_->setGeometry(KWQtRectFromScreen(frame, KWPrimaryScreenHeight()));
}

bool KWQtWindowHandle::miniaturised() const { return window_ && window_->isMinimized(); }

bool KWQtWindowHandle::fullScreen() const { return window_ && window_->isFullScreen(); }

double KWQtWindowHandle::minimumWidth() const { return window_ ? window_->minimumWidth() : 0; }

double KWQtWindowHandle::minimumHeight() const { return window_ ? window_->minimumHeight() : 0; }

std::vector<KWRect> KWQtWindowHandle::displays() const { return KWVisibleScreenFrames(); }

// ---- KWWindowState ------------------------------------------------------------------

void KWWindowState::restoreWindow(std::shared_ptr<KWWindowHandle> window,
                                  std::shared_ptr<kw::Defaults> defaults) {
    // Stays false until the frame has been applied, so a rememberFrame() call triggered by
    // setFrame() cannot overwrite the stored state.
    ready_ = false;
    window_ = std::move(window);
    defaults_ = std::move(defaults);
    if (!window_ || !defaults_) return;

    // A missing state becomes an empty object, so the lookups below fall back to a default
    // rectangle and to false.
    const nlohmann::json stored = defaults_->dictionaryForKey(KWMainWindowStateKey).value_or(nlohmann::json::object());
    KWRect saved;
    if (const auto text = kw::json_read::string_value(kw::json_read::member(stored, "frame"))) {
        saved = KWRectFromString(*text);
    }
    normalFrame_ = KWRestoreWindowFrame(window_->displays(), saved, window_->minimumWidth(),
                                        window_->minimumHeight());
    fullScreen_ = kw::json_read::bool_value(kw::json_read::member(stored, "fullScreen")).value_or(false);
    window_->setFrame(normalFrame_);
    ready_ = true;
}

void KWWindowState::rememberFrame() {
    if (!ready_ || transitioning_ || !window_ || !window_->exists()) return;
    if (window_->miniaturised() || window_->fullScreen()) return;
    normalFrame_ = window_->frame();
    save();
}

void KWWindowState::willChangeMode() {
    // Must come before the flag is set, because rememberFrame() returns early during a transition.
    rememberFrame();
    transitioning_ = true;
}

void KWWindowState::didChangeMode(bool fullScreen) {
    // Cleared first so that rememberFrame() works again. The final save() is still needed: on
    // entering full screen it stores the new flag beside the last normal frame.
    transitioning_ = false;
    fullScreen_ = fullScreen;
    if (!fullScreen) rememberFrame();
    save();
}

void KWWindowState::save() {
    // The window is not consulted, so the last remembered frame can be written even after the
    // window is gone.
    if (!ready_ || !defaults_) return;
    defaults_->setObject(KWMainWindowStateKey, nlohmann::json{{"frame", KWStringFromRect(normalFrame_)},
                                                              {"fullScreen", fullScreen_}});
}

// ---- Bringing windows forward ---------------------------------------------------------

void KWBringWindowAndSheetsForward(QWidget* window) {
    if (window == nullptr) return;
    QWidget* top = KWTopSheetParent(window->window());
    // Clears only the minimized bit, so a maximized or full-screen state survives.
    if (top->isMinimized()) top->setWindowState(top->windowState() & ~Qt::WindowMinimized);
    // Parents go before their sheets because each raise() puts a window above those raised
    // earlier.
    for (QWidget* current = top; current != nullptr; current = KWAttachedSheet(current)) {
        if (!current->isVisible()) current->show();
        current->raise();
        current->activateWindow();
    }
}
