/*
 * Runs KWTimeSync against a fake panel that owns the records, corrections, lane state and
 * settings, which the sync reads and changes through references. Input goes to the lanes, the
 * correction field, the menus or the alerts; the sync turns it into clock offsets or manual times,
 * tells the panel, and asks for a new time axis. That axis is built on an operation queue and
 * handed back through the event loop, so a test must wait for it before it checks positions.
 * During a drag the axis is frozen, and it is rebuilt only after the release.
 */
#include "lane_test_support.h"
#include "rename/lanes/KWTimeRuler.h"
#include "platform/foundation/operation_queue.h"
#include "rename/lanes/KWLaneText.h"
#include "rename/lanes/KWTimeSync.h"
#include "ui/KWControls.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include "rename/lanes/KWFrameList.h"
#include <QListWidget>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest/QTest>

#include <cmath>

using namespace lanes_test;

namespace {

// The literals are split after \x1f because a hex escape takes in every hex digit that follows:
// the E of "EOS" and the digits of the serial would otherwise become part of it.
const std::string kCameraA = "Canon\x1f" "EOS R5\x1f" "111";
const std::string kCameraB = "Canon\x1f" "EOS R6\x1f" "222";

// Hands out references to its own members, so it must outlive the KWTimeSync built on it. The
// callbacks only count or store what they receive, and the tests read the members directly.
// Loading and performing are fixed at false, so no test here meets a busy panel.
class FakePanel : public KWTimeSyncHost {
public:
    KWClockCorrections corrections;
    KWTimeLaneState lanes;
    std::vector<KWCapture> records;
    KWRenameSettings settings;
    QWidget window;
    int changes = 0;
    // One drag counts twice, once when the axis freezes and once when it is released.
    int frozenChanges = 0;
    std::vector<QString> blocked;
    std::vector<std::string> followed, selectedPaths;
    std::string orderSelection;
    bool closed = false;
    bool taskSelectorEnabled = true;

    KWClockCorrections& timeSyncCorrections() override { return corrections; }
    KWTimeLaneState& timeSyncLanes() override { return lanes; }
    std::vector<KWCapture>& timeSyncRecords() override { return records; }
    KWRenameSettings& timeSyncSettings() override { return settings; }
    bool timeSyncLoading() const override { return false; }
    bool timeSyncPerforming() const override { return false; }
    bool timeSyncClosed() const override { return closed; }
    void timeSyncChanged() override { ++changes; }
    void timeSyncBlockPlanning(const QString& status) override { blocked.push_back(status); }
    void timeSyncFrozenChanged() override { ++frozenChanges; }
    std::shared_ptr<const QImage> timeSyncImage(const std::string&) override { return nullptr; }
    void timeSyncFollowPath(const std::string& path) override { followed.push_back(path); }
    void timeSyncSelectPath(const std::string& path) override { selectedPaths.push_back(path); }
    std::string timeSyncOrderSelection() override { return orderSelection; }
    // A selection made in a lane replaces the one taken from the order, so the latter is dropped.
    void timeSyncLaneSelectionMade() override { orderSelection.clear(); }
    QWidget* timeSyncWindow() override { return &window; }
    void timeSyncSetTaskSelectorEnabled(bool enabled) override { taskSelectorEnabled = enabled; }
};

// Builds a record whose time text is formatted from the same wall time, so the two agree. A test
// that removes the time has to change both. A camera other than the two constants is named
// "Phone".
KWCapture shot(const std::string& name, const std::string& camera, double wall) {
    KWCapture record;
    record.path = "/shoot/" + name;
    record.camera = camera;
    record.cameraName = camera == kCameraA ? "Canon EOS R5 \u00B7 #111" : camera == kCameraB ? "Canon EOS R6 \u00B7 #222" : "Phone";
    record.serial = "1";
    record.wallTime = wall;
    record.originalTime = KWCaptureFormatter("yyyy:MM:dd HH:mm:ss").stringFromDate(wall);
    return record;
}

// Blocks until an axis exists and no rebuild is pending. Waiting for the queue finishes the
// background work, but the result only arrives when the main thread's events are processed, so
// both are needed in each round. After 10 s it returns without reporting a failure, and the checks
// that follow must catch that.
void waitForAxis(KWTimeSync& sync) {
    QElapsedTimer guard;
    guard.start();
    while ((sync.axisPreparing() || !sync.timeAxis()) && guard.elapsed() < 10000) {
        sync.axisQueue().waitUntilAllOperationsAreFinished();
        QCoreApplication::processEvents();
    }
}

struct SyncFixture : ::testing::Test {
    // Declared before the sync, so it is destroyed after it.
    FakePanel panel;
    std::unique_ptr<KWTimeSync> sync;

