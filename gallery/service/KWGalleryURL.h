#pragma once

// A strict splitter for the service's URLs. The security rules of the gallery client
// compare a URL's parts exactly as written, so nothing here normalises: no case folding,
// no decoding, no resolving of "." or "..", no default ports. Anything outside the plain
// "scheme://authority/path?query#fragment" shape of printable ASCII is refused whole.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The parts of an absolute hierarchical URL as they are written.
struct KWURLParts {
    std::string scheme;
    /// Present when the authority holds "@" (even an empty user).
    std::optional<std::string> user;
    /// Present when the user information holds ":".
    std::optional<std::string> password;
    /// A name of letters, digits, "." and "-", or an IPv6 literal with its brackets.
    std::string host;
    /// Nothing when the authority names no port.
    std::optional<int> port;
    /// Percent-encoded as written; empty when the URL has no path.
    std::string path;
    /// Present when the URL holds "?" (even an empty query).
    std::optional<std::string> query;
    /// Present when the URL holds "#" (even an empty fragment).
    std::optional<std::string> fragment;
};

/// The parts of `url`, or nothing when it is not of the strict shape: a scheme of letters,
/// digits, "+", "-" and "." starting with a letter, then "://", a non-empty host, an
/// optional port of 1-5 digits without a leading zero and at most 65535, at most one "@",
/// and only RFC 3986 characters elsewhere with every "%" starting a two-digit hex escape.
/// White space, control characters, non-ASCII bytes and "\" are refused anywhere.
std::optional<KWURLParts> KWSplitURL(std::string_view url);

/// Whether a segment of `path` is "." or "..", written plainly or with any of its dots
/// percent-encoded ("%2e", "%2E").
bool KWPathHasDotSegment(std::string_view path);

/// Whether `path` holds a percent-encoded "/" ("%2f", "%2F").
bool KWPathHasEncodedSlash(std::string_view path);

/// The parts of `text` between occurrences of `separator` (one part for a text without it;
/// empty parts are kept). The views point into `text`.
std::vector<std::string_view> KWSplitText(std::string_view text, std::string_view separator);

/// `text` with every "%XY" escape decoded; nothing when an escape is broken.
std::optional<std::string> KWPercentDecoded(std::string_view text);

/// `text` with every byte but RFC 3986's unreserved characters written as "%XY" (upper-case
/// hex), so "+" and "&" never stand plain in a query or a form body.
std::string KWPercentEncoded(std::string_view text);
