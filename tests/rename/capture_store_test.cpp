/*
 * Exercises a capture store against real files in a temporary folder, with a folder cache in a
 * second folder and a main queue that the test pumps by hand. A record can come from the store's
 * memory, from the cache or from the file itself, and the count of reads tells these apart. The
 * revision counter shows when the store considers its knowledge changed. Tests with threads hold a
 * reader at a gate, act while the read is known to be in progress, then open the gate. Completions
 * of queued preparations arrive while the main queue is pumped, so those tests pump before they
 * check.
 */
#include "rename/KWCaptureStore.h"

#include "cache/KWCachePlist.h"
#include "cache/KWCopyStamp.h"
#include "cache/KWFolderCache.h"
#include "platform/foundation/main_queue.h"

#include "rename_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace rename_test;
using nlohmann::json;

/// A gate that worker threads wait at until the test opens it.
class Gate {
public:
    // The arrival is counted and announced before blocking, which lets the test learn that a
    // reader has got this far. The count is not lowered on leaving, and a caller that comes after
    // the gate has opened passes straight through.
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Returns once this many calls of wait have begun since the gate was made, whether or not they
    // are still blocked.
    void waitForWaiters(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= count; });
    }
    // Opening is permanent, so a test that needs to hold readers again takes a second gate.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    // Shared by the threads held at the gate and the test that counts them. The two wait for
    // different conditions, so waking just one thread could wake the wrong one.
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// Member order matters here: the scoped main queue refers to the executor above it, and the cache
// is built from the temporary folder above it. Stores are local to the test bodies, so they go
// before the cache they point to.
class CaptureStore : public testing::Test {
protected:
    CaptureStore() : cache(cacheHome / "folders") {}

    // Stores made in one test share the fixture's cache, which is how a later store can find what
    // an earlier one saved. The counting reader is copied into the setup, yet its copies add to
    // the one count that the fixture reads.
    KWCaptureStoreSetup setup(std::function<KWCapture(const std::string&)> read = {},
                              KWPreparationPlanner planner = KWPlanPreparation) {
        if (!read) read = reader;
        return KWCaptureStoreSetup{&cache, std::move(planner), std::move(read)};
    }

    // The text written is what the counting reader later reports as the original time. The
    // modification time is pinned, so a test decides by its own numbers whether a file looks
    // changed, not by how fast it runs.
    std::string photo(const std::string& name, const std::string& original, std::time_t mtime = 1700000000) {
        const std::string path = photos.write(name, original);
        set_mtime(path, mtime);
        return path;
    }

    int reads() const { return *reader.reads; }

    kw::PumpableExecutor main;
    kw::ScopedMainQueue scopedMain{main};
    TempDir photos, cacheHome;
    KWFolderCache cache;
    CountingReader reader;
};

// ---- the "capture-v1" blob ----------------------------------------------------------------

TEST(CaptureData, roundTripsARecordWithoutItsCompanions) {
    KWCapture capture = KWReadCaptureProperties(
        "/photos/a.cr3", exif_properties("2024:05:01 14:03:22", "123", "+02:00"));
    capture.companions = {"/photos/a.jpg"};
    const auto data = KWCaptureData(capture);
    ASSERT_TRUE(data);
    // Read back under another path on purpose: the path of the result comes from the caller and
    // not from the blob.
    const auto back = KWCaptureFromData("/elsewhere/b.cr3", data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->path, "/elsewhere/b.cr3");
    EXPECT_TRUE(back->companions.empty());
    EXPECT_EQ(back->wallTime, capture.wallTime);  // bit for bit: equal times must stay equal
    EXPECT_EQ(back->zone, 120);
    // Path and companions are the two fields expected to differ. Once they are levelled, the
    // comparison covers the rest of the record.
    capture.path = back->path;
    capture.companions.clear();
    EXPECT_EQ(*back, capture);
}

