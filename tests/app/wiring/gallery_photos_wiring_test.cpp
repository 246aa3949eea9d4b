// The Photos step end to end in the real window: twelve photos chosen in the browser's grid
// go to "Share with Client", the step shows their picks and stars, a star filter, a new cover
// and two removals are stored, and closing and opening the draft again keeps them; photos
// dragged from the grid onto the step join the gallery.

#include "tests/app/wiring/browser_wiring_fixture.h"

#include "app/KWMenuBar.h"
#include "app/KWPhotoMenu.h"
#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryPhotoGrid.h"
#include "gallery/wizard/widgets/KWGalleryPhotosStep.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "marks/KWSelectionMarks.h"
#include "platform/foundation/defaults.h"
#include "ui/KWControls.h"
#include "viewer/widgets/KWOriginalDrag.h"

#include <QLabel>
#include <QMimeData>
#include <QPushButton>

namespace wiring {
namespace {

// Takes photos from the browser's grid through the panel's Photos step into a stored draft, by the
// share button, by drag and drop and by the photo menu. Each test makes small JPEGs whose position
// in the returned list equals their index in the grid, so expected contents can be written as
// entries of that list. The draft's assets are checked in memory through their source paths and,
// where storing matters, again from a draft opened from disk. The panel is shared by the process,
// and closing its window leaves the last draft in it.
class GalleryPhotosWiringTest : public BrowserWiringTest {
protected:
    // Four-digit padding makes name order equal creation order, so photos[i] is grid index i when
    // the grid sorts by name; the tests rely on this match.
    std::vector<std::string> makeJpegs(const std::string& name, int count) {
        const std::string folder = root_ + "/" + name;
        fs::create_directories(folder);
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            char file[32];
            std::snprintf(file, sizeof file, "DSC_%04d.jpg", i);
            paths.push_back(folder + "/" + file);
            QImage image(QSize(96, 64), QImage::Format_RGB32);
            // The hue moves by 29 degrees per file and wraps at 360: file 1 gets 29, and file 13
            // gets 377 - 360 = 17. No two of the fourteen look alike.
            image.fill(QColor::fromHsv((i * 29) % 360, 200, 220));
            // A fatal assertion cannot be used in a function that returns a value, so a failed
            // save is recorded and the loop goes on.
            EXPECT_TRUE(image.save(QString::fromStdString(paths.back()), "JPEG"));
        }
        return paths;
    }
    // Being void, this may use fatal assertions, but they leave only the helper. The click has to
    // open the window synchronously, as it is checked without waiting.
    void openWith(const KWIndexSet& selection) {
        browser().selectIndices(selection);
        QPushButton* button = shareWithClientButton();
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        button->click();
        ASSERT_NE(KWGalleryPanel::activeWindow(), nullptr);
    }
    // The panel, step and grid are looked up on every call, so the tests hold no pointers across
    // closing and reopening. The step and its grid must exist by then.
    static KWGalleryPanel& panel() { return KWGalleryPanel::shared(); }
    static KWGalleryPhotosStep& step() { return *panel().photosStep(); }
    static KWGalleryPhotoGrid& grid() { return *step().grid(); }
    // Keeps the order of the assets. One without a source gives an empty string instead of being
    // dropped, so the lengths still match and the comparison shows the gap.
    static std::vector<std::string> sources(const nlohmann::json& assets) {
        std::vector<std::string> out;
        for (const auto& asset : assets) out.push_back(asset.value("source", std::string()));
        return out;
    }
    // The event goes to the viewport, whose coordinates cellRect() uses. The index counts the
    // cells now shown, so under a filter it is not the photo's index in the folder.
    static void clickCell(std::size_t index, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(grid().viewport(), Qt::LeftButton, modifiers, grid().cellRect(index).center());
    }
};

TEST_F(GalleryPhotosWiringTest, twelvePhotosFilteredCoveredTrimmedAndKeptAcrossReopening) {
    const auto photos = makeJpegs("wedding", 14);
    // Picks on 0, 2 and 4; three stars on 1-3, five on 4.
    ASSERT_TRUE(KWSelectionMarks::shared().setValue(true, "picked", {photos[0], photos[2], photos[4]}));
    ASSERT_TRUE(KWSelectionMarks::shared().setValue(3, "rating", {photos[1], photos[2], photos[3]}));
    ASSERT_TRUE(KWSelectionMarks::shared().setValue(5, "rating", {photos[4]}));
    // The marks are set before the window opens, so the gallery finds them already in the store.
    launch(root_ + "/wedding", false, [](KWController& c) { c.connectGallery(); });
    ASSERT_TRUE(waitForGrid(14));
    controller_->window()->show();

    // Twelve of the fourteen photos are chosen; 12 and 13 are left over for the second gallery
    // further down.
    KWIndexSet twelve;
    for (std::size_t i = 0; i < 12; ++i) twelve.insert(i);
    openWith(twelve);
    const std::vector<std::string> chosen(photos.begin(), photos.begin() + 12);
    ASSERT_EQ(sources(panel().state().draft.assets()), chosen);
    EXPECT_EQ(panel().state().step, KWGalleryStepPhotos);
    EXPECT_EQ(panel().state().draft.title(), "wedding");
    // The marks come from the browser's marks store.
    EXPECT_EQ(step().filterSummary()->text(), QString::fromUtf8("All 12 \u00b7 3 picked \u00b7 4 rated"));
    EXPECT_EQ(step().pickButton()->text(), QString::fromUtf8("\u2713 Picked (3)"));
    EXPECT_EQ(step().countText()->text().left(10), QStringLiteral("12 photos "));

    // 3★+ from the star control: photos 1-4.
    KWSegmentedControl* stars = step().starControl();
    // Treats the control as seven equal segments and clicks the middle of the fifth: 4/7 of the
    // width plus half a segment. At a width of 280 that is 160 + 20 = 180, inside 160 to 200.
    QTest::mouseClick(stars, Qt::LeftButton, Qt::NoModifier, QPoint(stars->width() * 4 / 7 + stars->width() / 14, 13));
    ASSERT_EQ(panel().state().filterStars, 3);
    // Photos 1 to 3 have three stars and photo 4 has five. Photo 0 is picked but unrated, so it
    // drops out: a pick does not count as stars.
    EXPECT_EQ(sources(panel().state().draft.assets()),
              (std::vector<std::string>{photos[1], photos[2], photos[3], photos[4]}));
    EXPECT_EQ(step().filterSummary()->text(), QStringLiteral("Showing 4 of 12 for this gallery"));
    EXPECT_EQ(step().countText()->text().left(17), QStringLiteral("4 of 12 photos \u00b7 "));

    // Photo 3 becomes the cover, and stays it once the filter is reset.
    clickCell(2);
    // With the filter on, cell 2 is the third of photos 1 to 4, which is photos[3]; hence
    // DSC_0003.jpg below.
    ASSERT_TRUE(step().coverButton()->isEnabled());
    step().coverButton()->click();
    // The id is remembered, not the position: the same photo stands at index 2 now and at index 3
    // once all twelve are back.
    const std::string cover = panel().state().draft.assets()[2].value("id", std::string());
    EXPECT_EQ(panel().state().draft.coverID(), cover);
    EXPECT_EQ(step().tray()->coverName(), QStringLiteral("DSC_0003.jpg"));
    step().resetButton()->click();
    // The eight photos hidden by the filter return, so filtering had set them aside without
    // removing them.
    ASSERT_EQ(panel().state().draft.assets().size(), 12u);
    EXPECT_EQ(panel().state().draft.coverID(), cover);

    // Two removed: the first photo and the sixth.
    clickCell(0);
    // Control adds to the selection; a plain click would replace it and leave one photo to remove.
    clickCell(5, Qt::ControlModifier);
    EXPECT_EQ(step().removeButton()->text(), QStringLiteral("Remove 2"));
    step().removeButton()->click();
    EXPECT_EQ(panel().statusLabel()->text(), QStringLiteral("Removed 2 from this gallery. Files on your computer are kept."));
    std::vector<std::string> kept = chosen;
    // The higher index is erased first. Erasing index 0 first would move the sixth photo to index
    // 4, and the wrong one would go.
    kept.erase(kept.begin() + 5);
    kept.erase(kept.begin());
    ASSERT_EQ(sources(panel().state().draft.assets()), kept);
    EXPECT_TRUE(fs::exists(photos[0]) && fs::exists(photos[5])) << "files stay on disk";

    // Closing stores the gallery; its draft on disk holds every change.
    const std::string folder = panel().state().draft.directory();
    // The path is kept because the panel turns to another draft before this one is opened again.
    ASSERT_FALSE(folder.empty());
    panel().window()->close();
    EXPECT_EQ(KWGalleryPanel::activeWindow(), nullptr);
    // Read from disk apart from the panel, so it proves that the removals and the cover were
    // stored.
    const auto saved = KWGalleryDraft::openDirectory(folder);
    ASSERT_TRUE(saved);
    EXPECT_EQ(sources(saved.value().assets()), kept);
    EXPECT_EQ(saved.value().coverID(), cover);

    // Another gallery in between, then the first one opened again.
    openWith({12, 13});
    EXPECT_EQ(sources(panel().state().draft.assets()), (std::vector<std::string>{photos[12], photos[13]}));
    // The enabled state of the entries is brought up to date before it is read. The draft is then
    // opened by its path and not through this entry.
    controller_->menuBar()->validate();
    QAction* open = controller_->menuBar()->actionFor(KWMenuAction::openGalleryDraft);
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->isEnabled());
    ASSERT_TRUE(panel().openDraftDirectory(folder));
    EXPECT_EQ(sources(panel().state().draft.assets()), kept);
    EXPECT_EQ(panel().state().draft.coverID(), cover);
    // 12 - 2 = 10 photos. Photo 0 was picked and photo 5 had no mark, so the picks fall from 3 to
    // 2 and the ratings stay at 4.
    EXPECT_EQ(step().filterSummary()->text(), QString::fromUtf8("All 10 \u00b7 2 picked \u00b7 4 rated"));
    EXPECT_EQ(step().tray()->coverName(), QStringLiteral("DSC_0003.jpg"));
    panel().window()->close();
}

