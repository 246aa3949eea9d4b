// The batch queue through the real controller, browser and export sheet: batch mode from
// the header, photos added from the grid and by a drop on the strip, removed with Delete,
// the strip panned by a drag, the queue exported from the bar, batch mode finished, the
// error list of a partly failed export, and the header's batch menu.

#include "tests/app/wiring/browser_wiring_fixture.h"

#include "export/widgets/KWResizePanel.h"
#include "browser/KWBrowserHeadingLabels.h"
#include "browser/batch/KWBatchActions.h"
#include "browser/batch/KWBatchTray.h"
#include "cache/KWCachePlist.h"
#include "export/KWBatchJob.h"
#include "fileops/KWRenameStore.h"
#include "fileops/widgets/KWDeletionController.h"
#include "platform/kit/KWSheets.h"
#include "viewer/widgets/KWOriginalDrag.h"

#include <QClipboard>
#include <QComboBox>
#include <QMenu>
#include <QTimer>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <fstream>
#include <functional>

namespace wiring {
namespace {

// The helpers look up the live objects through the controller on every call, so they are valid
// only after a launch. Tests act on the widgets as a user would and then compare the queue's
// paths, the status text and the visible buttons.
class BatchWiringTest : public BrowserWiringTest {
protected:
    // Both this and tray() dereference without a check, which is why openFolder first asserts that
    // batch() is there.
    KWBatchActions& actions() { return *dynamic_cast<KWBatchActions*>(browser().batch()); }
    KWBatchTray& tray() { return *actions().tray(); }
    KWBatchState& queue() { return controller_->exporting().batchState(); }
    // Gives null when the view is missing or is not a push button, so tests check the result where
    // that matters.
    QPushButton* header(KWBrowserView view) {
        return qobject_cast<QPushButton*>(browser().viewTree()->view(view));
    }
    std::string status() {
        return dynamic_cast<KWElidingLabel*>(actions().statusLabel())->fullText().toStdString();
    }

    // A failed ASSERT in here leaves this helper but not the calling test, which goes on with its
    // next line.
    void openFolder(int count) {
        paths_ = makeFolder("Shoot", count);
        launch(root_ + "/Shoot");
        ASSERT_TRUE(waitForGrid(paths_.size()));
        ASSERT_NE(browser().batch(), nullptr);
    }

    /// Batch mode on, and every listed photo queued with "Add selected".
    void queueAll() {
        // The click toggles batch mode, so it has to be off beforehand; calling this twice would
        // hide the strip again.
        header(KWBrowserView::batchQueue)->click();
        browser().selectAll();
        actions().addButton()->click();
    }

    // The first index is selected without modifiers and so replaces the old selection; the others
    // are added with KWCommand. An empty list changes nothing.
    void select(std::initializer_list<std::size_t> indices) {
        bool first = true;
        for (std::size_t index : indices) {
            browser().selectIndex(std::ptrdiff_t(index), first ? KWModifiers{} : KWCommand);
            first = false;
        }
    }

    // Aims 40 pixels right of the cell's left edge, well inside the thumbnail. A position past the
    // last photo is allowed and hits empty strip.
    void clickCell(std::size_t position, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(&tray(), Qt::LeftButton, modifiers,
                          QPoint(int(KWBatchCellX(position)) + 40, 30));
    }

    // The caller owns the result. The paths travel twice: as an encoded list under the queue's own
    // type, which the strip needs in order to accept the drop, and as plain file URLs.
    static QMimeData* dragData(const std::vector<std::string>& paths) {
        auto* data = new QMimeData;
        nlohmann::json list = nlohmann::json::array();
        for (const auto& path : paths) list.push_back(path);
        const auto bytes = KWCachePlist(list);
        data->setData(KWBatchPathsMimeType,
                      QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())));
        data->setUrls(KWFileURLs(paths));
        return data;
    }

