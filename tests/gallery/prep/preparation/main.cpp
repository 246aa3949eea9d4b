// The test binary is also the worker executable: the preparation's slots start
// "/proc/self/exe", so the worker command lines are answered here before GoogleTest starts,
// exactly as the application's entry does.

#include "gallery/prep/workers/KWGalleryWorkers.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (argc == 2 && std::strcmp(argv[1], "--gallery-preview-worker-batch") == 0)
        return kw_gallery_preview_worker_batch();
    if (argc == 4 && std::strcmp(argv[1], "--gallery-preview-worker") == 0)
        return kw_gallery_preview_worker(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
