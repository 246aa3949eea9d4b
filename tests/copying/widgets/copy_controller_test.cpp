// The one-key copy over a host of the test's own (no browser, a viewer list and a window):
// C's gates and notices, copies into the confirmed folder and their history, Z, and the
// copy folder remembered per shoot.

#include "copying/widgets/KWCopyController.h"
#include "copying/widgets/KWCopyWorkflow.h"
#include "core/kw.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWSheets.h"
#include "tests/support/temp_folder.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Milliseconds. An upper bound only: a wait returns as soon as its condition holds.
constexpr int kWait = 10'000;

// Without a browser or a photo view, the controller can learn the photo only from current and
// photos. What it reports back is collected in public fields for the tests to read.
class Host final : public KWCopyHost {
public:
    Host() {
        window.resize(1000, 700);
        window.show();
    }
    // The interface is const but hands out a mutable widget; the tests' Host is not a const
    // object, so casting the const away is allowed.
    QWidget* copyWindow() const override { return const_cast<QWidget*>(&window); }
    std::shared_ptr<KWThumbnailBrowser> attachedBrowser() const override { return nullptr; }
    bool browserActive() const override { return false; }
    QWidget* shownPhotoView() const override { return nullptr; }
    std::string currentPhoto() const override { return current; }
    std::vector<std::string> viewerPhotos() const override { return photos; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    void redrawPhotoView() override {}
    void hidePhotoInspector() override {}
    bool choosing() const override { return choosingNow; }
    // Feeds choosing(), so the controller meets its own earlier answer here just as it meets a
    // value set by a test.
    void setChoosing(bool choosing) override { choosingNow = choosing; }
    KWFileWork fileWork() const override { return {}; }
    bool folderOperationRunning() const override { return false; }
    bool hasInterruptedOperations() const override { return interrupted; }
    // Counts the call but leaves interrupted set, so a test has to clear it before the next step.
    void acknowledgeInterruptedOperations() override { ++acknowledged; }
    std::shared_ptr<KWOriginalsHost> originalsHost() override { return nullptr; }
    void copiedPhotosRemoved() override {}
    void copyUndoEnded() override { ++undoEnded; }

    QWidget window;
    std::string current;
    std::vector<std::string> photos;
    std::vector<std::string> notices;
    bool choosingNow = false;
    bool interrupted = false;
    int acknowledged = 0;
    int undoEnded = 0;
};

class CopyControllerTest : public testing::Test {
protected:
    void SetUp() override {
        kw_versions_start((temp_.path() + "/work").c_str());
        shoot_ = temp_.path() + "/shoot";
        copies_ = temp_.path() + "/copies";
        fs::create_directories(shoot_);
        fs::create_directories(copies_);
        // Each file is filled with the first letter of its name, so the two photos have the same
        // size but different contents.
        for (const char* name : {"A.CR2", "B.CR2"})
            std::ofstream(shoot_ + "/" + name, std::ios::binary) << std::string(4096, name[0]);
        host_.photos = {shoot_ + "/A.CR2", shoot_ + "/B.CR2"};
        host_.current = host_.photos.front();
        // Called once the host has its photos and current photo, since the controller reads its
        // state through the host.
        controller_.launch();
        controller_.connect();
    }

    void TearDown() override {
        // A test that fails midway can leave the copy sheet open; it is ended here while the
        // window still exists, and the short wait lets pending events run.
        if (QDialog* sheet = KWAttachedSheet(&host_.window)) KWEndSheet(sheet, KWModalResponse::cancel);
        QTest::qWait(20);
    }

    // Both conditions are needed: a copy can be queued without being under way yet. qWaitFor keeps
    // the event loop running, so results delivered through it can arrive. Returns false when the
    // time is up.
    bool waitForCopies() {
        return QTest::qWaitFor(
            [&] { return controller_.copyingKeys().empty() && !controller_.copiesQueued(); }, kWait);
    }

