/*
 * Applies the web panel's URL rules and builds or reads the short texts exchanged with the
 * service, without touching a web view. The rules compare the written parts that KWSplitURL
 * returns, and those that depend on parameters pass the query on to parsedQuery.
 * KWGalleryWebServiceURL decides what counts as a service page; the page entry, social launch and
 * portal session rules build on its answer. Portal destinations are run through
 * KWGalleryPageEntryURL, so they get the language parameter too. Nothing is kept between calls.
 */
#include "gallery/service/KWGalleryWeb.h"

#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGalleryURL.h"

#include <set>

namespace {

// The parsed query of a query text: every item "name=value", no name twice.
std::optional<std::map<std::string, std::string>> parsedQuery(std::string_view query) {
    std::map<std::string, std::string> parameters;
    // Splitting an empty text gives one empty item, which has no "=" and would refuse the URL. A
    // missing or empty query therefore returns an empty map here.
    if (query.empty()) return parameters;
    for (std::string_view item : KWSplitText(query, "&")) {
        // The first "=" divides, so "a=b=c" gives "a" the value "b=c".
        std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        // Decoding follows the split, so an escaped "%26" or "%3D" stays inside its value. Names
        // are compared decoded: in "a=1&%61=2" the second item repeats "a", emplace inserts
        // nothing and the query is refused.
        auto name = KWPercentDecoded(item.substr(0, equals));
        auto value = KWPercentDecoded(item.substr(equals + 1));
        if (!name || !value || !parameters.emplace(*name, *value).second) return std::nullopt;
    }
    return parameters;
}

// The web site's base: the loopback origin in local mode, else https and the www host.
std::string pageBase() {
    if (KWGalleryLocalMode()) return KWGalleryServiceOrigin().value_or("");
    return std::string("https://") + KWGalleryWWWHost;
}

}  // namespace

std::string KWGalleryPageEntryURL(std::string_view url) {
    if (!KWGalleryWebServiceURL(url)) return std::string(url);
    std::optional<KWURLParts> parts = KWSplitURL(url);
    if (!parts) return std::string(url);
    if (parts->query) {
        for (std::string_view item : KWSplitText(*parts->query, "&")) {
            // Without an "=" find returns npos and substr takes the whole item, so a bare "lang"
            // counts as naming the language.
            std::string_view name = item.substr(0, item.find('='));
            if (name == "lang" || name == "locale") return std::string(url);
        }
    }
    // The parameter has to stand before the fragment to be part of the query: "/g/x?a=1#top"
    // becomes "/g/x?a=1&lang=en#top". After a bare "?" no "&" is needed.
    std::size_t hash = url.find('#');
    std::string head(url.substr(0, hash));
    std::string tail = hash == std::string_view::npos ? "" : std::string(url.substr(hash));
    if (!parts->query) head += "?lang=en";
    else if (parts->query->empty()) head += "lang=en";
    else head += "&lang=en";
    return head + tail;
}

bool KWGalleryWebAllowedURL(std::string_view url, const std::optional<std::string>& callback) {
    std::optional<KWURLParts> parts = KWSplitURL(url);
    if (!parts || parts->user || parts->password) return false;
    if (KWGalleryWebServiceURL(url)) return true;
    // rfind with position 0 can match at the start alone, so this is a starts-with test.
    if (parts->scheme == "https" && parts->host == KWGalleryStorageHost && !parts->port &&
        parts->path.rfind(KWGalleryStoragePrefix, 0) == 0)
        return true;
    if (callback && !callback->empty()) {
        // Two missing ports would compare equal, so the callback must name one. The query is left
        // out of the comparison because the sign-in's answer (its code or error, and the state)
        // arrives there.
        std::optional<KWURLParts> expected = KWSplitURL(*callback);
        if (expected && parts->scheme == "http" && !parts->fragment && parts->host == "127.0.0.1" && expected->port &&
            parts->port == expected->port && parts->path == expected->path)
            return true;
    }
    return false;
}

// Also nothing when the URL itself does not split. A URL without a query gives an empty map, so
// callers must tell the two apart.
std::optional<std::map<std::string, std::string>> KWQuery(std::string_view url) {
    std::optional<KWURLParts> parts = KWSplitURL(url);
    if (!parts) return std::nullopt;
    return parsedQuery(parts->query.value_or(""));
}

std::optional<std::map<std::string, std::string>> KWGallerySocialLaunch(std::string_view url) {
    if (!KWGalleryWebServiceURL(url)) return std::nullopt;
    std::optional<KWURLParts> parts = KWSplitURL(url);
    if (!parts || parts->fragment) return std::nullopt;
    bool launch = parts->path == "/oauth/social/launch";
    bool native = parts->path == "/oauth/social/native";
    if (!launch && !native) return std::nullopt;
    auto query = parsedQuery(parts->query.value_or(""));
    // count() is asked before [] is used, because [] would insert a missing name and so change the
    // sizes tested below.
    if (!query || !query->count("ticket") || !KWGalleryOpaqueToken((*query)["ticket"])) return std::nullopt;
    // The exact size refuses extra parameters: one for the launch path, three for the native path.
    if (launch) return query->size() == 1 ? query : std::nullopt;
    if (query->size() != 3 || !query->count("nonce") || !KWGalleryOpaqueToken((*query)["nonce"]) ||
        !query->count("client_id"))
        return std::nullopt;
    const std::string& client = (*query)["client_id"];
    // The client id is free text of 1 to 255 characters; unlike the ticket and the nonce it need
    // not be an opaque token.
    if (client.empty() || client.size() >= 256) return std::nullopt;
    return query;
}

