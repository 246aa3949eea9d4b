#pragma once

// Stops a child process at every point where it changes files: the child runs under
// ptrace and is killed with SIGKILL right after its N-th file-changing system call has
// returned. A sweep over N = 1, 2, ... until the child completes visits every step of the
// work without any hook in the product.
//
// The sweep can also record what the child did to files (opens, flushes, renames, links,
// removals, closes), so that a test can check the order in which data reaches the disk:
// SIGKILL keeps the page cache, so a missing flush would otherwise stay invisible.

#include "tests/support/syscall_trace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/uio.h>
#include <sys/user.h>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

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

/// One file system call of the child, as it returned.
struct Event {
    enum Kind { open, sync, rename, link, unlink, close, make } kind;
    std::string path;    ///< the path opened, flushed (the descriptor's), renamed, removed, made
    std::string target;  ///< rename and link: the new name
    long result = 0;
};

/// What the child did to files, in order.
using Trace = std::vector<Event>;

/// The NUL-terminated string at `address` in the child.
inline std::string child_string(pid_t pid, unsigned long long address) {
    std::string text;
    char chunk[256];
    while (address != 0 && text.size() < 8192) {
        iovec local{chunk, sizeof chunk};
        // Never across a page end: the next page may not be mapped.
        const unsigned long long room = 4096 - (address % 4096);
        iovec remote{reinterpret_cast<void*>(address), std::min<unsigned long long>(sizeof chunk, room)};
        local.iov_len = remote.iov_len;
        const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] == '\0') return text;
            text.push_back(chunk[i]);
        }
        address += static_cast<unsigned long long>(got);
    }
    return text;
}

// The paths of the child's open descriptors (shared by its threads).
using Descriptors = std::map<int, std::string>;

/// `path` without empty and "." components, ".." taken back lexically, no trailing "/".
inline std::string normal_path(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= path.size()) {
        const std::size_t slash = std::min(path.find('/', from), path.size());
        const std::string part = path.substr(from, slash - from);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        from = slash + 1;
    }
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

/// The child's current folder.
inline std::string child_cwd(pid_t pid) {
    char target[4096];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("/");
}

// Records one call of a thread of the child at its exit, from the arguments seen at its entry.
class Recorder {
public:
    void share(Descriptors* descriptors) { descriptors_ = descriptors; }

    void enter(pid_t pid, const __ptrace_syscall_info& info) {
        nr_ = static_cast<long>(info.entry.nr);
        const auto* a = info.entry.args;
        fd_ = -1;
        path_.clear();
        target_.clear();
        // A name relative to an open folder (or to the current one) as the path it stands
        // for, so that calls through folder descriptors compare with calls by path.
        const auto at = [&](unsigned long long folder, unsigned long long name) {
            std::string text = child_string(pid, name);
            if (!text.empty() && text.front() == '/') return normal_path(text);
            const int fd = static_cast<int>(folder);
            std::string base;
            if (fd == AT_FDCWD) {
                base = child_cwd(pid);
            } else {
                const auto known = descriptors_->find(fd);
                base = known != descriptors_->end() ? known->second : "/proc/self/fd/" + std::to_string(fd);
            }
            return normal_path(text.empty() ? base : base + "/" + text);
        };
        if (nr_ == SYS_openat) {
            path_ = at(a[0], a[1]);
        } else if (nr_ == SYS_fsync || nr_ == SYS_fdatasync || nr_ == SYS_close) {
            fd_ = static_cast<int>(a[0]);
        } else if (nr_ == SYS_renameat || nr_ == SYS_renameat2 || nr_ == SYS_linkat) {
            path_ = at(a[0], a[1]);
            target_ = at(a[2], a[3]);
        } else if (nr_ == SYS_unlinkat || nr_ == SYS_mkdirat) {
            path_ = at(a[0], a[1]);
        }
#ifdef SYS_open
        if (nr_ == SYS_open || nr_ == SYS_unlink || nr_ == SYS_creat || nr_ == SYS_mkdir) {
            path_ = at(static_cast<unsigned long long>(AT_FDCWD), a[0]);
        } else if (nr_ == SYS_rename || nr_ == SYS_link) {
            path_ = at(static_cast<unsigned long long>(AT_FDCWD), a[0]);
            target_ = at(static_cast<unsigned long long>(AT_FDCWD), a[1]);
        }
#endif
    }