TEST_F(GalleryPhotosWiringTest, photosDraggedFromTheGridOntoTheStepAreAdded) {
    const auto photos = makeJpegs("portraits", 5);
    launch(root_ + "/portraits", false, [](KWController& c) { c.connectGallery(); });
    ASSERT_TRUE(waitForGrid(5));
    controller_->window()->show();
    openWith({0, 1});
    ASSERT_EQ(panel().state().draft.assets().size(), 2u);

    // What the browser's grid carries when photos are dragged out of it.
    const std::vector<std::string> dragged = {photos[1], photos[3], photos[4]};
    // Both events below only point at this data, so it has to outlive them; the test keeps the
    // ownership.
    std::unique_ptr<QMimeData> data(KWOriginalFilesMimeData(KWFileURLs(dragged), dragged));
    const QPoint at = grid().cellRect(1).center();
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid().viewport(), &enter);
    // A real drag delivers no drop to a widget that refused it on entry. Sent by hand the drop
    // would arrive anyway, so acceptance is required first.
    ASSERT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid().viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(sources(panel().state().draft.assets()),
              (std::vector<std::string>{photos[0], photos[1], photos[3], photos[4]}))
        << "new photos come last; one already in is not added twice";
    // Read while the window is still open, so the drop itself must have stored the draft, not the
    // closing.
    const auto saved = KWGalleryDraft::openDirectory(panel().state().draft.directory());
    ASSERT_TRUE(saved) << "the addition was stored";
    EXPECT_EQ(saved.value().assets().size(), 4u);
    panel().window()->close();
}

