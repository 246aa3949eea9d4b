/*
 * Drives the controller through launch, opening files, notices, quitting, full screen and the menu
 * bar. A test gets its controller from the fixture, either to launch it in steps or already
 * launched, and reads the effects from the window, the stored defaults and the count of quits.
 * Neighbouring subsystems are played by functions set in services(), which record a call or give a
 * chosen answer. Some effects are queued, so such tests drain the event queue or wait before they
 * look. Three launch tests leave out welcomeDone() because they need the welcome sheet.
 */
#include "shell_fixture.h"

#include "app/KWMenuBar.h"
#include "app/KWPlaceholderView.h"
#include "app/KWShortcutsDialog.h"
#include "app/KWWelcomeDialog.h"
#include "copying/widgets/KWCopyController.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWPalette.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// Records what the controller asks of a browser: the latest hint and how often the grid was given
// the focus.
struct FakeBrowser final : KWBrowserInterface {
    bool active = true;
    QString hint;
    int gridFocused = 0;
    bool isActive() const override { return active; }
    void setHint(const QString& text) override { hint = text; }
    void restoreHint() override { hint.clear(); }
    void focusGrid() override { ++gridFocused; }
};

}  // namespace

TEST_F(ShellTest, launchBuildsTheWindowFirstAndDecidesTheWelcomeSecond) {
    auto controller = make();
    EXPECT_EQ(controller->launchStage(), KWController::LaunchStage::created);
    EXPECT_EQ(controller->window(), nullptr);

    // The first half builds the window, menus, queues and view. Each is checked before the second
    // half runs, so a step that slips into the wrong half is noticed.
    controller->applicationWillFinishLaunching();
    EXPECT_EQ(controller->launchStage(), KWController::LaunchStage::firstHalfDone);
    KWMainWindow* window = controller->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Velmor Select");
    EXPECT_TRUE(controller->windowState().ready());
    ASSERT_NE(controller->menuBar(), nullptr);
    EXPECT_EQ(controller->menuBar()->menus().size(), 5u);
    EXPECT_TRUE(controller->tickRunning());
    ASSERT_NE(controller->decodeQueue(), nullptr);
    EXPECT_GE(controller->decodeQueue()->maxConcurrentOperationCount(), 1);
    EXPECT_EQ(controller->copying().fileCopyQueue()->maxConcurrentOperationCount(), 1);
    // The limit may lie anywhere from 256 MiB to 1 GiB, both ends included.
    EXPECT_GE(controller->decodedPhotoCacheCostLimit(), 256ull << 20);
    EXPECT_LE(controller->decodedPhotoCacheCostLimit(), 1ull << 30);
    ASSERT_NE(controller->view(), nullptr);
    EXPECT_EQ(window->contentView(), controller->view()->widget());
    // The welcome sheet is decided only by the second half.
    EXPECT_FALSE(controller->welcomePending());
    EXPECT_FALSE(controller->welcomeWindowReady());

    controller->applicationDidFinishLaunching();
    EXPECT_EQ(controller->launchStage(), KWController::LaunchStage::secondHalfDone);
    EXPECT_TRUE(controller->welcomePending());
    EXPECT_TRUE(controller->welcomeWindowReady());
    EXPECT_EQ(controller->welcomeDialog(), nullptr);  // queued, not shown inside launch
    // Runs the queued work. The sheet then hangs on the window and the pending mark is gone.
    drain();
    ASSERT_NE(controller->welcomeDialog(), nullptr);
    EXPECT_EQ(KWAttachedSheet(window), controller->welcomeDialog()->panel());
    EXPECT_FALSE(controller->welcomePending());

    // Launch happens once.
    controller->applicationWillFinishLaunching();
    // A repeated first half must keep the existing window, since others already hold pointers to
    // it.
    EXPECT_EQ(controller->window(), window);
}

