// The Review & Upload step's summary rows, its face and the live gallery's texts as tables.

#include "gallery/wizard/KWGalleryReviewSummary.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/wizard/KWGalleryFieldEditing.h"
#include "gallery/wizard/KWGalleryOfferTemplates.h"
#include "gallery/wizard/KWGalleryPricebook.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>

namespace {

// Builds a draft titled "Wedding" with count photos, numbered from 0. The index is the last digit
// of each id, so the ids keep their 36 characters for up to ten photos. Each photo weighs 1048576
// bytes, which makes the size texts easy to predict: one photo reads "1 MB".
KWGalleryPanelState stateWithPhotos(std::size_t count) {
    KWGalleryPanelState state;
    nlohmann::json assets = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i)
        assets.push_back({{"id", "00000000-0000-4000-8000-00000000000" + std::to_string(i)},
                          {"source", "/photos/IMG_" + std::to_string(i) + ".jpg"},
                          {"bytes", 1048576}});
    state.draft.setAssets(assets);
    // An empty list has no first asset to take an id from, so the cover stays unset for a count of
    // zero.
    if (count) state.draft.setCoverID(assets[0]["id"]);
    state.draft.setTitle("Wedding");
    return state;
}

// Returns the first row with this label, or null when there is none. The pointer leads into the
// caller's vector, so that vector has to outlive every use of the result.
const KWGalleryReviewRow* rowLabelled(const std::vector<KWGalleryReviewRow>& rows, const std::string& label) {
    for (const auto& row : rows)
        if (row.label == label) return &row;
    // Null is a legitimate answer: the test without sales uses it to prove that the gift row is
    // absent.
    return nullptr;
}

TEST(GalleryReviewSummary, rowsSayWhatTheGalleryHoldsAndWhichStepEditsIt) {
    KWGalleryPanelState state = stateWithPhotos(1);
    state.draft.setClientName("Ona");
    state.draft.setGalleryLanguage("lt");
    // The gift row is expected to drop the cents, so 2550 reads "25 €", and to show zero days as
    // "14 days". Neither stored value appears literally in the row.
    state.draft.setPrintCreditMinor(2550);
    state.draft.setPrintCreditDays(0);
    KWGalleryReviewFacts facts;
    facts.savedPassword = "ABCD-2345";
    facts.publicHost = "velmor.example";
    const auto rows = KWGalleryReviewRows(state, facts);
    // The table below covers five of the six rows by label. The remaining one, "Print sales", is
    // checked by position at the end, which also pins its place in the order.
    ASSERT_EQ(rows.size(), 6u);
    struct Expect {
        const char* label;
        std::string primary, secondary, secondLine;
        int step;
    };
    // Several texts are derived rather than stored: the cover is shown by the file name of its
    // source path, the language code "lt" becomes the language's own name plus the code, and the
    // title "Wedding" turns into the lower-case end of the address.
    const std::vector<Expect> expected = {
        {"Photos", "1 photo", "1 MB", "Cover: IMG_0.jpg", KWGalleryStepPhotos},
        {"Gallery", "Wedding", "Lietuvi\u0173 (LT)", "velmor.example/g/wedding", KWGalleryStepClientAccess},
        {"Client", "Ona", "", "No email \u2014 you can send or copy the message in the final step",
         KWGalleryStepClientAccess},
        {"Access", "Password protected", "ABCD-2345", "Your client enters this password before viewing",
         KWGalleryStepClientAccess},
        {"First-print gift", "25 \u20ac", "14 days", "Paid by you, from your profit on the first order",
         KWGalleryStepFirstPrintGift},
    };
    for (const Expect& e : expected) {
        const KWGalleryReviewRow* row = rowLabelled(rows, e.label);
        // Fatal on purpose: the checks below dereference the row, so a missing label has to end
        // the test here.
        ASSERT_NE(row, nullptr) << e.label;
        EXPECT_EQ(row->primary, e.primary) << e.label;
        EXPECT_EQ(row->secondary, e.secondary) << e.label;
        EXPECT_EQ(row->secondLine, e.secondLine) << e.label;
        EXPECT_EQ(row->step, e.step) << e.label;
    }
    EXPECT_EQ(rows[4].label, "Print sales");
    EXPECT_EQ(rows[4].step, KWGalleryStepPrintPrices);
}

