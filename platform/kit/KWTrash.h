#pragma once

#include <QString>

#include <optional>

/// Moves `path` to the freedesktop Trash (the home trash, or the trash at the top of the
/// file's volume). Creates $XDG_DATA_HOME first, since the home trash lives under it. A
/// file is never deleted in place of trashing it: failure leaves it where it was. Returns
/// nothing on success, else the reason. Blocks on the file system; any thread.
std::optional<QString> KWMoveToTrash(const QString& path);
