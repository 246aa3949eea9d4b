/*
 * Shows a file selected in the file manager through an asynchronous D-Bus call, with opening its
 * folder as the fallback, and opens URLs with the desktop's default handler.
 */
#include "platform/kit/KWWorkspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace {

void open_folder_of(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace

void KWRevealFile(const QString& path) { KWRevealFile(path, QDBusConnection::sessionBus()); }

void KWRevealFile(const QString& path, const QDBusConnection& bus) {
    if (path.isEmpty()) return;
    if (!bus.isConnected()) {
        open_folder_of(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // The file itself is named, so the file manager opens its folder with the photo selected.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
    // The watcher has no parent and outlives this function, so it must free itself once the answer
    // or error arrives. The path is captured by copy because the caller's string may be gone by
    // then.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [path](QDBusPendingCallWatcher* finished) {
                         if (finished->isError()) open_folder_of(path);
                         finished->deleteLater();
                     });
}

bool KWOpenURL(const QUrl& url) {
    if (!url.isValid() || url.isEmpty()) return false;
    return QDesktopServices::openUrl(url);
}