// Changes the draft's choices one by one against the previous test, then looks at a draft with
// nothing filled in, where each row needs a fallback text.
TEST(GalleryReviewSummary, valuesChangeWithTheDraftsChoices) {
    KWGalleryPanelState state = stateWithPhotos(3);
    state.draft.setRecipient("ona@example.test");
    state.draft.setAuthorName("Studio North");
    state.draft.setPasswordProtected(false);
    state.draft.setSalesEnabled(false);
    state.filterPickedOnly = true;
    KWGalleryReviewFacts facts;
    // The total before filtering comes from the facts, while the flag that a filter is on comes
    // from the state. With 3 photos kept of 10, the row says "Filtered from 10" after the cover.
    facts.unfilteredCount = 10;
    // A host with a port has to reach the address text unshortened.
    facts.publicHost = "127.0.0.1:8000";
    const auto rows = KWGalleryReviewRows(state, facts);
    EXPECT_EQ(rowLabelled(rows, "Photos")->primary, "3 photos");
    EXPECT_EQ(rowLabelled(rows, "Photos")->secondLine, "Cover: IMG_0.jpg  \u00b7  Filtered from 10");
    EXPECT_EQ(rowLabelled(rows, "Gallery")->secondLine, "Photographer: Studio North  \u00b7  127.0.0.1:8000/g/wedding");
    EXPECT_EQ(rowLabelled(rows, "Client")->secondary, "ona@example.test");
    EXPECT_EQ(rowLabelled(rows, "Client")->secondLine, "Prefills the last step \u2014 nothing is sent automatically");
    EXPECT_EQ(rowLabelled(rows, "Access")->icon, "link");
    EXPECT_EQ(rowLabelled(rows, "Access")->primary, "Open link \u2014 no password");
    EXPECT_EQ(rowLabelled(rows, "Print sales")->primary, "Off \u2014 view and download only");
    EXPECT_EQ(rowLabelled(rows, "First-print gift"), nullptr) << "the gift step does not apply without sales";

    KWGalleryPanelState empty;
    empty.draft.setTitle("");
    // Default facts carry no saved password, host or price book, so this set of rows shows the
    // fallbacks: a dash for a missing cover or title, and a promise to generate the password.
    const auto none = KWGalleryReviewRows(empty, {});
    EXPECT_EQ(rowLabelled(none, "Photos")->secondLine, "Cover: \u2014");
    EXPECT_EQ(rowLabelled(none, "Gallery")->primary, "\u2014");
    EXPECT_EQ(rowLabelled(none, "Access")->secondary, "Generated before upload");
    // Without a price book the built-in sizes stand in: the range spans their prices.
    EXPECT_EQ(rowLabelled(none, "Print sales")->secondary, "139 \u20ac \u2013 429 \u20ac");
    EXPECT_EQ(rowLabelled(none, "Print sales")->secondLine, "6 framed formats \u00b7 client orders directly");
    empty.isInternalDevice = true;
    // The vector returned by the call is a temporary, but it lives until the end of this
    // statement, so the row pointer is still valid when the texts are compared.
    EXPECT_EQ(rowLabelled(KWGalleryReviewRows(empty, {}), "Print sales")->secondLine,
              "Sold & delivered by Velmor Gallery \u00b7 client orders directly");
}

// Cents appear only when there are some: 2900 gives "29 €" but 2990 gives "29.90 €", with the
// trailing zero kept. 5 gives "0.05 €", so small amounts are padded. The gift row follows another
// rule and drops the cents.
TEST(GalleryReviewSummary, eurosAreWholeOrTwoDecimals) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {2990, "29.90 \u20ac"}, {2900, "29 \u20ac"}, {2995, "29.95 \u20ac"}, {0, "0 \u20ac"}, {5, "0.05 \u20ac"}};
    for (const auto& [minor, text] : cases) EXPECT_EQ(KWGalleryReviewEuros(minor), text) << minor;
}

// Pins the order in which the conditions win. Running or stopped work shows the transfer face, a
// link with no work pending shows the live face, and a local draft with neither shows the review
// face.
TEST(GalleryReviewSummary, theFaceFollowsTheWorkAndTheDeliveryState) {
    struct Case {
        const char* delivery;
        bool uploading, preparing, discarding;
        std::string link;
        KWGalleryReviewFace face;
    };
    const std::string link = "https://velmor.example/g/" + std::string(43, 'a');
    // The last case is the telling one: it has a link like the two before it, yet a discard still
    // in progress keeps it on the transfer face. A revoked gallery stays on the live face, which
    // then words the closure itself.
    const std::vector<Case> cases = {
        {"local", false, false, false, "", KWGalleryReviewFace::review},
        {"paused", false, false, false, "", KWGalleryReviewFace::transfer},
        {"failed", false, false, false, "", KWGalleryReviewFace::transfer},
        {"local", true, false, false, "", KWGalleryReviewFace::transfer},
        {"local", false, true, false, "", KWGalleryReviewFace::transfer},
        {"cancelling", false, false, true, "", KWGalleryReviewFace::transfer},
        {"published", false, false, false, link, KWGalleryReviewFace::live},
        {"revoked", false, false, false, link, KWGalleryReviewFace::live},
        {"cancelling", false, false, true, link, KWGalleryReviewFace::transfer},
    };
    for (const Case& c : cases) {
        KWGalleryPanelState state;
        state.draft.setDeliveryState(c.delivery);
        state.uploading = c.uploading;
        state.preparing = c.preparing;
        state.discardWhenStopped = c.discarding;
        state.publishedURL = c.link;
        // The three flags are printed as digits after the delivery state, so a failure reading
        // "local010" points to the case that was preparing.
        EXPECT_EQ(KWGalleryReviewFaceFor(state), c.face) << c.delivery << c.uploading << c.preparing << c.discarding;
    }
}

