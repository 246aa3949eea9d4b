#pragma once

// The wizard's text fields as rules over its plain state: what each edit of the Client &
// Access fields, the markup and price inputs, the custom gift and the e-mail subject changes;
// the author (studio) name shown on the gallery; the gallery's link slug; generated
// passwords; and the saved password of a draft. The widgets only forward the typed text and
// show what the state then holds. Main thread only, like the state.

#include "gallery/service/KWGalleryError.h"
#include "gallery/wizard/KWGalleryPanelState.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {
class Defaults;
}

/// What the field rules reach outside the state. Every member is set to the real service by
/// default; tests replace them.
struct KWGalleryFieldServices {
    /// Saves a named secret's bytes, or deletes it for nothing (the connection's secret store).
    std::function<KWStatus(const std::string& name, const std::optional<std::string>& bytes)> saveSecret;
    /// A named secret's bytes; nothing when absent or unreadable.
    std::function<std::optional<std::string>(const std::string& name)> readSecret;
    /// A new gallery password from the system's secure random source, or its error.
    std::function<KWResult<std::string>()> generatePassword;
    /// Whether a photographer session is held (the shared account).
    std::function<bool()> hasPartnerSession;
    /// The local gallery storage's root; nothing when there is none.
    std::function<std::optional<std::string>()> storageRoot;
    /// The user settings; the process's own store when null.
    std::shared_ptr<kw::Defaults> defaults;

    KWGalleryFieldServices();
    std::shared_ptr<kw::Defaults> settings() const;
};

/// The user default remembering the photographer name typed while no signed-in account
/// supplies the author; it pre-fills the author of later galleries made on this computer.
inline constexpr const char* KWGalleryDeviceAuthorNameKey = "GalleryDeviceAuthorName";
/// The longest author name kept, in UTF-16 units after trimming.
inline constexpr std::size_t KWGalleryAuthorNameLimit = 120;
/// The largest custom gift, in whole euros (the least is 1).
inline constexpr std::int64_t KWGalleryCustomGiftLimit = 500;
/// The highest default markup and retail price a field takes: 1000 % and 100,000 euros.
inline constexpr std::int64_t KWGalleryMarkupPercentLimit = 1000;
inline constexpr std::int64_t KWGalleryRetailEuroLimit = 100'000;

/// The number of UTF-16 units of UTF-8 `text` (a code point above U+FFFF counts two).
std::size_t KWGalleryUTF16Length(std::string_view text);
/// The longest start of UTF-8 `text` of at most `units` UTF-16 units; a character is never cut
/// in half (a pair that would be split is left out whole).
std::string KWGalleryUTF16Prefix(std::string_view text, std::size_t units);
/// `text` trimmed of white space and line breaks at both ends.
std::string KWGalleryTrimmed(std::string_view text);

/// The secret name of a draft's gallery password: "gallery-password:" + the identifier.
std::string KWGalleryPasswordSecretName(const std::string& draftID);

/// The gallery link's slug of `title`: folded case- and diacritic-insensitively and
/// lower-cased; a-z and 0-9 kept, each run of anything else one "-" (none at either end);
/// "gallery" when nothing is left.
std::string KWSlugFromTitle(std::string_view title);
/// The link preview under the gallery name: "Link: " + the service's apex host + "/g/" +
/// the slug of the trimmed name; for an empty name the hint that it follows the client name.
std::string KWGalleryLinkPreview(std::string_view galleryName);

/// A new gallery password (four symbols, "-", four symbols of the unambiguous alphabet) from
/// the secure generator. There is no weaker fallback: its error is answered as it is.
KWResult<std::string> KWGenerateFriendlyPassword(const KWGalleryFieldServices& services);

/// Whether the signed-in photographer account supplies the author name: with a loaded
/// profile, unless it is this computer's device account; before that, whether a
/// photographer session is held.
bool KWGalleryUsesSignedInAccountAuthor(const KWGalleryPanelState& state, const KWGalleryFieldServices& services);
/// The author name to store for the author field's `text`: trimmed and cut to 120 UTF-16
/// units; empty (no override) when it equals the account's studio name while the account
/// supplies the author.
std::string KWGalleryStoredAuthorOverride(const KWGalleryPanelState& state, std::string_view text,
                                          const KWGalleryFieldServices& services);
/// After the account profile was applied: lets the author follow the account. A name the
/// draft took from the device default (or an untouched one equal to that default and not
/// the studio name) is dropped; the author field then shows the draft's name, or the studio
/// name when the user has not touched it. Nothing unless the account supplies the author.
void KWGallerySyncAuthorFieldWithAccount(KWGalleryPanelState& state, const KWGalleryFieldServices& services);
/// The name shown as the photographer: the draft's trimmed author name, else the account's
/// studio name, else "Velmor Gallery".
std::string KWGalleryEffectiveStudioName(const KWGalleryPanelState& state);
/// The draft's saved gallery password as UTF-8 text; empty for an open gallery, when none is
/// saved, or when the saved bytes are not UTF-8.
std::string KWGallerySavedPasswordForDraft(const KWGalleryDraft& draft, const KWGalleryFieldServices& services);

/// The Client & Access fields.
enum class KWGalleryClientField {
    clientName,   ///< Fills the gallery name until it has a name of its own.
    galleryName,  ///< A name different from the client name stops the filling.
    email,        ///< Only the form changes.
    authorName,   ///< Stores the author override in the draft at once.
    password,     ///< Sets the draft's protection; the secret write is left pending.
};
/// Applies the user's edit of `field` to `text`. Nothing happens (and false is answered) unless
/// the Client & Access step is shown. A password edit sets the draft's protection from the
/// trimmed text and records the secret write in `pendingPasswordSecret`; the caller writes it
/// with KWGalleryFlushPasswordSecret once typing pauses.
bool KWGalleryEditClientField(KWGalleryPanelState& state, KWGalleryClientField field, std::string text,
                              const KWGalleryFieldServices& services);