TEST(CaptureData, dropsPropertiesThatAPropertyListCannotHold) {
    KWCapture capture = KWReadCaptureProperties("/photos/a.jpg", exif_properties("2024:05:01 14:03:22"));
    // JSON null has no counterpart in a property list. The properties come back as an empty
    // object, while the other fields, such as the original time, survive.
    capture.properties = KWCaptureProperties(json{{"{Exif}", {{"Bad", nullptr}}}});
    const auto back = KWCaptureFromData("/photos/a.jpg", KWCaptureData(capture));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->properties.json(), json::object());
    EXPECT_EQ(back->originalTime, capture.originalTime);
}

// The name becomes the suffix of the generated test, so it has to be unique and made of letters,
// digits or underscores.
struct BlobCase {
    const char* name;
    json blob;
};

class CaptureBlob : public testing::TestWithParam<BlobCase> {};

TEST_P(CaptureBlob, ofTheWrongShapeIsIgnored) {
    EXPECT_FALSE(KWCaptureFromData("/photos/a.jpg", KWCachePlist(GetParam().blob)));
}

// Has no "time" and no "zone" and is still accepted further down, so both are optional. When
// present they must hold a number, and the time a finite one.
const json kGoodBlob = {{"camera", "c"}, {"name", "n"}, {"serial", ""}, {"original", "o"},
                        {"properties", json::object()}};

// Each case starts from a copy of the good blob and changes one key, so a refusal can be put down
// to that key alone.
json with(const char* key, json value) {
    json blob = kGoodBlob;
    blob[key] = std::move(value);
    return blob;
}

json without(const char* key) {
    json blob = kGoodBlob;
    blob.erase(key);
    return blob;
}

INSTANTIATE_TEST_SUITE_P(
    BlobShapes, CaptureBlob,
    testing::Values(BlobCase{"cameraNotText", with("camera", 5)}, BlobCase{"noName", without("name")},
                    BlobCase{"noSerial", without("serial")}, BlobCase{"originalNotText", with("original", true)},
                    BlobCase{"propertiesNotADictionary", with("properties", json::array())},
                    BlobCase{"timeAsText", with("time", "2024")}, BlobCase{"timeAsBoolean", with("time", true)},
                    BlobCase{"timeNotFinite", with("time", std::numeric_limits<double>::infinity())},
                    BlobCase{"zoneAsText", with("zone", "+02:00")}, BlobCase{"notADictionary", json::array({1})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureBlob, thatIsNotAPropertyListIsIgnored) {
    // These bytes are no more than the beginning of a binary property list header, so there is
    // nothing to parse after them.
    EXPECT_FALSE(KWCaptureFromData("/photos/a.jpg", std::vector<std::uint8_t>{'b', 'p', 'l', 'i', 's', 't'}));
    EXPECT_FALSE(KWCaptureFromData("/photos/a.jpg", std::nullopt));
    // The control for the cases above: the unchanged blob is accepted, so they fail for their
    // altered key and not for a fault in the base.
    EXPECT_TRUE(KWCaptureFromData("/photos/a.jpg", KWCachePlist(kGoodBlob)));
}

// ---- captureForPath ------------------------------------------------------------------------

TEST_F(CaptureStore, readsEachFileOnceAndThenFromMemory) {
    const std::string path = photo("IMG_1.JPG", "2024:05:01 14:03:22");
    KWCaptureStore store(setup());
    EXPECT_FALSE(store.hasCaptureForPath(path));
    const KWCapture first = store.captureForPath(path);
    EXPECT_TRUE(store.hasCaptureForPath(path));
    EXPECT_EQ(store.captureForPath(path), first);
    EXPECT_EQ(reads(), 1);
    EXPECT_EQ(first.originalTime, "2024:05:01 14:03:22 (zone unknown)");
    // Learning about a file for the first time is not a change, so the revision stays where it
    // was.
    EXPECT_EQ(store.revision(), 0u);
}

TEST_F(CaptureStore, persistsRecordsForTheNextStore) {
    const std::string path = photo("IMG_1.JPG", "2024:05:01 14:03:22");
    // The first store is a temporary that is gone at the end of this statement, so the next one
    // can get the record from the shared cache but not from the first one's memory.
    const KWCapture first = KWCaptureStore(setup()).captureForPath(path);
    KWCaptureStore again(setup());
    EXPECT_EQ(again.captureForPath(path), first);
    EXPECT_EQ(reads(), 1);
}

TEST_F(CaptureStore, concurrentReadersOfOnePathShareOneRead) {
    const std::string path = photo("IMG_1.JPG", "2024:05:01 14:03:22");
    constexpr int kThreads = 8;
    Gate gate;
    std::atomic<int> arrived{0};
    // The first reader spins until all eight threads have counted themselves, then stops at the
    // gate. A thread counts itself just before it calls the store, so a slow one may ask late; it
    // must then join the read or find its result, and either way no second read starts.
    KWCaptureStore store(setup([&](const std::string& p) {
        // Hold the first reader until every thread has asked.
        while (arrived.load() < kThreads) std::this_thread::yield();
        gate.wait();
        return reader(p);
    }));
    // Sized in advance, so each thread writes its own element and no lock is needed. The joins
    // below come before the results are read.
    std::vector<KWCapture> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ++arrived;
            results[i] = store.captureForPath(path);
        });
    gate.waitForWaiters(1);
    gate.open();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(reads(), 1);
    for (const auto& result : results) EXPECT_EQ(result, results[0]);
    // One blob was saved: a new store finds it and reads nothing.
    KWCaptureStore again(setup());
    EXPECT_EQ(again.captureForPath(path), results[0]);
    EXPECT_EQ(reads(), 1);
}

