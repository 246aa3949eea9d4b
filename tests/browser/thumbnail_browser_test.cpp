/*
 * Tests the thumbnail browser without showing a window: its list, selection, filters, lifecycle,
 * stored settings and thumbnail loading. Photos are small files in a temporary folder, and
 * defaults live in memory. Folder reading starts on the calling thread, lists on a background
 * queue, and applies its result on a main queue that the tests pump by hand. This lets a test stop
 * between listing and applying, which is where overlapping reads and late results matter. Internal
 * state with no public accessor is reached through kw_test::access.
 */
#include "browser/KWThumbnailBrowser.h"

#include "tests/browser/browser_test_support.h"

#include "marks/KWSelectionMarks.h"
#include "cache/KWFolderCache.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "tests/support/thumbnail_browser_access.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>

namespace {

using browser_test::TempDir;

// Stands in for the browser's delegate and records its calls. copied() returns a pointer to the
// fake's own set, so a test can change copiedPaths and the next filter pass sees it.
class FakeController : public KWBrowserDelegate {
public:
    const std::set<std::string>* copied() const override { return &copiedPaths; }
    void refreshThumbnailCopyMarkers() override { ++markerRefreshes; }
    void restoreCopyDestinationForFolder(const std::string& folder) override { restored.push_back(folder); }

    std::set<std::string> copiedPaths;
    int markerRefreshes = 0;
    std::vector<std::string> restored;
};

// A window that is never shown: enough for the delegate, which is all folder reading needs.
class FakeWindow : public KWBrowserWindow {
public:
    QWidget* windowWidget() override { return nullptr; }
    QSize contentSize() const override { return {}; }
    void setContentView(QWidget*) override {}
    QWidget* contentView() const override { return nullptr; }
    KWBrowserDelegate* browserDelegate() override { return &controller; }

    FakeController controller;
};

// Test locals are destroyed before the fixture's members, so a browser made in a test never
// outlives the marks store it holds a raw pointer to.
class ThumbnailBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        // The marks file lies beside the shoot folder, not in it, so it can't turn up in a listing
        // of that folder.
        marks = std::make_unique<KWSelectionMarks>(folder / "Marks.plist");
        std::filesystem::create_directories(shoot());
    }

    std::string shoot() const { return folder.path() + "/shoot"; }
    // The content is plain text. That is enough for listing and filtering, which go by name; tests
    // that need an image supply their own decoder.
    std::string photo(const std::string& name) {
        const std::string path = shoot() + "/" + name;
        browser_test::write_file(path, "photo");
        return path;
    }
    // Returns the paths in the order given, unsorted, so that a test can choose its indexes.
    std::vector<std::string> photos(std::initializer_list<const char*> names) {
        std::vector<std::string> paths;
        for (const char* name : names) paths.push_back(photo(name));
        return paths;
    }

    std::shared_ptr<KWThumbnailBrowser> make(std::vector<std::string> paths, std::ptrdiff_t index) {
        auto browser = KWThumbnailBrowser::create(std::move(paths), index, defaults);
        browser->setMarksStore(marks.get());
        return browser;
    }

    // Starts a read and pumps the main queue until it has been applied. The ASSERT leaves only
    // this helper: on a timeout the test is marked failed but carries on after the call.
    void read(KWThumbnailBrowser& browser, const std::string& folderPath, bool preserve) {
        browser.readFolder(folderPath, preserve);
        ASSERT_TRUE(main.pumpUntil([&] { return !browser.readingFolder(); }));
    }

    kw::PumpableExecutor main;
    // Makes `main` the main queue for the length of the test. It is declared after `main` so that
    // it is undone before the executor goes away.
    kw::ScopedMainQueue scope{main};
    TempDir folder;
    std::shared_ptr<kw::MemoryDefaults> defaults = std::make_shared<kw::MemoryDefaults>();
    std::unique_ptr<KWSelectionMarks> marks;
};

TEST_F(ThumbnailBrowser, constructedWithoutPathsHasNothingSelectedNoFolderAndCachesNothing) {
    // With an empty list even the index 3 must come out as 0.
    auto browser = make({}, 3);
    EXPECT_EQ(browser->selectedIndex(), 0);
    EXPECT_TRUE(browser->selection().empty());
    EXPECT_FALSE(browser->currentFolder());
    EXPECT_EQ(browser->catalogCache()->count(), 0u);
    EXPECT_TRUE(browser->active());
    EXPECT_FALSE(browser->suspended());
}

