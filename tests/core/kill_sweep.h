#pragma once

// Stops a child process at every point where it changes files: the child runs under
// ptrace and is killed with SIGKILL right after its N-th file-changing system call has
// returned. A sweep over N = 1, 2, ... until the child completes visits every step of the
// work without any hook in the product.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>

namespace kill_sweep {

inline bool changes_files(const __ptrace_syscall_info& info) {
    const auto nr = static_cast<long>(info.entry.nr);
    const auto writes = [](unsigned long long flags) {
        return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
    };
    if (nr == SYS_openat) return writes(info.entry.args[2]);
#ifdef SYS_open
    if (nr == SYS_open) return writes(info.entry.args[1]);
#endif
    static const std::set<long> changing = {
        SYS_write,  SYS_pwrite64, SYS_writev, SYS_fsync,    SYS_fdatasync, SYS_renameat, SYS_renameat2,
        SYS_linkat, SYS_unlinkat, SYS_fchmod, SYS_fchmodat, SYS_utimensat, SYS_mkdirat,  SYS_ftruncate,
#ifdef SYS_rename
        SYS_rename, SYS_link,     SYS_unlink, SYS_mkdir,    SYS_creat,
#endif
    };
    return changing.contains(nr);
}

struct Traced {
    bool finished = false;  // the child ended on its own before the limit
    int exit_code = -1;
};

// Runs `body` in a traced child and kills it right after its `limit`-th file-changing
// system call has returned.
inline Traced run_until(int limit, const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return {};
    }
    if (pid == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int counted = 0;
    bool pending = false;
    int signal = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
        signal = 0;
        if (::waitpid(pid, &status, 0) != pid) {
            ADD_FAILURE() << "lost the traced child";
            return {};
        }
        if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
        if (WIFSIGNALED(status)) {
            ADD_FAILURE() << "the traced child died of signal " << WTERMSIG(status);
            return {};
        }
        if (!WIFSTOPPED(status)) continue;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) {
            ADD_FAILURE() << "PTRACE_GET_SYSCALL_INFO is not available";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return {true, -1};
        }
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            pending = changes_files(info);
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && pending) {
            pending = false;
            if (++counted == limit) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return {};
            }
        }
    }
}

}  // namespace kill_sweep
