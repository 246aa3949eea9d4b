#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Which folders may be organised or renamed, which of their files are originals and which
/// child is the originals folder: pure decisions over the file system, no messages. The move
/// and the rename check again and word their own refusals. Callable on any thread.

/// A RAW by the photo rules, or one of the 13 other photo extensions (jpg ... gif).
bool KWOriginalPhoto(std::string_view nameOrPath);

/// May this folder be organised or renamed: writable, not reached through a symbolic link,
/// not "/", not the home folder or one of its Desktop, Downloads, Pictures, Documents and
/// Library folders (nor the XDG user folders of those kinds), no "DCIM" component, not on
/// removable media, not a package, not a mount point, and a real directory.
bool KWCanManageFolder(const std::string& path);

/// The originals folder of `folder`: its one child of the "Originals" kind, or, with none,
/// folder / (name + the "Originals" ending), to be created. Nullopt when two or more
/// children are of that kind or the folder cannot be listed.
std::optional<std::string> KWOriginalsFolder(const std::string& folder, const nlohmann::json& suffixes);

/// The names an originals move would move (originals and their sidecars) in file-manager
/// order; nullopt when the folder cannot be listed, holds unfinished work (".dorvik-rename-"
/// names, or visible ".partial" names; hidden temporaries do not count), or an original or
/// its sidecar is not a regular file.
std::optional<std::vector<std::string>> KWOriginalFiles(const std::string& folder);

/// Why KWOriginalFiles answers nullopt for `folder`, as a sentence naming what was found
/// (a rename's hidden name, an unfinished copy, a link or other entry named like a photo, a
/// sidecar that is no file, an unreadable folder); empty when nothing stands in the way.
std::string KWOriginalFilesObstacle(const std::string& folder);

/// The first visible original photo of `folder` in file-manager order, as a full path.
std::optional<std::string> KWFirstOriginalPhoto(const std::string& folder);

/// The names in `folder` but "." and "..", in directory order; nullopt when it cannot be
/// listed.
std::optional<std::vector<std::string>> KWListFolderNames(const std::string& folder);

/// May this folder's originals be moved into its originals folder now.
bool KWCanOrganize(const std::string& folder, const nlohmann::json& suffixes);

/// True for a name a rename or a copy leaves while it is not finished.
bool KWIsUnfinishedWorkName(std::string_view name);

/// Whether the block device (major, minor) is removable, read from `sysRoot` (normally
/// "/sys"): the "removable" flag of /sys/dev/block/M:m, or of its whole disk for a
/// partition. A device that `mountinfoText` mounts from a block device file (as btrfs does
/// with its anonymous device numbers) is looked up through that file.
bool KWIsRemovableDevice(std::uint32_t major, std::uint32_t minor, const std::string& mountinfoText,
                         const std::string& sysRoot);

/// True when `path` (resolved, standardised) is the mount point of a line of `mountinfoText`.
bool KWIsMountPoint(const std::string& path, const std::string& mountinfoText);
