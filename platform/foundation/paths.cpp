/*
 * Works out the user's folders from environment variables, the password database and
 * user-dirs.dirs, and normalises path text. The config, data and cache folders take an absolute
 * environment value when there is one and otherwise join a fixed subfolder to home(), so a change
 * to home() reaches them all. user_dir() reads its settings file below config_home() and therefore
 * follows the same environment. Nothing is cached between calls, and paths are handled as plain
 * text without asking whether they exist.
 */
#include "platform/foundation/paths.h"

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kw::paths {

namespace {

std::optional<std::string> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return std::string(value);
}

// Stops at one character so that the root survives: "/a//" becomes "/a" and "//" becomes "/".
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The root needs its own case because joining it with another slash would give "//name".
std::string join(const std::string& folder, const std::string& name) {
    if (name.empty()) return folder;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string env_or_home(const char* name, const char* under_home) {
    if (auto value = absolute_env(name)) return without_trailing_slashes(*value);
    return join(home(), under_home);
}

// One value of user-dirs.dirs: "$HOME/rest" or "/absolute", in double quotes, with
// backslash escapes. Anything else is not a usable setting.
std::optional<std::string> user_dir_value(const std::string& quoted) {
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
    std::string raw;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        char c = quoted[i];
        // The bound keeps the closing quote from being taken as the escaped character; a backslash
        // right before that quote stays a literal backslash.
        if (c == '\\' && i + 2 < quoted.size()) c = quoted[++i];
        raw.push_back(c);
    }
    std::string path;
    // The name must end after five characters or be followed by a slash, so "$HOME/Pics" expands
    // while "$HOMES/Pics" is rejected.
    if (raw.rfind("$HOME", 0) == 0 && (raw.size() == 5 || raw[5] == '/')) {
        path = home() + raw.substr(5);
    } else if (!raw.empty() && raw[0] == '/') {
        path = raw;
    } else {
        return std::nullopt;
    }
    return without_trailing_slashes(path);
}

// Home folder for the tilde in standardized(); a null user means the current one. Unlike home() it
// has no "/" fallback: an empty result tells the caller to leave the tilde as it is.
std::string home_directory(const char* user) {
    if (!user) {
        const char* home = std::getenv("HOME");
        if (home && *home) return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit, hence the fixed size as a fallback.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc = user ? getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found)
                  : getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != 0 || !found || !found->pw_dir) return {};
    // pw_dir points into the local buffer, so it has to be copied into the returned string before
    // the buffer goes.
    return found->pw_dir;
}

}  // namespace

std::string home() {
    if (auto value = absolute_env("HOME")) return without_trailing_slashes(*value);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return without_trailing_slashes(found->pw_dir);
    }
    return "/";
}

std::string config_home() { return env_or_home("XDG_CONFIG_HOME", ".config"); }
std::string data_home() { return env_or_home("XDG_DATA_HOME", ".local/share"); }
std::string cache_home() { return env_or_home("XDG_CACHE_HOME", ".cache"); }

std::optional<std::string> runtime_dir() {
    auto value = absolute_env("XDG_RUNTIME_DIR");
    if (!value) return std::nullopt;
    return without_trailing_slashes(*value);
}

std::string pictures_dir() { return user_dir("XDG_PICTURES_DIR", "Pictures"); }

std::string user_dir(const std::string& name, const std::string& fallback) {
    // If the file cannot be opened, the first getline fails, the loop is skipped and the fallback
    // under home() is returned.
    std::ifstream in(config_home() + "/user-dirs.dirs");
    std::optional<std::string> found;
    std::string line;
    while (std::getline(in, line)) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        // The "=" is part of the compared key, so a longer variable name that merely starts with
        // this one does not match.
        const std::string key = name + "=";
        if (line.compare(start, key.size(), key) != 0) continue;
        auto value = line.substr(start + key.size());
        // Dropping "\r" as well lets files with CRLF line ends work; otherwise the closing quote
        // would not be the last character and the value would be refused.
        auto end = value.find_last_not_of(" \t\r");
        value = end == std::string::npos ? std::string() : value.substr(0, end + 1);
        // The last assignment wins, as when the file is sourced by a shell.
        if (auto path = user_dir_value(value)) found = path;
    }
    return found ? *found : join(home(), fallback);
}

std::string application_support(const std::string& name) { return join(data_home(), name); }
std::string caches(const std::string& name) { return join(cache_home(), name); }
std::string app_config_dir() { return join(config_home(), "velmor-select"); }

std::string standardized(const std::string& path) {
    std::string expanded = path;
    if (!expanded.empty() && expanded[0] == '~') {
        auto slash = expanded.find('/');
        // For "~ann/x" the slash is at 4, so the user is the 3 characters from 1, "ann"; for "~/x"
        // it is empty and the current user is meant.
        std::string user = expanded.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        std::string home = home_directory(user.empty() ? nullptr : user.c_str());
        if (!home.empty())
            expanded = home + (slash == std::string::npos ? std::string() : expanded.substr(slash));
    }
    const bool absolute = !expanded.empty() && expanded[0] == '/';
    // The views point into `expanded`, which must not change from here until the result is built.
    std::vector<std::string_view> parts;
    std::string_view rest = expanded;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." removes the component before it, unless that is itself a ".." kept from a
            // relative path. So "a/../../b" drops "a", keeps the second ".." and gives "../b",
            // while "/a/../../b" gives "/b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (absolute) continue;  // the parent of the root is the root
        }
        parts.push_back(part);
    }
    std::string standard = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) standard.push_back('/');
        standard.append(parts[i]);
    }
    return standard.empty() ? std::string(".") : standard;
}

}  // namespace kw::paths
