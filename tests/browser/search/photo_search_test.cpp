/*
 * Checks the photo search: splitting typed text into words, reading a photo's metadata as text,
 * and the background scan that collects those texts for searches starting with @. The scan tests
 * run a real KWPhotoSearch and worker queue against a hand-driven main queue, a recording host and
 * a fake reader. An edit changes the host's words at once and, if it needs metadata, posts a
 * delayed start. elapse() lets that start run; steps of up to 64 files then go to the workers, and
 * their results reach the search through the main queue, so a test has to pump or drain to see
 * them.
 */
#include "browser/search/KWSearch.h"

#include "browser/listing/KWPhotoListProjection.h"
#include "tests/browser/browser_test_support.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// ---- Parsing -----------------------------------------------------------------------------

struct ParseRow {
    const char* name;
    std::string text;
    // The expected metadata flag comes first, then the words in typed order.
    KWSearchQuery query;
};

class SearchTextParsing : public ::testing::TestWithParam<ParseRow> {};

TEST_P(SearchTextParsing, splitsWordsAtSpacesAndTabsOnly) {
    EXPECT_EQ(KWParseSearchText(GetParam().text), GetParam().query);
}

// The @ counts only as the very first character, and only one is taken: " @Canon" keeps it in the
// word and "@@x" leaves "@x". The Unicode spaces U+00A0, U+2009 and U+3000 split words, line
// breaks do not. A UTF-8 sequence cut short stays in its word and must not swallow the space after
// it.
INSTANTIATE_TEST_SUITE_P(
    Texts, SearchTextParsing,
    ::testing::Values(
        ParseRow{"empty", "", {false, {}}},
        ParseRow{"atAloneHasNoWords", "@", {true, {}}},
        ParseRow{"atWithSpacesHasNoWords", "@  \t ", {true, {}}},
        ParseRow{"plainWord", "img_00", {false, {"img_00"}}},
        ParseRow{"metadataWords", "@Canon 50", {true, {"Canon", "50"}}},
        ParseRow{"atAfterSpaceIsAWord", " @Canon", {false, {"@Canon"}}},
        ParseRow{"secondAtStays", "@@x", {true, {"@x"}}},
        ParseRow{"runsOfSpacesAndTabs", "  a \t\tb   ", {false, {"a", "b"}}},
        ParseRow{"lineBreaksStayInsideWords", "a\nb c\rd", {false, {"a\nb", "c\rd"}}},
        ParseRow{"noBreakAndIdeographicSpacesSplit", "a\u00A0b\u3000c\u2009d", {false, {"a", "b", "c", "d"}}},
        ParseRow{"nonSpaceUnicodeKept", "Ärger ß", {false, {"Ärger", "ß"}}},
        ParseRow{"invalidUtf8StaysInItsWord", std::string("a\xE2\x80 b"), {false, {std::string("a\xE2\x80"), "b"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchTexts, progressTitleAndMetadataText) {
    EXPECT_EQ(KWSearchScanProgressTitle(64, 1000), "64/1000 \u00D7");
    // Camera, lens, focal length and date are joined in that order by single spaces, and other
    // keys such as iso are left out.
    EXPECT_EQ(KWSearchMetadataText({{"camera", "Canon EOS R5"}, {"lens", "RF50mm F1.2"}, {"focal", "50 mm"},
                                    {"date", "3 May 2024"}, {"iso", "ISO 100"}}),
              "Canon EOS R5 RF50mm F1.2 50 mm 3 May 2024");
    // A missing field adds nothing but its separator stays: with no lens and no focal length,
    // three spaces stand between camera and date. With no fields at all, the three separators are
    // the whole text.
    EXPECT_EQ(KWSearchMetadataText({{"camera", "X100V"}, {"date", "today"}}), "X100V   today");
    EXPECT_EQ(KWSearchMetadataText({}), "   ");
}

TEST(SearchTexts, restoredSelectionFindsOnlyListedPhotos) {
    const std::vector<std::string> paths = {"/f/a", "/f/b", "/f/c"};
    // Photos are looked up by path in the listed order: /f/c is found at 2 and /f/a at 0. /f/gone
    // has no index, so it drops out of the selection, and as the origin below it gives no index at
    // all.
    KWSearchRestoredSelection restored = KWRestoreSearchSelection(paths, "/f/c", {"/f/a", "/f/c", "/f/gone"});
    EXPECT_EQ(restored.originIndex, 2u);
    EXPECT_EQ(restored.selection, (KWIndexSet{0, 2}));
    restored = KWRestoreSearchSelection(paths, "/f/gone", {});
    EXPECT_FALSE(restored.originIndex);
    EXPECT_TRUE(restored.selection.empty());
}

// ---- Reading metadata --------------------------------------------------------------------

TEST(SearchMetadataReading, aFileThatCannotBeOpenedGivesTheSeparatingSpaces) {
    browser_test::TempDir dir;
    EXPECT_EQ(KWReadSearchMetadata(dir / "missing.jpg"), "   ");
    browser_test::write_file(dir / "junk.jpg", "not an image");
    EXPECT_EQ(KWReadSearchMetadata(dir / "junk.jpg"), "   ");
}

TEST(SearchMetadataReading, aCameraFileIsFoundByItsModelAndCaptureYear) {
    const std::string fixtures = browser_test::fixtures_dir();
    // The camera file is optional, so a checkout without it skips this test instead of failing.
    if (fixtures.empty()) GTEST_SKIP() << "camera fixtures not present";
    const std::string path = fixtures + "/exiftool/CanonRaw.cr3";
    const std::string text = KWReadSearchMetadata(path);
    EXPECT_TRUE(KWTextContainsWord(text, "m50")) << text;
    EXPECT_TRUE(KWTextContainsWord(text, "2018")) << text;

    // The projection keeps it for a metadata search of both words in any order and case.
    const std::map<std::string, std::string> metadata = {{path, text}, {"/other.jpg", "   "}};
    KWPhotoFilters filters;
    // The words are in the opposite order to the text, and "eos" is in lower case, to show that
    // neither order nor case matters.
    filters.findWords = {"2018", "eos"};
    filters.searchMetadata = true;
    KWProjectionContext context;
    // The context holds a pointer to the map, so the map has to outlive the projection.
    context.searchMetadata = &metadata;
    // Both other paths are dropped: /other.jpg has a blank text, and /unscanned.jpg has no entry
    // in the map.
    EXPECT_EQ(KWProjectPhotoList({"/other.jpg", path, "/unscanned.jpg"}, filters, context),
              std::vector<std::string>{path});
}

// ---- The search and its scan ---------------------------------------------------------------

// A main queue whose delayed work waits until the test says its time has come, so the
// scan's delay is checked without a clock. Work posted for now runs when the test pumps.
class ManualMainQueue final : public kw::MainQueue {
public:
    void post(std::function<void()> work) override {
        {
            // The lock ends before the notify, so a woken pumpUntil() does not run straight into a
            // mutex that is still held.
            std::lock_guard lock(mutex_);
            ready_.push_back(std::move(work));
        }
        posted_.notify_all();
    }
    void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        // The delay is only recorded, never waited for. Nothing is notified either, because
        // pumpUntil() looks at the ready work alone.
        delays_.push_back(delay);
        delayed_.push_back(std::move(work));
    }

    /// The delays asked for so far.
    std::vector<std::chrono::milliseconds> delays() const {
        std::lock_guard lock(mutex_);
        return delays_;
    }
    std::size_t delayedCount() const {
        std::lock_guard lock(mutex_);
        return delayed_.size();
    }
    /// Lets the delayed work fall due, in the order posted.
    void elapse() {
        // The work is swapped out and run without the lock, since it may call post() or
        // postAfter(), which take the same mutex. Work delayed again while this runs lands in the
        // emptied queue and waits for the next elapse().
        std::deque<std::function<void()>> due;
        {
            std::lock_guard lock(mutex_);
            due.swap(delayed_);
        }
        for (auto& work : due) work();
    }
    /// Runs posted work (waiting for the workers to post it) until `done` holds.
    bool pumpUntil(const std::function<bool()>& done) {
        // The limit turns a result that never comes into a failed test instead of a hang. It is
        // checked only when a wait ends with nothing posted.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The condition is checked before each single piece of work, so pumping stops as soon as
        // it holds and leaves the rest queued. Tests rely on this to stop a scan after its first
        // step. It is called without the lock, on the test's own thread.
        while (!done()) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                // Short waits, so a condition that workers change without posting is seen too.
                if (!posted_.wait_for(lock, 5ms, [&] { return !ready_.empty(); })) {
                    if (std::chrono::steady_clock::now() > deadline) return false;
                    continue;
                }
                work = std::move(ready_.front());
                ready_.pop_front();
            }
            work();
        }
        return true;
    }
    /// Runs the work posted so far and whatever it posts, without waiting.
    void drain() {
        // An empty queue ends this at once, even if a worker is about to post. A test that wants
        // the workers' results included must first wait for the work queue to finish.
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (ready_.empty()) return;
                work = std::move(ready_.front());
                ready_.pop_front();
            }
            work();
        }
    }

