/*
 * Drives real widgets and drawing functions and checks what they report and paint. Pointer hover
 * is simulated by sending events straight to a widget, clicks go through QTest, and painted
 * results are read back as single pixels from a grabbed or painted image. Widgets and fonts need a
 * running QApplication, which has to exist before these tests start. Expected sizes are worked out
 * from the same font the control uses, so they do not depend on which fonts are installed.
 */
#include "ui/KWControls.h"
#include "ui/KWCopyShortcuts.h"
#include "ui/KWGalleryLook.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Sends the enter or leave event directly, so the handler has run by the time this returns and the
// real pointer plays no part.
void hover(QWidget* widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &leave);
    }
}

// Coordinates are image pixels counted from the top left, which equal widget points only at a
// device pixel ratio of 1.
QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

}  // namespace

TEST(KWButton, measuresItselfFromItsTitleAndImage) {
    QWidget parent;
    KWButton titled("Done", &parent);
    // Must be the font the button draws its title with; another weight or size would measure
    // differently. The width is rounded up, then 9 points of margin are added on each side.
    const double title = QFontMetricsF(KWSystemFont(13, QFont::Medium)).horizontalAdvance("Done");
    EXPECT_EQ(titled.sizeHint(), QSize(int(std::ceil(title)) + 18, 26));

    // With an empty title the button reports the image-only position without being told, and
    // measures 14 + 18 = 32.
    KWButton imageOnly("", &parent);
    imageOnly.setImage(KWSymbolImage("arrow.up.right"));
    EXPECT_FALSE(imageOnly.image().isNull());
    EXPECT_EQ(imageOnly.imagePosition(), KWImagePosition::imageOnly);
    EXPECT_EQ(imageOnly.sizeHint(), QSize(32, 26));
}

TEST(KWButton, aReturnKeyedButtonIsTheDefaultAndDrawsAccentBlue) {
    QWidget parent;
    KWButton button("Set as default\u2026", &parent);
    // The Return key alone makes the button the default, and so prominent: blue with no hover or
    // press.
    button.setKeyEquivalent("\r");
    EXPECT_TRUE(button.isDefault());
    EXPECT_TRUE(button.isProminent());
    ASSERT_TRUE(button.currentFill().has_value());
    EXPECT_EQ(*button.currentFill(), KWAccentBlue());
    button.setEnabled(false);
    // The fill stays chosen; the surface ignores it on a disabled control.
    EXPECT_NEAR(KWSurfaceColor(KWAppearance::dark, button.currentFill(), false, button.isEnabled()).alphaF(), 0.55, 1e-3);
}

TEST(KWButton, turnsAccentBlueWhileHoveredAndBackWhenThePointerLeaves) {
    QWidget window;
    KWSetAppearance(&window, KWAppearance::dark);
    auto* button = new KWButton("Start", &window);
    button->resize(120, 26);
    // Qt delivers a hide event only to a widget that was showing, and the end of this test checks
    // `hide()`.
    window.show();
    EXPECT_FALSE(button->currentFill().has_value());
    hover(button, true);
    EXPECT_TRUE(button->hovered());
    ASSERT_TRUE(button->currentFill().has_value());
    EXPECT_EQ(*button->currentFill(), KWAccentBlue());

    // The drawn surface is accent blue in the middle of the button.
    const QImage drawn = button->grab().toImage();
    // Column 4 lies inside the 9-point side margin, so no part of the title can cover the sampled
    // surface.
    const QColor middle = pixel(drawn, 4, 20);
    EXPECT_NEAR(middle.blueF(), 0.77, 0.02);

    hover(button, false);
    EXPECT_FALSE(button->hovered());
    EXPECT_FALSE(button->currentFill().has_value());

    hover(button, true);
    // No leave event is sent here or before `hide()` below: disabling or hiding must end the hover
    // by itself, or the button would come back still blue. Enabling it again does not restore the
    // hover, hence the fresh enter event.
    button->setEnabled(false);
    EXPECT_FALSE(button->hovered());
    button->setEnabled(true);
    hover(button, true);
    button->hide();
    EXPECT_FALSE(button->hovered());
}

TEST(KWButton, aCheckableButtonIsProminentWhileOn) {
    QWidget parent;
    KWButton toggle("Batch", &parent);
    toggle.setCheckable(true);
    // Being checkable is not enough; only the checked state makes it prominent.
    EXPECT_FALSE(toggle.isProminent());
    toggle.setChecked(true);
    EXPECT_TRUE(toggle.isProminent());
}

TEST(KWText, truncatesInTheMiddleWhileButtonTitlesTruncateAtTheEnd) {
    const QFont font = KWSystemFont(12);
    const QString text = "DSC_0001_and_a_very_long_middle_part_of_the_name_final.NEF";
    const QString middle = KWElidedText(text, font, 150, Qt::ElideMiddle);
    const QString tail = KWElidedText(text, font, 150, Qt::ElideRight);
    // Eliding in the middle keeps both the start of a file name and its extension, which eliding
    // at the end would lose.
    EXPECT_TRUE(middle.startsWith("DSC_"));
    EXPECT_TRUE(middle.endsWith(".NEF"));
    EXPECT_TRUE(middle.contains(QChar(0x2026)));
    EXPECT_TRUE(tail.startsWith("DSC_"));
    EXPECT_TRUE(tail.endsWith(QChar(0x2026)));
}

