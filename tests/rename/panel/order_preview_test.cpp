// The order preview on plans made by hand: the order shown per series, the selection kept
// across plans, companions selecting their family, the followed photo keeping its place
// while the order around it changes, the detail line and the cell lines.

#include "rename/panel/KWOrderPreview.h"
#include "rename/panel/KWRenamePanel.h"

#include <QCoreApplication>
#include <QLabel>
#include <QScrollBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

// Makes a capture without a file behind it. The camera's shown name differs from its key ("cam
// body" against "cam"), so a text that used the key would be noticed. A time of nullopt stands for
// a photo without a capture time.
KWCapture capture(const std::string& path, std::optional<double> time, const std::string& camera = "cam") {
    KWCapture made;
    made.path = path;
    made.camera = camera;
    made.cameraName = camera + " body";
    made.wallTime = time;
    return made;
}

std::string photo(int n) { return "/s/" + std::to_string(n) + ".jpg"; }

class OrderPreviewTest : public ::testing::Test {
protected:
    // The grid works out its columns from its real size, so the window is shown and its events are
    // processed before layout() runs. Without that the tests on columns and scrolling would
    // measure a grid with no proper size.
    void SetUp() override {
        window_.resize(900, 700);
        preview_ = std::make_unique<KWOrderPreview>(owner_, &window_);
        preview_->view()->setGeometry(0, 0, 900, 700);
        window_.show();
        QCoreApplication::processEvents();
        preview_->layout();
        owner_.clock.cameras = {"cam", "other"};
    }

    // Photos /s/N.jpg in the order given, named Photo_<position>; odd numbers are "other".
    static std::shared_ptr<KWRenamePlan> counterPlan(const std::vector<int>& order, bool provisional = false) {
        auto plan = std::make_shared<KWRenamePlan>();
        plan->provisional = provisional;
        // Positions start at 1 and follow the order passed in, so photo 3 in first place becomes
        // Photo_0001.jpg.
        int position = 1;
        for (int n : order) {
            // Photo n is taken n seconds after 10:00:00 on 1 January 1970, whatever its place in
            // the order. The expected lines below can be worked out from this.
            plan->ordered.push_back(capture(photo(n), 3600.0 * 10 + n, n % 2 ? "other" : "cam"));
            char name[32];
            std::snprintf(name, sizeof name, "/s/Photo_%04d.jpg", position++);
            plan->names[photo(n)] = name;
        }
        return plan;
    }

    static std::vector<int> range(int count) {
        std::vector<int> order;
        for (int i = 0; i < count; ++i) order.push_back(i);
        return order;
    }

    // Members are destroyed in reverse order, so the preview goes first, while the panel and the
    // window it was built on still exist.
    KWRenamePanel owner_{nullptr};
    QWidget window_;
    std::unique_ptr<KWOrderPreview> preview_;
};

TEST_F(OrderPreviewTest, InsertSeriesShowsNewNamesInFileManagerOrderAndSelectsTheFirstRenamed) {
    auto plan = std::make_shared<KWRenamePlan>();
    plan->ordered = {capture("/s/a.jpg", 1), capture("/s/b.jpg", 2), capture("/s/c.jpg", 3)};
    // The new names sort as c.jpg, New_9, New_10 with numbers compared by value, which is the
    // reverse of the plan's own order. That makes it plain which of the two orders is shown.
    plan->names = {{"/s/a.jpg", "/s/New_10.jpg"}, {"/s/b.jpg", "/s/New_9.jpg"}, {"/s/c.jpg", "/s/c.jpg"}};
    KWRenameSettings insert;
    insert.series = KWRenameSeries::insert;
    preview_->applyPlan(plan, insert);
    EXPECT_EQ(preview_->paths(), (std::vector<std::string>{"/s/c.jpg", "/s/b.jpg", "/s/a.jpg"}));
    EXPECT_EQ(preview_->selectedIndex(), 1);  // New_9, the first photo whose name changes
    // The "New" mark goes to photos that get another name, and only in the insert series; c.jpg
    // keeps its plain name.
    EXPECT_EQ(preview_->displayNameForPath("/s/b.jpg"), "New \u00b7 New_9.jpg");
    EXPECT_EQ(preview_->displayNameForPath("/s/c.jpg"), "c.jpg");

    // Any other series shows the plan's own order; the selected photo stays selected.
    preview_->applyPlan(plan, KWRenameSettings{});
    EXPECT_EQ(preview_->paths(), (std::vector<std::string>{"/s/a.jpg", "/s/b.jpg", "/s/c.jpg"}));
    // b.jpg is in the middle of both orders, so keeping the photo also keeps index 1.
    EXPECT_EQ(preview_->selectedIndex(), 1);
    EXPECT_EQ(preview_->displayNameForPath("/s/b.jpg"), "New_9.jpg");
}

