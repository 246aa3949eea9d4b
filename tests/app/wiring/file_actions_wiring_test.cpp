// Deletion and the file clipboard end to end: the real controller, browser and photo view,
// offscreen, on folders of RAW + JPEG pairs.

#include "tests/app/wiring/browser_wiring_fixture.h"

#include "app/KWMenuBar.h"
#include "browser/sidebar/KWSidebar.h"
#include "browser/KWBrowserViewTree.h"
#include "fileops/widgets/KWDeletionController.h"
#include "fileops/widgets/KWDeletionDialog.h"
#include "fileops/KWFileClipboard.h"
#include "fileops/KWFileDeletion.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWSheets.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdlib>
#include <fstream>

namespace {

using wiring::kWait;
namespace fs = std::filesystem;

// Sends real keys, menu actions and sheet clicks through the controller, then compares the files
// on disk with the grid, the clipboard and the notice. A test builds a folder, opens it with
// launchOn, selects rows and acts on the focused widget. Deletions pass through waitForSheet and
// waitForIdle unless confirmation is switched off, while pastes are followed through the listing,
// the transfers or the disk. The clipboard is reached through shared(), not through the
// controller. XDG_DATA_HOME is redirected so trashed files land under root_, and TearDown lets
// file work finish before restoring it.
class FileActionsWiringTest : public wiring::BrowserWiringTest {
protected:
    void SetUp() override {
        // The base runs first because the path below is built from root_, which it provides.
        wiring::BrowserWiringTest::SetUp();
        const char* old = std::getenv("XDG_DATA_HOME");
        // The value is copied before setenv, which may invalidate the pointer from getenv. An
        // empty optional records that the variable was unset, as opposed to set to nothing.
        savedData_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    }

    void TearDown() override {
        // Work started by the last step (a folder read, a paste) hands its result back first.
        EXPECT_TRUE(QTest::qWaitFor(fileWorkIdle, kWait));
        // Idle workers may still have results queued for this thread; they are delivered while the
        // controller exists.
        QCoreApplication::processEvents();
        // The base tears down before the variable is restored, so anything done while closing
        // still sees the scratch data folder.
        wiring::BrowserWiringTest::TearDown();
        if (savedData_) ::setenv("XDG_DATA_HOME", savedData_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }

    /// `count` shots in `name`: a RAW file, which the grid lists, and its JPEG partner.
    std::vector<std::string> makePairs(const std::string& name, int count) {
        // The returned paths are the .CR3 files, in index order, despite the vector's name.
        // Callers derive the JPEG from the stem.
        const std::string folder = root_ + "/" + name;
        fs::create_directories(folder);
        std::vector<std::string> jpegs;
        for (int i = 0; i < count; ++i) {
            char stem[32];
            // Zero padding keeps name order equal to index order, so shots[i] is also row i of a
            // grid sorted by name: 0 gives IMG_0000 and 10 gives IMG_0010.
            std::snprintf(stem, sizeof stem, "IMG_%04d", i);
            const std::string jpeg = folder + "/" + stem + ".JPG";
            QImage image(QSize(64, 48), QImage::Format_RGB32);
            // The hue moves 37 degrees per shot and wraps at 360, so shot 1 gets 37 and shot 10
            // gets 10.
            image.fill(QColor::fromHsv((i * 37) % 360, 200, 220));
            EXPECT_TRUE(image.save(QString::fromStdString(jpeg), "JPEG"));
            std::ofstream(folder + "/" + stem + ".CR3") << "raw " << i;
            jpegs.push_back(folder + "/" + stem + ".CR3");
        }
        return jpegs;
    }

    void launchOn(const std::string& folder, std::size_t count) {
        launch(folder, true);
        QWidget* window = controller_->window();
        window->show();
        window->activateWindow();
        // Keyboard focus exists only in an active window, so activation has to come before
        // setFocus and the first key press.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        ASSERT_TRUE(waitForListed(count));
        browser().grid()->setFocus();
    }

    /// The grid shows `count` photos (the made-up RAW files have no thumbnail to wait for).
    bool waitForListed(std::size_t count) {
        // The count alone could match a stale or half-read list. The browser must also be active,
        // have finished reading, and be the content the window shows, not the photo view.
        return QTest::qWaitFor(
            [&] {
                const auto& attached = controller_->attachedThumbnailBrowser();
                return attached && attached->active() && !attached->readingFolder() &&
                       attached->paths().size() == count &&
                       controller_->window()->contentView() == attached->contentView();
            },
            kWait);
    }

    // The first index is selected without modifiers and so replaces the old selection; the others
    // are added with KWCommand. For {1, 3} the selection goes from {1} to {1, 3}.
    void select(std::initializer_list<std::size_t> indexes) {
        bool first = true;
        for (std::size_t index : indexes) {
            browser().selectIndex(static_cast<std::ptrdiff_t>(index), first ? KWModifiers{} : KWCommand);
            first = false;
        }
    }

    // The window is activated again only when the application has no active window, so an open
    // sheet keeps its focus. If nothing holds focus, the window itself is returned and keyClick
    // never gets a null widget.
    QWidget* focus() const {
        QWidget* window = controller_->window();
        if (QApplication::activeWindow() == nullptr) {
            window->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        }
        QWidget* widget = QApplication::focusWidget();
        return widget != nullptr ? widget : window;
    }

    // Files are prepared before the sheet appears, so it has to be polled for. After a timeout the
    // result can be null, which callers assert against.
    KWDeletionPanel* waitForSheet() {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return controller_->deletion().deletionDialog() != nullptr && controller_->deletion().deletionDialog()->panel(); }, kWait));
        return controller_->deletion().deletionDialog() ? controller_->deletion().deletionDialog()->panel() : nullptr;
    }

    // A null job counts as the end, so call this after the sheet has appeared or the action has
    // been triggered, not before.
    bool waitForIdle() {
        return QTest::qWaitFor([&] { return controller_->deletion().deletionJob() == nullptr; }, kWait);
    }

    // Follows the desktop trash layout, where Trash/files under the data folder holds the items
    // themselves. It expects the original name, which holds while the trash has no item of that
    // name.
    std::string trash(const std::string& name) const { return root_ + "/data/Trash/files/" + name; }

    std::optional<std::string> savedData_;
};

