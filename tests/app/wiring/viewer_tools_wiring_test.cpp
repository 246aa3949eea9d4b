// End to end: the viewer tools through the real controller, browser and sheets, offscreen:
// the card import with a stop and a resumed run, the compare view on four photos, the
// selection by pasted file names and by a client's gallery link against the local gallery
// service, related photos, the session panel and the Photo Info sheet.

#include "tests/app/wiring/browser_wiring_fixture.h"

#include "fileops/widgets/KWCardImport.h"
#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "tests/gallery/service/gallery_env.h"
#include "tests/gallery/service/local_gallery_service.h"
#include "app/KWMenuBar.h"
#include "core/kw.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"
#include "viewer/tools/KWCompareView.h"
#include "viewer/widgets/KWInspector.h"
#include "viewer/widgets/KWPhotoInfoPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

using wiring::kWait;
namespace fs = std::filesystem;

// Drives the viewer tools as a user would: start() opens a folder and shows the window, a tool or
// menu item is called, and waitForSheet() picks up the dialog it attaches to that window. The
// static helpers then read labels and press buttons by their visible text, so a changed label
// breaks a lookup as well as an expectation. Helpers that use ASSERT return only from themselves,
// so the calling test carries on after the failure is recorded.
class ViewerToolsWiringTest : public wiring::BrowserWiringTest {
protected:
    // The order matters. The observer goes first because its lambda refers to locals of a test
    // that has ended, then the queues drain, and only then are compare windows deleted and the
    // base fixture taken down, so no queued work runs against widgets that are gone.
    void TearDown() override {
        KWSetCardStampObserver(nullptr);
        settle();
        // topLevelWidgets() returns a list by value, so deleting a window does not disturb the
        // list being walked. This catches compare views that a test left open, for example after a
        // failed assertion.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->findChild<KWCompareView*>() != nullptr) delete widget;
        wiring::BrowserWiringTest::TearDown();
    }

    // Waits until the two background queues that are polled here report no operations. Work on any
    // other queue is not covered. A timeout is recorded as a failure but does not stop the caller.
    void settle() {
        using kw::QualityOfService;
        EXPECT_TRUE(QTest::qWaitFor(
            [] {
                for (QualityOfService qos : {QualityOfService::userInitiated, QualityOfService::utility})
                    if (kw::global_queue(qos).operationCount() != 0) return false;
                return true;
            },
            kWait));
        // An operation may have posted its result to the GUI thread just before its queue became
        // empty. One more round of events delivers it before the caller looks at the state.
        QCoreApplication::processEvents();
    }

    // Opens the folder, connects the tools, shows the window and waits until the grid holds
    // `count` items. The count must include each extra image a test has put in the folder, or the
    // wait runs into its timeout.
    void start(const std::string& folder, std::size_t count) {
        launch(folder);
        controller_->connectViewerTools();
        controller_->window()->show();
        ASSERT_TRUE(waitForGrid(count));
    }

