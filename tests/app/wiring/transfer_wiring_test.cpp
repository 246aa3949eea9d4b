// Reviewed transfers, new folders, the photo action menus and opening photos in another
// application, end to end: the real controller, browser, sidebar and photo view, offscreen.

#include "tests/app/wiring/browser_wiring_fixture.h"
#include "rename/panel/KWRenameController.h"

#include "export/widgets/KWContactSheetAlert.h"
#include "app/KWMenuBar.h"
#include "browser/KWBrowserViewTree.h"
#include "browser/KWBrowserLayout.h"
#include "browser/sidebar/KWFolderTreeModel.h"
#include "defaultapps/KWShareController.h"
#include "fileops/KWFileClipboard.h"
#include "fileops/widgets/KWFileTransfersController.h"
#include "marks/KWSelectionMarks.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWAccessoryAlert.h"
#include "platform/kit/KWSheets.h"
#include "rename/panel/KWRenamePanel.h"
#include "viewer/tools/KWCompareView.h"
#include "viewer/widgets/KWOriginalDrag.h"
#include "viewer/widgets/KWPhotoInfoPanel.h"
#include "tests/support/thumbnail_browser_access.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace wiring {
namespace {

// Searches depth first and returns the first exact match, or null if there is none. An action's
// own text is tested before its submenu is entered, so a submenu's title wins over an entry inside
// it. Titles must be given in full, with count and ellipsis, as in "Rename (2)…".
QAction* action_titled(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions()) {
        if (action->text() == title) return action;
        if (action->menu())
            if (QAction* found = action_titled(action->menu(), title)) return found;
    }
    return nullptr;
}

// Gives each test a private applications folder under `root_` and helpers that drive the window as
// a user would: select cells, open sidebar rows, wait for sheets and look into popup menus. The
// environment changes are made in SetUp, ahead of the launch in each test body, so the controller
// starts with them in place.
class TransferWiringTest : public BrowserWiringTest {
protected:
    // The base fixture goes first because `root_` is used here. Both variables are saved before
    // either is changed, so TearDown can restore the values from before the test.
    void SetUp() override {
        BrowserWiringTest::SetUp();
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
            const char* old = std::getenv(name);
            // The value is copied into a string because the pointer from getenv may not outlive a
            // later setenv. nullopt keeps "was not set" apart from "was set to an empty text".
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        // Tests write their .desktop entries straight into this folder, and an ofstream does not
        // create missing directories.
        fs::create_directories(root_ + "/data/applications");
        ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        // The system folders stay for the MIME database; the test's own entry comes first.
        ::setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
    }