    // Gives an empty string when there were no notices, because back() on an empty vector is
    // undefined.
    std::string lastNotice() const { return host_.notices.empty() ? std::string() : host_.notices.back(); }

    kw_test::TempFolder temp_;
    std::string shoot_, copies_;
    Host host_;
    std::shared_ptr<kw::MemoryDefaults> defaults_ = std::make_shared<kw::MemoryDefaults>();
    // Declared last, so it is destroyed first, while the host it was given is still alive.
    KWCopyController controller_{host_, defaults_};
};

TEST_F(CopyControllerTest, copiesIntoTheConfirmedFolderRecordsTheCopyAndFindsItPresentAfterwards) {
    controller_.acceptCopyDestination(copies_);
    EXPECT_TRUE(controller_.destinationConfirmed());
    EXPECT_EQ(defaults_->stringForKey("copyDestination"), copies_);

    controller_.copyCurrent();
    // The first notice is there as soon as copyCurrent returns; the outcome comes only after the
    // wait.
    EXPECT_EQ(host_.notices.front(), "Copying A.CR2");
    ASSERT_TRUE(waitForCopies());
    EXPECT_EQ(lastNotice(), "\u2713 Copied A.CR2");
    EXPECT_TRUE(fs::exists(copies_ + "/A.CR2"));
    ASSERT_EQ(controller_.undoCopies().size(), 1u);
    EXPECT_EQ(controller_.undoCopies().front()["target"], copies_ + "/A.CR2");
    EXPECT_EQ(defaults_->objectForKey("copiedFiles").size(), 1u);
    // Keyed by the original's path, not the copy's.
    EXPECT_EQ(controller_.copied().count(shoot_ + "/A.CR2"), 1u);

    controller_.copyCurrent();
    ASSERT_TRUE(waitForCopies());
    EXPECT_EQ(lastNotice(), "Already present: A.CR2");
    // Finding the file already present adds no second undo entry for the same target.
    EXPECT_EQ(controller_.undoCopies().size(), 1u);
}

TEST_F(CopyControllerTest, theGatesOfCEachStopBeforeAnyCopy) {
    controller_.acceptCopyDestination(copies_);

    // Each gate is opened again before the next is closed, so every step tests one reason alone.
    // Choosing and interrupted work stop C without a notice, while a running undo and a missing
    // photo each give one.
    host_.choosingNow = true;
    controller_.copyCurrent();
    EXPECT_TRUE(host_.notices.empty());
    host_.choosingNow = false;

    host_.interrupted = true;
    controller_.copyCurrent();
    EXPECT_EQ(host_.acknowledged, 1);
    EXPECT_TRUE(host_.notices.empty());
    host_.interrupted = false;

    controller_.setUndoing(true);
    controller_.copyCurrent();
    EXPECT_EQ(lastNotice(), "Finishing Undo\u2026");
    controller_.setUndoing(false);

    host_.current.clear();
    controller_.copyCurrent();
    EXPECT_EQ(lastNotice(), "Open a photograph first.");

    // Gives a copy that slipped past a gate the time to finish, so that the missing file below
    // means something.
    ASSERT_TRUE(waitForCopies());
    EXPECT_FALSE(fs::exists(copies_ + "/A.CR2"));
}

TEST_F(CopyControllerTest, withoutAConfirmedFolderCAsksForOneInTheCopySheet) {
    controller_.copyCurrent();
    ASSERT_NE(controller_.activeCopyWorkflow(), nullptr);
    EXPECT_TRUE(host_.choosingNow);
    EXPECT_NE(KWAttachedSheet(&host_.window), nullptr);
    controller_.activeCopyWorkflow()->cancel();
    // The workflow may go away only after events have run, so the choosing flag is read once it is
    // gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller_.activeCopyWorkflow() == nullptr; }, kWait));
    EXPECT_FALSE(host_.choosingNow);
    EXPECT_FALSE(fs::exists(copies_ + "/A.CR2"));
}

TEST_F(CopyControllerTest, undoMovesTheCopyToTheTrashAndLeavesAChangedCopyAlone) {
    controller_.acceptCopyDestination(copies_);
    controller_.copyCurrent();
    ASSERT_TRUE(waitForCopies());
    host_.current = host_.photos[1];
    controller_.copyCurrent();
    ASSERT_TRUE(waitForCopies());
    ASSERT_EQ(controller_.undoCopies().size(), 2u);

    // B's copy was changed since: undo leaves it.
    std::ofstream(copies_ + "/B.CR2", std::ios::binary | std::ios::app) << "edited";
    controller_.undoCopy();
    EXPECT_EQ(lastNotice(), "The copy was changed or moved. Undo left it untouched.");
    EXPECT_TRUE(fs::exists(copies_ + "/B.CR2"));
    // A refusal is decided within the call, so nothing is left running to wait for.
    EXPECT_FALSE(controller_.undoing());

    host_.current = host_.photos[0];
    controller_.undoCopy();
    // The accepted undo is still under way when the call returns, unlike the refusal above.
    EXPECT_TRUE(controller_.undoing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller_.undoing(); }, kWait));
    EXPECT_EQ(lastNotice(), "Undone: A.CR2 moved to Trash. Original kept.");
    // Counts the completed undo only; the refused one did not report an end.
    EXPECT_EQ(host_.undoEnded, 1);
    EXPECT_FALSE(fs::exists(copies_ + "/A.CR2"));
    EXPECT_TRUE(fs::exists(shoot_ + "/A.CR2"));
    // The test environment must set XDG_DATA_HOME beforehand: building a string from a null
    // pointer is undefined.
    EXPECT_TRUE(fs::exists(std::string(std::getenv("XDG_DATA_HOME")) + "/Trash/files/A.CR2"));
    // B's record outlives both calls, since its refused undo removed nothing.
    ASSERT_EQ(controller_.undoCopies().size(), 1u);
    EXPECT_EQ(controller_.copied().count(shoot_ + "/A.CR2"), 0u);

    controller_.undoCopy();
    EXPECT_EQ(lastNotice(), "This photo has no tracked copy in the selected folder.");
}