// A sort's capture time: from the JPEG's Exif alone with the store's own reader (no record
// is made, and a changed file is read again), through the record with any other reader.
TEST_F(CaptureStore, readsASortsTimeAloneOnlyWithItsOwnReader) {
    const std::string path = photos.write("IMG_7.JPG", exif_jpeg({{0x9003, "2024:05:01 12:34:56"}, {0x9291, "5"}}));
    set_mtime(path, 1700000000);
    // No reader is given here, which makes the store use its own. That is the case in which a time
    // can be had without a record.
    KWCaptureStore own(KWCaptureStoreSetup{&cache});
    // The time of day counts as if it were UTC: midnight of 2024-05-01 is 1714521600, 12:34:56
    // adds 45296, and the "5" in the second entry adds the half second.
    EXPECT_EQ(own.captureTimeForPath(path), 1714566896.5);
    EXPECT_FALSE(own.hasCaptureForPath(path));
    EXPECT_EQ(own.captureTimeForPath(path), own.captureForPath(path).wallTime);
    photos.write("IMG_7.JPG", exif_jpeg({{0x9003, "2024:05:01 12:35:56"}}));
    set_mtime(path, 1700000001);
    // By now a record of the old contents exists, made by the comparison above. The answer must
    // still follow the changed file: 60 seconds later, and without a fraction because the second
    // entry is gone.
    EXPECT_EQ(own.captureTimeForPath(path), 1714566956.0);

    const std::string counted = photo("IMG_8.JPG", "2024:05:01 14:03:22");
    KWCaptureStore store(setup());
    EXPECT_EQ(store.captureTimeForPath(counted), store.captureForPath(counted).wallTime);
    EXPECT_TRUE(store.captureTimeForPath(counted));
    // Both calls went through one record, so asking for the time and then for the capture costs a
    // single read.
    EXPECT_EQ(reads(), 1);
}

TEST_F(CaptureStore, aChangedFileIsReadAgainAndRaisesTheRevision) {
    const std::string path = photo("IMG_1.JPG", "2024:05:01 14:03:22");
    KWCaptureStore store(setup());
    store.captureForPath(path);
    photos.write("IMG_1.JPG", "2024:05:01 14:03:23");
    // The new text is as long as the old one, so the size gives nothing away; the later
    // modification time does.
    set_mtime(path, 1700000001);
    const KWCapture changed = store.captureForPath(path);
    EXPECT_EQ(changed.originalTime, "2024:05:01 14:03:23 (zone unknown)");
    EXPECT_EQ(store.revision(), 1u);
    EXPECT_EQ(reads(), 2);
}

