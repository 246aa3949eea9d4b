/*
 * Runs the wizard's field edits on a plain panel state, without widgets. An edit is given the
 * state and the typed text, checks that its step is shown, and then updates the draft and the
 * flags beside it; what it needs from outside comes through a set of services, which the tests
 * replace by a map in memory. Passwords take a longer path: typing only leaves a pending write in
 * the state, and a separate flush stores or removes the secret. The money parsers come first as
 * tables, followed by the edits, the author name, the password, the language and the texts derived
 * from the fields.
 */
#include "gallery/wizard/KWGalleryFieldEditing.h"

#include "gallery/service/KWGalleryOrigin.h"
#include "platform/foundation/defaults.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>

namespace {

// Services over a secret map in memory and settings of the test's own.
struct FakeServices {
    // The stored passwords by secret name, open to the tests so that they can plant a secret as
    // well as look for one.
    std::map<std::string, std::string> secrets;
    // Counts removals as well as writes, so a value of 0 proves that the store was not touched at
    // all.
    int saves = 0;
    // The callback reads this on each call, so a test can change it after the services are built.
    bool partnerSession = false;
    KWGalleryFieldServices services;

    // The callbacks hold a pointer to this object, so it must stay where it was built: a copy
    // would still read and write the secrets of the first one.
    FakeServices() {
        // No bytes means removing the secret. Removing one that does not exist succeeds too, since
        // erase accepts an unknown key.
        services.saveSecret = [this](const std::string& name, const std::optional<std::string>& bytes) -> KWStatus {
            ++saves;
            if (bytes) secrets[name] = *bytes;
            else secrets.erase(name);
            return {};
        };
        services.readSecret = [this](const std::string& name) -> std::optional<std::string> {
            auto it = secrets.find(name);
            if (it == secrets.end()) return std::nullopt;
            return it->second;
        };
        services.hasPartnerSession = [this] { return partnerSession; };
        services.storageRoot = [] { return std::nullopt; };
        // Each fake has settings of its own in memory, so no test sees a device name left by
        // another or by the user.
        services.defaults = std::make_shared<kw::MemoryDefaults>();
    }
};

// Most of the edits below are refused unless their step is the one shown, so a state has to be put
// on the right step before it can be edited.
KWGalleryPanelState atStep(int step) {
    KWGalleryPanelState state;
    state.step = step;
    return state;
}

// ---- Parsing of the money fields ------------------------------------------------------

struct MarkupCase {
    const char* name;
    const char* text;
    // Empty when the text has to be refused; otherwise both the exact hundredths of a percent and
    // the rounded whole percent.
    std::optional<KWGalleryMarkupValue> expected;
};

class GalleryMarkupText : public testing::TestWithParam<MarkupCase> {};

TEST_P(GalleryMarkupText, isAcceptedOnlyInItsForm) {
    const MarkupCase& c = GetParam();
    const auto value = KWGalleryParseMarkup(c.text);
    // This has to stop the test on a mismatch, because the lines below read the expected value
    // without asking again whether it exists.
    ASSERT_EQ(value.has_value(), c.expected.has_value()) << c.text;
    if (value) {
        EXPECT_EQ(value->basisPoints, c.expected->basisPoints);
        EXPECT_EQ(value->percent, c.expected->percent);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GalleryMarkupText,
    testing::Values(MarkupCase{"whole", "150", KWGalleryMarkupValue{15000, 150}},
                    MarkupCase{"commaAndPercent", "12,5%", KWGalleryMarkupValue{1250, 13}},
                    MarkupCase{"limit", "1000", KWGalleryMarkupValue{100000, 1000}},
                    MarkupCase{"zero", " 0 ", KWGalleryMarkupValue{0, 0}},
                    MarkupCase{"exactHundredths", "0.29", KWGalleryMarkupValue{29, 0}},
                    MarkupCase{"spaceBeforePercent", "99.5 %", KWGalleryMarkupValue{9950, 100}},
                    MarkupCase{"belowHalf", "12.49", KWGalleryMarkupValue{1249, 12}},
                    MarkupCase{"pastLimit", "1000.01", std::nullopt},
                    MarkupCase{"fiveDigits", "12345", std::nullopt},
                    MarkupCase{"threeDecimals", "1.234", std::nullopt},
                    MarkupCase{"trailingStop", "12.", std::nullopt},
                    MarkupCase{"negative", "-5", std::nullopt},
                    MarkupCase{"letters", "abc", std::nullopt},
                    MarkupCase{"empty", "", std::nullopt},
                    MarkupCase{"innerSpace", "1 0", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Serves both the retail price and the custom gift, since each turns a text into cents or refuses
// it.
struct MinorCase {
    const char* name;
    const char* text;
    std::optional<std::int64_t> expected;
};

class GalleryRetailText : public testing::TestWithParam<MinorCase> {};

// An empty result means refused and differs from 0, which is a price the photographer may type.
TEST_P(GalleryRetailText, givesCentsWithinTheRange) {
    EXPECT_EQ(KWGalleryParseRetailMinor(GetParam().text), GetParam().expected) << GetParam().text;
}

// More than two decimals are allowed here and rounded to the cent: 0.125 gives 13 and 0.1249 gives
// 12. The limit is applied before that rounding, so 100000.001 is refused although it would round
// to the permitted 10,000,000 cents. The euro sign may stand on either side but is not a number by
// itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, GalleryRetailText,
    testing::Values(MinorCase{"commaAndEuro", "49,90\u20AC", 4990}, MinorCase{"euroFirst", "\u20AC 12", 1200},
                    MinorCase{"zeroIsKept", "0", 0}, MinorCase{"limit", "100000", 10'000'000},
                    MinorCase{"limitWithCents", "100000,00", 10'000'000},
                    MinorCase{"halfCentRoundsUp", "0.125", 13}, MinorCase{"belowHalfCent", "0.1249", 12},
                    MinorCase{"exactHundredths", "0.29", 29}, MinorCase{"leadingZeros", "007", 700},
                    MinorCase{"negative", "-1", std::nullopt}, MinorCase{"pastLimit", "100001", std::nullopt},
                    MinorCase{"justPastLimit", "100000.001", std::nullopt}, MinorCase{"empty", "", std::nullopt},
                    MinorCase{"onlyEuro", " \u20AC ", std::nullopt}, MinorCase{"trailingLetters", "12abc", std::nullopt},
                    MinorCase{"exponent", "1e3", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class GalleryCustomGiftText : public testing::TestWithParam<MinorCase> {};

// Only the leading whole number is read, unlike the retail price: "12.5" gives 12 euros, not
// 12.50.
TEST_P(GalleryCustomGiftText, takesOneToFiveHundredEuros) {
    EXPECT_EQ(KWGalleryParseCustomGiftMinor(GetParam().text), GetParam().expected) << GetParam().text;
}

// The range is 1 to 500 euros inclusive. The last text has more digits than a 64-bit integer can
// hold and must be refused, not wrapped round to a number that might fall inside the range.
INSTANTIATE_TEST_SUITE_P(
    Cases, GalleryCustomGiftText,
    testing::Values(MinorCase{"least", "1", 100}, MinorCase{"most", "500", 50'000},
                    MinorCase{"leadingIntegerOfDecimal", "12.5", 1200}, MinorCase{"leadingSpace", " 30", 3000},
                    MinorCase{"zero", "0", std::nullopt}, MinorCase{"pastLimit", "501", std::nullopt},
                    MinorCase{"negative", "-5", std::nullopt}, MinorCase{"letters", "abc", std::nullopt},
                    MinorCase{"empty", "", std::nullopt},
                    MinorCase{"huge", "99999999999999999999999", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Edits of the price and gift fields -----------------------------------------------

TEST(GalleryFieldEdits, markupRepricesEverySizeAndDebouncesPriceFetches) {
    KWGalleryPanelState state = atStep(KWGalleryStepPrintPrices);
    // One price is stored under a product id and one under a size key. A new markup has to clear
    // both kinds, otherwise the old typed price would keep overriding it.
    state.draft.productPrices() = {{"prod_a", 4990}, {"760x560", 9900}};
    state.activeBulkPercent.reset();

    // The true argument means that a price book is at hand, so the rows can be rebuilt on the spot
    // and the request number stays 0.
    KWGalleryMarkupEdit edit = KWGalleryEditMarkup(state, "150", true);
    EXPECT_EQ(edit.outcome, KWGalleryMarkupOutcome::rebuildRows);
    EXPECT_EQ(state.draft.galleryMarkup(), 15000);
    EXPECT_EQ(state.activeBulkPercent, 150);
    EXPECT_TRUE(state.draft.productPrices().empty());
    EXPECT_EQ(state.galleryPricingRequest, 0u);

    // Without a price book each accepted edit counts a new request; only the last one's
    // delayed fetch may still match.
    const KWGalleryMarkupEdit first = KWGalleryEditMarkup(state, "12,5%", false);
    // The second edit comes before the first one's fetch has run. Its higher number makes the
    // first fetch outdated, so prices for 12.5 percent cannot replace those for 13.
    const KWGalleryMarkupEdit second = KWGalleryEditMarkup(state, "13", false);
    EXPECT_EQ(first.outcome, KWGalleryMarkupOutcome::fetchPrices);
    EXPECT_EQ(second.pricingRequest, first.pricingRequest + 1);
    EXPECT_EQ(state.galleryPricingRequest, second.pricingRequest);
    EXPECT_TRUE(state.loadingGalleryPrices);

    // A text that is not accepted, or an edit while another step is shown, changes nothing.
    EXPECT_EQ(KWGalleryEditMarkup(state, "1000.01", false).outcome, KWGalleryMarkupOutcome::ignored);
    state.step = KWGalleryStepClientAccess;
    EXPECT_EQ(KWGalleryEditMarkup(state, "200", true).outcome, KWGalleryMarkupOutcome::ignored);
    // This is still the 13 percent of the last accepted edit: neither the refused text nor the
    // edit on another step left a trace in the draft or in the request number.
    EXPECT_EQ(state.draft.galleryMarkup(), 1300);
    EXPECT_EQ(state.galleryPricingRequest, second.pricingRequest);
}

TEST(GalleryFieldEdits, retailPriceSetsEveryProductOfItsRowAndEndsTheBulkMarkup) {
    KWGalleryPanelState state = atStep(KWGalleryStepPrintPrices);
    state.draft.setGalleryMarkup(10000);
    // The row stands for two products, so the typed price is stored under both ids. The size key
    // is not used as long as there are ids, which the comparison with the whole map proves.
    ASSERT_TRUE(KWGalleryEditRetailPrice(state, {"prod_black", "prod_oak"}, "760x560", "49,90\u20AC"));
    EXPECT_EQ(state.draft.productPrices(), (std::map<std::string, std::int64_t>{{"prod_black", 4990}, {"prod_oak", 4990}}));
    EXPECT_FALSE(state.activeBulkPercent.has_value());
    EXPECT_EQ(state.draft.galleryMarkup(), 10000) << "the markup stays; the typed prices take precedence";

    // A row without product ids keeps its price under its size key; a typed 0 is kept as typed.
    ASSERT_TRUE(KWGalleryEditRetailPrice(state, {}, "300x200", "0"));
    EXPECT_EQ(state.draft.productPrices().at("300x200"), 0);

    // The bulk markup was ended by the edits above, so it is switched on again to show that
    // refused prices leave it alone.
    state.activeBulkPercent = 100;
    EXPECT_FALSE(KWGalleryEditRetailPrice(state, {"prod_black"}, "760x560", "-1"));
    EXPECT_FALSE(KWGalleryEditRetailPrice(state, {"prod_black"}, "760x560", "100001"));
    EXPECT_EQ(state.draft.productPrices().at("prod_black"), 4990);
    EXPECT_EQ(state.activeBulkPercent, 100) << "a refused price leaves the bulk markup on";
}

TEST(GalleryFieldEdits, customGiftBecomesTheCreditOnlyOnItsStep) {
    KWGalleryPanelState state = atStep(KWGalleryStepFirstPrintGift);
    // The refused amounts lie just outside either end of the range, and the default credit must
    // remain after both.
    EXPECT_FALSE(KWGalleryEditCustomGift(state, "0"));
    EXPECT_FALSE(KWGalleryEditCustomGift(state, "501"));
    EXPECT_FALSE(state.giftCustomSelected);
    EXPECT_EQ(state.draft.printCreditMinor(), KWGalleryDefaultCreditMinor);
    ASSERT_TRUE(KWGalleryEditCustomGift(state, "500"));
    EXPECT_TRUE(state.giftCustomSelected);
    EXPECT_EQ(state.draft.printCreditMinor(), 50'000);
    // The amount is remembered apart from the draft's credit.
    EXPECT_EQ(state.lastNonZeroCreditMinor, 50'000);

    // "20" would be a valid gift, so the refusal here comes from the step alone, and the credit
    // stays at 500 euros.
    state.step = KWGalleryStepPrintPrices;
    EXPECT_FALSE(KWGalleryEditCustomGift(state, "20"));
    EXPECT_EQ(state.draft.printCreditMinor(), 50'000);
    EXPECT_FALSE(KWGalleryEditOfferSubject(state));
    EXPECT_FALSE(state.offerSubjectEditedByUser);
    state.step = KWGalleryStepMessageSend;
    // The mark that the user wrote the subject is set only while the message step is shown, so a
    // field event from another step cannot set it.
    EXPECT_TRUE(KWGalleryEditOfferSubject(state));
    EXPECT_TRUE(state.offerSubjectEditedByUser);
}

// ---- Client & Access ------------------------------------------------------------------

TEST(GalleryFieldEdits, galleryNameFollowsTheClientNameUntilItHasOneOfItsOwn) {
    FakeServices fake;
    KWGalleryPanelState state = atStep(KWGalleryStepClientAccess);
    // Also checks that each edit is accepted, so a later comparison cannot pass merely because an
    // edit was ignored.
    auto type = [&](KWGalleryClientField field, const char* text) {
        EXPECT_TRUE(KWGalleryEditClientField(state, field, text, fake.services));
    };
    // The gallery name has to follow after each letter. If the first copied name counted as one of
    // its own, it would stay at "A".
    for (const char* text : {"A", "An", "Ann", "Anna "}) {
        type(KWGalleryClientField::clientName, text);
        EXPECT_EQ(state.titleField, KWGalleryTrimmed(text)) << "letter by letter";
    }
    EXPECT_FALSE(state.galleryNameTouched);

    // A name that differs from the client name marks the gallery name as touched, and from then on
    // the client name no longer overwrites it.
    type(KWGalleryClientField::galleryName, "Anna & Tom");
    EXPECT_TRUE(state.galleryNameTouched);
    type(KWGalleryClientField::clientName, "Anna K");
    EXPECT_EQ(state.titleField, "Anna & Tom") << "a name of its own stays";

    type(KWGalleryClientField::galleryName, "");
    EXPECT_FALSE(state.galleryNameTouched) << "clearing hands it back";
    type(KWGalleryClientField::clientName, "Anna Karenina");
    EXPECT_EQ(state.titleField, "Anna Karenina");

    // The comparison ignores the outer spaces, so this counts as the client name and not as a name
    // of its own.
    type(KWGalleryClientField::galleryName, " Anna Karenina ");
    EXPECT_FALSE(state.galleryNameTouched) << "typing the client name into it hands it back too";

    // An edit of a field of another step than the shown one does nothing.
    state.step = KWGalleryStepPhotos;
    EXPECT_FALSE(KWGalleryEditClientField(state, KWGalleryClientField::clientName, "Bob", fake.services));
    EXPECT_EQ(state.nameField, "Anna Karenina");
}

const std::string kMusical = "\U0001D11E";  // two UTF-16 units, four UTF-8 bytes

TEST(GalleryEmail, helpWarnsUnlessOneAtSignHasAFullStopAfterIt) {
    // 248 letters and the six characters of "@b.com" make 254, the longest length accepted. The
    // table adds one letter to this text to reach 255.
    const std::string local254 = std::string(248, 'a') + "@b.com";  // 254 units
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"a@b.c", true},       {"first.last@sub.domain.lt", true}, {"a@b..c", true},
        {"a@b.c.", true},      {local254, true},                   {" a@b.c\n", true},  // trimmed first
        {"", true},            {local254 + "m", false},            {"a@b", false},
        {"a@.c", false},       {"@b.c", false},                    {"a@@b.c", false},
        {"a@b@c.d", false},    {"a b@c.d", false},                 {"a@b.\u2003c", false},
        {"\u00fc@b." + std::string(250, 'c'), true},  // 254 units in 255 bytes
    };
    KWGalleryPanelState state;
    for (const auto& c : cases) {
        state.emailField = c.text;
        // An empty field raises no warning, as the email is not required. What counts is one at
        // sign with text before it, then a full stop with at least one character between the two,
        // and no blank inside, the Unicode space U+2003 included. The length is counted in UTF-16
        // units, so the last address passes with 255 bytes.
        EXPECT_EQ(KWGalleryClientAccessLookOf(state, false).emailInvalid, !c.valid) << c.text;
    }
}

TEST(GallerySlug, keepsLettersAndDigitsJoinedBySingleHyphens) {
    // Accented Latin letters fold to their base letter, whether the accent is part of the
    // character or follows as a combining mark. Other characters separate words, but no hyphen is
    // left at either end. A title without a usable letter or digit gives "gallery", so a link
    // never lacks its last part.
    const struct {
        const char* title;
        const char* slug;
    } cases[] = {
        {"Anna & Tom's Wedding!", "anna-tom-s-wedding"},
        {"\u017Demait\u0117 \u0104\u017Euolas", "zemaite-azuolas"},  // Žemaitė Ąžuolas
        {"\u0141ukasz \u00D8ster", "lukasz-oster"},                 // Łukasz Øster
        {"Stra\u00DFe 12", "strasse-12"},                           // ß folds to ss
        {"  --Caf\u00E9--  ", "cafe"},
        {"e\u0301te\u0301", "ete"},  // combining accents
        {"\u0394\u03B5\u03BB\u03C6\u03BF\u03AF 2024", "2024"},  // letters outside Latin separate
        {"\u6771\u4EAC", "gallery"},
        {"!!!", "gallery"},
        {"", "gallery"},
        {"\u00C0\u00C9\u00CE\u00D5\u00DC", "aeiou"},
    };
    for (const auto& c : cases) EXPECT_EQ(KWSlugFromTitle(c.title), c.slug) << c.title;
    EXPECT_EQ(KWGalleryLinkPreview("  Anna K.  "), std::string("Link: ") + KWGalleryApexHost + "/g/anna-k");
    // A blank name shows a hint instead of a link that ends in the fallback "gallery".
    EXPECT_EQ(KWGalleryLinkPreview(" \t"), "Filled from the client name. Change it if you like.");
}

TEST(GalleryAuthor, accountSuppliesTheAuthorOnceKnownExceptForTheDeviceAccount) {
    FakeServices fake;
    KWGalleryPanelState state;
    const struct {
        bool known, device, session, expected;
    } cases[] = {
        {true, false, false, true}, {true, true, true, false}, {false, false, true, true}, {false, true, false, false},
    };
    // A known profile or a partner session is enough on its own, but the device account says no
    // even when both are present.
    for (const auto& c : cases) {
        state.accountProfileKnown = c.known;
        state.isInternalDevice = c.device;
        fake.partnerSession = c.session;
        EXPECT_EQ(KWGalleryUsesSignedInAccountAuthor(state, fake.services), c.expected)
            << c.known << c.device << c.session;
    }
}

TEST(GalleryAuthor, overrideIsTrimmedCutAndEmptyForTheAccountsOwnName) {
    FakeServices fake;
    KWGalleryPanelState state;
    state.studioName = "Studio Lumen";
    state.accountProfileKnown = true;
    // The limit is 120 UTF-16 units, and a longer name is cut without an error.
    EXPECT_EQ(KWGalleryStoredAuthorOverride(state, std::string(130, 'x'), fake.services), std::string(120, 'x'));
    EXPECT_EQ(KWGalleryStoredAuthorOverride(state, "  Ona  \n", fake.services), "Ona");
    // An empty override means that the account's name applies. Storing the same name as text would
    // freeze it for this draft when the account is renamed later.
    EXPECT_EQ(KWGalleryStoredAuthorOverride(state, " Studio Lumen ", fake.services), "")
        << "the account's name keeps applying";
    // A character made of two units is never cut in half at the limit.
    EXPECT_EQ(KWGalleryStoredAuthorOverride(state, std::string(119, 'x') + kMusical, fake.services),
              std::string(119, 'x'));
    EXPECT_EQ(KWGalleryStoredAuthorOverride(state, std::string(118, 'x') + kMusical + "y", fake.services),
              std::string(118, 'x') + kMusical);
    state.isInternalDevice = true;
    EXPECT_EQ(KWGalleryStoredAuthorOverride(state, "Studio Lumen", fake.services), "Studio Lumen")
        << "without the account supplying it, the typed name is the author";
}

TEST(GalleryAuthor, editingTheFieldStoresTheOverrideAtOnce) {
    FakeServices fake;
    KWGalleryPanelState state = atStep(KWGalleryStepClientAccess);
    // The flag says that the name was filled in from the device. Typing has to clear it, or a
    // later sync with the account would discard what the user wrote.
    state.authorNameFromDeviceDefault = true;
    ASSERT_TRUE(KWGalleryEditClientField(state, KWGalleryClientField::authorName, std::string(130, 'n'), fake.services));
    EXPECT_TRUE(state.authorNameTouched);
    EXPECT_FALSE(state.authorNameFromDeviceDefault);
    EXPECT_EQ(state.draft.authorName(), std::string(120, 'n'));
    // Only the stored override is cut to 120. Shortening the field as well would change the text
    // under the user's cursor.
    EXPECT_EQ(state.authorNameField, std::string(130, 'n')) << "the field keeps what was typed";
}

TEST(GalleryAuthor, syncWithTheAccountDropsTheDeviceNameAndShowsTheStudio) {
    FakeServices fake;
    // The sync compares an untouched author name with this setting to recognise one that came from
    // the device.
    fake.services.defaults->setString(KWGalleryDeviceAuthorNameKey, "Kamera Jonas");
    // Each part below starts from a fresh state with a known account, so no flag carries over from
    // one to the next.
    auto signedIn = [] {
        KWGalleryPanelState state;
        state.accountProfileKnown = true;
        state.studioName = "Studio Lumen";
        return state;
    };

    KWGalleryPanelState fromDevice = signedIn();
    fromDevice.draft.setAuthorName("Someone");
    // The flag alone is enough: the name "Someone" differs from the stored device name and is
    // dropped all the same.
    fromDevice.authorNameFromDeviceDefault = true;
    KWGallerySyncAuthorFieldWithAccount(fromDevice, fake.services);
    EXPECT_EQ(fromDevice.draft.authorName(), "");
    EXPECT_FALSE(fromDevice.authorNameFromDeviceDefault);
    EXPECT_EQ(fromDevice.authorNameField, "Studio Lumen");

    // Here the flag is not set, as for a name saved earlier. It is recognised because it equals
    // the device's name and was not touched.
    KWGalleryPanelState leftByDevice = signedIn();
    leftByDevice.draft.setAuthorName("Kamera Jonas");
    KWGallerySyncAuthorFieldWithAccount(leftByDevice, fake.services);
    EXPECT_EQ(leftByDevice.draft.authorName(), "") << "an untouched device name gives way";
    EXPECT_EQ(leftByDevice.authorNameField, "Studio Lumen");

    KWGalleryPanelState typed = signedIn();
    typed.draft.setAuthorName("Kamera Jonas");
    // The same name as before, but typed by the user, so the equality with the device's name must
    // not count. The field then shows the stored name without its trailing space.
    typed.authorNameTouched = true;
    typed.authorNameField = "Kamera Jonas ";
    KWGallerySyncAuthorFieldWithAccount(typed, fake.services);
    EXPECT_EQ(typed.draft.authorName(), "Kamera Jonas") << "a name the user typed stays";
    EXPECT_EQ(typed.authorNameField, "Kamera Jonas");

    KWGalleryPanelState device = signedIn();
    // For the device account the account supplies no author, so the sync must not run at all;
    // otherwise the draft would end up without a name.
    device.isInternalDevice = true;
    device.draft.setAuthorName("Kamera Jonas");
    device.authorNameFromDeviceDefault = true;
    KWGallerySyncAuthorFieldWithAccount(device, fake.services);
    EXPECT_EQ(device.draft.authorName(), "Kamera Jonas") << "nothing without an account author";
}

TEST(GalleryAuthor, effectiveStudioNameFallsBackToTheAccountThenTheService) {
    KWGalleryPanelState state;
    EXPECT_EQ(KWGalleryEffectiveStudioName(state), "Velmor Gallery");
    state.studioName = "Studio Lumen";
    EXPECT_EQ(KWGalleryEffectiveStudioName(state), "Studio Lumen");
    // A name of spaces counts as none, so the studio name still applies. The order is the draft's
    // author, then the account's studio, then the service name.
    state.draft.setAuthorName("   ");
    EXPECT_EQ(KWGalleryEffectiveStudioName(state), "Studio Lumen");
    state.draft.setAuthorName(" Ona ");
    EXPECT_EQ(KWGalleryEffectiveStudioName(state), "Ona");
}

// ---- The password ---------------------------------------------------------------------

TEST(GalleryPassword, keystrokesAreCoalescedIntoOneSecretWrite) {
    FakeServices fake;
    KWGalleryPanelState state = atStep(KWGalleryStepClientAccess);
    // The secret's name is derived from the draft's identifier, so each draft has a password entry
    // of its own.
    const std::string name = KWGalleryPasswordSecretName(state.draft.identifier());
    for (const char* text : {"s", "se", "sec", " secret "})
        ASSERT_TRUE(KWGalleryEditClientField(state, KWGalleryClientField::password, text, fake.services));
    // The draft's protection changes with the first letter while the secret waits, so the flush
    // has to run before anything reads the stored password.
    EXPECT_TRUE(state.draft.passwordProtected());
    EXPECT_EQ(fake.saves, 0) << "nothing is written while typing";
    ASSERT_TRUE(KWGalleryFlushPasswordSecret(state, fake.services).ok());
    EXPECT_EQ(fake.saves, 1);
    EXPECT_EQ(fake.secrets.at(name), "secret") << "the trimmed text";
    // The pending write is cleared after it was stored. Without that the second flush would write
    // the same secret again.
    EXPECT_FALSE(state.pendingPasswordSecret);
    ASSERT_TRUE(KWGalleryFlushPasswordSecret(state, fake.services).ok());
    EXPECT_EQ(fake.saves, 1) << "a flush without keystrokes writes nothing";

    // Only spaces is no password: the draft opens and the secret goes.
    ASSERT_TRUE(KWGalleryEditClientField(state, KWGalleryClientField::password, "   ", fake.services));
    EXPECT_FALSE(state.draft.passwordProtected());
    ASSERT_TRUE(KWGalleryFlushPasswordSecret(state, fake.services).ok());
    EXPECT_FALSE(fake.secrets.count(name));
}

TEST(GalleryPassword, aWriteForADraftNoLongerOpenOrBeingDiscardedIsDropped) {
    FakeServices fake;
    KWGalleryPanelState state = atStep(KWGalleryStepClientAccess);
    ASSERT_TRUE(KWGalleryEditClientField(state, KWGalleryClientField::password, "old", fake.services));
    // The draft is replaced while a write for the old one is still pending. The flush reports
    // success but stores nothing, so the old password cannot end up with either draft.
    state.draft = KWGalleryDraft();
    ASSERT_TRUE(KWGalleryFlushPasswordSecret(state, fake.services).ok());
    EXPECT_TRUE(fake.secrets.empty());

    ASSERT_TRUE(KWGalleryEditClientField(state, KWGalleryClientField::password, "new", fake.services));
    // This time the draft is still the open one. Only the flag for the coming discard stops the
    // write, which would otherwise outlive the draft's files.
    state.discardWhenStopped = true;
    ASSERT_TRUE(KWGalleryFlushPasswordSecret(state, fake.services).ok());
    EXPECT_TRUE(fake.secrets.empty()) << "a discarded draft leaves no secret behind";
    EXPECT_EQ(fake.saves, 0);
}

TEST(GalleryPassword, generateClearAndCopy) {
    FakeServices fake;
    KWGalleryPanelState state = atStep(KWGalleryStepClientAccess);
    // A new draft starts protected, so the protection is switched off first; only then does the
    // later expectation show that generating turns it on.
    state.draft.setPasswordProtected(false);
    const std::string name = KWGalleryPasswordSecretName(state.draft.identifier());
    EXPECT_FALSE(KWGalleryPasswordToCopy(state)) << "Copy with an empty field does nothing";

    // Leaves a write of "typed" pending. If generating did not cancel it, the next flush would
    // replace the generated password with the typed one.
    ASSERT_TRUE(KWGalleryEditClientField(state, KWGalleryClientField::password, "typed", fake.services));
    auto generated = KWGalleryGeneratePasswordInForm(state, fake.services);
    ASSERT_TRUE(generated.ok());
    EXPECT_EQ(state.passwordField, generated.value());
    EXPECT_TRUE(state.draft.passwordProtected());
    EXPECT_EQ(fake.secrets.at(name), generated.value()) << "saved at once";
    EXPECT_FALSE(state.pendingPasswordSecret) << "the typed text's write is superseded";
    EXPECT_EQ(KWGalleryPasswordToCopy(state), generated.value());

    // Clearing removes the secret at once, like generating stores it at once; neither waits for a
    // flush.
    KWGalleryClearPasswordInForm(state, fake.services);
    EXPECT_EQ(state.passwordField, "");
    EXPECT_FALSE(state.draft.passwordProtected());
    EXPECT_FALSE(fake.secrets.count(name));

    // A failing random source leaves everything as it was: there is no weaker fallback.
    fake.services.generatePassword = [] { return KWResult<std::string>(KWGalleryOnlineError(KWGalleryText::galleryPassword)); };
    // The field is given a text that differs from both earlier passwords, so the check after the
    // failure shows that it was neither emptied nor filled.
    state.passwordField = "keep";
    auto failed = KWGalleryGeneratePasswordInForm(state, fake.services);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "Could not generate a gallery password.");
    EXPECT_EQ(state.passwordField, "keep");
    EXPECT_FALSE(fake.secrets.count(name));
}

TEST(GalleryPassword, savedPasswordIsReadOnlyForAProtectedDraftAsUTF8) {
    FakeServices fake;
    KWGalleryDraft draft;
    const std::string name = KWGalleryPasswordSecretName(draft.identifier());
    EXPECT_EQ(KWGallerySavedPasswordForDraft(draft, fake.services), "") << "no secret";
    fake.secrets[name] = "ABCD-2345";
    EXPECT_EQ(KWGallerySavedPasswordForDraft(draft, fake.services), "ABCD-2345");
    // The bytes FF and FE never occur in UTF-8. Such a secret is treated as missing, so that it
    // cannot reach the form or the JSON of a request as broken text.
    fake.secrets[name] = "\xff\xfe";
    EXPECT_EQ(KWGallerySavedPasswordForDraft(draft, fake.services), "");
    fake.secrets[name] = "ABCD-2345";
    // The secret is still stored, but the draft's own setting decides, so an open gallery never
    // shows an old password.
    draft.setPasswordProtected(false);
    EXPECT_EQ(KWGallerySavedPasswordForDraft(draft, fake.services), "") << "an open gallery";
}

TEST(GalleryPassword, generatorDrawsEverySymbolEquallyOften) {
    // 31 symbols: the digits 2 to 9 and the capital letters without I, L and O.
    static constexpr std::string_view alphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
    const KWGalleryFieldServices services;  // the system's secure random source
    constexpr int draws = 100'000;
    std::array<long, 256> counts{};
    for (int i = 0; i < draws; ++i) {
        auto password = KWGenerateFriendlyPassword(services);
        ASSERT_TRUE(password.ok());
        // Four symbols, a hyphen and four symbols. The hyphen is fixed, so eight positions are
        // counted for each password.
        ASSERT_EQ(password->size(), 9u);
        ASSERT_EQ((*password)[4], '-');
        for (std::size_t j = 0; j < 9; ++j)
            if (j != 4) ++counts[static_cast<unsigned char>((*password)[j])];
    }
    long inAlphabet = 0;
    // 800,000 symbols over 31 make about 25,806 each. Taking a random byte modulo 31 would give
    // the first eight symbols 9 chances in 256 instead of 8, about 28,125 hits or 9 percent too
    // many, which the margin of 5 percent catches. Chance alone varies by roughly 160, so the test
    // does not fail by accident.
    const double expected = draws * 8.0 / double(alphabet.size());
    for (char symbol : alphabet) {
        // The cast to unsigned matches the one used for counting and keeps the index from becoming
        // negative where char is signed.
        const long n = counts[static_cast<unsigned char>(symbol)];
        inAlphabet += n;
        EXPECT_NEAR(double(n), expected, expected * 0.05) << symbol;
    }
    // The counts of the alphabet's symbols add up to the number of symbols drawn, so nothing is
    // left over for another character.
    EXPECT_EQ(inAlphabet, draws * 8L) << "no symbol outside the alphabet (0, 1, I, L, O among them)";
}

// ---- Language and the page's texts ----------------------------------------------------

TEST(GalleryLanguage, popUpFollowsTheDraftAndTheChoiceFollowsTheOffer) {
    KWGalleryPanelState state;
    const struct {
        const char* draft;
        const char* selected;
    } cases[] = {{"", "en"}, {"lt", "lt"}, {"pl", "pl"}, {"fr", "en"}};
    for (const auto& c : cases) {
        state.draft.setGalleryLanguage(c.draft);
        // A draft without a language, or with one that the list does not offer, shows "en", so the
        // pop-up is never without a selection.
        KWGallerySyncLanguage(state);
        EXPECT_EQ(state.languageField, c.selected) << c.draft;
    }
    // An empty code is refused, since it would leave the draft without a language after a choice.
    EXPECT_FALSE(KWGallerySelectLanguage(state, ""));
    ASSERT_TRUE(KWGallerySelectLanguage(state, "de"));
    EXPECT_EQ(state.draft.galleryLanguage(), "de");
    EXPECT_EQ(state.offerSelectedLangCode, "de");
    // Once the user has edited the offer text, its language no longer matches a fresh template.
    // Changing the gallery's language then must leave the offer's alone.
    state.offerTextEditedByUser = true;
    ASSERT_TRUE(KWGallerySelectLanguage(state, "it"));
    EXPECT_EQ(state.draft.galleryLanguage(), "it");
    EXPECT_EQ(state.offerSelectedLangCode, "de") << "an edited offer keeps its language";
}

TEST(GalleryClientAccessLook, followsTheFields) {
    KWGalleryPanelState state;
    // The second argument tells whether the account supplies the author, and of the texts checked
    // here it changes the help under the author field.
    KWGalleryClientAccessLook look = KWGalleryClientAccessLookOf(state, false);
    EXPECT_TRUE(look.nameMissing);
    EXPECT_EQ(look.nameHelp, "Required \u2014 enter your client\u2019s name to continue.");
    EXPECT_EQ(look.linkPreview, "Filled from the client name. Change it if you like.");
    EXPECT_FALSE(look.emailInvalid);
    EXPECT_TRUE(look.clearHidden);
    // With no password there is nothing to clear or copy, and the banner describes an open link.
    // The three change together as soon as the password field has a text.
    EXPECT_FALSE(look.copyEnabled);
    EXPECT_EQ(look.bannerStyle, 0);
    EXPECT_EQ(look.bannerText, "\U0001F517 Open link. Anyone with the link can view and download the photos.");
    EXPECT_EQ(look.authorHelp, "Shown on the client gallery and invitation email. Leave empty to use Velmor Gallery.");

    state.nameField = "Anna";
    state.titleField = "Anna & Tom";
    // 250 letters and the five characters of "@b.lt" make 255, one more than allowed, so the
    // warning comes from the length and not from the form.
    state.emailField = std::string(250, 'a') + "@b.lt";  // well formed, but 255 units
    state.passwordField = " ABCD-2345 ";
    look = KWGalleryClientAccessLookOf(state, true);
    EXPECT_FALSE(look.nameMissing);
    EXPECT_EQ(look.nameHelp, "Used in the gallery title and client greeting.");
    // The link is made from the gallery name and not from the client name, so it ends in
    // "anna-tom" although the name field says "Anna".
    EXPECT_EQ(look.linkPreview, std::string("Link: ") + KWGalleryApexHost + "/g/anna-tom");
    EXPECT_TRUE(look.emailInvalid);
    EXPECT_EQ(look.emailHelp, "This doesn\u2019t look like an email address.");
    EXPECT_FALSE(look.clearHidden);
    EXPECT_TRUE(look.copyEnabled);
    EXPECT_EQ(look.bannerStyle, 4);
    EXPECT_DOUBLE_EQ(look.bannerTextAlpha, 0.86);
    EXPECT_EQ(look.authorHelp, "Pre-filled from your Velmor Gallery account. Edit to customize for this gallery.");

    state.passwordField = "   ";
    EXPECT_TRUE(KWGalleryClientAccessLookOf(state, true).clearHidden) << "only spaces is no password";
}

}  // namespace
