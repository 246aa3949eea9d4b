/*
 * Checks how the browser window is divided among its views. Width rules come first: slider, header
 * arrangement, sidebar and header top are each computed from plain numbers. input_for() then feeds
 * those results, with a natural size for many of the views, into KWLayoutBrowser, which returns
 * one frame per view. Frames count y upwards from the bottom of the window, so most tests pass
 * them through top_frame() before comparing. Many expectations are relations between neighbouring
 * frames, so a failure in one view can show up in those placed after it.
 */
#include "browser/KWBrowserLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using V = KWBrowserView;

// Natural sizes close to what the widgets report: buttons and pop-ups 26 high, labels 16,
// the check box 18, the search field 22, the slider 20.
KWBrowserLayoutInput input_for(double width, double height) {
    // The arrangement and the slider and sidebar widths are worked out from the same width as the
    // window. A test that changes in.width afterwards would have to set them again.
    KWBrowserLayoutInput in;
    in.width = width;
    in.height = height;
    const KWHeaderLayout header = KWHeaderLayoutForWidth(width);
    in.arrangement = header.arrangement;
    in.sliderWidth = header.sliderWidth;
    // A stored width of 0 stands for none, so the tests get the default of 265 where the window
    // has room for it.
    in.sidebarWidth = KWStoredSidebarWidth(0, width);
    in.headerTop = KWHeaderTop(0);
    in.setNatural(V::heading, 300, 21);
    in.setNatural(V::hint, 320, 14);
    in.setNatural(V::sizeCaption, 90, 16);
    in.setNatural(V::slider, 100, 20);
    in.setNatural(V::sizeLabel, 30, 14);
    // The fraction is deliberate input for the rounding check: 95.2 must become a 96-point button,
    // as 100.5 for the collections button must become 101.
    in.setNatural(V::openPhoto, 95.2, 26);
    in.setNatural(V::openPanel, 60, 26);
    in.setNatural(V::addToLightroom, 180, 26);
    in.setNatural(V::lightroomMenu, 28, 26);
    in.setNatural(V::batchMenu, 70, 26);
    in.setNatural(V::shareWithClient, 140, 26);
    in.setNatural(V::print, 64, 26);
    in.setNatural(V::galleryPopup, 120, 26);
    in.setNatural(V::rename, 80, 26);
    in.setNatural(V::exportResize, 120, 26);
    in.setNatural(V::fillSquare, 95, 18);
    in.setNatural(V::searchField, 200, 22);
    in.setNatural(V::closeSearch, 90, 26);
    in.setNatural(V::destinationLabel, 400, 14);
    in.setNatural(V::collections, 100.5, 26);
    // Narrower than the 64 points that the layout gives this button at least, so the minimum takes
    // effect.
    in.setNatural(V::filter, 50, 26);
    in.setNatural(V::share, 60, 26);
    in.setNatural(V::shortcuts, 30, 26);
    in.setNatural(V::sortCaption, 50, 16);
    in.setNatural(V::sortPopup, 120, 26);
    in.setNatural(V::sortDirection, 30, 26);
    in.setNatural(V::zoomLabel, 70, 16);
    in.setNatural(V::zoomControl, 180, 24);
    return in;
}

// Frames back in the top-left form in which the rules are written.
struct TopFrame {
    double x, top, w, h;
    double right() const { return x + w; }
    double bottom() const { return top + h; }
    double centerY() const { return top + h / 2; }
};

TopFrame top_frame(const KWBrowserFrames& frames, V view, double height) {
    // y is the distance of the lower edge from the bottom of the window. A frame with y = 8 and
    // height 26 in an 800-point window gets top = 800 - 8 - 26 = 766 and bottom = 792.
    const KWRect& r = KWFrameOf(frames, view);
    return {r.x, height - r.y - r.height, r.width, r.height};
}

// ---- Width rules ----------------------------------------------------------------------

struct SliderCase {
    // Becomes part of the test's name, so it has to be unique in its table and made of letters and
    // digits.
    const char* name;
    double width, slider;
};

class SliderWidth : public ::testing::TestWithParam<SliderCase> {};

