// "Export / Resize…" from the browser's header through the real controller, browser and
// export sheet: camera photos of a shoot exported to 2048 px JPEG into the shoot's Export
// folder, with numbered names.

#include "tests/app/wiring/browser_wiring_fixture.h"

#include "export/widgets/KWResizePanel.h"
#include "export/KWBatchJob.h"
#include "export/KWExportNaming.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"
#include "platform/imaging/ImageSource.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace wiring {
namespace {

const std::string kCamera = std::string(KW_FIXTURES_DIR) + "/camera";

class ExportWiringTest : public BrowserWiringTest {
protected:
    /// Twenty camera files (JPEG, HEIC and a DNG) linked into a shoot folder, never copied.
    std::vector<std::string> linkShoot(const std::string& name) {
        std::vector<std::string> sources;
        for (const char* heic : {"/mde/heic/IMG_2927.HEIC", "/mde/heic/exif-at-eof.heic"}) sources.push_back(kCamera + heic);
        sources.push_back(kCamera + "/exiv2/IMG_1361.dng");
        for (const auto& entry : fs::directory_iterator(kCamera + "/mde/jpg")) {
            if (sources.size() == 20) break;
            if (entry.file_size() < 3'000'000) sources.push_back(entry.path().string());
        }
        const std::string folder = root_ + "/" + name;
        fs::create_directories(folder);
        std::vector<std::string> links;
        int n = 0;
        for (const auto& source : sources) {
            const std::string link = folder + "/P" + std::to_string(++n) + fs::path(source).extension().string();
            fs::create_symlink(source, link);
            links.push_back(link);
        }
        return links;
    }

    /// The browser lists `count` photos (some camera files have no thumbnail to wait for).
    bool waitForListing(std::size_t count) {
        return QTest::qWaitFor(
            [&] {
                const auto& attached = controller_->attachedThumbnailBrowser();
                return attached && attached->active() && attached->paths().size() == count;
            },
            kWait);
    }

    KWResizePanel* openSheet() {
        browser().selectAll();
        auto* button = qobject_cast<QPushButton*>(browser().viewTree()->view(KWBrowserView::exportResize));
        EXPECT_TRUE(button && button->isEnabled());
        if (button) button->click();
        return controller_->exporting().resizePanel();
    }

