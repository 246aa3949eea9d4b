/*
 * Pins down how date patterns print and parse, with one table of cases for each direction, a round
 * trip and a check of the formatter cache. Dates are seconds held as doubles and built from
 * calendar fields as UTC, so the machine's time zone plays no part. KWCaptureFormatter returns a
 * reference to a formatter kept per thread and pattern, which the tests use directly.
 */
#include "rename/KWCaptureFormatter.h"

#include "rename_test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace rename_test;

// The name becomes part of the test's name, so it must be unique in its table and made of letters
// and digits.
struct PrintCase {
    const char* name;
    const char* format;
    double date;
    const char* expected;
};

class FormatterPrints : public testing::TestWithParam<PrintCase> {};

TEST_P(FormatterPrints, theDateInThePattern) {
    EXPECT_EQ(KWCaptureFormatter(GetParam().format).stringFromDate(GetParam().date), GetParam().expected);
}

// Fractions are cut, not rounded: 59.999 under SS prints 59.99, where rounding would carry into
// the next day. Yet 22.7, which no double holds exactly, must print as 22.7 and 700, not 22.6 or
// 699. One unsupported letter empties the whole result, not just its own field.
INSTANTIATE_TEST_SUITE_P(
    DatePatterns, FormatterPrints,
    testing::Values(
        PrintCase{"exifText", "yyyy:MM:dd HH:mm:ss", utc(2024, 5, 1, 14, 3, 22), "2024:05:01 14:03:22"},
        PrintCase{"cardStampKeepsMilliseconds", "yyyyMMddHHmmssSSS", utc(2024, 5, 1, 14, 3, 22.7),
                  "20240501140322700"},
        PrintCase{"fractionIsTruncatedNotRounded", "HH:mm:ss.SS", utc(2024, 5, 1, 23, 59, 59.999),
                  "23:59:59.99"},
        PrintCase{"tenthsDoNotDriftBelowTheirValue", "ss.S", utc(2024, 5, 1, 0, 0, 22.7), "22.7"},
        PrintCase{"renameDateNames", "yyyyMMdd_HHmmss_SSS", utc(2021, 2, 13, 11, 3, 31.864),
                  "20210213_110331_864"},
        PrintCase{"manualTime", "yyyy-MM-dd HH:mm:ss.SSS", utc(2000, 2, 29, 0, 0, 0.05),
                  "2000-02-29 00:00:00.050"},
        PrintCase{"rulerDay", "MMM d", utc(2024, 9, 3, 12, 0, 0), "Sep 3"},
        PrintCase{"fullMonthAndQuotedText", "d MMMM 'at' H'h'", utc(2024, 12, 25, 7, 0, 0),
                  "25 December at 7h"},
        PrintCase{"beforeTheEpoch", "yyyy-MM-dd HH:mm:ss", utc(1969, 12, 31, 23, 59, 59),
                  "1969-12-31 23:59:59"},
        PrintCase{"unsupportedLetterPrintsNothing", "yyyy-MM-dd EEE", utc(2024, 5, 1, 0, 0, 0), ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ParseCase {
    const char* name;
    const char* format;
    const char* text;
    // Empty where the text must be refused.
    std::optional<double> expected;
};

class FormatterParses : public testing::TestWithParam<ParseCase> {};

TEST_P(FormatterParses, onlyExactValidTexts) {
    const auto parsed = KWCaptureFormatter(GetParam().format).dateFromString(GetParam().text);
    // Stops here on a mismatch, so that the expected value below is read only when there is one.
    ASSERT_EQ(parsed.has_value(), GetParam().expected.has_value());
    if (parsed) {
        EXPECT_NEAR(*parsed, *GetParam().expected, 1e-6);
    }
}

// Days that do not exist are refused, not rolled over into March. A short fraction is read as a
// decimal, so .5 under SSS is half a second, not 5 ms. Month names match in any case, and missing
// fields come from 1970-01-01, which makes 01:30 equal to 5400 seconds.
INSTANTIATE_TEST_SUITE_P(
    DateTexts, FormatterParses,
    testing::Values(
        ParseCase{"exifText", "yyyy:MM:dd HH:mm:ss", "2024:05:01 14:03:22", utc(2024, 5, 1, 14, 3, 22)},
        ParseCase{"leapDay", "yyyy:MM:dd HH:mm:ss", "2024:02:29 10:00:00", utc(2024, 2, 29, 10, 0, 0)},
        ParseCase{"thirtiethOfFebruary", "yyyy:MM:dd HH:mm:ss", "2024:02:30 10:00:00", std::nullopt},
        ParseCase{"twentyNinthInACommonYear", "yyyy:MM:dd HH:mm:ss", "2023:02:29 10:00:00", std::nullopt},
        ParseCase{"monthThirteen", "yyyy:MM:dd HH:mm:ss", "2024:13:01 00:00:00", std::nullopt},
        ParseCase{"hour24", "yyyy:MM:dd HH:mm:ss", "2024:01:01 24:00:00", std::nullopt},
        ParseCase{"trailingSpace", "yyyy:MM:dd HH:mm:ss", "2024:05:01 14:03:22 ", std::nullopt},
        ParseCase{"blankCameraClock", "yyyy:MM:dd HH:mm:ss", "    :  :     :  :  ", std::nullopt},
        ParseCase{"wrongSeparator", "yyyy:MM:dd HH:mm:ss", "2024-05-01 14:03:22", std::nullopt},
        ParseCase{"abuttingFieldsTakeTheirWidths", "yyyyMMddHHmmssSSS", "20240501140322700",
                  utc(2024, 5, 1, 14, 3, 22.7)},
        ParseCase{"shortAbuttingText", "yyyyMMddHHmmss", "202405011403", std::nullopt},
        ParseCase{"fractionDigitsAreAFraction", "yyyy-MM-dd HH:mm:ss.SSS", "2024-05-01 14:03:22.5",
                  utc(2024, 5, 1, 14, 3, 22.5)},
        ParseCase{"monthName", "MMM d yyyy", "sep 3 2024", utc(2024, 9, 3, 0, 0, 0)},
        ParseCase{"missingFieldsDefaultToTheEpochDay", "HH:mm", "01:30", utc(1970, 1, 1, 1, 30, 0)},
        ParseCase{"yearZero", "yyyy:MM:dd", "0000:01:01", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureFormatter, roundTripsEveryPatternTheApplicationUses) {
    // The fraction .125 is exact in binary, but patterns still drop parts of it: SS prints 07.12,
    // which parses to 7.12 and must print 07.12 again.
    const double moment = utc(2031, 7, 9, 5, 6, 7.125);
    for (const char* format : {"yyyy:MM:dd HH:mm:ss", "yyyyMMddHHmmssSSS", "yyyyMMdd_HHmmss_SSS",
                               "yyyyMMdd_HHmmss", "yyyy-MM-dd HH:mm:ss.SSS", "HH:mm:ss.SS", "HH:mm:ss",
                               "HH:mm", "MMM d"}) {
        const KWDateFormatter& formatter = KWCaptureFormatter(format);
        const std::string text = formatter.stringFromDate(moment);
        const auto parsed = formatter.dateFromString(text);
        ASSERT_TRUE(parsed) << format << " " << text;
        // Texts are compared, not moments, since a pattern such as HH:mm loses the date and the
        // seconds.
        EXPECT_EQ(formatter.stringFromDate(*parsed), text) << format;
    }
}

TEST(CaptureFormatter, isCachedPerThreadAndPattern) {
    const KWDateFormatter* mine = &KWCaptureFormatter("HH:mm");
    EXPECT_EQ(&KWCaptureFormatter("HH:mm"), mine);
    EXPECT_NE(&KWCaptureFormatter("HH:mm:ss"), mine);
    const KWDateFormatter* theirs = nullptr;
    // Only the address is used after the join. The formatter of this thread is still alive, so the
    // other one cannot have had the same storage.
    std::thread([&] { theirs = &KWCaptureFormatter("HH:mm"); }).join();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(mine->dateFormat(), "HH:mm");
}

}  // namespace
