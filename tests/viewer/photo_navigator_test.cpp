/*
 * Drives the photo navigator through opening, stepping, prefetching, changing lists, failures and
 * full RAW without real decoding. Decodes run on worker threads in FakeDecoder, which can block
 * them; their results come back through executor_, which the test thread pumps, and show up as
 * calls recorded by FakeHost. A test calls make() once, opens a file, and waits with pumpUntil()
 * or settle() before checking anything that needs a worker. Held decodes must be released before
 * the navigator is destroyed, which TearDown() sees to.
 */
#include "viewer/KWImageSlots.h"
#include "viewer/KWPhotoNavigator.h"

#include "platform/foundation/main_queue.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---- Test doubles ------------------------------------------------------------------------

KWPhotoRef make_photo(int width, int height, std::string kind = KWKindEmbeddedJPEG) {
    auto photo = std::make_shared<KWPhoto>();
    photo->image.pixels = QImage(width, height, QImage::Format_RGBA8888);
    photo->image.pixels.fill(Qt::gray);
    photo->kind = std::move(kind);
    return photo;
}

// A decoder that records every request and can hold chosen paths (or all of them) until the
// test lets them go. Paths whose name contains "bad" decode to nothing; "throw" throws.
class FakeDecoder {
public:
    struct Request {
        std::string path;
        KWDecodeMode mode;
    };

    // The returned function keeps a pointer to this object, so the FakeDecoder must outlive the
    // navigator that calls it.
    KWPhotoDecoder decoder() {
        return [this](const std::string& path, KWDecodeMode mode) { return decode(path, mode); };
    }

    void holdAll(bool hold) {
        std::lock_guard lock(mutex_);
        hold_all_ = hold;
        changed_.notify_all();
    }
    // Affects decodes that have not yet passed their wait, so it has to come before the step that
    // triggers the request. Nobody is notified, because adding a hold cannot let a waiting decode
    // go on.
    void hold(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    void release(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_.erase(path);
        changed_.notify_all();
    }
    void releaseAll() {
        std::lock_guard lock(mutex_);
        held_.clear();
        hold_all_ = false;
        changed_.notify_all();
    }
    void failFull(bool fail) {
        std::lock_guard lock(mutex_);
        fail_full_ = fail;
    }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Takes no lock itself: requests() locks the mutex, and one thread may not lock a std::mutex
    // twice.
    std::vector<std::string> requestedNames() const {
        std::vector<std::string> names;
        for (const auto& request : requests()) names.push_back(fs::path(request.path).filename().string());
        return names;
    }
    std::size_t callsFor(const std::string& path, KWDecodeMode mode) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const Request& r) {
            return r.path == path && r.mode == mode;
        }));
    }
    /// Blocks until `count` requests have reached the decoder.
    bool waitForRequests(std::size_t count) {
        // The count runs from the decoder's creation, not from this call, so earlier requests are
        // included. After 20 seconds the wait gives up and returns false instead of hanging the
        // test.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return requests_.size() >= count; });
    }

private:
    // Runs on a worker thread. The request is recorded and announced before the wait, so a test
    // can know that a decode has started and is being held. Waiting gives up the mutex, which lets
    // other workers record their requests meanwhile. The outcome is chosen after the wait, so
    // failFull() still counts if called while the decode is held, and a throw releases the mutex
    // through the lock's destructor.
    KWPhotoRef decode(const std::string& path, KWDecodeMode mode) {
        std::unique_lock lock(mutex_);
        requests_.push_back({path, mode});
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_all_ && !held_.count(path); });
        if (path.find("throw") != std::string::npos) throw std::runtime_error("decoder failure");
        if (path.find("bad") != std::string::npos) return nullptr;
        if (mode == KWDecodeMode::Full) {
            if (fail_full_) return nullptr;
            // The kind differs from the preview's, which is how the tests tell from a recorded
            // display which of the two was drawn.
            return make_photo(400, 300, KWKindFullRAW);
        }
        return make_photo(200, 150);
    }

    mutable std::mutex mutex_;
    // Serves both directions: tests wait on it for requests, and decodes wait on it for their
    // release. That is why notify_all is used; notify_one could wake the wrong side.
    std::condition_variable changed_;
    std::vector<Request> requests_;
    std::set<std::string> held_;
    bool hold_all_ = false;
    bool fail_full_ = false;
};

