// Renaming through the real controller, browser and photo view: a shoot of 30 photos from
// two cameras, the header's "Rename…", a template typed into the sheet, the order preview's
// names, "Rename files" on disk with a sidecar, the grid following with marks and the copy
// marker, and "Undo last Rename" from the menu's command restoring every name.

#include "app/KWController.h"
#include "fileops/widgets/KWFolderOperationsController.h"
#include "rename/panel/KWRenameController.h"
#include "browser_wiring_fixture.h"
#include "app/KWMainWindow.h"
#include "browser/KWBrowserViewTree.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "browser/listing/KWPhotoSorting.h"
#include "rename/KWCaptureStore.h"
#include "copying/widgets/KWCopyController.h"
#include "copying/widgets/KWCopyWorkflow.h"
#include "fileops/widgets/KWInterruptedOperationNotice.h"
#include "fileops/KWRecoveryJournal.h"
#include "fileops/KWRenameStore.h"
#include "marks/KWSelectionMarks.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"
#include "rename/panel/KWOrderPreview.h"
#include "rename/panel/KWRenamePanel.h"
#include "ui/KWControls.h"
#include "tests/support/thumbnail_browser_access.h"

#include <exiv2/exiv2.hpp>

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

constexpr int kWait = 30'000;

// A small JPEG whose Exif names the camera and the capture time.
void write_photo(const std::string& path, int hue, const std::string& make, const std::string& model,
                 const std::string& taken) {
    QImage image(QSize(96, 64), QImage::Format_RGB32);
    image.fill(QColor::fromHsv(hue % 360, 180, 200));
    ASSERT_TRUE(image.save(QString::fromStdString(path), "JPEG"));
    auto file = Exiv2::ImageFactory::open(path);
    ASSERT_TRUE(file.get() != nullptr);
    file->readMetadata();
    Exiv2::ExifData& exif = file->exifData();
    exif["Exif.Image.Make"] = make;
    exif["Exif.Image.Model"] = model;
    exif["Exif.Photo.DateTimeOriginal"] = taken;
    file->writeMetadata();
}

class RenameWiringTest : public wiring::BrowserWiringTest {
protected:
    void SetUp() override {
        BrowserWiringTest::SetUp();
        defaults_->setString("photoSortOrder", "name");
    }

    bool waitForListing(const std::function<bool(const std::vector<std::string>&)>& done) {
        return QTest::qWaitFor(
            [&] {
                const auto& attached = controller_->attachedThumbnailBrowser();
                return attached && attached->active() && !attached->readingFolder() && !kw_test::access(attached).sorting() &&
                       done(attached->paths());
            },
            kWait);
    }

    /// The application with file operations and renaming (and copying, when asked) on `folder`.
    void launchRenaming(const std::string& folder, bool copying = false) {
        launch(folder, true, [copying](KWController& controller) {
            if (copying) controller.connectCopying();
            controller.renaming().connect();
        });
    }

    /// `count` photos P_1 ... of one camera, taken in the reverse order of their names.
    std::vector<std::string> makeShoot(const std::string& name, int count) {
        const std::string shoot = root_ + "/" + name;
        fs::create_directories(shoot);
        std::vector<std::string> photos;
        for (int i = 1; i <= count; ++i) {
            char path[96], taken[32];
            std::snprintf(path, sizeof path, "%s/P_%d.jpg", shoot.c_str(), i);
            std::snprintf(taken, sizeof taken, "2024:06:02 09:00:%02d", 10 - i);
            write_photo(path, i * 40, "Canon", "Canon EOS R6", taken);
            photos.push_back(path);
        }
        return photos;
    }

    /// Selects every photo once no folder read is under way (a read restores the selection it
    /// started with).
    bool selectAllWhenSettled(std::size_t count) {
        return QTest::qWaitFor(
            [&] {
                if (browser().readingFolder() || kw_test::access(browser()).sorting()) return false;
                if (browser().selectedFilePaths().size() == count) return true;
                browser().selectAll();
                return false;
            },
            kWait);
    }

    QAbstractButton* renameButton() {
        return qobject_cast<QAbstractButton*>(browser().viewTree()->view(KWBrowserView::rename));
    }

};

