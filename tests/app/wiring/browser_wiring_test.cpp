// The application controller with the real thumbnail browser and photo view: a folder as
// a grid of thumbnails, a photo opened from it and the way back to the same grid.

#include "tests/app/wiring/browser_wiring_fixture.h"
#include "tests/support/thumbnail_browser_access.h"

#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>

namespace fs = std::filesystem;

namespace {

using wiring::BrowserWiringTest;
using wiring::kWait;

// The generated names are zero-padded (IMG_0000.png, IMG_0001.jpg and so on), so name order equals
// creation order and the list comparison below checks the browser's sorting as well as its
// contents.
TEST_F(BrowserWiringTest, launchShowsTheInitialFolderAsAGridOfThumbnails) {
    const std::vector<std::string> shoot = makeFolder("shoot", 12);
    launch(root_ + "/shoot");
    // browser() dereferences the attached browser, so a missing one has to stop the test here. The
    // browser is attached as soon as launch() returns; its photos and thumbnails arrive later,
    // while waitForGrid() runs the event loop.
    ASSERT_TRUE(controller_->attachedThumbnailBrowser());
    ASSERT_TRUE(waitForGrid(shoot.size()));
    EXPECT_EQ(browser().paths(), shoot);
    EXPECT_EQ(browser().currentFolder(), root_ + "/shoot");
    EXPECT_TRUE(controller_->thumbnailBrowser()->isActive());
    // The controller keeps the stores the first browser made, for every later one.
    EXPECT_EQ(controller_->thumbnailStore(), browser().thumbnailStore());
    EXPECT_EQ(controller_->thumbnailCache(), browser().cache());
    EXPECT_EQ(controller_->thumbnailCatalogCache(), browser().catalogCache());
    EXPECT_TRUE(controller_->actionConnected(KWMenuAction::showThumbnails));
    // The browser's view tree fills the window's content area.
    EXPECT_EQ(browser().contentView()->size(), controller_->window()->contentSize());

    controller_->showNotice("Delete confirmations restored.");
    EXPECT_EQ(browser().viewTree()->hint()->text(), "Delete confirmations restored.");

    const QString shots = QStringLiteral(KW_SCREENSHOT_DIR);
    // Saving an image does not create missing directories, so the folder has to exist before the
    // grab is written.
    QDir().mkpath(shots);
    EXPECT_TRUE(controller_->window()->grab().save(shots + "/wiring-browser.png"));
}

// Goes from grid to viewer and back twice: first with Return and no change of photo, where the
// grid must be just as it was left, then with a step in between, where the selection must follow
// the viewer.
TEST_F(BrowserWiringTest, returnOpensThePhotoAndTheViewerComesBackToTheSameGrid) {
    const std::vector<std::string> shoot = makeFolder("shoot", 150);
    launch(root_ + "/shoot");
    ASSERT_TRUE(waitForGrid(shoot.size()));
    // Held by its own pointer because browser() cannot be used while the viewer is up: the
    // attached browser is null then. It also lets the later checks prove that the same object came
    // back.
    const std::shared_ptr<KWThumbnailBrowser> grid = controller_->attachedThumbnailBrowser();
    QScrollBar* bar = grid->scroll()->verticalScrollBar();
    // A scroll bar clamps its value to the maximum, so without enough rows the grid would sit at
    // its end instead of at 1200. The 150 photos are there to make it long enough.
    ASSERT_GT(bar->maximum(), 1200);
    bar->setValue(1200);
    // Waiting for the background work too, a cursor of at least 300 for 150 photos and no task
    // left, is what gives the task count after the return its meaning: anything running then was
    // started by the return itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleThumbnailsReady(*grid) && backgroundDone(*grid); }, kWait));
    const QPoint origin = grid->scroll()->scrollOrigin();
    const std::uint64_t reads = grid->folderGeneration();
    // Counted from the first visible cell, so the target is near the scrolled position whatever
    // the number of columns. With a first visible index of 40 the target is 42, and the later step
    // to the right shows 43.
    const std::ptrdiff_t target = std::ptrdiff_t(grid->grid()->visibleIndices().first + 2);
    grid->selectIndex(target, KWModifiers{});

    // Return in the grid: the photo in the viewer, the browser suspended behind it.
    pressReturn(grid->grid());
    // The key event is delivered synchronously, so the exchange of views is complete here without
    // waiting. Only the decoding of the photo needs the event loop.
    EXPECT_EQ(controller_->window()->contentView(), controller_->photoView());
    EXPECT_EQ(controller_->attachedThumbnailBrowser(), nullptr);
    EXPECT_EQ(controller_->retainedThumbnailBrowser(), grid);
    EXPECT_TRUE(grid->suspended());
    // Both sides hold the same list in the same order, which is what allows an index to pass
    // between grid and viewer unchanged.
    EXPECT_EQ(navigator().paths(), grid->paths());
    EXPECT_EQ(navigator().index(), target);
    ASSERT_TRUE(waitForDisplayed(shoot[std::size_t(target)]));
    EXPECT_EQ(controller_->window()->windowTitle(),
              QString::fromUtf8("Velmor Select \u2014 ") + QString::fromStdString(fs::path(shoot[target]).filename()));

    // Return in the viewer: the same browser, scrolled as it was, its thumbnails at hand.
    QTest::keyClick(&view(), Qt::Key_Return);
    ASSERT_EQ(controller_->attachedThumbnailBrowser(), grid);
    EXPECT_EQ(controller_->retainedThumbnailBrowser(), nullptr);
    EXPECT_TRUE(grid->active());
    EXPECT_EQ(controller_->window()->contentView(), grid->contentView());
    EXPECT_EQ(grid->scroll()->scrollOrigin(), origin);
    EXPECT_TRUE(visibleThumbnailsReady(*grid));
    EXPECT_EQ(grid->selectedIndex(), target);
    // An unchanged generation shows that coming back did not load the folder anew.
    EXPECT_EQ(grid->folderGeneration(), reads);
    // Gives work queued by the return a chance to start before the tasks are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->pipeline().taskCount(), 0u);  // nothing to decode again

    // A step in the viewer, then Escape: the photo viewed last is the selected thumbnail.
    pressReturn(grid->grid());
    ASSERT_TRUE(waitForDisplayed(shoot[std::size_t(target)]));
    QTest::keyClick(&view(), Qt::Key_Right);
    ASSERT_TRUE(waitForDisplayed(shoot[std::size_t(target) + 1]));
    QTest::keyClick(&view(), Qt::Key_Escape);
    ASSERT_EQ(controller_->attachedThumbnailBrowser(), grid);
    EXPECT_EQ(grid->selectedIndex(), target + 1);
    // The selection is replaced, not extended: the photo the viewer was opened on is no longer in
    // it.
    EXPECT_EQ(grid->selection(), (KWIndexSet{std::size_t(target) + 1}));
    EXPECT_EQ(kw_test::access(grid).selectionAnchor(), target + 1);
    // Intersecting is enough: the cell may be partly cut off at the edge of the visible area.
    EXPECT_TRUE(grid->grid()->visibleRect().intersects(grid->grid()->cellRect(std::size_t(target) + 1)));
}

TEST_F(BrowserWiringTest, aDoubleClickOpensThePhotoUnderThePointer) {
    const std::vector<std::string> shoot = makeFolder("shoot", 8);
    launch(root_ + "/shoot");
    ASSERT_TRUE(waitForGrid(shoot.size()));
    KWThumbnailGrid* grid = browser().grid();
    // The cell's rectangle is in the grid's own coordinates, so the event takes its centre as it
    // is and the global position is derived from it.
    const QPointF centre = grid->cellRect(5).center();
    // Only the double-click event is sent, without the press and release that come before it in
    // real use, so the photo has to be found from the position in this one event.
    QMouseEvent click(QEvent::MouseButtonDblClick, centre, grid->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &click);
    EXPECT_EQ(navigator().index(), 5);
    ASSERT_TRUE(waitForDisplayed(shoot[5]));
    EXPECT_EQ(controller_->window()->contentView(), controller_->photoView());
}

TEST_F(BrowserWiringTest, aFolderOpenedWhileAPhotoIsShownReplacesTheBrowser) {
    const std::vector<std::string> shoot = makeFolder("shoot", 6);
    const std::vector<std::string> other = makeFolder("other", 3);
    launch(root_ + "/shoot");
    ASSERT_TRUE(waitForGrid(shoot.size()));
    const std::shared_ptr<KWThumbnailBrowser> first = controller_->attachedThumbnailBrowser();
    first->chooseIndex(2);
    ASSERT_TRUE(waitForDisplayed(shoot[2]));
    ASSERT_EQ(controller_->retainedThumbnailBrowser(), first);
    // Compared again after the other folder has opened: an equal generation means the viewer's
    // photo list was not replaced by the new browser's.
    const std::uint64_t generation = navigator().generation();

    // The checks on the old browser follow directly, with no event loop in between, so its end
    // must be complete when openPath() returns.
    controller_->openPath(QString::fromStdString(root_ + "/other"));
    // The old browser ended without handing anything back: the photo list is untouched.
    EXPECT_FALSE(first->active());
    EXPECT_FALSE(first->suspended());
    EXPECT_FALSE(kw_test::access(first).hasCompletion());
    EXPECT_EQ(controller_->retainedThumbnailBrowser(), nullptr);
    ASSERT_TRUE(waitForGrid(other.size()));
    const std::shared_ptr<KWThumbnailBrowser> second = controller_->attachedThumbnailBrowser();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->paths(), other);
    // The stores outlive the browser that made them, so the new one can use thumbnails already
    // prepared.
    EXPECT_EQ(second->thumbnailStore(), first->thumbnailStore());
    EXPECT_EQ(second->catalogCache(), first->catalogCache());
    EXPECT_TRUE(kw_test::access(second).canReturnToPhoto());
    EXPECT_EQ(navigator().generation(), generation);
    EXPECT_EQ(navigator().displayedPath(), shoot[2]);

