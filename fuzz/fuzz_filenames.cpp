// Selection by pasted file names (kw_resolve_filenames) and the lossy UTF-8 reading
// behind it.
//
// Input (at most 64 KiB): the pasted query, then the candidate names, each after a NUL
// (the C interface's strings cannot hold one). Without any NUL the query meets a fixed
// list of names, so that plain texts make useful inputs. The core writes no logs, so
// there is nothing to mute.

#include "core/filenames.h"
#include "core/kw.h"
#include "fuzz/fuzz_support.h"
#include "platform/foundation/unicode.h"

#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxInput = 1 << 16;

struct Reports {
    std::size_t count = 0;
    std::set<std::string> lowered;
};

void check_lossy(std::string_view bytes) {
    const std::string fixed = filenames::utf8_lossy(bytes);
    fuzz::check(kw::unicode::is_valid_utf8(fixed), "lossy reading gives UTF-8");
    fuzz::check(filenames::utf8_lossy(fixed) == fixed, "lossy reading of UTF-8 changes nothing");
    if (kw::unicode::is_valid_utf8(bytes)) fuzz::check(fixed == bytes, "valid text is kept");
    const std::string lower = filenames::lower_lossy(bytes);
    fuzz::check(kw::unicode::is_valid_utf8(lower), "lower-cased lossy text is UTF-8");
    fuzz::touch(lower);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    std::string_view input = fuzz::text_of(data, size);

    std::vector<std::string> parts;
    fuzz::split(input, '\0', [&](std::string_view part) { parts.emplace_back(part); });
    const std::string query = parts.front();
    std::vector<std::string> names(parts.begin() + 1, parts.end());
    if (names.empty())
        names = {"IMG_0409.CR3", "IMG_0412.CR3", "IMG_0412.JPG", "DSC_0007.NEF", "Wedding 042 (2).jpg"};

    check_lossy(input);
    std::vector<const char*> pointers;
    for (const auto& name : names) pointers.push_back(name.c_str());

    Reports reports;
    struct Context {
        Reports* reports;
        std::size_t names;
    } context{&reports, names.size()};
    kw_resolve_filenames(pointers.data(), pointers.size(), query.c_str(), &context,
                         [](void* ctx, const char* token, const std::size_t* indices, std::size_t n) {
                             auto& c = *static_cast<Context*>(ctx);
                             ++c.reports->count;
                             std::string_view t(token);
                             fuzz::touch(token);
                             fuzz::check(!t.empty(), "tokens are not empty");
                             fuzz::check(kw::unicode::is_valid_utf8(t), "tokens are UTF-8");
                             fuzz::check(c.reports->lowered.insert(kw::unicode::lower_utf8(t)).second,
                                         "each token is reported once");
                             for (std::size_t i = 0; i < n; ++i) {
                                 fuzz::check(indices[i] < c.names, "indices designate names");
                                 fuzz::check(i == 0 || indices[i - 1] < indices[i], "indices ascend");
                             }
                         });
    // The C++ entry gives the same reports (it also accepts names holding NUL bytes).
    std::vector<std::string_view> views(names.begin(), names.end());
    fuzz::check(filenames::resolve(views, query).size() == reports.count, "C and C++ entries agree");
    return 0;
}
