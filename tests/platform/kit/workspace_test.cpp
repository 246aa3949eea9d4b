// "Show in File Manager" for one photo: the file manager is asked over D-Bus to show that
// file (its folder opens with the photo selected); without an answer the folder opens.

#include "platform/kit/KWWorkspace.h"

#include "tests/support/file_manager_bus.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QTest>
#include <QUrl>

#include <fstream>

namespace {

using kw_test::FakeFileManager;
using kw_test::PrivateBus;
using kw_test::UrlCatcher;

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

