// "Rename folder…" of the sidebar's folder menu, end to end: the panel opens over the
// browser, the folder and its workflow child are renamed on disk, and the browser, the
// sidebar and the stored folder follow.

#include "browser/sidebar/KWFolderTreeModel.h"
#include "fileops/widgets/KWFolderOperationsController.h"
#include "copying/widgets/KWCopyController.h"
#include "browser/sidebar/KWSidebar.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/KWPhotoCollections.h"
#include "browser/KWRecentSessions.h"
#include "browser/sidebar/KWFavorites.h"
#include "export/KWBatchJob.h"
#include "fileops/widgets/KWOriginalsQuestions.h"
#include "marks/KWSelectionMarks.h"
#include "fileops/widgets/KWFolderRenamePanel.h"
#include "fileops/KWRecoveryJournal.h"
#include "platform/kit/KWSheets.h"
#include "tests/app/wiring/browser_wiring_fixture.h"
#include "ui/KWControls.h"
#include "tests/support/thumbnail_browser_access.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>

#include <chrono>

namespace wiring {
namespace {

// Runs real folder renames through the sidebar's context menu and checks what has to move with the
// folder. Each test clears the recovery stores, builds folders under root_, launches the browser
// on one of them and waits for the grid before using the sidebar. The first test walks through the
// panel step by step; the later ones use renameThroughThePanel, which waits until the controller
// reports no active rename. After that the tests compare the disk, the stored defaults, the lists
// held in memory, the open state of the rows and the grid. Stored settings are seeded before
// launch, batch state and marks after it.
TEST_F(BrowserWiringTest, renameFolderFromTheSidebarMenuRenamesTheShootAndTheBrowserFollows) {
    KWRecoveryStores::shared().reset();
    const std::vector<std::string> photos = makeFolder("Shoot", 4);
    // The child starts with its parent's name, so renaming Shoot to Shoot 2 must also turn Shoot
    // Export into Shoot 2 Export.
    fs::create_directories(root_ + "/Shoot/Shoot Export");
    launch(root_ + "/Shoot");
    ASSERT_TRUE(waitForGrid(photos.size()));
    KWFolderOutline* outline = kw_test::access(browser()).folders();
    ASSERT_NE(outline, nullptr);
    QModelIndex row;
    // The lambda stores the index it tests, so row holds the valid index that ended the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = folderRow(outline->folderModel(), root_ + "/Shoot")).isValid(); }, kWait));

    auto menu = outline->makeContextMenu(row);
    ASSERT_NE(menu, nullptr);
    QAction* rename = nullptr;
    // The item is found by its exact text, with the single ellipsis character and not three dots.
    // Without a match rename stays null and the next assertion stops the test.
    for (QAction* action : menu->actions())
        if (action->text() == QString::fromUtf8("Rename folder\u2026")) rename = action;
    ASSERT_NE(rename, nullptr);
    ASSERT_TRUE(rename->isEnabled());
    rename->trigger();
    // There is no wait between the trigger and this check: the panel must already be active when
    // trigger() returns.
    KWFolderRenamePanel* panel = controller_->fileOperations().activeFolderRename();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(KWAttachedSheet(controller_->window()), panel->panel());
    EXPECT_EQ(panel->name()->text(), "Shoot");

    panel->name()->setText("Shoot 2");
    // QLineEdit::setText emits textChanged but not textEdited, which only typing sends. The
    // explicit call asks for the new name's preview whichever signal the panel listens to.
    panel->updatePreview();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Each poll refreshes the controls before reading the button. The wait has to come before
        // the click, because click() on a disabled button does nothing.
        panel->updateControls();
        return panel->rename()->isEnabled();
    }, kWait));
    panel->rename()->click();
    // A null active rename marks the end of the operation, not its success; the disk checks below
    // decide that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->fileOperations().activeFolderRename() == nullptr; }, kWait));

    EXPECT_TRUE(fs::is_directory(root_ + "/Shoot 2/Shoot 2 Export"));
    EXPECT_FALSE(fs::exists(root_ + "/Shoot"));
    EXPECT_EQ(browser().currentFolder(), root_ + "/Shoot 2");
    EXPECT_EQ(defaults_->stringForKey("lastBrowseFolder"), root_ + "/Shoot 2");
    ASSERT_TRUE(waitForGrid(photos.size()));
    // Only folders change their names, so the first photo keeps its file name under the new
    // folder.
    EXPECT_EQ(browser().paths().front(), root_ + "/Shoot 2/" + fs::path(photos.front()).filename().string());
    EXPECT_TRUE(folderRow(outline->folderModel(), root_ + "/Shoot 2").isValid()) << "the sidebar row follows";
    // The stores were reset at the start, so an interrupted operation found here would have been
    // left by this rename.
    EXPECT_FALSE(KWHasInterruptedOperations());
}


