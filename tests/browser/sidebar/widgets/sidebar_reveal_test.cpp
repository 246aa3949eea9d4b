/*
 * Checks how KWRevealFolder shows a folder: by a D-Bus call to a file manager, or by opening the
 * folder's own URL when that call can't succeed. The first two tests run on a private bus and are
 * skipped without dbus-daemon; the third needs no bus at all. A fake file manager records the URLs
 * it is asked to show, and a catcher records the URLs opened directly, so the pair tells which
 * route was taken.
 */
#include "browser/sidebar/KWSidebarMenu.h"

#include "tests/browser/sidebar/sidebar_test_support.h"
#include "tests/support/file_manager_bus.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QTest>
#include <QUrl>

using namespace sidebar_test;

namespace {

using kw_test::FakeFileManager;
using kw_test::PrivateBus;
using kw_test::UrlCatcher;

TEST(RevealFolder, asksTheFileManagerOverDBusToShowTheFolder) {
    PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << "dbus-daemon is not installed";
    TempFolder folder;
    make_folder(folder / "Shoot 1");
    QDBusConnection service = bus.connect("kw-test-file-manager");
    ASSERT_TRUE(service.isConnected());
    FakeFileManager manager;
    // The object goes on the bus before the service name does, so a caller that sees the name also
    // finds the object behind it.
    ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    QDBusConnection client = bus.connect("kw-test-client");
    UrlCatcher catcher;

    KWRevealFolder(folder / "Shoot 1", client);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.shown.isEmpty(); }, 10000));
    // The file manager answers after it has shown the items; a ping sent now is answered
    // after that answer, so once it is back the reveal's own reply has been handled too and
    // the bus can go away without a call still in flight.
    QDBusPendingCallWatcher ping(client.asyncCall(QDBusMessage::createMethodCall(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.DBus.Peer", "Ping")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ping.isFinished(); }, 10000));
    // One more turn of the event loop, so that a second request or a stray direct opening would
    // show up in the checks below.
    QTest::qWait(50);
    ASSERT_EQ(manager.shown.size(), 1);
    EXPECT_EQ(manager.shown.front().toStdString(),
              QUrl::fromLocalFile(QString::fromStdString(folder / "Shoot 1")).toString(QUrl::FullyEncoded).toStdString());
    // The space in the folder's name has to travel percent-encoded: "Shoot 1" becomes "Shoot%201".
    EXPECT_NE(manager.shown.front().indexOf("Shoot%201"), -1);
    EXPECT_TRUE(catcher.opened.isEmpty());
}

// The bus works here but nobody owns the file manager's name. The failure comes back as a reply,
// so the test has to wait for the fallback.
TEST(RevealFolder, opensTheFolderItselfWhenNoFileManagerAnswers) {
    PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << "dbus-daemon is not installed";
    TempFolder folder;
    UrlCatcher catcher;
    KWRevealFolder(folder.path(), bus.connect("kw-test-lonely"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher.opened.isEmpty(); }, 10000));
    EXPECT_EQ(catcher.opened.front(), QUrl::fromLocalFile(QString::fromStdString(folder.path())));
}

TEST(RevealFolder, opensTheFolderItselfWithoutASessionBus) {
    TempFolder folder;
    UrlCatcher catcher;
    // Nothing creates a socket at this path in the new temporary folder, so the connection is sure
    // to fail.
    const QDBusConnection none = QDBusConnection::connectToBus("unix:path=" + QString::fromStdString(folder / "no-bus"),
                                                               "kw-test-no-bus");
    ASSERT_FALSE(none.isConnected());
    KWRevealFolder(folder.path(), none);
    // No wait here: without a connection the folder must be opened before KWRevealFolder returns.
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.front(), QUrl::fromLocalFile(QString::fromStdString(folder.path())));
    QDBusConnection::disconnectFromBus("kw-test-no-bus");
}

}  // namespace