TEST_F(CaptureStore, aMissingFileGetsAPlaceholderThatIsNeverPersisted) {
    const std::string path = photos / "gone.CR2";
    KWCaptureStore store(setup());
    const KWCapture capture = store.captureForPath(path);
    EXPECT_EQ(capture.cameraName, "Unknown camera \xC2\xB7 no serial");
    EXPECT_EQ(capture.originalTime, "No EXIF capture time");
    EXPECT_FALSE(capture.wallTime);
    // The placeholder is held as an entry like any other, so asking again gives an equal record.
    EXPECT_EQ(store.captureForPath(path), capture);
    EXPECT_TRUE(store.hasCaptureForPath(path));
    // The reader is not called at all for a path with no file behind it.
    EXPECT_EQ(reads(), 0);
    EXPECT_EQ(store.revision(), 0u);
    EXPECT_FALSE(fs::exists(photos / ".dorvik-cache"));
    EXPECT_FALSE(fs::exists(cacheHome / "folders"));

    // Once the file appears, the placeholder no longer describes it.
    photo("gone.CR2", "2024:05:01 14:03:22");
    EXPECT_TRUE(store.captureForPath(path).wallTime);
    // Replacing the placeholder with a real record counts as a change, unlike a first read.
    EXPECT_EQ(store.revision(), 1u);
}

TEST_F(CaptureStore, aReaderThatThrowsReleasesTheWaiters) {
    const std::string path = photo("IMG_1.JPG", "2024:05:01 14:03:22");
    bool fail = true;
    KWCaptureStore store(setup([&](const std::string& p) {
        if (fail) throw std::runtime_error("unreadable");
        return reader(p);
    }));
    // The exception reaches the caller and no entry stays behind. The later call therefore starts
    // a read of its own instead of meeting the remains of the failed one.
    EXPECT_THROW(store.captureForPath(path), std::runtime_error);
    EXPECT_FALSE(store.hasCaptureForPath(path));
    fail = false;
    EXPECT_TRUE(store.captureForPath(path).wallTime);
}

// ---- seeding, invalidation, validation, remapping ---------------------------------------

TEST_F(CaptureStore, seedingStoresTheDecodersPropertiesOnlyForTheCurrentFile) {
    const std::string path = photo("IMG_1.JPG", "unused");
    const json stamp = KWCopyStamp(path);
    const json properties = exif_properties("2024:05:01 14:03:22", "5", "+01:00");
    KWCaptureStore store(setup());

    // Each of these three calls breaks one condition: no properties, no stamp, or a stamp whose
    // modification time differs from the file's. None of them may leave an entry.
    store.seedPath(path, nullptr, stamp);
    store.seedPath(path, properties, nullptr);
    json stale = stamp;
    stale["mtime"] = 1;
    store.seedPath(path, properties, stale);
    EXPECT_FALSE(store.hasCaptureForPath(path));

    store.seedPath(path, properties, stamp);
    EXPECT_TRUE(store.hasCaptureForPath(path));
    EXPECT_EQ(store.captureForPath(path).originalTime, "2024:05:01 14:03:22.5 +01:00");
    store.seedPath(path, exif_properties("2030:01:01 00:00:00"), stamp);  // an entry is kept
    EXPECT_EQ(store.captureForPath(path).originalTime, "2024:05:01 14:03:22.5 +01:00");
    EXPECT_EQ(reads(), 0);
    EXPECT_EQ(store.revision(), 0u);
    // Seeding also saves the record: a fresh store returns it from the cache, and the count of
    // reads is still zero.
    EXPECT_EQ(KWCaptureStore(setup()).captureForPath(path).originalTime, "2024:05:01 14:03:22.5 +01:00");
    EXPECT_EQ(reads(), 0);
}

TEST_F(CaptureStore, invalidationForgetsAndRaisesTheRevisionEvenForNothing) {
    const std::string path = photo("IMG_1.JPG", "2024:05:01 14:03:22");
    KWCaptureStore store(setup());
    // An empty list raises the revision from 0 to 1. The first read leaves it there, and
    // forgetting the one path makes it 2.
    store.invalidatePaths({});
    EXPECT_EQ(store.revision(), 1u);
    store.captureForPath(path);
    store.invalidatePaths({path});
    EXPECT_FALSE(store.hasCaptureForPath(path));
    EXPECT_EQ(store.revision(), 2u);
}

