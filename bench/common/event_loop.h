#pragma once

// Waiting for the product's own work in a Qt benchmark without spinning.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace bench {

/// Runs the event loop until `done` holds, sleeping in it between events: `done` is
/// checked every `check_ms` milliseconds, and the product's posted work wakes the loop as
/// it arrives. Gives up after ten minutes; answers whether `done` held.
inline bool wait_until(const std::function<bool()>& done, int check_ms = 10) {
    QEventLoop loop;
    QTimer check;
    QElapsedTimer timer;
    timer.start();
    bool met = done();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            met = true;
            loop.quit();
        } else if (timer.elapsed() > 600'000) {
            loop.quit();
        }
    });
    if (!met) {
        check.start(check_ms);
        loop.exec();
    }
    return met;
}

}  // namespace bench