    // The order matters: file work has to end while the controller and the test folder still
    // exist, then the base fixture takes them down, and the environment is restored last.
    void TearDown() override {
        // An EXPECT, so that a timeout is reported but the rest of the teardown still runs; an
        // ASSERT would return here and leave the changed environment to the tests that follow.
        EXPECT_TRUE(QTest::qWaitFor(fileWorkIdle, kWait));
        // Delivers events that the finished work has queued for objects which the base teardown is
        // about to remove.
        QCoreApplication::processEvents();
        BrowserWiringTest::TearDown();
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

    // Launches on `folder` and returns once the grid shows `count` photos, so indexes can be used
    // at once. Renaming and the viewer tools are not connected here; tests that need them call
    // `launch` with their own set. A failed ASSERT ends just this helper, not the calling test.
    void launchTransfers(const std::string& folder, std::size_t count) {
        launch(folder, true, [](KWController& controller) {
            controller.connectPrinting();
            controller.connectTransfers();
            controller.connectSharing();
        });
        controller_->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller_->window()));
        ASSERT_TRUE(waitForGrid(count));
    }

    // The first index is a plain click that replaces the selection, the others are added with the
    // command modifier: {0, 2, 4} gives a plain 0, then command 2 and command 4. An empty list
    // leaves the selection as it was.
    void select(std::initializer_list<std::size_t> indexes) {
        bool first = true;
        for (std::size_t index : indexes) {
            browser().selectIndex(static_cast<std::ptrdiff_t>(index), first ? KWModifiers{} : KWCommand);
            first = false;
        }
    }

    // Looks the row up again on each poll, since the tree fills in while events run. Just the
    // direct parent is opened, so the parent's own row must already be listed or get listed during
    // the wait. After a timeout the index is invalid, which callers check.
    QModelIndex waitForRow(const std::string& path) {
        KWFolderOutline* outline = kw_test::access(browser()).folders();
        QModelIndex row;
        (void)QTest::qWaitFor(
            [&] {
                row = folderRow(outline->folderModel(), path);
                if (!row.isValid()) {
                    // Children are listed when their parent row opens.
                    const QModelIndex parent = folderRow(outline->folderModel(), fs::path(path).parent_path().string());
                    // An opened parent may still be listing its children; later polls then find it
                    // expanded and simply wait for the row.
                    if (parent.isValid() && !outline->isExpanded(parent)) outline->expand(parent);
                }
                return row.isValid();
            },
            kWait);
        return row;
    }

    /// Triggers the sidebar menu item `title` of the folder row `path`.
    void sidebarCommand(const std::string& path, const QString& title) {
        const QModelIndex row = waitForRow(path);
        ASSERT_TRUE(row.isValid()) << path;
        // The menu is held until the function ends, so its action is still alive while it is
        // triggered.
        auto menu = kw_test::access(browser()).folders()->makeContextMenu(row);
        ASSERT_NE(menu, nullptr);
        QAction* action = action_titled(menu.get(), title);
        ASSERT_NE(action, nullptr) << title.toStdString();
        ASSERT_TRUE(action->isEnabled()) << title.toStdString();
        action->trigger();
    }

    // Polls until the window's sheet is an accessory alert whose message equals `message` to the
    // letter, including the file count in review titles. Returns null if no such kind of sheet was
    // attached at the last look.
    KWAccessoryAlert* waitForAlert(const std::string& message) {
        KWAccessoryAlert* alert = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                // Asked anew on each poll because one sheet can follow another, as when the folder
                // dialog gives way to the review. For a sheet of another class the cast yields
                // null and the wait goes on.
                alert = dynamic_cast<KWAccessoryAlert*>(KWAttachedSheet(controller_->window()));
                return alert != nullptr && alert->messageLabel()->text().toStdString() == message;
            },
            kWait);
        return alert;
    }

    /// Shows `menu` (through exec, which returns when `inspect` has closed it).
    template <typename F>
    static void whilePopupShows(F inspect) {
        // Must be called before the step that opens the menu: the timer fires inside the menu's
        // own event loop, while the opening call is still blocked. `inspect` is copied because
        // this function has returned by then; the test's locals it refers to are still alive, as
        // the test is waiting in that call.
        QTimer::singleShot(0, [inspect] {
            QMenu* popup = waitForPopupMenu();
            inspect(popup);
            // Closing the popup is what lets the blocked call return. This also runs after a
            // failed ASSERT in `inspect`, which leaves that lambda alone. The popup may be null if
            // none appeared, or hidden already if an action closed it.
            if (popup && popup->isVisible()) popup->close();
        });
    }

    // Name and former value of each variable changed in SetUp; nullopt means it has to be unset
    // again.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Follows one set of photos out and back: make a folder, move three of five into it, undo, and
