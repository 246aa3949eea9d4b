/*
 * Plays out the single-instance handshake over real Unix sockets: a claim on a runtime folder
 * yields a role, the primary's server listens on the claimed socket path, and other launches send
 * it file paths or a URL. The server answers from this thread's event loop, so senders run on a
 * second thread or in a child process while qWaitFor pumps events. Signal spies on the server
 * record what arrived. Where a server is used, claim comes before listen, because the socket path
 * is taken from the claimed instance.
 */
#include "platform/kit/KWSingleInstance.h"

#include "tests/support/temp_folder.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

class KWSingleInstanceTest : public ::testing::Test {
protected:
    kw_test::TempFolder temp_;

    void SetUp() override {
        runtime = temp_.path();
    }

    // Sends on another thread while this one runs the event loop until it answers.
    bool forwardWhilePumping(const std::vector<std::string>& paths, int timeoutMs = 5000) {
        // Minus one means the client has not answered yet; forward's own result is stored as 0 or
        // 1, so a refusal also ends the wait.
        std::atomic<int> result{-1};
        std::thread client([&] {
            result = KWSingleInstance::forward(KWSingleInstance::socketPathIn(runtime), paths, timeoutMs) ? 1 : 0;
        });
        // The wait outlasts the client's own timeout by two seconds (7000 ms for the default
        // 5000), so forward can report its failure before the wait gives up.
        const bool finished = QTest::qWaitFor([&] { return result != -1; }, timeoutMs + 2000);
        // Joined even after a timed-out wait, since the thread works on this call's locals by
        // reference.
        client.join();
        return finished && result == 1;
    }

    std::string runtime;
};

}  // namespace

TEST_F(KWSingleInstanceTest, theFirstLaunchBecomesTheInstanceAndLaterOnesForwardTheirPaths) {
    auto primary = KWSingleInstance::claim(runtime, {});
    ASSERT_EQ(primary->role(), KWSingleInstance::Role::primary);
    KWInstanceServer server;
    ASSERT_TRUE(server.listen(primary->socketPath()));
    QSignalSpy received(&server, &KWInstanceServer::openRequested);

    EXPECT_TRUE(forwardWhilePumping({"/photos/a.jpg", "/photos/b c.nef"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }));
    // The space in the second name shows that each path arrives whole and in order.
    EXPECT_EQ(received.at(0).at(0).toStringList(), (QStringList{"/photos/a.jpg", "/photos/b c.nef"}));

    // A launch without files asks only to bring the window forward.
    EXPECT_TRUE(forwardWhilePumping({}));
    // The spy still holds the first request, so the second makes the count 2 and sits at index 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 2; }));
    EXPECT_TRUE(received.at(1).at(0).toStringList().isEmpty());
}

TEST_F(KWSingleInstanceTest, aLaterClaimForwardsRelativePathsMadeAbsolute) {
    auto primary = KWSingleInstance::claim(runtime, {});
    KWInstanceServer server;
    ASSERT_TRUE(server.listen(primary->socketPath()));
    QSignalSpy received(&server, &KWInstanceServer::openRequested);

    std::atomic<int> role{-1};
    // A claim that finds a running primary waits for its answer, and that answer needs this
    // thread's event loop; claiming here directly would block it.
    std::thread later([&] { role = int(KWSingleInstance::claim(runtime, {"x.jpg"})->role()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return role != -1; }, 10000));
    later.join();
    EXPECT_EQ(role, int(KWSingleInstance::Role::forwarded));
    // Checked without a further wait: the signal has to be out by the time the later claim has
    // returned.
    ASSERT_EQ(received.count(), 1);
    const QString path = received.at(0).at(0).toStringList().value(0);
    // Threads share the process's working directory, so the expected path can be computed here.
    EXPECT_EQ(path, QString::fromStdString(std::filesystem::current_path().string()) + "/x.jpg");
}