bool KWGallerySocialCallback(std::string_view url, std::string_view ticket) {
    // The ticket is checked first, so an empty or malformed one cannot match a callback whose
    // state is equally empty or malformed.
    if (!KWGalleryOpaqueToken(std::string(ticket))) return false;
    std::optional<KWURLParts> parts = KWSplitURL(url);
    if (!parts || parts->user || parts->password || parts->port || parts->fragment) return false;
    if (parts->scheme != KWGallerySocialScheme || parts->host != "social" || parts->path != "/complete") return false;
    auto query = parsedQuery(parts->query.value_or(""));
    return query && query->size() == 1 && query->count("state") && (*query)["state"] == ticket;
}

bool KWGalleryAppleNativeAvailable() {
    // The native provider's sheet and the signing entitlement it checks exist only on another
    // platform; here the service is told so and offers the browser route instead.
    return false;
}

std::string KWGalleryWebApplicationName() {
    return KWGalleryAppleNativeAvailable() ? "QuillmarGallery/1 QuillmarAppleNative/1" : "QuillmarGallery/1";
}

std::string KWGalleryFormBody(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        // An empty body marks the first field, since a written field leaves at least its "="
        // behind. The fields a = "1 2" and b = "+" give "a=1%202&b=%2B".
        if (!body.empty()) body += '&';
        body += KWPercentEncoded(name) + "=" + KWPercentEncoded(value);  // "+" is never left plain
    }
    return body;
}

KWGalleryPortalDestination KWGalleryPortalDestinationFor(std::string_view key, bool hasPartnerSession) {
    struct Row {
        const char* key;
        const char* path;
        const char* explanation;
    };
    // Some literals are split, as in "\x93" "3", because a hex escape takes every hex digit that
    // follows; joined, the "3" would become part of the escape.
    static const Row rows[] = {
        {"account", "/portal/account.php",
         "Your photographer account brings your galleries, print orders and earnings together. Complete your details "
         "here to prepare for print sales."},
        {"brand", "/photographer/brand.php",
         "Make your client\xE2\x80\x99s gallery feel like an extension of your photography business."},
        {"create_order", "/portal/create-order.php",
         "Preview your framed artwork, choose size, frame and glass, and complete your partner print order."},
        {"earnings", "/photographer/?tab=payouts",
         "See how your print sales contribute to your business. Review earnings, payout status and statements in one "
         "place."},
        {"offer_studio", "/photographer/offer-studio.php",
         "Step 5: Choose 1\xE2\x80\x93" "3 photos, preview the framed print with your \xE2\x82\xAC" "30 first-artwork "
         "coupon, edit the message and send or copy it for your client."},
        {"orders", "/photographer/?tab=orders", "Follow your print orders from your photographer account."},
        {"prices", "/photographer/?tab=prices",
         "Compare your Velmor Gallery price, what your client pays, and what you earn excluding VAT. One markup "
         "applies to every format. Save, then choose Done to return."},
        {"statements", "/photographer/?tab=payouts",
         "Review your print earnings, payout status and statements in one place."},
    };
    // These defaults serve "galleries" as well as an empty or unknown key, as none of them has a
    // row. The session changes the explanation of the defaults and of "partner", not that of the
    // rows.
    std::string path = "/photographer/";
    std::string explanation = hasPartnerSession
                                  ? "Deliver your photos, manage your galleries and explore print sales from your "
                                    "photographer account."
                                  : "View and manage the client galleries shared from this computer.";
    if (key == "partner") {
        path = "/photographer/?tab=partner";
        explanation = hasPartnerSession
                          ? "Apply with your photographer account. Track your application here; once approved, set "
                            "your markup in Prices & Earnings."
                          : "Apply to become a Velmor Gallery partner with your portfolio or a social profile. Once "
                            "approved, you can set your own print prices and earn from every sale.";
    }
    for (const Row& row : rows) {
        if (key == row.key) {
            path = row.path;
            explanation = row.explanation;
        }
    }
    // Paths that already carry "?tab=" get "&lang=en" and the others "?lang=en", if the base makes
    // them service pages.
    return {KWGalleryPageEntryURL(pageBase() + path), explanation};
}

std::optional<std::pair<std::string, std::string>> KWGalleryPortalSession(const nlohmann::json& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto url = answer.find("url");
    auto code = answer.find("code");
    // The tests run in this order so that neither iterator is dereferenced before it is known to
    // be valid.
    if (url == answer.end() || code == answer.end() || !url->is_string() || !KWGalleryOpaqueToken(*code))
        return std::nullopt;
    const std::string& text = url->get_ref<const std::string&>();
    std::optional<KWURLParts> parts = KWSplitURL(text);
    if (!KWGalleryWebServiceURL(text) || !parts || parts->path != "/photographer/session.php" || parts->query ||
        parts->fragment)
        return std::nullopt;
    // text refers into the answer; the pair holds a copy, so it may outlive the answer.
    return std::make_pair(text, code->get<std::string>());
}
