/*
 * Builds the email preview page from filled-in contents and searches the resulting HTML for exact
 * fragments. One shared offer supplies a complete set of contents, and the tests either render it
 * as it is or change a few fields of it first. The fragments fix the order of the parts, the
 * fallbacks for absent labels, the escaping of texts and attributes, and the policy that limits
 * what the page may load. Since whole stretches of markup are compared, a harmless change of a tag
 * or a style in the page also has to be made here.
 */
#include "gallery/wizard/KWGalleryEmailPreview.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool contains(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

// The search resumes one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& html, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = html.find(part); at != std::string::npos; at = html.find(part, at + 1)) ++n;
    return n;
}

KWGalleryEmailPreviewContent offer() {
    KWGalleryEmailPreviewContent c;
    c.from = "Studio Lumen";
    c.subject = "Your photos are ready";
    c.galleryURL = "https://velmor.gallery/g/abc";
    // The body has three paragraphs: a greeting, the gallery address alone with spaces around it,
    // and the address inside a sentence. The second has to become the button and the third a
    // coloured text, so both treatments come from one body.
    c.body = "Hi Ona,\n\n   https://velmor.gallery/g/abc  \n\nSee https://velmor.gallery/g/abc soon.";
    c.password = "plum-river-42";
    c.includePassword = true;
    c.passwordLabel = "Password";
    c.ctaLabel = "Open your gallery";
    c.showFrame = true;
    c.imageURI = "data:image/jpeg;base64,AAAA";
    c.frameColor = "oak";
    c.frameClass = "land";
    c.frameCaption = "76 × 56 cm · natural oak · 5.5 cm mat";
    c.finalPrice = "154 €";
    c.originalPrice = "179 €";
    c.giftLine = "25 € gift applied · valid 14 days";
    c.orderLabel = "Order this print – 154 €";
    return c;
}

// The ampersand of an entity is escaped again, so "&amp;" becomes "&amp;amp;". A text must
// therefore pass through here once only, or the reader sees the entities. Characters outside ASCII
// stay as their UTF-8 bytes, which relies on the page declaring that charset.
TEST(HTMLEscape, escapesEveryMarkupCharacterIncludingApostrophes) {
    EXPECT_EQ(KWHTMLEscape("a & b <i>\"x\" 'y'"), "a &amp; b &lt;i&gt;&quot;x&quot; &#39;y&#39;");
    EXPECT_EQ(KWHTMLEscape("&amp;"), "&amp;amp;");
    EXPECT_EQ(KWHTMLEscape(""), "");
    EXPECT_EQ(KWHTMLEscape("Žydrė €"), "Žydrė €");
}

TEST(EmailPreviewPage, linkParagraphBecomesTheButtonAndInlineLinksAreColoured) {
    const std::string html = KWGalleryEmailPreviewHTML(offer());
    EXPECT_TRUE(contains(html, "<p>Hi Ona,</p>"));
    // The spaces around the address do not stop the paragraph from becoming the button. The
    // password line sits in the same block under it, so the client finds both together.
    EXPECT_TRUE(contains(html, "<div style=\"margin:4px 0 14px\"><span class=\"cta\">Open your gallery &#8594;</span>"
                               "<br><span class=\"pwline\">Password: plum-river-42</span></div>"));
    EXPECT_TRUE(contains(html, "<p>See <span class=\"u\">https://velmor.gallery/g/abc</span> soon.</p>"));
    EXPECT_TRUE(contains(html, "<div class=\"mh\"><div><b>Preview</b> — what your client will see</div><div><b>From:</b> "
                               "Studio Lumen</div><div class=\"subj\">Your photos are ready</div></div>"));
}

TEST(EmailPreviewPage, offerCardCarriesPhotoCaptionPricesGiftAndOrderButton) {
    const std::string html = KWGalleryEmailPreviewHTML(offer());
    // The card is compared as one string from its opening tag to its closing one, which fixes the
    // order of photo, caption, prices, gift line and order button as well as their nesting.
    EXPECT_TRUE(contains(html, "<div class=\"offercard\"><div class=\"fr oak\"><div><img class=\"land\" "
                               "src=\"data:image/jpeg;base64,AAAA\" alt=\"\"></div></div><div class=\"cap\">76 × 56 cm · "
                               "natural oak · 5.5 cm mat</div><div class=\"price\"><b>154 €</b><s>179 €</s></div><div "
                               "class=\"gift\">25 € gift applied · valid 14 days</div><br><span class=\"cta\" "
                               "style=\"margin-top:10px\">Order this print – 154 €</span></div>"))
        << html;
}

