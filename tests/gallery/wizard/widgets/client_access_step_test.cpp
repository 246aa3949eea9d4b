// The Client & Access page offscreen in the shared panel, typed into as a person would, over
// a secret store in memory.

#include "gallery/wizard/widgets/KWGalleryClientAccessStep.h"

#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "platform/foundation/defaults.h"
#include "ui/KWControls.h"
#include "ui/KWGalleryLook.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace {

// The panel is shared by the whole process, so this fixture gives each test a blank panel state
// and services kept in memory, then puts the earlier services back. The tests send key events and
// clicks to the page's widgets and read the result from three places: the labels, the panel's
// draft, and the secrets map.
class GalleryClientAccessPage : public testing::Test {
protected:
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    // Copied while the fixture is constructed, before SetUp replaces the callbacks, so TearDown
    // has the earlier set to restore. It must stay below panel, because members are initialised in
    // the order they are declared.
    KWGalleryFieldServices saved = panel.fieldServices();
    std::map<std::string, std::string> secrets;
    // Goes up for saves and erasures alike, which lets a test tell one delayed write from a write
    // per key.
    int secretWrites = 0;
    KWGalleryClientAccessStep* step = nullptr;

    void SetUp() override {
        panel.state() = KWGalleryPanelState();
        panel.state().step = KWGalleryStepClientAccess;
        KWGalleryFieldServices& services = panel.fieldServices();
        // A missing value means erase, so a cleared password leaves no entry at all instead of an
        // empty one. The callbacks capture this fixture and must not stay in the shared panel
        // after the test ends.
        services.saveSecret = [this](const std::string& name, const std::optional<std::string>& bytes) -> KWStatus {
            ++secretWrites;
            if (bytes) secrets[name] = *bytes;
            else secrets.erase(name);
            return {};
        };
        services.readSecret = [this](const std::string& name) -> std::optional<std::string> {
            auto it = secrets.find(name);
            return it == secrets.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        services.hasPartnerSession = [] { return false; };
        services.storageRoot = [] { return std::nullopt; };
        services.defaults = std::make_shared<kw::MemoryDefaults>();
        step = dynamic_cast<KWGalleryClientAccessStep*>(panel.stepContent(KWGalleryStepClientAccess));
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can use
        // step without checking it again.
        ASSERT_NE(step, nullptr) << "the panel installs the page";
        panel.showWindow();
    }
    void TearDown() override {
        // Closing the window writes a password still waiting to be saved, so it has to happen
        // while the in-memory services are installed. Restoring them first would send that write
        // to the earlier store.
        panel.window()->close();
        panel.fieldServices() = saved;
        panel.state() = KWGalleryPanelState();
    }

    std::string secret() const {
        auto it = secrets.find(KWGalleryPasswordSecretName(panel.state().draft.identifier()));
        return it == secrets.end() ? std::string("<none>") : it->second;
    }
    static QString text(const char* utf8) { return QString::fromUtf8(utf8); }
};

TEST_F(GalleryClientAccessPage, typingAClientNameFillsTheGalleryNameUntilItHasItsOwn) {
    QTest::keyClicks(step->nameField(), "Anna");
    EXPECT_EQ(step->titleField()->text(), QStringLiteral("Anna"));
    EXPECT_EQ(step->linkPreviewLabel()->text(), QString::fromStdString(std::string("Link: ") + KWGalleryApexHost + "/g/anna"));
    EXPECT_EQ(step->nameHelpLabel()->text(), QStringLiteral("Used in the gallery title and client greeting."));

    step->titleField()->selectAll();
    QTest::keyClicks(step->titleField(), "Wedding 2026");
    // The keys land after "Anna" and make "Anna K.", while the gallery name typed by hand stays as
    // it was.
    QTest::keyClicks(step->nameField(), " K.");
    EXPECT_EQ(step->titleField()->text(), QStringLiteral("Wedding 2026"));
    EXPECT_EQ(panel.state().nameField, "Anna K.");

    step->titleField()->clear();
    // clear() changes the text from code. Typing a space and deleting it makes the empty field the
    // result of the user's own editing, which is what lets the gallery name follow the client name
    // again.
    QTest::keyClick(step->titleField(), Qt::Key_Space);
    QTest::keyClick(step->titleField(), Qt::Key_Backspace);  // the user empties it
    QTest::keyClicks(step->nameField(), "!");
    EXPECT_EQ(step->titleField()->text(), QStringLiteral("Anna K.!")) << "an emptied gallery name follows again";

    step->nameField()->selectAll();
    QTest::keyClick(step->nameField(), Qt::Key_Backspace);
    EXPECT_EQ(step->nameHelpLabel()->text(), text("Required \u2014 enter your client\u2019s name to continue."));
    EXPECT_EQ(step->linkPreviewLabel()->text(), QStringLiteral("Filled from the client name. Change it if you like."));

    QTest::keyClicks(step->emailField(), "anna@studio");
    EXPECT_EQ(step->emailHelpLabel()->text(), text("This doesn\u2019t look like an email address."));
    QTest::keyClicks(step->emailField(), ".lt");
    EXPECT_EQ(step->emailHelpLabel()->text(), QStringLiteral("Only fills in the last step. Nothing is sent automatically."));
}

TEST_F(GalleryClientAccessPage, passwordKeystrokesAreWrittenOnceTypingPausesOrThePageIsLeft) {
    QTest::keyClicks(step->passwordField(), "K7QX");
    EXPECT_TRUE(panel.state().draft.passwordProtected());
    // The draft is marked as protected at once, but the secret is not stored yet: four keys have
    // been pressed and the count is still 0.
    EXPECT_EQ(secretWrites, 0) << "not on every keystroke";
    EXPECT_FALSE(step->clearButton()->isHidden());
    EXPECT_TRUE(step->copyButton()->isEnabled());
    EXPECT_EQ(step->accessBanner()->cardStyle(), 4);
    // qWaitFor keeps the event loop running, so the delayed write can fire. It returns as soon as
    // the count moves, and the count of 1 then shows that the four keys shared one write.
    ASSERT_TRUE(QTest::qWaitFor([&] { return secretWrites > 0; }, 5000));
    EXPECT_EQ(secretWrites, 1);
    EXPECT_EQ(secret(), "K7QX");

    // Leaving the step writes at once.
    QTest::keyClicks(step->passwordField(), "-M2");
    panel.state().step = KWGalleryStepPrintPrices;
    // Nothing waits between the typing and the check, so the write has to come from this refresh,
    // which takes the panel to the new step.
    panel.refresh();
    EXPECT_EQ(secret(), "K7QX-M2");
    EXPECT_EQ(secretWrites, 2);

    // So does closing the window.
    panel.state().step = KWGalleryStepClientAccess;
    panel.refresh();
    // The key is added to the text left from the earlier visit, so "K7QX-M2" becomes "K7QX-M2P".
    QTest::keyClicks(step->passwordField(), "P");
    panel.window()->close();
    EXPECT_EQ(secret(), "K7QX-M2P");
}

TEST_F(GalleryClientAccessPage, generateFillsTheFieldAndCopyPutsItOnTheClipboardAsASecret) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // A known text on the clipboard makes it visible if Generate were to touch it.
    clipboard->setText(QStringLiteral("the photographer's own clipboard"));
    panel.state().draft.setPasswordProtected(false);
    panel.refresh();
    EXPECT_TRUE(step->clearButton()->isHidden());
    EXPECT_FALSE(step->copyButton()->isEnabled());
    EXPECT_EQ(step->accessBannerLabel()->text(),
              text("\U0001F517 Open link. Anyone with the link can view and download the photos."));

