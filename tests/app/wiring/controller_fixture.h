#pragma once

// The controller on its own (no browser connected), launched on scratch settings, with a
// temporary folder for the test's files.

#include "app/KWController.h"
#include "platform/foundation/defaults.h"
#include "tests/support/temp_folder.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace wiring {

class ControllerWiringTest : public ::testing::Test {
protected:
    /// What the test connects before the launch.
    virtual void connect(KWController& controller) { (void)controller; }

    void SetUp() override {
        root_ = temp_.path();
        defaults_->setBool("welcomeCompleted", true);
        KWController::Options options;
        options.defaults = defaults_;
        options.arguments = {"velmor-select"};
        options.quitApplication = [] {};
        controller_ = std::make_unique<KWController>(std::move(options));
        connect(*controller_);
        controller_->applicationWillFinishLaunching();
        controller_->applicationDidFinishLaunching();
    }

    void TearDown() override {
        controller_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    kw_test::TempFolder temp_;
    std::string root_;
    std::shared_ptr<kw::MemoryDefaults> defaults_ = std::make_shared<kw::MemoryDefaults>();
    std::unique_ptr<KWController> controller_;
};

}  // namespace wiring