// compare disk and grid after each step.
TEST_F(TransferWiringTest, threePhotosMoveIntoANewFolderThroughTheReviewAndUndoBringsThemBack) {
    const std::vector<std::string> photos = makeFolder("Shoot", 5);
    const std::string shoot = root_ + "/Shoot";
    launchTransfers(shoot, photos.size());

    // "New folder…" of the sidebar: the name is checked, the folder made and opened.
    sidebarCommand(shoot, QString::fromUtf8("New folder\u2026"));
    KWAccessoryAlert* folderAlert = waitForAlert("New folder");
    ASSERT_NE(folderAlert, nullptr);
    EXPECT_EQ(folderAlert->informativeLabel()->text().toStdString(), shoot);
    auto* name = folderAlert->findChild<QLineEdit*>("newFolderName");
    ASSERT_NE(name, nullptr);
    // Two spaces in front and one behind: the folder is expected as "Selects", so the typed name
    // has to be trimmed before it is used.
    QTest::keyClicks(name, "  Selects ");
    folderAlert->button("Create and open")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().currentFolder() == shoot + "/Selects"; }, kWait));
    EXPECT_TRUE(fs::is_directory(shoot + "/Selects"));

    // Creating the folder has also opened it, so the browser must go back to the source before
    // photos can be selected there.
    controller_->openPath(QString::fromStdString(shoot));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().currentFolder() == shoot; }, kWait));
    ASSERT_TRUE(waitForGrid(photos.size()));
    select({0, 2, 4});
    // Taken before the move, because these paths leave the listing and the later checks on disk
    // need the original names.
    const std::vector<std::string> moved = browser().selectedFilePaths();
    ASSERT_EQ(moved.size(), 3u);

    sidebarCommand(shoot + "/Selects", QString::fromUtf8("Move Selected Photos Here\u2026"));
    KWAccessoryAlert* review = waitForAlert("Review transfer \u00b7 3 files");
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->buttons().size(), 2u) << "the preset offers Move and Cancel only";
    const QString listed = review->findChild<QPlainTextEdit*>("transferReviewList")->toPlainText();
    for (const std::string& photo : moved) EXPECT_TRUE(listed.contains(QString::fromStdString(photo))) << photo;
    review->button("Move")->click();

    for (const std::string& photo : moved) {
        const std::string arrived = shoot + "/Selects/" + fs::path(photo).filename().string();
        // Both halves are needed: the file at the target shows that it arrived, the missing source
        // tells a move from a copy.
        EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(arrived) && !fs::exists(photo); }, kWait)) << arrived;
    }
    // Five photos less three leaves two. The grid has to follow the disk before undo is looked up.
    ASSERT_TRUE(waitForGrid(photos.size() - 3));

    // "Undo Photo Move…" of the menu bar reviews the way back.
    controller_->menuBar()->validate();
    QAction* undo = controller_->menuBar()->actionFor(KWMenuAction::undoPhotoMove);
    ASSERT_NE(undo, nullptr);
    ASSERT_TRUE(undo->isEnabled());
    undo->trigger();
    // Undo does not run at once either; it raises a review of its own, and the files return after
    // its button is clicked.
    KWAccessoryAlert* undoReview = waitForAlert("Undo Move \u00b7 3 files");
    ASSERT_NE(undoReview, nullptr);
    ASSERT_NE(undoReview->button("Undo Move"), nullptr);
    undoReview->button("Undo Move")->click();
    for (const std::string& photo : moved)
        EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(photo); }, kWait)) << photo;
    ASSERT_TRUE(waitForGrid(photos.size()));
    // Nothing but the folder's own thumbnail cache stays behind.
    for (const auto& entry : fs::directory_iterator(shoot + "/Selects"))
        EXPECT_EQ(entry.path().filename().string().rfind(".dorvik-cache", 0), 0u) << entry.path();

    // The grid still opens the photo chosen after the files moved twice.
    const auto& order = browser().paths();
    // The index is looked up by path instead of assumed. With the grid in the order of `photos`,
    // this one went from index 3 to 1 when 0, 2 and 4 left, and back to 3 when they returned, so a
    // stale index would open another photo.
    const auto chosen = std::find(order.begin(), order.end(), photos[3]);
    ASSERT_NE(chosen, order.end());
    browser().chooseIndex(chosen - order.begin());
    EXPECT_TRUE(waitForDisplayed(photos[3]));
}

