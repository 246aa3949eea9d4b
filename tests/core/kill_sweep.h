#pragma once

// Stops a child process at every point where it changes files: the child runs under
// ptrace and is killed with SIGKILL right after its N-th file-changing system call has
// returned. A sweep over N = 1, 2, ... until the child completes visits every step of the
// work without any hook in the product.

#include "tests/support/syscall_trace.h"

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

using Traced = kw_test::TraceEnd;

// Runs `body` in a traced child and kills it right after its `limit`-th file-changing
// system call has returned.
inline Traced run_until(int limit, const std::function<int()>& body) {
    int counted = 0;
    bool pending = false;
    return kw_test::run_traced(body, [&](long, bool entry, const __ptrace_syscall_info& info) {
        if (entry) {
            pending = changes_files(info);
            return false;
        }
        if (!pending) return false;
        pending = false;
        return ++counted == limit;
    });
}

}  // namespace kill_sweep
