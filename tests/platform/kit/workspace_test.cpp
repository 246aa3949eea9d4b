// "Show in File Manager" for one photo: the file manager is asked over D-Bus to show that
// file (its folder opens with the photo selected); without an answer the folder opens.

#include "platform/kit/KWWorkspace.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <fstream>

namespace {

/// A stand-in file manager on a private bus: records the items it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shown;

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        shown << uris;
    }
};

/// Receives the URLs handed to the default application.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    UrlCatcher() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler("file"); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

/// A session bus of our own, so that the test neither needs nor disturbs the desktop's.
class PrivateBus {
public:
    PrivateBus() {
        const QString program = QStandardPaths::findExecutable("dbus-daemon");
        if (program.isEmpty()) return;
        daemon_.start(program, {"--session", "--nofork", "--print-address=1"});
        if (!daemon_.waitForStarted(10000) || !daemon_.waitForReadyRead(10000)) return;
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        for (const auto& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished(10000);
    }
    bool available() const { return !address_.isEmpty(); }
    QDBusConnection connect(const QString& name) {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

TEST(RevealFile, asksTheFileManagerToShowThePhotoItself) {
    PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << "dbus-daemon is not installed";
    kw_test::TempFolder folder;
    const std::string photo = folder.path() + "/IMG 0001.CR3";
    std::ofstream(photo) << "raw";
    QDBusConnection service = bus.connect("kw-kit-file-manager");
    FakeFileManager manager;
    ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    QDBusConnection client = bus.connect("kw-kit-client");
    UrlCatcher catcher;

    KWRevealFile(QString::fromStdString(photo), client);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.shown.isEmpty(); }, 10000));
    // A ping answered after the reveal's own reply: the reveal is over once it is back.
    QDBusPendingCallWatcher ping(client.asyncCall(QDBusMessage::createMethodCall(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.DBus.Peer", "Ping")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ping.isFinished(); }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(QString::fromStdString(photo)).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(catcher.opened.isEmpty()) << "the folder is not opened besides";
}

TEST(RevealFile, opensThePhotosFolderWhenNoFileManagerAnswers) {
    PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << "dbus-daemon is not installed";
    kw_test::TempFolder folder;
    const std::string photo = folder.path() + "/IMG_0002.JPG";
    std::ofstream(photo) << "jpeg";
    UrlCatcher catcher;
    KWRevealFile(QString::fromStdString(photo), bus.connect("kw-kit-lonely"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher.opened.isEmpty(); }, 10000));
    EXPECT_EQ(catcher.opened.front(), QUrl::fromLocalFile(QString::fromStdString(folder.path())));
}

}  // namespace

#include "workspace_test.moc"
