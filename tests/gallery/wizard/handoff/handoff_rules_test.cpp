// The hand-off's rules as tables: the account check's decision, the progress figures, the
// detailed error text, the live-gallery request paths and what a quit or close finds.

#include "gallery/wizard/KWGalleryHandOff.h"

#include <gtest/gtest.h>

namespace {

const std::string kUser = "user_" + std::string(32, 'a');
const std::string kOther = "user_" + std::string(32, 'b');

// The error an account call ends with when it is cancelled, used by the rows that must come out as
// a pause instead of a failure.
KWError cancelled() { return KWGalleryOnlineError(KWGalleryCode::cancelled, "Connection paused."); }

// Each row feeds one combination of answers, error and stop flag to KWGalleryDecideAccount. A
// cancelled call counts as paused whether or not a stop was asked for, and a stop still wins when
// both calls succeeded.
TEST(GalleryHandOffRules, accountCheckDecidesFirstMatchWins) {
    using Outcome = KWGalleryAccountDecision::Outcome;
    const nlohmann::json me = {{"user_id", kUser}, {"capabilities", {{"publish_galleries", true}}}};
    // The limit is inclusive: 30 photos pass and 31 are refused. A limit that is absent, or is the
    // string "30", acts as zero, so one photo is already too many while no photos still pass.
    const nlohmann::json caps = {{"max_assets_per_gallery", 30}};
    // me and caps are the two service answers and are empty when the calls failed. owner is the
    // account already stored on the draft; an empty owner accepts whoever is signed in.
    struct Case {
        const char* name;
        std::optional<nlohmann::json> me;
        std::optional<nlohmann::json> caps;
        std::optional<KWError> error;
        bool stop;
        std::string owner;
        std::size_t photos;
        Outcome outcome;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"may publish", me, caps, std::nullopt, false, "", 30, Outcome::publish, ""},
        {"the same owner", me, caps, std::nullopt, false, kUser, 1, Outcome::publish, ""},
        {"a failed call", std::nullopt, std::nullopt, KWGalleryOnlineError(503, "Busy."), false, "", 1, Outcome::failed,
         ""},
        {"a pause cancels the calls", std::nullopt, std::nullopt, cancelled(), true, "", 1, Outcome::paused,
         KWGalleryHandOffText::publishingPaused},
        {"a call cancelled without a stop", std::nullopt, std::nullopt, cancelled(), false, "", 1, Outcome::paused,
         KWGalleryHandOffText::publishingPaused},
        {"a stop after both calls", me, caps, std::nullopt, true, "", 1, Outcome::paused,
         KWGalleryHandOffText::publishingPaused},
        {"no user id", nlohmann::json{{"user_id", ""}}, caps, std::nullopt, false, "", 1, Outcome::failed,
         KWGalleryHandOffText::noAccount},
        {"a user id that is no string", nlohmann::json{{"user_id", 7}}, caps, std::nullopt, false, "", 1,
         Outcome::failed, KWGalleryHandOffText::noAccount},
        {"another owner", me, caps, std::nullopt, false, kOther, 1, Outcome::failed, KWGalleryHandOffText::otherOwner},
        {"may not publish", nlohmann::json{{"user_id", kUser}, {"capabilities", {{"publish_galleries", false}}}}, caps,
         std::nullopt, false, "", 1, Outcome::failed, KWGalleryHandOffText::cannotPublish},
        {"no publish flag allows", nlohmann::json{{"user_id", kUser}}, caps, std::nullopt, false, "", 1,
         Outcome::publish, ""},
        {"one photo over the limit", me, caps, std::nullopt, false, "", 31, Outcome::failed,
         KWGalleryHandOffText::tooManyPhotos},
        {"no limit refuses every photo", me, nlohmann::json::object(), std::nullopt, false, "", 1, Outcome::failed,
         KWGalleryHandOffText::tooManyPhotos},
        {"no limit and no photo", me, nlohmann::json::object(), std::nullopt, false, "", 0, Outcome::publish, ""},
        {"a limit that is no number", me, nlohmann::json{{"max_assets_per_gallery", "30"}}, std::nullopt, false, "", 1,
         Outcome::failed, KWGalleryHandOffText::tooManyPhotos},
    };
    for (const Case& c : cases) {
        const KWGalleryAccountDecision decision = KWGalleryDecideAccount(c.me, c.caps, c.error, c.stop, c.owner, c.photos);
        EXPECT_EQ(decision.outcome, c.outcome) << c.name;
        // A failed call hands its own error on, so the row checks the code there. Failures found
        // by the rules carry a fixed message, which the other branch compares.
        if (c.outcome == Outcome::failed && c.error) {
            ASSERT_TRUE(decision.error) << c.name;
            EXPECT_EQ(decision.error->code, c.error->code) << c.name;
        } else {
            EXPECT_EQ(decision.message, c.message) << c.name;
        }
        // The user id matters on this outcome because the caller records it as the draft's owner.
        if (c.outcome == Outcome::publish) {
            EXPECT_EQ(decision.userID, kUser) << c.name;
        }
    }
}

// One state runs through all the reports, so each row depends on those before it and their order
// must be kept.
TEST(GalleryHandOffRules, bytesShownNeverGoBackAndAZeroTotalChangesNothing) {
    struct Report {
        std::uint64_t completed, total;
        std::uint64_t shown, shownTotal;
    };
    // Traced: 50 after 100 stays at 100, a zero total leaves both figures alone, and 5000 is
    // capped at its total of 1000. When the total then grows to 2000 with 200 done, the 1000
    // already shown remains.
    const std::vector<Report> reports = {
        {0, 0, 0, 0},        {100, 1000, 100, 1000}, {50, 1000, 100, 1000}, {0, 0, 100, 1000},
        {900, 1000, 900, 1000}, {5000, 1000, 1000, 1000}, {200, 2000, 1000, 2000},
    };
    KWGalleryPanelState state;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        KWGalleryApplyByteProgress(state, reports[i].completed, reports[i].total);
        EXPECT_EQ(state.uploadedBytes, reports[i].shown) << "report " << i;
        EXPECT_EQ(state.totalUploadBytes, reports[i].shownTotal) << "report " << i;
    }
}

