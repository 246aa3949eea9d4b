/*
 * Takes the wizard's shared panel through its life: opening, laying a blurred backdrop over the
 * main window, navigating, closing and stopping work before a quit. The tests act through
 * showWindow(), refresh(), key-window notices and clicks, then read the result from the panel's
 * state and widgets. The panel lives as long as the process and keeps its state when its window
 * closes, so a test that changes the draft, the step or the contents can affect a later one. A
 * host is a local of its test, so it is set first and cleared again before it goes out of scope.
 */
#include "gallery/prep/KWGalleryStorage.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "platform/kit/KWSheets.h"
#include "tests/support/temp_folder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A main window whose content is a painted view, as the application's host answers it.
class FakeHost final : public KWGalleryWizardHost {
public:
    // The content is a child of main, so Qt deletes it with main. No layout joins the two, and
    // their sizes are set separately.
    FakeHost() {
        main.resize(640, 400);
        content = new QWidget(&main);
        // A plain child widget does not paint its palette's background unless asked to. The known
        // colour is what the backdrop's tint is later calculated from.
        content->setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(240, 200, 60));
        content->setPalette(palette);
        content->setGeometry(0, 0, 640, 400);
        main.show();
    }
    // Answers for the main window alone. Any other window, the wizard's own included, gets null
    // and so cannot be taken for the one to cover.
    QWidget* photoContentOf(QWidget* window) const override { return window == &main ? content : nullptr; }
    KWGalleryPhotoMarks marksForPath(const std::string&) const override { return {}; }
    std::optional<KWGalleryBrowserFacts> activeBrowser() const override { return std::nullopt; }
    void selectInBrowser(const std::set<std::size_t>&, std::ptrdiff_t, std::ptrdiff_t) override {}
    std::vector<std::string> sharingPaths() const override { return {}; }

    QWidget main;
    QWidget* content = nullptr;
};

// Delivers the key straight to the given widget before returning, whichever widget has the focus.
void sendKey(QWidget* to, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(to, &press);
}

TEST(GalleryWizardWindow, deleteKeysGoToTheHookUnlessTyping) {
    KWGalleryWizardWindow window;
    auto* field = new QLineEdit(&window);
    field->setText(QStringLiteral("abc"));
    int calls = 0;
    bool answer = true;
    window.setOnDeleteKey([&] {
        ++calls;
        return answer;
    });
    sendKey(&window, Qt::Key_Backspace);
    sendKey(&window, Qt::Key_Delete);
    EXPECT_EQ(calls, 2);
    // Other keys do not reach the hook at all, so its answer plays no part here.
    answer = false;
    sendKey(&window, Qt::Key_A);
    EXPECT_EQ(calls, 2);
    window.show();
    window.activateWindow();
    field->setFocus();
    // The window decides by its focus widget, so the test waits until the field really has the
    // focus before it sends the next key.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.focusWidget() == field; }, 2000));
    // The key goes to the window as before; only the focus differs, and the count must stay at 2.
    sendKey(&window, Qt::Key_Backspace);
    EXPECT_EQ(calls, 2) << "Delete in a text field edits the text";
}

// The static queries are asked without calling shared(), so they have to answer without a panel:
// quitting may go on, and there is no window and no folder.
TEST(GalleryPanelQueries, beforeTheWizardIsOpenedNothingIsMade) {
    EXPECT_TRUE(KWGalleryPanel::prepareActiveForQuit());
    EXPECT_EQ(KWGalleryPanel::activeWindow(), nullptr);
    EXPECT_FALSE(KWGalleryPanel::activeDirectory());
}