// Renames `folder` to `name` through its sidebar row's "Rename folder…" and the panel.
bool renameThroughThePanel(KWController& controller, KWFolderOutline& outline, const std::string& folder,
                           const std::string& name) {
    // False means that the row never appeared, no panel opened, the button stayed disabled or the
    // rename was still active after kWait. True says only that the rename is no longer active, so
    // callers check the disk or the model themselves.
    QModelIndex row;
    if (!QTest::qWaitFor([&] { return (row = BrowserWiringTest::folderRow(outline.folderModel(), folder)).isValid(); }, kWait)) return false;
    auto menu = outline.makeContextMenu(row);
    for (QAction* action : menu->actions())
        if (action->text() == QString::fromUtf8("Rename folder\u2026")) action->trigger();
    // A menu without the item triggers nothing, which shows up here as a null panel.
    KWFolderRenamePanel* panel = controller.fileOperations().activeFolderRename();
    if (panel == nullptr) return false;
    panel->name()->setText(QString::fromStdString(name));
    panel->updatePreview();
    if (!QTest::qWaitFor([&] {
            panel->updateControls();
            return panel->rename()->isEnabled();
        }, kWait))
        return false;
    panel->rename()->click();
    return QTest::qWaitFor([&] { return controller.fileOperations().activeFolderRename() == nullptr; }, kWait);
}

using FolderRenameHoldersTest = BrowserWiringTest;

// Puts the old path into every holder listed in the table below, renames once and compares them
// together. Both parts of a nested path have to change: Shoot/Shoot Selected/x becomes Shoot
// 2/Shoot 2 Selected/x, so swapping the parent's path alone would not be enough.
TEST_F(FolderRenameHoldersTest, everyStoredPathFollowsARenamedFolder) {
    KWRecoveryStores::shared().reset();
    const std::vector<std::string> photos = makeFolder("Shoot", 2);
    const std::string shoot = root_ + "/Shoot", selected = shoot + "/Shoot Selected";
    fs::create_directories(selected);
    const std::string photo = photos.front(), copy = selected + "/" + fs::path(photo).filename().string();
    // The copy record names this file as its target, so it has to exist on disk for the check
    // after the rename.
    fs::copy_file(photo, copy);
    defaults_->setObject("favoriteFolders", nlohmann::json::array({shoot}));
    KWStoreCollections(*defaults_, {{"Best", {photo}}});
    KWRememberSession(*defaults_, shoot, photo, std::nullopt);
    defaults_->setObject("copiedFiles", nlohmann::json::array(
        {{{"source", photo}, {"target", copy}, {"destination", selected}, {"stamp", nlohmann::json::object()}}}));
    defaults_->setString("copyDestination", selected);
    defaults_->setObject("copyDestinationsByFolder", nlohmann::json::object({{shoot, selected}}));
    KWSetOriginalsDeclined(shoot, *defaults_, true);
    launch(shoot, true, [](KWController& controller) { controller.connectCopying(); });
    ASSERT_TRUE(waitForGrid(photos.size()));
    ASSERT_TRUE(KWSelectionMarks::shared().setValue(3, "rating", {photo}));
    // The batch state is filled directly, without running an export. It holds the folder in two
    // forms, as the start of a photo path and as the key of a count, and both must follow.
    controller_->exporting().batchState().paths = {photo};
    controller_->exporting().batchState().folderCounts = {{shoot, 1}};
    // Copied before the rename, so the check further down can show that the favourite really held
    // the old path first.
    const std::string favourite = kw_test::access(browser()).favorites().paths().at(0);

    ASSERT_TRUE(renameThroughThePanel(*controller_, *kw_test::access(browser()).folders(), shoot, "Shoot 2"));
    const std::string moved = root_ + "/Shoot 2", movedPhoto = moved + "/" + fs::path(photo).filename().string();
    const std::string movedSelected = moved + "/Shoot 2 Selected";
    ASSERT_TRUE(fs::exists(movedPhoto));
    ASSERT_TRUE(fs::exists(movedSelected + "/" + fs::path(photo).filename().string()));

    // Returns the folder of the first session that still points into the old folder, by its folder
    // or by its photo. rfind with position 0 is a starts-with test, and the added slash keeps
    // "Shoot 2/a.jpg" from matching "Shoot".
    const auto sessionNamesTheOldFolder = [&] {
        for (const auto& session : KWLibraryRows(*defaults_))
            if (session.folder == shoot || session.photo.rfind(shoot + "/", 0) == 0) return session.folder;
        return std::string("none");
    };
    // A missing or differently shaped setting gives an empty string, so it fails as a named
    // mismatch in the table instead of throwing a JSON exception.
    const auto firstString = [](const nlohmann::json& array) {
        return array.is_array() && !array.empty() && array[0].is_string() ? array[0].get<std::string>() : std::string();
    };
    ASSERT_EQ(controller_->copying().undoCopies().size(), 1u);
    const nlohmann::json record = controller_->copying().undoCopies().at(0);
    const nlohmann::json stored = defaults_->objectForKey("copiedFiles").at(0);
    struct Holder {
        const char* name;
        std::string now;
        std::string expected;
    };
    // Where a value lives both in memory and in the defaults, each has its own row, since one
    // could follow without the other. The copy folder by photo folder is looked up under the new
    // path, so a key left at the old one yields "" and fails. The rating goes through to_string
    // because the table compares text: 3 becomes "3".
    const Holder holders[] = {
        {"favourite", kw_test::access(browser()).favorites().paths().at(0), moved},
        {"stored favourites", firstString(defaults_->objectForKey("favoriteFolders")), moved},
        {"favourite row", kw_test::access(browser()).favorites().items().at(0)->path(), moved},
        {"collection", KWCollections(*defaults_)["Best"].at(0), movedPhoto},
        {"recent session", sessionNamesTheOldFolder(), "none"},
        {"copy record source", record.value("source", ""), movedPhoto},
        {"copy record target", record.value("target", ""), movedSelected + "/" + fs::path(photo).filename().string()},
        {"copy record folder", record.value("destination", ""), movedSelected},
        {"stored copy record folder", stored.value("destination", ""), movedSelected},
        {"copy folder", controller_->copying().destination().value_or(""), movedSelected},
        {"stored copy folder", defaults_->stringForKey("copyDestination").value_or(""), movedSelected},
        {"copy folder by photo folder", defaults_->objectForKey("copyDestinationsByFolder").value(moved, ""), movedSelected},
        {"declined originals", firstString(defaults_->objectForKey("originalsDeclinedFolders")), moved},
        {"batch queue", controller_->exporting().batchState().paths.at(0), movedPhoto},
        {"batch counts", controller_->exporting().batchState().folderCounts.begin()->first, moved},
        {"marks", std::to_string(KWSelectionMarks::shared().marksForPath(movedPhoto).value("rating", 0)), "3"},
    };
    EXPECT_EQ(favourite, shoot);
    // EXPECT lets the loop go on after a mismatch, so one run names every holder that stayed
    // behind.
    for (const Holder& holder : holders) EXPECT_EQ(holder.now, holder.expected) << holder.name;
    // The table reads just the first key. A size of 1 shows that the old key was replaced and not
    // kept beside the new one.
    EXPECT_EQ(controller_->exporting().batchState().folderCounts.size(), 1u);
}

