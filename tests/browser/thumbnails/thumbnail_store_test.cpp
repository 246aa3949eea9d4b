/*
 * Checks the path from a photo file to its thumbnail: the store answers from memory, then from the
 * PNG saved in the folder cache, and calls the decoder it is given when neither holds a current
 * image. Each answer is tied to the file's stamp, so a changed file is decoded again. New
 * thumbnails are saved on the cache's maintenance queue, which tests suspend or wait for to fix
 * the order of events. Around the store stand tests of the small rules it relies on, of the PNG
 * writer and reader, and of a separate cache limited by count and cost.
 */
#include "browser/thumbnails/KWThumbnailStore.h"

#include "tests/browser/browser_test_support.h"

#include "cache/KWCopyStamp.h"
#include "cache/KWFolderCache.h"
#include "platform/foundation/defaults.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <sched.h>
#include <sys/syscall.h>
#include <thread>

namespace {

using browser_test::TempDir;
using browser_test::write_file;

constexpr std::size_t kMiB = 1024 * 1024;

KWThumbnailImage image_of(int width, int height, QColor color = Qt::red) {
    return KWMakeThumbnailImage(browser_test::solid_image(width, height, color), true);
}

// The scheduler state of one thread of this process ('S' while it sleeps on a lock).
char thread_state(pid_t tid) {
    // The line reads like "123 (name) S ...", and the name may itself hold spaces or brackets.
    // Searching for the last bracket finds the end of the name, and the state stands two
    // characters on. A thread that is gone gives an empty text and so '?'.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// A store on a folder cache of its own, over a folder of photo files.
class ThumbnailStore : public ::testing::Test {
protected:
    // The store is built on a reference to the folder cache, so the cache comes first. At 64 MiB
    // no ordinary test evicts anything; those about eviction make a smaller store.
    void SetUp() override {
        std::filesystem::create_directories(folder.path() + "/photos");
        cache = std::make_unique<KWFolderCache>(folder.path() + "/fallback");
        store = std::make_shared<KWThumbnailStore>(*cache, 64 * kMiB);
    }
    void TearDown() override {
        // Released in the opposite order to SetUp, so the store never outlives the cache it refers
        // to.
        store.reset();
        // A test that stops early at a failed ASSERT may leave the queue suspended. Resuming it
        // lets the waiting operations run before the cache goes away.
        cache->maintenance().setSuspended(false);
        cache.reset();
    }

    std::string photo(const std::string& name, const std::string& bytes = "photo bytes") {
        const std::string path = folder.path() + "/photos/" + name;
        write_file(path, bytes);
        return path;
    }

    // The counter is captured by reference and must outlive the decoder. The image is a shared
    // pointer, so each call returns the same object and tests can check identity, not just equal
    // pixels. A null image stands for a failed decode.
    KWThumbnailStore::Decoder counting(std::atomic<int>& calls, KWThumbnailImage image) {
        return [&calls, image] {
            ++calls;
            return image;
        };
    }

    TempDir folder;
    std::unique_ptr<KWFolderCache> cache;
    std::shared_ptr<KWThumbnailStore> store;
};

struct KindRow {
    const char* name;
    const char* path;
    const char* kind;
};

class ThumbnailCacheKind : public ::testing::TestWithParam<KindRow> {};

TEST_P(ThumbnailCacheKind, followsTheLowerCasedExtension) {
    EXPECT_STREQ(KWThumbnailCacheKind(GetParam().path), GetParam().kind);
}

// Only jpg and jpeg, in any case, get the v2 kind; jpe does not. A name that is nothing but a dot
// and letters has no extension, and neither has a file simply called jpg.
INSTANTIATE_TEST_SUITE_P(
    Names, ThumbnailCacheKind,
    ::testing::Values(KindRow{"jpg", "/p/a.jpg", "thumb640-v2"}, KindRow{"upperJPG", "/p/IMG_1.JPG", "thumb640-v2"},
                      KindRow{"jpeg", "/p/a.JpEg", "thumb640-v2"}, KindRow{"jpe", "/p/a.jpe", "thumb640-v1"},
                      KindRow{"raw", "/p/a.CR2", "thumb640-v1"}, KindRow{"png", "/p/a.png", "thumb640-v1"},
                      KindRow{"dotOnly", "/p/.jpg", "thumb640-v1"}, KindRow{"none", "/p/jpg", "thumb640-v1"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SizeRow {
    const char* name;
    double requested;
    double valid;
};

class ValidThumbnailSize : public ::testing::TestWithParam<SizeRow> {};

TEST_P(ValidThumbnailSize, clampsFiniteSizesAndDefaultsTheRest) {
    EXPECT_EQ(KWValidThumbnailSize(GetParam().requested), GetParam().valid);
}

// Finite positive sizes are clamped to 40 to 320, so 12 becomes 40 and 500 becomes 320. Zero,
// negative and non-finite values get the default of 180 instead of the nearest bound.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ValidThumbnailSize,
    ::testing::Values(SizeRow{"small", 12, 40}, SizeRow{"large", 500, 320}, SizeRow{"zero", 0, 180},
                      SizeRow{"negative", -5, 180}, SizeRow{"notANumber", std::nan(""), 180},
                      SizeRow{"infinite", std::numeric_limits<double>::infinity(), 180},
                      SizeRow{"inside", 64.5, 64.5}),
    [](const auto& info) { return std::string(info.param.name); });

// A 32nd of 2 GiB is 64 MiB, which is raised to 128; of 8 GiB it is 256 MiB, taken as it is; of 64
// GiB it is 2 GiB, cut to 1. The extra 31 bytes in the second case vanish in the whole-number
// division.
TEST(ThumbnailMemoryLimit, isAThirtySecondOfMemoryBetween128MiBAnd1GiB) {
    EXPECT_EQ(KWThumbnailMemoryLimit(2ull << 30), 128 * kMiB);
    EXPECT_EQ(KWThumbnailMemoryLimit((4ull << 30) + 31), 128 * kMiB);
    EXPECT_EQ(KWThumbnailMemoryLimit(8ull << 30), 256 * kMiB);
    EXPECT_EQ(KWThumbnailMemoryLimit(64ull << 30), 1024 * kMiB);
}

// Each decoder format the store may be handed, opaque or not, gives the pixels Qt's own
// conversion gives, in the store's formats; odd widths catch a row stride taken wrong.
TEST(MakeThumbnailImage, givesQtsPixelsInTheStoresFormats) {
    struct Case {
        QImage::Format from;
        bool opaque;
    };
    // Opacity is passed apart from the format, so formats with an alpha channel appear here with
    // the opaque flag set. The result must then be RGB32 all the same.
    for (const Case c : {Case{QImage::Format_RGBA8888_Premultiplied, false}, Case{QImage::Format_RGBA8888_Premultiplied, true},
                         Case{QImage::Format_RGBX8888, true}, Case{QImage::Format_RGBA8888, true},
                         Case{QImage::Format_ARGB32, false}, Case{QImage::Format_RGB32, true}}) {
        QImage source(7, 5, QImage::Format_ARGB32);
        // The factors keep all channels in range: at x = 6 and y = 4 red is 216, green 240, blue
        // 80 and a varying alpha 220. No two neighbours are alike, so a shifted pixel shows.
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x)
                source.setPixelColor(x, y, QColor(x * 36, y * 60, 200 - x * 20, c.opaque ? 255 : 40 + 30 * x));
        const QImage input = source.convertToFormat(c.from);
        const KWThumbnailImage made = KWMakeThumbnailImage(input, c.opaque);
        ASSERT_TRUE(made) << c.from;
        const QImage::Format format = c.opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
        ASSERT_EQ(made->format(), format) << c.from;
        // Converted from the input and not from the source, because premultiplying has already
        // rounded some colours and the store never sees the originals.
        const QImage expected = input.convertToFormat(format);
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                EXPECT_EQ(made->pixel(x, y), expected.pixel(x, y)) << c.from << " at " << x << "," << y;
    }
}

TEST(ThumbnailStampEqual, treatsMissingStampsAsEqualOnlyToEachOther) {
    const nlohmann::json stamp = {{"device", 1}, {"inode", 2}, {"size", 3}, {"mtime", 4}, {"mtimeNS", 5}};
    EXPECT_TRUE(KWThumbnailStampEqual(nullptr, nullptr));
    EXPECT_FALSE(KWThumbnailStampEqual(nullptr, stamp));
    EXPECT_FALSE(KWThumbnailStampEqual(stamp, nullptr));
    EXPECT_TRUE(KWThumbnailStampEqual(stamp, stamp));
    // Only the inode differs, so a file swapped for another of the same size and time still counts
    // as changed.
    nlohmann::json moved = stamp;
    moved["inode"] = 9;
    EXPECT_FALSE(KWThumbnailStampEqual(stamp, moved));
}

TEST(InitialBrowseFolder, takesTheLastFolderOnlyWhileItExists) {
    TempDir folder;
    kw::MemoryDefaults defaults;
    defaults.setString("lastBrowseFolder", folder.path());
    EXPECT_EQ(KWInitialBrowseFolder(defaults), folder.path());
    defaults.setString("lastBrowseFolder", folder.path() + "/gone");
    // The fallback depends on the machine, so the test asks only that the missing folder is not
    // returned.
    EXPECT_NE(KWInitialBrowseFolder(defaults), folder.path() + "/gone");
}

TEST_F(ThumbnailStore, decodesOnceForTwoThreadsAskingForTheSamePath) {
    const std::string path = photo("IMG_0001.CR2");
    const KWThumbnailImage decoded = image_of(16, 12);
    std::atomic<int> calls{0};
    // Zero means that the second thread has not started; afterwards this holds the id under which
    // its state can be read.
    std::atomic<pid_t> waiterThread{0};

    KWThumbnailImage first;
    KWThumbnailImage second;
    std::thread loader([&] {
        first = store->imageForPath(path, [&] {
            ++calls;
            // Hold the load until the second thread has asked and gone to sleep on it.
            while (waiterThread == 0) sched_yield();
            // The number of tries is bounded, so a waiter that never goes to sleep cannot hang the
            // test. The count of decoder calls is checked either way.
            for (int i = 0; i < 2'000'000 && thread_state(waiterThread) != 'S'; ++i) sched_yield();
            return decoded;
        });
    });
    while (!store->entryForPath(path) || !store->entryForPath(path)->loading) sched_yield();
    // Started only after the entry is marked as loading, so it is certain which thread decodes and
    // which one waits.
    std::thread waiter([&] {
        // The folders under /proc/self/task are named by kernel thread ids, which std::thread does
        // not give.
        waiterThread = pid_t(::syscall(SYS_gettid));
        second = store->imageForPath(path, [&] {
            ++calls;
            return image_of(1, 1);
        });
    });
    loader.join();
    waiter.join();

    // The waiter's own decoder would have raised the count and returned a 1 x 1 image. One call
    // and the same pointer on both sides show that it took over the first thread's result.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(first, decoded);
    EXPECT_EQ(second, decoded);
}

TEST_F(ThumbnailStore, loadsDifferentPathsAtTheSameTime) {
    const std::string a = photo("a.CR2");
    const std::string b = photo("b.CR2");
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    // Each decoder waits until both are running: a store that serialised different paths
    // would never get there.
    auto decoder = [&] {
        std::unique_lock lock(mutex);
        ++inside;
        changed.notify_all();
        // The wait releases the mutex, which lets the other decoder in. The time limit turns a
        // store that loads one path at a time into a failed test instead of a hang, as the decoder
        // then returns null.
        const bool both = changed.wait_for(lock, std::chrono::seconds(20), [&] { return inside == 2; });
        return both ? image_of(4, 4) : nullptr;
    };
    KWThumbnailImage imageA;
    KWThumbnailImage imageB;
    std::thread one([&] { imageA = store->imageForPath(a, decoder); });
    std::thread two([&] { imageB = store->imageForPath(b, decoder); });
    one.join();
    two.join();
    EXPECT_TRUE(imageA);
    EXPECT_TRUE(imageB);
}

TEST_F(ThumbnailStore, dropsTheThumbnailOfAFileReplacedByAnother) {
    const std::string path = photo("IMG_0002.JPG", "first version");
    std::atomic<int> calls{0};
    const KWThumbnailImage old = image_of(8, 8, Qt::blue);
    ASSERT_EQ(store->imageForPath(path, counting(calls, old)), old);

    // The new text has another length, so the stamp differs even if both writes fall within the
    // same tick of the file system's clock.
    write_file(path, "the second, longer version");
    const KWThumbnailImage fresh = image_of(8, 8, Qt::green);
    // A path the store has never loaded is not reported, since there is no earlier stamp to
    // compare it with. Besides reporting, the call drops the entries of changed files.
    EXPECT_EQ(store->changedPaths({path, folder.path() + "/photos/unknown.JPG"}), std::vector<std::string>{path});
    EXPECT_FALSE(store->entryForPath(path));
    EXPECT_EQ(store->imageForPath(path, counting(calls, fresh)), fresh);
    EXPECT_EQ(calls, 2);
}

TEST_F(ThumbnailStore, noticesAChangedFileOnLookup) {
    const std::string path = photo("IMG_0003.JPG", "first");
    std::atomic<int> calls{0};
    const KWThumbnailImage old = image_of(8, 8, Qt::blue);
    store->imageForPath(path, counting(calls, old));
    // The contents stay the same and only the time moves. The lookup alone must notice this,
    // without a call to changedPaths before it.
    browser_test::set_mtime(path, 1'000'000);
    const KWThumbnailImage fresh = image_of(8, 8, Qt::green);
    EXPECT_EQ(store->imageForPath(path, counting(calls, fresh)), fresh);
    EXPECT_EQ(calls, 2);
}

TEST_F(ThumbnailStore, answersAFailedPathWithoutDecodingAgainUntilInvalidated) {
    const std::string path = photo("broken.CR2");
    std::atomic<int> calls{0};
    EXPECT_FALSE(store->imageForPath(path, counting(calls, nullptr)));
    // The failed entry answers this call, so a broken photo costs one decode however often its
    // cell is drawn.
    EXPECT_FALSE(store->imageForPath(path, counting(calls, nullptr)));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(store->entryForPath(path)->failed);

    // Removes the remembered failure, which gives the decoder another chance although the file
    // itself has not changed.
    store->invalidatePaths({path});
    EXPECT_TRUE(store->imageForPath(path, counting(calls, image_of(2, 2))));
    EXPECT_EQ(calls, 2);
}

TEST_F(ThumbnailStore, givesUpOnAFileThatKeepsChangingWhileItIsDecoded) {
    const std::string path = photo("IMG_0004.CR2", "being written");
    std::atomic<int> calls{0};
    auto growing = [&] {
        ++calls;
        // Growing the file inside the decoder makes the stamp taken before the decode differ from
        // the one after it, so each result is already out of date when it arrives.
        browser_test::append_file(path, "more bytes");
        return image_of(4, 4);
    };
    EXPECT_FALSE(store->imageForPath(path, growing));
    // One first attempt plus the allowed retries; without that bound the load would go on for as
    // long as the file is being written.
    EXPECT_EQ(calls, 1 + KWThumbnailStore::kMaxChangedRetries);
    ASSERT_TRUE(store->entryForPath(path));
    EXPECT_TRUE(store->entryForPath(path)->failed);

    // The next folder read sees the file changed since, and once the writer is done the
    // photo decodes.
    EXPECT_EQ(store->changedPaths({path}), std::vector<std::string>{path});
    std::atomic<int> later{0};
    EXPECT_TRUE(store->imageForPath(path, counting(later, image_of(4, 4))));
    // One decode is enough now: changedPaths has cleared the failure, and this decoder leaves the
    // file alone.
    EXPECT_EQ(later, 1);
}

TEST_F(ThumbnailStore, withoutDecoderAnswersNothingAndKeepsNoEntry) {
    const std::string path = photo("IMG_0005.JPG");
    // A null decoder asks only for what memory or the folder cache holds. Finding nothing must not
    // count as a failure, or a later call with a decoder would be answered from that failed entry.
    EXPECT_FALSE(store->imageForPath(path, nullptr));
    EXPECT_FALSE(store->entryForPath(path));
}

TEST_F(ThumbnailStore, savesANewThumbnailAsPNGAndFindsItAgainAfterARestart) {
    const std::string path = photo("IMG_0006.JPG");
    std::atomic<int> calls{0};
    store->imageForPath(path, counting(calls, image_of(40, 30, Qt::yellow)));
    // The save runs on the maintenance queue, so the stored mark and the data on disk can be
    // relied on only after this wait.
    cache->maintenance().waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(store->entryForPath(path)->stored);

    auto data = cache->dataForPath(path, "thumb640-v2", KWCopyStamp(path));
    ASSERT_TRUE(data);
    ASSERT_GE(data->size(), 8u);
    // A PNG begins with the byte 0x89 followed by the letters PNG, so the second byte is 'P'.
    EXPECT_EQ((*data)[1], 'P');

    auto restarted = std::make_shared<KWThumbnailStore>(*cache, 64 * kMiB);
    // The second store starts with empty memory and has no decoder, so the image can only come
    // from the folder cache.
    const KWThumbnailImage again = restarted->imageForPath(path, nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), QSize(40, 30));
    EXPECT_EQ(again->pixelColor(5, 5), QColor(Qt::yellow));
    EXPECT_TRUE(restarted->entryForPath(path)->stored);
}

TEST_F(ThumbnailStore, skipsTheSaveWhileTheMaintenanceQueueIsFull) {
    const std::string path = photo("IMG_0007.JPG");
    kw::OperationQueue& maintenance = cache->maintenance();
    maintenance.setSuspended(true);
    // Fills the queue to one more than a save tolerates: 47 + 1 = 48 operations, none of which can
    // run while it is suspended.
    for (std::size_t i = 0; i < KWThumbnailStore::kMaxQueuedSaves + 1; ++i) maintenance.addOperation([] {});
    ASSERT_EQ(maintenance.operationCount(), 48u);

    std::atomic<int> calls{0};
    EXPECT_TRUE(store->imageForPath(path, counting(calls, image_of(8, 8))));
    // The count has not moved, so no save was queued. The caller still gets its image, because
    // saving is optional and loading is not.
    EXPECT_EQ(maintenance.operationCount(), 48u);
    // The queue has to run again before the wait below, which would otherwise never end.
    maintenance.setSuspended(false);
    maintenance.waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(store->entryForPath(path)->stored);
    EXPECT_FALSE(cache->dataForPath(path, "thumb640-v2", KWCopyStamp(path)));
}

TEST_F(ThumbnailStore, waitsBrieflyForRoomAmongTheSavesBeforeSkippingOne) {
    const std::string path = photo("IMG_0010.JPG");
    kw::OperationQueue& maintenance = cache->maintenance();
    maintenance.setSuspended(true);
    for (std::size_t i = 0; i < KWThumbnailStore::kMaxQueuedSaves + 1; ++i) maintenance.addOperation([] {});
    // The queue goes on while the store waits, well within its wait.
    std::thread resume([&] {
        // The pause leaves the store time to find the queue full and begin waiting before the
        // operations drain.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        maintenance.setSuspended(false);
    });
    std::atomic<int> calls{0};
    EXPECT_TRUE(store->imageForPath(path, counting(calls, image_of(8, 8))));
    resume.join();
    maintenance.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(store->entryForPath(path)->stored);
    // The stored mark shows that the save went through; this shows that it was not also counted as
    // skipped.
    EXPECT_EQ(store->skippedSaves(), 0u);
}

TEST_F(ThumbnailStore, stillSavesWith47OperationsWaiting) {
    const std::string path = photo("IMG_0008.JPG");
    kw::OperationQueue& maintenance = cache->maintenance();
    maintenance.setSuspended(true);
    // One operation fewer than in the tests above. With 47 waiting the save is still accepted and
    // becomes the 48th, which fixes the exact boundary.
    for (std::size_t i = 0; i < KWThumbnailStore::kMaxQueuedSaves; ++i) maintenance.addOperation([] {});
    std::atomic<int> calls{0};
    store->imageForPath(path, counting(calls, image_of(8, 8)));
    EXPECT_EQ(maintenance.operationCount(), 48u);
    maintenance.setSuspended(false);
    maintenance.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(store->entryForPath(path)->stored);
}

struct BlobRow {
    const char* name;
    int width;
    int height;
    bool accepted;
};

// The fixture already derives from Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class CachedThumbnailBlob : public ThumbnailStore, public ::testing::WithParamInterface<BlobRow> {};

TEST_P(CachedThumbnailBlob, isUsedOnlyWhenBothSidesAreAtMost640) {
    const BlobRow row = GetParam();
    const std::string path = photo("IMG_0009.JPG");
    const auto png = KWThumbnailPNGData(browser_test::solid_image(row.width, row.height, Qt::cyan));
    // Saved under the kind and stamp that the store will ask for, so the lookup finds the blob and
    // only its size decides whether it is used.
    ASSERT_TRUE(cache->saveData(png, path, "thumb640-v2", KWCopyStamp(path)));

    std::atomic<int> calls{0};
    const KWThumbnailImage decoded = image_of(3, 3);
    const KWThumbnailImage image = store->imageForPath(path, counting(calls, decoded));
    ASSERT_TRUE(image);
    if (row.accepted) {
        // No decoder call means that the blob itself was shown; its entry counts as stored
        // already, since the data came from disk.
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(image->size(), QSize(row.width, row.height));
        EXPECT_TRUE(store->entryForPath(path)->stored);
    } else {
        EXPECT_EQ(calls, 1);
        // An oversized blob is treated as a miss: the decoder runs once and its image is returned
        // instead.
        EXPECT_EQ(image, decoded);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CachedThumbnailBlob,
                         ::testing::Values(BlobRow{"largest", 640, 640, true}, BlobRow{"thinStrip", 640, 1, true},
                                           BlobRow{"tooWide", 641, 10, false}, BlobRow{"tooTall", 10, 641, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThumbnailStore, ignoresACachedBlobThatIsNotAPNG) {
    const std::string path = photo("IMG_0010.JPG");
    const std::string junk = "GIF89a not really an image at all";
    // Kind and stamp are right here too, so nothing but the contents can make the store turn the
    // blob down.
    ASSERT_TRUE(cache->saveData(std::vector<std::uint8_t>(junk.begin(), junk.end()), path, "thumb640-v2",
                                KWCopyStamp(path)));
    std::atomic<int> calls{0};
    EXPECT_TRUE(store->imageForPath(path, counting(calls, image_of(3, 3))));
    EXPECT_EQ(calls, 1);
}

TEST_F(ThumbnailStore, evictsTheLeastRecentlyUsedImageButKeepsItsEntry) {
    // Three 10 x 10 images of 400 bytes in a store of 800 bytes.
    store = std::make_shared<KWThumbnailStore>(*cache, 800);
    const std::string a = photo("a.CR2"), b = photo("b.CR2"), c = photo("c.CR2");
    std::atomic<int> calls{0};
    store->imageForPath(a, counting(calls, image_of(10, 10)));
    store->imageForPath(b, counting(calls, image_of(10, 10)));
    // The lookup counts as a use. Without it a would be the oldest, and the third image would push
    // out a instead of b.
    store->cachedImageForPath(a);  // a is now more recent than b
    store->imageForPath(c, counting(calls, image_of(10, 10)));

    EXPECT_TRUE(store->cachedImageForPath(a));
    EXPECT_FALSE(store->cachedImageForPath(b));
    // Only the pixels are dropped. The entry remains, so the store still knows the path.
    ASSERT_TRUE(store->entryForPath(b));
    EXPECT_TRUE(store->cachedImageForPath(c));
    // 1200 bytes shrink to 800 by dropping one image. The store stops at its limit and does not go
    // on to some lower mark.
    EXPECT_EQ(store->memoryBytes(), 800u);
}

TEST_F(ThumbnailStore, manyEvictionsInARowKeepTheMostRecentlyUsed) {
    // Room for ten 10 x 10 images; a hundred photos go through it while the first one is
    // looked at after every load, so it must outlive the oldest ones listed before it.
    store = std::make_shared<KWThumbnailStore>(*cache, 4000);
    std::vector<std::string> paths;
    for (int i = 0; i < 100; ++i) paths.push_back(photo("p" + std::to_string(i) + ".CR2"));
    std::atomic<int> calls{0};
    for (const std::string& path : paths) {
        ASSERT_TRUE(store->imageForPath(path, counting(calls, image_of(10, 10))));
        ASSERT_TRUE(store->cachedImageForPath(paths[0]));
    }
    std::vector<std::string> resident;
    // Collected in the order of the paths and not of use, so the list can be compared directly
    // with the expected one.
    for (const std::string& path : paths)
        if (store->entryForPath(path)->image) resident.push_back(path);
    std::vector<std::string> expected{paths[0]};
    // Ten images of 400 bytes fill the 4000: the first one, refreshed after every load, and the
    // last nine loaded.
    expected.insert(expected.end(), paths.end() - 9, paths.end());
    EXPECT_EQ(resident, expected);
    EXPECT_EQ(store->memoryBytes(), 4000u);
}

TEST_F(ThumbnailStore, neverEvictsTheEntryJustStored) {
    store = std::make_shared<KWThumbnailStore>(*cache, 100);
    const std::string a = photo("a.CR2"), b = photo("b.CR2");
    std::atomic<int> calls{0};
    // One image of 400 bytes is over the limit of 100 by itself. It stays anyway, since evicting
    // it at once would make the load useless; it goes when the next one arrives.
    EXPECT_TRUE(store->imageForPath(a, counting(calls, image_of(10, 10))));
    EXPECT_TRUE(store->cachedImageForPath(a));
    store->imageForPath(b, counting(calls, image_of(10, 10)));
    EXPECT_FALSE(store->cachedImageForPath(a));
    EXPECT_TRUE(store->cachedImageForPath(b));
    EXPECT_EQ(store->memoryBytes(), 400u);
}

TEST_F(ThumbnailStore, remapMovesTheThumbnailToTheNewPath) {
    const std::string a = photo("a.CR2"), b = photo("b.CR2"), other = photo("other.CR2");
    std::atomic<int> calls{0};
    const KWThumbnailImage ofA = image_of(10, 10, Qt::red);
    store->imageForPath(a, counting(calls, ofA));
    store->imageForPath(b, counting(calls, image_of(20, 20, Qt::blue)));
    store->imageForPath(other, counting(calls, image_of(5, 5)));

    store->remapPaths({{a, b}});
    // The same pointer under the new path shows that the image was moved and not decoded again. It
    // also replaces what b held before.
    EXPECT_EQ(store->cachedImageForPath(b), ofA);
    EXPECT_FALSE(store->entryForPath(a));
    // The 10 x 10 image takes 400 bytes and the 5 x 5 one 100. The 1600 bytes of the image that
    // was at b must no longer be counted.
    EXPECT_EQ(store->memoryBytes(), std::size_t(40 * 10 + 20 * 5));
    // Lets the queued work finish while the test's folder still exists.
    cache->maintenance().waitUntilAllOperationsAreFinished();
}

// A photo-like bitmap: gradients, hard edges and noise, so that every row filter and the
// deflate stream do real work; with `alpha`, the alpha varies across the image.
QImage noisy_image(int width, int height, bool alpha) {
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the grain runs from -8 to 7.
            const int grain = int(seed >> 28) - 8;
            const int edge = (x / 37 + y / 23) % 2 ? 90 : 0;
            // The grain can push a channel below 0 or above 255, hence the clamps. The divisor is
            // at least 1, so an image one pixel wide or high does not divide by zero.
            row[x] = qRgba(std::clamp(x * 255 / std::max(1, width - 1) + grain, 0, 255),
                           std::clamp(y * 255 / std::max(1, height - 1) - grain, 0, 255), std::clamp(edge + grain + 60, 0, 255),
                           alpha ? (x * 7 + y * 3) % 256 : 255);
        }
    }
    return image;
}

QImage premultiplied(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }

struct PngRow {
    const char* name;
    int width;
    int height;
    bool alpha;
};

class ThumbnailPNG : public ::testing::TestWithParam<PngRow> {};

// What the store writes comes back pixel for pixel, as RGB without an alpha channel for
// opaque images.
TEST_P(ThumbnailPNG, roundTripsExactly) {
    const PngRow row = GetParam();
    const QImage source = noisy_image(row.width, row.height, row.alpha);
    const auto png = KWThumbnailPNGData(row.alpha ? premultiplied(source) : source);
    // The signature takes 8 bytes and the header chunk 25, so anything longer than 33 has data
    // after the header, and the byte read next exists.
    ASSERT_GT(png.size(), 33u);
    // The colour type follows 8 bytes of signature, 8 of chunk length and name, 8 of width and
    // height and 1 of bit depth, which puts it at offset 25. 6 is RGB with alpha, 2 is RGB alone.
    EXPECT_EQ(png[25], row.alpha ? 6 : 2) << "PNG colour type";
    const KWThumbnailImage back = KWThumbnailFromCachedData(png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->format(), row.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // Premultiplying loses the colour of nearly transparent pixels, so alpha images are
    // compared after a premultiplied round trip through Qt.
    const QImage expected = row.alpha ? premultiplied(premultiplied(source).convertToFormat(QImage::Format_RGBA8888))
                                      : source;
    EXPECT_EQ(*back, expected);
}

INSTANTIATE_TEST_SUITE_P(Images, ThumbnailPNG,
                         ::testing::Values(PngRow{"landscape", 640, 427, false}, PngRow{"onePixel", 1, 1, false},
                                           PngRow{"portraitAlpha", 300, 640, true}, PngRow{"stripAlpha", 640, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ForeignPngRow {
    const char* name;
    QImage::Format format;
};

class ForeignThumbnailPNG : public ::testing::TestWithParam<ForeignPngRow> {};

// Thumbnails that other writers stored (libpng's adaptive filters, grey, palette, alpha)
// decode to the pixels they hold.
TEST_P(ForeignThumbnailPNG, decodesToThePixelsItHolds) {
    const ForeignPngRow row = GetParam();
    const bool alpha = row.format == QImage::Format_ARGB32;
    // Converted to the row's format first, because grey and palette images lose colours. What the
    // PNG then holds is this reduced image, and that is what must come back.
    const QImage source = noisy_image(200, 150, alpha).convertToFormat(row.format);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    // Qt writes the file here instead of KWThumbnailPNGData, so the reader meets filters and
    // colour types that the store's own writer need not produce.
    ASSERT_TRUE(source.save(&buffer, "PNG"));
    const KWThumbnailImage back =
        KWThumbnailFromCachedData({reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())});
    ASSERT_TRUE(back);
    const QImage expected = source.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    EXPECT_EQ(back->convertToFormat(expected.format()), expected);
}

INSTANTIATE_TEST_SUITE_P(Writers, ForeignThumbnailPNG,
                         ::testing::Values(ForeignPngRow{"rgb", QImage::Format_RGB32},
                                           ForeignPngRow{"rgba", QImage::Format_ARGB32},
                                           ForeignPngRow{"grey", QImage::Format_Grayscale8},
                                           ForeignPngRow{"palette", QImage::Format_Indexed8}),
                         [](const auto& info) { return std::string(info.param.name); });

// A damaged blob is a miss, never a crash or a half-decoded image.
TEST(ThumbnailPNGDamage, answersNullForEveryCut) {
    const auto png = KWThumbnailPNGData(noisy_image(120, 80, false));
    // The undamaged data must decode first; otherwise the null results below would prove nothing.
    ASSERT_TRUE(KWThumbnailFromCachedData(png));
    // Flips a single bit in a copy, so the cases do not build on each other's damage.
    const auto flipped = [&](std::size_t at) {
        auto copy = png;
        copy[at] ^= 0x40;
        return copy;
    };
    // The end chunk is 12 bytes long, so cutting 12 removes exactly that, and the byte 14 from the
    // end falls in the checksum of the chunk before it. Offset 20 is the top byte of the height:
    // flipping it turns 80 rows into more than a billion and also breaks the header's checksum.
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> damaged = {
        {"truncated in the image data", std::vector<std::uint8_t>(png.begin(), png.begin() + png.size() / 2)},
        {"without its end chunk", std::vector<std::uint8_t>(png.begin(), png.end() - 12)},
        {"a flipped header byte", flipped(20)},
        {"a flipped data byte", flipped(png.size() / 2)},
        {"a flipped checksum byte", flipped(png.size() - 14)},
    };
    for (const auto& [name, bytes] : damaged) EXPECT_FALSE(KWThumbnailFromCachedData(bytes)) << name;
}

TEST(ThumbnailCache, dropsTheOldestBeyondItsCountOrCost) {
    KWThumbnailCache cache(1000, 2);
    cache.setObject("a", image_of(1, 1), 100);
    cache.setObject("b", image_of(1, 1), 100);
    // Makes a the more recent of the two, so the third object, one over the count of 2, pushes out
    // b.
    cache.objectForKey("a");
    cache.setObject("c", image_of(1, 1), 100);
    EXPECT_TRUE(cache.objectForKey("a"));
    EXPECT_FALSE(cache.objectForKey("b"));
    // Now the cost decides: a and c hold 200, and even one of them beside 950 makes 1050, over the
    // limit of 1000. Both must go, although the count alone would have let one stay.
    cache.setObject("d", image_of(1, 1), 950);
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_TRUE(cache.objectForKey("d"));
}

}  // namespace
