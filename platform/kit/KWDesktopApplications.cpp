/*
 * Finds desktop entries in the XDG data folders, ranks them for a MIME type and turns their Exec
 * lines into argument lists to start. Entries and mimeapps.list files both pass through
 * read_groups, which loads them into maps by group and key with escapes still in place. A lookup
 * goes from KWApplicationsForFiles to KWApplicationsForMimeType, which joins entries and
 * associations by desktop file ID. A launch goes from KWLaunchDesktopApplication through
 * KWDesktopLaunchArguments to KWSplitDesktopExec. Nothing is cached, so each lookup reads the
 * folders again. Unreadable files simply yield fewer entries, while launch failures come back as
 * kw::Error.
 */
#include "platform/kit/KWDesktopApplications.h"

#include "platform/foundation/paths.h"

#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The string escapes of desktop entry values: \s \n \t \r \\ (others stay as written).
std::string unescape_value(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\', out += next; break;
        }
    }
    return out;
}

std::vector<std::string> split_list(const std::string& value) {
    std::vector<std::string> items;
    std::string item;
    for (char c : value) {
        if (c == ';') {
            // Empty items are dropped, so "image/png;image/jpeg;" gives two items and the final
            // semicolon is optional.
            if (!item.empty()) items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty()) items.push_back(item);
    return items;
}

std::string trim(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t\r");
    // Blank text has to return here: the npos position would make substr throw. Past this point
    // the search from the end is sure to find a character.
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The keys of one group of an ini-style file ("[Desktop Entry]", "[Default Applications]").
std::map<std::string, std::map<std::string, std::string>> read_groups(const std::string& path) {
    std::map<std::string, std::map<std::string, std::string>> groups;
    std::ifstream in(path);
    // A missing file reads as an empty one, so callers can try every candidate path without
    // checking first.
    if (!in) return groups;
    std::string line;
    std::string group;
    std::size_t bytes = 0;
    while (std::getline(in, line)) {
        // An entry is a few kilobytes; a huge file is not one.
        bytes += line.size();
        // The limit is 1,048,576 bytes, not counting line ends. Groups read up to that point are
        // still returned.
        if (bytes > (1u << 20)) break;
        const std::string text = trim(line);
        if (text.empty() || text.front() == '#') continue;
        if (text.front() == '[' && text.back() == ']') {
            group = text.substr(1, text.size() - 2);
            continue;
        }
        const std::size_t equals = text.find('=');
        // Lines ahead of the first group header belong to no group and are skipped.
        if (equals == std::string::npos || group.empty()) continue;
        const std::string key = trim(text.substr(0, equals));
        // A group header that appears twice continues the same map, so its earlier keys still win.
        auto& keys = groups[group];
        // The first occurrence of a key holds.
        keys.emplace(key, trim(text.substr(equals + 1)));
    }
    return groups;
}

bool is_true(const std::map<std::string, std::string>& keys, const char* key) {
    const auto found = keys.find(key);
    // Only the exact lower-case word counts; an absent key is false.
    return found != keys.end() && found->second == "true";
}

std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset and gives the fallback.
    return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::vector<std::string> split_colon(const std::string& value) {
    std::vector<std::string> parts;
    std::string part;
    // The added colon flushes the last part without a second check after the loop. Parts that are
    // empty or not absolute are dropped: "/usr/share::data" gives only "/usr/share".
    for (char c : value + ":") {
        if (c == ':') {
            if (!part.empty() && part.front() == '/') parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    return parts;
}

std::string find_program(const std::string& program) {
    if (program.empty()) return {};
    // An absolute path is checked for execute permission, a relative path with a slash is refused,
    // and a bare name is searched on PATH. An empty result means not found.
    if (program.front() == '/') return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
    if (program.find('/') != std::string::npos) return {};
    return QFile::encodeName(QStandardPaths::findExecutable(QFile::decodeName(QByteArray::fromStdString(program))))
        .toStdString();
}

}  // namespace

std::optional<KWDesktopApplication> KWReadDesktopEntry(const std::string& path) {
    const auto groups = read_groups(path);
    const auto found = groups.find("Desktop Entry");
    if (found == groups.end()) return std::nullopt;
    const auto& keys = found->second;
    // Makes an absent key look like an empty value, and undoes escapes here because read_groups
    // leaves them in.
    const auto value = [&](const char* key) {
        const auto it = keys.find(key);
        return it == keys.end() ? std::string() : unescape_value(it->second);
    };
    if (value("Type") != "Application" || is_true(keys, "Hidden")) return std::nullopt;
    KWDesktopApplication application;
    application.path = path;
    // The bare file name serves when one entry is read alone; KWDesktopApplications replaces it
    // with an ID that includes subfolders.
    application.id = fs::path(path).filename().string();
    application.name = value("Name");
    application.exec = value("Exec");
    application.terminal = is_true(keys, "Terminal");
    if (application.exec.empty() || application.name.empty()) return std::nullopt;
    const std::string tryExec = value("TryExec");
    // An entry may outlive its program; TryExec names the one to look for, and the entry is
    // skipped when it is gone.
    if (!tryExec.empty() && find_program(tryExec).empty()) return std::nullopt;
    application.mimeTypes = split_list(value("MimeType"));
    return application;
}

std::vector<std::string> KWApplicationFolders() {
    std::vector<std::string> folders;
    // The order is a priority: KWDesktopApplications keeps the first entry it meets for an ID, so
    // the user's folder overrides the system ones.
    folders.push_back(kw::paths::data_home() + "/applications");
    for (const std::string& dir : split_colon(env_or("XDG_DATA_DIRS", "/usr/local/share:/usr/share")))
        folders.push_back(dir + "/applications");
    return folders;
}

std::vector<KWDesktopApplication> KWDesktopApplications() {
    std::vector<KWDesktopApplication> applications;
    std::set<std::string> seen;
    for (const std::string& folder : KWApplicationFolders()) {
        std::error_code error;
        // The error_code form keeps a folder that does not exist from throwing; it is passed over
        // instead.
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        if (error) continue;
        for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (error) break;
            const fs::path& file = it->path();
            if (file.extension() != ".desktop") continue;
            // The desktop file ID: the path below the folder with "/" turned into "-".
            std::string id = fs::relative(file, folder, error).string();
            // A file at kde/viewer.desktop below the folder gets the ID "kde-viewer.desktop", the
            // form that mimeapps.list uses.
            std::replace(id.begin(), id.end(), '/', '-');
            // The first folder to hold an ID decides it, also when its entry is hidden.
            if (!seen.insert(id).second) continue;
            // The ID is already marked as seen, so an entry rejected here still masks those of the
            // same ID in later folders. That is how a user's Hidden=true copy removes a system
            // application.
            auto application = KWReadDesktopEntry(file.string());
            if (!application) continue;
            application->id = id;
            applications.push_back(std::move(*application));
        }
    }
    // Entries with the same name keep the order in which they were found, so more important
    // folders stay ahead.
    std::stable_sort(applications.begin(), applications.end(),
                     [](const KWDesktopApplication& a, const KWDesktopApplication& b) { return a.name < b.name; });
    return applications;
}

namespace {

// Desktop file IDs gathered from the mimeapps.list files for one set of types. The two vectors
// keep order of importance and may hold duplicates, which the caller drops; for removed only
// membership matters.
struct MimeAssociations {
    std::vector<std::string> defaults;
    std::vector<std::string> added;
    std::set<std::string> removed;
};

// mimeapps.list in the configuration folders, then beside the applications (the first
// file to name a type in a group is the most important).
MimeAssociations associations(const std::vector<std::string>& types) {
    std::vector<std::string> files;
    files.push_back(kw::paths::config_home() + "/mimeapps.list");
    for (const std::string& dir : split_colon(env_or("XDG_CONFIG_DIRS", "/etc/xdg"))) files.push_back(dir + "/mimeapps.list");
    for (const std::string& folder : KWApplicationFolders()) files.push_back(folder + "/mimeapps.list");
    MimeAssociations result;
    // Files form the outer loop, so anything in a more important file precedes everything in a
    // later one, even when it was listed for a parent type. Within a file the order of the types
    // decides.
    for (const std::string& file : files) {
        const auto groups = read_groups(file);
        for (const std::string& type : types) {
            // Appends the IDs listed for this type in one group to whichever container is given; a
            // missing group or key adds nothing.
            const auto take = [&](const char* group, std::vector<std::string>* list, std::set<std::string>* set) {
                const auto g = groups.find(group);
                if (g == groups.end()) return;
                const auto k = g->second.find(type);
                if (k == g->second.end()) return;
                for (const std::string& id : split_list(unescape_value(k->second))) {
                    if (list) list->push_back(id);
                    if (set) set->insert(id);
                }
            };
            take("Removed Associations", nullptr, &result.removed);
            take("Default Applications", &result.defaults, nullptr);
            take("Added Associations", &result.added, nullptr);
        }
    }
    return result;
}

// The type, the types it inherits from, and "image/*" for images.
std::vector<std::string> accepted_types(const std::string& mimeType) {
    // The exact type stands first, so its associations within a file come ahead of those for
    // aliases and ancestors. A type the MIME database does not know is still matched by its own
    // name.
    std::vector<std::string> types{mimeType};
    const QMimeType type = QMimeDatabase().mimeTypeForName(QString::fromStdString(mimeType));
    if (type.isValid()) {
        for (const QString& name : type.aliases()) types.push_back(name.toStdString());
        for (const QString& parent : type.allAncestors()) types.push_back(parent.toStdString());
    }
    // A match of rfind limited to position 0 is a starts-with test.
    if (mimeType.rfind("image/", 0) == 0) types.push_back("image/*");
    return types;
}

}  // namespace

std::vector<KWDesktopApplication> KWApplicationsForMimeType(const std::string& mimeType) {
    const std::vector<std::string> types = accepted_types(mimeType);
    const std::vector<KWDesktopApplication> all = KWDesktopApplications();
    const MimeAssociations listed = associations(types);
    std::vector<KWDesktopApplication> result;
    std::set<std::string> taken;
    // Each candidate passes through here. A removed ID is refused in whichever step it turns up,
    // and the insert into taken lets only the first appearance through, which fixes its rank.
    const auto add = [&](const KWDesktopApplication& application) {
        if (listed.removed.count(application.id) || !taken.insert(application.id).second) return;
        result.push_back(application);
    };
    // IDs are looked up among the entries found, so an association with an application that is not
    // installed adds nothing.
    for (const auto* ids : {&listed.defaults, &listed.added})
        for (const std::string& id : *ids)
            for (const KWDesktopApplication& application : all)
                if (application.id == id) add(application);
    // The remaining applications follow in name order, the order of the full list. One that was
    // already added as a default keeps its earlier place.
    for (const KWDesktopApplication& application : all) {
        const bool takes = std::any_of(application.mimeTypes.begin(), application.mimeTypes.end(),
                                       [&](const std::string& type) {
                                           return std::find(types.begin(), types.end(), type) != types.end();
                                       });
        if (takes) add(application);
    }
    return result;
}

std::vector<KWDesktopApplication> KWApplicationsForFiles(const std::vector<std::string>& files) {
    if (files.empty()) return {};
    QMimeDatabase database;
    std::vector<std::string> types;
    for (const std::string& file : files) {
        const std::string type =
            database.mimeTypeForFile(QFile::decodeName(QByteArray::fromStdString(file))).name().toStdString();
        // Each lookup scans the application folders again, so a hundred JPEG files should cost one
        // lookup and not a hundred.
        if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
    std::vector<KWDesktopApplication> result = KWApplicationsForMimeType(types.front());
    for (std::size_t i = 1; i < types.size(); ++i) {
        const std::vector<KWDesktopApplication> also = KWApplicationsForMimeType(types[i]);
        // Keeps what every type has in common, in the order of the first file's type. If PNG gives
        // A, B, C and JPEG gives C, A, the result is A, C.
        std::erase_if(result, [&](const KWDesktopApplication& application) {
            return std::none_of(also.begin(), also.end(),
                                [&](const KWDesktopApplication& other) { return other.id == application.id; });
        });
    }
    return result;
}

kw::Result<std::vector<std::string>> KWSplitDesktopExec(const std::string& exec) {
    std::vector<std::string> arguments;
    std::string argument;
    // Tells an empty quoted argument from no argument at all: the line app "" x gives three
    // arguments, the second one empty.
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            // A backslash is special only inside quotes and only before these four characters;
            // elsewhere it is copied as it stands.
            if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string::npos) {
                argument += exec[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                argument += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inArgument) arguments.push_back(argument);
            argument.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        // Quotes may open in the middle of an argument and do not end it, so --title="My photo"
        // becomes the one argument --title=My photo.
        if (c == '"') quoted = true;
        else argument += c;
    }
    if (quoted) return kw::Error{"The application's command line has an unclosed quote."};
    if (inArgument) arguments.push_back(argument);
    // Reached for a line that is empty or only blanks; on success the result thus has at least one
    // element.
    if (arguments.empty()) return kw::Error{"The application has no command line."};
    return arguments;
}

namespace {

// One argument with its single-file codes (%f, %u) replaced by `file` (or dropped without
// one) and the other codes dropped; "%%" is a "%".
std::string expand_single(const std::string& argument, const std::string* file) {
    std::string out;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        // A lone percent sign at the end is kept. Otherwise the code is consumed with its sign,
        // and one that matches no branch below adds nothing: with /a/b.png, "--open=%f" becomes
        // "--open=/a/b.png" and "x%k" becomes "x".
        if (argument[i] != '%' || i + 1 == argument.size()) {
            out += argument[i];
            continue;
        }
        const char code = argument[++i];
        if (code == '%') out += '%';
        else if (code == 'f' && file) out += *file;
        else if (code == 'u' && file) out += QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(*file)))
                                                 .toString(QUrl::FullyEncoded)
                                                 .toStdString();
    }
    return out;
}

}  // namespace