TEST_F(BrowserWiringTest, aFolderRenameKeepsTheSidebarRowsOpenOrClosedAsTheyWere) {
    KWRecoveryStores::shared().reset();
    makeFolder("Shoot", 2);
    makeFolder("Other/Inner", 1);
    launch(root_ + "/Shoot", true);
    ASSERT_TRUE(waitForGrid(2));
    KWFolderOutline* outline = kw_test::access(browser()).folders();
    KWFolderTreeModel& model = outline->folderModel();
    QModelIndex computer, other;
    // Both rows must be valid in the same poll; the && skips the second lookup while the first
    // still fails.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return (computer = BrowserWiringTest::folderRow(model, "/")).isValid() && (other = BrowserWiringTest::folderRow(model, root_ + "/Other")).isValid();
    }, kWait));
    outline->expand(other);
    // Waiting for the inner row makes sure Other has listed its children before the rename, so it
    // is open with content.
    ASSERT_TRUE(QTest::qWaitFor([&] { return BrowserWiringTest::folderRow(model, root_ + "/Other/Inner").isValid(); }, kWait));
    // Recorded rather than assumed, so the test holds whether the root row starts open or closed.
    const bool computerOpen = outline->isExpanded(BrowserWiringTest::folderRow(model, "/"));

    ASSERT_TRUE(renameThroughThePanel(*controller_, *outline, root_ + "/Shoot", "Shoot 2"));
    ASSERT_TRUE(waitForGrid(2));
    // Announcements, listings and reveals run on the main queue after the rename.
    ASSERT_TRUE(QTest::qWaitFor([&] { return BrowserWiringTest::folderRow(model, root_ + "/Shoot 2").isValid(); }, kWait));
    // The checks below expect that nothing changes, which leaves no condition to poll for. The
    // fixed wait gives queued work the time to disturb the rows.
    QTest::qWait(300);
    // Rows are looked up again by path, because a plain QModelIndex must not be kept across
    // changes to the model.
    EXPECT_EQ(outline->isExpanded(BrowserWiringTest::folderRow(model, "/")), computerOpen) << "Computer keeps its state";
    EXPECT_TRUE(outline->isExpanded(BrowserWiringTest::folderRow(model, root_ + "/Other"))) << "an open row stays open";
    EXPECT_TRUE(outline->isExpanded(BrowserWiringTest::folderRow(model, root_))) << "the shoot's parent stays open";
}

