// End to end: favourites, collections and recent sessions through the real controller,
// browser, sidebar and photo view, offscreen, across relaunches on the same defaults.

#include "tests/app/wiring/browser_wiring_fixture.h"

#include "app/KWMenuBar.h"
#include "browser/sidebar/KWFavorites.h"
#include "browser/sidebar/KWFolderTreeModel.h"
#include "browser/KWPhotoCollections.h"
#include "browser/KWRecentSessions.h"
#include "marks/KWSelectionMarks.h"
#include "browser/sidebar/KWSidebar.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"
#include "tests/support/thumbnail_browser_access.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace {

using nlohmann::json;
using wiring::kWait;
namespace fs = std::filesystem;

// Runs the real controller on defaults that outlive it, so a test can throw the controller away
// and see what a new one restores. The helpers wait for rows, sheets and queues by polling with
// the event loop running, since much of the work finishes later than the call that started it.
class LibraryWiringTest : public wiring::BrowserWiringTest {
protected:
    // Background work is finished before the base class takes down what that work may still refer
    // to.
    void TearDown() override {
        settle();
        wiring::BrowserWiringTest::TearDown();
    }

    // Work started on the shared queues hands its result back before the next step.
    void settle() {
        using kw::QualityOfService;
        EXPECT_TRUE(QTest::qWaitFor(
            [] {
                // A single busy queue is enough to keep waiting; the count is read again on each
                // poll until all four are empty.
                for (QualityOfService qos : {QualityOfService::userInitiated, QualityOfService::standard,
                                             QualityOfService::utility, QualityOfService::background})
                    if (kw::global_queue(qos).operationCount() != 0) return false;
                return true;
            },
            kWait));
        // An empty queue only means that the work has run. Its results may still sit in the event
        // queue, and this delivers them.
        QCoreApplication::processEvents();
    }

    void relaunch(const std::string& folder, std::size_t count) {
        settle();
        // The old controller goes before the new one is launched, so the two never share the
        // defaults and whatever is restored must have been stored.
        controller_.reset();
        // Objects released with deleteLater are not deleted by processEvents alone. Sending these
        // events by hand destroys the old widgets now instead of in the middle of the new launch.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        launch(folder);
        controller_->window()->show();
        ASSERT_TRUE(waitForGrid(count));
    }

    KWFolderOutline& outline() { return *browser().contentView()->findChild<KWFolderOutline*>(); }

    // Answers an invalid index when the row does not turn up in time, so callers check isValid().
    // Polling is needed because rows can appear after the action that causes them. With no parent
    // given, the search covers the whole tree.
    QModelIndex rowTitled(const QString& title, const QModelIndex& under = {}) {
        QModelIndex found;
        (void)QTest::qWaitFor(
            [&] {
                // Starts at the first child of the parent and goes down through its descendants,
                // stopping at the first exact match. The titles include their counts, so "Weddings
                // (3)" does not match once the number changes.
                const QModelIndexList rows = outline().model()->match(
                    outline().model()->index(0, 0, under), Qt::DisplayRole, title, 1, Qt::MatchExactly | Qt::MatchRecursive);
                if (!rows.isEmpty()) found = rows.front();
                return found.isValid();
            },
            kWait);
        return found;
    }

    // Drops `data` on the outline at `at`, as the window system delivers a drag.
    Qt::DropAction drop(QMimeData& data, QPoint at) {
        // A scroll area receives its drag events through the viewport, and the drop positions are
        // in the viewport's coordinates as well.
        QWidget* viewport = outline().viewport();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        // A refused move ends the drag without a drop event, as it would for a real drag, so a
        // refusal reads as IgnoreAction.
        if (!move.isAccepted()) return Qt::IgnoreAction;
        QDropEvent dropped(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &dropped);
        return dropped.isAccepted() ? dropped.dropAction() : Qt::IgnoreAction;
    }

    QAction* menuItem(KWMenuAction action) const {
        // Brings the enabled states up to date first, as they depend on what the browser shows at
        // the moment.
        controller_->menuBar()->validate();
        return controller_->menuBar()->actionFor(action);
    }