    /// Export to the shoot's Export folder, 2048 px JPEG, "Photo_" + counter.
    std::shared_ptr<KWBatchJob> exportSelection(bool cancelEarly = false) {
        KWResizePanel* sheet = openSheet();
        if (!sheet) return nullptr;
        sheet->destination->setCurrentIndex(1);
        emit sheet->destination->activated(1);
        sheet->naming->setCurrentIndex(1);
        sheet->format->setCurrentIndex(0);
        sheet->rawSource->setCurrentIndex(1);  // the DNG carries no embedded JPEG: develop it
        sheet->pixels->setText("2048");
        emit sheet->pixels->textEdited("2048");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet->checkingNumbers(); }, kWait));
        sheet->startButton->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller_->exporting().batchState().job != nullptr; }, kWait));
        auto job = controller_->exporting().batchState().job;
        if (!job) return nullptr;
        if (cancelEarly) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return job->completed >= 1 || !job->running; }, kWait));
            job->cancel();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !job->running.load(); }, 120'000));
        EXPECT_EQ(controller_->exporting().resizePanel(), nullptr);
        return job;
    }

    static std::vector<std::uint64_t> numbers(const std::string& folder, bool& temporaries) {
        std::vector<std::uint64_t> found;
        temporaries = false;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".partial") != std::string::npos) temporaries = true;
            if (name.rfind("Photo_", 0) == 0) found.push_back(std::stoull(name.substr(6)));
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(ExportWiringTest, exportsTheSelectionIntoTheShootsExportFolderWithoutOverwriting) {
    if (!fs::exists(kCamera + "/mde/jpg")) GTEST_SKIP() << "camera fixtures missing under " << kCamera;
    const auto shoot = linkShoot("Wedding");
    launch(root_ + "/Wedding");
    ASSERT_TRUE(waitForListing(shoot.size())) << (controller_->attachedThumbnailBrowser()
                                                       ? controller_->attachedThumbnailBrowser()->paths().size()
                                                       : 0);
    KWResizeOptions recipe;
    recipe.destinationMode = 1;
    const auto exportFolder = KWExportFolder(shoot.front(), recipe);
    ASSERT_TRUE(exportFolder);

    auto first = exportSelection();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->errors.empty()) << (first->errors.empty() ? "" : first->errors.front());
    EXPECT_EQ(first->succeeded, shoot.size());
    bool temporaries = false;
    auto found = numbers(*exportFolder, temporaries);
    std::vector<std::uint64_t> expected(shoot.size());
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i + 1;
    EXPECT_EQ(found, expected);
    // Every output is a whole JPEG no longer than 2048 px.
    for (const auto& output : first->outputs) {
        auto source = kw::imaging::ImageSource::fromPath(output);
        ASSERT_TRUE(source.ok()) << output;
        auto info = source.value().info(0);
        ASSERT_TRUE(info.ok()) << output;
        EXPECT_LE(std::max(info.value().width, info.value().height), 2048) << output;
    }

    // A second run continues the numbering and leaves the first run's files alone.
    const auto firstSize = fs::file_size(first->outputs.front());
    auto second = exportSelection();
    ASSERT_TRUE(second);
    found = numbers(*exportFolder, temporaries);
    expected.resize(2 * shoot.size());
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i + 1;
    EXPECT_EQ(found, expected);
    EXPECT_EQ(fs::file_size(first->outputs.front()), firstSize);

    // Cancelled mid-run: only whole, published files and no temporary.
    auto third = exportSelection(true);
    ASSERT_TRUE(third);
    found = numbers(*exportFolder, temporaries);
    EXPECT_FALSE(temporaries);
    EXPECT_EQ(found.size(), 2 * shoot.size() + third->succeeded);
    EXPECT_TRUE(third->errors.empty());

    // The new files show in the grid of that folder.
    browser().selectFolder(*exportFolder);
    EXPECT_TRUE(waitForListing(found.size()));
}

// The first export of a loose shoot asks the originals question: the export sheet steps
// aside for it and comes back, and "Move to Originals" exports the photos from where they
// are after the move.
TEST_F(ExportWiringTest, theFirstExportOfALooseShootOrganizesItsOriginalsFirst) {
    defaults_->setObject("originalsOrganizationChoice", nullptr);
    const std::vector<std::string> photos = makeFolder("Wedding", 3);
    launch(root_ + "/Wedding", true);
    ASSERT_TRUE(waitForListing(photos.size()));
    KWResizePanel* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->destination->setCurrentIndex(1);
    emit sheet->destination->activated(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->checkingNumbers(); }, kWait));
    sheet->startButton->click();
    QDialog* question = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        question = KWAttachedSheet(controller_->window());
        return question != nullptr && question->windowTitle() == "Organize your shoot";
    }, kWait));
    EXPECT_FALSE(sheet->isVisible()) << "the export sheet steps aside for the question";
    EXPECT_EQ(controller_->exporting().batchState().job, nullptr);
    for (auto* button : question->findChildren<KWButton*>())
        if (button->text() == "Move to Originals") button->click();

    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->exporting().batchState().job != nullptr; }, kWait));
    const auto job = controller_->exporting().batchState().job;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !job->running.load(); }, 120'000));
    const std::string originals = root_ + "/Wedding/Wedding Originals";
    ASSERT_EQ(job->paths.size(), photos.size());
    for (const auto& path : job->paths) {
        EXPECT_EQ(path.rfind(originals + "/", 0), 0u) << path;
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    EXPECT_TRUE(job->errors.empty()) << (job->errors.empty() ? "" : job->errors.front());
    EXPECT_EQ(job->succeeded, photos.size());
    EXPECT_EQ(controller_->exporting().resizePanel(), nullptr);
}

}  // namespace
}  // namespace wiring
