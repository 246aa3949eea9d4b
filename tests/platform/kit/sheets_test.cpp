/*
 * Checks dialogs attached to a window as sheets: beginning, ending, nesting, keyboard handling and
 * alerts built on top. A window carries one sheet at a time, and a sheet may carry another. Ending
 * detaches the sheet, then runs its completion with the response, then signals through a shared
 * center. Most tests end their sheet and then delete it, as ending does not destroy it.
 */
#include "platform/kit/KWSheets.h"

#include <QAction>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Gives each test a fresh, visible main window to attach sheets to.
class KWSheets : public ::testing::Test {
protected:
    void SetUp() override { window.show(); }
    // Ends sheets a failed assertion left attached, so they do not stay up while the window is
    // destroyed. Dialogs that are not sheets are left alone.
    void TearDown() override {
        for (QDialog* dialog : window.findChildren<QDialog*>()) {
            if (KWSheetParent(dialog) != nullptr) dialog->done(0);
        }
    }
    QMainWindow window;
};

}  // namespace

TEST_F(KWSheets, attachOneSheetPerWindowAndRefuseASecond) {
    auto* first = new QDialog();
    auto* second = new QDialog();
    ASSERT_TRUE(KWBeginSheet(&window, first, nullptr));
    EXPECT_EQ(KWAttachedSheet(&window), first);
    EXPECT_EQ(KWSheetParent(first), &window);
    EXPECT_EQ(first->parentWidget(), &window);
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(first->isVisible());

    // A refused dialog is neither shown nor attached, so it still belongs to the caller and is
    // deleted below. A null window or null sheet is refused the same way.
    EXPECT_FALSE(KWBeginSheet(&window, second, nullptr));
    EXPECT_FALSE(second->isVisible());
    EXPECT_FALSE(KWBeginSheet(nullptr, second, nullptr));
    EXPECT_FALSE(KWBeginSheet(&window, nullptr, nullptr));
    delete second;
}

TEST_F(KWSheets, endRunsTheCompletionWithTheResponseThenAnnouncesTheEnd) {
    auto* sheet = new QDialog();
    std::vector<std::string> events;
    // The center is shared by the whole process. Naming the window as context ends the connection
    // when the fixture goes, so later tests do not call into this one's variables.
    QObject::connect(&KWSheetCenter::shared(), &KWSheetCenter::didEndSheet, &window, [&](QWidget* w) {
        events.push_back(w == &window ? "ended" : "ended elsewhere");
    });
    int response = 0;
    ASSERT_TRUE(KWBeginSheet(&window, sheet, [&](int r) {
        response = r;
        // Inside its completion the sheet is detached already.
        events.push_back(KWAttachedSheet(&window) == nullptr ? "completion detached" : "completion attached");
    }));
    // Completion and signal both run inside this call, which is why the results can be checked
    // without an event loop.
    KWEndSheet(sheet, KWModalResponse::continueResponse);
    EXPECT_EQ(response, KWModalResponse::continueResponse);
    EXPECT_EQ(events, (std::vector<std::string>{"completion detached", "ended"}));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(KWAttachedSheet(&window), nullptr);
    EXPECT_EQ(KWSheetParent(sheet), nullptr);

    // Ending again, or ending a sheet that never began, does nothing.
    KWEndSheet(sheet, 5);
    EXPECT_EQ(response, KWModalResponse::continueResponse);
    delete sheet;
}

// A dialog may close through its own reject() without KWEndSheet. The completion must still run
// exactly once. Using the same dialog again brings the count to 2; a completion left over from the
// first round would make it 3.
TEST_F(KWSheets, aSheetThatClosesItselfStillEndsThroughItsCompletion) {
    auto* sheet = new QDialog();
    int calls = 0;
    ASSERT_TRUE(KWBeginSheet(&window, sheet, [&](int) { ++calls; }));
    sheet->reject();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(KWAttachedSheet(&window), nullptr);
    // The window takes a new sheet afterwards.
    ASSERT_TRUE(KWBeginSheet(&window, sheet, [&](int) { ++calls; }));
    KWEndSheet(sheet, 1);
    EXPECT_EQ(calls, 2);
    delete sheet;
}

