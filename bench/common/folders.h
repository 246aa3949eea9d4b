#pragma once

// Folders the benchmarks make and empty between rounds.

#include <filesystem>
#include <string>

namespace bench {

/// Removes `path` with everything in it, then makes it again, empty.
inline void fresh_folder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    std::filesystem::create_directories(path);
}

/// Removes the folder's own cache database and its journal, so that the next open of the
/// folder finds no thumbnails or records stored.
inline void remove_folder_cache(const std::string& folder) {
    for (const char* name : {".dorvik-cache", ".dorvik-cache-journal"}) {
        std::error_code ignored;
        std::filesystem::remove(folder + "/" + name, ignored);
    }
}

}  // namespace bench
