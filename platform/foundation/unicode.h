#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kw::unicode {

/// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points
/// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// Full Unicode lower-case mapping of valid UTF-8 text, context-sensitive (a capital
/// sigma at the end of a word becomes a final sigma). Not for invalid UTF-8: see
/// ascii_lower().
std::string lower_utf8(std::string_view text);

/// Full Unicode upper-case mapping of valid UTF-8 text ("ß" becomes "SS"); invalid UTF-8
/// has only A-Z mapped.
std::string upper_utf8(std::string_view text);

/// The number of UTF-16 code units of valid UTF-8 text (a code point above U+FFFF counts
/// two): the length the platform's texts measure. Invalid UTF-8 counts its bytes.
std::size_t utf16_length(std::string_view text);

/// Canonical composition (NFC) of valid UTF-8 text; invalid UTF-8 comes back unchanged.
std::string nfc_utf8(std::string_view text);

/// `text` without the white space and line breaks (Unicode White_Space, which holds tab,
/// line feed, carriage return, U+0085, no-break and ideographic spaces) at both ends.
/// Invalid UTF-8 is trimmed of ASCII white space only.
std::string trim_white_space(std::string_view text);

/// Maps A-Z to a-z and leaves every other byte unchanged.
std::string ascii_lower(std::string_view bytes);

/// lower_utf8() of valid UTF-8 and ascii_lower() of anything else: the case-folding of
/// file names and paths, which need not be valid UTF-8.
std::string lower_text(std::string_view bytes);

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace kw::unicode