    // Polls the sheet attached to the controller's window until it has the wanted type and its
    // object name or window title equals `name`. An empty name accepts the first sheet of that
    // type. Sheets reusing a title can't be told apart, so a test must see the old one gone before
    // it waits for the next.
    template <class Sheet = QDialog>
    Sheet* waitForSheet(const QString& name = {}) {
        Sheet* sheet = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                sheet = qobject_cast<Sheet*>(KWAttachedSheet(controller_->window()));
                return sheet != nullptr && (name.isEmpty() || sheet->objectName() == name || sheet->windowTitle() == name);
            },
            kWait);
        return sheet;
    }

    // Finds a button at any depth by its exact text, including an ellipsis character, and returns
    // nullptr when there is none.
    static KWButton* button(QWidget* sheet, const QString& title) {
        for (auto* found : sheet->findChildren<KWButton*>())
            if (found->text() == title) return found;
        return nullptr;
    }

    // push_front reverses the order in which findChildren meets the buttons. A sheet whose buttons
    // are found as Cancel, Name by capture time, Keep names is therefore reported as Keep names,
    // Name by capture time, Cancel, which is the order the expectations use.
    static QStringList buttonTitles(QWidget* sheet) {
        QStringList titles;
        for (auto* found : sheet->findChildren<KWButton*>()) titles.push_front(found->text());
        return titles;
    }

    // Reads the second label that is a direct child of the sheet, the first being the heading.
    // Labels nested inside other widgets are left out so that they can't shift the index. With
    // fewer than two labels the result is empty.
    static QString informative(QWidget* sheet) {
        const QList<QLabel*> labels = sheet->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        return labels.size() >= 2 ? labels[1]->text() : QString();
    }

    // Pending events are handled first so that late layout and text changes are in the picture. A
    // picture that can't be saved is a recorded failure, but the test goes on.
    void shoot(QWidget* widget, const QString& name) {
        const QString shots = QStringLiteral(KW_SCREENSHOT_DIR);
        QDir().mkpath(shots);
        QCoreApplication::processEvents();
        EXPECT_TRUE(widget->grab().save(shots + "/" + name + ".png"));
    }

    // Chooses `folder` in the Qt folder chooser that is the window's sheet.
    void chooseFolder(const QString& name, const std::string& folder) {
        auto* chooser = waitForSheet<QFileDialog>(name);
        ASSERT_NE(chooser, nullptr) << name.toStdString();
        // Opened on the folder with nothing selected in it, the chooser answers the folder.
        chooser->setDirectory(QString::fromStdString(folder));
        // Checks what the chooser would answer before it is accepted, so a wrong folder fails here
        // and not later in the import.
        ASSERT_EQ(chooser->selectedFiles(), QStringList{QString::fromStdString(folder)});
        // QFileDialog declares accept() as protected while QDialog has it public. The call through
        // the base class compiles and, being virtual, still runs the file dialog's own version.
        static_cast<QDialog*>(chooser)->accept();
    }

    // The compare view once its panel shows.
    static KWCompareView* waitForCompareView() {
        KWCompareView* view = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                // The view sits inside its own top-level panel, not in a sheet of the window, so
                // all top-level widgets are searched. isVisible() is true only once the parents
                // are shown too, which keeps a view still being built from being returned.
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (auto* found = widget->findChild<KWCompareView*>(); found && found->isVisible()) view = found;
                return view != nullptr;
            },
            kWait);
        return view;
    }

    // Binary mode keeps the byte count exact on each platform. The temporary stream is closed at
    // the end of the statement, so the file is complete when the function returns.
    static void writeBytes(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // A memory card: DCIM/100TEST with `groups` shots of a JPEG, a RAW and an XMP sidecar.
    std::string makeCard(int groups) {
        const std::string card = root_ + "/card";
        const std::string dcim = card + "/DCIM/100TEST";
        fs::create_directories(dcim);
        // Size, colour, RAW length and sidecar text all depend on i, so no two files on the card
        // have the same content. Shot 1 gets a 41 x 30 JPEG, 2001 bytes of 'b' and a sidecar
        // holding "1". The hue i * 40 must stay below 360, which allows at most 8 groups.
        for (int i = 1; i <= groups; ++i) {
            char stem[16];
            std::snprintf(stem, sizeof stem, "IMG_%04d", i);
            QImage image(QSize(40 + i, 30), QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i * 40, 200, 200));
            EXPECT_TRUE(image.save(QString::fromStdString(dcim + "/" + stem + ".JPG"), "JPEG"));
            writeBytes(dcim + "/" + stem + ".CR2", std::string(2000 + i, char('a' + i)));
            writeBytes(dcim + "/" + stem + ".xmp", "<x:xmpmeta>" + std::to_string(i) + "</x:xmpmeta>");
        }
        return card;
    }

    // Counts regular files directly in the folder and does not enter subfolders. With the error
    // code passed in, a folder that doesn't exist gives 0 instead of an exception.
    static std::size_t filesIn(const std::string& folder) {
        std::size_t count = 0;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder, ignored))
            if (entry.is_regular_file()) ++count;
        return count;
    }

    // The card import through its sheets, up to the progress sheet.
    void beginImport(const std::string& card, const std::string& session) {
        QAction* item = controller_->menuBar()->actionFor(KWMenuAction::importCards);
        ASSERT_NE(item, nullptr);
        // The item is triggered without its menu being opened, so validation is run by hand before
        // the enabled state is read.
        controller_->menuBar()->validate();
        ASSERT_TRUE(item->isEnabled());
        item->trigger();
        // The card is asked for first and the session folder second. Both choosers are sheets of
        // the same window, and waiting by object name keeps the second call from taking the first
        // chooser.
        chooseFolder(QStringLiteral("KWCardChooser"), card);
        chooseFolder(QStringLiteral("KWSessionChooser"), session);
        QDialog* mode = waitForSheet(QStringLiteral("Import cards"));
        ASSERT_NE(mode, nullptr);
        // The single chosen card is the "1 folder" of the text, and the target is the Originals
        // folder inside the session, not the session folder itself.
        EXPECT_EQ(informative(mode).toStdString(), "Copy photos and XMP/ACR from 1 folder into " + session +
                                                       "/Originals. Existing files stay in place.");
        EXPECT_EQ(buttonTitles(mode), (QStringList{"Keep names", "Name by capture time", "Cancel"}));
        shoot(mode, "viewer-tools-card-mode");
        QTest::mouseClick(button(mode, QStringLiteral("Name by capture time")), Qt::LeftButton);
    }

    // Waits for the report, closes it and returns its text. The result is empty when no report
    // comes, so the caller's comparison fails instead of a null pointer being used.
    std::string finishImport() {
        QDialog* report = waitForSheet(QStringLiteral("KWCardReport"));
        if (report == nullptr) return {};
        const std::string text = informative(report).toStdString();
        EXPECT_EQ(buttonTitles(report), (QStringList{"Close", "Open Originals"}));
        shoot(report, "viewer-tools-card-report");
        QTest::mouseClick(button(report, QStringLiteral("Close")), Qt::LeftButton);
        // The window must be free of the report before the helper returns, because the caller may
        // start another import at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) == nullptr; }, kWait));
        return text;
    }
};

