/*
 * Table-driven checks of the gallery panel's step rules: which e-mails and names are accepted,
 * when a step counts as complete, which steps Next and Back visit, and what the panel's callbacks
 * are asked to do on the way. Panel cases start from a fresh state and change a few fields before
 * the call. Navigation cases swap the callbacks for a recorder, so they compare the step reached
 * and the exact sequence of calls. The last tests cover exits that wait for running work: a flag
 * holds the wish, and a later call acts on it once the work flags are clear.
 */
#include "gallery/wizard/KWGalleryNavigation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// The innermost braces make a key and value pair, the middle ones an object and the outer ones the
// list given to json::array. The result is an array with one object; with one level of braces
// fewer it would no longer hold an object.
json one_photo() { return json::array({{{"source", "/p/a.jpg"}}}); }

// ---- E-mail and names ------------------------------------------------------------------

TEST(GalleryEmail, validity) {
    // The domain needs a dot with something on both sides of it: "a@b..c" passes because "b"
    // precedes the first dot and ".c" follows it, while "ana@.com" and "ana@example." fail.
    // Whitespace is rejected wherever it stands, including a trailing newline and a no-break
    // space, so the check does not trim; callers that want trimming must do it first. Letters
    // outside ASCII are accepted.
    struct Case {
        std::string text;
        bool valid;
    };
    const std::string local242(242, 'a');  // with "@example.com" 254 characters
    for (const Case& c : std::vector<Case>{
             {"ana@example.com", true},
             {"a@b.c", true},
             {"a.b@c.d.e", true},
             {"a@b..c", true},
             {local242 + "@example.com", true},
             {local242 + "a@example.com", false},  // 255 characters
             {"", false},
             {"ana", false},
             {"ana@example", false},
             {"@example.com", false},
             {"ana@.com", false},
             {"ana@example.", false},
             {"ana@@example.com", false},
             {"ana@ex@ample.com", false},
             {"an a@example.com", false},
             {"ana@example.com\n", false},
             {"ana\u00a0@example.com", false},
             {"\u0105na@pavyzdys.lt", true},
         })
        EXPECT_EQ(KWValidEmail(c.text), c.valid) << c.text;
}

// Length is counted in UTF-16 units, not bytes or code points. The camera sign takes two units, so
// 80 of them are exactly 160 and fit, although they are 320 bytes in UTF-8. One more makes 162
// units and fails, although that is only 81 code points.
TEST(GalleryNames, fitBetweenOneAnd160CharactersAfterTrimming) {
    EXPECT_TRUE(KWGalleryNameFits(std::string(160, 'x')));
    EXPECT_FALSE(KWGalleryNameFits(std::string(161, 'x')));
    EXPECT_TRUE(KWGalleryNameFits("  " + std::string(160, 'x') + "\n")) << "trimmed first";
    EXPECT_FALSE(KWGalleryNameFits("   \t\n"));
    std::string pairs;
    for (int i = 0; i < 80; ++i) pairs += "\U0001F4F7";  // 80 surrogate pairs, 160 units
    EXPECT_TRUE(KWGalleryNameFits(pairs));
    EXPECT_FALSE(KWGalleryNameFits(pairs + "\U0001F4F7"));
}

// ---- Step validity -----------------------------------------------------------------------

struct ValidityCase {
    const char* name;
    // Runs on a state that already passes all three checks, so a case needs to change only what it
    // is about.
    std::function<void(KWGalleryPanelState&)> setup;
    // Expected answers for the steps with rules of their own, in the order the tables below list
    // them: photos, client access, print prices.
    bool photos, client, prices;
};

class GalleryStepValidity : public ::testing::TestWithParam<ValidityCase> {};

// The defaults are set before the case's setup, so the setup can override them. An empty object is
// enough as a price book, since the price check tells a missing book (null) from a present one.
// The closing loop expects the other steps to be valid in every case, however broken the photos,
// client or prices are.
TEST_P(GalleryStepValidity, table) {
    KWGalleryPanelState state;
    state.draft.setAssets(one_photo());
    state.nameField = "Ana";
    state.titleField = "Ana & Tom";
    state.galleryPricebook = json::object();
    GetParam().setup(state);
    EXPECT_EQ(KWGalleryStepValid(state, KWGalleryStepPhotos), GetParam().photos);
    EXPECT_EQ(KWGalleryStepValid(state, KWGalleryStepClientAccess), GetParam().client);
    EXPECT_EQ(KWGalleryStepValid(state, KWGalleryStepPrintPrices), GetParam().prices);
    for (int other : {2, 3, 5, 7, 8}) EXPECT_TRUE(KWGalleryStepValid(state, other)) << other;
}

