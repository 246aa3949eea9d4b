// The print controller over a fake host: which photos a print command means, one job at a
// time with the host told when it begins and ends, the source the viewer shows, and the
// contact-sheet and chat-preview refusals reported as notices.

#include "export/widgets/KWPrintController.h"

#include "export/KWPhotoPrinting.h"
#include "export/widgets/KWContactSheetAlert.h"
#include "platform/kit/KWSheets.h"
#include "tests/support/temp_folder.h"
#include "ui/KWControls.h"

#include <QImage>
#include <QPrintDialog>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWait = 30'000;

// The fields are the answers the controller reads, and a test may change them between commands.
// The counters and the notices record the calls the controller makes back.
class FakePrintHost final : public KWPrintHost {
public:
    QWidget* window = nullptr;
    bool browserShown = false;
    std::vector<std::string> selection;
    std::string photo;
    std::string kind;
    // Kept in order of arrival, since one test checks both the first notice and the last.
    std::vector<QString> notices;
    int began = 0;
    int ended = 0;

    QWidget* printWindow() const override { return window; }
    void showPrintNotice(const QString& text) override { notices.push_back(text); }
    bool browsing() const override { return browserShown; }
    std::vector<std::string> browserSelectedFiles() const override { return selection; }
    std::string viewerPhoto() const override { return photo; }
    std::string viewerPhotoKind() const override { return kind; }
    void printJobBegan() override { ++began; }
    void printJobEnded() override { ++ended; }
};

class PrintControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_.resize(1200, 900);
        window_.show();
        host_.window = &window_;
    }

    std::string photo(const std::string& name) {
        const std::string path = folder_ / name;
        QImage image(60, 90, QImage::Format_RGB32);
        image.fill(QColor(40, 90, 160));
        EXPECT_TRUE(image.save(QString::fromStdString(path)));
        return path;
    }

    /// The print dialog once the job's preparation has put it on the window.
    QPrintDialog* waitForPrintDialog() {
        // The cast gives null for a sheet of another kind, so the wait passes over whatever else
        // may be attached to the window. After a timeout the result can be null, which is why the
        // callers assert on it.
        QPrintDialog* dialog = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                dialog = qobject_cast<QPrintDialog*>(KWAttachedSheet(&window_));
                return dialog != nullptr && dialog->isVisible();
            },
            kWait));
        return dialog;
    }

    // An empty string stands for no notice, so a comparison with an expected text fails normally
    // and back() is not called on an empty vector.
    QString lastNotice() const { return host_.notices.empty() ? QString() : host_.notices.back(); }

    kw_test::TempFolder folder_;
    QWidget window_;
    FakePrintHost host_;
    // Declared last because it is built over host_; it is therefore destroyed before the host and
    // the window.
    KWPrintController controller_{host_};
};

TEST_F(PrintControllerTest, aPrintCommandMeansTheBrowsersSelectionWhileItIsShownElseTheViewersPhoto) {
    struct Row {
        const char* name;
        bool window;
        bool browsing;
        std::vector<std::string> selection;
        std::string photo;
        bool canPrint;
    };
    // Most rows also fill the source that should be ignored. In "viewer without photo" the
    // selection holds /a.jpg, yet nothing can be printed because the browser is not shown. The
    // test creates none of these files.
    const std::vector<Row> rows = {
        {"viewer photo", true, false, {"/a.jpg"}, "/b.jpg", true},
        {"viewer without photo", true, false, {"/a.jpg"}, "", false},
        {"browser selection", true, true, {"/a.jpg"}, "", true},
        {"browser without selection", true, true, {}, "/b.jpg", false},
        {"no window", false, false, {}, "/b.jpg", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host_.window = row.window ? &window_ : nullptr;
        host_.browserShown = row.browsing;
        host_.selection = row.selection;
        host_.photo = row.photo;
        EXPECT_EQ(controller_.canPrintPhotos(), row.canPrint);
    }
}

TEST_F(PrintControllerTest, oneJobAtATimeBeginsAndEndsInTheHostAndACancelledDialogLeavesNoAlert) {
    const std::string shown = photo("portrait.png");
    host_.photo = shown;
    controller_.printPhotos();
    ASSERT_NE(controller_.photoPrinting(), nullptr);
    EXPECT_EQ(controller_.photoPrinting()->paths(), std::vector<std::string>{shown});
    // The host hears of the job during printPhotos itself, before the dialog is up, and from then
    // on canPrintPhotos refuses.
    EXPECT_EQ(host_.began, 1);
    EXPECT_FALSE(controller_.canPrintPhotos());
    KWPhotoPrinting* job = controller_.photoPrinting();
    // With a job under way this command must change nothing: the same job object stays and the
    // host is not told of a second beginning.
    controller_.printPaths({shown});
    EXPECT_EQ(controller_.photoPrinting(), job);
    EXPECT_EQ(host_.began, 1);

    QPrintDialog* dialog = waitForPrintDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    // The job is let go only after the event loop has turned, so its end is awaited and not
    // checked straight after reject().
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_.photoPrinting() == nullptr; }, kWait));
    EXPECT_EQ(host_.ended, 1);
    // An alert would show up as a sheet attached to the window, so a window without one means the
    // cancelled job left none.
    EXPECT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(&window_) == nullptr; }, kWait));
    EXPECT_TRUE(controller_.canPrintPhotos());
}

