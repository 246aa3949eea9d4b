#include "app/KWLaunchValues.h"

#include "platform/foundation/json_read.h"
#include "platform/foundation/paths.h"

#include <algorithm>
#include <string>

std::vector<nlohmann::json> KWReadCopyHistory(const nlohmann::json& copiedFiles) {
    namespace jr = kw::json_read;
    std::vector<nlohmann::json> records;
    if (!jr::is_array(copiedFiles)) return records;
    for (const nlohmann::json& element : copiedFiles) {
        if (!jr::is_dictionary(element)) continue;
        if (!jr::is_string(jr::member(element, "target")) || !jr::is_string(jr::member(element, "source")) ||
            !jr::is_string(jr::member(element, "destination")) ||
            !jr::is_dictionary(jr::member(element, "stamp"))) {
            continue;
        }
        records.push_back(element);
    }
    return records;
}

std::uint64_t KWDecodedPhotoCacheCostLimit(std::uint64_t physicalBytes) {
    constexpr std::uint64_t floor = 256ull * 1024 * 1024;
    constexpr std::uint64_t ceiling = 1024ull * 1024 * 1024;
    return std::min(std::max(physicalBytes / 8, floor), ceiling);
}

std::string KWWorkRoot(const char* environmentValue) {
    if (environmentValue != nullptr && environmentValue[0] == '/') return environmentValue;
    return kw::paths::application_support("Quillmar");
}
