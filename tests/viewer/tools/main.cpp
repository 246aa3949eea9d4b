// The viewer tools' tests run offscreen with the Qt main queue, the core's work root and the
// XDG folders in a temporary folder of their own.

#include "platform/kit/KWQtMainQueue.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const kw_test::TempFolder scratch;
    const std::string folder = scratch.path();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Before anything opens the process-wide marks store or the links log.
    ::setenv("QUILLMAR_LIGHTROOM_ROOT", (folder + "/lightroom").c_str(), 1);
    ::setenv("QUILLMAR_GALLERY_WORK_ROOT", (folder + "/work-root").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    int result = 0;
    {
        QApplication app(argc, argv);
        KWInstalledMainQueue mainQueue;
        result = RUN_ALL_TESTS();
    }
    return result;
}
