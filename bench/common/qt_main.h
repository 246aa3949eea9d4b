#pragma once

// The entry of the benchmarks that drive the product's widgets: offscreen unless told
// otherwise, the imaging layer initialised, a QApplication and the product's main queue on
// it, then Google Benchmark.

#include "platform/imaging/ImageSource.h"
#include "platform/kit/KWQtMainQueue.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>

namespace bench {

/// Runs the registered benchmarks; the process's exit status.
inline int run_qt_benchmarks(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kw::imaging::initializeImaging();
    QApplication app(argc, argv);
    KWInstalledMainQueue mainQueue;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
