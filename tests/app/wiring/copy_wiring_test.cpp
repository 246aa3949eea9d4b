// The one-key copy through the real controller, browser and photo view: C copies the RAW
// of each pair into the folder chosen in the copy sheet, the grid and the viewer mark the
// copies, Z moves the last copy to the Trash, and a restart keeps history and markers.

#include "app/KWController.h"
#include "copying/widgets/KWCopyController.h"
#include "bench/core/folder_generator.h"
#include "browser/sidebar/KWFolderNode.h"
#include "marks/KWSelectionMarks.h"
#include "browser/sidebar/KWSidebar.h"
#include "browser/sidebar/KWSidebarMenu.h"
#include "browser/sidebar/KWSidebarTree.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "copying/widgets/KWCopyFeedback.h"
#include "copying/widgets/KWCopyWorkflow.h"
#include "fileops/widgets/KWOriginalsQuestions.h"
#include "fileops/KWRecoveryJournal.h"
#include "platform/kit/KWAccessoryAlert.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/operation_queue.h"
#include "viewer/KWPhotoNavigator.h"
#include "viewer/widgets/KWView.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thumbnail_browser_access.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Milliseconds, so 30 seconds at most for one wait. QTest::qWaitFor returns as soon as its
// condition holds, so the full time is spent only when a test is about to fail.
constexpr int kWait = 30'000;

// Reads in binary mode, so the bytes compare exactly. A file that cannot be opened gives an empty
// string, which means two missing files compare equal: check that a file exists where that
// matters.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Everything that does not end in exactly ".JPG" or ".jpg" counts as RAW, and that includes
// ".jpeg" and a name without an extension. This is enough for the generated folders, which hold
// RAW-like files and their JPEG partners.
bool isRaw(const std::string& path) {
    const std::string extension = fs::path(path).extension().string();
    return extension != ".JPG" && extension != ".jpg";
}

// Fixture that runs the real controller on settings held in memory. SetUp only prepares the folder
// and the settings. Each test builds its photos first and then calls launch(), because the
// controller takes its start folder from the settings. The settings outlive the controller, so a
// test can drop it and launch again to play a restart.
class CopyWiringTest : public ::testing::Test {
protected:
    // Declared first and therefore destroyed last, after the controller and the settings that hold
    // paths inside it.
    kw_test::TempFolder temp_;

    void SetUp() override {
        root_ = temp_.path();
        // Stored before any launch, so the controller finds the value there when it starts.
        defaults_->setBool("welcomeCompleted", true);
        // Every folder made here is a loose shoot: originals stay in place unless a test
        // asks the originals question itself.
        defaults_->setInteger("originalsOrganizationChoice", 1);
    }

