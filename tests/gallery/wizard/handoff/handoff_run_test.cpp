// Whole hand-offs against the local gallery service: a draft of camera fixture copies is
// prepared, uploaded, paused, resumed, published and revoked; cancelled during its upload and
// purged; killed half-way and resumed in a new process without resending confirmed parts;
// and the edges the photographer must never be stuck in.

#include "gallery/delivery/KWGalleryDelivery.h"
#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"
#include "gallery/wizard/KWGalleryReviewSummary.h"
#include "platform/foundation/defaults.h"

#include "handoff_env.h"
#include "tests/gallery/delivery/delivery_env.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// 5 × 1024 × 1024 bytes, given to the service in SetUp as its part size. An object of 12 MiB would
// therefore take three parts.
constexpr std::uint64_t kPart = 5'242'880;
const std::string kUser = "user_" + std::string(32, 'c');

// Member order matters. env is built from temp's path, so temp comes first. handOff holds on to
// the state, the host and the account, so it is declared last and is destroyed before them.
class GalleryHandOffRun : public testing::Test {
protected:
    kw_test::TempFolder temp;
    kw_test::DeliveryEnvironment env{temp.path()};
    KWGalleryAccount account;
    KWGalleryPanelState state;
    kw_test::HandOffHost host;
    std::unique_ptr<KWGalleryHandOff> handOff;

    // An assertion or skip here leaves handOff null, which is why TearDown checks it.
    void SetUp() override {
        ASSERT_TRUE(env.service.running()) << "the local gallery service did not start";
        // The session must be stored before a test publishes, or the account check would have no
        // signed-in user.
        ASSERT_TRUE(signIn(kUser));
        env.service.settings({{"part_size_bytes", kPart}});
        if (!fs::is_directory(std::string(KW_FIXTURES_DIR) + "/camera"))
            GTEST_SKIP() << "camera fixtures not found at " << KW_FIXTURES_DIR << "/camera";
        makeHandOff();
    }
    void TearDown() override {
        if (handOff) {
            // Stopping only asks for the end of the work. The main queue has to be pumped until
            // the delivery and the preparation are really over, or their callbacks could arrive
            // after the hand-off is gone.
            handOff->stopRunningWork();
            env.mainQueue.pumpUntil([&] { return !handOff->deliveryRunning() && !state.preparing; },
                                    std::chrono::seconds(60));
        }
        handOff.reset();
    }

    // Also called in the middle of a test to act as a newly opened panel. The state object keeps
    // its address when a test assigns to it, so the references stay valid, but the host must be
    // attached anew to the new hand-off.
    void makeHandOff() {
        handOff = std::make_unique<KWGalleryHandOff>(state, host);
        handOff->setAccount(&account);
        handOff->setClock(std::make_shared<kw_test::FakeDeliveryClock>());
        handOff->setRemotePolling(0.01, 30);
        host.attach(state, *handOff);
    }

    // Takes a token pair from the local service and saves it as the "oauth" secret, so the
    // hand-off finds a finished sign-in and needs no window. The expiry is an hour ahead. Returns
    // false when the service gives no token or the secret cannot be saved.
    bool signIn(const std::string& user) {
        nlohmann::json answer = env.service.grant({{"user_id", user}, {"scope", KWGalleryRequiredOAuthScopes}});
        if (!answer.is_object() || !answer.contains("access_token")) return false;
        nlohmann::json session = {{"access_token", answer["access_token"]},
                                  {"refresh_token", answer["refresh_token"]},
                                  {"expires_at", kw_test::wallSeconds() + 3600},
                                  {"scope", KWGalleryRequiredOAuthScopes}};
        return KWGallerySecretSave("oauth", session.dump()).ok();
    }

