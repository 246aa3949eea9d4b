/*
 * Decides from names and file types which entries of a folder are photographs or their sidecars,
 * where they would go, and whether the folder may be reorganised at all. Nothing here changes the
 * disk. KWCanOrganize() combines the other rules into one answer. KWOriginalFiles() and
 * KWOriginalFilesObstacle() apply the same tests, one for the list and one for the message, so a
 * change to one belongs in the other too. Folder contents are read afresh on each call.
 */
#include "fileops/KWOriginalsRules.h"

#include "cache/KWCopyStamp.h"
#include "core/kw.h"
#include "fileops/KWWorkflow.h"
#include "marks/KWSelectionMarks.h"
#include "platform/foundation/files.h"
#include "platform/foundation/folder_rules.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/unicode.h"
#include "rename/KWLocalizedCompare.h"

#include <algorithm>
#include <array>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Entries here and in the sidecar list are lower case and without a dot, because they are compared
// with a lower-cased extension_of().
constexpr std::array<std::string_view, 13> kPhotoExtensions = {"jpg", "jpeg", "jpe",  "png", "tif", "tiff", "heic",
                                                               "heif", "webp", "avif", "jxl", "bmp", "gif"};
constexpr std::array<std::string_view, 6> kSidecarExtensions = {"xmp", "aae", "dop", "pp3", "cos", "acr"};

std::string lower(std::string_view text) {
    return kw::unicode::lower_text(text);
}

