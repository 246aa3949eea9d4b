// The "Sync & Rename" sheet offscreen, on a real capture store, planner and rename store
// over a scratch folder: controls and texts, the status line for the planner's refusals and
// an interrupted journal, plan generations, close and resume, Apply times to grid, the
// rename and its undo, and the refusals of a run.

#include "cache/KWFolderCache.h"
#include "fileops/KWRenameStore.h"
#include "platform/foundation/notification_center.h"
#include "platform/kit/KWSheets.h"
#include "rename/KWCaptureStore.h"
#include "rename/panel/KWOrderPreview.h"
#include "rename/panel/KWRenamePanel.h"
#include "rename/lanes/KWCameraLane.h"
#include "rename/lanes/KWTimeSync.h"
#include "ui/KWControls.h"
#include "tests/support/temp_folder.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The longest wait in milliseconds. The waits return as soon as their condition holds, so a
// generous limit costs time only in a failing test.
constexpr int kWait = 20'000;

// Two bodies, photos named out of capture order.
json properties_for(const std::string& name) {
    // By time the photos run DSC_0002, IMG_0001, DSC_0001, IMG_0002, which alternates between the
    // bodies and differs from the order by name. The expected numbers in the tests below come from
    // this: IMG_0002 is the fourth and becomes Photo_0004.
    static const std::map<std::string, std::pair<const char*, const char*>> table = {
        {"DSC_0001.jpg", {"NIKON", "2024:05:01 10:00:05"}},  {"DSC_0002.jpg", {"NIKON", "2024:05:01 10:00:01"}},
        {"IMG_0001.jpg", {"Canon", "2024:05:01 10:00:03"}},  {"IMG_0002.jpg", {"Canon", "2024:05:01 10:00:07"}},
        {"IMG_0002.xmp", {"", ""}}};
    // The sidecar's row has an empty maker, and a file missing from the table is treated alike: no
    // properties, hence neither camera nor time.
    const auto found = table.find(name);
    if (found == table.end() || *found->second.first == 0) return json::object();
    return {{"{Exif}", {{"DateTimeOriginal", found->second.second}}},
            {"{TIFF}", {{"Make", found->second.first}, {"Model", std::string(found->second.first) + " Z"}}}};
}

// Plays the application around the sheet. It hands out the queue, the capture store and the
// folder, and records notices, grid dates, sorts and closings for the tests to compare.
class FakeHost final : public KWRenamePanelHost {
public:
    QWidget* sheetWindow() override { return window; }
    std::vector<std::string> queuePaths() override { return queue; }
    std::shared_ptr<KWCaptureStore> captureStore() override { return captures; }
    // The sheet has to work without thumbnails here; no test needs a picture.
    std::shared_ptr<KWThumbnailStore> thumbnailStore() override { return nullptr; }
    KWThumbnailImage cachedThumbnail(const std::string&) override { return nullptr; }
    std::optional<std::string> currentFolder() override { return folder; }
    double thumbnailSize() override { return 160; }
    bool fillThumbnails() override { return false; }
    bool active() override { return true; }
    bool fileWorkBusy() override { return busy; }
    bool interruptedOperations() override { return false; }
    void acknowledgeInterruptedOperations() override {}
    void updateBatchUI() override { ++batchUpdates; }
    void finishBatchMode() override { ++batchFinished; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    void setGridCaptureDates(std::map<std::string, double> value) override { dates = std::move(value); }
    void sortByDateTaken() override { ++sorts; }
    // keep tells whether the sheet may be opened again as it is. The list shows both how often a
    // sheet closed and what was decided each time.
    void renamePanelClosed(KWRenamePanel&, bool keep) override { closes.push_back(keep); }

    QWidget* window = nullptr;
    std::vector<std::string> queue;
    std::shared_ptr<KWCaptureStore> captures;
    std::optional<std::string> folder;
    bool busy = false;
    int batchUpdates = 0;
    int batchFinished = 0;
    int sorts = 0;
    std::vector<std::string> notices;
    std::map<std::string, double> dates;
    std::vector<bool> closes;
};

class RenamePanelTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the folder outlives the stores and widgets that use
    // files in it.
    kw_test::TempFolder temp_;

