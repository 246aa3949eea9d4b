// The client offer end to end: photos shared from the browser become a gallery; once it is
// live, the Featured Print step frames the chosen photo on the wall and the Message & Send
// step hands the message to the e-mail program (a recording xdg-email on PATH) and copies it.

#include "tests/app/wiring/browser_wiring_fixture.h"

#include "gallery/wizard/widgets/KWGalleryFeaturedPrintStep.h"
#include "gallery/wizard/widgets/KWGalleryFramedPreview.h"
#include "gallery/wizard/widgets/KWGalleryMessageStep.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryViews.h"
#include "gallery/service/KWGallerySecrets.h"
#include "platform/kit/KWTextClipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace wiring {
namespace {

class GalleryOfferWiringTest : public BrowserWiringTest {
protected:
    void SetUp() override {
        BrowserWiringTest::SetUp();
        KWGalleryPanel::shared().state() = KWGalleryPanelState{};
    }
    void TearDown() override {
        // The wizard's panel lives for the process: the next test starts from a fresh state.
        KWGalleryPanel::shared().state() = KWGalleryPanelState{};
        if (!oldPath_.empty()) ::setenv("PATH", oldPath_.c_str(), 1);
        BrowserWiringTest::TearDown();
    }
    // A recording xdg-email ahead of the real one: its arguments, one a line, into `record`.
    void recordEmailProgram(const std::string& record) {
        const std::string bin = root_ + "/bin";
        ::mkdir(bin.c_str(), 0700);
        std::ofstream(bin + "/xdg-email") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record
                                          << "'\n";
        ::chmod((bin + "/xdg-email").c_str(), 0700);
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);
    }
    static bool pumpUntil(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    // A shoot of four photos in the browser, its two JPEGs shared with a client: the wizard
    // opens on them.
    void shareTheTwoJPEGs() {
        makeFolder("shoot", 4);
        ASSERT_NO_FATAL_FAILURE(launchWithGallery(root_ + "/shoot", 4));
        shareSelection({1, 3});
        ASSERT_NE(KWGalleryPanel::activeWindow(), nullptr);
    }
    std::string oldPath_;
};

TEST_F(GalleryOfferWiringTest, aLiveGallerysOfferIsFramedThenMailedAndCopied) {
    ASSERT_NO_FATAL_FAILURE(shareTheTwoJPEGs());
    KWGalleryPanel& panel = KWGalleryPanel::shared();

    // The gallery went live (its upload is another path's test).
    panel.state().draft.setTitle("Ana & Tom");
    panel.state().draft.setClientName("Ana Petrauskaitė");
    panel.state().draft.setSalesEnabled(true);
    panel.state().draft.setPasswordProtected(false);
    panel.state().publishedURL = "https://velmor.gallery/g/anatom";
    panel.jumpToSidebarStep(KWGalleryStepFeaturedPrint);
    ASSERT_EQ(panel.state().step, KWGalleryStepFeaturedPrint);
    EXPECT_EQ(panel.heading()->text(), QStringLiteral("Featured Print"));

    auto* featured = dynamic_cast<KWGalleryFeaturedPrintStep*>(panel.stepContent(KWGalleryStepFeaturedPrint));
    ASSERT_NE(featured, nullptr);
    ASSERT_EQ(featured->stripTiles().size(), 2u);
    ASSERT_TRUE(pumpUntil([&] { return !featured->offerPreview()->image().isNull(); }))
        << panel.state().offerPreviewSourcePath << " decodes " << featured->previewDecodes() << " index "
        << panel.state().offerSelectedIndex << " assets " << panel.state().draft.assets().dump();
    // 64 x 48 is a 4:3 landscape photo: 76 x 62 on the wall.
    EXPECT_EQ(featured->offerPreview()->printWidthCm(), 76);
    EXPECT_EQ(featured->offerPreview()->printHeightCm(), 62);
    ASSERT_EQ(featured->frameCards().size(), 3u);
    QTest::mouseClick(featured->frameCards()[2], Qt::LeftButton);  // Oak
    EXPECT_EQ(panel.state().offerSelectedFrameColor, "oak");
    QTest::mouseClick(featured->stripTiles()[1], Qt::LeftButton);
    EXPECT_EQ(panel.state().offerSelectedIndex, 1u);

    panel.jumpToSidebarStep(KWGalleryStepMessageSend);
    ASSERT_EQ(panel.state().step, KWGalleryStepMessageSend);
    auto* message = dynamic_cast<KWGalleryMessageStep*>(panel.stepContent(KWGalleryStepMessageSend));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->linkLabel()->text(), QStringLiteral("●  velmor.gallery/g/anatom"));
    EXPECT_TRUE(message->messageText().contains(QStringLiteral("natural oak frame")));

    const std::string record = root_ + "/xdg-email.args";
    recordEmailProgram(record);
    message->clientEmailField()->setText(QStringLiteral("ana@example.lt"));
    QTest::mouseClick(message->mailButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] {
        std::ifstream in(record);
        return in.good() && in.peek() != EOF;
    }));
    std::ifstream in(record);
    std::string url;
    std::getline(in, url);
    EXPECT_EQ(url.rfind("mailto:ana@example.lt?subject=", 0), 0u) << url;
    EXPECT_NE(url.find("Hi%20Ana%2C"), std::string::npos);
    EXPECT_NE(url.find("natural%20oak"), std::string::npos);

    QTest::mouseClick(message->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), message->messageText());
    EXPECT_EQ(panel.state().sentActionLog.size(), 2u);
    EXPECT_TRUE(message->sentLogLabel()->text().contains(QStringLiteral("Opened in your e-mail app")));
    panel.cancelButton()->click();
}

// The link bar above the message copies the live gallery's link and password through the
// live gallery's own copy actions: the password marked as a secret for clipboard managers.
TEST_F(GalleryOfferWiringTest, theLinkBarCopiesTheLiveLinkAndItsPassword) {
    ASSERT_NO_FATAL_FAILURE(shareTheTwoJPEGs());
    KWGalleryPanel& panel = KWGalleryPanel::shared();

    panel.state().draft.setTitle("Ana & Tom");
    panel.state().draft.setClientName("Ana");
    panel.state().draft.setPasswordProtected(true);
    panel.state().publishedURL = "https://velmor.gallery/g/anatom";
    ASSERT_TRUE(KWGallerySecretSave("gallery-password:" + panel.state().draft.identifier(), "ABCD-2345").ok());
    panel.jumpToSidebarStep(KWGalleryStepMessageSend);
    ASSERT_EQ(panel.state().step, KWGalleryStepMessageSend);
    auto* message = dynamic_cast<KWGalleryMessageStep*>(panel.stepContent(KWGalleryStepMessageSend));
    ASSERT_NE(message, nullptr);
    ASSERT_TRUE(message->copyPasswordButton()->isVisibleTo(panel.window()));

    QTest::mouseClick(message->copyLinkButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("https://velmor.gallery/g/anatom"));
    EXPECT_EQ(panel.statusLabel()->text(), QStringLiteral("Gallery link copied."));
    QTest::mouseClick(message->copyPasswordButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("ABCD-2345"));
    EXPECT_EQ(QApplication::clipboard()->mimeData()->data(QString::fromLatin1(KWPasswordManagerHintType)),
              QByteArray(KWPasswordManagerHintSecret));
    EXPECT_EQ(panel.statusLabel()->text(), QStringLiteral("Password copied."));
    panel.cancelButton()->click();
}

}  // namespace
}  // namespace wiring