// The result points into the argument and must not outlive it. A path that ends in a slash gives
// an empty name.
std::string_view last_component(std::string_view path) {
    auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension after the last dot of the name; a leading dot alone starts no extension.
std::string_view extension_of(std::string_view name) {
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// The counterpart of extension_of(): "a.b.jpg" gives "a.b", and ".jpg" is all stem with no
// extension.
std::string_view stem_of(std::string_view name) {
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// No value means the folder could not be opened, while an empty folder gives an empty list. Hidden
// names are included, and the order is whatever the file system delivers, so callers sort where
// order matters.
std::optional<std::vector<std::string>> KWListFolderNames(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

namespace {

std::optional<std::vector<std::string>> list_names(const std::string& folder) { return KWListFolderNames(folder); }

void sort_for_file_manager(std::vector<std::string>& names) {
    // Different names can compare as equal under the language rules; the byte comparison then
    // settles them, so the same folder gives the same order each time.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int order = KWLocalizedStandardCompare(a, b);
        return order != 0 ? order < 0 : a < b;
    });
}

// A link to a photograph is not regular here, since lstat() does not follow it.
bool is_regular_by_lstat(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file that cannot be opened gives an empty text; removable_flag() relies on this to move on to
// the next folder.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string child(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The home folder and the user folders that stand for the Mac's home sub-folders; none of
// them is a shoot to reorganise.
std::set<std::string> protected_folders() {
    // Both the usual names under the home folder and the configured user folders are protected,
    // since the two can differ. Paths are resolved so that links do not hide a match, and the set
    // absorbs duplicates.
    const std::string home = kw::paths::home();
    std::set<std::string> folders = {KWResolvedPath(home)};
    for (const char* name : {"Desktop", "Downloads", "Pictures", "Documents", "Library"})
        folders.insert(KWResolvedPath(child(home, name)));
    for (auto [key, fallback] : std::array<std::pair<const char*, const char*>, 4>{
             {{"XDG_DESKTOP_DIR", "Desktop"},
              {"XDG_DOWNLOAD_DIR", "Downloads"},
              {"XDG_PICTURES_DIR", "Pictures"},
              {"XDG_DOCUMENTS_DIR", "Documents"}}})
        folders.insert(KWResolvedPath(kw::paths::user_dir(key, fallback)));
    return folders;
}

// Compares whole components without regard to case: "/card/DCIM/100" matches, while
// "/photos/dcim-old" does not.
bool has_dcim_component(const std::string& path) {
    std::string_view rest = path;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (lower(part) == "dcim") return true;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return false;
}

bool removable_flag(const std::string& sysDevice) {
    // Entries under dev/block are links. The real path is needed because the folder above a
    // partition is its disk only there.
    char* resolved = ::realpath(sysDevice.c_str(), nullptr);
    if (!resolved) return false;
    const std::string device(resolved);
    std::free(resolved);
    // A partition has no flag of its own; its whole disk is the folder above it.
    for (const std::string& folder : {device, kw::files::parent_of(device)}) {
        std::string flag = read_text(folder + "/removable");
        // Only the first character counts, as the text ends in a line break. The first folder that
        // has a flag decides, so a whole disk is not judged by the folder above it.
        if (!flag.empty()) return flag[0] == '1';
    }
    return false;
}

}  // namespace

// "a.jpg.partial" and ".dorvik-rename-1" count as unfinished, ".a.jpg.partial" does not.
bool KWIsUnfinishedWorkName(std::string_view name) {
    // A hidden temporary (a copy being written, or left by a killed one) is no photo and
    // is never moved: only a visible unpublished copy or a photo under a rename's hidden
    // name stops the move.
    return name.starts_with(".dorvik-rename-") || (name.ends_with(".partial") && !name.starts_with('.'));
}

// Judges the name alone and does not look at the disk, so callers must check the file type
// themselves.
bool KWOriginalPhoto(std::string_view nameOrPath) {
    const std::string name(last_component(nameOrPath));
    if (kw_is_raw(name.c_str())) return true;
    return contains(kPhotoExtensions, lower(extension_of(name)));
}

// Tries the device number first, then the device node the mount came from. Major number 0 belongs
// to file systems without a block device of their own number, such as btrfs, and these can only be
// answered by the second way.
bool KWIsRemovableDevice(std::uint32_t major, std::uint32_t minor, const std::string& mountinfoText,
                         const std::string& sysRoot) {
    if (major != 0 && removable_flag(sysRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor)))
        return true;
    auto source = KWMountSource(mountinfoText, major, minor);
    // A source such as "tmpfs" or "server:/share" is no device path and counts as not removable.
    if (!source || source->empty() || (*source)[0] != '/') return false;
    struct stat st {};
    if (::stat(source->c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    // st_rdev is the number of the device that the node stands for; st_dev would be that of the
    // file system holding the node.
    return removable_flag(sysRoot + "/dev/block/" + std::to_string(::major(st.st_rdev)) + ":" +
                          std::to_string(::minor(st.st_rdev)));
}

// The fifth field of a line is the mount point, with a space written as \040, so it is unescaped
// before comparing. The match is exact: a path with a trailing slash would not be found.
bool KWIsMountPoint(const std::string& path, const std::string& mountinfoText) {
    std::istringstream lines(mountinfoText);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
        if (KWUnescapeMountField(mountPoint) == path) return true;
    }
    return false;
}

// Answers false at the first rule that fails, without saying which. Tests on the path alone come
// before most of those that read mounts and devices.
bool KWCanManageFolder(const std::string& input) {
    if (input.empty() || input.find('\0') != std::string::npos) return false;
    const std::string path = kw::paths::standardized(input);
    if (path.empty() || path == "." || path == "/") return false;
    // Moving files creates and removes entries, which needs write access to the folder itself.
    if (::access(path.c_str(), W_OK) != 0) return false;
    // A path that goes through a link resolves to something else and is refused. Both sides are
    // normalised first, so an accented letter stored as one or as two code points makes no
    // difference.
    if (kw::unicode::nfc_utf8(KWResolvedPath(path)) != kw::unicode::nfc_utf8(path)) return false;
    if (protected_folders().contains(path)) return false;
    if (has_dcim_component(path)) return false;
    if (KWIsPackageName(last_component(path))) return false;

    struct stat own {};
    struct stat above {};
    if (::lstat(path.c_str(), &own) != 0 || ::stat(kw::files::parent_of(path).c_str(), &above) != 0) return false;
    const std::string mountinfo = read_text("/proc/self/mountinfo");
    // Another device than the parent's marks the top of a mounted file system. A bind mount can
    // share the device with its parent, so the mount table is asked as well.
    if (own.st_dev != above.st_dev || KWIsMountPoint(path, mountinfo)) return false;
    if (KWIsRemovableDevice(::major(own.st_dev), ::minor(own.st_dev), mountinfo, "/sys")) return false;
    // prepareFolder() refuses a folder without a stamp, so such a folder is turned down here
    // already.
    return !KWDirectoryStamp(path).is_null();
}

// An existing subfolder of this kind wins over a built name. With none, the path is made from the
// folder name and the ending: "/p/Trip" and "_Orig" give "/p/Trip/Trip_Orig", which need not exist
// yet.
std::optional<std::string> KWOriginalsFolder(const std::string& input, const nlohmann::json& suffixes) {
    const std::string folder = kw::paths::standardized(input);
    auto names = list_names(folder);
    if (!names) return std::nullopt;
    const std::string folderName = KWLastPathComponent(folder);
    std::optional<std::string> found;
    int candidates = 0;
    for (const auto& name : *names) {
        auto kind = KWWorkflowKind(name, folderName, suffixes);
        if (!kind || *kind != "Originals" || KWDirectoryStamp(child(folder, name)).is_null()) continue;
        ++candidates;
        found = child(folder, name);
    }
    // With two candidates there is no telling which one is meant, so neither is chosen.
    if (candidates > 1) return std::nullopt;
    if (found) return found;
    auto ending = suffixes.is_object() ? suffixes.find("Originals") : suffixes.end();
    if (!suffixes.is_object() || ending == suffixes.end() || !ending->is_string()) return std::nullopt;
    return child(folder, folderName + ending->get<std::string>());
}

// Needs two passes: a sidecar belongs only if its photo is present, and the listing may name the
// sidecar first. One unfinished or unusable entry gives up the whole list, so that no shoot is
// moved in part.
std::optional<std::vector<std::string>> KWOriginalFiles(const std::string& input) {
    const std::string folder = kw::paths::standardized(input);
    auto names = list_names(folder);
    if (!names) return std::nullopt;
    std::vector<std::string> result;
    std::set<std::string> keys;
    for (const auto& name : *names) {
        if (KWIsUnfinishedWorkName(name)) return std::nullopt;
        if (!KWOriginalPhoto(name)) continue;
        if (!is_regular_by_lstat(child(folder, name))) return std::nullopt;
        result.push_back(name);
        // Two keys cover both ways of naming sidecars. "IMG_1.CR2" stores "img_1.cr2" and "img_1",
        // so "IMG_1.CR2.xmp" and "IMG_1.xmp" both find it.
        keys.insert(lower(name));
        keys.insert(lower(stem_of(name)));
    }
    for (const auto& name : *names) {
        if (!contains(kSidecarExtensions, lower(extension_of(name)))) continue;
        // A sidecar without its photo is left out and stays in place.
        if (!keys.contains(lower(stem_of(name)))) continue;
        if (KWCopyStamp(child(folder, name)).is_null()) return std::nullopt;
        result.push_back(name);
    }
    sort_for_file_manager(result);
    return result;
}

// Repeats the tests of KWOriginalFiles() to name what stands in the way. The names are sorted
// first, so the message names the first obstacle in display order of its pass. An empty text means
// none was found.
std::string KWOriginalFilesObstacle(const std::string& input) {
    const std::string folder = kw::paths::standardized(input);
    auto names = list_names(folder);
    if (!names) return "This folder cannot be read.";
    sort_for_file_manager(*names);
    std::set<std::string> keys;
    for (const auto& name : *names) {
        // Must come before the general test, which matches this prefix too and would report an
        // unfinished copy.
        if (name.starts_with(".dorvik-rename-"))
            return "This folder holds photos under the hidden names of an unfinished rename (" + name +
                   "). Recover the rename before moving Originals.";
        if (KWIsUnfinishedWorkName(name))
            return "This folder holds a copy that was not finished: " + name + ". Move it away before moving Originals.";
        if (!KWOriginalPhoto(name)) continue;
        struct stat st {};
        if (::lstat(child(folder, name).c_str(), &st) != 0)
            return "This file cannot be read: " + name + ". No files were moved.";
        if (S_ISLNK(st.st_mode))
            return "This folder holds a symbolic link named like a photograph: " + name +
                   ". Links are never moved; move it out of the folder before moving Originals.";
        if (!S_ISREG(st.st_mode))
            return "This folder holds something named like a photograph that is not a file: " + name +
                   ". Move it out of the folder before moving Originals.";
        keys.insert(lower(name));
        keys.insert(lower(stem_of(name)));
    }
    // Runs after all photos are known, for the same reason as in KWOriginalFiles().
    for (const auto& name : *names) {
        if (!contains(kSidecarExtensions, lower(extension_of(name))) || !keys.contains(lower(stem_of(name)))) continue;
        if (KWCopyStamp(child(folder, name)).is_null())
            return "This folder holds a sidecar that is not a regular file: " + name +
                   ". Move it out of the folder before moving Originals.";
    }
    return {};
}

// Unlike KWOriginalFiles(), this skips hidden names and anything that is not a regular file, and
// carries on with the next name. The answer is a full path.
std::optional<std::string> KWFirstOriginalPhoto(const std::string& input) {
    const std::string folder = kw::paths::standardized(input);
    auto names = list_names(folder);
    if (!names) return std::nullopt;
    sort_for_file_manager(*names);
    for (const auto& name : *names) {
        if (name.starts_with('.') || !KWOriginalPhoto(name)) continue;
        if (is_regular_by_lstat(child(folder, name))) return child(folder, name);
    }
    return std::nullopt;
}

bool KWCanOrganize(const std::string& folder, const nlohmann::json& suffixes) {
    bool loose = false;
    // The calls run from left to right, so loose is filled in before it is tested.
    if (!KWWorkflowRoot(folder, suffixes, &loose) || !loose) return false;
    if (!KWCanManageFolder(folder) || !KWOriginalsFolder(folder, suffixes)) return false;
    // A blocked folder gives no list and an unremarkable one without photos gives an empty list;
    // neither can be organised.
    auto files = KWOriginalFiles(folder);
    return files && !files->empty();
}
