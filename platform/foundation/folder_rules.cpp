/*
 * Two independent checks on folders: KWIsFolder() asks the file system, while KWIsPackageName()
 * judges the text after the last dot of a name and touches no disk.
 */
#include "platform/foundation/folder_rules.h"

#include <algorithm>
#include <array>
#include <sys/stat.h>

bool KWIsFolder(const std::string& path) {
    // A relative path is refused before stat(), so the answer never depends on the current folder.
    if (path.empty() || path.front() != '/') return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool KWIsPackageName(std::string_view name) {
    // The bundle kinds a photographer's disks carry from a Mac: applications and their
    // parts, photo libraries and catalog previews, and document bundles.
    static constexpr std::array<std::string_view, 17> kExtensions = {
        "app",          "appex",         "bundle",          "framework", "plugin",
        "kext",         "xpc",           "photoslibrary",   "photolibrary",
        "aplibrary",    "migratedphotolibrary", "lrlibrary", "lrdata",   "fcpbundle",
        "imovielibrary", "rtfd",         "pkg"};
    const auto dot = name.rfind('.');
    // A name without a dot, or whose last dot comes first or last, has no extension: ".app" and
    // "Trip." are false, "My.Trip.app" is true.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
    const std::string_view extension = name.substr(dot + 1);
    return std::any_of(kExtensions.begin(), kExtensions.end(), [&](std::string_view known) {
        if (known.size() != extension.size()) return false;
        for (std::size_t i = 0; i < known.size(); ++i) {
            char c = extension[i];
            // Only the name is folded to lower case, so entries in the table must be lower case
            // themselves.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            if (c != known[i]) return false;
        }
        return true;
    });
}
