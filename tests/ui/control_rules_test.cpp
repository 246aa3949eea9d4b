/*
 * Checks the rules that decide how controls look and where their parts go, as plain function calls
 * with numbers and colours and no widget. Colour rules are compared through `expectColour`, which
 * allows for rounding, while geometry is compared exactly. The button fills and the segment
 * separators are tables of rows, each run as a named test of its own. The same measures recur
 * throughout: a 26-point row, 9-point side margins, and a 14-point image with a 5-point gap to its
 * title.
 */
#include "ui/KWControlRules.h"

#include <gtest/gtest.h>

#include <string>

TEST(KWButtonFrame, centresTheStandardRowVertically) {
    // The spare height is split evenly: 100 + (40 - 26) / 2 = 107. A frame lower than the row
    // gives a negative, unrounded offset, (25 - 26) / 2 = -0.5; x and width pass through.
    EXPECT_EQ(KWButtonFrame({10, 100, 200, 40}), (KWRect{10, 107, 200, 26}));
    EXPECT_EQ(KWButtonFrame({0, 0, 61, 25}), (KWRect{0, -0.5, 61, 26}));
}

TEST(KWButtonIsProminent, whenOnTheDefaultButtonOrReturnKeyed) {
    // The first two flags count only together, as the next two lines show by dropping one each.
    // The third flag or a Return key is enough alone; Escape is not.
    EXPECT_TRUE(KWButtonIsProminent(true, true, false, ""));
    EXPECT_FALSE(KWButtonIsProminent(true, false, false, ""));
    EXPECT_FALSE(KWButtonIsProminent(false, true, false, ""));
    EXPECT_TRUE(KWButtonIsProminent(false, false, true, ""));
    EXPECT_TRUE(KWButtonIsProminent(false, false, false, "\r"));
    EXPECT_FALSE(KWButtonIsProminent(false, false, false, "\x1b"));
}

namespace {

QColor blend(QColor c, QColor target, double f) { return KWBlend(c, target, f); }

// Compares two optional colours channel by channel. QColor keeps its channels as 16-bit integers,
// so a blended or faded colour need not match to the last bit.
void expectColour(const std::optional<QColor>& actual, const std::optional<QColor>& expected) {
    // ASSERT leaves this helper when only one side has a colour, so the dereferences below never
    // meet an empty optional. It does not end the calling test, which goes on to its next check.
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (!expected) return;
    EXPECT_NEAR(actual->redF(), expected->redF(), 1e-3);
    EXPECT_NEAR(actual->greenF(), expected->greenF(), 1e-3);
    EXPECT_NEAR(actual->blueF(), expected->blueF(), 1e-3);
    EXPECT_NEAR(actual->alphaF(), expected->alphaF(), 1e-3);
}

}  // namespace

// One case of the fill rule; an empty `expected` means that the button gets no fill of its own.
struct FillRow {
    const char* name;
    KWBezel bezel;
    // The rows below fill these flags by position, so changing their order here silently changes
    // what each row tests.
    bool prominent, enabled, hovered, pressed;
    std::optional<QColor> expected;
};

class KWButtonFillRows : public ::testing::TestWithParam<FillRow> {};

// Each row passes red as the custom colour, so a bezel that wrongly used it would show up; only
// the custom row expects red back.
TEST_P(KWButtonFillRows, chooseTheButtonsFill) {
    const FillRow& row = GetParam();
    expectColour(KWButtonFill(row.bezel, QColor(Qt::red), row.prominent, row.enabled, row.hovered, row.pressed),
                 row.expected);
}

// Hover or press turns an enabled plain button blue, and disabling it cancels that. A prominent
// button is blue already, so hover lightens it by 0.10 towards white unless it is also pressed.
// The lambda makes each row's name part of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Buttons, KWButtonFillRows,
    ::testing::Values(
        FillRow{"plainIdle", KWBezel::none, false, true, false, false, std::nullopt},
        FillRow{"plainHovered", KWBezel::none, false, true, true, false, KWAccentBlue()},
        FillRow{"plainPressed", KWBezel::none, false, true, false, true, KWAccentBlue()},
        FillRow{"plainDisabledHovered", KWBezel::none, false, false, true, false, std::nullopt},
        FillRow{"prominent", KWBezel::none, true, true, false, false, KWAccentBlue()},
        FillRow{"prominentHoveredIsLighter", KWBezel::none, true, true, true, false,
                blend(KWAccentBlue(), Qt::white, 0.10)},
        FillRow{"prominentHoveredAndPressedIsNotLighter", KWBezel::none, true, true, true, true, KWAccentBlue()},
        FillRow{"systemBlue", KWBezel::systemBlue, false, true, false, false, KWAccentBlue()},
        FillRow{"systemIndigo", KWBezel::systemIndigo, false, true, false, false, KWAccentIndigo()},
        FillRow{"customAsItIs", KWBezel::custom, false, true, false, false, QColor(Qt::red)}),
    [](const auto& info) { return std::string(info.param.name); });

