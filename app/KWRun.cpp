/*
 * Reads the command line of the process from /proc, splits it into arguments and starts either the
 * inspect output or the windowed application. The role is chosen once, in kw_run, from that list.
 */
#include "app/KWRun.h"

#include "app/KWApplication.h"
#include "app/KWInspect.h"

#include "platform/imaging/ImageSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The arguments as the operating system passed them to this process.
std::vector<std::string> process_arguments() {
    std::vector<std::string> arguments;
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    // An empty list makes kw_run start the windowed application.
    if (fd < 0) return arguments;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // A read interrupted by a signal is repeated; end of file or another error keeps the bytes
        // read so far.
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fd);
    std::size_t start = 0;
    while (start < bytes.size()) {
        // Arguments end in a NUL, so two in a row yield an empty argument and later indexes stay
        // right.
        const std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) {
            arguments.push_back(bytes.substr(start));
            break;
        }
        arguments.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

}  // namespace

extern "C" void kw_run(void) {
    const std::vector<std::string> arguments = process_arguments();
    if (arguments.size() >= 3 && arguments[1] == "--inspect") {
        kw::imaging::initializeImaging();
        KWInspect(std::vector<std::string>(arguments.begin() + 2, arguments.end()), stdout);
        return;
    }
    KWRunApplication(arguments);
}
