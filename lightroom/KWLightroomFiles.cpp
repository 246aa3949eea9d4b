/*
 * Exchanges small JSON files with the Lightroom plug-in and installs the plug-in's folder. Reads
 * go through KWReadTransfer, which limits size and nesting and answers null for whatever it cannot
 * accept, so callers have a single failure to test. Identifiers are checked as UUIDs before result
 * files are read or deleted. The installer tries several parent folders in turn, copies into a
 * hidden staging folder beside the target, flushes it, and puts it in place with one rename.
 */
#include "lightroom/KWLightroomFiles.h"

#include "fileops/KWJournalWriter.h"
#include "marks/KWSelectionMarks.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kReferenceOffset = 978307200;  // 2001-01-01 in Unix seconds
constexpr int kDepthLimit = 128;

/// Refuses JSON texts nested deeper than the limit before the parser sees them.
bool nesting_within_limit(const std::string& text) {
    // Brackets inside strings are skipped, so {"a":"[["} has depth 1, and a quote after a
    // backslash does not end its string. The 128th level passes and the 129th is refused.
    // Unbalanced text is left for the parser to reject.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > kDepthLimit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::optional<std::string> read_regular_file(const std::string& path, std::uint64_t limit) {
    // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps the open from
    // waiting for a writer when the path is a pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    // The check uses the open descriptor, so it describes the same file that is read below, and
    // the size is limited before memory is reserved for it.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > limit) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    data.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        const long got = kw::files::read_retrying(fd, data.data() + done, data.size() - done);
        // End of file and a read error both stop the loop; the size comparison below then turns
        // either into a failure.
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    // A file that grew or shrank while it was read is not read whole.
    char extra = 0;
    const bool grew = done == data.size() && kw::files::read_retrying(fd, &extra, 1) > 0;
    ::close(fd);
    if (done != data.size() || grew) return std::nullopt;
    return data;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The file manager's deep comparison: same kind, same bytes, same entries.
bool same_contents(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // Links are examined as links and not followed: two links are equal when they hold the same
    // target text. An entry missing on one side makes the answer false.
    const fs::file_status sa = fs::symlink_status(a, ec);
    if (ec) return false;
    const fs::file_status sb = fs::symlink_status(b, ec);
    if (ec || sa.type() != sb.type()) return false;
    if (fs::is_symlink(sa)) return fs::read_symlink(a, ec) == fs::read_symlink(b, ec) && !ec;
    if (fs::is_regular_file(sa)) {
        // Differing sizes settle the matter without reading either file.
        if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
        return file_text(a) == file_text(b);
    }
    if (!fs::is_directory(sa)) return false;
    std::vector<std::string> left, right;
    for (const auto& entry : fs::directory_iterator(a, ec)) left.push_back(entry.path().filename());
    if (ec) return false;
    for (const auto& entry : fs::directory_iterator(b, ec)) right.push_back(entry.path().filename());
    if (ec) return false;
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    std::sort(right.begin(), right.end());
    if (left != right) return false;
    for (const std::string& name : left)
        if (!same_contents(a / name, b / name)) return false;
    return true;
}

// Existing links are resolved first, and the tail of the path need not exist. The test for '/'
// stops a mere common prefix: for the folder /a/b, the path /a/b/c is inside and /a/bc is not.
bool inside(const std::string& path, const std::string& folder) {
    std::error_code ec;
    const std::string p = fs::weakly_canonical(path, ec).string();
    if (ec) return false;
    const std::string f = fs::weakly_canonical(folder, ec).string();
    if (ec || f.empty()) return false;
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

bool has_dot_components(const std::string& path) {
    for (const auto& part : fs::path(path))
        if (part == "." || part == "..") return true;
    return false;
}

/// The plug-in parent folder named by "Plugin.json", when it may be used.
std::optional<std::string> plugin_json_parent() {
    // The recorded path is used only if it is absolute, has no dot components, ends in the
    // plug-in's folder name, and lies, with links resolved, under one of the two known folders.
    // Anything else gives nullopt, and the installer goes on with its fixed candidates.
    const nlohmann::json plugin = KWReadTransfer(KWLightroomRootEntry("Plugin.json"));
    if (!plugin.is_object()) return std::nullopt;
    const auto it = plugin.find("pluginPath");
    if (it == plugin.end() || !it->is_string()) return std::nullopt;
    const std::string path = it->get<std::string>();
    if (path.empty() || path[0] != '/' || has_dot_components(path)) return std::nullopt;
    const fs::path p(path);
    if (p.filename() != KWLightroomPluginFolderName) return std::nullopt;
    const std::string parent = p.parent_path().string();
    if (!inside(parent, KWLightroomRoot()) && !inside(parent, KWLightroomModulesFolder())) return std::nullopt;
    return parent;
}

// Creates `folder` and its missing parents, flushing each new one into its parent.
bool make_folders_durably(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    const fs::path parent = folder.parent_path();
    // Recursion climbs to the nearest existing folder, then creates downwards, so each parent
    // exists before its child. It gives up at the root or at the empty parent of a relative path.
    if (parent == folder || parent.empty() || !make_folders_durably(parent)) return false;
    // EEXIST is accepted because another process may have created the folder in between; the final
    // is_directory check still rejects a plain file of that name.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
    (void)kw::files::sync_path(parent.string());
    return fs::is_directory(folder, ec);
}

// Flushes every file and folder of the tree at `root` (links are entries of their folders):
// a folder put in place by one rename must not come back after a crash with empty files.
bool flush_tree(const fs::path& root) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return false;
        if ((fs::is_regular_file(status) || fs::is_directory(status)) && !kw::files::sync_path(it->path().string()))
            return false;
    }
    // The iterator does not yield the root itself, so it is flushed here, after its contents.
    return !ec && kw::files::sync_path(root.string()).ok();
}

