// The application launched with an interrupted operation's journal in place: the
// interrupted-operation notice is the first sheet, before the welcome sheet; OK archives
// the journal and the welcome sheet follows; the Help menu's "Interrupted operations…"
// shows the notice again for a journal left later.

#include "app/KWController.h"
#include "fileops/widgets/KWFolderOperationsController.h"
#include "app/KWMenuBar.h"
#include "browser/KWThumbnailBrowser.h"
#include "fileops/KWFilesPause.h"
#include "fileops/widgets/KWInterruptedOperationNotice.h"
#include "fileops/KWJournalWriter.h"
#include "fileops/KWRecoveryJournal.h"
#include "fileops/KWRenameStore.h"
#include "cache/KWCopyStamp.h"
#include "cache/KWFolderCache.h"
#include "fileops/KWOriginalsMove.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"
#include "tests/support/temp_folder.h"
#include "ui/KWControls.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Launches the real controller on journals left in the recovery journal folder and follows the
// notice, its retry and the pause of the folder's files. A test puts its journal on disk, resets
// the process-wide KWRecoveryStores, then calls launched(); that order lets the launch meet the
// journal as a new process would. The journal folder, the stores, the folder cache and
// KWFolderWorking are shared by the tests in this process, so each test ends by taking its
// controller down, and the journal tests also reset the stores.
constexpr int kWait = 30'000;

// A journal with one entry whose photos the test does not create. It is enough for showing and
// archiving; a retry needs real files and identities, as the next test builds them.
json prepared_rename() {
    // "prepared" marks a rename that was begun and not finished; a finished one reads "committed".
    // json::array makes the outer braces a list, while the inner key and value pairs become an
    // object.
    return {{"version", 1}, {"state", "prepared"}, {"direction", "rename"},
            {"entries", json::array({{{"source", "/Shoots/Wedding/IMG_1.CR3"},
                                      {"target", "/Shoots/Wedding/Wedding_001.CR3"},
                                      {"temp", "/Shoots/Wedding/.dorvik-rename-A"},
                                      {"identity", json::object()}}})}};
}

// Finds archived journals by ".stopped-" anywhere in the file name, in this folder only. The
// iterator throws when the folder is missing, so a journal is written there first.
std::vector<std::string> archives(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".stopped-") != std::string::npos) found.push_back(entry.path());
    return found;
}

// A controller with its file operations (and the thumbnail browser when asked), launched.
std::unique_ptr<KWController> launched(std::shared_ptr<kw::MemoryDefaults> defaults, bool browser) {
    KWController::Options options;
    // Moves only this function's pointer; the caller's own copy keeps the defaults alive.
    options.defaults = std::move(defaults);
    options.arguments = {"velmor-select"};
    // Quitting does nothing here, so a quit asked for by the controller cannot end the test
    // program.
    options.quitApplication = [] {};
    auto controller = std::make_unique<KWController>(std::move(options));
    // Everything is connected before the two launch calls, because the notice and the last folder
    // are dealt with during the launch. Connected later, they would miss it.
    if (browser) controller->connectThumbnailBrowser();
    controller->connectFileOperations();
    controller->applicationWillFinishLaunching();
    controller->applicationDidFinishLaunching();
    return controller;
}

