/*
 * Matches photo names and frame numbers found in free text against a list of file names and
 * reports the list positions each one stands for. resolve() indexes the lowercased list by full
 * name, by stem and by trailing number, then walks the query line by line, splits it into tokens
 * and looks each new token up, full name first. List and query both go through utf8_lossy()
 * beforehand, because the decoding helpers rely on valid UTF-8. The C entry point lets resolve()
 * finish and then hands the reports over one by one through a callback.
 */
#include "core/filenames.h"
#include "core/kw.h"

#include "core/photo_rules.h"
#include "platform/foundation/unicode.h"

#include <unicode/uchar.h>

#include <array>
#include <unordered_map>
#include <unordered_set>

namespace filenames {

namespace {

using Table = std::unordered_map<std::string, std::vector<size_t>>;

// Compared with lowercased tokens byte for byte, so an entry holding a capital letter would never
// match.
constexpr std::array<std::string_view, 7> kQuantityWords = {
    "x", "pcs", "copies", "vnt", "vienetai", "kopijos", "kopij\xC5\xB3"};

// The code point starting at `i` of valid UTF-8 text and its length in bytes.
char32_t decode_at(std::string_view text, size_t i, size_t& length) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass the
    // ASCII test below.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    unsigned char c = byte(0);
    if (c < 0x80) {
        length = 1;
        return c;
    }
    if (c < 0xE0) {
        length = 2;
        // The lead byte gives the high bits and each continuation byte six more: C3 A9 is (0x03 <<
        // 6) | 0x29 = 0xE9.
        return (char32_t(c & 0x1F) << 6) | (byte(1) & 0x3F);
    }
    if (c < 0xF0) {
        length = 3;
        return (char32_t(c & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    }
    length = 4;
    return (char32_t(c & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
           (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
}

// The length of the code point that ends at `end` (exclusive) of valid UTF-8 text.
size_t length_before(std::string_view text, size_t end) {
    // Needs `end` > 0, since 0 would wrap around. Steps back over continuation bytes (10xxxxxx) to
    // the byte that starts the code point.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return end - start;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }

// Wider than 0-9: letter-like numbers and fractions count too, so they stay inside a token, though
// ascii_digits_only() later refuses to treat such a token as a frame number.
bool is_numeric(char32_t c) {
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER: return true;
        default: return false;
    }
}

bool is_token_character(char32_t c) {
    // The three punctuation marks keep a name such as "IMG_0412-2.jpg" in one piece; a comma,
    // bracket or space ends the token.
    return c == '-' || c == '.' || c == '_' || is_alphabetic(c) || is_numeric(c);
}

std::string_view trim_white_space(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end) {
        size_t length;
        if (!is_white_space(decode_at(text, begin, length))) break;
        begin += length;
    }
    // Works backwards by whole code points, as white space outside ASCII takes several bytes. It
    // cannot run past `begin`, which is itself the start of a code point.
    while (end > begin) {
        size_t length = length_before(text, end);
        size_t ignored;
        if (!is_white_space(decode_at(text, end - length, ignored))) break;
        end -= length;
    }
    return text.substr(begin, end - begin);
}

std::string_view trim_char(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

bool ascii_digits_only(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Keeps the number as text, so a digit run of any length works without overflow: "0412" gives
// "412", and "000" gives "0" rather than an empty key.
std::string without_leading_zeros(std::string_view digits) {
    size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
}

// Only the last dot counts: "a.b.jpg" gives "a.b", and a name without a dot is its own stem.
std::string_view stem_before_last_dot(std::string_view name) {
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool is_quantity_word(std::string_view lowered) {
    for (auto word : kQuantityWords)
        if (lowered == word) return true;
    return false;
}

// A name that looks like a photo's file name: a separator, a digit and a letter.
bool looks_like_file_name(std::string_view lowered) {
    if (lowered.find_first_of("_-") == std::string_view::npos) return false;
    if (lowered.find_first_of("0123456789") == std::string_view::npos) return false;
    for (size_t i = 0; i < lowered.size();) {
        size_t length;
        if (is_alphabetic(decode_at(lowered, i, length))) return true;
        i += length;
    }
    return false;
}

// The tokens are views into `line` and live only as long as its text. "IMG_0412.jpg, 0413." gives
// "IMG_0412.jpg" and "0413": dots at the ends are sentence punctuation, and a run of nothing but
// dots gives no token.
std::vector<std::string_view> tokens_of_line(std::string_view line) {
    std::vector<std::string_view> tokens;
    size_t run = std::string_view::npos;
    auto close = [&](size_t end) {
        if (run == std::string_view::npos) return;
        std::string_view token = trim_char(line.substr(run, end - run), '.');
        if (!token.empty()) tokens.push_back(token);
        run = std::string_view::npos;
    };
    for (size_t i = 0; i < line.size();) {
        size_t length;
        if (is_token_character(decode_at(line, i, length))) {
            if (run == std::string_view::npos) run = i;
        } else {
            close(i);
        }
        i += length;
    }
    // A token reaching the end of the line has no separator after it to close it.
    close(line.size());
    return tokens;
}

const std::vector<size_t>* find(const Table& table, const std::string& key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    if (kw::unicode::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        size_t length = 0;
        // Range allowed for the second byte. The narrower limits below exclude overlong forms (E0,
        // F0), surrogates (ED) and values above U+10FFFF (F4).
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        // Consume the longest valid start of a sequence; a sequence cut short is one
        // replacement character, as is every byte that cannot start one.
        size_t good = 1;
        // With E2 82 41, `good` stops at 2: the cut-off pair becomes one replacement character and
        // the scan resumes at 41, so the "A" survives. A byte that starts no sequence leaves
        // `length` at 0 and is replaced alone.
        while (length != 0 && good < length && i + good < n) {
            unsigned next = s[i + good];
            unsigned low = good == 1 ? lo : 0x80, high = good == 1 ? hi : 0xBF;
            if (next < low || next > high) break;
            ++good;
        }
        if (length != 0 && good == length) {
            out.append(bytes.substr(i, length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        i += good;
    }
    return out;
}

std::string lower_lossy(std::string_view bytes) { return kw::unicode::lower_utf8(utf8_lossy(bytes)); }

// Reports follow the order in which tokens first appear and keep the query's spelling. Empty
// indices mean the token was taken for a photo but nothing in the list matches.
std::vector<Report> resolve(const std::vector<std::string_view>& names, std::string_view raw_query) {
    std::vector<Report> reports;
    if (names.empty()) return reports;

    Table by_name, by_stem, by_number;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name = lower_lossy(names[i]);
        std::string_view stem = stem_before_last_dot(name);
        size_t digits = stem.size();
        while (digits > 0 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9') --digits;
        // "IMG_0412.CR2" is filed under "412", so "412" and "0412" both find it. Names sharing a
        // number collect under one key in list order.
        if (digits < stem.size()) by_number[without_leading_zeros(stem.substr(digits))].push_back(i);
        by_stem[std::string(stem)].push_back(i);
        // Must come last: `stem` is a view into `name`, which is moved away here.
        by_name[std::move(name)].push_back(i);
    }

    // Must outlive the loop, as `rest`, `line` and the tokens all point into it.
    const std::string query = utf8_lossy(raw_query);
    std::unordered_set<std::string> handled;
    auto report = [&](std::string_view token, const std::vector<size_t>* indices) {
        reports.push_back(Report{std::string(token), indices ? *indices : std::vector<size_t>{}});
    };

    std::string_view rest = query;
    while (!rest.empty()) {
        size_t feed = rest.find('\n');
        std::string_view line = rest.substr(0, feed);
        rest = feed == std::string_view::npos ? std::string_view{} : rest.substr(feed + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_char(trim_white_space(line), '"');
        if (line.empty()) continue;

        std::vector<std::string_view> tokens;
        // A full file name pasted on its own line may hold spaces or brackets.
        if (by_name.count(kw::unicode::lower_utf8(line)))
            tokens.push_back(line);
        else
            tokens = tokens_of_line(line);

        for (size_t k = 0; k < tokens.size(); ++k) {
            const std::string_view token = tokens[k];
            const std::string t = kw::unicode::lower_utf8(token);
            // Spans all lines and ignores case, so a repeated token is reported once. "412" and
            // "0412" differ as text and are both reported.
            if (!handled.insert(t).second) continue;
            if (auto hit = find(by_name, t)) {
                report(token, hit);
            } else if (ascii_digits_only(t)) {
                // Reached only when no file bears the number as its full name.
                if (k + 1 < tokens.size() && is_quantity_word(kw::unicode::lower_utf8(tokens[k + 1]))) {
                    // "0412 2 pcs": the 2 is a count of prints, yet a later 2 is a frame.
                    handled.erase(t);
                    continue;
                }
                report(token, find(by_number, without_leading_zeros(t)));
            } else if (photo_rules::is_supported(t)) {
                // The full name is not in the list. Only a JPEG name gets a second chance, through
                // RAW files with the same stem; any other supported name is reported with no
                // match.
                std::vector<size_t> raws;
                if (photo_rules::is_jpeg(t)) {
                    // The text asks for the JPEG the client saw; the list may hold only the RAW.
                    if (auto hit = find(by_stem, std::string(stem_before_last_dot(t))))
                        for (size_t i : *hit)
                            if (photo_rules::is_raw(names[i])) raws.push_back(i);
                }
                report(token, &raws);
            } else if (auto hit = find(by_stem, t)) {
                // A name typed without its extension yields every file sharing that stem.
                report(token, hit);
            } else if (looks_like_file_name(t)) {
                // Reported as not found, so a mistyped "IMG_9999" is not lost, while ordinary
                // words are dropped silently.
                report(token, nullptr);
            }
        }
    }
    return reports;
}

}  // namespace filenames

// Calls back on the calling thread, once per report. The token and index array belong to the
// report list and are gone when this function returns, so a callback must copy what it wants to
// keep.
extern "C" void kw_resolve_filenames(const char* const* names, size_t count, const char* query,
                                     void* ctx, kw_filenames_callback callback) {
    if (names == nullptr || count == 0 || query == nullptr || callback == nullptr) return;
    std::vector<std::string_view> list;
    list.reserve(count);
    // A null entry becomes an empty name instead of being skipped, so the indices still match the
    // caller's array.
    for (size_t i = 0; i < count; ++i) list.emplace_back(names[i] ? names[i] : "");
    for (const auto& r : filenames::resolve(list, query))
        callback(ctx, r.token.c_str(), r.indices.data(), r.indices.size());
}
