#pragma once

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kw_test {

// Generous bound for conditions that must come true; a fault shows as a failed wait
// instead of a hung test.
inline constexpr auto kPatience = std::chrono::seconds(30);

// A door that operations wait at until the test opens it.
class Gate {
public:
    // Notifies under the lock: a waiter may destroy the gate as soon as it sees it open.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kPatience, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Polls `condition` until it holds or kPatience has passed.
inline bool eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

using TempDir = kw_test::TempFolder;

// The environment variable that tells a re-executed test binary which case to run as a
// child. Tests check is_child() first and do their child part only there.
inline constexpr const char* kChildVariable = "KW_FOUNDATION_TEST_CHILD";

inline bool is_child() { return std::getenv(kChildVariable) != nullptr; }

// Runs the current test again in a fresh process (this binary, filtered to the current
// test), with `env` added, dropped to uid/gid 65534 when `unprivileged` and running as
// root. Answers the child's exit status (0: its assertions passed), or -1.
inline int run_in_child(const std::vector<std::string>& env, bool unprivileged) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return -1;
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::setenv(kChildVariable, "1", 1);
        for (const auto& entry : env) {
            auto eq = entry.find('=');
            ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
        if (unprivileged && ::geteuid() == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(121);
        }
        ::execl(exe.c_str(), exe.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(122);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kw_test
