// The whole application killed during a large rename and launched again: a child process
// (this test program's own entry running the real controller, browser and rename sheet)
// renames a shoot and is killed with SIGKILL right after its N-th rename or journal step, for
// many N through the rename; the next launch shows the interrupted-operation notice, and its
// OK or its one retry leaves every photo under a visible name, none lost, none hidden.

#include "app/KWController.h"
#include "browser_wiring_fixture.h"
#include "browser/KWBrowserViewTree.h"
#include "browser/KWThumbnailBrowser.h"
#include "fileops/KWFilesPause.h"
#include "fileops/widgets/KWFolderOperationsController.h"
#include "fileops/KWRecoveryJournal.h"
#include "fileops/KWRenameStore.h"
#include "fileops/widgets/KWInterruptedOperationNotice.h"
#include "platform/kit/KWSheets.h"
#include "rename/panel/KWRenameController.h"
#include "rename/panel/KWRenamePanel.h"
#include "tests/core/kill_sweep.h"
#include "tests/support/thumbnail_browser_access.h"
#include "ui/KWControls.h"

#include <exiv2/exiv2.hpp>

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

constexpr int kWait = 60'000;
constexpr int kPhotos = 400;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The rename store's own steps: a file moved to or from its hidden name, the journal or
// its retry marker put in place.
bool rename_step(const kill_sweep::Event& e) {
    if (e.kind != kill_sweep::Event::rename && e.kind != kill_sweep::Event::link) return false;
    const auto ours = [](const std::string& path) {
        const std::string name = kill_sweep::name_of(path);
        return name.rfind(KWRenameTemporaryPrefix, 0) == 0 || name.rfind(KWRenameJournalName, 0) == 0;
    };
    return ours(e.path) || ours(e.target);
}

class RenameKillSweep : public wiring::BrowserWiringTest {
protected:
    void SetUp() override {
        BrowserWiringTest::SetUp();
        defaults_->setString("photoSortOrder", "name");
    }

    // The rename the child runs: the header's Rename… on every photo, "Wedding_" typed,
    // Rename files; 0 once every photo has its new name.
    int renameEverything(const std::string& shoot, std::size_t count) {
        defaults_->setString("lastBrowseFolder", shoot);
        launch(shoot, true, [](KWController& controller) { controller.renaming().connect(); });
        const bool listed = QTest::qWaitFor(
            [&] {
                const auto& attached = controller_->attachedThumbnailBrowser();
                if (!attached || !attached->active() || attached->readingFolder() ||
                    kw_test::access(attached).sorting() || attached->paths().size() != count)
                    return false;
                if (attached->selectedFilePaths().size() == count) return true;
                attached->selectAll();
                return false;
            },
            kWait);
        if (!listed) return 2;
        auto* button = qobject_cast<QAbstractButton*>(browser().viewTree()->view(KWBrowserView::rename));
        if (button == nullptr || !button->isEnabled()) return 3;
        QTest::mouseClick(button, Qt::LeftButton);
        KWRenamePanel* panel = kw_test::access(browser()).renamePanel().get();
        if (panel == nullptr) return 4;
        const auto settled = [&] { return !panel->loading() && !panel->planning() && panel->plan(); };
        if (!QTest::qWaitFor(settled, kWait)) return 5;
        panel->prefix()->selectAll();
        QTest::keyClicks(panel->prefix(), "Wedding_");
        if (!QTest::qWaitFor([&] { return settled() && panel->settings().prefix == "Wedding_"; }, kWait)) return 6;
        if (!panel->renameButton()->isEnabled()) return 7;
        QTest::mouseClick(panel->renameButton(), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return kw_test::access(browser()).renamePanel() == nullptr; }, kWait)) return 8;
        return fs::exists(shoot + "/Wedding_0001.jpg") ? 0 : 9;
    }
};

