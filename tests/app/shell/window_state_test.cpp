/*
 * Checks how a saved window frame is fitted onto the displays and how a window's state is kept in
 * the defaults. Table rows feed displays and saved rectangles to KWRestoreWindowFrame. The later
 * tests drive KWWindowState through a fake window whose frame and mode they change by hand, then
 * read back the JSON stored in memory. The state must get its window and defaults from
 * restoreWindow before it stores anything, and a mode change is bracketed by willChangeMode and
 * didChangeMode.
 */
#include "app/KWWindowState.h"

#include "platform/foundation/defaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// The name becomes part of the test's name, so it must be unique within its list and made of
// letters, digits or underscores.
struct FitRow {
    const char* name;
    std::vector<KWRect> displays;
    KWRect saved;
    KWRect expected;
};

class KWRestoreWindowFrameRows : public ::testing::TestWithParam<FitRow> {};

TEST_P(KWRestoreWindowFrameRows, fitTheSavedFrameOntoTheDisplays) {
    const FitRow& row = GetParam();
    EXPECT_EQ(KWRestoreWindowFrame(row.displays, row.saved, 760, 400), row.expected);
}

namespace {
const KWRect kMain{0, 0, 1920, 1175};         // below the top panel
const KWRect kRight{1920, 100, 1280, 1000};  // a second display to the right
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// The default is 1180 by 780, centred: (1920 - 1180) / 2 = 370 and (1175 - 780) / 2 = 197.5. A
// frame from x 1500 to 2500 is pushed back to 1920 - 1000 = 920. One from 1800 to 2800 covers 120
// of the first display and 880 of the second, so it lands on the second at 1920. Without any
// overlap the size is kept and centred: (1920 - 1000) / 2 = 460.
INSTANTIATE_TEST_SUITE_P(
    Frames, KWRestoreWindowFrameRows,
    ::testing::Values(
        FitRow{"freshUserIsCentredOnTheFirstDisplay", {kMain, kRight}, {0, 0, 0, 0}, {370, 197.5, 1180, 780}},
        FitRow{"freshUserOnASmallDisplay", {{0, 0, 1024, 700}}, {0, 0, 0, 0}, {0, 0, 1024, 700}},
        FitRow{"fitsAsSaved", {kMain}, {100, 120, 1180, 780}, {100, 120, 1180, 780}},
        FitRow{"halfOutsideComesBackInside", {kMain}, {1500, 50, 1000, 600}, {920, 50, 1000, 600}},
        FitRow{"theDisplayWithMostOverlapWins", {kMain, kRight}, {1800, 200, 1000, 600}, {1920, 200, 1000, 600}},
        FitRow{"onAMissingDisplayKeepsItsSizeCentred", {kMain}, {4000, 200, 1000, 600}, {460, 287.5, 1000, 600}},
        FitRow{"tooLargeShrinksToTheDisplay", {{0, 0, 1280, 760}}, {0, 0, 3000, 2000}, {0, 0, 1280, 760}},
        FitRow{"tooSmallGrowsToTheMinimum", {kMain}, {100, 100, 300, 200}, {100, 100, 760, 400}},
        FitRow{"negativeSizeIsTheDefault", {kMain}, {10, 10, -5, 300}, {370, 197.5, 1180, 780}},
        FitRow{"nonFiniteIsTheDefault", {kMain}, {kNaN, 10, 800, 600}, {370, 197.5, 1180, 780}},
        FitRow{"infiniteSizeIsTheDefault", {kMain}, {0, 0, kInf, 600}, {370, 197.5, 1180, 780}},
        FitRow{"noDisplayReturnsTheSavedRectangle", {}, {5, 6, 7, 8}, {5, 6, 7, 8}}),
    [](const auto& info) { return std::string(info.param.name); });

// The frame spans x 800 to 1200, 200 on either display. Staying on the left one puts it at 1000 -
// 400 = 600; the right one would give 1000.
TEST(KWRestoreWindowFrame, aTieKeepsTheEarlierDisplay) {
    const KWRect left{0, 0, 1000, 800};
    const KWRect right{1000, 0, 1000, 800};
    // Straddles both displays equally.
    EXPECT_EQ(KWRestoreWindowFrame({left, right}, {800, 100, 400, 400}, 100, 100).x, 600);
}

namespace {

// A window without a window: the state's rules against a frame the test moves.
struct FakeWindow final : KWWindowHandle {
    bool alive = true;
    // No test expects this 1 by 1 frame, so a restore that failed to call setFrame would show.
    KWRect current{0, 0, 1, 1};
    bool mini = false;
    bool full = false;
    std::vector<KWRect> screens{kMain};
    int frameSets = 0;

