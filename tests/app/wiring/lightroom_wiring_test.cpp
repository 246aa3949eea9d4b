// The Lightroom Classic hand-off through the real controller, browser and desktop host:
// the header button and its scope menu, the sidebar's folder item, the File menu's resume,
// and opened gallery hand-offs. Lightroom Classic itself is played by the fake plug-in
// program, installed as its desktop entry.

#include "lightroom/widgets/KWLightroomDesktop.h"
#include "copying/widgets/KWCopyController.h"
#include "app/KWMenuBar.h"
#include "browser/sidebar/KWFolderNode.h"
#include "browser/sidebar/KWSidebarMenu.h"
#include "browser/sidebar/KWSidebarTree.h"
#include "lightroom/KWLightroomFiles.h"
#include "lightroom/KWLightroomRequest.h"
#include "marks/KWSelectionMarks.h"
#include "platform/foundation/unicode.h"
#include "platform/kit/KWSheets.h"
#include "tests/app/wiring/browser_wiring_fixture.h"
#include "tests/support/thumbnail_browser_access.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <signal.h>

#include <fstream>
#include <iterator>

namespace wiring {
namespace {

/// The desktop host with the plug-in folder of the test and no file dialog.
class TestDesktop final : public KWLightroomDesktopHost {
public:
    TestDesktop(KWLightroomController* controller, std::string source)
        : KWLightroomDesktopHost(controller), source_(std::move(source)) {}
    // The plug-in that a run installs comes from this folder, so a test sees its own stub Info.lua
    // arrive in Lightroom's Modules folder and needs no packaged plug-in.
    std::string pluginSource() override { return source_; }
    // Answers at once with no choice, so a run that finds no Lightroom Classic goes on to its
    // explanation instead of waiting for a file dialog that no test would close.
    void chooseApplication(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }

private:
    std::string source_;
};

// Shared ground for the tests below. The Transfers folder is emptied before and after each test,
// so requests() counts just what the running test sent. A test that does not call
// installFakeLightroom runs on a desktop without Lightroom Classic, and several tests depend on
// that.
class LightroomWiringTest : public BrowserWiringTest {
protected:
    // The base set-up comes first because root_ is used right after it. XDG_DATA_HOME must be set
    // by then, since a null result of getenv cannot be turned into a std::string.
    void SetUp() override {
        BrowserWiringTest::SetUp();
        source_ = root_ + "/resources/Quillmar.lrplugin";
        fs::create_directories(source_);
        // The temporary stream is closed at the end of the statement, so the file is complete on
        // disk before any test launches. The folder is made beforehand because a stream does not
        // create one.
        std::ofstream(source_ + "/Info.lua") << "return { LrToolkitIdentifier = 'lt.ludro.quillmar.lightroom' }\n";
        // This is just the path. The file appears when a test calls installFakeLightroom.
        entry_ = std::string(std::getenv("XDG_DATA_HOME")) + "/applications/com.adobe.LightroomClassicCC7.desktop";
        fs::remove_all(KWLightroomRoot() + "/Transfers");
    }
    // The fake program lies under root_, so its processes are ended before the base class tears
    // down. The lookup goes by the desktop entry, which is why that file is removed after the loop
    // and not before it.
    void TearDown() override {
        // The fake Lightroom stays a few seconds after it answered.
        for (int i = 0; i < 20; ++i) {
            // Looked up again in each round, because a killed process can take a moment to
            // disappear and more than one may be running. Twenty rounds of 50 ms limit the waiting
            // to about one second.
            auto running = KWRunningDesktopEntry(entry_);
            if (!running) break;
            ::kill(static_cast<pid_t>(running->pid), SIGKILL);
            QTest::qWait(50);
        }
        // The overloads with an error code keep a failed removal from throwing out of TearDown,
        // which would skip the base class's own clean-up.
        std::error_code ignored;
        fs::remove(entry_, ignored);
        fs::remove_all(KWLightroomRoot() + "/Transfers", ignored);
        BrowserWiringTest::TearDown();
    }

