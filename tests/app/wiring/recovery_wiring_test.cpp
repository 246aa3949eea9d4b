// The application launched with an interrupted operation's journal in place: the
// interrupted-operation notice is the first sheet, before the welcome sheet; OK archives
// the journal and the welcome sheet follows; the Help menu's "Interrupted operations…"
// shows the notice again for a journal left later.

#include "app/KWController.h"
#include "app/KWMenuBar.h"
#include "fileops/KWInterruptedOperationNotice.h"
#include "fileops/KWJournalWriter.h"
#include "fileops/KWRecoveryJournal.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"

#include <QAction>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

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
    EXPECT_EQ(archives(folder).size(), 1u);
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
    EXPECT_EQ(archives(folder).size(), 2u);

    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    KWRecoveryStores::shared().reset();
}

}  // namespace