    /// Drags `data` over the strip and drops it there; answers whether the drop was taken.
    bool drop(QMimeData* data, bool* entered = nullptr) {
        const QPoint at(40, 30);
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&tray(), &enter);
        // Has to be read between the two events, because the strip stops receiving once the drop
        // is done.
        if (entered) *entered = enter.isAccepted() && tray().receiving();
        // As in a real drag, a refused enter is not followed by a drop.
        if (!enter.isAccepted()) return false;
        QDropEvent event(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&tray(), &event);
        return event.isAccepted();
    }

    /// Exports the queue from the header's "Export / Resize…" into the shoot's Export folder.
    std::shared_ptr<KWBatchJob> exportQueue(const std::function<void()>& beforeStart = {}) {
        // Returns null when a step fails, so callers assert the job before using it. The shared
        // pointer keeps the finished job readable whatever the queue does with its own reference.
        QPushButton* resize = header(KWBrowserView::exportResize);
        EXPECT_TRUE(resize && resize->isVisible() && resize->isEnabled());
        if (!resize) return nullptr;
        resize->click();
        KWResizePanel* sheet = controller_->exporting().resizePanel();
        EXPECT_NE(sheet, nullptr);
        if (!sheet) return nullptr;
        EXPECT_EQ(sheet->inputPaths(), queue().paths);
        sheet->destination->setCurrentIndex(1);
        // QComboBox emits activated for a user's choice but not for setCurrentIndex, so the signal
        // is sent by hand to let the sheet react to the new destination.
        emit sheet->destination->activated(1);
        // The sheet checks its numbers in the background after the destination changes; pressing
        // start has to wait for that.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet->checkingNumbers(); }, kWait));
        // Runs when the sheet already holds its input paths but no job exists yet, the moment at
        // which a test can change files underneath it.
        if (beforeStart) beforeStart();
        sheet->startButton->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return queue().job != nullptr; }, kWait));
        auto job = queue().job;
        if (job) EXPECT_TRUE(QTest::qWaitFor([&] { return !job->running.load(); }, 120'000));
        // Lets the event loop deliver what the job queued for the main thread at its end, since
        // callers read the status right away.
        QTest::qWait(50);
        return job;
    }

    // Indexed like the grid: select({3}) picks paths_[3].
    std::vector<std::string> paths_;
};

TEST_F(BatchWiringTest, batchModeAddsSelectedPhotosFromTheGridAndMovesTheGridDown) {
    openFolder(8);
    QPushButton* toggle = header(KWBrowserView::batchQueue);
    ASSERT_TRUE(toggle && toggle->isEnabled());
    EXPECT_FALSE(actions().bar()->isVisible());
    // Taken while the bar is hidden, as the reference for both the shift by 164 and the return at
    // the end.
    const int gridTop = browser().viewTree()->view(KWBrowserView::gridScroll)->y();
    // Outside batch mode with an empty queue the export and rename buttons are hidden.
    EXPECT_FALSE(header(KWBrowserView::exportResize)->isVisible());

    toggle->click();
    EXPECT_TRUE(queue().visible);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(actions().bar()->isVisible());
    EXPECT_EQ(browser().viewTree()->view(KWBrowserView::gridScroll)->y(), gridTop + 164);
    EXPECT_TRUE(header(KWBrowserView::exportResize)->isVisible());
    EXPECT_FALSE(header(KWBrowserView::exportResize)->isEnabled());
    EXPECT_EQ(status(), "0 queued  \u00b7  Select in this strip + Delete to remove");

    // Picked in the order 3, 1, 5 but queued as 1, 3, 5: the button adds photos in grid order, not
    // in the order of selection.
    select({3, 1, 5});
    EXPECT_EQ(actions().addButton()->text().toStdString(), "Add selected (3)");
    EXPECT_NE(browser().viewTree()->hint()->toolTip().toStdString().find("3 selected of 8"), std::string::npos);
    actions().addButton()->click();
    EXPECT_EQ(queue().paths, (std::vector<std::string>{paths_[1], paths_[3], paths_[5]}));
    // Counts the whole folder, 8 photos, and not the 3 that were queued from it.
    EXPECT_EQ(queue().folderCounts[root_ + "/Shoot"], 8u);
    EXPECT_EQ(status(), "3 queued  \u00b7  Select in this strip + Delete to remove");
    EXPECT_TRUE(header(KWBrowserView::exportResize)->isEnabled());

    // Adding the same photos again, with one more, queues only the new one.
    select({5, 6});
    actions().addButton()->click();
    EXPECT_EQ(queue().paths, (std::vector<std::string>{paths_[1], paths_[3], paths_[5], paths_[6]}));

    // Batch mode off keeps the queue; the grid returns to its place.
    toggle->click();
    EXPECT_FALSE(actions().bar()->isVisible());
    EXPECT_EQ(browser().viewTree()->view(KWBrowserView::gridScroll)->y(), gridTop);
    EXPECT_EQ(queue().paths.size(), 4u);
}

