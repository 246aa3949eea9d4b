/*
 * Works out which files belong to one shot and which of them a copy takes. Paths are split into
 * folder, stem and extension; KWOriginalCopyFamily() gathers candidates through Members, first
 * from the caller's list and then, when needed, from the folder on disk, and picks the source from
 * them. KWCopyRecordSources() reads the same kind of path list back out of a stored record.
 * Nothing is kept between calls.
 */
#include "copying/KWCopyFamily.h"

#include "cache/KWCopyStamp.h"
#include "core/kw.h"
#include "platform/foundation/unicode.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>

namespace {

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension after the last "." of the name, lower-cased; empty without one.
std::string extensionOf(const std::string& path) {
    const std::string name = nameOf(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : lowered(name.substr(dot + 1));
}

// The stem folded as the grid pairs a RAW with its JPEG: full Unicode lower case, so
// "ÉTÉ.JPG" and "été.NEF" are one shot (extensions stay ASCII-folded).
std::string stemOf(const std::string& path) {
    const std::string name = nameOf(path);
    const auto dot = name.rfind('.');
    return kw::unicode::lower_text(dot == std::string::npos ? name : name.substr(0, dot));
}

bool isJpeg(const std::string& path) {
    const std::string extension = extensionOf(path);
    return extension == "jpg" || extension == "jpeg" || extension == "jpe";
}

bool isRaw(const std::string& path) { return kw_is_raw(path.c_str()); }

// `folder` and `stem` are those of the asked path, which is the first entry of `paths` and is put
// there unchecked.
struct Members {
    std::string folder;
    std::string stem;
    std::vector<std::string> paths;

    void consider(const std::string& candidate) {
        if (std::find(paths.begin(), paths.end(), candidate) != paths.end()) return;
        if (folderOf(candidate) != folder || stemOf(candidate) != stem) return;
        if (!isJpeg(candidate) && !isRaw(candidate)) return;
        // The stamp needs the file system, so it comes after the tests on the text; a candidate
        // without one is left out.
        if (KWCopyStamp(candidate).is_null()) return;
        paths.push_back(candidate);
    }
    bool hasRaw() const { return std::any_of(paths.begin(), paths.end(), isRaw); }
};

}  // namespace

KWCopyFamily KWOriginalCopyFamily(const std::string& path, const std::vector<std::string>& list) {
    const bool jpeg = isJpeg(path);
    if (!jpeg && !isRaw(path)) return {path, {path}};

    Members members{folderOf(path), stemOf(path), {path}};
    for (const std::string& candidate : list) members.consider(candidate);
    // A JPEG needs a RAW to copy, a RAW only a partner: a JPEG with just another JPEG beside it
    // still lists the folder, a RAW with one JPEG does not.
    if (!members.hasRaw() || members.paths.size() == 1) {
        if (DIR* dir = ::opendir(members.folder.c_str())) {
            // An empty prefix for "/" gives "/a.jpg"; "//a.jpg" would slip past the duplicate test
            // as a different path.
            const std::string prefix = members.folder == "/" ? std::string() : members.folder;
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                members.consider(prefix + "/" + name);
            }
            ::closedir(dir);
        }
    }

    std::string source = path;
    if (jpeg) {
        std::vector<std::string> raws;
        std::copy_if(members.paths.begin(), members.paths.end(), std::back_inserter(raws), isRaw);
        // The smallest path, not the first found, so that the order of the list or of readdir()
        // does not matter: "/p/a.CR2" wins over "/p/a.NEF" either way.
        if (!raws.empty()) source = *std::min_element(raws.begin(), raws.end());
    }
    return {source, members.paths};
}

std::vector<std::string> KWCopyRecordSources(const nlohmann::json& record) {
    std::vector<std::string> sources;
    auto add = [&sources](const nlohmann::json& value) {
        if (!value.is_string()) return;
        const std::string path = value.get<std::string>();
        if (std::find(sources.begin(), sources.end(), path) == sources.end()) sources.push_back(path);
    };
    if (!record.is_object()) return sources;
    if (auto source = record.find("source"); source != record.end()) add(*source);
    if (auto aliases = record.find("aliases"); aliases != record.end() && aliases->is_array())
        for (const auto& alias : *aliases) add(alias);
    return sources;
}