TEST_F(FileActionsWiringTest, deleteOnTwoSelectedShotsTrashesThemAfterTheConfirmation) {
    const std::vector<std::string> shots = makePairs("shoot", 5);
    launchOn(root_ + "/shoot", shots.size());
    select({1, 3});
    ASSERT_EQ(browser().selection(), (KWIndexSet{1, 3}));

    QTest::keyClick(focus(), Qt::Key_Delete);
    KWDeletionPanel* panel = waitForSheet();
    ASSERT_NE(panel, nullptr);
    KWDeletionDialog& dialog = *controller_->deletion().deletionDialog();
    EXPECT_EQ(dialog.heading()->text(), "Move 2 photographs to Trash?");
    // The last line has no newline, hence the added one. Two shots with a RAW and a JPEG each make
    // four lines.
    EXPECT_EQ(dialog.fileList()->toPlainText().count('\n') + 1, 4);
    EXPECT_EQ(panel->size(), QSize(640, 440));
    const QString shots_dir = QStringLiteral(KW_SCREENSHOT_DIR);
    QDir().mkpath(shots_dir);
    EXPECT_TRUE(panel->grab().save(shots_dir + "/deletion-sheet.png"));

    // A held Return confirms once; the first press does.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
    QApplication::sendEvent(panel, &repeat);
    EXPECT_FALSE(dialog.finished());
    wiring::BrowserWiringTest::pressReturn(panel);
    ASSERT_TRUE(waitForIdle());

    // Only the RAW rows were selected, yet both files of each pair must leave the folder and
    // arrive in the trash.
    for (std::size_t i : {1u, 3u}) {
        const std::string stem = fs::path(shots[i]).stem().string();
        EXPECT_FALSE(fs::exists(shots[i]));
        EXPECT_FALSE(fs::exists(root_ + "/shoot/" + stem + ".JPG"));
        EXPECT_TRUE(fs::exists(trash(stem + ".JPG")));
        EXPECT_TRUE(fs::exists(trash(stem + ".CR3")));
    }
    const std::vector<std::string> survivors{shots[0], shots[2], shots[4]};
    EXPECT_EQ(browser().paths(), survivors);
    // The navigator keeps its own list of paths, which must drop the photo as well as the grid.
    for (const std::string& path : navigator().paths()) EXPECT_NE(path, shots[1]);
    ASSERT_EQ(browser().selection().size(), 1u);
    // The selection must be valid for the shorter list: of five rows three remain, so the old
    // index 3 would point past the end.
    EXPECT_LT(*browser().selection().begin(), survivors.size());
    // A thumbnail left under this path could be shown for a later file of the same name.
    EXPECT_FALSE(controller_->thumbnailCache()->objectForKey(shots[1]));
    // The notice counts files, not photographs: two pairs give 4.
    EXPECT_EQ(controller_->notice(), "4 file(s) moved to Trash.");
    ASSERT_TRUE(waitForListed(3));
    EXPECT_TRUE(controller_->window()->grab().save(shots_dir + "/deletion-result.png"));
}

