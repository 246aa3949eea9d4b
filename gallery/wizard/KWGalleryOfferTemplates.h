#pragma once

// Every text the wizard writes for the client of a published gallery: the subject and the
// body of the offer message in six languages, the localized frame names, the lines added to a
// copied or mailed text, and the labels of the e-mail preview. Plain functions over plain
// facts, recomputed whenever they are asked for. Reentrant.

#include <cstdint>
#include <string>

/// What the offer texts are written from. The raw values of the panel and the draft; the
/// functions apply the fallbacks themselves (an empty language is English, an empty title
/// "Gallery", days below 1 are 14, and so on).
struct KWGalleryOfferFacts {
    std::string language;            ///< The offer's language code; anything unsupported is English.
    std::string style;               ///< "framed", "only" or "reminder"; empty is "framed".
    bool allowsFramedPrintOffer = false;  ///< Sales on and not the internal device account.
    std::string title;               ///< The draft's title.
    std::int64_t printCreditMinor = 0;    ///< The draft's whole gift in cents.
    std::int64_t printCreditDays = 0;
    std::size_t photoCount = 0;
    std::string clientName;
    std::string link;                ///< The published gallery address, or empty.
    std::string sizeLabel;           ///< The featured print's display size, "76 × 56".
    std::string frameColor;          ///< Frame key; empty is "black".
    double rowLongSideCm = 76;       ///< The chosen row's longer side (76 without a row).
    std::string signature;           ///< The author name, else the studio name; may be empty.
};

/// The six languages the offer speaks: "en", "lt", "de", "it", "es", "pl".
bool KWGalleryOfferLanguageSupported(const std::string& code);
/// The style the templates use: "only" without the framed-print offer, else the style
/// ("framed" when empty).
std::string KWGalleryOfferEffectiveStyle(const KWGalleryOfferFacts& facts);
/// The client's first name: the name trimmed of white space, then cut at the first white
/// space; empty when there is none.
std::string KWGalleryOfferFirstName(const std::string& clientName);
/// The frame's name in `language` (English when the language has no table); the key itself
/// when the table does not know it.
std::string KWGalleryOfferFrameName(const std::string& language, const std::string& frameKey);

/// The subject line for the facts.
std::string KWGalleryOfferSubject(const KWGalleryOfferFacts& facts);
/// The message body: paragraphs joined by one empty line. The link paragraph is the address
/// unchanged; nothing is escaped.
std::string KWGalleryOfferMessage(const KWGalleryOfferFacts& facts);

/// What a copy or a mail carries besides the message text.
struct KWGalleryOfferCopyExtras {
    std::string offerURL;            ///< The curated offer's address, or empty.
    bool passwordProtected = false;
    bool includePassword = false;    ///< The "Include the password in the message" box.
    std::string password;            ///< The saved gallery password, or empty.
};
/// `text` with the offer link and the gallery password appended as their own paragraphs,
/// each only when it applies and the text does not already hold it.
std::string KWGalleryOfferCopyText(const KWGalleryOfferFacts& facts, const std::string& text,
                                   const KWGalleryOfferCopyExtras& extras);

/// The labels the e-mail preview shows, Lithuanian for "lt" and English otherwise.
struct KWGalleryOfferPreviewLabels {
    std::string passwordLabel;
    std::string ctaLabel;
    std::string giftLine;     ///< Empty when there is no gift on the chosen print.
    std::string orderLabel;
    std::string frameCaption;
};
/// `effectiveGiftMinor` is the gift that applies to the chosen print; `clientPrice` the
/// client's price as shown; `showFrame` whether the offer card is shown (no gift line
/// otherwise).
KWGalleryOfferPreviewLabels KWGalleryOfferPreviewLabelsFor(const KWGalleryOfferFacts& facts,
                                                          std::int64_t effectiveGiftMinor,
                                                          const std::string& clientPrice, bool showFrame);
