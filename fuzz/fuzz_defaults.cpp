// The user-defaults reader: the text of a settings file, as read at every launch, and the
// rewrite of what it gave.
//
// Input: any bytes (at most 1 MiB).

#include "fuzz/fuzz_support.h"
#include "platform/foundation/defaults.h"

namespace {
constexpr std::size_t kMaxInput = 1u << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    std::string problem;
    nlohmann::json values = kw::parse_defaults_text(fuzz::text_of(data, size), problem);
    if (!problem.empty()) {
        fuzz::check(values.is_null(), "a refused file gives nothing");
        return 0;
    }
    fuzz::check(values.is_object(), "settings are an object");
    // The launch-time rewrite: indented, invalid UTF-8 replaced.
    const std::string text = values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    fuzz::check(text.size() <= (2 * kw::kMaxDefaultsDepth + 16) * size + 64, "the rewrite stays proportional to the file");
    fuzz::touch(text);
    kw::MemoryDefaults store(values);
    for (const auto& [key, value] : values.items()) {
        fuzz::g_sink = fuzz::g_sink + static_cast<std::uint64_t>(store.integerForKey(key)) + store.boolForKey(key);
        (void)store.doubleForKey(key);
        if (auto text = store.stringForKey(key)) fuzz::touch(*text);
        (void)store.arrayForKey(key);
        (void)store.dictionaryForKey(key);
    }
    return 0;
}
