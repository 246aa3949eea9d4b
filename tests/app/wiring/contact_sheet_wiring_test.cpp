// The contact sheet and the chat preview through the real controller: twelve camera
// photos become a sheet on the clipboard and "Contact Sheet.pdf" (which pdftoppm renders),
// one photo becomes a 1600 px preview on the clipboard; too many photos and an unreadable
// one end in their notices.

#include "export/widgets/KWContactSheetAlert.h"
#include "tests/app/wiring/controller_fixture.h"

#include "app/KWController.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"
#include "tests/support/temp_folder.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// In milliseconds, and only an upper limit: each wait ends as soon as its condition holds, so the
// full minute is spent only when something fails.
constexpr int kWait = 60'000;
// The folder may be absent on a machine without the camera fixtures; twelvePhotos() then returns
// an empty list and the tests skip themselves.
const std::string kPhotos = std::string(KW_FIXTURES_DIR) + "/camera/mde/jpg";

// Adds the waits for the two kinds of sheet these tests meet, the alert and the file panel. Both
// helpers can return null after a timeout, so callers assert the pointer before using it.
class ContactSheetWiringTest : public wiring::ControllerWiringTest {
protected:

    /// The first twelve camera JPEGs, in name order; empty when the fixtures are absent.
    static std::vector<std::string> twelvePhotos() {
        std::vector<std::string> paths;
        // With an error code, a missing folder gives an empty iteration instead of an exception.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(kPhotos, error))
            if (entry.path().extension() == ".jpg" && entry.file_size() > 20'000) paths.push_back(entry.path());
        // Directory iteration has no defined order, so the paths are sorted before the cut;
        // otherwise the twelve photos could differ between machines.
        std::sort(paths.begin(), paths.end());
        if (paths.size() > 12) paths.resize(12);
        // All or nothing: fifteen files give the first twelve, eleven give an empty list. The
        // sizes expected below depend on exactly twelve photos.
        return paths.size() == 12 ? paths : std::vector<std::string>{};
    }

    KWContactSheetAlert* waitForAlert() {
        // EXPECT instead of ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns one.
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller_->printing().contactSheetAlert() != nullptr; }, kWait));
        KWContactSheetAlert* alert = controller_->printing().contactSheetAlert();
        if (alert != nullptr) EXPECT_EQ(KWAttachedSheet(controller_->window()), alert);
        return alert;
    }

    /// The logo or save panel once it is the main window's sheet.
    QFileDialog* waitForFileDialog() {
        QFileDialog* panel = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // The cast gives null for a sheet of another type, so an alert still attached to
                // the window does not end the wait.
                panel = qobject_cast<QFileDialog*>(KWAttachedSheet(controller_->window()));
                return panel != nullptr;
            },
            kWait));
        return panel;
    }

    QByteArray clipboardPNG() const {
        // Without a PNG on the clipboard the result is an empty array, which decodes to a null
        // image and fails the size checks of the callers.
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data != nullptr ? data->data("image/png") : QByteArray();
    }

};

TEST_F(ContactSheetWiringTest, twelvePhotosBecomeAClipboardImageAndAPdf) {
    const std::vector<std::string> photos = twelvePhotos();
    if (photos.empty()) GTEST_SKIP() << "camera fixtures not found at " << kPhotos;
    const QString shots = QStringLiteral(KW_SCREENSHOT_DIR);
    QDir().mkpath(shots);

    controller_->printing().makeContactSheet(photos);
    KWContactSheetAlert* alert = waitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->columnsButton()->displayedTitle(), "4 columns");
    EXPECT_EQ(alert->studioField()->placeholderText(), "Studio name (optional)");
    alert->studioField()->setText("Studio North");
    EXPECT_TRUE(alert->grab().save(shots + "/contact-sheet-alert.png"));
    // An image left from earlier must not pass for the new sheet.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(alert->copyButton(), Qt::LeftButton);
    // The click is handled before mouseClick() returns, so the progress notice is already up. The
    // sheet itself is finished later, under the event loop.
    EXPECT_EQ(controller_->notice(), QString::fromUtf8("Preparing contact sheet\u2026"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->notice() == "Contact sheet copied"; }, kWait))
        << controller_->notice().toStdString();
    const QImage copied = QImage::fromData(clipboardPNG(), "PNG");
    // Twelve photos in 4 columns make 3 rows of 336 pixels under a header of 80: 80 + 1008 = 1088.
    EXPECT_EQ(copied.size(), QSize(1600, 80 + 3 * 336));
    EXPECT_TRUE(copied.hasAlphaChannel());
    EXPECT_TRUE(copied.save(shots + "/contact-sheet.png"));

    // The same photos in 3 columns, saved as a PDF.
    controller_->printing().makeContactSheet(photos);
    // Each request brings up an alert of its own, so the pointer from the first round must not be
    // used any further.
    alert = waitForAlert();
    ASSERT_NE(alert, nullptr);
    // The first item stands for 3 columns, which puts the twelve photos in 4 rows.
    alert->columnsButton()->selectItem(0);
    QTest::mouseClick(alert->saveButton(), Qt::LeftButton);
    QFileDialog* panel = waitForFileDialog();
    ASSERT_NE(panel, nullptr);
    // value(0) gives an empty string when nothing is selected, so the check fails instead of
    // reading past the list.
    EXPECT_TRUE(panel->selectedFiles().value(0).endsWith("/Contact Sheet.pdf"));
    const QString pdf = QString::fromStdString(root_ + "/Contact Sheet.pdf");
    panel->selectFile(pdf);
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(pdf.toStdString()); }, kWait));
    // By now the PDF is known to exist; only the check of its rendered page depends on the tool.
    if (QStandardPaths::findExecutable("pdftoppm").isEmpty()) GTEST_SKIP() << "pdftoppm is not installed";
    QProcess render;
    // A point is 1/72 inch, so 36 dots per inch halves the page: 1200 becomes 600 and 1360 becomes
    // 680. With -singlefile the output is named page.png, without a page number.
    render.start("pdftoppm", {"-png", "-r", "36", "-singlefile", pdf, QString::fromStdString(root_ + "/page")});
    ASSERT_TRUE(render.waitForFinished(kWait));
    EXPECT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
    const QImage page(QString::fromStdString(root_ + "/page.png"));
    // 1200 x 1360 points at half size.
    EXPECT_EQ(page.size(), QSize(600, 680));
    EXPECT_TRUE(page.save(shots + "/contact-sheet-pdf.png"));
}

