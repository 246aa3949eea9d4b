// Review & Upload end to end in the real window against the local gallery service: the
// wizard opened on the browser's selection uploads with visible progress, pauses and
// resumes from its Pause/Resume button, goes live with the link and password shown and
// copied, and the folder's visible exports are checked against the published gallery. A
// cancelled draft is purged from the service before its folder goes. A photo that cannot be
// prepared ends the upload as a failure that the step keeps showing.

#include "tests/app/wiring/browser_wiring_fixture.h"

#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"
#include "gallery/wizard/KWGalleryAppendFlow.h"
#include "gallery/wizard/KWGalleryHandOff.h"
#include "platform/foundation/defaults.h"
#include "gallery/wizard/widgets/KWGalleryAppendDestination.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryWizardSidebar.h"
#include "ui/KWControls.h"
#include "gallery/wizard/widgets/KWGalleryMessageStep.h"
#include "gallery/wizard/widgets/KWGalleryReviewStep.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "tests/gallery/delivery/delivery_env.h"
#include "tests/gallery/service/gallery_env.h"
#include "tests/gallery/service/local_gallery_service.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <filesystem>
#include <fstream>

namespace wiring {
namespace {

// Drives the process-wide gallery panel through whole uploads against a gallery service started
// for each test. A test makes a folder, shares a selection, moves the panel to a step and then
// waits in the event loop, because uploading, pausing, cancelling and revoking finish after the
// call that starts them. Results are read from three places that must agree: the panel's state and
// draft, the widgets, and the service's own statistics. The panel outlives every test, so its work
// has to be stopped and its state replaced before the environment and the service go away.
class GalleryHandOffWiringTest : public BrowserWiringTest {
protected:
    // The base set-up runs first because the paths below are built on root_. A fatal failure here
    // skips the test body but still runs TearDown, which copes with pointers that were never
    // filled.
    void SetUp() override {
        BrowserWiringTest::SetUp();
        service_ = std::make_unique<kw_test::LocalGalleryService>(root_ + "/service");
        ASSERT_TRUE(service_->running());
        // The origin can only be read once the service runs, and the overrides must be in place
        // before a test opens its window. Pointers hold them so that TearDown chooses the moment
        // they end.
        local_ = std::make_unique<ScopedEnvironment>(KWGalleryLocalURLVariable, service_->origin());
        storage_ = std::make_unique<ScopedEnvironment>(KWGalleryStorageVariable, std::string("local"));
        work_ = std::make_unique<ScopedEnvironment>(KWGalleryWorkRootVariable, root_ + "/galleries");
    }
    void TearDown() override {
        KWGalleryPanel& panel = KWGalleryPanel::shared();
        panel.handOff().stopRunningWork();
        // Stopping only asks for the end, so events are processed until neither a delivery nor a
        // preparation is left. The result is ignored on purpose of going on: after kWait the rest
        // of the clean-up still runs.
        QTest::qWaitFor([&] { return !panel.handOff().deliveryRunning() && !panel.state().preparing; }, kWait);
        if (panel.window()) panel.window()->hide();
        // Replaced only after the wait, so that work still winding down does not report into the
        // next test's state.
        panel.state() = KWGalleryPanelState();
        BrowserWiringTest::TearDown();
        // Released in the reverse order of SetUp, with the service last, so nothing is left
        // pointing at an origin that has already gone.
        work_.reset();
        storage_.reset();
        local_.reset();
        service_.reset();
    }
    // The cast is unchecked: it holds only as long as the panel gives a KWGalleryReviewStep for
    // this step. The content is looked up on each call, so no test keeps a stale reference.
    KWGalleryReviewStep& review() {
        return *static_cast<KWGalleryReviewStep*>(KWGalleryPanel::shared().stepContent(KWGalleryStepReviewUpload));
    }
    // True when none of the three kinds of work is under way. It says nothing about the outcome: a
    // paused, failed or published draft is idle, and so is one that was never started. Callers
    // therefore check deliveryState() as well.
    bool idle() {
        const KWGalleryPanelState& state = KWGalleryPanel::shared().state();
        return !state.uploading && !state.preparing && !KWGalleryPanel::shared().handOff().deliveryRunning();
    }

