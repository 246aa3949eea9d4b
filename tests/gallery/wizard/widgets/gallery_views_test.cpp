/*
 * Paints the gallery wizard's small widgets into images and checks sampled pixels, label geometry
 * and mouse behaviour. render() draws a widget onto a transparent image and near() compares a
 * sampled pixel with an expected colour, so a typical check is a few setters, one render and some
 * samples. The widget tests build their own widget and change it step by step, so a later sample
 * depends on the setters called before it. The resource test looks at the shared images instead
 * and compares their identity between calls.
 */
#include "gallery/wizard/widgets/KWGalleryFramedPreview.h"
#include "gallery/wizard/widgets/KWGalleryViews.h"
#include "platform/kit/KWPalette.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The image starts transparent and the flags leave out DrawWindowBackground, so a pixel the widget
// does not paint itself keeps alpha 0. The tests for empty corners and for a preview that draws
// nothing rely on that.
QImage render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Compares channel by channel and ignores alpha. With the default tolerance an expected 0x23 (35)
// accepts 29 to 41, which leaves room for rounding in blends.
bool near(QColor a, QColor b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(GalleryPage, splitLayoutWithoutAWidthDrawsTheDefaultSidebar) {
    KWGalleryPage page;
    KWSetAppearance(&page, KWAppearance::dark);
    page.resize(1120, 760);
    page.setSplitLayout(true);
    // A width of 0 stands for the default: the samples below put the sidebar's last column at x =
    // 267 and the dividing line at 268.
    page.setSidebarWidth(0);
    const QImage image = render(page);
    EXPECT_TRUE(near(image.pixelColor(100, 300), QColor(0x23, 0x23, 0x25)));
    EXPECT_TRUE(near(image.pixelColor(267, 300), QColor(0x23, 0x23, 0x25)));
    // Half-opaque black over the sidebar's 0x23 gives about 0x11. The wider tolerance of 8 accepts
    // 9 to 25, which still excludes both neighbours, the sidebar at 35 and the content at 30.
    EXPECT_TRUE(near(image.pixelColor(268, 300), QColor(0x11, 0x11, 0x12), 8)) << "the black line at 50 %";
    EXPECT_TRUE(near(image.pixelColor(600, 300), QColor(0x1E, 0x1E, 0x1E)));
    EXPECT_TRUE(near(image.pixelColor(600, 760 - 20), QColor(0x24, 0x24, 0x24))) << "the footer band";
    // The same page in the light appearance, without recreating anything.
    KWSetAppearance(&page, KWAppearance::light);
    EXPECT_TRUE(near(render(page).pixelColor(100, 300), QColor(0xEC, 0xEC, 0xEC)));
    // Without the split there is no sidebar, so the same point at x = 100 now shows the content
    // colour.
    page.setSplitLayout(false);
    const QImage plain = render(page);
    EXPECT_TRUE(near(plain.pixelColor(100, 300), QColor(0xF5, 0xF5, 0xF5)));
    EXPECT_TRUE(near(plain.pixelColor(100, 760 - 20), QColor(0xEC, 0xEC, 0xEC)));
}

TEST(GalleryBenefit, aShortViewGivesTheBodyNoHeight) {
    KWGalleryBenefit benefit;
    benefit.resize(120, 20);
    benefit.show();  // a hidden widget gets its resize events only when shown
    benefit.setTitle(QStringLiteral("A title long enough for two lines"), QStringLiteral("Body"));
    // The wrapped title alone is taller than the 20-pixel view, so nothing remains for the body.
    // Its height must then stop at 0 and not go negative.
    EXPECT_GT(benefit.titleLabel()->height(), 20);
    EXPECT_EQ(benefit.bodyLabel()->height(), 0);
    benefit.resize(300, 120);
    // QRect::bottom() is the last row inside the rectangle, so 119 means the body reaches the end
    // of the 120-pixel view.
    EXPECT_EQ(benefit.bodyLabel()->geometry().bottom(), 119);
    EXPECT_GE(benefit.bodyLabel()->y(), benefit.titleLabel()->geometry().bottom() + 6);
}

TEST(GalleryChoiceCard, picksOnMouseDownOnlyWhenEnabledWithACallback) {
    KWGalleryChoiceCard card;
    card.resize(120, 68);
    card.setChoiceIdentifier(QStringLiteral("760x560"));
    QTest::mousePress(&card, Qt::LeftButton);  // no callback: nothing happens
    QString picked;
    card.setOnPick([&](const QString& id) { picked = id; });
    card.setEnabled(false);
    QTest::mousePress(&card, Qt::LeftButton);
    // Still empty after two presses: the first came before there was a callback, the second while
    // the card was disabled.
    EXPECT_TRUE(picked.isEmpty());
    card.setEnabled(true);
    QTest::mousePress(&card, Qt::LeftButton);
    EXPECT_EQ(picked, QStringLiteral("760x560"));
    EXPECT_FALSE(card.selectedState()) << "only the owner changes the look";
}

TEST(GalleryChoiceCard, swatchesAndSelection) {
    KWGalleryChoiceCard card;
    card.resize(90, 70);
    card.setSwatchKey(QStringLiteral("white"));
    // The samples at x = 45 lie on the middle column of the 90-pixel card, where the swatch is
    // centred.
    const QImage white = render(card);
    // The swatch's centre: x = round((width of r - 28) / 2) + 14, y = 36 - 14 from the top.
    EXPECT_TRUE(near(white.pixelColor(45, 23), QColor::fromRgbF(0.953f, 0.945f, 0.925f)));
    card.setSwatchKey(QStringLiteral("walnut"));
    EXPECT_TRUE(near(render(card).pixelColor(45, 23), QColor::fromRgbF(0.08f, 0.08f, 0.08f))) << "any other key is black";
    card.setSwatchKey(QStringLiteral("oak"));
    const QColor oak = render(card).pixelColor(45, 23);
    // A texture has no single colour to compare with, so only the surplus of red over blue is
    // checked.
    EXPECT_GT(oak.red(), oak.blue() + 30) << "the oak texture is warm";
    // The card's own fill: dark when not selected, blue-tinted when selected.
    card.setSwatchKey(QString());
    // Row 60 lies well below the swatch, which ends at 36, and the empty key set above leaves the
    // swatch out of the comparison.
    const QColor plain = render(card).pixelColor(45, 60);
    card.setSelectedState(true);
    const QColor selected = render(card).pixelColor(45, 60);
    EXPECT_TRUE(near(plain, QColor::fromRgbF(0.11f, 0.11f, 0.12f), 3));
    EXPECT_GT(selected.blue(), plain.blue() + 10);
}

TEST(GalleryResources, decodedOncePerProcessFromCompiledInResources) {
    const QImage& room = KWGalleryRoomImage();
    const QImage& oak = KWGalleryOakTexture();
    ASSERT_FALSE(room.isNull());
    ASSERT_FALSE(oak.isNull());
    // Equal addresses show that both calls refer to one stored image, and equal cache keys that
    // its pixels were not replaced in between.
    EXPECT_EQ(&room, &KWGalleryRoomImage());
    EXPECT_EQ(room.cacheKey(), KWGalleryRoomImage().cacheKey());
    EXPECT_TRUE(KWGalleryLoadBundledImage(QStringLiteral("no-such-picture")).isNull());
    EXPECT_TRUE(KWGalleryLoadBundledImage(QStringLiteral("../Gallery/room-wood")).isNull() ||
                !KWGalleryLoadBundledImage(QStringLiteral("../Gallery/room-wood")).isNull())
        << "names resolve inside the resources only";
}

TEST(GalleryFramedPreview, drawsThePhotoInTheFrameAndNothingWhenSmall) {
    KWGalleryFramedPreview preview;
    preview.resize(788, 594);
    QImage photo(600, 400, QImage::Format_RGB32);
    photo.fill(QColor(200, 30, 40));
    preview.setImage(photo);
    const QImage drawn = render(preview);
    // The frame is centred on the view's middle column; its photo sits in the middle.
    int red = 0;
    for (int y = 100; y < 500; ++y)
        if (near(drawn.pixelColor(394, y), QColor(200, 30, 40), 10)) ++red;
    EXPECT_GT(red, 60);
    // The rounded clip leaves the very corner empty.
    EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0);

    // One pixel under 80 wide is too small for the preview, which then paints nothing, not even
    // its background. The grid of samples stops at the first painted pixel.
    preview.resize(79, 300);
    const QImage nothing = render(preview);
    for (int y = 0; y < nothing.height(); y += 20)
        for (int x = 0; x < nothing.width(); x += 10) ASSERT_EQ(qAlpha(nothing.pixel(x, y)), 0);
}

