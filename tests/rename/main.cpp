// Capture reading goes through the imaging layer, whose Qt image readers may first run on a
// sort's helper threads. Qt takes the first thread that uses it as its main thread, and
// objects it makes then (the readers' plugins) outlive that thread; an application object
// made here first, as the application itself does, keeps them on this thread.

#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
