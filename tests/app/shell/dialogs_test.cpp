/*
 * Drives the shortcuts sheet, the welcome sheet and the About window through a launched controller
 * and checks what a user would see: sizes, texts, button states, and which keys close what. Tests
 * built on ShellTest get a controller from launched(), open a sheet through it or find one already
 * up, send keys or clicks, then compare the controller's flags with the panel pointers. The stored
 * welcomeCompleted value decides the starting state, so welcomeDone() has to come before
 * launched() wherever the welcome must stay away. A few plain TESTs check sizing, scaling and
 * colour functions without a controller.
 */
#include "shell_fixture.h"

#include "app/KWAboutWindow.h"
#include "app/KWMenuBar.h"
#include "app/KWShortcutsDialog.h"
#include "app/KWWelcomeDialog.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"
#include "ui/KWGalleryLook.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>

#include <string>

namespace {

// Sends a key the way the window system does: to the focused control of the panel.
void press(QWidget* panel, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           const QString& text = {}, bool repeat = false) {
    // focusWidget() is null when no child has taken focus, and the panel itself then gets the key.
    QWidget* target = panel->focusWidget() != nullptr ? panel->focusWidget() : panel;
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text, repeat);
    // sendEvent delivers before it returns, so callers can check the outcome on the next line, and
    // the event can live on the stack.
    QCoreApplication::sendEvent(target, &event);
}

// Gathers labels at any depth under root, hidden ones included. Callers look for whole entries in
// the list, so an expected string must equal the full text of one label, not a part of it.
QStringList labelTexts(QWidget* root) {
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

}  // namespace

// ---- Keyboard shortcuts --------------------------------------------------------------

struct ShortcutKeyRow {
    // Becomes the suffix of the generated test name, so it has to be unique among the rows and
    // hold only characters that GoogleTest accepts there.
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    // Marks the event as auto-repeat, as when a key is held down. The key that opened the sheet
    // may still be down, and its repeats must not close it again.
    bool repeat;
    // The expected outcome: true if the key ends the sheet, false if the sheet must survive it.
    bool closes;
};

class ShortcutKeyRows : public ShellTest, public ::testing::WithParamInterface<ShortcutKeyRow> {};

TEST_P(ShortcutKeyRows, closeTheSheetOrLeaveIt) {
    // Without this the launch would put up the welcome sheet, and the shortcuts would not start
    // from a window free of sheets.
    welcomeDone();
    auto controller = launched();
    controller->toggleHelp();
    KWShortcutsPanel* panel = controller->shortcutsDialog()->panel();
    ASSERT_NE(panel, nullptr);
    press(panel, GetParam().key, GetParam().modifiers, GetParam().text, GetParam().repeat);
    // The controller's flag and the sheet really attached to the window are checked separately,
    // because one could change without the other.
    EXPECT_EQ(controller->showHelp(), !GetParam().closes);
    EXPECT_EQ(KWAttachedSheet(controller->window()) == nullptr, GetParam().closes);
}