    void SetUp() override {
        // Camera B's clock is 1 h 3 min behind camera A's: the same moments read 3780 s less.
        const double start = 1'714'550'400;
        // The records alternate: index 1 is B_0 and index 3 is B_1, which later tests rely on. In
        // true time each B photo follows its A photo by 30 s, so a correction of 3780 s restores
        // that order.
        for (int i = 0; i < 6; ++i) {
            panel.records.push_back(shot("A_" + std::to_string(i) + ".JPG", kCameraA, start + i * 60));
            panel.records.push_back(shot("B_" + std::to_string(i) + ".JPG", kCameraB, start + i * 60 + 30 - 3780));
        }
        KWSetAppearance(&panel.window, KWAppearance::dark);
        panel.window.resize(620, 520);
        sync = std::make_unique<KWTimeSync>(panel);
        sync->header()->setParent(&panel.window);
        sync->header()->setGeometry(8, 0, 604, 100);
        sync->area()->setParent(&panel.window);
        sync->area()->setGeometry(8, 100, 604, 420);
        panel.window.show();
        // The area already has its final size here, so the first fit works with the real width of
        // 604 points.
        sync->installRecords();
        waitForAxis(*sync);
    }
};

TEST_F(SyncFixture, RowsTitlesReferenceAndLayout) {
    ASSERT_EQ(sync->corrections().cameras, (std::vector<std::string>{kCameraA, kCameraB}));
    EXPECT_EQ(sync->corrections().referenceCamera, kCameraA);
    const auto& rows = sync->cameraRows();
    EXPECT_EQ(rows.at(kCameraA).title->text(), QStringLiteral("1 \u00B7 Canon EOS R5 \u00B7 #111 \u00B7 Reference"));
    EXPECT_EQ(rows.at(kCameraB).title->text(), QStringLiteral("2 \u00B7 Canon EOS R6 \u00B7 #222"));
    EXPECT_EQ(rows.at(kCameraB).offset->text(), QStringLiteral("+00:00:00"));
    // Sync area 420 high: lane height 334 shared by two rows of 112 (the upper limit).
    EXPECT_EQ(sync->ruler()->geometry(), QRect(0, 56, 604, 28));
    // The reference row sits directly in the area below the ruler, while the other rows live in
    // the scroll area. That is why B's row starts at 0: its position is relative to the scrolled
    // content.
    EXPECT_EQ(rows.at(kCameraA).view->parentWidget(), sync->area());
    EXPECT_EQ(rows.at(kCameraA).view->geometry(), QRect(0, 86, 604, 112));
    EXPECT_EQ(rows.at(kCameraB).view->geometry(), QRect(0, 0, 604, 112));
    EXPECT_EQ(rows.at(kCameraB).lane->geometry(), QRect(0, 29, 604, 82));
    // What remains below the reference row: 420 - 86 - 112 = 222.
    EXPECT_EQ(sync->cameraScroll()->geometry(), QRect(0, 420 - 222, 604, 222));
    // The guide covers the reference row and the scroll area alike, 420 - 86 = 334 points, so one
    // line crosses all lanes.
    EXPECT_EQ(sync->guide()->geometry(), QRect(0, 86, 604, 334));
    // The fit put every photo on screen.
    ASSERT_TRUE(sync->timeAxis());
    // The fit leaves 100 of the 604 points free, so the last photo lies at 504 at most.
    EXPECT_LE(sync->timeAxis()->positionForTime(sync->timeAxis()->maximumTime()), 504.0 + 1e-6);
    EXPECT_EQ(sync->syncTitle()->text(), QStringLiteral("Clock correction \u00B7 Canon EOS R5 \u00B7 #111"));
    EXPECT_EQ(sync->guideLabel()->text(), QStringLiteral("+00:00:00.000"));
    panel.window.grab().save(screenshotPath("time-sync.png"));
}

TEST_F(SyncFixture, DraggingTheSecondLaneCorrectsItsClockLiveAndCommitsOnRelease) {
    KWCameraLane* lane = sync->laneForCamera(kCameraB);
    ASSERT_NE(lane, nullptr);
    const auto clusters = lane->visibleClusters();
    ASSERT_FALSE(clusters.empty());
    const QRectF rect = lane->imageRectForCluster(clusters.front());
    const QPointF at = rect.center();
    press(lane, at, 1000);
    // Taken before the first move and compared with the position after the rebuild at the end.
    const double start = lane->positionAtIndex(lane->selectedIndex());
    dragTo(lane, at + QPointF(10, 0), 1010);
    EXPECT_TRUE(sync->axisFrozen());
    EXPECT_FALSE(panel.taskSelectorEnabled);
    // A drag is converted through the axis, from the offset at the press (0) and the points moved
    // (10), not by adding up small steps.
    const double expected = KWDraggedClockOffset(*sync->timeAxis(), lane->timeAtIndex(lane->selectedIndex()) , 0, 10);
    EXPECT_NEAR(sync->corrections().offset(kCameraB), expected, 1e-6);
    EXPECT_GT(panel.changes, 0);
    // 40 points from the press, not 40 more than the last move.
    dragTo(lane, at + QPointF(40, 0), 1020);
    const double live = sync->corrections().offset(kCameraB);
    EXPECT_GT(live, expected);
    EXPECT_EQ(lane->clockOffset(), live);  // the lane draws the new offset at once
    EXPECT_EQ(sync->guideLabel()->text(), QString::fromStdString(KWCorrectionFieldText(live)));
    EXPECT_EQ(sync->syncStatusText(), QStringLiteral("Clock correction %1 \u00B7 release to update shared pauses")
                                          .arg(QString::fromStdString(KWOffsetText(live))));
    release(lane, at + QPointF(40, 0), 1030);
    EXPECT_FALSE(sync->axisFrozen());
    // Frozen once and released once, although the pointer moved twice.
    EXPECT_EQ(panel.frozenChanges, 2);
    EXPECT_EQ(sync->syncStatusText(), QStringLiteral("Check the final order in the preview."));
    // The settings hold the offset too after the release, and they are what KWCorrectedTime reads.
    EXPECT_EQ(panel.settings.offsets.at(kCameraB), live);
    waitForAxis(*sync);
    // The rebuilt axis keeps the dragged photo where the pointer left it.
    EXPECT_NEAR(lane->positionAtIndex(lane->selectedIndex()), start + 40, 1e-6);
}

TEST_F(SyncFixture, ADragIsHeldInThePanelsStateAndClosingTheSheetEndsItThere) {
    KWCameraLane* lane = sync->laneForCamera(kCameraB);
    ASSERT_NE(lane, nullptr);
    const auto clusters = lane->visibleClusters();
    ASSERT_FALSE(clusters.empty());
    const QPointF at = lane->imageRectForCluster(clusters.front()).center();
    press(lane, at, 1000);
    dragTo(lane, at + QPointF(30, 0), 1010);
    // What the panel's plans read is the task's own state, live during the drag.
    EXPECT_TRUE(panel.lanes.axisFrozen);
    EXPECT_EQ(panel.lanes.correctionCamera, kCameraB);
    // The same object, not a copy: a plan made during the drag sees the live offset.
    EXPECT_EQ(&sync->corrections(), &panel.corrections);
    EXPECT_NE(panel.corrections.offset(kCameraB), 0.0);
    const std::uint64_t generation = panel.lanes.axisGeneration;

    // Closes with the mouse button still down, so the drag has to be ended here and not by a
    // release.
    sync->closing();
    EXPECT_FALSE(panel.lanes.axisFrozen);
    // The freeze is lifted without a rebuild: the axis is only marked as out of date, and none is
    // being prepared.
    EXPECT_TRUE(panel.lanes.axisDirty);
    EXPECT_TRUE(panel.lanes.correctionCamera.empty());
    EXPECT_FALSE(panel.lanes.axisPreparing);
    // The number moves on by one, so a result asked for under the old number can be told from a
    // current one.
    EXPECT_EQ(panel.lanes.axisGeneration, generation + 1);
    EXPECT_FALSE(sync->axisFrozen());
    // The late release finds the drag already ended.
    release(lane, at + QPointF(30, 0), 1020);
}

TEST_F(SyncFixture, TypedCorrectionsMatchAndReset) {
    sync->corrections().activeCamera = kCameraB;
    // The active camera was set directly in the state, so the header has to be refreshed before
    // its field belongs to camera B.
    sync->updateTimelineDisplay();
    QLineEdit* field = sync->guideLabel();
    EXPECT_EQ(field->property("camera").toString().toStdString(), kCameraB);
    field->setFocus();
    // With everything selected the first key replaces the old text instead of adding to it.
    field->selectAll();
    QTest::keyClicks(field, "+1:03:00");
    // 3600 + 3 * 60 = 3780. The text is applied while it is typed, with no Return and no loss of
    // focus.
    EXPECT_DOUBLE_EQ(sync->corrections().offset(kCameraB), 3780);
    EXPECT_EQ(sync->cameraRows().at(kCameraB).offset->text(), QStringLiteral("+01:03:00"));
    // Once the axis is rebuilt for the new correction, both lanes still show their photos.
    waitForAxis(*sync);
    for (const std::string& camera : {kCameraA, kCameraB}) {
        const KWCameraLane* lane = sync->laneForCamera(camera);
        ASSERT_NE(lane, nullptr);
        int shown = 0;
        for (std::int64_t i = 0; i < std::int64_t(lane->records().size()); ++i) {
            const double x = lane->positionAtIndex(i);
            // A photo counts as shown when its position lies within the lane, both edges included.
            // The correction moves B's photos by more than an hour, so a view left at the wrong
            // time would show an empty lane.
            if (x >= 0 && x <= lane->width()) ++shown;
        }
        EXPECT_GT(shown, 0) << camera << " lane is empty after the typed correction"
                            << " first at " << lane->positionAtIndex(0) << " width " << lane->width() << " view "
                            << sync->viewTime() << " min " << sync->timeAxis()->minimumTime() << " max "
                            << sync->timeAxis()->maximumTime();
    }
    // One stray character makes the whole text invalid. The panel is told to block planning, so no
    // plan is made with an offset that differs from what the field shows.
    QTest::keyClicks(field, "x");
    EXPECT_TRUE(sync->corrections().invalidOffset());
    ASSERT_FALSE(panel.blocked.empty());
    EXPECT_EQ(panel.blocked.back(), QStringLiteral("Enter the correction as +HH:MM:SS or -HH:MM:SS."));
    EXPECT_DOUBLE_EQ(sync->corrections().offset(kCameraB), 3780);  // lanes keep the old offset
    field->clearFocus();
    // The invalid text survives the loss of focus, so it can still be corrected by hand.
    EXPECT_EQ(field->text(), QStringLiteral("+1:03:00x"));

    QTest::mouseClick(sync->resetButton(), Qt::LeftButton);
    // The reset has to clear the rejected text as well as the offset, or planning would stay
    // blocked.
    EXPECT_FALSE(sync->corrections().invalidOffset());
    EXPECT_DOUBLE_EQ(sync->corrections().offset(kCameraB), 0);
    EXPECT_EQ(sync->syncStatusText(), QStringLiteral("Camera correction reset to zero."));

    // Match: B's third photo with A's third; the pair then shows a residual of zero.
    KWCameraLane* a = sync->laneForCamera(kCameraA);
    KWCameraLane* b = sync->laneForCamera(kCameraB);
    a->setSelectedIndex(2);
    b->selectIndex(2);
    QTest::keyClick(b, Qt::Key_Return);
    // A_2 was taken at start + 120 and B_2 reads start + 150 - 3780. The difference is 3750, which
    // brings both to the same instant.
    EXPECT_DOUBLE_EQ(sync->corrections().offset(kCameraB), 3780 - 30);
    EXPECT_EQ(sync->syncStatusText(),
              QStringLiteral("Selected moments matched exactly. Select a second pair to inspect the residual."));
    b->selectIndex(2);
    EXPECT_EQ(sync->syncStatusText(),
              QStringLiteral("Selected pair residual: +0.000 s \u00B7 Match explicitly to replace the correction"));
    // B_3 is a minute later than B_2, which now coincides with A_2, hence +60. Selecting a pair
    // only reports the residual, and the offset remains 3750.
    b->selectIndex(3);
    EXPECT_EQ(sync->syncStatusText(),
              QStringLiteral("Selected pair residual: +60.000 s \u00B7 Match explicitly to replace the correction"));
    EXPECT_DOUBLE_EQ(sync->corrections().offset(kCameraB), 3750);
}

TEST_F(SyncFixture, AManualTimeClearsTheInvalidCorrectionAndKeepsItsInstant) {
    sync->corrections().activeCamera = kCameraB;
    sync->updateTimelineDisplay();
    QLineEdit* field = sync->guideLabel();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "+9:99");
    ASSERT_TRUE(sync->corrections().invalidOffset());
    field->clearFocus();