    // The controller goes while the Qt application still exists. Objects handed to deleteLater()
    // are then deleted by sending the pending DeferredDelete events to all receivers; without this
    // they could live on into the next test. A test that has already reset the controller is fine,
    // since reset() on an empty pointer does nothing.
    void TearDown() override {
        controller_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Starts a controller on `folder`. The folder goes into the settings first, since that is how
    // the new controller learns what to show. Returning does not mean the photos are listed: call
    // waitForGrid() before touching browser().
    void launch(const std::string& folder) {
        defaults_->setString("lastBrowseFolder", folder);
        KWController::Options options;
        options.defaults = defaults_;
        options.arguments = {"velmor-select"};
        // An empty function stands in for quitting, so a request to quit cannot end the test
        // process.
        options.quitApplication = [] {};
        controller_ = std::make_unique<KWController>(std::move(options));
        // The browser, file operations and copying are connected before the two launch calls, so
        // they are in place when the start folder is opened.
        controller_->connectThumbnailBrowser();
        controller_->connectFileOperations();
        controller_->connectCopying();
        controller_->applicationWillFinishLaunching();
        controller_->applicationDidFinishLaunching();
    }

    // Dereferences without a check, so it is valid only once a browser is attached, which a
    // successful waitForGrid() guarantees.
    KWThumbnailBrowser& browser() { return *controller_->attachedThumbnailBrowser(); }

    /// The browser shows the folder, read whole; `count` photos when given.
    bool waitForGrid(std::optional<std::size_t> count = std::nullopt) {
        // The condition asks the controller for its browser on every poll, because none may be
        // attached yet, and tests it for null before using it. An empty grid never satisfies the
        // wait, so waitForGrid(0) would time out. The result is false on timeout; callers must
        // assert it.
        return QTest::qWaitFor(
            [&] {
                const auto& attached = controller_->attachedThumbnailBrowser();
                return attached && attached->active() && !attached->readingFolder() && !attached->paths().empty() &&
                       (!count || attached->paths().size() == *count) &&
                       controller_->window()->contentView() == attached->contentView();
            },
            kWait);
    }

    // `index` is a position in browser().paths(). The key event is handled before keyClick
    // returns, so a test can look for a sheet, a notice or a queued copy right after the press.
    void pressInGrid(std::size_t index, char key) {
        browser().selectIndex(std::ptrdiff_t(index), KWModifiers{});
        QTest::keyClick(browser().grid(), key);
    }

    // Both conditions are needed: no photo may be marked as being copied and no operation may be
    // left in the queue. It is also true when nothing has started at all, so it shows that copying
    // is idle, not that a copy was made.
    bool waitForCopies() {
        return QTest::qWaitFor(
            [&] { return controller_->copying().copyingKeys().empty() && controller_->copying().fileCopyQueue()->operationCount() == 0; },
            kWait);
    }

    /// `files` RAW-like photos of `payload` bytes each, without JPEG partners.
    bench::Folder makeShoot(const std::string& name, std::size_t files, std::size_t payload) {
        // `name` may contain slashes to build nested folders, as in "Wedding/Wedding Originals".
        // Without JPEG partners each file is a photo of its own, so the grid must list exactly
        // `files` entries, the number callers pass to waitForGrid().
        bench::FolderOptions options;
        options.raw_files = files;
        options.payload_bytes = payload;
        options.jpeg_partner_every = 0;
        return bench::generate_folder(root_ + "/" + name, options);
    }

    /// Launches on a new shoot of `files` photos, with the folder `copies` made beside it.
    bench::Folder launchOnShoot(const std::string& name, std::size_t files, const std::string& copies) {
        // 64 << 10 is 65,536 bytes for each photo.
        bench::Folder shoot = makeShoot(name, files, 64 << 10);
        // Made beside the shoot and not inside it, so it adds nothing to the folder that the grid
        // shows. It exists before the launch.
        fs::create_directory(root_ + "/" + copies);
        launch(shoot.path);
        // EXPECT and not ASSERT: a fatal assertion needs a function returning void, and this one
        // returns the shoot. A timeout is recorded as a failure, but the test goes on.
        EXPECT_TRUE(waitForGrid(files));
        return shoot;
    }

    // Path of a file in the user's trash, laid out as the freedesktop.org trash has it, with
    // contents under "files". XDG_DATA_HOME must be set, because a std::string cannot be built
    // from a null pointer.
    std::string trashed(const std::string& name) const {
        return std::string(std::getenv("XDG_DATA_HOME")) + "/Trash/files/" + name;
    }

    std::string root_;
    // Shared with the controller through Options. The fixture's own reference keeps the settings
    // alive after controller_.reset(), and tests read them directly to see what was stored.
    std::shared_ptr<kw::MemoryDefaults> defaults_ = std::make_shared<kw::MemoryDefaults>();
    std::unique_ptr<KWController> controller_;
};

// One long session in which each step builds on the last: three copies give three undo records,
// one Z leaves two, and the restart must find those two again. A step put in between changes the
// counts that follow.
TEST_F(CopyWiringTest, copiesPairsMarksThemUndoesTheLastAndKeepsHistoryOverRestart) {
    bench::FolderOptions options;
    options.raw_files = 3;
    options.payload_bytes = 1 << 20;
    // A partner for every RAW, so that the test can tell the copied RAW from the JPEG that must
    // stay behind.
    options.jpeg_partner_every = 1;
    const bench::Folder shoot = bench::generate_folder(root_ + "/Wedding", options);
    launch(shoot.path);
    ASSERT_TRUE(waitForGrid());
    const std::vector<std::string> paths = browser().paths();
    // Kept for the restart at the end, where the grid has to list the same number of photos.
    const std::size_t count = paths.size();

    // Three photos of pairs, as the grid lists them (a pair shows once).
    ASSERT_GE(paths.size(), 3u);
    const std::vector<std::size_t> chosen = {0, 1, 2};

    // The first C of the session asks for the folder: the shoot's Selected folder.
    pressInGrid(chosen[0], 'c');
    // The sheet is there as soon as the key press returns, so no wait is needed. The test stops on
    // null because everything below uses the pointer.
    KWCopyWorkflow* sheet = controller_->copying().activeCopyWorkflow();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->suggested().has_value());
    const std::string selected = *sheet->suggested();
    EXPECT_EQ(selected, shoot.path + "/Wedding Selected");
    // KW_SCREENSHOT_DIR has to be a string literal set by the build, as QStringLiteral accepts
    // nothing else. mkpath also succeeds when the folder already exists.
    const QString shots = QStringLiteral(KW_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    EXPECT_TRUE(controller_->window()->grab().save(shots + "/copy-sheet.png"));
    // The button may become enabled only after the event loop has run, and click() on a disabled
    // button does nothing. Without this wait the test would go on with no copy started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->startButton()->isEnabled(); }, kWait));
    sheet->startButton()->click();
    ASSERT_TRUE(waitForCopies());
    EXPECT_EQ(controller_->copying().destination(), selected);
    EXPECT_TRUE(controller_->copying().destinationConfirmed());

    // The next two copy at once; a copy takes the stars of its photo.
    ASSERT_TRUE(KWSelectionMarks::shared().setValue(4, "rating", {paths[chosen[1]]}));
    pressInGrid(chosen[1], 'c');
    // No sheet this time, because the destination was confirmed by the first copy.
    EXPECT_EQ(controller_->copying().activeCopyWorkflow(), nullptr);
    pressInGrid(chosen[2], 'c');
    ASSERT_TRUE(waitForCopies());

    // Filled in the order of `chosen`, so raws[i] and jpegs[i] belong to paths[chosen[i]] in all
    // the checks below.
    std::vector<std::string> raws, jpegs;
    for (std::size_t index : chosen) {
        // The grid shows one member of a pair, and the test does not assume which. Both members
        // share a stem, so comparing stems finds the two files, and isRaw() decides which variable
        // receives each path.
        const fs::path shown(paths[index]);
        std::string raw, jpeg;
        for (const auto& file : shoot.files)
            if (fs::path(file.path).stem() == shown.stem()) (isRaw(file.path) ? raw : jpeg) = file.path;
        ASSERT_FALSE(raw.empty());
        ASSERT_FALSE(jpeg.empty());
        jpegs.push_back(jpeg);
        // A copy keeps the file name of its RAW, which is how the test finds it in the
        // destination.
        const std::string copy = selected + "/" + fs::path(raw).filename().string();
        ASSERT_TRUE(fs::exists(copy)) << copy;
        EXPECT_EQ(readAll(copy), readAll(raw));
        raws.push_back(raw);
    }
    // Counts every entry of the folder. Exactly three means that only the RAW files arrived, with
    // no JPEG partner and nothing else beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(selected), fs::directory_iterator()), 3);
    const std::string rated = selected + "/" + fs::path(raws[1]).filename().string();
    // The stars were set on the path shown in the grid but are read from the copy's own path; 0
    // would mean that they were not carried over.
    EXPECT_EQ(KWSelectionMarks::shared().marksForPath(rated).value("rating", 0), 4);
    ASSERT_EQ(controller_->copying().undoCopies().size(), 3u);

    // The grid marks the three photos; both members of each pair count as copied.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Markers may arrive after the copies are done, so they are polled. The grid is asked
            // about the path it shows and copied() about the JPEG, which was never copied itself
            // but belongs to a copied pair.
            for (std::size_t i = 0; i < 3; ++i)
                if (!browser().isCopiedPath(paths[chosen[i]]) || !controller_->copying().copied().count(jpegs[i])) return false;
            return true;
        },
        kWait));
    // Photos that were not chosen stay unmarked. If the grid lists just the three, there is
    // nothing to loop over.
    for (std::size_t i = 3; i < paths.size(); ++i) EXPECT_FALSE(browser().isCopiedPath(paths[i])) << paths[i];
    EXPECT_TRUE(controller_->window()->grab().save(shots + "/copy-grid-markers.png"));

    // The viewer marks the photo shown, and Z there moves its copy to the Trash.
    browser().selectIndex(std::ptrdiff_t(chosen[2]), KWModifiers{});
    QTest::keyClick(browser().grid(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->navigator()->displayedPath() == paths[chosen[2]]; }, kWait));
    EXPECT_EQ(controller_->copying().copied().count(paths[chosen[2]]), 1u);
    EXPECT_TRUE(controller_->window()->grab().save(shots + "/copy-viewer-marker.png"));
    // The third photo was copied last, so its copy is the one that Z takes back.
    const std::string lastCopy = selected + "/" + fs::path(raws[2]).filename().string();
    // Sent to the photo view and not to the grid, since the viewer is what the user sees at this
    // point.
    QTest::keyClick(controller_->photoView(), 'z');
    // undoing() is also false before an undo begins, so this wait alone proves nothing. The file
    // and record checks that follow show that the undo really ran.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller_->copying().undoing(); }, kWait));
    EXPECT_FALSE(fs::exists(lastCopy));
    EXPECT_TRUE(fs::exists(trashed(fs::path(lastCopy).filename().string())));
    EXPECT_TRUE(fs::exists(raws[2]));  // the original stays
    EXPECT_EQ(controller_->copying().undoCopies().size(), 2u);
    EXPECT_EQ(controller_->copying().copied().count(paths[chosen[2]]), 0u);
    EXPECT_EQ(controller_->notice().toStdString(),
              "Undone: " + fs::path(lastCopy).filename().string() + " moved to Trash. Original kept.");

    // A restart keeps the history and, on the same folder, the markers.
    controller_.reset();
    // The same two steps as in TearDown. The old controller and its deferred deletions are
    // finished before a new one starts on the same settings.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    launch(shoot.path);
    // The Selected folder now lies inside the shoot and holds two copies. The unchanged count
    // shows that they are not listed among the shoot's photos.
    ASSERT_TRUE(waitForGrid(count));
    EXPECT_EQ(controller_->copying().undoCopies().size(), 2u);
    EXPECT_EQ(controller_->copying().destination(), selected);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return browser().isCopiedPath(paths[chosen[0]]) && browser().isCopiedPath(paths[chosen[1]]); }, kWait));
    // The copy that was undone must not get its marker back through the stored history.
    EXPECT_FALSE(browser().isCopiedPath(paths[chosen[2]]));
}