// Records what the navigator asks of its view. The fields have no lock, so the tests depend on the
// navigator making these calls on the thread that pumps executor_.
class FakeHost final : public KWPhotoNavigatorHost {
public:
    struct Display {
        std::string path;
        bool samePath;
        std::string kind;
    };

    void navigatorShowNotice(const std::string& text) override {
        notice = text;
        notices.push_back(text);
    }
    std::string navigatorNotice() const override { return notice; }
    void navigatorClearNotice() override { notice.clear(); }
    void navigatorDisplayPhoto(const KWPhotoRef& photo, const std::string& path, bool samePath) override {
        displays.push_back({path, samePath, photo->kind});
    }
    void navigatorRedraw(bool interaction) override {
        ++redraws;
        if (interaction) ++shows;
    }
    void navigatorDidBeginOpening(const std::string& path) override { opened.push_back(path); }

    std::string notice;
    std::vector<std::string> notices;
    std::vector<Display> displays;
    std::vector<std::string> opened;
    int redraws = 0;
    int shows = 0;  // showCurrent ran (the listing was applied, or a step)
};

// ---- Fixture -----------------------------------------------------------------------------

class PhotoNavigatorTest : public ::testing::Test {
protected:
    void TearDown() override {
        // A decode still held would keep the navigator's destructor waiting.
        decoder_.releaseAll();
        navigator_.reset();
        // Hand-backs of the destroyed navigator are dropped by it; run them to prove it.
        executor_.pump();
    }

    // The content does not matter, because FakeDecoder answers from the path alone; the file
    // exists so that the folder listing finds it.
    std::string touch(const std::string& name) {
        const std::string path = folder_ + "/" + name;
        std::ofstream(path) << "x";
        return path;
    }

    /// img1.jpg ... img<count>.jpg (listed in natural order).
    std::vector<std::string> makeFolder(int count, const std::string& extension = "jpg") {
        // Names start at 1 and indexes at 0, so paths[9] is img10.jpg.
        std::vector<std::string> paths;
        for (int i = 1; i <= count; ++i) paths.push_back(touch("img" + std::to_string(i) + "." + extension));
        return paths;
    }

    // Builds the navigator under test. Call it once per test: a second call would replace slots_
    // while the first navigator still holds its raw pointer. With one worker there is also one
    // image slot, so decodes run one after another and their order can be checked.
    KWPhotoNavigator& make(int workers = 1) {
        slots_ = std::make_unique<KWImageSemaphore>(static_cast<std::size_t>(workers));
        KWPhotoNavigatorOptions options;
        options.decoder = decoder_.decoder();
        options.mainQueue = &executor_;
        options.imageSlots = slots_.get();
        options.workers = workers;
        // Large enough to leave the count limit in charge: a 200 x 150 preview at 4 bytes a pixel
        // is 120,000 bytes, so sixteen take under 2 MB of this 1 GiB.
        options.cacheCostLimit = std::uint64_t{1} << 30;
        options.listingQueue = &listing_;
        navigator_ = std::make_unique<KWPhotoNavigator>(host_, std::move(options));
        return *navigator_;
    }

    // False means that 20 seconds passed without the condition coming true, so callers assert the
    // result.
    bool pumpUntil(const std::function<bool()>& done) { return executor_.pumpUntil(done, std::chrono::seconds(20)); }

    /// Pumps until no decode is pending and nothing is queued for the main thread.
    bool settle() {
        // All three must hold at once: a finished decode may still wait for its hand-back on the
        // executor, and a hand-back may queue further decodes.
        return pumpUntil([&] {
            return navigator_->pendingDecodeKeys().empty() && navigator_->decodeQueue().operationCount() == 0 &&
                   executor_.pending() == 0;
        });
    }