TEST(RecoveryWiring, anInterruptedJournalIsShownBeforeAnythingElse) {
    const std::string folder = KWRecoveryJournalFolder();
    const std::string journal = folder + "/" + KWRenameJournalName;
    ASSERT_TRUE(KWWriteJournal(journal, prepared_rename(), nullptr, nullptr));
    // The stores may hold state from an earlier test in this process; the reset makes the launch
    // start from the files on disk.
    KWRecoveryStores::shared().reset();
    // Earlier tests may have left archives in the same folder, so only the increase is checked,
    // not a total.
    const std::size_t archivedBefore = archives(folder).size();

    auto defaults = std::make_shared<kw::MemoryDefaults>();  // the welcome sheet is owed
    auto controller = launched(defaults, false);

    QWidget* window = controller->window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(window) != nullptr; }, kWait));
    KWInterruptedOperationNotice* notice = controller->fileOperations().interruptedOperationNotice();
    ASSERT_NE(notice, nullptr);
    // Kept past the notice's end, and from then on only compared as an address: the panel may be
    // gone by then and must not be used.
    QDialog* noticePanel = notice->panel();
    EXPECT_EQ(KWAttachedSheet(window), noticePanel);
    // The line break in the expected text makes this the whole first line, not just its beginning.
    EXPECT_TRUE(notice->details()->toPlainText().startsWith("Rename photo files\n"));

    QTest::mouseClick(notice->button(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->fileOperations().interruptedOperationNotice() == nullptr; }, kWait));
    // The journal has left its place and there is one archive more, so OK set it aside and did not
    // merely delete it.
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(archives(folder).size(), archivedBefore + 1);
    // The welcome sheet comes next.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return KWAttachedSheet(window) != nullptr && KWAttachedSheet(window) != noticePanel; }, kWait));
    KWEndSheet(KWAttachedSheet(window), KWModalResponse::ok);

    // A journal left later: the Help menu item shows the notice again.
    ASSERT_TRUE(KWWriteJournal(journal, prepared_rename(), nullptr, nullptr));
    // Without a new reset the stores could still answer from the journal archived above.
    KWRecoveryStores::shared().reset();
    QAction* item = controller->menuBar()->actionFor(KWMenuAction::acknowledgeInterruptedOperations);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QString::fromUtf8("Interrupted operations\u2026"));
    // The welcome sheet must be off the window first, so that the notice can attach at once when
    // the item is triggered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(window) == nullptr; }, kWait));
    item->trigger();
    // No wait is needed: the menu item opens the notice before trigger() returns.
    ASSERT_NE(controller->fileOperations().interruptedOperationNotice(), nullptr);
    EXPECT_EQ(KWAttachedSheet(window), controller->fileOperations().interruptedOperationNotice()->panel());
    controller->fileOperations().interruptedOperationNotice()->acknowledge();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->fileOperations().interruptedOperationNotice() == nullptr; }, kWait));
    EXPECT_EQ(archives(folder).size(), archivedBefore + 2);

    // Widgets released with deleteLater() go only when their events are delivered, and no event
    // loop runs after the test. Sending those events here, for all receivers, finishes the
    // teardown before the stores are reset.
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    KWRecoveryStores::shared().reset();
}

// A rename stopped in its first phase (one photo already under its hidden name): at launch
// the notice lists the real rename store's journal, and its one retry in the photos' folder
// finishes the rename through the files pause.
TEST(RecoveryWiring, theRetryOfTheNoticeFinishesARealInterruptedRename) {
    const kw_test::TempFolder scratch;
    const std::string photos = scratch.path();
    // Two photos with two endings each make four entries, in the order IMG_1.JPG, IMG_1.XMP,
    // IMG_2.JPG, IMG_2.XMP. For i = 1 and .XMP the path is IMG_1.XMP, then .dorvik-rename-1.XMP,
    // then Wedding_001.XMP.
    json entries = json::array();
    for (int i = 1; i <= 2; ++i)
        for (const char* ending : {".JPG", ".XMP"}) {
            const std::string source = photos + "/IMG_" + std::to_string(i) + ending;
            // The temporary stream closes at the end of this statement, so the stamp taken below
            // sees the complete file. Each file holds its own path, which makes the contents
            // differ.
            std::ofstream(source) << source;
            entries.push_back({{"source", source},
                               {"target", photos + "/Wedding_00" + std::to_string(i) + ending},
                               {"temp", photos + "/.dorvik-rename-" + std::to_string(i) + ending},
                               {"identity", KWCopyStamp(source)}});
        }
    const std::string journal = KWRecoveryJournalFolder() + "/" + KWRenameJournalName;
    // Written while all four files still have their old names, as a rename does before its first
    // step.
    ASSERT_TRUE(KWWriteJournal(journal,
                               {{"version", 1}, {"state", "prepared"}, {"direction", "rename"}, {"entries", entries}},
                               nullptr, nullptr));
    // Only the first entry, IMG_1.JPG, goes to its hidden name; the other three stay at their
    // source. The retry thus meets both cases.
    ASSERT_EQ(::rename(entries[0]["source"].get<std::string>().c_str(), entries[0]["temp"].get<std::string>().c_str()),
              0);
    // A retry marker from an earlier run would stand for a retry already used, so it is removed as
    // well; it does no harm if there is none.
    KWRecoveryStores::shared().reset();
    ::unlink((journal + ".retry-attempted").c_str());

    auto defaults = std::make_shared<kw::MemoryDefaults>();
    // With the welcome done, the notice is the only sheet this launch has to show.
    defaults->setBool("welcomeCompleted", true);
    auto controller = launched(defaults, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->fileOperations().interruptedOperationNotice() != nullptr; }, kWait));
    KWInterruptedOperationNotice* notice = controller->fileOperations().interruptedOperationNotice();
    // One store and no more: a journal left by another test would show here. The assertion also
    // guards the index below.
    ASSERT_EQ(notice->stores().size(), 1u);
    EXPECT_NE(dynamic_cast<KWRenameStore*>(notice->stores()[0].get()), nullptr);
    const QString details = notice->details()->toPlainText();
    EXPECT_TRUE(details.startsWith(QString::fromStdString("Rename photo files\n")));
    EXPECT_TRUE(details.contains(QString::fromStdString(photos + "/IMG_1.JPG \u2192 " + photos + "/Wedding_001.JPG")))
        << details.toStdString();

    // The retry goes on after this call returns, so its result is read only once working() is
    // false.
    notice->retryFolder(photos);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notice->working(); }, kWait));
    EXPECT_TRUE(notice->succeeded()) << notice->details()->toPlainText().toStdString();
    EXPECT_EQ(notice->headline()->text(), "The interrupted operation is now complete");
    // Neither the old nor the hidden name may remain for any of the four, whether its move had
    // been started or not.
    for (const json& entry : entries) {
        EXPECT_FALSE(fs::exists(entry["source"].get<std::string>()));
        EXPECT_FALSE(fs::exists(entry["temp"].get<std::string>()));
        EXPECT_TRUE(fs::exists(entry["target"].get<std::string>()));
    }
    EXPECT_EQ(KWRenameStore::shared()->journal()["state"], "committed");
    notice->acknowledge();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->fileOperations().interruptedOperationNotice() == nullptr; }, kWait));
    EXPECT_TRUE(fs::exists(journal));  // committed: kept for Undo

    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The committed journal stays on disk after OK, so the test removes it itself; a later launch
    // in this process would find it otherwise.
    KWRecoveryStores::shared().reset();
    ::unlink(journal.c_str());
}

