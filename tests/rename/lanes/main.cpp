#include "platform/kit/KWQtMainQueue.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    // Widgets are driven offscreen; a display is never needed.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    // The lanes come back to the main thread through the main queue, as in the application.
    KWInstalledMainQueue mainQueue;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
