#pragma once

// Peer tools a benchmark runs beside the product (vipsthumbnail, dcraw_emu, ...): started
// with posix_spawnp, never through a shell unless the command itself is one.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace bench {

/// Starts every command at once and waits for all of them: 0 when each ended with status
/// 0, -1 when one could not start or failed.
inline int run_all(std::vector<std::vector<std::string>> commands) {
    std::vector<pid_t> pids;
    int worst = 0;
    for (auto& arguments : commands) {
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            worst = -1;
            break;
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) worst = -1;
    }
    return worst;
}

/// Whether every program named is on the PATH.
inline bool commands_present(const std::vector<std::string>& programs) {
    std::string script;
    for (const std::string& program : programs)
        script += (script.empty() ? "" : " && ") + ("command -v '" + program + "' >/dev/null");
    return run_all({{"sh", "-c", script}}) == 0;
}

/// Runs `arguments` to its end and answers its peak resident size in MiB, or -1 when it
/// could not start or failed.
inline double peak_resident_mib_of(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

/// vipsthumbnail over `files`, split round-robin over `processes` processes with one vips
/// thread each, so that it uses the cores the way a product worker per core does.
/// `size` is the long side, `output` vips' output pattern ("folder/%s.jpg[Q=85]"),
/// `extra` options put before the files (such as "--export-profile", "srgb").
inline std::vector<std::vector<std::string>> vips_thumbnail_commands(const std::vector<std::string>& files,
                                                                     std::size_t processes, int size,
                                                                     const std::string& output,
                                                                     const std::vector<std::string>& extra = {}) {
    std::vector<std::vector<std::string>> commands;
    for (std::size_t t = 0; t < processes && t < files.size(); ++t) {
        std::vector<std::string> command = {"env", "VIPS_CONCURRENCY=1", "vipsthumbnail", "--size",
                                            std::to_string(size)};
        command.insert(command.end(), extra.begin(), extra.end());
        command.push_back("-o");
        command.push_back(output);
        for (std::size_t i = t; i < files.size(); i += processes) command.push_back(files[i]);
        commands.push_back(std::move(command));
    }
    return commands;
}

}  // namespace bench