    /// Opens `path` and waits until its folder listing has been applied.
    void openAndList(const std::string& path, std::size_t expectedCount) {
        // Taken before opening, as the path count alone would not do: the opened file stands alone
        // in paths() at once, so a folder of one photo would match before its listing was applied.
        // A failed assertion in here ends this helper, not the calling test.
        const int shows = host_.shows;
        navigator_->openFile(path);
        ASSERT_TRUE(pumpUntil([&] { return host_.shows > shows && navigator_->paths().size() == expectedCount; }));
    }

    // The order of these members matters: folder_ is initialised from temp_, and what the
    // navigator points to is declared before navigator_, so it is destroyed after it.
    kw_test::TempFolder temp_;
    const std::string folder_ = temp_.path();
    kw::PumpableExecutor executor_;
    FakeDecoder decoder_;
    FakeHost host_;
    std::unique_ptr<KWImageSemaphore> slots_;
    // Destroyed before the executor: it waits for listings that would still post to it.
    kw::OperationQueue listing_{2};
    std::unique_ptr<KWPhotoNavigator> navigator_;
};

// Key of a path's preview, used both for pending decodes and for cache lookups.
std::string preview(const std::string& path) { return KWPhotoNavigator::decodeKey(path, false); }

// ---- Opening and stepping ----------------------------------------------------------------

TEST_F(PhotoNavigatorTest, openFileQueuesTheFileBeforeItsFolderIsListed) {
    const auto paths = makeFolder(12);
    auto& navigator = make();
    navigator.openFile(paths[9]);  // img10.jpg

    // Before any listing: the file alone, its decode already queued at very high priority.
    EXPECT_EQ(navigator.paths(), std::vector<std::string>{paths[9]});
    // Nothing has pumped the executor yet, so the key is still pending here even if the worker has
    // already finished.
    ASSERT_EQ(navigator.pendingDecodeKeys(), std::vector<std::string>{preview(paths[9])});
    EXPECT_EQ(navigator.pendingDecode(preview(paths[9]))->queuePriority(), kw::QueuePriority::veryHigh);
    EXPECT_TRUE(navigator.loading());
    EXPECT_EQ(host_.opened, std::vector<std::string>{paths[9]});

    ASSERT_TRUE(pumpUntil([&] { return navigator.paths().size() == 12; }));
    EXPECT_EQ(navigator.paths(), paths) << "natural order: img2 before img10";
    EXPECT_EQ(navigator.index(), 9);
    ASSERT_TRUE(pumpUntil([&] { return navigator.displayedPath() == paths[9]; }));
    EXPECT_EQ(navigator.displayedIndex(), 9);
    EXPECT_FALSE(navigator.loading());
    EXPECT_EQ(decoder_.requests().front().path, paths[9]);
}

TEST_F(PhotoNavigatorTest, arrowStepsMoveThroughTheFolderAndStopAtBothEnds) {
    const auto paths = makeFolder(3);
    auto& navigator = make();
    openAndList(paths[0], 3);
    ASSERT_TRUE(settle());

    navigator.move(-1);
    EXPECT_EQ(host_.notice, "First photograph");
    EXPECT_EQ(navigator.index(), 0);

    for (std::size_t expected = 1; expected < paths.size(); ++expected) {
        navigator.move(+1);
        ASSERT_TRUE(pumpUntil([&] { return navigator.displayedPath() == paths[expected]; }));
    }
    EXPECT_TRUE(host_.notice.empty()) << "a step away from the first photo clears the stale notice";
    navigator.move(+1);
    EXPECT_EQ(host_.notice, "Last photograph");
    EXPECT_EQ(navigator.index(), 2);
    navigator.move(-1);
    EXPECT_TRUE(host_.notice.empty()) << "a step to a photo that is not last clears it";
}

