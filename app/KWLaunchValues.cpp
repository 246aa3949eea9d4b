/*
 * Computes launch settings from plain inputs, keeping no state.
 */
#include "app/KWLaunchValues.h"

#include "platform/foundation/paths.h"

#include <algorithm>
#include <string>

std::uint64_t KWDecodedPhotoCacheCostLimit(std::uint64_t physicalBytes) {
    constexpr std::uint64_t floor = 256ull * 1024 * 1024;
    constexpr std::uint64_t ceiling = 1024ull * 1024 * 1024;
    // 4 GiB gives 512 MiB; 1 GiB is raised to 256 MiB, 16 GiB cut to 1 GiB.
    return std::min(std::max(physicalBytes / 8, floor), ceiling);
}

std::string KWWorkRoot(const char* environmentValue) {
    if (environmentValue != nullptr && environmentValue[0] == '/') return environmentValue;
    return kw::paths::application_support("Quillmar");
}
