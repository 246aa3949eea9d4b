// Culling as a photographer does it, end to end: the controller with the real browser and
// viewer in an active window, keys typed into whatever has the keyboard focus and clicks
// on the widgets under them, so that menus, shortcuts and focus take part as they do for a
// user.

#include "tests/app/wiring/browser_wiring_fixture.h"

#include "export/KWBatchJob.h"

#include "app/KWAboutWindow.h"
#include "app/KWMenuBar.h"
#include "app/KWOpenPanel.h"
#include "export/widgets/KWResizePanel.h"
#include "browser/KWBrowserHeadingLabels.h"
#include "browser/sidebar/KWFolderTreeModel.h"
#include "marks/KWSelectionMarks.h"
#include "browser/sidebar/KWSidebar.h"
#include "browser/sidebar/KWSubfolderCardsView.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWPalette.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"
#include "viewer/widgets/KWInspector.h"
#include "tests/support/thumbnail_browser_access.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace {

using wiring::kWait;

// Drives the real application window with synthetic keys and clicks, then checks what a user would
// notice: marks, focus, titles, menus, sheets and the folder shown. A test makes folders of
// photos, launches on one of them and acts through type(), clickCell() and clicks on header
// widgets, waiting with QTest::qWaitFor where a result comes through the event loop. Marks are
// read from the shared store, the rest from the controller and its browser or viewer. TearDown()
// lets the shared queues run empty before the base fixture is torn down, so that work begun by one
// test does not run on into the next.
class CullingWiringTest : public wiring::BrowserWiringTest {
protected:
    /// The tests end quickly after a user's step; work they started on the shared queues (a
    /// metadata scan, a folder read) finishes and hands its result back first.
    void TearDown() override {
        using kw::QualityOfService;
        // Any queue with an operation left makes this true, and the scan stops at the first one
        // found. A quality of service missing from the list would not be waited for.
        const auto busy = [] {
            for (QualityOfService qos : {QualityOfService::userInteractive, QualityOfService::userInitiated,
                                         QualityOfService::standard, QualityOfService::utility,
                                         QualityOfService::background}) {
                if (kw::global_queue(qos).operationCount() != 0) return true;
            }
            return false;
        };
        // qWaitFor keeps the event loop turning between polls, so operations that need the main
        // thread to take their results can finish while the queues are watched.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !busy(); }, kWait));
        // A queue can already count zero while the result of its last operation is still a posted
        // event, so one more pass delivers it before the base fixture goes away.
        QCoreApplication::processEvents();
        wiring::BrowserWiringTest::TearDown();
    }

    /// Launches on `folder` with the window shown and active, as it is on a desktop.
    void launchActive(const std::string& folder, std::size_t count, bool thumbnails = true) {
        // The steps are ordered: the window exists only after the launch, and it must be shown and
        // active before typed keys and shortcuts behave as on a desktop. A failed ASSERT in here
        // leaves this helper, not the calling test.
        launch(folder);
        QWidget* window = controller_->window();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        if (thumbnails) {
            ASSERT_TRUE(waitForGrid(count));
        } else {
            // Waits for the listing alone, for tests that look at the order of the paths and not
            // at the pictures.
            ASSERT_TRUE(QTest::qWaitFor([&] { return browser().paths().size() == count; }, kWait));
        }
    }

    /// Where typed keys go. A closed sheet or menu leaves the offscreen platform without an
    /// active window, where a window manager would activate the main window again.
    QWidget* focus() const {
        QWidget* window = controller_->window();
        // An open popup counts as a place for keys: with a menu up, the window is not activated,
        // so Escape or an arrow is not taken from the menu.
        if (QApplication::activeWindow() == nullptr && QApplication::activePopupWidget() == nullptr) {
            window->activateWindow();
            // EXPECT and not ASSERT, because the fatal macros return without a value and so do not
            // compile in a function that returns a pointer.
            EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        }
        QWidget* widget = QApplication::focusWidget();
        // With no focused widget the window itself gets the key, which still lets shortcuts match.
        return widget != nullptr ? widget : window;
    }

    /// The widget of the main window that has, or gets, the keyboard focus.
    QWidget* windowFocus() const { return controller_->window()->focusWidget(); }

