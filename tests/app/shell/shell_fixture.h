#pragma once

// A controller launched offscreen against in-memory settings, a test clock and a quit
// that only counts.

#include "app/KWController.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class ShellTest : public ::testing::Test {
protected:
    std::unique_ptr<KWController> make(std::vector<std::string> arguments = {"velmor-select"}) {
        KWController::Options options;
        options.defaults = defaults;
        options.arguments = std::move(arguments);
        options.clock = [this] { return clock; };
        options.quitApplication = [this] { ++quits; };
        return std::make_unique<KWController>(std::move(options));
    }

    /// A controller through both halves of launch, with the work they queued done.
    std::unique_ptr<KWController> launched(std::vector<std::string> arguments = {"velmor-select"}) {
        auto controller = make(std::move(arguments));
        controller->applicationWillFinishLaunching();
        controller->applicationDidFinishLaunching();
        drain();
        return controller;
    }

    /// Waits until everything posted to the main queue so far has run.
    static void drain() {
        bool done = false;
        kw::post_to_main([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }));
    }

    /// Marks the welcome sheet as done, so it stays out of the way.
    void welcomeDone() { defaults->setBool("welcomeCompleted", true); }

    std::shared_ptr<kw::MemoryDefaults> defaults = std::make_shared<kw::MemoryDefaults>();
    double clock = 1000;
    int quits = 0;
};