// The sheet is deleted while attached and never ended, so the window must forget it by itself. A
// stale entry would block the next sheet.
TEST_F(KWSheets, aDestroyedSheetLeavesItsWindowFree) {
    auto* sheet = new QDialog();
    ASSERT_TRUE(KWBeginSheet(&window, sheet, nullptr));
    delete sheet;
    EXPECT_EQ(KWAttachedSheet(&window), nullptr);
    auto* next = new QDialog();
    EXPECT_TRUE(KWBeginSheet(&window, next, nullptr));
    KWEndSheet(next, 0);
    delete next;
}

// KWSheetParent goes up one step, KWTopSheetParent climbs until it meets a window that is no
// sheet, and so returns the main window for itself. The inner sheet is ended before the one that
// carries it.
TEST_F(KWSheets, nestedSheetsFormAChainToTheirTopWindow) {
    auto* outer = new QDialog();
    auto* inner = new QDialog();
    ASSERT_TRUE(KWBeginSheet(&window, outer, nullptr));
    ASSERT_TRUE(KWBeginSheet(outer, inner, nullptr));
    EXPECT_EQ(KWAttachedSheet(outer), inner);
    EXPECT_EQ(KWSheetParent(inner), outer);
    EXPECT_EQ(KWTopSheetParent(inner), &window);
    EXPECT_EQ(KWTopSheetParent(&window), &window);
    KWEndSheet(inner, 0);
    KWEndSheet(outer, 0);
    delete outer;  // deletes inner, its child
}

// A chord is offered to the menu of the window under the sheet, and the result tells whether an
// action took it. A disabled action does not count, so Ctrl+Q gives false and triggers nothing.
// The same question mark without Ctrl is ordinary typing and is not passed on.
TEST_F(KWSheets, unhandledCtrlChordsInASheetReachTheMainMenu) {
    QMenu* menu = window.menuBar()->addMenu("Help");
    QAction* help = menu->addAction("Keyboard Shortcuts");
    help->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Question));
    QAction* disabled = menu->addAction("Quit");
    disabled->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    disabled->setEnabled(false);
    QSignalSpy helpSpy(help, &QAction::triggered);
    QSignalSpy quitSpy(disabled, &QAction::triggered);

    auto* sheet = new KWSheetPanel();
    ASSERT_TRUE(KWBeginSheet(&window, sheet, nullptr));
    QKeyEvent chord(QEvent::KeyPress, Qt::Key_Question, Qt::ControlModifier, "?");
    EXPECT_TRUE(KWPerformKeyEquivalent(sheet, chord));
    EXPECT_EQ(helpSpy.count(), 1);
    QKeyEvent quit(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, "q");
    EXPECT_FALSE(KWPerformKeyEquivalent(sheet, quit));
    EXPECT_EQ(quitSpy.count(), 0);
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_Question, Qt::NoModifier, "?");
    EXPECT_FALSE(KWPerformKeyEquivalent(sheet, plain));
    KWEndSheet(sheet, 0);
    delete sheet;
}

TEST_F(KWSheets, aPanelTurnsEscapeAndCloseRequestsIntoCancelOperation) {
    // Counts the requests without ending the sheet, so the panel stays up and a second way of
    // cancelling can be tried on it.
    struct Panel : KWSheetPanel {
        int cancels = 0;
        void cancelOperation() override { ++cancels; }
    };
    auto* panel = new Panel();
    ASSERT_TRUE(KWBeginSheet(&window, panel, nullptr));
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_EQ(panel->cancels, 1);
    EXPECT_FALSE(panel->close());  // refused: the panel closes through its own controls
    EXPECT_EQ(panel->cancels, 2);
    EXPECT_TRUE(panel->isVisible());
    KWEndSheet(panel, 0);
    delete panel;
}