TEST_F(PhotoNavigatorTest, aHeldKeyWaitsForTheLoadingPhotoAndReversingStepsFromTheShownOne) {
    const auto paths = makeFolder(6);
    auto& navigator = make();
    openAndList(paths[0], 6);
    ASSERT_TRUE(settle());
    // Prefetching has already cached the neighbours; with them in the cache a step would finish at
    // once and nothing would be loading.
    navigator.cache().removeAllObjects();
    for (int i = 1; i <= 3; ++i) decoder_.hold(paths[i]);

    // Nothing loads: every step goes ahead, held or not.
    EXPECT_TRUE(navigator.prepareStep(+1, true));
    navigator.move(+1);
    ASSERT_TRUE(navigator.loading());
    struct Case {
        int direction;
        bool repeat;
        bool steps;
        std::ptrdiff_t indexAfter;
    };
    const Case cases[] = {
        {+1, true, false, 1},   // held on: waits for img2
        {+1, false, true, 1},   // a new press goes on
        {-1, true, true, 0},    // reversing returns to the photo on screen first
    };
    // The cases run on one navigator, so their order matters. prepareStep() answers whether the
    // caller may go on to move(); it takes no step itself, as the unchanged index after the new
    // press shows. In the last case it sets the index back from 1 to 0, the displayed photo, so
    // that the step to follow starts from there.
    for (const Case& c : cases) {
        EXPECT_EQ(navigator.prepareStep(c.direction, c.repeat), c.steps) << c.direction << " " << c.repeat;
        EXPECT_EQ(navigator.index(), c.indexAfter) << c.direction << " " << c.repeat;
    }
}

TEST_F(PhotoNavigatorTest, openingAMissingPathEndsWithNoPhotosNotice) {
    auto& navigator = make();
    navigator.openFile(folder_ + "/nowhere/none.jpg");
    ASSERT_TRUE(pumpUntil([&] { return host_.notice == "No supported photos found in this folder."; }));
    EXPECT_TRUE(navigator.paths().empty());
}

// ---- Prefetch window and priorities ------------------------------------------------------

TEST_F(PhotoNavigatorTest, prefetchQueuesEightAheadAndFourBehindInPriorityOrder) {
    const auto paths = makeFolder(30);
    auto& navigator = make(1);
    // Held before opening, so no decode can finish and the whole window stays pending for
    // inspection.
    decoder_.holdAll(true);
    openAndList(paths[10], 30);
    ASSERT_TRUE(decoder_.waitForRequests(1));

    // index, then +k and -k alternating up to 4, then the rest ahead.
    std::set<std::string> expected;
    // From index 10 the window reaches 18 ahead and 6 behind, 13 photos in all. Sets are compared
    // because this check is about membership; the order is checked through the decoder below.
    for (int i : {10, 11, 9, 12, 8, 13, 7, 14, 6, 15, 16, 17, 18}) expected.insert(preview(paths[i]));
    const auto keys = navigator.pendingDecodeKeys();
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);

    // The two nearest photos ahead are high, the others ahead normal, and those behind low.
    const std::map<int, kw::QueuePriority> priorities = {
        {10, kw::QueuePriority::veryHigh}, {11, kw::QueuePriority::high}, {12, kw::QueuePriority::high},
        {13, kw::QueuePriority::normal},   {18, kw::QueuePriority::normal}, {9, kw::QueuePriority::low},
        {6, kw::QueuePriority::low}};
    for (const auto& [i, priority] : priorities)
        EXPECT_EQ(navigator.pendingDecode(preview(paths[i]))->queuePriority(), priority) << "index " << i;

    decoder_.holdAll(false);
    ASSERT_TRUE(settle());
    // Index 10 is img11.jpg. After it come indexes 11 to 18 and then 9 down to 6: within one
    // priority, decodes run in the order they were queued.
    const std::vector<std::string> order = {"img11.jpg", "img12.jpg", "img13.jpg", "img14.jpg", "img15.jpg",
                                            "img16.jpg", "img17.jpg", "img18.jpg", "img19.jpg", "img10.jpg",
                                            "img9.jpg",  "img8.jpg",  "img7.jpg"};
    EXPECT_EQ(decoder_.requestedNames(), order) << "very high, high, normal ahead, then low behind";
}

