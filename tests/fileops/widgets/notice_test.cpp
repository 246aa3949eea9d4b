/*
 * Drives the interrupted-operation notice over fake recovery stores and a host that records what
 * it is told, checking both the wording shown and the effects on store and host. A typical test
 * puts a journal in a store, builds the notice, shows it, then acts through a button or through
 * retry, retryFolder or acknowledge. Retrying and archiving finish asynchronously, so tests spin
 * the Qt loop until working() clears or the host counts a close before they read results. The
 * record of a used retry belongs to the store, not the notice, so a second notice over the same
 * store sees what the first one left.
 */
#include "fileops/widgets/KWInterruptedOperationNotice.h"

#include "tests/fileops/fake_recovery_store.h"
#include "tests/fileops/fileops_test_support.h"
#include "tests/fileops/quiet_pause.h"
#include "ui/KWControls.h"

#include <QLabel>
#include <QTest>
#include <QTextEdit>
#include <QWidget>

#include <filesystem>

using fileops_test::FakeRecoveryStore;
using fileops_test::FakeStores;
using fileops_test::TempFolder;
using nlohmann::json;

namespace {

// Milliseconds, as an upper limit: qWaitFor returns as soon as its condition holds, so only a
// failing test spends the whole time.
constexpr int kWait = 5000;

using fileops_test::QuietPause;

// Stands in for the application. Calls from the notice are kept in lists and counters, while
// chosenFolder and pause are inputs a test sets beforehand.
class Host final : public KWRecoveryNoticeHost {
public:
    Host() { window.resize(1200, 800); window.show(); }
    // In a const method the address of a member is a pointer to const, but the interface hands out
    // a mutable widget. The cast is well defined because the fixture's Host is not a const object.
    QWidget* mainWindow() const override { return const_cast<QWidget*>(&window); }
    std::shared_ptr<KWFilesPauseHost> filesPauseHost() override { return pause; }
    // Answers before returning, so no chooser opens and retry() already has its folder. A test
    // that leaves chosenFolder empty answers with an empty path.
    void chooseRetryFolder(const std::string& start, std::function<void(const std::string&)> chosen) override {
        startFolders.push_back(start);
        chosen(chosenFolder);
    }
    void applyFolderMapping(const json& mapping) override { folderMappings.push_back(mapping); }
    void filesRenamed(const json& mapping) override { fileMappings.push_back(mapping); }
    // Replaces the list instead of appending, so only the last call is kept. An empty list
    // therefore means either no call or a call with no folders.
    void declineOriginalsFolders(const std::vector<std::string>& folders) override { declined = folders; }
    void recoveryAcknowledged() override { ++acknowledged; }
    void noticeClosed() override { ++closed; }

