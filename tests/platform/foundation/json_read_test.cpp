/*
 * Pins how loosely typed JSON values are read as C++ numbers, booleans, strings and members. A
 * table of values runs through one parameterised test, which compares each reader with the result
 * expected in that row. The remaining cases cover the type checks and the member lookup, where a
 * value of the wrong kind gives an empty or null answer.
 */
#include "platform/foundation/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace jr = kw::json_read;
using nlohmann::json;

namespace {

// One input with the answer expected from each reader; nullopt means that the value is not a
// number at all. The name becomes the test's suffix, so it must be unique and made of letters and
// digits.
struct NumberRow {
    const char* name;
    json value;
    std::optional<std::int64_t> int64;
    std::optional<int> int32;
    std::optional<std::uint64_t> uint64;
    std::optional<bool> boolean;
};

class JsonNumberReads : public testing::TestWithParam<NumberRow> {};

TEST_P(JsonNumberReads, followTheReadingRules) {
    const auto& row = GetParam();
    // int64 doubles as the mark for "is a number", so the row needs no column of its own for that
    // or for double_value, whose presence alone is compared.
    EXPECT_EQ(jr::is_number(row.value), row.int64.has_value());
    EXPECT_EQ(jr::int64_value(row.value), row.int64);
    EXPECT_EQ(jr::int_value(row.value), row.int32);
    EXPECT_EQ(jr::uint64_value(row.value), row.uint64);
    EXPECT_EQ(jr::bool_value(row.value), row.boolean);
    EXPECT_EQ(jr::double_value(row.value).has_value(), row.int64.has_value());
}

constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
constexpr auto i32max = std::numeric_limits<int>::max();
constexpr auto i32min = std::numeric_limits<int>::min();
constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Values, JsonNumberReads,
    testing::Values(
        NumberRow{"trueIsOne", true, 1, 1, 1u, true},
        NumberRow{"falseIsZero", false, 0, 0, 0u, false},
        NumberRow{"integer", 42, 42, 42, 42u, true},
        NumberRow{"negativeInteger", -7, -7, -7, 0u, true},
        NumberRow{"doubleTruncatesDown", 3.99, 3, 3, 3u, true},
        NumberRow{"negativeDoubleTruncatesTowardZero", -3.99, -3, -3, 0u, true},
        NumberRow{"fractionIsTrue", 0.25, 0, 0, 0u, true},
        NumberRow{"hugeDoubleSaturates", 1e300, i64max, i32max, u64max, true},
        NumberRow{"hugeNegativeDoubleSaturates", -1e300, i64min, i32min, 0u, true},
        NumberRow{"nanIsZero", std::nan(""), 0, 0, 0u, true},
        NumberRow{"bigIntegerSaturatesIntoInt", std::int64_t{1} << 40, std::int64_t{1} << 40, i32max,
                  std::uint64_t{1} << 40, true},
        NumberRow{"largestUnsigned", u64max, i64max, i32max, u64max, true},
        NumberRow{"stringIsNoNumber", "12", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        NumberRow{"nullIsNoNumber", nullptr, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        NumberRow{"arrayIsNoNumber", json::array({1}), std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonTypeChecks, distinguishBooleansOnlyWhenAsked) {
    EXPECT_TRUE(jr::is_number(true));
    EXPECT_FALSE(jr::is_number_not_boolean(true));
    EXPECT_TRUE(jr::is_number_not_boolean(2.5));
    EXPECT_TRUE(jr::is_string("x"));
    EXPECT_FALSE(jr::is_string(1));
    EXPECT_TRUE(jr::is_array(json::array()));
    EXPECT_FALSE(jr::is_array(json::object()));
    EXPECT_TRUE(jr::is_dictionary(json::object()));
    EXPECT_FALSE(jr::is_dictionary(json::array()));
    EXPECT_EQ(jr::string_value("a/b"), "a/b");
    EXPECT_EQ(jr::string_value(3), std::nullopt);
    EXPECT_DOUBLE_EQ(*jr::double_value(true), 1.0);
}

TEST(JsonMember, findsWithoutInserting) {
    // nlohmann reads a list of pairs that start with a string as an object, so this is a
    // dictionary with one key.
    const json dict = {{"folder", "/p"}};
    EXPECT_EQ(jr::member(dict, "folder"), "/p");
    // On a const object, operator[] has no defined result for an absent key, so the lookup has to
    // answer null itself.
    EXPECT_TRUE(jr::member(dict, "missing").is_null());
    EXPECT_TRUE(jr::member(json::array({1}), "folder").is_null());
    EXPECT_EQ(dict.size(), 1u);
}

}  // namespace
