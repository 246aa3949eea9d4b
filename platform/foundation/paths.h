#pragma once

#include <optional>
#include <string>

/// The user's folders after the XDG Base Directory and user-dirs conventions. Every
/// answer is an absolute path without a trailing slash; nothing is created. Environment
/// values that are empty or not absolute are ignored, as the conventions require. The
/// environment is read on every call (it is fixed at start in the application; tests
/// change it).
namespace kw::paths {

/// $HOME when absolute, else the password database's home folder, else "/".
std::string home();

/// $XDG_CONFIG_HOME, else ~/.config.
std::string config_home();
/// $XDG_DATA_HOME, else ~/.local/share. Stands in for "~/Library/Application Support".
std::string data_home();
/// $XDG_CACHE_HOME, else ~/.cache. Stands in for "~/Library/Caches".
std::string cache_home();
/// $XDG_RUNTIME_DIR; nullopt when unset or not absolute (callers choose their fallback).
std::optional<std::string> runtime_dir();

/// The Pictures folder: XDG_PICTURES_DIR from <config_home>/user-dirs.dirs ("$HOME/..."
/// or an absolute path, in double quotes), else ~/Pictures. Whether it exists is the
/// caller's question.
std::string pictures_dir();

/// "~/Library/Application Support/<name>" on this system: <data_home>/<name>. `name`
/// may hold several components ("Quillmar/Lightroom").
std::string application_support(const std::string& name);
/// "~/Library/Caches/<name>" on this system: <cache_home>/<name>.
std::string caches(const std::string& name);

/// A folder of user-dirs.dirs by its key ("XDG_DESKTOP_DIR", "XDG_DOWNLOAD_DIR", ...), else
/// ~/<fallback>. pictures_dir() is user_dir("XDG_PICTURES_DIR", "Pictures").
std::string user_dir(const std::string& key, const std::string& fallback);

/// `path` in standard form: a leading "~" or "~user" expanded, empty and "." components
/// dropped, ".." taken lexically (the parent of the root is the root), no trailing slash;
/// "." for a path that ends up empty. Two spellings of one folder thus compare equal.
std::string standardized(const std::string& path);

/// This application's configuration folder: <config_home>/velmor-select.
std::string app_config_dir();

}  // namespace kw::paths