    QWidget window;
    // The same object is returned on each request, so a test can flip copyQueued after the notice
    // has been built.
    std::shared_ptr<QuietPause> pause = std::make_shared<QuietPause>();
    std::string chosenFolder;
    std::vector<json> folderMappings, fileMappings;
    std::vector<std::string> declined;
    std::vector<std::string> startFolders;
    int acknowledged = 0, closed = 0;
};

// Journal of a one-photo rename that stopped in the prepared state. Its paths are only text:
// nothing is created on disk, so a test that wants the folder to exist makes it itself.
// json::array keeps the single entry inside a list, where plain braces could be taken for the
// entry itself.
json prepared_rename(const std::string& folder) {
    return {{"version", 1}, {"state", "prepared"}, {"direction", "rename"},
            {"entries", json::array({{{"source", folder + "/IMG_1.CR3"}, {"target", folder + "/Wedding_001.CR3"},
                                      {"temp", folder + "/.dorvik-rename-A"}}})}};
}

// The order matters: stores needs dir's path, so dir comes first. Googletest builds a new fixture
// for each test, so the host's counters start at zero, and a notice local to a test body is gone
// before the host and stores are destroyed.
class NoticeTest : public testing::Test {
protected:
    TempFolder dir;
    FakeStores stores{dir.path()};
    Host host;
};

TEST_F(NoticeTest, listsTheStoreAndOffersRetryAndOK) {
    std::filesystem::create_directory(dir / "Wedding");
    stores.renames->journal_ = prepared_rename(dir / "Wedding");
    KWInterruptedOperationNotice notice(host, {stores.renames});
    notice.show();
    ASSERT_NE(notice.panel(), nullptr);
    EXPECT_EQ(KWAttachedSheet(&host.window), notice.panel());
    EXPECT_EQ(notice.panel()->size(), QSize(640, 490));
    EXPECT_EQ(notice.panel()->windowTitle(), "An operation was interrupted");
    EXPECT_EQ(notice.headline()->text(), "An earlier file operation could not be completed");
    EXPECT_TRUE(notice.body()->text().startsWith("The disk may have been disconnected"));
    EXPECT_EQ(notice.status()->text(), "Select the folder to retry once, or press OK and check the files yourself.");
    EXPECT_EQ(notice.button()->text(), "OK, understood");
    EXPECT_EQ(notice.retryButton()->text(), QString::fromUtf8("Retry \u2014 Select folder\u2026"));
    EXPECT_TRUE(notice.retryButton()->isEnabled());
    const std::string folder = dir / "Wedding";
    // The whole text is compared, so order and the final newline count: title, state of the
    // record, folder, then one line from source to target followed by its temporary name.
    EXPECT_EQ(notice.details()->toPlainText().toStdString(),
              "Rename photo files\nThe operation did not finish. Its saved files and folders must be verified before "
              "it can continue.\n" + folder +
                  "\nCheck original \u2192 intended names (a temporary name may remain):\n" + folder +
                  "/IMG_1.CR3 \u2192 " + folder + "/Wedding_001.CR3\nTemporary: " + folder + "/.dorvik-rename-A\n");
}

// Checks the text builder directly, without a notice, for a record that cannot be read and for one
// whose source folder is gone.
TEST_F(NoticeTest, wordsUnreadableAndMovedRecords) {
    // The load error itself does not appear in the text. With no journal to list, general advice
    // takes its place and the list under the last heading stays empty.
    stores.folders->loadError_ = "The folder rename recovery journal is invalid. Keep it for recovery.";
    EXPECT_EQ(KWRecoveryStoreText(*stores.folders),
              "Rename folders\nThe saved operation record is unreadable; the affected file list is unavailable.\nCheck "
              "the photo folders used for your last move or rename.\nCheck original \u2192 intended names (a temporary "
              "name may remain):\n");
    // Nothing creates dir/gone, which is what selects the "no longer at this location" wording.
    // Entries hold bare names here, so the list shows names, not full paths.
    stores.originals->journal_ = {{"source", dir / "gone"}, {"target", dir / "gone/gone Originals"},
                                  {"entries", json::array({{{"name", "IMG_1.CR3"}}, {{"name", "IMG_1.xmp"}}})}};
    EXPECT_EQ(KWRecoveryStoreText(*stores.originals),
              "Move photos to Originals\nThe recorded source folder is no longer at this location (it may already "
              "have been renamed).\n" + (dir / "gone") + "\n\u2192 " + (dir / "gone/gone Originals") +
                  "\nCheck that each photo and sidecar is present in either the source or Originals folder, with no "
                  "missing or unexpected duplicate files:\nIMG_1.CR3\nIMG_1.xmp\n");
}

TEST_F(NoticeTest, aUsedRetryDisablesRetryAndShowsItsRecord) {
    stores.renames->journal_ = prepared_rename(dir / "Wedding");
    // Marks the retry as used before any outcome exists, like a run that started and never
    // reported back. The first notice therefore has Retry disabled but no "Previous retry" lines.
    ASSERT_TRUE(KWBeginRecoveryRetry(*stores.renames).ok());
    {
        KWInterruptedOperationNotice notice(host, {stores.renames});
        notice.show();
        EXPECT_FALSE(notice.retryButton()->isEnabled());
        EXPECT_EQ(notice.status()->text(),
                  "The retry was already used. Check the listed files yourself, then press OK to continue normally.");
        EXPECT_TRUE(notice.details()->toPlainText().startsWith("Rename photo files"));
    }
    // Adds an error and a folder to the record already in the store. The next notice puts both
    // above the usual text, separated from it by a blank line.
    KWRecordRecoveryRetryFailure(*stores.renames, "A file changed.", "/Shoots/Wedding");
    KWInterruptedOperationNotice notice(host, {stores.renames});
    notice.show();
    EXPECT_TRUE(notice.details()->toPlainText().startsWith(
        "Previous retry: A file changed.\nSelected folder: /Shoots/Wedding\n\nRename photo files"));
    // A direct call goes round the disabled button, so refusing it is up to retry() itself.
    notice.retry();  // offered no more
    EXPECT_TRUE(stores.renames->retriedIn.empty());
}

TEST_F(NoticeTest, putsBackTheSheetItDisplacedWhenOKArchives) {
    stores.originals->journal_ = {{"source", dir / "Wedding"}, {"target", dir / "Wedding/Wedding Originals"},
                                  {"entries", json::array()}};
    // The window is the dialog's parent and so owns it. The counter separates a sheet that is
    // merely hidden from one that has ended.
    auto* copySheet = new QDialog(&host.window);
    int copySheetEnded = 0;
    ASSERT_TRUE(KWBeginSheet(&host.window, copySheet, [&](int) { ++copySheetEnded; }));
    KWInterruptedOperationNotice notice(host, {stores.originals});
    notice.show();
    EXPECT_EQ(KWAttachedSheet(&host.window), notice.panel());
    EXPECT_FALSE(copySheet->isVisible());

    // OK waits while a copy is queued, and changes nothing.
    host.pause->copyQueued = true;
    // The refusal comes at once, so the status and the untouched store are checked without
    // spinning the loop.
    notice.acknowledge();
    EXPECT_EQ(notice.status()->text(), "Please wait for the current file operation to finish, then press OK.");
    EXPECT_EQ(stores.originals->stops, 0);
    host.pause->copyQueued = false;

    QTest::mouseClick(notice.button(), Qt::LeftButton);
    // The close comes last: once it is counted, the store has been stopped, the host told, and the
    // displaced sheet put back, so the checks below need no further wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.closed == 1; }, kWait));
    EXPECT_EQ(stores.originals->stops, 1);
    EXPECT_EQ(host.acknowledged, 1);
    // The declined folder is the journal's source, Wedding, not the Originals folder inside it.
    EXPECT_EQ(host.declined, std::vector<std::string>{dir / "Wedding"});
    EXPECT_EQ(KWAttachedSheet(&host.window), copySheet);
    EXPECT_TRUE(copySheet->isVisible());
    EXPECT_EQ(copySheetEnded, 0);
    // Ending the restored sheet must still reach the callback given to KWBeginSheet, and exactly
    // once. It shows that being displaced neither fired nor lost it.
    KWEndSheet(copySheet, 0);
    EXPECT_EQ(copySheetEnded, 1);
}

TEST_F(NoticeTest, aFailedArchiveKeepsTheNoticeOpen) {
    stores.renames->journal_ = prepared_rename(dir / "Wedding");
    // The fake store answers the stop request with this error, which the notice shows word for
    // word as its status.
    stores.renames->stopAnswer = "Could not save the recovery backup. Recovery has been kept.";
    KWInterruptedOperationNotice notice(host, {stores.renames});
    notice.show();
    notice.acknowledge();
    // Waits on working() because a failed archive never closes the notice, so host.closed would
    // stay at 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notice.working(); }, kWait));
    EXPECT_EQ(notice.status()->text(), "Could not save the recovery backup. Recovery has been kept.");
    EXPECT_TRUE(notice.button()->isEnabled());
    // Pressing OK does not use up the retry, so both ways forward remain open after the failure.
    EXPECT_TRUE(notice.retryButton()->isEnabled());
    EXPECT_EQ(host.closed, 0);
}

// Two runs over one store: a success through the button and the chooser, then a failure through
// retryFolder.
TEST_F(NoticeTest, aRetryReportsItsOutcome) {
    std::filesystem::create_directory(dir / "Wedding");
    stores.renames->journal_ = prepared_rename(dir / "Wedding");
    // Maps the old path to the new one. The same answer feeds the "Current files" list and the
    // mapping passed to the host.
    stores.renames->mappingAnswer = {{dir / "Wedding/IMG_1.CR3", dir / "Wedding/Wedding_001.CR3"}};
    host.chosenFolder = dir / "Wedding";
    {
        KWInterruptedOperationNotice notice(host, {stores.renames});
        notice.show();
        QTest::mouseClick(notice.retryButton(), Qt::LeftButton);
        // An idle notice is not working either, so retryUsed() is what tells a finished retry from
        // one that has not begun.
        ASSERT_TRUE(QTest::qWaitFor([&] { return notice.retryUsed() && !notice.working(); }, kWait));
        EXPECT_TRUE(notice.succeeded());
        EXPECT_EQ(stores.renames->retriedIn, dir / "Wedding");
        EXPECT_EQ(notice.headline()->text(), "The interrupted operation is now complete");
        EXPECT_EQ(notice.status()->text(), "Completed successfully. No further recovery is needed.");
        EXPECT_EQ(notice.details()->toPlainText().toStdString(),
                  "Completed: Rename photo files\n\nCurrent files:\n" + (dir / "Wedding/Wedding_001.CR3"));
        EXPECT_FALSE(notice.retryButton()->isEnabled());
        ASSERT_EQ(host.fileMappings.size(), 1u);
        // Success does not close the notice; its panel stays attached until OK is pressed.
        EXPECT_EQ(KWAttachedSheet(&host.window), notice.panel());
    }
    // The first run left its retry marked as used in the store. Without this reset the second
    // notice would open with Retry disabled.
    KWResetRecoveryRetry(*stores.renames);
    stores.renames->retryAnswer = "A renamed file changed or is missing.";
    KWInterruptedOperationNotice notice(host, {stores.renames});
    notice.show();
    notice.retryFolder(dir / "Wedding");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notice.working(); }, kWait));
    EXPECT_FALSE(notice.succeeded());
    EXPECT_EQ(notice.headline()->text(), "The operation could not be completed safely");
    EXPECT_TRUE(notice.details()->toPlainText().startsWith("Retry result: A renamed file changed or is missing.\n\n"));
    // Read from the store, not the notice, because this is what a later notice shows as the
    // previous retry.
    const auto record = KWReadRecoveryRetry(*stores.renames);
    EXPECT_EQ(record.error.value_or(""), "A renamed file changed or is missing.");
    EXPECT_EQ(record.folder.value_or(""), dir / "Wedding");
}

