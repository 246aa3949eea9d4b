// The export controller over a fake host: which photos the sheet opens on, when it refuses
// to open, and an export that saved every queued photo ending batch mode.

#include "export/widgets/KWExportController.h"

#include "export/KWBatchJob.h"
#include "export/widgets/KWResizePanel.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"
#include "tests/support/temp_folder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Milliseconds. QTest::qWaitFor returns as soon as its condition holds, so only a failing wait
// takes the full 30 seconds.
constexpr int kWait = 30'000;

// The host's answers are plain public fields, so a test changes what the controller sees by
// assigning to them between calls, without building a new controller.
class FakeExportHost final : public KWExportHost {
public:
    QWidget* window = nullptr;
    std::shared_ptr<kw::Defaults> defaults = std::make_shared<kw::MemoryDefaults>();
    bool filesActive = false;
    // No value means there is no browser at all, while an empty vector means a browser with
    // nothing selected. The tests use both.
    std::optional<std::vector<std::string>> selection;
    int finishersMade = 0;
    int batchModeEnded = 0;

    QWidget* exportWindow() const override { return window; }
    std::shared_ptr<kw::Defaults> exportDefaults() const override { return defaults; }
    bool folderFilesActive() const override { return filesActive; }
    std::shared_ptr<KWOriginalsHost> exportOriginalsHost() override { return nullptr; }
    std::optional<std::vector<std::string>> browserSelection() const override { return selection; }
    std::function<void()> batchModeFinisher() override {
        // Asking for the finisher and running it are counted apart: this counter rises when the
        // function is handed out, batchModeEnded only when that function is called. The function
        // captures the host by pointer, so the host has to outlive it.
        ++finishersMade;
        return [this] { ++batchModeEnded; };
    }
};

class ExportControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_.resize(900, 900);
        window_.show();
        host_.window = &window_;
    }

    // Closes a sheet the test left open, then turns the event loop once so that events posted by
    // the closing run while the window, host and controller still exist.
    void TearDown() override {
        if (KWResizePanel* sheet = controller_.resizePanel()) sheet->close();
        QTest::qWait(0);
    }

    /// A small photo in a shoot folder inside the test's folder.
    std::string photo(const std::string& name) {
        // An existing folder is no error here, so a test can call photo several times. The
        // folder's name matters to the last test, since the export folder is named after it.
        fs::create_directories(folder_ / "shoot");
        const std::string path = folder_ / ("shoot/" + name);
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(QColor(200, 120, 40));
        // The ASSERT macros need a function returning void, so a failed save is recorded here and
        // the path is returned all the same.
        EXPECT_TRUE(image.save(QString::fromStdString(path)));
        return path;
    }

    kw_test::TempFolder folder_;
    QWidget window_;
    FakeExportHost host_;
    // Built over host_, so it is declared after it. Members are destroyed in reverse order, which
    // takes the controller down before the host, the window and the folder.
    KWExportController controller_{host_};
};

TEST_F(ExportControllerTest, theQueueIsMadeOnFirstUseAndCountsAsRunningOnlyWhileItsJobRuns) {
    EXPECT_EQ(controller_.batchQueue(), nullptr);
    EXPECT_FALSE(controller_.exportRunning());
    KWBatchState& queue = controller_.batchState();
    EXPECT_EQ(controller_.batchQueue().get(), &queue);
    EXPECT_EQ(&controller_.batchState(), &queue);
    queue.job = std::make_shared<KWBatchJob>();
    // Having a job is not enough; exportRunning follows the job's running flag.
    EXPECT_FALSE(controller_.exportRunning());
    queue.job->running = true;
    EXPECT_TRUE(controller_.exportRunning());
    // No worker stands behind this job, so the flag raised by hand is lowered by hand before the
    // fixture is taken down.
    queue.job->running = false;
}

TEST_F(ExportControllerTest, theSheetOpensOnTheQueueWhileItHoldsPhotosElseOnTheSelection) {
    const std::string first = photo("first.png"), second = photo("second.png");
    host_.selection = std::vector<std::string>{second};
    ASSERT_TRUE(controller_.beginResize());
    ASSERT_NE(controller_.resizePanel(), nullptr);
    EXPECT_EQ(controller_.resizePanel()->inputPaths(), std::vector<std::string>{second});
    EXPECT_EQ(KWAttachedSheet(&window_), controller_.resizePanel());
    controller_.resizePanel()->close();
    // No event loop turn lies between the close and these checks: the controller and the window
    // must both let go of the sheet within close().
    EXPECT_EQ(controller_.resizePanel(), nullptr);
    EXPECT_EQ(KWAttachedSheet(&window_), nullptr);

    // The selection still holds only the second photo, so a sheet with both photos can only have
    // been filled from the queue.
    controller_.batchState().paths = {first, second};
    ASSERT_TRUE(controller_.beginResize());
    EXPECT_EQ(controller_.resizePanel()->inputPaths(), (std::vector<std::string>{first, second}));
}