TEST(KWFittingFont, keepsAFontThatFitsAndNarrowsOneThatDoesNot) {
    const QFont font = KWSystemFont(11, QFont::DemiBold);
    const QString text = "Ctrl+C / Ctrl+X / Ctrl+V";
    const double natural = QFontMetricsF(font).horizontalAdvance(text);
    // One point of slack keeps rounding in the text measurement from deciding whether the text
    // fits.
    EXPECT_EQ(KWFittingFont(font, text, natural + 1), font) << "a text that fits keeps its font";
    const QFont narrowed = KWFittingFont(font, text, natural * 0.8);
    EXPECT_LE(QFontMetricsF(narrowed).horizontalAdvance(text), natural * 0.8);
    // Three quarters of 11 is 8.25, so the smallest whole pixel size that respects the limit is 9.
    EXPECT_GE(narrowed.pixelSize(), 9) << "never below three quarters of the size";
    // A width nothing fits gets the narrowest form, for the caller to elide.
    const QFont narrowest = KWFittingFont(font, text, 1);
    EXPECT_EQ(narrowest.stretch(), 75);
    EXPECT_EQ(narrowest.pixelSize(), 9);
}

// Zero and negative widths, as a layout may pass before it has any room, are measured as if they
// were 1.
TEST(KWWrappedLabelHeight, measuresAtLeastOnePointWide) {
    QLabel label("Velmor Select is free. Print sales support you and Velmor Gallery.");
    label.setFont(KWSystemFont(13));
    label.setWordWrap(true);
    const double one = KWWrappedLabelHeight(&label, 1);
    EXPECT_EQ(KWWrappedLabelHeight(&label, 0), one);
    EXPECT_EQ(KWWrappedLabelHeight(&label, -20), one);
    const double wide = KWWrappedLabelHeight(&label, 2000);
    // At 2000 points the text stays on one line, so the height is that line's, rounded up, plus 2.
    // At 120 it has to wrap and grows taller.
    EXPECT_EQ(wide, std::ceil(QFontMetricsF(label.font()).height()) + 2);
    EXPECT_GT(KWWrappedLabelHeight(&label, 120), wide);
}

TEST(KWSegmentedControl, selectsOneSegmentPerClickAndReportsIt) {
    QWidget window;
    int activated = -1;
    KWSegmentedControl* control = KWSegmentedControl::segmentedControlWithLabels(
        {"Any", "Picked", "Unpicked"}, KWSegmentedControl::TrackingMode::selectOne, &window,
        [&](int segment) { activated = segment; });
    control->resize(300, 26);
    window.show();
    // Three segments share 300 points, 100 each, so x = 250 falls in segment 2 and x = 20 in
    // segment 0.
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(250, 13));
    EXPECT_EQ(activated, 2);
    EXPECT_EQ(control->selectedSegment(), 2);
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(20, 13));
    EXPECT_EQ(control->selectedSegment(), 0);
    EXPECT_FALSE(control->isSelected(2));
    // Segment 0 is selected now, so the separator beside it goes while the one between segments 1
    // and 2 stays.
    EXPECT_FALSE(control->drawsSeparatorBefore(1));
    EXPECT_TRUE(control->drawsSeparatorBefore(2));
    EXPECT_EQ(control->sizeHint().height(), 26);

    control->setSegmentEnabled(1, false);
    // Reset to a value no segment has, so that a callback from the click on the disabled segment
    // at x = 150 would be noticed.
    activated = -1;
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(150, 13));
    EXPECT_EQ(activated, -1);
    EXPECT_EQ(control->selectedSegment(), 0);
}

TEST(KWPopUpButton, showsTheSelectedTitleOrForAPullDownItsFirstItem) {
    QWidget window;
    KWPopUpButton* popup = KWBatchPopup(&window, {"JPEG", "PNG", "TIFF"}, nullptr, {10, 100, 200, 40});
    // The 40-point frame passed in is cut to the standard 26-point row.
    EXPECT_EQ(popup->geometry().height(), 26);
    EXPECT_EQ(popup->displayedTitle(), "JPEG");
    popup->selectItem(2);
    EXPECT_EQ(popup->displayedTitle(), "TIFF");
    EXPECT_EQ(popup->indexOfSelectedItem(), 2);

    // A child on the stack must be declared after its parent: it is then destroyed first and
    // leaves the parent's list, so the parent does not delete it again.
    KWPopUpButton pullDown(&window, true);
    pullDown.addItems({"Velmor Gallery", "Share with Client\u2026"});
    EXPECT_EQ(pullDown.displayedTitle(), "Velmor Gallery");
    // A pull-down has no selection, so its index stays -1 although the first item supplies the
    // title.
    EXPECT_EQ(pullDown.indexOfSelectedItem(), -1);
}

