// The overlay and sheet tests need a QApplication (offscreen) and the Qt main queue.

#include "platform/kit/KWQtMainQueue.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    KWInstalledMainQueue mainQueue;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
