#pragma once

#include "tests/support/temp_folder.h"

// Helpers for tests of the links log. The work root is set once per process, so every case
// that sets it runs in a forked child of its own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace versions_test {

using TempFolder = kw_test::TempFolder;

/// Runs `body` in a forked child and expects it to finish without a failed expectation.
/// The child's failures are printed by the child itself; the parent reports its status.
inline void in_child(const std::function<void()>& body) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        body();
        std::fflush(nullptr);
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child process reported failures (see above)";
}

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

/// Sets the modification time of `path` (seconds and nanoseconds since the epoch).
inline void set_mtime(const std::string& path, time_t seconds, long nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = nanoseconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

/// Rewrites `path` with new content and a new modification time, keeping its inode.
inline void edit_in_place(const std::string& path, const std::string& content) {
    write_file(path, content);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    set_mtime(path, info.st_mtim.tv_sec + 10, 0);
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, separator)) out.push_back(item);
    return out;
}

inline std::vector<std::string> log_lines(const std::string& work_root) {
    return split(read_file(work_root + "/photo-links-v1.tsv"), '\n');
}

inline mode_t mode_of(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

}  // namespace versions_test