// The staging folder of an install: hidden, named after the plug-in and the installing process.
std::string staging_name() {
    // remove_stale_staging takes this name apart again, so the two must change together.
    return "." + std::string(KWLightroomPluginFolderName) + "-" + std::to_string(::getpid()) + "-" + kw::new_uuid();
}

// Removes from `folder` the staging folders that killed installs left (a process that no
// longer runs), and the old plug-in an interrupted update left under such a name.
void remove_stale_staging(const fs::path& folder) {
    const std::string prefix = "." + std::string(KWLightroomPluginFolderName) + "-";
    std::error_code ec;
    std::vector<fs::path> stale;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        // For "4321-" followed by a UUID the first dash is at 4, which separates the process
        // number from the UUID's own dashes. At most nine digits are accepted, so the conversion
        // below cannot overflow.
        const auto dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || dash > 9 || !KWIsUUIDString(rest.substr(dash + 1)) ||
            rest.substr(0, dash).find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t owner = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
        // Signal 0 only asks whether the process exists. Any error except ESRCH, such as a lack of
        // permission, counts as still running, and this process's own folders are kept because an
        // install may be using them.
        if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
        if (fs::is_directory(entry.symlink_status(ec))) stale.push_back(entry.path());
    }
    // Deleted after the loop, so that the folder does not change while it is being iterated.
    for (const fs::path& path : stale) fs::remove_all(path, ec);
}

}  // namespace

std::string KWTransferURL(const std::string& name) { return KWLightroomRoot() + "/Transfers/" + name; }

std::string KWLightroomRootEntry(const std::string& name) { return KWLightroomRoot() + "/" + name; }

std::string KWLightroomModulesFolder() { return kw::paths::application_support("Adobe/Lightroom/Modules"); }