    void SetUp() override {
        root_ = temp_.path();
        folder_ = root_ + "/shoot";
        fs::create_directories(folder_);
        // Real files, because the rename moves them on disk. Their content is just their own name;
        // what the sheet reads as capture properties comes from the table above.
        for (const char* name : {"DSC_0001.jpg", "DSC_0002.jpg", "IMG_0001.jpg", "IMG_0002.jpg", "IMG_0002.xmp"}) {
            std::ofstream(folder_ + "/" + name) << name;
        }
        // The sidecar is left out on purpose. It has to be found as a companion of IMG_0002.jpg,
        // and the tests that count five files rely on that.
        photos_ = {folder_ + "/DSC_0001.jpg", folder_ + "/DSC_0002.jpg", folder_ + "/IMG_0001.jpg",
                   folder_ + "/IMG_0002.jpg"};
        cache_ = std::make_unique<KWFolderCache>(root_ + "/cache");
        KWCaptureStoreSetup setup;
        setup.persistent = cache_.get();
        // Replaces only the reading of the image. The table's properties still pass through the
        // real conversion, so cameras and times are worked out as in the application.
        setup.reader = [](const std::string& path) {
            return KWReadCaptureProperties(path, properties_for(fs::path(path).filename().string()));
        };
        host_.captures = std::make_shared<KWCaptureStore>(std::move(setup));
        host_.queue = photos_;
        host_.folder = folder_;
        window_ = std::make_unique<QWidget>();
        window_->resize(1200, 900);
        window_->show();
        host_.window = window_.get();
        // Each test has its own journal in its scratch folder, so an undo left by one test cannot
        // appear in another.
        store_ = std::make_shared<KWRenameStore>(root_ + "/rename-journal.json");
        // Every announced mapping is kept in order, which lets a test check the latest one and
        // wait for a certain number of them. The callback uses this fixture, so the token has to
        // be given up before the fixture goes.
        observer_ = kw::NotificationCenter::defaultCenter().addObserver(
            "KWFilesRenamed", nullptr, [this](const kw::Notification& n) { announced_.push_back(n.userInfo["mapping"]); });
    }

    void TearDown() override {
        // The order matters. The observer goes first so that nothing more is recorded, then the
        // sheet before the window it is attached to. The capture store holds a bare pointer to the
        // cache and has to go before it.
        observer_.reset();
        if (panel_) panel_.reset();
        window_.reset();
        // Qt deletes objects passed to deleteLater() only when these events are handled. Sending
        // them now lets the widgets go while the stores still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host_.captures.reset();
        cache_.reset();
    }

    // Opens a new sheet on the fixture's store, replacing the one of an earlier call. Without
    // inputs the sheet takes its photos from the host's queue. The store and the inputs are set
    // before show(), which starts the loading.
    std::shared_ptr<KWRenamePanel> open(std::optional<std::vector<std::string>> inputs = std::nullopt) {
        panel_ = std::make_shared<KWRenamePanel>(&host_);
        panel_->setStore(store_);
        panel_->setInputPaths(std::move(inputs));
        panel_->show();
        return panel_;
    }

    // Waits until loading and planning are both over and a plan is there, handling events
    // meanwhile. All three conditions are needed: between the end of loading and the first plan,
    // neither flag alone tells that the sheet is ready.
    bool settled() {
        return QTest::qWaitFor([&] { return !panel_->loading() && !panel_->planning() && panel_->plan(); }, kWait);
    }

    // Selects the item and then reports the change by hand, as the control's own signal would. The
    // call to changed() is what makes the sheet read its controls and plan again.
    void chooseTemplate(int index) {
        panel_->format()->selectItem(index);
        panel_->changed(KWRenamePanel::Sender::format);
    }

    void typePrefix(const QString& text) {
        panel_->prefix()->setText(text);
        panel_->changed(KWRenamePanel::Sender::prefix);
    }

    std::string status() const { return panel_->status()->text().toStdString(); }

    std::string root_;
    std::string folder_;
    std::vector<std::string> photos_;
    std::unique_ptr<KWFolderCache> cache_;
    FakeHost host_;
    std::unique_ptr<QWidget> window_;
    std::shared_ptr<KWRenameStore> store_;
    std::shared_ptr<KWRenamePanel> panel_;
    kw::NotificationCenter::Token observer_;
    std::vector<json> announced_;
};

