#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

/// Reading rules for the dynamic value type that match how the application has always
/// read its stored dictionaries: booleans are numbers (true is 1, false is 0), numbers
/// read as any numeric type, floating-point values read as integers by truncation.
///
/// Integer reads of floating-point values truncate toward zero and saturate at the
/// target type's limits; NaN reads as 0. Integer reads of integers outside the target
/// type's range saturate too (a negative value reads as 0 unsigned). Nothing here throws.
namespace kw::json_read {

/// True for integers, unsigned integers, floating-point values and booleans.
bool is_number(const nlohmann::json& value);
/// True for integers, unsigned integers and floating-point values only (where a value
/// must be a number and not a boolean).
bool is_number_not_boolean(const nlohmann::json& value);
bool is_string(const nlohmann::json& value);
bool is_array(const nlohmann::json& value);
/// True for objects (dictionaries).
bool is_dictionary(const nlohmann::json& value);

/// The value of a number (is_number()); nullopt for anything else.
std::optional<int> int_value(const nlohmann::json& value);
std::optional<std::int64_t> int64_value(const nlohmann::json& value);
std::optional<std::uint64_t> uint64_value(const nlohmann::json& value);
std::optional<double> double_value(const nlohmann::json& value);
/// Non-zero numbers are true (NaN too); nullopt for non-numbers.
std::optional<bool> bool_value(const nlohmann::json& value);

/// The string, or nullopt.
std::optional<std::string> string_value(const nlohmann::json& value);

/// `dictionary[key]` when `dictionary` is an object holding `key`; a null value
/// otherwise. Never inserts.
const nlohmann::json& member(const nlohmann::json& dictionary, const std::string& key);

}  // namespace kw::json_read