nlohmann::json KWReadTransfer(const std::string& path) {
    if (path.empty()) return nullptr;
    const std::optional<std::string> data = read_regular_file(path, KWTransferSizeLimit);
    if (!data || !nesting_within_limit(*data)) return nullptr;
    // Exceptions are switched off, so malformed text, including an empty file, comes back as a
    // discarded value.
    nlohmann::json value = nlohmann::json::parse(*data, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return nullptr;
    return value;
}

bool KWWriteTransfer(const nlohmann::json& object, const std::string& path) {
    if (path.empty()) return false;
    try {
        (void)object.dump();  // invalid UTF-8 throws here, before anything is written
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return KWWriteJournal(path, object, nullptr, nullptr, KWJournalLayout::compact);
}

double KWReferenceSeconds(std::int64_t seconds, std::int64_t nanoseconds) {
    // 978307201 seconds and 500000000 nanoseconds give 1.5; times before 2001 come out negative.
    // Subtracting as integers first leaves the double more precision for the fraction.
    return static_cast<double>(seconds - kReferenceOffset) + static_cast<double>(nanoseconds) / 1e9;
}

nlohmann::json KWLightroomFileIdentity(const std::string& path) {
    if (path.empty()) return nullptr;
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return nullptr;
    if (!S_ISREG(info.stx_mode)) return nullptr;
    const double modified = KWReferenceSeconds(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    // Not every file system reports a creation time, and the mask tells whether this one did.
    // Otherwise the modification time stands in.
    const double created = (info.stx_mask & STATX_BTIME) != 0
                               ? KWReferenceSeconds(info.stx_btime.tv_sec, info.stx_btime.tv_nsec)
                               : modified;
    return {{"size", static_cast<std::int64_t>(info.stx_size)}, {"created", created}, {"modified", modified}};
}

// Accepts hex digits of either case in groups of 8-4-4-4-12. As neither slash nor dot can pass, a
// checked identifier cannot lead a path built from it into another folder.
bool KWIsUUIDString(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::string KWLightroomImportURL(const std::string& identifier) {
    return std::string("lightroom://") + KWLightroomPluginIdentifier + "/import/" + identifier;
}

// Returns a file path, not a link, and inserts the identifier as given; the two functions below
// validate it first.
std::string KWLightroomResultURL(const std::string& identifier) { return KWTransferURL(identifier + ".result.json"); }

// An empty string covers a malformed identifier, an absent or unreadable result, and a missing or
// non-text state alike.
std::string KWLightroomResultState(const std::string& identifier) {
    if (!KWIsUUIDString(identifier)) return {};
    const nlohmann::json result = KWReadTransfer(KWLightroomResultURL(identifier));
    if (!result.is_object()) return {};
    const auto it = result.find("state");
    return it != result.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void KWDeleteLightroomResult(const std::string& identifier) {
    if (!KWIsUUIDString(identifier)) return;
    ::unlink(KWLightroomResultURL(identifier).c_str());
}

std::optional<std::string> KWInstallLightroomPlugin(const std::string& source, bool* updated) {
    if (updated) *updated = false;
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(source) / "Info.lua", ec)) return std::nullopt;

    std::vector<std::string> candidates;
    auto add = [&](const std::string& folder) {
        if (!folder.empty() && std::find(candidates.begin(), candidates.end(), folder) == candidates.end())
            candidates.push_back(folder);
    };
    // The order is the preference: the first folder that works wins. Duplicates are dropped so
    // that a failed folder is not tried twice.
    if (auto parent = plugin_json_parent()) add(*parent);
    add(KWLightroomModulesFolder());
    add(KWLightroomRoot());

    for (const std::string& candidate : candidates) {
        remove_stale_staging(candidate);
        const fs::path target = fs::path(candidate) / KWLightroomPluginFolderName;
        const bool exists = fs::exists(fs::symlink_status(target, ec));
        if (exists) {
            // A folder of the same name that lacks the plug-in's identifier is left untouched. A
            // missing Info.lua reads as empty text and has the same effect.
            if (file_text(target / "Info.lua").find(KWLightroomPluginIdentifier) == std::string::npos) continue;
            bool same = true;
            // Only the source's entries are looked up, so an extra file at the top of the
            // installed folder does not force an update, whereas one inside a subfolder does.
            for (const auto& entry : fs::directory_iterator(source, ec)) {
                if (!same_contents(entry.path(), target / entry.path().filename())) {
                    same = false;
                    break;
                }
            }
            // Already up to date: nothing is written and `updated` stays false.
            if (!ec && same) return target.string();
        }
        if (!make_folders_durably(candidate)) continue;
        const fs::path staging = fs::path(candidate) / staging_name();
        fs::copy(source, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        // Flushed before the rename, so that the final name never refers to contents that are not
        // yet on disk.
        if (ec || !flush_tree(staging)) {
            fs::remove_all(staging, ec);
            continue;
        }
        bool placed = false;
        if (exists) {
            // One exchange puts the new folder in place; the old one leaves under the staging name.
            placed = ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0;
        } else {
            placed = kw::files::rename_directory_exclusive(staging.string(), target.string()).ok();
        }
        if (placed) (void)kw::files::sync_path(candidate);
        // Serves each outcome: after an exchange this name holds the old plug-in, after a failed
        // placement the unused copy, and after a plain rename nothing.
        fs::remove_all(staging, ec);
        if (!placed) continue;
        // Set for a first install as well as for a replacement.
        if (updated) *updated = true;
        return target.string();
    }
    return std::nullopt;
}