TEST_F(BatchWiringTest, theStripSelectsByClicksRemovesWithDeleteAndHandsTheKeysBackWithEscape) {
    openFolder(8);
    queueAll();
    ASSERT_EQ(queue().paths.size(), 8u);

    clickCell(1);
    EXPECT_TRUE(tray().hasFocus());
    // Shift extends from the cell clicked before, so 1 and then 3 gives 1, 2, 3.
    clickCell(3, Qt::ShiftModifier);
    EXPECT_EQ(tray().selection().selection, (std::set<std::size_t>{1, 2, 3}));
    clickCell(6, Qt::ControlModifier);
    EXPECT_EQ(tray().selection().selection, (std::set<std::size_t>{1, 2, 3, 6}));
    // The gap right of a thumbnail still counts for it.
    QTest::mouseClick(&tray(), Qt::LeftButton, Qt::ControlModifier, QPoint(int(KWBatchCellX(6)) + 99, 30));
    // The click lay 99 pixels into cell 6, which was selected, so Ctrl took it out again.
    EXPECT_EQ(tray().selection().selection, (std::set<std::size_t>{1, 2, 3}));
    // With nothing of the strip selected the grid's selection is what copy acts on.
    EXPECT_EQ(tray().selectedFilePaths(), (std::vector<std::string>{paths_[1], paths_[2], paths_[3]}));

    // Takes out positions 1 to 3 of 8. The selection holds positions, not paths, so it must be
    // emptied or it would point at the photos that moved up.
    QTest::keyClick(&tray(), Qt::Key_Delete);
    EXPECT_EQ(queue().paths, (std::vector<std::string>{paths_[0], paths_[4], paths_[5], paths_[6], paths_[7]}));
    EXPECT_TRUE(tray().selection().selection.empty());
    EXPECT_EQ(status(), "5 queued  \u00b7  Select in this strip + Delete to remove");

    clickCell(0);
    QTest::keyClick(&tray(), Qt::Key_Backspace);
    EXPECT_EQ(queue().paths.size(), 4u);
    // Ctrl+A selects the whole strip; a click past the last photo empties the selection.
    QTest::keyClick(&tray(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(tray().selection().selection.size(), 4u);
    // Four photos are left at positions 0 to 3, so position 7 is empty strip.
    clickCell(7);
    EXPECT_TRUE(tray().selection().selection.empty());

    // A right click on a photo not selected selects it alone; on a selected one it keeps
    // the selection. Either way the photo menu acts on the strip's selection.
    const auto rightClick = [&](std::size_t position, const QString& choose) {
        QStringList titles;
        // The timer is set before the click because the click does not return until the menu is
        // closed. The callback therefore runs while the menu is open, and titles is filled by the
        // time it is returned.
        QTimer::singleShot(0, [&] {
            if (QMenu* menu = waitForPopupMenu()) {
                for (QAction* action : menu->actions()) titles << action->text();
                // The wanted item sits in a submenu, so the search goes one level down.
                for (QAction* action : menu->actions())
                    if (action->menu())
                        for (QAction* inner : action->menu()->actions())
                            if (inner->text() == choose) inner->trigger();
                menu->close();
            }
        });
        QTest::mouseClick(&tray(), Qt::RightButton, {}, QPoint(int(KWBatchCellX(position)) + 40, 30));
        return titles;
    };
    clickCell(1);
    clickCell(2, Qt::ShiftModifier);
    // Kept for the clipboard check below, which expects the names in strip order with a line break
    // between them and none at the end.
    const std::vector<std::string> chosen = tray().selectedFilePaths();
    ASSERT_EQ(chosen.size(), 2u);
    const QStringList titles = rightClick(2, QStringLiteral("Copy File Names"));
    EXPECT_TRUE(titles.contains(QStringLiteral("Copy (2)"))) << titles.join('|').toStdString();
    EXPECT_EQ(tray().selection().selection, (std::set<std::size_t>{1, 2}));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              fs::path(chosen[0]).filename().string() + "\n" + fs::path(chosen[1]).filename().string());
    // Cell 0 is outside the selection of 1 and 2, so the right click replaces that selection.
    rightClick(0, QString());
    EXPECT_EQ(tray().selection().selection, (std::set<std::size_t>{0}));
    // The closed menu hands the keys back to the strip once the window is active again.
    controller_->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller_->window()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray().hasFocus(); }, kWait));

    QTest::keyClick(&tray(), Qt::Key_Escape);
    EXPECT_TRUE(browser().grid()->hasFocus());
}