// For the counters the larger value wins: 800 against 300 stays 800, and 10 against 50 becomes 50.
// The stage is no counter, so the reported one replaces what was shown.
TEST(GalleryHandOffRules, transferCountersOnlyGrowWhileTheRestIsTakenAsReported) {
    const nlohmann::json shown = {{"stage", "previews"}, {"preview_completed", 800}, {"archive_completed", 10}};
    const nlohmann::json reported = {{"stage", "archive"},          {"preview_completed", 300},
                                     {"archive_completed", 50},     {"photos_uploaded", 4},
                                     {"bytes_per_second", 3000000.0}};
    const nlohmann::json merged = KWGalleryMergedTransfer(shown, reported);
    EXPECT_EQ(merged["stage"], "archive");
    EXPECT_EQ(merged["preview_completed"], 800);
    EXPECT_EQ(merged["archive_completed"], 50);
    EXPECT_EQ(merged["photos_uploaded"], 4);
    // A null report merged into an empty object still yields the counters, at zero, so a first
    // display has numbers to read.
    EXPECT_EQ(KWGalleryMergedTransfer(nlohmann::json::object(), nullptr)["preview_completed"], 0);
}

// The message comes first, then a blank line and one line for each known detail.
TEST(GalleryHandOffRules, deliveryErrorDetailsNameCodeServiceAndRequest) {
    KWError full = KWGalleryOnlineError(409, "The photos are still being checked.");
    full.serviceCode = "ASSETS_NOT_READY";
    full.path = "/galleries/gallery_x/publish";
    EXPECT_EQ(KWGalleryDeliveryErrorDetails(full),
              "The photos are still being checked.\n\nCode: 409\nService: ASSETS_NOT_READY\nRequest: "
              "/galleries/gallery_x/publish");
    // An error with an empty message gets a general sentence, and the Service and Request lines
    // are left out when their fields are empty.
    EXPECT_EQ(KWGalleryDeliveryErrorDetails(KWGalleryOnlineError(22, "")), "Upload could not continue.\n\nCode: 22");
}

TEST(GalleryHandOffRules, liveGalleryPathsTakeOnlyServiceGalleryIds) {
    // The accepted form is "gallery_" followed by exactly 32 characters; the rows with 31 and 33
    // pin the length, and the row with capital F pins the case.
    const std::string id = "gallery_" + std::string(32, 'f');
    struct Case {
        std::string id, action;
        std::optional<std::string> path;
    };
    // The id goes into a request path, so anything of another form gives no path at all, even when
    // the length is right but one character is a slash. The action is percent-encoded instead: the
    // slash in "a b/c" becomes %2F and cannot open a new path segment. An empty action also gives
    // no path.
    const std::vector<Case> cases = {
        {id, "revoke-access", "/galleries/" + id + "/revoke-access"},
        {id, "published-hashes", "/galleries/" + id + "/published-hashes"},
        {id, "a b/c", "/galleries/" + id + "/a%20b%2Fc"},
        {id, "", std::nullopt},
        {"gallery_" + std::string(32, 'F'), "revoke-access", std::nullopt},
        {"gallery_" + std::string(31, 'f'), "revoke-access", std::nullopt},
        {"gallery_" + std::string(33, 'f'), "revoke-access", std::nullopt},
        {"gallery_" + std::string(31, 'f') + "/", "revoke-access", std::nullopt},
        {"../me", "revoke-access", std::nullopt},
        {"", "revoke-access", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(KWGalleryGalleryPath(c.id, c.action), c.path) << c.id << " " << c.action;
}

// Both sales texts are recognised, while an ordinary pause message and an empty string are not, so
// a current upload message is not mistaken for an outdated one.
TEST(GalleryHandOffRules, readinessMessagesOfTheOldSalesCheckAreRecognised) {
    EXPECT_TRUE(KWGalleryIsClearedReadinessMessage(
        "Complete sales setup in My Prices, or turn off print sales for this gallery."));
    EXPECT_TRUE(KWGalleryIsClearedReadinessMessage("Print sales aren\u2019t ready for this account. Edit gallery "
                                                   "options to turn off print sales, or finish setup in My Prices."));
    EXPECT_FALSE(KWGalleryIsClearedReadinessMessage("Upload paused. Resume whenever you are ready."));
    EXPECT_FALSE(KWGalleryIsClearedReadinessMessage(""));
}

// Either flag alone is enough to make a quit or close wait; with both clear the answer is
// immediate.
TEST(GalleryHandOffRules, aQuitOrCloseWaitsOnlyWhileWorkRuns) {
    struct Case {
        bool uploading, preparing;
        KWGalleryStopAnswer answer;
    };
    for (const Case& c : std::vector<Case>{{false, false, KWGalleryStopAnswer::now},
                                           {true, false, KWGalleryStopAnswer::whenStopped},
                                           {false, true, KWGalleryStopAnswer::whenStopped},
                                           {true, true, KWGalleryStopAnswer::whenStopped}}) {
        // A fresh state for each row keeps the two flags as the sole difference between them.
        KWGalleryPanelState state;
        state.uploading = c.uploading;
        state.preparing = c.preparing;
        EXPECT_EQ(KWGalleryStopAnswerFor(state), c.answer) << c.uploading << c.preparing;
    }
}

}  // namespace