// A confirmed folder holds for the shoot it was chosen for. The test copies once in the Wedding,
// then checks that C on a card opens the sheet while the Wedding's Selected folder keeps its
// single file.
TEST_F(CopyWiringTest, aPhotoOfAnotherShootAsksForTheFolderAgain) {
    const bench::Folder shoot = makeShoot("Wedding/Wedding Originals", 2, 4 << 10);
    const bench::Folder card = makeShoot("card/DCIM/100CANON", 2, 4 << 10);
    launch(shoot.path);
    ASSERT_TRUE(waitForGrid(2));

    // The first C: the Wedding's suggested Selected folder, accepted.
    pressInGrid(0, 'c');
    KWCopyWorkflow* sheet = controller_->copying().activeCopyWorkflow();
    ASSERT_NE(sheet, nullptr);
    // The photos lie in "Wedding/Wedding Originals", so the suggestion is a sibling of that
    // folder, under "Wedding", and not a folder inside the originals.
    const std::string selected = root_ + "/Wedding/Wedding Selected";
    ASSERT_EQ(sheet->suggested(), selected);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->startButton()->isEnabled(); }, kWait));
    sheet->startButton()->click();
    // The record is tested first, because waitForCopies() would already be true before the copy
    // had started. On failure the controller's notice is printed, as it may tell why.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->copying().undoCopies().size() == 1u && waitForCopies(); }, kWait))
        << controller_->notice().toStdString();

    // The Wedding's Originals opened again, and its row clicked in the sidebar.
    controller_->openPath(QString::fromStdString(shoot.path));
    ASSERT_TRUE(waitForGrid(2));
    auto* outline = kw_test::access(browser()).folders();
    ASSERT_NE(outline, nullptr);
    // A plain QModelIndex does not stay valid across changes to its model, so the row is looked up
    // again on each poll.
    QModelIndex row;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The search starts at the first top-level row and descends into children, so it
            // covers the whole tree and stops at the first match. The rectangle must be valid too:
            // a row under a collapsed parent exists in the model but has no place in the view.
            const QModelIndexList found = outline->model()->match(outline->model()->index(0, 0), Qt::DisplayRole,
                                                                  QStringLiteral("Wedding Originals"), 1,
                                                                  Qt::MatchExactly | Qt::MatchRecursive);
            if (!found.isEmpty()) row = found.front();
            return row.isValid() && outline->visualRect(row).isValid();
        },
        kWait));
    // Scrolling comes first, because it moves the row and the click position is worked out from
    // its rectangle afterwards. The click goes to the viewport, whose coordinates visualRect()
    // uses.
    outline->scrollTo(row);
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, Qt::NoModifier, outline->visualRect(row).center());
    // The clicked folder is the one already open, so there is no visible change to wait for; a
    // fixed pause lets the effects of the click run.
    QTest::qWait(200);

    // A card of another shoot: its first C asks again instead of copying into the Wedding.
    controller_->openPath(QString::fromStdString(card.path));
    // Both shoots have two photos, so the count cannot tell them apart. Without the check of the
    // current folder the wait could succeed on the old grid.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().currentFolder() == card.path && waitForGrid(2); }, kWait));
    pressInGrid(0, 'c');
    EXPECT_NE(controller_->copying().activeCopyWorkflow(), nullptr) << "copied into " << controller_->copying().destination().value_or("");
    // Gives a copy started by mistake the time to land, so that the count below would show it.
    ASSERT_TRUE(waitForCopies());
    EXPECT_EQ(std::distance(fs::directory_iterator(selected), fs::directory_iterator()), 1);
    // Cancelled so that the next steps begin without an open sheet. The pointer is fetched again
    // since the check above does not stop the test when there is none.
    if (KWCopyWorkflow* asked = controller_->copying().activeCopyWorkflow()) asked->cancel();

    // Opened again, the card still asks.
    controller_->openPath(QString::fromStdString(shoot.path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().currentFolder() == shoot.path && waitForGrid(2); }, kWait));
    controller_->openPath(QString::fromStdString(card.path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().currentFolder() == card.path && waitForGrid(2); }, kWait));
    // The other photo of the card, so the answer cannot depend on the photo that was pressed
    // before.
    pressInGrid(1, 'c');
    EXPECT_NE(controller_->copying().activeCopyWorkflow(), nullptr);
    ASSERT_TRUE(waitForCopies());
    EXPECT_EQ(std::distance(fs::directory_iterator(selected), fs::directory_iterator()), 1);
    if (KWCopyWorkflow* asked = controller_->copying().activeCopyWorkflow()) asked->cancel();
}

