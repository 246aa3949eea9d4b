/*
 * Compares the visible JPEG files with the hashes a gallery already holds: the service's reply
 * becomes a set, each file's hash is looked up in it, and the tally becomes one line of text. No
 * set at all means the status is unknown, which differs from an empty set, where nothing is
 * published yet.
 */
#include "gallery/wizard/KWGalleryExportCheck.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

std::optional<std::set<std::string>> KWGalleryPublishedHashes(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto it = reply.find("hashes");
    if (it == reply.end() || !it->is_array()) return std::nullopt;
    std::set<std::string> hashes;
    for (const nlohmann::json& value : *it) {
        // One bad element rejects the whole reply, since skipping it could make a published photo
        // count as new.
        if (!value.is_string() || value.get_ref<const std::string&>().size() != 64) return std::nullopt;
        hashes.insert(value.get<std::string>());
    }
    return hashes;
}

bool KWGalleryIsJPEGExport(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/a.jpg/file" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension == "jpg" || extension == "jpeg" || extension == "jpe";
}

KWGalleryExportCount KWGalleryCountExports(const std::vector<std::string>& paths, const std::set<std::string>& published,
                                           const std::function<std::optional<std::string>(const std::string&)>& hash) {
    KWGalleryExportCount count;
    std::set<std::string> met;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!KWGalleryIsJPEGExport(paths[i])) continue;
        const std::optional<std::string> digest = hash ? hash(paths[i]) : std::nullopt;
        if (!digest || digest->size() != 64) continue;
        if (published.count(*digest)) {
            ++count.published;
        } else if (!met.count(*digest)) {
            ++count.fresh;
            count.newIndexes.push_back(i);
        }
        // A second file with the same new content adds to neither counter, so two equal new files
        // and one PNG give 1 new and 2 other.
        met.insert(*digest);
    }
    // This can't fall below zero, because a path raises at most one of the two counters.
    count.other = paths.size() - count.published - count.fresh;
    return count;
}

std::string KWGalleryExportSummary(const KWGalleryExportCount& count) {
    char text[160];
    // Three 64-bit counts of up to 20 digits plus the fixed text stay well within the 160 bytes.
    std::snprintf(text, sizeof text, "%zu published \xC2\xB7 %zu new JPEG \xC2\xB7 %zu other or unverified", count.published,
                  count.fresh, count.other);
    return text;
}