// A drop on a sidebar row must not transfer anything by itself: it leads to a review in which the
// user picks copy or move.
TEST_F(TransferWiringTest, photosDroppedOnAFolderRowAreReviewedWithBothChoices) {
    const std::vector<std::string> photos = makeFolder("Shoot", 3);
    const std::string shoot = root_ + "/Shoot";
    fs::create_directories(shoot + "/Picks");
    launchTransfers(shoot, photos.size());
    select({1});
    const QModelIndex row = waitForRow(shoot + "/Picks");
    ASSERT_TRUE(row.isValid());
    KWFolderOutline* outline = kw_test::access(browser()).folders();
    outline->scrollTo(row);
    // The drag events below are aimed by position, so the row has to be laid out and be the one
    // found at its own centre before they are sent.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return outline->visualRect(row).isValid() && outline->indexAt(outline->visualRect(row).center()) == row; },
        kWait));
    QMimeData data;
    data.setUrls(KWFileURLs({photos[1]}));
    data.setData(KWBatchPathsMimeType, QByteArray("paths"));
    const QPoint at = outline->visualRect(row).center();
    // As the window system delivers a drag: enter, move (accepted as a copy), drop.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Sent to the viewport because item views take drag events there, and visualRect gives its
    // coordinates in the viewport's system.
    QCoreApplication::sendEvent(outline->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(outline->viewport(), &move);
    // Qt delivers no drop after a refused move. Events sent by hand skip that rule, so it is
    // checked here.
    ASSERT_TRUE(move.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(outline->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());

    KWAccessoryAlert* review = waitForAlert("Review transfer \u00b7 1 file");
    ASSERT_NE(review, nullptr) << controller_->notice().toStdString();
    std::vector<std::string> titles;
    for (QPushButton* button : review->buttons()) titles.push_back(button->text().toStdString());
    // Compares titles and order. Although the drop was proposed as a copy, Move is still offered,
    // unlike the sidebar command's review, which has two buttons.
    EXPECT_EQ(titles, (std::vector<std::string>{"Copy", "Cancel", "Move"}));
    review->button("Copy")->click();
    const std::string copied = shoot + "/Picks/" + fs::path(photos[1]).filename().string();
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(copied); }, kWait));
    EXPECT_TRUE(fs::exists(photos[1])) << "a copy keeps the original";
}