TEST(GalleryPanelLifecycle, backdropFollowsTheKeyWindow) {
    FakeHost host;
    KWGalleryPanel::setHost(&host);
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    EXPECT_EQ(&panel, &KWGalleryPanel::shared());
    EXPECT_EQ(panel.window()->size(), QSize(1120, 760));
    EXPECT_EQ(panel.window()->windowTitle(), QString::fromUtf8("Share with Client \u2014 Untitled gallery"))
        << "the title names the draft";
    // Making the panel builds its window but does not present it; activeWindow() answers only
    // after showWindow().
    EXPECT_EQ(KWGalleryPanel::activeWindow(), nullptr);

    panel.showWindow();
    EXPECT_EQ(KWGalleryPanel::activeWindow(), panel.window());
    EXPECT_EQ(panel.findMainPhotoWindow(), &host.main);
    KWGalleryBackdropOverlay* overlay = panel.backdropOverlay();
    ASSERT_NE(overlay, nullptr);
    // The overlay is a child of the photo content rather than a window of its own, so it covers
    // exactly that area and shares its coordinates.
    EXPECT_EQ(overlay->parentWidget(), host.content);
    EXPECT_EQ(overlay->geometry(), host.content->rect());
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks reach the views beneath";
    ASSERT_FALSE(overlay->blurredSnapshot().isNull());
    EXPECT_EQ(overlay->blurredSnapshot().width(), 640) << "below 960 pixels the copy keeps its size";
    // The cache key identifies an image's contents. The later checks compare it to tell a kept
    // snapshot from a newly taken one.
    const qint64 first = overlay->blurredSnapshot().cacheKey();
    // The snapshot is of the content, under the tint.
    const QImage drawn = host.content->grab().toImage();
    const QColor sample = drawn.pixelColor(320, 200);
    // The content shows through at 54% under a tint of 46%. Red: 240 * 0.54 = 129.6 plus 0.05 *
    // 255 * 0.46 = 5.9, so 135. Blue: 32.4 plus 7.0, so 39. The content has a single colour, so
    // the blur leaves the middle unchanged, and 4 allows for rounding.
    EXPECT_NEAR(sample.red(), int(240 * 0.54 + 0.05 * 255 * 0.46), 4);
    EXPECT_NEAR(sample.blue(), int(60 * 0.54 + 0.06 * 255 * 0.46), 4);

    // The overlay follows its parent's size.
    host.content->resize(600, 380);
    // No events are run in between, so the overlay has to follow within the resize itself.
    EXPECT_EQ(overlay->size(), QSize(600, 380));
    host.content->resize(640, 400);

    // Another window in between keeps the blur and its snapshot.
    QWidget other;
    // The notice is called by hand, so the test does not depend on a window system that really
    // activates windows.
    panel.anyWindowDidBecomeKey(&other);
    EXPECT_EQ(overlay->parentWidget(), host.content);
    panel.anyWindowDidBecomeKey(panel.window());
    EXPECT_EQ(overlay->blurredSnapshot().cacheKey(), first);

    // A sheet of the wizard becoming key keeps the blur too.
    KWBeginAlert(panel.window(), "Share with Client", "x", {"OK"}, [](int) {});
    QDialog* sheet = KWAttachedSheet(panel.window());
    ASSERT_NE(sheet, nullptr);
    panel.anyWindowDidBecomeKey(sheet);
    EXPECT_EQ(overlay->parentWidget(), host.content);
    KWEndSheet(sheet, 0);

    // The main window becoming key removes it; the wizard again lays it with a new snapshot.
    panel.anyWindowDidBecomeKey(&host.main);
    // The overlay is only taken out of its parent. The same object is used again when the wizard
    // returns, so the pointer held here remains good.
    EXPECT_EQ(overlay->parentWidget(), nullptr);
    EXPECT_TRUE(overlay->blurredSnapshot().isNull());
    panel.anyWindowDidBecomeKey(panel.window());
    EXPECT_EQ(overlay->parentWidget(), host.content);
    EXPECT_NE(overlay->blurredSnapshot().cacheKey(), first);

    // Closing clears presenting and removes the backdrop; the state survives for reopening.
    panel.state().step = KWGalleryStepClientAccess;
    // Neither value is refreshed into the widgets before the close. The heading checked after
    // reopening therefore shows that showWindow() rebuilds the page from the state.
    panel.state().offerSelectedFrameColor = "oak";
    panel.window()->close();
    EXPECT_FALSE(panel.state().presenting);
    EXPECT_EQ(KWGalleryPanel::activeWindow(), nullptr);
    EXPECT_EQ(overlay->parentWidget(), nullptr);
    panel.anyWindowDidBecomeKey(panel.window());
    EXPECT_EQ(overlay->parentWidget(), nullptr) << "not presenting: nothing is laid";
    panel.showWindow();
    EXPECT_EQ(panel.state().step, KWGalleryStepClientAccess);
    EXPECT_EQ(panel.state().offerSelectedFrameColor, "oak");
    EXPECT_EQ(panel.heading()->text(), QStringLiteral("Client & Access"));
    EXPECT_TRUE(panel.stepView(KWGalleryStepClientAccess)->isVisibleTo(panel.window()));
    EXPECT_FALSE(panel.stepView(KWGalleryStepPhotos)->isVisibleTo(panel.window()));
    panel.window()->close();
    // The host is a local of this test, and the shared panel would otherwise keep a pointer to it
    // after the return.
    KWGalleryPanel::setHost(nullptr);
}