private:
    // Guards both queues and the recorded delays, as workers post while the test's thread takes
    // work out.
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> ready_;
    std::deque<std::function<void()>> delayed_;
    std::vector<std::chrono::milliseconds> delays_;
};

// The browser as the search sees it, recording what it was asked to do.
class RecordingHost final : public KWPhotoSearchHost {
public:
    // A test sets these two to play the browser's state: active for the live grid, suspended for
    // the grid behind the photo view, and both false once the browser has ended. The host has no
    // lock, so it must be used only on the thread that pumps the main queue.
    bool active = true;
    bool suspended = false;
    std::vector<std::string> listed;
    std::vector<std::string> words;
    bool metadata = false;
    int refreshes = 0;
    int focuses = 0;
    // Each call is kept in order, so a test can tell one showing of the field from two.
    std::vector<bool> shown;
    std::vector<std::string> titles;

    bool searchBrowserActive() const override { return active; }
    bool searchBrowserSuspended() const override { return suspended; }
    std::vector<std::string> searchListedPaths() const override { return listed; }
    void searchWordsChanged(const std::vector<std::string>& w, bool m) override {
        words = w;
        metadata = m;
    }
    void searchResultsChanged() override { ++refreshes; }
    void searchFieldShown(bool s) override { shown.push_back(s); }
    void searchFocusField() override { ++focuses; }
    void searchCloseTitleChanged(const std::string& title) override { titles.push_back(title); }
};