    // Null when no sheet appears in time.
    KWSheetPanel* waitForSheet() {
        KWSheetPanel* sheet = nullptr;
        (void)QTest::qWaitFor(
            [&] { return (sheet = qobject_cast<KWSheetPanel*>(KWAttachedSheet(controller_->window()))) != nullptr; },
            kWait);
        return sheet;
    }

    static void pressButton(QWidget* sheet, const QString& title) {
        for (auto* button : sheet->findChildren<KWButton*>())
            if (button->text() == title) QTest::mouseClick(button, Qt::LeftButton);
    }
};

TEST_F(LibraryWiringTest, aFolderDraggedToFavouritesStaysAfterARelaunchAndOpensOnClick) {
    const auto shoot = makeFolder("shoot", 2);
    const auto keepers = makeFolder("keepers", 3);
    launch(root_ + "/shoot");
    controller_->window()->show();
    ASSERT_TRUE(waitForGrid(shoot.size()));

    // A folder from the file manager dropped on the hint row.
    const QModelIndex hint = rowTitled(QStringLiteral("Drag folders here"));
    ASSERT_TRUE(hint.isValid());
    QMimeData several;
    several.setUrls({QUrl::fromLocalFile(QString::fromStdString(root_ + "/keepers")),
                     QUrl::fromLocalFile(QString::fromStdString(root_ + "/shoot"))});
    // Two folders at once are refused, and the check on the stored list below shows that nothing
    // was added by this attempt.
    EXPECT_EQ(drop(several, outline().visualRect(hint).center()), Qt::IgnoreAction);
    QMimeData one;
    one.setUrls({QUrl::fromLocalFile(QString::fromStdString(root_ + "/keepers"))});
    EXPECT_EQ(drop(one, outline().visualRect(hint).center()), Qt::CopyAction);
    // Already stored right after the drop, without waiting for the application to quit.
    EXPECT_EQ(defaults_->objectForKey("favoriteFolders"), json::array({root_ + "/keepers"}));

    // A tree row dragged onto the Favorites group goes last; dropped again it is a reorder.
    QMimeData row;
    row.setData(KWFolderPathMimeType, QByteArray::fromStdString(root_ + "/shoot"));
    const QModelIndex group = outline().folderModel().favoritesIndex();
    EXPECT_EQ(drop(row, outline().visualRect(group).center()), Qt::CopyAction);
    // The folder is a favourite by now, so the same drop answers with a move, and the list below
    // holds it once, still in second place.
    EXPECT_EQ(drop(row, outline().visualRect(group).center()), Qt::MoveAction);
    EXPECT_EQ(kw_test::access(browser()).favorites().paths(), (std::vector<std::string>{root_ + "/keepers", root_ + "/shoot"}));

    relaunch(root_ + "/shoot", shoot.size());
    // Looked up again after the relaunch, because indexes taken from the old controller's model
    // are no longer valid.
    const QModelIndex favourite = outline().model()->index(0, 0, outline().folderModel().favoritesIndex());
    ASSERT_EQ(favourite.data(Qt::DisplayRole).toString(), QStringLiteral("keepers"));
    QTest::mouseClick(outline().viewport(), Qt::LeftButton, Qt::NoModifier, outline().visualRect(favourite).center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser().currentFolder() == root_ + "/keepers"; }, kWait));
    EXPECT_TRUE(waitForGrid(keepers.size()));

    // The sidebar menu's "Remove from Favorites" takes it out again.
    std::unique_ptr<QMenu> menu = outline().makeContextMenu(favourite);
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Remove from Favorites")) action->trigger();
    // Only the chosen folder is gone; the other favourite keeps its place in the stored list.
    EXPECT_EQ(defaults_->objectForKey("favoriteFolders"), json::array({root_ + "/shoot"}));
}

