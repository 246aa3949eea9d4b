/*
 * Runs a thumbnail browser in a test window over a folder of generated PNGs and checks what it
 * paints, selects, opens and keeps. The fixture writes plain-coloured photos, attaches a cache and
 * a marks store, presents the browser and records each index it reports as chosen. Choosing a
 * photo suspends the browser; a second presentForWindow resumes it. Thumbnails arrive
 * asynchronously, so tests that depend on them wait first, and a decode counter tells reused
 * thumbnails from ones decoded again.
 */
#include "browser/KWThumbnailBrowser.h"

#include "marks/KWSelectionMarks.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "cache/KWFolderCache.h"
#include "platform/foundation/defaults.h"
#include "tests/browser/browser_host_window.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

// A browser whose decodes are counted.
class CountingBrowser : public KWThumbnailBrowser {
public:
    using KWThumbnailBrowser::KWThumbnailBrowser;

    // didCreate runs once a shared_ptr already owns the browser, something a constructor cannot
    // count on. Create instances through here so that step is not missed.
    static std::shared_ptr<CountingBrowser> make(std::vector<std::string> paths, std::shared_ptr<kw::Defaults> defaults) {
        auto browser = std::make_shared<CountingBrowser>(PassKey{}, std::move(paths), 0, std::move(defaults));
        browser->didCreate();
        return browser;
    }

    ThumbnailDecoder thumbnailDecoder() const override {
        // The decoder captures the shared counter rather than this, so it stays valid even if it
        // outlives the browser. The count is atomic, so decodes on several threads can add to it.
        auto counter = decodes;
        return [counter](const std::string& path) {
            ++*counter;
            return KWDecodeThumbnail(path);
        };
    }

    std::shared_ptr<std::atomic<int>> decodes = std::make_shared<std::atomic<int>>(0);
};

using kw_test::wait_for;

// Hues step by 37 degrees and wrap at 360. The two numbers share no factor, so no hue repeats
// within 360 photos; index 3 gets hue 111.
QColor colour_of(int index) { return QColor::fromHsv((index * 37) % 360, 200, 220); }

class BrowserPresentation : public ::testing::Test {
protected:
    kw_test::TempFolder temp_;

    void SetUp() override {
        root = temp_.path();
        fs::create_directories(root + "/shoot");
        cache = std::make_unique<KWFolderCache>(root + "/fallback");
        marks = std::make_unique<KWSelectionMarks>(root + "/Marks.plist");
    }
    void TearDown() override {
        // The browser goes first because its thumbnail store was built on the cache. Widgets
        // waiting for deferred deletion are then flushed while the cache still exists.
        browser.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        cache.reset();
    }

    std::vector<std::string> make_photos(int count, QSize size) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            char name[32];
            // Zero padding makes name order equal number order, so 2 sorts before 10. The colour
            // checks need catalogue index and photo number to agree.
            std::snprintf(name, sizeof name, "IMG_%04d.png", i);
            const std::string path = root + "/shoot/" + name;
            QImage image(size, QImage::Format_RGB32);
            image.fill(colour_of(i));
            EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
            paths.push_back(path);
        }
        return KWCatalogAtPath(root + "/shoot");
    }

    void present(std::vector<std::string> paths) {
        browser = CountingBrowser::make(std::move(paths), defaults);
        // Both stores are attached before the browser is presented, so they are in place when it
        // starts to load.
        browser->setMarksStore(marks.get());
        browser->setThumbnailStore(std::make_shared<KWThumbnailStore>(*cache, 64 << 20));
        browser->setRetainForPhoto(true);
        window.show();
        browser->presentForWindow(&window, [this](std::ptrdiff_t index) { chosen.push_back(index); });
    }

    bool visible_thumbnails_ready() {
        KWThumbnailGrid* grid = browser->grid();
        const auto [first, last] = grid->visibleIndices();
        // The range is half open, and an empty one counts as not ready; otherwise a grid showing
        // no cells would end the wait at once.
        if (first == last) return false;
        for (std::size_t i = first; i < last; ++i)
            if (!browser->thumbnailForPath(browser->paths()[i])) return false;
        return true;
    }

    void press_key(int key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        // Sent straight to the grid, so the tests do not depend on which widget has the keyboard
        // focus.
        QCoreApplication::sendEvent(browser->grid(), &press);
    }

    std::string root;
    std::unique_ptr<KWFolderCache> cache;
    std::unique_ptr<KWSelectionMarks> marks;
    std::shared_ptr<kw::MemoryDefaults> defaults = std::make_shared<kw::MemoryDefaults>();
    KWTestHostWindow window{QSize(1000, 700)};
    std::shared_ptr<CountingBrowser> browser;
    std::vector<std::ptrdiff_t> chosen;
};

TEST_F(BrowserPresentation, showsTheFolderAsAGridOfThumbnails) {
    present(make_photos(24, QSize(320, 200)));
    ASSERT_EQ(window.contentView(), browser->contentView());
    ASSERT_TRUE(wait_for([&] { return visible_thumbnails_ready(); }));
    EXPECT_EQ(defaults->stringForKey("lastBrowseFolder"), root + "/shoot");

    const QImage shot = browser->grid()->grab().toImage();
    const QRectF cell = browser->grid()->cellRect(3);
    // Samples the middle of the cell, 90 pixels down, where the photo's flat colour should show.
    // The tolerance of 3 per channel allows for small changes on the way to the screen.
    const QColor drawn = shot.pixelColor(QPointF(cell.x() + cell.width() / 2, cell.y() + 90).toPoint());
    const QColor expected = colour_of(3);
    EXPECT_NEAR(drawn.red(), expected.red(), 3);
    EXPECT_NEAR(drawn.green(), expected.green(), 3);
    EXPECT_NEAR(drawn.blue(), expected.blue(), 3);
}

