/*
 * Checks UTF-8 and changes case, composition, length units and outer white space of UTF-8 text,
 * with ICU doing the Unicode work. is_valid_utf8() is the gate: ICU would replace malformed bytes
 * with U+FFFD, so the functions that call it fall back to ASCII rules, the byte count or an
 * unchanged copy when it fails. lower_utf8() does not check for itself; lower_text() is the
 * variant for bytes of unknown validity.
 */
#include "platform/foundation/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace kw::unicode {

bool is_valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        // Only the second byte has a range that depends on the lead byte. E0 80 80 fails because
        // 80 is below A0, and ED A0 80 fails because it would encode the surrogate U+D800.
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;       // overlong
            if (c == 0xED) hi = 0x9F;       // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;       // overlong
            if (c == 0xF4) hi = 0x8F;       // above U+10FFFF
        } else {
            return false;
        }
        // Must precede the reads of the following bytes, or a sequence cut off at the end would be
        // read past the buffer.
        if (n - i < len) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (size_t k = 2; k < len; ++k)
            if ((s[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

std::string lower_utf8(std::string_view text) {
    // ASCII maps to ASCII under the full mapping too; most file names never reach ICU.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return ascii_lower(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the user's language; under Turkish rules "I"
    // would not become "i".
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Full mapping can change the length: "straße" becomes "STRASSE". ASCII or malformed input only
// has a to z changed, byte for byte.
std::string upper_utf8(std::string_view text) {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii || !is_valid_utf8(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Counts one unit per lead byte, or two for a four-byte form: "a€😀" is 8 bytes and 1 + 1 + 2 = 4
// units. Malformed text reports its byte count.
std::size_t utf16_length(std::string_view text) {
    if (!is_valid_utf8(text)) return text.size();
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += c >= 0xF0 ? 2 : 1;        // four-byte forms are surrogate pairs
    }
    return units;
}

std::string lower_text(std::string_view bytes) {
    return is_valid_utf8(bytes) ? lower_utf8(bytes) : ascii_lower(bytes);
}

// Composes characters, so "e" followed by U+0301 (65 CC 81) becomes "é" (C3 A9). An ICU failure
// returns the input unchanged.
std::string nfc_utf8(std::string_view text) {
    if (!is_valid_utf8(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    // This is a shared instance owned by ICU and must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return std::string(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString composed = nfc->normalize(u, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

std::string trim_white_space(std::string_view text) {
    if (!is_valid_utf8(text)) {
        const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        std::size_t begin = 0, end = text.size();
        while (begin < end && space(text[begin])) ++begin;
        while (end > begin && space(text[end - 1])) --end;
        return std::string(text.substr(begin, end - begin));
    }
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < n) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, n, c);
        // Covers Unicode spaces such as U+00A0 and U+3000, not just the ASCII ones of the fallback
        // above.
        if (!u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = n;
    // Stops at `begin`, so text made only of white space gives an empty string.
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, 0, previous, c);
        if (!u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string ascii_lower(std::string_view bytes) {
    std::string out(bytes);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

}  // namespace kw::unicode
