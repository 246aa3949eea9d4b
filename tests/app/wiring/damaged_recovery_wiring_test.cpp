// The application launched over journals that a crash or another program left behind:
// damaged ones (nested 100,000 deep, a FIFO in place of the file) are listed as unreadable
// records and set aside on OK, and the launch goes on to the welcome sheet; photos a killed
// rename left under hidden names come back under their names on OK, and the notice says how
// many before it closes.

#include "app/KWController.h"
#include "fileops/widgets/KWFolderOperationsController.h"
#include "cache/KWCopyStamp.h"
#include "fileops/widgets/KWInterruptedOperationNotice.h"
#include "fileops/KWJournalWriter.h"
#include "fileops/KWRecoveryJournal.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"
#include "tests/support/temp_folder.h"
#include "ui/KWControls.h"

#include <QLabel>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Plants journals on disk as an interrupted run would leave them, launches a controller over them
// and answers its recovery notice by clicking. Both tests go the same way: write the journals,
// reset the shared recovery stores so that the files are read afresh, call launched(), wait for
// the notice, click OK and check the files. finish() then destroys the controller and resets the
// stores for the next test. Waits are capped at kWait, 30 seconds in milliseconds.
constexpr int kWait = 30'000;

// Runs the launch steps in order and hands the controller to the caller. File operations are
// connected first, since the notice the tests wait for is reached through them. Settings stay in
// memory, and a quit request does nothing, so it cannot end the test process.
std::unique_ptr<KWController> launched(std::shared_ptr<kw::MemoryDefaults> defaults) {
    KWController::Options options;
    options.defaults = std::move(defaults);
    options.arguments = {"velmor-select"};
    options.quitApplication = [] {};
    auto controller = std::make_unique<KWController>(std::move(options));
    controller->connectFileOperations();
    controller->applicationWillFinishLaunching();
    controller->applicationDidFinishLaunching();
    return controller;
}

// Counts the set-aside copies of one journal. rfind() with position 0 tests for a prefix, and each
// match adds 1: for "a.json" the entry "a.json.stopped-1" counts and "a.json" itself does not.
std::size_t archives(const std::string& folder, const std::string& name) {
    std::size_t found = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        found += entry.path().filename().string().rfind(name + ".stopped-", 0) == 0;
    return found;
}

// The order matters: the controller goes first, then the deletions it has posted are carried out,
// and the shared stores are reset last, when no window is left to use them.
void finish(std::unique_ptr<KWController>& controller) {
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    KWRecoveryStores::shared().reset();
}

TEST(DamagedRecoveryWiring, damagedJournalsAreListedAsUnreadableAndSetAsideAndTheLaunchGoesOn) {
    const std::string folder = KWRecoveryJournalFolder();
    fs::create_directories(folder);
    const std::string originals = folder + "/" + KWOriginalsJournalName;
    const std::string folders = folder + "/" + KWFolderRenameJournalName;
    // The text is well-formed JSON; its trouble is the depth, which can exhaust the stack of a
    // recursive reader. The temporary stream closes at the end of the statement, so the file is
    // complete before the launch.
    std::ofstream(originals) << "{\"version\":1,\"extra\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // Opening a FIFO for reading normally blocks until a writer appears, so a launch that simply
    // opened this path would hang.
    ASSERT_EQ(::mkfifo(folders.c_str(), 0600), 0);
    KWRecoveryStores::shared().reset();

    auto defaults = std::make_shared<kw::MemoryDefaults>();  // the welcome sheet is owed
    auto controller = launched(defaults);
    QWidget* window = controller->window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->fileOperations().interruptedOperationNotice() != nullptr; }, kWait));
    KWInterruptedOperationNotice* notice = controller->fileOperations().interruptedOperationNotice();
    // Kept so that the sheet that comes later can be told from this one; after the notice has
    // closed, the pointer is compared and not followed.
    QDialog* panel = notice->panel();
    EXPECT_EQ(KWAttachedSheet(window), panel);
    const QString details = notice->details()->toPlainText();
    EXPECT_TRUE(details.startsWith("Move photos to Originals\nThe saved operation record is unreadable"))
        << details.toStdString();
    EXPECT_TRUE(details.contains("Rename folders\nThe saved operation record is unreadable")) << details.toStdString();

    QTest::mouseClick(notice->button(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->fileOperations().interruptedOperationNotice() == nullptr; }, kWait));
    EXPECT_FALSE(fs::exists(originals));
    // symlink_status looks at the directory entry itself without following links, so anything left
    // under the name would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folders)));
    // One archive for each journal shows that the damaged records were moved aside and not simply
    // deleted.
    EXPECT_EQ(archives(folder, KWOriginalsJournalName), 1u);
    EXPECT_EQ(archives(folder, KWFolderRenameJournalName), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(window) != nullptr && KWAttachedSheet(window) != panel; },
                                kWait))
        << "the welcome sheet follows";
    // Ends the welcome sheet, so the controller is not destroyed with a sheet still attached.
    KWEndSheet(KWAttachedSheet(window), KWModalResponse::ok);
    finish(controller);
}

