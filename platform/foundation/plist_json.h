#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>

namespace kw::plist {

/// Frees a libplist node tree.
struct NodeFree {
    void operator()(void* node) const;
};
/// An owned libplist node (`plist_t`), freed with its tree.
using Node = std::unique_ptr<void, NodeFree>;

/// Frees memory that libplist handed out with malloc.
struct MallocFree {
    void operator()(void* p) const;
};

/// The JSON binary subtype that carries a property-list date (seconds since 2001-01-01 UTC
/// as a native double), so that dates survive a read and a write unchanged.
constexpr std::uint8_t kDateSubtype = 0x44;

/// How dates and integers of a property list come out as JSON.
struct ReadOptions {
    /// Dates as binary values of kDateSubtype (true) or as plain reals of seconds since 2001.
    bool tagged_dates = false;
    /// Integers up to INT64_MAX as unsigned JSON numbers (true) or every integer as signed.
    bool unsigned_integers = false;
    /// Containers nested deeper than this fail the read (outside input must not exhaust a
    /// thread's stack).
    int max_depth = 512;
};

/// The libplist tree of `value`: objects become dictionaries, arrays arrays, strings
/// strings, booleans booleans, integers 64-bit integers, floats reals, binary values of
/// kDateSubtype dates and other binary values data. Null when the value holds a null or a
/// NUL inside a string or key (a property list has no null; a NUL would shorten the text).
Node to_node(const nlohmann::json& value);

/// The JSON value of a libplist tree; `ok` turns false (and the result is null) on a node
/// type without a JSON form or nesting beyond the limit.
nlohmann::json from_node(const void* node, const ReadOptions& options, bool& ok);

}  // namespace kw::plist
