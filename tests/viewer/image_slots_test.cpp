/*
 * Checks the limits on image work: how many decodes run at once, how many physical cores are
 * counted and how much the photo cache keeps. The slot test lets threads compete for a small
 * semaphore and records the highest number inside. Core counting reads a folder tree built here in
 * the layout Linux uses under /sys/devices/system/cpu. The cache test is one running sequence, so
 * each store depends on the order of use left by the lines before it.
 */
#include "viewer/KWImageSlots.h"
#include "viewer/KWPhotoCache.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- Image slots and the photo cache -----------------------------------------------------

TEST(ImageSlots, neverAdmitMoreDecodesThanSlots) {
    KWImageSemaphore semaphore(2);
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                // Held until the end of the round. The counter goes down before the slot is
                // released, so it cannot show more threads than hold slots.
                KWImageSlot slot(semaphore);
                const int now = ++inside;
                int seen = most.load();
                // Raises the maximum unless another thread has stored a higher one; a failed
                // exchange reloads seen, so the comparison is repeated with the current value.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                --inside;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_LE(most.load(), 2);
    EXPECT_EQ(semaphore.available(), 2u);
    EXPECT_GE(KWImageWorkerCount(), 1u);
    EXPECT_EQ(KWImageSlots().capacity(), KWImageWorkerCount());
}

TEST(ImageSlots, physicalCoresCountDistinctCoresOfOnlineProcessors) {
    const kw_test::TempFolder folder;
    const std::filesystem::path root = folder.path();
    auto cpu = [&](int n, int package, int core, int online) {
        const auto dir = root / ("cpu" + std::to_string(n));
        std::filesystem::create_directories(dir / "topology");
        std::ofstream(dir / "topology" / "core_id") << core;
        std::ofstream(dir / "topology" / "physical_package_id") << package;
        // A negative value writes no online file, as for cpu0, which is still counted.
        if (online >= 0) std::ofstream(dir / "online") << online;
    };
    cpu(0, 0, 0, -1);
    cpu(1, 0, 0, 1);  // hyper-thread sibling of cpu0
    cpu(2, 0, 1, 1);
    cpu(3, 1, 0, 1);  // same core id on another package
    cpu(4, 1, 5, 0);  // offline
    std::filesystem::create_directories(root / "cpufreq");
    // The distinct pairs of package and core are (0,0), (0,1) and (1,0).
    EXPECT_EQ(KWPhysicalCoreCount(root.c_str()), 3u);
    EXPECT_EQ(KWPhysicalCoreCount("/nonexistent"), 0u);
}

TEST(PhotoCache, evictsTheLeastRecentlyUsedBeyondCountOrCost) {
    auto photo = std::make_shared<KWPhoto>();
    KWPhotoCache cache(1000, 3);
    cache.setObject("a", photo, 100);
    cache.setObject("b", photo, 100);
    cache.setObject("c", photo, 100);
    ASSERT_NE(cache.object("a"), nullptr);  // a becomes the most recent
    cache.setObject("d", photo, 100);
    EXPECT_FALSE(cache.contains("b"));
    EXPECT_TRUE(cache.contains("a"));
    // The total would be 1150, so c and then a go, leaving 950. That d outlives a shows that
    // contains("a") above did not count as a use.
    cache.setObject("e", photo, 850);
    EXPECT_EQ(cache.count(), 2u) << "cost pushes the least recent out";
    EXPECT_TRUE(cache.contains("e"));
    EXPECT_TRUE(cache.contains("d"));
    EXPECT_EQ(cache.totalCost(), 950u);
    cache.setObject("huge", photo, 5000);
    EXPECT_TRUE(cache.contains("huge")) << "an entry alone above the limit stays until the next store";
    // The share shrinks as memory grows: a quarter of 1 GiB, an eighth of 4 GiB, a sixty-fourth of
    // 64 GiB.
    EXPECT_EQ(KWPhotoCache::costLimitForMemory(std::uint64_t{1} << 30), std::uint64_t{256} << 20);
    EXPECT_EQ(KWPhotoCache::costLimitForMemory(std::uint64_t{4} << 30), std::uint64_t{512} << 20);
    EXPECT_EQ(KWPhotoCache::costLimitForMemory(std::uint64_t{64} << 30), std::uint64_t{1} << 30);
}

}  // namespace
