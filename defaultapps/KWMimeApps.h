#pragma once

// The desktop's default applications after the XDG MIME Applications conventions: the
// mimeapps.list files on the lookup path, the user's own list in the configuration folder,
// and this application's desktop entry. Plain files only: no shell and no helper program.
// The environment (XDG_* and HOME) is read on every call, so tests can point it at a
// scratch folder. Any thread, but not two writers at once.

#include "platform/foundation/result.h"

#include <optional>
#include <string>
#include <vector>

/// The desktop entry id of this application.
inline constexpr char KWDesktopEntryId[] = "velmor-select.desktop";

namespace KWMimeApps {

/// The mimeapps.list files in lookup order: the configuration home, the configuration
/// folders, the data home's and the data folders' "applications" folders; in each, the
/// desktop-specific "<desktop>-mimeapps.list" files of XDG_CURRENT_DESKTOP come first.
std::vector<std::string> lookupFiles();

/// The user's list that writes go to: <config_home>/mimeapps.list.
std::string userListPath();

/// The installed desktop entry file of `desktopId` in the data home or the data folders,
/// or nothing.
std::optional<std::string> desktopEntryPath(const std::string& desktopId);

/// The desktop entry id that opens `mimeType`: in lookup order, the first installed entry
/// named in a "[Default Applications]" group; nothing when no list names an installed one.
std::optional<std::string> defaultApplication(const std::string& mimeType);

/// Puts `desktopId` first in the user's list for `mimeType`, keeping the entries that were
/// there behind it (so that removing it later brings the earlier default back). The file
/// is rewritten atomically; every other line stays as it was.
kw::Status setDefault(const std::string& desktopId, const std::string& mimeType);

/// Takes `desktopId` out of the user's list for `mimeType` (the key goes when nothing is
/// left), so that the earlier default applies again. Nothing to do is success.
kw::Status removeDefault(const std::string& desktopId, const std::string& mimeType);

/// The entry ids of a "[Default Applications]" value ("a.desktop;b.desktop;").
std::vector<std::string> splitList(const std::string& value);

/// The contents of this application's desktop entry: launching `executable` with the
/// opened files (%F), offering `mimeTypes`.
std::string desktopEntry(const std::string& executable, const std::vector<std::string>& mimeTypes);

/// Installs the desktop entry into <data_home>/applications when no entry of this id is
/// installed yet, or when the one in the data home differs (the program moved or the
/// types changed). Answers the entry's path.
kw::Result<std::string> installDesktopEntry(const std::string& executable,
                                            const std::vector<std::string>& mimeTypes);

}  // namespace KWMimeApps
