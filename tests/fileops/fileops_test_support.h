#pragma once

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fileops_test {

using kw_test::TempFolder;

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

/// The names in `folder` that begin with `prefix`.
inline std::vector<std::string> names_with_prefix(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name.rfind(prefix, 0) == 0) found.push_back(name);
        }
        ::closedir(dir);
    }
    return found;
}

/// A folder on /dev/shm (tmpfs), another volume than the system's temporary folder, or
/// an empty path when this machine has none.
inline std::string other_volume_base() {
    struct stat shm {};
    struct stat tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(std::filesystem::temp_directory_path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev || ::access("/dev/shm", W_OK) != 0)
        return {};
    return "/dev/shm";
}

/// The pid of a process that has ended (a child made for it and reaped).
inline pid_t dead_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

/// The name a paste of process `pid` gives its copy while it is written.
inline std::string transfer_partial_name(pid_t pid) {
    return ".dorvik-transfer-" + std::to_string(pid) + "-0a1b2c3d-0000-4000-8000-00000000abcd.partial";
}

}  // namespace fileops_test