// In the sweep's child: the rename, then the end of the process with its status.
TEST_F(RenameKillSweep, DISABLED_child) {
    // The journals go where the test looks for them.
    ::setenv("XDG_DATA_HOME", kill_sweep::child_setting("KW_SWEEP_DATA").c_str(), 1);
    const int status =
        renameEverything(kill_sweep::child_setting("KW_SWEEP_SHOOT"), std::stoul(kill_sweep::child_setting("KW_SWEEP_COUNT")));
    std::fflush(nullptr);
    std::_Exit(status);
}

void write_photo(const std::string& path, int index) {
    QImage image(QSize(32, 24), QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 7) % 360, 160, 90 + index % 160));
    ASSERT_TRUE(image.save(QString::fromStdString(path), "JPEG"));
    auto file = Exiv2::ImageFactory::open(path);
    ASSERT_TRUE(file.get() != nullptr);
    file->readMetadata();
    char taken[32];
    std::snprintf(taken, sizeof taken, "2024:06:01 %02d:%02d:%02d", 10 + index / 3600, index / 60 % 60, index % 60);
    file->exifData()["Exif.Image.Make"] = "Canon";
    file->exifData()["Exif.Image.Model"] = "Canon EOS R6";
    file->exifData()["Exif.Photo.DateTimeOriginal"] = taken;
    file->writeMetadata();
}