// The same H key closes the sheet plain or with Shift, but not with Ctrl, with Alt or as a repeat,
// so these rows fix the modifier rules as well as the key codes.
INSTANTIATE_TEST_SUITE_P(
    Keys, ShortcutKeyRows,
    ::testing::Values(ShortcutKeyRow{"questionMark", Qt::Key_Question, Qt::ShiftModifier, "?", false, true},
                      ShortcutKeyRow{"slash", Qt::Key_Slash, Qt::NoModifier, "/", false, true},
                      ShortcutKeyRow{"h", Qt::Key_H, Qt::NoModifier, "h", false, true},
                      ShortcutKeyRow{"shiftH", Qt::Key_H, Qt::ShiftModifier, "H", false, true},
                      ShortcutKeyRow{"escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", false, true},
                      ShortcutKeyRow{"returnKey", Qt::Key_Return, Qt::NoModifier, "\r", false, true},
                      ShortcutKeyRow{"keypadEnter", Qt::Key_Enter, Qt::KeypadModifier, "\r", false, true},
                      ShortcutKeyRow{"heldKeyRepeats", Qt::Key_H, Qt::NoModifier, "h", true, false},
                      ShortcutKeyRow{"ctrlH", Qt::Key_H, Qt::ControlModifier, "\x08", false, false},
                      ShortcutKeyRow{"altH", Qt::Key_H, Qt::AltModifier, "h", false, false},
                      ShortcutKeyRow{"otherLetter", Qt::Key_C, Qt::NoModifier, "c", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellTest, theShortcutsSheetHasItsSizeAndDisablesTheMenuWhileItShows) {
    welcomeDone();
    auto controller = launched();
    controller->toggleHelp();
    KWShortcutsPanel* panel = controller->shortcutsDialog()->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->size(), QSize(660, 708));
    EXPECT_EQ(panel->windowTitle(), "Keyboard Shortcuts");
    EXPECT_EQ(KWSheetParent(panel), controller->window());
    EXPECT_TRUE(controller->shortcutsDialog()->doneButton()->isDefault());
    // hasFocus() needs an active window, which a test run may not have. focusWidget() still names
    // the button that will get the keys once the panel is active, so either answer is accepted.
    EXPECT_TRUE(controller->shortcutsDialog()->doneButton()->hasFocus() ||
                panel->focusWidget() == controller->shortcutsDialog()->doneButton());
    const QStringList texts = labelTexts(panel);
    for (const char* expected : {"Keyboard shortcuts", "VIEW PHOTOS", "FILES & SELECTION",
                                 "SHARE, PRINT & DRAG ORIGINALS", "Copy original", "Choose copy folder",
                                 "\u2190  \u2192", "Batch: Delete", "Drag original to another app"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    }

    // Checks every entry, so a menu item added later must also be disabled while the sheet is up.
    // Only toggleHelp stays enabled, since it is the way to close the sheet from the menu.
    for (const KWMenuBar::Entry& entry : controller->menuBar()->entries()) {
        EXPECT_EQ(entry.action->isEnabled(), entry.spec->action == KWMenuAction::toggleHelp)
            << entry.spec->title;
    }

    // Ctrl+? is not the panel's: it reaches the menu, whose item closes the sheet.
    press(panel, Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier, "?");
    EXPECT_FALSE(controller->showHelp());
    // One item that was disabled above stands for the rest: closing the sheet has to enable the
    // menu again.
    EXPECT_TRUE(controller->menuBar()->actionFor(KWMenuAction::about)->isEnabled());
    // Focus went back to the photo view.
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller->view()->widget()->hasFocus(); }));
}

TEST_F(ShellTest, theShortcutsSheetKeepsItsTextsWholeAndInsideTheirLabels) {
    welcomeDone();
    auto controller = launched();
    controller->toggleHelp();
    KWShortcutsPanel* panel = controller->shortcutsDialog()->panel();
    ASSERT_NE(panel, nullptr);
    const QStringList texts = labelTexts(panel);
    for (const char* expected : {"Ctrl+C / Ctrl+X / Ctrl+V", "Pinch / Ctrl+wheel", "Resize thumbnails",
                                 "Ctrl+A", "Ctrl+Delete", "Ctrl+P / Print"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    for (QLabel* label : panel->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        // horizontalAdvance measures the text as a single line in the label's own font. A label
        // that wraps or elides its text would therefore fail here even if it looked right, and so
        // does a wider font or a longer text without more room.
        EXPECT_LE(QFontMetricsF(label->font()).horizontalAdvance(label->text()), label->width())
            << label->text().toStdString();
    }
}

TEST_F(ShellTest, theSheetTakesTheKeysBackWhenTheMainWindowIsActivated) {
    welcomeDone();
    auto controller = launched();
    // The window must be on screen before it can be activated later in the test.
    controller->window()->show();
    controller->toggleHelp();
    KWShortcutsPanel* panel = controller->shortcutsDialog()->panel();
    ASSERT_NE(panel, nullptr);
    // Activation arrives asynchronously. Going on before the panel is active could let its first
    // activation pass for the return of focus tested below.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    // As a click on the window behind does under a window manager.
    controller->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == panel->windowHandle(); }));
    // Through the window system, as typed: Qt drops keys sent to a window the sheet blocks.
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->showHelp(); }));
}

TEST_F(ShellTest, theDoneButtonClosesAndTheDialogIsReused) {
    welcomeDone();
    auto controller = launched();
    int closed = 0;
    controller->toggleHelp();
    KWShortcutsDialog* dialog = controller->shortcutsDialog();
    // Assigning to closed replaces the handler already there, so a copy is kept and called from
    // the wrapper. Without that call the test would count the closing but cut off the work the
    // handler does.
    const auto original = dialog->closed;
    dialog->closed = [&, original] {
        ++closed;
        original();
    };
    dialog->doneButton()->click();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(dialog->panel(), nullptr);
    controller->toggleHelp();
    // The dialog object lives on between showings while its panel comes and goes: null when
    // closed, set again after the next toggle. Code may keep the dialog pointer but has to fetch
    // the panel anew.
    EXPECT_EQ(controller->shortcutsDialog(), dialog);
    EXPECT_NE(dialog->panel(), nullptr);
    // The menu item toggles it shut again.
    controller->menuBar()->actionFor(KWMenuAction::toggleHelp)->trigger();
    EXPECT_EQ(dialog->panel(), nullptr);
}