// The card holds 6 shots of 3 files, 18 in all. The first run is held inside shot 3, told to stop
// and then let go, which leaves 9 files. The second run copies the other 9 and skips the 9 that
// are already there.
TEST_F(ViewerToolsWiringTest, aCardImportStoppedHalfWayCopiesTheRestWhenRunAgain) {
    makeFolder("session", 1);
    const std::string session = root_ + "/session";
    const std::string card = makeCard(6);
    start(session, 1);

    // The import stands still on the third shot until the stop has been asked for.
    std::atomic<bool> held{false}, release{false};
    // The observer blocks the import while the test goes on handling GUI events, so the two flags
    // are atomic. They are captured by reference and must outlive each call of the observer.
    KWSetCardStampObserver([&held, &release](const std::string& path) {
        if (path.find("IMG_0003") == std::string::npos) return;
        held = true;
        // The deadline ends the hold even if `release` is never set, so a test that fails early
        // does not leave the import blocked for good.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!release && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    beginImport(card, session);
    QDialog* progress = waitForSheet(QStringLiteral("KWCardProgress"));
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.load(); }, kWait));
    KWButton* closeButton = button(progress, QStringLiteral("Close"));
    ASSERT_NE(closeButton, nullptr);
    // While the import runs, Close is disabled and stopping is the button that can be used.
    EXPECT_FALSE(closeButton->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return progress->findChildren<QLabel*>().front()->text().startsWith(QString::fromUtf8("Importing card \u00B7 ")); },
        kWait));
    // The text starts with a line break because its first line is still empty at this point. The
    // line naming the card comes second.
    EXPECT_EQ(informative(progress).toStdString(), "\nCopying " + card + "\u2026");
    shoot(progress, "viewer-tools-card-progress");
    KWButton* stop = button(progress, QStringLiteral("Stop after current group"));
    ASSERT_NE(stop, nullptr);
    QTest::mouseClick(stop, Qt::LeftButton);
    // mouseClick delivers the event before it returns, so the button must already be disabled
    // here, without waiting for the poll.
    EXPECT_FALSE(stop->isEnabled());
    // The next tick of the poll shows the stop.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return progress->findChildren<QLabel*>().front()->text() == QString::fromUtf8("Stopping\u2026"); }, kWait));
    // Released only after the stop has shown in the heading. If it came earlier, the import could
    // move on to shot 4 and the count of 9 below would depend on timing.
    release = true;

    const std::string first = finishImport();
    EXPECT_EQ(first, card + "\nIncomplete \u00B7 Stopped. Completed files retained. Repeat import to resume.\n"
                            "Stopped. Remaining cards not imported.\n\nUse Batch Rename to align cameras.");
    // The shot under way when the stop came was finished: three shots of three files.
    const std::string originals = session + "/Originals";
    // Shots 1 to 3 make 3 x 3 = 9 files. A stop that cut shot 3 short would leave fewer, and one
    // that came too late would leave 12 or more.
    EXPECT_EQ(filesIn(originals), 9u);

    KWSetCardStampObserver(nullptr);
    beginImport(card, session);
    const std::string second = finishImport();
    // rfind with position 0 tests only whether the text starts with this prefix. What follows the
    // last separator is not compared here.
    EXPECT_EQ(second.rfind(card + "\n9 copied \u00B7 9 identical files skipped \u00B7 ", 0), 0u) << second;
    EXPECT_NE(second.find("\n\nUse Batch Rename to align cameras."), std::string::npos);
    // 9 retained and 9 new files make 18. Had the retained files been copied again under other
    // names, there would be more.
    EXPECT_EQ(filesIn(originals), 18u);
}

