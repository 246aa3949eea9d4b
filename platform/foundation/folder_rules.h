#pragma once

#include <string>
#include <string_view>

/// True when `path` is absolute and names an existing directory (symbolic links followed).
/// Any thread.
bool KWIsFolder(const std::string& path);

/// True for the folder names that the Mac shows as single documents (application bundles,
/// photo and catalog libraries, ...): such folders arrive on disks and cards copied from a
/// Mac, and the sidebar and the subfolder cards never descend into them. Compared without
/// ASCII case.
bool KWIsPackageName(std::string_view name);
