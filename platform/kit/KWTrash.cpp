#include "platform/kit/KWTrash.h"

#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/result.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kw::files::Fd;

constexpr char kRefused[] = "Could not move this file to the Trash.";
constexpr int kNameLimit = 10000;

// A folder of the trash made when missing, and never one reached through a link.
bool own_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// $XDG_DATA_HOME made first: a fresh account may not have it yet.
bool make_folders(const std::string& path) {
    std::string partial;
    std::size_t from = 1;
    while (from <= path.size()) {
        const std::size_t slash = path.find('/', from);
        partial = path.substr(0, slash);
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool usable_trash(const std::string& trash) {
    return own_folder(trash) && own_folder(trash + "/files") && own_folder(trash + "/info");
}

// The top folder of the volume holding `folder` (a real path): the last ancestor on the
// same device.
std::string volume_top(const std::string& folder, dev_t device) {
    std::string top = folder;
    while (top != "/") {
        const std::string parent = kw::files::parent_of(top);
        struct stat st {};
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
        top = parent;
    }
    return top;
}

// The trash of another volume: $topdir/.Trash/$uid where the administrator made a shared
// sticky .Trash, else $topdir/.Trash-$uid.
std::string volume_trash(const std::string& top) {
    const std::string uid = std::to_string(::geteuid());
    const std::string base = top == "/" ? std::string() : top;
    struct stat shared {};
    if (::lstat((base + "/.Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) &&
        usable_trash(base + "/.Trash/" + uid))
        return base + "/.Trash/" + uid;
    if (usable_trash(base + "/.Trash-" + uid)) return base + "/.Trash-" + uid;
    return {};
}

// The Path key's value: every byte but the unreserved ones and "/" percent-escaped.
std::string escaped_path(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string deletion_date() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The name of the n-th try in the trash: the file's own name, then stem.n.extension.
std::string trash_name(const std::string& name, int n) {
    if (n <= 1) return name;
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return name + "." + std::to_string(n);
    return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

// Writes the whole restore record into a new file and flushes it; false with errno.
bool write_info(int fd, const std::string& text) {
    auto written = kw::files::write_all(fd, text.data(), text.size());
    if (!written) {
        errno = written.error().os_code;
        return false;
    }
    auto synced = kw::files::sync_descriptor(fd);
    if (!synced) {
        errno = synced.error().os_code;
        return false;
    }
    return true;
}

}  // namespace

std::string KWMoveToTrash(const std::string& path, std::string& error) {
    error.clear();
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || trimmed.find('\0') != std::string::npos) {
        error = kRefused;
        return {};
    }
    // The original place as a real path, so that the record leads back to it.
    const std::string given = slash == std::string::npos ? "." : (slash == 0 ? "/" : trimmed.substr(0, slash));
    char* real = ::realpath(given.c_str(), nullptr);
    if (real == nullptr) {
        error = kw::system_error_text(errno);
        return {};
    }
    const std::string folder = real;
    std::free(real);
    const std::string original = (folder == "/" ? "" : folder) + "/" + name;
    struct stat file {};
    if (::lstat(original.c_str(), &file) != 0) {
        error = kw::system_error_text(errno);
        return {};
    }

    // The home trash takes files of its own volume; a file elsewhere goes to the trash of
    // its volume, never across volumes (that would be a copy) and never removed for good.
    std::string trash;
    const std::string data = kw::paths::data_home();
    const auto on_device = [&file](const std::string& place) {
        struct stat st {};
        return !place.empty() && ::stat(place.c_str(), &st) == 0 && st.st_dev == file.st_dev;
    };
    const bool dataMade = !data.empty() && make_folders(data);
    const bool home = on_device(dataMade ? data : kw::paths::home()) || (data.empty() && on_device("/"));
    if (home && dataMade && usable_trash(data + "/Trash")) trash = data + "/Trash";
    std::string recorded = original;
    struct stat folderState {};
    if (!home && ::stat(folder.c_str(), &folderState) == 0 && folderState.st_dev == file.st_dev) {
        const std::string top = volume_top(folder, file.st_dev);
        trash = volume_trash(top);
        // Records in a volume's trash are relative to its top, so that they still lead
        // home when the volume is mounted elsewhere.
        if (top != "/" && original.compare(0, top.size() + 1, top + "/") == 0) recorded = original.substr(top.size() + 1);
    }
    if (trash.empty()) {
        error = kRefused;
        return {};
    }
    const std::string info = "[Trash Info]\nPath=" + escaped_path(recorded) + "\nDeletionDate=" + deletion_date() + "\n";

    Fd infoDir(::open((trash + "/info").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd filesDir(::open((trash + "/files").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd sourceDir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!infoDir.valid() || !filesDir.valid() || !sourceDir.valid()) {
        error = kw::system_error_text(errno);
        return {};
    }
    // The restore record first, whole and on disk, then the file: a crash between them
    // leaves the photo in place, and never a trashed photo without its way back.
    for (int n = 1; n <= kNameLimit; ++n) {
        const std::string entry = trash_name(name, n);
        const std::string record = entry + ".trashinfo";
        Fd out(::openat(infoDir.get(), record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out.valid()) {
            if (errno == EEXIST) continue;
            error = kw::system_error_text(errno);
            return {};
        }
        if (!write_info(out.get(), info) || ::close(out.release()) != 0) {
            const int err = errno;
            ::unlinkat(infoDir.get(), record.c_str(), 0);
            error = kw::system_error_text(err);
            return {};
        }
        (void)kw::files::sync_descriptor(infoDir.get());
        auto moved = kw::files::rename_exclusive_at(sourceDir.get(), name, filesDir.get(), entry);
        if (!moved) {
            ::unlinkat(infoDir.get(), record.c_str(), 0);
            (void)kw::files::sync_descriptor(infoDir.get());
            if (moved.error().os_code == EEXIST) continue;
            error = moved.error().os_code == EXDEV ? std::string(kRefused) : kw::system_error_text(moved.error().os_code);
            return {};
        }
        (void)kw::files::sync_descriptor(filesDir.get());
        (void)kw::files::sync_descriptor(sourceDir.get());
        return trash + "/files/" + entry;
    }
    error = kRefused;
    return {};
}

std::optional<QString> KWMoveToTrash(const QString& path) {
    const std::string native = QFile::encodeName(path).toStdString();
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) return QString("The file does not exist.");
    std::string error;
    if (KWMoveToTrash(native, error).empty()) return QString::fromStdString(error);
    return std::nullopt;
}