// ---- Welcome --------------------------------------------------------------------------

TEST_F(ShellTest, theWelcomeSheetHasItsSizeCardsAndDefaultButton) {
    // No welcomeDone() here, so the launch itself presents the sheet.
    auto controller = launched();
    KWWelcomeDialog* welcome = controller->welcomeDialog();
    ASSERT_NE(welcome, nullptr);
    KWWelcomePanel* panel = welcome->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->size(), QSize(620, 500));
    EXPECT_EQ(panel->windowTitle(), "Welcome to Velmor Select");
    EXPECT_EQ(KWAppearanceOf(panel), KWAppearance::dark);
    EXPECT_EQ(welcome->defaultButton()->text(), QString::fromUtf8("Set as default\u2026"));
    // Without default-application settings the button cannot do anything: it is disabled and
    // Return starts the application.
    EXPECT_FALSE(welcome->defaultButton()->isEnabled());
    EXPECT_TRUE(welcome->startButton()->isDefault());
    // Both buttons keep a margin of 28: the top is 500 - 28 - 26 = 446, and the right edge is 362
    // + 230 = 592, which is 620 - 28. Changing the panel size means moving these numbers too.
    EXPECT_EQ(welcome->defaultButton()->geometry(), QRect(362, 500 - 28 - 26, 230, 26));
    EXPECT_EQ(welcome->startButton()->geometry(), QRect(28, 500 - 28 - 26, 210, 26));
    const QStringList texts = labelTexts(panel);
    EXPECT_TRUE(texts.contains("Find your best photos, faster"));
    EXPECT_TRUE(texts.contains("Turn favourite photos into print sales"));
    EXPECT_TRUE(texts.contains("Choose the image formats you want to open from the file manager."));
    EXPECT_EQ(panel->findChildren<KWGalleryCard*>().size(), 3);

    // Asking for it again while it is up does nothing.
    controller->showWelcome();
    // The same panel pointer shows that the open sheet was kept, not closed and built again.
    EXPECT_EQ(welcome->panel(), panel);

    // With the settings offered, "Set as default…" is the default button.
    controller->services().presentDefaultApplicationSettings = [](QWidget*) {};
    // The sheet has to be closed first, since showWelcome() leaves an open one as it is and the
    // buttons would keep their old state.
    welcome->start();
    controller->showWelcome();
    ASSERT_NE(welcome->panel(), nullptr);
    EXPECT_TRUE(welcome->defaultButton()->isEnabled());
    EXPECT_TRUE(welcome->defaultButton()->isDefault());
}

TEST_F(ShellTest, escapeAndStartCloseTheWelcomeAndMarkItCompleted) {
    // Declared outside the loop, so a call from either pass would show up in the count.
    int settings = 0;
    for (bool useEscape : {true, false}) {
        // The first pass ends by storing the value as true. Left in place, it would keep the
        // second launch from showing the welcome, and the null check below would stop the test.
        defaults->removeObjectForKey("welcomeCompleted");
        auto controller = launched();
        controller->services().presentDefaultApplicationSettings = [&](QWidget*) { ++settings; };
        KWWelcomeDialog* welcome = controller->welcomeDialog();
        ASSERT_NE(welcome, nullptr);
        ASSERT_NE(welcome->panel(), nullptr);
        EXPECT_FALSE(defaults->boolForKey("welcomeCompleted"));  // written when it ends
        if (useEscape) {
            press(welcome->panel(), Qt::Key_Escape);
        } else {
            welcome->startButton()->click();
        }
        EXPECT_EQ(welcome->panel(), nullptr);
        EXPECT_TRUE(defaults->boolForKey("welcomeCompleted"));
        // The settings call is queued, not made directly, so a count of zero means something only
        // after the queue has run.
        drain();
        EXPECT_EQ(settings, 0);
        EXPECT_EQ(KWAttachedSheet(controller->window()), nullptr);
    }
}