// The last two arguments are pressed and enabled. A press has to stay visible: the dark neutral
// surface lightens by 0.12, while the light one, and a coloured fill even in the dark appearance,
// darken by the same share.
TEST(KWSurfaceColor, pressedBlendsTowardWhiteOnlyForTheDarkNeutralSurface) {
    const QColor neutral = KWNeutralSurface(KWAppearance::dark);
    expectColour(KWSurfaceColor(KWAppearance::dark, std::nullopt, true, true), blend(neutral, Qt::white, 0.12));
    expectColour(KWSurfaceColor(KWAppearance::light, std::nullopt, true, true),
                 blend(KWNeutralSurface(KWAppearance::light), Qt::black, 0.12));
    expectColour(KWSurfaceColor(KWAppearance::dark, KWAccentBlue(), true, true), blend(KWAccentBlue(), Qt::black, 0.12));
}

TEST(KWSurfaceColor, aDisabledControlIgnoresItsFillAndFades) {
    QColor faded = KWNeutralSurface(KWAppearance::dark);
    faded.setAlphaF(0.55f);
    expectColour(KWSurfaceColor(KWAppearance::dark, KWAccentBlue(), false, false), faded);
    // Pressed is true here and the result is the same as above: a disabled control shows no press
    // either.
    expectColour(KWSurfaceColor(KWAppearance::dark, KWAccentBlue(), true, false), faded);
    EXPECT_EQ(KWSurfaceTextColor(KWAppearance::dark, KWAccentBlue(), false), KWDisabledControlTextColor(KWAppearance::dark));
    EXPECT_EQ(KWSurfaceTextColor(KWAppearance::dark, KWAccentBlue(), true), QColor(Qt::white));
    EXPECT_EQ(KWSurfaceTextColor(KWAppearance::light, std::nullopt, true), KWLabelColor(KWAppearance::light));
}

// With an image only, 14 + 2 * 9 = 32. A title is rounded up first: ceil(40.2) + 18 = 59, and a
// leading image adds 14 + 5 for 78.
TEST(KWButtonIntrinsicWidth, countsTitleImageGapAndMargins) {
    EXPECT_EQ(KWButtonIntrinsicWidth(0, false, true, KWImagePosition::imageOnly), 32);
    EXPECT_EQ(KWButtonIntrinsicWidth(40.2, true, false, KWImagePosition::noImage), 59);
    EXPECT_EQ(KWButtonIntrinsicWidth(40.2, true, true, KWImagePosition::leading), 78);
    // An image the button does not draw adds nothing; nor does a title of an image-only one.
    EXPECT_EQ(KWButtonIntrinsicWidth(40.2, true, true, KWImagePosition::noImage), 59);
    EXPECT_EQ(KWButtonIntrinsicWidth(40.2, true, true, KWImagePosition::imageOnly), 32);
}

