// What the clipboard and drags carry, as the application reads them from other programs:
// our exact path list and "text/uri-list" on the clipboard, the batch queue's property list
// of paths and the sidebar's folder row in drags.
//
// Input (at most 256 KiB): one byte choosing the types, then up to three parts separated by
// NUL bytes: the path list (JSON), the URI list, the batch paths (a binary property list).
// Bit 0 of the first byte puts the folder row's text (the URI list part) under its own type.

#include "fuzz/fuzz_support.h"
#include "platform/kit/KWDragData.h"

#include <QByteArray>
#include <QMimeData>

#include <string>
#include <vector>

namespace {
constexpr std::size_t kMaxInput = 256u << 10;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxInput) return -1;
    std::vector<std::string_view> parts;
    fuzz::split(fuzz::text_of(data + 1, size - 1), '\0', [&](std::string_view part) {
        if (parts.size() < 3) parts.push_back(part);
    });
    parts.resize(3);
    const auto bytes = [](std::string_view part) { return QByteArray(part.data(), qsizetype(part.size())); };

    QMimeData mime;
    if (!parts[0].empty()) mime.setData(KWFilePathsMimeType, bytes(parts[0]));
    mime.setData("text/uri-list", bytes(parts[1]));
    if (!parts[2].empty()) mime.setData(KWBatchPathsMimeType, bytes(parts[2]));
    if (data[0] & 1) mime.setData(QString::fromLatin1(KWFolderPathMimeType), bytes(parts[1]));

    for (const std::string& path : KWPasteboardFilePaths(mime)) {
        fuzz::check(!path.empty(), "no empty path from the clipboard");
        fuzz::touch(path);
    }
    if (auto paths = KWDraggedBatchPaths(mime))
        for (const std::string& path : *paths) fuzz::touch(path);
    if (auto folder = KWDraggedFolderPath(mime)) {
        fuzz::check(!folder->empty(), "a dragged folder has a path");
        fuzz::touch(*folder);
    }
    return 0;
}
