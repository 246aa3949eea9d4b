/*
 * Turns one lstat of a path into a JSON stamp and compares stamps under rules of differing
 * strictness. The exact rules go through same_integers, which wants every listed key in both
 * objects as a JSON integer. The cache rules go through same_value, which uses plain JSON equality
 * and so also accepts the string digest of a folder stamp. A path that cannot be stamped gives
 * null, and null matches nothing except another null in KWEntryStampMatches. No state is kept, so
 * a stamp describes its path only at the moment of the lstat.
 */
#include "cache/KWCopyStamp.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <sys/stat.h>

nlohmann::json KWCopyStamp(const std::string& path) {
    // c_str() ends at the first NUL, so without this check "a\0b" would be stamped as the file
    // "a".
    if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    return nlohmann::json{
        {"device", static_cast<std::uint64_t>(st.st_dev)},
        {"inode", static_cast<std::uint64_t>(st.st_ino)},
        {"size", static_cast<std::int64_t>(st.st_size)},
        {"mtime", static_cast<std::int64_t>(st.st_mtim.tv_sec)},
        {"mtimeNS", static_cast<std::int64_t>(st.st_mtim.tv_nsec)},
        {"ctime", static_cast<std::int64_t>(st.st_ctim.tv_sec)},
        {"ctimeNS", static_cast<std::int64_t>(st.st_ctim.tv_nsec)},
    };
}

nlohmann::json KWDirectoryStamp(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    return nlohmann::json{{"device", static_cast<std::uint64_t>(st.st_dev)},
                          {"inode", static_cast<std::uint64_t>(st.st_ino)}};
}

namespace {

// The value as an exact integer, or nullopt for anything else (floating-point numbers too:
// a stamp must round-trip without loss to count).
std::optional<std::pair<bool, std::uint64_t>> exact_integer(const nlohmann::json& value) {
    // Unsigned goes first because is_number_integer() is also true for unsigned values; an inode
    // of 2^63 or more would otherwise turn negative in the int64 conversion.
    if (value.is_number_unsigned()) return std::pair{false, value.get<std::uint64_t>()};
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        // The flag keeps -1 apart from 2^64-1, whose 64 bits are the same.
        if (v < 0) return std::pair{true, static_cast<std::uint64_t>(v)};
        return std::pair{false, static_cast<std::uint64_t>(v)};
    }
    return std::nullopt;
}

bool same_integer(const nlohmann::json& a, const nlohmann::json& b, const char* key) {
    auto left = a.find(key);
    auto right = b.find(key);
    if (left == a.end() || right == b.end()) return false;
    auto x = exact_integer(*left);
    auto y = exact_integer(*right);
    // Both must hold a value first, since two empty optionals compare equal and two strings would
    // then match.
    return x && y && *x == *y;
}

bool same_integers(const nlohmann::json& a, const nlohmann::json& b, std::initializer_list<const char*> keys) {
    if (!a.is_object() || !b.is_object()) return false;
    for (const char* key : keys)
        if (!same_integer(a, b, key)) return false;
    return true;
}

// Unlike same_integer, this takes 5.0 and 5 as equal.
bool same_value(const nlohmann::json& a, const nlohmann::json& b, const char* key) {
    auto left = a.find(key);
    if (left == a.end()) return false;
    auto right = b.find(key);
    if (right == b.end()) return false;
    // A folder stamp carries its digest as a string under "mtimeNS"; values of different
    // kinds are simply unequal, and numbers compare by value (5u equals 5).
    return *left == *right;
}

}  // namespace

bool KWCacheStampMatches(const nlohmann::json& a, const nlohmann::json& b, bool withIdentity) {
    if (!a.is_object() || !b.is_object()) return false;
    if (!same_value(a, b, "size") || !same_value(a, b, "mtime") || !same_value(a, b, "mtimeNS"))
        return false;
    if (withIdentity && (!same_value(a, b, "device") || !same_value(a, b, "inode"))) return false;
    return true;
}

bool KWDirectoryIdentity(const std::string& path, const nlohmann::json& identity) {
    // A failed lstat yields null, which same_integers refuses as a non-object.
    return same_integers(KWDirectoryStamp(path), identity, {"device", "inode"});
}

bool KWStampsEqual(const nlohmann::json& a, const nlohmann::json& b) {
    return same_integers(a, b, {"device", "inode", "size", "mtime", "mtimeNS", "ctime", "ctimeNS"});
}

bool KWRenameIdentity(const nlohmann::json& a, const nlohmann::json& b) {
    return same_integers(a, b, {"device", "inode", "size", "mtime", "mtimeNS"});
}

bool KWEntryStampMatches(const nlohmann::json& a, const nlohmann::json& b) {
    // Nulls are settled here because KWCacheStampMatches would refuse a pair of them.
    if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
    return KWCacheStampMatches(a, b, true);
}
