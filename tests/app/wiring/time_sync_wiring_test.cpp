// Clock sync through the real controller, browser and rename sheet: copies of two camera
// fixtures whose DateTimeOriginal are rewritten with exiv2 so that the second body's clock
// runs 1 h 3 min behind; the "Time sync" task, a drag of the second camera's lane until its
// photo sits under the guide at the reference's moment, the correction reading +1:03:00,
// and the rename numbering the photos in corrected capture order on disk.

#include "app/KWController.h"
#include "rename/panel/KWRenameController.h"
#include "tests/app/wiring/browser_wiring_fixture.h"
#include "browser/KWBrowserViewTree.h"
#include "browser/KWThumbnailBrowser.h"
#include "platform/foundation/defaults.h"
#include "rename/KWCaptureFormatter.h"
#include "rename/lanes/KWCameraLane.h"
#include "rename/lanes/KWTimeRuler.h"
#include "rename/lanes/KWTimeSync.h"
#include "rename/panel/KWOrderPreview.h"
#include "rename/panel/KWRenamePanel.h"
#include "ui/KWControls.h"
#include "tests/support/thumbnail_browser_access.h"

#include <exiv2/exiv2.hpp>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

namespace fs = std::filesystem;

constexpr int kWait = wiring::kWait;
constexpr double kBehind = 3780;  // 1 h 3 min

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fixture files carry maker notes that exiv2 reports on; the test has no use for its log.
const bool kQuietExiv2 = [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    return true;
}();

void copy_with_time(const std::string& fixture, const std::string& path, double wall) {
    fs::copy_file(fixture, path);
    auto file = Exiv2::ImageFactory::open(path);
    ASSERT_TRUE(file.get() != nullptr);
    file->readMetadata();
    file->exifData()["Exif.Photo.DateTimeOriginal"] = KWCaptureFormatter("yyyy:MM:dd HH:mm:ss").stringFromDate(wall);
    file->writeMetadata();
}

void mouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButtons buttons, std::uint64_t& clock) {
    QMouseEvent event(type, at, widget->mapTo(widget->window(), at), widget->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    event.setTimestamp(clock += 600);  // slow moves: a release never coasts
    QApplication::sendEvent(widget, &event);
}

/// Presses at `from`, moves in steps of at most 20 points to `from` + `distance`, and keeps
/// the button down; `release` ends it.
void dragBy(QWidget* widget, QPointF from, double distance, std::uint64_t& clock) {
    mouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, clock);
    const int steps = std::max(1, static_cast<int>(std::ceil(std::fabs(distance) / 20)));
    for (int i = 1; i <= steps; ++i) {
        mouse(widget, QEvent::MouseMove, from + QPointF(distance * i / steps, 0), Qt::LeftButton, clock);
    }
}

class TimeSyncWiringTest : public wiring::BrowserWiringTest {
protected:
    bool waitForListing(const std::function<bool(const std::vector<std::string>&)>& done) {
        return QTest::qWaitFor(
            [&] {
                const auto& attached = controller_->attachedThumbnailBrowser();
                return attached && attached->active() && !attached->readingFolder() && !kw_test::access(attached).sorting() &&
                       done(attached->paths());
            },
            wiring::kWait);
    }
};

