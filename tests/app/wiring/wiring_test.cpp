// The application controller with the real photo view, navigator and marks store: opening
// files and folders, stepping, and marks set from the keyboard.

#include "app/KWController.h"
#include "bench/core/folder_generator.h"
#include "marks/KWSelectionMarks.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "viewer/KWPhotoNavigator.h"
#include "viewer/widgets/KWView.h"
#include "tests/support/temp_folder.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary folder, in-memory defaults and a launched controller. Photos
// are drawn some time after openPath or a key press returns, so they are waited for, while paths,
// notices and marks are checked directly.
class WiringTest : public ::testing::Test {
protected:
    kw_test::TempFolder temp_;

    void SetUp() override {
        root_ = temp_.path();
        defaults_->setBool("welcomeCompleted", true);  // the welcome sheet stays away
        KWController::Options options;
        // The test keeps the same store, so it can read back what the controller saves, such as
        // lastBrowseFolder.
        options.defaults = defaults_;
        options.arguments = {"velmor-select"};
        options.quitApplication = [] {};
        controller_ = std::make_unique<KWController>(std::move(options));
        // Both launch callbacks run in the order of a real start; the drain then gives queued
        // main-thread work a turn before the test body begins.
        controller_->applicationWillFinishLaunching();
        controller_->applicationDidFinishLaunching();
        drain();
    }

    void TearDown() override {
        // The controller goes first, while the temporary folder still exists, because the
        // fixture's members are destroyed only after TearDown.
        controller_.reset();
    }

    /// Three RAW-like files with embedded JPEG previews, named so that byte order and
    /// natural order differ ("shot 10" sorts before "shot 2" byte by byte).
    std::vector<std::string> makeShoot() {
        const std::string folder = root_ + "/shoot";
        bench::FolderOptions shape;
        shape.raw_files = 3;
        shape.payload_bytes = 4096;
        // Without JPEG partners the folder holds three files, the count the tests pass to
        // waitForDisplayed.
        shape.jpeg_partner_every = 0;
        const bench::Folder generated = bench::generate_folder(folder, shape);
        EXPECT_EQ(generated.files.size(), 3u);
        const char* stems[] = {"shot 10", "shot 2", "shot 1"};
        std::vector<std::string> named;
        for (std::size_t i = 0; i < generated.files.size(); ++i) {
            const fs::path from = generated.files[i].path;
            const fs::path to = fs::path(folder) / (std::string(stems[i]) + from.extension().string());
            fs::rename(from, to);
            named.push_back(to.string());
        }
        // In natural order: shot 1, shot 2, shot 10.
        return {named[2], named[1], named[0]};
    }

    // Queues a marker task and spins the Qt event loop until it has run. An ASSERT needs a void
    // function and returns only from this one, so a failure here is recorded but does not end the
    // caller.
    static void drain() {
        bool done = false;
        kw::post_to_main([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }));
    }

    KWPhotoNavigator& navigator() { return *controller_->navigator(); }
    KWView& view() { return *controller_->photoView(); }

    /// Waits until `path` is drawn with its folder listed.
    bool waitForDisplayed(const std::string& path, std::size_t count) {
        // All four conditions must hold in the same poll, since a matching path alone would not
        // prove that the list is complete or the photo loaded. After 20 seconds the result is
        // false, so callers wrap it in ASSERT_TRUE.
        return QTest::qWaitFor(
            [&] {
                return navigator().displayedPath() == path && navigator().paths().size() == count &&
                       view().photo() != nullptr && !navigator().loading();
            },
            20000);
    }

    std::string root_;
    std::shared_ptr<kw::MemoryDefaults> defaults_ = std::make_shared<kw::MemoryDefaults>();
    std::unique_ptr<KWController> controller_;
};

TEST_F(WiringTest, theRealPhotoViewIsTheWindowsContent) {
    ASSERT_NE(controller_->photoView(), nullptr);
    EXPECT_EQ(controller_->window()->contentView(), controller_->photoView());
    EXPECT_EQ(controller_->view()->widget(), controller_->photoView());
    EXPECT_FALSE(controller_->view()->holdsPhoto());
    ASSERT_NE(controller_->decodeQueue(), nullptr);
    EXPECT_EQ(controller_->decodeQueue(), &navigator().decodeQueue());
}

