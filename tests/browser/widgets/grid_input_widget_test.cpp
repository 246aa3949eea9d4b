/*
 * Sends mouse, key, wheel and pinch events to a thumbnail grid in a presented browser and checks
 * the selection, the calls to the controller, the thumbnail size and the background preparation
 * that follow. A test calls present() first: it writes small PNG files, builds the browser over
 * them and sets the grid pointer that the event helpers use. The helpers deliver events
 * synchronously, so direct effects can be checked on the next line, while the stored size and the
 * prepared thumbnails come later and are polled. Controller calls and opened indexes are recorded
 * in the fixture for the tests to compare.
 */
#include "browser/KWThumbnailBrowser.h"

#include "marks/KWSelectionMarks.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "cache/KWFolderCache.h"
#include "platform/foundation/defaults.h"
#include "tests/browser/browser_host_window.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thumbnail_browser_access.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

// The controller as the grid's keys and drags reach it.
class RecordingController : public KWBrowserDelegate {
public:
    void showNotice(const std::string& text) override { notices.push_back(text); }
    // Read from the field at each call, so a test can block transfers after the browser has been
    // presented.
    bool canTransferOriginals() const override { return transfers; }
    bool copyCurrent() override {
        ++copies;
        return true;
    }
    bool undoCopy() override {
        ++undos;
        return true;
    }
    // Keeps the flag of each call in order, so one vector shows both how many deletions were asked
    // for and of which kind. No file is touched.
    bool deletePhotos(bool permanently) override {
        deletions.push_back(permanently);
        return true;
    }
    bool minimizeBrowserWindow() override {
        ++minimized;
        return true;
    }

    bool transfers = true;
    std::vector<std::string> notices;
    std::vector<bool> deletions;
    int copies = 0, undos = 0, minimized = 0;
};

using kw_test::wait_for;

class GridInput : public ::testing::Test {
protected:
    // Declared first, so it is destroyed after the cache and the marks, whose files lie inside it.
    kw_test::TempFolder temp_;

    void SetUp() override {
        root = temp_.path();
        // The photos get a folder of their own, apart from the cache folder and the marks file, so
        // neither can turn up among them.
        fs::create_directories(root + "/shoot");
        cache = std::make_unique<KWFolderCache>(root + "/fallback");
        marks = std::make_unique<KWSelectionMarks>(root + "/Marks.plist");
    }
    // The browser holds a thumbnail store built on the cache, so the browser and its widgets
    // awaiting deletion must be gone before the cache is. The marks, passed as a raw pointer, live
    // until the fixture itself is destroyed.
    void TearDown() override {
        browser.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        cache.reset();
    }

    // Writes the photos, then presents them. The count must allow for the highest index a test
    // uses, and the size decides between the grid and the list layout.
    void present(int count, double size = 180) {
        for (int i = 0; i < count; ++i) {
            char name[32];
            // Zero padding makes name order equal number order, so index 3 is IMG_0003.png even
            // with more than ten files.
            std::snprintf(name, sizeof name, "IMG_%04d.png", i);
            QImage image(QSize(32, 24), QImage::Format_RGB32);
            // Neighbours differ by 37 degrees of hue, wrapped to stay in range: photo 10 would
            // have 370 and gets 10.
            image.fill(QColor::fromHsv((i * 37) % 360, 200, 220));
            ASSERT_TRUE(image.save(QString::fromStdString(root + "/shoot/" + name), "PNG"));
        }
        // Stored before the browser is created, so that it starts at this size.
        defaults->setDouble("thumbnailSize", size);
        browser = KWThumbnailBrowser::create(KWCatalogAtPath(root + "/shoot"), 0, defaults);
        browser->setMarksStore(marks.get());
        browser->setThumbnailStore(std::make_shared<KWThumbnailStore>(*cache, 64 << 20));
        browser->setRetainForPhoto(true);
        window.show();
        // Each opened photo adds its index, so a test sees repeated opens as well as wrong ones.
        browser->presentForWindow(&window, [this](std::ptrdiff_t index) { chosen.push_back(index); });
        grid = browser->grid();
        ASSERT_NE(grid, nullptr);
    }