TEST_F(LibraryWiringTest, photosAddedToACollectionFilterTheGridAndFollowARename) {
    const auto shoot = makeFolder("shoot", 6);
    launch(root_ + "/shoot");
    controller_->window()->show();
    ASSERT_TRUE(waitForGrid(shoot.size()));

    // "Add to Collection" for three photos, typed in another letter case.
    const std::vector<std::string> chosen = {shoot[1], shoot[3], shoot[4]};
    controller_->viewerTools().addToCollection(root_ + "/shoot", chosen);
    KWSheetPanel* sheet = waitForSheet();
    ASSERT_NE(sheet, nullptr);
    auto* names = sheet->findChild<QComboBox*>();
    ASSERT_NE(names, nullptr);
    // Offered although this test has stored no collection yet.
    EXPECT_EQ(names->itemText(0), QStringLiteral("Weddings"));
    EXPECT_EQ(names->lineEdit()->placeholderText(), QStringLiteral("Choose or create a collection"));
    // The blanks are trimmed and the letter case is ignored, so the photos land in "Weddings" and
    // no second collection is made.
    names->setEditText(QStringLiteral(" weddings "));
    pressButton(sheet, QStringLiteral("Add"));
    ASSERT_EQ(KWCollections(*defaults_).at("Weddings"), chosen);
    EXPECT_TRUE(rowTitled(QStringLiteral("Weddings (3)"), outline().folderModel().collectionsIndex()).isValid());

    // Filter by it from the header's collection button.
    KWButton* button = browser().viewTree()->collectionButton();
    ASSERT_TRUE(button->isEnabled());
    // The click opens a popup that runs its own event loop and does not return until it closes.
    // The choice is therefore queued beforehand and made from inside that loop.
    QTimer::singleShot(0, [] { EXPECT_TRUE(chooseFromPopup(QStringLiteral("Weddings (3)"))); });
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().paths() == chosen; }, kWait));
    EXPECT_EQ(button->text(), QStringLiteral("Weddings"));

    // A photo renamed through the application: the link follows once the folder is read again.
    const std::string renamed = root_ + "/shoot/Wedding_001.jpg";
    fs::rename(shoot[3], renamed);
    // Tells the application which path became which, and has to come before the refresh so that
    // the link already points to the new name when the folder is read.
    kw::NotificationCenter::defaultCenter().post("KWFilesRenamed", nullptr, {{"mapping", {{shoot[3], renamed}}}});
    browser().refreshFolderAfterFiles();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& paths = browser().paths();
            return paths.size() == 3 && std::find(paths.begin(), paths.end(), renamed) != paths.end();
        },
        kWait));
    // The new path takes the old one's place in the list, and the order of the links is unchanged.
    EXPECT_EQ(KWCollections(*defaults_).at("Weddings"), (std::vector<std::string>{shoot[1], renamed, shoot[4]}));

    // Renamed by another program the link is retained, unavailable; the others still filter.
    fs::rename(shoot[1], root_ + "/shoot/elsewhere.png");
    browser().refreshFolderAfterFiles();
    // The grid keeps its own sort order, with shoot[4] ahead of the renamed photo, while the
    // stored links have them the other way round.
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser().paths() == std::vector<std::string>{shoot[4], renamed}; }, kWait));
    EXPECT_EQ(KWCollections(*defaults_).at("Weddings").size(), 3u);

    // "All Collections" shows the whole folder again.
    QTimer::singleShot(0, [] { EXPECT_TRUE(chooseFromPopup(QStringLiteral("All Collections"))); });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser().paths().size() == shoot.size(); }, kWait));
    EXPECT_EQ(button->text(), QString::fromUtf8("Collections \u25b4"));
}