TEST_F(RenamePanelTest, OpensLoadingThenShowsTheFirstPlan) {
    open();
    ASSERT_NE(panel_->panel(), nullptr);
    EXPECT_EQ(KWAttachedSheet(window_.get()), panel_->panel());
    // Checked right after show(), before any event is handled, so the sheet is still reading the
    // captures.
    EXPECT_EQ(status(), KWRenameReadingText);
    EXPECT_EQ(panel_->nameExample()->text().toStdString(), "\u2014");
    EXPECT_FALSE(panel_->renameButton()->isEnabled());
    EXPECT_EQ(panel_->renameButton()->text(), "Rename files");
    EXPECT_EQ(panel_->panel()->windowTitle(), "Rename photographs");
    EXPECT_EQ(panel_->sort()->displayedTitle(), "Capture time");
    EXPECT_EQ(panel_->sort()->toolTip(), "The counter follows this order. Capture time includes clock corrections.");
    EXPECT_EQ(panel_->format()->numberOfItems(), 6);
    EXPECT_EQ(panel_->format()->displayedTitle(), "Text + number");
    EXPECT_EQ(panel_->prefix()->text(), "Photo_");
    EXPECT_EQ(panel_->undoButton()->text(), "Undo last Rename");
    EXPECT_FALSE(panel_->undoButton()->isEnabled());
    EXPECT_EQ(panel_->modeSelector()->label(0), "Rename");
    EXPECT_EQ(panel_->modeSelector()->label(1), "Time sync");
    EXPECT_TRUE(panel_->modeSelector()->isSegmentEnabled(1));
    EXPECT_EQ(panel_->panel()->width(), 1200);  // a host window wider than the least width

    ASSERT_TRUE(settled());
    // Four photos and the XMP of one of them.
    EXPECT_EQ(status(), "5 file names will change \u00b7 Originals stay in their folders \u00b7 Times shown in UTC" +
                            KWZoneName(panel_->settings().displayZone));
    EXPECT_FALSE(panel_->statusWarning());
    EXPECT_TRUE(panel_->renameButton()->isEnabled());
    // Capture order across both bodies: DSC_0002 (10:00:01) comes first.
    EXPECT_EQ(panel_->nameExample()->text(), "Photo_0001.jpg");
    // The rows are in capture order, so the first one is not the first of the queue.
    EXPECT_EQ(panel_->rows().front().path, folder_ + "/DSC_0002.jpg");
    // The sidecar counts in the status line but has no cell of its own, which is why this is 4 and
    // not 5.
    EXPECT_EQ(panel_->orderPreview()->paths().size(), 4u);
    EXPECT_EQ(panel_->orderPreview()->displayNameForPath(folder_ + "/DSC_0002.jpg"), "Photo_0001.jpg");
    EXPECT_EQ(panel_->orderPreview()->heading()->text().toStdString(), "Final order & new names \u00b7 4 photos");
}

TEST_F(RenamePanelTest, EmptyPathListShowsADashAndCannotRename) {
    // Nothing in the queue still ends in a plan, an empty one; settled() would otherwise run into
    // its time limit.
    host_.queue.clear();
    host_.window->resize(800, 600);
    open();
    ASSERT_TRUE(settled());
    EXPECT_EQ(panel_->nameExample()->text().toStdString(), "\u2014");
    EXPECT_EQ(panel_->nameExample()->toolTip(), "No photos to rename.");
    EXPECT_FALSE(panel_->renameButton()->isEnabled());
    EXPECT_EQ(panel_->orderPreview()->detail()->text(), "No photographs in this preview.");
    // A small host window still gets the least sheet size.
    EXPECT_EQ(panel_->panel()->size(), QSize(1040, 860));
}

TEST_F(RenamePanelTest, TemplatesDecideTheTextFieldAndTheOrderControl) {
    open();
    ASSERT_TRUE(settled());
    chooseTemplate(1);  // "Date + time"
    ASSERT_TRUE(settled());
    EXPECT_TRUE(panel_->prefix()->isHidden());
    // The planner gets no text, but the field is only hidden and keeps what was typed. That is how
    // the text can come back below.
    EXPECT_EQ(panel_->settings().prefix, "");
    EXPECT_FALSE(panel_->nameExample()->text().startsWith("Photo_"));
    EXPECT_TRUE(panel_->nameExample()->text().contains("2024")) << panel_->nameExample()->text().toStdString();
    EXPECT_EQ(panel_->numberingHint()->text().toStdString(),
              "Corrected capture time \u00b7 RAW/JPG and XMP/ACR share one name.");

    chooseTemplate(0);  // the text typed before comes back
    ASSERT_TRUE(settled());
    EXPECT_FALSE(panel_->prefix()->isHidden());
    EXPECT_EQ(panel_->nameExample()->text(), "Photo_0001.jpg");

    chooseTemplate(3);  // "Insert by Capture Time": the text field empties, the order is by time
    EXPECT_EQ(panel_->prefix()->text(), "");
    EXPECT_EQ(panel_->prefix()->placeholderText(), "Auto or 042");
    EXPECT_FALSE(panel_->sort()->isEnabled());
    ASSERT_TRUE(settled());
    // Written straight into the field without reporting a change, so that the next change of
    // template is the first to see it.
    panel_->prefix()->setText("Wedding_042");
    chooseTemplate(4);  // between the insert templates the text stays
    EXPECT_EQ(panel_->prefix()->text(), "Wedding_042");
    ASSERT_TRUE(settled());
    // Back to a counter template: the order may be chosen again, and the tool tip speaks of a
    // prefix.
    chooseTemplate(2);
    EXPECT_TRUE(panel_->sort()->isEnabled());
    EXPECT_EQ(panel_->prefix()->toolTip(), "Filename prefix");
}

TEST_F(RenamePanelTest, PrefixSpacesReachThePlannerUnchanged) {
    open();
    ASSERT_TRUE(settled());
    typePrefix(" Wed ");
    ASSERT_TRUE(settled());
    EXPECT_EQ(panel_->settings().prefix, " Wed ");
    // The counter follows the typed text directly. Trimming at either end would show as a missing
    // space before "Wed" or before the digits.
    EXPECT_EQ(panel_->nameExample()->text(), " Wed 0001.jpg");
}