TEST(KWLayoutButtonContent, centresTheImageAndTitleAsOneGroup) {
    const QRectF bounds(0, 0, 200, 26);
    const KWButtonContent content = KWLayoutButtonContent(bounds, 40.2, true, KWImagePosition::leading);
    // Group width ceil(40.2) + 19 = 60, centred at 100: starts at 70.
    EXPECT_EQ(content.imageRect, QRectF(70, 6, 14, 14));
    // The title starts 14 + 5 after the image, at 70 + 19 = 89, and may run to the right margin at
    // 200 - 9 = 191, not just to the end of the group.
    EXPECT_EQ(content.titleRect, QRectF(89, 0, 191 - 89, 26));
    EXPECT_FALSE(content.titleCentred);

    // A group wider than the button starts at the content area's left edge.
    const KWButtonContent narrow = KWLayoutButtonContent(QRectF(0, 0, 60, 26), 200, true, KWImagePosition::leading);
    // The content area runs from 9 to 51. The image keeps its full size and the title gets what is
    // left after 9 + 14 + 5 = 28, so only the title shrinks.
    EXPECT_EQ(narrow.imageRect.x(), 9);
    EXPECT_EQ(narrow.titleRect.width(), 51 - 28);

    const KWButtonContent imageOnly = KWLayoutButtonContent(QRectF(0, 0, 32, 26), 0, true, KWImagePosition::imageOnly);
    EXPECT_EQ(imageOnly.imageRect, QRectF(9, 6, 14, 14));
    EXPECT_FALSE(imageOnly.drawsTitle);

    // A leading position without an image falls back to a title alone, centred in the full content
    // width of 200 - 18 = 182.
    const KWButtonContent titleOnly = KWLayoutButtonContent(bounds, 40, false, KWImagePosition::leading);
    EXPECT_EQ(titleOnly.titleRect, QRectF(9, 0, 182, 26));
    EXPECT_TRUE(titleOnly.titleCentred);
    EXPECT_FALSE(titleOnly.drawsImage);
}

struct SeparatorRow {
    const char* name;
    std::vector<bool> selected;
    std::vector<bool> separators;  // before segments 0..n-1
};

class KWSegmentSeparatorRows : public ::testing::TestWithParam<SeparatorRow> {};

// Every segment and the control itself are enabled here, so selection alone decides; the disabled
// cases have a test of their own below.
TEST_P(KWSegmentSeparatorRows, areDrawnOnlyBetweenUnselectedSegments) {
    const SeparatorRow& row = GetParam();
    const std::vector<bool> enabled(row.selected.size(), true);
    for (std::size_t i = 0; i < row.selected.size(); ++i) {
        EXPECT_EQ(KWSegmentSeparatorBefore(int(i), row.selected, enabled, true), row.separators[i]) << i;
    }
}

// A separator needs an unselected segment on both sides, and the first segment has none before it.
// With the first of three selected, the one before segment 1 touches it and goes, while the one
// before segment 2 stays.
INSTANTIATE_TEST_SUITE_P(
    Segments, KWSegmentSeparatorRows,
    ::testing::Values(SeparatorRow{"middleSelected", {false, true, false}, {false, false, false}},
                      SeparatorRow{"firstSelected", {true, false, false}, {false, false, true}},
                      SeparatorRow{"noneSelected", {false, false, false}, {false, true, true}},
                      SeparatorRow{"lastSelected", {false, false, true}, {false, true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// Segment 1 is selected, which would normally hide the separator before it. Disabling either that
// segment or the whole control brings the separator back.
TEST(KWSegmentSeparatorBefore, aDisabledSelectedSegmentIsNotDrawnSelected) {
    const std::vector<bool> selected{false, true, false};
    EXPECT_TRUE(KWSegmentSeparatorBefore(1, selected, {true, false, true}, true));
    EXPECT_TRUE(KWSegmentSeparatorBefore(1, selected, {true, true, true}, false));
}

TEST(KWSegmentRect, dividesTheWidthEqually) {
    EXPECT_EQ(KWSegmentRect(QRectF(0, 0, 300, 26), 2, 3), QRectF(200, 0, 100, 26));
    // No segments at all gives an empty rectangle instead of a division by zero.
    EXPECT_EQ(KWSegmentRect(QRectF(0, 0, 300, 26), 0, 0), QRectF());
}

TEST(KWPopUpGeometry, placesTitleAndChevron) {
    // The title gives up 31 points of the width: 9 on the left and 22 on the chevron's side, so
    // 120 leaves 89.
    EXPECT_EQ(KWPopUpTitleRect(QRectF(0, 0, 120, 26)), QRectF(9, 0, 89, 26));
    // 20 - 31 would be negative; the width stops at 0.
    EXPECT_EQ(KWPopUpTitleRect(QRectF(0, 0, 20, 26)).width(), 0);
    // The chevron is 12 points square and ends 8 before the right edge: 120 - 8 - 12 = 100, and
    // (26 - 12) / 2 = 7 down.
    EXPECT_EQ(KWPopUpChevronRect(QRectF(0, 0, 120, 26)), QRectF(100, 7, 12, 12));
    EXPECT_EQ(KWFocusRingRect(QRectF(0, 0, 100, 26)), QRectF(2, 2, 96, 22));
}
