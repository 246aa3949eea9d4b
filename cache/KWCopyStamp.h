#pragma once

#include <nlohmann/json.hpp>

#include <string>

/// The identity of the regular file at `path`, read with lstat: a JSON object with the
/// numbers "device" and "inode" (unsigned 64-bit), "size" (bytes), "mtime" and "ctime"
/// (whole seconds) and "mtimeNS" and "ctimeNS" (their nanosecond parts). Null when the
/// path does not exist, is not a regular file (a symbolic link or a folder gives null) or
/// holds a NUL byte. Callable on any thread.
nlohmann::json KWCopyStamp(const std::string& path);

/// The identity of the directory at `path`, read with lstat: {"device", "inode"}, both
/// unsigned 64-bit. Null when lstat fails or the entry is not a directory (a symbolic link
/// to a folder has none).
nlohmann::json KWDirectoryStamp(const std::string& path);

/// True when `path` is, by lstat, a directory whose device and inode equal `identity`'s.
bool KWDirectoryIdentity(const std::string& path, const nlohmann::json& identity);

/// The whole-stamp rule: both stamps are objects with the same seven numbers. Null stamps
/// are never equal. Numbers compare exactly as integers, so a value that went through a
/// double (and may have lost low bits of an inode) never matches.
bool KWStampsEqual(const nlohmann::json& a, const nlohmann::json& b);

/// The identity rule of journalled moves: both stamps present and equal on "device",
/// "inode", "size", "mtime" and "mtimeNS". The change time is left out because an
/// exclusive rename changes it. Exact integers, as for KWStampsEqual.
bool KWRenameIdentity(const nlohmann::json& a, const nlohmann::json& b);

/// The cache-validity rule: true when both stamps are objects that agree on "size", "mtime" and "mtimeNS" and,
/// when `withIdentity` is set, also on "device" and "inode". A key missing from either
/// stamp counts as unequal. Numbers compare by value whatever their JSON number type.
bool KWCacheStampMatches(const nlohmann::json& a, const nlohmann::json& b, bool withIdentity);

/// True when both stamps are null (a file that was absent and still is), false when exactly
/// one is, otherwise KWCacheStampMatches with device and inode compared. The rule by which a
/// memory entry made from a file stays valid.
bool KWEntryStampMatches(const nlohmann::json& a, const nlohmann::json& b);