TEST_F(CaptureStore, validationNoticesNewNamesAndChangedFiles) {
    const std::string kept = photo("IMG_1.JPG", "2024:05:01 14:03:22");
    const std::string changed = photo("IMG_2.JPG", "2024:05:01 14:03:23");
    const std::string unread = photo("IMG_3.JPG", "2024:05:01 14:03:24");
    KWCaptureStore store(setup());
    store.captureForPath(kept);
    store.captureForPath(changed);

    store.validatePaths({kept, changed, unread}, photos.path());  // first look: nothing to compare
    EXPECT_EQ(store.revision(), 0u);
    // With no paths given, just the folder's names are compared, and they are the same as at the
    // first look.
    store.validatePaths({}, photos.path());
    EXPECT_EQ(store.revision(), 0u);

    // Two separate changes: a new name in the folder and a later time on a photo that has a
    // record. Each raises the revision once.
    photo("IMG_4.JPG", "new");
    set_mtime(changed, 1700000005);
    store.validatePaths({kept, changed, unread}, photos.path());
    EXPECT_EQ(store.revision(), 2u);  // the folder's names, then the changed file
    EXPECT_TRUE(store.hasCaptureForPath(kept));
    EXPECT_FALSE(store.hasCaptureForPath(changed));
    EXPECT_FALSE(store.hasCaptureForPath(unread));
    // Validation drops the outdated record but does not read the file again; that is left to the
    // next request for it.
    EXPECT_EQ(reads(), 2);
}

TEST_F(CaptureStore, remappingCarriesFinishedRecordsAndDropsLoadingOnes) {
    const std::string a = photo("A.JPG", "2024:05:01 14:03:22");
    const std::string b = photo("B.JPG", "2024:05:01 14:03:23");
    const std::string c = photo("C.JPG", "2024:05:01 14:03:24");
    Gate gate;
    KWCaptureStore store(setup([&](const std::string& p) {
        // Just B is held, so A and C have finished records while B is still loading when the paths
        // are remapped.
        if (p == b) gate.wait();
        return reader(p);
    }));
    KWCapture withCompanions = store.captureForPath(a);
    store.captureForPath(c);
    // The async policy is needed: a deferred call would not start before get(), and the wait for a
    // reader at the gate would hang.
    auto loading = std::async(std::launch::async, [&] { return store.captureForPath(b); });
    gate.waitForWaiters(1);

    // The file is really moved, not just its entry, because the record is requested at the new
    // path afterwards and has to match a file there.
    fs::rename(a, photos / "A2.JPG");
    // The three pairs are a finished record, a record still loading, and an unknown source whose
    // target already has a record.
    store.remapPaths({{a, photos / "A2.JPG"}, {b, photos / "B2.JPG"}, {"/nowhere/x.jpg", c}});
    gate.open();
    // Lets the held read finish before the checks. If its late result were stored under either
    // name of B, the checks below would find it.
    loading.get();

    // The whole mapping counts as one change, however many pairs it holds.
    EXPECT_EQ(store.revision(), 1u);
    EXPECT_FALSE(store.hasCaptureForPath(a));
    EXPECT_FALSE(store.hasCaptureForPath(b));
    EXPECT_FALSE(store.hasCaptureForPath(photos / "B2.JPG"));
    EXPECT_FALSE(store.hasCaptureForPath(c));  // a new path's old entry is dropped too
    ASSERT_TRUE(store.hasCaptureForPath(photos / "A2.JPG"));
    const KWCapture moved = store.captureForPath(photos / "A2.JPG");
    EXPECT_EQ(moved.path, photos / "A2.JPG");
    EXPECT_TRUE(moved.companions.empty());
    EXPECT_EQ(moved.wallTime, withCompanions.wallTime);
    EXPECT_EQ(reads(), 3);  // the carried record was not read again
}

// ---- preparations --------------------------------------------------------------------------

using Preparation = std::shared_ptr<const KWRenamePreparation>;

