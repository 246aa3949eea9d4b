/*
 * Builds the preview page as one string: the body is cut into paragraphs, each is escaped and then
 * has its gallery links marked, and the finished card is set between a fixed head and a mail
 * header. The gallery address steers the layout, since a paragraph that consists of it alone
 * becomes the button, while an address inside a sentence is merely coloured. Escaping comes before
 * any markup is added, so the tags stem from literals here and the text from the content struct.
 * Nothing is kept between calls.
 */
#include "gallery/wizard/KWGalleryEmailPreview.h"

#include "platform/foundation/unicode.h"

#include <vector>

namespace {

// The class names must match those that KWGalleryEmailPreviewHTML writes. A black frame has no
// rule of its own: the plain .fr background serves for it, and .white and .oak override that.
constexpr const char* kStyleSheet =
    "*{box-sizing:border-box}"
    "html,body{margin:0;padding:0;background:#ececec;color:#222;font:13px/1.5 -apple-system,sans-serif;"
    "-webkit-font-smoothing:antialiased}"
    ".mh{padding:8px 14px;background:#f7f7f7;border-bottom:1px solid #ddd;font-size:11.5px;color:#666}"
    ".mh b{color:#222}"
    ".subj{font-size:13px;color:#111;font-weight:600;margin-top:2px}"
    ".mb{padding:10px}"
    ".paper{max-width:460px;margin:0 auto;background:#fff;border-radius:6px;padding:15px 18px;"
    "box-shadow:0 1px 3px rgba(0,0,0,.08);font:12px/1.5 Georgia,serif;color:#262422}"
    ".paper p{margin:0 0 8px;white-space:pre-wrap}"
    ".u{color:#1f5fbf}"
    ".cta{display:inline-block;padding:7px 14px;background:#262422;color:#f5f2eb;"
    "font:600 11.5px/1 -apple-system,sans-serif;letter-spacing:.02em;border-radius:2px}"
    ".pwline{font:11.5px/1.35 ui-monospace,Menlo,monospace;background:#f5f2eb;padding:4px 8px;display:inline-block;"
    "margin-top:7px}"
    ".offercard{margin:10px 0 0;padding:12px;background:#f5f2eb;text-align:center}"
    ".fr{display:inline-block;padding:6px;background:#141414;box-shadow:0 5px 12px rgba(0,0,0,.2)}"
    ".fr.white{background:#f3f1ec;box-shadow:0 5px 12px rgba(0,0,0,.15),0 0 0 1px #ddd}"
    ".fr.oak{background:linear-gradient(135deg,#c39a69,#a87c4e 50%,#c79f6e)}"
    ".fr div{padding:9px;background:#fbfaf6}"
    ".fr img{display:block;width:92px;height:122px;object-fit:cover}"
    ".fr img.land{width:138px;height:94px}"
    ".fr img.sq{width:110px;height:110px}"
    ".cap{margin-top:8px;font-size:11px;color:#66615c}"
    ".price{margin-top:4px;font-size:13.5px}"
    ".price s{color:#999;margin-left:6px;font-size:11.5px}"
    ".gift{display:inline-block;margin-top:5px;padding:3px 8px;border:1px dashed #b8ad97;"
    "font:11px/1.3 -apple-system,sans-serif;color:#6c5d3f}";

// The page may show its own inline styles and its embedded photo, nothing else: no script
// runs and nothing is fetched, whatever the message text holds.
constexpr const char* kContentPolicy =
    "default-src 'none'; img-src data:; style-src 'unsafe-inline'; script-src 'none'; form-action 'none'; "
    "base-uri 'none'";

// Splits at two newlines in a row and drops pieces that are empty after trimming, so "A\n\n\n\nB"
// gives two paragraphs and not three. A single newline stays inside its piece, where the pre-wrap
// of ".paper p" shows it as a line break.
std::vector<std::string> paragraphs_of(const std::string& body) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = body.find("\n\n", start);
        std::string piece = kw::unicode::trim_white_space(
            std::string_view(body).substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!piece.empty()) pieces.push_back(std::move(piece));
        // The test comes after the piece is stored, so the text behind the last separator, or a
        // body without one, still yields its paragraph.
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return pieces;
}

