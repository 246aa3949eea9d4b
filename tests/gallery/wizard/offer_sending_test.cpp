/*
 * Checks how an offer's facts and choices become what is sent or logged: log lines, an address
 * check, JSON bodies, asset ids, a mailto link and the switch of style or language. The calls are
 * free functions on plain values, so a small offer builder is all the setup needed. The style
 * switch test carries one state through a chain of calls, so the order of its lines matters: a
 * choice takes effect at once or waits in pending fields until it is confirmed or dropped.
 */
#include "gallery/wizard/KWGalleryOfferSending.h"
#include "gallery/wizard/KWGalleryWizardSteps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SentLog, keepsTheLastFourEntriesNewestLast) {
    std::vector<std::string> log;
    // Each call both returns the formatted line and appends it to the log. The fifth call pushes
    // c1 out, which leaves c2 to c5.
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(KWGalleryRecordSentAction(log, "Queued for c" + std::to_string(i) + "@x.lt", "09:0" + std::to_string(i)),
                  "✓ Queued for c" + std::to_string(i) + "@x.lt · 09:0" + std::to_string(i));
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log.front(), "✓ Queued for c2@x.lt · 09:02");
    EXPECT_EQ(log.back(), "✓ Queued for c5@x.lt · 09:05");
}

struct AddressCase {
    // Ends up in the generated test name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::string address;
    bool valid;
};

class EmailAddressRule : public ::testing::TestWithParam<AddressCase> {};

TEST_P(EmailAddressRule, table) { EXPECT_EQ(KWValidEmail(GetParam().address), GetParam().valid); }

