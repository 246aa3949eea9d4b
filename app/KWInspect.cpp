#include "app/KWInspect.h"

#include "browser/sidebar/KWFolderNode.h"
#include "viewer/KWPhoto.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

std::string KWInspectLine(const std::string& argument) {
    const auto photo = KWDecode(argument, KWDecodeMode::Preview);
    json line = {
        {"file", KWLastPathComponent(argument)},
        {"decoded", 0},
        {"width", 0},
        {"height", 0},
        {"source", "unsupported"},
        {"milliseconds", 0},
        {"details", json::object()},
        {"histogramReady", 0},
    };
    if (photo) {
        line["decoded"] = 1;
        line["width"] = static_cast<std::uint64_t>(photo->image.width());
        line["height"] = static_cast<std::uint64_t>(photo->image.height());
        line["source"] = photo->kind;
        line["milliseconds"] = photo->milliseconds;
        json details = json::object();
        for (const auto& [key, value] : photo->details) details[key] = value;
        line["details"] = std::move(details);
        line["histogramReady"] = photo->histogram.size() == KWHistogramBytes ? 1 : 0;
    }
    // Metadata strings come from the files and need not be UTF-8; they are written with
    // replacement characters rather than failing the line.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

void KWInspect(const std::vector<std::string>& files, std::FILE* out) {
    for (const std::string& file : files) {
        const std::string line = KWInspectLine(file) + "\n";
        std::fwrite(line.data(), 1, line.size(), out);
        std::fflush(out);
    }
    // The decodes queue their cache entries; the process ends right after this, so let
    // them land instead of dropping them or racing the exit.
    KWFinishDecodeCacheWrites();
}