TEST(DamagedRecoveryWiring, OKBringsPhotosBackFromHiddenNamesAndSaysHowMany) {
    const kw_test::TempFolder scratch;
    const std::string photos = scratch.path();
    json entries = json::array();
    for (int i = 1; i <= 3; ++i) {
        const std::string source = photos + "/IMG_" + std::to_string(i) + ".JPG";
        std::ofstream(source) << "photo " << i;
        // The stamp is taken while the photo still has its own name and after its contents are
        // written, so the journal describes the file as it was before the rename.
        entries.push_back({{"source", source},
                           {"target", photos + "/Wedding_00" + std::to_string(i) + ".JPG"},
                           {"temp", photos + "/.dorvik-rename-" + std::to_string(i)},
                           {"identity", KWCopyStamp(source)}});
    }
    const std::string journal = KWRecoveryJournalFolder() + "/" + KWRenameJournalName;
    ASSERT_TRUE(KWWriteJournal(journal,
                               {{"version", 1}, {"state", "prepared"}, {"direction", "rename"}, {"entries", entries}},
                               nullptr, nullptr));
    // Killed in the first phase after two photos went under their hidden names.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(::rename(entries[i]["source"].get<std::string>().c_str(), entries[i]["temp"].get<std::string>().c_str()),
                  0);
    // The stores must forget what they held before, or the launch might not see the journal just
    // written.
    KWRecoveryStores::shared().reset();
    ::unlink((journal + ".retry-attempted").c_str());

    auto defaults = std::make_shared<kw::MemoryDefaults>();
    // Marks the welcome as done, so the recovery notice is the one sheet this test has to deal
    // with.
    defaults->setBool("welcomeCompleted", true);
    auto controller = launched(defaults);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->fileOperations().interruptedOperationNotice() != nullptr; }, kWait));
    KWInterruptedOperationNotice* notice = controller->fileOperations().interruptedOperationNotice();

    QTest::mouseClick(notice->button(), Qt::LeftButton);
    // The first OK starts the recovery and leaves the notice open; the result may be read only
    // when it has stopped working.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notice->working(); }, kWait));
    ASSERT_EQ(controller->fileOperations().interruptedOperationNotice(), notice) << "the notice stays to say what came back";
    EXPECT_EQ(notice->status()->text().toStdString(), KWBroughtBackText(2));
    // Three photos are in the journal but two were under hidden names, so the count is 2. The
    // literal pins the wording, which the comparison with KWBroughtBackText alone would not.
    EXPECT_EQ(notice->status()->text(), "2 files were brought back from hidden temporary names. Press OK to continue.");
    const QString details = notice->details()->toPlainText();
    EXPECT_TRUE(details.contains(QString::fromStdString(photos + "/IMG_1.JPG"))) << details.toStdString();
    EXPECT_FALSE(notice->retryButton()->isEnabled());
    // Covers the third photo as well: it was never moved, so recovery has to leave it under its
    // own name.
    for (const json& entry : entries) {
        EXPECT_TRUE(fs::exists(entry["source"].get<std::string>()));
        EXPECT_FALSE(fs::exists(entry["temp"].get<std::string>()));
    }
    EXPECT_FALSE(fs::exists(journal));

    // With the journal gone, the second OK has nothing left to recover and closes the notice.
    QTest::mouseClick(notice->button(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->fileOperations().interruptedOperationNotice() == nullptr; }, kWait));
    finish(controller);
}

}  // namespace
