#pragma once

#include <QString>

#include <optional>
#include <string>

/// Moves the file at `path` to the freedesktop trash (QFile::moveToTrash): the trash of the
/// file's own volume, at its top directory, where the trash rules allow one there, else the
/// home trash. $XDG_DATA_HOME is made first, since the home trash lives under it. Nothing is
/// ever removed permanently: when no trash can take the file it stays where it is. Answers
/// the path in the trash, or an empty string with `error` set. Any thread.
std::string KWMoveToTrash(const std::string& path, std::string& error);

/// The same for a Qt path: nothing on success, else the reason (also for a missing file).
std::optional<QString> KWMoveToTrash(const QString& path);
