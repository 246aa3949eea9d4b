// The wizard's steps end to end from "Share with Client": the footer says what a step lacks and
// moves on once the client's name is typed, locked sidebar rows do not react, and a row of an
// earlier step goes back to it.

#include "tests/app/wiring/browser_wiring_fixture.h"

#include "gallery/wizard/widgets/KWGalleryClientAccessStep.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryWizardSidebar.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace wiring {
namespace {

class GalleryWizardNavigationWiringTest : public BrowserWiringTest {};

TEST_F(GalleryWizardNavigationWiringTest, theFooterAndTheSidebarLeadThroughTheSteps) {
    makeFolder("shoot", 4);
    ASSERT_NO_FATAL_FAILURE(launchWithGallery(root_ + "/shoot", 4));
    shareSelection({1, 3});
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    ASSERT_EQ(KWGalleryPanel::activeWindow(), panel.window());

    // Locked steps wait for the gallery to go live.
    KWGallerySidebarRowView* message = panel.sidebar()->rowView(KWGalleryStepMessageSend);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->info().availability, KWGalleryStepAvailability::lockedUntilLive);
    QTest::mouseClick(message, Qt::LeftButton);
    EXPECT_EQ(panel.state().step, KWGalleryStepPhotos);
    EXPECT_EQ(panel.eyebrowLabel()->text(), QString::fromUtf8("Step 1 of 7 \u00b7 Prepare"));

    QTest::mouseClick(panel.primaryButton(), Qt::LeftButton);
    ASSERT_EQ(panel.state().step, KWGalleryStepClientAccess);
    EXPECT_FALSE(panel.primaryButton()->isEnabled());
    EXPECT_EQ(panel.statusLabel()->text(), QString::fromUtf8("Enter your client\u2019s name to continue."));
    auto* client = dynamic_cast<KWGalleryClientAccessStep*>(panel.stepContent(KWGalleryStepClientAccess));
    ASSERT_NE(client, nullptr);
    QTest::keyClicks(client->nameField(), "Ana");
    EXPECT_TRUE(panel.primaryButton()->isEnabled()) << "the gallery name follows the client's";
    EXPECT_EQ(panel.statusLabel()->text(), QStringLiteral("Available for 45 days. Nothing is sent automatically."));
    QTest::mouseClick(panel.primaryButton(), Qt::LeftButton);
    EXPECT_EQ(panel.state().step, KWGalleryStepPrintPrices);
    EXPECT_EQ(panel.state().draft.clientName(), "Ana") << "leaving the step stored it";

    // An earlier step's row goes back to it.
    QTest::mouseClick(panel.sidebar()->rowView(KWGalleryStepPhotos), Qt::LeftButton);
    EXPECT_EQ(panel.state().step, KWGalleryStepPhotos);
    EXPECT_TRUE(panel.sidebar()->rowView(KWGalleryStepPhotos)->info().current);
    panel.window()->close();
}

}  // namespace
}  // namespace wiring
