// Counter digits and the strict, saturating number reading shared with export naming.

#include "rename/KWExportNumbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

// 2^64 - 1, or 18446744073709551615, the value at which text too large for 64 bits is held.
constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

// Pairs such as 99 and 100 sit on both sides of a power of ten, where the count must step up. Zero
// still counts as one digit.
TEST(NumberDigits, countsDecimalDigitsAtEveryBoundary) {
    const struct {
        std::uint64_t n;
        unsigned digits;
    } rows[] = {{0, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {999'999, 6}, {1'000'000, 7},
                {10'000'000'000'000'000'000u, 20}, {kLargest, 20}};
    for (const auto& row : rows) EXPECT_EQ(KWNumberDigits(row.n), row.digits) << row.n;
}

struct ParseRow {
    const char* name;
    std::string text;
    std::optional<std::uint64_t> value;  // nothing: refused
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseRow. A failure then prints the case name.
void PrintTo(const ParseRow& row, std::ostream* out) { *out << row.name; }

class ParseExportNumber : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ParseExportNumber, acceptsOnlyAsciiDigitsAndSaturates) {
    const ParseRow& row = GetParam();
    std::uint64_t value = 12345;  // left alone on refusal
    EXPECT_EQ(KWParseExportNumber(row.text, value), row.value.has_value());
    // A refused row falls back to 12345, so this checks the parsed number and also that a refusal
    // wrote nothing.
    EXPECT_EQ(value, row.value.value_or(12345));
}

// The row names become test name suffixes, so they must be unique and free of spaces or
// punctuation. The embedded NUL row passes its length of 3, because a plain literal would end at
// the NUL and read as an accepted 1.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseExportNumber,
    ::testing::Values(ParseRow{"leadingZeros", "0042", 42}, ParseRow{"zero", "0", 0},
                      ParseRow{"largest", "18446744073709551615", kLargest},
                      ParseRow{"oneAboveLargest", "18446744073709551616", kLargest},
                      ParseRow{"twentyDigitsAboveLargest", "99999999999999999999", kLargest},
                      ParseRow{"farTooLong", std::string(60, '7'), kLargest},
                      ParseRow{"empty", "", std::nullopt}, ParseRow{"leadingSpace", " 1", std::nullopt},
                      ParseRow{"trailingSpace", "1 ", std::nullopt}, ParseRow{"plusSign", "+1", std::nullopt},
                      ParseRow{"minusSign", "-1", std::nullopt},
                      ParseRow{"arabicIndicDigit", "\xD9\xA1", std::nullopt},
                      ParseRow{"fullwidthDigit", "\xEF\xBC\x91", std::nullopt},
                      ParseRow{"embeddedNul", std::string("1\0" "2", 3), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