TEST_F(ViewerToolsWiringTest, theCompareViewShowsFourPhotosAndZoomsThemLinked) {
    const auto photos = makeFolder("shoot", 6);
    start(root_ + "/shoot", photos.size());
    // The first list fills slots 0 to 3 and the second is the pool for the arrow keys. With six
    // photos in the pool, photos 4 and 5 are left to be brought in.
    controller_->viewerTools().compareFiles({photos[0], photos[1], photos[2], photos[3]}, photos);
    KWCompareView* view = waitForCompareView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->photos().size(), 4u);
    EXPECT_EQ(view->panel()->windowTitle(),
              QString::fromUtf8("Compare \u00B7 \u2190 \u2192 change right photo \u00B7 Click to center \u00B7 P / U \u00B7 0\u20135"));
    EXPECT_TRUE(view->panel()->isModal());
    // A 2 x 2 grid: slot 2 below slot 0, slot 1 beside it.
    EXPECT_EQ(view->cell(0).x, view->cell(2).x);
    // Slot 0 is the upper one yet has the larger y, so cell rectangles count y upwards from the
    // bottom of the view.
    EXPECT_GT(view->cell(0).y, view->cell(2).y);
    EXPECT_GT(view->cell(1).x, view->cell(0).x);

    // A click at three quarters of slot 0's image centres that point in every slot at 2x.
    const auto image = view->imageRect(0);
    // Mouse positions count y downwards, so the upward y is subtracted from the view's height. The
    // point lies 0.75 of the way across the image and 0.25 of the way up from its bottom edge,
    // which are the values expected from positions() below.
    const QPoint at(int(image.x + image.width * 0.75), int(view->height() - (image.y + image.height * 0.25)));
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(view->zoom()->currentText(), QString::fromUtf8("2\u00D7"));
    for (const QPointF& position : view->positions()) {
        // The click falls on a whole pixel, so the fractions can only be matched within a
        // tolerance.
        EXPECT_NEAR(position.x(), 0.75, 0.02);
        EXPECT_NEAR(position.y(), 0.25, 0.03);
    }
    const auto zoomed = view->imageRect(3);
    const auto cell = view->cell(3);
    // The chosen point of the zoomed image must lie on the cell's centre line. For example, an
    // image 400 wide starting at x = 0 has its 0.75 point at 300, so the cell's middle must be at
    // 300 too.
    EXPECT_NEAR(zoomed.x + view->positions()[3].x() * zoomed.width, cell.x + cell.width / 2, 0.01);
    shoot(view->panel(), "viewer-tools-compare");

    // Unlinked: only the clicked slot moves; the zoom stays common.
    view->link()->setChecked(false);
    // 30 points left of and above the point now at the centre of slot 1's image area.
    const auto second = view->cell(1);
    // The lowest 32 points of a cell are not part of the image area. For a cell at y = 0 with
    // height 232, the image area's centre is 32 + 100 = 132, and the click goes 30 higher, to 162,
    // before the result is turned into a downward mouse position.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier,
                      QPoint(int(second.x + second.width / 2 - 30),
                             int(view->height() - (second.y + 32 + (second.height - 32) / 2 + 30))));
    EXPECT_NEAR(view->positions()[0].x(), 0.75, 0.02);
    // The click was placed off the centre on purpose: a click on the centre itself would leave the
    // position as it was and prove nothing about the unlinked slot.
    EXPECT_NE(view->positions()[1], view->positions()[0]);

    // The right arrow brings the pool's next photo not shown into the right-hand slot;
    // pressed twice at once, only the second request is shown.
    QTest::keyClick(view, Qt::Key_Right);
    // Photos 0 to 3 are on show, so the first press asks for photo 4 and the second for photo 5.
    // The later Left goes back to photo 4.
    QTest::keyClick(view, Qt::Key_Right);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->photos()[1] == photos[5]; }, kWait));
    settle();
    // Checked again after the queues are empty, because a late result for photo 4 could otherwise
    // replace photo 5 after the wait above had already succeeded.
    EXPECT_EQ(view->photos()[1], photos[5]);
    EXPECT_EQ(view->activeIndex(), 1u);
    QTest::keyClick(view, Qt::Key_Left);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->photos()[1] == photos[4]; }, kWait));
    // "p" picks the active photo; its caption shows the badge.
    QTest::keyClick(view, Qt::Key_P);
    EXPECT_TRUE(view->caption(1).contains(QString::fromUtf8("\u2713"))) << view->caption(1).toStdString();
    // A click on the caption strip takes the pick away again.
    const auto strip = view->cell(1);
    // Ten points above the cell's bottom edge is inside the 32-point strip, so this click is taken
    // by the caption and not as a new centre for the image.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier,
                      QPoint(int(strip.x + 40), int(view->height() - (strip.y + 10))));
    EXPECT_FALSE(view->caption(1).contains(QString::fromUtf8("\u2713")));
    QDialog* panel = view->panel();
    // Closing may delete the panel, which would leave a plain pointer dangling. QPointer becomes
    // null in that case, so both a deleted and a merely hidden panel count as closed.
    const QPointer<QDialog> watched(panel);
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull() || !watched->isVisible(); }, kWait));
}

// Tries one photo and five, the counts just outside the allowed range of 2 to 4.
TEST_F(ViewerToolsWiringTest, aCompareOfOneOrFivePhotosOpensNothing) {
    const auto photos = makeFolder("shoot", 5);
    start(root_ + "/shoot", photos.size());
    controller_->viewerTools().compareFiles({photos[0]}, photos);
    EXPECT_EQ(controller_->notice(), QString::fromUtf8("Select 2\u20134 photos."));
    // The notice is cleared in between, so the second check can't pass on the text left by the
    // first call.
    controller_->showNotice(QString());
    controller_->viewerTools().compareFiles(photos, photos);
    EXPECT_EQ(controller_->notice(), QString::fromUtf8("Select 2\u20134 photos."));
    // An empty queue shows that the refusal came before any loading was queued there.
    EXPECT_EQ(kw::global_queue(kw::QualityOfService::userInitiated).operationCount(), 0u);
}

