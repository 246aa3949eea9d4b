#pragma once

// The fixture of the delivery tests that call the service themselves: the delivery
// environment with a photographer signed in, an account and a fake clock of their own.

#include "gallery/service/KWGalleryAccount.h"

#include "delivery_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace kw_test {

/// A test against the local gallery service in a folder of its own, signed in as one
/// photographer, with an account of its own and a clock whose waits pass at once.
class SignedInServiceTest : public testing::Test {
protected:
    explicit SignedInServiceTest(std::string user) : user_(std::move(user)) {}
    void SetUp() override {
        ASSERT_TRUE(env.service.running()) << "the local gallery service did not start";
        ASSERT_TRUE(env.signIn(user_));
    }

    TempFolder temp;
    DeliveryEnvironment env{temp.path()};
    KWGalleryAccount account;
    std::shared_ptr<FakeDeliveryClock> clock = std::make_shared<FakeDeliveryClock>();

private:
    std::string user_;
};

}  // namespace kw_test