// Two ways into a folder are compared: selectFolder() brings the remembered destination back for
// the Wedding, and openPath() on a card must not carry it along.
TEST_F(CopyWiringTest, aFolderRestoredFromTheSidebarDoesNotFollowIntoTheNextShootOpened) {
    const bench::Folder shoot = makeShoot("Wedding/Wedding Originals", 2, 4 << 10);
    const bench::Folder card = makeShoot("media/EOS_DIGITAL/DCIM/100CANON", 2, 4 << 10);
    launch(shoot.path);
    ASSERT_TRUE(waitForGrid(2));
    pressInGrid(0, 'c');
    KWCopyWorkflow* sheet = controller_->copying().activeCopyWorkflow();
    ASSERT_NE(sheet, nullptr);
    const std::string selected = root_ + "/Wedding/Wedding Selected";
    ASSERT_EQ(sheet->suggested(), selected);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->startButton()->isEnabled(); }, kWait));
    sheet->startButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->copying().undoCopies().size() == 1u && waitForCopies(); }, kWait))
        << controller_->notice().toStdString();

    // The shoot folder opened, then its Originals chosen in the browser (the road of a
    // sidebar row): the remembered Selected folder comes back for any photo of that folder.
    controller_->openPath(QString::fromStdString(root_ + "/Wedding"));
    // Only the folder is waited for. "Wedding" holds nothing but subfolders here, and
    // waitForGrid() cannot succeed on an empty grid.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().currentFolder() == root_ + "/Wedding"; }, kWait));
    browser().selectFolder(shoot.path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().currentFolder() == shoot.path && waitForGrid(2); }, kWait));
    EXPECT_TRUE(controller_->copying().destinationConfirmed());

    // A card of another shoot opened with Open: its first C asks, in the card's folder and
    // after the card's root was opened on the way there, and again after another open.
    for (const std::string& opened : {root_ + "/media/EOS_DIGITAL", card.path, card.path}) {
        controller_->openPath(QString::fromStdString(opened));
        ASSERT_TRUE(QTest::qWaitFor([&] { return browser().currentFolder() == opened; }, kWait));
        // The card's root has its photos further down, so no key is pressed there; it is enough
        // that the Wedding's destination is no longer confirmed. The third round opens the folder
        // that is already shown and must ask just the same.
        if (opened != card.path) {
            EXPECT_FALSE(controller_->copying().destinationConfirmed()) << opened;
            continue;
        }
        ASSERT_TRUE(waitForGrid(2));
        pressInGrid(0, 'c');
        EXPECT_NE(controller_->copying().activeCopyWorkflow(), nullptr) << "copied into " << controller_->copying().destination().value_or("");
        ASSERT_TRUE(waitForCopies());
        EXPECT_EQ(std::distance(fs::directory_iterator(selected), fs::directory_iterator()), 1);
        if (KWCopyWorkflow* asked = controller_->copying().activeCopyWorkflow()) asked->cancel();
    }
    // Only the Wedding has an entry. The sheets cancelled on the card have stored no destination
    // for it.
    EXPECT_EQ(defaults_->objectForKey("copyDestinationsByFolder").size(), 1u);

    // Back in the Wedding's Originals, its own folder is restored again.
    controller_->openPath(QString::fromStdString(shoot.path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().currentFolder() == shoot.path && waitForGrid(2); }, kWait));
    EXPECT_TRUE(controller_->copying().destinationConfirmed());
    EXPECT_EQ(controller_->copying().destination(), selected);
}

