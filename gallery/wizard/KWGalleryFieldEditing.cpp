/*
 * Turns what is typed into the wizard's fields into changes of the panel state and its draft.
 * Edits tied to a step are refused outside it, and amounts are parsed from their digits without
 * floating point before anything is stored. A typed password takes two stages: the edit parks a
 * write in the state, and KWGalleryFlushPasswordSecret later carries it to the secret store.
 * Generating or clearing a password writes at once and drops the parked write. The secret store,
 * the partner session and the settings are reached through KWGalleryFieldServices, so a caller can
 * put its own functions in their place.
 */
#include "gallery/wizard/KWGalleryFieldEditing.h"

#include "gallery/prep/KWGalleryStorage.h"
#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

// The session check is a lambda, so the shared account is asked when the check is called and not
// when this object is built.
KWGalleryFieldServices::KWGalleryFieldServices()
    : saveSecret(KWGallerySecretSave),
      readSecret(KWGallerySecretRead),
      generatePassword(KWGalleryGeneratePassword),
      hasPartnerSession([] { return KWGalleryAccount::shared().hasPartnerSession(); }),
      storageRoot(KWGalleryStorage::root) {}

std::shared_ptr<kw::Defaults> KWGalleryFieldServices::settings() const {
    return defaults ? defaults : kw::Defaults::standard();
}

namespace {

// The number of UTF-16 units of the code point whose UTF-8 form starts with `lead`.
std::size_t utf16_units_of_lead(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }
// UTF-8 bytes after the first of a character have 10 as their top two bits.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Exact decimal parsing of the money fields: whole part and fraction digits as typed, so that
// 0.29 is 29 cents and never 28.999... before rounding.
struct Decimal {
    // Set only where the caller allows a sign. "-0" sets it as well, so the caller has to look at
    // the digits before it refuses a negative value.
    bool negative = false;
    std::string whole;     // digits, at least one
    std::string fraction;  // digits, possibly none
};

std::optional<Decimal> parse_decimal(std::string_view text, bool allowSign, std::size_t maxWhole,
                                     std::size_t maxFraction) {
    // The whole text must be one number: "5" and "5.25" pass, while "5.", ".5" and "1.2.3" give
    // nothing. The digit limits count what was typed, leading zeros included.
    Decimal d;
    std::size_t i = 0;
    if (allowSign && i < text.size() && text[i] == '-') {
        d.negative = true;
        ++i;
    }
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') d.whole.push_back(text[i++]);
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') d.fraction.push_back(text[i++]);
        if (d.fraction.empty()) return std::nullopt;
    }
    if (i != text.size() || d.whole.empty()) return std::nullopt;
    if (d.whole.size() > maxWhole || d.fraction.size() > maxFraction) return std::nullopt;
    return d;
}

// The value in hundredths, rounded half away from zero, for a non-negative decimal whose whole
// part has few enough digits to fit (the callers bound it). The sign is left to the caller.
std::int64_t hundredths(const Decimal& d) {
    std::int64_t value = 0;
    for (char c : d.whole) value = value * 10 + (c - '0');
    value *= 100;
    // The padding guarantees three digits to read: "5" becomes "5000" and counts 50. The third
    // digit alone decides the rounding, so "295" gives 29 + 1 = 30, and later digits can't change
    // that.
    const std::string f = d.fraction + "000";
    value += (f[0] - '0') * 10 + (f[1] - '0');
    if (f[2] >= '5') value += 1;
    return value;
}

// Replaces from left to right and does not search the inserted text again. `from` must not be
// empty, because an empty match would not move `at` on and the loop would not end.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t next = text.find(from, at);
        out.append(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
        if (next == std::string_view::npos) break;
        out.append(to);
        at = next + from.size();
    }
    return out;
}

// Letters whose stroke or bar is part of the letter, so that canonical decomposition leaves
// them whole, folded to their base letter as a diacritic-insensitive comparison does.
UChar32 base_of_barred_letter(UChar32 c) {
    switch (c) {
    case 0x0142: return 'l';  // ł
    case 0x0140: return 'l';  // ŀ
    case 0x0111: return 'd';  // đ
    case 0x00F8: return 'o';  // ø
    case 0x0127: return 'h';  // ħ
    case 0x0167: return 't';  // ŧ
    case 0x0131: return 'i';  // ı
    case 0x0180: return 'b';  // ƀ
    default: return c;
    }
}

