// The contact sheet's geometry, logo and text fitting, its rendering (all or nothing), the
// PDF it saves, and the chat preview's size.

#include "export/KWContactSheet.h"
#include "tests/support/temp_folder.h"

#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class ContactSheetTest : public ::testing::Test {
protected:
    kw_test::TempFolder temp_;

    void SetUp() override {
        root_ = temp_.path();
    }
    // Writes a photo of one flat colour, so that a single pixel is enough to recognise it later.
    // The suffix of the name picks the file format. The save is checked with EXPECT because a
    // fatal assertion cannot be used in a function that returns a value.
    std::string photo(const std::string& name, int width, int height, QColor colour) {
        const std::string path = root_ + "/" + name;
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_TRUE(image.save(QString::fromStdString(path)));
        return path;
    }

    std::string root_;
};

// The width is 400 per column. The height is 336 per row, counting a partly filled row as whole,
// plus 80 with a header or 16 without. Seven photos in 3 columns take 3 rows: 80 + 3 * 336 = 1088
// with the header, 1024 without.
TEST(ContactSheetGeometry, sizeFollowsColumnsRowsAndHeader) {
    struct Case {
        size_t count;
        int columns;
        bool header;
        int width, height;
    };
    const Case cases[] = {
        {7, 3, false, 1200, 16 + 3 * 336}, {7, 3, true, 1200, 1088}, {12, 4, false, 1600, 16 + 3 * 336},
        {1, 6, true, 2400, 80 + 336},      {60, 3, false, 1200, 16 + 20 * 336}, {6, 6, false, 2400, 352},
    };
    for (const Case& c : cases) {
        const auto g = KWContactSheetGeometry::make(c.count, c.columns, c.header);
        EXPECT_EQ(g.width, c.width) << c.count << " in " << c.columns;
        EXPECT_EQ(g.height, c.height) << c.count << " in " << c.columns;
    }
    EXPECT_EQ(KWContactSheetGeometry::make(7, 3, false).height, 1024);
}

TEST(ContactSheetGeometry, logoFitsItsBoxAndLongTextsShrinkToTheirWidth) {
    // The box is 160 x 64 and the proportions are kept: 800 x 200 is limited by the width (scale
    // 0.2, giving 160 x 40), 100 x 400 by the height (scale 0.16, giving 16 x 64). A logo without
    // width gives the default, invalid QSizeF.
    EXPECT_EQ(KWContactSheetLogoSize({800, 200}), QSizeF(160, 40));
    EXPECT_EQ(KWContactSheetLogoSize({100, 400}), QSizeF(16, 64));
    EXPECT_EQ(KWContactSheetLogoSize({0, 10}), QSizeF());
    const QFont font = QGuiApplication::font();
    for (double maximum : {1600.0 - 40, 1600.0 - 380, 380.0}) {
        // The text grows with the room it gets, 31, 24 and 7 repeats for 1560, 1220 and 380, so
        // that it is too wide at size 32 each time.
        const QString longName = QString("Studio ").repeated(int(maximum / 50));
        const double size = KWFittedTextSize(font, longName, 32, maximum);
        EXPECT_LT(size, 32);
        QFont fitted = font;
        fitted.setPointSizeF(size);
        QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
        // 2835 dots per metre are 72 per inch, which makes one point one pixel. At another
        // resolution the measured width could not be compared with the maximum.
        device.setDotsPerMeterX(2835);
        device.setDotsPerMeterY(2835);
        const double width = QFontMetricsF(fitted, &device).horizontalAdvance(longName);
        EXPECT_LE(width, maximum);
        // The lower bound catches a size that fits merely because it is far too small.
        EXPECT_GT(width, maximum * 0.8);
    }
    // A text that already fits keeps exactly the size asked for.
    EXPECT_EQ(KWFittedTextSize(font, "IMG_0001.JPG", 22, 380), 22);
}

TEST(ContactSheetRecipes, thumbnailAndChatRecipes) {
    const KWResizeOptions thumb = KWContactSheetThumbnailRecipe();
    // As wide as a photo lies in its 400 wide cell, with 10 left free on either side.
    EXPECT_EQ(thumb.pixels, 380u);
    EXPECT_FALSE(thumb.copyMetadata);
    EXPECT_TRUE(thumb.thumbnailDecode);
    EXPECT_EQ(thumb.quality, KWResizeOptions::socialMedia().quality);
    const KWResizeOptions chat = KWChatPreviewRecipe();
    EXPECT_EQ(chat.pixels, 1600u);
    EXPECT_FALSE(chat.copyMetadata);
    EXPECT_FALSE(chat.convertRAW);
}

