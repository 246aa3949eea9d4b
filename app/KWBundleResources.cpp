#include "app/KWBundleResources.h"

#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

std::optional<QString> KWBundleResource(const QString& name, const QString& type,
                                        const QString& folder) {
    const QString path = ":/" + (folder.isEmpty() ? QString() : folder + "/") + name +
                         (type.isEmpty() ? QString() : "." + type);
    if (!QFile::exists(path)) return std::nullopt;
    return path;
}

std::optional<QString> KWBundleResourceFile(const QString& name, const QString& type) {
    const std::optional<QString> resource = KWBundleResource(name, type);
    if (!resource) return std::nullopt;
    QFile source(*resource);
    if (!source.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = source.readAll();

    const std::string folder = kw::paths::caches("velmor-select");
    ::mkdir(kw::paths::cache_home().c_str(), 0700);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    const std::string target =
        folder + "/" + QFile::encodeName(name + (type.isEmpty() ? QString() : "." + type)).toStdString();

    QFile existing(QFile::decodeName(QByteArray::fromStdString(target)));
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes) {
        return existing.fileName();
    }
    existing.close();

    std::string temporary = target + ".XXXXXX";
    kw::files::Fd fd(::mkstemp(temporary.data()));
    if (!fd.valid()) return std::nullopt;
    ::fchmod(fd.get(), 0644);
    if (!kw::files::write_all(fd.get(), bytes.constData(), std::size_t(bytes.size())) ||
        !kw::files::sync_descriptor(fd.get())) {
        ::unlink(temporary.c_str());
        return std::nullopt;
    }
    fd.reset();
    // Our own outdated copy makes way; the new one is published without replacing anything.
    ::unlink(target.c_str());
    if (!kw::files::rename_exclusive(temporary, target)) {
        ::unlink(temporary.c_str());
        return std::nullopt;
    }
    return QFile::decodeName(QByteArray::fromStdString(target));
}