// One input that the planner refuses. The expected text is only the start of the message, because
// the rest may carry details such as a path.
struct RefusalCase {
    const char* name;
    int format;
    const char* prefix;  // empty: 300 letters
    const char* error;   // the start of the planner's message
};

// The fixture is already a test class, so the parameters come in through the separate interface;
// TestWithParam would bring in the test base a second time.
class PlanRefusals : public RenamePanelTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PlanRefusals, StatusShowsThePlannersTextInOrangeAndRenameStaysOff) {
    const RefusalCase& c = GetParam();
    open();
    ASSERT_TRUE(settled());
    // Template 0 is the one a new sheet starts with, so only another one has to be chosen.
    if (c.format != 0) chooseTemplate(c.format);
    // An empty prefix in the table asks for 300 letters, more than a file name can hold.
    typePrefix(*c.prefix ? QString::fromUtf8(c.prefix) : QString(300, 'x'));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(panel_->plan()->error);
    EXPECT_EQ(status(), *panel_->plan()->error);
    // A search that may only match at position 0, in other words a test that the status starts
    // with the expected text.
    EXPECT_EQ(status().rfind(c.error, 0), 0u) << status();
    EXPECT_TRUE(panel_->statusWarning());
    EXPECT_FALSE(panel_->renameButton()->isEnabled());
    EXPECT_EQ(panel_->nameExample()->toolTip().toStdString(), *panel_->plan()->error);
}