TEST_F(WiringTest, openingAFileShowsItsPreviewAndTheKeysStepAndMark) {
    const std::vector<std::string> shoot = makeShoot();
    controller_->openPath(QString::fromStdString(shoot[1]));
    EXPECT_TRUE(controller_->opened());
    ASSERT_TRUE(waitForDisplayed(shoot[1], 3));
    // Byte order would give shot 1, shot 10, shot 2 and put the opened photo at index 2; natural
    // order puts it at 1.
    EXPECT_EQ(navigator().paths(), shoot);
    EXPECT_EQ(navigator().index(), 1);
    EXPECT_TRUE(controller_->view()->holdsPhoto());
    EXPECT_EQ(controller_->current().toStdString(), shoot[1]);
    EXPECT_EQ(controller_->window()->windowTitle(), QString::fromUtf8("Velmor Select \u2014 shot 2") + QString::fromStdString(fs::path(shoot[1]).extension()));
    EXPECT_EQ(defaults_->stringForKey("lastBrowseFolder"), root_ + "/shoot");

    QTest::keyClick(&view(), Qt::Key_Right);
    ASSERT_TRUE(waitForDisplayed(shoot[2], 3));
    EXPECT_EQ(navigator().index(), 2);
    EXPECT_EQ(controller_->requestedPath().toStdString(), shoot[2]);

    // Past the end: the notice, and no change.
    QTest::keyClick(&view(), Qt::Key_Right);
    // The list has indices 0 to 2, and a step right from 2 must not wrap round to 0.
    EXPECT_EQ(controller_->notice(), "Last photograph");
    EXPECT_EQ(navigator().index(), 2);

    QTest::keyClick(&view(), Qt::Key_3);
    // The fallback -1 cannot equal the expected 3, so a missing rating fails the check.
    EXPECT_EQ(KWSelectionMarks::shared().marksForPath(shoot[2]).value("rating", -1), 3);
    QTest::keyClick(&view(), Qt::Key_P);
    EXPECT_EQ(KWSelectionMarks::shared().marksForPath(shoot[2]).value("picked", false), true);
    QTest::keyClick(&view(), Qt::Key_U);
    // The fallback is true here, so the check passes only if the marks hold an explicit false
    // after U.
    EXPECT_EQ(KWSelectionMarks::shared().marksForPath(shoot[2]).value("picked", true), false);
    // The other photos keep theirs.
    EXPECT_EQ(KWSelectionMarks::shared().marksForPath(shoot[0]).value("rating", 0), 0);

    // Two presses with no wait between them must add up, from index 2 over 1 to 0, whether or not
    // the middle photo was drawn.
    QTest::keyClick(&view(), Qt::Key_Left);
    QTest::keyClick(&view(), Qt::Key_Left);
    ASSERT_TRUE(waitForDisplayed(shoot[0], 3));
    EXPECT_EQ(navigator().index(), 0);

    const QString shots = QStringLiteral(KW_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    EXPECT_TRUE(controller_->window()->grab().save(shots + "/wiring-viewer.png"));
}

TEST_F(WiringTest, theMouseWheelStepsDownToTheNextPhotoAndUpToThePrevious) {
    const std::vector<std::string> shoot = makeShoot();
    controller_->openPath(QString::fromStdString(shoot[1]));
    ASSERT_TRUE(waitForDisplayed(shoot[1], 3));
    // Sends one wheel event to the centre of the view. Qt counts angles in eighths of a degree, so
    // 120 is 15 degrees, the usual single notch. sendEvent delivers before it returns, which is
    // why the event can live on the stack.
    const auto notch = [&](int angle) {
        const QPointF centre(view().width() / 2.0, view().height() / 2.0);
        // A wheel turned towards the user reports a negative angle.
        QWheelEvent event(centre, view().mapToGlobal(centre), QPoint(), QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view(), &event);
    };
    notch(-120);
    ASSERT_TRUE(waitForDisplayed(shoot[2], 3));
    notch(120);
    ASSERT_TRUE(waitForDisplayed(shoot[1], 3));
}

TEST_F(WiringTest, openingAFolderWithoutABrowserShowsItsFirstPhoto) {
    const std::vector<std::string> shoot = makeShoot();
    controller_->openPath(QString::fromStdString(root_ + "/shoot"));
    ASSERT_TRUE(waitForDisplayed(shoot[0], 3));
    EXPECT_EQ(navigator().index(), 0);

    fs::create_directory(root_ + "/empty");
    controller_->openPath(QString::fromStdString(root_ + "/empty"));
    // The notice is there as soon as openPath returns, and the folder without photos leaves the
    // earlier photo on display.
    EXPECT_EQ(controller_->notice(), "No supported photos found in this folder.");
    EXPECT_EQ(navigator().displayedPath(), shoot[0]);
}

TEST_F(WiringTest, theDisplayedPhotoFollowsTheMenuCommandsAndClosing) {
    const std::vector<std::string> shoot = makeShoot();
    controller_->openPath(QString::fromStdString(shoot[0]));
    ASSERT_TRUE(waitForDisplayed(shoot[0], 3));
    // "Load Full RAW" asks for the development of the current RAW file.
    KWMenuItemSpec item;
    item.action = KWMenuAction::fullRaw;
    EXPECT_TRUE(controller_->actionConnected(KWMenuAction::fullRaw));
    controller_->performMenuItem(item);
    // The request is recorded at once, so no wait is needed; an empty path means that no full
    // development is requested.
    EXPECT_EQ(navigator().fullRequestPath(), shoot[0]);
    // "r" toggles back to the embedded preview.
    QTest::keyClick(&view(), Qt::Key_R);
    EXPECT_TRUE(navigator().fullRequestPath().empty());
    QTest::keyClick(&view(), Qt::Key_R);
    EXPECT_EQ(navigator().fullRequestPath(), shoot[0]);
    // Quitting cancels what is still queued; nothing is left pending.
    controller_->terminate();
    EXPECT_TRUE(controller_->terminated());
    EXPECT_TRUE(navigator().pendingDecodeKeys().empty());
}

}  // namespace

namespace {

TEST_F(WiringTest, aRenameAnnouncedElsewhereMovesTheDisplayedPhoto) {
    const std::vector<std::string> shoot = makeShoot();
    controller_->openPath(QString::fromStdString(shoot[1]));
    ASSERT_TRUE(waitForDisplayed(shoot[1], 3));
    const std::string renamed = root_ + "/shoot/renamed" + fs::path(shoot[1]).extension().string();
    fs::rename(shoot[1], renamed);
    // Read before the post, so a change made while the notification is being delivered is not
    // missed by the wait.
    const std::uint64_t before = navigator().generation();
    kw::NotificationCenter::defaultCenter().post("KWFilesRenamed", nullptr,
                                                 {{"mapping", {{shoot[1], renamed}}}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator().generation() != before; }));
    // The entry is replaced in place: sorted by name, "renamed" would come before "shot 1" at
    // index 0, yet it keeps index 1.
    EXPECT_EQ(navigator().paths()[1], renamed);
    EXPECT_EQ(navigator().displayedPath(), renamed);
    EXPECT_EQ(controller_->current().toStdString(), renamed);
}

}  // namespace