TEST_F(RenameWiringTest, renamesTwoCamerasInCaptureOrderWithSidecarsMarksAndCopiesThenUndoes) {
    const std::string shoot = root_ + "/Wedding";
    fs::create_directories(shoot);
    fs::create_directories(root_ + "/Wedding Selected");
    // Fifteen photos of each body; the Nikon's are a second later than the Canon's of the
    // same minute, so capture order interleaves the two name series.
    std::vector<std::string> originals;
    std::map<std::string, std::string> takenOf;
    for (int i = 1; i <= 15; ++i) {
        char canon[64], nikon[64], taken[32], later[32];
        std::snprintf(canon, sizeof canon, "%s/IMG_%04d.jpg", shoot.c_str(), i);
        std::snprintf(nikon, sizeof nikon, "%s/DSC_%04d.jpg", shoot.c_str(), 16 - i);
        std::snprintf(taken, sizeof taken, "2024:06:01 14:%02d:00", i);
        std::snprintf(later, sizeof later, "2024:06:01 14:%02d:01", i);
        write_photo(canon, i * 23, "Canon", "Canon EOS R5", taken);
        write_photo(nikon, i * 23 + 180, "NIKON CORPORATION", "NIKON Z 6", later);
        originals.push_back(canon);
        originals.push_back(nikon);
        takenOf[canon] = taken;
        takenOf[nikon] = later;
    }
    const std::string sidecar = shoot + "/IMG_0003.xmp";
    std::ofstream(sidecar) << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    std::sort(originals.begin(), originals.end());

    launchRenaming(shoot, true);
    ASSERT_TRUE(waitForListing([](const auto& paths) { return paths.size() == 30; }));

    // A star on IMG_0002 and a copy of IMG_0005 into the shoot's Selected folder.
    const std::string rated = shoot + "/IMG_0002.jpg";
    const std::string copied = shoot + "/IMG_0005.jpg";
    ASSERT_TRUE(KWSelectionMarks::shared().setValue(3, "rating", {rated}));
    const auto& listed = browser().paths();
    browser().selectIndex(std::find(listed.begin(), listed.end(), copied) - listed.begin(), KWModifiers{});
    QTest::keyClick(browser().grid(), 'c');
    KWCopyWorkflow* sheet = controller_->copying().activeCopyWorkflow();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->startButton()->isEnabled(); }, kWait));
    sheet->startButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().isCopiedPath(copied); }, kWait));

    // The header's "Rename…" opens the sheet on the whole selection. The copy makes the
    // folder monitor read the shoot again, and a read restores the selection it started
    // with: select once no read is under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->copying().fileCopyQueue()->operationCount() == 0; }, kWait));
    ASSERT_TRUE(selectAllWhenSettled(30));
    auto* renameButton = qobject_cast<QAbstractButton*>(browser().viewTree()->view(KWBrowserView::rename));
    ASSERT_NE(renameButton, nullptr);
    ASSERT_TRUE(renameButton->isEnabled());
    QTest::mouseClick(renameButton, Qt::LeftButton);
    ASSERT_NE(kw_test::access(browser()).renamePanel(), nullptr);
    KWRenamePanel* panel = kw_test::access(browser()).renamePanel().get();
    EXPECT_EQ(KWAttachedSheet(controller_->window()), panel->panel());
    EXPECT_EQ(panel->loadedPaths().size(), 30u);
    const auto settled = [&] { return !panel->loading() && !panel->planning() && panel->plan(); };
    ASSERT_TRUE(QTest::qWaitFor(settled, kWait));

    // "Text + number" with the text "Wedding_", typed.
    panel->prefix()->selectAll();
    QTest::keyClicks(panel->prefix(), "Wedding_");
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled() && panel->settings().prefix == "Wedding_"; }, kWait));
    EXPECT_EQ(panel->nameExample()->text(), "Wedding_0001.jpg");

    // The order preview shows the families in capture order with their new names.
    KWOrderPreview* preview = panel->orderPreview();
    ASSERT_EQ(preview->paths().size(), 30u);
    EXPECT_EQ(preview->paths()[0], shoot + "/IMG_0001.jpg");
    EXPECT_EQ(preview->paths()[1], shoot + "/DSC_0015.jpg");
    EXPECT_EQ(preview->displayNameForPath(preview->paths()[1]), "Wedding_0002.jpg");
    EXPECT_EQ(preview->displayNameForPath(shoot + "/IMG_0003.jpg"), "Wedding_0005.jpg");
    // The Nikon files come first in the queue, so theirs is camera 1.
    EXPECT_EQ(preview->cellLine(preview->paths()[1]), "1 \u00b7 14:01:01");
    EXPECT_EQ(preview->cellLine(preview->paths()[0]), "2 \u00b7 14:01:00");
    const QString shots = QStringLiteral(KW_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    EXPECT_TRUE(panel->panel()->grab().save(shots + "/rename-sheet.png"));

    // "All file changes…" lists every new name; Escape closes the list.
    QTest::mouseClick(panel->changesButton(), Qt::LeftButton);
    QDialog* changes = KWAttachedSheet(panel->panel());
    ASSERT_NE(changes, nullptr);
    EXPECT_EQ(changes->windowTitle(), "All proposed file names");
    QTest::keyClick(changes, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(panel->panel()) == nullptr; }, kWait));
    EXPECT_EQ(KWAttachedSheet(controller_->window()), panel->panel()) << "the rename sheet stays";

    // "Rename files": on disk with the sidecar, and the grid follows.
    ASSERT_TRUE(panel->renameButton()->isEnabled());
    QTest::mouseClick(panel->renameButton(), Qt::LeftButton);
    const auto renamedOnDisk = [&](const std::vector<std::string>& paths) {
        return std::all_of(paths.begin(), paths.end(),
                           [](const std::string& p) { return fs::path(p).filename().string().rfind("Wedding_", 0) == 0; });
    };
    ASSERT_TRUE(waitForListing([&](const auto& paths) { return paths.size() == 30 && renamedOnDisk(paths); }));
    EXPECT_EQ(kw_test::access(browser()).renamePanel(), nullptr);
    EXPECT_EQ(KWAttachedSheet(controller_->window()), nullptr);
    for (const std::string& photo : originals) EXPECT_FALSE(fs::exists(photo)) << photo;
    EXPECT_TRUE(fs::exists(shoot + "/Wedding_0005.xmp"));
    EXPECT_FALSE(fs::exists(sidecar));
    EXPECT_TRUE(fs::exists(shoot + "/Wedding_0001.jpg"));
    EXPECT_TRUE(fs::exists(shoot + "/Wedding_0030.jpg"));
    // IMG_0002 is the third shot, IMG_0005 the ninth.
    EXPECT_EQ(KWSelectionMarks::shared().marksForPath(shoot + "/Wedding_0003.jpg").value("rating", 0), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().isCopiedPath(shoot + "/Wedding_0009.jpg"); }, kWait));
    // The selection comes back once the renamed folder has been read again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser().selectedFilePaths().size() == 30u; }, kWait))
        << browser().selectedFilePaths().size();
    EXPECT_TRUE(KWRenameStore::shared()->journal().is_object());
    EXPECT_TRUE(controller_->window()->grab().save(shots + "/rename-grid.png"));

    // The menu's "Batch Rename / Undo Rename…" opens a new sheet; its undo restores all names.
    controller_->renaming().open();
    ASSERT_NE(kw_test::access(browser()).renamePanel(), nullptr);
    panel = kw_test::access(browser()).renamePanel().get();
    ASSERT_TRUE(QTest::qWaitFor(settled, kWait));
    ASSERT_EQ(panel->undoButton()->text(), "Undo last Rename");
    ASSERT_TRUE(panel->undoButton()->isEnabled());
    QTest::mouseClick(panel->undoButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForListing([&](const auto& paths) {
        std::vector<std::string> sorted = paths;
        std::sort(sorted.begin(), sorted.end());
        return sorted == originals;
    }));
    for (const std::string& photo : originals) EXPECT_TRUE(fs::exists(photo)) << photo;
    EXPECT_TRUE(fs::exists(sidecar));
    EXPECT_EQ(KWSelectionMarks::shared().marksForPath(rated).value("rating", 0), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().isCopiedPath(copied); }, kWait));
    EXPECT_EQ(kw_test::access(browser()).renamePanel(), nullptr);
}