    void exit(long result, Trace& trace) {
#ifdef SYS_open
        // The calls without a folder descriptor, as the ones with.
        if (nr_ == SYS_open || nr_ == SYS_creat) nr_ = SYS_openat;
        else if (nr_ == SYS_unlink) nr_ = SYS_unlinkat;
        else if (nr_ == SYS_rename) nr_ = SYS_renameat;
        else if (nr_ == SYS_link) nr_ = SYS_linkat;
        else if (nr_ == SYS_mkdir) nr_ = SYS_mkdirat;
#endif
        switch (nr_) {
        case SYS_openat:
            if (result >= 0) (*descriptors_)[static_cast<int>(result)] = path_;
            trace.push_back({Event::open, path_, {}, result});
            break;
        case SYS_fsync:
        case SYS_fdatasync:
            trace.push_back({Event::sync, (*descriptors_)[fd_], {}, result});
            break;
        case SYS_close:
            trace.push_back({Event::close, (*descriptors_)[fd_], {}, result});
            descriptors_->erase(fd_);
            break;
        case SYS_renameat:
        case SYS_renameat2: trace.push_back({Event::rename, path_, target_, result}); break;
        case SYS_linkat: trace.push_back({Event::link, path_, target_, result}); break;
        case SYS_unlinkat: trace.push_back({Event::unlink, path_, {}, result}); break;
        case SYS_mkdirat: trace.push_back({Event::make, path_, {}, result}); break;
        default: break;
        }
    }

private:
    long nr_ = -1;
    int fd_ = -1;
    std::string path_, target_;
    Descriptors own_;
    Descriptors* descriptors_ = &own_;
};

inline std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

inline std::string name_of(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

/// The durability faults of a trace: a photo of `photos` removed before a copy of it under
/// its name elsewhere was flushed (its data before the copy took its name, the folder
/// holding the name after), a journal (a name ending in `journal`) published by a rename
/// or link of a file that had not been flushed, and a staged ".partial" file published
/// before its data was flushed. Empty when there is none.
inline std::vector<std::string> durability_faults(const Trace& trace, const std::set<std::string>& photos,
                                                  const std::string& journal) {
    std::vector<std::string> faults;
    auto flushed_between = [&](const std::string& path, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (trace[i].kind == Event::sync && trace[i].result == 0 && trace[i].path == path) return true;
        return false;
    };
    // Where the last opening of `path` for writing before `before` happened (0 when none).
    auto last_open = [&](const std::string& path, size_t before) {
        for (size_t i = before; i-- > 0;)
            if (trace[i].kind == Event::open && trace[i].path == path) return i;
        return size_t{0};
    };
    for (size_t i = 0; i < trace.size(); ++i) {
        const Event& e = trace[i];
        if (e.result != 0) continue;
        const bool publishes = e.kind == Event::rename || e.kind == Event::link;
        if (publishes && e.target.size() >= journal.size() &&
            e.target.compare(e.target.size() - journal.size(), journal.size(), journal) == 0 &&
            !flushed_between(e.path, last_open(e.path, i), i))
            faults.push_back("journal " + e.target + " published from " + e.path + " before its content was flushed");
        // A staged copy (a ".partial" name) takes its final name only with its data on disk:
        // else a crash leaves an empty or torn file under the photo's name.
        if (publishes && e.path.ends_with(".partial") && !flushed_between(e.path, last_open(e.path, i), i))
            faults.push_back(e.target + " published from " + e.path + " before its data was flushed");
        if (e.kind != Event::unlink || !photos.contains(e.path)) continue;
        // The copy that made the removal safe: the last publish of the same name elsewhere.
        size_t copy = trace.size();
        for (size_t j = i; j-- > 0;) {
            const Event& p = trace[j];
            if ((p.kind == Event::rename || p.kind == Event::link) && p.result == 0 && p.target != e.path &&
                name_of(p.target) == name_of(e.path)) {
                copy = j;
                break;
            }
        }
        if (copy == trace.size()) {
            faults.push_back(e.path + " removed without a copy published first");
            continue;
        }
        const Event& published = trace[copy];
        if (!flushed_between(published.path, last_open(published.path, copy), copy))
            faults.push_back(e.path + " removed, but the data of its copy " + published.path + " was never flushed");
        if (!flushed_between(folder_of(published.target), copy, i))
            faults.push_back(e.path + " removed before the folder entry of " + published.target + " was flushed");
    }
    return faults;
}

/// A test failure for every durability fault of a finished run's `trace`, and one when the
/// trace holds no publish at all (the recorder would have missed the calls).
inline void expect_durable(const Trace& trace, const std::set<std::string>& photos, const std::string& journal,
                           const std::string& when) {
    for (const auto& fault : durability_faults(trace, photos, journal)) ADD_FAILURE() << fault << " " << when;
    const auto published = std::count_if(trace.begin(), trace.end(), [](const Event& e) {
        return (e.kind == Event::rename || e.kind == Event::link) && e.result == 0;
    });
    EXPECT_GT(published, 0) << "the trace recorded no publish " << when;
}

/// In a sweep's child: runs the disabled test `name` ("Suite.DISABLED_case") of this same
/// test program in a fresh program image, with `environment` set and its output dropped.
/// A forked copy of a test process that already ran threads cannot start threads of its own
/// (the thread starter of the operation queues stayed in the parent), so work that runs on
/// queues is swept this way. The disabled test does the work and ends the process with its
/// status (`std::_Exit`).
[[noreturn]] inline void exec_test(const std::string& name,
                                   const std::vector<std::pair<std::string, std::string>>& environment) {
    for (const auto& [key, value] : environment) ::setenv(key.c_str(), value.c_str(), 1);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) {
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
    }
    const std::string filter = "--gtest_filter=" + name;
    char* argv[] = {const_cast<char*>("sweep-child"), const_cast<char*>(filter.c_str()),
                    const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
    ::execv("/proc/self/exe", argv);
    ::_exit(127);
}

/// The value of `key` in a sweep child's environment (empty when unset).
inline std::string child_setting(const char* key) {
    const char* value = std::getenv(key);
    return value != nullptr ? value : "";
}

struct Traced {
    bool finished = false;  // the child ended on its own before the limit
    int exit_code = -1;
};

// Runs `body` in a traced child and kills it right after its `limit`-th file-changing
// system call has returned.
/// Whether run_until can refuse renameat2 (it rewrites the call's registers).
#ifdef __x86_64__
inline constexpr bool kCanRefuseRename = true;
#else
inline constexpr bool kCanRefuseRename = false;
#endif

/// How a sweep runs its child beyond the kill point.
struct Options {
    /// Every file system call of the child is appended here.
    Trace* trace = nullptr;
    /// renameat2 fails with EINVAL without running, as on file systems without exclusive
    /// rename, so that the product takes its link and unlink fallback.
    bool refuse_exclusive_rename = false;
    /// When set, only the file system calls it accepts count towards the limit (a whole
    /// program's own steps among everything else it does to files); the calls are recorded
    /// for it, into `trace` when that is set too.
    std::function<bool(const Event&)> counts = nullptr;
};

// Runs `body` in a traced child, its threads included, and kills it right after its
// `limit`-th file-changing system call (of any thread) has returned.
inline Traced run_until(int limit, const std::function<int()>& body, const Options& options = {}) {
    const pid_t pid = kw_test::start_traced(body);
    if (pid < 0) return {};
    int status = 0;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC);
    int counted = 0;
    // Per thread: whether the call it is in changes files, is refused, and what it names.
    struct Thread {
        bool pending = false;
        bool refused = false;
        Recorder recorder;
    };
    std::map<pid_t, Thread> threads;
    Descriptors descriptors;
    Trace ownTrace;
    Trace* const trace = options.trace != nullptr ? options.trace : options.counts ? &ownTrace : nullptr;
    auto kill_all = [&] {
        ::kill(pid, SIGKILL);
        while (::waitpid(-1, &status, __WALL) > 0) {
        }
    };
    pid_t resume = pid;
    int signal = 0;
    for (;;) {
        if (resume > 0) ::ptrace(PTRACE_SYSCALL, resume, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
        signal = 0;
        const pid_t tid = ::waitpid(-1, &status, __WALL);
        resume = tid;
        if (tid < 0) {
            ADD_FAILURE() << "lost the traced child";
            return {};
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            threads.erase(tid);
            resume = -1;
            if (tid != pid) continue;
            if (WIFSIGNALED(status)) {
                ADD_FAILURE() << "the traced child died of signal " << WTERMSIG(status);
                return {};
            }
            return {true, WEXITSTATUS(status)};
        }
        if (!WIFSTOPPED(status)) continue;
        // A new thread (its first stop), or the clone event of its parent: both go on.
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_CLONE << 8))) continue;
        // A child that runs a fresh program image (exec_test) goes on in it.
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) continue;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            if (!(WSTOPSIG(status) == SIGSTOP && tid != pid && !threads.contains(tid))) signal = WSTOPSIG(status);
            threads[tid];
            continue;
        }
        Thread& thread = threads[tid];
        thread.recorder.share(&descriptors);
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) <= 0) {
            ADD_FAILURE() << "PTRACE_GET_SYSCALL_INFO is not available";
            kill_all();
            return {true, -1};
        }
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            thread.refused = kCanRefuseRename && options.refuse_exclusive_rename &&
                             static_cast<long>(info.entry.nr) == SYS_renameat2;
            thread.pending = !thread.refused && changes_files(info);
