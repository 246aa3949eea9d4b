// The viewer tools' commands over a fake application: the session folder and folder
// navigation without a browser, the subfolder-cards setting, Previous Folder and resumed
// sessions, a folder added to a collection through its sheet, and the compare view's count.

#include "viewer/tools/KWViewerToolsController.h"

#include "browser/KWPhotoCollections.h"
#include "browser/KWRecentSessions.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QTest>
#include <QWidget>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Stands in for the application behind the controller: getters answer from public fields that a
// test sets, notices and opened paths are recorded in order, and the other commands do nothing. No
// browser is ever attached, so the commands must work from the viewed photo and the defaults
// alone.
class FakeApplication final : public KWViewerToolsHost {
public:
    QWidget* toolsWindow() const override { return window; }
    void toolsNotice(const std::string& text) override { notices.push_back(text); }
    std::shared_ptr<kw::Defaults> toolsDefaults() const override { return defaults; }
    KWThumbnailBrowser* attachedBrowser() const override { return nullptr; }
    KWThumbnailBrowser* thumbnailSource() const override { return nullptr; }
    bool browserActive() const override { return false; }
    void showThumbnails() override {}
    std::string currentPhoto() const override { return photo; }
    void openPath(const std::string& path) override { opened.push_back(path); }
    bool renameRunning() const override { return false; }
    void marksChanged() override {}
    void printPaths(const std::vector<std::string>&) override {}
    bool offersLightroom() const override { return false; }
    void editInLightroom(const std::vector<std::string>&) override {}

    QWidget* window = nullptr;
    // Held in memory and created anew with each test's fixture, so settings stored by one test
    // cannot reach the next.
    std::shared_ptr<kw::Defaults> defaults = std::make_shared<kw::MemoryDefaults>();
    std::string photo;
    std::vector<std::string> notices;
    std::vector<std::string> opened;
};

class ViewerToolsControllerTest : public ::testing::Test {
protected:
    // Declared before the controller because members are built in order and destroyed in reverse:
    // the controller is constructed over this object and must not outlive it.
    FakeApplication application_;
    KWViewerToolsController tools_{application_};
    kw_test::TempFolder folder_;
};

TEST_F(ViewerToolsControllerTest, theSessionFolderIsTheViewedPhotosAndUpOneFolderOpensItsParent) {
    struct Case {
        std::string photo, folder, parent;
    };
    // The cases climb to the root: a photo directly in "/" has a folder but no parent, and no
    // photo at all gives an empty folder. In both cases nothing may be opened.
    for (const Case& c : {Case{"/shoots/2026/IMG_1.JPG", "/shoots/2026", "/shoots"},
                          Case{"/shoots/IMG_1.JPG", "/shoots", "/"}, Case{"/IMG_1.JPG", "/", ""},
                          Case{"", "", ""}}) {
        SCOPED_TRACE(c.photo);
        application_.photo = c.photo;
        // One application serves all the cases, so a parent opened by an earlier case would
        // otherwise still be in the list.
        application_.opened.clear();
        EXPECT_EQ(tools_.sessionFolder(), c.folder);
        tools_.upOneFolder();
        EXPECT_EQ(application_.opened, c.parent.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.parent});
    }
}

TEST_F(ViewerToolsControllerTest, subfolderCardsToggleTheirStoredSetting) {
    // The key means hide, so an unset key reads false and the cards start out shown.
    EXPECT_FALSE(application_.defaults->boolForKey("VSHideFolderCards"));
    tools_.toggleSubfolders();
    EXPECT_TRUE(application_.defaults->boolForKey("VSHideFolderCards"));
    tools_.toggleSubfolders();
    EXPECT_FALSE(application_.defaults->boolForKey("VSHideFolderCards"));
}