TEST_F(BatchWiringTest, dropsOnTheStripAddOnlyListedPhotosNotQueuedYetInTheDraggedOrder) {
    openFolder(6);
    header(KWBrowserView::batchQueue)->click();
    select({2});
    actions().addButton()->click();
    const auto other = makeFolder("Other", 1);

    bool entered = false;
    // Of the four dragged paths, other[0] is not listed in the grid and paths_[2] is already
    // queued. The remaining two are appended as dragged, 4 before 0, whereas the add button would
    // use grid order.
    std::unique_ptr<QMimeData> data(dragData({paths_[4], other[0], paths_[2], paths_[0]}));
    EXPECT_TRUE(drop(data.get(), &entered));
    EXPECT_TRUE(entered);
    EXPECT_FALSE(tray().receiving());
    EXPECT_EQ(queue().paths, (std::vector<std::string>{paths_[2], paths_[4], paths_[0]}));

    // Files from the file manager carry no queue list: refused.
    QMimeData files;
    files.setUrls(KWFileURLs({paths_[5]}));
    EXPECT_FALSE(drop(&files));
    EXPECT_EQ(queue().paths.size(), 3u);
}

TEST_F(BatchWiringTest, aDragOnTheStripPansItInsteadOfDraggingPhotosOut) {
    openFolder(24);
    queueAll();
    QScrollBar* bar = actions().scrollView()->horizontalScrollBar();
    // Guards the test itself: with a strip that fits its view there would be nothing to pan.
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_EQ(bar->value(), 0);
    const QPoint start(300, 30);
    QTest::mousePress(&tray(), Qt::LeftButton, {}, start);
    // Ten moves of 20 pixels to the left, 200 in all, with the left button reported as held. The
    // very first one must already count as panning.
    for (int step = 1; step <= 10; ++step) {
        QMouseEvent move(QEvent::MouseMove, QPointF(start - QPoint(step * 20, 0)),
                         QPointF(tray().mapTo(tray().window(), start - QPoint(step * 20, 0))),
                         tray().mapToGlobal(start - QPoint(step * 20, 0)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&tray(), &move);
        if (step == 1) EXPECT_TRUE(tray().panning());
    }
    QTest::mouseRelease(&tray(), Qt::LeftButton, {}, start - QPoint(200, 0));
    // Asks for more than 100 of the 200 pixels dragged, so the check does not hang on the exact
    // distance at which panning begins.
    EXPECT_GT(bar->value(), 100);
    // The strip may coast on after the release. It has to stand still before its position is
    // taken, or the wheel check below could pass on leftover motion.
    actions().scrollView()->stopScrolling();
    // A vertical wheel scrolls the strip sideways.
    const int before = bar->value();
    // One notch of an ordinary wheel, given as an angle of -120 with no pixel distance.
    QWheelEvent wheel(QPointF(40, 30), tray().mapToGlobal(QPoint(40, 30)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(actions().scrollView()->viewport(), &wheel);
    QTest::qWait(100);
    EXPECT_NE(bar->value(), before);
    actions().scrollView()->stopScrolling();
    EXPECT_FALSE(actions().scrollView()->motion().coasting());
}

TEST_F(BatchWiringTest, theQueueExportsFromTheBarAndAFullySavedExportFinishesBatchMode) {
    openFolder(6);
    header(KWBrowserView::batchQueue)->click();
    select({0, 2, 3});
    actions().addButton()->click();
    auto job = exportQueue();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->succeeded, 3u) << (job->errors.empty() ? "" : job->errors.front());
    EXPECT_EQ(job->paths, (std::vector<std::string>{paths_[0], paths_[2], paths_[3]}));
    // Existence on disk is checked as well, because the success count alone says nothing about the
    // files.
    for (const auto& output : job->outputs) EXPECT_TRUE(fs::exists(output)) << output;
    // Batch mode is off, the queue stays, the status tells the outcome.
    EXPECT_FALSE(queue().visible);
    EXPECT_FALSE(actions().bar()->isVisible());
    EXPECT_FALSE(header(KWBrowserView::batchQueue)->isChecked());
    EXPECT_EQ(queue().paths.size(), 3u);
    EXPECT_EQ(status(), "Finished  \u00b7  3 saved  \u00b7  0 errors  \u00b7  3 queued");
    // The bar is hidden by now, so isVisible() would be false for any button in it. isVisibleTo()
    // asks whether the button would show if the bar did.
    EXPECT_FALSE(actions().detailsButton()->isVisibleTo(actions().bar()));
}

TEST_F(BatchWiringTest, theBarOpenedAgainAfterAFullySavedExportShowsItsQueueNotTheOldSummary) {
    openFolder(4);
    queueAll();
    auto job = exportQueue();
    ASSERT_TRUE(job);
    ASSERT_EQ(job->succeeded, 4u);
    EXPECT_FALSE(queue().visible);
    // Opening the bar again swaps the "Finished" summary for the count of what is still queued;
    // the queue itself was kept by the export.
    header(KWBrowserView::batchQueue)->click();
    EXPECT_TRUE(queue().visible);
    EXPECT_EQ(status(), "4 queued  \u00b7  Select in this strip + Delete to remove");
    EXPECT_FALSE(actions().detailsButton()->isVisibleTo(actions().bar()));
}

TEST_F(BatchWiringTest, aQueuedPhotoDeletedFromDiskIsReportedMissing) {
    openFolder(3);
    queueAll();
    ASSERT_EQ(queue().paths.size(), 3u);
    // Gone from the disk behind the application's back, with the export sheet already open.
    auto job = exportQueue([&] { ASSERT_TRUE(fs::remove(paths_[1])); });
    ASSERT_TRUE(job);
    // One missing file costs just its own export: the other two are saved, and the error starts
    // with the file's name.
    EXPECT_EQ(job->succeeded, 2u);
    EXPECT_EQ(job->errors, (std::vector<std::string>{fs::path(paths_[1]).filename().string() +
                                                     ": This original file is no longer available."}));
}

TEST_F(BatchWiringTest, aPartlyFailedExportKeepsBatchModeAndListsItsErrors) {
    openFolder(4);
    // A photo that cannot be decoded fails its export; the others are saved.
    { std::ofstream(root_ + "/Shoot/IMG_0009.jpg") << "not a photo"; }
    // The grid is read again so that the fifth, undecodable file is listed and queueAll can pick
    // it up.
    browser().readFolder(root_ + "/Shoot", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().paths().size() == 5; }, kWait));
    queueAll();
    ASSERT_EQ(queue().paths.size(), 5u);
    auto job = exportQueue();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->succeeded, 4u);
    ASSERT_EQ(job->errors.size(), 1u);
    EXPECT_TRUE(queue().visible);
    EXPECT_TRUE(actions().bar()->isVisible());
    // A single failure reads "1 error"; with none or several the plural is expected, as in "0
    // errors" elsewhere.
    EXPECT_EQ(status(), "Finished  \u00b7  4 saved  \u00b7  1 error  \u00b7  5 queued");
    ASSERT_TRUE(actions().detailsButton()->isVisible());

    actions().detailsButton()->click();
    QDialog* sheet = KWAttachedSheet(controller_->window());
    ASSERT_NE(sheet, nullptr);
    auto* text = sheet->findChild<QPlainTextEdit*>();
    ASSERT_NE(text, nullptr);
    // With one error the text is exactly that line, without heading or trailing break.
    EXPECT_EQ(text->toPlainText().toStdString(), job->errors.front());
    bool message = false;
    for (QLabel* label : sheet->findChildren<QLabel*>())
        message = message || label->text() == "Some photographs could not be exported";
    EXPECT_TRUE(message);
    // Ends the sheet so that it is not still attached to the window when the fixture is torn down.
    KWEndSheet(sheet, 0);
}

