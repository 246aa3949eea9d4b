#pragma once

// Runs the real executable as a child process and collects what it wrote.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace app_test {

struct Outcome {
    int status = -1;  ///< exit status, or 128 + signal when killed
    std::string out;
    std::string err;
};

struct Launch {
    std::vector<std::string> arguments;  ///< after the program path
    bool emptyArgumentVector = false;    ///< exec with argv = { NULL }
    std::vector<std::string> environment;
    std::vector<int> closeInChild;       ///< standard descriptors to close before exec
    int dropToUser = -1;                 ///< setgid/setuid to this id before exec (as root)
    /// Capacity of the standard output pipe in bytes (0: the system's default).
    int outputPipeSize = 0;
    /// Called in the parent once the child runs, with its process id and the read end of its
    /// standard output, before any output is read.
    std::function<void(pid_t, int)> whileRunning;
};

inline Outcome run(const std::string& program, const Launch& launch) {
    std::vector<std::string> argv_storage;
    if (!launch.emptyArgumentVector) {
        argv_storage.push_back(program);
        argv_storage.insert(argv_storage.end(), launch.arguments.begin(), launch.arguments.end());
    }
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage = launch.environment;
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
    if (launch.outputPipeSize > 0) ::fcntl(out_pipe[0], F_SETPIPE_SZ, launch.outputPipeSize);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        for (int fd : launch.closeInChild) ::close(fd);
        // Children that are meant to stop early must not leave core files behind.
        const rlimit no_core = {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (launch.dropToUser >= 0 &&
            (::setgid(launch.dropToUser) != 0 || ::setuid(launch.dropToUser) != 0))
            ::_exit(120);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (launch.whileRunning) launch.whileRunning(pid, out_pipe[0]);

    Outcome outcome;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, std::size_t(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

/// The lines of `text`, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace app_test
