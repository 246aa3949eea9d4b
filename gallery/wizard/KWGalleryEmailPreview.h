#pragma once

// The page of the client e-mail preview: the message as the client will receive it (a mail
// header, the text on a paper card, the gallery button with the optional password line, and
// the framed-print offer card). Every text is user or service input and goes into the page
// escaped; the page allows no script and no resource from outside itself. Reentrant.

#include <optional>
#include <string>
#include <string_view>

/// `text` safe inside HTML text and double-quoted attribute values: "&", "<", ">", the double
/// quote and the apostrophe become character references. Empty stays empty.
std::string KWHTMLEscape(std::string_view text);

/// What the preview shows. Optional labels fall back when absent: "Open your gallery",
/// "Password", "Order this print"; an empty `from` reads "Your Studio".
struct KWGalleryEmailPreviewContent {
    std::string from;
    std::string subject;
    std::string body;
    std::string galleryURL;
    std::string password;
    bool includePassword = false;
    std::optional<std::string> passwordLabel;
    std::optional<std::string> ctaLabel;
    bool showFrame = false;
    /// The featured photo as a "data:image/jpeg;base64," URI, or empty for the placeholder.
    std::string imageURI;
    std::string frameColor;
    std::string frameClass;   ///< "sq", "land" or empty.
    std::string frameCaption;
    std::string finalPrice;
    std::string originalPrice;
    std::string giftLine;
    std::optional<std::string> orderLabel;
};

/// The whole HTML5 document of the preview.
std::string KWGalleryEmailPreviewHTML(const KWGalleryEmailPreviewContent& content);
