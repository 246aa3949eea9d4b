/*
 * Reads and edits the desktop's mimeapps.list files, which name the default applications per media
 * type, and writes the desktop entry that lets the desktop launch this program. A lookup walks the
 * files from the user's own to the system's and takes the first listed id whose desktop entry is
 * installed. Changes to defaults touch only the user's list: it is read whole, one entry is edited
 * in memory, and the file is replaced. Both setDefault and removeDefault go through edit_default
 * and differ only in how they change the ids.
 */
#include "defaultapps/KWMimeApps.h"

#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/result.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace KWMimeApps {

namespace {

constexpr char kDefaultGroup[] = "[Default Applications]";

/// The absolute folders of a colon-separated variable, else the fallback's.
std::vector<std::string> folder_list(const char* variable, const std::string& fallback) {
    // An empty variable counts as unset, and entries that are not absolute are dropped:
    // "/a:rel::/b" gives /a and /b.
    const char* value = std::getenv(variable);
    std::string text = value != nullptr && *value != '\0' ? value : fallback;
    std::vector<std::string> folders;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ':'))
        if (!item.empty() && item.front() == '/') folders.push_back(item);
    return folders;
}

std::vector<std::string> desktop_names() {
    std::vector<std::string> names;
    const char* value = std::getenv("XDG_CURRENT_DESKTOP");
    if (value == nullptr) return names;
    std::stringstream stream(value);
    std::string item;
    // The order of the names is kept because it ranks the files in lookupFiles: "ubuntu:GNOME"
    // gives ubuntu, then gnome.
    while (std::getline(stream, item, ':')) {
        if (item.empty()) continue;
        for (char& c : item)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        names.push_back(item);
    }
    return names;
}