    /// Lightroom Classic is a copy of the fake program of this test's own, so that tests
    /// running at the same time never take each other's processes for a running Lightroom.
    void installFakeLightroom(const std::string& mode) {
        fs::create_directories(fs::path(entry_).parent_path());
        const std::string program = root_ + "/fake-lightroom";
        // Overwriting lets a test install the fake again, for example with another mode.
        fs::copy_file(KW_FAKE_LIGHTROOM, program, fs::copy_options::overwrite_existing);
        fs::permissions(program, fs::perms::owner_all);
        // The program path is quoted because the Exec key splits at spaces. %u is the desktop
        // entry standard's place for the URL being opened, and the mode tells the fake program how
        // to answer.
        std::ofstream(entry_) << "[Desktop Entry]\nType=Application\nName=Lightroom Classic\nExec=\"" << program
                              << "\" --mode " << mode << " --stay 8 %u\n";
    }

    void launchWithLightroom(const std::string& folder) {
        // A local copy, so that the factory holds the path by value and does not depend on the
        // fixture object.
        const std::string source = source_;
        launch(folder, false, [source](KWController& controller) {
            controller.connectCopying();
            controller.connectLightroom();
            controller.lightroom().setHostFactory(
                [c = &controller.lightroom(), source] { return std::make_shared<TestDesktop>(c, source); });
        });
        // Wide enough for the long button title. At a width of 800 the same button reads "LR (7)"
        // instead of "Lightroom (7)", and the tests that wait for the long title would time out.
        controller_->window()->resize(1300, 800);
    }

    // Null when the view is missing or is not a button, so a test should check the result before
    // using it.
    QAbstractButton* lightroomButton() {
        return qobject_cast<QAbstractButton*>(browser().viewTree()->view(KWBrowserView::addToLightroom));
    }

    /// The request files written so far.
    std::vector<nlohmann::json> requests() {
        std::vector<nlohmann::json> found;
        std::error_code ec;
        // With the error code, a Transfers folder that does not exist yet gives an empty list
        // instead of an exception. The suffix ".request.json" has 13 characters, and the length
        // test keeps the subtraction from wrapping below zero. The order of directory entries is
        // unspecified, so front() is meaningful while there is a single request.
        for (const auto& entry : fs::directory_iterator(KWLightroomRoot() + "/Transfers", ec))
            if (entry.path().string().size() > 13 &&
                entry.path().string().compare(entry.path().string().size() - 13, 13, ".request.json") == 0)
                found.push_back(KWReadTransfer(entry.path().string()));
        return found;
    }

    /// Answers the "Temporary originals" question that comes up next with `choice`; true in
    /// `asked` once it was that question.
    static void answerTemporaryOriginals(const QString& choice, bool& asked) {
        // Must be called before the code that opens the question: that code blocks in the dialog's
        // own event loop, and the timer fires inside it. `asked` is held by reference and has to
        // outlive the timer, while `choice` is copied.
        QTimer::singleShot(0, [&asked, choice] {
            QWidget* modal = nullptr;
            (void)QTest::qWaitFor([&] { return (modal = QApplication::activeModalWidget()) != nullptr; }, kWait);
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) return;
            // Recorded before the click, which closes the box. A different question with the same
            // button is still answered, so the test fails on `asked` instead of hanging in an open
            // dialog.
            asked = box->text() == "Temporary originals";
            for (QAbstractButton* b : box->buttons())
                if (b->text() == choice) QTest::mouseClick(b, Qt::LeftButton);
        });
    }

    // Compares the whole text, so notices about the progress of a run do not end the wait early.
    // False after kWait.
    bool waitForNotice(const QString& text) {
        return QTest::qWaitFor([&] { return controller_->notice() == text; }, kWait);
    }