// The photo menu's gallery commands: "Share Selected Photos…" makes a gallery of exactly the
// chosen photos, "Create Gallery from Folder…" one of the folder's photos.
TEST_F(GalleryPhotosWiringTest, thePhotoMenusGalleryCommandsMakeGalleries) {
    const auto photos = makeJpegs("portraits", 4);
    launch(root_ + "/portraits", false, [](KWController& c) { c.connectGallery(); });
    ASSERT_TRUE(waitForGrid(4));
    controller_->window()->show();
    // Matches the exact text, ellipsis included, among the menu's own entries without going into
    // submenus, and gives null when there is none.
    const auto titled = [](QMenu* menu, const char* title) -> QAction* {
        for (QAction* action : menu->actions())
            if (action->text() == QString::fromUtf8(title)) return action;
        return nullptr;
    };
    std::unique_ptr<QMenu> menu(controller_->photoActionMenu(
        KWPhotoMenuKind::gallery, {photos[1], root_ + "/portraits", {photos[1], photos[3]}}));
    ASSERT_NE(menu, nullptr);
    QAction* share = titled(menu.get(), "Share Selected Photos\u2026");
    ASSERT_NE(share, nullptr);
    ASSERT_TRUE(share->isEnabled());
    share->trigger();
    ASSERT_NE(KWGalleryPanel::activeWindow(), nullptr);
    // The menu was given one photo, its folder and a list of two; the gallery follows the list.
    EXPECT_EQ(sources(panel().state().draft.assets()), (std::vector<std::string>{photos[1], photos[3]}));
    panel().window()->close();

    // This time the list is empty, and the folder command takes all four photos of the folder.
    std::unique_ptr<QMenu> again(controller_->photoActionMenu(KWPhotoMenuKind::gallery, {photos[0], root_ + "/portraits", {}}));
    QAction* folder = titled(again.get(), "Create Gallery from Folder\u2026");
    ASSERT_NE(folder, nullptr);
    ASSERT_TRUE(folder->isEnabled());
    folder->trigger();
    ASSERT_NE(KWGalleryPanel::activeWindow(), nullptr);
    EXPECT_EQ(sources(panel().state().draft.assets()), photos);
    panel().window()->close();

    // "Update Session…" makes an add-only draft of the photos and remembers the session under
    // their folder; a missing photo is refused with a notice.
    std::unique_ptr<QMenu> update(controller_->photoActionMenu(
        KWPhotoMenuKind::gallery, {photos[2], root_ + "/portraits", {photos[2], photos[3]}}));
    QAction* session = titled(update.get(), "Update Session\u2026");
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(session->isEnabled());
    // The panel still holds the folder gallery's draft after its window closed, so a new
    // identifier shows that a separate draft was made.
    const std::string before = panel().state().draft.identifier();
    session->trigger();
    EXPECT_NE(panel().state().draft.identifier(), before);
    EXPECT_EQ(panel().state().sessionUpdateDraft, panel().state().draft.identifier());
    EXPECT_EQ(sources(panel().state().draft.assets()), (std::vector<std::string>{photos[2], photos[3]}));
    // Two plain strings in braces make a JSON array, so the stored value is the list of paths in
    // their given order.
    EXPECT_EQ(kw::Defaults::standard()->objectForKey("VSUpdate:" + root_ + "/portraits"),
              nlohmann::json({photos[2], photos[3]}));
    panel().window()->close();
    const std::string kept = panel().state().draft.identifier();
    // One of the two photos exists, yet the request is refused as a whole: the panel keeps the
    // draft it had.
    controller_->reviewSessionUpdate({photos[0], root_ + "/portraits/missing.jpg"});
    EXPECT_EQ(panel().state().draft.identifier(), kept);
}

}  // namespace
}  // namespace wiring