TEST_F(BatchWiringTest, whileAnExportRunsTheQueueHoldsStillAndCancelShowsUntilTheJobEnds) {
    paths_ = makeFolder("Shoot", 6);
    // Launched directly because this test passes a second argument to launch; the file clipboard
    // is then asserted, as copy and cut are checked further down.
    launch(root_ + "/Shoot", true);
    ASSERT_TRUE(waitForGrid(paths_.size()));
    ASSERT_NE(browser().fileClipboard(), nullptr);
    header(KWBrowserView::batchQueue)->click();
    select({0, 1, 2});
    actions().addButton()->click();
    ASSERT_EQ(queue().paths.size(), 3u);

    // A job of the queue that runs with its workers set up.
    auto job = std::make_shared<KWBatchJob>();
    job->paths = queue().paths;
    job->workers = 2;
    job->running = true;
    // Passes the job's news on to the queue, whose listeners refresh the bar. Setting a field
    // alone refreshes nothing, hence the explicit changed() calls here and below.
    job->changed = [this] { queue().changed(); };
    queue().job = job;
    queue().changed();
    EXPECT_EQ(status(), "Resizing 0 / 3  \u00b7  0 saved");
    EXPECT_TRUE(actions().stopButton()->isEnabled());
    EXPECT_FALSE(actions().addButton()->isEnabled());
    EXPECT_FALSE(header(KWBrowserView::exportResize)->isEnabled());

    // Drops are refused, Delete does nothing, cut is disabled and copy stays.
    clickCell(1);
    // Cell 1 is selected and the strip has the keys, so it is the running job that makes Delete do
    // nothing.
    QTest::keyClick(&tray(), Qt::Key_Delete);
    EXPECT_EQ(queue().paths.size(), 3u);
    std::unique_ptr<QMimeData> data(dragData({paths_[4]}));
    EXPECT_FALSE(drop(data.get()));
    EXPECT_EQ(queue().paths.size(), 3u);
    EXPECT_TRUE(tray().validateEditCommand(KWEditCommand::copy));
    EXPECT_FALSE(tray().validateEditCommand(KWEditCommand::cut));

    // Stop only marks the job as cancelled. Until running turns false and changed() is called, the
    // status stays at "Cancelling…" and the button is off so that it cannot be pressed twice.
    actions().stopButton()->click();
    EXPECT_TRUE(job->cancelled);
    EXPECT_EQ(status(), "Cancelling\u2026");
    EXPECT_FALSE(actions().stopButton()->isEnabled());
    job->running = false;
    job->changed();
    EXPECT_EQ(status(), "Cancelled  \u00b7  0 saved  \u00b7  0 errors  \u00b7  3 queued");
    EXPECT_TRUE(tray().validateEditCommand(KWEditCommand::cut));
    // A cancelled export leaves batch mode on, unlike one that saved everything.
    EXPECT_TRUE(queue().visible);
}