    // The stub plug-in folder, handed to TestDesktop by launchWithLightroom.
    std::string source_;
    // Where the desktop entry of the fake Lightroom is written, looked up and removed.
    std::string entry_;
};

TEST_F(LightroomWiringTest, theHeaderButtonSendsTheWholeFolderThroughTheFakeLightroom) {
    const auto paths = makeFolder("shoot", 7);
    installFakeLightroom("complete");
    launchWithLightroom(root_ + "/shoot");
    ASSERT_TRUE(waitForGrid(7));
    QAbstractButton* button = lightroomButton();
    ASSERT_NE(button, nullptr);
    // Nothing is selected, so the number on the button is that of the whole folder, here 7.
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->text() == "Lightroom (7)"; }, kWait)) << button->text().toStdString();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), QString::fromUtf8("Open Lightroom\u2019s Import window. Review the folder and click Import."));
    EXPECT_EQ(button->accessibleName(), "Add to Lightroom Classic");

    QTest::mouseClick(button, Qt::LeftButton);
    // Checked without waiting: the request file is written before the click returns, while the run
    // that follows goes on in the event loop.
    ASSERT_EQ(requests().size(), 1u);
    const nlohmann::json request = requests().front();
    // A whole folder goes out as version 2 with a "folder" key. A selection goes out as version 1
    // without it, as the scope menu test shows.
    EXPECT_EQ(request["version"], 2);
    EXPECT_EQ(request["folder"], root_ + "/shoot");
    EXPECT_EQ(request["photos"].size(), 7u);
    EXPECT_EQ(request["store"], KWSelectionMarks::shared().identifier());
    EXPECT_EQ(request["develop"], false);
    EXPECT_TRUE(KWIsUUIDString(request["id"].get<std::string>()));
    // Equal to its own lower-case form, so the identifier has no capital letters. It is also the
    // key for the result looked up below.
    EXPECT_EQ(request["id"].get<std::string>(), kw::unicode::ascii_lower(request["id"].get<std::string>()));
    // The run installs the plug-in, opens "Lightroom", asks it to import and polls its answer.
    EXPECT_TRUE(waitForNotice("Lightroom Classic: 7 added, 0 already in the catalog, 0 failed."))
        << controller_->notice().toStdString();
    // These checks rely on the notice above. Once it has appeared the run is over, so the plug-in,
    // the connection settings and the result are all on disk.
    EXPECT_TRUE(fs::exists(std::string(std::getenv("XDG_DATA_HOME")) + "/Adobe/Lightroom/Modules/Quillmar.lrplugin/Info.lua"));
    EXPECT_TRUE(KWReadTransfer(KWLightroomRoot() + "/App.json").is_object());
    EXPECT_EQ(KWLightroomResultState(request["id"].get<std::string>()), "complete");

    // A narrow window shortens the title.
    controller_->window()->resize(800, 700);
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->text() == "LR (7)"; }, kWait)) << button->text().toStdString();
}

TEST_F(LightroomWiringTest, theScopeMenuSendsTheSelectionAndAMissingLightroomIsExplained) {
    makeFolder("shoot", 7);
    launchWithLightroom(root_ + "/shoot");
    ASSERT_TRUE(waitForGrid(7));
    browser().selectIndex(1, KWModifiers{});
    // Shift extends the selection from index 1 to index 3, which makes the three photos 1, 2 and
    // 3.
    browser().selectIndex(3, KWModifiers{.shift = true});
    QAbstractButton* button = lightroomButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->text() == "Lightroom (3)"; }, kWait)) << button->text().toStdString();
    // Three photos are within the limit of five for adding directly. Six get another tooltip and a
    // question first.
    EXPECT_EQ(button->toolTip(), "Add up to five photos directly to Lightroom Classic.");

    QStringList titles;
    std::vector<bool> enabled;
    // Scheduled before the click because the menu may hold control in its own event loop until
    // something is chosen. Titles and states are read first, as choosing an item closes the menu.
    QTimer::singleShot(0, [&] {
        if (QMenu* menu = waitForPopupMenu()) {
            for (QAction* action : menu->actions()) {
                titles << action->text();
                enabled.push_back(action->isEnabled());
            }
        }
        chooseFromPopup("Add selected thumbnails to Lightroom (3)");
    });
    QTest::mouseClick(qobject_cast<QAbstractButton*>(browser().viewTree()->view(KWBrowserView::lightroomMenu)), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !requests().empty(); }, kWait));
    // The empty title is the separator, which also counts as enabled in the list below. Nothing
    // has been copied yet, so the first item shows 0 and is the one disabled item.
    EXPECT_EQ(titles, (QStringList{"Add copied photos to Lightroom (0)", "Add selected thumbnails to Lightroom (3)",
                                   "Add filter results to Lightroom (7)", "",
                                   QString::fromUtf8("Resume Lightroom Classic Import\u2026")}));
    EXPECT_EQ(enabled, (std::vector<bool>{false, true, true, true, true}));
    const nlohmann::json request = requests().front();
    EXPECT_EQ(request["version"], 1);
    EXPECT_FALSE(request.contains("folder"));
    ASSERT_EQ(request["photos"].size(), 3u);
    // The first photo sent is the one at index 1, where the selection begins, not the first of the
    // folder.
    EXPECT_EQ(request["photos"][0]["path"], browser().paths()[1]);
    EXPECT_TRUE(request["photos"][0].contains("identity"));

    // No Lightroom Classic on this desktop: the saved import is explained in a sheet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) != nullptr; }, kWait));
    EXPECT_EQ(controller_->notice(), "Import saved. Install or select Adobe Lightroom Classic to continue.");
    auto* sheet = qobject_cast<QMessageBox*>(KWAttachedSheet(controller_->window()));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), "Lightroom Classic is required");
    // Ends the sheet with its second button. The other tests close this sheet the same way.
    KWEndSheet(sheet, KWModalResponse::firstButton + 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) == nullptr; }, kWait));
}