TEST_F(CopyWiringTest, twentyPressesQueueTwentyCopiesWithoutWaitingForThem) {
    const bench::Folder shoot = makeShoot("Match", 20, 256 << 10);
    fs::create_directory(root_ + "/Copies");
    launch(shoot.path);
    ASSERT_TRUE(waitForGrid(20));
    // Confirms the folder directly, so that the first press queues a copy and does not open the
    // sheet.
    controller_->copying().acceptCopyDestination(root_ + "/Copies");

    // With the queue held, every press still returns at once and queues its copy.
    controller_->copying().fileCopyQueue()->setSuspended(true);
    // While the queue is suspended no copy can finish between two presses, which makes the counts
    // below exact and not a matter of timing.
    for (std::size_t i = 0; i < 20; ++i) pressInGrid(i, 'c');
    EXPECT_EQ(controller_->copying().copyingKeys().size(), 20u);
    EXPECT_EQ(controller_->copying().fileCopyQueue()->operationCount(), 20u);
    ASSERT_NE(controller_->copying().transferFeedback(), nullptr);
    EXPECT_EQ(controller_->copying().transferFeedback()->entryCount(), 20u);
    // The same photo again while its copy waits is refused.
    pressInGrid(3, 'c');
    EXPECT_EQ(controller_->notice(), QString::fromUtf8("This photograph is already being copied\u2026"));
    // Still 20 and not 21: the refused press added no operation.
    EXPECT_EQ(controller_->copying().fileCopyQueue()->operationCount(), 20u);
    // Z waits for the copies.
    QTest::keyClick(browser().grid(), 'z');
    EXPECT_EQ(controller_->notice(), "Wait for the current copies to finish, then press Z.");

    // The queue has to run again before the wait, since held operations never leave it and
    // waitForCopies() would time out.
    controller_->copying().fileCopyQueue()->setSuspended(false);
    ASSERT_TRUE(waitForCopies());
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/Copies"), fs::directory_iterator()), 20);
    EXPECT_EQ(controller_->copying().undoCopies().size(), 20u);
    // The overlays end, and with them their timer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller_->copying().transferFeedback()->timerRunning(); }, kWait));
}

TEST_F(CopyWiringTest, sidebarSetsTheFolderAndAChangedCopyIsLeftUntouchedByUndo) {
    launchOnShoot("Solo", 1, "Copies");
    // The sidebar's "Set as Copy Destination" confirms the folder: C then copies at once.
    KWSidebarHost& sidebar = kw_test::access(browser()).sidebarTree()->host();
    // The node is built by hand from the path, so the test need not expand the tree to reach the
    // folder.
    const auto node = std::make_shared<KWFolderNode>(root_ + "/Copies");
    const auto menu = KWSidebarMenuItems(KWSidebarMenuContextFor(sidebar, *node));
    // Found by its exact title, so changing the menu text fails the check below. `item` points
    // into `menu`, which must stay alive until the action has been performed.
    const auto item = std::find_if(menu.begin(), menu.end(), [](const auto& i) { return i.title == "Set as Copy Destination"; });
    ASSERT_NE(item, menu.end());
    KWPerformSidebarMenuItem(*item, node, sidebar);
    EXPECT_EQ(controller_->copying().destination(), root_ + "/Copies");
    EXPECT_TRUE(controller_->copying().destinationConfirmed());
    pressInGrid(0, 'c');
    ASSERT_TRUE(waitForCopies());
    ASSERT_EQ(controller_->copying().undoCopies().size(), 1u);
    // Taken from the record, so the file edited next is the very one that undo will examine.
    const std::string copy = controller_->copying().undoCopies()[0]["target"].get<std::string>();
    { std::ofstream(copy, std::ios::app) << "edited"; }
    // The stream above has closed with its block, so the added text is on disk before Z compares
    // the copy with its record.
    QTest::keyClick(browser().grid(), 'z');
    EXPECT_EQ(controller_->notice(), "The copy was changed or moved. Undo left it untouched.");
    EXPECT_TRUE(fs::exists(copy));
    // The refused undo keeps its record, so the history still lists the copy.
    EXPECT_EQ(controller_->copying().undoCopies().size(), 1u);
}

