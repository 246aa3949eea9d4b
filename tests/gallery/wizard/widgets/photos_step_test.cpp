// The Photos step's page offscreen on a real draft: filtering from the filter card, the
// empty-filter texts, selecting, the cover, the photo menu, Delete, files dropped on the grid,
// and what the cells and the tray draw.

#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryPhotoGrid.h"
#include "gallery/wizard/widgets/KWGalleryPhotoThumbnails.h"
#include "gallery/wizard/widgets/KWGalleryPhotosStep.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "tests/support/temp_folder.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

// Gives the wizard its photo marks from a plain map; the remaining calls answer that there is no
// browser, no content and nothing to share.
class MarksHost final : public KWGalleryWizardHost {
public:
    QWidget* photoContentOf(QWidget*) const override { return nullptr; }
    // A path without an entry gets default marks, neither picked nor rated.
    KWGalleryPhotoMarks marksForPath(const std::string& path) const override {
        auto it = marks.find(path);
        return it == marks.end() ? KWGalleryPhotoMarks{} : it->second;
    }
    std::optional<KWGalleryBrowserFacts> activeBrowser() const override { return std::nullopt; }
    void selectInBrowser(const std::set<std::size_t>&, std::ptrdiff_t, std::ptrdiff_t) override {}
    std::vector<std::string> sharingPaths() const override { return {}; }
    std::map<std::string, KWGalleryPhotoMarks> marks;
};

// Opens six photos with known marks in the shared panel for each test. The panel is given a bare
// pointer to the fixture's host, so TearDown() has to take it back before the fixture is
// destroyed.
class GalleryPhotosStep : public ::testing::Test {
protected:
    kw_test::TempFolder temp_;
    MarksHost host_;
    std::vector<std::string> photos_;

    void SetUp() override {
        // The host must be in place before the gallery is created, because the filter counts come
        // from its marks.
        KWGalleryPanel::setHost(&host_);
        // p0 picked with 3 stars, p1 plain, p2 picked, p3 with 5 stars, p4 and p5 plain.
        const KWGalleryPhotoMarks marks[] = {{true, 3}, {}, {true, 0}, {false, 5}, {}, {}};
        for (int i = 0; i < 6; ++i) {
            photos_.push_back(temp_ / ("p" + std::to_string(i) + ".jpg"));
            QImage image(320, 240, QImage::Format_RGB32);
            // Hues 50 degrees apart make the photos easy to tell apart in the saved picture; p0 is
            // red.
            image.fill(QColor::fromHsv(i * 50, 200, 220));
            ASSERT_TRUE(image.save(QString::fromStdString(photos_.back()), "JPEG"));
            host_.marks[photos_.back()] = marks[i];
        }
        panel().createWithPaths(photos_);
    }
    void TearDown() override {
        panel().window()->close();
        // The panel lives on after the test, so its draft is emptied to keep these photos out of
        // the next one.
        panel().state().draft = KWGalleryDraft();
        KWGalleryPanel::setHost(nullptr);
    }
    static KWGalleryPanel& panel() { return KWGalleryPanel::shared(); }
    static KWGalleryPhotosStep& step() { return *panel().photosStep(); }
    static KWGalleryPhotoGrid& grid() { return *step().grid(); }
    // File names without extension in the draft's order, so one comparison checks both which
    // photos are in the gallery and how they are arranged.
    std::vector<std::string> gallery() const {
        std::vector<std::string> names;
        for (const auto& asset : panel().state().draft.assets())
            names.push_back(std::filesystem::path(asset.value("source", "")).stem().string());
        return names;
    }
    /// Drops `data` on the cell at `index` the way a drag does: entering first, which makes
    /// the grid the drop's target.
    static bool drop(const QMimeData& data, std::size_t index) {
        const QPoint at = grid().cellRect(index).center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid().viewport(), &enter);
        // Like a real drag, a refused entry ends here and no drop is sent.
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid().viewport(), &drop);
        return drop.isAccepted();
    }
    // Cell rectangles are in the viewport's coordinates, so the click goes to the viewport and not
    // to the grid itself.
    static void click(std::size_t index, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(grid().viewport(), Qt::LeftButton, modifiers, grid().cellRect(index).center());
    }
};