    void mouse(QEvent::Type type, QPointF point, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Qt reports the buttons held after the event: none on a release, the left one on a press,
        // move or double click.
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, point, grid->mapToGlobal(point), Qt::LeftButton, buttons, modifiers);
        QCoreApplication::sendEvent(grid, &event);
    }
    void press(QPointF p, Qt::KeyboardModifiers m = Qt::NoModifier) { mouse(QEvent::MouseButtonPress, p, m); }
    void drag(QPointF p) { mouse(QEvent::MouseMove, p); }
    void release(QPointF p) { mouse(QEvent::MouseButtonRelease, p); }

    // Handlers may look at the key code or at the text, so both are given. Without a target the
    // event goes to the grid.
    void key(int qtKey, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QWidget* to = nullptr) {
        QKeyEvent event(QEvent::KeyPress, qtKey, modifiers, text);
        QCoreApplication::sendEvent(to ? to : grid, &event);
    }

    // The point is given in grid coordinates and mapped to the viewport, which is where a scroll
    // area takes its wheel events. The mapping follows the current scroll position, so a zoom is
    // anchored at the intended cell.
    void wheel(QPoint pixels, QPoint angle, Qt::KeyboardModifiers modifiers, Qt::ScrollPhase phase, QPointF at) {
        QWidget* viewport = browser->scroll()->viewport();
        // Also the basis for the global position below; both must describe the same point.
        const QPointF local = grid->mapTo(viewport, at);
        QWheelEvent event(local, viewport->mapToGlobal(local), pixels, angle, Qt::NoButton, modifiers, phase, false);
        QCoreApplication::sendEvent(viewport, &event);
    }

    QPointF centre(std::size_t index) const { return grid->cellRect(index).center(); }
    // The gap between the first two cells of the top row: no cell there.
    QPointF gap() const {
        // Eight points to the right of cell 0 and 20 below its top. This needs at least one photo
        // and a column spacing wider than eight points.
        const QRectF first = grid->cellRect(0);
        return QPointF(first.right() + 8, first.top() + 20);
    }

    std::string root;
    std::unique_ptr<KWFolderCache> cache;
    std::unique_ptr<KWSelectionMarks> marks;
    std::shared_ptr<kw::MemoryDefaults> defaults = std::make_shared<kw::MemoryDefaults>();
    // Declared before the window, which is given its address, and so destroyed after it.
    RecordingController controller;
    KWTestHostWindow window{QSize(1000, 700), &controller};
    std::shared_ptr<KWThumbnailBrowser> browser;
    // Borrowed from the browser: null until present() and not to be used once the browser is
    // reset.
    KWThumbnailGrid* grid = nullptr;
    std::vector<std::ptrdiff_t> chosen;
};

TEST_F(GridInput, doubleClickSelectsAndOpensThePhoto) {
    present(8);
    press(centre(3));
    release(centre(3));
    // Qt sends a full press and release before the double click event, so the test does the same.
    // The photo must open once, not once per click.
    mouse(QEvent::MouseButtonDblClick, centre(3));
    EXPECT_EQ(chosen, std::vector<std::ptrdiff_t>{3});
    EXPECT_EQ(browser->selectedIndex(), 3);
}

TEST_F(GridInput, aPlainClickOnOneOfSeveralSelectedCellsCollapsesOnRelease) {
    present(8);
    press(centre(1));
    release(centre(1));
    // The first click set the anchor at 1, so Shift with 4 selects 1 to 4.
    press(centre(4), Qt::ShiftModifier);
    release(centre(4));
    ASSERT_EQ(browser->selection(), (KWIndexSet{1, 2, 3, 4}));

    press(centre(2));
    EXPECT_EQ(browser->selection(), (KWIndexSet{1, 2, 3, 4})) << "kept while pressed, for a drag";
    // Three points stay below the drag distance, so this still counts as a click and the release
    // reduces the selection to cell 2.
    drag(centre(2) + QPointF(3, 0));
    release(centre(2) + QPointF(3, 0));
    EXPECT_EQ(browser->selection(), (KWIndexSet{2}));
    EXPECT_EQ(browser->selectedIndex(), 2);
    EXPECT_TRUE(controller.notices.empty());
}