kw::Result<std::vector<std::vector<std::string>>> KWDesktopLaunchArguments(const KWDesktopApplication& application,
                                                                         const std::vector<std::string>& files) {
    auto split = KWSplitDesktopExec(application.exec);
    if (!split) return split.take_error();
    const std::vector<std::string>& arguments = *split;
    // Decides between one launch for all files and one launch per file; the codes count inside a
    // longer argument too.
    const bool perFile = std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument.find("%f") != std::string::npos || argument.find("%u") != std::string::npos;
    });
    // Builds one argument list. The pointer names the file for %f and %u, null when there is none,
    // while %F and %U take the whole list whatever it points to.
    const auto build = [&](const std::string* single) {
        std::vector<std::string> argv;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const std::string& argument = arguments[i];
            // These codes add a varying number of arguments, so they are handled here and only
            // when they stand alone. Element 0 is left out because it names the program.
            if (i > 0 && (argument == "%F" || argument == "%U")) {
                for (const std::string& file : files)
                    argv.push_back(argument == "%F" ? file
                                                    : QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(file)))
                                                          .toString(QUrl::FullyEncoded)
                                                          .toStdString());
                continue;
            }
            // A code alone that expands to nothing leaves no empty argument behind.
            const bool code = argument.size() == 2 && argument[0] == '%' && argument[1] != '%';
            std::string expanded = expand_single(argument, single);
            // With no files "%f" disappears, whereas an argument written as "" in the Exec line is
            // no code and stays.
            if (code && expanded.empty()) continue;
            argv.push_back(std::move(expanded));
        }
        return argv;
    };
    std::vector<std::vector<std::string>> launches;
    // With three files, "viewer %f" gives three launches and "viewer %F" gives one launch with
    // three arguments.
    if (perFile && files.size() > 1) {
        for (const std::string& file : files) launches.push_back(build(&file));
    } else {
        launches.push_back(build(files.empty() ? nullptr : &files.front()));
    }
    for (auto& argv : launches) {
        // A line made up of nothing but dropped codes ends up here.
        if (argv.empty()) return kw::Error{"The application has no command line."};
        // Every program is resolved before the lists are returned, so a missing one is reported
        // before anything starts.
        const std::string program = find_program(argv.front());
        if (program.empty()) return kw::Error{"The application " + application.name + " could not be found."};
        argv.front() = program;
    }
    return launches;
}

kw::Status KWLaunchDesktopApplication(const KWDesktopApplication& application, const std::vector<std::string>& files) {
    auto launches = KWDesktopLaunchArguments(application, files);
    if (!launches) return launches.take_error();
    for (const auto& argv : *launches) {
        QStringList arguments;
        // Starts at 1 because element 0 is passed separately as the program.
        for (std::size_t i = 1; i < argv.size(); ++i) arguments << QFile::decodeName(QByteArray::fromStdString(argv[i]));
        // QProcess execs the program itself: no shell sees the arguments.
        if (!QProcess::startDetached(QFile::decodeName(QByteArray::fromStdString(argv.front())), arguments))
            return kw::Error{"The application " + application.name + " could not be started."};
    }
    return {};
}