TEST_F(ContactSheetTest, photosLogoAndNamesLandInTheirCells) {
    std::vector<std::string> paths;
    // Four photos in 3 columns start a second row and leave two of its cells empty.
    for (int i = 0; i < 4; ++i) paths.push_back(photo("p" + std::to_string(i) + ".png", 600, 400, QColor(200, 0, 0)));
    KWContactSheetRequest request;
    request.paths = paths;
    request.columns = 3;
    request.logo = QImage(800, 200, QImage::Format_RGB32);
    request.logo.fill(QColor(0, 0, 255));
    auto sheet = KWRenderContactSheet(request);
    ASSERT_TRUE(sheet.ok()) << sheet.error().message;
    EXPECT_EQ(sheet->size(), QSize(1200, 80 + 2 * 336));
    EXPECT_EQ(sheet->format(), QImage::Format_RGBA8888);
    // The logo fills 160 x 40 from (16, 32) down to y 72 (top-left coordinates).
    EXPECT_EQ(sheet->pixelColor(20, 36), QColor(0, 0, 255));
    // Just inside the far corner of the logo, which ends at x 176 and y 72; the next probe, at x
    // 180, is just past its right edge.
    EXPECT_EQ(sheet->pixelColor(170, 68), QColor(0, 0, 255));
    EXPECT_EQ(sheet->pixelColor(180, 36), QColor(Qt::white));
    // Photo 0: 380 x 253 centred on (200, 80 + 138); photo 3 in row 1, column 0.
    EXPECT_EQ(sheet->pixelColor(200, 218), QColor(200, 0, 0));
    // The photo spans x 10 to 390, so x 5 lies in the cell's margin.
    EXPECT_EQ(sheet->pixelColor(5, 218), QColor(Qt::white));
    EXPECT_EQ(sheet->pixelColor(200, 80 + 336 + 138), QColor(200, 0, 0));
    // The empty cells of row 1 stay white.
    EXPECT_EQ(sheet->pixelColor(1000, 80 + 336 + 138), QColor(Qt::white));
    // A file name is drawn in black near y = top + 314.
    bool ink = false;
    // Where the strokes fall depends on the font, so a small area is searched until one dark pixel
    // turns up. It starts at y 380, below the photo's end near 345, and the photo's red of 200
    // would not pass as ink anyway.
    for (int x = 150; x < 250 && !ink; ++x)
        for (int y = 80 + 300; y < 80 + 318 && !ink; ++y) ink = sheet->pixelColor(x, y).red() < 100;
    EXPECT_TRUE(ink);
}

TEST_F(ContactSheetTest, oneUnreadablePhotoAbandonsTheSheet) {
    KWContactSheetRequest request;
    // The first photo is readable, so the failure shows that one missing file is enough to give up
    // the whole sheet.
    request.paths = {photo("a.png", 50, 50, Qt::green), root_ + "/missing.jpg"};
    std::ofstream(root_ + "/broken.jpg") << "not a jpeg";
    auto sheet = KWRenderContactSheet(request);
    ASSERT_FALSE(sheet.ok());
    EXPECT_EQ(sheet.error().message, "Cannot build sheet. Check that all previews are available.");
    // This file exists but does not decode, a different failure from the missing one above.
    request.paths = {root_ + "/broken.jpg"};
    EXPECT_FALSE(KWRenderContactSheet(request).ok());
    // An empty request is refused with a message of its own.
    request.paths.clear();
    EXPECT_EQ(KWRenderContactSheet(request).error().message, "Cannot create sheet.");
}

TEST_F(ContactSheetTest, pdfIsOnePageOfTheSheetsSizeAndPreviewIsAtMost1600) {
    KWContactSheetRequest request;
    request.paths = {photo("a.png", 300, 200, Qt::red)};
    // The name alone, without a logo, brings the header: the page below is 80 + 336 = 416 high.
    // Its width of 1600 comes from the 4 columns a request has by default.
    request.studioName = "Studio North";
    auto sheet = KWRenderContactSheet(request);
    ASSERT_TRUE(sheet.ok());
    const QString pdf = QString::fromStdString(root_ + "/Contact Sheet.pdf");
    ASSERT_TRUE(KWWriteContactSheetPDF(*sheet, pdf).ok());
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5).startsWith("%PDF-"));
    // pdfinfo may not be installed; the page count and size are then left unchecked, while the
    // checks around this block still run.
    if (!QStandardPaths::findExecutable("pdfinfo").isEmpty()) {
        QProcess info;
        info.start("pdfinfo", {pdf});
        info.waitForFinished(20000);
        const QString out = QString::fromUtf8(info.readAllStandardOutput());
        EXPECT_TRUE(out.contains(QRegularExpression("Pages:\\s+1\\n"))) << out.toStdString();
        EXPECT_TRUE(out.contains("1600 x 416 pts")) << out.toStdString();
    }
    // A missing parent folder is reported as an error, not created.
    EXPECT_FALSE(KWWriteContactSheetPDF(*sheet, QString::fromStdString(root_ + "/no/such/folder/x.pdf")).ok());

    auto big = KWRenderChatPreview(photo("big.png", 3200, 1000, Qt::blue));
    ASSERT_TRUE(big.ok());
    // The preview arrives as encoded PNG data and is decoded again to measure it. 3200 x 1000 is
    // halved to bring the long edge to 1600.
    EXPECT_EQ(QImage::fromData(*big, "PNG").size(), QSize(1600, 500));
    auto small = KWRenderChatPreview(photo("small.png", 320, 200, Qt::blue));
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(QImage::fromData(*small, "PNG").size(), QSize(320, 200));  // never enlarged
    EXPECT_FALSE(KWRenderChatPreview(root_ + "/missing.png").ok());
}

}  // namespace
