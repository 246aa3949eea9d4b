#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

/// `value` as a binary property list ("bplist00"). Objects become dictionaries, arrays
/// arrays, strings strings, booleans booleans, integers 64-bit integers, floating-point
/// numbers reals and JSON binary values data. Nothing for null, and for a value that holds
/// a null anywhere (a property list has no null). Callable on any thread.
std::optional<std::vector<std::uint8_t>> KWCachePlist(const nlohmann::json& value);

/// The bytes parsed as a binary property list when the result is a dictionary; null for
/// empty or unparsable bytes, for any other top-level type, and for lists that are cyclic,
/// nested deeper than 512 containers, or larger than 262,144 nodes or 32 MiB when every
/// reference is expanded (cache
/// blobs come with folders from other machines, so they are outside input). Integers come
/// back as signed 64-bit numbers (as binary property lists store them), data as JSON binary
/// values, dates as reals (seconds since 2001-01-01 00:00 UTC). Callable on any thread.
nlohmann::json KWCacheDictionary(std::span<const std::uint8_t> data);

/// The same for a blob that may be missing (a cache miss gives null).
nlohmann::json KWCacheDictionary(const std::optional<std::vector<std::uint8_t>>& data);
nlohmann::json KWCacheDictionary(const std::vector<std::uint8_t>& data);

/// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string KWCacheDigest(std::span<const std::uint8_t> data);

/// SHA-256 of the bytes of a text (a path, for instance) as 64 lower-case hexadecimal digits.
std::string KWCacheDigest(std::string_view text);