TEST_F(PhotoNavigatorTest, steppingBackwardsTurnsTheWindowAndCancelsWhatLeftIt) {
    const auto paths = makeFolder(30);
    auto& navigator = make(1);
    decoder_.holdAll(true);
    openAndList(paths[10], 30);
    ASSERT_TRUE(decoder_.waitForRequests(1));

    // Index 10 turns from the current photo into the nearest one behind, so it drops from very
    // high to low, while index 9 rises from low to very high.
    navigator.move(-1);  // index 9, travelling backwards
    EXPECT_EQ(navigator.navigationDirection(), -1);
    std::set<std::string> expected;
    // The window now runs down to 1 and up to 13, so indexes 14 to 18 fall out. Index 18 is
    // img19.jpg, the name checked at the end.
    for (int i : {9, 8, 10, 7, 11, 6, 12, 5, 13, 4, 3, 2, 1}) expected.insert(preview(paths[i]));
    const auto keys = navigator.pendingDecodeKeys();
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
    EXPECT_EQ(navigator.pendingDecode(preview(paths[8]))->queuePriority(), kw::QueuePriority::high);
    EXPECT_EQ(navigator.pendingDecode(preview(paths[10]))->queuePriority(), kw::QueuePriority::low);
    EXPECT_EQ(navigator.pendingDecode(preview(paths[9]))->queuePriority(), kw::QueuePriority::veryHigh);
    decoder_.holdAll(false);
    ASSERT_TRUE(settle());
    for (const auto& name : decoder_.requestedNames())
        EXPECT_NE(name, "img19.jpg") << "a photo that left the window is not decoded";
}

TEST_F(PhotoNavigatorTest, aPendingDecodeIsReusedAndOnlyRaisedInPriority) {
    const auto paths = makeFolder(4);
    auto& navigator = make(1);
    decoder_.holdAll(true);
    openAndList(paths[0], 4);
    ASSERT_TRUE(decoder_.waitForRequests(1));
    const auto before = navigator.pendingDecode(preview(paths[3]));
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->queuePriority(), kw::QueuePriority::normal);
    // Asks again for a preview that is already pending, this time as urgent. The same operation
    // has to be kept and raised, as a second one would decode the file twice.
    navigator.queueDecode(paths[3], false, navigator.generation(), true);
    EXPECT_EQ(navigator.pendingDecode(preview(paths[3])), before);
    EXPECT_EQ(before->queuePriority(), kw::QueuePriority::veryHigh);
    decoder_.holdAll(false);
    ASSERT_TRUE(settle());
    EXPECT_EQ(decoder_.callsFor(paths[3], KWDecodeMode::Preview), 1u);
}

TEST_F(PhotoNavigatorTest, theCacheHoldsAtMostSixteenPhotos) {
    const auto paths = makeFolder(40);
    auto& navigator = make(2);
    openAndList(paths[0], 40);
    for (int i = 1; i < 40; ++i) {
        navigator.move(+1);
        ASSERT_TRUE(pumpUntil([&] { return navigator.displayedIndex() == i; }));
        EXPECT_LE(navigator.cache().count(), 16u);
    }
    ASSERT_TRUE(settle());
    // Sixteen is more than the 13 photos of a full prefetch window, so the current photo and its
    // neighbours fit together.
    EXPECT_EQ(navigator.cache().count(), 16u);
    EXPECT_GT(navigator.cache().evictions(), 0u);
}

// ---- Generations -------------------------------------------------------------------------

TEST_F(PhotoNavigatorTest, aDecodeOfAnOlderFolderChangesNothing) {
    const auto first = makeFolder(3);
    fs::create_directory(folder_ + "/other");
    const std::string other = folder_ + "/other/solo.jpg";
    std::ofstream(other) << "x";

    auto& navigator = make(2);
    decoder_.hold(first[0]);
    navigator.openFile(first[0]);
    ASSERT_TRUE(decoder_.waitForRequests(1));
    // The number marks the list a decode was started for. Opening another file raises it, and a
    // result that returns under the old number is neither cached nor shown.
    const std::uint64_t old_generation = navigator.generation();

    navigator.openFile(other);
    EXPECT_GT(navigator.generation(), old_generation);
    decoder_.release(first[0]);
    ASSERT_TRUE(pumpUntil([&] { return navigator.displayedPath() == other && navigator.paths().size() == 1; }));
    // Gives the released decode time to be handed back, so that the checks below do not pass
    // merely because it has not arrived.
    ASSERT_TRUE(settle());
    for (const auto& display : host_.displays) EXPECT_NE(display.path, first[0]);
    EXPECT_FALSE(navigator.cache().contains(preview(first[0])));
    EXPECT_EQ(navigator.paths(), std::vector<std::string>{other}) << "the older listing was dropped";
}