// Each case sets up one obstacle, and the end of the loop removes them all, so that a refusal can
// be put down to the case named in the trace.
TEST_F(ExportControllerTest, theSheetDoesNotOpenWhenTheApplicationCannotTakeIt) {
    const std::string shot = photo("shot.png");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> inputs;
    };
    const std::vector<Case> cases = {
        {"no window", [this] { host_.window = nullptr; }, {shot}},
        {"no photos", [] {}, {}},
        {"folder file work", [this] { host_.filesActive = true; }, {shot}},
        {"an export running",
         [this] {
             controller_.batchState().job = std::make_shared<KWBatchJob>();
             controller_.batchState().job->running = true;
         },
         {shot}},
        {"another sheet up",
         [this] {
             auto* other = new QDialog(&window_);
             // A failing ASSERT inside this lambda leaves only the lambda, not the test, and the
             // loop would go on without the other sheet.
             ASSERT_TRUE(KWBeginSheet(&window_, other, [other](int) { other->deleteLater(); }));
         },
         {shot}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_FALSE(controller_.beginResizeOf(c.inputs, {}));
        EXPECT_EQ(controller_.resizePanel(), nullptr);
        // Back to a state in which the sheet opens.
        host_.window = &window_;
        host_.filesActive = false;
        // The job itself stays in the queue for the later cases; with its flag down it no longer
        // blocks the sheet.
        if (controller_.batchState().job) controller_.batchState().job->running = false;
        if (QDialog* other = KWAttachedSheet(&window_)) KWEndSheet(other, 0);
        // The other dialog is deleted through deleteLater, which needs a turn of the event loop to
        // take effect.
        QTest::qWait(0);
    }
    // Without a browser there is no selection to fall back on.
    host_.selection.reset();
    // The cases above have created the queue but put no photos in it, so neither source has
    // anything to offer.
    EXPECT_FALSE(controller_.beginResize());
    // One export sheet at a time.
    host_.selection = std::vector<std::string>{shot};
    // Success here also shows that the clean-up in the loop was complete and that the refusals did
    // not come from something left over.
    ASSERT_TRUE(controller_.beginResize());
    KWResizePanel* open = controller_.resizePanel();
    EXPECT_FALSE(controller_.beginResizeOf({shot}, {}));
    EXPECT_EQ(controller_.resizePanel(), open);
}

TEST_F(ExportControllerTest, theConfigurationIsAppliedBeforeTheSheetShows) {
    const std::string shot = photo("shot.png");
    bool configured = false;
    ASSERT_TRUE(controller_.beginResizeOf({shot}, [&](KWResizePanel& panel) {
        configured = true;
        EXPECT_FALSE(panel.isVisible());
        panel.setResizeOverride(false);
    }));
    // Checked with no wait in between, so the configuration has to run inside beginResizeOf and
    // not from a posted event.
    EXPECT_TRUE(configured);
    // The saved recipe resizes; the override given before the sheet showed holds.
    EXPECT_FALSE(controller_.resizePanel()->options().resizeEnabled);
    EXPECT_FALSE(controller_.resizePanel()->resizeEnabled->isChecked());
}

TEST_F(ExportControllerTest, anExportThatSavedEveryQueuedPhotoEndsBatchMode) {
    const std::string first = photo("first.png"), second = photo("second.png");
    KWBatchState& queue = controller_.batchState();
    queue.paths = {first, second};
    queue.visible = true;
    int changes = 0;
    queue.changed = [&] { ++changes; };
    // An empty selection leaves the queue as the only source of photos.
    host_.selection = std::vector<std::string>{};
    ASSERT_TRUE(controller_.beginResize());
    KWResizePanel* sheet = controller_.resizePanel();
    ASSERT_NE(sheet, nullptr);
    // The finisher is fetched when the sheet opens, before the export starts.
    EXPECT_EQ(host_.finishersMade, 1);
    sheet->startButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.job != nullptr; }, kWait));
    // A shared pointer of the test's own keeps the job readable whatever the queue does with its
    // copy once the export ends.
    const std::shared_ptr<KWBatchJob> job = queue.job;
    // The job stopping and batch mode ending are two separate events, so both are awaited. The
    // wait accepts any count above zero; the later check requires exactly one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !job->running.load() && host_.batchModeEnded > 0; }, kWait));
    EXPECT_EQ(job->succeeded, 2u);
    EXPECT_TRUE(job->errors.empty());
    EXPECT_EQ(host_.batchModeEnded, 1);
    EXPECT_FALSE(queue.visible);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(controller_.resizePanel(), nullptr);
    // Under the photos' own names, as JPEGs in the shoot's own export folder.
    std::vector<std::string> written;
    // The extension test leaves out the PNG sources, which lie in the same tree. Directory
    // iteration has no fixed order, hence the sort before comparing.
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path()))
        if (entry.path().extension() == ".jpg")
            written.push_back(fs::relative(entry.path(), folder_.path()).string());
    std::sort(written.begin(), written.end());
    // For shoot/first.png the export folder is "shoot Export" inside shoot, and the photo keeps
    // its base name with a new extension: shoot/shoot Export/first.jpg.
    EXPECT_EQ(written, (std::vector<std::string>{"shoot/shoot Export/first.jpg", "shoot/shoot Export/second.jpg"}));
    // The queue itself stays for the next export.
    EXPECT_EQ(queue.paths.size(), 2u);
}

}  // namespace
