// The copy overlays: phases and their durations, placement in the viewer, other folders,
// replaced and removed entries, the timer only while entries exist, and the drawing's look.

#include "copying/widgets/KWCopyFeedback.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

// With no browser, the photo view set by the fixture is the only place an overlay can appear.
class FakeHost final : public KWCopyFeedbackHost {
public:
    std::string copyDestination() const override { return destination; }
    KWThumbnailBrowser* activeBrowser() const override { return nullptr; }
    QWidget* shownPhotoView() const override { return view; }
    std::string currentPhoto() const override { return current; }
    bool reduceMotion() const override { return false; }

    std::string destination = "/copies";
    QWidget* view = nullptr;
    std::string current = "/shoot/A.CR2";
};

class CopyFeedbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        photoView_.resize(800, 600);
        host_.view = &photoView_;
    }
    QWidget photoView_;
    FakeHost host_;
    double now_ = 100;
    // The clock is read from now_ at each call, so time moves only when a test moves it and
    // nothing sleeps. Declared last, the feedback is destroyed before the photo view its overlays
    // are children of.
    KWCopyFeedback feedback_{host_, [this] { return now_; }};
};

TEST_F(CopyFeedbackTest, EntryLivesThroughItsPhaseAndGoesWithItsTimer) {
    auto entry = feedback_.begin("/shoot/A.CR2", "/copies");
    EXPECT_TRUE(feedback_.timerRunning());
    KWCopyFeedbackView* view = feedback_.viewFor("/shoot/A.CR2", "/copies");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->parentWidget(), &photoView_);
    // Placed 6 pixels from the top right corner of the 800-wide view: 800 - 174 - 6 = 620.
    EXPECT_EQ(view->geometry(), QRect(620, 6, 174, 44));
    EXPECT_TRUE(view->fullSize);

    now_ += 60;  // a copy may take long: no expiry while copying
    feedback_.refresh();
    EXPECT_EQ(feedback_.entryCount(), 1u);

    feedback_.complete(entry, 2, "disk full");
    // Status 2 becomes phase 3; the phase is not the status number itself.
    EXPECT_EQ(entry->phase, 3u);
    EXPECT_TRUE(view->toolTip().endsWith(": disk full"));
    // Time counts from completion, not from begin: 2.3 s is still inside the 2.4 s and the next
    // step makes it 2.5, although 60 s had already passed while copying.
    now_ += 2.3;
    feedback_.refresh();
    EXPECT_EQ(feedback_.entryCount(), 1u);
    now_ += 0.2;  // a failure shows for 2.4 s
    feedback_.refresh();
    EXPECT_EQ(feedback_.entryCount(), 0u);
    EXPECT_EQ(feedback_.viewFor("/shoot/A.CR2", "/copies"), nullptr);
    EXPECT_FALSE(feedback_.timerRunning());
}

TEST_F(CopyFeedbackTest, ReplacedEntryIgnoresItsCompletionAndUndoRemovesAtOnce) {
    auto first = feedback_.begin("/shoot/A.CR2", "/copies");
    auto second = feedback_.begin("/shoot/A.CR2", "/copies");
    // The second begin took over the same photo and folder, so the first entry's late result must
    // not end it: it stays in phase 0.
    feedback_.complete(first, 0, "");
    EXPECT_EQ(second->phase, 0u);
    feedback_.complete(second, 1, "");
    EXPECT_EQ(second->title(), "Already present");
    feedback_.remove("/shoot/A.CR2", "/copies");
    EXPECT_EQ(feedback_.entryCount(), 0u);
    EXPECT_FALSE(feedback_.timerRunning());
}

TEST_F(CopyFeedbackTest, OtherFolderOrOtherPhotoShowsNothing) {
    feedback_.begin("/shoot/A.CR2", "/old copies");
    feedback_.begin("/shoot/B.CR2", "/copies");
    EXPECT_EQ(feedback_.viewFor("/shoot/A.CR2", "/old copies"), nullptr);
    EXPECT_EQ(feedback_.viewFor("/shoot/B.CR2", "/copies"), nullptr);
    // Entries without an overlay are still kept: one is for another folder, the other for a photo
    // not on screen.
    EXPECT_EQ(feedback_.entryCount(), 2u);
    feedback_.stop();
    EXPECT_EQ(feedback_.entryCount(), 0u);
}

TEST(CopyFeedbackPlacement, GridCapsuleBySize) {
    // The right edge is at 100 + 200 = 300. The two larger sizes keep 4 from it: 300 - 4 - 32 =
    // 264 and 300 - 4 - 156 = 140. The smallest sits 5 from the left instead.
    const QRectF cell(100, 50, 200, 228);
    EXPECT_EQ(KWCopyFeedbackGridPlace(cell, 64).frame, QRectF(105, 54, 28, 28));
    EXPECT_TRUE(KWCopyFeedbackGridPlace(cell, 64).compact);
    EXPECT_EQ(KWCopyFeedbackGridPlace(cell, 120).frame, QRectF(264, 54, 32, 32));
    EXPECT_EQ(KWCopyFeedbackGridPlace(cell, 200).frame, QRectF(140, 54, 156, 32));
    EXPECT_FALSE(KWCopyFeedbackGridPlace(cell, 200).compact);
}

TEST(CopyFeedbackLook, SpinnerWaitsThenMarksPopAndFade) {
    EXPECT_FALSE(KWCopyFeedbackLookAt(0, 0.1, 1e9, false).drawn);  // quick copies never flash
    EXPECT_TRUE(KWCopyFeedbackLookAt(0, 0.2, 1e9, false).drawn);
    // The mark grows from 0.75 to full size; with the last argument true it starts at full size.
    EXPECT_DOUBLE_EQ(KWCopyFeedbackLookAt(1, 0, 1.35, false).scale, 0.75);
    EXPECT_DOUBLE_EQ(KWCopyFeedbackLookAt(1, 0.5, 1.35, false).scale, 1.0);
    EXPECT_DOUBLE_EQ(KWCopyFeedbackLookAt(1, 0, 1.35, true).scale, 1.0);
    // At 1.2 of 1.35 s, 0.15 s remain and the mark is half faded.
    EXPECT_NEAR(KWCopyFeedbackLookAt(1, 1.2, 1.35, false).fade, 0.5, 1e-9);
    // With the flag true the angle is -90 at this time, where the turning spinner has reached 180.
    EXPECT_DOUBLE_EQ(KWCopyFeedbackSpinnerAngle(0.6, true), -90.0);
    EXPECT_DOUBLE_EQ(KWCopyFeedbackSpinnerAngle(0.6, false), 180.0);
}

}  // namespace