// A metadata reader that answers from a table, counts its reads and records how many run
// at once; a test may hold it when it reaches one path.
class FakeReader {
public:
    // Workers read this without the lock, so it has to be filled before a scan starts.
    std::map<std::string, std::string> texts;

    KWPhotoSearch::MetadataReader reader() {
        // The returned function captures this object, so the reader must outlive the search and
        // any step still running on a worker.
        return [this](const std::string& path) {
            const int now = ++running_;
            int seen = maxRunning_.load();
            // Raises the recorded maximum to the present count. A failed exchange loads the newer
            // maximum into seen, so the loop ends once the stored value is at least as high.
            while (now > seen && !maxRunning_.compare_exchange_weak(seen, now)) {
            }
            {
                std::unique_lock lock(mutex_);
                // The path is recorded before the wait, so a test can see through readCount() that
                // a worker has arrived at the held file.
                reads_.push_back(path);
                // Only the held path blocks; other paths pass straight through. The condition is
                // checked under the lock, so a release() that comes before the wait is not missed.
                released_.wait(lock, [&] { return !held_ || *held_ != path; });
            }
            --running_;
            auto it = texts.find(path);
            // An unknown path reads as three spaces, the text of a photo without metadata. The
            // search still stores it, so such a photo counts as scanned and is not read again.
            return it == texts.end() ? std::string("   ") : it->second;
        };
    }
    /// Reading `path` waits until release().
    void holdAt(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_ = path;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_.reset();
        }
        released_.notify_all();
    }
    std::vector<std::string> reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    std::size_t readCount() const { return reads().size(); }
    int maxRunning() const { return maxRunning_.load(); }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::optional<std::string> held_;
    std::vector<std::string> reads_;
    std::atomic<int> running_{0};
    std::atomic<int> maxRunning_{0};
};

