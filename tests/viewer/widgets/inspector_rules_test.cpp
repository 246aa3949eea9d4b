#include "viewer/KWImageSlots.h"
#include "viewer/widgets/KWInspector.h"
#include "viewer/KWPhotoCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

KWHistogramData histogram_with(const std::vector<std::tuple<int, int, std::uint32_t>>& counts) {
    KWHistogramData data(KWHistogramBytes, 0);
    for (const auto& [channel, bin, count] : counts)
        std::memcpy(data.data() + (channel * 256 + bin) * 4, &count, sizeof count);
    return data;
}

// ---- Canvas ------------------------------------------------------------------------------

TEST(InspectorCanvas, scalesToTheSmallerRatioAndCentresHorizontally) {
    const KWInspectorCanvas half = KWInspectorCanvasFor(154, 576);
    EXPECT_DOUBLE_EQ(half.scale, 0.5);
    EXPECT_DOUBLE_EQ(half.offsetX, 0);
    const KWInspectorCanvas wide = KWInspectorCanvasFor(616, 576);
    EXPECT_DOUBLE_EQ(wide.scale, 1);
    EXPECT_DOUBLE_EQ(wide.offsetX, 154);
    EXPECT_DOUBLE_EQ(KWInspectorCanvasFor(616, 1152).scale, 2) << "not capped at 1";
}

TEST(InspectorTexts, aPhotoWithoutDetailsShowsTheDefaults) {
    KWPhoto photo;
    const auto items = KWInspectorTexts(&photo);
    std::vector<QString> texts;
    for (const auto& item : items) texts.push_back(item.text);
    const std::vector<QString> expected = {
        "PHOTO DETAILS", "Photo", "No lens information", "Shutter speed", "\u2014", "Aperture", "\u2014", "ISO",
        "\u2014", "\u2014 mm", "\u2014 EV", "No EXIF capture date", "", " \u00B7 ", "", "", "", "Histogram", "RGB",
        "0", "255"};
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(items[1].rect, QRectF(20, 42, 268, 28));
    EXPECT_EQ(items[1].size, 19);
    EXPECT_TRUE(items[1].bright && items[1].semibold);
}

TEST(InspectorTexts, theSourceLineIsTheHistogramSourceElseTheKind) {
    KWPhoto photo;
    photo.kind = KWKindEmbeddedJPEG;
    photo.details = {{"camera", "X-T5"}, {"filetype", "RAF"}, {"filesize", "48 MB"}};
    auto items = KWInspectorTexts(&photo);
    EXPECT_EQ(items[1].text, "X-T5");
    EXPECT_EQ(items[13].text, "RAF \u00B7 48 MB");
    EXPECT_EQ(items[16].text, KWKindEmbeddedJPEG);
    photo.details["histogramSource"] = "Embedded preview";
    items = KWInspectorTexts(&photo);
    EXPECT_EQ(items[16].text, "Embedded preview");
    EXPECT_EQ(KWInspectorTexts(nullptr)[16].text, "");
}

// ---- Histogram ---------------------------------------------------------------------------

TEST(InspectorHistogram, peakLeavesOutTheClippedEndsAndLuminance) {
    EXPECT_EQ(KWHistogramPeak(histogram_with({{0, 0, 900}, {1, 100, 40}, {2, 255, 700}, {3, 50, 5000}})), 40);
}

TEST(InspectorHistogram, aWhiteImageScalesToItsLastBin) {
    const auto data = histogram_with({{0, 255, 320}, {1, 255, 320}, {2, 255, 320}});
    const double scale = KWHistogramPeak(data);
    EXPECT_EQ(scale, 320);
    const auto curve = KWHistogramCurve(data, 1, scale);
    ASSERT_EQ(curve.size(), 256u);
    EXPECT_EQ(curve.front(), QPointF(20.5, 546));
    EXPECT_DOUBLE_EQ(curve[128].y(), 546) << "the curve stays at the base line";
    EXPECT_DOUBLE_EQ(curve.back().x(), 287.5);
    EXPECT_DOUBLE_EQ(curve.back().y(), 424) << "and rises to the top at its last point";
}

TEST(InspectorHistogram, anEmptyHistogramScalesToOneAndAWrongLengthDrawsNothing) {
    EXPECT_EQ(KWHistogramPeak(histogram_with({})), 1);
    const KWHistogramData short_record(1024, 0);
    EXPECT_EQ(KWHistogramPeak(short_record), 0);
    EXPECT_TRUE(KWHistogramCurve(short_record, 0, 1).empty());
}

// ---- Image slots and the photo cache -----------------------------------------------------

TEST(ImageSlots, neverAdmitMoreDecodesThanSlots) {
    KWImageSemaphore semaphore(2);
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                KWImageSlot slot(semaphore);
                const int now = ++inside;
                int seen = most.load();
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
    char pattern[] = "/tmp/kw-cpus-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    auto cpu = [&](int n, int package, int core, int online) {
        const auto dir = root / ("cpu" + std::to_string(n));
        std::filesystem::create_directories(dir / "topology");
        std::ofstream(dir / "topology" / "core_id") << core;
        std::ofstream(dir / "topology" / "physical_package_id") << package;
        if (online >= 0) std::ofstream(dir / "online") << online;
    };
    cpu(0, 0, 0, -1);
    cpu(1, 0, 0, 1);  // hyper-thread sibling of cpu0
    cpu(2, 0, 1, 1);
    cpu(3, 1, 0, 1);  // same core id on another package
    cpu(4, 1, 5, 0);  // offline
    std::filesystem::create_directories(root / "cpufreq");
    EXPECT_EQ(KWPhysicalCoreCount(root.c_str()), 3u);
    EXPECT_EQ(KWPhysicalCoreCount("/nonexistent"), 0u);
    std::filesystem::remove_all(root);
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
    cache.setObject("e", photo, 850);
    EXPECT_EQ(cache.count(), 2u) << "cost pushes the least recent out";
    EXPECT_TRUE(cache.contains("e"));
    EXPECT_TRUE(cache.contains("d"));
    EXPECT_EQ(cache.totalCost(), 950u);
    cache.setObject("huge", photo, 5000);
    EXPECT_TRUE(cache.contains("huge")) << "an entry alone above the limit stays until the next store";
    EXPECT_EQ(KWPhotoCache::costLimitForMemory(std::uint64_t{1} << 30), std::uint64_t{256} << 20);
    EXPECT_EQ(KWPhotoCache::costLimitForMemory(std::uint64_t{4} << 30), std::uint64_t{512} << 20);
    EXPECT_EQ(KWPhotoCache::costLimitForMemory(std::uint64_t{64} << 30), std::uint64_t{1} << 30);
}

}  // namespace