    // Declared before the overrides, so even plain member destruction would end the overrides
    // first and the service last.
    std::unique_ptr<kw_test::LocalGalleryService> service_;
    std::unique_ptr<ScopedEnvironment> local_, storage_, work_;
};

TEST_F(GalleryHandOffWiringTest, aSelectionIsUploadedPausedResumedPublishedAndItsLinkCopied) {
    makeFolder("shoot", 6);
    ASSERT_NO_FATAL_FAILURE(launchWithGallery(root_ + "/shoot", 6));
    shareSelection({1, 3, 5});  // the three JPEGs
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    ASSERT_EQ(panel.state().draft.assets().size(), 3u);
    panel.state().draft.setClientName("Ana");
    panel.state().draft.setTitle("Ana & Tom");

    // Review & Upload shows the summary, then the upload with its transfer panel.
    panel.state().step = KWGalleryStepReviewUpload;
    // The step was assigned straight to the state, so the widgets have to be brought in line
    // before they are looked at.
    panel.refresh();
    // isVisibleTo() asks whether the card would show if the window did, so the check does not
    // depend on the window being on screen.
    EXPECT_TRUE(review().reviewSummaryCard()->isVisibleTo(panel.window()));
    ASSERT_FALSE(review().rowValueLabels().empty());
    // "3 photos" is exactly eight characters, so the comparison covers the count and the noun and
    // leaves out whatever follows in the name.
    EXPECT_EQ(review().rowValueLabels().front()->accessibleName().left(8), QStringLiteral("3 photos"));
    // From the click on (sign-in, the account check, the preparation, the start of the
    // delivery) the step says the upload is under way: never idle, never back on the review.
    panel.handOff().publishGallery();
    // Checked before any event is processed: the click itself has to switch the face, not a later
    // callback.
    EXPECT_TRUE(review().uploadProgressCard()->isVisibleTo(panel.window()));
    EXPECT_EQ(review().pauseResumeButton()->text(), QStringLiteral("Pause"));
    // The condition below runs many times, so it counts deviations and the totals are judged once
    // afterwards.
    int wakes = 0, idleWakes = 0, otherFaces = 0, otherButtons = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Leaves before counting, so the counters cover only the stretch between the click and
            // the start of the delivery.
            if (panel.handOff().deliveryRunning()) return true;
            ++wakes;
            if (idle()) ++idleWakes;
            if (!review().uploadProgressCard()->isVisibleTo(panel.window())) ++otherFaces;
            if (review().pauseResumeButton()->text() != QStringLiteral("Pause")) ++otherButtons;
            // An idle panel here means the start was given up. Ending the wait then lets the next
            // assertion print the upload error at once instead of after the full kWait.
            return idle();
        },
        kWait));
    ASSERT_TRUE(panel.handOff().deliveryRunning()) << panel.state().uploadError;
    // Keeps the zero counts below meaningful: had the delivery been running at the first poll,
    // nothing would have been observed and they would hold trivially.
    EXPECT_GT(wakes, 0);
    EXPECT_EQ(idleWakes, 0);
    EXPECT_EQ(otherFaces, 0) << "the transfer face stays from the click on";
    EXPECT_EQ(otherButtons, 0) << "the button reads Pause from the click on";

    // Pause from the button, then resume from it.
    review().pauseResumeButton()->click();
    // The click only requests the pause; the draft's state is read once the running work has
    // really come to rest.
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, kWait));
    EXPECT_EQ(panel.state().draft.deliveryState(), "paused");
    EXPECT_EQ(review().pauseResumeButton()->text(), QStringLiteral("Resume"));
    EXPECT_TRUE(KWGalleryPanel::prepareActiveForQuit()) << "a paused upload lets the application quit";
    review().pauseResumeButton()->click();
    // A paused draft already meets this condition, so the click must have started work before the
    // first poll. The second half keeps waiting while the draft still reads "uploading", even if
    // the flags drop for a moment.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return idle() && panel.state().draft.deliveryState() != "uploading"; }, 120'000));
    ASSERT_EQ(panel.state().draft.deliveryState(), "published") << panel.state().uploadError;

    // The live face: link and password, each copied by its button.
    EXPECT_TRUE(review().liveCard()->isVisibleTo(panel.window()));
    EXPECT_TRUE(KWGalleryPublicURL(review().publishedLinkField()->text().toStdString()));
    EXPECT_FALSE(review().publishedPasswordField()->text().isEmpty());
    review().copyGalleryURL();
    // The link is made during the run, so the clipboard is compared with the field on screen and
    // not with a fixed text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), review().publishedLinkField()->text());
    EXPECT_EQ(panel.statusLabel()->text(), QStringLiteral("Gallery link copied."));
    ASSERT_TRUE(review().copyPasswordButton()->isEnabled());
    review().copyGalleryPassword();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), review().publishedPasswordField()->text());

    // The manage menu of this computer's device account: revoking and the account's galleries.
    std::unique_ptr<QMenu> menu(review().makeManageMenu(panel.window()));
    QStringList items;
    // Separators are skipped and a disabled entry gets " (off)" appended, so the single comparison
    // below covers labels, order and enabled state together.
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) items << action->text() + (action->isEnabled() ? "" : " (off)");
    EXPECT_TRUE(panel.state().isInternalDevice) << "the account check applied the device account's profile";
    EXPECT_EQ(items, (QStringList{QStringLiteral("Revoke Access\u2026"), QStringLiteral("My Galleries")}));

    // Revoking closes the live face's link.
    panel.handOff().revokePublishedAccess();
    // Revoking runs in the background too; managing falls when it has ended, and only then is the
    // draft's state final.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.state().managing; }, kWait));
    EXPECT_EQ(panel.state().draft.deliveryState(), "revoked");
    EXPECT_FALSE(review().publishedLinkField()->isVisibleTo(panel.window()));
    EXPECT_FALSE(review().openGalleryButton()->isVisibleTo(panel.window()));
    EXPECT_FALSE(review().liveNextCard()->isVisibleTo(panel.window()));
}

