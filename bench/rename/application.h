#pragma once

// The one QApplication of the rename benchmarks, with the product's main queue on it: the
// lanes' renditions are made on workers and handed back through the main queue, as in the
// application, and a hand-off without a queue ends the process.

#include "platform/kit/KWQtMainQueue.h"

#include <QApplication>

#include <cstdlib>

namespace bench {

inline QApplication& rename_application() {
    static int argc = 1;
    static char name[] = "bench_rename";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: the benchmarks' statics outlive it otherwise.
    static QApplication* app = new QApplication(argc, argv);
    static KWInstalledMainQueue* mainQueue = new KWInstalledMainQueue;
    (void)mainQueue;
    return *app;
}

}  // namespace bench