// Opens the grid's menu on a selection and the photo view's menu on a single photo, and uses the
// clipboard to see which photos each command acted on.
TEST_F(TransferWiringTest, theGridAndViewerContextMenusReachTheirCommands) {
    const std::vector<std::string> photos = makeFolder("Shoot", 4);
    const std::string shoot = root_ + "/Shoot";
    launchTransfers(shoot, photos.size());
    select({0, 1, 3});
    KWThumbnailGrid* grid = browser().grid();
    // Cell 0 belongs to the selection, so the menu opened on it covers all three photos, as the
    // "(3)" in its titles shows.
    const QRect cell = grid->cellRect(0).toRect();

    // Filled while the popup is open and checked after it has closed, so a failed expectation
    // cannot leave the menu blocking the test.
    QStringList enabled, disabled;
    whilePopupShows([&](QMenu* popup) {
        ASSERT_NE(popup, nullptr);
        for (QAction* action : popup->actions()) {
            if (action->isSeparator()) continue;
            (action->isEnabled() ? enabled : disabled) << action->text();
        }
        QAction* names = action_titled(popup, "Copy File Names");
        ASSERT_NE(names, nullptr);
        names->trigger();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(), grid->mapToGlobal(cell.center()));
    // Returns after the popup has closed; from here on both lists and the clipboard are filled.
    QCoreApplication::sendEvent(grid, &event);
    EXPECT_TRUE(enabled.contains("Copy (3)"));
    EXPECT_TRUE(enabled.contains("Move to Trash (3)"));
    EXPECT_TRUE(enabled.contains("Show in File Manager"));
    // Commands other parts of the application bring stay disabled.
    EXPECT_TRUE(disabled.contains("Rename (3)\u2026"));
    EXPECT_TRUE(disabled.contains("Edit in Lightroom Classic\u2026"));
    EXPECT_TRUE(disabled.contains("Add to Gallery\u2026"));
    QStringList names;
    // Index 2 is skipped, as in the selection. Names are expected in grid order, one per line,
    // with no newline after the last.
    for (std::size_t i : {0, 1, 3}) names << QString::fromStdString(fs::path(photos[i]).filename().string());
    EXPECT_EQ(QApplication::clipboard()->text(), names.join('\n'));

    // The photo view's menu acts on the photo shown.
    controller_->openPath(QString::fromStdString(photos[2]));
    ASSERT_TRUE(waitForDisplayed(photos[2]));
    whilePopupShows([&](QMenu* popup) {
        ASSERT_NE(popup, nullptr);
        QAction* paths = action_titled(popup, "Copy Full Paths");
        ASSERT_NE(paths, nullptr);
        ASSERT_TRUE(paths->isEnabled());
        paths->trigger();
    });
    QContextMenuEvent viewMenu(QContextMenuEvent::Keyboard, QPoint(50, 50), view().mapToGlobal(QPoint(50, 50)));
    QCoreApplication::sendEvent(&view(), &viewMenu);
    // photos[2] was left out of the grid selection made above, so a menu still working on that
    // selection would put other text here. The full path is expected, not the bare name.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), photos[2]);
}

// The photo menus reach the viewer tools and the contact sheet: "Photo Info…" and
// "Compare Photos…" from the grid's menu, "Contact Sheet Selected…" from "Batch ▾".
TEST_F(TransferWiringTest, thePhotoMenusOpenPhotoInfoTheCompareViewAndTheContactSheet) {
    const std::vector<std::string> photos = makeFolder("Shoot", 4);
    // Connects the viewer tools in place of sharing, which is why launchTransfers is not used.
    launch(root_ + "/Shoot", true, [](KWController& controller) {
        controller.connectPrinting();
        controller.connectTransfers();
        controller.connectViewerTools();
    });
    controller_->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller_->window()));
    ASSERT_TRUE(waitForGrid(photos.size()));
    select({0, 2});
    const std::vector<std::string> chosen = browser().selectedFilePaths();
    ASSERT_EQ(chosen.size(), 2u);
    KWThumbnailGrid* grid = browser().grid();
    const QRect cell = grid->cellRect(0).toRect();
    // Opens the grid's menu and triggers `title` if it is there and enabled. `enabled` stays false
    // when the popup, the entry or its enabled state is missing, so one expectation after the menu
    // has closed covers all three.
    const auto fromGridMenu = [&](const QString& title) {
        bool enabled = false;
        whilePopupShows([&](QMenu* popup) {
            QAction* action = popup ? action_titled(popup, title) : nullptr;
            enabled = action && action->isEnabled();
            if (enabled) action->trigger();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(), grid->mapToGlobal(cell.center()));
        QCoreApplication::sendEvent(grid, &event);
        EXPECT_TRUE(enabled) << title.toStdString();
    };

    fromGridMenu(QString::fromUtf8("Photo Info\u2026"));
    // Waits for the tool and then for its panel, since the object may exist before its panel does.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return controller_->viewerTools().photoInfo() && controller_->viewerTools().photoInfo()->panel(); }, kWait));
    EXPECT_EQ(KWAttachedSheet(controller_->window()), controller_->viewerTools().photoInfo()->panel());
    controller_->viewerTools().photoInfo()->close();
    // The compare step starts once the info sheet is gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller_->viewerTools().photoInfo() == nullptr; }, kWait));

    fromGridMenu(QString::fromUtf8("Compare Photos\u2026"));
    KWCompareView* compare = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The view is searched for in every top-level widget, and hidden ones are passed over,
            // so that only a view actually on screen ends the wait.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* found = widget->findChild<KWCompareView*>(); found && found->isVisible()) compare = found;
            return compare != nullptr;
        },
        kWait));
    // The view starts with the two selected photos, while its pool holds the whole listing of four
    // to pick from.
    EXPECT_EQ(compare->photos(), chosen);
    EXPECT_EQ(compare->pool(), browser().paths());
    compare->done();

    auto* batch = qobject_cast<QAbstractButton*>(browser().viewTree()->view(KWBrowserView::batchMenu));
    ASSERT_NE(batch, nullptr);
    bool offered = false;
    whilePopupShows([&](QMenu* popup) {
        QAction* action = popup ? action_titled(popup, QString::fromUtf8("Contact Sheet Selected\u2026")) : nullptr;
        offered = action && action->isEnabled();
        if (offered) action->trigger();
    });
    // The click opens the menu and comes back when it has closed, so `offered` is set by the next
    // line.
    QTest::mouseClick(batch, Qt::LeftButton);
    ASSERT_TRUE(offered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->printing().contactSheetAlert() != nullptr; }, kWait));
    EXPECT_EQ(KWAttachedSheet(controller_->window()), controller_->printing().contactSheetAlert());
    // Ends the sheet so that it is not still attached to the window at teardown.
    KWEndSheet(controller_->printing().contactSheetAlert(), 0);
}