// With nothing stored, the defaults apply: (1920 - 1180) / 2 = 370 and (1200 - 780) / 2 = 210 give
// the top left corner.
TEST_F(ShellTest, aFreshUserGetsADarkBlackWindowCentredOnTheDisplay) {
    welcomeDone();
    auto controller = launched();
    KWMainWindow* window = controller->window();
    EXPECT_EQ(window->size(), QSize(1180, 780));
    EXPECT_EQ(window->minimumSize(), QSize(760, 400));
    // Centred on the 1920 x 1200 test display.
    EXPECT_EQ(window->geometry().topLeft(), QPoint(370, 210));
    EXPECT_EQ(KWAppearanceOf(window), KWAppearance::dark);
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(KWAppearanceOf(controller->view()->widget()), KWAppearance::dark);
}

TEST_F(ShellTest, theSavedFrameComesBackAndMovesAreRemembered) {
    welcomeDone();
    defaults->setObject("mainWindowState", {{"frame", "{{100, 120}, {900, 500}}"}, {"fullScreen", false}});
    auto controller = launched();
    KWMainWindow* window = controller->window();
    // The stored frame counts y from the bottom of the display, Qt from the top. A bottom edge at
    // 120 and a height of 500 on a 1200 high display put the top at 580.
    EXPECT_EQ(window->geometry(), QRect(100, 1200 - 120 - 500, 900, 500));

    window->setGeometry(200, 300, 1000, 600);
    // The save may come a little after the move, so the test waits for it. The stored y is again
    // counted from the bottom: 1200 - 300 - 600 = 300, which happens to equal the Qt value.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return defaults->objectForKey("mainWindowState")["frame"] == "{{200, 300}, {1000, 600}}";
    }));
}

TEST_F(ShellTest, launchReadsTheCopyHistoryAndTheCopyFolder) {
    welcomeDone();
    const nlohmann::json good = {{"target", "/c/a.jpg"}, {"source", "/o/a.jpg"}, {"destination", "/c"},
                                 {"stamp", {{"inode", 4}}}};
    // Of the five entries, the string, the one without source and destination, and the one with a
    // number as target are dropped. The good entry appears twice and both are kept, so the history
    // holds 2.
    defaults->setObject("copiedFiles", nlohmann::json::array({good, "junk", {{"target", "/x"}},
                                                              {{"target", 1}, {"source", "/o"}, {"destination", "/c"}, {"stamp", {}}},
                                                              good}));
    defaults->setString("copyDestination", "/photos/Selected");
    auto controller = launched();
    EXPECT_EQ(controller->copying().undoCopies().size(), 2u);
    EXPECT_EQ(controller->copying().destination(), std::optional<std::string>("/photos/Selected"));
    // A folder read from the defaults is known but does not count as confirmed in this session.
    EXPECT_FALSE(controller->copying().destinationConfirmed());
}

TEST_F(ShellTest, aWindowSavedInFullScreenShowsTheWelcomeOnlyOnceInFullScreen) {
    defaults->setObject("mainWindowState", {{"frame", "{{100, 120}, {900, 500}}"}, {"fullScreen", true}});
    std::vector<bool> fullScreenAtSheet;
    auto controller = make();
    // Connected before launch so that no sheet is missed. Each sheet adds the window state at its
    // start, so the single true expected below means one sheet, begun when the window was already
    // in full screen.
    QObject::connect(&KWSheetCenter::shared(), &KWSheetCenter::didBeginSheet, controller.get(),
                     [&](QWidget* window) { fullScreenAtSheet.push_back(window->isFullScreen()); });
    controller->applicationWillFinishLaunching();
    // The first half shows the window at its normal size; full screen follows later, although the
    // defaults ask for it.
    EXPECT_FALSE(controller->window()->isFullScreen());
    controller->applicationDidFinishLaunching();
    drain();
    EXPECT_TRUE(controller->window()->isFullScreen());
    EXPECT_TRUE(controller->welcomeWindowReady());
    EXPECT_EQ(fullScreenAtSheet, std::vector<bool>{true});
    EXPECT_TRUE(controller->windowState().fullScreen());
    // The windowed frame stays the stored one.
    EXPECT_EQ(defaults->objectForKey("mainWindowState")["frame"], "{{100, 120}, {900, 500}}");
}