TEST_F(PhotoNavigatorTest, aBrowserChoiceIsTakenOnlyUnderTheLentGeneration) {
    const auto paths = makeFolder(5);
    auto& navigator = make();
    openAndList(paths[2], 5);
    ASSERT_TRUE(settle());
    const std::uint64_t lent = navigator.generation();

    // Refused choices: a generation other than the current one, and indexes just outside the list
    // of five.
    EXPECT_FALSE(navigator.selectIndex(1, paths, lent + 1));
    EXPECT_FALSE(navigator.selectIndex(-1, paths, lent));
    EXPECT_FALSE(navigator.selectIndex(5, paths, lent));
    EXPECT_EQ(navigator.index(), 2);

    // The same list keeps the generation; the direction follows the index change.
    ASSERT_TRUE(navigator.selectIndex(1, paths, lent));
    EXPECT_EQ(navigator.generation(), lent);
    EXPECT_EQ(navigator.navigationDirection(), -1);
    ASSERT_TRUE(pumpUntil([&] { return navigator.displayedPath() == paths[1]; }));

    // A filtered list from the browser is adopted under a new generation.
    const std::vector<std::string> filtered = {paths[0], paths[4]};
    // The index counts in the list that is passed, so 1 means paths[4]. That list differs from the
    // current one, hence the new generation, and the lent number is out of date afterwards.
    ASSERT_TRUE(navigator.selectIndex(1, filtered, lent));
    EXPECT_EQ(navigator.generation(), lent + 1);
    EXPECT_EQ(navigator.paths(), filtered);
    EXPECT_EQ(navigator.navigationDirection(), 1);
    ASSERT_TRUE(pumpUntil([&] { return navigator.displayedPath() == paths[4]; }));
}

TEST_F(PhotoNavigatorTest, aNewOrderFromTheBrowserKeepsTheShownPhotoOnScreen) {
    const auto paths = makeFolder(10);
    auto& navigator = make();
    openAndList(paths[4], 10);
    ASSERT_TRUE(settle());
    const std::uint64_t before = navigator.generation();

    // Photo 5 of 10 moves to position 2: it stays shown and the index follows it.
    std::vector<std::string> order = {paths[9], paths[4], paths[0], paths[1], paths[2],
                                      paths[3], paths[5], paths[6], paths[7], paths[8]};
    // The shown photo stays, yet the generation rises by one, so a choice made under the old
    // number is refused from then on.
    ASSERT_TRUE(navigator.adoptPhotoOrder(order));
    EXPECT_EQ(navigator.paths(), order);
    EXPECT_EQ(navigator.index(), 1);
    EXPECT_EQ(navigator.displayedIndex(), 1);
    EXPECT_EQ(navigator.displayedPath(), paths[4]);
    EXPECT_EQ(navigator.generation(), before + 1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(navigator.displayedPath(), paths[4]);

    // The same order again, or one without the shown photo, changes nothing.
    EXPECT_FALSE(navigator.adoptPhotoOrder(order));
    std::vector<std::string> without = order;
    // Position 1 is paths[4], the photo on screen.
    without.erase(without.begin() + 1);
    EXPECT_FALSE(navigator.adoptPhotoOrder(without));
    EXPECT_EQ(navigator.paths(), order);
    EXPECT_EQ(navigator.generation(), before + 1);
}

// ---- Intermediate photos while a key is held ---------------------------------------------

TEST_F(PhotoNavigatorTest, photosThatFinishOnTheWayAreShownButNeverOneBehind) {
    const auto paths = makeFolder(8);
    auto& navigator = make(4);
    openAndList(paths[0], 8);
    ASSERT_TRUE(settle());
    navigator.cache().removeAllObjects();
    for (int i = 1; i <= 3; ++i) decoder_.hold(paths[i]);
    for (int i = 1; i <= 3; ++i) navigator.move(+1);
    ASSERT_EQ(navigator.index(), 3);
    ASSERT_EQ(navigator.displayedIndex(), 0);

    // The target is index 3, but index 2 lies between it and the shown index 0, so it may be drawn
    // on the way.
    decoder_.release(paths[2]);
    ASSERT_TRUE(pumpUntil([&] { return navigator.displayedIndex() == 2; }));
    decoder_.release(paths[1]);
    // The cache entry proves that the late result was handed back; checking the shown index right
    // after the release would prove nothing.
    ASSERT_TRUE(pumpUntil([&] { return navigator.cache().contains(preview(paths[1])); }));
    EXPECT_EQ(navigator.displayedIndex(), 2) << "a photo behind the one shown is not drawn";
    decoder_.release(paths[3]);
    ASSERT_TRUE(pumpUntil([&] { return navigator.displayedIndex() == 3; }));
    ASSERT_TRUE(settle());
    std::vector<std::string> shown;
    for (const auto& display : host_.displays) shown.push_back(display.path);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), paths[1]), 0);
}

