#pragma once

#include <optional>
#include <string>
#include <vector>

class QMimeData;

/// What the clipboard and drags carry, read the one way every receiver reads it. Another
/// program may put anything under these types, so every reader bounds what it parses.
/// Plain functions over the data; any thread that owns it.

/// The type under which a drag carries its path list (a binary property list of strings),
/// beside the file URLs.
inline constexpr char KWBatchPathsMimeType[] = "application/x-lt.ludro.kestrunel.batch-paths";

/// The type of one sidebar folder row being dragged: its absolute path.
inline constexpr const char* KWFolderPathMimeType = "lt.ludro.kestrunel.folder-path";

/// Our own exact path list on the clipboard (a JSON array of strings).
inline constexpr const char* KWFilePathsMimeType = "application/x-lt.ludro.kestrunel.file-paths";

/// The files the clipboard holds: our exact path list when it is a JSON array (within the
/// bounds of our own files; its non-empty strings), else the local file URLs of
/// "text/uri-list", in order.
std::vector<std::string> KWPasteboardFilePaths(const QMimeData& data);

/// The queue paths a drag carries (its batch-paths property list), or none when the drag
/// has no such array.
std::optional<std::vector<std::string>> KWDraggedBatchPaths(const QMimeData& data);

/// The folder a drag carries: the sidebar's folder-path text when it is not empty, else the
/// path of the only file URL when the drag holds exactly one URL and it is a local file
/// with a non-empty path; nullopt otherwise (several files are refused).
std::optional<std::string> KWDraggedFolderPath(const QMimeData& data);
