#include "rename/KWLocalizedCompare.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct CollatorClose {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};
using Collator = std::unique_ptr<UCollator, CollatorClose>;

// The collation locale as the C library would choose it ("de_DE.UTF-8" -> "de_DE"). The
// C and POSIX locales, and no locale at all, take the root collation: ICU's en_US_POSIX
// orders by code point, capitals first, where a file manager ignores case.
std::string collation_locale() {
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string locale(value);
        locale = locale.substr(0, locale.find_first_of(".@"));
        if (locale == "C" || locale == "POSIX") return "";
        return locale;
    }
    return "";
}

Collator make_collator() {
    UErrorCode status = U_ZERO_ERROR;
    Collator collator(ucol_open(collation_locale().c_str(), &status));
    if (U_FAILURE(status) || !collator) {
        status = U_ZERO_ERROR;
        collator.reset(ucol_open("", &status));
        if (U_FAILURE(status)) return nullptr;
    }
    // Secondary strength ignores case but keeps accents; numeric collation reads digit
    // runs as numbers.
    status = U_ZERO_ERROR;
    ucol_setStrength(collator.get(), UCOL_SECONDARY);
    ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    return collator;
}

}  // namespace

int KWLocalizedStandardCompare(std::string_view a, std::string_view b) {
    const int bytewise = a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    thread_local Collator collator = make_collator();
    if (!collator) return bytewise;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        ucol_strcollUTF8(collator.get(), a.data(), static_cast<int32_t>(a.size()), b.data(),
                         static_cast<int32_t>(b.size()), &status);
    if (U_FAILURE(status) || result == UCOL_EQUAL) return bytewise;
    return result == UCOL_LESS ? -1 : 1;
}
