/*
 * Cuts a URL into its parts as written and gives up on the whole URL at the first byte or part
 * that breaks the shape; around this stand tests for dot segments and escaped slashes, a text
 * splitter and percent coding. KWSplitURL takes the scheme, then the authority, then the fragment,
 * the query and the path, and hands the pieces to the small checkers in the unnamed namespace. The
 * parts stay undecoded, so a caller that wants a query's meaning splits it first and decodes
 * afterwards. The functions share no state and need no order of calls.
 */
#include "gallery/service/KWGalleryURL.h"

namespace {

// Plain ASCII comparisons: unlike std::isalpha they do not depend on the locale, and a negative
// char is no problem for them.
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// RFC 3986 unreserved and sub-delims, and ":" and "@": what a path segment, a query or a
// fragment may hold besides "/", "?" and percent escapes.
bool isPathChar(char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    switch (c) {
        case '-': case '.': case '_': case '~':
        case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=':
        case ':': case '@':
            return true;
        default:
            return false;
    }
}

// Every "%" starts a two-digit escape and every other byte is allowed by `allowed`.
template <typename Allowed>
bool validEscaped(std::string_view text, Allowed allowed) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // In "%41" the last digit has index 2 and the size is 3, so the escape passes; "%4"
            // has size 2 and fails before a digit is read. The loop's own ++i steps over the third
            // byte.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

bool validRegName(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host)
        if (!(isAlpha(c) || isDigit(c) || c == '.' || c == '-')) return false;
    return true;
}

bool validIPLiteral(std::string_view host) {
    // "[" hex digits, ":" and "." (an embedded IPv4 tail) "]"; no zone identifiers.
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
    bool colon = false;
    for (char c : host.substr(1, host.size() - 2)) {
        if (c == ':') colon = true;
        else if (!(isHex(c) || c == '.')) return false;
    }
    return colon;
}

// At most five digits keep the value at or below 99999, so the int cannot overflow before the
// 65535 test. "0" is accepted as port 0, while "080" fails the leading-zero rule.
std::optional<int> parsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    if (text.size() > 1 && text.front() == '0') return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 65535) return std::nullopt;
    return value;
}

// The length test comes first, so an escape cut off at the end of the text is simply no dot.
bool isEncodedDot(std::string_view text, size_t i) {
    return i + 2 < text.size() && text[i] == '%' && text[i + 1] == '2' &&
           (text[i + 2] == 'e' || text[i + 2] == 'E');
}

}  // namespace

std::optional<KWURLParts> KWSplitURL(std::string_view url) {
    // Runs over the whole text before any cutting, so the steps below deal with printable ASCII
    // alone.
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '\\') return std::nullopt;
    }
    KWURLParts parts;
    // The first ":" must end the scheme. Finding it also proves that the text is not empty, which
    // makes the read of url[0] valid.
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(url[0])) return std::nullopt;
    for (char c : url.substr(0, colon))
        if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    parts.scheme = std::string(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);

    const size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

    const size_t at = authority.find('@');
    if (at != std::string_view::npos) {
        if (authority.find('@', at + 1) != std::string_view::npos) return std::nullopt;
        std::string_view info = authority.substr(0, at);
        if (!validEscaped(info, [](char c) { return c != '@' && isPathChar(c); })) return std::nullopt;
        // The first colon divides, so "u:p:q@h" gives the user "u" and the password "p:q".
        const size_t split = info.find(':');
        parts.user = std::string(info.substr(0, split));
        if (split != std::string_view::npos) parts.password = std::string(info.substr(split + 1));
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    bool hasPort = false;
    // An IPv6 literal holds colons of its own, so its port is looked for after the "]": "[::1]:80"
    // gives the host "[::1]" and the port 80.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            hasPort = true;
            port = after.substr(1);
        }
        if (!validIPLiteral(host)) return std::nullopt;
    } else {
        const size_t portColon = authority.find(':');
        if (portColon != std::string_view::npos) {
            hasPort = true;
            host = authority.substr(0, portColon);
            port = authority.substr(portColon + 1);
        }
        if (!validRegName(host)) return std::nullopt;
    }
    parts.host = std::string(host);
    // hasPort tells "host:" from "host": the first names an empty port and is refused, the second
    // leaves the port unset.
    if (hasPort) {
        parts.port = parsePort(port);
        if (!parts.port) return std::nullopt;
    }

    // The fragment is cut before the query because it may itself hold "?": "/a#b?c" has the
    // fragment "b?c" and no query. A second "#" fails the character check.
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        std::string_view fragment = rest.substr(hash + 1);
        if (!validEscaped(fragment, [](char c) { return isPathChar(c) || c == '/' || c == '?'; }))
            return std::nullopt;
        parts.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    const size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        std::string_view query = rest.substr(question + 1);
        if (!validEscaped(query, [](char c) { return isPathChar(c) || c == '/' || c == '?'; }))
            return std::nullopt;
        parts.query = std::string(query);
        rest = rest.substr(0, question);
    }
    // What is left is empty or starts with "/", because rest began at one of the three delimiters
    // and the other two have been cut away.
    if (!validEscaped(rest, [](char c) { return isPathChar(c) || c == '/'; })) return std::nullopt;
    parts.path = std::string(rest);
    return parts;
}

// Walks the segments between slashes; the loop still runs at start == size, for the empty segment
// after a trailing "/". "/a/%2e./b" is true, as "%2e." counts one escaped and one plain dot, while
// "/a/.../b" is false with three.
bool KWPathHasDotSegment(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start, end - start);
        // Count the dots of a segment made only of dots, plain or escaped.
        size_t dots = 0;
        bool onlyDots = !segment.empty();
        for (size_t i = 0; i < segment.size() && onlyDots;) {
            if (segment[i] == '.') {
                ++dots;
                ++i;
            } else if (isEncodedDot(segment, i)) {
                ++dots;
                i += 3;
            } else {
                onlyDots = false;
            }
        }
        if (onlyDots && (dots == 1 || dots == 2)) return true;
        start = end + 1;
    }
    return false;
}

bool KWPathHasEncodedSlash(std::string_view path) {
    for (size_t i = 0; i + 2 < path.size(); ++i)
        if (path[i] == '%' && path[i + 1] == '2' && (path[i + 2] == 'f' || path[i + 2] == 'F'))
            return true;
    return false;
}

// "a&&b" split at "&" gives "a", "" and "b". The separator must not be empty, because start moves
// on by its size, and the text must outlive the returned views.
std::vector<std::string_view> KWSplitText(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A "+" stays a plus and is not turned into a space: "a%20b+c" becomes "a b+c". The result may
// hold any byte, even a NUL from "%00".
std::optional<std::string> KWPercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string KWPercentEncoded(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned char, a byte above 0x7F gives a shift result from 0 to 15; a signed char
    // could give a negative index. For "+" (0x2B) the two digits are hex[2] and hex[11], so "%2B"
    // is written.
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