TEST_F(BatchWiringTest, whileARenameRunsTheStatusSaysSoAndAddingAndExportingWait) {
    openFolder(4);
    header(KWBrowserView::batchQueue)->click();
    select({0, 3});
    actions().addButton()->click();
    const auto store = KWRenameStore::shared();
    // The store is shared by the whole process, so it must be set back to false before the test
    // ends or later tests would find a rename running.
    store->setRunning(true);
    // Photo 1 is not queued yet, so without the rename there would be something to add and the
    // button would be on.
    select({1});
    EXPECT_EQ(status(), "Renaming files\u2026");
    EXPECT_FALSE(actions().addButton()->isEnabled());
    EXPECT_FALSE(header(KWBrowserView::exportResize)->isEnabled());
    // Goes around the disabled button: the method must refuse by itself, and the queue stays at 2.
    actions().addBatchPaths({paths_[1]});
    EXPECT_EQ(queue().paths.size(), 2u);
    store->setRunning(false);
    select({1});
    EXPECT_EQ(status(), "2 queued  \u00b7  Select in this strip + Delete to remove");
    EXPECT_TRUE(actions().addButton()->isEnabled());
}

TEST_F(BatchWiringTest, deletedPhotosLeaveTheQueue) {
    openFolder(4);
    queueAll();
    ASSERT_EQ(queue().paths.size(), 4u);
    fs::remove(paths_[2]);
    // The queue follows this report, not the disk. A file that vanishes without it stays queued
    // and fails at export, as an earlier test shows.
    controller_->deletion().applyDeletedPaths({paths_[2]});
    EXPECT_EQ(queue().paths, (std::vector<std::string>{paths_[0], paths_[1], paths_[3]}));
    EXPECT_EQ(status(), "3 queued  \u00b7  Select in this strip + Delete to remove");
}

