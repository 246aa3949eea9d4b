#pragma once

// What every fuzz target shares: a check that stops the run with a message, and a sink
// that makes every output byte count as read, so that the sanitizers see reads of
// uninitialised or freed bytes in a result even where the target checks nothing else.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace fuzz {

/// Stops the process (libFuzzer then keeps the input as a crash) when `holds` is false.
inline void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline volatile std::uint64_t g_sink = 0;

/// Reads every byte of `bytes`.
inline void touch(std::span<const std::uint8_t> bytes) {
    std::uint64_t sum = 0;
    for (std::uint8_t b : bytes) sum = sum * 31 + b;
    g_sink = g_sink + sum;
}

inline void touch(std::string_view text) {
    touch(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

/// Reads every byte of a NUL-terminated string, terminator included; the length.
inline std::size_t touch(const char* text) {
    std::string_view view(text);
    touch(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text), view.size() + 1));
    return view.size();
}

/// `data` as text.
inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

/// Splits `text` at every `separator`, keeping empty parts.
template <typename F>
void split(std::string_view text, char separator, F&& part) {
    for (;;) {
        std::size_t at = text.find(separator);
        part(text.substr(0, at));
        if (at == std::string_view::npos) return;
        text.remove_prefix(at + 1);
    }
}

}  // namespace fuzz