    /// A key typed by the user: shortcuts first, then the focused widget.
    void type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // focus() is asked again for every key, so a sequence of calls follows the focus when an
        // earlier key has moved it, as Ctrl+F does to the search field.
        QTest::keyClick(focus(), key, modifiers);
    }

    // Clicks the centre of the cell through a mouse event on the grid, so selection and focus
    // change by the grid's own handling. The index counts cells in the order of browser().paths().
    void clickCell(std::size_t index, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        KWThumbnailGrid* grid = browser().grid();
        QTest::mouseClick(grid, Qt::LeftButton, modifiers, grid->cellRect(index).center().toPoint());
    }

    // Validates the menus first, so that the enabled state of the returned action reflects this
    // moment and not the last interface tick. The action belongs to the menu bar.
    QAction* menuItem(KWMenuAction action) const {
        controller_->menuBar()->validate();
        return controller_->menuBar()->actionFor(action);
    }

    // The field may not exist yet when no search has been opened; that counts as not shown, like a
    // hidden field.
    bool searchShown() {
        KWPhotoSearchField* field = browser().photoSearchField();
        return field != nullptr && field->isVisible();
    }

    /// The thumbnails of `folder` show and the grid has the keyboard focus.
    bool waitForFolder(const std::string& folder, std::size_t count) {
        // All conditions must hold in the same poll. The browser is fetched from the controller
        // again each time, because opening a folder may leave none attached for a while or attach
        // another one; a reference taken before the wait could then be out of date.
        const bool shown = QTest::qWaitFor(
            [&] {
                const auto& attached = controller_->attachedThumbnailBrowser();
                return attached && attached->currentFolder() == folder && attached->paths().size() == count &&
                       windowFocus() == attached->grid();
            },
            kWait);
        return shown;
    }

    // Reads the live shared store. Callers pass value() a default that differs from the result
    // they expect where a missing key has to fail: value("rating", -1) tells a stored 0 from no
    // rating at all.
    static nlohmann::json marks(const std::string& path) { return KWSelectionMarks::shared().marksForPath(path); }
};

TEST_F(CullingWiringTest, starAndPickKeysMarkTheSelectedPhotosInTheGrid) {
    // makeFolder returns the paths in the order the grid lists them, so shoot[i] is the photo in
    // cell i throughout these tests.
    const std::vector<std::string> shoot = makeFolder("shoot", 10);
    launchActive(root_ + "/shoot", shoot.size());

    clickCell(5);
    ASSERT_EQ(QApplication::focusWidget(), browser().grid());
    // The digit goes to the grid, which the line above has proved to hold the focus, and rates the
    // one selected photo.
    type(Qt::Key_3);
    EXPECT_EQ(marks(shoot[5]).value("rating", -1), 3);
    EXPECT_EQ(browser().marksLabelForPath(shoot[5]), "\u2605\u2605\u2605");

    // Four photos at once: Shift with the arrows extends the selection.
    for (int i = 0; i < 3; ++i) type(Qt::Key_Left, Qt::ShiftModifier);
    // The click on cell 5 is the anchor and three steps left move the other end: 5, then 4 to 5, 3
    // to 5 and finally 2 to 5.
    ASSERT_EQ(browser().selection(), (KWIndexSet{2, 3, 4, 5}));
    type(Qt::Key_P);
    // Goes over all ten photos, so a pick that spilled over to cell 1 or 6 fails as surely as one
    // that missed cell 2. A photo without marks reads as not picked.
    for (std::size_t i = 0; i < shoot.size(); ++i)
        EXPECT_EQ(marks(shoot[i]).value("picked", false), i >= 2 && i <= 5) << i;
    EXPECT_EQ(marks(shoot[5]).value("rating", -1), 3);  // the pick leaves the stars

    // What the store saved is what a fresh reading of its file finds.
    KWSelectionMarks saved(KWSelectionMarks::shared().url());
    // The second store object is built from the same file and shares no memory with the first, so
    // a mark that was changed but not written out would be absent here.
    EXPECT_EQ(saved.marksForPath(shoot[3]).value("picked", false), true);
    EXPECT_EQ(saved.marksForPath(shoot[5]).value("rating", -1), 3);

    type(Qt::Key_U);
    // The default is true, so this passes only when the store holds an explicit false for the
    // photo. Cell 4 is part of the range still selected from the Shift steps.
    EXPECT_EQ(marks(shoot[4]).value("picked", true), false);
    type(Qt::Key_0);
    // Zero is stored as a rating of its own; had the key been dropped, the default of -1 would
    // come back.
    EXPECT_EQ(marks(shoot[5]).value("rating", -1), 0);
}

TEST_F(CullingWiringTest, escapeWithTheSearchOpenClosesTheSearchAndKeepsTheWindow) {
    const std::vector<std::string> shoot = makeFolder("shoot", 6);
    launchActive(root_ + "/shoot", shoot.size());
    clickCell(1);

    // Ctrl+F both shows the field and moves the focus into it, which the two assertions below need
    // before any text is typed.
    type(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(searchShown());
    ASSERT_EQ(QApplication::focusWidget(), browser().photoSearchField());
    QTest::keyClicks(focus(), "@Canon");
    EXPECT_EQ(browser().photoSearchField()->text(), "@Canon");
    // Return hands the keys back to the grid and leaves the field open. That is the state under
    // test: the Escape that follows is typed into the grid, not into the field.
    type(Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), browser().grid());
    ASSERT_TRUE(searchShown());

    type(Qt::Key_Escape);
    EXPECT_FALSE(searchShown());
    EXPECT_FALSE(controller_->window()->isMinimized());
    // The content view is still the browser's, so Escape has neither minimised the window nor
    // switched to another view.
    EXPECT_EQ(controller_->window()->contentView(), browser().contentView());
    // The whole folder is listed again in its first order although "@Canon" was typed, and the
    // selection is back on the photo clicked before the search.
    EXPECT_EQ(browser().paths(), shoot);
    EXPECT_EQ(browser().selectedIndex(), 1);

    // Without the search, Escape minimises as before.
    type(Qt::Key_Escape);
    // This second Escape shows that the first one was used up by the search alone. The window
    // state changes through the platform, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller_->window()->isMinimized(); }, kWait));
}