TEST_F(ViewerToolsWiringTest, tenPastedNamesWithOneMissingSelectTheNineFound) {
    const auto photos = makeFolder("shoot", 12);
    start(root_ + "/shoot", photos.size());
    // Index 4 is not among the names pasted later. Its absence from the final selection shows that
    // the matches replace the old selection and are not added to it.
    browser().selectIndex(4, {});
    const QLabel* hint = browser().viewTree()->hint();
    auto* lightroom = qobject_cast<QAbstractButton*>(browser().viewTree()->view(KWBrowserView::addToLightroom));
    ASSERT_NE(lightroom, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hint->toolTip().contains("1 selected of 12"); }, kWait))
        << hint->toolTip().toStdString();
    EXPECT_TRUE(lightroom->text().endsWith(" (1)")) << lightroom->text().toStdString();  // "LR (1)" when narrow
    controller_->menuBar()->validate();
    QAction* item = controller_->menuBar()->actionFor(KWMenuAction::selectByFilenames);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    QDialog* ask = waitForSheet(QStringLiteral("Select by Filenames"));
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(informative(ask), QStringLiteral("Paste a message, filenames or a Velmor Gallery selection link. Only visible photos are searched."));
    auto* text = ask->findChild<QPlainTextEdit*>(QStringLiteral("KWFilenameText"));
    ASSERT_NE(text, nullptr);
    QString pasted = QStringLiteral("Hi! We'd love these:\n");
    // The names are taken from the real paths because the files don't all share one extension: the
    // first is a PNG, the second a JPEG.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11}) pasted += QString::fromStdString(fs::path(photos[i]).filename().string()) + "\n";
    // The greeting and the closing word are there to be ignored. IMG_0777.jpg looks like a file
    // name but matches nothing, so it must be reported as missing.
    pasted += QStringLiteral("IMG_0777.jpg\nThanks");
    text->setPlainText(pasted);
    shoot(ask, "viewer-tools-filenames-paste");
    QTest::mouseClick(button(ask, QStringLiteral("Review")), Qt::LeftButton);

    QDialog* review = waitForSheet(QStringLiteral("Review matches"));
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(informative(review), QStringLiteral("Check the files to select. Ambiguous numbers need your choice."));
    EXPECT_EQ(buttonTitles(review), (QStringList{"Select", "Cancel", QString::fromUtf8("Edit in Lightroom Classic\u2026")}));
    const QList<QCheckBox*> boxes = review->findChildren<QCheckBox*>();
    // Ten names were pasted, but only the nine found get a check box. The missing one appears as a
    // label.
    ASSERT_EQ(boxes.size(), 9);
    for (QCheckBox* box : boxes) EXPECT_TRUE(box->isChecked()) << box->text().toStdString();
    // The pasted name is on the left of the arrow and the file it was matched with on the right.
    EXPECT_EQ(boxes.front()->text(), QString::fromUtf8("IMG_0000.png \u2192 IMG_0000.png"));
    QStringList notFound;
    for (QLabel* label : review->findChildren<QLabel*>())
        if (label->text().startsWith("Not found: ")) notFound << label->text();
    EXPECT_EQ(notFound, QStringList{"Not found: IMG_0777.jpg"});
    shoot(review, "viewer-tools-filenames-review");
    QTest::mouseClick(button(review, QStringLiteral("Select")), Qt::LeftButton);

    EXPECT_EQ(browser().selection(), (KWIndexSet{0, 1, 2, 3, 5, 6, 8, 9, 11}));
    // The single selected index moves from 4 to 0, the lowest index of the new set.
    EXPECT_EQ(browser().selectedIndex(), 0);
    EXPECT_TRUE(browser().explicitSelection());
    // The header follows the new selection at once.
    EXPECT_TRUE(hint->toolTip().contains("9 selected of 12")) << hint->toolTip().toStdString();
    EXPECT_TRUE(lightroom->text().endsWith(" (9)")) << lightroom->text().toStdString();
}

TEST_F(ViewerToolsWiringTest, aRecordedCopyIsListedAndComparedWithItsOriginal) {
    const auto photos = makeFolder("shoot", 2);
    start(root_ + "/shoot", photos.size());
    // Nothing recorded yet.
    controller_->viewerTools().findRelatedPhotos(photos[1]);
    QDialog* none = waitForSheet(QStringLiteral("Related Photos"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(informative(none), QStringLiteral("No recorded copies or exports for this file yet."));
    EXPECT_EQ(buttonTitles(none), QStringList{"Close"});
    QTest::mouseClick(button(none, QStringLiteral("Close")), Qt::LeftButton);
    // The next sheet has the same title. Without this wait, waitForSheet() could return the one
    // that is just closing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) == nullptr; }, kWait));

    fs::create_directories(root_ + "/copies");
    const std::string copy = root_ + "/copies/IMG_0000.png";
    // The copy lies outside the opened folder and has the same file name, so it can be found only
    // through the record made on the next line and told apart only by its full path.
    fs::copy_file(photos[0], copy);
    kw_record_version(photos[0].c_str(), copy.c_str(), 1);
    controller_->viewerTools().findRelatedPhotos(photos[0]);
    QDialog* related = waitForSheet(QStringLiteral("Related Photos"));
    ASSERT_NE(related, nullptr);
    EXPECT_EQ(informative(related), QStringLiteral("IMG_0000.png"));
    EXPECT_EQ(buttonTitles(related), (QStringList{"Open", "Show in File Manager", QString::fromUtf8("Review link\u2026"),
                                                  "Compare", QString::fromUtf8("Print\u2026"), "Close"}));
    auto* chooser = related->findChild<QComboBox*>(QStringLiteral("KWRelatedChooser"));
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->currentText().toStdString(), "Copy \u00B7 " + copy);
    shoot(related, "viewer-tools-related");
    QTest::mouseClick(button(related, QStringLiteral("Compare")), Qt::LeftButton);

    KWCompareView* view = waitForCompareView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->photos(), (std::vector<std::string>{photos[0], copy}));
    // The pool is the two photos: the arrows change nothing.
    QTest::keyClick(view, Qt::Key_Right);
    // The key event has been handled when keyClick returns, so an unchanged counter shows that no
    // photo was requested.
    EXPECT_EQ(view->loadGeneration(), 0u);
    view->done();
}

