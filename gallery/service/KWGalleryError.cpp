/*
 * Builds the KWError values of the gallery client and translates the service's refusal codes into
 * text for the user. The builders fill in domain, code and message only, so the optional details
 * stay empty until a caller that knows them sets them. Nothing is shared but a constant table, and
 * a code missing from it yields no text, which leaves the choice of a fallback to the caller.
 */
#include "gallery/service/KWGalleryError.h"

#include "platform/foundation/result.h"

#include <array>
#include <string_view>
#include <utility>

KWError KWGalleryOnlineError(std::int64_t code, std::string message) {
    KWError error;
    error.domain = KWGalleryOnlineErrorDomain;
    error.code = code;
    error.message = std::move(message);
    return error;
}

// The text is copied into the error's own string, so it must not be null.
KWError KWGalleryOnlineError(const KWGalleryMessage& message) {
    return KWGalleryOnlineError(message.code, message.text);
}

KWError KWGalleryFileError(std::int64_t code, std::string message) {
    KWError error;
    error.domain = KWGalleryErrorDomain;
    error.code = code;
    error.message = std::move(message);
    return error;
}

// Takes the number as an argument, so a caller can save errno before another call overwrites it.
KWError KWPOSIXError(int errorNumber) {
    KWError error;
    error.domain = KWPOSIXErrorDomain;
    error.code = errorNumber;
    error.message = kw::os_error_text(errorNumber);
    return error;
}

std::optional<std::string> KWGalleryServiceCodeMessage(const std::string& serviceCode) {
    // Keep the size equal to the number of rows: a spare slot would hold two empty views and match
    // an empty service code.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> table{{
        {"ASSETS_NOT_READY", "The server is still checking your photographs. Resume publishing in a moment."},
        {"CONTENT_LOCKED", "This gallery has already been published. Create a new gallery to change its photographs."},
        {"EMAIL_NOT_AVAILABLE", "Invitations are unavailable. Copy the gallery link to share it."},
        {"GALLERY_LIMIT", "This gallery exceeds the current storage limit."},
        {"INVITATION_LIMIT", "Invitation limit reached for this gallery. Copy the gallery link to share it."},
        {"ORDER_ITEM_LIMIT", "An order can contain up to 30 photographs at once."},
        {"PARTNERSHIP_REQUIRED", "Partner ordering requires an active partnership. Open Account to check your status."},
        {"PARTNER_ORDER_PERMISSION_REQUIRED", "Partner ordering requires an active partnership. Open Account to check your status."},
        {"PRINT_SALES_REQUIRED", "Framed print sales stay enabled when sharing without a partner account."},
        {"RETENTION_HOLD", "This gallery is linked to an order or retention hold and cannot be removed here. Manage it in My Galleries."},
        {"REVISION_CONFLICT", "This gallery changed on the server. Resume to load its latest version."},
        {"SESSION_REVOKED", "Connect Velmor Select to Velmor Gallery again."},
        {"TERMS_ACCEPTANCE_REQUIRED", "Accept the Velmor Gallery Terms of Use and Privacy Policy on Step 3 before publishing."},
        {"TOO_MANY_UPLOADS", "Other uploads are still active. Pause them or resume this gallery later."},
    }};
    // The comparison is exact and case-sensitive: "GALLERY_LIMIT" finds its row, "gallery_limit"
    // gives nullopt.
    for (const auto& [code, message] : table)
        if (code == serviceCode) return std::string(message);
    return std::nullopt;
}
