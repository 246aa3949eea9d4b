/*
 * Turns the MIME data of a clipboard or drag into path strings. The clipboard and folder readers
 * try the application's private format first and fall back to local file URLs, while the batch
 * reader accepts its private format alone. The two optional-returning readers separate "nothing
 * usable here" from a result.
 */
#include "platform/kit/KWDragData.h"

#include "platform/foundation/json_file.h"
#include "platform/foundation/plist_json.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <cstdint>
#include <span>

std::vector<std::string> KWPasteboardFilePaths(const QMimeData& data) {
    std::vector<std::string> paths;
    if (data.hasFormat(KWFilePathsMimeType)) {
        // The bounds of our own files keep a list nested thousands deep from overflowing the
        // stack.
        std::string problem;
        const nlohmann::json list = kw::json_file::parse(data.data(KWFilePathsMimeType).toStdString(),
                                                         {kw::json_file::kMaxPathListBytes}, problem);
        // Any array settles the answer, even one without usable strings: ["/a", 3, ""] yields just
        // "/a", and [] yields no paths without a look at the URLs. A failed parse or another JSON
        // type falls through to them.
        if (list.is_array()) {
            for (const auto& item : list)
                if (item.is_string() && !item.get<std::string>().empty()) paths.push_back(item.get<std::string>());
            return paths;
        }
    }
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;
        const std::string path = QFile::encodeName(url.toLocalFile()).toStdString();
        if (!path.empty()) paths.push_back(path);
    }
    return paths;
}

std::optional<std::vector<std::string>> KWDraggedBatchPaths(const QMimeData& data) {
    if (!data.hasFormat(KWBatchPathsMimeType)) return std::nullopt;
    const QByteArray bytes = data.data(KWBatchPathsMimeType);
    // The structure is checked before the parser sees it, with the bounds of a list of some
    // thousand paths.
    constexpr kw::plist::BinaryBounds bounds{.max_depth = 4, .max_nodes = 1u << 20, .max_bytes = 64u << 20};
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    kw::plist::Node root = kw::plist::parse_binary(std::span<const std::uint8_t>(begin, std::size_t(bytes.size())), bounds);
    if (!root) return std::nullopt;
    bool ok = true;
    const nlohmann::json value = kw::plist::from_node(root.get(), {}, ok);
    if (!ok || !value.is_array()) return std::nullopt;
    std::vector<std::string> paths;
    // Non-string elements are dropped but empty strings are kept, unlike in the clipboard reader.
    // An array without strings gives an empty list, not nullopt.
    for (const auto& element : value)
        if (element.is_string()) paths.push_back(element.get<std::string>());
    return paths;
}

std::optional<std::string> KWDraggedFolderPath(const QMimeData& data) {
    const QByteArray own = data.data(QString::fromLatin1(KWFolderPathMimeType));
    if (!own.isEmpty()) return own.toStdString();
    const QList<QUrl> urls = data.urls();
    // Remote URLs count too, so one local and one remote URL are refused. Whether the path is a
    // directory is not checked here.
    if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
    const QByteArray path = QFile::encodeName(urls.front().toLocalFile());
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}
