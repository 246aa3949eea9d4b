/*
 * Checks local paths, turns them into file URLs and offers them to other programs as a copy-only
 * drag. The checked paths feed both the URL list and a property list of the same paths, and one
 * mime object carries the two together. Nothing is kept between calls, so every drag builds its
 * data anew.
 */
#include "viewer/widgets/KWOriginalDrag.h"

#include "cache/KWCachePlist.h"

#include <QByteArray>
#include <QDrag>
#include <QFile>
#include <QMimeData>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <set>
#include <sys/stat.h>
#include <unistd.h>

std::vector<std::string> KWOriginalFilePaths(const std::vector<std::string>& paths) {
    std::vector<std::string> files;
    std::set<std::string> seen;
    for (const std::string& path : paths) {
        struct stat info {};
        // stat follows symbolic links, so a link to a readable regular file passes. For "/a.jpg"
        // and "b.jpg" the result is empty, because the second path is not absolute.
        if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            ::access(path.c_str(), R_OK) != 0)
            return {};
        if (seen.insert(path).second) files.push_back(path);
    }
    return files;
}

QList<QUrl> KWFileURLs(const std::vector<std::string>& files) {
    QList<QUrl> urls;
    for (const std::string& path : files)
        urls.push_back(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))));
    return urls;
}

QMimeData* KWOriginalFilesMimeData(const QList<QUrl>& urls, const std::vector<std::string>& paths) {
    auto* data = new QMimeData;
    data->setUrls(urls);
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& path : paths) list.push_back(path);
    // If no property list can be made, the object still carries the URLs.
    if (auto bytes = KWCachePlist(list))
        data->setData(KWBatchPathsMimeType, QByteArray(reinterpret_cast<const char*>(bytes->data()),
                                                        static_cast<qsizetype>(bytes->size())));
    return data;
}

void KWDragOriginalFiles(QWidget* source, const QList<QUrl>& urls, const std::vector<std::string>& paths,
                         const QPixmap& image, QPoint hotSpot) {
    if (!source || urls.isEmpty()) return;
    QMimeData* data = KWOriginalFilesMimeData(urls, paths);
    auto* drag = new QDrag(source);
    // The drag object takes ownership of the mime data here.
    drag->setMimeData(data);
    if (!image.isNull()) {
        drag->setPixmap(image);
        drag->setHotSpot(hotSpot);
    }
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}