TEST(EmailPreviewPage, fallbacksAndOmissions) {
    KWGalleryEmailPreviewContent c = offer();
    // Absent labels are reset while absent texts are emptied, because the labels are optionals and
    // the others plain strings. Each of them has its own result: a default wording, a placeholder
    // or no element.
    c.from.clear();
    c.ctaLabel.reset();
    c.passwordLabel.reset();
    c.orderLabel.reset();
    c.imageURI.clear();
    c.originalPrice.clear();
    c.giftLine.clear();
    // A colour the page has no frame for is drawn as the black one, instead of becoming a class
    // name without a style.
    c.frameColor = "walnut";
    c.password.clear();  // the box is on, but there is nothing to show
    std::string html = KWGalleryEmailPreviewHTML(c);
    EXPECT_TRUE(contains(html, "<b>From:</b> Your Studio"));
    EXPECT_TRUE(contains(html, "Open your gallery &#8594;</span></div>"));
    // The search includes the closing quote and bracket, so it finds only an element that carries
    // the class and not a style rule that names it.
    EXPECT_FALSE(contains(html, "pwline\">"));
    EXPECT_TRUE(contains(html, "<div class=\"fr black\"><div><div style=\"width:140px;height:140px;background:#222\">"));
    // Without an earlier price there is no struck-out element, and without a gift line the line
    // break before the button goes too, so the button follows the price directly.
    EXPECT_TRUE(contains(html, "<div class=\"price\"><b>154 €</b></div><span class=\"cta\" style=\"margin-top:10px\">"
                               "Order this print</span>"));
    EXPECT_FALSE(contains(html, "class=\"gift\">"));

    // The order label was reset above, so the final price is the one remaining source of "154 €".
    // Its absence shows that the prices leave together with the card.
    c.showFrame = false;
    html = KWGalleryEmailPreviewHTML(c);
    EXPECT_FALSE(contains(html, "offercard\">"));
    EXPECT_FALSE(contains(html, "154 €"));
}

TEST(EmailPreviewPage, emptyLinesMakeNoEmptyParagraphs) {
    KWGalleryEmailPreviewContent c;
    // Blank lines split the body, and the piece that holds a single space is dropped like the
    // empty ones. Only "One" and "Two" remain, next to each other.
    c.body = "One\n\n\n\n\n\n \n\nTwo";
    const std::string html = KWGalleryEmailPreviewHTML(c);
    EXPECT_EQ(count(html, "<p>"), 2u);
    EXPECT_TRUE(contains(html, "<p>One</p><p>Two</p>"));
}

// Client and gallery names come from the photographer and the service: none of them may
// become markup, leave its attribute or run.
TEST(EmailPreviewPage, hostileTextsStayText) {
    KWGalleryEmailPreviewContent c = offer();
    // The text holds both kinds of quotes, an ampersand and tags with and without attributes, so a
    // field that skips one of the replacements is noticed.
    const std::string hostile = "O'Neil \"<script>alert(1)</script>\" <b>bold</b> & <img src=x onerror=alert(2)>";
    c.from = hostile;
    c.subject = hostile;
    // The address stands alone in the second paragraph so that the button is drawn, and with it
    // the button label and the password line, which would otherwise go untested.
    c.body = "Hi " + hostile + ",\n\n" + c.galleryURL;
    c.password = "p'w\"<x>";
    c.passwordLabel = hostile;
    c.ctaLabel = hostile;
    c.frameCaption = hostile;
    c.finalPrice = hostile;
    c.originalPrice = hostile;
    c.giftLine = hostile;
    c.orderLabel = hostile;
    // These two values land inside attributes. Their quote would end the attribute and start a new
    // one if it were not replaced.
    c.frameClass = "land\" onload=\"alert(3)";
    c.imageURI = "x\" onerror=\"alert(4)";
    const std::string html = KWGalleryEmailPreviewHTML(c);
    const std::string escaped = "O&#39;Neil &quot;&lt;script&gt;alert(1)&lt;/script&gt;&quot; &lt;b&gt;bold&lt;/b&gt; "
                                "&amp; &lt;img src=x onerror=alert(2)&gt;";
    // The text was put into exactly ten fields: sender, subject, body, password label, button
    // label, caption, both prices, gift line and order label. A lower count means that one of them
    // is missing or escaped differently.
    EXPECT_GE(count(html, escaped), 10u);
    // The words "onerror=" may still appear as visible text. The patterns therefore include the
    // raw quote, which only a real attribute could have here.
    for (const char* markup : {"<script", "<b>bold", "<img src=x", "onload=\"", "onerror=\"", "O'Neil"})
        EXPECT_FALSE(contains(html, markup)) << markup;
    EXPECT_TRUE(contains(html, "<img class=\"land&quot; onload=&quot;alert(3)\" src=\"x&quot; onerror=&quot;alert(4)\""));
    EXPECT_TRUE(contains(html, "p&#39;w&quot;&lt;x&gt;"));
    // Every attribute of the page is double-quoted.
    EXPECT_FALSE(contains(html, "='"));
    // A gallery address with markup is escaped where it is compared and coloured.
    KWGalleryEmailPreviewContent link;
    link.galleryURL = "https://x.test/?a=1&b=<2>";
    link.body = "Open https://x.test/?a=1&b=<2> now";
    EXPECT_TRUE(contains(KWGalleryEmailPreviewHTML(link),
                         "<p>Open <span class=\"u\">https://x.test/?a=1&amp;b=&lt;2&gt;</span> now</p>"));
}

TEST(EmailPreviewPage, forbidsScriptsAndOutsideResources) {
    const std::string html = KWGalleryEmailPreviewHTML(offer());
    // Searching backwards from position 0 can match at the very start only. Anything before the
    // doctype would make a browser fall back to its quirks layout.
    EXPECT_EQ(html.rfind("<!doctype html>", 0), 0u);
    EXPECT_TRUE(contains(html, "<meta charset=\"utf-8\">"));
    // The default forbids each kind of resource, and only data: images and inline styles are
    // allowed back. That is why the offer's photo has to be embedded as a data: address: one
    // loaded from the network would stay blank.
    EXPECT_TRUE(contains(html, "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src "
                               "data:; style-src 'unsafe-inline'; script-src 'none';"));
}

}  // namespace
