#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

// Reading image-property values the way the property dictionaries are meant to be read:
// a value of the wrong type counts as missing, booleans count as the numbers 0 and 1, and
// integer reads of doubles truncate. Nothing here throws.
namespace kw_properties {

/// The member `key` of `object`, or null when `object` is not an object or lacks it.
inline const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

/// The member `key` when it is itself an object (an "{Exif}"-style sub-dictionary).
inline const nlohmann::json* dictionary(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

/// The value as a double when it is a number or boolean.
inline std::optional<double> number(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    if (value->is_number()) return value->get<double>();
    return std::nullopt;
}

/// The value as a signed integer when it is a number or boolean (doubles truncated and
/// clamped to the 64-bit range; NaN reads as 0).
inline std::optional<std::int64_t> integer(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        return v > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(v);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double v = value->get<double>();
        if (std::isnan(v)) return 0;
        if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

/// integer() of `object[key]`, 0 when missing.
inline std::int64_t integer_or_zero(const nlohmann::json& object, const char* key) {
    return integer(member(object, key)).value_or(0);
}

/// The member `key` when it is a non-empty string.
inline std::optional<std::string> nonempty_string(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty())
        return std::nullopt;
    return value->get<std::string>();
}

}  // namespace kw_properties
