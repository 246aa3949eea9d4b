#include "cache/KWCopyStamp.h"

#include <cstdint>
#include <sys/stat.h>

nlohmann::json KWCopyStamp(const std::string& path) {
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

namespace {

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
