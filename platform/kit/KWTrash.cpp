#include "platform/kit/KWTrash.h"

#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kRefused[] = "Could not move this file to the Trash.";

QString decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

bool same_device(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::lstat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

}  // namespace

std::string KWMoveToTrash(const std::string& path, std::string& error) {
    error.clear();
    // The home trash is $XDG_DATA_HOME/Trash; a fresh account may not have the folder yet.
    const std::string data = kw::paths::data_home();
    const bool homeTrash = !data.empty() && QDir().mkpath(decoded(data + "/Trash/files")) &&
                           QDir().mkpath(decoded(data + "/Trash/info"));
    // A file on the home trash's volume has nowhere else to go; without that trash the
    // trash operation would put it into the working folder instead.
    if (!homeTrash && (data.empty() || same_device(path, data) || same_device(path, kw::paths::home()))) {
        error = kRefused;
        return {};
    }
    QFile file(decoded(path));
    if (!file.moveToTrash()) {
        error = file.errorString().toStdString();
        if (error.empty() || error == "Unknown error") error = kRefused;
        return {};
    }
    const std::string trashed = QFile::encodeName(file.fileName()).toStdString();
    if (trashed.empty() || trashed.front() != '/') {
        // A relative result is no trash: put the file back where it was.
        if (!trashed.empty()) {
            char* cwd = ::getcwd(nullptr, 0);
            const std::string stray = std::string(cwd != nullptr ? cwd : ".") + "/" + trashed;
            std::free(cwd);
            if (kw::files::rename_exclusive(stray, path).ok()) {
                const auto slash = trashed.rfind('/');
                const std::string name = slash == std::string::npos ? trashed : trashed.substr(slash + 1);
                const auto files = stray.rfind("/files/");
                if (files != std::string::npos) ::unlink((stray.substr(0, files) + "/info/" + name + ".trashinfo").c_str());
            }
        }
        error = kRefused;
        return {};
    }
    return trashed;
}

std::optional<QString> KWMoveToTrash(const QString& path) {
    const std::string native = QFile::encodeName(path).toStdString();
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) return QString("The file does not exist.");
    std::string error;
    if (KWMoveToTrash(native, error).empty()) return QString::fromStdString(error);
    return std::nullopt;
}
