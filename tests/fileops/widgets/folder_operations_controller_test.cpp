// The folder operations over a fake application: a folder mapping reaches every holder the
// application names, the panels open once and only on a free window.

#include "fileops/widgets/KWFolderOperationsController.h"
#include "fileops/KWRecoveryJournal.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"
#include "tests/fileops/fileops_test_support.h"
#include "tests/fileops/quiet_pause.h"

#include <QDialog>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using fileops_test::TempFolder;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Milliseconds; the longest a poll may take before the test counts as failed.
constexpr int kWait = 5000;

class Host final : public KWFolderOperationsHost {
public:
    Host() {
        window.resize(1200, 800);
        window.show();
    }
    QWidget* operationsWindow() const override { return const_cast<QWidget*>(&window); }
    kw::Defaults& operationsDefaults() override { return settings; }
    std::shared_ptr<KWFilesPauseHost> filesPauseHost() override { return pause; }
    // Asks the same object that filesPauseHost() hands out, so both views of the running work
    // agree.
    KWFileWork fileWork() const override { return pause->fileWork(); }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    // Adds the whole list as one nested array, so a path is found only if the controller also
    // looks inside nested values.
    void collectStoredPaths(json& values) override { values.push_back(stored); }
    void followRenamedFiles(const std::map<std::string, std::string>& files) override { followed.push_back(files); }
    // The function is valid for this call, so it is tried on the probe at once and just the result
    // is kept.
    void remapFolders(const std::function<std::string(const std::string&)>& remap,
                      const std::map<std::string, std::string>& files) override {
        remapped = remap(remapProbe);
        filesAtRemap = files;
    }
    std::vector<std::string> browserFolders() const override { return {}; }
    void showOriginalsFolder(const std::string& shoot, const std::string& originals) override {
        shown = {shoot, originals};
    }
    void announceFilesRenamed(const json& mapping) override { announced.push_back(mapping); }
    void recoveryAcknowledged() override { ++acknowledged; }
    void recoveryNoticeClosed() override { ++closed; }

    QWidget window;
    kw::MemoryDefaults settings;
    std::shared_ptr<fileops_test::QuietPause> pause = std::make_shared<fileops_test::QuietPause>();
    std::vector<std::string> stored, notices;
    std::string remapProbe, remapped;
    std::vector<std::map<std::string, std::string>> followed;
    std::map<std::string, std::string> filesAtRemap;
    std::pair<std::string, std::string> shown;
    std::vector<json> announced;
    int acknowledged = 0, closed = 0;
};

class FolderOperationsControllerTest : public testing::Test {
protected:
    // The variable changes first and the shared stores are reset after it, here and in TearDown,
    // so that no store made under the former folder carries over. The fixture's members, the
    // controller among them, are already constructed by then.
    void SetUp() override {
        const char* old = std::getenv("XDG_DATA_HOME");
        // The value is copied at once, as the pointer from getenv may not survive the setenv
        // below. An unset variable becomes an empty string, which TearDown turns back into unset.
        previous = old ? old : "";
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        KWRecoveryStores::shared().reset();
    }
    void TearDown() override {
        if (previous.empty()) unsetenv("XDG_DATA_HOME"); else setenv("XDG_DATA_HOME", previous.c_str(), 1);
        KWRecoveryStores::shared().reset();
    }

    TempFolder dir;
    std::string previous;
    Host host;
    // Held by shared pointer because the controller also hands itself out as the originals host,
    // which the last test compares with this object.
    std::shared_ptr<KWFolderOperationsController> controller = std::make_shared<KWFolderOperationsController>(host);
};

