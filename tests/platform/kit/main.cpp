// Widget tests run offscreen in a QApplication of their own, with the Qt main queue
// installed so that work posted to the main thread runs in its event loop.

#include "platform/kit/KWQtMainQueue.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    KWInstalledMainQueue mainQueue;
    return RUN_ALL_TESTS();
}
