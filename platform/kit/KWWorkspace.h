#pragma once

#include <QString>
#include <QUrl>

class QDBusConnection;

/// Shows one file selected in a file-manager window: the desktop's file manager through
/// D-Bus (org.freedesktop.FileManager1.ShowItems), or, when none answers, its folder
/// opened with the default application. Returns at once; the answer arrives later. Main
/// thread only.
void KWRevealFile(const QString& path);
/// The same over `bus` (the session bus above; tests hand in a private one).
void KWRevealFile(const QString& path, const QDBusConnection& bus);

/// Opens `url` with the user's default handler (browser, mail application, viewer).
/// Answers false when there is no URL or nothing could be started.
bool KWOpenURL(const QUrl& url);