TEST_F(ViewerToolsControllerTest, previousFolderResumesTheNewestOtherSessionAndKeepsAMissingOne) {
    const std::string current = folder_.path() + "/current", earlier = folder_.path() + "/earlier";
    fs::create_directories(current);
    fs::create_directories(earlier);
    application_.photo = current + "/IMG_1.JPG";
    // The viewed photo's folder is stored first and has to be passed over, which leaves the second
    // session. The photos are never created on disk, and the path expected below is the folder
    // itself.
    KWStoreSessions(*application_.defaults, {{current, current + "/IMG_1.JPG"}, {earlier, earlier + "/IMG_9.JPG"}});
    tools_.previousFolder();
    EXPECT_EQ(application_.opened, std::vector<std::string>{earlier});
    EXPECT_TRUE(application_.notices.empty());

    // Only the empty directory goes; its stored session stays. The command must then give a notice
    // and open nothing, while both rows remain in the library.
    fs::remove(earlier);
    application_.opened.clear();
    tools_.previousFolder();
    EXPECT_TRUE(application_.opened.empty());
    EXPECT_EQ(application_.notices, std::vector<std::string>{"Folder or drive unavailable. Link retained."});
    EXPECT_EQ(KWLibraryRows(*application_.defaults).size(), 2u);
}

TEST_F(ViewerToolsControllerTest, theCurrentFolderGoesIntoTheCollectionTypedInItsSheet) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    application_.window = &window;
    application_.photo = folder_.path() + "/shoot/IMG_1.JPG";
    tools_.collectFolder();
    // The command returns while its sheet is still up, so the test can find the sheet on the
    // window and answer it.
    QDialog* sheet = KWAttachedSheet(&window);
    ASSERT_NE(sheet, nullptr);
    auto* chooser = sheet->findChild<QComboBox*>();
    ASSERT_NE(chooser, nullptr);
    chooser->setEditText(QStringLiteral("Clients"));
    KWEndSheet(sheet, KWModalResponse::firstButton);
    const KWCollectionMap collections = KWCollections(*application_.defaults);
    ASSERT_EQ(collections.count("Clients"), 1u);
    // The photo's folder is stored, not the photo. It was never created on disk, so collecting
    // does not depend on its existence.
    EXPECT_EQ(collections.at("Clients"), std::vector<std::string>{folder_.path() + "/shoot"});

    // Cancel adds nothing.
    tools_.addToCollection(folder_.path() + "/other", {});
    sheet = KWAttachedSheet(&window);
    ASSERT_NE(sheet, nullptr);
    sheet->findChild<QComboBox*>()->setEditText(QStringLiteral("Family"));
    // The button after the first is Cancel, so the typed name must be dropped.
    KWEndSheet(sheet, KWModalResponse::firstButton + 1);
    EXPECT_EQ(KWCollections(*application_.defaults).count("Family"), 0u);
}

TEST_F(ViewerToolsControllerTest, comparingTakesTwoToFourPhotos) {
    tools_.compareFiles({"/s/A.JPG"}, {});
    tools_.compareFiles({"/s/A.JPG", "/s/B.JPG", "/s/C.JPG", "/s/D.JPG", "/s/E.JPG"}, {});
    // One photo is too few and five are too many; each call adds the same notice, hence two
    // copies.
    EXPECT_EQ(application_.notices, (std::vector<std::string>(2, "Select 2\u20134 photos.")));
    // Two photos that cannot be rendered: the previews are prepared, then reported missing.
    application_.notices.clear();
    tools_.compareFiles({folder_.path() + "/gone-1.jpg", folder_.path() + "/gone-2.jpg"}, {});
    // The second notice may arrive only once events are processed, so this runs the event loop
    // until both are there, for ten seconds at most.
    ASSERT_TRUE(QTest::qWaitFor([&] { return application_.notices.size() == 2; }, 10000));
    EXPECT_EQ(application_.notices,
              (std::vector<std::string>{"Preparing previews\u2026", "Not all previews are available."}));
}

}  // namespace