TEST_F(ShellTest, returnChoosesSetAsDefaultWhichOpensTheSettingsAfterTheSheet) {
    auto controller = launched();
    std::vector<QWidget*> settingsOn;
    bool sheetGoneFirst = false;
    controller->services().presentDefaultApplicationSettings = [&](QWidget* window) {
        settingsOn.push_back(window);
        // Read during the call, because by the end of the test the sheet is gone in any case and
        // the order could no longer be told.
        sheetGoneFirst = KWAttachedSheet(window) == nullptr;
    };
    controller->menuBar()->validate();
    KWWelcomeDialog* welcome = controller->welcomeDialog();
    ASSERT_NE(welcome->panel(), nullptr);
    // The settings are offered from the next presentation on.
    welcome->start();
    // Presents the sheet again with the settings callback in place, which makes "Set as default…"
    // the default button that Return presses.
    controller->showWelcome();
    ASSERT_NE(welcome->panel(), nullptr);
    press(welcome->panel(), Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(welcome->panel(), nullptr);
    EXPECT_TRUE(defaults->boolForKey("welcomeCompleted"));
    EXPECT_TRUE(settingsOn.empty());  // queued, after the sheet is gone
    drain();
    // Has to stop the test on a mismatch, as the next line reads element 0.
    ASSERT_EQ(settingsOn.size(), 1u);
    EXPECT_EQ(settingsOn[0], controller->window());
    EXPECT_TRUE(sheetGoneFirst);
}

TEST_F(ShellTest, aCompletedWelcomeIsNotShownAtLaunchButStaysInTheHelpMenu) {
    welcomeDone();
    auto controller = launched();
    // The dialog is not even created when the welcome is completed, so callers of welcomeDialog()
    // must expect null until it is first asked for.
    EXPECT_EQ(controller->welcomeDialog(), nullptr);
    EXPECT_FALSE(controller->welcomePending());
    controller->menuBar()->actionFor(KWMenuAction::showWelcome)->trigger();
    ASSERT_NE(controller->welcomeDialog(), nullptr);
    EXPECT_NE(controller->welcomeDialog()->panel(), nullptr);
}

// ---- About ----------------------------------------------------------------------------

TEST(KWAboutContentHeight, fitsTheDisplayButNeverBelow300) {
    // 672 is the upper limit. In the next case 700 - 28 = 672, and the result is 32 less, 640. In
    // the last, 300 - 28 - 32 = 240 falls below the minimum, so 300 comes back.
    EXPECT_EQ(KWAboutContentHeight(1200, 0), 672);
    EXPECT_EQ(KWAboutContentHeight(700, 28), 640);
    EXPECT_EQ(KWAboutContentHeight(300, 28), 300);
}

TEST_F(ShellTest, theAboutWindowShowsOnceAndClosesWithEscapeOrCtrlW) {
    welcomeDone();
    auto controller = launched();
    controller->about();
    KWAboutWindowController* about = controller->aboutWindow();
    ASSERT_NE(about, nullptr);
    KWAboutPanel* window = about->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "About Velmor Select");
    EXPECT_EQ(window->size(), QSize(680, 672));
    // The page is as tall as the window, so nothing needs scrolling at this height.
    EXPECT_EQ(about->page()->size(), QSize(680, 672));
    const QStringList texts = labelTexts(window);
    EXPECT_TRUE(texts.contains("Velmor Select"));
    EXPECT_TRUE(texts.contains(QString::fromUtf8(" \u00b7 Build ")));  // no version in the tests
    EXPECT_TRUE(texts.contains("Made by a photographer."));
    EXPECT_TRUE(texts.contains("FOR YOUR PHOTOGRAPHY"));
    EXPECT_TRUE(texts.contains("MY PERSONAL WORK"));

    // Both pictures are built in; the Terms link opens a copy of the built-in terms.
    for (KWAboutPhotoView* picture : window->findChildren<KWAboutPhotoView*>()) {
        EXPECT_FALSE(picture->image.isNull());
    }
    // Stays null unless a link with exactly this text turns up, which the check after the loop
    // catches before the pointer is used.
    KWAboutLink* terms = nullptr;
    for (KWAboutLink* link : window->findChildren<KWAboutLink*>()) {
        if (link->text() == "Terms") terms = link;
        if (link->text() == "Feedback") {
            EXPECT_EQ(link->URL.scheme(), "mailto");
        }
    }
    ASSERT_NE(terms, nullptr);
    EXPECT_TRUE(terms->isEnabled());
    // toLocalFile() is empty for a URL that is not a file URL, so this asks for both a local link
    // and a file that exists on disk.
    EXPECT_TRUE(QFile::exists(terms->URL.toLocalFile()));

    // Asking again for a visible window must not move it, for instance by centring it anew.
    const QPoint position = window->pos();
    controller->about();
    EXPECT_EQ(window->pos(), position);

    // Ctrl+Shift+W must not count as Ctrl+W: the modifiers have to match exactly.
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
    controller->about();
    EXPECT_TRUE(window->isVisible());
    // Closing only hides the window. The same controller and window are shown again, which is why
    // the window pointer taken at the start is still used below.
    EXPECT_EQ(controller->aboutWindow(), about);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
}