TEST_F(RenameWiringTest, aFolderStoredInDateOrderOpensOnTheFirstCellOfThatOrderAtTheTop) {
    // Taken in the reverse order of their names: the first by name is the last by date.
    const std::string shoot = root_ + "/Dated";
    fs::create_directories(shoot);
    constexpr int kCount = 60;
    for (int i = 1; i <= kCount; ++i) {
        char path[96], taken[32];
        std::snprintf(path, sizeof path, "%s/P_%02d.jpg", shoot.c_str(), i);
        std::snprintf(taken, sizeof taken, "2024:06:02 09:%02d:00", kCount - i);
        write_photo(path, i * 40, "Canon", "Canon EOS R6", taken);
    }
    defaults_->setString("photoSortOrder", "taken");
    launch(shoot);
    controller_->window()->resize(900, 600);
    controller_->window()->show();
    ASSERT_TRUE(waitForListing([&](const std::vector<std::string>& paths) {
        return paths.size() == std::size_t(kCount) && fs::path(paths.front()).filename() == "P_60.jpg";
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(browser().selectedIndex(), 0);
    EXPECT_EQ(browser().selection(), KWIndexSet{0});
    EXPECT_EQ(fs::path(browser().paths()[0]).filename(), "P_60.jpg");
    QScrollArea* scroll = qobject_cast<QScrollArea*>(browser().viewTree()->view(KWBrowserView::gridScroll));
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the grid must be taller than its view";
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
}

TEST_F(RenameWiringTest, aClosedSheetIsResumedWithWhatTheUserLeft) {
    const std::vector<std::string> photos = makeShoot("Portraits", 3);
    const std::string shoot = root_ + "/Portraits";
    launchRenaming(shoot);
    ASSERT_TRUE(waitForListing([](const auto& paths) { return paths.size() == 3; }));

    controller_->renaming().open();
    ASSERT_NE(kw_test::access(browser()).renamePanel(), nullptr);
    const std::shared_ptr<KWRenamePanel> first = kw_test::access(browser()).renamePanel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first->loading() && !first->planning() && first->plan(); }, kWait));
    first->format()->selectItem(2);
    first->changed(KWRenamePanel::Sender::format);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first->planning(); }, kWait));
    QTest::mouseClick(first->closeButton(), Qt::LeftButton);
    EXPECT_EQ(kw_test::access(browser()).renamePanel(), nullptr);
    EXPECT_EQ(kw_test::access(browser()).retainedRenamePanel(), first);

    controller_->renaming().open();
    EXPECT_EQ(kw_test::access(browser()).renamePanel(), first);
    EXPECT_EQ(first->format()->indexOfSelectedItem(), 2);

    // "Apply times to grid" sorts the grid by the capture times (the reverse of the names).
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first->planning() && first->plan(); }, kWait));
    QTest::mouseClick(first->gridTimesButton(), Qt::LeftButton);
    EXPECT_EQ(kw_test::access(browser()).renamePanel(), nullptr);
    EXPECT_EQ(defaults_->stringForKey("photoSortOrder").value_or(""), "taken");
    ASSERT_TRUE(waitForListing([&](const auto& paths) { return paths.size() == 3 && paths[0] == shoot + "/P_3.jpg"; }));
    EXPECT_EQ(browser().paths()[2], shoot + "/P_1.jpg");
}

