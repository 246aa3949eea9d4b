#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGalleryURL.h"

#include "gallery_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

namespace {

const std::string slug43 = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-abcd";  // 42, completed below
const std::string slug = slug43 + "e";

struct OriginCase {
    const char* name;
    std::optional<std::string> value;
    std::optional<std::string> origin;
};

class GalleryOrigin : public testing::TestWithParam<OriginCase> {};

TEST_P(GalleryOrigin, isProductionLoopbackOrNone) {
    ScopedEnvironment local(KWGalleryLocalURLVariable, GetParam().value);
    EXPECT_EQ(KWGalleryServiceOrigin(), GetParam().origin);
    EXPECT_EQ(KWGalleryLocalMode(), GetParam().origin && GetParam().origin->rfind("http://127.0.0.1:", 0) == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, GalleryOrigin,
    testing::Values(
        OriginCase{"absent", std::nullopt, "https://velmor.example"},
        OriginCase{"empty", "", "https://velmor.example"},
        OriginCase{"loopback8080", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        OriginCase{"lowestPort", "http://127.0.0.1:1024", "http://127.0.0.1:1024"},
        OriginCase{"highestPort", "http://127.0.0.1:65535", "http://127.0.0.1:65535"},
        OriginCase{"localhost", "http://localhost:8080", std::nullopt},
        OriginCase{"port80", "http://127.0.0.1:80", std::nullopt},
        OriginCase{"port1023", "http://127.0.0.1:1023", std::nullopt},
        OriginCase{"port65536", "http://127.0.0.1:65536", std::nullopt},
        OriginCase{"leadingZeroPort", "http://127.0.0.1:08080", std::nullopt},
        OriginCase{"signedPort", "http://127.0.0.1:+8080", std::nullopt},
        OriginCase{"emptyPort", "http://127.0.0.1:", std::nullopt},
        OriginCase{"noPort", "http://127.0.0.1", std::nullopt},
        OriginCase{"trailingSlash", "http://127.0.0.1:8080/", std::nullopt},
        OriginCase{"path", "http://127.0.0.1:8080/api", std::nullopt},
        OriginCase{"https", "https://127.0.0.1:8080", std::nullopt},
        OriginCase{"capitalScheme", "HTTP://127.0.0.1:8080", std::nullopt},
        OriginCase{"user", "http://me@127.0.0.1:8080", std::nullopt},
        OriginCase{"userAndPassword", "http://me:pw@127.0.0.1:8080", std::nullopt},
        OriginCase{"emptyUser", "http://@127.0.0.1:8080", std::nullopt},
        OriginCase{"query", "http://127.0.0.1:8080?x=1", std::nullopt},
        OriginCase{"emptyQuery", "http://127.0.0.1:8080?", std::nullopt},
        OriginCase{"fragment", "http://127.0.0.1:8080#x", std::nullopt},
        OriginCase{"ipv6Loopback", "http://[::1]:8080", std::nullopt},
        OriginCase{"shortLoopback", "http://127.1:8080", std::nullopt},
        OriginCase{"otherLoopback", "http://127.0.0.2:8080", std::nullopt},
        OriginCase{"encodedHost", "http://127.0.0.%31:8080", std::nullopt},
        OriginCase{"hostWithTrailingDot", "http://127.0.0.1.:8080", std::nullopt},
        OriginCase{"spaceAfter", "http://127.0.0.1:8080 ", std::nullopt},
        OriginCase{"userHidingHost", "http://127.0.0.1:8080@evil.example:8080", std::nullopt},
        OriginCase{"notAURL", "127.0.0.1:8080", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct URLCase {
    const char* name;
    std::string url;
    bool accepted;
};

// Production rules: no local URL in the environment.
class ProductionShareLink : public testing::TestWithParam<URLCase> {};

TEST_P(ProductionShareLink, isAcceptedOnlyInItsExactForm) {
    ScopedEnvironment local(KWGalleryLocalURLVariable, std::nullopt);
    EXPECT_EQ(KWGalleryPublicURL(GetParam().url), GetParam().accepted) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ProductionShareLink,
    testing::Values(
        URLCase{"apex", "https://velmor.example/g/" + slug, true},
        URLCase{"www", "https://www.velmor.example/g/" + slug, true},
        URLCase{"slugOf42", "https://velmor.example/g/" + slug.substr(1), false},
        URLCase{"slugOf44", "https://velmor.example/g/" + slug + "x", false},
        URLCase{"slugWithEquals", "https://velmor.example/g/" + slug.substr(1) + "=", false},
        URLCase{"slugWithEncodedChar", "https://velmor.example/g/" + slug.substr(3) + "%41", false},
        URLCase{"query", "https://velmor.example/g/" + slug + "?a=1", false},
        URLCase{"emptyQuery", "https://velmor.example/g/" + slug + "?", false},
        URLCase{"fragment", "https://velmor.example/g/" + slug + "#x", false},
        URLCase{"trailingSlash", "https://velmor.example/g/" + slug + "/", false},
        URLCase{"user", "https://me@velmor.example/g/" + slug, false},
        URLCase{"userAndPassword", "https://me:pw@velmor.example/g/" + slug, false},
        URLCase{"port443", "https://velmor.example:443/g/" + slug, false},
        URLCase{"oddPort", "https://velmor.example:8443/g/" + slug, false},
        URLCase{"http", "http://velmor.example/g/" + slug, false},
        URLCase{"otherHost", "https://velmor.example.evil/g/" + slug, false},
        URLCase{"hostInCapitals", "https://Velmor.Example/g/" + slug, false},
        URLCase{"storageHost", "https://storage.velmor.example/g/" + slug, false},
        URLCase{"deeperPath", "https://velmor.example/x/g/" + slug, false},
        URLCase{"dotSegment", "https://velmor.example/x/../g/" + slug, false},
        URLCase{"loopbackInProduction", "http://127.0.0.1:8080/g/" + slug, false},
        URLCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

class LocalShareLink : public testing::TestWithParam<URLCase> {};

TEST_P(LocalShareLink, isAcceptedOnlyOnTheOriginsPort) {
    ScopedEnvironment local(KWGalleryLocalURLVariable, "http://127.0.0.1:8080");
    EXPECT_EQ(KWGalleryPublicURL(GetParam().url), GetParam().accepted) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Values, LocalShareLink,
    testing::Values(URLCase{"originPort", "http://127.0.0.1:8080/g/" + slug, true},
                    URLCase{"otherPort", "http://127.0.0.1:8081/g/" + slug, false},
                    URLCase{"noPort", "http://127.0.0.1/g/" + slug, false},
                    URLCase{"https", "https://127.0.0.1:8080/g/" + slug, false},
                    URLCase{"localhost", "http://localhost:8080/g/" + slug, false},
                    URLCase{"ipv6Loopback", "http://[::1]:8080/g/" + slug, false},
                    URLCase{"production", "https://velmor.example/g/" + slug, false}),
    [](const auto& info) { return std::string(info.param.name); });

class ProductionWebPage : public testing::TestWithParam<URLCase> {};

TEST_P(ProductionWebPage, isOnTheServiceHosts) {
    ScopedEnvironment local(KWGalleryLocalURLVariable, std::nullopt);
    EXPECT_EQ(KWGalleryWebServiceURL(GetParam().url), GetParam().accepted) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ProductionWebPage,
    testing::Values(URLCase{"root", "https://velmor.example", true},
                    URLCase{"pageWithQueryAndFragment", "https://www.velmor.example/photographer/?tab=1#top", true},
                    URLCase{"empty", "", false},
                    URLCase{"user", "https://me@velmor.example/", false},
                    URLCase{"emptyUser", "https://@velmor.example/", false},
                    URLCase{"password", "https://:pw@velmor.example/", false},
                    URLCase{"port", "https://velmor.example:443/", false},
                    URLCase{"http", "http://velmor.example/", false},
                    URLCase{"suffixHost", "https://evilvelmor.example/", false},
                    URLCase{"subdomain", "https://a.velmor.example/", false},
                    URLCase{"backslashTrick", "https://velmor.example\\@evil.example/", false},
                    URLCase{"spaceInPath", "https://velmor.example/a b", false},
                    URLCase{"brokenEscape", "https://velmor.example/%zz", false},
                    URLCase{"nonAscii", "https://velmor.example/\xC3\xA9", false},
                    URLCase{"mailto", "mailto:a@velmor.example", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalWebPage, needsTheOriginsSchemeHostAndPort) {
    ScopedEnvironment local(KWGalleryLocalURLVariable, "http://127.0.0.1:8080");
    EXPECT_TRUE(KWGalleryWebServiceURL("http://127.0.0.1:8080/photographer/?x#y"));
    EXPECT_FALSE(KWGalleryWebServiceURL("http://127.0.0.1:8081/"));
    EXPECT_FALSE(KWGalleryWebServiceURL("http://127.0.0.1/"));
    EXPECT_FALSE(KWGalleryWebServiceURL("https://velmor.example/"));
    EXPECT_FALSE(KWGalleryWebServiceURL("http://[::1]:8080/"));
}

class ProductionUploadTarget : public testing::TestWithParam<URLCase> {};

TEST_P(ProductionUploadTarget, staysUnderTheBucketPrefix) {
    ScopedEnvironment local(KWGalleryLocalURLVariable, std::nullopt);
    ScopedEnvironment storage(KWGalleryStorageVariable, std::nullopt);
    EXPECT_EQ(KWGalleryUploadURL(GetParam().url), GetParam().accepted) << GetParam().url;
}

const std::string bucket = "https://storage.velmor.example/velmor-gallery-prod/g/";

INSTANTIATE_TEST_SUITE_P(
    Values, ProductionUploadTarget,
    testing::Values(
        URLCase{"signedPart", bucket + "gallery_1/part-1?X-Sig=abc%2Fdef&e=1", true},
        URLCase{"dotsInsideAName", bucket + "a..b/.hidden/x", true},
        URLCase{"explicitPort", "https://storage.velmor.example:443/velmor-gallery-prod/g/x", false},
        URLCase{"outsidePrefix", "https://storage.velmor.example/other-bucket/g/x", false},
        URLCase{"prefixWithoutSlash", "https://storage.velmor.example/velmor-gallery-prod/gx", false},
        URLCase{"climbsOut", bucket + "../../other-bucket/x", false},
        URLCase{"climbsOutEncoded", bucket + "%2e%2e/%2e%2e/other-bucket/x", false},
        URLCase{"climbsOutEncodedCapitals", bucket + "%2E%2E/x", false},
        URLCase{"climbsOutHalfEncoded", bucket + ".%2e/x", false},
        URLCase{"singleDot", bucket + "./x", false},
        URLCase{"encodedSingleDot", bucket + "%2e/x", false},
        URLCase{"trailingDotDot", bucket + "x/..", false},
        URLCase{"encodedSlash", bucket + "x%2f..%2fy", false},
        URLCase{"encodedSlashCapital", "https://storage.velmor.example/velmor-gallery-prod%2Fg/x", false},
        URLCase{"fragment", bucket + "x#y", false},
        URLCase{"user", "https://me@storage.velmor.example/velmor-gallery-prod/g/x", false},
        URLCase{"http", "http://storage.velmor.example/velmor-gallery-prod/g/x", false},
        URLCase{"serviceHost", "https://velmor.example/velmor-gallery-prod/g/x", false},
        URLCase{"localStorage", "http://127.0.0.1:8080/_local/storage", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalUploadTarget, isTheLocalStoragePathOnlyWithLocalStorage) {
    ScopedEnvironment local(KWGalleryLocalURLVariable, "http://127.0.0.1:8080");
    {
        ScopedEnvironment storage(KWGalleryStorageVariable, "local");
        EXPECT_TRUE(KWGalleryUploadURL("http://127.0.0.1:8080/_local/storage?upload=1&part=2"));
        EXPECT_TRUE(KWGalleryUploadURL("http://127.0.0.1:8080/_local/storage"));
        EXPECT_FALSE(KWGalleryUploadURL("http://127.0.0.1:8080/_local/storage/"));
        EXPECT_FALSE(KWGalleryUploadURL("http://127.0.0.1:8080/_local/storage/../x"));
        EXPECT_FALSE(KWGalleryUploadURL("http://127.0.0.1:8081/_local/storage"));
        EXPECT_FALSE(KWGalleryUploadURL("http://127.0.0.1:8080/_local/storage#x"));
        EXPECT_FALSE(KWGalleryUploadURL("http://me@127.0.0.1:8080/_local/storage"));
        EXPECT_FALSE(KWGalleryUploadURL("http://[::1]:8080/_local/storage"));
        EXPECT_FALSE(KWGalleryUploadURL(bucket + "x"));
    }
    // Local mode without local storage uploads to the production storage.
    ScopedEnvironment storage(KWGalleryStorageVariable, std::nullopt);
    EXPECT_TRUE(KWGalleryUploadURL(bucket + "x"));
    EXPECT_FALSE(KWGalleryUploadURL("http://127.0.0.1:8080/_local/storage"));
}

TEST(UploadTarget, localStorageNeedsALocalOrigin) {
    ScopedEnvironment local(KWGalleryLocalURLVariable, std::nullopt);
    ScopedEnvironment storage(KWGalleryStorageVariable, "local");
    EXPECT_FALSE(KWGalleryUploadURL("http://127.0.0.1:8080/_local/storage"));
    EXPECT_TRUE(KWGalleryUploadURL(bucket + "x"));
}

TEST(URLSplitter, keepsThePartsAsWritten) {
    auto parts = KWSplitURL("https://u:p@Host.example:8443/a/%2E/b?q=1?#f/x?");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "https");
    EXPECT_EQ(parts->user, "u");
    EXPECT_EQ(parts->password, "p");
    EXPECT_EQ(parts->host, "Host.example");
    EXPECT_EQ(parts->port, 8443);
    EXPECT_EQ(parts->path, "/a/%2E/b");
    EXPECT_EQ(parts->query, "q=1?");
    EXPECT_EQ(parts->fragment, "f/x?");
    auto ipv6 = KWSplitURL("http://[::1]:80");
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->host, "[::1]");
    EXPECT_EQ(ipv6->port, 80);
    EXPECT_EQ(ipv6->path, "");
    for (const char* refused : {"http://a@b@c/", "http://[::1/", "http://[::1]x/", "http://a:99999/",
                                "http://a#b#c", "http://a/\x7f", "http://a/\t", "http:/a", "1http://a",
                                "http://", "http://:80/", "http://a_b/", "http://a%41/", "http://a/%4"})
        EXPECT_FALSE(KWSplitURL(refused)) << refused;
}

// The time point of a Unix second and some nanoseconds.
std::chrono::system_clock::time_point at(std::int64_t seconds, std::int64_t nanoseconds = 0) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}

std::string httpDateText(std::int64_t seconds) {
    std::time_t t = seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

struct DelayCase {
    const char* name;
    std::optional<std::string> retryAfter;
    std::uint64_t attempt;
    double delay;
};

class RetryDelay : public testing::TestWithParam<DelayCase> {};

TEST_P(RetryDelay, followsRetryAfterWithinTheLimitsElseTheSchedule) {
    const std::int64_t now = 1'800'000'000;
    nlohmann::json headers = nlohmann::json::object();
    if (GetParam().retryAfter) {
        std::string value = *GetParam().retryAfter;
        if (value.rfind("date:", 0) == 0) value = httpDateText(now + std::stoll(value.substr(5)));
        headers["retry-after"] = value;
    }
    EXPECT_DOUBLE_EQ(KWGalleryRetryDelay(headers, GetParam().attempt, at(now)), GetParam().delay);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RetryDelay,
    testing::Values(
        DelayCase{"noHeaderAttempt0", std::nullopt, 0, 15},
        DelayCase{"noHeaderAttempt1", std::nullopt, 1, 30},
        DelayCase{"noHeaderAttempt2", std::nullopt, 2, 60},
        DelayCase{"noHeaderAttempt9", std::nullopt, 9, 60},
        DelayCase{"noHeaderHugeAttempt", std::nullopt, ~0ull, 60},
        DelayCase{"empty", "", 1, 30},
        DelayCase{"zero", "0", 0, 1},
        DelayCase{"minusZero", "-0", 0, 1},
        DelayCase{"fraction", "2.5", 0, 2.5},
        DelayCase{"twelve", "12", 2, 12},
        DelayCase{"spacesAround", " 7 ", 0, 7},
        DelayCase{"exponent", "1e1", 0, 10},
        DelayCase{"atTheLimit", "60", 0, 60},
        DelayCase{"threeYearsIsTheLimit", "99999999", 0, 60},
        DelayCase{"overflowIsNotFinite", "1e400", 1, 30},
        DelayCase{"negative", "-3", 1, 30},
        DelayCase{"numberThenLetters", "5s", 0, 15},
        DelayCase{"hex", "0x10", 0, 15},
        DelayCase{"infinity", "inf", 0, 15},
        DelayCase{"nan", "nan", 0, 15},
        DelayCase{"dateAhead", "date:10", 0, 10},
        DelayCase{"dateBehind", "date:-100", 0, 1},
        DelayCase{"dateFarAhead", "date:100000000", 0, 60},
        DelayCase{"dateWithOtherZone", "Sun, 06 Nov 2026 08:49:37 PST", 1, 30},
        DelayCase{"dateWithoutDayName", "06 Nov 2026 08:49:37 GMT", 1, 30},
        DelayCase{"dateOfNoDay", "Sun, 31 Feb 2027 08:49:37 GMT", 1, 30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RetryDelay, countsADateFromNowWithFractions) {
    nlohmann::json headers{{"retry-after", httpDateText(1'800'000'010)}};
    EXPECT_DOUBLE_EQ(KWGalleryRetryDelay(headers, 0, at(1'800'000'000, 250'000'000)), 9.75);
}

TEST(RetryDelay, ignoresAHeaderThatIsNotText) {
    EXPECT_DOUBLE_EQ(KWGalleryRetryDelay(nlohmann::json{{"retry-after", 5}}, 0, at(0)), 15);
    EXPECT_DOUBLE_EQ(KWGalleryRetryDelay(nlohmann::json{{"Retry-After", "5"}}, 0, at(0)), 15);
    EXPECT_DOUBLE_EQ(KWGalleryRetryDelay(nlohmann::json(), 1, at(0)), 30);
}

TEST(GallerySHA256, matchesKnownDigests) {
    // Digests printed by `openssl dgst -sha256` for no bytes, "abc" and "a", NUL, "b".
    EXPECT_EQ(KWGallerySHA256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(KWGallerySHA256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(KWGallerySHA256(std::string("a\0b", 3)), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

}  // namespace