TEST_F(ShellTest, interruptedOperationsComeBeforeTheWelcomeSheet) {
    auto controller = make();
    QDialog* interrupted = nullptr;
    // Set before launch, because the launch itself asks whether operations were interrupted.
    controller->services().hasInterruptedOperations = [] { return true; };
    controller->services().acknowledgeInterruptedOperations = [&] {
        interrupted = new QDialog();
        KWBeginSheet(controller->window(), interrupted, nullptr);
    };
    controller->applicationWillFinishLaunching();
    controller->applicationDidFinishLaunching();
    drain();
    ASSERT_NE(interrupted, nullptr);
    EXPECT_EQ(KWAttachedSheet(controller->window()), interrupted);
    // The welcome sheet has to wait while another sheet is attached, so it stays pending and is
    // not dropped.
    EXPECT_TRUE(controller->welcomePending());

    // Ending the first sheet makes room for the welcome, which appears once the queued work has
    // run.
    KWEndSheet(interrupted, 0);
    drain();
    ASSERT_NE(controller->welcomeDialog(), nullptr);
    EXPECT_EQ(KWAttachedSheet(controller->window()), controller->welcomeDialog()->panel());
    EXPECT_FALSE(controller->welcomePending());
    // The dialog was created without a parent, so the test deletes it after its sheet has ended.
    delete interrupted;
}

// One command line, program path included, with the paths it must open.
struct ArgumentRow {
    const char* name;
    std::vector<std::string> arguments;
    QStringList opened;
};

class ShellArgumentRows : public ShellTest, public ::testing::WithParamInterface<ArgumentRow> {};

