#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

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

/// How far a binary property list may expand when libplist parses it. libplist gives
/// every reference its own copy of the object it points at, so a small list whose
/// references share one large object can expand to gigabytes: the bounds count what the
/// references expand to, not what the file holds.
struct BinaryBounds {
    /// Containers nested deeper than this are refused.
    std::size_t max_depth = 512;
    /// Nodes once every reference is expanded.
    std::uint64_t max_nodes = 1u << 18;
    /// Bytes once every reference is expanded: each node's payload (string, data, number)
    /// plus a fixed allowance per node for the parsed tree.
    std::uint64_t max_bytes = 32u << 20;
};

/// True when `bytes` are a binary property list ("bplist00") whose object graph is
/// acyclic, inside the file and within `bounds` when fully expanded. Walks the graph once,
/// iteratively, before any recursive parser sees it.
bool binary_is_bounded(std::span<const std::uint8_t> bytes, const BinaryBounds& bounds);

/// The libplist tree of `bytes` when they are a binary property list within `bounds`;
/// null otherwise (other property-list forms are not taken).
Node parse_binary(std::span<const std::uint8_t> bytes, const BinaryBounds& bounds);

/// True when a property list in text form (XML, OpenStep) holds a NUL byte or a character
/// reference to NUL: libplist asserts on a key holding one, so such a text is not parsed.
bool text_may_hold_nul(std::string_view text);

/// The JSON value of a libplist tree; `ok` turns false (and the result is null) on a node
/// type without a JSON form or nesting beyond the limit.
nlohmann::json from_node(const void* node, const ReadOptions& options, bool& ok);

}  // namespace kw::plist