// The slash and the leading dot break the same rule and share one message. The last case is
// refused because template 5 gives one fixed name and the queue holds four photos.
INSTANTIATE_TEST_SUITE_P(
    Planner, PlanRefusals,
    ::testing::Values(RefusalCase{"slashInPrefix", 0, "a/b", "Enter a non-empty prefix without /"},
                      RefusalCase{"leadingDot", 0, ".hidden", "Enter a non-empty prefix without /"},
                      RefusalCase{"tooLong", 0, "", "A proposed filename is too long."},
                      RefusalCase{"singleWithSeveral", 5, "Cover", "Select one photo and enter a name"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenamePanelTest, AnUnreadableJournalBlocksRenaming) {
    std::ofstream(root_ + "/rename-journal.json") << "{ not a journal";
    // The store of the setup was made before this file existed, so a new one has to load it. The
    // sheet gets this store because open() passes on whatever store_ holds.
    store_ = std::make_shared<KWRenameStore>(root_ + "/rename-journal.json");
    ASSERT_TRUE(store_->loadError());
    open();
    ASSERT_TRUE(settled());
    EXPECT_EQ(status(), KWRenameInterruptedText);
    EXPECT_TRUE(panel_->statusWarning());
    EXPECT_FALSE(panel_->renameButton()->isEnabled());
    EXPECT_FALSE(panel_->undoButton()->isEnabled());  // nothing to undo: the journal did not load
}

TEST_F(RenamePanelTest, OnlyTheLatestChangeIsShown) {
    open();
    ASSERT_TRUE(settled());
    typePrefix("First_");
    // Remembered before the second change. Each change takes a higher generation, and a plan made
    // for an older one must not reach the sheet.
    const std::uint64_t first = panel_->generation();
    typePrefix("Second_");
    EXPECT_GT(panel_->generation(), first);
    // "Rename" while a plan is being made does nothing.
    panel_->performRename();
    // The plan on hand belongs to the old text. A run started now would give the files names that
    // the user has already replaced.
    EXPECT_FALSE(panel_->performing());
    ASSERT_TRUE(settled());
    EXPECT_EQ(panel_->nameExample()->text(), "Second_0001.jpg");
}

TEST_F(RenamePanelTest, ClosedWhilePlanningIsKeptAndPlannedAgainOnResume) {
    open();
    ASSERT_TRUE(settled());
    typePrefix("Kept_");
    panel_->close();
    // Kept although its plan was not finished; pathsNeedPlan() then records that one has to be
    // made before the sheet is used again.
    ASSERT_EQ(host_.closes, std::vector<bool>{true});
    EXPECT_TRUE(panel_->closed());
    EXPECT_TRUE(panel_->pathsNeedPlan());
    EXPECT_EQ(KWAttachedSheet(window_.get()), nullptr);
    EXPECT_TRUE(panel_->canResume());
    panel_->resume();
    // The button stays off after resuming until the new plan arrives, so a rename cannot run on
    // the old one.
    EXPECT_FALSE(panel_->renameButton()->isEnabled());
    EXPECT_EQ(KWAttachedSheet(window_.get()), panel_->panel());
    ASSERT_TRUE(settled());
    EXPECT_EQ(panel_->nameExample()->text(), "Kept_0001.jpg");
    EXPECT_TRUE(panel_->renameButton()->isEnabled());

    // Another queue, or a capture store that changed, opens a new sheet instead.
    panel_->close();
    // The queue no longer equals the paths the sheet was loaded with. Putting the photo back makes
    // the sheet fit again.
    host_.queue.pop_back();
    EXPECT_FALSE(panel_->canResume());
    host_.queue = photos_;
    EXPECT_TRUE(panel_->canResume());
    // This changes the store's revision, so the captures held by the sheet may be out of date
    // although the paths still match.
    host_.captures->invalidatePaths({photos_[0]});
    EXPECT_FALSE(panel_->canResume());
}

TEST_F(RenamePanelTest, AKeptSheetFollowsRenames) {
    open();
    ASSERT_TRUE(settled());
    panel_->close();
    // Any value that the store does not have at present; it shows that the sheet takes over the
    // revision it is given.
    const std::uint64_t revision = host_.captures->revision() + 7;
    // Neither path belongs to this sheet. It takes the new revision and nothing else, so the
    // finished plan stays usable.
    panel_->remapPaths({{folder_ + "/other.jpg", folder_ + "/x.jpg"}}, revision);
    EXPECT_EQ(panel_->loadedPaths(), photos_);
    EXPECT_FALSE(panel_->pathsNeedPlan());
    EXPECT_EQ(panel_->captureRevision(), revision);

    const std::string moved = folder_ + "/Moved.jpg";
    // The photo and its sidecar are renamed together. Paths, captures, companions and the clock's
    // own tables must all follow, or later lookups by path would miss the photo.
    panel_->remapPaths({{photos_[3], moved}, {folder_ + "/IMG_0002.xmp", folder_ + "/Moved.xmp"}}, revision + 1);
    EXPECT_EQ(panel_->loadedPaths()[3], moved);
    EXPECT_TRUE(panel_->pathsNeedPlan());
    EXPECT_EQ(panel_->captureRevision(), revision + 1);
    // Looked up under the new path, which proves that the capture itself was changed and not just
    // the list of paths.
    const auto record = std::find_if(panel_->records().begin(), panel_->records().end(),
                                     [&](const KWCapture& r) { return r.path == moved; });
    ASSERT_NE(record, panel_->records().end());
    EXPECT_EQ(record->companions, std::vector<std::string>{folder_ + "/Moved.xmp"});
    // The clock keeps the camera of each photo under its path, so this key has to move too.
    EXPECT_TRUE(panel_->clock.baseCameras.contains(moved));
}

TEST_F(RenamePanelTest, ApplyTimesToGridNeedsPhotosOfTheCurrentFolder) {
    open();
    ASSERT_TRUE(settled());
    // None of the four photos lies in this folder. There are no dates to hand over, so the sheet
    // stays open and explains it in the status line.
    host_.folder = root_ + "/elsewhere";
    panel_->applyGridTimes();
    EXPECT_EQ(status(), KWRenameNoDatesText);
    EXPECT_FALSE(panel_->closed());
    EXPECT_EQ(host_.sorts, 0);

    host_.folder = folder_;
    panel_->applyGridTimes();
    EXPECT_TRUE(panel_->closed());
    EXPECT_EQ(host_.sorts, 1);
    // One date per photo; the sidecar is not shown in the grid and gets none.
    ASSERT_EQ(host_.dates.size(), 4u);
    // 10:00:01 against 10:00:03. The two photos come from different bodies, so their times share
    // one scale.
    EXPECT_LT(host_.dates.at(folder_ + "/DSC_0002.jpg"), host_.dates.at(folder_ + "/IMG_0001.jpg"));
    for (const std::string& photo : photos_) EXPECT_TRUE(fs::exists(photo));  // no file changes
}

TEST_F(RenamePanelTest, RenamesWithSidecarsThenUndoRestoresEveryName) {
    open();
    ASSERT_TRUE(settled());
    panel_->performRename();
    // Both flags are already set when the call returns, while the files are still being moved in
    // the background.
    EXPECT_TRUE(panel_->performing());
    EXPECT_TRUE(panel_->discardOnClose());
    // Waits for the end of the run and for its announcement, because the checks below need both
    // and the test should not depend on which comes first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel_->performing() && !announced_.empty(); }, kWait));
    EXPECT_TRUE(panel_->closed());
    EXPECT_EQ(host_.closes, std::vector<bool>{false});  // a sheet that renamed is never kept
    EXPECT_EQ(host_.batchFinished, 1);
    EXPECT_EQ(host_.notices, std::vector<std::string>{KWRenameDoneNotice});
    // IMG_0002 (10:00:07) is the fourth; its XMP goes with it.
    EXPECT_TRUE(fs::exists(folder_ + "/Photo_0004.jpg"));
    EXPECT_TRUE(fs::exists(folder_ + "/Photo_0004.xmp"));
    EXPECT_FALSE(fs::exists(folder_ + "/IMG_0002.xmp"));
    const json mapping = announced_.back();
    // Four photos and one sidecar: each moved file has its own entry.
    EXPECT_EQ(mapping.size(), 5u);
    EXPECT_EQ(mapping.value(folder_ + "/IMG_0002.xmp", ""), folder_ + "/Photo_0004.xmp");
    EXPECT_FALSE(store_->running());

    // A new sheet on the renamed photos undoes the rename.
    std::vector<std::string> renamed;
    // Looks up the new name of each photo and falls back to the old one, so the queue names files
    // that exist.
    for (const std::string& photo : photos_) renamed.push_back(mapping.value(photo, photo));
    host_.queue = renamed;
    host_.notices.clear();
    // The new sheet uses the same store, whose journal still holds the finished rename. That is
    // what enables the undo button.
    open();
    ASSERT_TRUE(settled());
    EXPECT_EQ(panel_->undoButton()->text(), "Undo last Rename");
    ASSERT_TRUE(panel_->undoButton()->isEnabled());
    panel_->undoRename();
    // The first announcement is still in the list, so the undo is over once there are two.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel_->performing() && announced_.size() == 2; }, kWait));
    EXPECT_EQ(host_.notices, std::vector<std::string>{KWRenameUndoneNotice});
    for (const char* name : {"DSC_0001.jpg", "DSC_0002.jpg", "IMG_0001.jpg", "IMG_0002.jpg", "IMG_0002.xmp"})
        EXPECT_TRUE(fs::exists(folder_ + "/" + name)) << name;
    const json inverse = announced_.back();
    // The same five files, now leading from the new names back to the old ones.
    EXPECT_EQ(inverse.size(), 5u);
    EXPECT_EQ(inverse.value(folder_ + "/Photo_0004.xmp", ""), folder_ + "/IMG_0002.xmp");
    EXPECT_EQ(host_.batchFinished, 1);  // an undo leaves batch mode alone
}

TEST_F(RenamePanelTest, AFileChangedAfterThePreviewStopsTheRename) {
    open();
    ASSERT_TRUE(settled());
    // Appending alters the file after the plan was made from it, so it is no longer the file the
    // user saw in the preview.
    std::ofstream(photos_[0], std::ios::app) << "changed since the preview";
    panel_->performRename();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel_->performing() && !announced_.empty(); }, kWait));
    EXPECT_EQ(status(), KWRenameChangedText);
    EXPECT_TRUE(panel_->statusWarning());
    // A failed run leaves the sheet open with its reason on show, unlike a successful one, which
    // closes it.
    EXPECT_FALSE(panel_->closed());
    EXPECT_TRUE(panel_->closeButton()->isEnabled());
    // The plan cannot be used again, since it describes a file that has changed.
    EXPECT_FALSE(panel_->renameButton()->isEnabled());
    EXPECT_EQ(announced_.back(), json::object());  // announced, with nothing moved
    // One changed file stops the whole run: the other three have not moved either.
    for (const std::string& photo : photos_) EXPECT_TRUE(fs::exists(photo));
    panel_->close();
    EXPECT_EQ(host_.closes, std::vector<bool>{false});  // the next opening reads the captures again
}