std::vector<std::string> numbered_paths(std::size_t count) {
    std::vector<std::string> paths;
    // Starting at 10000 keeps the numbers at five digits for up to 90000 paths, so name order and
    // list order agree.
    for (std::size_t i = 0; i < count; ++i) paths.push_back("/shoot/IMG_" + std::to_string(10000 + i) + ".CR2");
    return paths;
}

class PhotoSearch : public ::testing::Test {
protected:
    // Declared before the search because its constructor takes them all, and members are built in
    // the order of declaration.
    ManualMainQueue mainQueue;
    kw::OperationQueue workQueue{4, kw::QualityOfService::utility, "search-test"};
    RecordingHost host;
    FakeReader reader;
    std::unique_ptr<KWPhotoSearch> search =
        std::make_unique<KWPhotoSearch>(host, mainQueue, workQueue, reader.reader());

    ~PhotoSearch() override {
        // The order matters. A held reader would keep its worker waiting for good, so it is
        // released first. The search goes next, so that leftover steps find it gone. The wait
        // comes last, because workers must not use the reader once the members are destroyed.
        reader.release();
        search.reset();
        workQueue.waitUntilAllOperationsAreFinished();
    }

    // Tests ask this after elapse(), once the delayed start has had its chance to begin the scan.
    bool scanFinished() { return !search->scanPending(); }
};

TEST_F(PhotoSearch, anAtAloneFiltersNothingAndStartsNoScan) {
    host.listed = numbered_paths(3);
    // The @ still switches the host to metadata mode and refreshes the list, but without words
    // there is nothing to look for, so no delayed start is posted.
    search->textDidChange("@");
    EXPECT_TRUE(host.metadata);
    EXPECT_TRUE(host.words.empty());
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_EQ(mainQueue.delayedCount(), 0u);
    EXPECT_FALSE(search->scanPending());
}

TEST_F(PhotoSearch, aFileNameSearchSetsWordsAndScansNothing) {
    host.listed = numbered_paths(3);
    search->textDidChange("img_00 cr2");
    EXPECT_FALSE(host.metadata);
    EXPECT_EQ(host.words, (std::vector<std::string>{"img_00", "cr2"}));
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_EQ(mainQueue.delayedCount(), 0u);
}

TEST_F(PhotoSearch, typingWithinTheDelayStartsOneScanForTheLastText) {
    host.listed = numbered_paths(10);
    search->textDidChange("@C");
    search->textDidChange("@Ca");
    search->textDidChange("@Canon");
    // Each edit posts its own start and none is taken back, so three are waiting. When elapse()
    // runs them all, the first two must notice the newer edit and do nothing.
    EXPECT_EQ(mainQueue.delays(), std::vector<std::chrono::milliseconds>(3, 220ms));
    EXPECT_EQ(host.refreshes, 3) << "every edit filters at once";
    EXPECT_EQ(reader.readCount(), 0u) << "nothing is read before the delay has passed";

    mainQueue.elapse();
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return scanFinished(); }));
    EXPECT_EQ(reader.readCount(), 10u) << "the two stale starts did nothing";
    EXPECT_EQ(search->metadata().size(), 10u);
    // The last title is the plain closing one, so no progress text stays behind after a scan.
    EXPECT_EQ(host.titles.back(), KWCloseSearchTitle);
}

TEST_F(PhotoSearch, aLongScanShowsProgressPerStepAndFiltersEvery512AndAtTheEnd) {
    host.listed = numbered_paths(1000);
    search->textDidChange("@canon");
    // Counted after the edit, because the edit itself refreshes the list once.
    const int refreshesBeforeScan = host.refreshes;
    host.titles.clear();
    mainQueue.elapse();
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return scanFinished(); }));

    std::vector<std::string> expected;
    // Gives 64, 128 and so on up to 960, which makes 15 progress titles. The last step has only 40
    // files and ends the scan, so it brings back the closing title instead of "1000/1000".
    for (std::size_t done = 64; done < 1000; done += 64) expected.push_back(KWSearchScanProgressTitle(done, 1000));
    expected.push_back(KWCloseSearchTitle);
    EXPECT_EQ(host.titles, expected);
    EXPECT_EQ(host.refreshes - refreshesBeforeScan, 2) << "once at 512, once at 1000";
    EXPECT_EQ(reader.readCount(), 1000u);
    EXPECT_EQ(reader.maxRunning(), 1) << "one step at a time, its files one after another";
    EXPECT_EQ(reader.reads(), host.listed) << "in list order";
}

