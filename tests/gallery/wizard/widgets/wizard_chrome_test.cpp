// The wizard's chrome offscreen: what a refresh rebuilds, the sidebar's rows and their clicks,
// the compact settings window, the footer as applied, and the close posted once work stops.

#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryWizardSidebar.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// These are step tags, not positions: 2 (Review & Upload) comes after 4 and 7 in the wizard's
// order. Tag 3 is the settings page, which has a page in the panel but no row in the sidebar.
constexpr int kTags[] = {0, 1, 2, 3, 4, 5, 7, 8};

// Counts the calls of update() in an int that the test holds, so a test can tell which page a
// refresh rebuilt and how often.
struct CountingContent final : KWGalleryStepContent {
    CountingContent(KWGalleryPanel& panel, QWidget* page, int& updates)
        : KWGalleryStepContent(panel, page), updates_(updates) {}
    void update() override { ++updates_; }
    int& updates_;
};

// The panel is one shared object that outlives each test, so the fixture replaces its whole state
// before and after. The default state stands on Photos, and the single asset lets the wizard move
// on from there.
class GalleryWizardChrome : public testing::Test {
protected:
    KWGalleryPanel& panel = KWGalleryPanel::shared();

    void SetUp() override {
        panel.state() = KWGalleryPanelState();
        panel.state().draft.setTitle("Ana & Tom");
        panel.state().draft.setAssets(nlohmann::json::array({{{"source", "/p/a.jpg"}}}));
        // Navigation here is about the chrome: the draft is not written.
        panel.actions().store = [] { return true; };
        panel.showWindow();
    }
    void TearDown() override {
        panel.window()->close();
        panel.state() = KWGalleryPanelState();
    }
    // Sets the step directly, past the checks that navigation makes, so a test can stand on a
    // locked page such as Message & Send. The widgets change only with the refresh.
    void show(int step) {
        panel.state().step = step;
        panel.refresh();
    }
    // A URL is what makes a gallery count as live. Nothing is redrawn here, so a show() has to
    // follow before the widgets are read.
    void publish() { panel.state().publishedURL = "https://g.example/a"; }
};

TEST_F(GalleryWizardChrome, refreshRebuildsOnlyTheShownPageAndTheSidebar) {
    // Each content keeps a reference to its counter. Inserting into a std::map leaves the existing
    // elements in place, so the references already handed out hold while the loop adds more tags;
    // a growing vector would move them.
    std::map<int, int> updates;
    for (int tag : kTags)
        panel.setStepContent(tag, std::make_unique<CountingContent>(panel, panel.stepView(tag), updates[tag]));
    // The first pass shows step 0, where the reset state already stands, so a refresh without a
    // change of step has to update the page too.
    for (int shown : {0, 1, 4, 2}) {
        std::map<int, int> before = updates;
        // A QPointer turns null when its widget is destroyed, which tells rebuilt rows from rows
        // that were kept and only filled again.
        std::vector<QPointer<QWidget>> oldItems;
        for (QWidget* item : panel.sidebar()->itemViews()) oldItems.emplace_back(item);
        ASSERT_FALSE(oldItems.empty());
        show(shown);
        for (int tag : kTags) {
            EXPECT_EQ(updates[tag] - before[tag], tag == shown ? 1 : 0) << "shown " << shown << ", tag " << tag;
            EXPECT_EQ(panel.stepView(tag)->isVisibleTo(panel.window()), tag == shown) << tag;
        }
        // The old rows go once the event that refreshed has returned.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const QPointer<QWidget>& old : oldItems) EXPECT_TRUE(old.isNull()) << "the sidebar's rows are rebuilt";
        // The seven rows are the ordered steps 0, 1, 4, 7, 2, 8 and 5.
        EXPECT_EQ(panel.sidebar()->itemViews().size(), 3u + 7u) << "three group captions and seven rows";
    }
}

