// The application controller with the real thumbnail browser and photo view: a folder as
// a grid of thumbnails, a photo opened from it and the way back to the same grid.

#include "app/KWController.h"
#include "browser/KWBrowserViewTree.h"
#include "browser/search/KWSearchField.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "viewer/KWPhotoNavigator.h"
#include "viewer/widgets/KWView.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWait = 30'000;

class BrowserWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kw-browser-wiring-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        defaults_->setBool("welcomeCompleted", true);  // the welcome sheet stays away
    }

    void TearDown() override {
        controller_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    /// `count` small photos in `name`, PNG and JPEG in turn, each of its own colour.
    std::vector<std::string> makeFolder(const std::string& name, int count) {
        const std::string folder = root_ + "/" + name;
        fs::create_directories(folder);
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            char file[32];
            std::snprintf(file, sizeof file, "IMG_%04d.%s", i, i % 2 == 0 ? "png" : "jpg");
            const std::string path = folder + "/" + file;
            QImage image(QSize(64, 48), QImage::Format_RGB32);
            image.fill(QColor::fromHsv((i * 37) % 360, 200, 220));
            EXPECT_TRUE(image.save(QString::fromStdString(path)));
            paths.push_back(path);
        }
        return paths;
    }

    /// Launches the application with the browser connected; it opens on `initialFolder`.
    void launch(const std::string& initialFolder) {
        defaults_->setString("lastBrowseFolder", initialFolder);
        KWController::Options options;
        options.defaults = defaults_;
        options.arguments = {"velmor-select"};
        options.quitApplication = [] {};
        controller_ = std::make_unique<KWController>(std::move(options));
        controller_->connectThumbnailBrowser();
        controller_->applicationWillFinishLaunching();
        controller_->applicationDidFinishLaunching();
    }

    KWThumbnailBrowser& browser() { return *controller_->attachedThumbnailBrowser(); }
    KWPhotoNavigator& navigator() { return *controller_->navigator(); }
    KWView& view() { return *controller_->photoView(); }

    bool visibleThumbnailsReady(KWThumbnailBrowser& b) {
        KWThumbnailGrid* grid = b.grid();
        if (grid == nullptr) return false;
        const auto [first, last] = grid->visibleIndices();
        if (first == last) return false;
        for (std::size_t i = first; i < last; ++i) {
            if (!b.thumbnailForPath(b.paths()[i])) return false;
        }
        return true;
    }

    /// The browser is the window's content with `count` photos listed and thumbnails in
    /// every visible cell.
    bool waitForGrid(std::size_t count) {
        return QTest::qWaitFor(
            [&] {
                const auto& attached = controller_->attachedThumbnailBrowser();
                return attached && attached->active() && attached->paths().size() == count &&
                       controller_->window()->contentView() == attached->contentView() &&
                       (count == 0 || visibleThumbnailsReady(*attached));
            },
            kWait);
    }

    bool waitForDisplayed(const std::string& path) {
        return QTest::qWaitFor(
            [&] {
                return navigator().displayedPath() == path && view().photo() != nullptr && !navigator().loading();
            },
            kWait);
    }

    /// The background preparation has visited every photo and nothing of it is running.
    static bool backgroundDone(KWThumbnailBrowser& b) {
        return b.pipeline().background().cursor() >= 2 * b.paths().size() && b.pipeline().backgroundTaskCount() == 0 &&
               b.pipeline().taskCount() == 0;
    }

    static void pressReturn(QWidget* widget) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(widget, &press);
    }

    std::string root_;
    std::shared_ptr<kw::MemoryDefaults> defaults_ = std::make_shared<kw::MemoryDefaults>();
    std::unique_ptr<KWController> controller_;
};

TEST_F(BrowserWiringTest, launchShowsTheInitialFolderAsAGridOfThumbnails) {
    const std::vector<std::string> shoot = makeFolder("shoot", 12);
    launch(root_ + "/shoot");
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
    QDir().mkpath(shots);
    EXPECT_TRUE(controller_->window()->grab().save(shots + "/wiring-browser.png"));
}