TEST(GalleryPanelLifecycle, aTinyMainWindowGetsThePlainTint) {
    FakeHost host;
    host.main.resize(1, 1);
    // Without a layout the content keeps its 640 by 400 when main shrinks, so it is made small
    // separately.
    host.content->setGeometry(0, 0, 1, 1);
    KWGalleryPanel::setHost(&host);
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    panel.showWindow();
    ASSERT_NE(panel.backdropOverlay(), nullptr);
    // The overlay is laid even though no blurred copy is made, so the main window is still dimmed.
    EXPECT_EQ(panel.backdropOverlay()->parentWidget(), host.content);
    EXPECT_TRUE(panel.backdropOverlay()->blurredSnapshot().isNull());
    // Closing takes the overlay out of the content first. Qt deletes children with their parent,
    // so an overlay left there would be destroyed with the host while the panel lives on.
    panel.window()->close();
    KWGalleryPanel::setHost(nullptr);
}

TEST(GalleryPanelLifecycle, activeDirectoryWhileShownOrWorking) {
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    // A real draft folder: closing the window stores the draft into it.
    const kw_test::TempFolder temp;
    const std::string folder = temp / "draft";
    ASSERT_TRUE(KWGalleryMakeDraftFolder(folder));
    panel.state().draft.setDirectory(folder);
    panel.showWindow();
    EXPECT_EQ(KWGalleryPanel::activeDirectory(), folder);
    EXPECT_EQ(KWGalleryStorage::activeDirectory(), folder) << "the storage asks the wizard";
    panel.window()->close();
    EXPECT_FALSE(KWGalleryPanel::activeDirectory());
    EXPECT_EQ(KWGalleryStorage::activeDirectory(), "");
    // Running work alone makes the folder active again, with the window closed, so it still counts
    // as in use.
    panel.state().preparing = true;
    EXPECT_EQ(KWGalleryPanel::activeDirectory(), folder);
    // A refusal also records the wish to quit in quitWhenStopped.
    EXPECT_FALSE(KWGalleryPanel::prepareActiveForQuit()) << "running work stops before quitting";
    EXPECT_TRUE(panel.state().quitWhenStopped);
    panel.state().preparing = false;
    EXPECT_TRUE(KWGalleryPanel::prepareActiveForQuit());
    panel.state().draft = KWGalleryDraft();  // the folder goes with the test
}

TEST(GalleryPanelLifecycle, deleteInPhotosRemovesTheSelection) {
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    std::size_t selected = 2;
    int removed = 0;
    // The first function tells how many photos are selected, the second removes them. Both are
    // called at the time of the key press, so changing the local count below changes what the hook
    // does.
    panel.setPhotoSelection([&] { return selected; }, [&] { ++removed; });
    auto hook = panel.window()->onDeleteKey();
    ASSERT_TRUE(hook);
    // Called directly, as the window would on Delete. True means the key was used; with nothing
    // selected the hook returns false and removes nothing.
    EXPECT_TRUE(hook());
    EXPECT_EQ(removed, 1);
    selected = 0;
    EXPECT_FALSE(hook());
    selected = 2;
    panel.state().step = KWGalleryStepReviewUpload;
    EXPECT_FALSE(hook()) << "in other steps Delete does nothing special";
    EXPECT_EQ(removed, 1);
}

TEST(GalleryPanelLifecycle, showErrorWithoutAMessage) {
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    panel.showWindow();
    panel.showError(std::nullopt);
    QDialog* sheet = KWAttachedSheet(panel.window());
    ASSERT_NE(sheet, nullptr);
    QStringList texts;
    // The labels are gathered from the whole sheet, so the check does not depend on how the sheet
    // nests them.
    for (QLabel* label : sheet->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Share with Client")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Please try again.")));
    // Nobody presses a button here, so the sheet is ended by hand before its window closes.
    KWEndSheet(sheet, 0);
    panel.window()->close();
}

