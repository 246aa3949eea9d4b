// The wiring tests run offscreen in a QApplication of their own, with the Qt main queue
// installed and the marks store, the core's work root and the XDG folders in a temporary
// folder.

#include "gallery/prep/workers/KWGalleryWorkers.h"
#include "platform/kit/KWQtMainQueue.h"
#include "platform/kit/KWWebEngineGL.h"
#include "tests/support/temp_folder.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    // The gallery's preparation starts this binary as its preview worker, as the
    // application's entry does.
    if (argc == 2 && std::strcmp(argv[1], "--gallery-preview-worker-batch") == 0)
        return kw_gallery_preview_worker_batch();
    if (argc == 4 && std::strcmp(argv[1], "--gallery-preview-worker") == 0)
        return kw_gallery_preview_worker(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);

    const kw_test::TempFolder scratch;
    const std::string folder = scratch.path();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Before anything opens the process-wide marks store.
    ::setenv("QUILLMAR_LIGHTROOM_ROOT", (folder + "/lightroom").c_str(), 1);
    ::setenv("QUILLMAR_GALLERY_WORK_ROOT", (folder + "/work-root").c_str(), 1);
    ::setenv("KW_WIRING_SCRATCH", folder.c_str(), 1);
    // The folder cache's fallback databases and the settings stay out of the user's folders.
    ::setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);

    int result = 0;
    {
        // As the application does: the web engine's OpenGL context waits for its first page.
        KWDeferWebEngineGL();
        QApplication application(argc, argv);
        KWInstalledMainQueue mainQueue;
        result = RUN_ALL_TESTS();
    }
    return result;
}