/// Makes the pending password write, unless the draft it was typed for is no longer open or
/// is being discarded (then it is dropped, so that a discarded draft leaves no secret behind).
/// A failure of the secret store is answered but changes nothing else.
KWStatus KWGalleryFlushPasswordSecret(KWGalleryPanelState& state, const KWGalleryFieldServices& services);

/// Generate: a new password in the field, the draft protected, the secret saved at once (its
/// failure is not reported). The generator's error leaves everything as it was.
KWResult<std::string> KWGalleryGeneratePasswordInForm(KWGalleryPanelState& state,
                                                      const KWGalleryFieldServices& services);
/// Clear: an empty field, the draft open, the secret deleted at once (a failure is not
/// reported).
void KWGalleryClearPasswordInForm(KWGalleryPanelState& state, const KWGalleryFieldServices& services);
/// The password Copy puts on the clipboard: the trimmed field, or nothing when it is empty.
std::optional<std::string> KWGalleryPasswordToCopy(const KWGalleryPanelState& state);

/// The language pop-up's selection for the draft: its language, or "en" when it has none,
/// when that is a supported language; else the first supported language.
std::string KWGalleryLanguageSelectionFor(const KWGalleryDraft& draft);
/// Sets `languageField` from the draft (the pop-up follows the draft).
void KWGallerySyncLanguage(KWGalleryPanelState& state);
/// The user chose `code`: a non-empty code becomes the draft's language and, unless the offer
/// text was edited by hand, the offer's language. Answers whether anything changed (the
/// caller then stores the draft).
bool KWGallerySelectLanguage(KWGalleryPanelState& state, const std::string& code);

/// What the Client & Access page shows beside its fields.
struct KWGalleryClientAccessLook {
    std::string nameHelp;
    bool nameMissing = false;       ///< The help warns in amber.
    std::string linkPreview;
    std::string emailHelp;
    bool emailInvalid = false;      ///< The help is shown in the system red.
    bool clearHidden = true;        ///< No password: the Clear button is hidden.
    bool copyEnabled = false;       ///< A password: Copy is enabled.
    int bannerStyle = 0;            ///< Card style: 4 (green) with a password, else 0.
    std::string bannerText;
    double bannerTextAlpha = 0.68;  ///< White at this opacity.
    std::string authorHelp;
};
KWGalleryClientAccessLook KWGalleryClientAccessLookOf(const KWGalleryPanelState& state, bool usesAccountAuthor);

/// A default markup accepted from its input: basis points (100 % is 10000) and the bulk
/// preset's percent, both rounded half away from zero.
struct KWGalleryMarkupValue {
    std::int64_t basisPoints = 0;
    std::int64_t percent = 0;
};
/// The markup input's text with "," as a decimal separator and "%" ignored, trimmed: one to
/// four digits, optionally "." and one or two digits, at most 1000; else nothing.
std::optional<KWGalleryMarkupValue> KWGalleryParseMarkup(std::string_view text);
/// A retail price's text with "," as a decimal separator and "€" ignored, trimmed: a decimal
/// number of 0-100,000 euros as cents rounded half away from zero; else nothing.
std::optional<std::int64_t> KWGalleryParseRetailMinor(std::string_view text);
/// The custom gift's integer value (a leading integer, as a number field reads it) as cents
/// when it is 1-500 euros; else nothing.
std::optional<std::int64_t> KWGalleryParseCustomGiftMinor(std::string_view text);

/// What the Print Prices page does after a markup edit.
enum class KWGalleryMarkupOutcome {
    ignored,      ///< The text was not accepted, or another step is shown: nothing changed.
    rebuildRows,  ///< Stored; re-price the rows from the loaded price book.
    fetchPrices,  ///< Stored; no price book yet: fetch one after 0.25 s if the request is still the last.
};
struct KWGalleryMarkupEdit {
    KWGalleryMarkupOutcome outcome = KWGalleryMarkupOutcome::ignored;
    unsigned pricingRequest = 0;  ///< With fetchPrices: the request the delayed fetch must still match.
};
/// The markup input changed: an accepted value sets the draft's markup and the bulk percent and
/// removes every per-size price; without a loaded price book a new price request is counted and
/// marked loading. The caller stores the draft unless the outcome is `ignored`.
KWGalleryMarkupEdit KWGalleryEditMarkup(KWGalleryPanelState& state, std::string_view text, bool pricebookLoaded);
/// A retail price input of the row with `productIDs` and `sizeKey` changed: an accepted price
/// is set for every product id (the size key when the row has none) and the bulk percent is
/// cleared. A typed 0 is kept as typed, though a price below 1 cent is no price and the row
/// keeps its markup price; the caller shows that. Answers whether the price was accepted (the
/// caller then empties the markup input and stores the draft).
bool KWGalleryEditRetailPrice(KWGalleryPanelState& state, const std::vector<std::string>& productIDs,
                              const std::string& sizeKey, std::string_view text);
/// The custom gift input changed: 1-500 euros chooses the custom gift and becomes the draft's
/// credit (and the last credit above 0). Answers whether it was accepted (then store).
bool KWGalleryEditCustomGift(KWGalleryPanelState& state, std::string_view text);
/// The e-mail subject was edited by hand: it is no longer regenerated. Answers whether the
/// Message & Send step is shown (only then does the edit count).
bool KWGalleryEditOfferSubject(KWGalleryPanelState& state);