    // Escape in the new grid's place: back to the photo shown, the new browser kept.
    second->cancel();
    EXPECT_EQ(controller_->window()->contentView(), controller_->photoView());
    EXPECT_EQ(controller_->retainedThumbnailBrowser(), second);
    EXPECT_EQ(navigator().displayedPath(), shoot[2]);
}

TEST_F(BrowserWiringTest, anOpenedFileIsPreparedBehindTheViewerAndReturnShowsItsFolder) {
    const std::vector<std::string> shoot = makeFolder("shoot", 10);
    fs::create_directories(root_ + "/empty");
    launch(root_ + "/empty");
    // An empty folder has no visible cells, for which visibleThumbnailsReady() returns false;
    // waitForGrid() therefore leaves that check out when the count is 0.
    ASSERT_TRUE(waitForGrid(0));
    controller_->openPath(QString::fromStdString(shoot[4]));
    EXPECT_EQ(controller_->attachedThumbnailBrowser(), nullptr);
    // The file's folder is listed after the viewer has taken the window, so the list has to grow
    // to all ten photos before the hidden browser can be compared with it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator().paths().size() == shoot.size(); }, kWait));
    ASSERT_TRUE(waitForDisplayed(shoot[4]));

    // A browser made for the viewer's list, suspended, preparing its thumbnails.
    const std::shared_ptr<KWThumbnailBrowser> hidden = controller_->retainedThumbnailBrowser();
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->suspended());
    EXPECT_EQ(hidden->paths(), shoot);
    // Equal generations tie the hidden browser to the list the viewer has now.
    EXPECT_EQ(hidden->photoGeneration(), navigator().generation());
    EXPECT_EQ(hidden->thumbnailStore(), controller_->thumbnailStore());
    ASSERT_TRUE(QTest::qWaitFor([&] { return backgroundDone(*hidden); }, kWait));
    // This is the last photo of the folder and the grid has not been on screen, so its thumbnail
    // can only come from the preparation behind the viewer.
    EXPECT_TRUE(hidden->thumbnailStore()->imageForPath(shoot[9], nullptr));

    // Space leads back to the grid just as Return does in the test above.
    QTest::keyClick(&view(), Qt::Key_Space);
    ASSERT_EQ(controller_->attachedThumbnailBrowser(), hidden);
    EXPECT_EQ(controller_->window()->contentView(), hidden->contentView());
    EXPECT_EQ(hidden->selectedIndex(), 4);
    EXPECT_TRUE(visibleThumbnailsReady(*hidden));
}

TEST_F(BrowserWiringTest, findPhotosFromTheViewerShowsTheGridWithItsSearchOpen) {
    const std::vector<std::string> shoot = makeFolder("shoot", 6);
    launch(root_ + "/shoot");
    ASSERT_TRUE(waitForGrid(shoot.size()));
    pressReturn(browser().grid());
    ASSERT_EQ(controller_->window()->contentView(), controller_->photoView());
    ASSERT_TRUE(controller_->actionConnected(KWMenuAction::findPhotos));

    // No browser is attached at this point, so the command has to bring the suspended one back
    // before it can open the search.
    controller_->findPhotos();
    ASSERT_TRUE(waitForGrid(shoot.size()));
    ASSERT_NE(browser().photoSearchField(), nullptr);
    // Visibility is asked relative to the window, so the answer does not depend on the window
    // itself being on screen.
    EXPECT_TRUE(browser().photoSearchField()->isVisibleTo(controller_->window()));
}

}  // namespace
