#pragma once

// Runs a child under ptrace and lets the test act at chosen system calls of it (rename a
// folder, touch a file, kill it) while the child is held, so that a race or a crash the
// product must survive happens at exactly one point, without any hook in the product.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace kw_test {

/// Called at every system-call stop of the child with the call's number, whether the stop is
/// its entry (else its exit) and the full information ptrace gives. Answering true kills the
/// child with SIGKILL at once.
using SyscallStop = std::function<bool(long nr, bool entry, const __ptrace_syscall_info& info)>;

struct TraceEnd {
    bool finished = false;  // the child ended on its own
    int exit_code = -1;
};

/// Forks a child that asks to be traced and stops itself before it runs `body`, whose answer
/// becomes its exit status; the child's pid once it has stopped, or -1 (and a test failure)
/// when there is no child.
inline pid_t start_traced(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return -1;
    }
    if (pid == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

/// Runs `body` in a traced child until it ends or `at_stop` asks to kill it.
inline TraceEnd run_traced(const std::function<int()>& body, const SyscallStop& at_stop) {
    const pid_t pid = start_traced(body);
    if (pid < 0) return {};
    int status = 0;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int signal = 0;
    long current = -1;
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
        const bool entry = info.op == PTRACE_SYSCALL_INFO_ENTRY;
        if (entry) current = static_cast<long>(info.entry.nr);
        if ((entry || info.op == PTRACE_SYSCALL_INFO_EXIT) && at_stop(current, entry, info)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return {};
        }
    }
}

}  // namespace kw_test
