#pragma once

// Which of the photos visible in the grid a folder's published gallery already holds: the
// service's list of published hashes checked, the visible JPEG files hashed and counted as
// published, new (the first file of each new content) or other, and the alert's summary.
// Plain functions; the hashing of files runs wherever the caller runs them. Reentrant.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

/// The texts of the check.
inline constexpr const char* KWGalleryExportOpenFolderFirst = "Open the linked gallery folder in the grid first.";
inline constexpr const char* KWGalleryExportChecking = "Checking visible exports\xE2\x80\xA6";
inline constexpr const char* KWGalleryExportUnknown = "Publication status unknown. Check account and server version.";

/// The published hashes of a GET "/galleries/<id>/published-hashes" reply: nothing unless
/// "hashes" is an array whose every element is a string of exactly 64 characters.
std::optional<std::set<std::string>> KWGalleryPublishedHashes(const nlohmann::json& reply);

/// Whether the lower-cased extension of `path` is "jpg", "jpeg" or "jpe".
bool KWGalleryIsJPEGExport(const std::string& path);

struct KWGalleryExportCount {
    std::size_t published = 0;
    std::size_t fresh = 0;               ///< New JPEG files (each new content counted once).
    std::size_t other = 0;               ///< Visible files that are neither.
    std::vector<std::size_t> newIndexes; ///< Indexes into the visible paths of the new files.
};

/// Counts `paths` in order: a JPEG whose hash (64 characters, from `hash`; nothing on a read
/// error) is published counts as published, every such file; another hash counts as new the
/// first time it is met; everything else is other.
KWGalleryExportCount KWGalleryCountExports(const std::vector<std::string>& paths, const std::set<std::string>& published,
                                           const std::function<std::optional<std::string>(const std::string&)>& hash);

/// "%lu published · %lu new JPEG · %lu other or unverified".
std::string KWGalleryExportSummary(const KWGalleryExportCount& count);