TEST_F(LibraryWiringTest, quittingInTheViewerResumesThePhotoAndPickFilterAtTheNextLaunch) {
    const auto shoot = makeFolder("shoot", 12);
    makeFolder("other", 2);
    launch(root_ + "/shoot");
    controller_->window()->show();
    ASSERT_TRUE(waitForGrid(shoot.size()));

    // Ten photos picked, the pick filter on, the eighth shown in the viewer.
    ASSERT_TRUE(KWSelectionMarks::shared().setValue(json(true), "picked", {shoot.begin(), shoot.begin() + 10}));
    QTimer::singleShot(0, [] { EXPECT_TRUE(chooseFromPopup(QString::fromUtf8("Picked \u2713"))); });
    QTest::mouseClick(browser().viewTree()->filterButton(), Qt::LeftButton);
    // Waits for the filter to take effect, because the index selected next counts within the
    // filtered list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().paths().size() == 10; }, kWait));
    browser().selectIndex(7, KWModifiers{});
    pressReturn(browser().grid());
    ASSERT_TRUE(waitForDisplayed(shoot[7]));

    // Relaunched: the same folder, photo and filter.
    relaunch(root_ + "/shoot", 10);
    EXPECT_EQ(browser().sessionFilter().value("pick", 0), 1);
    // Guards the next line, where a selection of -1 turned into an unsigned index would read far
    // outside the list.
    ASSERT_GE(browser().selectedIndex(), 0);
    EXPECT_EQ(browser().paths()[std::size_t(browser().selectedIndex())], shoot[7]);

    // "Previous Folder" goes back to the other folder's session once there is one.
    browser().selectFolder(root_ + "/other");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser().readingFolder(); }, kWait));
    // Stores the present folder as the newest session, without a photo or a filter, so that the
    // one before it is the first folder.
    KWRememberSession(*defaults_, root_ + "/other", std::nullopt, std::nullopt);
    QAction* previous = menuItem(KWMenuAction::previousFolder);
    ASSERT_NE(previous, nullptr);
    ASSERT_TRUE(previous->isEnabled());
    previous->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser().currentFolder() == root_ + "/shoot"; }, kWait));
    // The folder changes before its photos are read, so the filter's count and the selected photo
    // are waited for together.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return browser().selectedIndex() >= 0 && browser().paths().size() == 10 &&
                   browser().paths()[std::size_t(browser().selectedIndex())] == shoot[7];
        },
        kWait));
}

TEST_F(LibraryWiringTest, theLibrarySheetOpensAndRemovesLinks) {
    const auto shoot = makeFolder("shoot", 2);
    const auto other = makeFolder("other", 3);
    launch(root_ + "/shoot");
    controller_->window()->show();
    ASSERT_TRUE(waitForGrid(shoot.size()));
    // Browsing has already remembered a session, which would give the library a row. Emptying the
    // list leaves it nothing to show, so a notice appears instead of a sheet.
    KWStoreSessions(*defaults_, {});
    QAction* library = menuItem(KWMenuAction::showLibrary);
    ASSERT_TRUE(library && library->isEnabled());
    library->trigger();
    EXPECT_EQ(controller_->notice(), QStringLiteral("No saved links."));

    // "Add Folder to Collection…" links the current folder.
    KWSetCollectionLinks(*defaults_, "Portfolio", {root_ + "/gone.jpg"}, false);
    browser().selectFolder(root_ + "/other");
    ASSERT_TRUE(waitForGrid(other.size()));
    menuItem(KWMenuAction::collectFolder)->trigger();
    KWSheetPanel* sheet = waitForSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->findChild<QComboBox*>()->setEditText(QStringLiteral("Portfolio"));
    pressButton(sheet, QStringLiteral("Add"));
    // The folder is appended behind the existing link, which stays although its file is missing.
    ASSERT_EQ(KWCollections(*defaults_).at("Portfolio"),
              (std::vector<std::string>{root_ + "/gone.jpg", root_ + "/other"}));

    // Rows: the recent session first, then the links; a missing link stays with a notice.
    KWRememberSession(*defaults_, root_ + "/shoot", shoot[1], std::nullopt);
    library->trigger();
    sheet = waitForSheet();
    ASSERT_NE(sheet, nullptr);
    auto* rows = sheet->findChild<QComboBox*>();
    ASSERT_EQ(rows->count(), 4);  // the two folders browsed, then the two links
    EXPECT_EQ(rows->itemText(0), QString::fromStdString("1. Recent  \u00b7  " + shoot[1]));
    EXPECT_EQ(rows->itemText(2), QString::fromStdString("3. Portfolio  \u00b7  " + root_ + "/gone.jpg"));
    // Index 2 is the row numbered 3, the missing photo. Opening it gives a notice and leaves both
    // links stored.
    rows->setCurrentIndex(2);
    pressButton(sheet, QStringLiteral("Open"));
    EXPECT_EQ(controller_->notice(), QStringLiteral("File or drive unavailable. Link retained."));
    EXPECT_EQ(KWCollections(*defaults_).at("Portfolio").size(), 2u);

    // Escape cancels, changing nothing.
    library->trigger();
    sheet = waitForSheet();
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) == nullptr; }, kWait));
    EXPECT_EQ(KWCollections(*defaults_).at("Portfolio").size(), 2u);

    library->trigger();
    sheet = waitForSheet();
    // The same missing link as before. Removing it deletes just that entry and keeps the
    // collection with its other link.
    sheet->findChild<QComboBox*>()->setCurrentIndex(2);
    pressButton(sheet, QStringLiteral("Remove link"));
    EXPECT_EQ(KWCollections(*defaults_).at("Portfolio"), (std::vector<std::string>{root_ + "/other"}));

    // Opening the recent row resumes that folder on its photo.
    library->trigger();
    sheet = waitForSheet();
    sheet->findChild<QComboBox*>()->setCurrentIndex(0);
    pressButton(sheet, QStringLiteral("Open"));
    // The remembered photo was shoot[1], so index 1 is selected. The wait also covers the reading
    // of the folder, which goes on after its path has changed.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return browser().currentFolder() == root_ + "/shoot" && browser().selectedIndex() == 1 &&
                   !browser().readingFolder();
        },
        kWait));
}