// Walks one state through its stages, so each block builds on the changes of the block before it.
TEST(GalleryReviewSummary, liveTextsForLiveRevokedAppendedAndOpenGalleries) {
    KWGalleryPanelState state = stateWithPhotos(2);
    state.publishedURL = "https://velmor.example/g/" + std::string(43, 'a');
    KWGalleryLiveTexts live = KWGalleryLiveTextsFor(state, "ABCD-2345");
    EXPECT_FALSE(live.revoked);
    EXPECT_EQ(live.headline, "\u2713 \u201cWedding\u201d is live");
    EXPECT_EQ(live.subline, "2 photos \u00b7 nothing has been sent to your client yet");
    EXPECT_EQ(live.password, "ABCD-2345");
    EXPECT_TRUE(live.passwordCopyEnabled);
    EXPECT_EQ(live.link, state.publishedURL);

    // Protected but with no password at hand: the field explains itself instead of staying blank,
    // and copying is disabled so that the explanation can't be copied as if it were the password.
    EXPECT_EQ(KWGalleryLiveTextsFor(state, "").password, "Not saved on this computer");
    EXPECT_FALSE(KWGalleryLiveTextsFor(state, "").passwordCopyEnabled);

    state.draft.setPasswordProtected(false);
    // The same empty password now means something else, because the draft is open. Protection is
    // therefore looked at before the missing password.
    live = KWGalleryLiveTextsFor(state, "");
    EXPECT_EQ(live.password, "No password \u2014 open link");
    EXPECT_FALSE(live.passwordCopyEnabled);

    state.draft.setDeliveryState("revoked");
    live = KWGalleryLiveTextsFor(state, "");
    EXPECT_TRUE(live.revoked);
    EXPECT_EQ(live.headline, "Gallery access is closed");
    EXPECT_EQ(live.heading, "Gallery access is closed");
    EXPECT_EQ(live.subtitle, "This gallery\u2019s link has been revoked.");

    // Leaves the revoked state first, since its closing texts would otherwise hide the wording for
    // added photos. The target id alone then switches the headline from "is live" to "Added 2
    // photos".
    state.draft.setDeliveryState("published");
    state.draft.setTargetGalleryID("gallery_" + std::string(32, 'e'));
    live = KWGalleryLiveTextsFor(state, "");
    EXPECT_EQ(live.headline, "\u2713 Added 2 photos to \u201cWedding\u201d");
    EXPECT_EQ(live.subline, "Merged by capture time \u00b7 Gallery link, password & expiry date unchanged");
}


// Photos added to a published gallery are shared with that gallery's own password, kept with
// the draft that published it; the password the added draft was given is never shown in the
// Access row nor written into the client's message.
class GalleryClientAccess : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/kw-client-access-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Looks the name up in the map at call time, so a case can change the secrets after SetUp
        // and the code under test sees the change. An unknown name gives no value, not an empty
        // one.
        services_.readSecret = [this](const std::string& name) -> std::optional<std::string> {
            auto it = secrets_.find(name);
            return it == secrets_.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        services_.storageRoot = [this] { return std::optional<std::string>(root_); };
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // A kept draft under the root, with its saved password when one is given.
    void keep(const std::string& id, const std::string& serverID, const std::string& target, const std::string& state,
              bool protectedGallery, const std::string& password) {
        // Writes a draft to its own folder under the root, so that it can be found from disk as a
        // draft kept by an earlier run would be.
        KWGalleryDraft draft;
        draft.setIdentifier(id);
        draft.setDirectory(root_ + "/" + id);
        std::filesystem::create_directories(draft.directory() + "/masters");
        std::filesystem::create_directories(draft.directory() + "/previews");
        draft.setServerID(serverID);
        draft.setTargetGalleryID(target);
        draft.setDeliveryState(state);
        if (state == "published")
            draft.setPublishedURL(KWGalleryServiceOrigin().value_or(std::string()) + "/g/" + std::string(43, 'a'));
        draft.setPasswordProtected(protectedGallery);
        const KWStatus saved = draft.save();
        // A fatal assertion in a helper returns from the helper only: the password below is then
        // not stored, but the calling test goes on.
        ASSERT_TRUE(saved) << saved.error().message;
        // The password is stored even for an open gallery, which lets a case prove that the
        // protection flag decides and not the presence of a secret.
        if (!password.empty()) secrets_["gallery-password:" + id] = password;
    }

    std::string root_;
    std::map<std::string, std::string> secrets_;
    // Its callbacks capture the fixture and read root_ and secrets_ through it, so it must not be
    // used after the fixture is gone.
    KWGalleryFieldServices services_;
};