// A case that breaks one thing expects exactly one false, which also shows that the checks do not
// leak into each other. The last argument turns the case name into the test name; GoogleTest needs
// these to be unique within the suite and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, GalleryStepValidity,
    ::testing::Values(
        ValidityCase{"complete", [](auto&) {}, true, true, true},
        ValidityCase{"noPhotos", [](auto& s) { s.draft.setAssets(json::array()); }, false, true, true},
        ValidityCase{"clientNameOfSpaces", [](auto& s) { s.nameField = "   "; }, true, false, true},
        ValidityCase{"galleryName161", [](auto& s) { s.titleField = std::string(161, 'g'); }, true, false, true},
        ValidityCase{"badEmail", [](auto& s) { s.emailField = "ana@example"; }, true, false, true},
        ValidityCase{"emailTrimmed", [](auto& s) { s.emailField = "  ana@example.com "; }, true, true, true},
        ValidityCase{"emailOfSpacesIsEmpty", [](auto& s) { s.emailField = "  "; }, true, true, true},
        ValidityCase{"salesOffAlwaysValid",
                     [](auto& s) {
                         // Two reasons for invalid prices are set together, a missing book and a
                         // running load. With sales off neither counts, so the step stays valid.
                         s.draft.setSalesEnabled(false);
                         s.galleryPricebook = nullptr;
                         s.loadingGalleryPrices = true;
                     },
                     true, true, true},
        ValidityCase{"noPriceBook", [](auto& s) { s.galleryPricebook = nullptr; }, true, true, false},
        ValidityCase{"pricesLoading", [](auto& s) { s.loadingGalleryPrices = true; }, true, true, false},
        ValidityCase{"salesConflict", [](auto& s) { s.draft.setSalesConflict(true); }, true, true, false},
        ValidityCase{"deviceTermsOpen", [](auto& s) { s.isInternalDevice = true; }, true, true, false},
        ValidityCase{"deviceTermsTicked",
                     [](auto& s) {
                         // A tick that has not been accepted yet is already enough to make the
                         // step valid; the acceptance itself happens on leaving the step, as the
                         // navigation cases show. The next case reaches the same result from the
                         // stored acceptance without the tick.
                         s.isInternalDevice = true;
                         s.termsCheckOn = true;
                     },
                     true, true, true},
        ValidityCase{"deviceTermsAccepted",
                     [](auto& s) {
                         s.isInternalDevice = true;
                         s.deviceTermsAccepted = true;
                     },
                     true, true, true},
        ValidityCase{"partnerPriceBelowCost",
                     [](auto& s) {
                         // A partner's own price is compared with the cost, and 8400 for this size
                         // counts as too low even though the price book is empty. The following
                         // case stores the much lower 100 without the partner flag and stays
                         // valid, because own prices matter for partners only.
                         s.isPartner = true;
                         s.draft.productPrices()["760x560"] = 8400;
                     },
                     true, true, false},
        ValidityCase{"nonPartnerOwnPricesIgnored", [](auto& s) { s.draft.productPrices()["760x560"] = 100; }, true,
                     true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The order walked by Next and Back ------------------------------------------------------

struct WalkCase {
    const char* name;
    std::function<void(KWGalleryPanelState&)> setup;
    std::vector<int> forwardFromPhotos;  ///< Next's stops from Photos until none is left.
    std::vector<int> backFromLast;       ///< Back's stops from the last of those.
};

class GalleryStepWalk : public ::testing::TestWithParam<WalkCase> {};

// Collects the stops by feeding each answer back in as the next start. KWGalleryNextOpenStep
// answers with the step it was given when nothing further is open, and that repeat ends the loop.
// With sales off the answers from 0 are 1, 4, 2 and 2 again, giving {0, 1, 4, 2}.
std::vector<int> walk(const KWGalleryStepFacts& facts, int from, int direction) {
    std::vector<int> stops{from};
    for (int next = KWGalleryNextOpenStep(facts, from, direction); next != stops.back();
         next = KWGalleryNextOpenStep(facts, next, direction))
        stops.push_back(next);
    return stops;
}

// The first entry of the forward list is both the start of the walk and its first expected stop,
// which lets published cases start at 2 and the settings case at 3. The way back starts from the
// step really reached, so a wrong forward walk can fail both comparisons.
TEST_P(GalleryStepWalk, table) {
    KWGalleryPanelState state;
    GetParam().setup(state);
    const KWGalleryStepFacts facts = KWGalleryStepFactsOf(state);
    const std::vector<int> forward = walk(facts, GetParam().forwardFromPhotos.front(), +1);
    EXPECT_EQ(forward, GetParam().forwardFromPhotos);
    EXPECT_EQ(walk(facts, forward.back(), -1), GetParam().backFromLast);
}

// Steps are visited in the order 0, 1, 4, 7, 2, not by number. Step 7 stays in while the account
// profile is unknown and for partners; it drops out for a known non-partner, for a device account
// and with sales off. Appending to an existing gallery leaves only 0 and 2. Once published, the
// walk runs from 2 through 8 to 5, and 8 drops out with sales off.
INSTANTIATE_TEST_SUITE_P(
    Cases, GalleryStepWalk,
    ::testing::Values(
        WalkCase{"sellingProfileUnknown", [](auto&) {}, {0, 1, 4, 7, 2}, {2, 7, 4, 1, 0}},
        WalkCase{"nonPartnerKnown", [](auto& s) { s.accountProfileKnown = true; }, {0, 1, 4, 2}, {2, 4, 1, 0}},
        WalkCase{"partner",
                 [](auto& s) {
                     s.accountProfileKnown = true;
                     s.isPartner = true;
                 },
                 {0, 1, 4, 7, 2},
                 {2, 7, 4, 1, 0}},
        WalkCase{"salesOff", [](auto& s) { s.draft.setSalesEnabled(false); }, {0, 1, 4, 2}, {2, 4, 1, 0}},
        WalkCase{"deviceAccount", [](auto& s) { s.isInternalDevice = true; }, {0, 1, 4, 2}, {2, 4, 1, 0}},
        WalkCase{"append", [](auto& s) { s.draft.setTargetGalleryID("gallery_0123"); }, {0, 2}, {2, 0}},
        WalkCase{"publishedFromReview", [](auto& s) {
                     s.publishedURL = "https://g.example/a";
                     s.step = 2;
                 },
                 {2, 8, 5}, {5, 8, 2}},
        WalkCase{"publishedSalesOff", [](auto& s) {
                     s.publishedURL = "https://g.example/a";
                     s.draft.setSalesEnabled(false);
                 },
                 {2, 5}, {5, 2}},
        WalkCase{"discardingIsNotPublished", [](auto& s) {
                     // A published address alone would close the earlier steps, but a pending
                     // discard takes precedence and the walk is that of an unpublished draft.
                     s.publishedURL = "https://g.example/a";
                     s.discardWhenStopped = true;
                 },
                 {0, 1, 4, 7, 2}, {2, 7, 4, 1, 0}},
        WalkCase{"settingsPageStaysPut", [](auto&) {}, {3}, {3}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Navigation through the panel's actions -------------------------------------------------

// Records every action in order; `store` answers `stores`.
struct Recorder {
    std::vector<std::string> log;
    // What the fake store reports. Setting it to false in a case's setup imitates a failed save.
    bool stores = true;
    std::string status;
    KWGalleryStatusTone tone = KWGalleryStatusTone::muted;

    // The callbacks keep a pointer to this recorder and some keep a reference to the state, so
    // both must outlive the returned actions.
    KWGalleryPanelActions actions(KWGalleryPanelState& state) {
        KWGalleryPanelActions a;
        auto note = [this](const char* name) { return [this, name] { log.push_back(name); }; };
        // The step is read when the call happens, so "refresh:1" also proves that the step had
        // changed before the refresh was asked for.
        a.refresh = [this, &state] { log.push_back("refresh:" + std::to_string(state.step)); };
        a.updateFooterButtons = note("footer");
        a.setStatus = [this](const std::string& text, KWGalleryStatusTone t) {
            status = text;
            tone = t;
            log.push_back("status");
        };
        a.store = [this] {
            log.push_back("store");
            return stores;
        };
        a.loadFields = note("loadFields");
        a.focusClientName = note("focus");
        a.closeWindow = note("close");
        a.retryUpload = note("upload");
        a.pauseUpload = note("pauseUpload");
        a.pausePreparation = note("pausePreparation");
        // The fake moves to the prices step itself, so a case that ends here expects step 4 and a
        // "showPrices" entry with no separate refresh.
        a.showGalleryPrices = [this, &state] {
            state.step = KWGalleryStepPrintPrices;
            log.push_back("showPrices");
        };
        a.retryGalleryPrices = note("retryPrices");
        // Only the target step is recorded and the state is left alone. Cases that hand over to
        // this action therefore still expect step 4, with the target visible in the log as
        // "acceptTerms:2".
        a.acceptDeviceTermsAndMoveToStep = [this](int tag) { log.push_back("acceptTerms:" + std::to_string(tag)); };
        a.ensureOfferPrepared = note("offer");
        a.loadStudioAndExample = note("studio");
        a.saveSettings = note("saveSettings");
        a.cancelPreparation = note("cancel");
        a.finishCancellation = note("finishCancellation");
        return a;
    }
};

using Log = std::vector<std::string>;

// The step, log and status describe the state after the action. The log is compared as a whole, so
// an extra call or a different order fails the case. A status left at its empty default means that
// no message may be shown.
struct NavigationCase {
    const char* name;
    std::function<void(KWGalleryPanelState&, Recorder&)> setup;
    std::function<void(KWGalleryPanelState&, const KWGalleryPanelActions&)> act;
    int step;
    Log log;
    std::string status = "";
};

class GalleryNavigation : public ::testing::TestWithParam<NavigationCase> {};

// The baseline has complete photos, client and prices, so a step blocks navigation only when the
// setup makes it incomplete. The setup also receives the recorder, because some cases need the
// store to fail.
TEST_P(GalleryNavigation, table) {
    KWGalleryPanelState state;
    state.draft.setAssets(one_photo());
    state.nameField = "Ana";
    state.titleField = "Ana & Tom";
    state.galleryPricebook = json::object();
    Recorder recorder;
    GetParam().setup(state, recorder);
    const KWGalleryPanelActions actions = recorder.actions(state);
    GetParam().act(state, actions);
    EXPECT_EQ(state.step, GetParam().step);
    EXPECT_EQ(recorder.log, GetParam().log);
    EXPECT_EQ(recorder.status, GetParam().status);
}

// Builds a setup that changes nothing but the starting step. The number is captured by value,
// since the returned function runs long after this call has ended.
auto at(int step) {
    return [step](KWGalleryPanelState& s, Recorder&) { s.step = step; };
}
auto advance = [](KWGalleryPanelState& s, const KWGalleryPanelActions& a) { KWGalleryAdvance(s, a); };
auto back = [](KWGalleryPanelState& s, const KWGalleryPanelActions& a) { KWGalleryGoBack(s, a); };
auto jump(int tag) {
    return [tag](KWGalleryPanelState& s, const KWGalleryPanelActions& a) { KWGalleryJumpToSidebarStep(s, a, tag); };
}
auto cancel = [](KWGalleryPanelState& s, const KWGalleryPanelActions& a) { KWGalleryCancelOrClose(s, a); };
// A published address is all these cases need for the panel to treat the gallery as live; the
// delivery state is left untouched.
void publish(KWGalleryPanelState& s) { s.publishedURL = "https://g.example/a"; }

// Next checks the step first, then stores, and moves only if the store succeeded. An invalid step
// gives just "footer", a failed store just "store", and a running or discarding state no call at
// all. On the upload step the client name is checked before the store, so the case without one
// shows no "store" and is sent back to step 1 with the field focused.
INSTANTIATE_TEST_SUITE_P(
    Advance, GalleryNavigation,
    ::testing::Values(
        NavigationCase{"photosToClient", at(0), advance, 1, {"store", "studio", "refresh:1", "focus"}},
        NavigationCase{"clientToPricesShowsPrices", at(1), advance, 4, {"store", "showPrices"}},
        NavigationCase{"pricesToGift", at(4), advance, 7, {"store", "refresh:7"}},
        NavigationCase{"giftToReview", at(7), advance, 2, {"store", "refresh:2"}},
        NavigationCase{"invalidStepOnlyUpdatesTheFooter",
                       [](auto& s, auto&) {
                           s.step = 1;
                           s.nameField.clear();
                       },
                       advance, 1, {"footer"}},
        NavigationCase{"failedStoreStops",
                       [](auto& s, auto& r) {
                           s.step = 0;
                           r.stores = false;
                       },
                       advance, 0, {"store"}},
        NavigationCase{"busyDoesNothing",
                       [](auto& s, auto&) {
                           s.step = 0;
                           s.managing = true;
                       },
                       advance, 0, {}},
        NavigationCase{"discardingDoesNothing",
                       [](auto& s, auto&) {
                           s.step = 0;
                           s.discardWhenStopped = true;
                       },
                       advance, 0, {}},
        NavigationCase{"deviceTermsAcceptedOnLeavingPrices",
                       [](auto& s, auto&) {
                           // Leaving the prices with the box ticked stores first and then hands
                           // the move to the acceptance action. The target is 2 rather than 7
                           // because a device account skips step 7.
                           s.step = 4;
                           s.isInternalDevice = true;
                           s.termsCheckOn = true;
                       },
                       advance, 4, {"store", "acceptTerms:2"}},
        NavigationCase{"settingsSaves", at(3), advance, 3, {"saveSettings"}},
        NavigationCase{"messageCloses", at(5), advance, 5, {"close"}},
        NavigationCase{"uploadNeedsAClientName", at(2), advance, 1, {"refresh:1", "focus", "status"},
                       "Enter your client\u2019s name before uploading."},
        NavigationCase{"uploadWithAClientName",
                       [](auto& s, auto&) {
                           // The name has to be set on the draft itself: the baseline fills only
                           // the name field, and the fake store does not copy it over. The
                           // surrounding spaces do not stop the upload.
                           s.step = 2;
                           s.draft.setClientName(" Ana ");
                       },
                       advance, 2, {"store", "upload"}},
        NavigationCase{"resumeWithoutAClientName",
                       [](auto& s, auto&) {
                           // A delivery that was started before may continue without a client
                           // name. The draft still has none here, and only the paused state
                           // separates this case from the one that is sent back to step 1.
                           s.step = 2;
                           s.draft.setDeliveryState("paused");
                       },
                       advance, 2, {"store", "upload"}},
        NavigationCase{"appendUploadsWithoutAClientName",
                       [](auto& s, auto&) {
                           s.step = 2;
                           s.draft.setTargetGalleryID("gallery_0123");
                       },
                       advance, 2, {"store", "upload"}},
        NavigationCase{"uploadStopsWhenStoreFails",
                       [](auto& s, auto& r) {
                           s.step = 2;
                           s.draft.setDeliveryState("failed");
                           r.stores = false;
                       },
                       advance, 2, {"store"}},
        NavigationCase{"liveReviewToFeatured",
                       [](auto& s, auto&) {
                           // On a live gallery Next no longer uploads. It asks for the offer
                           // before the refresh and moves on to 8, or directly to 5 when sales are
                           // off, without storing at step 2; leaving step 8 does store.
                           s.step = 2;
                           publish(s);
                       },
                       advance, 8, {"offer", "refresh:8"}},
        NavigationCase{"liveReviewToMessageWithoutSales",
                       [](auto& s, auto&) {
                           s.step = 2;
                           publish(s);
                           s.draft.setSalesEnabled(false);
                       },
                       advance, 5, {"offer", "refresh:5"}},
        NavigationCase{"revokedReviewCloses",
                       [](auto& s, auto&) {
                           // The address is still set, but a revoked delivery has nothing to go on
                           // to, so Next closes the window instead of moving to step 8.
                           s.step = 2;
                           publish(s);
                           s.draft.setDeliveryState("revoked");
                       },
                       advance, 2, {"close"}},
        NavigationCase{"featuredToMessage",
                       [](auto& s, auto&) {
                           s.step = 8;
                           publish(s);
                       },
                       advance, 5, {"store", "offer", "refresh:5"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Back stores before it moves, and a failed store keeps the step. Arriving at an ordinary step
// reloads the fields, while arriving at the prices goes through "showPrices" instead. At the first
// step, and at step 2 of a live gallery, no open step lies behind, so no call is made.
INSTANTIATE_TEST_SUITE_P(
    Back, GalleryNavigation,
    ::testing::Values(
        NavigationCase{"photosStays", at(0), back, 0, {}},
        NavigationCase{"clientToPhotos", at(1), back, 0, {"store", "loadFields"}},
        NavigationCase{"giftToPricesShowsPrices", at(7), back, 4, {"store", "showPrices"}},
        NavigationCase{"reviewToGift", at(2), back, 7, {"store", "loadFields"}},
        NavigationCase{"settingsReturns",
                       [](auto& s, auto&) {
                           // The settings page lies outside the walk, so Back goes to the
                           // remembered step and does not store.
                           s.step = 3;
                           s.settingsReturnStep = 4;
                       },
                       back, 4, {"loadFields"}},
        NavigationCase{"reviewWhileUploadingWaits",
                       [](auto& s, auto&) {
                           // Back does not leave the step while work runs: it asks for a pause,
                           // refreshes and stays at 2. With both flags set, only the upload is
                           // paused and the preparation is not paused separately. The move itself
                           // follows later through KWGalleryRunDeferredActions.
                           s.step = 2;
                           s.uploading = true;
                           s.publishWhenPrepared = true;
                       },
                       back, 2, {"pauseUpload", "refresh:2"}},
        NavigationCase{"reviewWhilePreparingWaits",
                       [](auto& s, auto&) {
                           s.step = 2;
                           s.preparing = true;
                       },
                       back, 2, {"pausePreparation", "refresh:2"}},
        NavigationCase{"liveReviewStays",
                       [](auto& s, auto&) {
                           s.step = 2;
                           publish(s);
                       },
                       back, 2, {}},
        NavigationCase{"signingInDoesNothing",
                       [](auto& s, auto&) {
                           s.step = 1;
                           s.signingIn = true;
                       },
                       back, 1, {}},
        NavigationCase{"failedStoreStays",
                       [](auto& s, auto& r) {
                           s.step = 1;
                           r.stores = false;
                       },
                       back, 1, {"store"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A forward jump checks the steps it leaves or passes and stops on the first incomplete one, with
// the message set after the refresh. A backward jump checks nothing. Direction follows the walking
// order, so going from 2 to 7 is a move backward. Steps that are locked, skipped or already
// current are ignored without a call.
INSTANTIATE_TEST_SUITE_P(
    Sidebar, GalleryNavigation,
    ::testing::Values(
        NavigationCase{"forwardToReview", at(0), jump(2), 2, {"store", "refresh:2"}},
        NavigationCase{"forwardStopsOnTheFirstIncompleteStep",
                       [](auto& s, auto&) {
                           s.step = 0;
                           s.draft.setAssets(json::array());
                       },
                       jump(4), 0, {"store", "refresh:0", "status"}, "Please finish this step first."},
        NavigationCase{"forwardStopsOnIncompleteClient",
                       [](auto& s, auto&) {
                           // The photos are complete, so the jump from 0 towards 2 gets past them
                           // and stops at 1, where "nope" is no valid e-mail.
                           s.step = 0;
                           s.emailField = "nope";
                       },
                       jump(2), 1, {"store", "refresh:1", "status"}, "Please finish this step first."},
        NavigationCase{"forwardStopsWhenStoreFails",
                       [](auto& s, auto& r) {
                           s.step = 0;
                           r.stores = false;
                       },
                       jump(2), 0, {"store"}},
        NavigationCase{"backwardIsNotValidated",
                       [](auto& s, auto& r) {
                           // Both the empty name and the failing store would hold up a forward
                           // jump. Going back still tries to store, as the log shows, but moves
                           // whatever the result.
                           s.step = 2;
                           s.nameField.clear();
                           r.stores = false;
                       },
                       jump(0), 0, {"store", "refresh:0"}},
        NavigationCase{"toPricesWithoutABookShowsPrices",
                       [](auto& s, auto&) {
                           s.step = 0;
                           s.draft.setSalesEnabled(true);
                           // The target itself is not checked. Step 4 is incomplete without a
                           // price book, yet the jump from 1 reaches it, because only the steps
                           // before the target have to be complete.
                           s.galleryPricebook = nullptr;
                           s.step = 1;
                       },
                       jump(4), 4, {"store", "showPrices"}},
        NavigationCase{"toGiftWithoutABookReloadsPrices",
                       [](auto& s, auto&) {
                           // Step 7 needs the price book too, so with none loaded the jump asks
                           // for the prices again in place of the plain refresh.
                           s.step = 2;
                           s.galleryPricebook = nullptr;
                       },
                       jump(7), 7, {"store", "retryPrices"}},
        NavigationCase{"leavingReviewPausesTheUpload",
                       [](auto& s, auto&) {
                           // Unlike Back, a sidebar jump does not wait for the upload to stop: it
                           // asks for the pause, stores and moves to 1 in the same call.
                           s.step = 2;
                           s.uploading = true;
                       },
                       jump(1), 1, {"pauseUpload", "store", "refresh:1"}},
        NavigationCase{"deviceTermsOnLeavingPricesForward",
                       [](auto& s, auto&) {
                           s.step = 4;
                           s.isInternalDevice = true;
                           s.termsCheckOn = true;
                       },
                       jump(2), 4, {"store", "acceptTerms:2"}},
        NavigationCase{"closedStepExplains",
                       [](auto& s, auto&) {
                           // Steps behind a live gallery are closed, and the user is told why.
                           // That differs from the locked step in the next case, which is ignored
                           // silently.
                           s.step = 2;
                           publish(s);
                       },
                       jump(0), 2, {"status"}, KWGalleryLiveStepMessage},
        NavigationCase{"lockedStepDoesNothing", at(0), jump(5), 0, {}},
        NavigationCase{"skippedStepDoesNothing",
                       [](auto& s, auto&) { s.draft.setSalesEnabled(false); },
                       jump(7), 0, {}},
        NavigationCase{"sameStepDoesNothing", at(1), jump(1), 1, {}},
        NavigationCase{"toFeaturedPreparesTheOffer",
                       [](auto& s, auto&) {
                           s.step = 5;
                           publish(s);
                       },
                       jump(8), 8, {"store", "offer", "refresh:8"}},
        NavigationCase{"managingDoesNothing",
                       [](auto& s, auto&) { s.managing = true; },
                       jump(1), 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same button has two meanings: before publication it cancels the draft, and on a live gallery
// it only closes the window, with no "cancel" in the log.
INSTANTIATE_TEST_SUITE_P(
    CancelOrClose, GalleryNavigation,
    ::testing::Values(NavigationCase{"draftIsCancelled", at(1), cancel, 1, {"cancel"}},
                      NavigationCase{"liveGalleryCloses",
                                     [](auto& s, auto&) {
                                         s.step = 2;
                                         publish(s);
                                     },
                                     cancel, 2, {"close"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Work deferred until the running work has stopped ---------------------------------------

TEST(GalleryDeferredActions, backWaitsForTheUploadToPauseThenGoesBackOnce) {
    // The first call only sets backWhenStopped, and running the deferred actions while the upload
    // is still active must leave the step alone. After the upload flag clears, the move to step 7
    // happens with a refresh but no store. The flag is cleared with it, so a third run does
    // nothing; otherwise each later refresh would step back again.
    KWGalleryPanelState state;
    state.step = KWGalleryStepReviewUpload;
    state.uploading = true;
    Recorder recorder;
    const KWGalleryPanelActions actions = recorder.actions(state);
    KWGalleryGoBack(state, actions);
    EXPECT_TRUE(state.backWhenStopped);
    KWGalleryDeferredExit exit;
    EXPECT_EQ(KWGalleryRunDeferredActions(state, actions, exit), KWGalleryRefreshStart::proceed) << "still uploading";
    EXPECT_EQ(state.step, KWGalleryStepReviewUpload);
    state.uploading = false;
    recorder.log.clear();
    EXPECT_EQ(KWGalleryRunDeferredActions(state, actions, exit), KWGalleryRefreshStart::wentBack);
    EXPECT_EQ(state.step, KWGalleryStepFirstPrintGift);
    EXPECT_EQ(recorder.log, (Log{"refresh:7"}));
    EXPECT_FALSE(state.backWhenStopped);
    EXPECT_EQ(KWGalleryRunDeferredActions(state, actions, exit), KWGalleryRefreshStart::proceed) << "only once";

    // Without the gift step the deferred Back lands on Print Prices, which reloads its prices.
    state.step = KWGalleryStepReviewUpload;
    // Sets the flag directly instead of pressing Back again. A known profile without the partner
    // flag removes step 7, so the step behind 2 is now 4.
    state.backWhenStopped = true;
    state.accountProfileKnown = true;
    recorder.log.clear();
    KWGalleryRunDeferredActions(state, actions, exit);
    EXPECT_EQ(state.step, KWGalleryStepPrintPrices);
    EXPECT_EQ(recorder.log, (Log{"showPrices"}));
}

TEST(GalleryDeferredActions, discardFinishesOnlyOnceNothingRunsAndNoErrorWaits) {
    KWGalleryPanelState state;
    state.discardWhenStopped = true;
    Recorder recorder;
    const KWGalleryPanelActions actions = recorder.actions(state);
    KWGalleryDeferredExit exit;
    // Raises one work flag at a time and lowers it again, so each of the four is shown to hold up
    // the discard by itself.
    for (bool KWGalleryPanelState::*flag : {&KWGalleryPanelState::preparing, &KWGalleryPanelState::uploading,
                                            &KWGalleryPanelState::signingIn, &KWGalleryPanelState::cancellingRemote}) {
        state.*flag = true;
        EXPECT_EQ(KWGalleryRunDeferredActions(state, actions, exit), KWGalleryRefreshStart::proceed);
        state.*flag = false;
    }
    // Nothing is running any more, but a pending error still holds the discard. Only after it is
    // cleared does finishCancellation run, and the single log entry shows that none of the earlier
    // calls had triggered it.
    state.cancellationError = "Server removal could not be confirmed.";
    EXPECT_EQ(KWGalleryRunDeferredActions(state, actions, exit), KWGalleryRefreshStart::proceed)
        << "an error waits for the user";
    EXPECT_TRUE(recorder.log.empty());
    state.cancellationError.clear();
    EXPECT_EQ(KWGalleryRunDeferredActions(state, actions, exit), KWGalleryRefreshStart::finishedDiscard);
    EXPECT_EQ(recorder.log, (Log{"finishCancellation"}));
}

TEST(GalleryDeferredActions, closeAndQuitAreAnsweredOnceTheWorkHasStopped) {
    struct Case {
        bool close, quit, preparing;
        KWGalleryDeferredExit exit;
    };
    // Quit wins when both wishes are set, and running work postpones either one. The answer comes
    // back through exit while the return value stays at proceed.
    for (const Case& c : std::vector<Case>{{true, false, false, KWGalleryDeferredExit::close},
                                           {false, true, false, KWGalleryDeferredExit::quit},
                                           {true, true, false, KWGalleryDeferredExit::quit},
                                           {true, false, true, KWGalleryDeferredExit::none},
                                           {false, false, false, KWGalleryDeferredExit::none}}) {
        KWGalleryPanelState state;
        state.closeWhenStopped = c.close;
        state.quitWhenStopped = c.quit;
        state.preparing = c.preparing;
        KWGalleryDeferredExit exit;
        EXPECT_EQ(KWGalleryRunDeferredActions(state, {}, exit), KWGalleryRefreshStart::proceed);
        EXPECT_EQ(exit, c.exit);
        // When nothing runs, both flags are cleared together, including a close wish that lost to
        // quit. While the preparation runs they must survive, or the request would be lost.
        EXPECT_EQ(state.closeWhenStopped || state.quitWhenStopped, c.preparing && (c.close || c.quit));
        // The same exit variable is reused on purpose: expecting none after an earlier close or
        // quit shows that the function resets it rather than leaving the old answer in place.
        KWGalleryRunDeferredActions(state, {}, exit);
        if (!c.preparing) EXPECT_EQ(exit, KWGalleryDeferredExit::none) << "acted on once";
    }
}

}  // namespace