// Case- and diacritic-insensitive folding: canonical decomposition, combining marks dropped,
// full case folding ("ß" is "ss"), barred letters to their base, then lower case.
icu::UnicodeString folded(std::string_view title) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), int32_t(title.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    // If the normalizer fails, the text goes on undecomposed. The result is still usable, but
    // accented letters then keep their accents and KWSlugFromTitle treats them as separators.
    if (U_SUCCESS(status)) {
        icu::UnicodeString decomposed = nfd->normalize(text, status);
        if (U_SUCCESS(status)) text = decomposed;
    }
    icu::UnicodeString kept;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        // After decomposition "é" is an "e" followed by a separate mark, so skipping the mark
        // leaves the bare letter.
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        kept.append(c);
    }
    // This has to come before the barred letters, because that table lists lower-case forms only:
    // "Ł" becomes "ł" here and "l" in the loop below.
    kept.foldCase();
    icu::UnicodeString out;
    for (int32_t i = 0; i < kept.length();) {
        const UChar32 c = kept.char32At(i);
        i += U16_LENGTH(c);
        out.append(base_of_barred_letter(c));
    }
    // The root locale keeps the result independent of the user's language; Turkish rules, for
    // instance, would lower "I" to a dotless letter.
    out.toLower(icu::Locale::getRoot());
    return out;
}

}  // namespace

std::size_t KWGalleryUTF16Length(std::string_view text) { return kw::unicode::utf16_length(text); }

std::string KWGalleryUTF16Prefix(std::string_view text, std::size_t units) {
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // A four-byte character lies above U+FFFF and takes a surrogate pair in UTF-16, hence 2
        // units; shorter forms take 1.
        const std::size_t cost = utf16_units_of_lead(lead);
        // Checked before the character is taken, so a pair is not split: a limit of 2 cuts "a"
        // followed by an emoji to "a".
        if (used + cost > units) break;
        used += cost;
        ++i;
        while (i < text.size() && is_continuation(static_cast<unsigned char>(text[i]))) ++i;
    }
    return std::string(text.substr(0, i));
}

std::string KWGalleryTrimmed(std::string_view text) { return kw::unicode::trim_white_space(text); }

// Reading, saving and flushing must agree on this name. With another prefix, passwords saved
// earlier would no longer be found.
std::string KWGalleryPasswordSecretName(const std::string& draftID) { return "gallery-password:" + draftID; }