    step->generateButton()->click();
    const QString password = step->passwordField()->text();
    // Four characters, a hyphen and four more make 9. The size is asserted first because the next
    // check reads index 4.
    ASSERT_EQ(password.size(), 9);
    EXPECT_EQ(password[4], QChar('-'));
    EXPECT_EQ(secret(), password.toStdString()) << "saved at once";
    EXPECT_TRUE(panel.state().draft.passwordProtected());
    EXPECT_EQ(panel.statusLabel()->text(), QStringLiteral("New password generated."));
    EXPECT_EQ(clipboard->text(), QStringLiteral("the photographer's own clipboard")) << "only Copy copies";
    EXPECT_EQ(step->accessBannerLabel()->text(),
              text("\U0001F512 Password protected. Your client enters this password before viewing."));

    step->copyButton()->click();
    ASSERT_NE(clipboard->mimeData(), nullptr);
    EXPECT_EQ(clipboard->text(), password);
    // Clipboard managers that honour this KDE hint keep the text out of their history.
    EXPECT_EQ(clipboard->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    EXPECT_EQ(panel.statusLabel()->text(), QStringLiteral("Password copied."));

    step->clearButton()->click();
    EXPECT_EQ(step->passwordField()->text(), QString());
    EXPECT_EQ(secret(), "<none>");
    EXPECT_FALSE(panel.state().draft.passwordProtected());
    EXPECT_TRUE(step->clearButton()->isHidden());
    clipboard->setText(QStringLiteral("kept"));
    step->copyButton()->click();
    EXPECT_EQ(clipboard->text(), QStringLiteral("kept")) << "Copy with an empty field does nothing";
}

TEST_F(GalleryClientAccessPage, languageAndAuthorReachTheDraft) {
    KWPopUpButton* language = step->languagePopUp();
    ASSERT_EQ(language->numberOfItems(), 6);
    EXPECT_EQ(language->indexOfSelectedItem(), 0) << "English for a draft without a language";
    // The test moves the pop-up and then calls the page's handler itself with the same index.
    // Index 1 has to reach both the draft and the panel's selected language code as "lt".
    language->selectItem(1);
    step->selectLanguage(1);
    EXPECT_EQ(panel.state().draft.galleryLanguage(), "lt");
    EXPECT_EQ(panel.state().offerSelectedLangCode, "lt");

    // The spaces around the name are typed on purpose: the draft must hold the trimmed text.
    QTest::keyClicks(step->authorField(), "  Northlight  ");
    EXPECT_EQ(panel.state().draft.authorName(), "Northlight");
    EXPECT_TRUE(panel.state().authorNameTouched);
    EXPECT_EQ(step->authorHelpLabel()->text(),
              QStringLiteral("Shown on the client gallery and invitation email. Leave empty to use Velmor Gallery."));
}

TEST_F(GalleryClientAccessPage, theAccessBannerTurnsGreenWithAPassword) {
    // The field is set in the panel state with no typing, so the banner's look depends on
    // refresh() reading that state.
    panel.state().passwordField = "";
    panel.refresh();
    const QImage open = step->accessBanner()->grab().toImage();
    panel.state().passwordField = "K7QX-M2PA";
    panel.refresh();
    const QImage locked = step->accessBanner()->grab().toImage();
    // One pixel is compared, 20 from the right edge at half height. With red at 220, the green
    // card needs green of at least 229, while the neutral card allows a difference of at most 7
    // either way.
    const QColor before = open.pixelColor(open.width() - 20, open.height() / 2);
    const QColor after = locked.pixelColor(locked.width() - 20, locked.height() / 2);
    EXPECT_GT(after.green(), after.red() + 8) << "green card";
    EXPECT_LT(std::abs(before.green() - before.red()), 8) << "neutral card";
}

}  // namespace