TEST_F(BrowserWiringTest, aFolderRenameLeavesCollapsedFavoritesCollapsed) {
    KWRecoveryStores::shared().reset();
    makeFolder("Shoot", 2);
    makeFolder("Kept/Inner", 1);
    defaults_->setObject("favoriteFolders", nlohmann::json::array({root_ + "/Shoot", root_ + "/Kept"}));
    launch(root_ + "/Shoot", true);
    ASSERT_TRUE(waitForGrid(2));
    KWFolderOutline* outline = kw_test::access(browser()).folders();
    KWFolderTreeModel& model = outline->folderModel();
    // Searches only the direct children of the Favorites group, since the same folder can also
    // have a row in the folder tree with an open state of its own. No match gives an invalid
    // index.
    const auto favourite = [&](const std::string& path) {
        const QModelIndex group = model.favoritesIndex();
        for (int row = 0; row < model.rowCount(group); ++row) {
            const QModelIndex child = model.index(row, 0, group);
            if (const auto node = model.nodeForIndex(child); node && node->path() == path) return child;
        }
        return QModelIndex();
    };
    // The favourite "Kept" opened and closed again; then the whole group closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return favourite(root_ + "/Kept").isValid(); }, kWait));
    outline->expand(favourite(root_ + "/Kept"));
    // Lets the events set off by the opening run before the row is closed again.
    QTest::qWait(100);
    outline->collapse(favourite(root_ + "/Kept"));
    outline->collapse(model.favoritesIndex());
    // Without this precondition a group that never closed would look like one the rename had
    // opened.
    ASSERT_FALSE(outline->isExpanded(model.favoritesIndex()));

    ASSERT_TRUE(renameThroughThePanel(*controller_, *outline, root_ + "/Shoot", "Shoot 2"));
    ASSERT_TRUE(waitForGrid(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return favourite(root_ + "/Shoot 2").isValid(); }, kWait));
    QTest::qWait(300);
    EXPECT_FALSE(outline->isExpanded(model.favoritesIndex())) << "the Favorites group stays closed";
    EXPECT_FALSE(outline->isExpanded(favourite(root_ + "/Kept"))) << "a closed favourite stays closed";
}

// Here the browser shows the child while its parent is renamed, so the current folder changes in
// two places at once: Shoot/Shoot Originals becomes Shoot 2/Shoot 2 Originals.
TEST_F(BrowserWiringTest, theRenamedOriginalsFolderListsItsPhotosAtOnce) {
    KWRecoveryStores::shared().reset();
    fs::create_directories(root_ + "/Shoot");
    const std::vector<std::string> photos = makeFolder("Shoot/Shoot Originals", 4);
    const std::string originals = root_ + "/Shoot/Shoot Originals";
    launch(originals, true);
    ASSERT_TRUE(waitForGrid(photos.size()));

    ASSERT_TRUE(renameThroughThePanel(*controller_, *kw_test::access(browser()).folders(), root_ + "/Shoot",
                                      "Shoot 2"));
    const std::string moved = root_ + "/Shoot 2/Shoot 2 Originals";
    ASSERT_TRUE(fs::is_directory(moved));
    EXPECT_EQ(browser().currentFolder(), moved);
    // From the moment the panel closes until the folder has been read again, the grid keeps
    // the photos under their new paths; it never shows the folder empty.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The steady clock keeps the three seconds independent of system time changes. qWait runs the
    // event loop between samples, so a new listing can arrive while the loop watches.
    while (std::chrono::steady_clock::now() < deadline) {
        // The size has to be asserted first: front() on an empty list would be undefined
        // behaviour.
        ASSERT_EQ(browser().paths().size(), photos.size()) << "the renamed folder lost its photos";
        EXPECT_EQ(browser().paths().front(), moved + "/" + fs::path(photos.front()).filename().string());
        QTest::qWait(50);
    }
    EXPECT_TRUE(waitForGrid(photos.size()));
}

}  // namespace
}  // namespace wiring