TEST_F(KWSingleInstanceTest, anInstanceThatEndedLeavesTheRoleToTheNextLaunch) {
    {
        auto ended = KWSingleInstance::claim(runtime, {});
        ASSERT_EQ(ended->role(), KWSingleInstance::Role::primary);
        KWInstanceServer server;
        // Leaving the block destroys the server first and the claim after it, and only then does
        // the next launch try for the role.
        ASSERT_TRUE(server.listen(ended->socketPath()));
    }
    // Its socket file may remain; the next launch takes the lock and replaces it.
    auto next = KWSingleInstance::claim(runtime, {});
    ASSERT_EQ(next->role(), KWSingleInstance::Role::primary);
    KWInstanceServer server;
    EXPECT_TRUE(server.listen(next->socketPath()));
    // A successful listen is not enough; the round trip shows that clients reach the new server at
    // the same path.
    EXPECT_TRUE(forwardWhilePumping({"/a.jpg"}));
}

TEST_F(KWSingleInstanceTest, runsAloneWithoutARuntimeFolder) {
    EXPECT_EQ(KWSingleInstance::claim("", {})->role(), KWSingleInstance::Role::standalone);
    EXPECT_EQ(KWSingleInstance::claim("relative/dir", {})->role(), KWSingleInstance::Role::standalone);
}

TEST_F(KWSingleInstanceTest, dropsARequestThatIsNotOurs) {
    auto primary = KWSingleInstance::claim(runtime, {});
    KWInstanceServer server;
    ASSERT_TRUE(server.listen(primary->socketPath()));
    QSignalSpy received(&server, &KWInstanceServer::openRequested);

    std::atomic<bool> answered{false};
    std::atomic<bool> finished{false};
    std::thread client([&] {
        // A plain socket is used so that the bytes go out without whatever forward would put
        // around them.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, primary->socketPath().c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const char request[] = "GET / HTTP/1.0\r\n\r\n";
            (void)::write(fd, request, sizeof request - 1);
            char answer[8];
            // Blocks until the server sends or closes. A close gives 0 and an error gives -1, so
            // only real bytes count as an answer.
            answered = ::read(fd, answer, sizeof answer) > 0;
        }
        ::close(fd);
        finished = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, 15000));
    client.join();
    EXPECT_FALSE(answered);
    EXPECT_EQ(received.count(), 0);
}

TEST_F(KWSingleInstanceTest, anotherUserCannotHandOverPaths) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    auto primary = KWSingleInstance::claim(runtime, {});
    KWInstanceServer server;
    ASSERT_TRUE(server.listen(primary->socketPath()));
    QSignalSpy received(&server, &KWInstanceServer::openRequested);
    // The runtime folder is private to its owner, as the session's is.
    ::chmod(runtime.c_str(), 0700);

    const std::string socketPath = primary->socketPath();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit alone, so it never returns into the test runner or runs the
    // parent's exit handlers.
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it. Exit
        // code 2 keeps a failed switch apart from 1 (taken) and 0 (refused).
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(KWSingleInstance::forward(socketPath, {"/etc/passwd"}, 2000) ? 1 : 0);
    }
    int status = -1;
    // WNOHANG polls between events; a blocking waitpid would stop the loop that serves the child's
    // request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's request was taken";
    EXPECT_EQ(received.count(), 0);
}

TEST_F(KWSingleInstanceTest, aHandedOverURLReachesTheInstanceAsItIsAndOpensNoFiles) {
    auto primary = KWSingleInstance::claim(runtime, {});
    ASSERT_EQ(primary->role(), KWSingleInstance::Role::primary);
    KWInstanceServer server;
    ASSERT_TRUE(server.listen(primary->socketPath()));
    QSignalSpy opened(&server, &KWInstanceServer::openRequested);
    QSignalSpy urls(&server, &KWInstanceServer::urlRequested);

    const std::string url = "lt.ludro.quillmar.auth://social/complete?state=abc";
    EXPECT_TRUE(forwardWhilePumping({url}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return urls.count() == 1; }));
    EXPECT_EQ(urls.at(0).at(0).toString().toStdString(), url);
    // Pumps events a little longer, so that an openRequested sent by mistake would still be
    // counted below.
    QTest::qWait(50);
    EXPECT_EQ(opened.count(), 0);
    // A relative name that only looks odd is still a file.
    EXPECT_TRUE(forwardWhilePumping({"/photos/a.jpg", "not a url:/x"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.count() == 1; }));
    // The odd entry shows up in neither signal: the list holds just the absolute path, and the URL
    // count stays at 1.
    EXPECT_EQ(opened.at(0).at(0).toStringList(), (QStringList{"/photos/a.jpg"}));
    EXPECT_EQ(urls.count(), 1);
}