TEST_F(BrowserWiringTest, returnOpensThePhotoAndTheViewerComesBackToTheSameGrid) {
    const std::vector<std::string> shoot = makeFolder("shoot", 150);
    launch(root_ + "/shoot");
    ASSERT_TRUE(waitForGrid(shoot.size()));
    const std::shared_ptr<KWThumbnailBrowser> grid = controller_->attachedThumbnailBrowser();
    QScrollBar* bar = grid->scroll()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 1200);
    bar->setValue(1200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleThumbnailsReady(*grid) && backgroundDone(*grid); }, kWait));
    const QPoint origin = grid->scroll()->scrollOrigin();
    const std::uint64_t reads = grid->folderGeneration();
    const std::ptrdiff_t target = std::ptrdiff_t(grid->grid()->visibleIndices().first + 2);
    grid->selectIndex(target, KWModifiers{});

    // Return in the grid: the photo in the viewer, the browser suspended behind it.
    pressReturn(grid->grid());
    EXPECT_EQ(controller_->window()->contentView(), controller_->photoView());
    EXPECT_EQ(controller_->attachedThumbnailBrowser(), nullptr);
    EXPECT_EQ(controller_->retainedThumbnailBrowser(), grid);
    EXPECT_TRUE(grid->suspended());
    EXPECT_EQ(navigator().paths(), grid->paths());
    EXPECT_EQ(navigator().index(), target);
    ASSERT_TRUE(waitForDisplayed(shoot[std::size_t(target)]));
    EXPECT_EQ(controller_->window()->windowTitle(), QString::fromStdString(fs::path(shoot[target]).filename()));

    // Return in the viewer: the same browser, scrolled as it was, its thumbnails at hand.
    QTest::keyClick(&view(), Qt::Key_Return);
    ASSERT_EQ(controller_->attachedThumbnailBrowser(), grid);
    EXPECT_EQ(controller_->retainedThumbnailBrowser(), nullptr);
    EXPECT_TRUE(grid->active());
    EXPECT_EQ(controller_->window()->contentView(), grid->contentView());
    EXPECT_EQ(grid->scroll()->scrollOrigin(), origin);
    EXPECT_TRUE(visibleThumbnailsReady(*grid));
    EXPECT_EQ(grid->selectedIndex(), target);
    EXPECT_EQ(grid->folderGeneration(), reads);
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
    EXPECT_EQ(grid->selection(), (KWIndexSet{std::size_t(target) + 1}));
    EXPECT_EQ(grid->selectionAnchor(), target + 1);
    EXPECT_TRUE(grid->grid()->visibleRect().intersects(grid->grid()->cellRect(std::size_t(target) + 1)));
}

TEST_F(BrowserWiringTest, aDoubleClickOpensThePhotoUnderThePointer) {
    const std::vector<std::string> shoot = makeFolder("shoot", 8);
    launch(root_ + "/shoot");
    ASSERT_TRUE(waitForGrid(shoot.size()));
    KWThumbnailGrid* grid = browser().grid();
    const QPointF centre = grid->cellRect(5).center();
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
    const std::uint64_t generation = navigator().generation();

    controller_->openPath(QString::fromStdString(root_ + "/other"));
    // The old browser ended without handing anything back: the photo list is untouched.
    EXPECT_FALSE(first->active());
    EXPECT_FALSE(first->suspended());
    EXPECT_FALSE(first->hasCompletion());
    EXPECT_EQ(controller_->retainedThumbnailBrowser(), nullptr);
    ASSERT_TRUE(waitForGrid(other.size()));
    const std::shared_ptr<KWThumbnailBrowser> second = controller_->attachedThumbnailBrowser();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->paths(), other);
    EXPECT_EQ(second->thumbnailStore(), first->thumbnailStore());
    EXPECT_EQ(second->catalogCache(), first->catalogCache());
    EXPECT_TRUE(second->canReturnToPhoto());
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
    ASSERT_TRUE(waitForGrid(0));
    controller_->openPath(QString::fromStdString(shoot[4]));
    EXPECT_EQ(controller_->attachedThumbnailBrowser(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator().paths().size() == shoot.size(); }, kWait));
    ASSERT_TRUE(waitForDisplayed(shoot[4]));

    // A browser made for the viewer's list, suspended, preparing its thumbnails.
    const std::shared_ptr<KWThumbnailBrowser> hidden = controller_->retainedThumbnailBrowser();
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->suspended());
    EXPECT_EQ(hidden->paths(), shoot);
    EXPECT_EQ(hidden->photoGeneration(), navigator().generation());
    EXPECT_EQ(hidden->thumbnailStore(), controller_->thumbnailStore());
    ASSERT_TRUE(QTest::qWaitFor([&] { return backgroundDone(*hidden); }, kWait));
    EXPECT_TRUE(hidden->thumbnailStore()->imageForPath(shoot[9], nullptr));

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

    controller_->findPhotos();
    ASSERT_TRUE(waitForGrid(shoot.size()));
    ASSERT_NE(browser().photoSearchField(), nullptr);
    EXPECT_TRUE(browser().photoSearchField()->isVisibleTo(controller_->window()));
}

}  // namespace