TEST_F(CaptureStore, preparationReadsRecordsWithCompanionsAndIsReusedWhileCurrent) {
    const std::string raw = photo("IMG_1.CR2", "2024:05:01 14:03:22");
    photo("IMG_1.JPG", "x");
    const std::string other = photo("IMG_2.JPG", "2024:05:01 14:03:25");
    KWCaptureStore store(setup());
    std::vector<Preparation> got;
    store.preparePaths({raw, other}, [&](const Preparation& p) { got.push_back(p); });
    store.preparePaths({raw, other}, [&](const Preparation& p) { got.push_back(p); });
    ASSERT_TRUE(main.pumpUntil([&] { return got.size() == 2; }));
    // The same pointer, not just equal contents: the second request shared the first one's work.
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(store.prepared(), got[0]);
    EXPECT_EQ(got[0]->paths, (std::vector<std::string>{raw, other}));
    ASSERT_EQ(got[0]->records.size(), 2u);
    // The JPEG with the same base name is attached to the raw file as a companion and is not read
    // itself, which is why two reads suffice for three files.
    EXPECT_EQ(got[0]->records[0].companions, (std::vector<std::string>{photos / "IMG_1.JPG"}));
    EXPECT_EQ(got[0]->revision, 0u);

    // Still current: answered at once, without work.
    store.preparePaths({raw, other}, [&](const Preparation& p) { got.push_back(p); });
    // Nothing is pumped between the request and this check, so the completion ran inside the call.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], got[0]);

    // Not current any more: prepared again.
    store.invalidatePaths({other});
    store.preparePaths({raw, other}, [&](const Preparation& p) { got.push_back(p); });
    EXPECT_EQ(got.size(), 3u);
    ASSERT_TRUE(main.pumpUntil([&] { return got.size() == 4; }));
    EXPECT_NE(got[3], got[0]);
    EXPECT_EQ(got[3]->revision, 1u);
    EXPECT_EQ(reads(), 2);  // the forgotten record came back from the folder cache
}

TEST_F(CaptureStore, preparationZoneIsTheFirstRecordedOne) {
    KWCapture none, east, west;
    east.zone = 60;
    west.zone = -300;
    // Order decides, not the value: the record without a zone is skipped, and -300 comes before
    // 60.
    EXPECT_EQ(KWPreparationZone({none, west, east}), -300);
    // No record has a zone here, so the result is not fixed by the test data. The checks accept 14
    // hours either way, which is -840 to 840 minutes.
    const std::int64_t local = KWPreparationZone({none});
    EXPECT_GE(local, -14 * 60);
    EXPECT_LE(local, 14 * 60);

    const std::string path = photo("IMG_1.JPG", "2024:05:01 14:03:22");
    std::int64_t seen = 1;
    KWCaptureStore store(setup({}, [&](const std::vector<KWCapture>&, std::int64_t zone) {
        seen = zone;
        return KWPreparedPlan{};
    }));
    bool done = false;
    store.preparePaths({path}, [&](const Preparation&) { done = true; });
    ASSERT_TRUE(main.pumpUntil([&] { return done; }));
    EXPECT_EQ(seen, local);
}

// A panel waiting for its photos never stays in "Loading": a request for other paths waits
// its turn instead of dropping the waiting completion, and each completion receives a
// preparation of exactly its own paths.
TEST_F(CaptureStore, everyCompletionIsCalledWithAPreparationOfItsOwnPaths) {
    const std::string a = photo("A.JPG", "2024:05:01 14:03:22");
    const std::string b = photo("B.JPG", "2024:05:01 14:03:23");
    const std::string c = photo("C.JPG", "2024:05:01 14:03:24");
    Gate gate;
    std::vector<std::vector<std::string>> planned;
    KWCaptureStore store(setup(
        [&](const std::string& p) {
            if (p == a) gate.wait();
            return reader(p);
        },
        [&](const std::vector<KWCapture>& records, std::int64_t zone) {
            std::vector<std::string> paths;
            for (const KWCapture& record : records) paths.push_back(record.path);
            // Appended without a lock, which works because the plans run one after another. The
            // order recorded here is what the last check compares.
            planned.push_back(paths);
            return KWPlanPreparation(records, zone);
        }));
    std::vector<std::pair<std::string, Preparation>> got;
    // The name is captured by value because the returned completion runs long after this call has
    // ended.
    const auto into = [&](std::string name) {
        return [&got, name](const Preparation& p) { got.emplace_back(name, p); };
    };
    store.preparePaths({a}, into("a"));
    gate.waitForWaiters(1);
    // Asked while A is read: a background request, then two explicit ones for B; the
    // explicit ones go first, then the background one.
    store.preparePaths({c}, nullptr);
    store.preparePaths({b}, into("b1"));
    store.preparePaths({b}, into("b2"));
    gate.open();
    // The request for C has no completion, so its end can be seen only in the store's current
    // preparation.
    ASSERT_TRUE(main.pumpUntil([&] { return got.size() == 3 && store.prepared() && store.prepared()->paths[0] == c; }));
    EXPECT_EQ(got[0].first, "a");
    EXPECT_EQ(got[0].second->paths, std::vector<std::string>{a});
    EXPECT_EQ(got[1].first, "b1");
    EXPECT_EQ(got[2].first, "b2");
    // Both requests for B received the same preparation, and B appears once among the plans.
    EXPECT_EQ(got[1].second, got[2].second);
    EXPECT_EQ(got[1].second->paths, std::vector<std::string>{b});
    EXPECT_EQ(planned, (std::vector<std::vector<std::string>>{{a}, {b}, {c}}));
}