TEST_F(CullingWiringTest, theInspectorStaysUntilItIsSwitchedOffAndTheTitleNamesThePhoto) {
    const std::vector<std::string> shoot = makeFolder("shoot", 4);
    launchActive(root_ + "/shoot", shoot.size());
    clickCell(2);
    // Return in the grid opens the selected photo in the viewer. The click on cell 2 chose it, so
    // the title must name IMG_0002.
    type(Qt::Key_Return);
    ASSERT_TRUE(waitForDisplayed(shoot[2]));
    EXPECT_EQ(controller_->window()->windowTitle(), QString::fromUtf8("Velmor Select \u2014 IMG_0002.png"));

    QAction* showInformation = menuItem(KWMenuAction::toggleInfo);
    ASSERT_NE(showInformation, nullptr);
    ASSERT_TRUE(showInformation->isEnabled());
    // Triggering the action is what choosing the menu item does. The same action is triggered
    // again at the end of the test to switch the inspector off.
    showInformation->trigger();
    // The pointer is kept over the step to the next photo, so the later checks ask whether this
    // same inspector stayed visible.
    KWInspector* inspector = view().inspector();
    ASSERT_TRUE(inspector->isVisible());
    // Several interface ticks later (each validates the menus) it is still there.
    QTest::qWait(1200);
    EXPECT_TRUE(inspector->isVisible());
    // The inspector and the viewer must refer to the same photo, not merely to photos with equal
    // names.
    EXPECT_EQ(inspector->photo(), view().photo());

    // Stepping keeps it, with the next photo's details; the title follows.
    type(Qt::Key_Right);
    ASSERT_TRUE(waitForDisplayed(shoot[3]));
    // The photo is already displayed here; the pause leaves time for a later menu validation that
    // might hide the inspector or reset the title.
    QTest::qWait(600);
    EXPECT_TRUE(inspector->isVisible());
    EXPECT_EQ(controller_->window()->windowTitle(), QString::fromUtf8("Velmor Select \u2014 IMG_0003.jpg"));

    showInformation->trigger();
    EXPECT_FALSE(inspector->isVisible());
}

TEST_F(CullingWiringTest, dateTakenSortsPhotosOfSeveralCamerasByCaptureTime) {
    const std::string fixtures = std::string(KW_FIXTURES_DIR) + "/camera";
    // The camera files may not be installed, so their absence skips the test and does not fail it.
    if (!fs::exists(fixtures + "/metadata.tsv")) GTEST_SKIP() << "camera fixtures absent: " << fixtures;
    // Name order differs from capture order; RAW and JPEG files of six cameras and years.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a-2016.jpg", "exiftool/Apple.jpg"},          {"b-2005.cr2", "exiftool/CanonRaw.cr2"},
        {"c-2023.jpg", "exiftool/Google.jpg"},         {"d-2006.jpg", "exiv2/exiv2-canon-eos-20d.jpg"},
        {"e-2004.jpg", "exiv2/exiv2-nikon-d70.jpg"},   {"f-2017.jpg", "imagemeta/sunrise.jpg"},
    };
    const std::string folder = root_ + "/cameras";
    fs::create_directories(folder);
    for (const auto& [name, source] : files) {
        std::error_code error;
        // A hard link avoids copying large RAW files. Linking fails when the fixtures lie on
        // another file system, for example; the copy then takes over and sets the error afresh, so
        // the assertion below judges whichever attempt came last.
        fs::create_hard_link(fixtures + "/" + source, folder + "/" + name, error);
        if (error) fs::copy_file(fixtures + "/" + source, folder + "/" + name, error);
        ASSERT_FALSE(error) << source << ": " << error.message();
    }
    // The test needs the six paths and their order, so it does not wait for thumbnails of the RAW
    // and JPEG files.
    launchActive(folder, files.size(), false);
    ASSERT_NE(browser().captureStore(), nullptr);

    // Reads the listing anew at each call, so the waits below see the order change. Bare names
    // make a failure message readable.
    const auto names = [&] {
        std::vector<std::string> listed;
        for (const std::string& path : browser().paths()) listed.push_back(fs::path(path).filename());
        return listed;
    };
    // The year in each name gives the expected place: 2004, 2005, 2006, 2016, 2017, 2023. By name
    // the list would begin with a-2016 and b-2005, so a sort that did nothing cannot pass.
    const std::vector<std::string> byDate = {"e-2004.jpg", "b-2005.cr2", "d-2006.jpg",
                                             "a-2016.jpg", "f-2017.jpg", "c-2023.jpg"};
    QTest::mouseClick(browser().viewTree()->sortPopup(), Qt::LeftButton);
    ASSERT_TRUE(chooseFromPopup("Date taken"));
    // The order may change some time after the choice, so the test waits for the full sequence and
    // does not look just once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return names() == byDate; }, kWait)) << ::testing::PrintToString(names());
    EXPECT_EQ(windowFocus(), browser().grid());  // Space now opens a photo, not the pop-up

    QTest::mouseClick(browser().viewTree()->sortDirection(), Qt::LeftButton);
    // No two files share a year, so descending order is the exact reverse: c-2023 first and e-2004
    // last, with no ties to settle.
    std::vector<std::string> newestFirst(byDate.rbegin(), byDate.rend());
    EXPECT_TRUE(QTest::qWaitFor([&] { return names() == newestFirst; }, kWait))
        << ::testing::PrintToString(names());
}