std::vector<std::string> data_folders() {
    std::vector<std::string> folders{kw::paths::data_home()};
    for (const std::string& folder : folder_list("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        folders.push_back(folder);
    return folders;
}

std::string trim(const std::string& text) {
    // Carriage returns are trimmed too, so a list with CRLF line ends is still understood.
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

/// The largest list read. Lists are a few kilobytes; a desktop that has gathered one past
/// this is left alone rather than rewritten from a part of it.
constexpr std::size_t kLargestList = 16u << 20;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    // A final newline yields no extra empty line, and write_lines ends each line with one, so text
    // ending in a newline survives the round trip unchanged.
    std::stringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

/// The lines of the list at `path`, read whole: a regular file only, opened without
/// blocking (a FIFO in its place must not hold the caller), within kLargestList.
struct ListFile {
    kw::files::RegularFile::State state;
    int osCode = 0;
    std::vector<std::string> lines;
};

ListFile read_list(const std::string& path) {
    kw::files::RegularFile file = kw::files::read_regular(path, kLargestList, kw::files::Links::follow);
    ListFile list{file.state, file.osCode, {}};
    // Lines are filled only for a file that was read; an empty result alone does not tell why, so
    // callers must look at state.
    if (file.state == kw::files::RegularFile::State::read) list.lines = split_lines(file.bytes);
    return list;
}

/// The value of `key` in the "[Default Applications]" group of `lines`, with the line's
/// index; nothing when the group has no such key.
std::optional<std::pair<size_t, std::string>> find_default(const std::vector<std::string>& lines,
                                                           const std::string& key) {
    bool inGroup = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = trim(lines[i]);
        if (!line.empty() && line.front() == '[') {
            inGroup = line == kDefaultGroup;
            continue;
        }
        if (!inGroup || line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        // The first match wins. The index lets edit_default replace or erase that very line;
        // "image/png = a.desktop;" gives the value "a.desktop;".
        if (trim(line.substr(0, equals)) == key) return std::make_pair(i, trim(line.substr(equals + 1)));
    }
    return std::nullopt;
}

kw::Status write_lines(const std::string& path, const std::vector<std::string>& lines) {
    const QString name = QFile::decodeName(path.c_str());
    if (!QDir().mkpath(QFileInfo(name).absolutePath()))
        return kw::Error{"Cannot create the folder of " + path + "."};
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves the earlier file whole.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly)) return kw::Error{file.errorString().toStdString()};
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    file.write(text.data(), qint64(text.size()));
    if (!file.commit()) return kw::Error{file.errorString().toStdString()};
    return {};
}

std::string join_list(const std::vector<std::string>& ids) {
    std::string value;
    for (const std::string& id : ids) value += id + ";";
    return value;
}

/// Rewrites the user's entry for `mimeType` through `edit`, which receives the current ids.
kw::Status edit_default(const std::string& mimeType, const std::function<std::vector<std::string>(std::vector<std::string>)>& edit) {
    // A type name with a line break, "=" or "[" would write another key or group.
    if (mimeType.empty() || mimeType.find_first_of("\r\n=[];") != std::string::npos)
        return kw::Error{"Not a media type: " + mimeType};
    const std::string path = userListPath();
    // The list is rewritten from what was read, so it must have been read whole: anything
    // else would drop the lines that were not.
    ListFile list = read_list(path);
    using State = kw::files::RegularFile::State;
    switch (list.state) {
    case State::missing:
    case State::read: break;
    case State::tooLarge:
        return kw::Error{"The default applications list " + path + " is larger than " +
                         std::to_string(kLargestList >> 20) + " MiB, so it was left unchanged. Make it smaller, then try again."};
    case State::notRegular:
        return kw::Error{"The default applications list " + path +
                         " is not a regular file, so it was left unchanged. Replace it with a file, then try again."};
    case State::unreadable:
        return kw::Error{"The default applications list " + path + " could not be read (" +
                         kw::system_error_text(list.osCode) + "), so it was left unchanged."};
    }
    std::vector<std::string> lines = std::move(list.lines);
    const auto found = find_default(lines, mimeType);
    const std::vector<std::string> before = found ? splitList(found->second) : std::vector<std::string>{};
    const std::vector<std::string> after = edit(before);
    // When the ids stay the same, as when the application is already first, the file is not
    // written at all.
    if (after == before && (found || after.empty())) return {};
    if (found) {
        if (after.empty())
            lines.erase(lines.begin() + long(found->first));
        else
            lines[found->first] = mimeType + "=" + join_list(after);
    } else {
        // lines.size() stands for no such group. A new group goes at the end after a blank line;
        // in an existing one the entry goes right below the header, a place sure to lie inside the
        // group.
        size_t group = lines.size();
        for (size_t i = 0; i < lines.size(); ++i)
            if (trim(lines[i]) == kDefaultGroup) group = i;
        if (group == lines.size()) {
            if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
            lines.emplace_back(kDefaultGroup);
            lines.push_back(mimeType + "=" + join_list(after));
        } else {
            lines.insert(lines.begin() + long(group) + 1, mimeType + "=" + join_list(after));
        }
    }
    return write_lines(path, lines);
}

/// A desktop entry Exec argument: always quoted, with the characters the desktop entry
/// rules reserve inside quotes escaped, then the string-value escaping of backslashes, and
/// "%" doubled so it is not taken for a field code.
std::string exec_argument(const std::string& argument) {
    // Two layers, applied in the reverse of the order in which a reader undoes them: a$b% becomes
    // "a\$b%" after quoting and "a\\$b%%" in the file, and a single backslash ends up as four.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

}  // namespace

std::vector<std::string> lookupFiles() {
    std::vector<std::string> folders{kw::paths::config_home()};
    for (const std::string& folder : folder_list("XDG_CONFIG_DIRS", "/etc/xdg")) folders.push_back(folder);
    for (const std::string& folder : data_folders()) folders.push_back(folder + "/applications");
    const std::vector<std::string> desktops = desktop_names();
    std::vector<std::string> files;
    // In each folder the desktop's own lists come before the general one: with GNOME current,
    // gnome-mimeapps.list precedes mimeapps.list. Paths are not checked for existence here;
    // defaultApplication skips those it cannot read.
    for (const std::string& folder : folders) {
        for (const std::string& desktop : desktops) files.push_back(folder + "/" + desktop + "-mimeapps.list");
        files.push_back(folder + "/mimeapps.list");
    }
    return files;
}

std::string userListPath() { return kw::paths::config_home() + "/mimeapps.list"; }

std::optional<std::string> desktopEntryPath(const std::string& desktopId) {
    // An id is a bare file name; with a slash or as a dot name it could lead out of the
    // applications folders.
    if (desktopId.empty() || desktopId.find('/') != std::string::npos || desktopId == "." || desktopId == "..")
        return std::nullopt;
    for (const std::string& folder : data_folders()) {
        const std::string path = folder + "/applications/" + desktopId;
        if (QFileInfo(QFile::decodeName(path.c_str())).isFile()) return path;
    }
    return std::nullopt;
}

std::optional<std::string> defaultApplication(const std::string& mimeType) {
    for (const std::string& path : lookupFiles()) {
        const ListFile list = read_list(path);
        // A list that is missing or cannot be read is passed over here, whereas edit_default
        // refuses to change one that exists but could not be read.
        if (list.state != kw::files::RegularFile::State::read) continue;
        const std::vector<std::string>& lines = list.lines;
        const auto found = find_default(lines, mimeType);
        if (!found) continue;
        // An id without an installed entry is skipped, and when none is left the search goes on in
        // the next file.
        for (const std::string& id : splitList(found->second))
            if (desktopEntryPath(id)) return id;
    }
    return std::nullopt;
}

kw::Status setDefault(const std::string& desktopId, const std::string& mimeType) {
    return edit_default(mimeType, [&](std::vector<std::string> ids) {
        // Erasing first avoids a duplicate. The others stay behind it, b;own;c becoming own;b;c,
        // so that removeDefault can bring b back to the front.
        std::erase(ids, desktopId);
        ids.insert(ids.begin(), desktopId);
        return ids;
    });
}

kw::Status removeDefault(const std::string& desktopId, const std::string& mimeType) {
    return edit_default(mimeType, [&](std::vector<std::string> ids) {
        // own;b;c becomes b;c. A list of this id alone becomes empty and edit_default drops the
        // line, leaving the type to the later files.
        std::erase(ids, desktopId);
        return ids;
    });
}

std::vector<std::string> splitList(const std::string& value) {
    std::vector<std::string> ids;
    std::stringstream stream(value);
    std::string item;
    while (std::getline(stream, item, ';')) {
        item = trim(item);
        if (!item.empty()) ids.push_back(item);
    }
    return ids;
}

std::string desktopEntry(const std::string& executable, const std::vector<std::string>& mimeTypes) {
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Velmor Select\n"
        "GenericName=Photo Culling\n"
        "Comment=Cull photos in a thumbnail grid and a full-window viewer\n"
        "Exec=" + exec_argument(executable) + " %F\n"
        "Icon=velmor-select\n"
        "Terminal=false\n"
        "Categories=Graphics;Photography;Viewer;\n"
        "MimeType=";
    // A type holding a separator or a line break is left out, since it would split into two types
    // or start another line.
    for (const std::string& type : mimeTypes)
        if (type.find_first_of("\r\n;") == std::string::npos) entry += type + ";";
    entry += "\n";
    return entry;
}

kw::Result<std::string> installDesktopEntry(const std::string& executable, const std::vector<std::string>& mimeTypes) {
    const std::string own = kw::paths::data_home() + "/applications/" + KWDesktopEntryId;
    const std::optional<std::string> installed = desktopEntryPath(KWDesktopEntryId);
    const std::string contents = desktopEntry(executable, mimeTypes);
    // The user's folder is searched first, so a path other than own means the user has no entry
    // there; the one found is left as it is, even if its contents differ.
    if (installed && *installed != own) return *installed;  // a packaged entry serves
    if (installed) {
        // The comparison saves a rewrite when nothing changed. At most 1 MiB is read, so a larger
        // file compares as different and is replaced.
        QFile file(QFile::decodeName(own.c_str()));
        if (file.open(QIODevice::ReadOnly) && file.read(1 << 20).toStdString() == contents) return own;
    }
    kw::Status written = write_lines(own, split_lines(contents));
    if (!written) return written.take_error();
    return own;
}

}  // namespace KWMimeApps
