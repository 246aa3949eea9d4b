#pragma once

// Runs a piece of a test in a forked child, optionally as the unprivileged uid and gid
// 65534, so that permission checks apply even when the tests run as root.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace kw_test {

/// Runs `body` in a forked child and answers its exit status (or 128 + the signal that
/// ended it; 90 when dropping privileges failed, -1 when the child could not be made).
inline int run_in_child(const std::function<int()>& body, bool as_nobody) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
        int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

/// run_in_child() as uid and gid 65534 when the tests run as root, else as the user they run
/// as (who has no privileges to drop).
inline int run_unprivileged(const std::function<int()>& body) { return run_in_child(body, ::geteuid() == 0); }

}  // namespace kw_test