TEST_F(GridInput, aDragOfFourPointsTakesTheSelectedOriginalsAndReportsMissingFiles) {
    present(8);
    press(centre(1));
    release(centre(1));
    press(centre(2), Qt::ControlModifier);  // Command-click adds
    release(centre(2));
    ASSERT_EQ(browser->selection(), (KWIndexSet{1, 2}));
    fs::remove(browser->paths()[2]);  // the drag would start a session for files that exist

    press(centre(1));
    // The square root of 4 + 9 is about 3.6, just short of the four points that start a drag.
    drag(centre(1) + QPointF(2, 3));  // 3.6 points
    EXPECT_TRUE(controller.notices.empty());
    // Exactly four points from the press, which is enough: the distance is measured from where the
    // button went down, not from the previous move.
    drag(centre(1) + QPointF(0, 4));
    ASSERT_EQ(controller.notices, std::vector<std::string>{"A selected original file is no longer available."});
    drag(centre(1) + QPointF(0, 30));
    EXPECT_EQ(controller.notices.size(), 1u) << "one drag per press";
    release(centre(1) + QPointF(0, 30));
    EXPECT_EQ(browser->selection(), (KWIndexSet{1, 2})) << "no collapse after a drag";
}

TEST_F(GridInput, aRubberBandFromEmptySpaceSelectsTheCellsItCrosses) {
    present(12);
    const std::ptrdiff_t columns = grid->columns();
    ASSERT_GT(columns, 2);
    press(gap());
    EXPECT_TRUE(browser->selection().empty()) << "a plain press on empty space clears the selection";
    // The cell in the second row and second column. With five columns it is index 6, and a band
    // from the gap after cell 0 crosses 1 and 6 but misses 0 and 5, which lie to its left.
    const QPointF end = centre(std::size_t(columns) + 1);
    drag(end);
    EXPECT_TRUE(grid->rubberBand());
    EXPECT_EQ(browser->selection(), (KWIndexSet{1, std::size_t(columns) + 1}));
    EXPECT_EQ(browser->selectedIndex(), 1) << "the active photo moves into the band";
    EXPECT_TRUE(browser->explicitSelection());
    release(end);
    EXPECT_FALSE(grid->rubberBand());
    EXPECT_EQ(browser->selection(), (KWIndexSet{1, std::size_t(columns) + 1}));
}

TEST_F(GridInput, dragsDoNothingWhileTransfersAreBlocked) {
    present(8);
    // The press still clears the selection; what the flag prevents is the band, so the selection
    // stays empty although the pointer reaches cell 3.
    controller.transfers = false;
    press(gap());
    drag(centre(3));
    EXPECT_FALSE(grid->rubberBand());
    EXPECT_TRUE(browser->selection().empty());
}