TEST_F(LightroomWiringTest, sixOrMoreSelectedPhotosAskForTheMethod) {
    makeFolder("shoot", 8);
    launchWithLightroom(root_ + "/shoot");
    ASSERT_TRUE(waitForGrid(8));
    browser().selectIndex(0, KWModifiers{});
    // Indexes 0 to 5 are six photos, one more than can be added without asking.
    browser().selectIndex(5, KWModifiers{.shift = true});
    QAbstractButton* button = lightroomButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->text() == "Lightroom (6)"; }, kWait));
    EXPECT_EQ(button->toolTip(), QString::fromUtf8("Add only the selection or choose photos in Lightroom\u2019s Import window."));
    QString message;
    // Runs inside the dialog that the button click below opens. The heading is read first, then
    // the method is chosen, and "Continue" comes last because it closes the dialog.
    QTimer::singleShot(0, [&] {
        QWidget* modal = nullptr;
        (void)QTest::qWaitFor([&] { return (modal = QApplication::activeModalWidget()) != nullptr; }, kWait);
        if (!modal) return;
        for (auto* label : modal->findChildren<QLabel*>())
            if (label->text().startsWith("Add ")) message = label->text();
        if (auto* choose = modal->findChild<QAbstractButton*>("chooseInLightroom"))
            QTest::mouseClick(choose, Qt::LeftButton, Qt::NoModifier, QPoint(8, choose->height() / 2));
        for (auto* b : modal->findChildren<QPushButton*>())
            if (b->text() == "Continue") QTest::mouseClick(b, Qt::LeftButton);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    // No wait is needed, since the click returns after the dialog has closed and `message` is
    // filled by then.
    EXPECT_EQ(message, "Add 6 photos to Lightroom Classic");
    ASSERT_EQ(requests().size(), 1u);
    // Choosing in Lightroom's Import window still sends the six selected photos as a list and does
    // not turn into a version 2 folder request.
    EXPECT_EQ(requests().front()["version"], 1) << "Choose in Lightroom";
    EXPECT_EQ(requests().front()["photos"].size(), 6u);
    // The run took over at once: no Lightroom Classic here.
    EXPECT_EQ(controller_->notice(), "Import saved. Install or select Adobe Lightroom Classic to continue.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) != nullptr; }, kWait));
    KWEndSheet(KWAttachedSheet(controller_->window()), KWModalResponse::firstButton + 1);
}

TEST_F(LightroomWiringTest, theSidebarSendsAWholeFolderAndTheFileMenuResumes) {
    makeFolder("shoot", 2);
    makeFolder("other", 3);
    launchWithLightroom(root_ + "/shoot");
    ASSERT_TRUE(waitForGrid(2));
    // "Resume Lightroom Classic Import…" with nothing saved.
    controller_->menuBar()->validate();
    QAction* resume = controller_->menuBar()->actionFor(KWMenuAction::resumeLightroomImport);
    ASSERT_NE(resume, nullptr);
    ASSERT_TRUE(resume->isEnabled());
    resume->trigger();
    EXPECT_EQ(controller_->notice(), "There is no pending Lightroom Classic import.");

    KWSidebarHost& sidebar = kw_test::access(browser()).sidebarTree()->host();
    // A folder other than the one in the grid, so the three photos in the request prove that the
    // clicked folder is read, not the two photos on show.
    const auto node = std::make_shared<KWFolderNode>(root_ + "/other");
    const auto menu = KWSidebarMenuItems(KWSidebarMenuContextFor(sidebar, *node));
    const auto item = std::find_if(menu.begin(), menu.end(),
                                   [](const auto& i) { return i.title == "Add to Lightroom Classic\u2026"; });
    ASSERT_NE(item, menu.end());
    EXPECT_TRUE(item->enabled);
    KWPerformSidebarMenuItem(*item, node, sidebar);
    ASSERT_EQ(requests().size(), 1u);
    const nlohmann::json request = requests().front();
    EXPECT_EQ(request["version"], 2);
    EXPECT_EQ(request["folder"], root_ + "/other");
    EXPECT_EQ(request["photos"].size(), 3u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) != nullptr; }, kWait));
    // Closing the sheet leaves the request in the Transfers folder, and this is what the resume
    // below picks up.
    KWEndSheet(KWAttachedSheet(controller_->window()), KWModalResponse::firstButton + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) == nullptr; }, kWait));

    // Now the saved request resumes through the fake Lightroom.
    installFakeLightroom("complete");
    controller_->menuBar()->validate();
    resume = controller_->menuBar()->actionFor(KWMenuAction::resumeLightroomImport);
    ASSERT_TRUE(resume->isEnabled());
    resume->trigger();
    // Read directly after the trigger, before the event loop can let the run replace this notice
    // with its result.
    EXPECT_EQ(controller_->notice(), "Opening Lightroom Classic to continue the saved import\u2026");
    EXPECT_TRUE(waitForNotice("Lightroom Classic: 3 added, 0 already in the catalog, 0 failed."))
        << controller_->notice().toStdString();
}

