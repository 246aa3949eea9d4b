// File > Print… through the real controller and photo view: the shown photo goes through
// the preparation sheet and the print dialog into a PDF file; a PDF that cannot be written
// ends in the alert.

#include "tests/app/wiring/controller_fixture.h"

#include "app/KWController.h"
#include "app/KWMenuBar.h"
#include "export/KWPhotoPrinting.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/kit/KWSheets.h"
#include "tests/platform/imaging/dng_writer.h"
#include "viewer/KWPhotoNavigator.h"
#include "viewer/widgets/KWView.h"
#include "tests/support/temp_folder.h"

#include <QAbstractButton>
#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

// Drives the controller's printing with photos written under root_, from opening a photo to the
// finished or refused job. A job starts from the menu item, for the photo shown, or from
// printPaths(), for a list, and its dialog is found as the sheet attached to the main window.
// photoPrinting() is the shared sign of progress: it is set while a job lives and null once the
// job has ended. Most steps finish through the event loop, so the tests wait with qWaitFor before
// they check a result.
class PrintWiringTest : public wiring::ControllerWiringTest {
protected:
    void connect(KWController& controller) override { controller.connectPrinting(); }

    /// A 60 × 90 portrait photo shown in the viewer.
    std::string showPhoto() {
        // QImage::save() does not create folders, so the folder must exist first.
        fs::create_directories(root_ + "/shoot");
        const std::string path = root_ + "/shoot/portrait.png";
        QImage image(60, 90, QImage::Format_RGB32);
        image.fill(QColor(40, 90, 160));
        EXPECT_TRUE(image.save(QString::fromStdString(path)));
        // EXPECT and not ASSERT here, since gtest's ASSERT macros need a function that returns
        // void.
        EXPECT_TRUE(show(path));
        return path;
    }

    /// Opens `path` in the viewer and waits until it is drawn.
    bool show(const std::string& path) {
        controller_->openPath(QString::fromStdString(path));
        // qWaitFor runs the event loop, which loading needs. The path alone is not enough: the
        // photo must also be set and loading over, or a print could start from a half-open viewer.
        // A timeout returns false.
        return QTest::qWaitFor(
            [&] {
                return controller_->navigator()->displayedPath() == path && controller_->photoView()->photo() &&
                       !controller_->navigator()->loading();
            },
            20'000);
    }

    // May be null; openPrintDialog() checks that before it uses the item.
    QAction* printItem() { return controller_->menuBar()->actionFor(KWMenuAction::printPhotos); }

    /// Chooses File > Print… and waits for the print dialog on the main window.
    QPrintDialog* openPrintDialog() {
        QAction* item = printItem();
        EXPECT_NE(item, nullptr);
        if (item == nullptr) return nullptr;
        EXPECT_EQ(item->text(), QString::fromUtf8("Print\u2026"));
        // validate() brings the item's enabled state up to date. It must come before trigger(),
        // because a disabled QAction ignores trigger() and the wait below would run out.
        controller_->menuBar()->validate();
        EXPECT_TRUE(item->isEnabled());
        item->trigger();
        QPrintDialog* dialog = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // Another sheet may be attached before the print dialog. The cast gives null for
                // it, so the wait goes on until the sheet is a QPrintDialog and visible.
                dialog = qobject_cast<QPrintDialog*>(KWAttachedSheet(controller_->window()));
                return dialog != nullptr && dialog->isVisible();
            },
            20'000));
        // Null when no print dialog came in time, so callers assert on it before they go on.
        return dialog;
    }

    /// Points the dialog at a PDF file and prints.
    static void printToFile(QPrintDialog* dialog, const std::string& pdf) {
        // The dialog's own widgets are reached by their object names. A failed ASSERT leaves only
        // this helper, not the test that called it.
        auto* printers = dialog->findChild<QComboBox*>("printers");
        ASSERT_NE(printers, nullptr);
        // The PDF entry is taken as the last one: with two printers the count is 3 and the index
        // 2, with none the count is 1 and the index 0.
        printers->setCurrentIndex(printers->count() - 1);  // "Print to File (PDF)"
        auto* file = dialog->findChild<QLineEdit*>("filename");
        ASSERT_NE(file, nullptr);
        file->setText(QString::fromStdString(pdf));
        dialog->accept();
    }

};