TEST_F(GalleryPhotosStep, theFilterCardFiltersAndOffersTheWayBack) {
    ASSERT_EQ(gallery().size(), 6u);
    // p0 and p2 are picked, p0 and p3 have stars; a photo with both marks counts in both numbers.
    EXPECT_EQ(step().filterSummary()->text(), QString::fromUtf8("All 6 \u00b7 2 picked \u00b7 2 rated"));
    EXPECT_EQ(step().pickButton()->text(), QString::fromUtf8("\u2713 Picked (2)"));
    EXPECT_EQ(step().countText()->text(), QString::fromUtf8("6 photos \u00b7 0.0 MB"));
    EXPECT_FALSE(step().resetButton()->isEnabled());

    step().pickButton()->click();
    EXPECT_EQ(gallery(), (std::vector<std::string>{"p0", "p2"}));
    EXPECT_EQ(step().filterSummary()->text(), QStringLiteral("Showing 2 of 6 for this gallery"));
    EXPECT_TRUE(step().resetButton()->isEnabled());
    // The two filters add up: p3 has five stars but is not picked, while the picked p0 and p2 have
    // three and none.
    step().changeStarsFilter(6);  // 5★ and picked: nothing
    EXPECT_TRUE(gallery().empty());
    EXPECT_EQ(step().starControl()->selectedSegment(), 6);
    EXPECT_FALSE(grid().isVisibleTo(panel().window()));
    EXPECT_TRUE(step().emptyFilterText()->isVisibleTo(panel().window()));
    EXPECT_TRUE(step().showAllButton()->isVisibleTo(panel().window()));
    // An empty gallery has no cover; once the photos are back, the first one takes that place
    // again.
    EXPECT_EQ(panel().state().draft.coverID(), "");

    // One click clears both filters, as the full gallery and the star control back at 0 show.
    step().showAllButton()->click();
    EXPECT_EQ(gallery().size(), 6u);
    EXPECT_TRUE(grid().isVisibleTo(panel().window()));
    EXPECT_FALSE(step().emptyFilterText()->isVisibleTo(panel().window()));
    EXPECT_EQ(step().starControl()->selectedSegment(), 0);
    EXPECT_EQ(panel().state().draft.coverID(), panel().state().draft.assets()[0].value("id", ""));
}

TEST_F(GalleryPhotosStep, selectingSettingTheCoverAndRemovingWithDelete) {
    // The window is shown so that the grid is laid out and the clicks land on real cells.
    panel().showWindow();
    click(2);
    EXPECT_EQ(step().selectionText()->text(), QStringLiteral("1 selected"));
    ASSERT_TRUE(step().coverButton()->isEnabled());
    step().coverButton()->click();
    EXPECT_EQ(panel().state().draft.coverID(), panel().state().draft.assets()[2].value("id", ""));
    EXPECT_EQ(step().tray()->coverName(), QStringLiteral("p2.jpg"));
    EXPECT_FALSE(step().coverButton()->isEnabled()) << "the selected photo is the cover now";

    QTest::mouseDClick(grid().viewport(), Qt::LeftButton, Qt::NoModifier, grid().cellRect(4).center());
    EXPECT_EQ(panel().state().draft.coverID(), panel().state().draft.assets()[4].value("id", "")) << "double-click";

    click(0);
    click(1, Qt::ControlModifier);
    click(3, Qt::ControlModifier);
    // A second Ctrl click on the same cell takes it out again, leaving 0 and 1.
    click(3, Qt::ControlModifier);
    EXPECT_EQ(grid().selection(), (std::set<std::size_t>{0, 1}));
    EXPECT_EQ(step().removeButton()->text(), QStringLiteral("Remove 2"));
    // A plain click replaces the selection and sets the anchor, from which the Shift click on 3
    // selects 1 to 3.
    click(1);
    click(3, Qt::ShiftModifier);
    EXPECT_EQ(grid().selection(), (std::set<std::size_t>{1, 2, 3})) << "shift extends from the anchor";
    // onDeleteKey() returns the window's handler and the second pair of parentheses runs it; true
    // means the key was used.
    ASSERT_TRUE(panel().window()->onDeleteKey()());
    EXPECT_EQ(gallery(), (std::vector<std::string>{"p0", "p4", "p5"}));
    EXPECT_EQ(panel().statusLabel()->text(),
              QStringLiteral("Removed 3 from this gallery. Files on your computer are kept."));
    EXPECT_TRUE(grid().selection().empty());
    EXPECT_EQ(step().selectionText()->text(), QString::fromUtf8("Click to select \u00b7 Ctrl/\u21e7 for several"));
    // Removing takes photos out of the draft only, so the six files must still be on disk.
    for (const std::string& photo : photos_) EXPECT_TRUE(std::filesystem::exists(photo));
}