TEST_F(LibraryWiringTest, malformedStoredValuesLaunchAndAreCleaned) {
    const auto shoot = makeFolder("shoot", 3);
    // A bare number, a well-formed entry whose folder does not exist, and a folder of the wrong
    // type. Only the middle one is expected to survive, as a remembered folder may be missing for
    // a while.
    json sessions = json::array({42, json{{"folder", root_ + "/gone"}, {"photo", "x"}}, json{{"folder", 3}}});
    json collections = json::object();
    for (int i = 0; i < 10'000; ++i) {
        sessions.push_back(json{{"folder", "/no/such/" + std::to_string(i)}, {"photo", i}, {"filter", "bad"}});
        // Even numbers store text in place of a list and are dropped, odd ones a list with a
        // number among its paths. That leaves half of the 10'000, the 5'000 collections expected
        // below.
        collections["C" + std::to_string(i)] = i % 2 ? json::array({"/no/such/file.jpg", 7}) : json("text");
    }
    // Written before the launch, so that the application meets the bad values while it starts.
    defaults_->setObject(KWRecentSessionsKey, sessions);
    defaults_->setObject(KWCollectionsKey, collections);
    defaults_->setObject("favoriteFolders", json{{"not", "a list"}});
    launch(root_ + "/shoot");
    controller_->window()->show();
    ASSERT_TRUE(waitForGrid(shoot.size()));

    EXPECT_TRUE(kw_test::access(browser()).favorites().paths().empty());
    EXPECT_EQ(KWCollections(*defaults_).size(), 5'000u);
    // The newest session's folder is gone: the browser opens where it was told, unfiltered.
    EXPECT_EQ(browser().currentFolder(), root_ + "/shoot");
    // The default of -1 tells a missing key from a filter that is present and off.
    EXPECT_EQ(browser().sessionFilter().value("pick", -1), 0);
    // The next remembered session leaves at most 24, the valid ones, newest first.
    browser().selectIndex(2, KWModifiers{});
    // Updating the heading is what remembers the current session, and the stored list is cut to
    // its limit on that occasion.
    kw_test::access(browser()).updateHeading();
    const auto rows = KWLibraryRows(*defaults_);
    EXPECT_EQ(defaults_->objectForKey(KWRecentSessionsKey).size(), KWRecentSessionLimit);
    EXPECT_EQ(rows.front(), (KWRecentSession{root_ + "/shoot", shoot[2], browser().sessionFilter()}));
    // Second place shows that the cleaning kept the order: the number in front of this entry was
    // dropped and the entry moved up behind the new session.
    EXPECT_EQ(rows[1].folder, root_ + "/gone");
}

}  // namespace