TEST_F(PrintWiringTest, fileMenuPrintPrintsTheShownPhotoToAPdf) {
    const std::string photo = showPhoto();
    QPrintDialog* dialog = openPrintDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(controller_->printing().photoPrinting(), nullptr);
    // The job holds exactly the photo shown, and its title is the file name without the folder.
    EXPECT_EQ(controller_->printing().photoPrinting()->paths(), std::vector<std::string>{photo});
    EXPECT_EQ(controller_->printing().photoPrinting()->jobTitle(), "portrait.png");
    EXPECT_TRUE(controller_->choosing());
    // One job at a time, and quitting waits for it.
    EXPECT_FALSE(controller_->printing().canPrintPhotos());
    // The menu item shows the running job only after validate(), while the view's print button is
    // checked without a call of its own.
    controller_->menuBar()->validate();
    EXPECT_FALSE(printItem()->isEnabled());
    EXPECT_FALSE(controller_->photoView()->printButton()->isEnabled());
    EXPECT_TRUE(controller_->services().printing());
    // The quit is only asked for: the answer is cancel and the reason lands in the notice, so the
    // job goes on.
    EXPECT_EQ(controller_->applicationShouldTerminate(), KWQuitAnswer::cancel);
    EXPECT_EQ(controller_->notice(), "Close the print dialog or cancel printing before quitting.");

    // The PDF gets a folder of its own, apart from the photo's, so that the count of its entries
    // below sees only what printing left there.
    const std::string pdf = root_ + "/out/portrait.pdf";
    fs::create_directories(root_ + "/out");
    printToFile(dialog, pdf);
    // The file is read only after the job has gone, as it may be incomplete before. A null job
    // does not prove success, since a failed one ends the same way with an alert; hence the check
    // for a sheet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->printing().photoPrinting() == nullptr; }, 30'000));
    EXPECT_FALSE(controller_->choosing());
    EXPECT_EQ(KWAttachedSheet(controller_->window()), nullptr);  // no alert
    std::ifstream in(pdf, std::ios::binary);
    // Four zero bytes to start with, so a missing or shorter file cannot compare equal to the PDF
    // signature.
    std::string head(4, '\0');
    in.read(head.data(), 4);
    EXPECT_EQ(head, "%PDF");
    // Only the PDF: the staging folder is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/out"), fs::directory_iterator()), 1);
    EXPECT_TRUE(controller_->printing().canPrintPhotos());
    EXPECT_TRUE(controller_->photoView()->printButton()->isEnabled());
}

TEST_F(PrintWiringTest, theDetailLineDescribesThePageThePreviewShowsAndTheDialogFitsTheScreen) {
    fs::create_directories(root_ + "/shoot");
    std::vector<std::string> photos;
    for (const char* name : {"first.png", "second.png"}) {
        const std::string path = root_ + "/shoot/" + name;
        // photos is still empty in the first round, which gives 60 × 90, and holds one path in the
        // second, which gives 90 × 60: one portrait and one landscape page.
        QImage image(photos.empty() ? 60 : 90, photos.empty() ? 90 : 60, QImage::Format_RGB32);
        image.fill(QColor(40, 90, 160));
        ASSERT_TRUE(image.save(QString::fromStdString(path)));
        photos.push_back(path);
    }
    ASSERT_TRUE(show(photos[0]));
    // Only the first photo is open in the viewer; the job takes both from the list it is given.
    controller_->printing().printPaths(photos);
    QPrintDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            dialog = qobject_cast<QPrintDialog*>(KWAttachedSheet(controller_->window()));
            return dialog != nullptr && dialog->isVisible();
        },
        20'000));
    auto* page = dialog->findChild<KWPrintOptionsView*>();
    ASSERT_NE(page, nullptr);
    // Both pages were drawn for the preview; the line names the first, which it shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->detailLabel()->text().startsWith("Page 1 of 2"); }, 20'000))
        << page->detailLabel()->text().toStdString();
    EXPECT_TRUE(page->detailLabel()->text().contains("first.png"));
    // QPrintPreviewWidget counts pages from 1, so 2 is the last page here.
    page->preview()->setCurrentPage(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->detailLabel()->text().startsWith("Page 2 of 2"); }, 20'000))
        << page->detailLabel()->text().toStdString();
    EXPECT_TRUE(page->detailLabel()->text().contains("second.png"));

    // The height is checked at once, the position later: contains() needs the whole frame, title
    // bar included, inside the available area, and the dialog may still be moved.
    const QRect screen = dialog->screen()->availableGeometry();
    EXPECT_LE(dialog->height(), screen.height()) << "the dialog fits the screen";
    // The dialog is fitted once its pages are laid out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.contains(dialog->frameGeometry()); }, 5'000))
        << dialog->frameGeometry().x() << "," << dialog->frameGeometry().y() << " " << dialog->width() << "x"
        << dialog->height();
    // Cancelling ends the job too; waiting for that keeps it from outliving the test.
    dialog->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->printing().photoPrinting() == nullptr; }, 30'000));
}