TEST_F(LightroomWiringTest, anOpenedHandOffIsVerifiedOrRefused) {
    makeFolder("shoot", 1);
    launchWithLightroom(root_ + "/shoot");
    ASSERT_TRUE(waitForGrid(1));
    const std::string id = "0d9c2f4e-4a1b-4c3d-9e8f-001122334455";
    // The export folder, the share file and the "id" inside the share all carry the same
    // identifier.
    const std::string exports = KWLightroomRoot() + "/Exports/" + id;
    fs::create_directories(exports);
    QImage image(QSize(32, 24), QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(QString::fromStdString(exports + "/IMG_1.jpg"), "JPEG"));
    const std::string share = KWTransferURL(id + ".quillmar-share");
    // The count agrees with the single JPEG in the folder, so the hand-off passes the check.
    ASSERT_TRUE(KWWriteTransfer({{"version", 1}, {"id", id}, {"folder", exports}, {"count", 1}}, share));
    controller_->openURLs({QUrl::fromLocalFile(QString::fromStdString(share))});
    EXPECT_EQ(controller_->notice(), "The Lightroom export is verified, but client galleries are not available in this "
                                     "version. The hand-off is kept for later.");
    // Without an acknowledgement the share counts as not taken over, which is why resumeShares can
    // open it again further down.
    EXPECT_FALSE(fs::exists(share + ".ack"));
    // The share now promises two JPEGs while the folder still holds one, so it is refused.
    ASSERT_TRUE(KWWriteTransfer({{"version", 1}, {"id", id}, {"folder", exports}, {"count", 2}}, share));
    controller_->openURLs({QUrl::fromLocalFile(QString::fromStdString(share))});
    EXPECT_EQ(controller_->notice(), "The Lightroom export no longer contains the expected JPEGs.");
    // At launch every share not taken over is opened again, and the connection settings name
    // this application.
    ASSERT_TRUE(KWWriteTransfer({{"version", 1}, {"id", id}, {"folder", exports}, {"count", 1}}, share));
    ASSERT_TRUE(KWWriteTransfer({{"appPath", "/old/velmor-select"}}, KWLightroomRoot() + "/App.json"));
    // Clears the refusal, so the next notice can come from resumeShares alone.
    controller_->showNotice("");
    controller_->lightroom().resumeShares();
    EXPECT_EQ(controller_->notice(), "The Lightroom export is verified, but client galleries are not available in this "
                                     "version. The hand-off is kept for later.");
    EXPECT_NE(KWReadTransfer(KWLightroomRoot() + "/App.json")["appPath"], "/old/velmor-select");
    // TearDown empties Transfers but not these two, so they are removed here to keep them out of
    // later tests.
    fs::remove_all(KWLightroomRoot() + "/Exports");
    fs::remove(KWLightroomRoot() + "/App.json");
}