TEST_F(CullingWiringTest, theOpenPanelOpensAFolderOrAPhotoAndGivesTheKeysBack) {
    const std::vector<std::string> shoot = makeFolder("shoot", 3);
    const std::vector<std::string> other = makeFolder("other", 5);
    launchActive(root_ + "/shoot", shoot.size());
    clickCell(0);

    // Ctrl+O from the grid: the panel as a sheet, in the folder shown.
    ASSERT_TRUE(menuItem(KWMenuAction::openPanel)->isEnabled());
    // Typed with the grid focused, the shortcut must have opened the sheet by the time the key
    // event returns, since the pointer is read without a wait.
    type(Qt::Key_O, Qt::ControlModifier);
    KWOpenPanel* panel = controller_->openPanelSheet();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(KWAttachedSheet(controller_->window()), panel);
    EXPECT_TRUE(controller_->choosing());
    EXPECT_FALSE(menuItem(KWMenuAction::openPanel)->isEnabled() && KWAttachedSheet(controller_->window()) == nullptr);
    // The panel starts where the user is, so the folder on show is the starting point for choosing
    // the next one.
    EXPECT_EQ(panel->directory().absolutePath().toStdString(), root_ + "/shoot");
    // A folder selected and Open: that folder in the grid, the keys with the grid.
    panel->setDirectory(QString::fromStdString(root_));
    // Selecting the folder as an entry of its parent and accepting must open that folder itself.
    // The counts differ, five photos against three, so the wait below cannot be met by the old
    // listing.
    panel->selectFile(QString::fromStdString(root_ + "/other"));
    panel->accept();
    EXPECT_FALSE(controller_->choosing());
    ASSERT_TRUE(waitForFolder(root_ + "/other", other.size()));

    // The header's "Open…": cancelled, nothing changes and the grid keeps the keys.
    auto* openButton = qobject_cast<QAbstractButton*>(browser().viewTree()->view(KWBrowserView::openPanel));
    ASSERT_NE(openButton, nullptr);
    ASSERT_TRUE(openButton->isEnabled());
    QTest::mouseClick(openButton, Qt::LeftButton);
    panel = controller_->openPanelSheet();
    ASSERT_NE(panel, nullptr);
    // Cancelling has to detach the sheet at once, as the next line checks without waiting. The
    // folder and the grid's focus are then checked together by waitForFolder().
    panel->reject();
    EXPECT_EQ(KWAttachedSheet(controller_->window()), nullptr);
    ASSERT_TRUE(waitForFolder(root_ + "/other", other.size()));

    // A photo chosen: the viewer shows it.
    QTest::mouseClick(openButton, Qt::LeftButton);
    panel = controller_->openPanelSheet();
    ASSERT_NE(panel, nullptr);
    // The photo lies in "shoot" while the grid shows "other", so opening it must not depend on the
    // folder listed at the time.
    panel->selectFile(QString::fromStdString(shoot[2]));
    panel->accept();
    ASSERT_TRUE(waitForDisplayed(shoot[2]));
    EXPECT_EQ(controller_->window()->contentView(), controller_->photoView());
    // The viewer must hold the focus too, or the arrow keys would not step through photos until
    // the user clicked on it.
    EXPECT_EQ(windowFocus(), controller_->photoView());
}

TEST_F(CullingWiringTest, theOpenPhotoButtonOpensTheSelectedPhoto) {
    const std::vector<std::string> shoot = makeFolder("shoot", 4);
    launchActive(root_ + "/shoot", shoot.size());
    clickCell(3);
    // The button acts on the selection, so the last cell is clicked first; opening the first photo
    // by default would fail.
    QTest::mouseClick(browser().viewTree()->openButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForDisplayed(shoot[3]));
}