// Follows one sheet through a series of refusals, each of which must leave it open, and then to an
// accepted folder. A second sheet is closed with Escape and must leave that choice as it was.
TEST_F(CopyWiringTest, vOpensTheSheetWhichRefusesBadNamesAndEndingsAndAcceptsAChosenFolder) {
    launchOnShoot("Studio", 2, "Picked");
    pressInGrid(0, 'v');
    KWCopyWorkflow* sheet = controller_->copying().activeCopyWorkflow();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(controller_->choosing());
    EXPECT_EQ(sheet->panel()->size(), QSize(600, 360));
    EXPECT_EQ(sheet->panel()->windowTitle(), "Copy originals");

    // None of these names a single new folder: "a/b" is a path of two parts, "." is the folder
    // itself and ".." is its parent.
    for (const char* bad : {"a/b", ".", ".."}) {
        sheet->nameField()->setText(bad);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->startButton()->isEnabled(); }, kWait));
        sheet->startButton()->click();
        EXPECT_EQ(sheet->errorLabel()->text(), "Choose another destination folder with a valid name.") << bad;
        // The same pointer as before, so the refusal kept this sheet and did not replace it with a
        // new one.
        EXPECT_EQ(controller_->copying().activeCopyWorkflow(), sheet);
    }

    // Endings that repeat are refused in the sheet and nothing is stored.
    sheet->folderNames();
    // The box for the endings is attached to the sheet's own panel and not to the main window. The
    // cast gives null if some other dialog is there.
    auto* box = dynamic_cast<KWAccessoryAlert*>(KWAttachedSheet(sheet->panel()));
    ASSERT_NE(box, nullptr);
    const auto fields = box->findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 4);
    // Save and Cancel sit below the fields.
    QPushButton* save = box->button("Save");
    ASSERT_NE(save, nullptr);
    ASSERT_NE(box->button("Cancel"), nullptr);
    // Lays the box out at its proper size first, as the positions compared below mean nothing
    // before that.
    box->adjustSize();
    // Field and button are both mapped into the box's coordinates; the bottom edge of every field
    // must lie above the top of Save.
    for (QLineEdit* field : fields) EXPECT_LT(field->mapTo(box, QPoint(0, field->height())).y(), save->mapTo(box, QPoint()).y());
    // The refusal depends on one of the other fields already holding "Export", so this value has
    // to follow if the endings offered by default change.
    fields[1]->setText("Export");
    save->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(sheet->panel()) == nullptr; }, kWait));
    // The message appears on the copy sheet, after the box with the fields has closed.
    EXPECT_EQ(sheet->errorLabel()->text(), "Use a different ending for each folder.");
    EXPECT_TRUE(defaults_->objectForKey("workflowSuffixes").is_null());

    // "Other folder…" fills the sheet with the chosen folder; Start accepts it.
    sheet->chooseFolder = [&](std::function<void(std::optional<std::string>)> chosen) { chosen(root_ + "/Picked"); };
    // The replaced chooseFolder calls back at once with "Picked", so no file dialog opens. "Other
    // folder…" is the last entry of the popup, hence count() - 1.
    sheet->destinationChanged(sheet->destinationPopup()->count() - 1);
    EXPECT_EQ(sheet->nameField()->text().toStdString(), root_ + "/Picked");
    // The field now shows a full path that was picked, not a name to be typed, so it is locked.
    EXPECT_FALSE(sheet->nameField()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->startButton()->isEnabled(); }, kWait));
    sheet->startButton()->click();
    EXPECT_EQ(controller_->copying().activeCopyWorkflow(), nullptr);
    EXPECT_FALSE(controller_->choosing());
    EXPECT_EQ(controller_->copying().destination(), root_ + "/Picked");
    EXPECT_TRUE(controller_->copying().destinationConfirmed());
    EXPECT_FALSE(controller_->copying().destinationPlanned());
    EXPECT_EQ(controller_->notice().toStdString(), "Folder: " + root_ + "/Picked. Press C to copy.");
    EXPECT_EQ(controller_->copying().destinationDisplayText(), "Copy to: " + root_ + "/Picked \u00B7 V to change");
    // The choice is written to the settings as well as held by the controller.
    EXPECT_EQ(defaults_->stringForKey("copyDestination"), root_ + "/Picked");

    // Escape closes the sheet without choosing anything.
    pressInGrid(1, 'v');
    // Fetched again, because the earlier pointer belongs to the sheet that has finished.
    sheet = controller_->copying().activeCopyWorkflow();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(sheet->panel(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->closed());
    EXPECT_FALSE(controller_->choosing());
    EXPECT_EQ(controller_->copying().destination(), root_ + "/Picked");
}