TEST_F(RenamePanelTest, BusyFileWorkRefusesTheRun) {
    open();
    ASSERT_TRUE(settled());
    // Set after the plan is ready, so the refusal can only come from the check at the start of the
    // run.
    host_.busy = true;
    panel_->performRename();
    EXPECT_FALSE(panel_->performing());
    EXPECT_EQ(status(), KWRenameBusyText);
    // Nothing was started, so the sheet can still be kept when it closes.
    EXPECT_FALSE(panel_->discardOnClose());
    for (const std::string& photo : photos_) EXPECT_TRUE(fs::exists(photo));
}

TEST_F(RenamePanelTest, AllFileChangesListsEveryFileOnASheetOfTheSheet) {
    open();
    ASSERT_TRUE(settled());
    panel_->showChanges();
    // Looked for on the sheet itself, not on the host's window, which already has the sheet
    // attached.
    QDialog* alert = KWAttachedSheet(panel_->panel());
    ASSERT_NE(alert, nullptr);
    // Found by its object name, which therefore has to stay the same in the panel.
    auto* text = alert->findChild<QTextEdit*>("allFileChanges");
    ASSERT_NE(text, nullptr);
    const std::string listed = text->toPlainText().toStdString();
    // The sidecar is listed with its own pair of paths, though it has no cell in the preview.
    EXPECT_NE(listed.find(folder_ + "/IMG_0002.xmp\n\u2192 " + folder_ + "/Photo_0004.xmp"), std::string::npos);
    // Position 0 means that the list starts with this file: it is sorted by old name and not by
    // capture time.
    EXPECT_EQ(listed.find(folder_ + "/DSC_0001.jpg"), 0u);
    panel_->showChanges();  // one at a time
    // The second request leaves the first list in place instead of putting another on top of it.
    EXPECT_EQ(KWAttachedSheet(panel_->panel()), alert);
    KWEndSheet(alert, 0);
    EXPECT_EQ(KWAttachedSheet(panel_->panel()), nullptr);
}