TEST_F(BrowserPresentation, returnOpensThePhotoAndResumingKeepsTheScrollPositionAndThumbnails) {
    present(make_photos(150, QSize(64, 48)));
    ASSERT_TRUE(wait_for([&] { return visible_thumbnails_ready(); }));
    QScrollBar* bar = browser->scroll()->verticalScrollBar();
    // A scroll bar clamps its value, so the range must go beyond 1200 for the position checked
    // after resuming to be the one set here.
    ASSERT_GT(bar->maximum(), 1200);
    bar->setValue(1200);
    ASSERT_TRUE(wait_for([&] { return visible_thumbnails_ready() && browser->pipeline().taskCount() == 0; }));
    // The background preparation goes on decoding the rest of the folder while suspended;
    // let it finish so that any decode counted below comes from resuming.
    ASSERT_TRUE(wait_for([&] {
        // For 150 photos the cursor has to reach 300, and the tasks already started must have
        // ended as well.
        return browser->pipeline().background().cursor() >= 2 * browser->paths().size() &&
               browser->pipeline().backgroundTaskCount() == 0;
    }));
    const std::size_t target = browser->grid()->visibleIndices().first + 2;
    browser->selectIndex(std::ptrdiff_t(target), KWModifiers{});

    press_key(Qt::Key_Return, QStringLiteral("\r"));
    ASSERT_EQ(chosen, std::vector<std::ptrdiff_t>{std::ptrdiff_t(target)});
    EXPECT_TRUE(browser->suspended());

    // The controller shows the photo view in the window meanwhile.
    QWidget photoView;
    window.setContentView(&photoView);
    // Both counters are read after suspending and before resuming, so any later difference comes
    // from the resume itself.
    const int decodes = *browser->decodes;
    const std::uint64_t reads = browser->folderGeneration();

    browser->presentForWindow(&window, [this](std::ptrdiff_t index) { chosen.push_back(index); });
    EXPECT_TRUE(browser->active());
    EXPECT_EQ(window.contentView(), browser->contentView());
    EXPECT_EQ(browser->scroll()->scrollOrigin(), QPoint(0, 1200));
    EXPECT_TRUE(visible_thumbnails_ready());
    // Lets work queued by the resume run before the counts are compared; a late decode would
    // otherwise go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(*browser->decodes, decodes);
    EXPECT_EQ(browser->folderGeneration(), reads);
    EXPECT_EQ(browser->pipeline().taskCount(), 0u);
    window.setContentView(browser->contentView());
}

TEST_F(BrowserPresentation, doubleClickOpensThePhotoUnderThePointer) {
    present(make_photos(6, QSize(64, 48)));
    const QPointF centre = browser->grid()->cellRect(4).center();
    QMouseEvent click(QEvent::MouseButtonDblClick, centre, browser->grid()->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(browser->grid(), &click);
    EXPECT_EQ(chosen, std::vector<std::ptrdiff_t>{4});
    EXPECT_EQ(browser->selectedIndex(), 4);
}

TEST_F(BrowserPresentation, resumingInAResizedWindowRevealsTheActivePhoto) {
    present(make_photos(150, QSize(32, 24)));
    browser->selectIndex(140, KWModifiers{});
    browser->chooseIndex(140);
    ASSERT_TRUE(browser->suspended());
    QWidget photoView;
    window.setContentView(&photoView);
    // Resizing while suspended can move photo 140 to another row, so resuming has to bring its
    // cell into view instead of relying on the old scroll offset.
    window.resize(700, 500);

    browser->presentForWindow(&window, [this](std::ptrdiff_t index) { chosen.push_back(index); });
    EXPECT_EQ(browser->contentView()->size(), QSize(700, 500));
    EXPECT_TRUE(browser->grid()->visibleRect().intersects(browser->grid()->cellRect(140)));
    // photoView is local to the test, so the window should be holding the browser's view before it
    // is destroyed.
    window.setContentView(browser->contentView());
}

TEST_F(BrowserPresentation, arrowKeysMoveTheActivePhotoByCellsAndRows) {
    present(make_photos(20, QSize(32, 24)));
    const std::ptrdiff_t columns = browser->grid()->columns();
    // With a single column, Right and Down would land on the same photo and the test could not
    // tell them apart.
    ASSERT_GT(columns, 1);
    press_key(Qt::Key_Right, QString());
    EXPECT_EQ(browser->selectedIndex(), 1);
    press_key(Qt::Key_Down, QString());
    EXPECT_EQ(browser->selectedIndex(), 1 + columns);
    // The first Up returns from 1 + columns to 1. The second has no row above it and stops at
    // photo 0 instead of going negative.
    press_key(Qt::Key_Up, QString());
    press_key(Qt::Key_Up, QString());
    EXPECT_EQ(browser->selectedIndex(), 0);
    EXPECT_EQ(browser->selection(), (KWIndexSet{0}));
}

}  // namespace
