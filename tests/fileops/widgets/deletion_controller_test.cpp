// The deletion commands over a fake application: what they refuse, the order in which
// removed files leave the application, and the confirmation's answers.

#include "fileops/widgets/KWDeletionController.h"
#include "fileops/widgets/KWDeletionDialog.h"
#include "fileops/KWFileDeletion.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"
#include "tests/fileops/fileops_test_support.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <fstream>

using fileops_test::exists;
using fileops_test::TempFolder;

namespace {

// Milliseconds, as an upper limit for the polls below; a condition that holds earlier ends the
// wait at once.
constexpr int kWait = 5000;

class Host final : public KWDeletionHost {
public:
    Host() {
        window.resize(900, 600);
        window.show();
    }
    // Null stands for an application without a window, one of the states in which deletion is
    // refused.
    QWidget* deletionWindow() const override { return hasWindow ? const_cast<QWidget*>(&window) : nullptr; }
    bool choosingInWindow() const override { return choosing; }
    std::vector<std::string> deletionPaths() const override { return paths; }
    kw::Defaults& deletionDefaults() override { return settings; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    void withdrawNotice(const std::string& text) override { withdrawn.push_back(text); }
    // The answer tells the controller whether the shown photo went. It comes back as
    // currentRemoved in removeFromBrowsers, so the recorded step shows that the controller passed
    // it on.
    bool removeFromViewer(const std::set<std::string>& removed) override {
        steps.push_back("viewer");
        viewerRemoved = removed;
        return removed.count(shown) != 0;
    }
    void forgetRemovedFiles(const std::set<std::string>&) override { steps.push_back("forget"); }
    void removeFromBrowsers(const std::set<std::string>&, bool currentRemoved) override {
        steps.push_back(currentRemoved ? "browsers, shown photo removed" : "browsers");
    }
    void deletionApplied() override { steps.push_back("applied"); }

    QWidget window;
    bool hasWindow = true;
    bool choosing = false;
    std::vector<std::string> paths;
    std::string shown;
    kw::MemoryDefaults settings;
    // Four callbacks append to the one list of steps, which makes their relative order testable.
    // Notices are kept apart, so their timing against the steps is not recorded.
    std::vector<std::string> notices, withdrawn, steps;
    std::set<std::string> viewerRemoved;
};

class DeletionControllerTest : public testing::Test {
protected:
    std::string file(const std::string& name) {
        const std::string path = dir.path() + "/" + name;
        std::ofstream(path) << name;
        return path;
    }
    // A deletion has ended when its job is gone, whatever the outcome. The condition also holds if
    // none was started, so a test that depends on the start asserts the job first.
    bool waitForEnd() {
        return QTest::qWaitFor([&] { return controller.deletionJob() == nullptr; }, kWait);
    }
    KWDeletionDialog* waitForDialog() {
        QTest::qWaitFor([&] { return controller.deletionDialog() != nullptr; }, kWait);
        return controller.deletionDialog();
    }

