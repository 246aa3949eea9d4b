/*
 * Checks the arithmetic behind the photo view with plain numbers and structs, without a widget.
 * Points are in view coordinates with y upwards, so a footer 44 high puts the viewport's lower
 * edge at y 44. The zoom tests pass a frame (image size, viewport and backing scale) to each call,
 * while scale, pan and gesture flags accumulate in one KWPhotoZoom, so the order of calls within a
 * test matters. The scroll tests use the same object to turn distances into photo steps.
 */
#include "viewer/widgets/KWPhotoZoom.h"
#include "viewer/KWViewGeometry.h"

#include "platform/foundation/defaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// ---- Automatic zoom --------------------------------------------------------------------

struct ZoomScaleRow {
    // Used as the suffix of the generated test's name, so it must be unique and contain only
    // letters, digits and underscores.
    const char* name;
    // 0 selects the automatic scale; another value is a fixed percentage.
    int percent;
    double width, height, backing;
    // Device pixels per image pixel.
    double expected;
};

class PhotoZoomScale : public ::testing::TestWithParam<ZoomScaleRow> {};

TEST_P(PhotoZoomScale, followsThePreferenceAndMegapixels) {
    const auto& row = GetParam();
    EXPECT_NEAR(KWPhotoZoomScale(row.percent, row.width, row.height, row.backing), row.expected, 1e-12);
}

