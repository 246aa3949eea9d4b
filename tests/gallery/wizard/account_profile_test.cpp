/*
 * Checks how service replies for the photographer's account, its price book and its markup change
 * a KWGalleryPanelState. Most of these tests build a fresh state, hand it a JSON reply and read
 * back the fields, so no network or window takes part. A reply passes through two gates, a usable
 * user id and a draft that belongs to the same account, and the tests look at the state on both
 * sides of them. The markup is followed from typed text to basis points, into the body of a save,
 * and through the reply that ends it.
 */
#include "gallery/wizard/KWGalleryAccountProfile.h"
#include "gallery/wizard/KWGalleryFieldEditing.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// A complete reply for an approved partner. It is returned by value, so a test can erase or
// overwrite keys in its own copy without affecting the others.
json photographer() {
    return {{"user_id", "user_1"}, {"is_partner", true}, {"account_kind", "photographer"},
            {"display_name", "North Light"}, {"email", "studio@example.test"}, {"terms_accepted", true},
            {"required_terms_version", "2027-01-05"}, {"terms_url", "https://velmor.example/t"},
            {"partner_application_status", "approved"},
            {"earnings_examples", json::array({{{"retail_minor", 17900}, {"reward_net_minor", 7769}}})}};
}

TEST(GalleryAccountProfile, applyingAProfileCopiesWhatTheServiceSaysAndOnlyWhatIsTyped) {
    KWGalleryPanelState state;
    // Sales start switched off so that the check after the full reply proves that applying a
    // partner's profile turns them on.
    state.draft.setSalesEnabled(false);
    state.termsURL = "kept";
    // A user id that is a number instead of a string makes the whole reply unusable: the call
    // returns false and the profile stays unknown.
    EXPECT_FALSE(KWGalleryApplyAccountProfile(state, {{"user_id", 7}}));
    EXPECT_FALSE(state.accountProfileKnown);

    ASSERT_TRUE(KWGalleryApplyAccountProfile(state, photographer()));
    EXPECT_TRUE(state.accountProfileKnown && state.isPartner && !state.isInternalDevice && state.deviceTermsAccepted);
    EXPECT_EQ(state.profileAccountID, "user_1");
    EXPECT_EQ(state.partnerStatus, "approved");
    EXPECT_EQ(state.studioName, "North Light");
    EXPECT_EQ(state.accountEmail, "studio@example.test");
    EXPECT_EQ(state.requiredTermsVersion, "2027-01-05");
    EXPECT_EQ(state.termsURL, "https://velmor.example/t");
    // Amounts arrive in minor units: 17900 becomes "179" because no cents are left over, while
    // 7769 becomes "77.69". The escaped bytes are the UTF-8 euro sign and middle dot.
    EXPECT_EQ(state.earningsExample, "Framed prints from 179 \xE2\x82\xAC \xC2\xB7 You earn from 77.69 \xE2\x82\xAC excl. VAT");
    EXPECT_TRUE(state.draft.salesEnabled());
    EXPECT_EQ(state.draft.printCreditMinor(), 3000);

    // Empty strings never replace what is known; a missing "terms_accepted" leaves it.
    json later = photographer();
    // Two keys go missing here with opposite results: without "terms_accepted" the earlier true
    // survives, but without "partner_application_status" the earlier "approved" is cleared.
    later.erase("terms_accepted");
    later["terms_url"] = "";
    // The number 0 in place of a JSON false still has to end as "not a partner", which the print
    // credit and the earnings example below depend on.
    later["is_partner"] = 0;
    later.erase("partner_application_status");
    ASSERT_TRUE(KWGalleryApplyAccountProfile(state, later));
    EXPECT_TRUE(state.deviceTermsAccepted);
    EXPECT_EQ(state.termsURL, "https://velmor.example/t");
    EXPECT_FALSE(state.partnerStatus);
    // Only partners give gifts, and only they have an earnings example.
    EXPECT_EQ(state.draft.printCreditMinor(), 0);
    EXPECT_EQ(state.earningsExample, "");
}

TEST(GalleryAccountProfile, aDeviceAddressIsNobodysEmail) {
    // Built from the shared domain constant, so the test follows if that domain changes.
    const std::string device = std::string("device_1") + KWGalleryDeviceEmailDomain;
    struct Case {
        const char* kind;
        std::string email;
        std::string expected;
    } cases[] = {
        {"photographer", device, "before@example.test"},
        {"internal_device", device, ""},
        {"photographer", "", "before@example.test"},
        {"internal_device", "mine@example.test", "mine@example.test"},
    };
    // An address in the device domain never becomes the account's email. For a photographer it is
    // ignored and the earlier address stays; for an internal device the earlier address is
    // cleared. An empty address changes nothing, and an ordinary one is taken even for an internal
    // device.
    for (const Case& c : cases) {
        KWGalleryPanelState state;
        // A known address is set first, since otherwise "left alone" and "cleared" would both read
        // as an empty string.
        state.accountEmail = "before@example.test";
        KWGalleryApplyAccountProfile(state, {{"user_id", "u"}, {"account_kind", c.kind}, {"email", c.email}});
        EXPECT_EQ(state.accountEmail, c.expected) << c.kind << " " << c.email;
    }
}

