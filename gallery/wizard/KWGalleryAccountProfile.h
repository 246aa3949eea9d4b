#pragma once

// Who is signed in to the gallery service as the wizard sees it: the "/me" profile copied
// into the panel's state, forgetting it when the account changes, and the settings page's
// decisions (the account connection's outcome, the default markup saved on the partner's
// price book, the sharing defaults). Plain functions over the state, main thread; the one
// service gateway blocks and runs off the main thread.

#include "gallery/service/KWGalleryError.h"
#include "gallery/wizard/KWGalleryPanelState.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The e-mail domain the service gives its device accounts: such an address is nobody's.
inline constexpr const char* KWGalleryDeviceEmailDomain = "@devices.velmor.example";

/// One service API call of the wizard through the shared account: GET without an
/// idempotency key, every other method with a new random key, so that each call is a new
/// operation for the service. Blocks; never on the main thread.
KWResult<nlohmann::json> KWGalleryAccountRequest(const std::string& method, const std::string& path,
                                                 const std::optional<nlohmann::json>& body);

/// Copies a "/me" profile into the state; nothing (false) unless "user_id" is a string.
/// Turns sales on, and takes the gift away from a non-partner. The caller lets the author
/// field follow the account afterwards.
bool KWGalleryApplyAccountProfile(KWGalleryPanelState& state, const nlohmann::json& profile);

/// The partner's one-line earnings example of a profile, or empty.
std::string KWGalleryEarningsExample(const nlohmann::json& profile);

/// The account changed (a sign-in or a sign-out): forgets the profile and the price books,
/// and the owner of a draft that never reached the service. False (and no change) while an
/// upload, the preparation, a discard after a stop or a sign-in runs.
bool KWGalleryForgetAccountProfile(KWGalleryPanelState& state);

/// The profile of another photographer than the draft's owner (who is then kept).
bool KWGalleryOwnedByAnother(const KWGalleryPanelState& state, const nlohmann::json& reply);

/// What the reply of the studio load does: "Reconnect the photographer who owns this draft
/// to publish it." for another owner (nothing else changes), else the draft's owner and the
/// applied profile. Answers the status line's new text, or nothing, and whether the draft
/// is to be stored. Only on steps 0, 1 and 3 and for a non-empty "user_id"; the caller drops
/// replies of another draft.
struct KWGalleryStudioOutcome {
    bool applied = false;
    std::optional<std::string> status;
};
KWGalleryStudioOutcome KWGalleryApplyStudioReply(KWGalleryPanelState& state, const nlohmann::json& reply);

// ---- The default markup ------------------------------------------------------------------

/// A price book worth keeping: "markup_basis_points" a number and "revision" a string.
bool KWGalleryUsablePriceBook(const nlohmann::json& book);
/// The markup field's text for a price book: "%.2f" of its percent (10000 shows "100.00"),
/// empty without a book.
std::string KWGallerySettingsMarkupText(const nlohmann::json& book);
/// The PUT body that sets `markup` on `book`: its country ("LT" without one) and revision.
nlohmann::json KWGalleryPriceBookBody(const nlohmann::json& book, std::int64_t markup);

// ---- The settings page ---------------------------------------------------------------------

inline constexpr const char* KWGalleryConnectingText = "Connecting to your Velmor Gallery account\xE2\x80\xA6";
inline constexpr const char* KWGalleryPricesUnavailableText =
    "Your account is connected. Prices are unavailable. Save your sharing preferences, or try Refresh Account again.";
inline constexpr const char* KWGalleryAccountLoadFailedText = "Could not load your account. Try again.";
inline constexpr const char* KWGalleryMarkupRangeText = "Enter a markup from 0 to 1000%.";
inline constexpr const char* KWGallerySavingMarkupText = "Saving your markup\xE2\x80\xA6";
inline constexpr const char* KWGalleryMarkupSaveFailedText =
    "Could not save your markup. Refresh your account and try again.";
inline constexpr const char* KWGalleryReconnectToPublishText =
    "Reconnect the photographer who owns this draft to publish it.";

/// What the settings page's account load brought: the connection's or "/me"'s error, the
/// profile, and the partner's price book (null when it failed or is not usable).
struct KWGallerySettingsReply {
    std::optional<KWError> error;
    nlohmann::json profile;
    nlohmann::json pricebook;
};
/// Applies the settings page's account load (the caller drops replies of another draft):
/// clears `signingIn`, refuses another owner's draft, applies the profile and the price book
/// and sets the status line. Answers the markup field's new text, or nothing when the load
/// failed and the field keeps what it holds.
std::optional<std::string> KWGalleryApplySettingsReply(KWGalleryPanelState& state, const KWGallerySettingsReply& reply);

/// What saving the settings page does with the markup field's text.
enum class KWGallerySettingsSaveAction {
    connect,  ///< No profile yet: connect first.
    finish,   ///< Nothing to send: leave the page.
    invalid,  ///< The markup is refused; the status line says so.
    put,      ///< Send `body` to PUT "/price-book".
};
struct KWGallerySettingsSavePlan {
    KWGallerySettingsSaveAction action = KWGallerySettingsSaveAction::finish;
    nlohmann::json body;
};
/// Decides the save and, for invalid and put, sets the status line (and `signingIn` for a put).
KWGallerySettingsSavePlan KWGalleryPlanSettingsSave(KWGalleryPanelState& state, std::string_view markupText);
/// Applies the PUT's answer: true (the page is left) with the new price book kept, else
/// the status line tells the error.
bool KWGalleryApplySettingsSaveReply(KWGalleryPanelState& state, const KWResult<nlohmann::json>& reply);

/// The sharing defaults leaving the settings page stores.
nlohmann::json KWGallerySharingDefaultsFor(const KWGalleryPanelState& state, bool passwordByDefault);
/// The password checkbox of the settings page: the defaults' "password", on without defaults.
bool KWGalleryPasswordByDefault(const std::optional<nlohmann::json>& defaults);