// Goes from a .desktop entry to a running program and back: the chosen entry is started with the
// photo, stored, offered by name in the next menu and cleared again.
TEST_F(TransferWiringTest, addApplicationOpensThePhotosInAChosenEntryAndRemembersIt) {
    const std::vector<std::string> photos = makeFolder("Shoot", 2);
    const std::string shoot = root_ + "/Shoot";
    const std::string out = root_ + "/argv.txt";
    {
        // A small shell script stands for the editor and writes its arguments one per line. It
        // writes to a ".part" file and renames it at the end, so once `out` exists it is complete
        // and can be read at once.
        std::ofstream(root_ + "/editor") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << out << ".part\"\nmv \"" << out
                                         << ".part\" \"" << out << "\"\n";
        ::chmod((root_ + "/editor").c_str(), 0755);
        // In a desktop entry %F expands to the list of files, so the script receives "--open"
        // followed by the photo's path. The entry is written before the launch.
        std::ofstream(root_ + "/data/applications/test-editor.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Editor\nExec=" << root_
            << "/editor --open %F\nMimeType=image/png;image/jpeg;\n";
    }
    launchTransfers(shoot, photos.size());
    select({0});

    // The caller owns the returned menu. It is kept for the rest of the test, and its action is
    // triggered directly without showing it.
    std::unique_ptr<QMenu> menu(controller_->photoActionMenu(KWPhotoMenuKind::full, {photos[0], shoot, {photos[0]}}));
    ASSERT_NE(menu, nullptr);
    QAction* add = action_titled(menu.get(), QString::fromUtf8("Add Application\u2026"));
    ASSERT_NE(add, nullptr);
    ASSERT_TRUE(add->isEnabled());
    add->trigger();
    KWAccessoryAlert* chooser = waitForAlert("Choose your photo editor");
    ASSERT_NE(chooser, nullptr);
    auto* list = chooser->findChild<QListWidget*>("applicationList");
    ASSERT_NE(list, nullptr);
    const auto rows = list->findItems("Test Editor", Qt::MatchExactly);
    ASSERT_EQ(rows.size(), 1) << chooser->informativeLabel()->text().toStdString();
    list->setCurrentItem(rows.front());
    chooser->button("Choose")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(out); }, kWait));
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Two lines exactly: the fixed argument from Exec comes first, then the path as a single
    // argument.
    EXPECT_EQ(lines, (std::vector<std::string>{"--open", photos[0]}));
    // The list stores the path of the desktop entry, not its name or its command.
    EXPECT_EQ(defaults_->arrayForKey("VSExternalEditors"),
              nlohmann::json::array({root_ + "/data/applications/test-editor.desktop"}));

    // The saved editor is offered by name next time, and can be cleared.
    std::unique_ptr<QMenu> again(controller_->photoActionMenu(KWPhotoMenuKind::full, {photos[0], shoot, {photos[0]}}));
    // Looked up in a newly built menu, because the first one was put together before the editor
    // was saved.
    ASSERT_NE(action_titled(again.get(), "Test Editor"), nullptr);
    QAction* clear = action_titled(again.get(), "Clear Saved List");
    ASSERT_NE(clear, nullptr);
    clear->trigger();
    EXPECT_EQ(defaults_->arrayForKey("VSExternalEditors"), nlohmann::json::array());
}

TEST_F(TransferWiringTest, thePrintPullDownOfTheHeaderOffersPrinting) {
    const std::vector<std::string> photos = makeFolder("Shoot", 2);
    launchTransfers(root_ + "/Shoot", photos.size());
    select({0});
    auto* print = qobject_cast<QAbstractButton*>(browser().viewTree()->view(KWBrowserView::print));
    ASSERT_NE(print, nullptr);
    ASSERT_TRUE(print->isEnabled());
    QStringList items;
    whilePopupShows([&](QMenu* popup) {
        ASSERT_NE(popup, nullptr);
        // A leading "+" or "-" records whether the entry is enabled, so one comparison covers
        // texts, order and state. A separator would add an entry with no text and fail it.
        for (QAction* action : popup->actions()) items << (action->isEnabled() ? "+" : "-") + action->text();
    });
    print->click();
    EXPECT_EQ(items, (QStringList{QString::fromUtf8("+Print Photos\u2026"), QString::fromUtf8("-Order Framed Print\u2026")}));
}