TEST_F(GalleryHandOffWiringTest, cancelDuringTheUploadPurgesTheServiceAndDeletesTheDraft) {
    makeFolder("shoot", 4);
    ASSERT_NO_FATAL_FAILURE(launchWithGallery(root_ + "/shoot", 4));
    shareSelection({1, 3});
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    panel.state().draft.setClientName("Ana");
    panel.state().step = KWGalleryStepReviewUpload;
    panel.handOff().publishGallery();
    // Waits for at least one photo on the service, so the cancellation has something to purge;
    // with two photos shared, the first one done ends the wait. A missing counter reads as 0, and
    // an idle panel ends the wait early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.state().uploadState.value("photos_uploaded", 0) > 0 || idle(); },
                                kWait));
    // Taken before cancelling, because an empty draft then takes this one's place and its
    // directory could no longer be asked for.
    const std::string folder = panel.state().draft.directory();
    ASSERT_FALSE(folder.empty());

    panel.cancelButton()->click();
    // The click merely marks the draft for discarding; the purge and the deletion follow once the
    // upload has stopped.
    EXPECT_TRUE(panel.state().discardWhenStopped);
    // The window going away is the sign that the cancellation is through. If it stays, the message
    // shows the reason kept in the state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWGalleryPanel::activeWindow() == nullptr; }, 60'000))
        << panel.state().cancellationError;
    EXPECT_FALSE(std::filesystem::exists(folder + "/draft.json"));
    EXPECT_TRUE(panel.state().draft.assets().empty()) << "an empty draft takes its place";
    const nlohmann::json galleries = service_->stats()["galleries"];
    // Iterators are used instead of a range loop because the key, the gallery's id, is wanted in
    // the failure message.
    for (auto it = galleries.begin(); it != galleries.end(); ++it)
        EXPECT_EQ(it.value()["status"], "purged") << it.key();
}

