#include "platform/kit/KWTrash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

std::optional<QString> KWMoveToTrash(const QString& path) {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty()) QDir().mkpath(data);
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) return QString("The file does not exist.");
    QFile file(path);
    if (!file.moveToTrash()) {
        const QString reason = file.errorString();
        return reason.isEmpty() ? QString("The file could not be moved to the Trash.") : reason;
    }
    // Qt reports a trash path it could not make absolute when the move went wrong.
    if (QFileInfo(file.fileName()).isRelative()) return QString("The file could not be moved to the Trash.");
    return std::nullopt;
}