// The target comes from a folder dialog, and the review follows after the dialog is accepted.
// `choosing()` must be true while the dialog is up and false again once the review shows.
TEST_F(TransferWiringTest, copyOrMoveToFolderAsksForTheFolderThenReviews) {
    const std::vector<std::string> photos = makeFolder("Shoot", 3);
    const std::string shoot = root_ + "/Shoot";
    fs::create_directories(root_ + "/Elsewhere");
    launchTransfers(shoot, photos.size());
    select({0, 2});
    controller_->menuBar()->validate();
    QAction* command = controller_->menuBar()->actionFor(KWMenuAction::transferSelection);
    ASSERT_NE(command, nullptr);
    ASSERT_TRUE(command->isEnabled());
    command->trigger();
    QFileDialog* panel = nullptr;
    // The predicate also stores the dialog; the cast gives null while no sheet or another kind of
    // sheet is attached.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (panel = qobject_cast<QFileDialog*>(KWAttachedSheet(controller_->window()))) != nullptr; }, kWait));
    EXPECT_TRUE(controller_->choosing());
    panel->setDirectory(QString::fromStdString(root_));
    panel->selectFile(QString::fromStdString(root_ + "/Elsewhere"));
    // accept is protected in QFileDialog, so it is invoked by name through the meta-object instead
    // of called.
    QMetaObject::invokeMethod(panel, "accept");
    KWAccessoryAlert* review = waitForAlert("Review transfer \u00b7 2 files");
    ASSERT_NE(review, nullptr);
    EXPECT_FALSE(controller_->choosing());
    review->button("Move")->click();
    for (std::size_t i : {0, 2}) {
        const std::string arrived = root_ + "/Elsewhere/" + fs::path(photos[i]).filename().string();
        EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(arrived) && !fs::exists(photos[i]); }, kWait)) << arrived;
    }
    // The target lies outside the open folder, so of three photos one is left in the grid.
    ASSERT_TRUE(waitForGrid(1));
}

TEST_F(TransferWiringTest, setMarksOfTheFilterMenuMarksTheSelection) {
    const std::vector<std::string> photos = makeFolder("Shoot", 3);
    launchTransfers(root_ + "/Shoot", photos.size());
    select({1, 2});
    std::unique_ptr<QMenu> filter(kw_test::access(browser()).marksFilterMenu());
    ASSERT_NE(filter, nullptr);
    QAction* stars = action_titled(filter.get(), "3 Stars");
    QAction* pick = action_titled(filter.get(), QString::fromUtf8("Pick \u2713"));
    ASSERT_NE(stars, nullptr);
    ASSERT_NE(pick, nullptr);
    // Both actions belong to the same menu, which `filter` keeps alive until the second has been
    // triggered. The two marks must add up, the pick leaving the rating in place.
    stars->trigger();
    pick->trigger();
    for (std::size_t i : {1, 2}) {
        const nlohmann::json marks = KWSelectionMarks::shared().marksForPath(photos[i]);
        // The null default makes a missing mark fail the comparison; reading an absent key does
        // not throw here.
        EXPECT_EQ(marks.value("rating", nlohmann::json()), 3) << marks.dump();
        EXPECT_EQ(marks.value("picked", nlohmann::json()), true) << marks.dump();
    }
    // Photo 0 was not selected. It may have no rating at all, so the check is just that it did not
    // get the 3.
    EXPECT_NE(KWSelectionMarks::shared().marksForPath(photos[0]).value("rating", nlohmann::json()), 3);
}