// ---- Failures ----------------------------------------------------------------------------

TEST_F(PhotoNavigatorTest, aCorruptPhotoShowsItsNoticeEachTimeWithoutDecodingAgain) {
    const std::string good = touch("a1.jpg");
    const std::string bad = touch("a2_bad.jpg");
    auto& navigator = make();
    openAndList(good, 2);
    ASSERT_TRUE(settle());
    navigator.move(+1);
    ASSERT_TRUE(pumpUntil([&] { return host_.notice == "Cannot open a2_bad.jpg. Previous photo kept."; }));
    EXPECT_EQ(navigator.displayedPath(), good);
    EXPECT_FALSE(navigator.loading());

    navigator.move(-1);
    ASSERT_TRUE(settle());
    // Cleared by hand, so the notice checked next can come from the second visit alone. It is
    // expected without pumping, which shows that the failure is remembered and not found by a new
    // decode.
    host_.notice.clear();
    navigator.move(+1);
    EXPECT_EQ(host_.notice, "Cannot open a2_bad.jpg. Previous photo kept.");
    ASSERT_TRUE(settle());
    EXPECT_EQ(decoder_.callsFor(bad, KWDecodeMode::Preview), 1u);
}

TEST_F(PhotoNavigatorTest, aRawWithoutPreviewNamesTheEmbeddedJpeg) {
    const std::string raw = touch("shot_bad.CR2");
    auto& navigator = make();
    navigator.openFile(raw);
    // A RAW file has its own wording, as its preview is the JPEG embedded in it. Nothing was on
    // screen before, so the text does not speak of a kept photo.
    ASSERT_TRUE(pumpUntil([&] { return host_.notice == "No embedded JPEG for shot_bad.CR2."; }));
    EXPECT_TRUE(navigator.displayedPath().empty());
}

TEST_F(PhotoNavigatorTest, aThrowingDecoderCountsAsFailureAndGivesItsSlotBack) {
    const std::string path = touch("throw.jpg");
    auto& navigator = make(1);
    navigator.openFile(path);
    ASSERT_TRUE(pumpUntil([&] { return host_.notice == "Cannot open throw.jpg."; }));
    ASSERT_TRUE(settle());
    // With a single slot, one that was not given back would keep later decodes from starting.
    EXPECT_EQ(slots_->available(), slots_->capacity());
    EXPECT_TRUE(navigator.failedPreviews().count(path));
}

// ---- Full RAW ----------------------------------------------------------------------------