TEST_F(OrderPreviewTest, TheSelectionFollowsItsPhotosIntoANewOrder) {
    preview_->applyPlan(counterPlan({0, 1, 2, 3}), KWRenameSettings{});
    preview_->selectIndex(1, KWModifiers{});
    // The command modifier adds photo 3 to the selection instead of replacing photo 1.
    KWModifiers command;
    command.command = true;
    preview_->selectIndex(3, command);
    preview_->applyPlan(counterPlan({3, 2, 1, 0}), KWRenameSettings{});
    // The selected paths are listed in the order now shown, not in the order of clicking: photo 3
    // leads the reversed grid.
    EXPECT_EQ(preview_->selectedFilePaths(), (std::vector<std::string>{photo(3), photo(1)}));
    // The active cell follows its photo as well. Photo 3 was clicked last and moved from index 3
    // to index 0.
    EXPECT_EQ(preview_->paths()[std::size_t(preview_->selectedIndex())], photo(3));

    // A plan without photos: an empty grid, the count 0 and the empty detail.
    preview_->applyPlan(std::make_shared<KWRenamePlan>(), KWRenameSettings{});
    EXPECT_TRUE(preview_->paths().empty());
    EXPECT_EQ(preview_->heading()->text().toStdString(), "Final order & new names \u00b7 0 photos");
    EXPECT_EQ(preview_->detail()->text(), "No photographs in this preview.");
}

TEST_F(OrderPreviewTest, ACompanionSelectsItsFamilysShownPhoto) {
    auto plan = counterPlan({0, 1, 2});
    // A family is stored under its shown photo and lists all its members, the shown photo
    // included. A raw file or sidecar is looked up here to find the cell that stands for it.
    plan->families = std::make_shared<const KWRenamePlan::Families>(
        KWRenamePlan::Families{{photo(1), {photo(1), "/s/1.CR3", "/s/1.xmp"}}});
    preview_->applyPlan(plan, KWRenameSettings{});
    preview_->selectPath("/s/1.CR3");
    EXPECT_EQ(preview_->selectedIndex(), 1);
    EXPECT_EQ(preview_->representativePath("/s/1.xmp"), photo(1));
    preview_->selectPath("/s/unknown.jpg");  // not shown: nothing changes
    EXPECT_EQ(preview_->selectedIndex(), 1);
}

TEST_F(OrderPreviewTest, DetailAndCellLinesNameCameraTimeAndNames) {
    auto plan = counterPlan({0, 1});
    // The third photo has no time, and below it is given its own name as the new one, to cover the
    // texts for both cases.
    plan->ordered.push_back(capture(photo(7), std::nullopt, "unknown"));
    plan->names[photo(7)] = photo(7);
    KWRenameSettings settings;
    // 90 minutes east: 10:00:00 UTC for photo 0 is shown as 11:30:00.
    settings.displayZone = 90;
    preview_->applyPlan(plan, settings);
    EXPECT_EQ(preview_->detail()->text().toStdString(),
              "1 / 3 \u00b7 cam body \u00b7 1970-01-01 11:30:00.000 UTC+01:30\n0.jpg \u2192 Photo_0001.jpg");
    EXPECT_EQ(preview_->cellLine(photo(0)), "1 \u00b7 11:30:00");
    EXPECT_EQ(preview_->cellLine(photo(1)), "2 \u00b7 11:30:01");
    EXPECT_EQ(preview_->cellLine(photo(7)), "? \u00b7 No EXIF time");
    // The detail line still counts this photo as 3 of 3, though its cell shows a question mark
    // instead of a position.
    preview_->selectIndex(2, KWModifiers{});
    EXPECT_EQ(preview_->detail()->text().toStdString(),
              "3 / 3 \u00b7 unknown body \u00b7 No capture time UTC+01:30\n7.jpg \u2192 7.jpg");
}