TEST_F(PhotoSearch, theProjectionKeepsPhotosWhoseMetadataHoldsEveryWord) {
    host.listed = {"/s/a.CR2", "/s/b.CR2", "/s/c.CR2"};
    reader.texts = {{"/s/a.CR2", "Canon EOS R5 RF50mm F1.2 50 mm 2024"},
                    {"/s/b.CR2", "Canon EOS R6 RF24-70mm 24 mm 2024"},
                    {"/s/c.CR2", "NIKON Z 8 50mm f/1.8 50 mm 2023"}};
    // Only a.CR2 holds both words: b.CR2 is a Canon but has no 50 in its text, and c.CR2 has the
    // 50 but is a NIKON.
    search->textDidChange("@50 canon");
    mainQueue.elapse();
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return scanFinished(); }));

    KWPhotoFilters filters;
    filters.findWords = host.words;
    filters.searchMetadata = host.metadata;
    KWProjectionContext context;
    context.searchMetadata = &search->metadata();
    EXPECT_EQ(KWProjectPhotoList(host.listed, filters, context), std::vector<std::string>{"/s/a.CR2"});
}

TEST_F(PhotoSearch, anEditDuringAScanAbandonsItAndTheNextScanReadsOnlyWhatIsMissing) {
    host.listed = numbered_paths(200);
    reader.holdAt(host.listed[64]);  // the first file of the second step
    search->textDidChange("@canon");
    mainQueue.elapse();
    // Both halves are needed. The 64 texts show that the first step's result came through the main
    // queue, and the 65th read shows that a worker is now held inside the second step.
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return search->metadata().size() == 64 && reader.readCount() == 65; }));

    search->textDidChange("@canon r5");
    // Taken after the edit, which refreshes by itself, so a change from here on could come only
    // from the stale step.
    const int refreshesAfterEdit = host.refreshes;
    reader.release();
    // The worker has to finish before the drain; otherwise its stale result might be posted later
    // and the checks below would prove nothing.
    workQueue.waitUntilAllOperationsAreFinished();
    mainQueue.drain();
    EXPECT_EQ(search->metadata().size(), 64u) << "the stale step's texts are dropped";
    EXPECT_EQ(reader.readCount(), 65u) << "the stale step stopped reading";
    EXPECT_EQ(host.refreshes, refreshesAfterEdit);

    // Lets the start posted by the second edit fall due.
    mainQueue.elapse();
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return scanFinished(); }));
    const std::vector<std::string> reads = reader.reads();
    // The first 65 reads belong to the abandoned scan. The new one begins again at index 64, whose
    // text was dropped, and reads 136 files, so that file is read twice.
    EXPECT_EQ(std::vector<std::string>(reads.begin() + 65, reads.end()),
              std::vector<std::string>(host.listed.begin() + 64, host.listed.end()))
        << "only the photos still missing, the interrupted one included";
    EXPECT_EQ(search->metadata().size(), 200u);
}

TEST_F(PhotoSearch, theScanGoesOnWhileTheBrowserIsSuspendedBehindThePhotoView) {
    host.listed = numbered_paths(600);
    search->textDidChange("@canon");
    mainQueue.elapse();
    // Stops the scan with one step stored, well before the refresh at 512, so both remaining
    // refreshes fall in the suspended time.
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return search->metadata().size() == 64; }));
    const int refreshesBeforeSuspending = host.refreshes;

    // The user opens one result: the browser is suspended behind the photo view.
    host.active = false;
    host.suspended = true;
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return scanFinished(); }));
    EXPECT_EQ(search->metadata().size(), 600u);
    EXPECT_EQ(host.refreshes - refreshesBeforeSuspending, 2) << "the list is filtered at 512 and at the end";

    // Coming back to the grid finds everything scanned; nothing is read again.
    host.active = true;
    host.suspended = false;
    // This edit posts another start, but all 600 paths already have a text, so it finds nothing to
    // read and leaves no scan pending.
    search->textDidChange("@canon eos");
    mainQueue.elapse();
    mainQueue.drain();
    EXPECT_EQ(reader.readCount(), 600u);
    EXPECT_FALSE(search->scanPending());
}