#ifdef __x86_64__
            if (thread.refused) {
                // An invalid call number makes the kernel skip the call.
                user_regs_struct regs{};
                ::ptrace(PTRACE_GETREGS, tid, nullptr, &regs);
                regs.orig_rax = static_cast<unsigned long long>(-1);
                ::ptrace(PTRACE_SETREGS, tid, nullptr, &regs);
            }
#endif
            if (trace) thread.recorder.enter(tid, info);
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
            long result = static_cast<long>(info.exit.rval);
#ifdef __x86_64__
            if (thread.refused) {
                thread.refused = false;
                user_regs_struct regs{};
                ::ptrace(PTRACE_GETREGS, tid, nullptr, &regs);
                regs.rax = static_cast<unsigned long long>(-EINVAL);
                ::ptrace(PTRACE_SETREGS, tid, nullptr, &regs);
                result = -EINVAL;
            }
#endif
            const std::size_t recorded = trace ? trace->size() : 0;
            if (trace) thread.recorder.exit(result, *trace);
            if (!thread.pending) continue;
            thread.pending = false;
            if (options.counts && (trace->size() == recorded || !options.counts(trace->back()))) continue;
            if (++counted == limit) {
                kill_all();
                return {};
            }
        }
    }
}

}  // namespace kill_sweep