TEST_F(PrintControllerTest, theViewersFullRawDevelopmentIsKeptButNotWhileBrowsing) {
    const std::string shot = photo("shot.png");
    host_.photo = shot;
    host_.kind = "Full RAW \u00B7 LibRaw";
    // Both rounds print the same path with the same viewer kind; only browserShown differs. The
    // first round must give fullRAW true and the second false.
    for (const bool browsing : {false, true}) {
        SCOPED_TRACE(browsing ? "browsing" : "viewing");
        host_.browserShown = browsing;
        host_.selection = {shot};
        controller_.printPaths({shot});
        ASSERT_NE(controller_.photoPrinting(), nullptr);
        EXPECT_EQ(controller_.photoPrinting()->options().fullRAW(), !browsing);
        QPrintDialog* dialog = waitForPrintDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->reject();
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller_.photoPrinting() == nullptr; }, kWait));
        // The next round puts its dialog on the same window, so the old sheet has to be gone
        // first.
        ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(&window_) == nullptr; }, kWait));
    }
}

TEST_F(PrintControllerTest, aPhotoThatIsNoLongerAFileGivesTheNoticeAndNoJob) {
    const std::string shot = photo("shot.png");
    host_.photo = shot;
    fs::remove(shot);
    // A folder now stands at the photo's path, so the path still exists but no longer names a
    // regular file. A test for mere existence would let it through.
    fs::create_directory(shot);
    controller_.printPaths({shot});
    EXPECT_EQ(lastNotice(), "A selected photo is unavailable. Refresh the folder and try again.");
    EXPECT_EQ(controller_.photoPrinting(), nullptr);
    // The refusal comes before the host is told of a job, so no matching end is owed.
    EXPECT_EQ(host_.began, 0);
    EXPECT_EQ(KWAttachedSheet(&window_), nullptr);
}

TEST_F(PrintControllerTest, aContactSheetNeedsOneToSixtyPhotosAndAFreeWindow) {
    const std::string shot = photo("shot.png");
    // The two counts just outside the range; the 60 used further down is its accepted upper edge.
    for (const std::size_t count : {std::size_t(0), std::size_t(61)}) {
        host_.notices.clear();
        // One path is repeated to reach the count. Entries are counted as given: if duplicates
        // were merged, 61 copies would pass as a single photo.
        controller_.makeContactSheet(std::vector<std::string>(count, shot));
        EXPECT_EQ(lastNotice(), QString::fromUtf8("Select 1\u201360 photos per sheet.")) << count;
        EXPECT_EQ(controller_.contactSheetAlert(), nullptr);
    }
    host_.notices.clear();
    controller_.makeContactSheet(std::vector<std::string>(60, shot));
    KWContactSheetAlert* alert = controller_.contactSheetAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(KWAttachedSheet(&window_), alert);
    // A second command while the alert is up leaves it alone.
    controller_.makeContactSheet({shot});
    EXPECT_EQ(controller_.contactSheetAlert(), alert);
    // Cancel renders nothing.
    QTest::mouseClick(alert->cancelButton(), Qt::LeftButton);
    // The alert is released after the click has been handled, so the test waits for it to go.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_.contactSheetAlert() == nullptr; }, kWait));
    EXPECT_FALSE(controller_.contactSheetRendering());
    // The list was emptied before the alert opened, so this covers the refused second command as
    // well as the cancel.
    EXPECT_TRUE(host_.notices.empty());
}

TEST_F(PrintControllerTest, anUnreadablePhotoEndsTheSheetAndThePreviewInANotice) {
    const std::string shot = photo("shot.png");
    const std::string broken = folder_ / "broken.jpg";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the controller reads it.
    std::ofstream(broken) << "no image";
    // One good photo goes in with the broken one: a single unreadable photo is enough to fail the
    // whole sheet.
    controller_.makeContactSheet({shot, broken});
    KWContactSheetAlert* alert = controller_.contactSheetAlert();
    ASSERT_NE(alert, nullptr);
    QTest::mouseClick(alert->copyButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return lastNotice() == "Cannot build sheet. Check that all previews are available."; }, kWait))
        << lastNotice().toStdString();
    // The progress notice comes first and the failure follows it, so the failure is looked for at
    // the back and this one at the front.
    EXPECT_EQ(host_.notices.front(), QString::fromUtf8("Preparing contact sheet\u2026"));
    EXPECT_FALSE(controller_.contactSheetRendering());

    host_.notices.clear();
    controller_.copyChatPreview({broken});
    // True directly after the call, before any event is processed: the chat preview shares the
    // rendering flag with the contact sheet.
    EXPECT_TRUE(controller_.contactSheetRendering());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller_.contactSheetRendering(); }, kWait));
    // Unlike the contact sheet, the preview posts no progress notice, so the failure is the only
    // entry.
    ASSERT_EQ(host_.notices.size(), 1u);
    // The wording of the failure is left open; it must only be some text other than the success
    // notice.
    EXPECT_NE(lastNotice(), "Preview copied");
    EXPECT_FALSE(lastNotice().isEmpty());
}

}  // namespace
