#pragma once

#include <string>

/// The notification posted by KWAnnounceFolder, with user info {"folder": absolute path}.
inline constexpr char KWFoldersChangedNotification[] = "KWFoldersChanged";

/// Tells every browser that `folder` (an absolute path) was created or received files:
/// posts "KWFoldersChanged" with {"folder": folder} on the main queue, after which each
/// browser reveals the folder in its sidebar and polls its folder tree at once.
///
/// Threads: any thread; only dispatches to the main queue (kw::main_queue() must be set).
void KWAnnounceFolder(const std::string& folder);

/// KWAnnounceFolder for a C string; a null path is ignored.
void KWAnnounceFolder(const char* folder);
