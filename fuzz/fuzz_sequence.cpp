// Shoot numbering (kw_sequence) in all three modes.
//
// Input (at most 64 KiB): the names, a NUL, the occupied stems, a NUL, the example (a
// missing part is empty; later NULs belong to the example and end its C string). Every
// input runs with each combination of renumber and missing capture. The core writes no
// logs, so there is nothing to mute.

#include "core/kw.h"
#include "core/sequence.h"
#include "fuzz/fuzz_support.h"
#include "platform/foundation/unicode.h"

#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxInput = 1 << 16;

// Lines as the numbering splits them: at "\n", a "\r" before a break dropped, no empty
// last line after a final break.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    return lines;
}

struct Outcome {
    int calls = 0;
    bool is_error = false;
    std::string text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    std::string_view input = fuzz::text_of(data, size);
    std::string parts[3];
    for (int k = 0; k < 2; ++k) {
        std::size_t at = input.find('\0');
        parts[k] = std::string(input.substr(0, at));
        input = at == std::string_view::npos ? std::string_view{} : input.substr(at + 1);
    }
    parts[2] = std::string(input);
    const std::string& names = parts[0];
    const std::string& occupied = parts[1];
    const std::string example(parts[2].c_str());  // what the C string says

    const bool valid = kw::unicode::is_valid_utf8(names) && kw::unicode::is_valid_utf8(occupied) &&
                       kw::unicode::is_valid_utf8(example);
    const auto lines = lines_of(names);
    const std::set<std::string_view> distinct(lines.begin(), lines.end());

    for (int renumber = 0; renumber <= 1; ++renumber) {
        for (int missing = 0; missing <= 1; ++missing) {
            Outcome outcome;
            kw_sequence(names.c_str(), occupied.c_str(), example.c_str(), renumber, missing, &outcome,
                        [](void* ctx, const char* text, bool is_error) {
                            auto& o = *static_cast<Outcome*>(ctx);
                            ++o.calls;
                            o.is_error = is_error;
                            fuzz::touch(text);
                            o.text = text;
                        });
            fuzz::check(outcome.calls == (valid ? 1 : 0), "one callback exactly for valid UTF-8");
            if (!valid) continue;
            if (outcome.is_error) {
                fuzz::check(!outcome.text.empty(), "errors have a message");
                continue;
            }
            fuzz::check(kw::unicode::is_valid_utf8(outcome.text), "new names are UTF-8");
            std::vector<std::string_view> result;
            fuzz::split(outcome.text, '\n', [&](std::string_view line) { result.push_back(line); });
            fuzz::check(result.size() == lines.size(), "one new name per line");
            if (distinct.size() == lines.size()) {
                std::set<std::string_view> unique(result.begin(), result.end());
                fuzz::check(unique.size() == result.size(), "distinct photos get distinct names");
            }
        }
    }
    return 0;
}