// On a 2x display the automatic scale falls with the megapixels: 1.5 for small photos, 1.25 at 60
// and 1 from 100 on. Between 60 and 100 it drops linearly: 96 gives 1.25 - 0.25 * 36 / 40 = 1.025.
// Below 60 the slope runs over 28 megapixels, so 45.7 gives about 1.378 and 1.5 is reached at 32.
// With a backing of 1 or 1.5, or without a size, it is 1. A fixed percentage is divided by 100,
// whatever the display.
INSTANTIATE_TEST_SUITE_P(
    Rows, PhotoZoomScale,
    ::testing::Values(ZoomScaleRow{"twentyFourMegapixelsOnRetina", 0, 6000, 4000, 2, 1.5},
                      ZoomScaleRow{"ninetySixMegapixelsOnRetina", 0, 12000, 8000, 2, 1.025},
                      ZoomScaleRow{"sixtyMegapixelsIsTheKnee", 0, 7500, 8000, 2, 1.25},
                      ZoomScaleRow{"fortySixMegapixels", 0, 8280, 5520, 2, 1.25 + 0.25 * (60 - 45.7056) / 28},
                      ZoomScaleRow{"hundredMegapixelsAndAbove", 0, 12500, 8000, 2, 1},
                      ZoomScaleRow{"standardDisplay", 0, 6000, 4000, 1, 1},
                      ZoomScaleRow{"standardDisplayLargePhoto", 0, 12000, 8000, 1.5, 1},
                      ZoomScaleRow{"noSize", 0, 0, 4000, 2, 1},
                      ZoomScaleRow{"fixedFifty", 50, 6000, 4000, 2, 0.5},
                      ZoomScaleRow{"fixedTwoHundred", 200, 6000, 4000, 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PhotoZoomPercent, acceptsOnlyTheFourValues) {
    kw::MemoryDefaults defaults;
    // Nothing is stored yet, and a missing value reads as automatic.
    EXPECT_EQ(KWPhotoZoomPercent(defaults), 0);
    for (int value : {0, 50, 100, 200}) {
        defaults.setInteger("photoZoomPercent", value);
        EXPECT_EQ(KWPhotoZoomPercent(defaults), value);
    }
    defaults.setInteger("photoZoomPercent", 150);
    EXPECT_EQ(KWPhotoZoomPercent(defaults), 0) << "150 behaves as automatic";
    // Numbers are accepted by value, not by stored type: 100.0 equals 100. A fraction such as
    // 100.5 is not rounded to a permitted value but falls back to automatic.
    defaults.setDouble("photoZoomPercent", 100.0);
    EXPECT_EQ(KWPhotoZoomPercent(defaults), 100);
    defaults.setDouble("photoZoomPercent", 100.5);
    EXPECT_EQ(KWPhotoZoomPercent(defaults), 0);
    defaults.setString("photoZoomPercent", "100");
    EXPECT_EQ(KWPhotoZoomPercent(defaults), 0) << "a string is not a number";
}

// ---- Viewport and image rectangle --------------------------------------------------------

TEST(PhotoGeometry, viewportLeavesTheFooterAndTheImageIsFittedAndCentred) {
    // The height is the content plus 8, but at least 44: 30 gives 38 and is raised to 44, 37 gives
    // 45, and 80 gives 88.
    EXPECT_EQ(KWPhotoFooterHeight(30), 44);
    EXPECT_EQ(KWPhotoFooterHeight(37), 45);
    EXPECT_EQ(KWPhotoFooterHeight(80), 88);
    const KWRect viewport = KWPhotoViewport({0, 0, 1180, 780}, 44);
    EXPECT_EQ(viewport, (KWRect{0, 44, 1180, 736}));
    // The window is lower than the footer, so the viewport begins at the window's top edge with
    // height 0 instead of becoming negative.
    EXPECT_EQ(KWPhotoViewport({0, 0, 300, 30}, 44), (KWRect{0, 30, 300, 0}));

    // 6000 x 4000 into 1180 x 736: height-bound, scale 0.184.
    const KWRect fitted = KWPhotoImageRect(6000, 4000, viewport, false, 1, 2, {});
    EXPECT_NEAR(fitted.height, 736, 1e-9);
    EXPECT_NEAR(fitted.width, 1104, 1e-9);
    // The width left over is shared equally between both sides: (1180 - 1104) / 2 = 38.
    EXPECT_NEAR(fitted.x, 38, 1e-9);
    EXPECT_NEAR(fitted.y, 44, 1e-9);

    // Small images are enlarged to fit too.
    EXPECT_NEAR(KWPhotoImageRect(100, 100, viewport, false, 1, 1, {}).height, 736, 1e-9);

    // Zoomed at 1.5 device pixels per image pixel on a 2x display: 0.75 points per pixel.
    const KWRect zoomed = KWPhotoImageRect(6000, 4000, viewport, true, 1.5, 2, {10, -20});
    EXPECT_NEAR(zoomed.width, 4500, 1e-9);
    // The viewport's centre at 590, less half the drawn width of 4500, plus the pan. The next line
    // does the same vertically from the centre at 44 + 368 = 412.
    EXPECT_NEAR(zoomed.x, 590 - 2250 + 10, 1e-9);
    EXPECT_NEAR(zoomed.y, 44 + 368 - 1500 - 20, 1e-9);
    // An image without a size gives an empty rectangle, so no division by zero reaches the result.
    EXPECT_EQ(KWPhotoImageRect(0, 0, viewport, false, 1, 1, {}), KWRect{});
}

// ---- Footer ------------------------------------------------------------------------------

KWFooterInput footer_input(double width, double height) {
    KWFooterInput input;
    input.width = width;
    input.height = height;
    input.statusWidth = 200;
    input.nameWidth = 120;
    input.dragHandleVisible = true;
    // Stands for measuring the wrapped text at a given width. Here it is always one line of 15, so
    // a test that wants wrapping replaces it.
    input.destinationHeight = [](double) { return 15.0; };
    return input;
}

TEST(PhotoFooter, wideWindowPutsNameAndStatusOnOneLine) {
    const KWFooterLayout layout = KWLayoutPhotoFooter(footer_input(1180, 780));
    EXPECT_FALSE(layout.compact);
    // The buttons are placed from the right: 1180 - 16 - 100 = 1064, then with gaps of 8 come 1064
    // - 8 - 82 = 974 and 974 - 8 - 78 = 888. The texts end 12 before the last one, at 876.
    EXPECT_EQ(layout.shortcutsButton, (KWRect{1064, 12, 100, 26}));
    EXPECT_EQ(layout.shareButton, (KWRect{974, 12, 82, 26}));
    EXPECT_EQ(layout.printButton, (KWRect{888, 12, 78, 26}));
    // R = 876; status (676, 14, 200, 17); name 120 wide ending 12 points before it.
    EXPECT_FALSE(layout.twoLines);
    EXPECT_EQ(layout.statusLabel, (KWRect{676, 14, 200, 17}));
    EXPECT_EQ(layout.nameLabel, (KWRect{544, 14, 120, 17}));
    // The handle is 22 wide and ends 6 points before the name: 544 - 6 - 22 = 516.
    EXPECT_EQ(layout.dragHandle, (KWRect{516, 9, 22, 26}));
    // Destination: handle x - 12 - 360 = 144 < 160, so it goes above the buttons.
    EXPECT_TRUE(layout.destinationAbove);
    EXPECT_EQ(layout.destinationLabel, (KWRect{20, 44, 1140, 15}));
    // The row of 44, the destination's 15 and 8 above it make 67.
    EXPECT_EQ(layout.footerHeight, 67);
}

TEST(PhotoFooter, destinationStaysBesideTheNameWhenThereIsRoom) {
    KWFooterInput input = footer_input(1600, 900);
    // A shorter name moves the handle to the right and leaves the destination more room.
    input.nameWidth = 60;
    const KWFooterLayout layout = KWLayoutPhotoFooter(input);
    // R = 1296; status at 1096; name 60 at 1024; handle at 996; L = 996 - 12 - 360 = 624.
    EXPECT_EQ(layout.dragHandle.x, 996);
    EXPECT_FALSE(layout.destinationAbove);
    // L is a width here: the text starts at 360 and ends at 984, which is 12 points before the
    // handle.
    EXPECT_EQ(layout.destinationLabel, (KWRect{360, 14, 624, 15}));
    EXPECT_EQ(layout.footerHeight, 44);
}

TEST(PhotoFooter, aWindowOf1099PointsIsCompactAndStacksTheTexts) {
    KWFooterInput input = footer_input(1099, 700);
    input.statusWidth = 400;
    const KWFooterLayout layout = KWLayoutPhotoFooter(input);
    EXPECT_TRUE(layout.compact);
    // Compact mode uses a right margin of 12 and buttons 32 wide for shortcuts and sharing: 1099 -
    // 12 - 32 = 1055, then 1055 - 8 - 32 = 1015. The print button keeps its 78.
    EXPECT_EQ(layout.shortcutsButton, (KWRect{1055, 12, 32, 26}));
    EXPECT_EQ(layout.shareButton, (KWRect{1015, 12, 32, 26}));
    EXPECT_EQ(layout.printButton, (KWRect{929, 12, 78, 26}));
    // R = 917; 917 - 360 = 557 < 400 + 180: two lines.
    EXPECT_TRUE(layout.twoLines);
    // Both texts start after the handle, at 360 + 22 + 6 = 388, and run to 917, which leaves 529.
    // With y upwards, the name at 23 is the upper line.
    EXPECT_EQ(layout.nameLabel, (KWRect{388, 23, 529, 16}));
    EXPECT_EQ(layout.statusLabel, (KWRect{388, 5, 529, 16}));
    EXPECT_EQ(layout.dragHandle, (KWRect{360, 9, 22, 26}));
}

TEST(PhotoFooter, theFooterGrowsWhenTheDestinationWrapsTooHigh) {
    KWFooterInput input = footer_input(1600, 100);
    input.nameWidth = 60;
    input.dragHandleVisible = false;
    // The height depends on the width so that the test can tell the two measurements apart: up to
    // 1000 wide the text wraps to 40, and over the full line of 1560 it needs only 20. A layout
    // that kept the first result would report 40.
    input.destinationHeight = [](double width) { return width > 1000 ? 20.0 : 40.0; };
    const KWFooterLayout layout = KWLayoutPhotoFooter(input);
    // 40 + 22 > 50: above the buttons, measured again at 1560.
    EXPECT_TRUE(layout.destinationAbove);
    EXPECT_EQ(layout.destinationLabel, (KWRect{20, 44, 1560, 20}));
    // 44 for the row, 20 for the text measured the second time, and 8 above it.
    EXPECT_EQ(layout.footerHeight, 72);
}

// ---- Overlay, notice, texts --------------------------------------------------------------

TEST(PhotoOverlay, frameIsAtMost308By576BesideTheRightEdge) {
    // The frame keeps 20 points from the right edge and is centred vertically in the viewport: 44
    // + (736 - 576) / 2 = 124. In the small window below, both sizes shrink to leave 20 on each
    // side: 200 - 40 = 160 and 300 - 40 = 260.
    EXPECT_EQ(KWInspectorFrame(1180, {0, 44, 1180, 736}), (KWRect{852, 124, 308, 576}));
    EXPECT_EQ(KWInspectorFrame(200, {0, 44, 200, 300}), (KWRect{20, 64, 160, 260}));
}

TEST(PhotoOverlay, showsNearTheRightEdgeAndStaysWhileThePointerIsOverIt) {
    KWInspectorVisibility state;
    state.hasPhoto = true;
    state.viewport = {0, 44, 1180, 736};
    state.width = 1180;
    state.frame = KWInspectorFrame(1180, state.viewport);
    // The zone that opens the overlay is measured from the right edge: 50 points away is inside
    // and 60 is outside.
    EXPECT_TRUE(KWInspectorShouldShow(state, {1130, 400}));
    EXPECT_FALSE(KWInspectorShouldShow(state, {1120, 400}));
    EXPECT_FALSE(KWInspectorShouldShow(state, {1170, 20})) << "the footer is not the viewport";
    // Once shown, the overlay also stays for points over or just beside its frame. A pointer at
    // 832 is far outside the opening zone and would not have brought it up. This keeps the overlay
    // from closing while the pointer moves into it.
    state.visible = true;
    EXPECT_TRUE(KWInspectorShouldShow(state, {832, 400})) << "22 points left of the shown frame";
    EXPECT_FALSE(KWInspectorShouldShow(state, {829, 400}));
    // A held zoom hides the overlay even at the edge, where it would otherwise show. Further down,
    // showInfo makes the pointer's position irrelevant, but without a photo there is nothing to
    // show and even that has no effect.
    state.holdingZoom = true;
    EXPECT_FALSE(KWInspectorShouldShow(state, {1130, 400}));
    state.holdingZoom = false;
    state.showInfo = true;
    EXPECT_TRUE(KWInspectorShouldShow(state, {10, 10}));
    state.hasPhoto = false;
    EXPECT_FALSE(KWInspectorShouldShow(state, {10, 10}));
}

TEST(PhotoNotice, aHundredCharactersInA600PointWindowIs560Wide) {
    // The text would need more than the window offers, so the width is limited to 600 - 2 * 20 =
    // 560. The notice sits 24 points above the footer: 44 + 24 = 68. A short text still gets 280,
    // and 60 characters give 460.
    EXPECT_EQ(KWNoticeFrame(100, 600, 44), (KWRect{20, 68, 560, 44}));
    EXPECT_EQ(KWNoticeFrame(10, 1180, 44).width, 280);
    EXPECT_EQ(KWNoticeFrame(60, 1180, 44).width, 460);
}

TEST(PhotoStatus, textsFollowTheZoomAndPosition) {
    // Without a zoom the scale is ignored. The "Auto" prefix appears only when the zoomed scale
    // was chosen automatically.
    EXPECT_EQ(KWZoomText(false, false, 1.5), "Fit");
    EXPECT_EQ(KWZoomText(true, true, 1.5), "Auto \u00B7 150%");
    EXPECT_EQ(KWZoomText(true, false, 1), "100%");
    EXPECT_EQ(KWPositionText(0, 12), "1 / 12");
    EXPECT_EQ(KWStatusText(true, 6000, 4000, "Fit", "3 / 12"), "6000 \u00D7 4000 \u00B7 Fit \u00B7 3 / 12");
    // Without a photo the size and the zoom text are both left out, even though "Fit" is passed
    // in.
    EXPECT_EQ(KWStatusText(false, 0, 0, "Fit", "3 / 12"), "3 / 12");
}

// ---- Zoom and pan ------------------------------------------------------------------------

KWZoomFrame frame_6000x4000(double backing = 2) {
    KWZoomFrame frame;
    frame.imageWidth = 6000;
    frame.imageHeight = 4000;
    frame.viewport = {0, 44, 1180, 736};
    frame.backingScale = backing;
    return frame;
}

TEST(PhotoZoom, heldZoomKeepsThePressedImagePointUnderThePointer) {
    const KWZoomFrame frame = frame_6000x4000();
    KWPhotoZoom zoom;
    const KWRect fitted = zoom.imageRect(frame);
    // Deliberately away from the centre: a press there would stay in place even if the zoom
    // ignored the pressed point.
    const QPointF press{fitted.x + fitted.width * 0.25, fitted.y + fitted.height * 0.75};
    // The 0 asks for the automatic scale, which is 1.5 for 24 megapixels on a 2x display.
    ASSERT_TRUE(zoom.beginHeldZoomAt(frame, press, 0));
    EXPECT_TRUE(zoom.zoomed);
    EXPECT_TRUE(zoom.automaticZoom);
    EXPECT_DOUBLE_EQ(zoom.zoomScale, 1.5);
    const KWRect zoomed = zoom.imageRect(frame);
    // The pointer's position as a fraction of the enlarged image has to equal the fraction it had
    // in the fitted one, or the picture would jump under the pointer.
    const QPointF under = KWFractionIn(zoomed, press);
    EXPECT_NEAR(under.x(), 0.25, 1e-9);
    EXPECT_NEAR(under.y(), 0.75, 1e-9);

    // Dragging moves the image with the pointer, within its limits.
    zoom.panHeldZoomTo(frame, press + QPointF(30, -10));
    const KWRect moved = zoom.imageRect(frame);
    EXPECT_NEAR(moved.x - zoomed.x, 30, 1e-9);
    EXPECT_NEAR(moved.y - zoomed.y, -10, 1e-9);
}

TEST(PhotoZoom, aPressOutsideTheImageDoesNotZoom) {
    const KWZoomFrame frame = frame_6000x4000();
    KWPhotoZoom zoom;
    // x 10 is inside the viewport but in the empty strip to the left of the image, which starts at
    // 38.
    EXPECT_FALSE(zoom.beginHeldZoomAt(frame, {10, 400}, 100)) << "left of the fitted image";
    EXPECT_FALSE(zoom.zoomed);
}

TEST(PhotoZoom, panIsClampedToTheImageEdgesPlusTheAllowance) {
    const KWZoomFrame frame = frame_6000x4000(1);
    KWPhotoZoom zoom;
    // Set beforehand because toggling uses the scale already stored. With a backing of 1 this is
    // one point per image pixel, which keeps the limits easy to compute.
    zoom.zoomScale = 1;
    zoom.toggleZoomAt(frame, {590, 412});  // the centre: no allowance needed
    ASSERT_TRUE(zoom.zoomed);
    zoom.pan = {1e6, -1e6};
    zoom.clampPan(frame);
    // limit = (6000 - fit width) / 2 with fit scale 0.184: (6000 - 1104) / 2 = 2448.
    EXPECT_NEAR(zoom.pan.x(), 2448, 1e-6);
    EXPECT_NEAR(zoom.pan.y(), -(4000 - 736) / 2.0, 1e-6);
    zoom.resetZoom();
    // In the fitted state the limit is 0, so clamping must leave the image centred.
    zoom.clampPan(frame);
    EXPECT_EQ(zoom.pan, QPointF(0, 0));
}

TEST(PhotoZoom, keyZoomNeverExceedsFourTimesFitAndSnapsBackToFit) {
    const KWZoomFrame frame = frame_6000x4000(2);
    KWPhotoZoom zoom;
    const QPointF centre{590, 412};
    const double fit = 2 * std::min(1180.0 / 6000, 736.0 / 4000);
    // 1.25 to the power of 40 is over 7000, so the upper limit is certain to be reached.
    for (int i = 0; i < 40; ++i) zoom.zoomPhotoBy(frame, 1.25, centre);
    EXPECT_TRUE(zoom.pinchZoom);
    // The limit is the larger of 4 times fit and 8. Fit is 0.368 here, so 4 times fit is only
    // 1.472 and 8 decides.
    EXPECT_DOUBLE_EQ(zoom.zoomScale, std::max(4 * fit, 8.0));
    // From 8 down to 0.368 takes about 14 steps of 0.8. The loop stops at the first step that
    // leaves the zoom, and 60 only bounds it.
    for (int i = 0; i < 60 && zoom.zoomed; ++i) zoom.zoomPhotoBy(frame, 0.8, centre);
    EXPECT_FALSE(zoom.zoomed) << "zooming out below the fit scale snaps to Fit";
    EXPECT_FALSE(zoom.pinchZoom);
    EXPECT_EQ(zoom.pan, QPointF(0, 0));
}

TEST(PhotoZoom, actualSizeZoomsAroundThePointAndIsDrawnWithoutSmoothing) {
    const KWZoomFrame frame = frame_6000x4000(1);
    KWPhotoZoom zoom;
    // Pretends that a pinch is in progress, so that the jump to actual size has a gesture to cut
    // short.
    zoom.magnifying = true;
    zoom.zoomToActualSize(frame, {590, 412});
    EXPECT_TRUE(zoom.zoomed);
    EXPECT_DOUBLE_EQ(zoom.zoomScale, 1);
    EXPECT_FALSE(zoom.magnifying);
    EXPECT_TRUE(zoom.ignoreMagnification) << "the rest of the pinch is ignored";
    EXPECT_TRUE(zoom.drawsWithoutSmoothing());
    // Drawing without smoothing needs more than a scale of exactly 1: the same scale chosen
    // automatically is smoothed.
    zoom.automaticZoom = true;
    EXPECT_FALSE(zoom.drawsWithoutSmoothing());
}

TEST(PhotoZoom, aLargerDecodeKeepsThePinchedDrawnWidth) {
    KWZoomFrame small = frame_6000x4000(1);
    small.imageWidth = 1500;
    small.imageHeight = 1000;
    KWPhotoZoom zoom;
    zoom.zoomPhotoBy(small, 3, {590, 412});
    ASSERT_TRUE(zoom.pinchZoom);
    // Fit is 0.736 for this size, so the scale is 3 * 0.736 = 2.208 and the drawn width 3312.
    const double width = zoom.imageRect(small).width;
    const KWZoomFrame large = frame_6000x4000(1);
    // The second argument is the previous image width. With 4 times as many pixels the scale must
    // fall to 2.208 * 1500 / 6000 = 0.552 to draw the same 3312 points.
    zoom.photoChanged(large, 1500);
    EXPECT_NEAR(zoom.imageRect(large).width, width, 1e-9);
}

// ---- Pinch and scroll filters ------------------------------------------------------------

TEST(PhotoZoom, pinchStartsOnlyOnTheImageAndEndsWithItsPhase) {
    const KWZoomFrame frame = frame_6000x4000(1);
    KWPhotoZoom zoom;
    KWMagnifyInput event{0.5, KWGesturePhase::began, 10, {5, 400}};
    EXPECT_FALSE(zoom.magnify(frame, event, false)) << "outside the image";
    // The same event with only its location changed, so the position alone decides whether the
    // pinch is taken.
    event.location = {590, 412};
    EXPECT_TRUE(zoom.magnify(frame, event, false));
    EXPECT_TRUE(zoom.magnifying);
    EXPECT_TRUE(zoom.zoomed);
    event.phase = KWGesturePhase::ended;
    // The closing event adds no zoom of its own; it only ends the gesture.
    event.magnification = 0;
    EXPECT_TRUE(zoom.magnify(frame, event, false));
    EXPECT_FALSE(zoom.magnifying);
    EXPECT_TRUE(zoom.pinchZoom) << "the zoom stays after the gesture";
}

TEST(PhotoZoom, aResetDuringAPinchIgnoresTheRestOfThatGesture) {
    const KWZoomFrame frame = frame_6000x4000(1);
    KWPhotoZoom zoom;
    ASSERT_TRUE(zoom.magnify(frame, {0.3, KWGesturePhase::began, 1, {590, 412}}, false));
    // The fingers are still down at this point. The later events of this gesture report as not
    // handled, because otherwise the next one would zoom straight back in. Only a new began phase
    // lifts the block.
    zoom.resetZoom();
    EXPECT_FALSE(zoom.magnify(frame, {0.3, KWGesturePhase::changed, 1.1, {590, 412}}, false));
    EXPECT_FALSE(zoom.zoomed);
    EXPECT_FALSE(zoom.magnify(frame, {0, KWGesturePhase::ended, 1.2, {590, 412}}, false));
    EXPECT_TRUE(zoom.magnify(frame, {0.3, KWGesturePhase::began, 2, {590, 412}}, false)) << "a new gesture";
}

TEST(PhotoZoom, aTrackpadSwipeOf250PointsStepsFourAndKeepsTen) {
    KWPhotoZoom zoom;
    bool interacted = false;
    KWScrollInput swipe;
    swipe.precise = true;
    swipe.deltaX = -250;
    swipe.phase = KWGesturePhase::began;
    swipe.timestamp = 5;
    KWWheelSteps steps = zoom.scroll(swipe, true, interacted);
    EXPECT_EQ(steps.count, 4);
    EXPECT_EQ(steps.direction, 1);
    // 250 = 4 * 60 + 10. The remainder is kept so that slow swipes add up to a step, and its sign
    // is that of the direction, with a negative delta counting forwards.
    EXPECT_DOUBLE_EQ(zoom.wheelAccumulator, 10);
    EXPECT_TRUE(interacted);

    // A reversal starts the count again.
    swipe.phase = KWGesturePhase::changed;
    swipe.deltaX = 70;
    swipe.timestamp = 5.05;
    steps = zoom.scroll(swipe, true, interacted);
    EXPECT_EQ(steps.count, 1);
    EXPECT_EQ(steps.direction, -1);
    // The 10 left from the other direction are dropped first: 70 backwards then give one step and
    // leave -10. Had they been offset, the step would still be one but the remainder 0, so this
    // value is what shows the restart.
    EXPECT_DOUBLE_EQ(zoom.wheelAccumulator, -10);
}

TEST(PhotoZoom, aMouseWheelNotchStepsOnce) {
    KWPhotoZoom zoom;
    bool interacted = false;
    KWScrollInput notch;
    notch.deltaY = -1;
    // Without precise set, a delta of 1 is one full step and is not collected towards 60.
    EXPECT_EQ(zoom.scroll(notch, true, interacted).direction, 1);
    notch.deltaY = 1;
    const KWWheelSteps back = zoom.scroll(notch, true, interacted);
    EXPECT_EQ(back.direction, -1);
    EXPECT_EQ(back.count, 1);
    EXPECT_EQ(zoom.scroll(notch, false, interacted).count, 0) << "an empty folder";
    notch.momentumPhase = KWGesturePhase::changed;
    EXPECT_EQ(zoom.scroll(notch, true, interacted).count, 0) << "momentum is ignored";
}

TEST(PhotoZoom, scrollsThatTrailAPinchAreDroppedUntilANewGestureOrAPause) {
    KWPhotoZoom zoom;
    // Puts the object in the state just after a pinch whose last event came at 10 seconds.
    zoom.suppressPinchScroll = true;
    zoom.lastMagnifyTime = 10;
    bool interacted = false;
    KWScrollInput trailing;
    trailing.precise = true;
    trailing.deltaY = -200;
    trailing.phase = KWGesturePhase::changed;
    trailing.timestamp = 10.1;
    EXPECT_EQ(zoom.scroll(trailing, true, interacted).count, 0);
    EXPECT_TRUE(zoom.suppressPinchScroll);

    KWScrollInput phaseless = trailing;
    phaseless.phase = KWGesturePhase::none;
    phaseless.timestamp = 10.2;
    EXPECT_EQ(zoom.scroll(phaseless, true, interacted).count, 0) << "within 0.25 s of the pinch";
    phaseless.timestamp = 10.3;
    // 200 points make 3 steps. The two dropped scrolls added nothing: had their distance been
    // collected, 600 points would give 10 steps.
    EXPECT_EQ(zoom.scroll(phaseless, true, interacted).count, 3) << "after 0.25 s it is handled";
    EXPECT_FALSE(zoom.suppressPinchScroll);

    zoom.suppressPinchScroll = true;
    KWScrollInput began = trailing;
    began.phase = KWGesturePhase::began;
    // Only 0.11 seconds after the pinch, inside the 0.25 second pause, so it is the began phase
    // and not the time that lets this scroll through.
    began.timestamp = 10.11;
    EXPECT_EQ(zoom.scroll(began, true, interacted).count, 3) << "a new gesture is handled at once";
}

}  // namespace