TEST_F(RenameKillSweep, theApplicationKilledDuringALargeRenameLeavesEveryPhotoVisibleAfterTheNextLaunch) {
    // The shoot, made once: each photo's bytes are its own, and the rename reverses the
    // name order (capture times run against the names).
    const std::string model = root_ + "/model";
    fs::create_directories(model);
    std::multiset<std::string> photos;
    for (int i = 0; i < kPhotos; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/IMG_%04d.jpg", i);
        write_photo(model + name, kPhotos - i);
        photos.insert(slurp(model + name));
    }
    ASSERT_EQ(std::set<std::string>(photos.begin(), photos.end()).size(), photos.size());
    const std::string data = std::getenv("XDG_DATA_HOME");
    const std::string journals = KWRecoveryJournalFolder();

    // The steps of a whole rename (two per photo, the journal's), and a kill point every
    // `stride` of them.
    constexpr int kStride = 2 * kPhotos / 14 + 1;
    int kills = 0, retries = 0, broughtBack = 0;
    for (int limit = 1;; limit += kStride) {
        // A folder of its own each time: the last launch's background work may still be
        // writing into the previous one's cache.
        const std::string shoot = root_ + "/Wedding " + std::to_string(limit);
        fs::remove_all(journals);
        fs::copy(model, shoot, fs::copy_options::recursive);
        const std::string when = "killed after rename step " + std::to_string(limit);
        kill_sweep::Options options;
        options.counts = rename_step;
        const kill_sweep::Traced run = kill_sweep::run_until(
            limit,
            [&]() -> int {
                kill_sweep::exec_test("RenameKillSweep.DISABLED_child", {{"KW_SWEEP_DATA", data},
                                                                          {"KW_SWEEP_SHOOT", shoot},
                                                                          {"KW_SWEEP_COUNT", std::to_string(kPhotos)}});
            },
            options);
        ASSERT_FALSE(HasFailure()) << when;
        if (run.finished) {
            ASSERT_EQ(run.exit_code, 0) << "the child's rename did not complete";
            break;
        }
        ++kills;
        ASSERT_LT(limit, 4 * kPhotos + 50) << "the rename never completed";

        // A kill after the last step leaves a finished rename: nothing to recover.
        if (!KWRenameStore(journals + "/" + KWRenameJournalName).interrupted()) {
            EXPECT_TRUE(fs::exists(shoot + "/Wedding_0001.jpg")) << when;
            EXPECT_FALSE(fs::exists(shoot + "/IMG_0001.jpg")) << when;
            continue;
        }
        // The next launch: the notice lists the interrupted rename. OK (or, every other
        // time, the one retry in the shoot's folder, then OK).
        KWRecoveryStores::shared().reset();
        launch(shoot, true, [](KWController& controller) { controller.renaming().connect(); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->fileOperations().interruptedOperationNotice() != nullptr; }, kWait))
            << when;
        KWInterruptedOperationNotice* notice = controller_->fileOperations().interruptedOperationNotice();
        EXPECT_EQ(KWAttachedSheet(controller_->window()), notice->panel()) << when;
        EXPECT_TRUE(notice->details()->toPlainText().startsWith("Rename photo files")) << when;
        if (kills % 2 == 0) {
            ++retries;
            notice->retryFolder(shoot);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !notice->working(); }, kWait)) << when;
            EXPECT_TRUE(notice->succeeded()) << when << ": " << notice->details()->toPlainText().toStdString();
            notice->acknowledge();
        } else {
            QTest::mouseClick(notice->button(), Qt::LeftButton);
            // Photos brought back from hidden names are reported before the notice closes.
            const auto reported = [&] {
                return controller_->fileOperations().interruptedOperationNotice() != nullptr && !notice->working() &&
                       notice->status()->text().contains("brought back from hidden temporary names");
            };
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return controller_->fileOperations().interruptedOperationNotice() == nullptr || reported(); }, kWait))
                << when;
            if (reported()) {
                ++broughtBack;
                QTest::mouseClick(notice->button(), Qt::LeftButton);
            }
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->fileOperations().interruptedOperationNotice() == nullptr; }, kWait))
            << when;
        // The grid shows the whole shoot again, every photo under the name it has on disk.
        const auto shown = [&] {
            const auto& attached = controller_->attachedThumbnailBrowser();
            if (!attached || !attached->active() || attached->readingFolder() || attached->paths().size() != kPhotos)
                return false;
            return std::all_of(attached->paths().begin(), attached->paths().end(), [](const std::string& path) {
                return fs::exists(path) && kill_sweep::name_of(path).front() != '.';
            });
        };
        EXPECT_TRUE(QTest::qWaitFor(shown, kWait))
            << when << ": the grid lists " << controller_->attachedThumbnailBrowser()->paths().size() << " photos"
            << " active " << controller_->attachedThumbnailBrowser()->active() << " reading "
            << controller_->attachedThumbnailBrowser()->readingFolder() << " folder "
            << controller_->attachedThumbnailBrowser()->currentFolder().value_or("none") << " suspended "
            << controller_->attachedThumbnailBrowser()->suspended();
        controller_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        KWRecoveryStores::shared().reset();

        // Every photo once, under a visible name, with its own bytes.
        std::multiset<std::string> found;
        for (const auto& entry : fs::directory_iterator(shoot)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".dorvik-cache", 0) == 0) continue;
            EXPECT_NE(name.front(), '.') << when << ": " << name << " is hidden";
            found.insert(slurp(entry.path()));
        }
        EXPECT_EQ(found, photos) << when << ": a photo is missing or doubled";
        ASSERT_FALSE(HasFailure()) << when;
    }
    EXPECT_GE(kills, 12);
    EXPECT_GE(retries, 6);
    EXPECT_GE(broughtBack, 3) << "OK had photos to bring back from hidden names";
}

// What the sweep found: the notice's OK (a files pause) pressed while the first read of the
// folder after launch was still under way dropped that read, and the grid stayed empty.
TEST_F(RenameKillSweep, aFilesPauseDuringTheFirstReadAfterLaunchStillListsTheFolder) {
    const auto photos = makeFolder("Wedding", 12);
    launch(root_ + "/Wedding", true);
    const auto& attached = controller_->attachedThumbnailBrowser();
    ASSERT_TRUE(attached);
    ASSERT_TRUE(attached->readingFolder()) << "the pause must come while the folder is read";
    bool done = false;
    KWWithFolderFilesPaused(controller_->fileOperations().filesPauseHost(), [] { return std::optional<std::string>(); },
                            [&](std::optional<std::string>) { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWait));
    EXPECT_TRUE(QTest::qWaitFor([&] { return attached->paths().size() == photos.size(); }, 10'000))
        << "the grid lists " << attached->paths().size() << " photos";
}

}  // namespace