// A background preparation gives way to an explicit one and runs after it; a preparation
// cancelled from outside (the files pause) keeps its completion for the next request.
TEST_F(CaptureStore, explicitRequestsGoFirstAndOutsideCancellationKeepsThem) {
    const std::string a = photo("A.JPG", "2024:05:01 14:03:22");
    const std::string b = photo("B.JPG", "2024:05:01 14:03:23");
    Gate gate;
    // Cleared by the test while a worker's reader may be looking at it, hence atomic.
    std::atomic<bool> holdA{true};
    KWCaptureStore store(setup([&](const std::string& p) {
        if (p == a && holdA) gate.wait();
        return reader(p);
    }));
    store.preparePaths({a}, nullptr);
    gate.waitForWaiters(1);
    Preparation forB;
    store.preparePaths({b}, [&](const Preparation& p) { forB = p; });
    holdA = false;
    gate.open();
    // The explicit request has been answered and the current preparation is the one for A, so the
    // background request was put off and not lost.
    ASSERT_TRUE(main.pumpUntil([&] { return forB && store.prepared() && store.prepared()->paths[0] == a; }));
    EXPECT_EQ(forB->paths, std::vector<std::string>{b});

    // The pause cancels what runs; the completion waits and runs with the next request.
    const std::string c = photo("C.JPG", "2024:05:01 14:03:24");  // not in the folder cache yet
    Gate second;
    KWCaptureStore paused(setup([&](const std::string& p) {
        second.wait();
        return reader(p);
    }));
    Preparation forC;
    paused.preparePaths({c}, [&](const Preparation& p) { forC = p; });
    // The cancellation has to hit a preparation in progress, so the test waits until its reader is
    // held, cancels, and opens the gate after that.
    second.waitForWaiters(1);
    paused.preparationQueue().cancelAllOperations();
    second.open();
    paused.preparationQueue().waitUntilAllOperationsAreFinished();
    // Delivers whatever the cancelled preparation may have queued, so the null check that follows
    // means the completion was really held back.
    main.pump();
    EXPECT_EQ(forC, nullptr);
    paused.preparePaths({b}, nullptr);  // the browser's refresh after the pause
    // One request sets off both: first the waiting completion for C, then the refresh for B, which
    // is found in the cache or read through the open gate.
    ASSERT_TRUE(main.pumpUntil([&] { return forC && paused.prepared() && paused.prepared()->paths[0] == b; }));
    EXPECT_EQ(forC->paths, std::vector<std::string>{c});
}