TEST_F(GridInput, keysMoveSelectAllOpenAndReachTheController) {
    present(12);
    const std::ptrdiff_t columns = grid->columns();
    key(Qt::Key_Right, QString());
    EXPECT_EQ(browser->selectedIndex(), 1);
    // From 1 straight down to 1 + columns, with everything between selected: with five columns
    // that is 1 to 6, six photos.
    key(Qt::Key_Down, QString(), Qt::ShiftModifier);
    EXPECT_EQ(browser->selectedIndex(), 1 + columns);
    EXPECT_EQ(browser->selection().size(), std::size_t(columns) + 1) << "Shift extends from the anchor";
    // The first step goes back to 1. The second has no row above it and lands on 0.
    key(Qt::Key_Up, QString());
    key(Qt::Key_Up, QString());
    EXPECT_EQ(browser->selectedIndex(), 0) << "up from the first row";

    // With Control held, Qt delivers the letter as a control character, so the shortcut has to
    // work without the text "a".
    key(Qt::Key_A, QStringLiteral("\x01"), Qt::ControlModifier);
    EXPECT_EQ(browser->selection().size(), 12u);

    key(Qt::Key_C, QStringLiteral("c"));
    EXPECT_EQ(controller.copies, 1);
    key(Qt::Key_Backspace, QStringLiteral("\x08"));
    // The modifier turns the plain deletion into a permanent one, recorded as false and then true.
    key(Qt::Key_Backspace, QStringLiteral("\x08"), Qt::ControlModifier);
    EXPECT_EQ(controller.deletions, (std::vector<bool>{false, true}));
    key(Qt::Key_Escape, QStringLiteral("\x1b"));
    EXPECT_EQ(controller.minimized, 1);

    // The last argument marks the event as an auto-repeat, which must not open anything. The real
    // press after it opens index 0, still the active photo after selecting all.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    QCoreApplication::sendEvent(grid, &repeat);
    EXPECT_TRUE(chosen.empty()) << "a held Return opens once";
    key(Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_EQ(chosen, std::vector<std::ptrdiff_t>{0});
}

TEST_F(GridInput, theContentViewTakesItsSingleKeys) {
    present(4);
    // Sent to the content view and not to the grid: single keys have to work when the focus is
    // there.
    key(Qt::Key_Z, QStringLiteral("z"), Qt::NoModifier, browser->contentView());
    EXPECT_EQ(controller.undos, 1);
}

TEST_F(GridInput, commandScrollZoomsTheThumbnailsAndStoresTheSizeOnceItPauses) {
    present(30);
    const double before = browser->thumbnailSize();
    // Both events carry a pixel and an angle distance, and the pixels decide. From 180, two steps
    // of 20 give 180 * exp(0.48), about 290.9.
    wheel(QPoint(0, 20), QPoint(0, 120), Qt::ControlModifier, Qt::ScrollBegin, centre(0));
    wheel(QPoint(0, 20), QPoint(0, 120), Qt::ControlModifier, Qt::ScrollUpdate, centre(0));
    const double zoomed = browser->thumbnailSize();
    EXPECT_NEAR(zoomed, before * std::exp(0.012 * 40), 1e-6) << "two trackpad steps of 20 points";
    wheel(QPoint(0, 0), QPoint(0, 0), Qt::NoModifier, Qt::ScrollEnd, centre(0));
    const int scrolled = browser->scroll()->verticalScrollBar()->value();  // the anchor kept cell 0 in place
    // Momentum arrives after the fingers lift and here without Control, so it looks like ordinary
    // scrolling. It has to be recognised as the tail of the zoom and dropped.
    wheel(QPoint(0, -50), QPoint(0, -120), Qt::NoModifier, Qt::ScrollMomentum, centre(0));
    EXPECT_EQ(browser->thumbnailSize(), zoomed) << "the momentum after a zoom does nothing";
    EXPECT_EQ(browser->scroll()->verticalScrollBar()->value(), scrolled) << "and scrolls nothing";

    // The default is written after a pause, so it is polled. Exact equality works because the very
    // same number is stored.
    ASSERT_TRUE(wait_for([&] { return defaults->doubleForKey("thumbnailSize") == zoomed; }));
    EXPECT_FALSE(kw_test::access(browser).sizeDirty());
}

TEST_F(GridInput, aPinchThatStopsAtTheLimitChangesNothing) {
    present(10, 320);
    // Compared before and after, since an unchanged size alone would not show whether a write had
    // been scheduled.
    const std::uint64_t generation = kw_test::access(browser).sizePersistenceGeneration();
    const QPointingDevice* device = QPointingDevice::primaryPointingDevice();
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, device, 1, centre(0), grid->mapToGlobal(centre(0)),
                              grid->mapToGlobal(centre(0)), 0.3, QPointF());
    QCoreApplication::sendEvent(grid, &pinch);
    EXPECT_EQ(browser->thumbnailSize(), 320);
    EXPECT_EQ(kw_test::access(browser).sizePersistenceGeneration(), generation) << "no write of the default";

    QNativeGestureEvent shrink(Qt::ZoomNativeGesture, device, 1, centre(0), grid->mapToGlobal(centre(0)),
                               grid->mapToGlobal(centre(0)), -0.2, QPointF());
    QCoreApplication::sendEvent(grid, &shrink);
    // The factor is exp(1.5 * value): -0.2 gives exp(-0.3), so 320 shrinks to about 237. It also
    // shows that a pinch at the limit can still go the other way.
    EXPECT_NEAR(browser->thumbnailSize(), 320 * std::exp(-0.3), 1e-6);
}