TEST_F(LightroomWiringTest, trackedCopiesGoToLightroomAndUndoAsksWhileARequestUsesThem) {
    makeFolder("shoot", 3);
    fs::create_directories(root_ + "/Copies");
    launchWithLightroom(root_ + "/shoot");
    ASSERT_TRUE(waitForGrid(3));
    KWSidebarHost& sidebar = kw_test::access(browser()).sidebarTree()->host();
    const auto node = std::make_shared<KWFolderNode>(root_ + "/Copies");
    const auto menu = KWSidebarMenuItems(KWSidebarMenuContextFor(sidebar, *node));
    const auto item = std::find_if(menu.begin(), menu.end(), [](const auto& i) { return i.title == "Set as Copy Destination"; });
    ASSERT_NE(item, menu.end());
    // Sets the destination through the sidebar item, as a user would. The copy key below needs one
    // to copy to.
    KWPerformSidebarMenuItem(*item, node, sidebar);
    browser().selectIndex(0, KWModifiers{});
    QTest::keyClick(browser().grid(), 'c');
    // Copying finishes later, so the test waits for both records: the undo list, which gives the
    // target path, and the copied photos, which the Lightroom menu counts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->copying().undoCopies().size() == 1 && !controller_->copying().copied().empty(); }, kWait));
    const std::string copy = controller_->copying().undoCopies()[0]["target"].get<std::string>();
    // The originals of the folder are passed in, and the count says how many of them have a
    // tracked copy.
    EXPECT_EQ(controller_->lightroom().copyCountForPaths(browser().unfilteredPaths(), root_ + "/shoot"), 1u);

    // "Add copied photos to Lightroom (1)" sends the copy, marked as one.
    QTimer::singleShot(0, [&] { chooseFromPopup("Add copied photos to Lightroom (1)"); });
    QTest::mouseClick(qobject_cast<QAbstractButton*>(browser().viewTree()->view(KWBrowserView::lightroomMenu)), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !requests().empty(); }, kWait));
    const nlohmann::json request = requests().front();
    ASSERT_EQ(request["photos"].size(), 1u);
    // The path is that of the copy in the destination folder, not that of the original in the
    // grid.
    EXPECT_EQ(request["photos"][0]["path"], copy);
    EXPECT_EQ(request["photos"][0]["copy"], true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) != nullptr; }, kWait));
    KWEndSheet(KWAttachedSheet(controller_->window()), KWModalResponse::firstButton + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) == nullptr; }, kWait));

    // Z on the copied photo: Lightroom may be using the copy, so the undo asks first.
    EXPECT_TRUE(controller_->lightroom().referencesCopy(copy));
    browser().selectIndex(0, KWModifiers{});
    QTest::keyClick(browser().grid(), 'z');
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) != nullptr; }, kWait));
    auto* sheet = qobject_cast<QMessageBox*>(KWAttachedSheet(controller_->window()));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), "Lightroom Classic may be using this copy");
    KWEndSheet(sheet, KWModalResponse::firstButton);  // "Keep Copy"
    // The undo ends without deleting anything: the file stays and its undo record stays with it,
    // so a later Z can still undo the copy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller_->copying().undoing(); }, kWait));
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(controller_->copying().undoCopies().size(), 1u);
}

