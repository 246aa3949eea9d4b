/*
 * Supplies the path helpers of the folder tree and the two steps that fill a node:
 * KWListSubfolders() reads one directory level into fresh nodes, and KWMergeChildren() swaps in
 * the nodes that were already known. Listing touches the disk but no existing node, so it can run
 * away from the main thread; merging works purely on the lists it is given.
 */
#include "browser/sidebar/KWFolderNode.h"

#include "browser/sidebar/KWFolderUpdates.h"


#include <algorithm>
#include <array>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unordered_map>

KWFolderNodePtr KWFolderNode::node(std::string path) {
    return std::make_shared<KWFolderNode>(std::move(path));
}

std::string KWLastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    // "/a/b/" has been trimmed to "/a/b" by now, so the last slash is at 2 and the result is "b".
    // A name without a slash is returned whole.
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string KWDeletingLastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    // For "/a" the part before the slash is empty, yet the parent is the root.
    if (slash == 0) return "/";
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    // Repeated separators are trimmed as well: "/a//b" is cut to "/a/" and returned as "/a".
    return std::string(parent);
}

std::string KWAppendPathComponent(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

KWSubfolderListing KWListSubfolders(const std::string& path) {
    KWSubfolderListing listing;
    // The stamp comes first: a folder that changes while it is read then differs from
    // its stamp at the next poll and is read again.
    listing.stamp = KWFolderTreeStamp(path);
    DIR* folder = ::opendir(path.c_str());
    // An unreadable folder still returns its stamp, with no nodes.
    if (folder == nullptr) return listing;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
        const char* name = entry->d_name;
        if (name[0] == '.') continue;  // hidden, and "." and ".."
        bool directory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            // Some file systems leave the type to a separate lstat; a symbolic link is
            // never a subfolder row.
            struct stat info {};
            // The lookup is relative to the open directory, so no full path has to be built for
            // the entry. A failed call counts as "not a directory".
            directory = ::fstatat(::dirfd(folder), name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(info.st_mode);
        }
        if (!directory || KWIsPackageName(name)) continue;
        names.emplace_back(name);
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return KWLocalizedStandardCompare(a, b) < 0;
    });
    listing.nodes.reserve(names.size());
    for (const auto& name : names) listing.nodes.push_back(KWFolderNode::node(KWAppendPathComponent(path, name)));
    return listing;
}

KWFolderNodeList KWMergeChildren(const KWFolderNodeList& listed,
                                 const std::optional<KWFolderNodeList>& existing) {
    if (!existing || existing->empty()) return listed;
    // The keys are views into the paths of the existing nodes, so no node may get a new path while
    // this map is in use.
    std::unordered_map<std::string_view, KWFolderNodePtr> byPath;
    for (const auto& child : *existing) byPath.emplace(child->path(), child);
    KWFolderNodeList merged;
    merged.reserve(listed.size());
    for (const auto& node : listed) {
        const auto found = byPath.find(node->path());
        // Order and membership come from `listed`; an existing node that was not listed again is
        // left out.
        merged.push_back(found != byPath.end() ? found->second : node);
    }
    return merged;
}