// One mapping from the old folder to the new has to arrive in three forms: as a map of single
// files, as a remap function for folders and as a changed setting.
TEST_F(FolderOperationsControllerTest, aFolderMappingReachesTheStoredPathsTheFoldersAndTheSettings) {
    const std::string old = dir / "Shoot";
    const std::string renamed = dir / "2024-05-01 Shoot";
    // Just the renamed folder is created. The mapping is applied after a rename, so the old paths
    // need not exist on disk.
    fs::create_directories(renamed);
    // Two paths lie in the mapped folder and one beside it; the third must not turn up in the file
    // map.
    host.stored = {old + "/IMG_0001.JPG", old + "/IMG_0002.JPG", dir / "Other/IMG_0003.JPG"};
    // The probe contains "Shoot" twice. Only the leading folder may be replaced: Shoot/Shoot
    // Export becomes 2024-05-01 Shoot/Shoot Export, with the inner name kept.
    host.remapProbe = old + "/Shoot Export";
    host.settings.setString("lastBrowseFolder", old);

    // A pair of strings in double braces gives a JSON object with one key, the old path, and not
    // an array.
    controller->applyFolderMapping(json{{old, renamed}});

    const std::map<std::string, std::string> files = {{old + "/IMG_0001.JPG", renamed + "/IMG_0001.JPG"},
                                                      {old + "/IMG_0002.JPG", renamed + "/IMG_0002.JPG"}};
    ASSERT_EQ(host.followed.size(), 1u);
    EXPECT_EQ(host.followed.front(), files);
    EXPECT_EQ(host.filesAtRemap, files) << "the browsers follow the same files";
    EXPECT_EQ(host.remapped, renamed + "/Shoot Export");
    // The setting holds the mapped folder itself, so an exact match has to be remapped as well as
    // the paths below it.
    EXPECT_EQ(host.settings.stringForKey("lastBrowseFolder"), renamed);

    // Nothing happens for an empty mapping.
    controller->applyFolderMapping(json::object());
    EXPECT_EQ(host.followed.size(), 1u);
}

TEST_F(FolderOperationsControllerTest, theFolderRenamePanelOpensOnceAndOnlyOnAFreeWindow) {
    const std::string folder = dir / "Shoot";
    fs::create_directories(folder);

    auto* other = new QDialog(&host.window);
    ASSERT_TRUE(KWBeginSheet(&host.window, other, [other](int) { other->deleteLater(); }));
    controller->renameClickedFolder(folder);
    EXPECT_EQ(controller->activeFolderRename(), nullptr) << "another sheet is up";
    KWEndSheet(other, QDialog::Rejected);
    // The first sheet must be gone before the next attempt, or that would be refused for the same
    // reason.
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(&host.window) == nullptr; }, kWait));

    controller->renameClickedFolder(folder);
    KWFolderRenamePanel* panel = controller->activeFolderRename();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(KWAttachedSheet(&host.window), panel->panel());
    // A second request while the panel is open neither replaces it nor opens another; the pointer
    // stays the same.
    controller->renameClickedFolder(folder);
    EXPECT_EQ(controller->activeFolderRename(), panel);
    panel->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->activeFolderRename() == nullptr; }, kWait));
}

TEST_F(FolderOperationsControllerTest, withNothingInterruptedNoNoticeIsShown) {
    // The data folder is a fresh scratch one without any journal, so there is nothing to
    // acknowledge.
    controller->acknowledgeInterruptedOperations();
    EXPECT_EQ(controller->interruptedOperationNotice(), nullptr);
    EXPECT_EQ(KWAttachedSheet(&host.window), nullptr);
}

TEST_F(FolderOperationsControllerTest, movedOriginalsAreShownAndFileMappingsAnnounced) {
    const std::string shoot = dir / "Shoot";
    fs::create_directories(shoot + "/Originals");
    // The "/./" makes the path differ in text from the folder it names, so the comparison below
    // fails if it is handed on unresolved.
    controller->originalsMoved(shoot, shoot + "/./Originals");
    EXPECT_EQ(host.shown.first, shoot);
    EXPECT_EQ(host.shown.second, shoot + "/Originals") << "the originals folder is resolved";
    EXPECT_TRUE(host.notices.empty());

    controller->filesRenamed(json{{"a", "b"}});
    EXPECT_EQ(host.announced, (std::vector<json>{json{{"a", "b"}}}));
    // The cast turns the controller into its base class first, so that both sides compare the same
    // base pointer.
    EXPECT_EQ(controller->originalsHost().get(), static_cast<KWOriginalsHost*>(controller.get()));
}

}  // namespace