TEST_F(NoticeTest, aRetriedOriginalsMoveMapsItsPreviousFolderAfterCompleting) {
    // The retry rebased the move into the chosen folder; completing it clears the journal,
    // so the previous source must be read first.
    stores.originals->journal_ = {{"source", dir / "Renamed"}, {"previousSource", dir / "Wedding"},
                                  {"target", dir / "Renamed/Renamed Originals"},
                                  {"entries", json::array({{{"name", "IMG_1.CR3"}}})}};
    KWInterruptedOperationNotice notice(host, {stores.originals});
    notice.show();
    notice.retryFolder(dir / "Renamed");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notice.working(); }, kWait));
    EXPECT_TRUE(notice.succeeded());
    EXPECT_EQ(stores.originals->completions, 1);
    ASSERT_EQ(host.folderMappings.size(), 1u);
    // One pair, old folder to new. The doubled braces make a JSON object with Wedding as the key
    // and Renamed as the value, not a list of two strings.
    EXPECT_EQ(host.folderMappings[0], (json{{dir / "Wedding", dir / "Renamed"}}));
    EXPECT_EQ(notice.details()->toPlainText().toStdString(),
              "Completed: Move photos to Originals\nCurrent destination: " + (dir / "Renamed/Renamed Originals") +
                  "\n\nFiles:\nIMG_1.CR3");
    // A completed retry declines nothing on OK.
    notice.acknowledge();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.closed == 1; }, kWait));
    EXPECT_TRUE(host.declined.empty());
}