    // A new draft of `count` fixture copies in a folder of the test's own, stored once.
    void makeDraft(std::size_t count) {
        const std::string sources = temp.path() + "/photos";
        fs::create_directories(sources);
        std::vector<std::string> paths;
        // Photos come largest first, so a draft of N holds the N largest fixtures.
        for (const fs::path& photo : kw_test::fixturePhotos()) {
            if (paths.size() == count) break;
            // The running number keeps the copies apart even when two fixtures in different
            // folders share a file name.
            const std::string copy = sources + "/" + std::to_string(paths.size() + 1) + "-" + photo.filename().string();
            fs::copy_file(photo, copy, fs::copy_options::overwrite_existing);
            paths.push_back(copy);
        }
        // A failed ASSERT leaves just this helper, not the test that called it. Callers therefore
        // check HasFatalFailure() straight afterwards.
        ASSERT_EQ(paths.size(), count) << "not enough camera fixtures";
        state.draft = KWGalleryDraft();
        state.draft.setTitle("Fixture shoot");
        state.draft.setClientName("A client");
        state.draft.setGalleryLanguage("en");
        state.draft.setSourceFolder(sources);
        state.draft.addPaths(paths);
        ASSERT_TRUE(host.store());
    }

    // Returns false when the limit passes first, so callers wrap it in an assertion.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(300)) {
        return env.mainQueue.pumpUntil(done, limit);
    }
    // The delivery is asked as well as the flags, since uploading can be false while a delivery is
    // still running.
    bool idle() { return !state.uploading && !state.preparing && !handOff->deliveryRunning(); }

    // Object-storage PUTs by key: the statuses in the order they were answered.
    std::map<std::string, std::vector<int>> storagePuts() {
        std::map<std::string, std::vector<int>> puts;
        for (const auto& entry : env.service.requests()) {
            // The service log holds every kind of request; the other paths are passed over.
            if (entry["path"] != "/_local/storage") continue;
            const std::string query = entry["query"];
            const auto start = query.find("key=") + 4;
            // Cuts the value at the next '&', so "key=k1&x=2" gives "k1". With no '&' the length
            // is huge and substr stops at the end of the string.
            puts[query.substr(start, query.find('&', start) - start)].push_back(entry["status"].get<int>());
        }
        return puts;
    }
    // Asks the service afresh on each call. The result is an object keyed by gallery, hence
    // begin().value() in the tests.
    nlohmann::json galleries() { return env.service.stats()["galleries"]; }
    // The delivery state as "draft.json" holds it (reading a draft turns "uploading" into
    // "paused").
    static std::string savedState(const std::string& folder) {
        std::ifstream in(folder + "/draft.json");
        // Parsing without exceptions turns a missing or half-written file into a discarded value,
        // which is no object and so yields an empty string.
        const nlohmann::json saved = nlohmann::json::parse(in, nullptr, false);
        return saved.is_object() ? saved.value("delivery_state", "") : std::string();
    }
};