TEST_F(GalleryPhotosStep, thePhotoMenuMovesAndRemoves) {
    panel().showWindow();
    const QPoint at = grid().cellRect(0).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid().viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid().viewport(), &event);
    QMenu* menu = nullptr;
    // The menu may open after the event has returned. The assignment inside the condition is
    // intended: it stores the popup and ends the wait once there is one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 5000));
    QStringList titles;
    for (QAction* action : menu->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Set as Cover", "Move Earlier", "Move Later", "Remove from Gallery"}));
    menu->actions()[1]->trigger();  // Move Earlier on the first photo: nothing
    menu->close();
    EXPECT_EQ(gallery(), (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4", "p5"}));
    // p0 changes places with p1, so the photo is now at index 1.
    step().performPhotoAction("later", 0);
    EXPECT_EQ(gallery(), (std::vector<std::string>{"p1", "p0", "p2", "p3", "p4", "p5"}));
    EXPECT_EQ(grid().selection(), (std::set<std::size_t>{1})) << "the selection follows the moved photo";
    // Index 5 is gone after this, so the selection moves to the new last index, 4.
    step().performPhotoAction("remove", 5);
    EXPECT_EQ(grid().selection(), (std::set<std::size_t>{4})) << "after the last photo the new last one";
}

TEST_F(GalleryPhotosStep, filesDroppedOnTheGridAreAddedOnce) {
    const std::string folder = temp_ / "more";
    // The subfolder holds a photo of its own to show that a dropped folder is not searched any
    // deeper.
    std::filesystem::create_directories(folder + "/inner");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(QString::fromStdString(folder + "/new.jpg"), "JPEG"));
    ASSERT_TRUE(image.save(QString::fromStdString(folder + "/inner/deep.jpg"), "JPEG"));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder)),
                  QUrl::fromLocalFile(QString::fromStdString(photos_[0]))});
    // Dropping on cell 1 does not decide the position: the new photo goes to the end.
    EXPECT_TRUE(drop(data, 1));
    EXPECT_EQ(gallery(), (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4", "p5", "new"}))
        << "the folder's own photo comes last; its subfolder and the photo already in are left out";

    QMimeData text;
    text.setText(QStringLiteral("hello"));
    // Plain text is already refused on entering, so the gallery stays at seven.
    EXPECT_FALSE(drop(text, 1));
    EXPECT_EQ(gallery().size(), 7u);
}

TEST_F(GalleryPhotosStep, cellsDrawTheirBadgesAndTheTrayTheCover) {
    panel().showWindow();
    // Selecting p1 leaves p0 unselected with its badges and gives the border check one selected
    // cell to compare with p2.
    click(1);
    // Every visible cell asks for its thumbnail; the tray takes the cover's from the cache.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QApplication::processEvents();
        return !step().tray()->coverImage().isNull();
    }, 10000));
    const QImage drawn = grid().viewport()->grab().toImage();
    const QRect first = grid().cellRect(0);
    // The cover badge is accent blue; p0 is picked with three stars (green check, gold stars).
    const QColor badge = drawn.pixelColor(first.topLeft() + QPoint(14, 19));
    EXPECT_LT(badge.red(), 40);
    EXPECT_GT(badge.blue(), 150);
    // The marks are text-sized shapes whose exact pixels can vary, so the strip below the picture
    // is searched for at least one green and one gold pixel. The red of p0 cannot pass for gold,
    // because its green part is far below 160.
    bool green = false, gold = false;
    for (int x = first.x() + 10; x < first.x() + 112; ++x)
        for (int y = first.y() + 77; y < first.y() + 94; ++y) {
            const QColor c = drawn.pixelColor(x, y);
            green |= c.green() > 150 && c.red() < 120 && c.blue() < 140;
            gold |= c.red() > 200 && c.green() > 160 && c.blue() < 60;
        }
    EXPECT_TRUE(green);
    EXPECT_TRUE(gold);
    // The selected cell has the accent border; the unselected one a faint one.
    const QColor selected = drawn.pixelColor(grid().cellRect(1).topLeft() + QPoint(61, 0));
    EXPECT_GT(selected.blue(), 150);
    const QColor plain = drawn.pixelColor(grid().cellRect(2).topLeft() + QPoint(61, 0));
    EXPECT_LT(plain.blue(), 90);
    // The thumbnail fills the well.
    const QColor photo = drawn.pixelColor(first.topLeft() + QPoint(61, 50));
    // p0's red adds up to about 220 + 47 + 47 = 314, well above what a dark empty well would give.
    EXPECT_GT(photo.red() + photo.green() + photo.blue(), 200);
    // Asking for several cells' thumbnails at once must not exceed the limit on parallel decodes.
    EXPECT_LE(panel().thumbnails().peakDecoding(), KWGalleryPhotoThumbnails::maxDecoding);
    drawn.save(QStringLiteral(KW_SCREENSHOT_DIR "/gallery-photos-grid.png"));
}

}  // namespace