// The answer is firstButton plus the button's place in the caller's list, whatever its role.
// Escape picks "Cancel" at index 1 in the first alert; in the second, with "Cancel" moved to the
// front, clicking "Continue" gives index 1 as well.
TEST_F(KWSheets, anAlertAnswersTheChosenButtonsIndex) {
    int response = 0;
    ASSERT_TRUE(KWBeginAlert(&window, "New folder", "", {"Create and open", "Cancel"},
                             [&](int r) { response = r; }));
    auto* box = qobject_cast<QMessageBox*>(KWAttachedSheet(&window));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "New folder");
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(box->defaultButton()->text(), "Create and open");
    QTest::keyClick(box, Qt::Key_Escape);  // "Cancel" answers Escape
    EXPECT_EQ(response, KWModalResponse::firstButton + 1);
    EXPECT_EQ(KWAttachedSheet(&window), nullptr);

    ASSERT_TRUE(KWBeginAlert(&window, "Temporary originals", "text", {"Cancel", "Continue"},
                             [&](int r) { response = r; }));
    // Each alert has a message box of its own, so the pointer is fetched again; the earlier box
    // has ended.
    box = qobject_cast<QMessageBox*>(KWAttachedSheet(&window));
    ASSERT_NE(box, nullptr);
    box->buttons().at(1)->click();
    EXPECT_EQ(response, KWModalResponse::firstButton + 1);
}

// Escape prefers "Cancel" over "Later", so {"Later", "Cancel"} answers 1. A lone "Close" answers
// 0. With "Open" and "Keep" no label qualifies, and the alert has to stay until a button is
// clicked.
TEST_F(KWSheets, escapeTakesTheAlertsAnswerThatChangesNothing) {
    struct Row {
        std::vector<std::string> buttons;
        int escape;  // the index Escape answers, -1 for none
    };
    const std::vector<Row> rows = {
        {{"Retry Import", "Show Plug-in in File Manager", "Copy Plug-in Path", "Open Lightroom Classic", "Later"}, 4},
        {{"Retry Import", "Later"}, 1},
        {{"Close"}, 0},
        {{"Later", "Cancel"}, 1},  // "Cancel" first
        {{"Open", "Keep"}, -1},
    };
    for (const Row& row : rows) {
        int response = 0;
        ASSERT_TRUE(KWBeginAlert(&window, "Finish connecting Lightroom Classic", "", row.buttons,
                                 [&](int r) { response = r; }));
        auto* box = qobject_cast<QMessageBox*>(KWAttachedSheet(&window));
        ASSERT_NE(box, nullptr);
        QTest::keyClick(box, Qt::Key_Escape);
        if (row.escape < 0) {
            EXPECT_EQ(KWAttachedSheet(&window), box) << row.buttons.front();
            // Closes the alert by hand so that a further row could begin its own: the window would
            // refuse a second sheet.
            box->buttons().at(0)->click();
            continue;
        }
        EXPECT_EQ(KWAttachedSheet(&window), nullptr) << row.buttons.front();
        EXPECT_EQ(response, KWModalResponse::firstButton + row.escape) << row.buttons.front();
    }
}

// The same Escape handling as with an overridden cancelOperation, but through a callback. The
// callback has to end the sheet itself.
TEST_F(KWSheets, aPanelsCancelActionAnswersEscape) {
    auto* panel = new KWSheetPanel();
    int cancels = 0;
    panel->setCancelAction([&] {
        ++cancels;
        KWEndSheet(panel, 0);
    });
    ASSERT_TRUE(KWBeginSheet(&window, panel, nullptr));
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(KWAttachedSheet(&window), nullptr);
    delete panel;
}

// On refusal the completion is not called, so the false return is the caller's only notice.
TEST_F(KWSheets, anAlertIsRefusedWhileAnotherSheetIsUp) {
    auto* sheet = new QDialog();
    ASSERT_TRUE(KWBeginSheet(&window, sheet, nullptr));
    bool called = false;
    EXPECT_FALSE(KWBeginAlert(&window, "x", "", {"OK"}, [&](int) { called = true; }));
    EXPECT_FALSE(called);
    KWEndSheet(sheet, 0);
    delete sheet;
}