// Follows one draft through its whole life. Each stage relies on the one before, so the steps
// cannot be reordered.
TEST_F(GalleryHandOffRun, thirtyPhotosArePreparedUploadedPausedResumedPublishedAndRevoked) {
    makeDraft(30);
    if (HasFatalFailure()) return;
    const std::string folder = state.draft.directory();

    // Upload: sign-in and the account check, then preparation, with the upload starting as
    // soon as the previews exist.
    handOff->publishGallery();
    EXPECT_TRUE(state.uploading) << "connecting counts as uploading";
    EXPECT_EQ(state.step, KWGalleryStepReviewUpload);
    EXPECT_EQ(state.uploadPhase, KWGalleryHandOffText::connectingPartner);
    // Also ends when everything is idle and no upload is due to follow. A run that failed early
    // then shows its reason in the next assertion instead of using up the whole time limit.
    ASSERT_TRUE(pumpUntil([&] { return state.uploadedBytes > 0 || (idle() && !state.publishWhenPrepared); }));
    ASSERT_TRUE(state.uploading) << state.uploadError;
    EXPECT_EQ(state.draft.accountID(), kUser) << "the account check takes the signed-in owner";
    EXPECT_EQ(host.profile.value("user_id", ""), kUser);
    // Read from the raw file, because opening the draft would report "paused" here.
    EXPECT_EQ(savedState(folder), "uploading");
    ASSERT_TRUE(pumpUntil([&] { return state.uploadState.value("photos_uploaded", 0) > 0 || idle(); }));

    // Pause, then resume.
    handOff->toggleUploadPause();
    // The draft says paused at once, before the delivery has stopped; the wait after it covers the
    // stop itself.
    EXPECT_EQ(state.draft.deliveryState(), "paused");
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
    EXPECT_EQ(state.draft.deliveryState(), "paused");
    EXPECT_TRUE(state.uploadError.empty()) << "a pause is no failure: " << state.uploadError;
    EXPECT_EQ(KWGalleryDraft::openDirectory(folder)->deliveryState(), "paused");
    EXPECT_EQ(KWGalleryStopAnswerFor(state), KWGalleryStopAnswer::now) << "a paused upload never holds a quit";

    handOff->toggleUploadPause();
    // Being idle is not enough as an end mark: the draft must also have left "uploading", so that
    // the final state is the one examined.
    ASSERT_TRUE(pumpUntil([&] { return idle() && state.draft.deliveryState() != "uploading"; }));
    ASSERT_EQ(state.draft.deliveryState(), "published") << state.uploadError;
    // The host compares figures on each refresh, so this covers the stretch across the pause and
    // the resume too.
    EXPECT_FALSE(host.bytesWentBack);
    EXPECT_TRUE(KWGalleryPublicURL(state.publishedURL)) << state.publishedURL;
    EXPECT_EQ(state.draft.publishedURL(), state.publishedURL);
    EXPECT_TRUE(KWGalleryIsServiceGalleryID(state.draft.serverID())) << state.draft.serverID();
    EXPECT_FALSE(state.draft.expiresAt().empty());
    EXPECT_EQ(state.uploadedBytes, state.totalUploadBytes);
    EXPECT_EQ(state.uploadState.value("photos_uploaded", 0), 30);
    const auto saved = KWGalleryDraft::openDirectory(folder);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->deliveryState(), "published");
    EXPECT_EQ(saved->publishedURL(), state.publishedURL);

    // A resume that started over would leave a second gallery here.
    const nlohmann::json live = galleries();
    ASSERT_EQ(live.size(), 1u) << "the resumed run completed the same gallery";
    EXPECT_EQ(live.begin().value()["status"], "published");
    EXPECT_EQ(live.begin().value()["assets"].size(), 30u);
    // Other statuses are allowed for a key, since a pause may break off a request, but exactly one
    // 200 shows that nothing stored was sent again.
    for (const auto& [key, statuses] : storagePuts())
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1) << key << " was stored more than once";

    // The password the client needs is the saved one.
    auto password = handOff->passwordForCopy();
    ASSERT_TRUE(password);
    // The service keeps a hash of the password, so the copied password is hashed before the two
    // are compared.
    EXPECT_EQ(live.begin().value()["access"]["password_sha256"], KWGallerySHA256(*password));

    // A second publication of a live draft is refused while a change runs; revoking closes it.
    handOff->revokePublishedAccess();
    EXPECT_TRUE(state.managing);
    EXPECT_EQ(host.status, KWGalleryHandOffText::contacting);
    bool second = false;
    // Sent while the revocation is still open. It must be turned away without its callback
    // running, as otherwise two changes could reach the same gallery together.
    handOff->changePublishedGallery("invitation", nlohmann::json::object(), [&](const nlohmann::json&) { second = true; });
    ASSERT_TRUE(pumpUntil([&] { return !state.managing; }, std::chrono::seconds(60)));
    EXPECT_FALSE(second) << "one change at a time";
    EXPECT_EQ(state.draft.deliveryState(), "revoked");
    EXPECT_EQ(host.status, "Access to this gallery was revoked.");
    EXPECT_EQ(galleries().begin().value()["status"], "revoked");
}