TEST_F(RenameWiringTest, renameIsRefusedSilentlyWhileOtherFileWorkRunsAndAnInterruptedJournalShowsTheNotice) {
    makeShoot("Busy", 2);
    launchRenaming(root_ + "/Busy");
    ASSERT_TRUE(waitForListing([](const auto& paths) { return paths.size() == 2; }));
    ASSERT_NE(renameButton(), nullptr);

    // An undo of a copy moving a file to the Trash: the button does nothing.
    controller_->copying().setUndoing(true);
    QTest::mouseClick(renameButton(), Qt::LeftButton);
    EXPECT_EQ(kw_test::access(browser()).renamePanel(), nullptr);
    EXPECT_EQ(KWAttachedSheet(controller_->window()), nullptr);
    controller_->copying().setUndoing(false);
    QTest::mouseClick(renameButton(), Qt::LeftButton);
    ASSERT_NE(kw_test::access(browser()).renamePanel(), nullptr);
    QTest::mouseClick(kw_test::access(browser()).renamePanel()->closeButton(), Qt::LeftButton);
    ASSERT_EQ(kw_test::access(browser()).renamePanel(), nullptr);

    // An unreadable rename journal: the interrupted-operation notice instead of the sheet.
    fs::create_directories(KWRecoveryJournalFolder());
    std::ofstream(KWRecoveryJournalFolder() + "/" + KWRenameJournalName) << "{ not a journal";
    ASSERT_TRUE(fs::exists(KWRecoveryJournalFolder() + "/" + KWRenameJournalName));
    KWRecoveryStores::shared().reset();
    controller_->renaming().open();
    EXPECT_EQ(kw_test::access(browser()).renamePanel(), nullptr);
    EXPECT_NE(controller_->fileOperations().interruptedOperationNotice(), nullptr);
    ::unlink((KWRecoveryJournalFolder() + "/" + KWRenameJournalName).c_str());
    KWRecoveryStores::shared().reset();
}