TEST_F(CullingWiringTest, afterTheFilterMenuTheArrowsMoveTheGridSelection) {
    const std::vector<std::string> shoot = makeFolder("shoot", 6);
    launchActive(root_ + "/shoot", shoot.size());
    clickCell(1);
    type(Qt::Key_2);

    QTest::mouseClick(browser().viewTree()->filterButton(), Qt::LeftButton);
    QMenu* menu = waitForPopupMenu();
    ASSERT_NE(menu, nullptr);
    // The first row that filters, whatever its title.
    QAction* row = nullptr;
    // Separators, disabled titles and rows that open a submenu are passed over, because clicking
    // one of them would not choose a filter and close the menu.
    for (QAction* action : menu->actions())
        if (!row && action->isEnabled() && !action->isSeparator() && !action->menu()) row = action;
    ASSERT_NE(row, nullptr);
    // A real click at the row's position, unlike trigger(), also makes the menu close and give up
    // the focus, which is what the test is about.
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(row).center());
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, kWait));
    EXPECT_EQ(windowFocus(), browser().grid());

    // Dismissed without a choice: the same.
    QTest::mouseClick(browser().viewTree()->filterButton(), Qt::LeftButton);
    ASSERT_NE(waitForPopupMenu(), nullptr);
    // The popup is still active, so focus() does not reactivate the window and Escape dismisses
    // the menu.
    type(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, kWait));
    ASSERT_EQ(windowFocus(), browser().grid());
    // Read after both menus, because the filter may have changed the listing and the selection.
    // The arrow has to move from wherever the selection is now.
    const std::ptrdiff_t before = browser().selectedIndex();
    type(Qt::Key_Right);
    EXPECT_NE(browser().selectedIndex(), before);
}

TEST_F(CullingWiringTest, secondaryLabelsAreLegibleOnTheDarkBrowser) {
    const std::vector<std::string> shoot = makeFolder("shoot", 2);
    launchActive(root_ + "/shoot", shoot.size());
    const QColor background = KWWindowBackgroundColor(KWAppearance::dark);
    // Relative luminance as WCAG defines it. Each channel is first blended over the colour
    // beneath, since labels may be translucent, and then made linear. White at half opacity over
    // black gives 0.5 per channel, about 0.214 after the curve, and the weights add up to 1, so
    // the luminance is also about 0.214.
    const auto luminance = [](QColor c, QColor under) {
        const double a = c.alphaF();
        const auto channel = [&](double top, double bottom) {
            const double v = top * a + bottom * (1 - a);
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF(), under.redF()) + 0.7152 * channel(c.greenF(), under.greenF()) +
               0.0722 * channel(c.blueF(), under.blueF());
    };
    // Blending a colour over itself returns the same colour whatever its alpha, so this is the
    // plain luminance of the background.
    const double floor = luminance(background, background);
    KWBrowserViewTree* tree = browser().viewTree();
    // The cast gives the list a single element type; without it the type of the braced list could
    // not be deduced from differing pointer types.
    for (QWidget* label : {static_cast<QWidget*>(tree->hint()), tree->view(KWBrowserView::sizeLabel),
                           tree->view(KWBrowserView::destinationLabel), tree->view(KWBrowserView::sizeCaption),
                           tree->view(KWBrowserView::sortCaption), tree->view(KWBrowserView::heading)}) {
        ASSERT_NE(label, nullptr);
        const QColor text = label->palette().color(QPalette::WindowText);
        // The WCAG contrast ratio with the text taken as the lighter colour. Half-opaque white on
        // black gives (0.214 + 0.05) / 0.05, about 5.3, and passes. Text darker than the
        // background gives less than 1 and fails.
        const double contrast = (luminance(text, background) + 0.05) / (floor + 0.05);
        // 4.5 is the WCAG AA minimum for text of normal size. The message prints the colour with
        // its alpha, as a low alpha is one way to fall short.
        EXPECT_GE(contrast, 4.5) << label->metaObject()->className() << " " << text.name(QColor::HexArgb).toStdString();
    }
}