TEST_F(GalleryHandOffRun, cancellingDuringTheUploadWaitsForTheStopPurgesTheServiceThenDeletesTheDraft) {
    makeDraft(4);
    if (HasFatalFailure()) return;
    const std::string folder = state.draft.directory();
    // Taken now because the discard puts a new draft with another identifier into the state, and
    // the password's key is built from the old one.
    const std::string identifier = state.draft.identifier();
    // Three remembered entries test how narrow the clean-up is: the one pointing at this draft's
    // folder must go, while the one for another folder and the one under another prefix must stay.
    kw::Defaults::standard()->setString("GalleryFolder:" + temp.path() + "/photos", folder);
    kw::Defaults::standard()->setString("GalleryFolder:elsewhere", "/somewhere/else");
    kw::Defaults::standard()->setString("GalleryPublishedFolder:kept", "kept");

    handOff->publishGallery();
    // Waits for a photo to be stored, so that the service really has something to purge.
    ASSERT_TRUE(pumpUntil([&] { return state.uploadState.value("photos_uploaded", 0) > 0 || idle(); }));
    ASSERT_TRUE(state.uploading) << state.uploadError;
    ASSERT_EQ(galleries().size(), 1u);

    // The call marks the draft and asks the upload to stop. The deletion follows later, when the
    // host's refresh finds that nothing is running.
    handOff->cancelPreparation();
    EXPECT_TRUE(state.discardWhenStopped);
    EXPECT_EQ(KWGalleryDraft::openDirectory(folder)->deliveryState(), "cancelling")
        << "saved first, so the cancellation survives a restart";
    // A cancellation error ends the wait too, so a refused purge is reported with its text and not
    // as a timeout.
    ASSERT_TRUE(pumpUntil([&] { return host.closed || !state.cancellationError.empty(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(host.closed) << state.cancellationError;
    EXPECT_FALSE(fs::exists(folder + "/draft.json"));
    EXPECT_FALSE(KWGallerySecretRead("gallery-password:" + identifier)) << "the password goes with the draft";
    EXPECT_TRUE(kw::Defaults::standard()->objectForKey("GalleryFolder:" + temp.path() + "/photos").is_null());
    EXPECT_EQ(kw::Defaults::standard()->stringForKey("GalleryFolder:elsewhere"), "/somewhere/else");
    EXPECT_EQ(kw::Defaults::standard()->stringForKey("GalleryPublishedFolder:kept"), "kept");
    EXPECT_NE(state.draft.identifier(), identifier);
    EXPECT_EQ(state.step, KWGalleryStepPhotos);
    EXPECT_FALSE(state.discardWhenStopped);
    // Purged galleries remain in the service's statistics, so their status is checked and not
    // their absence.
    const nlohmann::json left = galleries();
    for (auto it = left.begin(); it != left.end(); ++it)
        EXPECT_EQ(it.value()["status"], "purged") << it.key() << ": nothing stays on the service";
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(GalleryHandOffRun, aPurgeThatIsRefusedKeepsTheDraftUntilCancelIsPressedAgain) {
    makeDraft(2);
    if (HasFatalFailure()) return;
    const std::string folder = state.draft.directory();
    handOff->publishGallery();
    // Publishing first gives the draft a gallery on the service, without which cancelling would
    // need no request that could be refused.
    ASSERT_TRUE(pumpUntil([&] { return idle() && state.draft.deliveryState() != "uploading"; }));
    ASSERT_EQ(state.draft.deliveryState(), "published");
    // A published draft is discarded as a paused one would be once its owner is lost.
    state.draft.setDeliveryState("paused");
    state.publishedURL.clear();
    state.draft.setPublishedURL("");
    // A count of -1 keeps the fault in force until it is deleted, so each removal attempt meets
    // the 503.
    env.service.fault({{"kind", "status"}, {"status", 503}, {"code", "UNAVAILABLE"}, {"path", "gallery-drafts"},
                       {"count", -1}});
    handOff->cancelPreparation();
    ASSERT_TRUE(pumpUntil([&] { return !state.cancellationError.empty() || host.closed; }, std::chrono::seconds(60)));
    EXPECT_FALSE(host.closed);
    EXPECT_NE(state.cancellationError.find("Choose Cancel to retry. Your draft is kept until server removal is confirmed."),
              std::string::npos)
        << state.cancellationError;
    // Local files go last. Until the service confirms the removal, the draft is what still names
    // the gallery, and its saved "cancelling" state lets the removal be taken up again.
    EXPECT_TRUE(fs::exists(folder + "/draft.json"));
    EXPECT_EQ(KWGalleryDraft::openDirectory(folder)->deliveryState(), "cancelling");

    (void)env.service.call("DELETE", "/_control/faults");
    // Pressing Cancel again clears the error immediately, which also lifts the condition that held
    // the host's refresh back from finishing the discard.
    handOff->cancelPreparation();
    EXPECT_TRUE(state.cancellationError.empty());
    ASSERT_TRUE(pumpUntil([&] { return host.closed || !state.cancellationError.empty(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(host.closed) << state.cancellationError;
    EXPECT_FALSE(fs::exists(folder + "/draft.json"));
}

TEST_F(GalleryHandOffRun, aDraftThatNeverReachedTheServiceIsDeletedWithoutARequest) {
    makeDraft(1);
    if (HasFatalFailure()) return;
    const std::string folder = state.draft.directory();
    const std::size_t before = env.service.requests().size();
    // Nothing is pumped here: with no gallery on the service the discard completes inside this
    // call, and the unchanged request count proves that the service was not asked.
    handOff->cancelPreparation();
    EXPECT_TRUE(host.closed);
    EXPECT_FALSE(fs::exists(folder + "/draft.json"));
    EXPECT_EQ(env.service.requests().size(), before);
}

TEST_F(GalleryHandOffRun, anotherOwnersDraftIsRefusedBeforeAnythingIsUploaded) {
    makeDraft(1);
    if (HasFatalFailure()) return;
    // The draft belongs to an owner ending in d's, while the session from SetUp is for one ending
    // in c's.
    state.draft.setAccountID("user_" + std::string(32, 'd'));
    handOff->publishGallery();
    ASSERT_TRUE(pumpUntil([&] { return idle(); }, std::chrono::seconds(60)));
    EXPECT_EQ(state.draft.deliveryState(), "failed");
    EXPECT_EQ(state.uploadError, KWGalleryHandOffText::otherOwner);
    // The reason is kept on the draft as well as in the panel state, so it outlives the panel.
    EXPECT_EQ(state.draft.deliveryError(), KWGalleryHandOffText::otherOwner);
    // The refusal comes from the account check, before any gallery is created.
    EXPECT_EQ(galleries().size(), 0u);
    EXPECT_EQ(KWGalleryStopAnswerFor(state), KWGalleryStopAnswer::now);
}

TEST_F(GalleryHandOffRun, pausingWhileSigningInLeavesThePublicationPaused) {
    makeDraft(1);
    if (HasFatalFailure()) return;
    // The account answer is held back for two seconds, so the pause on the line after publishing
    // lands while the check is still open.
    env.service.fault({{"kind", "slow"}, {"delay", 2}, {"path", "^/api/v2/me"}});
    handOff->publishGallery();
    handOff->pauseUpload();
    ASSERT_TRUE(pumpUntil([&] { return idle(); }, std::chrono::seconds(60)));
    EXPECT_EQ(state.draft.deliveryState(), "paused");
    // The pause text is stored with the draft, while uploadError stays empty because a pause is
    // not shown as a failure.
    EXPECT_EQ(state.draft.deliveryError(), KWGalleryHandOffText::publishingPaused);
    EXPECT_TRUE(state.uploadError.empty());
    EXPECT_EQ(galleries().size(), 0u);
}

TEST_F(GalleryHandOffRun, aLinkThatCannotBeSavedEndsTheRunKeepsTheLinkAndIsSavedLater) {
    makeDraft(1);
    if (HasFatalFailure()) return;
    const std::string folder = state.draft.directory();
    // The draft folder's record cannot be replaced while the folder refuses writes.
    handOff->publishGallery();
    // Holding off until the publishing stage lets the earlier saves succeed, so the failures begin
    // around the moment the link arrives.
    ASSERT_TRUE(pumpUntil([&] { return state.uploadState.value("stage", "") == "publishing" || idle(); }));
    // The next 1000 store() calls return false; the folder itself stays writable.
    host.failStores = 1000;
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
    ASSERT_EQ(state.draft.deliveryState(), "published");
    EXPECT_FALSE(state.uploading) << "the run has ended";
    EXPECT_TRUE(KWGalleryPublicURL(state.publishedURL));
    EXPECT_EQ(host.status, KWGalleryHandOffText::liveNotSaved);
    EXPECT_EQ(KWGalleryStopAnswerFor(state), KWGalleryStopAnswer::now) << "quitting is never refused for ever";
    // Reads the record from disk, so it comes true only once a save has got through. Up to that
    // moment the link lives in the panel state alone.
    EXPECT_TRUE(pumpUntil([&] { return KWGalleryDraft::openDirectory(folder)->deliveryState() == "published"; },
                          std::chrono::seconds(20)))
        << "the save is tried again";
}

TEST_F(GalleryHandOffRun, aSecondDeliveryIsRefusedWhileOneRuns) {
    makeDraft(2);
    if (HasFatalFailure()) return;
    handOff->publishGallery();
    ASSERT_TRUE(pumpUntil([&] { return handOff->deliveryRunning() || idle(); }));
    ASSERT_TRUE(handOff->deliveryRunning());
    // Keeping the pointer lets the test tell an untouched delivery from a new one that took its
    // place.
    const auto running = handOff->delivery();
    state.uploading = false;  // as after a first report whose save failed
    // With uploading cleared, the flag no longer blocks a second start, so the refusal has to come
    // from the running delivery itself.
    handOff->beginPreparedUpload();
    handOff->publishGallery();
    EXPECT_EQ(handOff->delivery(), running);
    ASSERT_TRUE(pumpUntil([&] { return idle() && state.draft.deliveryState() != "uploading"; }));
    EXPECT_EQ(state.draft.deliveryState(), "published") << state.uploadError;
    // A second delivery could have created a gallery of its own.
    EXPECT_EQ(galleries().size(), 1u);
}

TEST_F(GalleryHandOffRun, aPreparationThatFailsAfterUploadEndsTheRunAsAFailureWithItsReason) {
    // Upload on a draft that is not prepared yet runs the preparation first; when that cannot
    // make the files, the run ends "failed" with the preparation's reason and the step keeps
    // its transfer face (reason, Details..., Resume) instead of going back to the review.
    const fs::path smallest = kw_test::fixturePhotos().back();
    const std::string garbage = "not a photo, only bytes with a photo's name";
    struct Case {
        const char* name;
        // The first case has two names that differ just in case and lie in separate folders, which
        // clash once they share one download folder.
        std::vector<std::pair<std::string, std::string>> files;  // path under the test folder, bytes or "" for the fixture
        std::string reason;  // "" for the unreadable photo's own record error
    } cases[] = {
        {"two photos under one download name", {{"a/IMG_1.jpg", ""}, {"b/img_1.JPG", ""}}, "Use unique filenames without line breaks in one folder."},
        {"a photo that cannot be decoded", {{"c/IMG_2.jpg", ""}, {"c/IMG_3.jpg", garbage}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        for (const auto& [name, bytes] : c.files) {
            const fs::path path = fs::path(temp.path()) / "sources" / name;
            fs::create_directories(path.parent_path());
            if (bytes.empty()) fs::copy_file(smallest, path, fs::copy_options::overwrite_existing);
            else std::ofstream(path, std::ios::binary) << bytes;
            paths.push_back(path.string());
        }
        // A fresh state and hand-off keep the first case's error and job from passing for results
        // of the second.
        state = KWGalleryPanelState();
        makeHandOff();
        state.draft.setTitle(c.name);
        state.draft.setGalleryLanguage("en");
        state.draft.addPaths(paths);
        // Both files are accepted when added. The trouble must appear during preparation, which is
        // the path under test.
        ASSERT_EQ(state.draft.assets().size(), paths.size());
        ASSERT_TRUE(host.store());
        const std::string folder = state.draft.directory();

        handOff->publishGallery();
        ASSERT_TRUE(pumpUntil([&] { return idle(); }, std::chrono::seconds(120)));
        ASSERT_NE(handOff->job(), nullptr) << "the account check started the preparation";
        EXPECT_EQ(state.draft.status(), "needs_attention");
        // For the undecodable photo the expected text is taken from the record that preparation
        // marked as "error", so the test does not depend on the decoder's wording.
        std::string reason = c.reason;
        if (reason.empty())
            for (const nlohmann::json& record : state.draft.assets())
                if (record.value("state", "") == "error") reason = record.value("error", "");
        // Without this, an empty reason would match an empty uploadError and the comparisons below
        // would prove nothing.
        ASSERT_FALSE(reason.empty());
        EXPECT_EQ(state.draft.deliveryState(), "failed");
        EXPECT_EQ(state.uploadError, reason);
        EXPECT_EQ(state.draft.deliveryError(), reason);
        // The file is checked too, so a restart would find the failure and not an upload in
        // progress.
        EXPECT_EQ(savedState(folder), "failed");
        EXPECT_FALSE(state.publishWhenPrepared) << "a later preparation must not start an upload by itself";
        EXPECT_EQ(KWGalleryReviewFaceFor(state), KWGalleryReviewFace::transfer);
        EXPECT_EQ(KWGalleryStopAnswerFor(state), KWGalleryStopAnswer::now);
        EXPECT_EQ(galleries().size(), 0u) << "nothing reached the service";
    }
}

TEST_F(GalleryHandOffRun, aKilledUploadReopensPausedAndResumesWithoutResendingConfirmedParts) {
    makeDraft(3);
    if (HasFatalFailure()) return;
    const std::string folder = state.draft.directory();
    // Preparing here leaves the child with just the upload to do, so the kill falls into the
    // transfer and not into the making of files.
    handOff->startPreparation();
    ASSERT_TRUE(pumpUntil([&] { return !state.preparing; }));
    ASSERT_EQ(state.draft.status(), "ready_local");
    // This process lets go of its hand-off before the child starts working on the same folder.
    handOff.reset();
    // The child publishes; it is killed once some parts of the originals are stored.
    env.service.fault({{"kind", "slow"}, {"delay", 1}, {"path", "^/_local/storage"}, {"count", -1}});
    // A forked child has just the thread that called fork, so it replaces itself at once with this
    // same test binary in its upload mode. If that fails, _exit(127) ends it without running the
    // parent's destructors or remaining tests.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/proc/self/exe", "test", "--test-handoff-upload", folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool stored = false;
    // Polls for up to 1200 × 50 ms, about a minute. The one-second delay on storage requests
    // leaves time to kill the child between two parts.
    for (int i = 0; i < 1200 && !stored; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const auto& [key, statuses] : storagePuts())
            if (std::count(statuses.begin(), statuses.end(), 200) > 0) stored = true;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked after the kill and the wait, so a failure here does not leave the child running or
    // unreaped.
    ASSERT_TRUE(stored) << "no part was stored before the kill";
    // The snapshot separates what was confirmed before the kill from what the resumed run sends.
    const auto before = storagePuts();
    (void)env.service.call("DELETE", "/_control/faults");

    auto reopened = KWGalleryDraft::openDirectory(folder);
    ASSERT_TRUE(reopened);
    // The child died without saving a pause, so "paused" comes from reading a draft that was left
    // as "uploading".
    EXPECT_EQ(reopened->deliveryState(), "paused");
    // Nothing in memory is carried over: the new state holds just what the folder recorded, as
    // after a restart.
    state = KWGalleryPanelState();
    state.draft = std::move(*reopened);
    makeHandOff();
    handOff->restoreDelivery();
    EXPECT_EQ(state.step, KWGalleryStepReviewUpload) << "an interrupted upload opens on Review & Upload";
    handOff->publishGallery();
    ASSERT_TRUE(pumpUntil([&] { return idle() && state.draft.deliveryState() != "uploading"; }));
    ASSERT_EQ(state.draft.deliveryState(), "published") << state.uploadError;
    // The service's log spans both processes, so a part confirmed before the kill and sent again
    // would count two 200s. The confirmed flag merely adds a hint to the failure text.
    for (const auto& [key, statuses] : storagePuts()) {
        auto earlier = before.find(key);
        const bool confirmed =
            earlier != before.end() && std::count(earlier->second.begin(), earlier->second.end(), 200) > 0;
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1) << key << (confirmed ? " (confirmed before)" : "");
    }
}

}  // namespace
