// The imaging layer's Qt image readers take the first thread that uses Qt as its main
// thread; an application object made here first keeps them on this thread.

#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