TEST_F(CullingWiringTest, aContextClickOnASidebarFolderOnlyShowsItsMenu) {
    const std::vector<std::string> shoot = makeFolder("shoot", 3);
    makeFolder("other", 2);
    launchActive(root_ + "/shoot", shoot.size());
    auto* outline = browser().contentView()->findChild<KWFolderOutline*>();
    ASSERT_NE(outline, nullptr);
    // The row of the sibling folder, listed under the parent root.
    const QModelIndex target = waitForOutlineRow(*outline, QStringLiteral("other"));
    ASSERT_TRUE(target.isValid());
    // visualRect is in viewport coordinates, so the events below go to the viewport and not to the
    // outline itself.
    const QPoint at = outline->visualRect(target).center();

    // The press, then the context menu event, as the window system delivers a right click.
    bool menuShown = false;
    // Armed before the click, because handling the context event may not return until the menu is
    // closed. The timer then fires inside the menu's own event loop, notes the menu and closes it.
    QTimer::singleShot(0, [&] {
        if (QMenu* menu = waitForPopupMenu()) {
            menuShown = true;
            menu->close();
        }
    });
    QTest::mousePress(outline->viewport(), Qt::RightButton, Qt::NoModifier, at);
    // The event carries the global position as well, since a menu is placed on the screen and not
    // in the widget.
    QContextMenuEvent context(QContextMenuEvent::Mouse, at, outline->viewport()->mapToGlobal(at));
    QApplication::sendEvent(outline->viewport(), &context);
    QTest::mouseRelease(outline->viewport(), Qt::RightButton, Qt::NoModifier, at);
    EXPECT_TRUE(menuShown);
    // Opening a folder may take a few turns of the event loop, so a folder wrongly opened by the
    // right button gets time to show before the checks.
    QTest::qWait(100);
    EXPECT_EQ(browser().currentFolder(), root_ + "/shoot");
    EXPECT_EQ(browser().paths(), shoot);

    // A plain click opens it.
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // The same point with the left button opens the folder, which proves that the right click did
    // hit a working row.
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser().currentFolder() == root_ + "/other"; }, kWait));
    // The test ends with the folder's work done, as the others do.
    EXPECT_TRUE(waitForGrid(2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return backgroundDone(browser()); }, kWait));
}

TEST_F(CullingWiringTest, menuTitlesShowTheirAmpersandsAndTakeNoMnemonics) {
    const std::vector<std::string> shoot = makeFolder("shoot", 1);
    launchActive(root_ + "/shoot", shoot.size());
    int ampersands = 0;
    std::vector<QMenu*> menus;
    for (QAction* top : controller_->window()->menuBar()->actions())
        if (top->menu()) menus.push_back(top->menu());
    // Submenus are appended to the vector during the walk, so it goes by index: a range-for would
    // hold iterators that push_back can invalidate. The size is read again on each pass, so nested
    // menus of any depth are reached.
    for (std::size_t i = 0; i < menus.size(); ++i) {
        // A single "&" before a letter would make a mnemonic; "&&" stands for one visible
        // ampersand and yields an empty sequence.
        EXPECT_TRUE(QKeySequence::mnemonic(menus[i]->title()).isEmpty()) << menus[i]->title().toStdString();
        for (QAction* action : menus[i]->actions()) {
            if (action->isSeparator()) continue;
            if (action->menu()) menus.push_back(action->menu());
            EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty()) << action->text().toStdString();
            if (action->text().contains("&&")) ++ampersands;
        }
    }
    // Guards the loop against passing on menus that have no ampersand at all.
    EXPECT_GE(ampersands, 2);  // "Session Folders & History…", "Continue & Collections…"
    EXPECT_EQ(menuItem(KWMenuAction::sessionPanel)->text(), QString::fromUtf8("Session Folders && History\u2026"));
}