TEST_F(PhotoSearch, theScanStopsWhenTheBrowserHasEnded) {
    host.listed = numbered_paths(300);
    search->textDidChange("@canon");
    mainQueue.elapse();
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return search->metadata().size() == 64; }));
    host.active = false;  // neither live nor suspended
    // A second step may already be with a worker when the browser ends. It is allowed to finish,
    // so that the drain can deliver its result and show that it is ignored.
    workQueue.waitUntilAllOperationsAreFinished();
    mainQueue.drain();
    EXPECT_EQ(search->metadata().size(), 64u);
    EXPECT_FALSE(search->scanPending());
    // The first step read 64 files and the one under way can add at most 64 more; no third step
    // may start.
    EXPECT_LE(reader.readCount(), 128u);
}

TEST_F(PhotoSearch, aStepFinishingAfterTheSearchWentDoesNothing) {
    host.listed = numbered_paths(100);
    reader.holdAt(host.listed[0]);
    search->textDidChange("@canon");
    mainQueue.elapse();
    // Makes sure a worker is inside the read before the search is destroyed, so the step really
    // does outlive it.
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return reader.readCount() == 1; }));
    search.reset();
    reader.release();
    workQueue.waitUntilAllOperationsAreFinished();
    mainQueue.drain();  // must not reach the destroyed search
    // The step had 64 files to read but stops after the one it was held at, because the search is
    // gone.
    EXPECT_EQ(reader.readCount(), 1u);
}

TEST_F(PhotoSearch, resetHidesTheFieldAndKeepsTheMetadataRead) {
    host.listed = numbered_paths(5);
    search->textDidChange("@canon");
    mainQueue.elapse();
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return scanFinished(); }));
    // Kept to show that reset() raises the number, not merely that it differs from zero.
    const std::uint64_t generation = search->generation();

    search->reset();
    EXPECT_GT(search->generation(), generation);
    EXPECT_TRUE(host.words.empty());
    EXPECT_FALSE(host.metadata);
    // The field was never opened here, so the one entry is the hiding done by reset().
    EXPECT_EQ(host.shown, std::vector<bool>{false});
    EXPECT_EQ(search->metadata().size(), 5u);

    // The texts outlast a reset, so a later search need not read the files again; this call is
    // what empties them.
    search->forgetMetadata();
    EXPECT_TRUE(search->metadata().empty());
}

TEST_F(PhotoSearch, beginRemembersTheSelectionOnceAndEndHandsItBack) {
    host.titles.clear();
    // The second argument is the active photo, kept as the origin apart from the selected paths.
    search->begin({"/f/a", "/f/b"}, std::string("/f/b"));
    EXPECT_TRUE(search->isOpen());
    EXPECT_EQ(host.shown, std::vector<bool>{true});
    EXPECT_EQ(host.focuses, 1);
    EXPECT_EQ(host.titles, std::vector<std::string>{KWCloseSearchTitle});

    // Refocusing an open search keeps what it remembered.
    search->begin({"/f/c"}, std::string("/f/c"));
    // The second begin() moves the focus again but does not show the field a second time, and /f/c
    // replaces neither the origin nor the selection.
    EXPECT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.focuses, 2);
    EXPECT_EQ(search->origin(), "/f/b");

    // Sets a word, so the check after end() shows that closing the search clears it.
    search->textDidChange("img");
    const KWPhotoSearch::Restore restore = search->end();
    EXPECT_EQ(restore.origin, "/f/b");
    EXPECT_EQ(restore.selection, (std::set<std::string>{"/f/a", "/f/b"}));
    EXPECT_FALSE(search->isOpen());
    EXPECT_TRUE(host.words.empty());
    EXPECT_FALSE(search->savedSelection()) << "the selection is handed back once";
    EXPECT_EQ(search->origin(), "/f/b") << "the active photo stays remembered";
}

}  // namespace
