#pragma once

#include "platform/foundation/defaults.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// When folders change their paths (a folder rename, the retry of an interrupted operation),
/// every path kept below them follows. A folder mapping is old folder -> current folder; the
/// holders of stored paths remap whole paths by their longest mapped folder prefix, and the
/// strings that change are collected into a file mapping (stored string -> new string) that
/// the exact-lookup "KWFilesRenamed" handlers apply. Main thread only, apart from the pure
/// functions.

/// The form two folder paths are compared in: standardised, canonically composed, and with
/// "/private" dropped in front of "/var", "/tmp" and "/etc". Case-sensitive.
std::string KWFolderComparisonPath(const std::string& path);

/// `path` below its new parent when a key of `mapping` is the path or one of its folders
/// (the key with the most components wins; among equally deep keys the first), else `path`.
std::string KWRemapFolderPath(const std::string& path, const nlohmann::json& mapping);

/// Walks strings, arrays and objects (keys and values) and adds every string that changes
/// to `fileMapping`.
void KWCollectMapped(const nlohmann::json& value, const nlohmann::json& mapping, nlohmann::json& fileMapping);

/// Every string element remapped; an empty array for anything but an array.
nlohmann::json KWMapFolderArray(const nlohmann::json& array, const nlohmann::json& mapping);

/// The user defaults that name folders: "copyDestination", "lastBrowseFolder",
/// "copyDestinationsByFolder" (keys and values; non-string pairs dropped), the declined
/// originals folders and the export recipe's "outputFolder".
void KWMapFolderDefaults(kw::Defaults& defaults, const nlohmann::json& mapping);

/// A keeper of stored paths outside the shell (copy records, batch counts, favourites...):
/// it adds the strings it holds that change, then rewrites itself.
class KWFolderMappingHolder {
public:
    virtual ~KWFolderMappingHolder() = default;
    /// Adds to `fileMapping` (with KWCollectMapped) every stored path the mapping changes.
    virtual void collect(const nlohmann::json& folderMapping, nlohmann::json& fileMapping) { (void)folderMapping, (void)fileMapping; }
    /// Rewrites what it stores, after the shell applied the file mapping.
    virtual void apply(const nlohmann::json& folderMapping, const nlohmann::json& fileMapping) = 0;
};

/// The holders registered by the subsystems; each is called once per mapping, in the order
/// they registered. A holder registers once for the process (or until it removes itself).
class KWFolderMappingHolders {
public:
    static KWFolderMappingHolders& shared();
    void add(std::shared_ptr<KWFolderMappingHolder> holder);
    void remove(const std::shared_ptr<KWFolderMappingHolder>& holder);
    const std::vector<std::shared_ptr<KWFolderMappingHolder>>& holders() const { return holders_; }

private:
    std::vector<std::shared_ptr<KWFolderMappingHolder>> holders_;
};

/// What the whole rewrite acts on, filled by the application from its controller.
struct KWFolderMappingTarget {
    kw::Defaults* defaults = nullptr;
    /// The stored paths of the controller and its browsers (photo lists, selection) to collect.
    std::function<void(nlohmann::json& values)> storedPaths;
    /// The "KWFilesRenamed" handlers of the controller and then of each browser, with the
    /// folder remapping for what they keep by folder (current folder, sidebar nodes).
    std::function<void(const nlohmann::json& fileMapping)> filesRenamed;
    std::function<void(const std::function<std::string(const std::string&)>& remap)> remapFolders;
    /// Folders to announce afterwards (the new folders that exist, then each browser's).
    std::function<void(const std::vector<std::string>& folders)> announce;
};

/// The whole rewrite; nothing happens for an empty mapping.
void KWApplyFolderMapping(const KWFolderMappingTarget& target, const nlohmann::json& mapping);