// Both arguments must already be escaped. An address with "&" stands in the escaped text as
// "&amp;", so the raw address would not be found there.
std::string wrap_links(const std::string& escaped, const std::string& escapedURL) {
    // An empty search text is found at every position without moving `from` on, and the loop would
    // not end.
    if (escapedURL.empty()) return escaped;
    std::string out;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = escaped.find(escapedURL, from);
        if (at == std::string::npos) break;
        out.append(escaped, from, at - from);
        out += "<span class=\"u\">" + escapedURL + "</span>";
        from = at + escapedURL.size();
    }
    out.append(escaped, from, std::string::npos);
    return out;
}

}  // namespace

// Each input byte is looked at once, so the ampersands of the references written here are not
// escaped again. Bytes of multi-byte UTF-8 characters match no case and pass through unchanged.
std::string KWHTMLEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // Escaped as well, so that a value stays inside its attribute even where a quote of
        // the other kind delimits it.
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string KWGalleryEmailPreviewHTML(const KWGalleryEmailPreviewContent& c) {
    const std::string U = KWHTMLEscape(c.galleryURL);
    std::string paper;
    for (const std::string& piece : paragraphs_of(c.body)) {
        // The comparison uses the unescaped address against the trimmed paragraph, so spaces
        // around the address don't matter, but one more word in the paragraph turns the button
        // into a plain link.
        if (!c.galleryURL.empty() && piece == c.galleryURL) {
            paper += "<div style=\"margin:4px 0 14px\"><span class=\"cta\">" +
                     KWHTMLEscape(c.ctaLabel.value_or("Open your gallery")) + " &#8594;</span>";
            // The password line belongs to the button: a body without a paragraph made of the
            // address alone shows no password, even with includePassword set.
            if (c.includePassword && !c.password.empty())
                paper += "<br><span class=\"pwline\">" + KWHTMLEscape(c.passwordLabel.value_or("Password")) + ": " +
                         KWHTMLEscape(c.password) + "</span>";
            paper += "</div>";
        } else {
            // The order matters: wrap_links adds span tags, which escaping afterwards would turn
            // into visible text.
            paper += "<p>" + wrap_links(KWHTMLEscape(piece), U) + "</p>";
        }
    }
    if (c.showFrame) {
        // The input only selects one of three literals, and an unknown or empty colour becomes
        // black. That is why this class name goes into the page without escaping.
        const std::string frameClass = c.frameColor == "white" ? "white" : c.frameColor == "oak" ? "oak" : "black";
        const std::string picture =
            c.imageURI.empty() ? std::string("<div style=\"width:140px;height:140px;background:#222\"></div>")
                               : "<img class=\"" + KWHTMLEscape(c.frameClass) + "\" src=\"" + KWHTMLEscape(c.imageURI) +
                                     "\" alt=\"\">";
        std::string price = "<b>" + KWHTMLEscape(c.finalPrice) + "</b>";
        // The struck-through former price appears only when there is one; otherwise the final
        // price stands alone.
        if (!c.originalPrice.empty()) price += "<s>" + KWHTMLEscape(c.originalPrice) + "</s>";
        const std::string gift =
            c.giftLine.empty() ? std::string() : "<div class=\"gift\">" + KWHTMLEscape(c.giftLine) + "</div><br>";
        paper += "<div class=\"offercard\"><div class=\"fr " + frameClass + "\"><div>" + picture + "</div></div>" +
                 "<div class=\"cap\">" + KWHTMLEscape(c.frameCaption) + "</div>" + "<div class=\"price\">" + price +
                 "</div>" + gift + "<span class=\"cta\" style=\"margin-top:10px\">" +
                 KWHTMLEscape(c.orderLabel.value_or("Order this print")) + "</span></div>";
    }
    const std::string from = c.from.empty() ? std::string("Your Studio") : c.from;
    // The policy tag stands before the style sheet because a policy given in a meta element
    // governs only what follows it. Its text goes in unescaped, which works as long as
    // kContentPolicy holds no double quote.
    return std::string("<!doctype html><html><head><meta charset=\"utf-8\">") +
           "<meta http-equiv=\"Content-Security-Policy\" content=\"" + kContentPolicy + "\">" + "<style>" +
           kStyleSheet + "</style></head><body>" + "<div class=\"mh\"><div><b>Preview</b> — what your client will see</div>" +
           "<div><b>From:</b> " + KWHTMLEscape(from) + "</div><div class=\"subj\">" + KWHTMLEscape(c.subject) +
           "</div></div>" + "<div class=\"mb\"><div class=\"paper\">" + paper + "</div></div></body></html>";
}
