// Runs the web panel's tests on a real X display: the one given in DISPLAY when the caller
// asks for xcb, else a private Xvfb started here and stopped at the end. The web engine
// refuses its sandbox as root; that is the caller's environment (QTWEBENGINE_DISABLE_SANDBOX).

#include "platform/kit/KWQtMainQueue.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t startXvfb() {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        // The server goes with this process, however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const std::string fd = std::to_string(pipeFds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The server writes the number and its newline apart: read up to the newline, so that
    // the pipe stays open for the second write (a closed pipe ends the server).
    std::string number;
    char c = 0;
    while (pid > 0 && number.size() < 16 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipeFds[0]);
    if (pid < 0 || number.empty() || c != '\n') return -1;
    const std::string display = ":" + number;
    ::setenv("DISPLAY", display.c_str(), 1);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    pid_t xvfb = -1;
    if (platform == nullptr || std::strncmp(platform, "xcb", 3) != 0 || std::getenv("DISPLAY") == nullptr) {
        xvfb = startXvfb();
        if (xvfb < 0) {
            std::fputs("gallery web panel tests: Xvfb could not start\n", stderr);
            return 1;
        }
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    int result = 0;
    {
        QApplication application(argc, argv);
        KWInstalledMainQueue mainQueue;
        result = RUN_ALL_TESTS();
    }
    if (xvfb > 0) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    return result;
}
