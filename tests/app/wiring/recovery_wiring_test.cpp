// The application launched with an interrupted operation's journal in place: the
// interrupted-operation notice is the first sheet, before the welcome sheet; OK archives
// the journal and the welcome sheet follows; the Help menu's "Interrupted operations…"
// shows the notice again for a journal left later.

#include "app/KWController.h"
#include "app/KWMenuBar.h"
#include "browser/KWThumbnailBrowser.h"
#include "fileops/KWFilesPause.h"
#include "fileops/KWInterruptedOperationNotice.h"
#include "fileops/KWJournalWriter.h"
#include "fileops/KWRecoveryJournal.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"

#include <QAction>
#include <QImage>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kWait = 30'000;

json prepared_rename() {
    return {{"version", 1}, {"state", "prepared"}, {"direction", "rename"},
            {"entries", json::array({{{"source", "/Shoots/Wedding/IMG_1.CR3"},
                                      {"target", "/Shoots/Wedding/Wedding_001.CR3"},
                                      {"temp", "/Shoots/Wedding/.dorvik-rename-A"},
                                      {"identity", json::object()}}})}};
}

std::vector<std::string> archives(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".stopped-") != std::string::npos) found.push_back(entry.path());
    return found;
}

TEST(RecoveryWiring, anInterruptedJournalIsShownBeforeAnythingElse) {
    const std::string folder = KWRecoveryJournalFolder();
    const std::string journal = folder + "/" + KWRenameJournalName;
    ASSERT_TRUE(KWWriteJournal(journal, prepared_rename(), nullptr, nullptr));
    KWRecoveryStores::shared().reset();
    const std::size_t archivedBefore = archives(folder).size();

    auto defaults = std::make_shared<kw::MemoryDefaults>();  // the welcome sheet is owed
    KWController::Options options;
    options.defaults = defaults;
    options.arguments = {"velmor-select"};
    options.quitApplication = [] {};
    auto controller = std::make_unique<KWController>(std::move(options));
    controller->connectFileOperations();
    controller->applicationWillFinishLaunching();
    controller->applicationDidFinishLaunching();

    QWidget* window = controller->window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(window) != nullptr; }, kWait));
    KWInterruptedOperationNotice* notice = controller->interruptedOperationNotice();
    ASSERT_NE(notice, nullptr);
    QDialog* noticePanel = notice->panel();
    EXPECT_EQ(KWAttachedSheet(window), noticePanel);
    EXPECT_TRUE(notice->details()->toPlainText().startsWith("Rename photo files\n"));

    QTest::mouseClick(notice->button(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->interruptedOperationNotice() == nullptr; }, kWait));
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(archives(folder).size(), archivedBefore + 1);
    // The welcome sheet comes next.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return KWAttachedSheet(window) != nullptr && KWAttachedSheet(window) != noticePanel; }, kWait));
    KWEndSheet(KWAttachedSheet(window), KWModalResponse::ok);

    // A journal left later: the Help menu item shows the notice again.
    ASSERT_TRUE(KWWriteJournal(journal, prepared_rename(), nullptr, nullptr));
    KWRecoveryStores::shared().reset();
    QAction* item = controller->menuBar()->actionFor(KWMenuAction::acknowledgeInterruptedOperations);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QString::fromUtf8("Interrupted operations\u2026"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(window) == nullptr; }, kWait));
    item->trigger();
    ASSERT_NE(controller->interruptedOperationNotice(), nullptr);
    EXPECT_EQ(KWAttachedSheet(window), controller->interruptedOperationNotice()->panel());
    controller->interruptedOperationNotice()->acknowledge();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->interruptedOperationNotice() == nullptr; }, kWait));
    EXPECT_EQ(archives(folder).size(), archivedBefore + 2);

    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    KWRecoveryStores::shared().reset();
}

TEST(RecoveryWiring, theFilesPauseStopsTheRealBrowserAndBringsItBack) {
    char pattern[] = "/tmp/kw-pause-wiring-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = std::string(pattern) + "/Wedding";
    fs::create_directories(folder);
    for (int i = 0; i < 6; ++i) {
        QImage image(QSize(64, 48), QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 50, 200, 220));
        ASSERT_TRUE(image.save(QString::fromStdString(folder + "/IMG_" + std::to_string(i) + ".png")));
    }
    KWRecoveryStores::shared().reset();
    auto defaults = std::make_shared<kw::MemoryDefaults>();
    defaults->setBool("welcomeCompleted", true);
    defaults->setString("lastBrowseFolder", folder);
    KWController::Options options;
    options.defaults = defaults;
    options.arguments = {"velmor-select"};
    options.quitApplication = [] {};
    auto controller = std::make_unique<KWController>(std::move(options));
    controller->connectThumbnailBrowser();
    controller->connectFileOperations();
    controller->applicationWillFinishLaunching();
    controller->applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& browser = controller->attachedThumbnailBrowser();
            return browser && browser->active() && browser->paths().size() == 6;
        },
        kWait));
    auto browser = controller->attachedThumbnailBrowser();
    const auto generation = browser->folderGeneration();

    std::atomic<std::size_t> queuedDuringWork{99};
    std::optional<std::optional<std::string>> answer;
    KWWithFolderFilesPaused(
        controller->filesPauseHost(),
        [&]() -> std::optional<std::string> {
            queuedDuringWork = browser->pipeline().queue().operationCount() + browser->pipeline().sourceQueue().operationCount() +
                               browser->folderQueue().operationCount();
            return std::nullopt;
        },
        [&](std::optional<std::string> result) { answer = result; });
    EXPECT_FALSE(browser->active());
    EXPECT_TRUE(KWFolderWorking);
    EXPECT_GT(browser->folderGeneration(), generation);
    // A second folder change meanwhile is refused.
    std::optional<std::string> second;
    KWWithFolderFilesPaused(controller->filesPauseHost(), [] { return std::optional<std::string>(); },
                            [&](std::optional<std::string> result) { second = result.value_or("ran"); });
    EXPECT_EQ(second.value_or(""), KWFilesPauseRefusal);

    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWait));
    EXPECT_FALSE(answer->has_value());
    EXPECT_EQ(queuedDuringWork.load(), 0u);
    EXPECT_TRUE(browser->active());
    EXPECT_FALSE(browser->suspended());
    EXPECT_FALSE(KWFolderWorking);

    browser.reset();
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
}

}  // namespace