TEST_F(FileActionsWiringTest, nothingIsDeletedWhenCancelledOrWhenAFileChangedMeanwhile) {
    const std::vector<std::string> shots = makePairs("shoot", 3);
    launchOn(root_ + "/shoot", shots.size());
    select({0});

    QTest::keyClick(focus(), Qt::Key_Delete);
    KWDeletionPanel* panel = waitForSheet();
    ASSERT_NE(panel, nullptr);
    // Ticked before Escape, so the later check can tell a choice that was merely ticked from one
    // that was confirmed.
    controller_->deletion().deletionDialog()->suppressionButton()->setChecked(true);
    QTest::keyClick(panel, Qt::Key_Escape);
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(fs::exists(shots[0]));
    EXPECT_EQ(browser().paths().size(), 3u);
    EXPECT_TRUE(KWConfirmFileDeletion(*defaults_, false));  // a cancel switches nothing off

    browser().grid()->setFocus();
    // Control turns the same key into permanent deletion, which the heading confirms.
    QTest::keyClick(focus(), Qt::Key_Delete, Qt::ControlModifier);
    panel = waitForSheet();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(controller_->deletion().deletionDialog()->heading()->text(), "Permanently delete this photograph?");
    // The edit falls between the sheet opening and its confirmation. Appending makes the file
    // seven bytes longer, so the change shows even where timestamps are coarse, and the stream
    // closes before the click.
    std::ofstream(root_ + "/shoot/IMG_0000.JPG", std::ios::app) << " edited";
    controller_->deletion().deletionDialog()->confirmButton()->click();
    ASSERT_TRUE(waitForIdle());
    // Only the JPEG was edited, but the RAW must survive too: a pair is deleted whole or kept
    // whole.
    EXPECT_TRUE(fs::exists(shots[0]));
    EXPECT_TRUE(fs::exists(root_ + "/shoot/IMG_0000.JPG"));
    EXPECT_EQ(controller_->notice().toStdString(),
              "0 file(s) removed. Some files were kept: Photo group was kept because a file changed: " + root_ +
                  "/shoot/IMG_0000.JPG");
}

TEST_F(FileActionsWiringTest, escapeOnTheConfirmationTakesBackThePreparingNotice) {
    const std::vector<std::string> shots = makePairs("shoot", 3);
    launchOn(root_ + "/shoot", shots.size());
    select({1});
    QLabel* hint = browser().viewTree()->hint();
    ASSERT_NE(hint, nullptr);
    const QString own = hint->text();
    // An empty hint would make the final comparison prove nothing.
    ASSERT_FALSE(own.isEmpty());

    QTest::keyClick(focus(), Qt::Key_Delete);
    KWDeletionPanel* panel = waitForSheet();
    ASSERT_NE(panel, nullptr);
    // The notice stays up for as long as the sheet is asking, so cancelling has something to take
    // back.
    EXPECT_EQ(controller_->notice(), QString::fromUtf8("Preparing selected files\u2026"));
    QTest::keyClick(panel, Qt::Key_Escape);
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(fs::exists(shots[1]));
    EXPECT_TRUE(controller_->notice().isEmpty()) << controller_->notice().toStdString();
    EXPECT_EQ(hint->text(), own) << "the hint line shows the browser's own hint again";
}

TEST_F(FileActionsWiringTest, cutInOneFolderAndPasteInAnotherMovesTheFiles) {
    const std::vector<std::string> first = makePairs("first", 3);
    const std::vector<std::string> second = makePairs("second", 1);
    launchOn(root_ + "/first", first.size());
    select({2});
    QTest::keyClick(focus(), Qt::Key_X, Qt::ControlModifier);
    ASSERT_TRUE(KWFileClipboard::shared().isCut());

    browser().selectFolder(root_ + "/second");
    // The paste goes to the folder on show, so the new listing must be complete before the key is
    // sent.
    ASSERT_TRUE(waitForListed(1));
    browser().grid()->setFocus();
    QTest::keyClick(focus(), Qt::Key_V, Qt::ControlModifier);
    // The second folder holds just IMG_0000, so IMG_0002 keeps its name.
    const std::string moved = root_ + "/second/IMG_0002.CR3";
    // One photo was there and one arrives. The paste runs in the background, so the listing is
    // what tells that it is done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().paths().size() == 2; }, kWait));
    EXPECT_FALSE(fs::exists(first[2]));
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_EQ(browser().selectedFilePaths(), std::vector<std::string>{moved});
    // A cut is spent by its paste: the source is gone, so a second paste would have nothing to
    // move.
    EXPECT_FALSE(KWFileClipboard::shared().isCut());
    EXPECT_TRUE(KWFileClipboard::shared().paths().empty());
    EXPECT_EQ(controller_->notice(), QString::fromUtf8("Copied: 0 · Moved: 1"));
}