TEST_F(GalleryHandOffWiringTest, aPhotoThatCannotBePreparedEndsTheUploadAsAFailureOnTheTransferFace) {
    // The paths are kept because one of these files is overwritten later; grid index 3 is
    // photos[3].
    const std::vector<std::string> photos = makeFolder("shoot", 4);
    ASSERT_NO_FATAL_FAILURE(launchWithGallery(root_ + "/shoot", 4));
    shareSelection({1, 3});
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    ASSERT_EQ(panel.state().draft.assets().size(), 2u);
    panel.state().draft.setClientName("Ana");
    // The second shared photo is damaged after it was chosen.
    { std::ofstream(photos[3], std::ios::binary | std::ios::trunc) << "no longer a photo"; }
    panel.state().step = KWGalleryStepReviewUpload;
    panel.refresh();

    panel.primaryButton()->click();
    // An untouched draft is idle and "local", so idle() alone could end the wait before the work
    // began. Leaving "local" shows that the attempt has reached a result.
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle() && panel.state().draft.deliveryState() != "local"; }, kWait));
    EXPECT_EQ(panel.state().draft.deliveryState(), "failed");
    ASSERT_FALSE(panel.state().uploadError.empty());
    // The draft and the panel must carry the same text, and the label below has to show it
    // unchanged.
    EXPECT_EQ(panel.state().draft.deliveryError(), panel.state().uploadError);
    EXPECT_TRUE(review().uploadProgressCard()->isVisibleTo(panel.window())) << "not back on the review rows";
    EXPECT_FALSE(review().reviewSummaryCard()->isVisibleTo(panel.window()));
    EXPECT_EQ(review().uploadStatusDetailLabel()->text().toStdString(), panel.state().uploadError);
    EXPECT_TRUE(review().detailsButton()->isVisibleTo(panel.window()));
    EXPECT_EQ(review().pauseResumeButton()->text(), QStringLiteral("Resume"));
    // Preparation comes before a gallery is created, so a photo that fails there leaves none
    // behind. Galleries are counted here, not requests.
    EXPECT_EQ(service_->stats()["galleries"].size(), 0u) << "nothing reached the service";
    EXPECT_TRUE(KWGalleryPanel::prepareActiveForQuit()) << "a failed upload lets the application quit";
}

