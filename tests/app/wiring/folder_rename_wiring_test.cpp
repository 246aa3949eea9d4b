// "Rename folder…" of the sidebar's folder menu, end to end: the panel opens over the
// browser, the folder and its workflow child are renamed on disk, and the browser, the
// sidebar and the stored folder follow.

#include "browser/sidebar/KWFolderTreeModel.h"
#include "browser/sidebar/KWSidebar.h"
#include "browser/KWThumbnailBrowser.h"
#include "fileops/KWFolderRenamePanel.h"
#include "fileops/KWRecoveryJournal.h"
#include "platform/kit/KWSheets.h"
#include "tests/app/wiring/browser_wiring_fixture.h"
#include "ui/KWControls.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>

namespace wiring {
namespace {

TEST_F(BrowserWiringTest, renameFolderFromTheSidebarMenuRenamesTheShootAndTheBrowserFollows) {
    KWRecoveryStores::shared().reset();
    const std::vector<std::string> photos = makeFolder("Shoot", 4);
    fs::create_directories(root_ + "/Shoot/Shoot Export");
    launch(root_ + "/Shoot");
    ASSERT_TRUE(waitForGrid(photos.size()));
    KWFolderOutline* outline = browser().folders();
    ASSERT_NE(outline, nullptr);
    QModelIndex row;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = folderRow(outline->folderModel(), root_ + "/Shoot")).isValid(); }, kWait));

    auto menu = outline->makeContextMenu(row);
    ASSERT_NE(menu, nullptr);
    QAction* rename = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QString::fromUtf8("Rename folder\u2026")) rename = action;
    ASSERT_NE(rename, nullptr);
    ASSERT_TRUE(rename->isEnabled());
    rename->trigger();
    KWFolderRenamePanel* panel = controller_->activeFolderRename();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(KWAttachedSheet(controller_->window()), panel->panel());
    EXPECT_EQ(panel->name()->text(), "Shoot");

    panel->name()->setText("Shoot 2");
    panel->updatePreview();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        panel->updateControls();
        return panel->rename()->isEnabled();
    }, kWait));
    panel->rename()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->activeFolderRename() == nullptr; }, kWait));

    EXPECT_TRUE(fs::is_directory(root_ + "/Shoot 2/Shoot 2 Export"));
    EXPECT_FALSE(fs::exists(root_ + "/Shoot"));
    EXPECT_EQ(browser().currentFolder(), root_ + "/Shoot 2");
    EXPECT_EQ(defaults_->stringForKey("lastBrowseFolder"), root_ + "/Shoot 2");
    ASSERT_TRUE(waitForGrid(photos.size()));
    EXPECT_EQ(browser().paths().front(), root_ + "/Shoot 2/" + fs::path(photos.front()).filename().string());
    EXPECT_TRUE(folderRow(outline->folderModel(), root_ + "/Shoot 2").isValid()) << "the sidebar row follows";
    EXPECT_FALSE(KWHasInterruptedOperations());
}

}  // namespace
}  // namespace wiring