TEST_F(GridInput, inTheListAVerticalWheelScrollsSideways) {
    present(200, 50);
    ASSERT_TRUE(KWThumbnailModeForSize(browser->thumbnailSize()) == KWThumbnailMode::list);
    QScrollBar* bar = browser->scroll()->horizontalScrollBar();
    // Enough photos to leave room for the 55 points scrolled below, so the end of the bar can't
    // cut the values short.
    ASSERT_GT(bar->maximum(), 100);
    wheel(QPoint(), QPoint(0, -120), Qt::NoModifier, Qt::NoScrollPhase, centre(0));
    EXPECT_EQ(bar->value(), 20) << "one line down is 20 points to the right";
    // When a pixel distance is present it wins over the angle: 20 + 35 is 55, where another line
    // step would have given 40.
    wheel(QPoint(0, -35), QPoint(0, -120), Qt::NoModifier, Qt::NoScrollPhase, centre(0));
    EXPECT_EQ(bar->value(), 55);
}

TEST_F(GridInput, crossingTheListThresholdKeepsTheActiveCellInPlaceOnScreen) {
    present(300, 70);
    browser->selectIndex(120, KWModifiers{});
    grid->revealSelection();
    // Lets pending layout and scrolling finish, so the position measured next is the one on
    // screen.
    QCoreApplication::processEvents();
    // Grid coordinates minus the scroll origin give the place in the viewport, which can be
    // compared across the two layouts.
    const QPointF before = grid->cellRect(120).center() - QPointF(browser->scroll()->scrollOrigin());
    // The anchor is given in the coordinates of the old layout; the cell has a different rectangle
    // once the size has changed.
    browser->setThumbnailSize(60, grid->cellRect(120).center());
    ASSERT_EQ(KWThumbnailModeForSize(browser->thumbnailSize()), KWThumbnailMode::list);
    EXPECT_EQ(browser->scroll()->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(browser->scroll()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    const QPointF after = grid->cellRect(120).center() - QPointF(browser->scroll()->scrollOrigin());
    // The horizontal place must hold to within a point. The vertical one may differ between the
    // layouts, so for that it is enough that the cell is still visible.
    EXPECT_NEAR(after.x(), before.x(), 1.0);
    EXPECT_TRUE(grid->visibleRect().intersects(grid->cellRect(120)));
}

}  // namespace

namespace {

using BackgroundPreparation = GridInput;

TEST_F(BackgroundPreparation, preparesThePhotosThatNeverShowedAndThenStops) {
    present(90);
    const std::string last = browser->paths().back();
    ASSERT_FALSE(grid->visibleRect().intersects(grid->cellRect(89))) << "the last photo is off screen";
    // A path counts as prepared when its entry exists, is no longer loading and has its picture in
    // memory or in the store. Accepting the store matters because an image may have been dropped
    // from memory by the time this looks.
    auto prepared = [&](const std::string& path) {
        auto entry = browser->thumbnailStore()->entryForPath(path);
        return entry && !entry->loading && (entry->image || entry->stored);
    };
    // The spiral has run out once its cursor passed twice the list (every index within
    // reach of the anchor visited).
    ASSERT_TRUE(wait_for([&] {
        // Both task counts can be zero for a moment between two batches, so the cursor must also
        // have reached the end: 180 for these 90 photos.
        return browser->pipeline().backgroundTaskCount() == 0 && browser->pipeline().taskCount() == 0 &&
               browser->pipeline().background().cursor() >= 2 * browser->paths().size();
    }));
    for (const std::string& path : browser->paths()) EXPECT_TRUE(prepared(path)) << path;
    EXPECT_TRUE(prepared(last));
    // Photos shown on screen count as done too, so the total is the whole list and not just the
    // part that was never visible.
    EXPECT_EQ(browser->pipeline().background().done().size(), browser->paths().size());
}

TEST_F(BackgroundPreparation, aPauseInThePhotoViewRecentresTheSpiral) {
    present(40);
    browser->pauseBackgroundNearIndex(30);
    EXPECT_EQ(browser->pipeline().background().anchor(), 30u);
    // Background work is held back until a time still ahead, leaving the photo view undisturbed at
    // first. No events run between the call and this check, so the delay can't have been used up
    // by the event loop.
    EXPECT_GT(browser->pipeline().background().notBefore(), KWSystemUptime());
}

}  // namespace
