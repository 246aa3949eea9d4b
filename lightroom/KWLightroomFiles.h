#pragma once

// The files the application and its Lightroom Classic plug-in exchange in the hand-off
// root: names, the atomic JSON reader and writer, file identities, the plug-in folder's
// installation and the import URL. Main thread only (the plug-in is the only other writer).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

/// The plug-in's identifier, carried in its "Info.lua".
inline constexpr const char* KWLightroomPluginIdentifier = "lt.ludro.quillmar.lightroom";
/// The identifier by which Lightroom Classic is recognised (the name of its desktop entry here).
inline constexpr const char* KWLightroomClassicIdentifier = "com.adobe.LightroomClassicCC7";
inline constexpr const char* KWLightroomPluginFolderName = "Quillmar.lrplugin";

/// Hand-off files are small; a larger one is refused unread, so that a hostile or runaway
/// file in the root cannot make the application read gigabytes. Same bound as the sources file.
inline constexpr std::uint64_t KWTransferSizeLimit = 16'777'216;

/// The entry `name` inside the hand-off root's "Transfers" folder.
std::string KWTransferURL(const std::string& name);
/// The entry `name` directly inside the hand-off root ("Plugin.json", "App.json", ...).
std::string KWLightroomRootEntry(const std::string& name);

/// The JSON object at `path`; null when the path is empty or not a regular file (a link is
/// not followed), larger than KWTransferSizeLimit, cannot be read whole, is not JSON, nests
/// deeper than 128 levels, or its top level is not an object.
nlohmann::json KWReadTransfer(const std::string& path);

/// Writes `object` as compact JSON at `path`: the parent folder and its missing parents are
/// made with mode 0700, then the data goes to a temporary file that replaces the target in
/// one rename. False when encoding, the folders or the write fail; the old file is then
/// unchanged.
bool KWWriteTransfer(const nlohmann::json& object, const std::string& path);

/// {"size", "created", "modified"} of the regular file at `path` (lstat: a link in the last
/// component has none), times in seconds since 2001-01-01 UTC; null for an empty path, a
/// failure or anything that is not a regular file. The birth time comes from statx; where
/// the file system keeps none, the modification time stands in.
nlohmann::json KWLightroomFileIdentity(const std::string& path);

/// Seconds since 2001-01-01 00:00:00 UTC of a Unix time.
double KWReferenceSeconds(std::int64_t seconds, std::int64_t nanoseconds);

/// Whether `text` is a UUID in its 8-4-4-4-12 hexadecimal form (any case). Every identifier
/// read from a hand-off file passes this before it names a file.
bool KWIsUUIDString(const std::string& text);

/// "lightroom://lt.ludro.quillmar.lightroom/import/<id>".
std::string KWLightroomImportURL(const std::string& identifier);

/// The "state" of the result file of request `identifier`; empty when there is no readable
/// result or it holds no string state.
std::string KWLightroomResultState(const std::string& identifier);
/// The result file of request `identifier`.
std::string KWLightroomResultURL(const std::string& identifier);
/// Removes the result file of request `identifier` (a missing one is fine).
void KWDeleteLightroomResult(const std::string& identifier);

/// Installs the plug-in folder `source` (the copy among the application's resources) where
/// Lightroom Classic loads it, trying the folder named by "Plugin.json", then
/// "Adobe/Lightroom/Modules" in the data folder, then the hand-off root. Answers the
/// installed folder, or nullopt; `updated` becomes true when the folder had to be copied.
/// A "Plugin.json" path is taken only when it is absolute, ends in "Quillmar.lrplugin" and
/// lies inside the hand-off root or the Modules folder.
std::optional<std::string> KWInstallLightroomPlugin(const std::string& source, bool* updated);

/// "Adobe/Lightroom/Modules" inside the user's data folder.
std::string KWLightroomModulesFolder();
