/*
 * Checks how a widget's light or dark appearance is found and which colours follow from it. An
 * appearance set on a widget or a parent decides; without one the palette does.
 */
#include "platform/kit/KWPalette.h"

#include <QDialog>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

// The label has no appearance of its own. Setting one on the widget between changes the label's
// answer but not the window's, because the search only goes upward.
TEST(KWAppearanceOf, followsTheNearestAppearanceUpTheParents) {
    QWidget window;
    KWSetAppearance(&window, KWAppearance::dark);
    auto* inner = new QWidget(&window);
    auto* label = new QLabel(inner);
    EXPECT_EQ(KWAppearanceOf(label), KWAppearance::dark);
    KWSetAppearance(inner, KWAppearance::light);
    EXPECT_EQ(KWAppearanceOf(label), KWAppearance::light);
    EXPECT_EQ(KWAppearanceOf(&window), KWAppearance::dark);
}

TEST(KWAppearanceOf, readsThePaletteWhenNoAppearanceWasSet) {
    QWidget plain;
    plain.setPalette(KWPaletteFor(KWAppearance::dark));
    EXPECT_EQ(KWAppearanceOf(&plain), KWAppearance::dark);
    plain.setPalette(KWPaletteFor(KWAppearance::light));
    EXPECT_EQ(KWAppearanceOf(&plain), KWAppearance::light);
}

TEST(KWKitColours, haveTheirFixedValues) {
    EXPECT_EQ(KWAccentBlue(), QColor::fromRgbF(0.0f, 0.38f, 0.77f));
    EXPECT_EQ(KWAccentIndigo(), QColor::fromRgbF(0.26f, 0.30f, 0.64f));
    // QColor stores channels as 16-bit integers, so values read back are compared with a
    // tolerance.
    EXPECT_NEAR(KWNeutralSurface(KWAppearance::dark).redF(), 0.19, 1e-3);
    EXPECT_NEAR(KWNeutralSurface(KWAppearance::light).redF(), 0.89, 1e-3);
    EXPECT_NEAR(KWSheetBackground().greenF(), 0.12, 1e-3);
    EXPECT_NEAR(KWSegmentSeparator(KWAppearance::dark).alphaF(), 0.18, 1e-3);
}

TEST(KWBlend, movesTowardTheTargetAndKeepsAlpha) {
    QColor base = QColor::fromRgbF(0.0f, 0.38f, 0.77f, 0.5f);
    const QColor blended = KWBlend(base, Qt::black, 0.12);
    EXPECT_NEAR(blended.greenF(), 0.38 * 0.88, 1e-3);
    EXPECT_NEAR(blended.blueF(), 0.77 * 0.88, 1e-3);
    EXPECT_NEAR(blended.alphaF(), 0.5, 1e-3);
    EXPECT_NEAR(KWBlend(Qt::black, Qt::white, 0.12).redF(), 0.12, 1e-3);
}

// The light value comes first, the dark one second.
TEST(KWDynamicColor, resolvesPerAppearance) {
    const KWDynamicColor colour = KWDynamicColorFromRGB(0xF8F7F3, 0x202421);
    EXPECT_EQ(colour.resolve(KWAppearance::light), QColor(0xF8, 0xF7, 0xF3));
    EXPECT_EQ(colour.resolve(KWAppearance::dark), QColor(0x20, 0x24, 0x21));
}