TEST(GalleryAccountProfile, earningsExampleNeedsNumbers) {
    EXPECT_EQ(KWGalleryEarningsExample(json::object()), "");
    // The retail price is the string "179" here. It is not converted, and one unusable amount is
    // enough to drop the whole sentence.
    EXPECT_EQ(KWGalleryEarningsExample({{"earnings_examples", json::array({{{"retail_minor", "179"}, {"reward_net_minor", 1}}})}}), "");
    // Cents show with two digits or not at all: 1950 gives "19.50" and 500 gives "5".
    EXPECT_EQ(KWGalleryEarningsExample({{"earnings_examples", json::array({{{"retail_minor", 1950}, {"reward_net_minor", 500}}})}}),
              "Framed prints from 19.50 \xE2\x82\xAC \xC2\xB7 You earn from 5 \xE2\x82\xAC excl. VAT");
}

TEST(GalleryAccountProfile, anAccountChangeForgetsTheProfileUnlessWorkRuns) {
    struct Case {
        const char* name;
        bool uploading, preparing, discarding, signingIn;
        bool forgotten;
    } cases[] = {
        {"idle", false, false, false, false, true},     {"uploading", true, false, false, false, false},
        {"preparing", false, true, false, false, false}, {"discarding", false, false, true, false, false},
        {"signing in", false, false, false, true, false},
    };
    // Any one of the four flags blocks forgetting. The call then returns false and leaves the
    // profile, the price book and the draft's owner as they were, so running work does not lose
    // its account midway.
    for (const Case& c : cases) {
        KWGalleryPanelState state;
        KWGalleryApplyAccountProfile(state, photographer());
        // An empty item list is still a non-null value, so the null check below can tell a cleared
        // book from one that was kept.
        state.galleryPricebook = {{"items", json::array()}};
        state.draft.setAccountID("user_1");
        state.uploading = c.uploading;
        state.preparing = c.preparing;
        state.discardWhenStopped = c.discarding;
        state.signingIn = c.signingIn;
        EXPECT_EQ(KWGalleryForgetAccountProfile(state), c.forgotten) << c.name;
        EXPECT_EQ(!state.accountProfileKnown, c.forgotten) << c.name;
        EXPECT_EQ(state.galleryPricebook.is_null(), c.forgotten) << c.name;
        EXPECT_EQ(state.draft.accountID().empty(), c.forgotten) << c.name;
    }
    // A draft the service already holds keeps its owner.
    KWGalleryPanelState state;
    state.draft.setAccountID("user_1");
    // With a service id on the draft the profile is still forgotten and the call returns true, but
    // the owner stays. Clearing it would let another account adopt a gallery that exists on the
    // service under user_1.
    state.draft.setServerID("gallery_0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(KWGalleryForgetAccountProfile(state));
    EXPECT_EQ(state.draft.accountID(), "user_1");
}

TEST(GalleryAccountProfile, theStudioLoadRefusesAnotherOwnersDraft) {
    KWGalleryPanelState state;
    state.step = KWGalleryStepClientAccess;
    // The draft belongs to user_2 while the reply is for user_1. The refusal has to come before
    // anything is copied, so the profile is still unknown afterwards.
    state.draft.setAccountID("user_2");
    KWGalleryStudioOutcome outcome = KWGalleryApplyStudioReply(state, photographer());
    EXPECT_FALSE(outcome.applied);
    EXPECT_EQ(outcome.status, KWGalleryReconnectToPublishText);
    EXPECT_EQ(state.draft.accountID(), "user_2");
    EXPECT_FALSE(state.accountProfileKnown);

    // A draft without an owner can be adopted by the account that replies, so from here on only
    // the wizard step decides.
    state.draft.setAccountID("");
    state.step = KWGalleryStepPrintPrices;  // the prices fetch owns the profile there
    EXPECT_FALSE(KWGalleryApplyStudioReply(state, photographer()).applied);
    state.step = KWGalleryStepSettings;
    EXPECT_TRUE(KWGalleryApplyStudioReply(state, photographer()).applied);
    // Applying the reply also claims the ownerless draft, which makes a later reply for a
    // different account fail the owner check.
    EXPECT_EQ(state.draft.accountID(), "user_1");
}

TEST(GalleryAccountProfile, markupTextsAsTheFieldsTakeThem) {
    struct Case {
        const char* text;
        // Hundredths of a percent, so "150,5" is 15050; empty when the text is refused.
        std::optional<std::int64_t> points;
    } cases[] = {
        {"150", 15000},  {"150,5", 15050}, {" 12,5% ", 1250}, {"0", 0},        {"1000", 100000},
        {"1000.01", {}}, {"12345", {}},    {"", {}},          {"1.234", {}},   {"-5", {}},
        {"+5", {}},      {"5.", {}},       {"\t99.99\n", 9999}, {"1e3", {}},   {"0.5", 50},
    };
    // A comma or a point may separate at most two decimals, and outer whitespace and one percent
    // sign are dropped. The upper limit is inclusive: "1000" gives 100000, "1000.01" is refused.
    // Signs, exponents, a third decimal and a separator with nothing after it are refused rather
    // than repaired.
    for (const Case& c : cases) {
        const auto parsed = KWGalleryParseMarkup(c.text);
        EXPECT_EQ(parsed ? std::optional<std::int64_t>(parsed->basisPoints) : std::nullopt, c.points) << '"' << c.text << '"';
    }
    // The whole percent is rounded, not cut off: 12.5 becomes 13. A space before the percent sign
    // is accepted too.
    EXPECT_EQ(KWGalleryParseMarkup(" 12,5 %")->percent, 13);
}

TEST(GalleryAccountProfile, thePriceBookBodyKeepsCountryAndRevision) {
    // The old markup of 10000 must not reach the body; the country and the revision are carried
    // over from the loaded book.
    const json withTax = {{"markup_basis_points", 10000}, {"revision", "rev-4"}, {"tax", {{"country", "DE"}}}};
    EXPECT_EQ(KWGalleryPriceBookBody(withTax, 15050),
              (json{{"country", "DE"}, {"markup_basis_points", 15050}, {"revision", "rev-4"}}));
    const json noTax = {{"markup_basis_points", 10000}, {"revision", "rev-1"}};
    // A book without tax data falls back to "LT". A markup of 0 is a real value and still produces
    // a body.
    EXPECT_EQ(KWGalleryPriceBookBody(noTax, 0)["country"], "LT");
    EXPECT_EQ(KWGallerySettingsMarkupText(noTax), "100.00");
    // The revision has to be a string. With the number 3 the book counts as unusable and the field
    // text is empty, although the markup itself could be read.
    EXPECT_EQ(KWGallerySettingsMarkupText({{"markup_basis_points", 10000}, {"revision", 3}}), "");
}

struct SaveCase {
    const char* name;
    // Whether the profile is known, whether the account is a partner, and whether a price book is
    // loaded. The first of these that is false settles the action before the typed text matters.
    bool known, partner, book;
    const char* text;
    KWGallerySettingsSaveAction action;
    std::int64_t sent;  // basis points of the body, -1 without one
    const char* status;
};

TEST(GalleryAccountProfile, savingTheSettingsPage) {
    const SaveCase cases[] = {
        {"no profile yet", false, true, true, "150", KWGallerySettingsSaveAction::connect, -1, ""},
        {"not a partner", true, false, true, "150", KWGallerySettingsSaveAction::finish, -1, ""},
        {"no price book", true, true, false, "150", KWGallerySettingsSaveAction::finish, -1, ""},
        {"unchanged", true, true, true, "150", KWGallerySettingsSaveAction::finish, -1, ""},
        {"changed", true, true, true, "150,5", KWGallerySettingsSaveAction::put, 15050, KWGallerySavingMarkupText},
        {"trimmed", true, true, true, " 80 ", KWGallerySettingsSaveAction::put, 8000, KWGallerySavingMarkupText},
        {"too large", true, true, true, "1001", KWGallerySettingsSaveAction::invalid, -1, KWGalleryMarkupRangeText},
    };
    for (const SaveCase& c : cases) {
        KWGalleryPanelState state;
        state.accountProfileKnown = c.known;
        state.isPartner = c.partner;
        // The loaded markup is 15000, so typing "150" is no change and finishes without a request,
        // while "150,5" parses to 15050 and is sent.
        if (c.book) state.settingsPricebook = {{"markup_basis_points", 15000}, {"revision", "rev-2"}};
        const KWGallerySettingsSavePlan plan = KWGalleryPlanSettingsSave(state, c.text);
        EXPECT_EQ(plan.action, c.action) << c.name;
        EXPECT_EQ(plan.body.is_null() ? -1 : plan.body["markup_basis_points"].get<std::int64_t>(), c.sent) << c.name;
        EXPECT_EQ(state.settingsStatus, c.status) << c.name;
        // signingIn doubles as the busy flag of a save: it is raised only when a request is to go
        // out, and KWGalleryApplySettingsSaveReply lowers it again.
        EXPECT_EQ(state.signingIn, c.action == KWGallerySettingsSaveAction::put) << c.name;
    }
}

TEST(GalleryAccountProfile, theSaveReplyKeepsTheNewBookOrTellsTheError) {
    KWGalleryPanelState state;
    state.signingIn = true;
    const json book = {{"markup_basis_points", 8000}, {"revision", "rev-3"}};
    EXPECT_TRUE(KWGalleryApplySettingsSaveReply(state, KWResult<json>(book)));
    // The returned book replaces the old one as a whole. Its revision matters as much as its
    // markup, because KWGalleryPriceBookBody copies the revision into the body it builds.
    EXPECT_EQ(state.settingsPricebook, book);
    EXPECT_FALSE(state.signingIn);
    EXPECT_FALSE(KWGalleryApplySettingsSaveReply(state, KWResult<json>(KWGalleryOnlineError(409, "Changed meanwhile."))));
    EXPECT_EQ(state.settingsStatus, "Changed meanwhile.");
    // An error without a message would leave the page silent, so a fixed text takes its place.
    EXPECT_FALSE(KWGalleryApplySettingsSaveReply(state, KWResult<json>(KWGalleryOnlineError(23, ""))));
    EXPECT_EQ(state.settingsStatus, KWGalleryMarkupSaveFailedText);
}

TEST(GalleryAccountProfile, theSettingsLoadAppliesProfileAndBookOrTellsWhy) {
    const json book = {{"markup_basis_points", 12500}, {"revision", "rev-1"}};
    struct Case {
        const char* name;
        std::optional<KWError> error;
        json profile, pricebook;
        std::string owner;
        // No value means the reply was not applied; an empty string means it was applied but there
        // is no markup to show.
        std::optional<std::string> markup;
        std::string status;
    } cases[] = {
        {"partner with book", {}, photographer(), book, "", "125.00", ""},
        {"partner without book", {}, photographer(), nullptr, "", "", KWGalleryPricesUnavailableText},
        {"unusable book", {}, photographer(), {{"markup_basis_points", 1}}, "", "", KWGalleryPricesUnavailableText},
        {"not a partner", {}, {{"user_id", "user_1"}, {"is_partner", false}}, nullptr, "", "", ""},
        {"sign-in failed", KWGalleryOnlineError(27, "Sign-in timed out. Try connecting again."), photographer(), book, "",
         std::nullopt, "Sign-in timed out. Try connecting again."},
        {"another owner", {}, photographer(), book, "user_9", std::nullopt, "Reconnect the photographer who owns this draft."},
        {"no user", {}, {{"is_partner", true}}, book, "", std::nullopt, KWGalleryAccountLoadFailedText},
    };
    // An error wins even when a good profile and book come with it. A missing or unusable book
    // does not stop the profile: a partner gets the prices text, anyone else an empty status.
    for (const Case& c : cases) {
        KWGalleryPanelState state;
        state.signingIn = true;
        // The state starts as it looks during a load, so the test also proves that the connecting
        // text and the busy flag are gone after every outcome.
        state.settingsStatus = KWGalleryConnectingText;
        state.draft.setAccountID(c.owner);
        const auto markup = KWGalleryApplySettingsReply(state, {c.error, c.profile, c.pricebook});
        EXPECT_EQ(markup, c.markup) << c.name;
        EXPECT_EQ(state.settingsStatus, c.status) << c.name;
        EXPECT_FALSE(state.signingIn) << c.name;
        EXPECT_EQ(state.accountProfileKnown, c.markup.has_value()) << c.name;
    }
}

TEST(GalleryAccountProfile, sharingDefaults) {
    KWGalleryPanelState state;
    state.profileAccountID = "user_1";
    EXPECT_EQ(KWGallerySharingDefaultsFor(state, false),
              (json{{"account_id", "user_1"}, {"prints", true}, {"password", false}}));
    // With no stored defaults the password is on; a stored choice is followed either way.
    EXPECT_TRUE(KWGalleryPasswordByDefault(std::nullopt));
    EXPECT_FALSE(KWGalleryPasswordByDefault(json{{"account_id", "u"}, {"password", false}}));
    EXPECT_TRUE(KWGalleryPasswordByDefault(json{{"account_id", "u"}, {"password", true}}));
}

}  // namespace
