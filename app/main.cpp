// The process entry of velmor-select: one executable that is the windowed application,
// the inspect diagnostic and the two gallery preview workers.

#include "app/KWProcessRole.h"
#include "app/KWRun.h"
#include "gallery/prep/workers/KWGalleryWorkers.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs before any other initialiser of the executable, so that no library opens a file
// that lands on a closed standard descriptor and later receives our output.
__attribute__((constructor(101))) void prepare_process() {
    int dev_null = -1;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (dev_null >= 0) {
            if (::dup2(dev_null, fd) != fd) std::abort();
            continue;
        }
        // The lower descriptors are open by now, so the lowest free number is `fd`.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened < 0) std::abort();
        if (opened != fd) {
            if (::dup2(opened, fd) != fd) std::abort();
            ::close(opened);
        }
        dev_null = fd;
    }
    // A closed pipe must fail the write with EPIPE in every role; the batch worker notices
    // a vanished parent that way.
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        std::fputs("velmor-select: cannot ignore SIGPIPE\n", stderr);
        std::abort();
    }
    ::pthread_setname_np(::pthread_self(), "main");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) arguments.emplace_back(argv[i]);

    if (const long bad = KWFirstInvalidArgument(arguments); bad >= 0) {
        std::fprintf(stderr, "velmor-select: argument %ld is not valid UTF-8\n", bad);
        return 101;
    }

    switch (KWChooseProcessRole(arguments)) {
    case KWProcessRole::PreviewWorker:
        std::exit(kw_gallery_preview_worker(arguments[2].c_str(), arguments[3].c_str()));
    case KWProcessRole::BatchPreviewWorker:
        std::exit(kw_gallery_preview_worker_batch());
    case KWProcessRole::Application:
        break;
    }
    kw_run();
    return 0;
}
