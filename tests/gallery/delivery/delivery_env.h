#pragma once

// What every delivery test stands on: the local gallery service in a folder of the test's
// own, the environment of local test mode pointing at it, a photographer session in the
// connection folder, a pumpable main queue, and a clock whose waits pass at once.

#include "gallery/delivery/KWGalleryDelivery.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"

#include "tests/gallery/service/gallery_env.h"
#include "tests/gallery/service/local_gallery_service.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

namespace kw_test {

/// Sleeps pass at once and are written down; `onSleep` runs after each one.
class FakeDeliveryClock final : public KWGalleryDeliveryClock {
public:
    double uptime() override { return time_.load(); }
    /// The real time moved on by what was slept, so that the service's signatures and dates
    /// still mean what they say.
    std::chrono::system_clock::time_point now() override {
        return std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                      std::chrono::duration<double>(time_.load() - 1000.0));
    }
    void sleep(double seconds) override {
        double current = time_.load();
        while (!time_.compare_exchange_weak(current, current + seconds)) {
        }
        std::function<void(double)> hook;
        {
            std::lock_guard guard(mutex_);
            sleeps_.push_back(seconds);
            slept_ += seconds;
            hook = onSleep;
        }
        if (hook) hook(seconds);
    }
    double slept() {
        std::lock_guard guard(mutex_);
        return slept_;
    }
    std::vector<double> sleeps() {
        std::lock_guard guard(mutex_);
        return sleeps_;
    }
    std::function<void(double)> onSleep;

private:
    std::atomic<double> time_{1000.0};
    std::mutex mutex_;
    std::vector<double> sleeps_;
    double slept_ = 0;
};

template <typename F>
auto inBackground(F work) {
    return std::async(std::launch::async, std::move(work)).get();
}

inline double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class DeliveryEnvironment {
public:
    explicit DeliveryEnvironment(const std::string& base)
        : service(base + "/service"),
          local(KWGalleryLocalURLVariable, service.origin()),
          storage(KWGalleryStorageVariable, std::string("local")),
          root(KWGalleryWorkRootVariable, base + "/galleries"),
          scopedMain(mainQueue),
          previousDefaults(kw::Defaults::setStandard(std::make_shared<kw::MemoryDefaults>())) {}
    ~DeliveryEnvironment() { kw::Defaults::setStandard(previousDefaults); }

    /// Saves a photographer session of `user` as a finished sign-in leaves it.
    bool signIn(const std::string& user) {
        nlohmann::json answer = service.grant({{"user_id", user}});
        if (!answer.is_object() || !answer.contains("access_token")) return false;
        nlohmann::json session = {{"access_token", answer["access_token"]},
                                  {"refresh_token", answer["refresh_token"]},
                                  {"expires_at", wallSeconds() + 3600}};
        return KWGallerySecretSave("oauth", session.dump()).ok();
    }

    LocalGalleryService service;
    ScopedEnvironment local;
    ScopedEnvironment storage;
    ScopedEnvironment root;
    kw::PumpableExecutor mainQueue;
    kw::ScopedMainQueue scopedMain;
    std::shared_ptr<kw::Defaults> previousDefaults;
};

}  // namespace kw_test
