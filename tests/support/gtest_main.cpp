// The main of every test binary that has none of its own.

#include <QThread>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Qt takes the first thread that touches it for its main thread. In the application that
    // is the main thread; here it could be a worker reading a GIF, and the image plugins it
    // loaded would then be torn down at exit against that thread's freed data.
    QThread::currentThread();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