TEST(RecoveryWiring, theFilesPauseStopsTheRealBrowserAndBringsItBack) {
    const kw_test::TempFolder scratch;
    const std::string folder = scratch / "Wedding";
    fs::create_directories(folder);
    for (int i = 0; i < 6; ++i) {
        QImage image(QSize(64, 48), QImage::Format_RGB32);
        // Hues 0 to 250 in steps of 50, so the six pictures differ.
        image.fill(QColor::fromHsv(i * 50, 200, 220));
        ASSERT_TRUE(image.save(QString::fromStdString(folder + "/IMG_" + std::to_string(i) + ".png")));
    }
    KWRecoveryStores::shared().reset();
    auto defaults = std::make_shared<kw::MemoryDefaults>();
    defaults->setBool("welcomeCompleted", true);
    // The launch opens this folder by itself; the test never asks the browser for it.
    defaults->setString("lastBrowseFolder", folder);
    auto controller = launched(defaults, true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The browser may not be attached yet, so the pointer is tested before its state. All
            // six paths must be listed, or the pause would meet an unfinished read.
            const auto& browser = controller->attachedThumbnailBrowser();
            return browser && browser->active() && browser->paths().size() == 6;
        },
        kWait));
    // A reference of the test's own, so the browser can be inspected all through the pause.
    auto browser = controller->attachedThumbnailBrowser();
    const auto generation = browser->folderGeneration();

    // Starts at 99 so that the check for 0 below fails if the work never ran. Being atomic, it can
    // also be set from another thread.
    std::atomic<std::size_t> queuedDuringWork{99};
    // The outer optional tells whether the pause has answered at all, the inner one carries an
    // error text. An answer holding nullopt is therefore success.
    std::optional<std::optional<std::string>> answer;
    KWWithFolderFilesPaused(
        controller->fileOperations().filesPauseHost(),
        [&]() -> std::optional<std::string> {
            // Adds up what is left in the thumbnail, source and folder queues while the work runs.
            // Anything but 0 would mean the browser could still touch files that are being
            // changed.
            queuedDuringWork = browser->pipeline().queue().operationCount() + browser->pipeline().sourceQueue().operationCount() +
                               browser->folderQueue().operationCount();
            return std::nullopt;
        },
        [&](std::optional<std::string> result) { answer = result; });
    // Checked before the event loop runs again: the browser is already stopped and the generation
    // has moved on, while the answer is still to come.
    EXPECT_FALSE(browser->active());
    EXPECT_TRUE(KWFolderWorking);
    EXPECT_GT(browser->folderGeneration(), generation);
    // A second folder change meanwhile is refused.
    std::optional<std::string> second;
    // Three results can be told apart without a wait: the refusal text, "ran" if the work was let
    // through, and an empty string if no answer came at once.
    KWWithFolderFilesPaused(controller->fileOperations().filesPauseHost(), [] { return std::optional<std::string>(); },
                            [&](std::optional<std::string> result) { second = result.value_or("ran"); });
    EXPECT_EQ(second.value_or(""), KWFilesPauseRefusal);

    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWait));
    EXPECT_FALSE(answer->has_value());
    EXPECT_EQ(queuedDuringWork.load(), 0u);
    // By the time the answer arrives the browser is running again and the working flag is down, so
    // the next folder change can start.
    EXPECT_TRUE(browser->active());
    EXPECT_FALSE(browser->suspended());
    EXPECT_FALSE(KWFolderWorking);

    // The test's reference goes first; otherwise the browser would outlive its controller.
    browser.reset();
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A "Move to Originals" stopped half-way in a folder the application opens again at launch:
// nothing it does before the retry writes into that folder (its thumbnails go to the private
// cache), and the one retry finishes the move, the folder's cache database last.
TEST(RecoveryWiring, anInterruptedOriginalsMoveCanBeRetriedAfterTheFolderWasShownAgain) {
    const kw_test::TempFolder scratch;
    const std::string folder = scratch / "Wedding";
    const std::string originals = folder + "/Wedding Originals";
    fs::create_directories(folder);
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        QImage image(QSize(64, 48), QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 50, 200, 220));
        names.push_back("IMG_" + std::to_string(i) + ".png");
        ASSERT_TRUE(image.save(QString::fromStdString(folder + "/" + names.back())));
    }
    // The folder's own cache database, as an earlier visit left it.
    KWFolderCache& cache = KWFolderCache::shared();
    // One saved value for the first photo is enough to create the database; the three bytes have
    // no other use here.
    const std::string first = folder + "/" + names.front();
    const std::vector<std::uint8_t> blob{1, 2, 3};
    ASSERT_TRUE(cache.saveData(blob, first, "capture-v1", KWCopyStamp(first)));
    // Pending work is finished and the database closed, so that the file is complete before the
    // move records it.
    cache.finishMaintenance();
    cache.close();
    const std::string database = folder + "/.dorvik-cache";
    ASSERT_TRUE(fs::is_regular_file(database));

    const std::string journal = KWRecoveryJournalFolder() + "/" + KWOriginalsJournalName;
    ::unlink((journal + ".retry-attempted").c_str());
    KWRecoveryStores::shared().reset();
    {
        // The move object lives only in this block. Its journal stays on disk while nothing of it
        // remains in memory, much as after a stopped process.
        KWOriginalsMove move(journal);
        ASSERT_EQ(move.prepareFolder(folder, originals), std::nullopt);
        // The database is the last entry, so it leaves the folder only after the photos.
        ASSERT_EQ(move.journal()["entries"].back()["name"], ".dorvik-cache");
        // Stopped after the first two photos.
        for (int i = 0; i < 2; ++i) fs::rename(folder + "/" + names[std::size_t(i)], originals + "/" + names[std::size_t(i)]);
    }
    // Taken after the interruption and before the launch, so any later difference comes from the
    // application.
    const json stamp = KWCopyStamp(database);

    auto defaults = std::make_shared<kw::MemoryDefaults>();
    defaults->setBool("welcomeCompleted", true);
    defaults->setString("lastBrowseFolder", folder);
    auto controller = launched(defaults, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->fileOperations().interruptedOperationNotice() != nullptr; }, kWait));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& browser = controller->attachedThumbnailBrowser();
            // Two of the six photos are already in the originals folder, which leaves 4. Waiting
            // for every thumbnail makes sure the work that might write to the cache has really
            // been done before the database is compared.
            if (!browser || browser->paths().size() != 4) return false;
            for (const auto& path : browser->paths())
                if (!browser->thumbnailForPath(path)) return false;
            return true;
        },
        kWait));
    // Cache work still pending could change the file after the comparison, so it is finished
    // first.
    cache.finishMaintenance();
    EXPECT_TRUE(KWCacheStampMatches(stamp, KWCopyStamp(database), true)) << "the held folder's database changed";
    // The file beside the database may exist only if it is empty. The test for existence comes
    // first because file_size() throws on a missing file.
    EXPECT_TRUE(!fs::exists(database + "-journal") || fs::file_size(database + "-journal") == 0);

    KWInterruptedOperationNotice* notice = controller->fileOperations().interruptedOperationNotice();
    notice->retryFolder(folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notice->working(); }, kWait));
    EXPECT_TRUE(notice->succeeded()) << notice->details()->toPlainText().toStdString();
    // All six names are checked, the two moved before the interruption as well as the four left to
    // the retry.
    for (const auto& name : names) {
        EXPECT_TRUE(fs::exists(originals + "/" + name)) << name;
        EXPECT_FALSE(fs::exists(folder + "/" + name)) << name;
    }
    EXPECT_TRUE(fs::is_regular_file(originals + "/.dorvik-cache"));
    notice->acknowledge();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->fileOperations().interruptedOperationNotice() == nullptr; }, kWait));
    EXPECT_FALSE(cache.isHeldFolder(folder)) << "a finished move lets go of its folders";

    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The retry marker is removed as well, so that it cannot count against a later use of the same
    // journal name.
    KWRecoveryStores::shared().reset();
    ::unlink((journal + ".retry-attempted").c_str());
}

}  // namespace