// The first argument after the program path decides alone: "/photos/b.jpg" is ignored in the first
// row. A leading dash, even by itself, marks an option, and neither an empty argument nor the
// sign-in address is opened as a file.
TEST_P(ShellArgumentRows, openTheFirstArgumentUnlessItIsAnOption) {
    welcomeDone();
    auto controller = make(GetParam().arguments);
    QStringList opened;
    controller->services().openPath = [&](const QString& path) { opened << path; };
    controller->applicationWillFinishLaunching();
    controller->applicationDidFinishLaunching();
    // Checked without draining, so the path must be opened within the second half of the launch.
    EXPECT_EQ(opened, GetParam().opened);
    EXPECT_EQ(controller->opened(), !GetParam().opened.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ShellArgumentRows,
    ::testing::Values(ArgumentRow{"file", {"velmor-select", "/photos/a.jpg", "/photos/b.jpg"}, {"/photos/a.jpg"}},
                      ArgumentRow{"option", {"velmor-select", "--inspect"}, {}},
                      ArgumentRow{"dash", {"velmor-select", "-"}, {}},
                      ArgumentRow{"none", {"velmor-select"}, {}},
                      ArgumentRow{"empty", {"velmor-select", ""}, {}},
                      ArgumentRow{"signInURL",
                                  {"velmor-select", "lt.ludro.quillmar.auth://social/complete?state=abc"},
                                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellTest, aFileOpenedDuringLaunchTakesPrecedenceOverTheArgument) {
    welcomeDone();
    auto controller = make({"velmor-select", "/photos/argument.jpg"});
    QStringList opened;
    controller->services().openPath = [&](const QString& path) { opened << path; };
    controller->applicationWillFinishLaunching();
    // Arrives between the two halves. The second half must then leave the argument alone, so one
    // path is opened and not two.
    controller->openURLs({QUrl::fromLocalFile("/photos/from-file-manager.jpg")});
    controller->applicationDidFinishLaunching();
    EXPECT_EQ(opened, QStringList{"/photos/from-file-manager.jpg"});
}

TEST_F(ShellTest, handedOverFilesOpenTheFirstThatTheHandOffDoesNotClaim) {
    welcomeDone();
    auto controller = launched();
    QStringList opened;
    QList<QUrl> claimed;
    controller->services().openPath = [&](const QString& path) { opened << path; };
    // Returning true claims the file for the hand-off, which keeps it from being opened as a
    // photo.
    controller->services().openLightroomShare = [&](const QUrl& url) {
        if (!url.toLocalFile().endsWith(".lrshare")) return false;
        claimed << url;
        return true;
    };
    controller->openURLs({QUrl("https://example.com/a.jpg"), QUrl::fromLocalFile("/h/one.lrshare")});
    // The web address is not a local file and is not opened, while the shared file is claimed.
    // Nothing remains to open.
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(claimed.size(), 1);
    // The shared file in front does not use up the turn: the first unclaimed photo is opened and
    // the one after it is ignored.
    controller->openURLs({QUrl::fromLocalFile("/h/two.lrshare"), QUrl::fromLocalFile("/p/a.jpg"),
                          QUrl::fromLocalFile("/p/b.jpg")});
    EXPECT_EQ(opened, QStringList{"/p/a.jpg"});
}

TEST_F(ShellTest, aNoticeLastsThreeAndAHalfSecondsAndReachesTheBrowsersHint) {
    welcomeDone();
    auto controller = launched();
    FakeBrowser browser;
    controller->setThumbnailBrowser(&browser);
    controller->showNotice("Delete confirmations restored.");
    EXPECT_EQ(controller->notice(), "Delete confirmations restored.");
    // The clock stands at 1000, so a notice of 3.5 seconds ends at 1003.5. Showing it also counts
    // as an interaction at 1000.
    EXPECT_DOUBLE_EQ(controller->noticeUntil(), 1003.5);
    EXPECT_DOUBLE_EQ(controller->view()->lastInteraction(), 1000);
    EXPECT_EQ(browser.hint, "Delete confirmations restored.");

    // The photo view draws the bubble above its footer while the notice lasts.
    QWidget* view = controller->view()->widget();
    // A point 120 pixels left of the centre and 74 above the bottom edge, which the bubble covers
    // while it is drawn.
    const QPoint inBubble(view->width() / 2 - 120, view->height() - 44 - 24 - 6);
    // The clock is moved by hand to either side of 1003.5. The view reads it while painting, so
    // each grab shows the state for that time without a real wait.
    clock = 1003.4;
    EXPECT_GT(view->grab().toImage().pixelColor(inBubble).redF(), 0.05);
    clock = 1003.6;
    EXPECT_LT(view->grab().toImage().pixelColor(inBubble).redF(), 0.05);  // the view's near-black
    // The browser was declared after the controller and is destroyed before it, so the controller
    // must let go of the pointer first.
    controller->setThumbnailBrowser(nullptr);
}

TEST_F(ShellTest, closingTheWindowRunsTheQuitChecksFirst) {
    welcomeDone();
    auto controller = launched();
    bool printing = true;
    // Captures the variable by reference, so changing it later changes the answer of the running
    // controller.
    controller->services().printing = [&] { return printing; };
    KWMainWindow* window = controller->window();

    window->close();
    // A refused close must leave the application fully running: the window is visible, the tick
    // goes on and the notice tells the user why.
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(controller->notice(), "Close the print dialog or cancel printing before quitting.");
    EXPECT_TRUE(controller->tickRunning());

    printing = false;
    window->close();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(controller->terminated());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(controller->tickRunning());
    // Quitting also stores the window state, although the window was not moved in this test.
    EXPECT_FALSE(defaults->objectForKey("mainWindowState").is_null());
}

TEST_F(ShellTest, quittingWaitsForQueuedCopiesWithoutAskingAgain) {
    welcomeDone();
    auto controller = launched();
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    // Occupies the copy queue until the test lets go. The wait has a condition, so it also ends
    // properly if release was set before the operation got this far.
    controller->copying().fileCopyQueue()->addOperation([&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
    });
    controller->terminate();
    EXPECT_EQ(controller->notice(), QString::fromUtf8("Finishing the current copies before quitting\u2026"));
    // The quit is held open and the window stays, as the blocked operation still counts as a
    // running copy.
    EXPECT_TRUE(controller->quit().terminationPending());
    EXPECT_TRUE(controller->window()->isVisible());

    // Printing starting meanwhile does not stop this quit: the copies answer directly.
    controller->services().printing = [] { return true; };
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    // The copy ends on another thread and its answer arrives through the event loop, which
    // qWaitFor keeps running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return quits == 1; }));
}

TEST_F(ShellTest, aQuitDeferredForARenameEndsWhenTheRepeatedCheckRefuses) {
    welcomeDone();
    auto controller = launched();
    bool renaming = true;
    bool printing = false;
    std::function<void()> afterRename;
    controller->services().renameRunning = [&] { return renaming; };
    // Keeps the function that the controller wants called after the rename, so the test can choose
    // the moment at which the rename ends.
    controller->services().afterRename = [&](std::function<void()> done) { afterRename = std::move(done); };
    controller->services().printing = [&] { return printing; };

    controller->terminate();
    ASSERT_TRUE(controller->quit().terminationPending());
    renaming = false;
    printing = true;
    // Unlike the wait for copies, the end of a rename runs the quit checks again. Printing has
    // begun by now, so they refuse and the pending quit is given up.
    afterRename();
    drain();
    EXPECT_FALSE(controller->quit().terminationPending());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(controller->notice(), "Close the print dialog or cancel printing before quitting.");

    printing = false;
    // The refused attempt must not leave anything behind that blocks a later one; this one quits
    // at once.
    controller->terminate();
    EXPECT_EQ(quits, 1);
}

TEST_F(ShellTest, theEndOfAnUndoAnswersTheWaitingQuit) {
    welcomeDone();
    auto controller = launched();
    // Sets the state directly instead of running a real undo. The quit then waits until
    // undoCopyEnded reports the end, and happens inside that call.
    controller->copying().setUndoing(true);
    controller->terminate();
    EXPECT_TRUE(controller->quit().quitAfterUndo());
    EXPECT_EQ(quits, 0);
    controller->copying().undoCopyEnded();
    EXPECT_EQ(quits, 1);
}

TEST_F(ShellTest, minimisingInFullScreenTurnsIntoBringingForwardWhenAskedMeanwhile) {
    welcomeDone();
    auto controller = launched();
    KWMainWindow* window = controller->window();
    controller->fullScreen();
    ASSERT_TRUE(window->isFullScreen());

    // A full screen window has to leave full screen before it can be minimised, so the wish is
    // kept in a flag until the transition is over.
    controller->minimizeBrowserWindow();
    EXPECT_TRUE(controller->minimizeAfterFullScreen());
    EXPECT_FALSE(window->isFullScreen());
    // The later request replaces the earlier one: one flag is cleared and the other set, or the
    // window would be minimised right after the user asked for it.
    controller->bringMainWindowForward();
    EXPECT_FALSE(controller->minimizeAfterFullScreen());
    EXPECT_TRUE(controller->bringForwardAfterFullScreen());
    // The flag is used up when the transition ends, and the window must then be neither minimised
    // nor in full screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->transitioning(); }));
    EXPECT_FALSE(controller->bringForwardAfterFullScreen());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(controller->windowState().fullScreen());

    // Without full screen, minimising is immediate.
    controller->minimizeBrowserWindow();
    EXPECT_TRUE(window->isMinimized());
    controller->bringMainWindowForward();
    EXPECT_FALSE(window->isMinimized());
}

TEST_F(ShellTest, theDeletionConfirmationsToggleAndComeBack) {
    welcomeDone();
    auto controller = launched();
    // The same action exists twice in the menu and its second argument tells the entries apart: 0
    // for the trash, 1 for permanent deletion.
    QAction* trash = controller->menuBar()->actionFor(KWMenuAction::toggleDeletionConfirmation, 0);
    QAction* permanent = controller->menuBar()->actionFor(KWMenuAction::toggleDeletionConfirmation, 1);
    ASSERT_NE(trash, nullptr);
    ASSERT_NE(permanent, nullptr);
    EXPECT_TRUE(trash->isChecked());
    EXPECT_TRUE(permanent->isChecked());

    // Triggering one entry must change its own check mark and stored setting and leave the other
    // entry as it was.
    permanent->trigger();
    EXPECT_FALSE(defaults->boolForKey("confirmPermanentDelete"));
    EXPECT_FALSE(permanent->isChecked());
    EXPECT_TRUE(trash->isChecked());

    // Restoring writes the setting back and also refreshes the check mark, without the menu being
    // opened in between.
    controller->menuBar()->actionFor(KWMenuAction::restoreDeletionConfirmations)->trigger();
    EXPECT_TRUE(permanent->isChecked());
    EXPECT_TRUE(defaults->boolForKey("confirmPermanentDelete"));
    EXPECT_EQ(controller->notice(), "Delete confirmations restored.");
}

// The expected key and state of one command right after launch. An empty key means that the
// command must have no shortcut.
struct MenuRow {
    const char* name;
    KWMenuAction action;
    QKeySequence key;
    bool enabled;
};

class ShellMenuRows : public ShellTest, public ::testing::WithParamInterface<MenuRow> {};

TEST_P(ShellMenuRows, carryTheirKeysAndStates) {
    welcomeDone();
    auto controller = launched();
    QAction* action = controller->menuBar()->actionFor(GetParam().action);
    ASSERT_NE(action, nullptr);
    if (GetParam().key.isEmpty()) {
        EXPECT_TRUE(action->shortcuts().isEmpty());
    } else {
        ASSERT_FALSE(action->shortcuts().isEmpty());
        EXPECT_EQ(action->shortcuts().front(), GetParam().key);
        // With this context the key works from whichever window of the application has the focus.
        EXPECT_EQ(action->shortcutContext(), Qt::ApplicationShortcut);
    }
    EXPECT_EQ(action->isEnabled(), GetParam().enabled);
}

// No subsystem has been connected in these rows, so they show the menu of a bare controller.
// Commands it can carry out by itself are enabled; those that wait for a subsystem, a selection or
// a text field are not, though their keys are already set.
INSTANTIATE_TEST_SUITE_P(
    Menu, ShellMenuRows,
    ::testing::Values(
        MenuRow{"about", KWMenuAction::about, {}, true},
        MenuRow{"quit", KWMenuAction::terminate, QKeySequence(Qt::CTRL | Qt::Key_Q), true},
        MenuRow{"openIsTheShells", KWMenuAction::openPanel, QKeySequence(Qt::CTRL | Qt::Key_O), true},
        MenuRow{"printWithoutPrinting", KWMenuAction::printPhotos, QKeySequence(Qt::CTRL | Qt::Key_P), false},
        MenuRow{"revealIsTheShells", KWMenuAction::reveal, {}, true},
        MenuRow{"shareWithoutSharing", KWMenuAction::sharePhotos, {}, false},
        MenuRow{"undoCopy", KWMenuAction::undoCopy, QKeySequence(Qt::CTRL | Qt::Key_Z), false},
        MenuRow{"cutWithoutResponder", KWMenuAction::cut, QKeySequence(Qt::CTRL | Qt::Key_X), false},
        MenuRow{"moveFilesHere", KWMenuAction::moveFilesHere, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V), false},
        MenuRow{"selectAll", KWMenuAction::selectAll, QKeySequence(Qt::CTRL | Qt::Key_A), false},
        MenuRow{"findPhotos", KWMenuAction::findPhotos, QKeySequence(Qt::CTRL | Qt::Key_F), false},
        MenuRow{"selectByFilenames", KWMenuAction::selectByFilenames, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), false},
        MenuRow{"setAsDefaultWithoutSettings", KWMenuAction::setAsDefault, {}, false},
        MenuRow{"renameWithoutBrowser", KWMenuAction::openRename, {}, false},
        MenuRow{"deleteWithoutDeletion", KWMenuAction::deletePhotos, {}, false},
        MenuRow{"fullScreen", KWMenuAction::fullScreen, {}, true},
        MenuRow{"thumbnailsNotConnectedYet", KWMenuAction::showThumbnails, {}, false},
        MenuRow{"showInformation", KWMenuAction::toggleInfo, {}, true},
        MenuRow{"shortcuts", KWMenuAction::toggleHelp, QKeySequence(Qt::CTRL | Qt::Key_Question), true},
        MenuRow{"welcome", KWMenuAction::showWelcome, {}, true},
        MenuRow{"interruptedWithoutRecovery", KWMenuAction::acknowledgeInterruptedOperations, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellTest, aSubsystemConnectsItsCommandAndItBecomesEnabled) {
    welcomeDone();
    auto controller = launched();
    QAction* sessions = controller->menuBar()->actionFor(KWMenuAction::sessionPanel);
    EXPECT_FALSE(sessions->isEnabled());
    int opened = 0;
    controller->services().menuActions[KWMenuAction::sessionPanel] = [&](int) { ++opened; };
    // Adding a handler does not change the menu by itself. The states are worked out anew here by
    // validate() and further down by tick().
    controller->menuBar()->validate();
    EXPECT_TRUE(sessions->isEnabled());
    sessions->trigger();
    EXPECT_EQ(opened, 1);

    bool canShare = false;
    controller->services().menuActions[KWMenuAction::sharePhotos] = [](int) {};
    // A handler alone is not enough for this command: while the function answers false it stays
    // disabled, and the next tick picks up a changed answer.
    controller->services().canSharePhotos = [&] { return canShare; };
    controller->tick();
    EXPECT_FALSE(controller->menuBar()->actionFor(KWMenuAction::sharePhotos)->isEnabled());
    canShare = true;
    controller->tick();
    EXPECT_TRUE(controller->menuBar()->actionFor(KWMenuAction::sharePhotos)->isEnabled());
}

TEST_F(ShellTest, ctrlQQuitsThroughTheMenuKey) {
    welcomeDone();
    auto controller = launched();
    // Shortcuts are matched against the active window, so the window is activated before the key
    // is sent.
    controller->window()->activateWindow();
    QTest::keyClick(controller->window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
}

TEST_F(ShellTest, revealWithoutAPhotoDoesNothing) {
    welcomeDone();
    auto controller = launched();
    EXPECT_TRUE(controller->current().isEmpty());
    controller->reveal();  // no file manager is asked; nothing to observe but no crash
    // The navigator holds the list; a drawn photo taking precedence is covered with real
    // decodes in the wiring tests.
    controller->navigator()->replacePaths({"/p/a.jpg", "/p/b.jpg"});
    // The index starts at 0, so 1 is the second path. An index of 5 lies beyond the list of two
    // and gives no path, rather than the nearest one.
    controller->navigator()->setIndex(1);
    EXPECT_EQ(controller->current(), "/p/b.jpg");
    controller->navigator()->setIndex(5);
    EXPECT_TRUE(controller->requestedPath().isEmpty());
    EXPECT_TRUE(controller->current().isEmpty());
}

TEST_F(ShellTest, setAsDefaultAndWelcomeDoNothingWhileASheetIsUp) {
    welcomeDone();
    auto controller = launched();
    int settings = 0;
    controller->services().presentDefaultApplicationSettings = [&](QWidget*) { ++settings; };
    auto* other = new QDialog();
    // Asserted, because the refusals below would prove nothing if this sheet had not been
    // attached.
    ASSERT_TRUE(KWBeginSheet(controller->window(), other, nullptr));
    controller->setAsDefault();
    controller->showWelcome();
    controller->toggleHelp();
    EXPECT_EQ(settings, 0);
    EXPECT_EQ(controller->welcomeDialog(), nullptr);
    EXPECT_FALSE(controller->showHelp());
    KWEndSheet(other, 0);
    delete other;
    // The same call works once the sheet is gone, so it was the sheet that held it back.
    controller->setAsDefault();
    EXPECT_EQ(settings, 1);
}

TEST_F(ShellTest, theGallerySubmenuIsFilledByTheGallerySubsystemWhenItOpens) {
    welcomeDone();
    auto controller = launched();
    QMenu* gallery = controller->menuBar()->submenuTitled("Velmor Gallery");
    ASSERT_NE(gallery, nullptr);
    EXPECT_FALSE(gallery->menuAction()->isEnabled());
    int fills = 0;
    controller->services().galleryCommerceSubmenu = [&](QMenu* menu) {
        ++fills;
        menu->addAction("Print Orders\u2026");
    };
    // The submenu becomes available at the next tick after the function that fills it was set.
    controller->tick();
    EXPECT_TRUE(gallery->menuAction()->isEnabled());
    // Sent by hand in place of opening the menu. Two openings must fill it twice, so that its
    // contents are up to date each time.
    emit gallery->aboutToShow();
    emit gallery->aboutToShow();
    EXPECT_EQ(fills, 2);
    EXPECT_EQ(gallery->actions().size(), 1);  // emptied before each fill
}
