/*
 * Turns replies of the gallery service into changes of the wizard's KWGalleryPanelState and into
 * decisions for its settings page. A profile reply first passes the owner check against the draft,
 * then is copied into the state; its price book is kept beside it and supplies the markup text,
 * the comparison on save and the revision of the PUT body. The settings page runs in the order
 * load reply, save plan, save reply, and `signingIn` is set by a planned PUT and cleared by either
 * reply. Apart from the blocking request function, the code works on values it is handed.
 */
#include "gallery/wizard/KWGalleryAccountProfile.h"

#include "gallery/service/KWGalleryAccount.h"
#include "gallery/wizard/KWGalleryFieldEditing.h"
#include "gallery/wizard/KWGalleryPricebook.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/uuid.h"

#include <cmath>

namespace jr = kw::json_read;

namespace {

// The size test must come first: for a text shorter than the suffix the unsigned subtraction would
// wrap round and compare() would throw.
bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A missing, null or wrongly typed value reads as empty, so callers need one test and get() cannot
// throw a type error.
std::string non_empty_string(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

KWResult<nlohmann::json> KWGalleryAccountRequest(const std::string& method, const std::string& path,
                                                 const std::optional<nlohmann::json>& body) {
    std::optional<std::string> key;
    // The key is made here and not passed in, so a caller that repeats a failed call sends a
    // different key.
    if (method != "GET") key = kw::new_uuid();
    return KWGalleryAccount::shared().request(method, path, body, std::nullopt, key);
}

// Uses the first example and is all or nothing: without both amounts the line is empty, so half a
// sentence is never shown.
std::string KWGalleryEarningsExample(const nlohmann::json& profile) {
    const nlohmann::json& examples = jr::member(profile, "earnings_examples");
    if (!examples.is_array() || examples.empty() || !examples.front().is_object()) return {};
    const nlohmann::json& first = examples.front();
    // The number test guards the lookup after it, because operator[] on a const json object must
    // not be given a missing key.
    const auto retail = jr::is_number(jr::member(first, "retail_minor")) ? jr::int64_value(first["retail_minor"])
                                                                         : std::nullopt;
    const auto reward = jr::is_number(jr::member(first, "reward_net_minor"))
                            ? jr::int64_value(first["reward_net_minor"])
                            : std::nullopt;
    if (!retail || !reward) return {};
    return "Framed prints from " + KWEurString(*retail) + " \xC2\xB7 You earn from " +
           KWEurString(*reward) + " excl. VAT";
}

bool KWGalleryApplyAccountProfile(KWGalleryPanelState& state, const nlohmann::json& p) {
    // Checked before the first write, so a refused profile leaves the state as it was. An empty
    // string would pass here; the two reply functions below test for that before they call.
    const nlohmann::json& userID = jr::member(p, "user_id");
    if (!userID.is_string()) return false;
    state.profileAccountID = userID.get<std::string>();
    const nlohmann::json& status = jr::member(p, "partner_application_status");
    state.partnerStatus = status.is_string() ? std::optional<std::string>(status.get<std::string>()) : std::nullopt;
    state.accountProfileKnown = true;

    // Must be set before the gift and earnings steps further down, which read it. A missing value
    // counts as not being a partner.
    state.isPartner = jr::bool_value(jr::member(p, "is_partner")).value_or(false);
    const nlohmann::json& kind = jr::member(p, "account_kind");
    state.isInternalDevice = kind.is_string() && kind.get<std::string>() == "internal_device";
    const nlohmann::json& opportunity = jr::member(p, "direct_sales_opportunity");
    state.directSalesOpportunity = opportunity.is_object() ? opportunity : nlohmann::json();

    // Terms and links differ from the fields above: a profile that leaves them out keeps what the
    // state already holds instead of resetting it.
    if (auto accepted = jr::bool_value(jr::member(p, "terms_accepted"))) state.deviceTermsAccepted = *accepted;
    if (auto text = non_empty_string(jr::member(p, "required_terms_version")); !text.empty())
        state.requiredTermsVersion = text;
    if (auto text = non_empty_string(jr::member(p, "terms_url")); !text.empty()) state.termsURL = text;
    if (auto text = non_empty_string(jr::member(p, "privacy_url")); !text.empty()) state.privacyURL = text;

    state.draft.setSalesEnabled(true);
    // Only partners give first-print gifts.
    if (!state.isPartner) state.draft.setPrintCreditMinor(0);

    const nlohmann::json& name = jr::member(p, "display_name");
    state.studioName = name.is_string() ? name.get<std::string>() : std::string();

    // A device address is not shown as the photographer's e-mail. For an internal device the field
    // is emptied; for another account without a usable address the earlier one stays.
    const std::string email = non_empty_string(jr::member(p, "email"));
    if (!email.empty() && !ends_with(email, KWGalleryDeviceEmailDomain)) state.accountEmail = email;
    else if (state.isInternalDevice) state.accountEmail.clear();

    state.earningsExample = state.isPartner ? KWGalleryEarningsExample(p) : std::string();
    return true;
}

bool KWGalleryForgetAccountProfile(KWGalleryPanelState& state) {
    if (state.uploading || state.preparing || state.discardWhenStopped || state.signingIn) return false;
    state.accountProfileKnown = false;
    state.isPartner = false;
    state.isInternalDevice = false;
    state.deviceTermsAccepted = false;
    // Assigning nullptr makes these json values null, which is what the settings save tests to see
    // that there is no price book.
    state.directSalesOpportunity = nullptr;
    state.galleryPricebook = nullptr;
    state.settingsPricebook = nullptr;
    state.studioName.clear();
    state.accountEmail.clear();
    state.earningsExample.clear();
    // A draft with a server id or a published URL keeps its owner, so that KWGalleryOwnedByAnother
    // can still refuse a different account that signs in next.
    if (state.draft.serverID().empty() && state.draft.publishedURL().empty()) state.draft.setAccountID({});
    return true;
}

// Both ids must be known to disagree: owner "u1" against reply "u2" is true, while a draft without
// an owner, or a reply without a user, is false.
bool KWGalleryOwnedByAnother(const KWGalleryPanelState& state, const nlohmann::json& reply) {
    const std::string user = non_empty_string(jr::member(reply, "user_id"));
    return !user.empty() && !state.draft.accountID().empty() && state.draft.accountID() != user;
}

KWGalleryStudioOutcome KWGalleryApplyStudioReply(KWGalleryPanelState& state, const nlohmann::json& reply) {
    KWGalleryStudioOutcome outcome;
    const int step = state.step;
    if (step != KWGalleryStepPhotos && step != KWGalleryStepClientAccess && step != KWGalleryStepSettings)
        return outcome;
    const std::string user = non_empty_string(jr::member(reply, "user_id"));
    if (user.empty()) return outcome;
    // The check has to come before setAccountID below; once the draft carries the reply's user, no
    // mismatch could be seen.
    if (KWGalleryOwnedByAnother(state, reply)) {
        outcome.status = KWGalleryReconnectToPublishText;
        return outcome;
    }
    state.draft.setAccountID(user);
    outcome.applied = KWGalleryApplyAccountProfile(state, reply);
    return outcome;
}

// ---- The default markup ------------------------------------------------------------------

bool KWGalleryUsablePriceBook(const nlohmann::json& book) {
    return jr::is_number(jr::member(book, "markup_basis_points")) && jr::member(book, "revision").is_string();
}

// A book of 2550 basis points gives 25.5 percent and the text "25.50". The usable test also makes
// the lookup of the markup valid.
std::string KWGallerySettingsMarkupText(const nlohmann::json& book) {
    if (!KWGalleryUsablePriceBook(book)) return {};
    const double percent = jr::double_value(book["markup_basis_points"]).value_or(0) / 100.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", percent);
    return text;
}

// The revision is handed back just as the book held it. The country is replaced by "LT" when it is
// not a string, but an empty string is sent as it is.
nlohmann::json KWGalleryPriceBookBody(const nlohmann::json& book, std::int64_t markup) {
    std::string country = "LT";
    const nlohmann::json& tax = jr::member(book, "tax");
    if (const nlohmann::json& code = jr::member(tax, "country"); code.is_string()) country = code.get<std::string>();
    return {{"country", country}, {"markup_basis_points", markup}, {"revision", jr::member(book, "revision")}};
}

// ---- The settings page ---------------------------------------------------------------------

std::optional<std::string> KWGalleryApplySettingsReply(KWGalleryPanelState& state, const KWGallerySettingsReply& reply) {
    // Cleared before the outcome is looked at, so a failed load ends the busy state too.
    state.signingIn = false;
    std::optional<KWError> error = reply.error;
    // An error of the load itself wins; the owner check adds its own error so that both leave
    // through the failure path at the end.
    if (!error && KWGalleryOwnedByAnother(state, reply.profile))
        error = KWGalleryOnlineError(KWGalleryText::reconnectDraftOwner);
    const std::string user = non_empty_string(jr::member(reply.profile, "user_id"));
    if (!error && !user.empty()) {
        KWGalleryApplyAccountProfile(state, reply.profile);
        // An unusable book becomes null, so later code can rely on is_null() alone.
        state.settingsPricebook = KWGalleryUsablePriceBook(reply.pricebook) ? reply.pricebook : nlohmann::json();
        if (state.isPartner && state.settingsPricebook.is_null()) state.settingsStatus = KWGalleryPricesUnavailableText;
        else state.settingsStatus.clear();
        // Without a book this is an empty text, which still clears the markup field; the nullopt
        // below leaves the field alone.
        return KWGallerySettingsMarkupText(state.settingsPricebook);
    }
    // Also reached without an error when the profile has no "user_id"; the general text is used
    // then.
    state.settingsStatus = error && !error->message.empty() ? error->message : KWGalleryAccountLoadFailedText;
    return std::nullopt;
}

KWGallerySettingsSavePlan KWGalleryPlanSettingsSave(KWGalleryPanelState& state, std::string_view markupText) {
    KWGallerySettingsSavePlan plan;
    if (!state.accountProfileKnown) {
        plan.action = KWGallerySettingsSaveAction::connect;
        return plan;
    }
    // The plan's default action is finish, so a non-partner, or a partner without a price book,
    // leaves the page with nothing sent.
    if (!state.isPartner || state.settingsPricebook.is_null()) return plan;
    // The one markup rule of the wizard's fields: "," read as ".", "%" dropped, trimmed.
    const std::optional<KWGalleryMarkupValue> markup = KWGalleryParseMarkup(markupText);
    if (!markup) {
        plan.action = KWGallerySettingsSaveAction::invalid;
        state.settingsStatus = KWGalleryMarkupRangeText;
        return plan;
    }
    const std::int64_t points = markup->basisPoints;
    // The comparison is in basis points, not text, so a different spelling of the stored markup
    // causes no PUT.
    if (jr::int64_value(state.settingsPricebook["markup_basis_points"]) == points) return plan;
    plan.action = KWGallerySettingsSaveAction::put;
    plan.body = KWGalleryPriceBookBody(state.settingsPricebook, points);
    state.settingsStatus = KWGallerySavingMarkupText;
    // Stays set until KWGalleryApplySettingsSaveReply clears it; meanwhile
    // KWGalleryForgetAccountProfile refuses to drop the price book being saved.
    state.signingIn = true;
    return plan;
}

bool KWGalleryApplySettingsSaveReply(KWGalleryPanelState& state, const KWResult<nlohmann::json>& reply) {
    state.signingIn = false;
    // The answer replaces the whole book, so the next PUT carries the revision it brought. A
    // successful answer that is not an object counts as a failure and has no message, which leads
    // to the general text.
    if (reply && reply->is_object()) {
        state.settingsPricebook = *reply;
        state.settingsStatus.clear();
        return true;
    }
    const std::string message = reply ? std::string() : reply.error().message;
    state.settingsStatus = message.empty() ? KWGalleryMarkupSaveFailedText : message;
    return false;
}

nlohmann::json KWGallerySharingDefaultsFor(const KWGalleryPanelState& state, bool passwordByDefault) {
    return {{"account_id", state.profileAccountID}, {"prints", true}, {"password", passwordByDefault}};
}

// Two different defaults: without stored defaults the password is on, but stored defaults that
// lack a boolean "password" turn it off.
bool KWGalleryPasswordByDefault(const std::optional<nlohmann::json>& defaults) {
    if (!defaults) return true;
    return jr::bool_value(jr::member(*defaults, "password")).value_or(false);
}