TEST_F(GalleryWizardChrome, sidebarRowsCarryTheStepInfoAndIgnoreSkippedAndLockedClicks) {
    panel.state().draft.setSalesEnabled(false);  // First-Print Gift and Featured Print skipped
    show(KWGalleryStepClientAccess);
    KWGalleryWizardSidebar* sidebar = panel.sidebar();
    ASSERT_NE(sidebar->rowView(KWGalleryStepFirstPrintGift), nullptr) << "skipped rows stay listed";
    EXPECT_EQ(sidebar->rowView(KWGalleryStepFirstPrintGift)->info().summary, "Skipped \u2014 no prints");
    // Row numbers count the full order, skipped steps included, so Message & Send stays 7. The
    // eyebrow counts only the steps that apply: 7 less the 2 skipped gives "of 5".
    EXPECT_EQ(sidebar->rowView(KWGalleryStepMessageSend)->info().displayNumber, 7);
    EXPECT_EQ(panel.eyebrowLabel()->text(), QString::fromUtf8("Step 2 of 5 \u00b7 Prepare"));
    EXPECT_EQ(sidebar->helpCard()->titleText(), QStringLiteral("About this step"));

    // The first two rows are skipped because sales are off; Message & Send is locked because the
    // gallery is not live yet.
    for (int blocked : {KWGalleryStepFirstPrintGift, KWGalleryStepFeaturedPrint, KWGalleryStepMessageSend}) {
        QTest::mouseClick(sidebar->rowView(blocked), Qt::LeftButton);
        EXPECT_EQ(panel.state().step, KWGalleryStepClientAccess) << "row " << blocked << " does not react";
    }
    // Going back asks for nothing to be complete: the client's name is still empty here, which
    // would stop a jump forward.
    QTest::mouseClick(sidebar->rowView(KWGalleryStepPhotos), Qt::LeftButton);
    EXPECT_EQ(panel.state().step, KWGalleryStepPhotos);

    // Once live, a closed row reacts by explaining itself.
    publish();
    show(KWGalleryStepReviewUpload);
    // The row is fetched again because the refresh in show() replaced the row widgets.
    QTest::mouseClick(panel.sidebar()->rowView(KWGalleryStepPhotos), Qt::LeftButton);
    EXPECT_EQ(panel.state().step, KWGalleryStepReviewUpload);
    EXPECT_EQ(panel.statusLabel()->text().toStdString(), KWGalleryLiveStepMessage);
}

TEST_F(GalleryWizardChrome, theCurrentRowIsTintedBlueAndCompletedRowsCarryAGreenCheck) {
    show(KWGalleryStepReviewUpload);
    const QImage shot = panel.sidebar()->grab().toImage();
    // Row rectangles serve directly as pixel positions in the grabbed image, which holds at a
    // device pixel ratio of 1.
    const QRect current = panel.sidebar()->rowRect(KWGalleryStepReviewUpload);
    const QRect later = panel.sidebar()->rowRect(KWGalleryStepFeaturedPrint);
    const QColor tinted = shot.pixelColor(current.right() - 4, current.center().y());
    const QColor plain = shot.pixelColor(later.right() - 4, later.center().y());
    // Blue minus red measures the tint and leaves out brightness, since a lighter grey raises both
    // alike.
    EXPECT_GT(tinted.blue() - tinted.red(), plain.blue() - plain.red() + 20);
    // The Photos row lies before the current one: its disc is filled green.
    const QRect photos = panel.sidebar()->rowRect(KWGalleryStepPhotos);
    const QColor disc = shot.pixelColor(photos.x() + 21 - 7, photos.center().y());
    EXPECT_GT(disc.green(), disc.red() + 10);
    EXPECT_TRUE(panel.sidebar()->rowView(KWGalleryStepPhotos)->info().completed);
}

TEST_F(GalleryWizardChrome, theSettingsPageUsesTheCompactWindow) {
    show(KWGalleryStepClientAccess);
    EXPECT_EQ(panel.window()->size(), QSize(1120, 760));
    EXPECT_EQ(panel.window()->windowTitle(), QString::fromUtf8("Share with Client \u2014 Ana & Tom"));
    show(KWGalleryStepSettings);
    EXPECT_EQ(panel.window()->size(), QSize(720, 540));
    EXPECT_FALSE(panel.sidebar()->isVisibleTo(panel.window()));
    EXPECT_FALSE(panel.eyebrowLabel()->isVisibleTo(panel.window()));
    // The y values are written as window height minus the distance from the bottom minus the
    // item's own height: 540 - 456 - 32 puts the heading at 52, and the page below runs from 108
    // to 468.
    EXPECT_EQ(panel.heading()->geometry(), QRect(28, 540 - 456 - 32, 664, 32));
    EXPECT_EQ(panel.primaryButton()->geometry(), QRect(568, 540 - 18 - 26, 130, 26));
    EXPECT_EQ(panel.stepView(KWGalleryStepSettings)->geometry(), QRect(28, 540 - 72 - 360, 664, 360));
    EXPECT_TRUE(panel.stepView(KWGalleryStepSettings)->isVisibleTo(panel.window()));
    // Leaving the settings has to restore the size, the sidebar and the button's place, as the
    // same window and widgets serve both layouts.
    show(KWGalleryStepPhotos);
    EXPECT_EQ(panel.window()->size(), QSize(1120, 760));
    EXPECT_TRUE(panel.sidebar()->isVisibleTo(panel.window()));
    EXPECT_EQ(panel.primaryButton()->geometry(), QRect(876, 760 - 16 - 26, 212, 26));
}

