/*
 * Checks the gallery's web rules purely through strings and JSON: which addresses may be opened,
 * how page and portal addresses are built, and which session answers, social launches and
 * callbacks are accepted. Each test first puts a guard on the local-URL variable, because the
 * expected hosts depend on it; without the guard, a value set in the developer's shell could
 * change the results. The ticket constant links the social checks: a launch address carries it,
 * and the finishing callback must bring the same value back as its state.
 */
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGalleryWeb.h"

#include "gallery_env.h"

#include <gtest/gtest.h>

namespace {

const std::string kTicket(43, 't');
const std::string kNonce(43, 'n');

TEST(GalleryWebRules, allowedNavigationInProduction) {
    ScopedEnvironment production{KWGalleryLocalURLVariable, std::nullopt};
    // Allowed only for rows that pass it in; the same loopback address is refused when the row
    // passes `nullopt`.
    const std::optional<std::string> callback = "http://127.0.0.1:4567/oauth/callback";
    struct Case {
        const char* url;
        bool withCallback;
        bool allowed;
    };
    // Most refused rows differ from an accepted one in a single part, so a failure points at one
    // rule. User info, another port or plain http spoils a good host, and the storage host also
    // needs the right first path segment and refuses even an explicit `:443`. For the callback,
    // scheme, host, port and path must match; a query may be added, a fragment may not.
    const std::vector<Case> cases = {
        {"https://velmor.example/photographer/", false, true},
        {"https://www.velmor.example/g/abc?x=1#top", false, true},
        {"https://user@velmor.example/photographer/", false, false},
        {"https://velmor.example:8443/photographer/", false, false},
        {"http://velmor.example/photographer/", false, false},
        {"https://evil.example/photographer/", false, false},
        {"https://storage.velmor.example/velmor-gallery-prod/g/abc/Originals.zip", false, true},
        {"https://storage.velmor.example:443/velmor-gallery-prod/g/abc/Originals.zip", false, false},
        {"https://storage.velmor.example/other-bucket/abc.zip", false, false},
        {"http://storage.velmor.example/velmor-gallery-prod/g/abc.zip", false, false},
        {"http://127.0.0.1:4567/oauth/callback?code=x&state=y", true, true},
        {"http://127.0.0.1:4567/oauth/callback?code=x&state=y", false, false},
        {"http://127.0.0.1:4568/oauth/callback?code=x", true, false},
        {"http://127.0.0.1:4567/oauth/other", true, false},
        {"http://127.0.0.1:4567/oauth/callback#frag", true, false},
        {"http://localhost:4567/oauth/callback", true, false},
        {"https://127.0.0.1:4567/oauth/callback", true, false},
        {"mailto:client@example.test", false, false},
        {"", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KWGalleryWebAllowedURL(c.url, c.withCallback ? callback : std::nullopt), c.allowed) << c.url;
}

TEST(GalleryWebRules, pageEntryAndPortalDestinations) {
    ScopedEnvironment production{KWGalleryLocalURLVariable, std::nullopt};
    // `lang=en` joins the query ahead of any fragment, with `?` or `&` as needed: `terms?a=1#x`
    // becomes `terms?a=1&lang=en#x`, and a bare trailing `?` gets no stray `&`. An existing `lang`
    // or `locale` wins, and an address on a foreign host comes back unchanged.
    EXPECT_EQ(KWGalleryPageEntryURL("https://velmor.example/terms"), "https://velmor.example/terms?lang=en");
    EXPECT_EQ(KWGalleryPageEntryURL("https://velmor.example/terms?a=1#x"), "https://velmor.example/terms?a=1&lang=en#x");
    EXPECT_EQ(KWGalleryPageEntryURL("https://velmor.example/terms?"), "https://velmor.example/terms?lang=en");
    EXPECT_EQ(KWGalleryPageEntryURL("https://velmor.example/terms?locale=de"), "https://velmor.example/terms?locale=de");
    EXPECT_EQ(KWGalleryPageEntryURL("https://velmor.example/terms?lang=lt"), "https://velmor.example/terms?lang=lt");
    EXPECT_EQ(KWGalleryPageEntryURL("https://evil.example/terms"), "https://evil.example/terms");

    auto prices = KWGalleryPortalDestinationFor("prices", true);
    EXPECT_EQ(prices.browserURL, "https://www.velmor.example/photographer/?tab=prices&lang=en");
    // An unknown key is no error: it falls back to the portal page without a `tab` parameter and
    // with a general explanation.
    auto unknown = KWGalleryPortalDestinationFor("no-such-key", false);
    EXPECT_EQ(unknown.browserURL, "https://www.velmor.example/photographer/?lang=en");
    EXPECT_EQ(unknown.explanation, "View and manage the client galleries shared from this computer.");
    EXPECT_NE(KWGalleryPortalDestinationFor("galleries", true).explanation, unknown.explanation);
    EXPECT_NE(KWGalleryPortalDestinationFor("partner", true).explanation,
              KWGalleryPortalDestinationFor("partner", false).explanation);

    // Must come after the production checks, since from here on the portal address is built on the
    // local origin. Locals are destroyed in reverse order, so this guard goes before `production`.
    ScopedEnvironment local{KWGalleryLocalURLVariable, std::string("http://127.0.0.1:4999")};
    EXPECT_EQ(KWGalleryPortalDestinationFor("orders", true).browserURL,
              "http://127.0.0.1:4999/photographer/?tab=orders&lang=en");
}

TEST(GalleryWebRules, portalSessionAnswer) {
    ScopedEnvironment production{KWGalleryLocalURLVariable, std::nullopt};
    const std::string code(43, 'C');
    auto good = KWGalleryPortalSession({{"url", "https://www.velmor.example/photographer/session.php"}, {"code", code}});
    // Stops the test here on an empty result, as the next line dereferences it.
    ASSERT_TRUE(good);
    EXPECT_EQ(good->second, code);
    // The address must match exactly, without query or fragment, so the code can't travel inside
    // it. The 42 `C`s plus `+` make 43 characters, the accepted length, so that row fails on the
    // character alone. The array row shows that JSON of the wrong type gives an empty result too.
    const std::vector<nlohmann::json> bad = {
        {{"url", "https://www.velmor.example/photographer/session.php?code=" + code}, {"code", code}},
        {{"url", "https://www.velmor.example/photographer/session.php#x"}, {"code", code}},
        {{"url", "https://www.velmor.example/photographer/other.php"}, {"code", code}},
        {{"url", "https://evil.example/photographer/session.php"}, {"code", code}},
        {{"url", "https://www.velmor.example/photographer/session.php"}, {"code", std::string(42, 'C')}},
        {{"url", "https://www.velmor.example/photographer/session.php"}, {"code", std::string(42, 'C') + "+"}},
        {{"url", "https://www.velmor.example/photographer/session.php"}},
        nlohmann::json::array(),
    };
    for (const auto& answer : bad) EXPECT_FALSE(KWGalleryPortalSession(answer)) << answer.dump();
}

TEST(GalleryWebRules, socialLaunchCallbackAndForms) {
    ScopedEnvironment production{KWGalleryLocalURLVariable, std::nullopt};
    const std::string base = "https://velmor.example/oauth/social/";
    // The launch form takes one `ticket` parameter and nothing else; a repeated ticket is refused
    // even when both values agree.
    EXPECT_TRUE(KWGallerySocialLaunch(base + "launch?ticket=" + kTicket));
    EXPECT_FALSE(KWGallerySocialLaunch(base + "launch?ticket=" + kTicket + "&x=1")) << "a second parameter";
    EXPECT_FALSE(KWGallerySocialLaunch(base + "launch?ticket=" + std::string(42, 't'))) << "a short ticket";
    EXPECT_FALSE(KWGallerySocialLaunch(base + "launch?ticket=" + kTicket + "&ticket=" + kTicket)) << "repeated";
    EXPECT_FALSE(KWGallerySocialLaunch(base + "launch?ticket=" + kTicket + "#x")) << "a fragment";
    EXPECT_FALSE(KWGallerySocialLaunch(base + "launch?ticket")) << "a parameter without a value";
    EXPECT_FALSE(KWGallerySocialLaunch("https://evil.example/oauth/social/launch?ticket=" + kTicket));
    EXPECT_FALSE(KWGallerySocialLaunch(base + "other?ticket=" + kTicket));
    // The native form needs a nonce and a non-empty `client_id` besides the ticket; 256 characters
    // are already too many for the `client_id`.
    auto native = KWGallerySocialLaunch(base + "native?ticket=" + kTicket + "&nonce=" + kNonce + "&client_id=app");
    ASSERT_TRUE(native);
    EXPECT_EQ((*native)["client_id"], "app");
    EXPECT_FALSE(KWGallerySocialLaunch(base + "native?ticket=" + kTicket + "&nonce=" + kNonce + "&client_id="));
    EXPECT_FALSE(KWGallerySocialLaunch(base + "native?ticket=" + kTicket + "&nonce=short&client_id=app"));
    EXPECT_FALSE(KWGallerySocialLaunch(base + "native?ticket=" + kTicket + "&nonce=" + kNonce + "&client_id=" +
                                       std::string(256, 'a')));

    const std::string done = std::string(KWGallerySocialScheme) + "://social/complete?state=" + kTicket;
    EXPECT_TRUE(KWGallerySocialCallback(done, kTicket));
    EXPECT_FALSE(KWGallerySocialCallback(done + "&x=1", kTicket)) << "an extra parameter";
    EXPECT_FALSE(KWGallerySocialCallback(std::string(KWGallerySocialScheme) + "://social:99/complete?state=" + kTicket,
                                         kTicket))
        << "a port";
    // This ticket has the right length and characters, so only the comparison with `state` can
    // refuse it.
    EXPECT_FALSE(KWGallerySocialCallback(done, std::string(43, 'u'))) << "another ticket";
    EXPECT_FALSE(KWGallerySocialCallback(done + "#f", kTicket));
    EXPECT_FALSE(KWGallerySocialCallback("https://social/complete?state=" + kTicket, kTicket));

    // Expected without any condition, so the test passes only in builds where the native Apple
    // route is unavailable.
    EXPECT_FALSE(KWGalleryAppleNativeAvailable());
    EXPECT_EQ(KWGalleryWebApplicationName(), "QuillmarGallery/1");
    // Fields keep the order given. The plus sign must become `%2B`, because form decoding reads a
    // bare `+` as a space; the space itself is written `%20`.
    EXPECT_EQ(KWGalleryFormBody({{"ticket", kTicket}, {"name", "Ann+Bo Lee"}, {"error", "cancelled"}}),
              "ticket=" + kTicket + "&name=Ann%2BBo%20Lee&error=cancelled");
}

}  // namespace