TEST(KWAboutPhotoView, coversTheViewOrFramesThePrintWithAMargin) {
    // Covering takes the larger ratio: 302 / 600 is about 0.503 and 169 / 400 about 0.423, so the
    // width decides and the height is cropped.
    EXPECT_DOUBLE_EQ(KWAboutPhotoView::scaleFor({600, 400}, {302, 169}, false), 302.0 / 600);
    // Framing takes the smaller ratio, 169 / 400, and keeps 84 % of it, about 0.355, so the whole
    // picture fits with space around it.
    EXPECT_DOUBLE_EQ(KWAboutPhotoView::scaleFor({600, 400}, {302, 169}, true), 0.84 * 169 / 400);
    // A picture without width gives scale 0 instead of a division by zero.
    EXPECT_EQ(KWAboutPhotoView::scaleFor({0, 400}, {302, 169}, true), 0);
}

TEST(KWAboutColor, followsTheAppearance) {
    EXPECT_EQ(KWAboutColor(0).resolve(KWAppearance::light), QColor(0xFA, 0xF8, 0xF4));
    EXPECT_EQ(KWAboutColor(6).resolve(KWAppearance::dark), QColor(0x36, 0x3A, 0x33));
    // Compares two entries with each other, so the dark colour they share can change without
    // touching this line.
    EXPECT_EQ(KWAboutColor(9).resolve(KWAppearance::dark), KWAboutColor(0).resolve(KWAppearance::dark));
}

// ---- Screenshots for review -------------------------------------------------------------

TEST_F(ShellTest, writesScreenshotsOfTheShellForReview) {
    // The welcome is left pending on purpose, since one of the pictures is of that sheet.
    auto controller = launched();
    controller->showNotice("Finishing the current copies before quitting\u2026");
    // save() does not create folders. mkpath also succeeds when the folder is already there, so
    // repeated runs work.
    QDir().mkpath(KW_SCREENSHOT_DIR);
    const QString folder = QString(KW_SCREENSHOT_DIR) + "/";
    // grab() paints the widget into a pixmap. The test checks only that the files get written, not
    // what the pictures show.
    EXPECT_TRUE(controller->window()->grab().save(folder + "main-window.png"));
    ASSERT_NE(controller->welcomeDialog()->panel(), nullptr);
    EXPECT_TRUE(controller->welcomeDialog()->panel()->grab().save(folder + "welcome-sheet.png"));
    // Each sheet is closed before the next one opens, as they belong to the same window.
    controller->welcomeDialog()->start();
    controller->toggleHelp();
    ASSERT_NE(controller->shortcutsDialog()->panel(), nullptr);
    EXPECT_TRUE(controller->shortcutsDialog()->panel()->grab().save(folder + "shortcuts-sheet.png"));
    controller->toggleHelp();
    controller->about();
    EXPECT_TRUE(controller->aboutWindow()->window()->grab().save(folder + "about-window.png"));
}

TEST_F(ShellTest, theHelpKeysOfThePhotoViewOpenTheShortcuts) {
    welcomeDone();
    auto controller = launched();
    QWidget* view = controller->view()->widget();
    press(view, Qt::Key_Question, Qt::ShiftModifier, "?");
    ASSERT_TRUE(controller->showHelp());
    // The panel is fetched only now because it exists only while the sheet is up. H works both
    // ways: the view opens the sheet with it and the panel closes it.
    press(controller->shortcutsDialog()->panel(), Qt::Key_H, Qt::NoModifier, "h");
    EXPECT_FALSE(controller->showHelp());
    // Ctrl+H must not open the sheet from the view, just as it does not close it from the panel.
    press(view, Qt::Key_H, Qt::ControlModifier);
    EXPECT_FALSE(controller->showHelp());
    press(view, Qt::Key_H, Qt::NoModifier, "h");
    EXPECT_TRUE(controller->showHelp());
    // Closes the sheet so that the controller is not torn down with it still attached.
    controller->toggleHelp();
}