// Between the limits the width is 64 + (W - 760) / 2: 900 gives 64 + 70 = 134 and 992 gives 64 +
// 116 = 180. Below and above, it stays at 64 and 180. The header layout must report the same value
// as the function called directly.
TEST_P(SliderWidth, growsByHalfAPointPerPointBetween760And992) {
    EXPECT_DOUBLE_EQ(KWSliderWidthForWidth(GetParam().width), GetParam().slider);
    EXPECT_DOUBLE_EQ(KWHeaderLayoutForWidth(GetParam().width).sliderWidth, GetParam().slider);
}

INSTANTIATE_TEST_SUITE_P(Rows, SliderWidth,
                         ::testing::Values(SliderCase{"w700", 700, 64}, SliderCase{"w760", 760, 64},
                                           SliderCase{"w900", 900, 134}, SliderCase{"w992", 992, 180},
                                           SliderCase{"w1200", 1200, 180}, SliderCase{"w0", 0, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

// 1439 and 1440 are the two sides of the switch, and the zoom label's text changes together with
// the arrangement.
TEST(HeaderArrangement, switchesToTheWideHeaderAt1440Points) {
    const KWHeaderLayout narrow = KWHeaderLayoutForWidth(1439);
    EXPECT_EQ(narrow.arrangement, KWHeaderArrangement::compact);
    EXPECT_EQ(narrow.zoomLabel, "Zoom");
    const KWHeaderLayout wide = KWHeaderLayoutForWidth(1440);
    EXPECT_EQ(wide.arrangement, KWHeaderArrangement::wide);
    EXPECT_EQ(wide.zoomLabel, "Photo zoom");
}

struct SidebarCase {
    const char* name;
    double requested, content, width;
};

class SidebarWidthClamp : public ::testing::TestWithParam<SidebarCase> {};

// The rows fit an upper limit of the content width less 400, capped at 560, and a lower limit of
// 170 that is applied last. With content 800 the limit is 400; with content 500 it would be 100,
// so 170 wins.
TEST_P(SidebarWidthClamp, isClampedToTheRoomOfTheWindow) {
    EXPECT_DOUBLE_EQ(KWClampSidebarWidth(GetParam().requested, GetParam().content), GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SidebarWidthClamp,
    ::testing::Values(SidebarCase{"tooWideFor800", 1000, 800, 400}, SidebarCase{"tooNarrow", 100, 800, 170},
                      SidebarCase{"atMost560", 900, 2000, 560}, SidebarCase{"minimumWinsInANarrowWindow", 300, 500, 170},
                      SidebarCase{"halfRoundsUp", 200.5, 1200, 201}, SidebarCase{"belowHalfRoundsDown", 200.49, 1200, 200},
                      SidebarCase{"notANumberCountsAsZero", std::numeric_limits<double>::quiet_NaN(), 1200, 170},
                      SidebarCase{"infinityCountsAsZero", std::numeric_limits<double>::infinity(), 1200, 170}),
    [](const auto& info) { return std::string(info.param.name); });

// The default of 265 passes through the same limits: a 600-point window leaves 600 - 400 = 200 for
// it.
TEST(StoredSidebarWidth, anAbsentStoredWidthIsTheDefaultLimitedTheSameWay) {
    EXPECT_DOUBLE_EQ(KWStoredSidebarWidth(0, 800), 265);
    EXPECT_DOUBLE_EQ(KWStoredSidebarWidth(0, 600), 200);
    EXPECT_DOUBLE_EQ(KWStoredSidebarWidth(1000, 800), 400);
    EXPECT_DOUBLE_EQ(KWStoredSidebarWidth(100, 800), 170);
}

TEST(HeaderTop, reservesTheRevealedBarsInFullScreen) {
    // The top is 12 plus the height of the revealed bars, and a value that is not a number counts
    // as no bars.
    EXPECT_DOUBLE_EQ(KWHeaderTop(0), 12);
    EXPECT_DOUBLE_EQ(KWHeaderTop(28), 40);
    EXPECT_DOUBLE_EQ(KWHeaderTop(std::nan("")), 12);
}

// ---- The views ------------------------------------------------------------------------

TEST(BrowserViews, are34InTheirDrawingOrder) {
    EXPECT_EQ(KWBrowserViewCount, 34u);
    EXPECT_STREQ(KWBrowserViewName(V::heading), "heading");
    // The position in the enumeration is also the index into the frames and the drawing order.
    // Moving a view in the list changes what it covers: the search field at 21 is drawn after the
    // grid at 3.
    EXPECT_EQ(KWBrowserViewIndex(V::gridScroll), 3u);
    EXPECT_EQ(KWBrowserViewIndex(V::fillSquare), 19u);
    EXPECT_EQ(KWBrowserViewIndex(V::searchField), 21u) << "the search field draws over the grid";
    EXPECT_EQ(KWBrowserViewIndex(V::divider), 28u);
    EXPECT_STREQ(KWBrowserViewName(V::zoomControl), "zoomControl");
    EXPECT_EQ(KWBrowserViewIndex(V::zoomControl), 33u);
}

// ---- The arrangement ------------------------------------------------------------------

TEST(BrowserLayout, wideHeaderIsOneRowWithHintAndHeadingUnderIt) {
    // 1440 is the narrowest width that gets the wide header, so this is where the row has the
    // least room to fit.
    const double W = 1440, H = 900;
    const auto frames = KWLayoutBrowser(input_for(W, H));
    auto f = [&](V v) { return top_frame(frames, v, H); };

    EXPECT_DOUBLE_EQ(f(V::fillSquare).x, 20);
    EXPECT_DOUBLE_EQ(f(V::fillSquare).top, 12);
    EXPECT_DOUBLE_EQ(f(V::sortCaption).x, f(V::fillSquare).right() + 18);
    // The pop-up is 22 wider than its natural 120, as the zoom control is with 202 for 180.
    EXPECT_DOUBLE_EQ(f(V::sortPopup).w, 142);
    EXPECT_DOUBLE_EQ(f(V::sortDirection).w, 34);
    EXPECT_DOUBLE_EQ(f(V::zoomLabel).x, f(V::sortDirection).right() + 16);
    EXPECT_DOUBLE_EQ(f(V::zoomControl).centerY(), f(V::fillSquare).centerY());
    EXPECT_DOUBLE_EQ(f(V::zoomControl).w, 202);
    EXPECT_DOUBLE_EQ(f(V::separator).x, f(V::zoomControl).right() + 10);
    EXPECT_DOUBLE_EQ(f(V::openPanel).x, f(V::separator).right() + 8);
    EXPECT_DOUBLE_EQ(f(V::addToLightroom).x, f(V::openPanel).right() + 6);
    EXPECT_DOUBLE_EQ(f(V::lightroomMenu).x, f(V::addToLightroom).right() + 2);
    EXPECT_DOUBLE_EQ(f(V::batchMenu).x, f(V::lightroomMenu).right() + 8);
    EXPECT_DOUBLE_EQ(f(V::shareWithClient).centerY(), f(V::zoomControl).centerY());
    // The last item of the row may end anywhere up to 12 points before the edge, so this is a
    // limit and not an exact position.
    EXPECT_LE(f(V::galleryPopup).right(), W - 12);

    EXPECT_DOUBLE_EQ(f(V::heading).top, f(V::galleryPopup).bottom() + 7);
    EXPECT_DOUBLE_EQ(f(V::heading).right(), W - 16);
    EXPECT_DOUBLE_EQ(f(V::hint).x, 20);
    EXPECT_DOUBLE_EQ(f(V::hint).centerY(), f(V::heading).centerY());
    EXPECT_DOUBLE_EQ(f(V::sidebarScroll).top, f(V::heading).bottom() + 8);
}

TEST(BrowserLayout, compactHeaderStacksThreeRows) {
    // One point below the switch, so this is the compact header at its widest.
    const double W = 1439, H = 900;
    const auto frames = KWLayoutBrowser(input_for(W, H));
    auto f = [&](V v) { return top_frame(frames, v, H); };

    EXPECT_DOUBLE_EQ(f(V::heading).centerY(), f(V::fillSquare).centerY()) << "the heading shares the first row";
    EXPECT_DOUBLE_EQ(f(V::heading).right(), W - 16);
    // The heading is aligned to the right edge, so only a minimum distance to the sort controls
    // can be expected here.
    EXPECT_GE(f(V::heading).x, f(V::sortDirection).right() + 10);
    EXPECT_DOUBLE_EQ(f(V::zoomLabel).x, 20);
    EXPECT_DOUBLE_EQ(f(V::zoomControl).top, f(V::sortPopup).bottom() + 5);
    EXPECT_DOUBLE_EQ(f(V::batchMenu).x, 20);
    EXPECT_DOUBLE_EQ(f(V::shareWithClient).top, f(V::zoomControl).bottom() + 6);
    EXPECT_DOUBLE_EQ(f(V::hint).x, f(V::galleryPopup).right() + 12);
    // The hint is stretched between the gallery pop-up and the right margin instead of keeping its
    // natural width of 320.
    EXPECT_DOUBLE_EQ(f(V::hint).right(), W - 16);
    EXPECT_DOUBLE_EQ(f(V::hint).centerY(), f(V::shareWithClient).centerY());
    EXPECT_DOUBLE_EQ(f(V::sidebarScroll).top, f(V::shareWithClient).bottom() + 8);
}

TEST(BrowserLayout, sidebarGridAndBottomRowFollowTheWindow) {
    const double W = 1200, H = 800;
    const auto frames = KWLayoutBrowser(input_for(W, H));
    auto f = [&](V v) { return top_frame(frames, v, H); };

    // Read from the raw frame, so the 8 is the distance from the bottom of the window. The rest of
    // the bottom row is chained leftwards from this button.
    EXPECT_EQ(KWFrameOf(frames, V::openPhoto), (KWRect{W - 16 - 96, 8, 96, 26})) << "width rounded up";
    EXPECT_DOUBLE_EQ(f(V::shortcuts).right(), f(V::openPhoto).x - 8);
    EXPECT_DOUBLE_EQ(f(V::share).right(), f(V::shortcuts).x - 8);
    EXPECT_DOUBLE_EQ(f(V::filter).w, 64) << "at least 64 wide";
    EXPECT_DOUBLE_EQ(f(V::filter).right(), f(V::share).x - 8);
    EXPECT_DOUBLE_EQ(f(V::collections).w, 101);
    EXPECT_DOUBLE_EQ(f(V::sizeCaption).x, 20);
    EXPECT_DOUBLE_EQ(f(V::slider).x, f(V::sizeCaption).right() + 12);
    EXPECT_DOUBLE_EQ(f(V::slider).w, 180);
    EXPECT_DOUBLE_EQ(f(V::sizeLabel).x, f(V::slider).right() + 10);
    EXPECT_DOUBLE_EQ(f(V::destinationLabel).x, f(V::sizeLabel).right() + 12);
    // The destination label takes what is left between the left and right groups, whatever its
    // natural width of 400.
    EXPECT_DOUBLE_EQ(f(V::destinationLabel).right(), f(V::collections).x - 12);
    for (V v : {V::sizeCaption, V::slider, V::sizeLabel, V::destinationLabel, V::collections, V::filter})
        EXPECT_DOUBLE_EQ(f(v).centerY(), f(V::openPhoto).centerY()) << KWBrowserViewName(v);

    const TopFrame grid = f(V::gridScroll);
    // The left margin of 12, the sidebar's 265 and the divider's 12 put the grid at x = 289.
    EXPECT_DOUBLE_EQ(grid.x, 12 + 265 + 12);
    EXPECT_DOUBLE_EQ(grid.right(), W - 16);
    EXPECT_DOUBLE_EQ(grid.top, f(V::sidebarScroll).top);
    EXPECT_DOUBLE_EQ(grid.bottom(), f(V::openPhoto).top - 8);
    EXPECT_DOUBLE_EQ(f(V::divider).x, 12 + 265);
    EXPECT_DOUBLE_EQ(f(V::divider).w, 12);
    EXPECT_DOUBLE_EQ(f(V::divider).bottom(), f(V::rename).bottom());
    EXPECT_DOUBLE_EQ(f(V::rename).bottom(), grid.bottom());
    // Natural widths of 80 and 120 come out equal, so the pair divides its row evenly.
    EXPECT_DOUBLE_EQ(f(V::rename).w, f(V::exportResize).w);
    EXPECT_DOUBLE_EQ(f(V::exportResize).right(), 12 + 265);
    EXPECT_DOUBLE_EQ(f(V::rename).right(), f(V::exportResize).x - 8);
    EXPECT_DOUBLE_EQ(f(V::batchQueue).bottom(), f(V::rename).top - 8);
    EXPECT_DOUBLE_EQ(f(V::batchQueue).h, 26);
    EXPECT_DOUBLE_EQ(f(V::sidebarScroll).bottom(), f(V::batchQueue).top - 10);
    // Without an offset the batch bar shares the top of the grid and lies over it; gridTopOffset
    // is what makes room for it.
    EXPECT_DOUBLE_EQ(f(V::batchBar).top, grid.top);
    EXPECT_DOUBLE_EQ(f(V::batchBar).h, 154);
    EXPECT_DOUBLE_EQ(f(V::searchField).x, grid.x + 8);
    EXPECT_DOUBLE_EQ(f(V::searchField).bottom(), grid.top - 6);
    EXPECT_DOUBLE_EQ(f(V::closeSearch).right(), grid.right() - 8);
    // 90 natural plus 22, the same addition as for the pop-ups above.
    EXPECT_DOUBLE_EQ(f(V::closeSearch).w, 112);
    EXPECT_DOUBLE_EQ(f(V::searchField).right(), f(V::closeSearch).x - 8);
}

TEST(BrowserLayout, fullScreenMovesTheHeaderDownAndShortensTheGrid) {
    const double W = 1600, H = 1000;
    KWBrowserLayoutInput windowed = input_for(W, H);
    KWBrowserLayoutInput full = windowed;
    full.headerTop = KWHeaderTop(28);
    const auto a = KWLayoutBrowser(windowed);
    const auto b = KWLayoutBrowser(full);
    // y counts upwards, so moving down by 28 makes it smaller, and the windowed value comes first
    // in the difference.
    EXPECT_DOUBLE_EQ(KWFrameOf(a, V::fillSquare).y - KWFrameOf(b, V::fillSquare).y, 28);
    EXPECT_DOUBLE_EQ(KWFrameOf(a, V::gridScroll).height - KWFrameOf(b, V::gridScroll).height, 28);
    EXPECT_EQ(KWFrameOf(a, V::openPhoto), KWFrameOf(b, V::openPhoto));
}

TEST(BrowserLayout, theBatchBarOffsetMovesOnlyTheGrid) {
    KWBrowserLayoutInput in = input_for(1300, 900);
    const auto before = KWLayoutBrowser(in);
    // 162 exceeds the bar's 154 points by 8. Only the grid gives way: bar and sidebar must keep
    // their frames exactly.
    in.gridTopOffset = 162;
    const auto after = KWLayoutBrowser(in);
    EXPECT_DOUBLE_EQ(KWFrameOf(before, V::gridScroll).height - KWFrameOf(after, V::gridScroll).height, 162);
    EXPECT_EQ(KWFrameOf(before, V::batchBar), KWFrameOf(after, V::batchBar));
    EXPECT_EQ(KWFrameOf(before, V::sidebarScroll), KWFrameOf(after, V::sidebarScroll));
}

TEST(BrowserLayout, aTinyWindowGivesNoNegativeSizes) {
    for (double W : {0.0, 120.0, 480.0}) {
        KWBrowserLayoutInput in = input_for(W, 200);
        const auto frames = KWLayoutBrowser(in);
        // Runs over the indexes, so a view added to the enumeration is covered without a change
        // here.
        for (std::size_t i = 0; i < KWBrowserViewCount; ++i) {
            EXPECT_GE(frames[i].width, 0) << KWBrowserViewName(KWBrowserView(i)) << " at " << W;
            EXPECT_GE(frames[i].height, 0) << KWBrowserViewName(KWBrowserView(i)) << " at " << W;
        }
        // The menu either ends 12 points before the edge or has no width at all. At W = 0 the
        // limit W - 12 is negative, so its right edge may not pass its own x.
        EXPECT_LE(top_frame(frames, V::lightroomMenu, 200).right(), std::max(W - 12, top_frame(frames, V::lightroomMenu, 200).x));
    }
}

TEST(BrowserLayout, aLongHeadingTakesTheRoomBeforeTheHint) {
    KWBrowserLayoutInput in = input_for(1500, 900);
    in.setNatural(V::heading, 1300, 21);
    const auto frames = KWLayoutBrowser(in);
    const TopFrame heading = top_frame(frames, V::heading, 900);
    const TopFrame hint = top_frame(frames, V::hint, 900);
    EXPECT_DOUBLE_EQ(heading.w, 1300);
    EXPECT_DOUBLE_EQ(heading.right(), 1500 - 16);
    // The heading starts at 1484 - 1300 = 184, so the hint has to end by x = 172 and cannot keep
    // its natural 320. The 1e-9 absorbs floating-point error in the sums.
    EXPECT_LE(hint.right() + 12, heading.x + 1e-9);
}

}  // namespace