TEST_F(BatchWiringTest, theHeadersBatchMenuTogglesAddsAndExportsTheQueue) {
    openFolder(5);
    QAbstractButton* menuButton = header(KWBrowserView::batchMenu);
    ASSERT_TRUE(menuButton && menuButton->isEnabled());
    // Pulls the menu down and triggers the item `title`; answers whether it was enabled.
    const auto trigger = [&](const QString& title) {
        bool found = false, enabled = false;
        // Queued before the click for the same reason as the strip's right click: the callback has
        // to act while the menu is open. It writes to locals by reference, so it must have run
        // before this lambda returns.
        QTimer::singleShot(0, [&] {
            QMenu* menu = nullptr;
            QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, kWait);
            if (!menu) return;
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions())
                if (action->text() == title) chosen = action;
            // Kept apart from enabled, so that a missing title fails here while a disabled item is
            // merely reported to the caller.
            found = chosen != nullptr;
            enabled = chosen && chosen->isEnabled();
            if (enabled) chosen->trigger();
            menu->close();
        });
        menuButton->click();
        // Gives pending events a moment to run after the menu has closed and before the results
        // are read.
        QTest::qWait(20);
        EXPECT_TRUE(found) << title.toStdString();
        return enabled;
    };
    EXPECT_TRUE(trigger("Show Batch Queue"));
    EXPECT_TRUE(queue().visible);
    EXPECT_TRUE(actions().bar()->isVisible());
    select({1, 4});
    EXPECT_TRUE(trigger("Add Selected to Batch Queue"));
    EXPECT_EQ(queue().paths, (std::vector<std::string>{paths_[1], paths_[4]}));
    EXPECT_TRUE(trigger(QString::fromUtf8("Resize / Export Queue\u2026")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->exporting().resizePanel() != nullptr; }, kWait));
    EXPECT_EQ(controller_->exporting().resizePanel()->inputPaths(), queue().paths);
    // The sheet is closed first so that the header's menu can be used again; by then the item's
    // title has changed from "Show" to "Hide".
    controller_->exporting().resizePanel()->close();
    EXPECT_TRUE(trigger("Hide Batch Queue"));
    EXPECT_FALSE(queue().visible);
}

}  // namespace
}  // namespace wiring
