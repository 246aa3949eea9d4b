/*
 * Builds the request bodies, mail link and log entries for sending a gallery message, and decides
 * when a new style or language may replace the offer text. A choice takes effect at once while the
 * text is unedited; otherwise it is parked as pending until KWGalleryOfferConfirmSwitch applies it
 * or KWGalleryOfferKeepText drops it. The functions work only on their arguments and send nothing
 * themselves.
 */
#include "gallery/wizard/KWGalleryOfferSending.h"


namespace {

// Encodes byte by byte, so a UTF-8 character becomes several groups: "é" is the bytes C3 A9 and
// gives "%C3%A9". The bytes are read as unsigned because a negative char would index outside
// `hex`.
std::string percent_encode(const std::string& text, bool keepAt) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || (keepAt && c == '@');
        if (unreserved) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

// The oldest entries are removed first once the limit is passed. The new entry is returned so the
// caller can show the same text that was logged.
std::string KWGalleryRecordSentAction(std::vector<std::string>& log, const std::string& text, const std::string& time) {
    std::string entry = "\u2713 " + text + " \u00b7 " + time;
    log.push_back(entry);
    while (log.size() > KWGallerySentLogLimit) log.erase(log.begin());
    return entry;
}

nlohmann::json KWGalleryCuratedOfferBody(const KWGalleryCuratedOfferFacts& f, bool sendEmail,
                                         const std::string& recipient) {
    nlohmann::json body = {
        {"size_label", f.sizeLabel + " cm"},
        {"frame_color", f.frameColor.empty() ? std::string("black") : f.frameColor},
        {"glass_type", "standard"},
        {"credit_minor", f.salesEnabled ? f.printCreditMinor : std::int64_t(0)},
        {"credit_days", f.printCreditDays >= 1 ? f.printCreditDays : std::int64_t(14)},
        {"first_purchase_only", true},
        {"preset", f.style == "reminder" ? "seasonal" : "delivery"},
        {"locale", f.language.empty() ? std::string("en") : f.language},
        {"custom_subject", f.subject},
        {"custom_message", f.message},
        {"include_gallery_link", true},
        {"send_email", sendEmail},
    };
    // Empty values are left out of the body instead of being sent as an empty list or address.
    if (!f.assetIDs.empty()) body["asset_ids"] = f.assetIDs;
    if (!recipient.empty()) body["recipient_email"] = recipient;
    return body;
}

nlohmann::json KWGalleryInvitationBody(const std::string& recipient, bool testOnly) {
    nlohmann::json body = {{"recipient_email", recipient}};
    // The key is present only for a test; a real invitation carries no `test_only` at all.
    if (testOnly) body["test_only"] = true;
    return body;
}

std::vector<std::string> KWGalleryOfferAssetIDs(const nlohmann::json& assets, std::size_t selectedIndex,
                                                const std::optional<nlohmann::json>& publicationRecord) {
    // An index past the end or a malformed asset gives an empty list, which makes
    // KWGalleryCuratedOfferBody omit `asset_ids`.
    if (!assets.is_array() || selectedIndex >= assets.size() || !assets[selectedIndex].is_object()) return {};
    const nlohmann::json& asset = assets[selectedIndex];
    auto id = asset.find("id");
    if (id == asset.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return {};
    const std::string& assetID = id->get_ref<const std::string&>();
    // Prefers the id the service gave the asset. If the record maps "p1" to "s7", the result is
    // "s7"; with no record, no entry or an empty one, it stays "p1".
    if (publicationRecord && publicationRecord->is_object()) {
        auto map = publicationRecord->find("asset_server_ids");
        if (map != publicationRecord->end() && map->is_object()) {
            auto server = map->find(assetID);
            if (server != map->end() && server->is_string() && !server->get_ref<const std::string&>().empty())
                return {server->get<std::string>()};
        }
    }
    return {assetID};
}

// Encoding each part keeps a "&" or line break in the text from ending its field: they become
// "%26" and "%0A". Only the recipient keeps "@" readable.
std::string KWGalleryMailtoURL(const std::string& recipient, const std::string& subject, const std::string& body) {
    return "mailto:" + percent_encode(recipient, true) + "?subject=" + percent_encode(subject, false) +
           "&body=" + percent_encode(body, false);
}

// The order is the order of the segments, so KWGalleryOfferStyleSegment has to change together
// with this list.
std::vector<std::string> KWGalleryOfferStyles(bool allowsFramedPrintOffer) {
    if (allowsFramedPrintOffer) return {"framed", "only", "reminder"};
    return {"only"};
}

int KWGalleryOfferStyleSegment(const std::string& style, bool allowsFramedPrintOffer) {
    if (!allowsFramedPrintOffer) return 0;
    if (style == "only") return 1;
    if (style == "reminder") return 2;
    // Covers "framed" and any unknown style, so a segment is selected in every case.
    return 0;
}

KWGalleryOfferSwitch KWGalleryOfferChooseStyle(KWGalleryOfferTemplateState& state, int segment,
                                               bool allowsFramedPrintOffer) {
    const std::vector<std::string> styles = KWGalleryOfferStyles(allowsFramedPrintOffer);
    if (segment < 0 || std::size_t(segment) >= styles.size()) return KWGalleryOfferSwitch::ignored;
    const std::string& style = styles[std::size_t(segment)];
    if (style == state.style) return KWGalleryOfferSwitch::ignored;
    if (state.textEditedByUser) {
        // Only one switch waits at a time: choosing a style drops a waiting language, and the
        // language function does the reverse. The current style stays untouched until the switch
        // is confirmed.
        state.pendingStyle = style;
        state.pendingLanguage.clear();
        return KWGalleryOfferSwitch::pending;
    }
    state.style = style;
    state.subjectEditedByUser = false;
    return KWGalleryOfferSwitch::rewrite;
}

KWGalleryOfferSwitch KWGalleryOfferChooseLanguage(KWGalleryOfferTemplateState& state, const std::string& chosen) {
    // An empty choice counts as English, so choosing it while "en" is current is ignored.
    const std::string code = chosen.empty() ? std::string("en") : chosen;
    if (code == state.language) return KWGalleryOfferSwitch::ignored;
    if (state.textEditedByUser) {
        state.pendingLanguage = code;
        state.pendingStyle.clear();
        return KWGalleryOfferSwitch::pending;
    }
    state.language = code;
    state.subjectEditedByUser = false;
    return KWGalleryOfferSwitch::rewrite;
}

bool KWGalleryOfferConfirmSwitch(KWGalleryOfferTemplateState& state) {
    // Noted before the pending values are cleared, since the result tells the caller whether the
    // language was part of the switch.
    const bool languageChanged = !state.pendingLanguage.empty();
    if (languageChanged) state.language = state.pendingLanguage;
    if (!state.pendingStyle.empty()) state.style = state.pendingStyle;
    state.pendingLanguage.clear();
    state.pendingStyle.clear();
    state.subjectEditedByUser = false;
    return languageChanged;
}

// Nothing has to be restored, because a pending choice never changed `style` or `language`.
void KWGalleryOfferKeepText(KWGalleryOfferTemplateState& state) {
    state.pendingLanguage.clear();
    state.pendingStyle.clear();
}