TEST_F(PrintWiringTest, aPdfThatCannotBeWrittenEndsInTheAlert) {
    showPhoto();
    QPrintDialog* dialog = openPrintDialog();
    ASSERT_NE(dialog, nullptr);
    // Not even root creates files in /proc.
    printToFile(dialog, "/proc/velmor-print-test.pdf");
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The print dialog may still be the attached sheet at first; the cast skips it until
            // the alert takes its place.
            alert = qobject_cast<QMessageBox*>(KWAttachedSheet(controller_->window()));
            return alert != nullptr;
        },
        30'000));
    EXPECT_EQ(alert->text(), "Could not print photographs");
    EXPECT_TRUE(alert->informativeText().startsWith("Could not prepare PDF output: ")) << alert->informativeText().toStdString();
    // The job is already released while the alert is still open.
    EXPECT_EQ(controller_->printing().photoPrinting(), nullptr);
    EXPECT_FALSE(fs::exists("/proc/velmor-print-test.pdf"));
}

TEST_F(PrintWiringTest, aFullRawDevelopmentInTheViewerPrintsFromFullRaw) {
    fs::create_directories(root_ + "/shoot");
    const std::string dng = root_ + "/shoot/IMG_0001.DNG";
    kw::imaging::test::DngOptions shape;
    // A small JPEG for the DNG to carry as its embedded preview, so the file has something to show
    // besides its RAW data.
    QImage preview(64, 64, QImage::Format_RGB32);
    preview.fill(Qt::gray);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(preview.save(&buffer, "JPG"));
    shape.previewJpeg = jpeg.toStdString();
    shape.previewWidth = shape.previewHeight = 64;
    // writeDng() reports through its string: empty means the file was written.
    ASSERT_EQ(kw::imaging::test::writeDng(dng, shape), "");
    ASSERT_TRUE(show(dng));
    KWMenuItemSpec fullRaw;
    fullRaw.action = KWMenuAction::fullRaw;
    controller_->performMenuItem(fullRaw);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // show() returns as soon as some picture of the file is drawn. Only the kind tells
            // that the full RAW development has replaced it, so printing waits for that text.
            const KWPhotoRef& photo = controller_->photoView()->photo();
            return photo && photo->kind == "Full RAW \u00B7 LibRaw";
        },
        30'000));
    QPrintDialog* dialog = openPrintDialog();
    ASSERT_NE(dialog, nullptr);  // straight to the dialog: the first page decoded from the RAW
    // Nothing in the dialog was touched: the job took the full RAW choice from the viewer.
    EXPECT_TRUE(controller_->printing().photoPrinting()->options().fullRAW());
    dialog->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->printing().photoPrinting() == nullptr; }, 10'000));
    EXPECT_EQ(KWAttachedSheet(controller_->window()), nullptr);
}

TEST_F(PrintWiringTest, aPhotoThatBecameAFolderGivesTheNoticeAndNoSheet) {
    const std::string photo = showPhoto();
    // The file has to go before a folder can take its name. The path then still exists, so a test
    // for existence alone would not notice the change.
    fs::remove(photo);
    fs::create_directory(photo);
    controller_->printing().printPaths({photo});
    // Checked without a wait: the refusal comes before printPaths() returns.
    EXPECT_EQ(controller_->notice(), "A selected photo is unavailable. Refresh the folder and try again.");
    EXPECT_EQ(controller_->printing().photoPrinting(), nullptr);
    EXPECT_EQ(KWAttachedSheet(controller_->window()), nullptr);
}

}  // namespace