// Plays the part of a rename tool: the file is renamed on disk and a notification then says so.
// Undo works from the recorded path, so it would miss the file if the record did not follow.
TEST_F(CopyWiringTest, renamedCopyKeepsItsRecordAndUndoFindsItUnderItsNewName) {
    launchOnShoot("Renamed", 1, "Copies");
    controller_->copying().acceptCopyDestination(root_ + "/Copies");
    pressInGrid(0, 'c');
    ASSERT_TRUE(waitForCopies());
    ASSERT_EQ(controller_->copying().undoCopies().size(), 1u);
    const std::string copy = controller_->copying().undoCopies()[0]["target"].get<std::string>();
    const std::string renamed = root_ + "/Copies/2026-12-27 Renamed.raw";
    fs::rename(copy, renamed);
    // The mapping goes from old path to new path, and the old one must be the same string as the
    // record's "target" to be matched.
    kw::NotificationCenter::defaultCenter().post("KWFilesRenamed", nullptr, {{"mapping", {{copy, renamed}}}});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return controller_->copying().undoCopies()[0]["target"] == renamed; }, kWait));
    // The stored history has to change along with the one in memory, or a restart would bring the
    // old name back.
    EXPECT_EQ(defaults_->objectForKey("copiedFiles")[0]["target"], renamed);
    QTest::keyClick(browser().grid(), 'z');
    // Waits for the empty history too, as undoing() is also false before the undo has begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller_->copying().undoing() && controller_->copying().undoCopies().empty(); }, kWait));
    EXPECT_FALSE(fs::exists(renamed));
    EXPECT_TRUE(fs::exists(trashed("2026-12-27 Renamed.raw")));
}

}  // namespace

namespace {

// The originals question before a copy at once: "Move to Originals" moves the shoot's
// originals (journalled, archived afterwards) and the copy reads them where they are now;
// "Keep in Current Folder" copies from where they were and is not asked again.
class CopyOriginalsWiringTest : public CopyWiringTest {
protected:
    // The base goes first because it stores the choice 1, which keeps the question away. Clearing
    // it afterwards lets the question appear; in the opposite order it would never be asked.
    void SetUp() override {
        CopyWiringTest::SetUp();
        defaults_->setObject("originalsOrganizationChoice", nullptr);
    }

    // The title is compared because other dialogs, such as the copy sheet, may be attached to the
    // window too. Returns null on timeout, so callers must check before answering.
    QDialog* waitForQuestion() {
        QDialog* question = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                question = KWAttachedSheet(controller_->window());
                return question != nullptr && question->windowTitle() == "Organize your shoot";
            },
            kWait);
        return shown ? question : nullptr;
    }

    // Returns right after the first click, since the click may close the dialog and the remaining
    // buttons should not be touched then. A missing title is recorded as a failure, and the test
    // goes on with the question unanswered.
    static void answer(QDialog* question, const QString& title) {
        for (auto* button : question->findChildren<KWButton*>())
            if (button->text() == title) return button->click();
        ADD_FAILURE() << "no button " << title.toStdString();
    }

    // The count is tested first: while a question is open nothing is being copied, so
    // waitForCopies() alone would succeed too early.
    bool waitForRecords(std::size_t count) {
        return QTest::qWaitFor([&] { return controller_->copying().undoCopies().size() == count && waitForCopies(); }, kWait);
    }
};

TEST_F(CopyOriginalsWiringTest, organizeMovesTheOriginalsAndTheCopyReadsThemFromTheirNewFolder) {
    const bench::Folder shoot = launchOnShoot("Wedding", 2, "Copies");
    controller_->copying().acceptCopyDestination(root_ + "/Copies");
    // Read before the move, because the grid lists other paths afterwards. Only the file name
    // still holds in the new folder.
    const std::string photo = browser().paths()[0];
    const std::string name = fs::path(photo).filename().string();

    pressInGrid(0, 'c');
    QDialog* question = waitForQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(controller_->choosing()) << "photo keys wait for the answer";
    // The copy waits for the answer: no record may exist while the question is open.
    EXPECT_TRUE(controller_->copying().undoCopies().empty());
    const QString shots = QStringLiteral(KW_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    EXPECT_TRUE(controller_->window()->grab().save(shots + "/copy-originals-question.png"));
    answer(question, "Move to Originals");

    ASSERT_TRUE(waitForRecords(1));
    const std::string originals = shoot.path + "/Wedding Originals";
    const std::string moved = originals + "/" + name;
    EXPECT_FALSE(controller_->choosing());
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(photo));
    // The whole shoot has moved, not just the photo that was copied.
    for (const auto& file : shoot.files)
        EXPECT_TRUE(fs::exists(originals + "/" + fs::path(file.path).filename().string())) << file.path;
    // The record names the place the copy was read from, which is the new folder and not the path
    // the key was pressed on.
    EXPECT_EQ(controller_->copying().undoCopies()[0]["source"], moved);
    EXPECT_EQ(readAll(root_ + "/Copies/" + name), readAll(moved));
    EXPECT_FALSE(KWHasInterruptedOperations()) << "the move's journal is archived";
    // Moving the originals must not be remembered as a refusal.
    EXPECT_FALSE(KWOriginalsDeclined(shoot.path, *defaults_));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().currentFolder() == originals && waitForGrid(2); }, kWait))
        << "the browser follows the photos into the originals folder";
}

