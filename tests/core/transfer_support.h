#pragma once

#include "tests/support/temp_folder.h"

// Helpers shared by the card-import and transfer tests: temporary folders on a chosen
// volume, small files, folder listings, and forked children for process-wide state (the
// work root is set once per process, so every case that sets it runs in a child).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace transfer_test {

using TempFolder = kw_test::TempFolder;

/// The device of `path`, or nothing.
inline std::optional<dev_t> device_of(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_dev;
}

/// A folder on another volume than the temporary folder (a tmpfs), or nothing when this
/// machine has none.
inline std::optional<std::string> other_volume() {
    const auto home = device_of(std::filesystem::temp_directory_path().string());
    for (const char* candidate : {"/dev/shm", "/run/shm"}) {
        auto device = device_of(candidate);
        if (device && home && *device != *home && ::access(candidate, W_OK) == 0)
            return std::string(candidate);
    }
    return std::nullopt;
}

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    ASSERT_TRUE(out.good()) << path;
}

inline void make_folder(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    ASSERT_FALSE(error) << path << ": " << error.message();
}

/// Content unique to `seed`, `size` bytes long.
inline std::string content(const std::string& seed, size_t size = 100) {
    std::string text;
    text.reserve(size);
    for (size_t i = 0; text.size() < size; ++i) text += seed + ":" + std::to_string(i) + ";";
    text.resize(size);
    return text;
}

inline std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

/// Sets the modification time of `path`, seconds and nanoseconds since the epoch.
inline void set_mtime(const std::string& path, time_t seconds, long nanoseconds) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/// The names in `folder`, sorted; hidden names only when asked for.
inline std::vector<std::string> names_in(const std::string& folder, bool hidden = false) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (hidden || name.front() != '.') names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, separator)) out.push_back(item);
    return out;
}

inline mode_t mode_of(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

/// Runs `body` in a forked child and expects it to finish without a failed expectation.
/// With `as_nobody`, the child first drops to uid and gid 65534 (tests run as root).
/// The child prints its own failures; the parent reports its status.
inline void in_child(const std::function<void()>& body, bool as_nobody = false) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        if (as_nobody && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        body();
        std::fflush(nullptr);
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child process reported failures (see above)";
}

}  // namespace transfer_test
