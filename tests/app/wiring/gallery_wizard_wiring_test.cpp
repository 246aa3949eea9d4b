// "Share with Client" end to end: the browser's button and the File menu open the gallery
// wizard in the real window over the chosen photos, the backdrop covers the main window, and
// the wizard keeps its state across closing and reopening.

#include "tests/app/wiring/browser_wiring_fixture.h"

#include "app/KWMenuBar.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"

#include <QLabel>
#include <QPushButton>

namespace wiring {
namespace {

class GalleryWizardWiringTest : public BrowserWiringTest {
protected:
    std::vector<std::string> draftSources() {
        std::vector<std::string> sources;
        for (const auto& asset : KWGalleryPanel::shared().state().draft.assets())
            sources.push_back(asset.value("source", std::string()));
        return sources;
    }
};

TEST_F(GalleryWizardWiringTest, shareWithClientOpensTheWizardOnTheSelectionAndKeepsItsState) {
    const auto photos = makeFolder("shoot", 6);
    ASSERT_NO_FATAL_FAILURE(launchWithGallery(root_ + "/shoot", 6));

    QPushButton* button = shareWithClientButton();
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    browser().selectIndices({1, 3, 5});  // the three JPEGs
    button->click();

    QWidget* wizard = KWGalleryPanel::activeWindow();
    ASSERT_NE(wizard, nullptr);
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(wizard->windowTitle(), QString::fromUtf8("Share with Client \u2014 ") +
                                         QString::fromStdString(KWGalleryPanel::shared().state().draft.title()));
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    EXPECT_EQ(draftSources(), (std::vector<std::string>{photos[1], photos[3], photos[5]}));
    EXPECT_EQ(panel.heading()->text(), QStringLiteral("Photos"));
    // The backdrop lies over the browser's content in the main window.
    ASSERT_NE(panel.backdropOverlay(), nullptr);
    EXPECT_EQ(panel.backdropOverlay()->parentWidget(), controller_->window()->contentView());
    EXPECT_EQ(panel.dimmedMainWindow(), controller_->window());

    // The steps: Next leads from Photos through the preparation steps.
    panel.primaryButton()->click();
    EXPECT_EQ(panel.heading()->text(), QStringLiteral("Client & Access"));
    panel.state().nameField = "Ana";
    panel.state().titleField = "Ana & Tom";
    panel.refresh();
    panel.primaryButton()->click();
    EXPECT_EQ(panel.state().step, KWGalleryStepPrintPrices);

    // Closing removes the backdrop and stores the gallery; the File menu's command opens the
    // same wizard on a new gallery of the new selection. (Cancel would throw the unpublished
    // gallery away; the window's close keeps it.)
    panel.window()->close();
    EXPECT_EQ(KWGalleryPanel::activeWindow(), nullptr);
    EXPECT_EQ(panel.backdropOverlay()->parentWidget(), nullptr);
    const std::string first = panel.state().draft.directory();
    ASSERT_FALSE(first.empty()) << "closing stored the gallery in its draft folder";
    browser().selectIndices({0, 1});
    controller_->menuBar()->validate();
    QAction* command = controller_->menuBar()->actionFor(KWMenuAction::createGallery);
    ASSERT_NE(command, nullptr);
    ASSERT_TRUE(command->isEnabled());
    EXPECT_EQ(command->text(), QString::fromUtf8("Share with Client\u2026"));
    command->trigger();
    ASSERT_EQ(KWGalleryPanel::activeWindow(), wizard);
    EXPECT_EQ(panel.state().step, KWGalleryStepPhotos);
    EXPECT_EQ(panel.heading()->text(), QStringLiteral("Photos"));
    EXPECT_EQ(draftSources(), (std::vector<std::string>{photos[1]})) << "a PNG is not a gallery photo";
    EXPECT_EQ(panel.state().skipped, 1u);

    // The first gallery kept its photos: opening its draft folder brings them back.
    ASSERT_TRUE(panel.openDraftDirectory(first));
    EXPECT_EQ(draftSources(), (std::vector<std::string>{photos[1], photos[3], photos[5]}))
        << "the stored gallery keeps its photos";

    // The quit check asks the wizard, and it agrees while nothing runs.
    EXPECT_TRUE(KWGalleryPanel::prepareActiveForQuit());
    wizard->close();
}

TEST_F(GalleryWizardWiringTest, withoutTheWizardConnectedItsCommandsStayDisabled) {
    makeFolder("shoot", 2);
    launch(root_ + "/shoot");
    ASSERT_TRUE(waitForGrid(2));
    ASSERT_NE(shareWithClientButton(), nullptr);
    EXPECT_FALSE(shareWithClientButton()->isEnabled());
    controller_->menuBar()->validate();
    QAction* command = controller_->menuBar()->actionFor(KWMenuAction::createGallery);
    ASSERT_NE(command, nullptr);
    EXPECT_FALSE(command->isEnabled());
}

}  // namespace
}  // namespace wiring