TEST_F(OrderPreviewTest, AFollowedPhotoKeepsItsColumnAndHeightWhileTheOrderChanges) {
    preview_->applyPlan(counterPlan(range(60)), KWRenameSettings{});
    KWOrderGrid* grid = static_cast<KWOrderGrid*>(preview_->grid());
    const std::ptrdiff_t columns = std::max<std::ptrdiff_t>(grid->columns(), 1);
    // With a single column every photo would be in column 0, and the check on the column would
    // hold by itself.
    ASSERT_GT(columns, 1);
    preview_->scroll()->verticalScrollBar()->setValue(400);
    preview_->selectPath(photo(20));
    // Set a second time because selecting a photo may scroll the grid to it, and both measurements
    // need the same known start.
    preview_->scroll()->verticalScrollBar()->setValue(400);
    // Gives the photo's column, counting the empty leading cells, and its distance from the top of
    // the visible part. Comparing these rather than the index shows whether the photo stays in
    // place on the screen.
    const auto place = [&](const std::string& path) {
        const auto found = std::find(preview_->paths().begin(), preview_->paths().end(), path);
        const auto index = std::size_t(found - preview_->paths().begin());
        const QRectF cell = grid->cellRect(index);
        return std::make_pair((index + grid->leadingCells()) % std::size_t(columns),
                              cell.center().y() - grid->visibleRect().top());
    };
    preview_->followPath(photo(20));
    ASSERT_EQ(preview_->followedPath(), photo(20));
    const auto before = place(photo(20));

    // During a drag photo 20 moves 7 places forward in the order.
    owner_.lanes.axisFrozen = true;
    // Photo 20 is taken out and put back at index 13. With 4 columns, for example, it would slip
    // from column 0 to column 1; 3 leading cells bring it back, as 13 + 3 = 16 is column 0 again.
    std::vector<int> moved = range(60);
    moved.erase(moved.begin() + 20);
    moved.insert(moved.begin() + 13, 20);
    // A provisional plan applied while the axis is frozen is what the preview receives during a
    // drag, and only then should it hold the followed photo in place.
    preview_->applyPlan(counterPlan(moved, true), KWRenameSettings{});
    const auto during = place(photo(20));
    EXPECT_EQ(during.first, before.first);
    // A tolerance of one point, since the scroll bar takes whole numbers only.
    EXPECT_NEAR(during.second, before.second, 1.0);
    EXPECT_EQ(preview_->heading()->text().toStdString(), "Final order & new names \u00b7 60 photos \u00b7 Live preview");

    // The final plan after the drag ends the following.
    owner_.lanes.axisFrozen = false;
    preview_->applyPlan(counterPlan(moved), KWRenameSettings{});
    EXPECT_FALSE(preview_->followedPath());
}

TEST_F(OrderPreviewTest, KeysSelectButNeverOpenOrActOnFiles) {
    preview_->applyPlan(counterPlan({0, 1, 2}), KWRenameSettings{});
    KWKeyEvent right;
    right.keyCode = 124;
    // Both character fields are filled as well as the key code, so the test does not depend on
    // which of them the handler reads.
    right.characters = right.charactersIgnoringModifiers = "\xef\x9c\x83";  // U+F703
    EXPECT_TRUE(preview_->handleGridKey(right));
    // A new plan selects its first photo, so one step to the right arrives at index 1.
    EXPECT_EQ(preview_->selectedIndex(), 1);
    KWKeyEvent enter;
    enter.keyCode = 36;
    enter.characters = enter.charactersIgnoringModifiers = "\r";
    // The key is reported as handled although nothing moves; the selection has to stay where the
    // arrow left it.
    EXPECT_TRUE(preview_->handleGridKey(enter));
    EXPECT_EQ(preview_->selectedIndex(), 1);
    KWKeyEvent remove;
    remove.keyCode = 51;
    remove.characters = remove.charactersIgnoringModifiers = "\x7f";
    EXPECT_TRUE(preview_->handleGridKey(remove));  // swallowed: deletion is not the preview's
    // All three photos are still listed, so the handled key had no effect on the order.
    EXPECT_EQ(preview_->paths().size(), 3u);
    for (KWEditCommand command : {KWEditCommand::copy, KWEditCommand::cut, KWEditCommand::paste})
        EXPECT_FALSE(preview_->canPerformFileAction(command));
}

}  // namespace