TEST_F(FileActionsWiringTest, copyAndPasteCopiesUnderNeverOverwriteNames) {
    const std::vector<std::string> shots = makePairs("shoot", 2);
    launchOn(root_ + "/shoot", shots.size());
    select({0});
    QTest::keyClick(focus(), Qt::Key_C, Qt::ControlModifier);
    // The clipboard takes the listed path alone, so the JPEG partner is not part of this copy.
    ASSERT_EQ(KWFileClipboard::shared().paths(), std::vector<std::string>{shots[0]});
    QTest::keyClick(focus(), Qt::Key_V, Qt::ControlModifier);
    // Pasting into the same folder finds IMG_0000 taken, so the copy gets the suffix _2 and the
    // original is left alone.
    const std::string copy = root_ + "/shoot/IMG_0000_2.CR3";
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().paths().size() == 3; }, kWait));
    EXPECT_TRUE(fs::exists(shots[0]));
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(browser().selectedFilePaths(), std::vector<std::string>{copy});
    // Unlike a cut, a copy stays on the clipboard and can be pasted again.
    EXPECT_EQ(KWFileClipboard::shared().paths(), std::vector<std::string>{shots[0]});
}

TEST_F(FileActionsWiringTest, deleteInThePhotoViewShowsTheNextSurvivingPhoto) {
    // The photo view has to display these files, so real images are used here instead of the
    // made-up RAW pairs.
    const std::vector<std::string> shoot = makeFolder("shoot", 4);
    launchOn(root_ + "/shoot", shoot.size());
    select({2});
    pressReturn(browser().grid());
    ASSERT_TRUE(waitForDisplayed(shoot[2]));
    // The browser is retained while a photo is shown. Holding it here lets the test check that its
    // list follows a deletion made in the view.
    const std::shared_ptr<KWThumbnailBrowser> kept = controller_->retainedThumbnailBrowser();
    ASSERT_NE(kept, nullptr);

    QTest::keyClick(&view(), Qt::Key_Delete);
    KWDeletionPanel* panel = waitForSheet();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(controller_->deletion().deletionDialog()->heading()->text(), "Move this photograph to Trash?");
    pressReturn(panel);
    ASSERT_TRUE(waitForIdle());
    EXPECT_FALSE(fs::exists(shoot[2]));
    // With index 2 gone, the photo after it moves up and is shown.
    ASSERT_TRUE(waitForDisplayed(shoot[3]));
    EXPECT_EQ(kept->paths(), (std::vector<std::string>{shoot[0], shoot[1], shoot[3]}));

    // The last photo gone, the previous one shows; from the menu this time, without asking.
    defaults_->setBool(KWConfirmMoveToTrashKey, false);
    controller_->menuBar()->validate();
    QAction* item = controller_->menuBar()->actionFor(KWMenuAction::deletePhotos);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    ASSERT_TRUE(waitForIdle());
    EXPECT_FALSE(fs::exists(shoot[3]));
    // No photo follows the last one, so the view steps back. shoot[2] is already deleted, which
    // makes shoot[1] the nearest.
    ASSERT_TRUE(waitForDisplayed(shoot[1]));
    EXPECT_EQ(navigator().paths(), (std::vector<std::string>{shoot[0], shoot[1]}));
}