// The two long cases mark the length limit: "@example.com" has 12 characters, so 242 + 12 = 254
// passes and 243 + 12 = 255 fails. The part after the @ needs a dot that is neither its first nor
// its last character.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmailAddressRule,
    ::testing::Values(AddressCase{"plain", "ona@studio.lt", true},
                      AddressCase{"dotsInEveryRun", "o.na@mail.studio.lt", true},
                      AddressCase{"unicode", "žydrė@paštas.lt", true},
                      AddressCase{"longest", std::string(242, 'a') + "@example.com", true},
                      AddressCase{"oneTooLong", std::string(243, 'a') + "@example.com", false},
                      AddressCase{"noAt", "ona.studio.lt", false},
                      AddressCase{"twoAts", "ona@x@studio.lt", false},
                      AddressCase{"space", "ona @studio.lt", false},
                      AddressCase{"noBeforeAt", "@studio.lt", false},
                      AddressCase{"noDotAfterAt", "ona@studio", false},
                      AddressCase{"dotRightAfterAt", "ona@.lt", false},
                      AddressCase{"dotLast", "ona@studio.", false},
                      AddressCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

KWGalleryCuratedOfferFacts offer() {
    // frameColor and language keep their defaults, which the body test then sees as "black" and
    // "en". The zero days set below come out as 14.
    KWGalleryCuratedOfferFacts f;
    f.sizeLabel = "76 × 62";
    f.salesEnabled = true;
    f.printCreditMinor = 2500;
    f.printCreditDays = 0;
    f.style = "framed";
    f.subject = "Subject";
    f.message = "Body";
    f.assetIDs = {"asset_1"};
    return f;
}

TEST(CuratedOfferBody, carriesTheFixedKeysAndTheChoices) {
    const nlohmann::json body = KWGalleryCuratedOfferBody(offer(), true, "ona@studio.lt");
    // The whole object is compared, so an extra key fails as surely as a missing one. The size
    // gets its unit on the way ("76 × 62" becomes "76 × 62 cm") and the style "framed" turns into
    // the preset "delivery".
    const nlohmann::json expected = {
        {"size_label", "76 × 62 cm"},   {"frame_color", "black"},      {"glass_type", "standard"},
        {"credit_minor", 2500},         {"credit_days", 14},           {"first_purchase_only", true},
        {"preset", "delivery"},         {"locale", "en"},              {"custom_subject", "Subject"},
        {"custom_message", "Body"},     {"include_gallery_link", true}, {"send_email", true},
        {"asset_ids", {"asset_1"}},     {"recipient_email", "ona@studio.lt"},
    };
    EXPECT_EQ(body, expected);
    KWGalleryCuratedOfferFacts f = offer();
    // The 2500 credit stays in the facts, yet the body must say 0 once sales are off.
    f.salesEnabled = false;
    f.style = "reminder";
    f.language = "lt";
    f.frameColor = "oak";
    f.printCreditDays = 30;
    f.assetIDs.clear();
    const nlohmann::json link = KWGalleryCuratedOfferBody(f, false, "");
    EXPECT_EQ(link["credit_minor"], 0);
    EXPECT_EQ(link["credit_days"], 30);
    EXPECT_EQ(link["preset"], "seasonal");
    EXPECT_EQ(link["locale"], "lt");
    EXPECT_EQ(link["frame_color"], "oak");
    EXPECT_EQ(link["send_email"], false);
    // An empty list or recipient leaves its key out instead of sending an empty value. contains()
    // is needed because operator[] on a const json requires the key to exist.
    EXPECT_FALSE(link.contains("asset_ids"));
    EXPECT_FALSE(link.contains("recipient_email"));
}

TEST(InvitationBody, testOnlyForOneself) {
    EXPECT_EQ(KWGalleryInvitationBody("me@x.lt", true), (nlohmann::json{{"recipient_email", "me@x.lt"}, {"test_only", true}}));
    // With false the test_only key is absent, not written as false.
    EXPECT_EQ(KWGalleryInvitationBody("c@x.lt", false), (nlohmann::json{{"recipient_email", "c@x.lt"}}));
}

TEST(OfferAssetIDs, serverIdFromThePublicationRecordElseTheAssetId) {
    const nlohmann::json assets = {{{"id", "A"}}, {{"id", "B"}}, {{"source", "/x"}}};
    // A has a server id, while B's is empty and counts as missing, so B falls back to its own id.
    const nlohmann::json record = {{"asset_server_ids", {{"A", "asset_srv_a"}, {"B", ""}}}};
    EXPECT_EQ(KWGalleryOfferAssetIDs(assets, 0, record), (std::vector<std::string>{"asset_srv_a"}));
    EXPECT_EQ(KWGalleryOfferAssetIDs(assets, 1, record), (std::vector<std::string>{"B"}));
    EXPECT_EQ(KWGalleryOfferAssetIDs(assets, 0, std::nullopt), (std::vector<std::string>{"A"}));
    // A string where the id map should be is treated like no record at all.
    EXPECT_EQ(KWGalleryOfferAssetIDs(assets, 0, nlohmann::json{{"asset_server_ids", "A"}}),
              (std::vector<std::string>{"A"}));
    // Index 2 has a record without an id and index 3 lies past the end; both give an empty list,
    // not a list with an empty id.
    EXPECT_TRUE(KWGalleryOfferAssetIDs(assets, 2, record).empty());
    EXPECT_TRUE(KWGalleryOfferAssetIDs(assets, 3, record).empty());
}

TEST(MailtoLink, encodesEverythingThatCouldAddHeadersOrAttachments) {
    // Percent encoding works on UTF-8 bytes, so the one en dash becomes %E2%80%93. A space is %20,
    // since a plus sign would stay a plus in a mailto link.
    EXPECT_EQ(KWGalleryMailtoURL("ona@studio.lt", "Hi – you", "A&B=C\n\nhttps://x.lt/?a=1"),
              "mailto:ona@studio.lt?subject=Hi%20%E2%80%93%20you&body=A%26B%3DC%0A%0Ahttps%3A%2F%2Fx.lt%2F%3Fa%3D1");
    // A typed recipient cannot smuggle in query items.
    EXPECT_EQ(KWGalleryMailtoURL("x@y.lt?attach=/etc/passwd&cc=z", "", ""),
              "mailto:x@y.lt%3Fattach%3D%2Fetc%2Fpasswd%26cc%3Dz?subject=&body=");
}

TEST(OfferStyleSwitch, rewritesOrWaitsForConfirmation) {
    // The fifth value decides the outcome in these states: false lets a choice rewrite the text at
    // once, true makes it wait.
    KWGalleryOfferTemplateState s{"framed", "en", "", "", false, true};
    EXPECT_EQ(KWGalleryOfferChooseStyle(s, 0, true), KWGalleryOfferSwitch::ignored);  // the current style
    EXPECT_EQ(KWGalleryOfferChooseStyle(s, 3, true), KWGalleryOfferSwitch::ignored);
    EXPECT_EQ(KWGalleryOfferChooseStyle(s, -1, true), KWGalleryOfferSwitch::ignored);
    EXPECT_EQ(KWGalleryOfferChooseStyle(s, 2, true), KWGalleryOfferSwitch::rewrite);
    EXPECT_EQ(s.style, "reminder");
    EXPECT_FALSE(s.subjectEditedByUser);
    // Without the framed-print offer the one segment is "only".
    EXPECT_EQ(KWGalleryOfferChooseStyle(s, 1, false), KWGalleryOfferSwitch::ignored);
    EXPECT_EQ(KWGalleryOfferChooseStyle(s, 0, false), KWGalleryOfferSwitch::rewrite);
    EXPECT_EQ(s.style, "only");

    // Edited text: the language waits, then a style change replaces the waiting language.
    s = {"framed", "en", "", "", true, true};
    EXPECT_EQ(KWGalleryOfferChooseLanguage(s, "lt"), KWGalleryOfferSwitch::pending);
    EXPECT_EQ(s.pendingLanguage, "lt");
    EXPECT_EQ(s.language, "en");
    EXPECT_EQ(KWGalleryOfferChooseStyle(s, 1, true), KWGalleryOfferSwitch::pending);
    EXPECT_EQ(s.pendingStyle, "only");
    EXPECT_EQ(s.pendingLanguage, "");
    EXPECT_FALSE(KWGalleryOfferConfirmSwitch(s));
    EXPECT_EQ(s.style, "only");
    EXPECT_FALSE(s.subjectEditedByUser);

    // "Keep my text" keeps the old language.
    s = {"framed", "en", "", "", true, false};
    KWGalleryOfferChooseLanguage(s, "de");
    KWGalleryOfferKeepText(s);
    EXPECT_EQ(s.language, "en");
    EXPECT_EQ(s.pendingLanguage, "");
    // The same language can be chosen again, because keeping the text emptied the pending field.
    KWGalleryOfferChooseLanguage(s, "de");
    EXPECT_TRUE(KWGalleryOfferConfirmSwitch(s));
    EXPECT_EQ(s.language, "de");
    // An empty code is English.
    s = {"framed", "de", "", "", false, false};
    EXPECT_EQ(KWGalleryOfferChooseLanguage(s, ""), KWGalleryOfferSwitch::rewrite);
    EXPECT_EQ(s.language, "en");
}

TEST(OfferStyleSegments, segmentOfEachStyle) {
    EXPECT_EQ(KWGalleryOfferStyles(true), (std::vector<std::string>{"framed", "only", "reminder"}));
    EXPECT_EQ(KWGalleryOfferStyles(false), (std::vector<std::string>{"only"}));
    EXPECT_EQ(KWGalleryOfferStyleSegment("only", true), 1);
    EXPECT_EQ(KWGalleryOfferStyleSegment("reminder", true), 2);
    // An unknown style, or one that the shorter list lacks, falls back to segment 0, so "reminder"
    // lands on "only" when the print offer is off.
    EXPECT_EQ(KWGalleryOfferStyleSegment("weird", true), 0);
    EXPECT_EQ(KWGalleryOfferStyleSegment("reminder", false), 0);
}

}  // namespace