TEST_F(ViewerToolsWiringTest, theSessionPanelLinksTheFolderAndShowsItsHistory) {
    const auto photos = makeFolder("shoot", 2);
    start(root_ + "/shoot", photos.size());
    EXPECT_EQ(controller_->viewerTools().sessionFolder(), root_ + "/shoot");
    controller_->viewerTools().sessionPanel();
    QDialog* panel = waitForSheet(QStringLiteral("Session folders & history"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(buttonTitles(panel), (QStringList{"Save", "Close"}));
    auto* history = panel->findChild<QPlainTextEdit*>(QStringLiteral("KWSessionHistory"));
    ASSERT_NE(history, nullptr);
    // The history text is filled in after the panel has opened, so it is waited for and not read
    // at once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return history->toPlainText() == QStringLiteral("No recorded activity in this folder."); }, kWait));
    auto* name = panel->findChild<QComboBox*>(QStringLiteral("KWSessionName"));
    ASSERT_NE(name, nullptr);
    // The spaces around the name are there to be trimmed: the entry stored below holds "Wedding"
    // without them.
    name->setEditText(QStringLiteral("  Wedding "));
    shoot(panel, "viewer-tools-session");
    QTest::mouseClick(button(panel, QStringLiteral("Save")), Qt::LeftButton);
    // Only the name was typed. The folder comes from the open browser and the role is what the
    // panel offers without being touched.
    const nlohmann::json expected = nlohmann::json::array(
        {nlohmann::json{{"name", "Wedding"}, {"folder", root_ + "/shoot"}, {"role", "Originals"}}});
    EXPECT_EQ(defaults_->objectForKey("VSSessionFolders"), expected);

    // Again: the name is preset, the entry listed, Open and Unlink offered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) == nullptr; }, kWait));
    controller_->viewerTools().sessionPanel();
    panel = waitForSheet(QStringLiteral("Session folders & history"));
    ASSERT_NE(panel, nullptr);
    // Open and Unlink appear only now that an entry is stored. On the first visit the panel had
    // just Save and Close.
    EXPECT_EQ(buttonTitles(panel), (QStringList{"Save", "Close", "Open", "Unlink"}));
    EXPECT_EQ(panel->findChild<QComboBox*>(QStringLiteral("KWSessionName"))->currentText(), QStringLiteral("Wedding"));
    EXPECT_EQ(panel->findChild<QComboBox*>(QStringLiteral("KWSessionEntries"))->currentText().toStdString(),
              "1. Wedding \u00B7 Originals \u00B7 " + root_ + "/shoot");
    QTest::mouseClick(button(panel, QStringLiteral("Unlink")), Qt::LeftButton);
    // Unlinking the last entry leaves an empty array under the key and does not remove the key.
    EXPECT_EQ(defaults_->objectForKey("VSSessionFolders"), nlohmann::json::array());
}

TEST_F(ViewerToolsWiringTest, thePhotoInfoSheetFillsItsInspectorAndReturnClosesItOnce) {
    const auto photos = makeFolder("shoot", 2);
    start(root_ + "/shoot", photos.size());
    auto info = std::make_shared<KWPhotoInfoPanel>();
    int closed = 0;
    // Counts how often the panel reports that it was closed, so that a second report would be
    // noticed.
    info->setClosed([&closed] { ++closed; });
    info->showPath(QString::fromStdString(photos[1]), nullptr, controller_->window());
    ASSERT_NE(info->panel(), nullptr);
    EXPECT_EQ(KWAttachedSheet(controller_->window()), info->panel());
    EXPECT_EQ(info->panel()->size(), QSize(390, 650));
    EXPECT_EQ(info->panel()->windowTitle(), QString::fromUtf8("Photo Info \u2014 IMG_0001.jpg"));
    // The sheet opens before the photo's details have been read, and photo() stays null until they
    // arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->inspector()->photo() != nullptr; }, kWait));
    EXPECT_EQ(info->inspector()->photo()->details.at("filename"), "IMG_0001.jpg");
    EXPECT_EQ(info->inspector()->photo()->details.at("histogramSource"), "Photo");
    shoot(info->panel(), "viewer-tools-photo-info");
    pressReturn(info->panel());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(KWAttachedSheet(controller_->window()), nullptr);
    // Closing a panel that Return has already closed must do nothing: the callback count stays at
    // 1.
    info->close();
    EXPECT_EQ(closed, 1);
}

TEST_F(ViewerToolsWiringTest, aPastedLinkIsCheckedBeforeAnythingIsAsked) {
    const auto photos = makeFolder("shoot", 2);
    start(root_ + "/shoot", photos.size());
    // A slug of 43 characters has the accepted length. The first case drops one character and is
    // refused for its form alone, while the second passes that check and fails later, when no
    // service answers. The two notices differ, so the wait in the second round can't be met by the
    // text of the first.
    const std::string slug(43, 'q');
    const std::vector<std::pair<std::string, QString>> cases = {
        {"https://velmor.example/g/" + slug.substr(1) + "#fav=asset_1", QStringLiteral("Invalid Velmor Gallery selection link.")},
        {"https://velmor.example/g/" + slug + "#fav=asset_1",
         QStringLiteral("Check the link, photographer account and gallery server version.")}};
    for (const auto& [link, notice] : cases) {
        controller_->viewerTools().selectByFilenames();
        QDialog* ask = waitForSheet(QStringLiteral("Select by Filenames"));
        ASSERT_NE(ask, nullptr);
        ask->findChild<QPlainTextEdit*>(QStringLiteral("KWFilenameText"))->setPlainText(QString::fromStdString(link));
        QTest::mouseClick(button(ask, QStringLiteral("Review")), Qt::LeftButton);
        // A valid link is answered by the service first: here nobody answers.
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller_->notice() == notice; }, kWait)) << link;
        EXPECT_EQ(controller_->notice(), notice) << link;
        EXPECT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) == nullptr; }, kWait));
        // A refused link must not select photos. At most the one photo that was current may still
        // be selected.
        EXPECT_TRUE(browser().selection().size() <= 1u);
    }
    settle();
}