    TempFolder dir;
    Host host;
    // Takes the host by reference and therefore follows it in the declarations.
    KWDeletionController controller{host};
};

// Each row sets one obstacle, checks the refusal, removes the obstacle and checks that deletion is
// possible again. Without that last check a leftover from one row could cause the refusal seen in
// the next.
TEST_F(DeletionControllerTest, refusesWhileTheWindowCannotTakeTheConfirmation) {
    host.paths = {file("IMG_0001.JPG")};
    ASSERT_TRUE(controller.canDeletePhotos());

    struct Case {
        const char* name;
        std::function<void(Host&)> set;
        std::function<void(Host&)> undo;
    };
    // Lives outside the table because the row's two functions share it by reference: one creates
    // the field, the other deletes it, which also takes the focus away.
    QLineEdit* field = nullptr;
    const std::vector<Case> cases = {
        {"no window", [](Host& h) { h.hasWindow = false; }, [](Host& h) { h.hasWindow = true; }},
        {"choosing", [](Host& h) { h.choosing = true; }, [](Host& h) { h.choosing = false; }},
        {"nothing to delete", [](Host& h) { h.paths.clear(); }, [&](Host& h) { h.paths = {dir.path() + "/IMG_0001.JPG"}; }},
        {"a text field focused",
         [&](Host& h) {
             field = new QLineEdit(&h.window);
             field->show();
             h.window.activateWindow();
             field->setFocus();
         },
         [&](Host&) { delete field; }},
    };
    for (const Case& c : cases) {
        c.set(host);
        // Focus may arrive through the event loop, so this row waits for it. focusWidget() names
        // the window's own focus child and does not require the window to be the active one.
        if (std::string(c.name) == "a text field focused")
            ASSERT_TRUE(QTest::qWaitFor([&] { return host.window.focusWidget() == field; }, kWait)) << c.name;
        EXPECT_FALSE(controller.canDeletePhotos()) << c.name;
        // The command is also called directly, since it must refuse by itself and not depend on
        // callers having asked canDeletePhotos().
        controller.deleteSelection(true);
        EXPECT_EQ(controller.deletionJob(), nullptr) << c.name;
        c.undo(host);
        EXPECT_TRUE(controller.canDeletePhotos()) << c.name;
    }
    // These refusals are silent: no row leaves a message.
    EXPECT_TRUE(host.notices.empty());
}

// Just the JPEG is selected, but the raw file with the same stem belongs to the shot and goes with
// it. IMG_0002.JPG has another stem and stays.
TEST_F(DeletionControllerTest, permanentDeletionWithoutConfirmationRemovesTheShotAndReportsIt) {
    const std::string raw = file("IMG_0001.CR3");
    const std::string jpeg = file("IMG_0001.JPG");
    const std::string other = file("IMG_0002.JPG");
    host.settings.setBool(KWConfirmPermanentDeleteKey, false);
    host.paths = {jpeg};
    // Makes removeFromViewer answer true, which leads to the "shown photo removed" step.
    host.shown = jpeg;

    controller.deleteSelection(true);
    // The job exists as soon as the command returns; the files are dealt with while the test
    // waits.
    ASSERT_NE(controller.deletionJob(), nullptr);
    EXPECT_FALSE(controller.canDeletePhotos()) << "one deletion at a time";
    ASSERT_TRUE(waitForEnd());

    EXPECT_FALSE(exists(raw));
    EXPECT_FALSE(exists(jpeg));
    EXPECT_TRUE(exists(other));
    EXPECT_EQ(host.viewerRemoved, (std::set<std::string>{raw, jpeg}));
    // The viewer has to come first, because its answer is an argument of the browsers' step;
    // "applied" closes the sequence.
    EXPECT_EQ(host.steps,
              (std::vector<std::string>{"viewer", "forget", "browsers, shown photo removed", "applied"}));
    EXPECT_EQ(host.notices,
              (std::vector<std::string>{"Preparing selected files\u2026", "Deleting selected files\u2026",
                                        "2 file(s) permanently deleted."}));
    EXPECT_EQ(controller.deletionDialog(), nullptr);
}

TEST_F(DeletionControllerTest, aMissingFileIsReportedAndNothingIsRemoved) {
    host.paths = {dir.path() + "/IMG_0009.JPG"};
    controller.deleteSelection(true);
    // The confirmation is not switched off here, yet the job ends without an answer from the test:
    // the missing file stops it before a dialog is needed.
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(host.notices.size(), 2u);
    // Of the two notices the second must be the failure; its wording is left open.
    EXPECT_NE(host.notices.back(), "Preparing selected files\u2026");
    EXPECT_TRUE(host.steps.empty());
}

TEST_F(DeletionControllerTest, theConfirmationCancelsOrConfirmsAndCanBeSwitchedOff) {
    const std::string jpeg = file("IMG_0001.JPG");
    host.paths = {jpeg};

    controller.deleteSelection(true);
    KWDeletionDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(KWAttachedSheet(&host.window), dialog->panel());
    dialog->cancelButton()->click();
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(exists(jpeg));
    // After a cancel there is no result to report, so the notice of the preparation is withdrawn
    // instead of being replaced.
    EXPECT_EQ(host.withdrawn, (std::vector<std::string>{"Preparing selected files\u2026"}));
    EXPECT_TRUE(KWConfirmFileDeletion(host.settings, true)) << "a cancel switches nothing off";
    // The second deletion needs a free window, as a sheet still closing would make the controller
    // refuse its confirmation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(&host.window) == nullptr; }, kWait));

    controller.deleteSelection(true);
    dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->suppressionButton()->setChecked(true);
    dialog->confirmButton()->click();
    ASSERT_TRUE(waitForEnd());
    EXPECT_FALSE(exists(jpeg));
    EXPECT_FALSE(KWConfirmFileDeletion(host.settings, true));
    // The two kinds of deletion have separate settings: suppressing the question for permanent
    // deletion leaves the other kind asking.
    EXPECT_TRUE(KWConfirmFileDeletion(host.settings, false)) << "only the confirmation answered";
    EXPECT_EQ(host.notices.back(), "1 file(s) permanently deleted.");
}

// The window is free when the command starts, so the first check passes. The refusal has to come
// later, when the confirmation is about to be attached, and it ends the job with a notice and the
// file untouched.
TEST_F(DeletionControllerTest, anotherSheetOnTheWindowRefusesTheConfirmation) {
    host.paths = {file("IMG_0001.JPG")};
    controller.deleteSelection(false);
    ASSERT_NE(controller.deletionJob(), nullptr);
    // A sheet arrives while the plan is made.
    auto* other = new QDialog(&host.window);
    // The handler uses deleteLater because it runs while the dialog is still being ended.
    ASSERT_TRUE(KWBeginSheet(&host.window, other, [other](int) { other->deleteLater(); }));
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(host.notices.back(), "Close the current dialog before deleting.");
    EXPECT_TRUE(exists(dir.path() + "/IMG_0001.JPG"));
    KWEndSheet(other, QDialog::Rejected);
}

}  // namespace