TEST_F(CopyControllerTest, eachShootGetsBackItsOwnCopyFolder) {
    const std::string other = temp_.path() + "/other";
    fs::create_directories(other);
    controller_.acceptCopyDestination(copies_);  // remembered for the shown photo's folder

    // A folder with nothing remembered clears the confirmation. Without this step, the state left
    // by acceptCopyDestination would satisfy the checks below by itself.
    controller_.restoreCopyDestinationForFolder(other);
    EXPECT_FALSE(controller_.destinationConfirmed());

    controller_.restoreCopyDestinationForFolder(shoot_);
    EXPECT_TRUE(controller_.destinationConfirmed());
    EXPECT_EQ(controller_.destination(), copies_);
}

TEST_F(CopyControllerTest, theHistoryFollowsRenamesAndForgetsDeletedCopies) {
    controller_.acceptCopyDestination(copies_);
    controller_.copyCurrent();
    ASSERT_TRUE(waitForCopies());

    fs::rename(shoot_ + "/A.CR2", shoot_ + "/A2.CR2");
    // The file is renamed on disk first and the controller is told afterwards. The new path must
    // then show in three places: the undo list, the copied set and the saved history.
    controller_.remapCopyHistory({{shoot_ + "/A.CR2", shoot_ + "/A2.CR2"}});
    EXPECT_EQ(controller_.undoCopies().front()["source"], shoot_ + "/A2.CR2");
    EXPECT_EQ(controller_.copied().count(shoot_ + "/A2.CR2"), 1u);
    EXPECT_EQ(defaults_->objectForKey("copiedFiles")[0]["source"], shoot_ + "/A2.CR2");

    // The copy is still on disk, so the record goes because its path was named and not because the
    // file is missing.
    controller_.forgetDeletedCopies({copies_ + "/A.CR2"});
    EXPECT_TRUE(controller_.undoCopies().empty());
}

}  // namespace
