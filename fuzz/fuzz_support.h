#pragma once

// What every fuzz target shares: a check that stops the run with a message, and a sink
// that makes every output byte count as read, so that the sanitizers see reads of
// uninitialised or freed bytes in a result even where the target checks nothing else; and
// for the targets that read files, the process's scratch folder, whole-file writes and the
// placeholders by which an input names the files made there.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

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

/// Reads every byte of a JSON value as compact text (invalid UTF-8 replaced, never thrown).
template <typename Json>
void touch_json(const Json& value) {
    touch(value.dump(-1, ' ', false, Json::error_handler_t::replace));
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

/// Makes a fresh folder "<temporary folder>/<prefix>-XXXXXX" for this process and removes it,
/// with everything in it, when the process exits; its path. One per process.
inline std::string process_folder(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    // Never destroyed: the exit handler reads it after the static destructors registered
    // later than itself have run.
    static const std::string* removed = nullptr;
    check(removed == nullptr, "one scratch folder per process");
    removed = new std::string(pattern);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(*removed, ignored);
    });
    return pattern;
}

/// Writes `text` as the whole file at `path` (created 0600 when missing), or stops the run.
inline void write_whole(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0, "open for writing");
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        check(n > 0, "write");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

/// "$" followed by `marker` in an input stands for `value` (a folder or a stamp of this
/// process, which the input cannot know).
struct Placeholder {
    char marker;
    std::string_view value;
};

/// `text` with every placeholder replaced, read left to right; any other "$" stays as it is.
inline std::string expanded(std::string_view text, std::initializer_list<Placeholder> placeholders) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '$' && i + 1 < text.size()) {
            const Placeholder* found = nullptr;
            for (const Placeholder& placeholder : placeholders)
                if (placeholder.marker == text[i + 1]) found = &placeholder;
            if (found != nullptr) {
                out.append(found->value);
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace fuzz