TEST_F(CullingWiringTest, selectAllIsEnabledInTheGridAndSelectsEveryPhoto) {
    const std::vector<std::string> shoot = makeFolder("shoot", 7);
    launchActive(root_ + "/shoot", shoot.size());
    clickCell(2);
    QAction* selectAll = menuItem(KWMenuAction::selectAll);
    ASSERT_NE(selectAll, nullptr);
    EXPECT_TRUE(selectAll->isEnabled());
    // The menu command is tried first on its own; the selection must grow from the one clicked
    // photo to all seven.
    selectAll->trigger();
    EXPECT_EQ(browser().selection().size(), shoot.size());

    clickCell(4);
    // The plain click has reduced the selection to one photo, so the count after Ctrl+A is owed to
    // the shortcut and not left over from the menu.
    ASSERT_EQ(browser().selection().size(), 1u);
    type(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(browser().selection().size(), shoot.size());
    // The file commands of the grid do not exist yet: their items stay disabled.
    EXPECT_FALSE(menuItem(KWMenuAction::copy)->isEnabled());
    EXPECT_FALSE(menuItem(KWMenuAction::paste)->isEnabled());
}

TEST_F(CullingWiringTest, menusOfTheDarkWindowAreDark) {
    const std::vector<std::string> shoot = makeFolder("shoot", 2);
    launchActive(root_ + "/shoot", shoot.size());
    // Lightness runs from 0 to 255, so below 128 means the darker half. The palette is judged, not
    // the painted pixels.
    const auto dark = [](QWidget* widget) { return widget->palette().color(QPalette::Window).lightness() < 128; };

    // The heading's ancestor menu.
    QTest::mouseClick(browser().viewTree()->heading(), Qt::LeftButton);
    QMenu* ancestors = waitForPopupMenu();
    ASSERT_NE(ancestors, nullptr);
    EXPECT_TRUE(dark(ancestors));
    // Each menu is closed before the next is opened, or waitForPopupMenu() could return the
    // earlier one.
    ancestors->close();

    // The sort pop-up's menu and a menu of the menu bar.
    QTest::mouseClick(browser().viewTree()->sortPopup(), Qt::LeftButton);
    QMenu* sort = waitForPopupMenu();
    ASSERT_NE(sort, nullptr);
    EXPECT_TRUE(dark(sort));
    sort->close();
    QMenu* edit = nullptr;
    for (QAction* top : controller_->window()->menuBar()->actions())
        if (top->menu() && top->text() == "Edit") edit = top->menu();
    ASSERT_NE(edit, nullptr);
    // popup() returns at once where exec() would block, so the test can go on to inspect the open
    // menu.
    edit->popup(QPoint(0, 0));
    ASSERT_EQ(waitForPopupMenu(), edit);
    EXPECT_TRUE(dark(edit));
    // A disabled item is drawn dimmer than an enabled one, without the light etching.
    EXPECT_EQ(edit->palette().color(QPalette::Disabled, QPalette::Light).alpha(), 0);
    edit->close();
}

TEST_F(CullingWiringTest, theAboutWindowShowsItsFooterLinksWhole) {
    const std::vector<std::string> shoot = makeFolder("shoot", 1);
    launchActive(root_ + "/shoot", shoot.size());
    controller_->about();
    ASSERT_NE(controller_->aboutWindow(), nullptr);
    int links = 0;
    for (KWAboutLink* link : controller_->aboutWindow()->window()->findChildren<KWAboutLink*>()) {
        // A link narrower than its size hint would have its text cut off. The count after the loop
        // makes sure that links were found at all.
        EXPECT_GE(link->width(), link->sizeHint().width()) << link->text().toStdString();
        ++links;
    }
    EXPECT_GE(links, 4);
    controller_->aboutWindow()->window()->close();
}

TEST_F(CullingWiringTest, aSubfolderCardOpensItsFolderOnTheGridBackgroundAndTheSidebarFollows) {
    fs::create_directories(root_ + "/shoot");
    makeFolder("shoot/day1", 2);
    makeFolder("shoot/day2", 3);
    launch(root_ + "/shoot");
    QWidget* window = controller_->window();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // The folder has subfolders but no photos of its own, so readiness is two cards on show and
    // not a number of thumbnails. The view may be missing until the listing arrives, hence the
    // null check.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            KWSubfolderCardsView* cards = kw_test::access(browser()).subfolderCards();
            return cards != nullptr && cards->buttons().size() == 2;
        },
        kWait));
    KWSubfolderCardsView* cards = kw_test::access(browser()).subfolderCards();
    EXPECT_EQ(cards->viewport()->palette().color(QPalette::Window),
              browser().scroll()->viewport()->palette().color(QPalette::Window));
    // Matching palette colours alone would not show: the viewport has to fill its background for
    // the colour to be painted.
    EXPECT_TRUE(cards->viewport()->autoFillBackground());

    // The second card is day2. It holds three photos against two in day1, so the count also tells
    // which folder opened.
    QTest::mouseClick(cards->buttons()[1], Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return browser().currentFolder() == root_ + "/shoot/day2" && browser().paths().size() == 3; }, kWait));
    auto* outline = browser().contentView()->findChild<KWFolderOutline*>();
    ASSERT_NE(outline, nullptr);
    // Gives an empty path when no row is selected or the row has no node, so the wait goes on
    // until the sidebar has caught up.
    const auto selectedPath = [&] {
        const QModelIndexList rows = outline->selectionModel()->selectedRows();
        const auto node = rows.isEmpty() ? nullptr : outline->folderModel().nodeForIndex(rows.front());
        return node ? node->path() : std::string();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return selectedPath() == root_ + "/shoot/day2"; }, kWait)) << selectedPath();
    // Following the folder opened nothing else.
    QTest::qWait(100);
    EXPECT_EQ(browser().currentFolder(), root_ + "/shoot/day2");
}