TEST_F(TimeSyncWiringTest, dragsTheSecondCamerasLaneToTheReferenceAndRenamesInCorrectedOrder) {
    const std::string fixtures = std::string(KW_FIXTURES_DIR) + "/camera/mde/jpg/";
    const std::string canon = fixtures + "Canon PowerShot S330.jpg";
    const std::string pentax = fixtures + "Pentax Optio S4.jpg";
    if (!fs::exists(canon) || !fs::exists(pentax)) GTEST_SKIP() << "camera fixtures missing: " << fixtures;

    // Six photos from each body, two minutes apart; each Pentax photo is taken a minute
    // after the Canon photo of the same number, but its clock reads 1 h 3 min less.
    const std::string shoot = root_ + "/Party";
    fs::create_directories(shoot);
    const double start = 1'717'236'000;  // 2024-06-01 10:00:00
    std::vector<std::string> trueOrder;
    std::map<std::string, std::string> bytes;
    for (int i = 1; i <= 6; ++i) {
        char a[96], b[96];
        std::snprintf(a, sizeof a, "%s/A_%02d.jpg", shoot.c_str(), i);
        std::snprintf(b, sizeof b, "%s/B_%02d.jpg", shoot.c_str(), i);
        const double moment = start + (i - 1) * 120.0;
        copy_with_time(canon, a, moment);
        copy_with_time(pentax, b, moment + 60 - kBehind);
        trueOrder.push_back(a);
        trueOrder.push_back(b);
        bytes[a] = read_bytes(a);
        bytes[b] = read_bytes(b);
    }

    defaults_->setString("photoSortOrder", "name");
    launch(shoot, true, [](KWController& controller) { controller.renaming().connect(); });
    ASSERT_TRUE(waitForListing([](const auto& paths) { return paths.size() == 12; }));

    browser().selectAll();
    auto* renameButton = qobject_cast<QAbstractButton*>(browser().viewTree()->view(KWBrowserView::rename));
    ASSERT_NE(renameButton, nullptr);
    QTest::mouseClick(renameButton, Qt::LeftButton);
    ASSERT_NE(kw_test::access(browser()).renamePanel(), nullptr);
    KWRenamePanel* panel = kw_test::access(browser()).renamePanel().get();
    const auto settled = [&] { return !panel->loading() && !panel->planning() && panel->plan() && !panel->plan()->provisional; };
    ASSERT_TRUE(QTest::qWaitFor(settled, kWait));
    // Uncorrected, every Pentax photo comes first.
    ASSERT_EQ(panel->rows().size(), 12u);
    EXPECT_EQ(panel->rows()[0].path, shoot + "/B_01.jpg");

    // The "Time sync" segment.
    QWidget* selector = reinterpret_cast<QWidget*>(panel->modeSelector());
    QTest::mouseClick(selector, Qt::LeftButton, {}, QPoint(selector->width() * 3 / 4, selector->height() / 2));
    ASSERT_TRUE(panel->synchronizing());
    KWTimeSync* sync = panel->timeSync();
    ASSERT_NE(sync, nullptr);
    ASSERT_TRUE(sync->area()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sync->timeAxis() && !sync->axisPreparing(); }, kWait));
    const std::vector<std::string> cameras = sync->corrections().cameras;
    ASSERT_EQ(cameras.size(), 2u);
    KWCameraLane* reference = sync->laneForCamera(sync->corrections().referenceCamera);
    KWCameraLane* second = sync->laneForCamera(cameras[0] == sync->corrections().referenceCamera ? cameras[1] : cameras[0]);
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(reference->records()[0].path, shoot + "/A_01.jpg");
    ASSERT_EQ(second->records()[0].path, shoot + "/B_01.jpg");

    // Select the third Pentax photo with the keys; its moment is the third Canon photo's
    // plus a minute.
    second->setFocus();
    QTest::keyClick(second, Qt::Key_Right);
    QTest::keyClick(second, Qt::Key_Right);
    ASSERT_EQ(second->selectedIndex(), 2);
    const double moment = reference->timeAtIndex(2) + 60;

    // The ruler is dragged until that moment is under the guide.
    std::uint64_t clock = 10'000;
    KWTimeRuler* ruler = sync->ruler();
    const auto guideX = [&] { return ruler->width() / 2.0; };
    for (int attempt = 0; attempt < 4; ++attempt) {
        const auto& axis = *sync->timeAxis();
        const double distance = axis.positionForTime(sync->viewTime()) - axis.positionForTime(moment);
        if (std::fabs(distance) < 0.5) break;
        dragBy(ruler, QPointF(guideX(), 14), distance, clock);
        mouse(ruler, QEvent::MouseButtonRelease, QPointF(guideX() + distance, 14), Qt::NoButton, clock);
    }
    ASSERT_NEAR(sync->timeAxis()->positionForTime(sync->viewTime()), sync->timeAxis()->positionForTime(moment), 0.5);

    // The Pentax lane is dragged until its photo sits under the guide: coarsely at the fitted
    // scale, then finely after a pinch on the ruler has zoomed in around the guide.
    const auto dragPhotoToGuide = [&] {
        const auto clusters = second->visibleClusters();
        const auto cluster = std::find_if(clusters.begin(), clusters.end(), [&](const KWCameraCluster& c) {
            return second->displayedIndexForCluster(c) == 2;
        });
        ASSERT_NE(cluster, clusters.end());
        const QPointF from = second->imageRectForCluster(*cluster).center();
        const double distance = guideX() - second->positionAtIndex(2);
        if (std::fabs(distance) <= 0.5) return;  // already under the guide at this scale
        // A drag starts only 3 points from the press: a short correction goes out and back.
        const double out = std::fabs(distance) < 3 ? (distance < 0 ? -6.0 : 6.0) : 0.0;
        dragBy(second, from, distance + out, clock);
        if (out != 0) mouse(second, QEvent::MouseMove, from + QPointF(distance, 0), Qt::LeftButton, clock);
        ASSERT_TRUE(sync->axisFrozen());
        // Point by point until the photo is as close to the guide as a point allows.
        double at = from.x() + distance;
        for (int step = 0; step < 40; ++step) {
            const double error = second->positionAtIndex(2) - guideX();
            if (std::fabs(error) <= 0.5) break;
            at -= error > 0 ? 1 : -1;
            mouse(second, QEvent::MouseMove, QPointF(at, from.y()), Qt::LeftButton, clock);
        }
        mouse(second, QEvent::MouseButtonRelease, QPointF(at, from.y()), Qt::NoButton, clock);
        ASSERT_FALSE(sync->axisFrozen());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sync->axisPreparing(); }, kWait));
    };
    dragPhotoToGuide();
    EXPECT_NEAR(sync->corrections().offset(second->camera()), kBehind, 3 * sync->timeAxis()->secondsPerPoint());
    for (int zoom = 0; zoom < 6 && sync->timeAxis()->secondsPerPoint() > 0.2; ++zoom) {
        QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                                  QPointF(guideX(), 14), ruler->mapTo(ruler->window(), QPointF(guideX(), 14)),
                                  ruler->mapToGlobal(QPointF(guideX(), 14)), 0.5, QPointF());
        QApplication::sendEvent(ruler, &pinch);
    }
    ASSERT_LE(sync->timeAxis()->secondsPerPoint(), 0.2);
    dragPhotoToGuide();

    // The correction reads +1:03:00 to within a second, in the header and in the row.
    const double offset = sync->corrections().offset(second->camera());
    EXPECT_NEAR(offset, kBehind, 1.0);
    EXPECT_EQ(sync->guideLabel()->text().toStdString(), KWCorrectionFieldText(offset));
    EXPECT_TRUE(sync->guideLabel()->text().startsWith(QStringLiteral("+01:0")));
    EXPECT_EQ(sync->cameraRows().at(second->camera()).offset->text().toStdString(), KWOffsetText(offset));

    // The final plan orders by corrected time: the bodies' photos interleave.
    ASSERT_TRUE(QTest::qWaitFor(settled, kWait));
    const QString shots = QStringLiteral(KW_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    EXPECT_TRUE(panel->panel()->grab().save(shots + "/time-sync-sheet.png"));
    std::vector<std::string> planned;
    for (const KWCapture& row : panel->rows()) planned.push_back(row.path);
    EXPECT_EQ(planned, trueOrder);

    // Rename: Photo_0001 is the first Canon photo, Photo_0002 the first Pentax photo, ...
    ASSERT_TRUE(panel->renameButton()->isEnabled());
    QTest::mouseClick(panel->renameButton(), Qt::LeftButton);
    const auto renamed = [&](const std::vector<std::string>& paths) {
        return paths.size() == 12 && std::all_of(paths.begin(), paths.end(), [](const std::string& p) {
                   return fs::path(p).filename().string().rfind("Photo_", 0) == 0;
               });
    };
    ASSERT_TRUE(waitForListing(renamed));
    for (std::size_t i = 0; i < trueOrder.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/Photo_%04zu.jpg", i + 1);
        EXPECT_EQ(read_bytes(shoot + name), bytes[trueOrder[i]]) << name;
        EXPECT_FALSE(fs::exists(trueOrder[i]));
    }
}

}  // namespace