// A choice in this list is checked before it is accepted: an entry with an unrelated name leads to
// a notice, and nothing is stored.
TEST_F(TransferWiringTest, editInPhotoshopRefusesAnApplicationOfAnotherName) {
    const std::vector<std::string> photos = makeFolder("Shoot", 1);
    std::ofstream(root_ + "/data/applications/viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Plain Viewer\nExec=/bin/true %F\nMimeType=image/png;\n";
    launchTransfers(root_ + "/Shoot", photos.size());
    select({0});
    std::unique_ptr<QMenu> menu(controller_->photoActionMenu(KWPhotoMenuKind::full, {photos[0], root_ + "/Shoot", {photos[0]}}));
    QAction* photoshop = action_titled(menu.get(), QString::fromUtf8("Edit in Photoshop\u2026"));
    ASSERT_NE(photoshop, nullptr);
    photoshop->trigger();
    KWAccessoryAlert* chooser = waitForAlert("Locate Adobe Photoshop");
    ASSERT_NE(chooser, nullptr);
    auto* list = chooser->findChild<QListWidget*>("applicationList");
    const auto rows = list->findItems("Plain Viewer", Qt::MatchExactly);
    ASSERT_EQ(rows.size(), 1);
    list->setCurrentItem(rows.front());
    chooser->button("Choose")->click();
    // Read right after the click with no wait, so the refusal has to happen within the click
    // itself.
    EXPECT_EQ(controller_->notice(), "Choose the Photoshop application.");
    EXPECT_FALSE(defaults_->stringForKey("VSPhotoshop").has_value());
}

// Checks what the share menu lists, then that an open sheet turns off sharing and the handing out
// of originals.
TEST_F(TransferWiringTest, theShareMenuOffersEmailAndTheApplicationsThatOpenThePhotos) {
    const std::vector<std::string> photos = makeFolder("Shoot", 2);
    std::ofstream(root_ + "/data/applications/viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Plain Viewer\nExec=/bin/true %F\nMimeType=image/png;image/jpeg;\n";
    launchTransfers(root_ + "/Shoot", photos.size());
    select({0, 1});
    ASSERT_TRUE(controller_->sharing().canSharePhotos());
    auto* share = qobject_cast<QAbstractButton*>(browser().viewTree()->view(KWBrowserView::share));
    ASSERT_NE(share, nullptr);
    ASSERT_TRUE(share->isEnabled());
    QStringList items;
    whilePopupShows([&](QMenu* popup) {
        ASSERT_NE(popup, nullptr);
        for (QAction* action : popup->actions())
            if (!action->isSeparator()) items << action->text();
    });
    share->click();
    ASSERT_FALSE(items.isEmpty());
    // Email leads the menu; applications are found through the image types in their desktop
    // entries, like the one written above.
    EXPECT_EQ(items.front(), QString::fromUtf8("Email\u2026"));
    EXPECT_TRUE(items.contains("Plain Viewer"));

    // A sheet on the window: nothing is handed out.
    controller_->transfers().createPhotoFolder(root_ + "/Shoot");
    // Waiting for the alert makes sure that the sheet is attached before the two checks below are
    // read.
    ASSERT_NE(waitForAlert("New folder"), nullptr);
    EXPECT_FALSE(controller_->sharing().canSharePhotos());
    EXPECT_FALSE(controller_->canTransferOriginals());
    // Cancelled without a name typed, so the window has no sheet left at teardown.
    KWEndSheet(KWAttachedSheet(controller_->window()), KWModalResponse::cancel);
}

// Connects renaming alone, which turns on the entry that the grid's menu shows disabled in the
// context menu test.
TEST_F(TransferWiringTest, renameOfThePhotoMenuOpensTheRenameSheetOnTheSelection) {
    const std::vector<std::string> photos = makeFolder("Shoot", 3);
    const std::string shoot = root_ + "/Shoot";
    launch(shoot, true, [](KWController& controller) { controller.renaming().connect(); });
    controller_->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller_->window()));
    ASSERT_TRUE(waitForGrid(photos.size()));
    select({0, 1});
    // The photo clicked and the photos to act on are passed separately; the "(2)" in the title
    // looked up next matches the second list.
    std::unique_ptr<QMenu> menu(controller_->photoActionMenu(KWPhotoMenuKind::full, {photos[0], shoot, {photos[0], photos[1]}}));
    QAction* rename = action_titled(menu.get(), QString::fromUtf8("Rename (2)\u2026"));
    ASSERT_NE(rename, nullptr);
    ASSERT_TRUE(rename->isEnabled());
    rename->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return kw_test::access(browser()).renamePanel() != nullptr; }, kWait));
    KWRenamePanel* panel = kw_test::access(browser()).renamePanel().get();
    EXPECT_EQ(KWAttachedSheet(controller_->window()), panel->panel());
    // The sheet appears before its photos have been read, so the count below is taken after
    // loading ends: two of the folder's three.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->loading(); }, kWait));
    EXPECT_EQ(panel->loadedPaths().size(), 2u);
}

}  // namespace
}  // namespace wiring