TEST_F(CullingWiringTest, anotherFolderOpensWhileTheGridShowsSubfolderCards) {
    fs::create_directories(root_ + "/shoot");
    makeFolder("shoot/day1", 2);
    makeFolder("shoot/day2", 3);
    const std::vector<std::string> other = makeFolder("other", 4);
    launch(root_ + "/shoot");
    QWidget* window = controller_->window();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            KWSubfolderCardsView* cards = kw_test::access(browser()).subfolderCards();
            return cards != nullptr && cards->buttons().size() == 2;
        },
        kWait));
    // A QPointer becomes null when its object is destroyed, so the check after the folder change
    // can ask about the old cards without touching freed memory.
    QPointer<KWSubfolderCardsView> cards = kw_test::access(browser()).subfolderCards();

    // Ctrl+O and another folder, twice: the grid that showed the cards goes with its cards.
    for (int round = 0; round < 2; ++round) {
        // The first round leaves the cards for a folder of photos and the second comes back to
        // them, so both the removal and the rebuilding of the cards are passed through.
        type(Qt::Key_O, Qt::ControlModifier);
        KWOpenPanel* panel = controller_->openPanelSheet();
        ASSERT_NE(panel, nullptr);
        const std::string target = round == 0 ? root_ + "/other" : root_ + "/shoot";
        panel->setDirectory(QString::fromStdString(root_));
        panel->selectFile(QString::fromStdString(target));
        panel->accept();
        if (round == 0) {
            ASSERT_TRUE(waitForFolder(target, other.size()));
            // Objects given to deleteLater() may wait for control to return to an outer event
            // loop. Sending the posted deletions now brings any fault in their order to light
            // here.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(cards.isNull() || !cards->isVisible());
        } else {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    // The view is fetched again, because the cards of the first round may be gone
                    // and a new view made.
                    KWSubfolderCardsView* shown = kw_test::access(browser()).subfolderCards();
                    return browser().currentFolder() == target && shown != nullptr && shown->buttons().size() == 2;
                },
                kWait));
        }
    }
    // Closing the window with the cards showing frees them after the grid's scroll view.
    controller_->window()->close();
    // Runs the pending deletions inside the test, while the order in which views and scroll view
    // go can still be observed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(CullingWiringTest, headerButtonsEitherActOrAreDisabled) {
    const std::vector<std::string> shoot = makeFolder("shoot", 2);
    launchActive(root_ + "/shoot", shoot.size());
    KWBrowserViewTree* tree = browser().viewTree();
    auto* shortcuts = qobject_cast<QAbstractButton*>(tree->view(KWBrowserView::shortcuts));
    ASSERT_NE(shortcuts, nullptr);
    QTest::mouseClick(shortcuts, Qt::LeftButton);
    EXPECT_TRUE(controller_->showHelp());
    // Help is switched off again before the other header buttons are tried.
    controller_->toggleHelp();
    EXPECT_FALSE(controller_->showHelp());

    // "Collections" pops up the collections menu.
    bool collectionsShown = false;
    // The timer is armed before the click for the same reason as with the sidebar menu: the click
    // may not return while the menu is open. The wait after it keeps the captured flag alive until
    // the timer has run.
    QTimer::singleShot(0, [&] {
        if (QMenu* menu = waitForPopupMenu()) {
            collectionsShown = !menu->actions().isEmpty() && menu->actions().front()->text() == "All Collections";
            menu->close();
        }
    });
    QTest::mouseClick(tree->collectionButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return collectionsShown; }, kWait));

    for (KWBrowserView view : {KWBrowserView::addToLightroom, KWBrowserView::lightroomMenu,
                               KWBrowserView::shareWithClient, KWBrowserView::rename, KWBrowserView::share}) {
        EXPECT_FALSE(tree->view(view)->isEnabled()) << int(view);
    }
    // "Batch Queue" acts: it shows and hides the batch bar.
    auto* batchQueue = qobject_cast<QAbstractButton*>(tree->view(KWBrowserView::batchQueue));
    ASSERT_TRUE(batchQueue && batchQueue->isEnabled());
    // Two clicks must bring the bar back to hidden, and the state is read directly after each, so
    // the toggle has to take effect during the click.
    QTest::mouseClick(batchQueue, Qt::LeftButton);
    EXPECT_TRUE(controller_->exporting().batchState().visible);
    EXPECT_TRUE(tree->view(KWBrowserView::batchBar)->isVisible());
    QTest::mouseClick(batchQueue, Qt::LeftButton);
    EXPECT_FALSE(controller_->exporting().batchState().visible);
    // "Print ▾" and "Batch ▾" pull down their photo menus.
    for (auto [view, first] : {std::pair{KWBrowserView::print, "Print Photos\u2026"},
                               std::pair{KWBrowserView::batchMenu, "Show Batch Queue"}}) {
        auto* button = qobject_cast<QAbstractButton*>(tree->view(view));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << int(view);
        // Starts empty in each round, so the title read from the first menu cannot satisfy the
        // wait for the second.
        QString shown;
        QTimer::singleShot(0, [&] {
            if (QMenu* menu = waitForPopupMenu()) {
                if (!menu->actions().isEmpty()) shown = menu->actions().front()->text();
                menu->close();
            }
        });
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown == QString::fromUtf8(first); }, kWait)) << int(view);
    }
    // "Export / Resize…" acts: it opens the export sheet on the selection.
    browser().selectAll();
    // Everything is selected first because the sheet exports the selection. After close() the
    // accessor must return null at once, not at some later turn of the event loop.
    auto* resize = qobject_cast<QAbstractButton*>(tree->view(KWBrowserView::exportResize));
    ASSERT_NE(resize, nullptr);
    QTest::mouseClick(resize, Qt::LeftButton);
    ASSERT_NE(controller_->exporting().resizePanel(), nullptr);
    controller_->exporting().resizePanel()->close();
    EXPECT_EQ(controller_->exporting().resizePanel(), nullptr);
}

}  // namespace