// With two unfinished journals a chosen folder is refused, even when it is the parent of both
// recorded folders, and neither operation is run.
TEST_F(NoticeTest, oneFolderCannotRetrySeveralOperations) {
    stores.originals->journal_ = {{"source", dir / "A"}, {"target", dir / "A/A Originals"}, {"entries", json::array()}};
    stores.renames->journal_ = prepared_rename(dir / "B");
    KWInterruptedOperationNotice notice(host, {stores.originals, stores.renames});
    notice.show();
    notice.retryFolder(dir.path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notice.working(); }, kWait));
    EXPECT_TRUE(notice.details()->toPlainText().startsWith(
        "Retry result: Several unfinished operations were found. A single folder cannot safely resolve their "
        "relationship. Check each operation and the listed files yourself."));
    // Both records are marked as used although nothing ran, so a later notice over these stores no
    // longer offers Retry.
    EXPECT_TRUE(KWReadRecoveryRetry(*stores.originals).used);
    EXPECT_TRUE(KWReadRecoveryRetry(*stores.renames).used);
    EXPECT_TRUE(stores.originals->retriedIn.empty());
    EXPECT_TRUE(host.folderMappings.empty());
}

TEST_F(NoticeTest, theRetryChooserOpensAtTheJournalsFolderOrItsNearestParent) {
    std::filesystem::create_directory(dir / "Wedding");
    stores.renames->journal_ = prepared_rename(dir / "Wedding");
    {
        KWInterruptedOperationNotice notice(host, {stores.renames});
        notice.show();
        notice.retry();
    }
    // Renamed since: the chooser opens where it was.
    stores.folders->journal_ = {{"root", {{"source", dir / "Gone/Wedding"}, {"target", dir / "Gone/Party"}}}};
    {
        // The folder journal nests its paths under "root", unlike the flat source of the Originals
        // journal, and Gone was never created.
        KWInterruptedOperationNotice notice(host, {stores.folders});
        notice.show();
        notice.retry();
    }
    // The first path exists and is used as it stands. For the second, Gone/Wedding and Gone are
    // both missing, so the search climbs two levels and ends at the temporary folder.
    EXPECT_EQ(host.startFolders, (std::vector<std::string>{dir / "Wedding", dir.path()}));
}

}  // namespace