// Sets up different kept drafts around the same added draft, then follows the chosen access from
// the lookup into the Access row and on into the client's message.
TEST_F(GalleryClientAccess, anAddedDraftUsesThePublishingDraftsPasswordOrNoneInItsRowAndMessage) {
    const std::string owner = "11111111-1111-4111-8111-111111111111";
    const std::string added = "22222222-2222-4222-8222-222222222222";
    const std::string earlier = "33333333-3333-4333-8333-333333333333";
    const std::string gallery = "gallery_" + std::string(32, '1');
    const std::string other = "gallery_" + std::string(32, '2');
    struct Case {
        const char* name;
        // Runs inside the loop, after the folder and the secrets were emptied. It captures the ids
        // above by reference, so it can't outlive this test body.
        std::function<void()> arrange;
        std::string target;            // the added draft's gallery; "" for a draft of its own
        bool protectedAccess;
        // The first is the password the lookup must return, the second the text in the row. They
        // differ when the password is unknown: empty in one, "Not saved on this computer" in the
        // other.
        std::string password, accessValue;
    };
    // A kept draft supplies the password only if its server id equals the target, it is published
    // and it has no target of its own. The last three cases break one condition each: an earlier
    // addition has a target, another gallery has a different id, and an uploading draft is not
    // published.
    const std::vector<Case> cases = {
        {"own gallery", [] {}, "", true, "F4AA-Y9GB", "F4AA-Y9GB"},
        {"published here", [&] { keep(owner, gallery, "", "published", true, "DTA6-EPYF"); }, gallery, true,
         "DTA6-EPYF", "DTA6-EPYF"},
        {"published here as an open link", [&] { keep(owner, gallery, "", "published", false, "DTA6-EPYF"); },
         gallery, false, "", ""},
        {"published elsewhere", [] {}, gallery, true, "", "Not saved on this computer"},
        {"only an earlier addition is kept",
         [&] { keep(earlier, gallery, gallery, "published", true, "K7MN-2PQR"); }, gallery, true, "",
         "Not saved on this computer"},
        {"another gallery's draft", [&] { keep(owner, other, "", "published", true, "DTA6-EPYF"); },
         gallery, true, "", "Not saved on this computer"},
        {"its draft never went live", [&] { keep(owner, gallery, "", "uploading", true, "DTA6-EPYF"); },
         gallery, true, "", "Not saved on this computer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this clean start, a draft kept by an earlier case would still match the gallery
        // id and supply its password to the next one.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        secrets_.clear();
        c.arrange();
        KWGalleryPanelState state = stateWithPhotos(2);
        state.draft.setIdentifier(added);
        state.draft.setPasswordProtected(true);  // new drafts start protected
        state.draft.setTargetGalleryID(c.target);
        // The added draft's own password is present in every case, so picking it by mistake would
        // show up as a wrong value and not as a missing one.
        secrets_["gallery-password:" + added] = "F4AA-Y9GB";

        const KWGalleryClientAccess access = KWGalleryClientAccessFor(state, services_);
        EXPECT_EQ(access.passwordProtected, c.protectedAccess);
        EXPECT_EQ(access.password, c.password);

        KWGalleryReviewFacts facts;
        facts.savedPassword = access.password;
        // In the open-link case the draft itself is still flagged as protected, yet the row must
        // say "Open link". The row therefore has to follow this fact before the draft's own flag.
        facts.galleryProtected = access.passwordProtected;
        const auto rows = KWGalleryReviewRows(state, facts);
        const KWGalleryReviewRow* row = rowLabelled(rows, "Access");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->primary, c.protectedAccess ? "Password protected" : "Open link \u2014 no password");
        EXPECT_EQ(row->secondary, c.accessValue);

        KWGalleryOfferCopyExtras extras;
        extras.passwordProtected = access.passwordProtected;
        extras.includePassword = true;
        extras.password = access.password;
        const std::string message = KWGalleryOfferCopyText(KWGalleryOfferFacts(), "Hello Ana", extras);
        // Asking for the password is not enough to get the line: when it is unknown or the gallery
        // is open, the message stays exactly as written, with no empty label at its end.
        EXPECT_EQ(message, c.password.empty() ? std::string("Hello Ana") : "Hello Ana\n\nGallery password: " + c.password);
        // The first case is left out because there the draft's own password is the right one to
        // send.
        if (!c.target.empty()) EXPECT_EQ(message.find("F4AA-Y9GB"), std::string::npos) << "the added draft's own";
    }
}

}  // namespace