TEST(GalleryPanelLifecycle, footerAndSidebarNavigate) {
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    // A new draft, stored under the test's own data folder as the steps are left.
    panel.state().draft = KWGalleryDraft();
    panel.state().step = KWGalleryStepPhotos;
    panel.showWindow();
    EXPECT_FALSE(panel.backButton()->isEnabled());
    panel.advance();
    EXPECT_EQ(panel.state().step, KWGalleryStepPhotos) << "Photos needs a photo first";
    panel.state().draft.setAssets(nlohmann::json::array({{{"source", "/p/a.jpg"}}}));
    // Changing the draft does not touch the footer. Without this refresh the primary button would
    // still be disabled and ignore the click.
    panel.refresh();
    QTest::mouseClick(panel.primaryButton(), Qt::LeftButton);
    EXPECT_EQ(panel.state().step, KWGalleryStepClientAccess);
    EXPECT_TRUE(panel.backButton()->isEnabled());
    // The jump passes Client & Access and Print Prices, which are complete.
    panel.state().nameField = "Ana";
    panel.state().titleField = "Ana & Tom";
    // An empty object counts as a loaded price book; what stops the jump is having none. No
    // refresh is needed, as the click is judged by the state at that moment.
    panel.state().galleryPricebook = nlohmann::json::object();
    const QRect review = panel.sidebar()->rowRect(KWGalleryStepReviewUpload);
    ASSERT_FALSE(review.isEmpty());
    ASSERT_NE(panel.sidebar()->rowView(KWGalleryStepReviewUpload), nullptr);
    // rowRect() and the row's widget have to agree, because both are used to find a row on the
    // screen.
    EXPECT_EQ(panel.sidebar()->rowView(KWGalleryStepReviewUpload)->geometry(), review);
    QTest::mouseClick(panel.sidebar()->rowView(KWGalleryStepReviewUpload), Qt::LeftButton);
    EXPECT_EQ(panel.state().step, KWGalleryStepReviewUpload);
    EXPECT_EQ(panel.heading()->text(), QStringLiteral("Review & Upload"));
    QTest::mouseClick(panel.backButton(), Qt::LeftButton);
    EXPECT_EQ(panel.state().step, KWGalleryStepFirstPrintGift);
    // Closing the window keeps the gallery (Escape and Cancel would throw it away).
    panel.window()->close();
    EXPECT_FALSE(panel.state().presenting);
    EXPECT_FALSE(panel.window()->isVisible());
}

}  // namespace

namespace {
// The unnamed namespace keeps this struct apart from the one of the same name in the chrome tests;
// otherwise one program would hold two definitions of it.
struct CountingContent final : KWGalleryStepContent {
    CountingContent(KWGalleryPanel& panel, QWidget* page, int& updates)
        : KWGalleryStepContent(panel, page), updates_(updates) {}
    void update() override { ++updates_; }
    int& updates_;
};
}  // namespace

TEST(GalleryPanelLifecycle, refreshUpdatesOnlyTheShownStepsContent) {
    FakeHost host;
    KWGalleryPanel::setHost(&host);
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    int photos = 0, client = 0;
    panel.setStepContent(KWGalleryStepPhotos,
                         std::make_unique<CountingContent>(panel, panel.stepView(KWGalleryStepPhotos), photos));
    panel.setStepContent(KWGalleryStepClientAccess, std::make_unique<CountingContent>(
                                                        panel, panel.stepView(KWGalleryStepClientAccess), client));
    ASSERT_NE(panel.stepContent(KWGalleryStepPhotos), nullptr);
    EXPECT_EQ(panel.stepContent(KWGalleryStepPhotos)->page(), panel.stepView(KWGalleryStepPhotos));
    // The step belongs to the shared panel, so it is remembered and put back at the end.
    const int before = panel.state().step;
    panel.state().step = KWGalleryStepPhotos;
    panel.refresh();
    // The second refresh changes nothing in the state and still updates the page: it follows each
    // refresh, not only a change of step.
    panel.refresh();
    EXPECT_EQ(photos, 2);
    EXPECT_EQ(client, 0) << "a hidden page is not rebuilt";
    panel.state().step = KWGalleryStepClientAccess;
    panel.refresh();
    EXPECT_EQ(photos, 2);
    EXPECT_EQ(client, 1);
    panel.state().step = before;
    // The counters are locals of this test, so their contents are removed before the return; a
    // later refresh would otherwise write through dead references.
    panel.setStepContent(KWGalleryStepPhotos, nullptr);
    panel.setStepContent(KWGalleryStepClientAccess, nullptr);
    KWGalleryPanel::setHost(nullptr);
}
