#pragma once

// What the Message & Send step sends and records, without widgets: the bodies of the
// curated-offer and invitation requests, the service id of the featured photo, the address
// check, the mail link handed to the e-mail program, the log of the last sending actions, and
// the rules of the style and language switches. Reentrant.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// The sending log keeps this many entries, the newest last.
inline constexpr std::size_t KWGallerySentLogLimit = 4;

/// Appends "✓ <text> · <time>" (`time` as "HH:mm") and drops the oldest entries down to the
/// limit. Answers the entry.
std::string KWGalleryRecordSentAction(std::vector<std::string>& log, const std::string& text, const std::string& time);

/// The facts a curated-offer request is made of.
struct KWGalleryCuratedOfferFacts {
    std::string sizeLabel;       ///< The featured print's display size, "76 × 56".
    std::string frameColor;      ///< Empty is "black".
    bool salesEnabled = false;
    std::int64_t printCreditMinor = 0;
    std::int64_t printCreditDays = 0;
    std::string style;           ///< "reminder" asks for the seasonal preset.
    std::string language;        ///< Empty is "en".
    std::string subject;         ///< The subject field.
    std::string message;         ///< The editor's text.
    std::vector<std::string> assetIDs;
};
/// The curated-offer body; "recipient_email" only for a non-empty `recipient`.
nlohmann::json KWGalleryCuratedOfferBody(const KWGalleryCuratedOfferFacts& facts, bool sendEmail,
                                         const std::string& recipient);
/// The invitation body; "test_only" for a test sent to oneself.
nlohmann::json KWGalleryInvitationBody(const std::string& recipient, bool testOnly);

/// The service id of the featured asset: the publication record's "asset_server_ids" entry
/// for the asset's "id" when it is a non-empty string, else the "id" itself; empty when the
/// index lies outside the assets or the asset has no id. A missing record maps nothing.
std::vector<std::string> KWGalleryOfferAssetIDs(const nlohmann::json& assets, std::size_t selectedIndex,
                                                const std::optional<nlohmann::json>& publicationRecord);

/// The "mailto:" link for the e-mail program: the recipient as its path and "subject" and
/// "body" as query items. Everything but unreserved characters (and "@" in the address) is
/// percent-encoded, so no text can add a header or an attachment to the mail.
std::string KWGalleryMailtoURL(const std::string& recipient, const std::string& subject, const std::string& body);

/// The styles the segments offer: the three when the framed-print offer is allowed, else
/// "only" alone.
std::vector<std::string> KWGalleryOfferStyles(bool allowsFramedPrintOffer);
/// The segment that shows `style`: "only" 1, "reminder" 2, anything else 0 (always 0 when
/// only one segment is offered).
int KWGalleryOfferStyleSegment(const std::string& style, bool allowsFramedPrintOffer);

/// The offer's template state that the style and language switches change.
struct KWGalleryOfferTemplateState {
    std::string style;
    std::string language;
    std::string pendingStyle;
    std::string pendingLanguage;
    bool textEditedByUser = false;
    bool subjectEditedByUser = false;
};
/// What a switch asks of the step afterwards.
enum class KWGalleryOfferSwitch {
    ignored,     ///< Nothing changed.
    pending,     ///< The change waits for "Use template" or "Keep my text".
    rewrite,     ///< The template changed: rewrite the message.
};
/// The segment `segment` was chosen.
KWGalleryOfferSwitch KWGalleryOfferChooseStyle(KWGalleryOfferTemplateState& state, int segment,
                                               bool allowsFramedPrintOffer);
/// The language `code` was chosen ("en" when empty). A rewrite also changes the gallery's
/// language.
KWGalleryOfferSwitch KWGalleryOfferChooseLanguage(KWGalleryOfferTemplateState& state, const std::string& code);
/// "Use template": the pending value takes effect; answers whether the language changed.
bool KWGalleryOfferConfirmSwitch(KWGalleryOfferTemplateState& state);
/// "Keep my text": the pending values are dropped.
void KWGalleryOfferKeepText(KWGalleryOfferTemplateState& state);