TEST_F(ViewerToolsWiringTest, aClientsGalleryLinkSelectsTheChosenPhotosOfThisComputer) {
    kw_test::LocalGalleryService service(root_ + "/service");
    ASSERT_TRUE(service.running());
    // Both variables are set before the controller starts, so gallery requests go to the local
    // service and gallery files stay under the test's own folder.
    ScopedEnvironment local(KWGalleryLocalURLVariable, service.origin());
    ScopedEnvironment work(KWGalleryWorkRootVariable, root_ + "/galleries");
    const auto photos = makeFolder("shoot", 4);
    start(root_ + "/shoot", photos.size());

    // The photographer's session, and a published gallery of two of the photos and one that
    // another photographer owns.
    const nlohmann::json grant = service.grant({{"user_id", "user_me"}});
    ASSERT_TRUE(KWGalleryAccount::shared().saveTokens(grant, false).ok());
    const nlohmann::json seeded = service.call(
        "POST", "/_control/seed-galleries",
        nlohmann::json{{"user_id", "user_me"},
                       {"title", "Wedding"},
                       {"assets", {{{"display_filename", "IMG_0001.jpg"}}, {{"display_filename", "IMG_0003.jpg"}},
                                   {{"display_filename", "IMG_0999.jpg"}}}}}
            .dump());
    const std::string galleryID = seeded["ids"][0];
    const nlohmann::json foreign = service.call(
        "POST", "/_control/seed-galleries", nlohmann::json{{"user_id", "user_other"}, {"title", "Other"}}.dump());
    // The ids come in the order in which the assets were seeded: assets[0] is IMG_0001.jpg,
    // assets[1] is IMG_0003.jpg and assets[2] is IMG_0999.jpg, which is not in the local folder.
    const nlohmann::json assets = service.stats()["galleries"][galleryID]["asset_order"];
    ASSERT_EQ(assets.size(), 3u);
    // IMG_0001.jpg was published from this computer; IMG_0003.jpg only matches by its name.
    kw_published(photos[1].c_str(), assets[0].get<std::string>().c_str());
    const nlohmann::json chosen = service.call(
        "POST", "/_control/favourites", nlohmann::json{{"gallery_id", galleryID}, {"asset_ids", assets}}.dump());
    // A selection link is the share address followed by '#' and the reference to the client's
    // choice.
    const std::string link = chosen["share_url"].get<std::string>() + "#" + chosen["ref"].get<std::string>();
    const nlohmann::json other = service.call(
        "POST", "/_control/favourites",
        nlohmann::json{{"gallery_id", foreign["ids"][0]}, {"asset_ids", nlohmann::json::array()}}.dump());

    // Opens the sheet, enters the text and presses Review. A failed ASSERT leaves only the lambda,
    // so the test itself goes on to its own checks.
    const auto paste = [&](const std::string& text) {
        controller_->viewerTools().selectByFilenames();
        QDialog* ask = waitForSheet(QStringLiteral("Select by Filenames"));
        ASSERT_NE(ask, nullptr);
        ask->findChild<QPlainTextEdit*>(QStringLiteral("KWFilenameText"))->setPlainText(QString::fromStdString(text));
        QTest::mouseClick(button(ask, QStringLiteral("Review")), Qt::LeftButton);
    };

    // A wrong or foreign link is refused with its text.
    const std::vector<std::pair<std::string, QString>> refused = {
        {"https://velmor.example/g/" + chosen["share_url"].get<std::string>().substr(service.origin().size() + 3) + "#" +
             chosen["ref"].get<std::string>(),
         QStringLiteral("Invalid Velmor Gallery selection link.")},
        {other["share_url"].get<std::string>() + "#" + other["ref"].get<std::string>(),
         QStringLiteral("Check the link, photographer account and gallery server version.")}};
    // The first link keeps the right slug and reference but has another host: substr cuts off the
    // origin and the three characters "/g/", leaving the slug. It is refused as invalid. The
    // second is well formed but belongs to the other photographer, so it gets the account notice.
    for (const auto& [text, notice] : refused) {
        paste(text);
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller_->notice() == notice; }, kWait)) << text;
        EXPECT_EQ(controller_->notice(), notice);
        // The same sheet is opened again for the next link, so the window has to be free first.
        ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) == nullptr; }, kWait));
    }

    paste(link);
    QDialog* review = waitForSheet(QStringLiteral("Review matches"));
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(informative(review),
              QString::fromUtf8("Wedding \u00B7 3 photos \u00B7 Linked files checked, review name matches"));
    // Keyed by text, so the comparison doesn't depend on the order in which the boxes are found.
    std::map<QString, bool> boxes;
    for (QCheckBox* box : review->findChildren<QCheckBox*>()) boxes[box->text()] = box->isChecked();
    // The file with a recorded tie starts checked. The one matched by name starts unchecked, so it
    // is selected only if the user agrees.
    EXPECT_EQ(boxes, (std::map<QString, bool>{{QString::fromUtf8("IMG_0001.jpg \u2192 IMG_0001.jpg"), true},
                                              {QString::fromUtf8("IMG_0003.jpg \u2192 IMG_0003.jpg"), false}}));
    QStringList labels;
    for (QLabel* label : review->findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("Not found"))) labels << label->text();
    EXPECT_EQ(labels, QStringList{QStringLiteral("Not found: IMG_0999.jpg")});
    shoot(review, "viewer-tools-gallery-selection");
    QTest::mouseClick(button(review, QStringLiteral("Select")), Qt::LeftButton);
    // Only photo 1 is selected. IMG_0003.jpg was found as well, but its box was left unchecked.
    EXPECT_EQ(browser().selection(), (KWIndexSet{1}));
    // Two of the pasted links reach the service, the foreign one and the photographer's own, so at
    // least two requests are expected.
    EXPECT_GE(service.count("/api/v2/galleries/selection", "GET"), 2);
    settle();
}