TEST_F(ContactSheetWiringTest, chatPreviewIsAtMost1600PixelsAndFailuresAreNoticed) {
    const std::vector<std::string> photos = twelvePhotos();
    if (photos.empty()) GTEST_SKIP() << "camera fixtures not found at " << kPhotos;
    QGuiApplication::clipboard()->clear();
    controller_->printing().copyChatPreview({photos[0], photos[1]});
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->notice() == "Preview copied"; }, kWait))
        << controller_->notice().toStdString();
    const QImage preview = QImage::fromData(clipboardPNG(), "PNG");
    QImage original(QString::fromStdString(photos[0]));
    ASSERT_FALSE(original.isNull());
    const int longEdge = std::max(original.width(), original.height());
    // A photo is reduced but not enlarged: a long edge of 6000 gives 1600, one of 1200 stays 1200.
    // Comparing long edges also keeps the check independent of whether the photo is upright or on
    // its side.
    EXPECT_EQ(std::max(preview.width(), preview.height()), std::min(longEdge, 1600));
    EXPECT_TRUE(preview.save(QStringLiteral(KW_SCREENSHOT_DIR) + "/chat-preview.png"));

    // Too many photos: refused before any alert.
    controller_->printing().makeContactSheet(std::vector<std::string>(61, photos[0]));
    EXPECT_EQ(controller_->notice(), QString::fromUtf8("Select 1\u201360 photos per sheet."));
    EXPECT_EQ(KWAttachedSheet(controller_->window()), nullptr);

    // One unreadable photo abandons the sheet.
    const std::string broken = root_ + "/broken.jpg";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the sheet is requested.
    std::ofstream(broken) << "no image";
    // The alert still appears for an unreadable photo; the failure shows only once the sheet is
    // being built.
    controller_->printing().makeContactSheet({photos[0], broken});
    KWContactSheetAlert* alert = waitForAlert();
    ASSERT_NE(alert, nullptr);
    QTest::mouseClick(alert->copyButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return controller_->notice() == "Cannot build sheet. Check that all previews are available."; }, kWait))
        << controller_->notice().toStdString();

    controller_->printing().copyChatPreview({broken});
    // The wording of this failure is left open, so the wait is for the rendering to end and not
    // for a certain notice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller_->printing().contactSheetRendering(); }, kWait));
    EXPECT_FALSE(controller_->notice().isEmpty());
    EXPECT_NE(controller_->notice(), "Preview copied");
}

TEST_F(ContactSheetWiringTest, aChosenLogoIsDrawnInTheHeaderAndAnUnreadableOneIsRefused) {
    const std::vector<std::string> photos = twelvePhotos();
    if (photos.empty()) GTEST_SKIP() << "camera fixtures not found at " << kPhotos;
    // Four times as wide as high, like the 160 x 40 area it is drawn in, so it fills that area
    // completely at a fifth of its size.
    QImage logo(800, 200, QImage::Format_RGB32);
    logo.fill(QColor(0, 0, 255));
    const QString logoPath = QString::fromStdString(root_ + "/logo.png");
    ASSERT_TRUE(logo.save(logoPath));
    const QString brokenLogo = QString::fromStdString(root_ + "/broken.png");
    std::ofstream(brokenLogo.toStdString()) << "not a png";

    // The unreadable logo goes first, so the second round also shows that a refusal does not stand
    // in the way of the next sheet.
    for (const QString& chosen : {brokenLogo, logoPath}) {
        controller_->printing().makeContactSheet({photos[0], photos[1], photos[2]});
        KWContactSheetAlert* alert = waitForAlert();
        ASSERT_NE(alert, nullptr);
        alert->logoToggle()->click();
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(alert->copyButton(), Qt::LeftButton);
        // The logo is asked for only after Copy is clicked; the toggle alone just marks that one
        // is wanted.
        QFileDialog* panel = waitForFileDialog();
        ASSERT_NE(panel, nullptr);
        // Typed into the name field, as a user would.
        auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(chosen);
        static_cast<QDialog*>(panel)->accept();
        if (chosen == brokenLogo) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->notice() == "Cannot read logo."; }, kWait))
                << controller_->notice().toStdString();
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->notice() == "Contact sheet copied"; }, kWait))
            << controller_->notice().toStdString();
        const QImage sheet = QImage::fromData(clipboardPNG(), "PNG");
        // Three photos fit in one row of the 4 columns offered by default: 80 + 336 = 416.
        EXPECT_EQ(sheet.size(), QSize(1600, 80 + 336));
        // 160 x 40 at (16, 32) from the top left.
        EXPECT_EQ(sheet.pixelColor(20, 36), QColor(0, 0, 255));
        EXPECT_EQ(sheet.pixelColor(172, 70), QColor(0, 0, 255));
        EXPECT_EQ(sheet.pixelColor(180, 36), QColor(Qt::white));
    }
}

}  // namespace
