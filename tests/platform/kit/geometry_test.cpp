/*
 * Checks the conversion of rectangles between frames measured upward from the bottom left and
 * Qt's, measured downward from the top left, along with intersection and the text form. Both
 * conversions need the height of the area they flip in, and the same height has to be given on the
 * way back. The text tests pair a strict writer with a lenient reader.
 */
#include "platform/kit/KWGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

// The new y is height - y - rectangle height: 708 - 654 - 32 = 22. The same sum undoes it: 708 -
// 22 - 32 = 654.
TEST(KWFlipRect, turnsBottomLeftFramesIntoTopLeftOnesAndBack) {
    const KWRect frame{28, 654, 604, 32};
    const QRectF flipped = KWFlipRect(frame, 708);
    EXPECT_EQ(flipped, QRectF(28, 22, 604, 32));
    EXPECT_EQ(KWUnflipRect(flipped, 708), frame);
}

// Here 1200 - 0 - 780 = 420. For the display above, 1200 - (-900) - 900 = 1200, just past the
// primary display's top edge.
TEST(KWScreenRect, measuresFromTheBottomOfThePrimaryDisplay) {
    // A window at the top left of a 1200-point-high primary display.
    const KWRect frame = KWScreenRectFromQt(QRect(100, 0, 1180, 780), 1200);
    EXPECT_EQ(frame, (KWRect{100, 420, 1180, 780}));
    EXPECT_EQ(KWQtRectFromScreen(frame, 1200), QRect(100, 0, 1180, 780));
    // A display above the primary one has negative Qt coordinates and a higher origin.
    EXPECT_EQ(KWScreenRectFromQt(QRect(0, -900, 1600, 900), 1200), (KWRect{0, 1200, 1600, 900}));
}

TEST(KWIntersection, isEmptyForRectanglesThatOnlyTouch) {
    EXPECT_EQ(KWIntersection({0, 0, 10, 10}, {10, 0, 5, 5}).area(), 0);
    EXPECT_EQ(KWIntersection({0, 0, 10, 10}, {5, 5, 10, 10}), (KWRect{5, 5, 5, 5}));
}

TEST(KWStringFromRect, writesTheShortestNumbers) {
    EXPECT_EQ(KWStringFromRect({100, 120, 1180, 780}), "{{100, 120}, {1180, 780}}");
    EXPECT_EQ(KWStringFromRect({-0.5, 1e-3, 1180.25, 780}), "{{-0.5, 0.001}, {1180.25, 780}}");
}

struct RectTextRow {
    const char* name;
    std::string text;
    KWRect expected;
};

class KWRectFromStringRows : public ::testing::TestWithParam<RectTextRow> {};

TEST_P(KWRectFromStringRows, readsTheFirstFourNumbers) {
    const KWRect rect = KWRectFromString(GetParam().text);
    EXPECT_EQ(rect, GetParam().expected) << GetParam().text;
}

// The reader collects numbers and skips whatever lies between them, braces included. A fifth
// number is ignored and missing ones stay zero, so unreadable text gives an empty rectangle, not
// an error.
INSTANTIATE_TEST_SUITE_P(
    Texts, KWRectFromStringRows,
    ::testing::Values(
        RectTextRow{"canonical", "{{100, 120}, {1180, 780}}", {100, 120, 1180, 780}},
        RectTextRow{"negativeAndFractions", "{{-1440.5, 0.25}, {800, 600}}", {-1440.5, 0.25, 800, 600}},
        RectTextRow{"exponent", "{{1e2, 2E1}, {3, 4}}", {100, 20, 3, 4}},
        RectTextRow{"bareNumbers", "5 6 7 8 9", {5, 6, 7, 8}},
        RectTextRow{"missingNumbersAreZero", "{{1, 2}, {3}}", {1, 2, 3, 0}},
        RectTextRow{"noNumbers", "garbage", {0, 0, 0, 0}},
        RectTextRow{"empty", "", {0, 0, 0, 0}},
        RectTextRow{"wordsAroundNumbers", "x=10,y=20 size 30x40", {10, 20, 30, 40}},
        RectTextRow{"leadingDot", "{{.5, +2}, {3, 4}}", {0.5, 2, 3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// 1e999 is too large for a double. It still counts as the third number, so the 4 after it lands in
// the height.
TEST(KWRectFromString, readsAnOverflowingNumberAsInfinity) {
    const KWRect rect = KWRectFromString("{{1, 2}, {1e999, 4}}");
    EXPECT_TRUE(std::isinf(rect.width));
    EXPECT_EQ(rect.height, 4);
}

// 33.3 and 0.1 have no exact binary form, so the writer must print enough digits to read back the
// same double.
TEST(KWRectText, survivesARoundTrip) {
    for (const KWRect& rect : {KWRect{0, 0, 0, 0}, KWRect{-12.125, 33.3, 1180, 780},
                               KWRect{1e-7, 123456789.5, 0.1, 0.2}}) {
        EXPECT_EQ(KWRectFromString(KWStringFromRect(rect)), rect);
    }
}