TEST_F(RenamePanelTest, DividerAndPreviewSizeStayInTheirRanges) {
    open();
    ASSERT_TRUE(settled());
    KWOrderPreview* preview = panel_->orderPreview();
    preview->setThumbnailSize(20);
    // 20 is below the least size and is raised to 80; the zoom below is cut at 320 in the same
    // way.
    EXPECT_EQ(preview->thumbnailSize(), 80);
    preview->zoomThumbnails(100, {});
    EXPECT_EQ(preview->thumbnailSize(), 320);
    // Return selects and never leaves the sheet; Escape closes it.
    preview->chooseIndex(2);
    EXPECT_EQ(preview->selectedIndex(), 2);
    EXPECT_TRUE(panel_->orderSelectionActive());
    EXPECT_FALSE(preview->canPerformFileAction(KWEditCommand::copy));
    // A divider dragged to the far left asks for the whole width and gets the largest share, 0.72.
    // The new share takes effect with the layout that follows.
    panel_->setPreviewFraction(KWRenamePreviewFraction(0, panel_->workspaceView()->width()));
    panel_->layoutStrips();
    const int workspace = panel_->workspaceView()->width();
    // The preview gets what the column and the divider of 8 leave. For a workspace of 1200, the
    // column's 28 percent would be 336, so its least width of 480 applies and the preview is 1200
    // - 480 - 8 = 712 wide.
    EXPECT_EQ(preview->view()->width(), workspace - int(KWRenameColumnWidth(workspace, 0.72)) - 8);
    // The share is kept as chosen, even where the column's least width leaves the preview less
    // than that.
    EXPECT_DOUBLE_EQ(panel_->previewFraction(), 0.72);
}