TEST_F(RenameWiringTest, aRenameMadeElsewhereKeepsTheSelectionAndTheKeptSheetResumable) {
    const std::vector<std::string> photos = makeShoot("Elsewhere", 3);
    launchRenaming(root_ + "/Elsewhere");
    ASSERT_TRUE(waitForListing([](const auto& paths) { return paths.size() == 3; }));
    ASSERT_TRUE(selectAllWhenSettled(3));
    controller_->renaming().open();
    const std::shared_ptr<KWRenamePanel> kept = kw_test::access(browser()).renamePanel();
    ASSERT_NE(kept, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !kept->loading() && !kept->planning() && kept->plan(); }, kWait));
    QTest::mouseClick(kept->closeButton(), Qt::LeftButton);
    ASSERT_EQ(kw_test::access(browser()).retainedRenamePanel(), kept);

    // Another part of the application renames the selected P_2 and announces it.
    browser().selectIndex(1, KWModifiers{});
    ASSERT_EQ(browser().selectedFilePaths(), std::vector<std::string>{photos[1]});
    const std::string renamed = root_ + "/Elsewhere/Renamed.jpg";
    ASSERT_EQ(::rename(photos[1].c_str(), renamed.c_str()), 0);
    KWPostFilesRenamed({{photos[1], renamed}});
    ASSERT_TRUE(waitForListing([&](const auto& paths) {
        return paths.size() == 3 && std::find(paths.begin(), paths.end(), renamed) != paths.end();
    }));
    EXPECT_EQ(browser().selectedFilePaths(), std::vector<std::string>{renamed});
    EXPECT_EQ(kept->loadedPaths()[1], renamed);
    EXPECT_TRUE(kept->pathsNeedPlan());

    // The kept sheet is resumed (same photos, the store's revision taken over) and planned
    // again. The folder monitor may also have seen the folder change on its own, which
    // raises the store's revision: then the sheet is not current and a new one opens.
    ASSERT_TRUE(selectAllWhenSettled(3));
    auto sink = std::dynamic_pointer_cast<KWCaptureStoreSink>(browser().captureStore());
    ASSERT_TRUE(sink);
    const bool current = kept->captureRevision() == sink->store()->revision();
    controller_->renaming().open();
    ASSERT_NE(kw_test::access(browser()).renamePanel(), nullptr);
    EXPECT_EQ(kw_test::access(browser()).renamePanel() == kept, current);
    const std::shared_ptr<KWRenamePanel> shown = kw_test::access(browser()).renamePanel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown->loading() && !shown->planning() && shown->plan(); }, kWait));
    EXPECT_FALSE(shown->pathsNeedPlan());
    EXPECT_TRUE(shown->plan()->names.count(renamed));
}

}  // namespace