TEST_F(CaptureStore, aPreparationThatFindsAChangedFileStartsAgain) {
    const std::string a = photo("A.JPG", "2024:05:01 14:03:22");
    const std::string b = photo("B.JPG", "2024:05:01 14:03:23");
    int plans = 0;
    KWCaptureStore store(setup({}, [&](const std::vector<KWCapture>&, std::int64_t) {
        // The first plan is made while the photographer edits B.
        if (++plans == 1) {
            photos.write("B.JPG", "2024:05:01 18:00:00");
            set_mtime(b, 1700000009);
        }
        return KWPreparedPlan{};
    }));
    std::vector<Preparation> got;
    store.preparePaths({a, b}, [&](const Preparation& p) { got.push_back(p); });
    ASSERT_TRUE(main.pumpUntil([&] { return got.size() == 1; }));
    // A second delivery might still be on its way after the first. Waiting for the queue and
    // pumping once more would bring it in, and the size must still be one.
    store.preparationQueue().waitUntilAllOperationsAreFinished();
    main.pump();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(plans, 2);
    EXPECT_EQ(got[0]->records[1].originalTime, "2024:05:01 18:00:00 (zone unknown)");
    EXPECT_EQ(got[0]->revision, store.revision());
}

TEST_F(CaptureStore, aRestartWithoutCompletionsStillRefreshesThePreparation) {
    const std::string a = photo("A.JPG", "2024:05:01 14:03:22");
    int plans = 0;
    KWCaptureStore store(setup({}, [&](const std::vector<KWCapture>&, std::int64_t) {
        if (++plans == 1) set_mtime(a, 1700000009);
        return KWPreparedPlan{};
    }));
    store.preparePaths({a}, nullptr);
    ASSERT_TRUE(main.pumpUntil([&] { return store.prepared() != nullptr; }));
    // Two plans by the time a preparation is first seen: the one made from the outdated record was
    // not published.
    EXPECT_EQ(plans, 2);
}

TEST_F(CaptureStore, aPreparationFinishingAfterTheStoreIsGoneIsDropped) {
    const std::string a = photo("A.JPG", "2024:05:01 14:03:22");
    // Declared outside the block, so the gate and the counter outlive the store whose lambdas
    // refer to them.
    Gate gate;
    int calls = 0;
    {
        KWCaptureStore store(setup([&](const std::string& p) {
            gate.wait();
            return reader(p);
        }));
        store.preparePaths({a}, [&](const Preparation&) { ++calls; });
        gate.waitForWaiters(1);
        // Opened before the block ends, since nothing could open it while the store is being
        // destroyed. The main queue is not pumped until the store is gone.
        gate.open();
    }
    main.pump();
    EXPECT_EQ(calls, 0);
}

}  // namespace

namespace {

// ---- records saved together -------------------------------------------------------------

TEST_F(CaptureStore, recordsOfManyPhotosAreSavedTogetherAndReadBackEqual) {
    // Held, the maintenance queue writes nothing: the records can only wait in the cache.
    cache.maintenance().setSuspended(true);
    std::vector<std::string> paths;
    // Seconds run from 10 to 29: always two digits and different for each photo, so records mixed
    // up between paths would not compare equal.
    for (int i = 0; i < 20; ++i)
        paths.push_back(photo("IMG_" + std::to_string(i) + ".JPG", "2024:05:01 14:03:" + std::to_string(10 + i)));
    std::vector<KWCapture> first;
    {
        KWCaptureStore store(setup());
        for (const auto& path : paths) first.push_back(store.captureForPath(path));
    }
    EXPECT_EQ(reads(), 20);
    EXPECT_FALSE(fs::exists(photos / ".dorvik-cache"));

    // Another store over the same cache finds every record at once.
    {
        // The records have not been written yet, so this store gets them from what the shared
        // cache is holding.
        KWCaptureStore again(setup());
        for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(again.captureForPath(paths[i]), first[i]);
    }
    EXPECT_EQ(reads(), 20);

    // Once written, the next launch (a new cache over the same folders) reads them back.
    cache.maintenance().setSuspended(false);
    cache.maintenance().waitUntilAllOperationsAreFinished();
    KWFolderCache next(cacheHome / "folders");
    // Built by hand because setup() points at the fixture's cache. This one uses the new cache, so
    // the records must come from disk, and the copied reader still adds to the shared count.
    KWCaptureStore later(KWCaptureStoreSetup{&next, KWPlanPreparation, reader});
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(later.captureForPath(paths[i]), first[i]);
    EXPECT_EQ(reads(), 20);
}

}  // namespace
