/*
 * Pins down full upper-casing of UTF-8 text and its length in UTF-16 units, including how both
 * treat invalid bytes.
 */
#include "platform/foundation/unicode.h"

#include <gtest/gtest.h>

namespace {

TEST(Unicode, upperCaseMapsFullyAndLeavesInvalidTextReadable) {
    EXPECT_EQ(kw::unicode::upper_utf8("Memory 76"), "MEMORY 76");
    // The sharp s becomes two letters, so a result can have more characters than its input.
    EXPECT_EQ(kw::unicode::upper_utf8("stra\u00dfe lietuvi\u0173"), "STRASSE LIETUVI\u0172");
    EXPECT_EQ(kw::unicode::upper_utf8("ab\xff"), "AB\xff");
}

TEST(Unicode, utf16LengthCountsSurrogatePairsTwice) {
    EXPECT_EQ(kw::unicode::utf16_length(""), 0u);
    EXPECT_EQ(kw::unicode::utf16_length("abc"), 3u);
    EXPECT_EQ(kw::unicode::utf16_length("\u00e9\u20ac"), 2u);
    EXPECT_EQ(kw::unicode::utf16_length("\U0001F512"), 2u);
    EXPECT_EQ(kw::unicode::utf16_length("a\xff"), 2u) << "invalid text counts its bytes";
}

}  // namespace