TEST_F(PhotoNavigatorTest, rTogglesTheFullDevelopmentAndBackToTheCachedPreview) {
    const std::string raw = touch("dsc1.NEF");
    auto& navigator = make();
    openAndList(raw, 1);
    ASSERT_TRUE(settle());
    const std::size_t before = host_.displays.size();

    navigator.fullRaw();
    EXPECT_EQ(host_.notice, "Loading full RAW\u2026  (R toggles back \u00B7 original unchanged)");
    EXPECT_TRUE(navigator.loading());
    EXPECT_EQ(navigator.fullRequestPath(), raw);
    ASSERT_TRUE(pumpUntil([&] { return !navigator.loading(); }));
    ASSERT_TRUE(settle());
    ASSERT_EQ(host_.displays.size(), before + 1) << "the development is drawn once";
    EXPECT_EQ(host_.displays.back().kind, KWKindFullRAW);
    EXPECT_TRUE(host_.displays.back().samePath);
    EXPECT_EQ(decoder_.callsFor(raw, KWDecodeMode::Full), 1u);

    // From here on nothing is pumped: both the preview and the development have to come from the
    // cache within the call itself.
    navigator.fullRaw();
    EXPECT_EQ(host_.notice, "Showing embedded preview");
    EXPECT_FALSE(navigator.loading());
    EXPECT_EQ(host_.displays.back().kind, KWKindEmbeddedJPEG);
    EXPECT_EQ(decoder_.callsFor(raw, KWDecodeMode::Preview), 1u) << "the preview came from the cache";

    navigator.fullRaw();
    EXPECT_EQ(host_.displays.back().kind, KWKindFullRAW) << "the development, now from the cache";
    EXPECT_FALSE(navigator.loading());
    EXPECT_EQ(decoder_.callsFor(raw, KWDecodeMode::Full), 1u);
}

TEST_F(PhotoNavigatorTest, rOnAJpegDoesNothing) {
    const std::string jpeg = touch("plain.jpg");
    auto& navigator = make();
    openAndList(jpeg, 1);
    ASSERT_TRUE(settle());
    host_.notices.clear();
    navigator.fullRaw();
    EXPECT_TRUE(host_.notices.empty());
    EXPECT_TRUE(navigator.fullRequestPath().empty());
}

TEST_F(PhotoNavigatorTest, aFailedDevelopmentKeepsThePreviewWithItsOwnNoticeOnly) {
    const std::string raw = touch("dsc2.ARW");
    auto& navigator = make();
    openAndList(raw, 1);
    ASSERT_TRUE(settle());
    decoder_.failFull(true);
    host_.notices.clear();
    const std::size_t before = host_.displays.size();

    navigator.fullRaw();
    ASSERT_TRUE(pumpUntil([&] { return !navigator.loading(); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(host_.notices.back(), "LibRaw cannot develop this RAW. Keeping the embedded preview.");
    for (const auto& notice : host_.notices)
        EXPECT_EQ(notice.find("No embedded JPEG"), std::string::npos) << "a failed development is not a failed preview";
    EXPECT_EQ(host_.displays.size(), before);
    // The failed request is forgotten and the path stays out of the failed previews, so the
    // embedded preview remains usable.
    EXPECT_TRUE(navigator.fullRequestPath().empty());
    EXPECT_FALSE(navigator.failedPreviews().count(raw));
}

TEST_F(PhotoNavigatorTest, aDevelopmentThatArrivesAfterTogglingBackIsOnlyCached) {
    const std::string raw = touch("dsc3.DNG");
    auto& navigator = make(2);
    openAndList(raw, 1);
    ASSERT_TRUE(settle());
    decoder_.hold(raw);
    navigator.fullRaw();
    // The second request is the development, after the preview from opening. Waiting for it
    // ensures that the decode is already running when fullRaw() toggles back; otherwise it might
    // be cancelled before it starts and nothing would arrive late.
    ASSERT_TRUE(decoder_.waitForRequests(2));
    navigator.fullRaw();  // back to the preview before the development is done
    const std::size_t before = host_.displays.size();
    decoder_.release(raw);
    ASSERT_TRUE(settle());
    EXPECT_EQ(host_.displays.size(), before);
    EXPECT_EQ(host_.displays.back().kind, KWKindEmbeddedJPEG);
}

}  // namespace
