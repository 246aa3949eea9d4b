// The Client & Access step end to end: "Share with Client" from the real window, Next to the
// step, a client's name typed letter by letter with the gallery name following it, and a
// password generated, saved in the connection's secret store and copied as a secret.

#include "tests/app/wiring/browser_wiring_fixture.h"

#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"
#include "gallery/wizard/widgets/KWGalleryClientAccessStep.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "tests/gallery/service/gallery_env.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>

namespace wiring {
namespace {

class GalleryClientAccessWiringTest : public BrowserWiringTest {
protected:
    // Local test mode keeps the drafts and the connection's secrets under the test's own folder.
    ScopedEnvironment local_{KWGalleryLocalURLVariable, std::string("http://127.0.0.1:45998")};
    ScopedEnvironment work_{KWGalleryWorkRootVariable, temp_.path() + "/work"};
    std::shared_ptr<kw::Defaults> standard_;

    void SetUp() override {
        BrowserWiringTest::SetUp();
        fs::create_directories(temp_.path() + "/work");
        standard_ = kw::Defaults::setStandard(defaults_);
    }
    void TearDown() override {
        BrowserWiringTest::TearDown();
        kw::Defaults::setStandard(standard_);
    }
};

TEST_F(GalleryClientAccessWiringTest, theGalleryNameFollowsTheClientNameAndAPasswordIsGeneratedAndCopied) {
    makeFolder("shoot", 4);
    ASSERT_NO_FATAL_FAILURE(launchWithGallery(root_ + "/shoot", 4));
    shareSelection({1, 3});
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    ASSERT_EQ(KWGalleryPanel::activeWindow(), panel.window());

    QTest::mouseClick(panel.primaryButton(), Qt::LeftButton);
    ASSERT_EQ(panel.heading()->text(), QStringLiteral("Client & Access"));
    auto* step = dynamic_cast<KWGalleryClientAccessStep*>(panel.stepContent(KWGalleryStepClientAccess));
    ASSERT_NE(step, nullptr);
    ASSERT_TRUE(step->nameField()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return step->nameField()->hasFocus(); }, 5000))
        << "Next puts the keyboard focus in the client name";

    QString typed;
    for (QChar letter : QStringLiteral("Anna Berg")) {
        QTest::keyClick(step->nameField(), letter.toLatin1());
        typed += letter;
        EXPECT_EQ(step->titleField()->text(), typed.trimmed()) << "the gallery name follows letter by letter";
    }
    EXPECT_EQ(step->linkPreviewLabel()->text(),
              QString::fromStdString(std::string("Link: ") + KWGalleryApexHost + "/g/anna-berg"));

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(step->generateButton(), Qt::LeftButton);
    const QString password = step->passwordField()->text();
    ASSERT_EQ(password.size(), 9);
    EXPECT_EQ(panel.statusLabel()->text(), QStringLiteral("New password generated."));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before")) << "generating copies nothing";
    const KWGalleryDraft& draft = panel.state().draft;
    EXPECT_EQ(KWGallerySecretRead(KWGalleryPasswordSecretName(draft.identifier())), password.toStdString());
    // Generate stores the draft: its folder under the work root now holds the typed names.
    ASSERT_FALSE(draft.directory().empty());
    auto saved = KWGalleryDraft::openDirectory(draft.directory());
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    EXPECT_EQ(saved.value().clientName(), "Anna Berg");
    EXPECT_EQ(saved.value().title(), "Anna Berg");
    EXPECT_TRUE(saved.value().passwordProtected());

    QTest::mouseClick(step->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), password);
    ASSERT_NE(QGuiApplication::clipboard()->mimeData(), nullptr);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")),
              QByteArray("secret"));
    EXPECT_EQ(panel.statusLabel()->text(), QStringLiteral("Password copied."));
    panel.window()->close();
}

}  // namespace
}  // namespace wiring