// Keeps a to z and 0 to 9 of the folded title and turns each run of other characters between them
// into one hyphen. "Anna & Jörg!" folds to "anna & jorg!" and becomes "anna-jorg". A title that
// leaves no such character gives "gallery".
std::string KWSlugFromTitle(std::string_view title) {
    const icu::UnicodeString text = folded(title);
    std::string slug;
    bool previousAppended = false;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t unit = text.charAt(i);
        if ((unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9')) {
            slug.push_back(char(unit));
            previousAppended = true;
        } else {
            // Only the first character of a run writes a hyphen, and a run at the start writes
            // none because the flag begins as false. A hyphen left at the end is removed below.
            if (previousAppended) slug.push_back('-');
            previousAppended = false;
        }
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug.empty() ? std::string("gallery") : slug;
}

std::string KWGalleryLinkPreview(std::string_view galleryName) {
    const std::string name = KWGalleryTrimmed(galleryName);
    if (name.empty()) return "Filled from the client name. Change it if you like.";
    return std::string("Link: ") + KWGalleryApexHost + "/g/" + KWSlugFromTitle(name);
}

KWResult<std::string> KWGenerateFriendlyPassword(const KWGalleryFieldServices& services) {
    return services.generatePassword();
}

bool KWGalleryUsesSignedInAccountAuthor(const KWGalleryPanelState& state, const KWGalleryFieldServices& services) {
    // Once the account profile is known it decides alone; the stored session only stands in until
    // then.
    if (state.accountProfileKnown) return !state.isInternalDevice;
    return services.hasPartnerSession && services.hasPartnerSession();
}

// An empty result means that the draft has no name of its own. The studio name of a signed-in
// account is stored that way, so KWGalleryEffectiveStudioName keeps following the account if its
// name changes later.
std::string KWGalleryStoredAuthorOverride(const KWGalleryPanelState& state, std::string_view text,
                                          const KWGalleryFieldServices& services) {
    std::string name = KWGalleryUTF16Prefix(KWGalleryTrimmed(text), KWGalleryAuthorNameLimit);
    if (!state.studioName.empty() && name == state.studioName && KWGalleryUsesSignedInAccountAuthor(state, services))
        return {};
    return name;
}

void KWGallerySyncAuthorFieldWithAccount(KWGalleryPanelState& state, const KWGalleryFieldServices& services) {
    if (!KWGalleryUsesSignedInAccountAuthor(state, services)) return;
    KWGalleryDraft& draft = state.draft;
    if (!draft.authorName().empty()) {
        // Recognises a name that came from the device's settings even without the flag: the user
        // has not touched the field, and the draft's name equals the device's but not the
        // studio's.
        const std::string device = services.settings()->stringForKey(KWGalleryDeviceAuthorNameKey).value_or("");
        const bool leftByDevice = !state.authorNameTouched && !device.empty() && draft.authorName() == device &&
                                  draft.authorName() != state.studioName;
        if (state.authorNameFromDeviceDefault || leftByDevice) {
            // The device name has to go before the next step, which fills in the studio name only
            // while the draft has no name.
            draft.setAuthorName("");
            state.authorNameFromDeviceDefault = false;
        }
    }
    // Only the field shows the studio name. The draft stays empty, so the name still counts as
    // inherited from the account.
    if (!state.authorNameTouched && draft.authorName().empty() && !state.studioName.empty()) {
        state.authorNameField = state.studioName;
        return;
    }
    // With no name in the draft the field keeps its content, so a field the user has emptied is
    // not filled again.
    if (!draft.authorName().empty()) state.authorNameField = draft.authorName();
}

std::string KWGalleryEffectiveStudioName(const KWGalleryPanelState& state) {
    // A name of white space only counts as none and falls through to the studio name.
    std::string author = KWGalleryTrimmed(state.draft.authorName());
    if (!author.empty()) return author;
    if (!state.studioName.empty()) return state.studioName;
    return "Velmor Gallery";
}

// An unprotected draft never reaches the secret store. A missing secret and one that isn't valid
// UTF-8 both read as no password, so an empty result doesn't tell these cases apart.
std::string KWGallerySavedPasswordForDraft(const KWGalleryDraft& draft, const KWGalleryFieldServices& services) {
    if (!draft.passwordProtected()) return {};
    std::optional<std::string> bytes = services.readSecret(KWGalleryPasswordSecretName(draft.identifier()));
    if (!bytes || !kw::unicode::is_valid_utf8(*bytes)) return {};
    return *bytes;
}

// Takes the text of one field and returns false, with nothing changed, when another step is
// showing. The fields keep the text as typed, spaces included, while the values derived from it
// are trimmed.
bool KWGalleryEditClientField(KWGalleryPanelState& state, KWGalleryClientField field, std::string text,
                              const KWGalleryFieldServices& services) {
    if (state.step != KWGalleryStepClientAccess) return false;
    switch (field) {
    case KWGalleryClientField::clientName:
        state.nameField = std::move(text);
        // The gallery name follows the client name until the galleryName case below marks it as
        // touched.
        if (!state.galleryNameTouched) state.titleField = KWGalleryTrimmed(state.nameField);
        break;
    case KWGalleryClientField::galleryName: {
        state.titleField = std::move(text);
        const std::string title = KWGalleryTrimmed(state.titleField);
        // Clearing the gallery name, or typing the client name into it, hands it back to the
        // client name.
        state.galleryNameTouched = !title.empty() && title != KWGalleryTrimmed(state.nameField);
        break;
    }
    case KWGalleryClientField::email: state.emailField = std::move(text); break;
    case KWGalleryClientField::authorName:
        state.authorNameField = std::move(text);
        // Marking the field as touched keeps KWGallerySyncAuthorFieldWithAccount from taking the
        // name for a device default or filling the studio name over it.
        state.authorNameTouched = true;
        state.authorNameFromDeviceDefault = false;
        state.draft.setAuthorName(KWGalleryStoredAuthorOverride(state, state.authorNameField, services));
        break;
    case KWGalleryClientField::password: {
        state.passwordField = std::move(text);
        std::string password = KWGalleryTrimmed(state.passwordField);
        // Protection follows the trimmed text, so a password of spaces only leaves the link open.
        state.draft.setPasswordProtected(!password.empty());
        // The write carries the draft's name, which the flush compares later. Absent bytes stand
        // for no password, and each further edit replaces the parked write, so only the last text
        // reaches the store.
        KWGalleryPendingSecret write{KWGalleryPasswordSecretName(state.draft.identifier()), std::nullopt};
        if (!password.empty()) write.bytes = std::move(password);
        state.pendingPasswordSecret = std::move(write);
        break;
    }
    }
    return true;
}

KWStatus KWGalleryFlushPasswordSecret(KWGalleryPanelState& state, const KWGalleryFieldServices& services) {
    if (!state.pendingPasswordSecret) return {};
    // Taken out of the state before the checks, so a write is tried at most once: neither a
    // dropped nor a failed one stays behind for the next flush.
    KWGalleryPendingSecret write = std::move(*state.pendingPasswordSecret);
    state.pendingPasswordSecret.reset();
    // A write is dropped with a success status when the panel's work is being discarded or when
    // the state has moved on to another draft since the text was typed.
    if (state.discardWhenStopped || write.name != KWGalleryPasswordSecretName(state.draft.identifier())) return {};
    return services.saveSecret(write.name, write.bytes);
}

KWResult<std::string> KWGalleryGeneratePasswordInForm(KWGalleryPanelState& state,
                                                      const KWGalleryFieldServices& services) {
    KWResult<std::string> password = KWGenerateFriendlyPassword(services);
    // A failed generation returns before any change, so the password in the form stays.
    if (!password) return password;
    state.passwordField = password.value();
    state.draft.setPasswordProtected(true);
    // A write still parked from typing would overwrite the generated password at the next flush.
    state.pendingPasswordSecret.reset();
    (void)services.saveSecret(KWGalleryPasswordSecretName(state.draft.identifier()), password.value());
    return password;
}

void KWGalleryClearPasswordInForm(KWGalleryPanelState& state, const KWGalleryFieldServices& services) {
    state.passwordField.clear();
    state.draft.setPasswordProtected(false);
    // Dropped for the same reason as when generating: the next flush would bring the cleared
    // password back.
    state.pendingPasswordSecret.reset();
    (void)services.saveSecret(KWGalleryPasswordSecretName(state.draft.identifier()), std::nullopt);
}

std::optional<std::string> KWGalleryPasswordToCopy(const KWGalleryPanelState& state) {
    // Trimmed like the value that is stored, so the copied password matches the one that is saved.
    std::string password = KWGalleryTrimmed(state.passwordField);
    if (password.empty()) return std::nullopt;
    return password;
}

// The result is a code from the supported list, or empty if that list is empty. A draft without a
// language counts as "en", and a code that is not in the list gives way to the first entry.
std::string KWGalleryLanguageSelectionFor(const KWGalleryDraft& draft) {
    const std::string code = draft.galleryLanguage().empty() ? std::string("en") : draft.galleryLanguage();
    const auto& languages = KWGallerySupportedLanguages();
    for (const KWGalleryLanguageChoice& language : languages)
        if (code == language.code) return code;
    return languages.empty() ? std::string() : std::string(languages.front().code);
}

void KWGallerySyncLanguage(KWGalleryPanelState& state) { state.languageField = KWGalleryLanguageSelectionFor(state.draft); }

// Refuses only an empty code; the check against the supported list is made in
// KWGalleryLanguageSelectionFor.
bool KWGallerySelectLanguage(KWGalleryPanelState& state, const std::string& code) {
    if (code.empty()) return false;
    state.languageField = code;
    state.draft.setGalleryLanguage(code);
    // The offer text follows the gallery's language only until the user has edited it.
    if (!state.offerTextEditedByUser) state.offerSelectedLangCode = code;
    return true;
}

// Derives the step's texts and flags from the fields as they stand now, not from the draft, and
// changes nothing.
KWGalleryClientAccessLook KWGalleryClientAccessLookOf(const KWGalleryPanelState& state, bool usesAccountAuthor) {
    KWGalleryClientAccessLook look;
    look.nameMissing = KWGalleryTrimmed(state.nameField).empty();
    look.nameHelp = look.nameMissing ? "Required \u2014 enter your client\u2019s name to continue."
                                     : "Used in the gallery title and client greeting.";
    look.linkPreview = KWGalleryLinkPreview(state.titleField);
    const std::string email = KWGalleryTrimmed(state.emailField);
    // An empty address is not invalid, because the field is optional.
    look.emailInvalid = !email.empty() && !KWValidEmail(email);
    look.emailHelp = look.emailInvalid ? "This doesn\u2019t look like an email address."
                                       : "Only fills in the last step. Nothing is sent automatically.";
    // One flag drives the clear and copy controls and the banner, so they can't disagree. It uses
    // the same trimmed test as KWGalleryPasswordToCopy.
    const bool protectedLink = !KWGalleryTrimmed(state.passwordField).empty();
    look.clearHidden = !protectedLink;
    look.copyEnabled = protectedLink;
    look.bannerStyle = protectedLink ? 4 : 0;
    look.bannerText = protectedLink ? "\U0001F512 Password protected. Your client enters this password before viewing."
                                    : "\U0001F517 Open link. Anyone with the link can view and download the photos.";
    look.bannerTextAlpha = protectedLink ? 0.86 : 0.68;
    look.authorHelp = usesAccountAuthor
                          ? "Pre-filled from your Velmor Gallery account. Edit to customize for this gallery."
                          : "Shown on the client gallery and invitation email. Leave empty to use Velmor Gallery.";
    return look;
}

// Accepts a comma or a point and a percent sign: "12,5 %" becomes "12.5", which is 1250 basis
// points and, rounded for display as a whole percent, (1250 + 50) / 100 = 13. With at most two
// fraction digits the basis points are exact. A sign, an empty text or a value above the limit
// gives nothing.
std::optional<KWGalleryMarkupValue> KWGalleryParseMarkup(std::string_view text) {
    const std::string cleaned = KWGalleryTrimmed(replaced(replaced(text, ",", "."), "%", ""));
    const std::optional<Decimal> d = parse_decimal(cleaned, false, 4, 2);
    if (!d) return std::nullopt;
    const std::int64_t basisPoints = hundredths(*d);
    if (basisPoints > KWGalleryMarkupPercentLimit * 100) return std::nullopt;
    return KWGalleryMarkupValue{basisPoints, (basisPoints + 50) / 100};
}

std::optional<std::int64_t> KWGalleryParseRetailMinor(std::string_view text) {
    const std::string cleaned = KWGalleryTrimmed(replaced(replaced(text, ",", "."), "\u20AC", ""));
    if (cleaned.empty()) return std::nullopt;
    // The sign is let through so that "-0" can count as zero; other negative amounts are refused
    // below. The wide digit limits only bound the input, since the real range is checked after the
    // leading zeros are gone.
    std::optional<Decimal> d = parse_decimal(cleaned, true, 32, 32);
    if (!d) return std::nullopt;
    // Leading zeros say nothing about the size; dropping them keeps the digit bound honest.
    const std::size_t first = d->whole.find_first_not_of('0');
    d->whole = first == std::string::npos ? "0" : d->whole.substr(first);
    // At most six whole digits remain, which keeps the arithmetic in hundredths far from overflow.
    if (d->whole.size() > 6) return std::nullopt;
    const bool zero = d->whole == "0" && d->fraction.find_first_not_of('0') == std::string::npos;
    if (d->negative && !zero) return std::nullopt;
    // The range is checked on the exact value: 100000.001 lies outside even though it rounds
    // to the limit.
    const bool beyondCents = d->fraction.size() > 2 && d->fraction.find_first_not_of('0', 2) != std::string::npos;
    Decimal truncated = *d;
    truncated.fraction = d->fraction.substr(0, std::min<std::size_t>(2, d->fraction.size()));
    const std::int64_t exactCents = hundredths(truncated);
    if (exactCents > KWGalleryRetailEuroLimit * 100 || (exactCents == KWGalleryRetailEuroLimit * 100 && beyondCents))
        return std::nullopt;
    // Rounding waits until the range has been checked: "19,995" gives 1900 + 99 + 1 = 2000 cents.
    return hundredths(*d);
}

// Text after the digits is ignored, so "25 EUR" gives 2500 cents, and "25,90" gives 2500 too
// because reading stops at the comma. Text without leading digits, a negative number and 0 give
// nothing.
std::optional<std::int64_t> KWGalleryParseCustomGiftMinor(std::string_view text) {
    // A number field's integer value: white space, an optional sign, then the leading digits.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::int64_t value = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        digits = true;
        value = value * 10 + (text[i++] - '0');
        if (value > KWGalleryCustomGiftLimit) return std::nullopt;  // also keeps the sum from overflowing
    }
    if (!digits || negative || value < 1) return std::nullopt;
    return value * 100;
}