TEST_F(GalleryHandOffWiringTest, anAppendShowsTheNewCountAtOnceSendsOnlyTheNewPhotosAndKeepsTheGallerysPassword) {
    makeFolder("shoot", 8);
    ASSERT_NO_FATAL_FAILURE(launchWithGallery(root_ + "/shoot", 8));
    QPushButton* share = shareWithClientButton();
    ASSERT_NE(share, nullptr);
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    // The service's checks are waited for on a clock that does not really sleep.
    panel.handOff().setClock(std::make_shared<kw_test::FakeDeliveryClock>());

    // A gallery of two JPEGs is published from the folder.
    browser().selectIndices({1, 3});
    share->click();
    panel.state().draft.setClientName("Ana");
    panel.state().draft.setTitle("Wedding");
    panel.state().step = KWGalleryStepReviewUpload;
    panel.handOff().publishGallery();
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle() && panel.state().draft.deliveryState() != "uploading"; }, 120'000));
    ASSERT_EQ(panel.state().draft.deliveryState(), "published") << panel.state().uploadError;
    // The id and the password are read now, while the panel still holds the publishing draft; the
    // next share replaces it.
    const std::string galleryID = panel.state().draft.serverID();
    // Passwords are stored under the draft's local identifier, not the service's gallery id. A
    // draft that adds to this gallery therefore has a key of its own, which the checks below
    // depend on.
    const std::optional<std::string> galleryPassword =
        KWGallerySecretRead("gallery-password:" + panel.state().draft.identifier());
    ASSERT_TRUE(galleryPassword && !galleryPassword->empty()) << "the gallery's password is kept with its draft";
    panel.window()->close();

    // Sharing four JPEGs again, the folder's gallery is offered; choosing it checks the photos
    // against it, and its answer drops the two it holds: the sidebar and the saved draft say
    // so at once, before any upload.
    browser().selectIndices({1, 3, 5, 7});
    share->click();
    // Reads the row anew on each call, so the same expression shows the count before the check,
    // after it and during the upload.
    auto photosRow = [&] { return panel.sidebar()->rowView(KWGalleryStepPhotos)->info().summary; };
    EXPECT_EQ(photosRow(), "4 photos");
    KWGalleryAppendDestination& destination = panel.appendDestination();
    // The offered gallery arrives after the window opens; the list is complete at three entries,
    // the folder's gallery being the last, index 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return destination.popUp()->numberOfItems() == 3; }, kWait));
    destination.popUp()->selectItem(2);
    // The signal is sent by hand with the selected index, to stand for the user's choice.
    emit destination.popUp()->changed(2);
    ASSERT_EQ(panel.state().draft.targetGalleryID(), galleryID);
    // The target is set at once but the comparison takes longer. Of the four photos, 1 and 3 are
    // already in the gallery, so 5 and 7 remain.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.state().checkingAppendDuplicates; }, kWait));
    ASSERT_EQ(panel.state().draft.assets().size(), 2u);
    EXPECT_EQ(photosRow(), "2 photos");
    // Opened afresh from disk, so the check sees what was stored and not the panel's copy in
    // memory.
    const auto saved = KWGalleryDraft::openDirectory(panel.state().draft.directory());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->assets().size(), 2u) << "the reduced list is stored";
    // Even when the added draft holds a password of its own, the gallery's is the one named.
    const std::string ownPassword = "F4AA-Y9GB";
    // Saved under the added draft's own key as a decoy: wherever a password is named later, this
    // one must be absent and the gallery's present.
    ASSERT_TRUE(KWGallerySecretSave("gallery-password:" + panel.state().draft.identifier(), ownPassword));

    // Upload sends the two new photos to the gallery; the Access row names its password.
    panel.state().step = KWGalleryStepReviewUpload;
    panel.refresh();
    EXPECT_EQ(review().rowValueLabels().front()->accessibleName().left(8), QStringLiteral("2 photos"));
    QStringList values;
    // contains() on the list matches a whole entry, so the access row must read exactly like this,
    // spacing included.
    for (QLabel* label : review().rowValueLabels()) values << label->accessibleName();
    EXPECT_TRUE(values.contains(QString::fromStdString("Password protected  \u00b7  " + *galleryPassword)))
        << values.join(QStringLiteral(" | ")).toStdString();
    panel.primaryButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.handOff().deliveryRunning() || idle(); }, kWait));
    EXPECT_EQ(photosRow(), "2 photos");
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle() && panel.state().draft.deliveryState() != "uploading"; }, 120'000));
    // Reset ahead of the next assertion, which may leave the test, because the shared hand-off
    // outlives it.
    panel.handOff().setClock(nullptr);
    ASSERT_EQ(panel.state().draft.deliveryState(), "published") << panel.state().uploadError;
    // The upload counts only its own two photos, while the gallery on the service ends with 2 + 2
    // = 4.
    EXPECT_EQ(panel.state().uploadState.value("photo_total", 0), 2);
    EXPECT_EQ(service_->stats()["galleries"][galleryID]["assets"].size(), 4u);

    // The gallery keeps its own password: the one the added draft was given is neither shown
    // nor copied, the gallery's is.
    EXPECT_TRUE(review().liveCard()->isVisibleTo(panel.window()));
    EXPECT_EQ(review().liveHeadlineLabel()->text(), QString::fromUtf8("\u2713 Added 2 photos to \u201CWedding\u201D"));
    ASSERT_TRUE(panel.state().draft.passwordProtected());
    EXPECT_EQ(review().publishedPasswordField()->text().toStdString(), *galleryPassword);
    ASSERT_TRUE(review().copyPasswordButton()->isEnabled());
    auto copied = panel.handOff().passwordForCopy();
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, *galleryPassword);

    // The client's message carries the gallery's password, never the added draft's.
    panel.jumpToSidebarStep(KWGalleryStepMessageSend);
    // Jumping may be refused, so the step is confirmed before its content is used.
    ASSERT_EQ(panel.state().step, KWGalleryStepMessageSend);
    auto* message = dynamic_cast<KWGalleryMessageStep*>(panel.stepContent(KWGalleryStepMessageSend));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->passwordLabel()->text().toStdString(), "\U0001F512 " + *galleryPassword);
    ASSERT_TRUE(message->passwordCheck()->isChecked());
    const std::string text = message->copyText("");
    EXPECT_NE(text.find("Gallery password: " + *galleryPassword), std::string::npos) << text;
    EXPECT_EQ(text.find(ownPassword), std::string::npos) << text;
    // The same message through the real button: what reaches the clipboard must follow the same
    // password rule as copyText().
    QTest::mouseClick(message->copyButton(), Qt::LeftButton);
    EXPECT_NE(QGuiApplication::clipboard()->text().toStdString().find(*galleryPassword), std::string::npos);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString().find(ownPassword), std::string::npos);

    // Without the publishing draft on this computer, no password is named at all.
    ASSERT_TRUE(KWGallerySecretSave("gallery-password:" + saved->identifier(), ownPassword));
    // Two drafts now belong to this gallery. The added one names it as its target and is passed
    // over; the one with the server id and no target published it. If none matches, the name is
    // empty and the assertion below stops the test.
    const auto owner = KWGalleryDraft::openDirectory(root_ + "/galleries/" + [&] {
        for (const auto& entry : std::filesystem::directory_iterator(root_ + "/galleries")) {
            auto draft = KWGalleryDraft::openDirectory(entry.path().string());
            if (draft && draft->serverID() == galleryID && draft->targetGalleryID().empty())
                return entry.path().filename().string();
        }
        return std::string();
    }());
    ASSERT_TRUE(owner);
    // Only the draft's folder goes. The decoy password was stored again just before, so naming no
    // password afterwards shows that it is not used as a fallback.
    std::filesystem::remove_all(owner->directory());
    panel.refresh();
    EXPECT_EQ(message->passwordLabel()->text(), QString::fromUtf8("\U0001F512 Password protected"));
    EXPECT_FALSE(message->copyPasswordButton()->isVisible());
    EXPECT_EQ(message->copyText("").find("Gallery password:"), std::string::npos) << message->copyText("");
    EXPECT_EQ(message->copyText("").find(ownPassword), std::string::npos);
}