TEST_F(RenamePanelTest, TheTimeSyncTaskPlansWithItsCorrectionsAndFollowsRenamesOfAKeptSheet) {
    open();
    ASSERT_TRUE(settled());
    KWTimeSync* sync = panel_->timeSync();
    ASSERT_NE(sync, nullptr);
    ASSERT_FALSE(sync->corrections().cameras.empty());
    std::size_t shown = 0;
    // Adds up the timed and the untimed photos of each lane, so a photo that is lost or listed
    // twice changes the total.
    for (const std::string& each : sync->corrections().cameras) {
        shown += sync->laneForCamera(each)->records().size() + sync->laneForCamera(each)->missingRecords().size();
    }
    EXPECT_EQ(shown, 4u);  // every photo on its camera's lane or in its list of untimed photos
    const auto last = std::find_if(panel_->records().begin(), panel_->records().end(),
                                   [&](const KWCapture& r) { return r.path == photos_[3]; });
    ASSERT_NE(last, panel_->records().end());
    const std::string camera = last->camera;
    KWCameraLane* lane = sync->laneForCamera(camera);
    ASSERT_NE(lane, nullptr);

    // A manual time for the last photo: the plan sees the assigned instant.
    sync->assignManualDate(1'717'236'000, photos_[3]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel_->planning() && panel_->plan(); }, kWait));
    // Searched again instead of using the earlier iterator, because the sheet's captures may have
    // been replaced since then.
    const auto manual = std::find_if(panel_->records().begin(), panel_->records().end(),
                                     [&](const KWCapture& r) { return r.path == photos_[3]; });
    ASSERT_NE(manual, panel_->records().end());
    ASSERT_TRUE(KWCorrectedTime(*manual, panel_->settings()).has_value());
    // The typed time is read in the display zone, while the corrected time is in UTC, so the
    // zone's minutes are taken off as seconds. At 120 minutes the result would be 7200 less than
    // the number typed.
    EXPECT_NEAR(*KWCorrectedTime(*manual, panel_->settings()), 1'717'236'000 - panel_->settings().displayZone * 60, 1e-6);
    EXPECT_TRUE(std::any_of(lane->records().begin(), lane->records().end(),
                            [&](const KWCapture& r) { return r.path == photos_[3]; }));

    // An invalid typed correction blocks planning until it is reset.
    sync->corrections().activeCamera = camera;
    // Brings the display over to the camera just made active, so the text typed next belongs to
    // it.
    sync->updateTimelineDisplay();
    sync->correctionTextChanged(QStringLiteral("1:2:3"));
    EXPECT_TRUE(panel_->clock.invalidOffset());
    EXPECT_FALSE(panel_->renameButton()->isEnabled());
    // Reading the controls fails while the offset is invalid, which is what keeps a plan from
    // being made with a half-typed correction.
    EXPECT_FALSE(panel_->readSettings());
    sync->resetClock();
    EXPECT_FALSE(panel_->clock.invalidOffset());
    EXPECT_TRUE(panel_->readSettings());
    // The reset leads to a valid plan again; the sheet has to be at rest before it is closed for
    // the next part.
    ASSERT_TRUE(settled());

    // A kept sheet: its corrections follow a rename of their photo.
    panel_->close();
    const std::string moved = folder_ + "/Moved.jpg";
    panel_->remapPaths({{photos_[3], moved}}, host_.captures->revision());
    // The assigned time is stored under the photo's path. If the key stayed behind, the renamed
    // photo would lose its manual time without notice.
    EXPECT_TRUE(sync->corrections().manualTimes.count(moved));
    EXPECT_FALSE(sync->corrections().manualTimes.count(photos_[3]));
    EXPECT_TRUE(sync->corrections().baseCameras.count(moved));
    // The lanes hold their own lists of photos, so they are rebuilt before the new path is looked
    // for there.
    sync->refreshStrips();
    EXPECT_TRUE(std::any_of(lane->records().begin(), lane->records().end(),
                            [&](const KWCapture& r) { return r.path == moved; }));
}

}  // namespace

namespace {

TEST_F(RenamePanelTest, TheTimeSyncTaskRetitlesTheSheetAndReplansOnlyWhenTheOrderChanges) {
    open();
    ASSERT_TRUE(settled());
    const std::uint64_t before = panel_->generation();
    panel_->modeChanged(1);  // "Capture time": the order does not change, nothing is planned
    EXPECT_TRUE(panel_->synchronizing());
    // The same generation means that no plan was asked for: the first sheet is ordered by capture
    // time already, as time sync needs it.
    EXPECT_EQ(panel_->generation(), before);
    EXPECT_EQ(panel_->panel()->windowTitle(), "Time sync & rename");
    EXPECT_EQ(panel_->renameButton()->text(), "Sync & rename");
    EXPECT_EQ(panel_->modeHint()->text().toStdString(),
              "Align the camera clocks, choose file names, then check the preview.");
    EXPECT_TRUE(panel_->photoOrderBox()->isHidden());
    // Without the photo order box the settings are 124 lower, and the full height of 288 returns
    // with the box.
    EXPECT_EQ(panel_->settingsView()->height(), 164);
    panel_->modeChanged(0);
    EXPECT_FALSE(panel_->photoOrderBox()->isHidden());
    EXPECT_EQ(panel_->settingsView()->height(), 288);

    panel_->sort()->selectItem(1);  // "File name"
    panel_->changed(KWRenamePanel::Sender::sort);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(panel_->settings().byTime);
    // Now the sheet is ordered by name, which the time sync task does not allow, so the same
    // switch has a different effect this time.
    const std::uint64_t byName = panel_->generation();
    panel_->modeChanged(1);  // the task orders by time: planned again
    EXPECT_GT(panel_->generation(), byName);
    // The order control still says "File name"; the task overrides it when the settings are read.
    EXPECT_TRUE(panel_->settings().byTime);
    ASSERT_TRUE(settled());

    // While a run or a clock drag is under way the task stays.
    panel_->lanes.axisFrozen = true;
    panel_->modeChanged(0);
    // The request is ignored, because a change of task in the middle of a drag would replace the
    // lanes being dragged.
    EXPECT_TRUE(panel_->synchronizing());
    // Released by hand, since no real drag is there to end it and teardown would otherwise meet a
    // frozen axis.
    panel_->lanes.axisFrozen = false;
}

TEST_F(RenamePanelTest, ClosingDuringAClockDragKeepsTheSheetForAFreshPlan) {
    open();
    ASSERT_TRUE(settled());
    // These two fields stand for a drag under way: the axis holds still and one camera's
    // correction is being changed.
    panel_->lanes.axisFrozen = true;
    panel_->lanes.correctionCamera = "Canon";
    panel_->close();
    EXPECT_TRUE(panel_->pathsNeedPlan());
    // Closing ends the drag itself. A kept sheet with a frozen axis would come back still locked,
    // so the axis is released and marked for a new calculation.
    EXPECT_FALSE(panel_->lanes.axisFrozen);
    EXPECT_TRUE(panel_->lanes.axisDirty);
    EXPECT_TRUE(panel_->lanes.correctionCamera.empty());
    EXPECT_EQ(host_.closes, std::vector<bool>{true});
    ASSERT_TRUE(panel_->canResume());
    panel_->resume();
    // As with any kept sheet that needs a plan, the button waits for the new one; the last live
    // plan of the drag is not good enough to rename by.
    EXPECT_FALSE(panel_->renameButton()->isEnabled());
    ASSERT_TRUE(settled());
    EXPECT_TRUE(panel_->renameButton()->isEnabled());
}

}  // namespace