TEST_F(ThumbnailBrowser, clampsTheGivenIndexAndCachesTheGivenList) {
    const auto paths = photos({"a.CR2", "b.CR2", "c.CR2"});
    // Three photos have indexes 0 to 2, so 7 becomes 2, and -4 further down becomes 0. The
    // selection and its anchor follow the clamped index, not the one passed in.
    auto beyond = make(paths, 7);
    EXPECT_EQ(beyond->selectedIndex(), 2);
    EXPECT_EQ(beyond->selection(), (KWIndexSet{2}));
    EXPECT_EQ(kw_test::access(beyond).selectionAnchor(), 2);
    EXPECT_EQ(beyond->currentFolder(), shoot());
    // The given list is stored under the folder of its photos, so the first read of that folder
    // can show it at once.
    EXPECT_EQ(beyond->catalogCache()->objectForKey(shoot()), paths);
    EXPECT_EQ(beyond->paths(), paths);

    auto negative = make(paths, -4);
    EXPECT_EQ(negative->selectedIndex(), 0);
}

// One stored value and the size it should be read as. `name` becomes part of the test's name, so
// it has to be unique and free of spaces and punctuation.
struct StoredSize {
    const char* name;
    nlohmann::json stored;
    double size;
};

class StoredThumbnailSize : public ThumbnailBrowser, public ::testing::WithParamInterface<StoredSize> {};

TEST_P(StoredThumbnailSize, isReadAsAValidSize) {
    defaults->setObject("thumbnailSize", GetParam().stored);
    EXPECT_EQ(make({}, 0)->thumbnailSize(), GetParam().size);
}