TEST_F(GalleryHandOffWiringTest, aLinkedFolderWithAnInvalidGalleryIdIsNeverAskedFor) {
    makeFolder("shoot", 2);
    launch(root_ + "/shoot", false, [](KWController& c) { c.connectGallery(); });
    ASSERT_TRUE(waitForGrid(2));
    // No link has been stored for this folder yet, so the check ends with this notice.
    controller_->checkPublishedExports(root_ + "/shoot");
    EXPECT_EQ(controller_->notice(), QString::fromUtf8("Open the linked gallery folder in the grid first."));

    const std::string key = KWGalleryPublishedFolderDefaultsKey(root_ + "/shoot");
    ASSERT_FALSE(key.empty());
    // The id carries "../" parts, which would lead to a different path if it were put into a
    // request address. The title is ordinary, so the entry itself can be read.
    kw::Defaults::standard()->setObject(key, {{"gallery_id", "gallery_../../me"}, {"title", "Linked"}});
    // Proves that the entry is found, so the refusal below comes from the id and not from a
    // missing link.
    EXPECT_EQ(controller_->linkedGalleryTitle(root_ + "/shoot"), "Linked");
    // Opening the window may have caused requests of its own, so the later count is compared with
    // this one and not with zero.
    const std::size_t before = service_->requests().size();
    controller_->checkPublishedExports(root_ + "/shoot");
    EXPECT_EQ(controller_->notice(), QString::fromUtf8("Publication status unknown. Check account and server version."));
    EXPECT_EQ(service_->requests().size(), before) << "no request with a forged id";
    // The defaults are shared by the process, so the made-up link is taken out again.
    kw::Defaults::standard()->removeObjectForKey(key);
}

}  // namespace
}  // namespace wiring
