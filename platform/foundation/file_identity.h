#pragma once

#include <sys/stat.h>

/// The one "same file" rule: two names lead to one file when the file system reports the same
/// device and inode for both (hard links, a path and its resolved form, a file and the
/// descriptor opened on it). Sizes, times and contents do not enter into it.
namespace kw::files {

inline bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace kw::files
