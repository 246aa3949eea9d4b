#pragma once

// Dragging original files out of the application, shared by the photo view and the
// thumbnail grid: the checked list of files, their URLs and the drag itself. Main thread
// only.

#include "platform/kit/KWDragData.h"

#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QUrl>

#include <string>
#include <vector>

class QWidget;

// KWBatchPathsMimeType, the type of the path list a drag carries beside the file URLs, is
// the kit's (platform/kit/KWDragData.h).

/// The files of `paths` that may be dragged: absolute paths of readable regular files,
/// each once, in order; empty as soon as any path fails.
std::vector<std::string> KWOriginalFilePaths(const std::vector<std::string>& paths);

/// The file URLs of `files`, in order.
QList<QUrl> KWFileURLs(const std::vector<std::string>& files);

/// What a drag of originals carries: `urls` as file URLs ("text/uri-list") and `paths` as a
/// property list under KWBatchPathsMimeType. The caller owns it.
class QMimeData* KWOriginalFilesMimeData(const QList<QUrl>& urls, const std::vector<std::string>& paths);
/// Drags `urls` out of `source` as files, with `paths` under KWBatchPathsMimeType,
/// offering copy only, whatever modifiers are held; `image` (none when null) is shown
/// with its `hotSpot` on the pointer. Blocks until the drag ends.
void KWDragOriginalFiles(QWidget* source, const QList<QUrl>& urls, const std::vector<std::string>& paths,
                         const QPixmap& image, QPoint hotSpot);