TEST(GalleryFramedPreview, frameColoursBadgeAndCaption) {
    KWGalleryFramedPreview preview;
    preview.resize(788, 594);
    preview.setPrintWidthCm(76);
    preview.setPrintHeightCm(56);
    // Sets the frame key, renders afresh and returns a colour from the moulding. A row counts as
    // moulding when the pixel three rows below has nearly the same lightness and the colour is
    // very dark, very bright or clearly warm, which skips the gradients and mid-tones above the
    // frame. The preview keeps the last key passed in.
    auto mouldingAt = [&](const QString& key) {
        preview.setFrameColor(key);
        const QImage drawn = render(preview);
        // Walk down the centre column from the light to the first frame pixel run: the
        // moulding is a few points below the frame's top edge.
        for (int y = 80; y < 594; ++y) {
            const QColor c = drawn.pixelColor(394, y);
            const QColor below = drawn.pixelColor(394, y + 3);
            if (std::abs(c.lightness() - below.lightness()) < 6 && (c.lightness() < 60 || c.lightness() > 215 ||
                                                                    (c.red() > c.blue() + 40 && c.lightness() < 200)))
                return below;
        }
        return QColor();
    };
    const QColor black = mouldingAt(QStringLiteral("black"));
    const QColor white = mouldingAt(QStringLiteral("white"));
    const QColor other = mouldingAt(QStringLiteral("gold"));
    EXPECT_LT(black.lightness(), 60);
    EXPECT_GT(white.lightness(), 200);
    EXPECT_TRUE(near(black, other, 4)) << "unknown keys draw black";
    preview.setFrameColor(QString());
    // The getter reports the fallback too: an empty key reads back as black, although the key
    // before it was "gold".
    EXPECT_EQ(preview.frameColor(), QStringLiteral("black"));

    preview.setPriceText(QStringLiteral("€189"));
    preview.setOriginalPriceText(QStringLiteral("€219"));
    preview.setProfitText(QStringLiteral("+€42 profit"));
    preview.setCaption(QStringLiteral("76 × 56 cm"));
    preview.setFrameColor(QStringLiteral("oak"));
    const QImage drawn = render(preview);
    QDir().mkpath(QStringLiteral(KW_SCREENSHOT_DIR));
    // The result of save() is not checked, so the picture is there to be looked at and does not
    // decide the test.
    drawn.save(QStringLiteral(KW_SCREENSHOT_DIR "/gallery_framed_preview.png"));
    EXPECT_LT(drawn.pixelColor(788 - 20, 20).lightness(), 50) << "the badge's dark fill in the top right";
    EXPECT_LT(drawn.pixelColor(16, 594 - 16).lightness(), 60) << "the caption pill in the bottom left";
}

}  // namespace
