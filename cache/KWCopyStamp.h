#pragma once

#include <nlohmann/json.hpp>

#include <string>

/// The identity of the regular file at `path`, read with lstat: a JSON object with the
/// numbers "device" and "inode" (unsigned 64-bit), "size" (bytes), "mtime" and "ctime"
/// (whole seconds) and "mtimeNS" and "ctimeNS" (their nanosecond parts). Null when the
/// path does not exist, is not a regular file (a symbolic link or a folder gives null) or
/// holds a NUL byte. Callable on any thread.
nlohmann::json KWCopyStamp(const std::string& path);

/// True when both stamps are objects that agree on "size", "mtime" and "mtimeNS" and,
/// when `withIdentity` is set, also on "device" and "inode". A key missing from either
/// stamp counts as unequal. Numbers compare by value whatever their JSON number type.
bool KWCacheStampMatches(const nlohmann::json& a, const nlohmann::json& b, bool withIdentity);