TEST(KWBatchLabel, placesTheLabelInBottomLeftCoordinates) {
    QWidget parent;
    parent.resize(400, 300);
    QLabel* label = KWBatchLabel(&parent, "Size", {20, 250, 100, 20}, 12);
    // The y coordinate is flipped against the parent's height: 300 - 250 - 20 = 30. A parent
    // without its final size would put the label elsewhere.
    EXPECT_EQ(label->geometry(), QRect(20, 30, 100, 20));
    EXPECT_EQ(label->font().pixelSize(), 12);
}

TEST(KWResizeContent, fillsWithTheSheetBackground) {
    KWResizeContent content;
    content.resize(40, 40);
    const QImage drawn = content.grab().toImage();
    EXPECT_NEAR(pixel(drawn, 20, 20).redF(), 0.12, 0.01);
    // This attribute tells Qt not to clear the background first, so the widget's own painting must
    // cover every pixel.
    EXPECT_TRUE(content.testAttribute(Qt::WA_OpaquePaintEvent));
}

TEST(KWShortcutColor, givesTheCopyKeysTheirColours) {
    EXPECT_EQ(KWShortcutColor(0), QColor::fromRgbF(0.40f, 0.90f, 0.61f));
    EXPECT_EQ(KWShortcutColor(1), QColor::fromRgbF(0.45f, 0.73f, 1.00f));
    EXPECT_EQ(KWShortcutColor(2), QColor::fromRgbF(1.00f, 0.76f, 0.38f));
    // Colours and key entries are matched by index alone, so reordering one list without the other
    // would tint the wrong key.
    EXPECT_EQ(KWCopyKeys()[0].footerLabel, "Copy");
    EXPECT_EQ(KWCopyKeys()[1].footerLabel, "Folder");
    EXPECT_EQ(KWCopyKeys()[2].footerLabel, "Undo copy");
}

TEST(KWDrawCopyShortcuts, drawsThreeTintedBadgesAtTheirOffsets) {
    QImage image(400, 60, QImage::Format_ARGB32_Premultiplied);
    // An opaque black ground makes the expected result simple: a colour at 18 % over it is just
    // each channel times 0.18, such as 0.40 * 0.18 = 0.072.
    image.fill(Qt::black);
    {
        // The painter lives in its own block so that painting has ended before any pixel is read.
        QPainter painter(&image);
        KWDrawCopyShortcuts(painter, 20, 8, image.height());
    }
    // Inside each badge, near its lower-left corner (y = 8 from the bottom is row 51 from
    // the top; 3 points in), the key's colour at 18 % over black.
    for (int i = 0; i < 3; ++i) {
        // Distances from the drawing origin at x = 20, so the badges start at 20, 112 and 216.
        static constexpr int offsets[3] = {0, 92, 196};
        const QColor inside = pixel(image, 20 + offsets[i] + 3, 60 - 8 - 3);
        const QColor expected = KWShortcutColor(i);
        EXPECT_NEAR(inside.redF(), expected.redF() * 0.18, 0.02) << i;
        EXPECT_NEAR(inside.greenF(), expected.greenF() * 0.18, 0.02) << i;
        EXPECT_NEAR(inside.blueF(), expected.blueF() * 0.18, 0.02) << i;
    }
    // Nothing is drawn between the badges' label areas and the next badge.
    EXPECT_EQ(pixel(image, 20 + 88, 60 - 8 - 14), QColor(Qt::black));
}

TEST(KWShortcutsButton, isTheShortcutsButtonWithItsTooltip) {
    QWidget parent;
    int pressed = 0;
    KWButton* button = KWShortcutsButton(&parent, [&] { ++pressed; });
    EXPECT_EQ(button->text(), "Shortcuts");
    EXPECT_EQ(button->accessibleName(), "Keyboard Shortcuts");
    EXPECT_TRUE(button->toolTip().startsWith("Keyboard shortcuts"));
    // `click()` runs the callback before it returns, so the count can be checked at once.
    button->click();
    EXPECT_EQ(pressed, 1);
}

TEST(KWGalleryCard, drawsEmphasisWithTheGreenBorder) {
    QWidget parent;
    // Sets the parent's appearance only; the colour questions below name the appearance they want,
    // so the light border can be asked for as well.
    KWSetAppearance(&parent, KWAppearance::dark);
    KWGalleryCard card(&parent);
    EXPECT_EQ(card.fillColor(KWAppearance::dark), QColor(0x27, 0x2D, 0x29));
    card.setEmphasized(true);
    EXPECT_EQ(card.fillColor(KWAppearance::dark), QColor(0x29, 0x3D, 0x31));
    EXPECT_EQ(card.borderColor(KWAppearance::dark), QColor(0x8F, 0xD0, 0xAD));
    EXPECT_EQ(card.borderColor(KWAppearance::light), QColor(0x21, 0x63, 0x4D));
    EXPECT_EQ(KWGalleryCanvasColor().resolve(KWAppearance::dark), QColor(0x20, 0x24, 0x21));
}