    bool exists() const override { return alive; }
    KWRect frame() const override { return current; }
    void setFrame(const KWRect& frame) override {
        current = frame;
        ++frameSets;
    }
    bool miniaturised() const override { return mini; }
    bool fullScreen() const override { return full; }
    double minimumWidth() const override { return 760; }
    double minimumHeight() const override { return 400; }
    std::vector<KWRect> displays() const override { return screens; }
};

class KWWindowStateTest : public ::testing::Test {
protected:
    nlohmann::json stored() const { return defaults->objectForKey(KWMainWindowStateKey); }

    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    std::shared_ptr<kw::MemoryDefaults> defaults = std::make_shared<kw::MemoryDefaults>();
    KWWindowState state;
};

}  // namespace

// At this point the state has been handed neither window nor defaults, so these calls must also
// cope without them.
TEST_F(KWWindowStateTest, nothingIsSavedBeforeTheStateIsRestored) {
    state.rememberFrame();
    state.willChangeMode();
    state.didChangeMode(true);
    state.save();
    EXPECT_TRUE(stored().is_null());
}

TEST_F(KWWindowStateTest, restoresTheSavedFrameAndFullScreenFlag) {
    defaults->setObject(KWMainWindowStateKey, {{"frame", "{{100, 120}, {1180, 780}}"}, {"fullScreen", true}});
    state.restoreWindow(window, defaults);
    EXPECT_TRUE(state.ready());
    EXPECT_EQ(window->current, (KWRect{100, 120, 1180, 780}));
    EXPECT_EQ(state.normalFrame(), window->current);
    // The flag comes from the stored state: the fake window itself is still not in full screen.
    EXPECT_TRUE(state.fullScreen());
    // Restoring writes nothing by itself.
    EXPECT_EQ(stored()["fullScreen"], true);
}

struct StoredRow {
    const char* name;
    nlohmann::json stored;
    bool fullScreen;
};

class KWWindowStateStoredRows : public ::testing::TestWithParam<StoredRow> {};

TEST_P(KWWindowStateStoredRows, aMalformedStateGivesTheDefaultFrame) {
    auto window = std::make_shared<FakeWindow>();
    auto defaults = std::make_shared<kw::MemoryDefaults>();
    // A null row leaves the key unset, which is the case of a first launch.
    if (!GetParam().stored.is_null()) defaults->setObject(KWMainWindowStateKey, GetParam().stored);
    KWWindowState state;
    state.restoreWindow(window, defaults);
    EXPECT_EQ(window->current, (KWRect{370, 197.5, 1180, 780}));
    EXPECT_EQ(state.fullScreen(), GetParam().fullScreen);
}

// The flag is read apart from the frame, so it survives a malformed one. Numbers other than zero
// count as true (1 and 2.5), while the text "YES" counts as false.
INSTANTIATE_TEST_SUITE_P(
    Stored, KWWindowStateStoredRows,
    ::testing::Values(StoredRow{"absent", nullptr, false},
                      StoredRow{"notADictionary", "frame", false},
                      StoredRow{"frameNotAString", {{"frame", 12}, {"fullScreen", 1}}, true},
                      StoredRow{"textWithoutNumbers", {{"frame", "wide"}, {"fullScreen", "YES"}}, false},
                      StoredRow{"zeroSize", {{"frame", "{{10, 10}, {0, 0}}"}, {"fullScreen", false}}, false},
                      StoredRow{"fullScreenAsNumber", {{"frame", "{{1, 2}, {-3, 4}}"}, {"fullScreen", 2.5}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KWWindowStateTest, remembersMovesButNotWhileMiniaturisedOrInFullScreen) {
    state.restoreWindow(window, defaults);
    window->current = {50, 60, 900, 500};
    state.rememberFrame();
    EXPECT_EQ(stored()["frame"], "{{50, 60}, {900, 500}}");
    EXPECT_EQ(stored()["fullScreen"], false);

    // From here one obstacle at a time is in force: miniaturised, then full screen, then a window
    // that no longer exists. The frame stays at 100 by 100 throughout, so a wrongly accepted call
    // would change the stored text.
    window->mini = true;
    window->current = {0, 0, 100, 100};
    state.rememberFrame();
    EXPECT_EQ(stored()["frame"], "{{50, 60}, {900, 500}}");
    window->mini = false;
    window->full = true;
    state.rememberFrame();
    EXPECT_EQ(stored()["frame"], "{{50, 60}, {900, 500}}");
    window->alive = false;
    window->full = false;
    state.rememberFrame();
    EXPECT_EQ(stored()["frame"], "{{50, 60}, {900, 500}}");
}

TEST_F(KWWindowStateTest, afterFullScreenTheStoredFrameIsTheOneFromBefore) {
    state.restoreWindow(window, defaults);
    window->current = {200, 100, 1000, 700};
    // The windowed frame is stored now, before the mode changes, because afterwards the window
    // reports the full screen size.
    state.willChangeMode();
    EXPECT_TRUE(state.transitioning());
    EXPECT_EQ(stored()["frame"], "{{200, 100}, {1000, 700}}");

    // Frames seen during the transition and in full screen are not kept.
    window->current = {0, 0, 1920, 1200};
    // The fake window does not report full screen yet, so it is the running transition alone that
    // keeps this frame out.
    state.rememberFrame();
    state.didChangeMode(true);
    window->full = true;
    state.rememberFrame();
    EXPECT_EQ(stored()["frame"], "{{200, 100}, {1000, 700}}");
    EXPECT_EQ(stored()["fullScreen"], true);

    state.willChangeMode();
    window->full = false;
    window->current = {200, 100, 1000, 700};
    state.didChangeMode(false);
    EXPECT_FALSE(state.transitioning());
    EXPECT_EQ(stored()["frame"], "{{200, 100}, {1000, 700}}");
    EXPECT_EQ(stored()["fullScreen"], false);

    // A later windowed frame is remembered as usual.
    window->current = {300, 100, 1000, 700};
    state.rememberFrame();
    EXPECT_EQ(stored()["frame"], "{{300, 100}, {1000, 700}}");
}
