// The test binary is also the worker executable: the slots start "/proc/self/exe", so the
// worker command lines are answered here before GoogleTest starts, exactly as the
// application's entry does. KW_TEST_WORKER_FAULT makes the started worker misbehave on its
// first request; it exists only in this binary.

#include "gallery/prep/workers/KWGalleryWorkers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

bool readPath(std::string& path) {
    path.clear();
    for (;;) {
        const int c = std::getc(stdin);
        if (c == EOF) return false;
        if (c == 0) return true;
        path.push_back(static_cast<char>(c));
    }
}

[[noreturn]] void holdForever() {
    for (;;) ::pause();
}

[[noreturn]] void allocateAndHold() {
    const std::size_t size = 640u << 20;
    auto* block = static_cast<char*>(std::malloc(size));
    if (block)
        for (std::size_t i = 0; i < size; i += 4096) block[i] = 1;
    holdForever();
}

int faultyBatch(const std::string& fault) {
    if (!KWGalleryWatchParentExit()) return 3;
    std::string source, destination;
    if (!readPath(source) || !readPath(destination)) return 0;
    if (fault == "hang") holdForever();
    if (fault == "die") ::_exit(1);
    if (fault == "allocate") allocateAndHold();
    if (fault == "pause") {
        ::usleep(400'000);
        KWGalleryRenderOutputs outputs;
        const bool ok = KWGalleryRenderPreviewFile(source.c_str(), destination.c_str(), &outputs);
        std::printf(ok ? "OK\t%llu\t%llu\t%llu\t%llu\t%s\t%08x\n" : "ERR\n",
                    static_cast<unsigned long long>(outputs.sourceWidth),
                    static_cast<unsigned long long>(outputs.sourceHeight),
                    static_cast<unsigned long long>(outputs.previewWidth),
                    static_cast<unsigned long long>(outputs.previewHeight), outputs.hash.c_str(), outputs.crc);
        std::fflush(stdout);
        return kw_gallery_preview_worker_batch();
    }
    return 2;
}

// Starts a batch worker whose standard input is descriptor `input`, prints its process id
// and exits shortly after, leaving the worker without its parent.
int intermediate(int input) {
    char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>("--gallery-preview-worker-batch"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t worker = -1;
    if (posix_spawn(&worker, "/proc/self/exe", &actions, nullptr, argv, environ) != 0) return 1;
    std::printf("%d\n", static_cast<int>(worker));
    std::fflush(stdout);
    ::usleep(300'000);
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const char* fault = std::getenv("KW_TEST_WORKER_FAULT");
    if (argc == 2 && std::strcmp(argv[1], "--gallery-preview-worker-batch") == 0) {
        if (fault && *fault) return faultyBatch(fault);
        return kw_gallery_preview_worker_batch();
    }
    if (argc == 4 && std::strcmp(argv[1], "--gallery-preview-worker") == 0) {
        if (fault && std::strcmp(fault, "allocate") == 0) {
            if (!KWGalleryWatchParentExit()) return 3;
            allocateAndHold();
        }
        return kw_gallery_preview_worker(argv[2], argv[3]);
    }
    if (argc == 3 && std::strcmp(argv[1], "--test-intermediate") == 0) return intermediate(std::atoi(argv[2]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