TEST_F(GalleryWizardChrome, theFooterIsAppliedWithItsColoursAndDefaultButton) {
    show(KWGalleryStepClientAccess);
    EXPECT_FALSE(panel.primaryButton()->isEnabled());
    EXPECT_EQ(panel.statusLabel()->text(), QString::fromUtf8("Enter your client\u2019s name to continue."));
    const QColor red = panel.statusLabel()->palette().color(QPalette::WindowText);
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 100);
    EXPECT_TRUE(panel.primaryButton()->isDefault());

    publish();
    panel.state().invitationStatus = "Sent to ana@example.com";
    show(KWGalleryStepMessageSend);
    EXPECT_EQ(panel.primaryButton()->text(), QStringLiteral("Done"));
    EXPECT_FALSE(panel.primaryButton()->isDefault()) << "Return does not close the wizard by accident";
    EXPECT_EQ(panel.cancelButton()->text(), QStringLiteral("Close"));
    const QColor green = panel.statusLabel()->palette().color(QPalette::WindowText);
    EXPECT_GT(green.green(), 180);
    EXPECT_LT(green.red(), 80);
}

TEST_F(GalleryWizardChrome, aCloseThatWaitedForTheWorkHappensAfterTheRefreshWithoutAskingAgain) {
    int asked = 0;
    // The hook would refuse any close that asked it, so the window can only disappear if the
    // posted close passes it by.
    panel.window()->setShouldClose([&] {
        ++asked;
        return false;
    });
    panel.state().preparing = true;
    panel.state().closeWhenStopped = true;
    panel.refresh();
    // Runs the events already posted, so a close queued too early would show in the next check.
    QApplication::processEvents();
    EXPECT_TRUE(panel.window()->isVisible()) << "the preparation still runs";
    panel.state().preparing = false;
    // This refresh finds the work stopped, clears closeWhenStopped at once, so that a further
    // refresh has no close left to post, and leaves the closing itself to the event loop.
    panel.refresh();
    EXPECT_TRUE(panel.window()->isVisible()) << "the close comes on a later turn of the main queue";
    EXPECT_FALSE(panel.state().closeWhenStopped);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.window()->isVisible(); }, 2000));
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(panel.state().presenting);
    // The window outlives this test and the hook refers to the local counter, so it is taken off
    // here; it would also refuse the close in TearDown.
    panel.window()->setShouldClose({});
}

TEST_F(GalleryWizardChrome, backDuringAnUploadWaitsForThePauseThenLandsOnTheGift) {
    panel.state().nameField = "Ana";
    int pauses = 0;
    // Only counts the request. The upload goes on until the test clears the flag, which leaves
    // time to check the waiting state.
    panel.actions().pauseUpload = [&] { ++pauses; };
    panel.state().uploading = true;
    show(KWGalleryStepReviewUpload);
    EXPECT_TRUE(panel.backButton()->isEnabled());
    QTest::mouseClick(panel.backButton(), Qt::LeftButton);
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(panel.state().step, KWGalleryStepReviewUpload);
    EXPECT_FALSE(panel.backButton()->isEnabled());
    EXPECT_FALSE(panel.primaryButton()->isEnabled());
    EXPECT_EQ(panel.statusLabel()->text(), QString::fromUtf8("Pausing safely before going back\u2026"));
    // The delivery reports that it has paused.
    panel.state().uploading = false;
    // The refresh carries out the remembered step back. It lands on tag 7, which comes right
    // before Review & Upload (tag 2) in the order, and not on tag 1.
    panel.refresh();
    EXPECT_EQ(panel.state().step, KWGalleryStepFirstPrintGift);
    EXPECT_EQ(panel.heading()->text(), QStringLiteral("First-Print Gift"));
}

}  // namespace
