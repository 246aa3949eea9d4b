// The reviewed transfers, the new-folder dialog and the clipboard's hooks over a fake
// application.

#include "fileops/widgets/KWFileTransfersController.h"
#include "fileops/KWFileClipboard.h"
#include "platform/kit/KWPasteboard.h"
#include "platform/kit/KWSheets.h"
#include "tests/fileops/fileops_test_support.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <filesystem>

using fileops_test::exists;
using fileops_test::TempFolder;

namespace {

constexpr int kWait = 5000;

// The selection and busy members are inputs that a test sets; the others collect what the
// controller asks of the application. The choosing flag holds the latest value, so it can be
// watched both rising and falling.
class Host final : public KWFileTransfersHost {
public:
    Host() {
        window.resize(900, 600);
        window.show();
    }
    QWidget* transferWindow() const override { return const_cast<QWidget*>(&window); }
    void setChoosing(bool value) override { choosing = value; }
    std::vector<std::string> browserSelection() const override { return selection; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    bool otherFeaturesBusy() const override { return busy; }
    void refreshShownFolder() override { ++refreshed; }
    void openFolder(const std::string& folder) override { opened.push_back(folder); }
    void followMoves(const std::map<std::string, std::string>& moves) override { followed.push_back(moves); }

    QWidget window;
    bool choosing = false, busy = false;
    int refreshed = 0;
    std::vector<std::string> selection, notices, opened;
    std::vector<std::map<std::string, std::string>> followed;
};

// The wait's own result is not needed, since asking again gives either the sheet or null after a
// timeout. Callers must check for null before using it.
QDialog* waitForSheet(QWidget* window) {
    QTest::qWaitFor([&] { return KWAttachedSheet(window) != nullptr; }, kWait);
    return KWAttachedSheet(window);
}

// Searches all descendants and compares the full visible text, so a changed label gives null here.
QAbstractButton* button(QDialog* sheet, const QString& text) {
    for (auto* candidate : sheet->findChildren<QAbstractButton*>())
        if (candidate->text() == text) return candidate;
    return nullptr;
}

// Declaration order carries the lifetimes: the clipboard refers to the pasteboard, and the
// controller to the host and, after SetUp, to the clipboard. Members are destroyed in reverse, so
// the controller goes before everything it points to.
class TransfersControllerTest : public testing::Test {
protected:
    TempFolder dir;
    Host host;
    KWMemoryPasteboard pasteboard;
    KWFileClipboard clipboard{pasteboard};
    KWFileTransfersController controller{host};
    void SetUp() override { controller.setFileClipboard(&clipboard); }
};

TEST_F(TransfersControllerTest, newFolderIsMadeInsideTheParentAndOpened) {
    controller.createPhotoFolder(dir.path());
    QDialog* sheet = waitForSheet(&host.window);
    ASSERT_NE(sheet, nullptr);
    auto* name = sheet->findChild<QLineEdit*>("newFolderName");
    ASSERT_NE(name, nullptr);
    name->setText("Day 2");
    ASSERT_NE(button(sheet, "Create and open"), nullptr);
    button(sheet, "Create and open")->click();
    // The folder is made after the click has returned, so the test waits for the host to be asked
    // to open it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.opened.empty(); }, kWait));
    EXPECT_EQ(host.opened, (std::vector<std::string>{dir.path() + "/Day 2"}));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/Day 2"));
    EXPECT_TRUE(host.notices.empty());
}

TEST_F(TransfersControllerTest, aNewFolderThatExistsIsReportedNotOpened) {
    // Takes the name in advance, so the same steps as above must end in a notice and leave the
    // host's opened list empty.
    std::filesystem::create_directory(dir.path() + "/Day 2");
    controller.createPhotoFolder(dir.path());
    QDialog* sheet = waitForSheet(&host.window);
    ASSERT_NE(sheet, nullptr);
    sheet->findChild<QLineEdit*>("newFolderName")->setText("Day 2");
    button(sheet, "Create and open")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.notices.empty(); }, kWait));
    EXPECT_TRUE(host.opened.empty());
}

TEST_F(TransfersControllerTest, aReviewNeedsTheConnectionWaitsForOtherFileWorkAndAsksForTheFolder) {
    const std::string photo = dir.write("IMG_0001.JPG", "a");
    TempFolder target;
    controller.reviewTransfer(target.path(), false, std::nullopt, std::vector<std::string>{photo});
    // Nothing signals that a sheet will not come, so a fixed pause gives a wrongly offered one
    // time to appear.
    QTest::qWait(50);
    EXPECT_EQ(KWAttachedSheet(&host.window), nullptr) << "not offered before it is connected";

    controller.setConnected(true);
    host.busy = true;
    controller.reviewTransfer(target.path(), false, std::nullopt, std::vector<std::string>{photo});
    // When other file work is running the refusal is spoken: a notice arrives and no sheet opens.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.notices.empty(); }, kWait));
    EXPECT_EQ(KWAttachedSheet(&host.window), nullptr);

    // Without a destination the folder panel asks for one, as the window's sheet.
    host.busy = false;
    host.selection = {photo};
    // This call passes neither a destination nor photos, so the photo has to come from the browser
    // selection set just above.
    controller.reviewTransfer(std::nullopt, false, "move");
    QDialog* sheet = waitForSheet(&host.window);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowTitle(), "Copy or Move to Folder");
    EXPECT_TRUE(host.choosing);
    KWEndSheet(sheet, QDialog::Rejected);
    // The choosing flag drops only after the rejected sheet has been handled, hence the wait.
    // Cancelling leaves the photo where it was.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.choosing; }, kWait));
    EXPECT_TRUE(exists(photo));
}

TEST_F(TransfersControllerTest, thePastesMovesReachTheHostOncePerResult) {
    const std::string photo = dir.write("A.JPG", "a");
    TempFolder target;
    // The true flag marks the paths as cut, not copied, which is why the paste yields a move for
    // the host to follow.
    ASSERT_TRUE(clipboard.writePaths({photo}, true));
    clipboard.pasteInto(target.path(), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.running() && clipboard.transfers(); }, kWait));

    // Sent by hand to control the count. The first reports the finished paste, the second repeats
    // the same result, and the third does not name the clipboard as its object, so three
    // notifications lead to one followMoves call mapping A.JPG to its place in the target.
    const kw::Notification note{"KWFileClipboardChanged", &clipboard, {}};
    controller.clipboardChanged(note);
    controller.clipboardChanged(note);
    controller.clipboardChanged(kw::Notification{"KWFileClipboardChanged", nullptr, {}});
    ASSERT_EQ(host.followed.size(), 1u);
    EXPECT_EQ(host.followed.front(), (std::map<std::string, std::string>{{photo, target.path() + "/A.JPG"}}));
}

}  // namespace