TEST_F(ViewerToolsWiringTest, aConfirmedCandidateIsListedAsConfirmedNextTime) {
    const auto photos = makeFolder("shoot", 2);
    // A look-alike of IMG_0000.png under another extension.
    QImage other(QSize(64, 48), QImage::Format_RGB32);
    // The file shares only its stem with photos[0]. Written before start(), it is part of the
    // folder from the beginning, which is why one more item is awaited below.
    other.fill(Qt::darkCyan);
    const std::string lookAlike = root_ + "/shoot/IMG_0000.jpg";
    ASSERT_TRUE(other.save(QString::fromStdString(lookAlike), "JPEG"));
    start(root_ + "/shoot", photos.size() + 1);

    QAction* item = controller_->menuBar()->actionFor(KWMenuAction::findRelatedPhotos);
    ASSERT_NE(item, nullptr);
    controller_->menuBar()->validate();
    ASSERT_TRUE(item->isEnabled());
    // The menu item was only checked for being enabled. Calling the tool with a path makes the
    // test independent of which photo is selected.
    controller_->viewerTools().findRelatedPhotos(photos[0]);
    QDialog* related = waitForSheet(QStringLiteral("Related Photos"));
    ASSERT_NE(related, nullptr);
    auto* chooser = related->findChild<QComboBox*>(QStringLiteral("KWRelatedChooser"));
    ASSERT_NE(chooser, nullptr);
    // No capture times in either file.
    EXPECT_EQ(chooser->currentText().toStdString(), "Similar filename \u00B7 " + lookAlike);
    QTest::mouseClick(button(related, QString::fromUtf8("Review link\u2026")), Qt::LeftButton);
    QDialog* confirm = waitForSheet(QStringLiteral("Do these files show the same photo?"));
    ASSERT_NE(confirm, nullptr);
    // The sheet asks about two files whose names differ only in the extension, so both full paths
    // are shown, the photo asked about first.
    EXPECT_EQ(informative(confirm).toStdString(), photos[0] + "\n" + lookAlike);
    EXPECT_EQ(buttonTitles(confirm), (QStringList{"Confirm link", "Cancel", "Ignore"}));
    shoot(confirm, "viewer-tools-related-confirm");
    QTest::mouseClick(button(confirm, QStringLiteral("Confirm link")), Qt::LeftButton);
    // The saved notice is awaited before the search is repeated, so that the second search can
    // find the decision.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->notice() == QStringLiteral("Decision saved."); }, kWait));

    controller_->viewerTools().findRelatedPhotos(photos[0]);
    related = waitForSheet(QStringLiteral("Related Photos"));
    ASSERT_NE(related, nullptr);
    chooser = related->findChild<QComboBox*>(QStringLiteral("KWRelatedChooser"));
    ASSERT_NE(chooser, nullptr);
    // The same file has moved from a guess by name to a confirmed link, and it is listed once more
    // as the first choice.
    EXPECT_EQ(chooser->currentText().toStdString(), "Confirmed \u00B7 " + lookAlike);
    // A recorded link needs no review.
    QTest::mouseClick(button(related, QString::fromUtf8("Review link\u2026")), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller_->notice() == QStringLiteral("This link is already recorded."); }, kWait));
}

// The parent folder gets a photo of its own beside the subfolder. The test starts in the
// subfolder, goes up, and then switches the subfolder cards off and on again.
TEST_F(ViewerToolsWiringTest, upOneFolderOpensTheParentAndTheSubfolderCardsToggle) {
    const auto photos = makeFolder("shoot/day1", 2);
    makeFolder("shoot", 1);
    start(root_ + "/shoot/day1", photos.size());
    controller_->menuBar()->validate();
    controller_->menuBar()->actionFor(KWMenuAction::upOneFolder)->trigger();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // While the folder changes there may be no attached browser or no current folder yet.
            // Both are checked before the value is read, so the poll simply tries again.
            const auto& attached = controller_->attachedThumbnailBrowser();
            return attached && attached->currentFolder() && *attached->currentFolder() == root_ + "/shoot";
        },
        kWait));
    // The session folder follows the folder on show, so it is now the parent and no longer day1.
    EXPECT_EQ(controller_->viewerTools().sessionFolder(), root_ + "/shoot");
    // The setting starts as false, meaning the cards are shown. Each trigger flips it, and the
    // second one brings back the starting value.
    EXPECT_FALSE(defaults_->boolForKey("VSHideFolderCards"));
    controller_->menuBar()->actionFor(KWMenuAction::toggleSubfolders)->trigger();
    EXPECT_TRUE(defaults_->boolForKey("VSHideFolderCards"));
    controller_->menuBar()->actionFor(KWMenuAction::toggleSubfolders)->trigger();
    EXPECT_FALSE(defaults_->boolForKey("VSHideFolderCards"));
}

}  // namespace