// Values that are no usable size (missing, zero, negative, infinite, not a number) give the
// default of 180. Usable ones are held between 40 and 320: 12 becomes 40 and 500 becomes 320,
// while 64 is kept. A number stored as text is read too.
INSTANTIATE_TEST_SUITE_P(
    Values, StoredThumbnailSize,
    ::testing::Values(StoredSize{"absent", nullptr, 180}, StoredSize{"zero", 0.0, 180},
                      StoredSize{"negative", -20.0, 180},
                      StoredSize{"infinite", std::numeric_limits<double>::infinity(), 180},
                      StoredSize{"notANumber", std::nan(""), 180}, StoredSize{"tooSmall", 12.0, 40},
                      StoredSize{"tooLarge", 500.0, 320}, StoredSize{"listSize", 64.0, 64},
                      StoredSize{"text", "150", 150}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThumbnailBrowser, readsTheFillModeFromTheDefaults) {
    defaults->setBool("thumbnailFillSquare", true);
    EXPECT_TRUE(make({}, 0)->fillThumbnails());
}

TEST_F(ThumbnailBrowser, choosesOnlyIndexesInsideTheList) {
    auto browser = make(photos({"a.CR2", "b.CR2"}), 0);
    std::vector<std::ptrdiff_t> chosen;
    kw_test::access(browser).setCompletion([&](std::ptrdiff_t index) { chosen.push_back(index); });
    // Two photos allow only 0 and 1. The index on either side must neither call the completion nor
    // end the browser.
    browser->chooseIndex(-1);
    browser->chooseIndex(2);
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(browser->active());
    browser->chooseIndex(1);
    EXPECT_EQ(chosen, std::vector<std::ptrdiff_t>{1});
    EXPECT_EQ(browser->selectedIndex(), 1);
}

TEST_F(ThumbnailBrowser, finishingWithNoPhotoKeepsTheActivePhotoAndCallsTheCompletionOnce) {
    auto browser = make(photos({"a.CR2", "b.CR2", "c.CR2"}), 2);
    int calls = 0;
    kw_test::access(browser).setCompletion([&](std::ptrdiff_t index) {
        ++calls;
        EXPECT_EQ(index, KWNotFound);
        // The completion must already be used up when it is called; otherwise this call would
        // recurse.
        browser->finish(KWNotFound);  // a nested finish finds nothing to do
    });
    browser->finish(KWNotFound);
    browser->finish(KWNotFound);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(browser->selectedIndex(), 2);
    EXPECT_FALSE(browser->active());
    EXPECT_FALSE(browser->suspended());
}

// Retaining for the photo together with a completion makes a choice suspend the browser instead of
// ending it. A later finish ends it and leaves the chosen index alone.
TEST_F(ThumbnailBrowser, suspendsBehindThePhotoAndEndsWhenDroppedWithoutCompletion) {
    auto browser = make(photos({"a.CR2", "b.CR2"}), 0);
    browser->setRetainForPhoto(true);
    std::ptrdiff_t chosen = -1;
    kw_test::access(browser).setCompletion([&](std::ptrdiff_t index) { chosen = index; });
    browser->chooseIndex(1);
    EXPECT_EQ(chosen, 1);
    EXPECT_TRUE(browser->suspended());
    EXPECT_FALSE(browser->active());

    // The controller's drop: no completion, finish with no photo.
    browser->finish(KWNotFound);
    EXPECT_FALSE(browser->suspended());
    EXPECT_FALSE(browser->active());
    EXPECT_EQ(browser->selectedIndex(), 1);
}

// The retain flag is not enough by itself: with no completion, nobody was handed a photo to come
// back from.
TEST_F(ThumbnailBrowser, endsInsteadOfSuspendingWithoutACompletion) {
    auto browser = make(photos({"a.CR2"}), 0);
    browser->setRetainForPhoto(true);
    browser->finish(KWNotFound);
    EXPECT_FALSE(browser->suspended());
    EXPECT_FALSE(browser->active());
}

// Runs the states in order from created through suspended to ended. Repeating a step changes
// nothing, and neither suspend() nor end() counts as a choice, so the completion stays uncalled.
TEST_F(ThumbnailBrowser, goesThroughOneNamedStateAndNeverCallsTheCompletionWhenSuspendedOrEnded) {
    auto browser = make(photos({"a.CR2", "b.CR2"}), 1);
    EXPECT_EQ(kw_test::access(browser).state(), KWBrowserState::created);
    int calls = 0;
    kw_test::access(browser).setCompletion([&](std::ptrdiff_t) { ++calls; });
    struct Step {
        const char* name;
        std::function<void()> act;
        KWBrowserState state;
    };
    const Step steps[] = {
        {"suspend", [&] { browser->suspend(); }, KWBrowserState::suspended},
        {"suspend again", [&] { browser->suspend(); }, KWBrowserState::suspended},
        {"end", [&] { browser->end(); }, KWBrowserState::ended},
        {"end again", [&] { browser->end(); }, KWBrowserState::ended},
        {"finish", [&] { browser->finish(0); }, KWBrowserState::ended},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(kw_test::access(browser).state(), step.state) << step.name;
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(browser->selectedIndex(), 1);
    // The test never sets this flag itself; suspend() has to, and ending must not clear it.
    EXPECT_TRUE(kw_test::access(browser).retainForPhoto()) << "a suspended browser returns to the photo when chosen again";
}

TEST_F(ThumbnailBrowser, persistsAChangedThumbnailSizeOnce) {
    auto browser = make({}, 0);
    // Nothing has changed yet, so this must write nothing; otherwise the default size would be
    // stored as if the user had chosen it.
    browser->persistThumbnailSize();
    EXPECT_TRUE(defaults->objectForKey("thumbnailSize").is_null());
    browser->setThumbnailSize(96);
    // Marks the size as unsaved, which is what makes finish() write it. Writing clears the mark
    // again.
    kw_test::access(browser).setSizeDirty(true);
    browser->finish(KWNotFound);
    EXPECT_EQ(defaults->doubleForKey("thumbnailSize"), 96);
    EXPECT_FALSE(kw_test::access(browser).sizeDirty());
    EXPECT_EQ(kw_test::access(browser).sizePersistenceGeneration(), 1u);
}

TEST_F(ThumbnailBrowser, readsAFolderWithoutPhotosAsAnEmptyList) {
    browser_test::write_file(shoot() + "/notes.txt", "not a photo");
    auto browser = make({}, 0);
    read(*browser, shoot(), false);
    EXPECT_TRUE(browser->paths().empty());
    EXPECT_TRUE(browser->unfilteredPaths().empty());
    EXPECT_EQ(browser->selectedIndex(), 0);
    EXPECT_TRUE(browser->selection().empty());
    // A folder without photos still becomes the current one and is remembered as the last folder
    // browsed.
    EXPECT_EQ(browser->currentFolder(), shoot());
    EXPECT_EQ(defaults->stringForKey("lastBrowseFolder"), shoot());
}

TEST_F(ThumbnailBrowser, readsAFolderInNameOrderWithThePairListedOnce) {
    // The raw file and the JPEG named IMG_2 form one pair, listed by its CR2. Numbers in names
    // compare by value, so 2 comes before 10, where plain text order would put IMG_10 first.
    const auto names = photos({"IMG_10.CR2", "IMG_2.CR2", "IMG_2.JPG"});
    auto browser = make({}, 0);
    FakeWindow window;
    browser->setHostWindow(&window);
    read(*browser, shoot(), false);
    EXPECT_EQ(browser->paths(), (std::vector<std::string>{shoot() + "/IMG_2.CR2", shoot() + "/IMG_10.CR2"}));
    EXPECT_EQ(browser->selection(), (KWIndexSet{0}));
    // The first photo is selected by the read, not by the user, so the selection doesn't count as
    // explicit.
    EXPECT_FALSE(browser->explicitSelection());
    EXPECT_EQ(window.controller.restored, std::vector<std::string>{shoot()});
    EXPECT_EQ(browser->catalogCache()->objectForKey(shoot()), browser->paths());
}

TEST_F(ThumbnailBrowser, rereadKeepsASingleSelectedPhotoActiveAtItsNewIndex) {
    auto browser = make(photos({"b.CR2", "c.CR2", "d.CR2"}), 2);
    // The new file sorts first and moves d.CR2 from index 2 to 3. The selection has to follow the
    // path, not the number.
    photo("a.CR2");
    read(*browser, shoot(), true);
    EXPECT_EQ(browser->paths().size(), 4u);
    EXPECT_EQ(browser->selectedIndex(), 3);
    EXPECT_EQ(browser->selection(), (KWIndexSet{3}));
}

TEST_F(ThumbnailBrowser, rereadMakesTheFirstOfSeveralSelectedPhotosActive) {
    auto browser = make(photos({"b.CR2", "c.CR2", "d.CR2"}), 0);
    browser->selectIndex(1, KWModifiers{});
    // The first modifier is shift, so this extends the selection from index 1 to 2: c.CR2 and
    // d.CR2, with d.CR2 active.
    browser->selectIndex(2, KWModifiers{true, false, false, false});
    ASSERT_EQ(browser->selection(), (KWIndexSet{1, 2}));
    photo("a.CR2");
    read(*browser, shoot(), true);
    EXPECT_EQ(browser->selection(), (KWIndexSet{2, 3}));
    // After a.CR2 arrives, c.CR2 is at 2 and d.CR2 at 3. The active index is 2 as before, but it
    // now means c.CR2, the first of the selected photos.
    EXPECT_EQ(browser->selectedIndex(), 2);
    EXPECT_EQ(kw_test::access(browser).selectionAnchor(), 2);
    EXPECT_TRUE(browser->explicitSelection());
}

TEST_F(ThumbnailBrowser, aPendingActivePhotoIsFoundAfterTheRead) {
    auto browser = make({}, 0);
    photos({"a.CR2", "b.CR2", "c.CR2"});
    // Set before the read, when the list is still empty. The read looks the path up in the new
    // list and then forgets it, so it can't affect a later read.
    browser->setPendingActivePath(shoot() + "/c.CR2");
    read(*browser, shoot(), false);
    EXPECT_EQ(browser->selectedIndex(), 2);
    EXPECT_EQ(browser->selection(), (KWIndexSet{2}));
    EXPECT_FALSE(kw_test::access(browser).pendingActivePath());
}

TEST_F(ThumbnailBrowser, appliesOnlyTheLatestOfTwoReadsButCachesBoth) {
    const std::string other = folder.path() + "/other";
    std::filesystem::create_directories(other);
    browser_test::write_file(other + "/x.CR2", "photo");
    photos({"a.CR2", "b.CR2"});

    auto browser = make({}, 0);
    browser->readFolder(shoot(), false);
    // Let the first listing finish (its result now waits on the main queue), then start
    // the second before the first is applied.
    browser->folderQueue().waitUntilAllOperationsAreFinished();
    browser->readFolder(other, false);
    ASSERT_TRUE(main.pumpUntil([&] { return !browser->readingFolder(); }));

    EXPECT_EQ(browser->paths(), std::vector<std::string>{other + "/x.CR2"});
    // The overtaken listing never reaches the screen, yet it is kept, so going back to that folder
    // can show its two photos at once.
    EXPECT_EQ(browser->catalogCache()->objectForKey(shoot())->size(), 2u);
    EXPECT_EQ(browser->currentFolder(), other);
}

TEST_F(ThumbnailBrowser, showsAFoldersCachedListAtOnceWhileItIsListedAgain) {
    photos({"a.CR2", "b.CR2"});
    auto browser = make({}, 0);
    // The cached list lacks b.CR2 on purpose: one path means the cached list is showing, two mean
    // the fresh listing has replaced it.
    browser->catalogCache()->setObject(shoot(), {shoot() + "/a.CR2"});
    browser->readFolder(shoot(), false);
    EXPECT_TRUE(browser->readingFolder());
    EXPECT_EQ(browser->paths(), std::vector<std::string>{shoot() + "/a.CR2"});
    ASSERT_TRUE(main.pumpUntil([&] { return !browser->readingFolder(); }));
    EXPECT_EQ(browser->paths().size(), 2u);
}

// Suspended is not ended: the browser will be shown again, so its list has to stay current
// meanwhile.
TEST_F(ThumbnailBrowser, aSuspendedBrowserStillAppliesItsListing) {
    auto browser = make(photos({"a.CR2"}), 0);
    browser->setRetainForPhoto(true);
    kw_test::access(browser).setCompletion([](std::ptrdiff_t) {});
    browser->chooseIndex(0);
    ASSERT_TRUE(browser->suspended());
    photo("b.CR2");
    read(*browser, shoot(), true);
    EXPECT_EQ(browser->paths().size(), 2u);
}

TEST_F(ThumbnailBrowser, anEndedBrowserDropsTheListingThatArrivesLate) {
    auto browser = make(photos({"a.CR2"}), 0);
    photo("b.CR2");
    browser->readFolder(shoot(), true);
    // The listing is now done, but its result still waits on the main queue. Finishing here and
    // pumping afterwards makes the result arrive at an ended browser, whose list must stay at one
    // photo.
    browser->folderQueue().waitUntilAllOperationsAreFinished();
    browser->finish(KWNotFound);
    main.pump();
    EXPECT_EQ(browser->paths().size(), 1u);
}

TEST_F(ThumbnailBrowser, reprojectsThroughTheFiltersKeepingTheActivePhoto) {
    auto browser = make(photos({"IMG_0001.CR2", "IMG_0002.CR2", "beach.CR2", "IMG_0003.CR2"}), 1);
    // Words match regardless of case: "img" keeps the three IMG files and drops beach.CR2. The
    // active IMG_0002 is still at index 1.
    kw_test::access(browser).setFindWords({"img"});
    browser->refreshMarksFilter();
    EXPECT_EQ(browser->paths().size(), 3u);
    EXPECT_EQ(browser->selectedIndex(), 1);
    EXPECT_TRUE(browser->marksFilterActive());

    kw_test::access(browser).setFindWords({"beach"});
    browser->refreshMarksFilter();
    EXPECT_EQ(browser->paths(), std::vector<std::string>{shoot() + "/beach.CR2"});
    // The active photo is filtered out this time, so the first one left becomes active and
    // selected.
    EXPECT_EQ(browser->selectedIndex(), 0);
    EXPECT_EQ(browser->selection(), (KWIndexSet{0}));

    kw_test::access(browser).setFindWords({});
    browser->refreshMarksFilter();
    EXPECT_EQ(browser->paths().size(), 4u);
    // beach.CR2 became active under the last filter and stays so; in the full list it is at index
    // 2.
    EXPECT_EQ(browser->selectedIndex(), 2);
}

TEST_F(ThumbnailBrowser, theCopiedFilterNeedsTheController) {
    const auto paths = photos({"a.CR2", "b.CR2", "c.CR2"});
    auto browser = make(paths, 0);
    kw_test::access(browser).setCopiedFilter(true);
    browser->refreshMarksFilter();
    // Without a controller there is no set of copied paths, so no photo counts as copied and the
    // list is empty, not unfiltered.
    EXPECT_TRUE(browser->paths().empty());

    FakeWindow window;
    window.controller.copiedPaths = {paths[2]};
    browser->setHostWindow(&window);
    browser->refreshMarksFilter();
    EXPECT_EQ(browser->paths(), std::vector<std::string>{paths[2]});
    // The filter was refreshed twice, but the first time there was no controller to tell.
    EXPECT_EQ(window.controller.markerRefreshes, 1);
}

TEST_F(ThumbnailBrowser, filtersByMarksFromTheMarksStore) {
    const auto paths = photos({"a.CR2", "b.CR2", "c.CR2"});
    ASSERT_TRUE(marks->setValue(4, "rating", {paths[1]}));
    ASSERT_TRUE(marks->setValue(true, "picked", {paths[2]}));
    auto browser = make(paths, 0);
    // Three is a minimum: the photo rated 4 passes, and the two without a rating don't.
    kw_test::access(browser).setStarsFilter(3);
    browser->refreshMarksFilter();
    EXPECT_EQ(browser->paths(), std::vector<std::string>{paths[1]});
    // The filters add up, so the stars have to be cleared first; a.CR2 has no rating and would
    // stay hidden.
    kw_test::access(browser).setStarsFilter(0);
    // The value 2 keeps the photos that are not picked, so c.CR2 drops out.
    kw_test::access(browser).setPickFilter(2);
    browser->refreshMarksFilter();
    EXPECT_EQ(browser->paths(), (std::vector<std::string>{paths[0], paths[1]}));
}

TEST_F(ThumbnailBrowser, aNewFolderOutsideTheCollectionClearsTheCollectionFilter) {
    const auto paths = photos({"a.CR2"});
    auto browser = make(paths, 0);
    kw_test::access(browser).setCollectionFilter("Keepers");
    kw_test::access(browser).setCollectionPaths({"/elsewhere/x.CR2"});
    // The collection holds nothing from this folder. Keeping its filter would show an empty list,
    // so the read drops it.
    read(*browser, shoot(), false);
    EXPECT_FALSE(kw_test::access(browser).filters().collectionFilter);
    EXPECT_EQ(browser->paths(), paths);

    kw_test::access(browser).setCollectionFilter("Here");
    kw_test::access(browser).setCollectionPaths({paths[0]});
    // This time the collection holds a photo of the folder and the read preserves state, so the
    // filter survives.
    read(*browser, shoot(), true);
    EXPECT_EQ(kw_test::access(browser).filters().collectionFilter, std::optional<std::string>("Here"));
}

// A browser whose thumbnail decoder is the test's.
class DecoderBrowser : public KWThumbnailBrowser {
public:
    using KWThumbnailBrowser::KWThumbnailBrowser;

    static std::shared_ptr<DecoderBrowser> make(std::vector<std::string> paths, std::shared_ptr<kw::Defaults> defaults,
                                                ThumbnailDecoder decoder) {
        // Builds the object directly because the base class's create() would not make this
        // subclass. didCreate() runs once the shared_ptr owns the browser, and the decoder is set
        // only after it, so didCreate() must not need one.
        auto browser = std::make_shared<DecoderBrowser>(PassKey{}, std::move(paths), 0, std::move(defaults));
        browser->didCreate();
        browser->decoder = std::move(decoder);
        return browser;
    }
    ThumbnailDecoder thumbnailDecoder() const override { return decoder; }

    ThumbnailDecoder decoder;
};

TEST_F(ThumbnailBrowser, aRequestedThumbnailIsDecodedStoredAndShown) {
    const auto paths = photos({"a.CR2"});
    KWFolderCache cache(folder / "fallback");
    // Atomic so that the count holds whichever thread the pipeline decodes on.
    std::atomic<int> decodes{0};
    auto browser = DecoderBrowser::make(paths, defaults, [&](const std::string&) {
        ++decodes;
        return KWMakeThumbnailImage(browser_test::solid_image(8, 6, Qt::green), true);
    });
    browser->setMarksStore(marks.get());
    browser->setThumbnailStore(std::make_shared<KWThumbnailStore>(cache, 1 << 20));
    browser->requestThumbnailPath(paths[0]);
    // The task is registered by the request itself, before the main queue is pumped. A task count
    // of zero then serves as the sign that the thumbnail is done.
    EXPECT_TRUE(browser->pipeline().hasTaskForPath(paths[0]));
    ASSERT_TRUE(main.pumpUntil([&] { return browser->pipeline().taskCount() == 0; }));
    EXPECT_EQ(decodes, 1);
    ASSERT_TRUE(browser->thumbnailForPath(paths[0]));
    EXPECT_EQ(browser->thumbnailForPath(paths[0])->size(), QSize(8, 6));
    EXPECT_TRUE(browser->cache()->objectForKey(paths[0]));

    // Asked again: nothing to do.
    browser->requestThumbnailPath(paths[0]);
    EXPECT_EQ(browser->pipeline().taskCount(), 0u);
    // The cache is a local on a temporary folder, so its background upkeep has to finish before
    // both go away.
    cache.maintenance().waitUntilAllOperationsAreFinished();
}

TEST_F(ThumbnailBrowser, aPhotoThatKeepsChangingEndsInTheFailureState) {
    const auto paths = photos({"being-written.CR2"});
    KWFolderCache cache(folder / "fallback");
    std::atomic<int> decodes{0};
    auto browser = DecoderBrowser::make(paths, defaults, [&](const std::string& path) {
        ++decodes;
        // Growing the file during each decode means it never matches its state from before, so
        // every result is out of date on arrival.
        browser_test::append_file(path, "more");
        return KWMakeThumbnailImage(browser_test::solid_image(8, 6, Qt::green), true);
    });
    browser->setMarksStore(marks.get());
    browser->setThumbnailStore(std::make_shared<KWThumbnailStore>(cache, 1 << 20));
    browser->requestThumbnailPath(paths[0]);
    ASSERT_TRUE(main.pumpUntil([&] { return browser->pipeline().taskCount() == 0; }));
    // One first attempt plus the allowed retries, then the photo is given up. The images that were
    // decoded are not shown, because they belong to a file that has since changed.
    EXPECT_EQ(decodes, 1 + KWThumbnailStore::kMaxChangedRetries);
    EXPECT_TRUE(browser->failed().count(paths[0]));
    EXPECT_FALSE(browser->thumbnailForPath(paths[0]));

    // A failed photo is not asked for again until the folder is read again.
    browser->requestThumbnailPath(paths[0]);
    EXPECT_EQ(browser->pipeline().taskCount(), 0u);
    read(*browser, shoot(), true);
    EXPECT_FALSE(browser->failed().count(paths[0]));
}

TEST_F(ThumbnailBrowser, shiftExtendsFromTheAnchorAndCommandStartsAnExplicitSelection) {
    std::vector<std::string> paths;
    // These files are never created: selecting works on the list alone and doesn't touch the disk.
    for (int i = 0; i < 10; ++i) paths.push_back(shoot() + "/IMG_" + std::to_string(i) + ".CR2");
    auto browser = make(paths, 5);
    const KWModifiers shift{true, false, false, false};
    browser->selectIndex(2, shift);
    EXPECT_EQ(browser->selection(), (KWIndexSet{2, 3, 4, 5}));
    EXPECT_EQ(kw_test::access(browser).selectionAnchor(), 5);
    // The range is drawn again from the anchor at 5 and replaces the last one: 2 to 5 gives way to
    // 5 to 8. The clicked index becomes active while the anchor stays.
    browser->selectIndex(8, shift);
    EXPECT_EQ(browser->selection(), (KWIndexSet{5, 6, 7, 8}));
    EXPECT_EQ(browser->selectedIndex(), 8);

    auto fresh = make(paths, 3);
    ASSERT_FALSE(fresh->explicitSelection());
    // Photo 3 is selected only because it is active. The first command-click on it makes that
    // selection explicit instead of switching it off; the second one does remove it.
    fresh->selectIndex(3, KWCommand);
    EXPECT_EQ(fresh->selection(), (KWIndexSet{3}));
    EXPECT_TRUE(fresh->explicitSelection());
    fresh->selectIndex(3, KWCommand);
    EXPECT_TRUE(fresh->selection().empty());
    // An empty selection still leaves an active photo.
    EXPECT_EQ(fresh->selectedIndex(), 3);

    // Ten photos end at index 9, so 10 is ignored.
    fresh->selectIndex(10, KWModifiers{});
    EXPECT_EQ(fresh->selectedIndex(), 3);
}

}  // namespace