// Applies a markup to the whole gallery and tells the caller what to do next. Outside the price
// step, or with text that doesn't parse, the edit comes back as constructed and the state is
// untouched.
KWGalleryMarkupEdit KWGalleryEditMarkup(KWGalleryPanelState& state, std::string_view text, bool pricebookLoaded) {
    KWGalleryMarkupEdit edit;
    if (state.step != KWGalleryStepPrintPrices) return edit;
    const std::optional<KWGalleryMarkupValue> value = KWGalleryParseMarkup(text);
    if (!value) return edit;
    state.draft.setGalleryMarkup(value->basisPoints);
    state.activeBulkPercent = int(value->percent);
    // Prices set for single products or sizes would override the new markup, so they are removed.
    state.draft.productPrices().clear();
    if (pricebookLoaded) {
        edit.outcome = KWGalleryMarkupOutcome::rebuildRows;
        return edit;
    }
    // The raised number goes back with the outcome, so the caller can tie its fetch to this edit
    // and not to an earlier one.
    ++state.galleryPricingRequest;
    state.loadingGalleryPrices = true;
    edit.outcome = KWGalleryMarkupOutcome::fetchPrices;
    edit.pricingRequest = state.galleryPricingRequest;
    return edit;
}

bool KWGalleryEditRetailPrice(KWGalleryPanelState& state, const std::vector<std::string>& productIDs,
                              const std::string& sizeKey, std::string_view text) {
    if (state.step != KWGalleryStepPrintPrices) return false;
    const std::optional<std::int64_t> cents = KWGalleryParseRetailMinor(text);
    if (!cents) return false;
    // The size key serves as the price's key only when no product IDs are given; otherwise each
    // product gets the price under its own ID.
    if (productIDs.empty()) state.draft.productPrices()[sizeKey] = *cents;
    for (const std::string& id : productIDs) state.draft.productPrices()[id] = *cents;
    // With one price set by hand, no single percentage describes the prices any more.
    state.activeBulkPercent.reset();
    return true;
}

bool KWGalleryEditCustomGift(KWGalleryPanelState& state, std::string_view text) {
    if (state.step != KWGalleryStepFirstPrintGift) return false;
    const std::optional<std::int64_t> credit = KWGalleryParseCustomGiftMinor(text);
    if (!credit) return false;
    state.giftCustomSelected = true;
    state.draft.setPrintCreditMinor(*credit);
    // The parser yields at least 100 cents, so this value can't become zero here.
    state.lastNonZeroCreditMinor = *credit;
    return true;
}

// Records only that the subject was edited; the text itself is not handled here.
bool KWGalleryEditOfferSubject(KWGalleryPanelState& state) {
    if (state.step != KWGalleryStepMessageSend) return false;
    state.offerSubjectEditedByUser = true;
    return true;
}
