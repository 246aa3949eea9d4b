/*
 * Works out from the environment which service the client talks to, tests URLs against it, and
 * turns Retry-After values into waits and bytes into SHA-256 text. KWGalleryServiceOrigin()
 * validates the override, localPort() reduces its result to a port, and the URL tests choose the
 * loopback or the production rule by whether there is one. URLs are split with KWSplitURL() before
 * anything is compared, so hosts are matched as whole parsed values and not as leading text.
 */
#include "gallery/service/KWGalleryOrigin.h"

#include "gallery/service/KWGalleryURL.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Folds an empty variable into an absent one, so callers test only for null.
const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

constexpr std::string_view kLocalPrefix = "http://127.0.0.1:";

// The port of a local origin; nothing for production or no origin.
std::optional<int> localPort(const std::optional<std::string>& origin) {
    if (!origin || origin->rfind(kLocalPrefix, 0) != 0) return std::nullopt;
    auto parts = KWSplitURL(*origin);
    if (!parts) return std::nullopt;
    return parts->port;
}

bool isServiceHost(const std::string& host) {
    return host == KWGalleryApexHost || host == KWGalleryWWWHost;
}

// The length is fixed first: 3 characters of prefix and 43 of slug make 46, so a good link with a
// trailing slash (47) already fails here.
bool isSlugPath(const std::string& path) {
    constexpr std::string_view prefix = "/g/";
    if (path.size() != prefix.size() + 43 || path.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(path.begin() + prefix.size(), path.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// A decimal number and nothing else: sign, digits with an optional fraction (or a
// fraction alone), an optional exponent.
std::optional<double> decimalNumber(std::string_view text) {
    text = trimmed(text);
    // The grammar is checked by hand because strtod() alone also takes "inf", "nan", hexadecimal
    // and trailing text. For "1.5e1" the mantissa counts 2 digits and the exponent 1, the scan
    // reaches the end, and the result is 15.
    size_t i = 0;
    auto digits = [&] {
        size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, "." fails.
    if (mantissa == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // strtod() needs a terminated string, which a view does not promise, hence the copy. An
    // exponent too large, as in "1e999", comes back infinite and is left for the caller to filter.
    return std::strtod(std::string(text).c_str(), nullptr);
}

// Matches without regard to case. `count` matters for the weekday table: it fills 7 of 12 slots,
// and the null pointers in the rest must not reach strncasecmp().
int indexIn(std::string_view word, const std::array<const char*, 12>& names, size_t count) {
    for (size_t n = 0; n < count; ++n)
        if (word.size() == 3 && strncasecmp(word.data(), names[n], 3) == 0) return static_cast<int>(n);
    return -1;
}

bool twoDigits(std::string_view text, size_t at, int& value) {
    if (at + 2 > text.size() || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9')
        return false;
    value = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return true;
}

// "EEE, dd MMM yyyy HH:mm:ss zzz" in GMT, the form of HTTP dates; seconds since the epoch.
std::optional<std::int64_t> httpDate(std::string_view text) {
    static const std::array<const char*, 12> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    text = trimmed(text);
    // "Sun, 06 Nov 1994 08:49:37 GMT": 29 characters with a three-letter zone.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text[25] != ' ')
        return std::nullopt;
    if (indexIn(text.substr(0, 3), days, 7) < 0) return std::nullopt;
    const int month = indexIn(text.substr(8, 3), months, 12);
    // The year is read as two pairs: "1994" gives 19 and 94, joined below as 19 x 100 + 94.
    int day = 0, centuries = 0, years = 0, hour = 0, minute = 0, second = 0;
    if (month < 0 || !twoDigits(text, 5, day) || !twoDigits(text, 12, centuries) ||
        !twoDigits(text, 14, years) || !twoDigits(text, 17, hour) || !twoDigits(text, 20, minute) ||
        !twoDigits(text, 23, second))
        return std::nullopt;
    const std::string_view zone = text.substr(26);
    if (zone != "GMT" && zone != "UTC") return std::nullopt;
    // Second 60 is let through for a leap second; timegm() carries it into the next minute. Day 31
    // of a shorter month passes here and is refused by KWGalleryUTCSeconds().
    if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    return KWGalleryUTCSeconds(centuries * 100 + years, month + 1, day, hour, minute, second);
}

}  // namespace

// timegm() normalises the fields in place, and the month it leaves behind is the validity test: 31
// February 1994 becomes 3 March, tm_mon goes from 1 to 2, and nothing is returned. Hours, minutes
// and seconds are not tested, so callers check those ranges first, as httpDate() does.
std::optional<std::int64_t> KWGalleryUTCSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm calendar{};
    calendar.tm_year = year - 1900;
    calendar.tm_mon = month - 1;
    calendar.tm_mday = day;
    calendar.tm_hour = hour;
    calendar.tm_min = minute;
    calendar.tm_sec = second;
    const std::time_t seconds = ::timegm(&calendar);
    // A day past the month's end ("31 Feb") comes back normalised into the next month.
    if (calendar.tm_mon != month - 1) return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

std::optional<std::string> KWGalleryServiceOrigin() {
    const char* value = environment(KWGalleryLocalURLVariable);
    if (value == nullptr) return std::string(KWGalleryProductionOrigin);
    auto parts = KWSplitURL(value);
    if (!parts || parts->scheme != "http" || parts->host != "127.0.0.1" || !parts->port ||
        *parts->port < 1024 || !parts->path.empty() || parts->user || parts->password ||
        parts->query || parts->fragment)
        return std::nullopt;
    // Built from the parsed port rather than copied, so an accepted override has the exact prefix
    // that localPort() and KWGalleryLocalMode() look for.
    return std::string(kLocalPrefix) + std::to_string(*parts->port);
}

bool KWGalleryLocalMode() {
    auto origin = KWGalleryServiceOrigin();
    return origin && origin->rfind(kLocalPrefix, 0) == 0;
}

bool KWGalleryPublicURL(std::string_view url) {
    auto parts = KWSplitURL(url);
    if (!parts || parts->user || parts->password || parts->query || parts->fragment) return false;
    if (auto port = localPort(KWGalleryServiceOrigin())) {
        if (parts->scheme != "http" || parts->host != "127.0.0.1" || parts->port != port) return false;
    } else if (parts->scheme != "https" || !isServiceHost(parts->host) || parts->port) {
        return false;
    }
    return isSlugPath(parts->path);
}

bool KWGalleryWebServiceURL(std::string_view url) {
    if (url.empty()) return false;
    auto parts = KWSplitURL(url);
    if (!parts || parts->user || parts->password) return false;
    if (auto port = localPort(KWGalleryServiceOrigin()))
        return parts->scheme == "http" && parts->host == "127.0.0.1" && parts->port == port;
    return parts->scheme == "https" && !parts->port && isServiceHost(parts->host);
}

bool KWGalleryUploadURL(std::string_view url) {
    auto parts = KWSplitURL(url);
    if (!parts || parts->user || parts->password || parts->fragment) return false;
    const char* storage = environment(KWGalleryStorageVariable);
    auto port = localPort(KWGalleryServiceOrigin());
    // Both conditions are needed: in local mode with any other storage setting the production rule
    // below applies. Neither branch tests the query, where a pre-signed URL carries its signature.
    if (port && storage != nullptr && std::strcmp(storage, "local") == 0)
        return parts->scheme == "http" && parts->host == "127.0.0.1" && parts->port == port &&
               parts->path == KWGalleryLocalStoragePath;
    if (parts->scheme != "https" || parts->host != KWGalleryStorageHost || parts->port) return false;
    // Checked before the prefix: "/velmor-gallery-prod/g/../../other-bucket/x" starts with
    // the prefix but names another bucket once a server resolves or decodes it.
    if (KWPathHasDotSegment(parts->path) || KWPathHasEncodedSlash(parts->path)) return false;
    // The prefix ends in "/", so a sibling such as "/velmor-gallery-prod/g2/x" does not match.
    return parts->path.rfind(KWGalleryStoragePrefix, 0) == 0;
}

double KWGalleryRetryDelay(const nlohmann::json& headers, std::uint64_t attempt,
                           std::chrono::system_clock::time_point now) {
    if (headers.is_object()) {
        auto found = headers.find("retry-after");
        if (found != headers.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
            const std::string& value = found->get_ref<const std::string&>();
            // "0" gives 1 and "300" gives 60. "-5" and "1e999" fall through, fail the date's
            // length check and end at the schedule below, as does a repeated header joined to "5,
            // 10".
            if (auto number = decimalNumber(value); number && std::isfinite(*number) && *number >= 0)
                return std::clamp(*number, 1.0, KWGalleryRetryDelayLimit);
            if (auto date = httpDate(value)) {
                // In whole nanoseconds first: a double of seconds since 1970 keeps only
                // microseconds, so the difference would carry rounding noise.
                const auto nowNanoseconds =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
                const double seconds =
                    static_cast<double>(*date * 1'000'000'000 - nowNanoseconds) / 1e9;
                // A date already past gives a negative difference, which the clamp raises to 1
                // second.
                return std::clamp(seconds, 1.0, KWGalleryRetryDelayLimit);
            }
        }
    }
    // The exponent is capped before the shift, since shifting by the type's width or more is
    // undefined.
    return 15.0 * static_cast<double>(1u << std::min<std::uint64_t>(attempt, 2));
}

std::string KWGallerySHA256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    // High half first: byte 0x3f gives "3f". The secret store names files and folders with this
    // text, so another format would no longer find what was saved.
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return text;
}