    panel.records[1].wallTime.reset();  // B_0 loses its time and gets a manual one
    sync->assignManualDate(1'714'560'000, panel.records[1].path);
    EXPECT_FALSE(sync->corrections().invalidOffset());
    // Assigning a time discards the pending correction texts along with the invalid state.
    EXPECT_TRUE(sync->corrections().correctionInputs.empty());
    // The header shows the offset in force, not the old text, and not in orange.
    EXPECT_EQ(field->text(), QStringLiteral("+00:00:00.000"));
    EXPECT_NE(field->palette().color(QPalette::Text), KWLaneOrange());
    EXPECT_GT(panel.changes, 0);
    // Written straight into the corrections. The refresh carries it on to the settings that the
    // next check reads.
    sync->corrections().offsets[kCameraB] = 120;
    sync->refreshStrips();
    // A manual time is an instant of its own: the 120 s of the camera's offset must not be visible
    // in it.
    EXPECT_NEAR(*KWCorrectedTime(panel.records[1], panel.settings), 1'714'560'000, 1e-6);

    // Dragging a photo with a manual time does not change the clock.
    KWCameraLane* lane = sync->laneForCamera(kCameraB);
    waitForAxis(*sync);
    // The lane holds only its camera's records, with its own indexes, so the photo is looked up by
    // path.
    std::int64_t manual = -1;
    for (std::size_t i = 0; i < lane->records().size(); ++i) {
        if (lane->records()[i].path == panel.records[1].path) manual = static_cast<std::int64_t>(i);
    }
    ASSERT_GE(manual, 0);
    // Brings the photo to the middle of the lane. At x = 700 in a lane of 604 points the move is
    // -700 + 302 = -398, to the left.
    sync->lanePanBy(lane, -lane->positionAtIndex(manual) + lane->width() / 2.0);
    QPointF at;
    for (const auto& cluster : lane->visibleClusters()) {
        // A cluster shows one photo for several, so the press has to hit the one that displays the
        // manual photo.
        if (lane->displayedIndexForCluster(cluster) == manual) at = lane->imageRectForCluster(cluster).center();
    }
    lane->setSelectedIndex(manual);
    press(lane, at, 1000);
    dragTo(lane, at + QPointF(30, 0), 1010);
    release(lane, at + QPointF(30, 0), 1020);
    // Neither freeze nor offset change may come from this drag, since a clock correction could not
    // move the photo anyway.
    EXPECT_FALSE(sync->axisFrozen());
    EXPECT_DOUBLE_EQ(sync->corrections().offset(kCameraB), 120);
}

TEST_F(SyncFixture, PanStopsFiveHundredPointsPastTheEndsAndZoomHasAFloor) {
    KWCameraLane* lane = sync->laneForCamera(kCameraA);
    const auto& axis = *sync->timeAxis();
    // A negative move shifts the content left, towards later times. Both distances go far beyond
    // the photos, so only the limits decide where the view stops.
    sync->lanePanBy(lane, -1e6);
    EXPECT_NEAR(axis.positionForTime(sync->viewTime()), axis.positionForTime(axis.maximumTime()) + 500, 1e-6);
    sync->lanePanBy(lane, 1e7);
    EXPECT_NEAR(axis.positionForTime(sync->viewTime()), axis.positionForTime(axis.minimumTime()) - 500, 1e-6);
    // Half a second across 604 points would be about 0.0008 s per point, so the floor of 0.02
    // applies. The view is still centred on the middle of the requested range.
    sync->laneZoomFrom(lane, 1000, 1000.5);
    EXPECT_DOUBLE_EQ(sync->timeAxis()->secondsPerPoint(), 0.02);
    EXPECT_DOUBLE_EQ(sync->viewTime(), 1000.25);
    const double before = sync->timeAxis()->secondsPerPoint();
    pinch(lane, QPointF(100, 20), -0.5);
    // Pinching in by 0.5 multiplies the scale by e, from 0.02 to about 0.054 s per point.
    EXPECT_NEAR(sync->timeAxis()->secondsPerPoint(), before * std::exp(1.0), 1e-12);
    const auto revision = sync->navigationRevision();
    QTest::mouseClick(sync->fitButton(), Qt::LeftButton);
    // A fit counts as one navigation step.
    EXPECT_EQ(sync->navigationRevision(), revision + 1);
}

TEST_F(SyncFixture, PanningDuringARebuildKeepsTheUsersCentre) {
    KWCameraLane* lane = sync->laneForCamera(kCameraA);
    // A suspended queue keeps the rebuild pending for certain, so the pan falls between the
    // request and its result.
    sync->axisQueue().setSuspended(true);
    sync->corrections().offsets[kCameraB] = 10;
    sync->alignCameraView();  // a rebuild is requested and waits
    ASSERT_TRUE(sync->axisPreparing());
    sync->lanePanBy(lane, -50);
    // This newer centre has to win over the one in place when the rebuild was requested.
    const double centre = sync->viewTime();
    sync->axisQueue().setSuspended(false);
    waitForAxis(*sync);
    EXPECT_NEAR(sync->viewTime(), centre, 1e-6);
}

// Looks for the visible alert only, because a dismissed dialog can remain a child of the window
// until it is deleted. Returns null if none is open.
QDialog* attachedAlert(QWidget& window) {
    for (QDialog* dialog : window.findChildren<QDialog*>(QStringLiteral("timeSyncAlert"))) {
        if (dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// Fills in the field and clicks the button with the given text. The fatal checks leave only this
// function, so the calling test carries on after a failure here. The button is searched by its
// label, so a changed label ends in the failure below.
void answerAlert(QDialog* dialog, const QString& text, const QString& button) {
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("alertField"));
    ASSERT_NE(field, nullptr);
    field->setText(text);
    for (QPushButton* candidate : dialog->findChildren<QPushButton*>()) {
        if (candidate->text() == button) {
            QTest::mouseClick(candidate, Qt::LeftButton);
            return;
        }
    }
    FAIL() << "no button " << button.toStdString();
}

TEST_F(SyncFixture, CameraMenuItemsAndTheNamedCameraAlert) {
    sync->cameraActions(kCameraA);
    QMenu* menu = sync->cameraMenu();
    ASSERT_NE(menu, nullptr);
    const auto actions = menu->actions();
    // The order matters beyond the display: cameraAction takes the same index, 2 for pinning and 3
    // for assigning a photo.
    ASSERT_EQ(actions.size(), 6);
    const char* titles[] = {"Match selected moment to reference", "Reset correction", "Pin camera on top",
                            "Assign selected photo to camera\u2026", "Separate cameras by folder",
                            "Clear selected manual time"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(actions[i]->text(), QString::fromUtf8(titles[i])) << i;
    EXPECT_FALSE(actions[0]->isEnabled());  // the reference matches nothing
    EXPECT_FALSE(actions[5]->isEnabled());  // no manual time selected
    EXPECT_FALSE(actions[4]->isChecked());
    // Each menu is closed before the next one is opened for another camera.
    menu->close();
    sync->cameraActions(kCameraB);
    EXPECT_TRUE(sync->cameraMenu()->actions()[0]->isEnabled());
    sync->cameraMenu()->close();

    // "Assign selected photo to camera…": the selected Pentax photo joins a camera of its own.
    sync->laneForCamera(kCameraB)->selectIndex(1);
    sync->cameraAction(3);
    QDialog* alert = attachedAlert(panel.window);
    ASSERT_NE(alert, nullptr);
    // The surrounding spaces are trimmed before the name becomes part of the camera's key, while
    // the inner one stays.
    answerAlert(alert, QStringLiteral("  Second R6 "), QStringLiteral("Assign"));
    // The new camera is appended. B keeps its place because its other five photos still belong to
    // it.
    ASSERT_EQ(sync->corrections().cameras.size(), 3u);
    EXPECT_EQ(sync->corrections().cameras[2], "manual:Second R6");
    EXPECT_EQ(sync->cameraRows().at("manual:Second R6").title->text(), QStringLiteral("3 \u00B7 Second R6"));
    EXPECT_GT(panel.changes, 0);
}

TEST_F(SyncFixture, AManualTimeIsAskedForAPhotoWithoutOneAndRefusedUnlessItRoundTrips) {
    // Both the time and its text are taken away, so the record looks like one that was read
    // without a capture time.
    panel.records[3].wallTime.reset();  // B_1 has no capture time
    panel.records[3].originalTime = KWNoCaptureTimeText;
    sync->updateCameraMenus();
    waitForAxis(*sync);
    KWCameraLane* lane = sync->laneForCamera(kCameraB);
    ASSERT_EQ(lane->missingRecords().size(), 1u);
    lane->showMissing();
    ASSERT_NE(lane->popover(), nullptr);
    // Choosing the current row of the list is what opens the alert for that photo.
    lane->popover()->table()->setCurrentRow(0);
    lane->popover()->choose();
    QDialog* alert = attachedAlert(panel.window);
    ASSERT_NE(alert, nullptr);
    // Prefilled with the view's centre time.
    auto* field = alert->findChild<QLineEdit*>(QStringLiteral("alertField"));
    EXPECT_EQ(field->text().toStdString(), KWCaptureFormatter("yyyy-MM-dd HH:mm:ss.SSS").stringFromDate(sync->viewTime()));
    // The milliseconds are missing. A text is accepted only if the time read from it formats back
    // to exactly the same text, so this one is refused and nothing is stored.
    answerAlert(alert, QStringLiteral("2024-05-01 10:00:00"), QStringLiteral("Assign"));
    EXPECT_EQ(sync->syncStatusText(), QStringLiteral("Time must use yyyy-MM-dd HH:mm:ss.SSS"));
    EXPECT_TRUE(sync->corrections().manualTimes.empty());

    // The refusal ended the first attempt, so the list is opened anew and the photo is still in
    // it.
    lane->showMissing();
    lane->popover()->table()->setCurrentRow(0);
    lane->popover()->choose();
    answerAlert(attachedAlert(panel.window), QStringLiteral("2024-05-01 10:00:30.000"), QStringLiteral("Assign"));
    ASSERT_EQ(sync->corrections().manualTimes.size(), 1u);
    EXPECT_TRUE(lane->missingRecords().empty());
    EXPECT_EQ(panel.records[3].originalTime, "Manual \u00B7 2024-05-01 10:00:30.000");
    // The typed text is read as UTC: 10:00:30 is 7230 s after the 08:00:00 at which the series
    // starts.
    EXPECT_NEAR(*KWCorrectedTime(panel.records[3], panel.settings), 1'714'557'630, 1e-6);
}

TEST(TimeSync, FiveCamerasShareTheHeightThreeAtATimeAndFitWaitsForTheAxis) {
    FakePanel panel;
    const std::string cameras[] = {"c1", "c2", "c3", "c4", "c5"};
    for (int i = 0; i < 5; ++i) panel.records.push_back(shot("P" + std::to_string(i) + ".JPG", cameras[i], 1000 + i));
    panel.window.resize(600, 420);
    KWTimeSync sync(panel);
    sync.area()->setParent(&panel.window);
    sync.area()->setGeometry(0, 0, 600, 420);
    // There is nothing to fit yet, so the request has to be kept until an axis exists.
    sync.fitTimeline();  // before any axis: fits once the first arrives
    sync.installRecords();
    waitForAxis(sync);
    const int h = (420 - 86) / 3;  // 111
    EXPECT_EQ(sync.cameraRows().at("c1").view->height(), h);
    // The reference c1 has its row outside the scroll area, so c5 is the fourth row inside it and
    // starts at 3 * 111 = 333.
    EXPECT_EQ(sync.cameraRows().at("c5").view->geometry().top(), 3 * h);
    EXPECT_EQ(sync.cameraScroll()->widget()->height(), 4 * h);
    // 420 - 86 - 111 = 223 points are visible, enough for two of the four rows. The others are
    // reached by scrolling.
    EXPECT_EQ(sync.cameraScroll()->height(), 420 - 86 - h);
    // 600 - 100 = 500 points here. The lower bound of 40 matters only for a very narrow ruler.
    EXPECT_LE(sync.timeAxis()->positionForTime(sync.timeAxis()->maximumTime()),
              std::max(sync.ruler()->width() - 100.0, 40.0) + 1e-6);

    // Pinning another camera moves its row above the others and renumbers nothing.
    sync.corrections().activeCamera = "c3";
    // Pins the active camera, which becomes the reference and leaves the scroll area.
    sync.cameraAction(2);
    EXPECT_EQ(sync.corrections().referenceCamera, "c3");
    EXPECT_EQ(sync.cameraRows().at("c3").view->parentWidget(), sync.area());
    EXPECT_EQ(sync.cameraRows().at("c3").title->text(), QStringLiteral("3 \u00B7 Phone \u00B7 Reference"));
    // c1 has moved into the scroll area, which now holds c1, c2, c4 and c5 in their old order, so
    // c4 is the third row.
    EXPECT_EQ(sync.cameraRows().at("c4").view->geometry().top(), 2 * h);
}

}  // namespace