TEST_F(FileActionsWiringTest, aCutReplacedByAnotherProgramIsForgottenOnActivation) {
    const std::vector<std::string> shots = makePairs("shoot", 2);
    launchOn(root_ + "/shoot", shots.size());
    select({0});
    QTest::keyClick(focus(), Qt::Key_X, Qt::ControlModifier);
    ASSERT_TRUE(KWFileClipboard::shared().isCut());
    QGuiApplication::clipboard()->setText("words from another program");
    // isCut() follows the system clipboard at once. The remembered paths and the status text are
    // checked after the activation call below.
    EXPECT_FALSE(KWFileClipboard::shared().isCut());
    controller_->applicationDidBecomeActive();
    EXPECT_TRUE(KWFileClipboard::shared().cutPaths().empty());
    EXPECT_TRUE(KWFileClipboard::shared().status().empty());
    QTest::keyClick(focus(), Qt::Key_V, Qt::ControlModifier);
    // keyClick returns once the key has been handled, so a paste it had started would show here.
    EXPECT_FALSE(KWFileClipboard::shared().running());
    EXPECT_TRUE(fs::exists(shots[0]));
}

TEST_F(FileActionsWiringTest, transferDetailsReportEveryFileOfTheLastPaste) {
    const std::vector<std::string> shots = makePairs("shoot", 2);
    launchOn(root_ + "/shoot", shots.size());
    controller_->menuBar()->validate();
    // With no paste to report on, the item must be off.
    EXPECT_FALSE(controller_->menuBar()->actionFor(KWMenuAction::transferDetails)->isEnabled());

    select({0, 1});
    QTest::keyClick(focus(), Qt::Key_C, Qt::ControlModifier);
    // The clipboard holds paths, not contents, so the missing file comes to light during the paste
    // and must be reported, not dropped.
    fs::remove(shots[1]);  // gone before the paste
    QTest::keyClick(focus(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWFileClipboard::shared().transfers() != nullptr; }, kWait));

    controller_->menuBar()->validate();
    QAction* item = controller_->menuBar()->actionFor(KWMenuAction::transferDetails);
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    QDialog* sheet = KWAttachedSheet(controller_->window());
    ASSERT_NE(sheet, nullptr);
    const QString report = sheet->findChild<QPlainTextEdit*>("transferReport")->toPlainText();
    // A blank line separates the entries, one per source in clipboard order, so two paths give two
    // entries even though one failed.
    const QStringList entries = report.split("\n\n");
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0], QString::fromStdString(shots[0] + "\n→ " + root_ + "/shoot/IMG_0000_2.CR3"));
    // The text after this prefix is the reason, which is left unchecked.
    EXPECT_TRUE(entries[1].startsWith(QString::fromStdString(shots[1] + "\nNot transferred\n"))) << entries[1].toStdString();
    // The window may close with the report still up.
}

TEST_F(FileActionsWiringTest, pasteFromASidebarFolderMenuCopiesIntoThatFolder) {
    const std::vector<std::string> shots = makePairs("shoot", 2);
    // This folder's one shot is IMG_0000, so the pasted IMG_0001 meets no name clash.
    makePairs("other", 1);
    launchOn(root_ + "/shoot", shots.size());
    select({1});
    QTest::keyClick(focus(), Qt::Key_C, Qt::ControlModifier);

    auto* outline = browser().contentView()->findChild<KWFolderOutline*>();
    ASSERT_NE(outline, nullptr);
    const QModelIndex target = waitForOutlineRow(*outline, QStringLiteral("other"));
    ASSERT_TRUE(target.isValid());
    const QPoint at = outline->visualRect(target).center();
    bool chosen = false;
    // The context menu runs its own event loop inside sendEvent, which does not return while the
    // menu is open. The timer is set beforehand so that its code runs within that loop. Capturing
    // locals by reference works because they outlive the call.
    QTimer::singleShot(0, [&] {
        QMenu* menu = nullptr;
        (void)QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; },
                              kWait);
        if (menu == nullptr) return;
        for (QAction* action : menu->actions()) {
            if (action->text() != "Paste" || !action->isEnabled()) continue;
            chosen = true;
            action->trigger();
        }
        // Triggering an action from code does not close the menu. Without this call sendEvent
        // would never return.
        menu->close();
    });
    // visualRect gives viewport coordinates, so the event is built for the viewport and sent
    // there, not to the outline.
    QContextMenuEvent context(QContextMenuEvent::Mouse, at, outline->viewport()->mapToGlobal(at));
    QApplication::sendEvent(outline->viewport(), &context);
    ASSERT_TRUE(chosen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(root_ + "/other/IMG_0001.CR3"); }, kWait));
    EXPECT_TRUE(fs::exists(shots[1]));
    // The target is the row under the pointer. The folder on show and its selection must stay as
    // they were.
    EXPECT_EQ(browser().currentFolder(), root_ + "/shoot");
    EXPECT_EQ(browser().selectedFilePaths(), std::vector<std::string>{shots[1]});
}

}  // namespace
