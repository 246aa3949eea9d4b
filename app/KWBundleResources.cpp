/*
 * Turns a resource name into a path inside the program, or into a real file in the cache folder
 * for other applications to open. The second lookup builds on the first, and reuses a copy whose
 * bytes already match.
 */
#include "app/KWBundleResources.h"

#include "platform/foundation/durable_file.h"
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
    // An existing folder counts as success. mkdir creates one level only, so the cache home is
    // made first; if that failed, this call fails too.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    const std::string target =
        folder + "/" + QFile::encodeName(name + (type.isEmpty() ? QString() : "." + type)).toStdString();

    QFile existing(QFile::decodeName(QByteArray::fromStdString(target)));
    // Contents are compared rather than dates, so a resource changed by an update replaces the old
    // copy.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes) {
        return existing.fileName();
    }
    existing.close();

    // Our own outdated copy in our own cache folder is replaced as a whole.
    kw::files::DurableWrite how;
    // The owner may write the copy and others may only read it.
    how.mode = 0644;
    if (!kw::files::write_durably(target, std::string_view(bytes.constData(), std::size_t(bytes.size())), how))
        return std::nullopt;
    return QFile::decodeName(QByteArray::fromStdString(target));
}