TEST_F(LightroomWiringTest, editingPhotosFromTheTemporaryFolderAsksFirst) {
    makeFolder("shoot", 1);
    launchWithLightroom(root_ + "/shoot");
    ASSERT_TRUE(waitForGrid(1));
    const std::string temporary = browser().paths()[0];  // the test folder lies in /tmp
    bool asked = false;
    // Set up before edit(), which does not return until the question has been answered. For the
    // same reason `asked` can be checked straight afterwards.
    answerTemporaryOriginals(QStringLiteral("Cancel"), asked);
    controller_->lightroom().edit({temporary});
    EXPECT_TRUE(asked);
    EXPECT_TRUE(requests().empty()) << "Cancel sends nothing";
}

TEST_F(LightroomWiringTest, aPairGoesOnceAsItsRawAndAVanishedPhotoWithoutIdentity) {
    makeFolder("shoot", 1);
    launchWithLightroom(root_ + "/shoot");
    ASSERT_TRUE(waitForGrid(1));
    const std::string pair = root_ + "/pair";
    fs::create_directories(pair);
    // Three letters are enough here, since the pair is recognised without a readable raw image.
    std::ofstream(pair + "/IMG_7.CR3") << "raw";
    QImage image(QSize(16, 16), QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(pair + "/IMG_7.JPG"), "JPEG"));
    // Three paths go in and two photos come out. IMG_7.JPG and IMG_7.CR3 share a name and become
    // one entry for the raw file, although the JPEG is listed first. The missing gone.jpg is kept.
    controller_->lightroom().add({pair + "/IMG_7.JPG", pair + "/IMG_7.CR3", pair + "/gone.jpg"}, pair, false, false);
    ASSERT_EQ(requests().size(), 1u);
    const nlohmann::json photos = requests().front()["photos"];
    ASSERT_EQ(photos.size(), 2u);
    EXPECT_EQ(photos[0]["path"], pair + "/IMG_7.CR3");
    EXPECT_TRUE(photos[0].contains("identity"));
    EXPECT_EQ(photos[1]["path"], pair + "/gone.jpg");
    // A file that does not exist has nothing to take an identity from, so the key is left out and
    // the path is sent alone.
    EXPECT_FALSE(photos[1].contains("identity"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) != nullptr; }, kWait));
    KWEndSheet(KWAttachedSheet(controller_->window()), KWModalResponse::firstButton + 1);
}

}  // namespace
// "Edit in Lightroom Classic…" of the file-name review selects the checked photos and sends
// them to be edited (after the temporary-folder question, since the test folder is in /tmp).
TEST_F(LightroomWiringTest, theFileNameReviewSendsTheCheckedPhotosToBeEdited) {
    const auto paths = makeFolder("shoot", 4);
    launchWithLightroom(root_ + "/shoot");
    ASSERT_TRUE(waitForGrid(4));
    // Taken from the grid, so that the indexes 1 and 3 used here are the same ones the selection
    // is compared with at the end.
    const std::vector<std::string> listed = browser().paths();
    // One file name on each line, without folders. The review has to match them to the listed
    // paths.
    const std::string wanted = fs::path(listed[1]).filename().string() + "\n" + fs::path(listed[3]).filename().string();
    controller_->viewerTools().reviewNames(wanted, listed);
    QDialog* review = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (review = KWAttachedSheet(controller_->window())) != nullptr; }, kWait));
    QAbstractButton* edit = nullptr;
    for (QAbstractButton* button : review->findChildren<QAbstractButton*>())
        if (button->text() == QString::fromUtf8("Edit in Lightroom Classic\u2026")) edit = button;
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(edit->isEnabled());
    bool asked = false;
    // Prepared before the click, because the question opens while the click is being handled.
    // "Continue" lets the request go out, unlike "Cancel" in the test of the temporary folder.
    answerTemporaryOriginals(QStringLiteral("Continue"), asked);
    QTest::mouseClick(edit, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !requests().empty(); }, kWait));
    EXPECT_TRUE(asked);
    // Index 2 lies between the two and is not selected, so the review selects exactly the checked
    // photos and not a range.
    EXPECT_EQ(browser().selection(), (KWIndexSet{1, 3}));
    const nlohmann::json photos = requests().front()["photos"];
    ASSERT_EQ(photos.size(), 2u);
    // The photos are sent in the order of the grid.
    EXPECT_EQ(photos[0]["path"], listed[1]);
    EXPECT_EQ(photos[1]["path"], listed[3]);
}

}  // namespace wiring
