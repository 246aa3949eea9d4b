/*
 * Converts dynamic JSON values to C++ types without throwing on a wrong type. The integer readers
 * share integer_of(), which picks a saturating helper by the stored type; each reader answers
 * nullopt when the value is of another kind. The type is looked at before get(), because get()
 * throws on a mismatch.
 */
#include "platform/foundation/json_read.h"

#include <cmath>
#include <limits>

namespace kw::json_read {

namespace {

// Casting a double that does not fit the integer type is undefined, so the limits are tested
// before the cast. As int, -2.9 gives -2 and 3e9 gives 2147483647.
template <typename T>
T saturate_double(double v) {
    // NaN compares false with everything and would slip past both limits to the cast.
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    // The limits as doubles: max() rounds up to 2^N, so ">=" catches every value that
    // does not fit.
    if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    return static_cast<T>(v);
}

template <typename T>
T saturate_unsigned_of(std::uint64_t v) {
    // Compared as 64-bit unsigned, which holds the maximum of each type used here: 3000000000 read
    // as int gives 2147483647.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

template <typename T>
T saturate_signed(std::int64_t v) {
    if constexpr (std::numeric_limits<T>::is_signed) {
        if (v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
        return static_cast<T>(v);
    } else {
        // Must come before the cast, which would turn -1 into 18446744073709551615.
        if (v < 0) return 0;
        return saturate_unsigned_of<T>(static_cast<std::uint64_t>(v));
    }
}


// The library stores parsed integers as unsigned when they are not negative and as signed
// otherwise, so both cases are needed for plain numbers. Text is not converted: "12" in quotes
// gives nullopt.
template <typename T>
std::optional<T> integer_of(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::boolean: return static_cast<T>(value.get<bool>() ? 1 : 0);
        case nlohmann::json::value_t::number_integer:
            return saturate_signed<T>(value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return saturate_unsigned_of<T>(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: return saturate_double<T>(value.get<double>());
        default: return std::nullopt;
    }
}

}  // namespace

bool is_number(const nlohmann::json& value) { return value.is_number() || value.is_boolean(); }
bool is_number_not_boolean(const nlohmann::json& value) { return value.is_number(); }
bool is_string(const nlohmann::json& value) { return value.is_string(); }
bool is_array(const nlohmann::json& value) { return value.is_array(); }
bool is_dictionary(const nlohmann::json& value) { return value.is_object(); }

std::optional<int> int_value(const nlohmann::json& value) { return integer_of<int>(value); }
std::optional<std::int64_t> int64_value(const nlohmann::json& value) { return integer_of<std::int64_t>(value); }
std::optional<std::uint64_t> uint64_value(const nlohmann::json& value) {
    return integer_of<std::uint64_t>(value);
}

std::optional<double> double_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::boolean: return value.get<bool>() ? 1.0 : 0.0;
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        case nlohmann::json::value_t::number_integer: return static_cast<double>(value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: return value.get<double>();
        default: return std::nullopt;
    }
}

std::optional<bool> bool_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::boolean: return value.get<bool>();
        case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>() != 0;
        case nlohmann::json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
        // Compared without truncation, so 0.5 is true although int_value() reads it as 0.
        case nlohmann::json::value_t::number_float: return value.get<double>() != 0.0;
        default: return std::nullopt;
    }
}

std::optional<std::string> string_value(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// Answers a reference into `dictionary`, so the dictionary must outlive its use; a temporary must
// not be passed when the result is kept. A missing key and a stored null look the same to the
// caller.
const nlohmann::json& member(const nlohmann::json& dictionary, const std::string& key) {
    // One shared null that lives until the process ends, so the reference stays valid after the
    // call.
    static const nlohmann::json null_value;
    if (!dictionary.is_object()) return null_value;
    auto it = dictionary.find(key);
    return it == dictionary.end() ? null_value : *it;
}

}  // namespace kw::json_read