TEST_F(CopyOriginalsWiringTest, keepCopiesFromTheShootAndIsNotAskedAgain) {
    const bench::Folder shoot = launchOnShoot("Portrait", 2, "Copies");
    controller_->copying().acceptCopyDestination(root_ + "/Copies");
    // A copy of the list, so the sources can be compared later whatever the browser does in the
    // meantime.
    const std::vector<std::string> photos = browser().paths();

    pressInGrid(0, 'c');
    QDialog* question = waitForQuestion();
    ASSERT_NE(question, nullptr);
    answer(question, "Keep in Current Folder");
    ASSERT_TRUE(waitForRecords(1));
    EXPECT_EQ(controller_->copying().undoCopies()[0]["source"], photos[0]);
    EXPECT_TRUE(KWOriginalsDeclined(shoot.path, *defaults_));
    EXPECT_FALSE(fs::exists(shoot.path + "/Portrait Originals"));

    pressInGrid(1, 'c');
    // An open question would also hold back the second record, so the wait that follows confirms
    // that none appeared later.
    EXPECT_EQ(KWAttachedSheet(controller_->window()), nullptr);
    ASSERT_TRUE(waitForRecords(2));
    EXPECT_EQ(controller_->copying().undoCopies()[1]["source"], photos[1]);
}

TEST_F(CopyOriginalsWiringTest, aQuestionOpenWhenTheApplicationGoesCopiesNothing) {
    launchOnShoot("Closing", 1, "Copies");
    controller_->copying().acceptCopyDestination(root_ + "/Copies");
    pressInGrid(0, 'c');
    ASSERT_NE(waitForQuestion(), nullptr);
    // Destroys the controller with the question still unanswered. Closing the dialog this way must
    // not count as an answer that starts the copy.
    controller_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A short run of the event loop, so that a late callback would have its chance to copy
    // something before the folder is checked.
    QTest::qWait(50);
    EXPECT_TRUE(fs::is_empty(root_ + "/Copies"));
}

// The first C of a loose shoot goes through the copy sheet, which asks the originals
// question before anything is copied.
TEST_F(CopyOriginalsWiringTest, theCopySheetAsksBeforeTheFirstCopyAndMovesOnRequest) {
    // No destination is accepted here, so C opens the copy sheet. "Copies" stays unused: the photo
    // goes to the suggested "Gala Selected" inside the shoot.
    const bench::Folder shoot = launchOnShoot("Gala", 2, "Copies");
    const std::string photo = browser().paths()[0];
    const std::string name = fs::path(photo).filename().string();

    pressInGrid(0, 'c');
    KWCopyWorkflow* sheet = controller_->copying().activeCopyWorkflow();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->startButton()->isEnabled(); }, kWait));
    EXPECT_TRUE(sheet->eligible());
    // "Next" tells the user that another step follows, the originals question, before anything is
    // copied.
    EXPECT_EQ(sheet->startButton()->text(), "Next");
    sheet->startButton()->click();
    QDialog* question = waitForQuestion();
    ASSERT_NE(question, nullptr) << "the question comes before the first copy";
    EXPECT_TRUE(controller_->copying().undoCopies().empty());
    EXPECT_TRUE(controller_->choosing());
    answer(question, "Move to Originals");

    ASSERT_TRUE(waitForRecords(1));
    const std::string moved = shoot.path + "/Gala Originals/" + name;
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_EQ(controller_->copying().undoCopies()[0]["source"], moved);
    // The destination was suggested while the photos were still loose and stays in the shoot
    // folder, beside the new "Gala Originals".
    EXPECT_EQ(readAll(shoot.path + "/Gala Selected/" + name), readAll(moved));
    // Everything that could hold the keys back is gone: the copy sheet, the choosing state and any
    // dialog attached to the window.
    EXPECT_EQ(controller_->copying().activeCopyWorkflow(), nullptr);
    EXPECT_FALSE(controller_->choosing());
    EXPECT_EQ(KWAttachedSheet(controller_->window()), nullptr);
}

// The same answer as in the test of keeping without the sheet, given here through the copy sheet.
// It must have the same lasting effect, whichever way the question came up.
TEST_F(CopyOriginalsWiringTest, keepingInTheCopySheetCopiesInPlaceAndIsNotAskedAgain) {
    const bench::Folder shoot = launchOnShoot("Recital", 2, "Copies");
    const std::vector<std::string> photos = browser().paths();

    pressInGrid(0, 'c');
    KWCopyWorkflow* sheet = controller_->copying().activeCopyWorkflow();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->startButton()->isEnabled(); }, kWait));
    EXPECT_EQ(sheet->startButton()->text(), "Next");
    sheet->startButton()->click();
    QDialog* question = waitForQuestion();
    ASSERT_NE(question, nullptr);
    answer(question, "Keep in Current Folder");
    ASSERT_TRUE(waitForRecords(1));
    EXPECT_EQ(controller_->copying().undoCopies()[0]["source"], photos[0]);
    EXPECT_TRUE(KWOriginalsDeclined(shoot.path, *defaults_));
    EXPECT_FALSE(fs::exists(shoot.path + "/Recital Originals"));

    // The first copy confirmed the folder and the answer was stored, so this press needs neither
    // the sheet nor the question.
    pressInGrid(1, 'c');
    EXPECT_EQ(KWAttachedSheet(controller_->window()), nullptr) << "no second question";
    ASSERT_TRUE(waitForRecords(2));
    // Records are in the order of the copies, so index 1 is the second press. Its source is still
    // the path in the shoot itself.
    EXPECT_EQ(controller_->copying().undoCopies()[1]["source"], photos[1]);
}

}  // namespace
