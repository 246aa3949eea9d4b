/*
 * Drives a store of path-keyed entries through the sequence a loading caller follows: take a
 * stamp, ask for a settled entry under the store's mutex, otherwise register a load under that
 * same lock, then run the loader unlocked and finish it. The tests check what the sequence
 * promises when threads ask at once, when the file changes and when a loader throws. The remapping
 * test skips the sequence and calls the locked operations directly, so it holds the mutex itself.
 */
#include "cache/KWStampedStore.h"

#include "cache_test_support.h"

#include <atomic>
#include <shared_mutex>
#include <stdexcept>
#include <thread>

using cache_test::TempDir;
using nlohmann::json;

namespace {

// Only value is this test's own payload; value_for leaves stamp and loading to the store.
struct Entry {
    json stamp;
    bool loading = false;
    int value = 0;
};

// One load of `path` the way the stores do it: a settled entry answers, else this thread
// loads with `load` and keeps its value.
template <class Store>
int value_for(Store& store, const std::string& path, const std::function<int()>& load, int* dropped = nullptr) {
    // Stamped before the loader runs, so a file changed during the load is kept under its older
    // stamp.
    const json stamp = KWCopyStamp(path);
    typename Store::Ref entry;
    {
        // The lookup and beginLoadLocked share one lock; with a gap between them, two threads
        // could both miss and both load.
        typename Store::Lock lock(store.mutex());
        entry = store.settledLocked(lock, path, stamp, [&](const Entry&) {
            if (dropped) ++*dropped;
        });
        if (entry) return entry->value;
        entry = store.beginLoadLocked(path, stamp);
    }
    // Built before load() so that a throwing loader unwinds through it; finish is never reached on
    // that path.
    typename Store::Load loading(store, path, entry);
    const int value = load();
    loading.finish([&](Entry& done) {
        done.value = value;
        return true;
    });
    return value;
}

TEST(KWStampedStore, concurrentAsksOfOnePathShareOneLoad) {
    TempDir dir;
    const std::string file = dir / "a.jpg";
    cache_test::write_file(file, "x");
    KWStampedStore<Entry, std::shared_mutex> store;
    std::atomic<int> loads{0};
    std::atomic<bool> release{false};
    const auto slow = [&] {
        ++loads;
        while (!release) std::this_thread::yield();
        return 7;
    };
    std::vector<std::thread> threads;
    std::vector<int> answers(6);
    // Each thread writes its own element of a vector already at full size, so the answers need no
    // lock.
    for (int i = 0; i < 6; ++i) threads.emplace_back([&, i] { answers[i] = value_for(store, file, slow); });
    while (loads == 0) std::this_thread::yield();
    release = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(loads, 1);
    for (int answer : answers) EXPECT_EQ(answer, 7);
}

TEST(KWStampedStore, aChangedFileIsLoadedAgainAndAnAbsentOneStaysValid) {
    TempDir dir;
    const std::string file = dir / "a.jpg";
    cache_test::write_file(file, "x");
    KWStampedStore<Entry> store;
    int dropped = 0;
    EXPECT_EQ(value_for(store, file, [] { return 1; }, &dropped), 1);
    EXPECT_EQ(value_for(store, file, [] { return 2; }, &dropped), 1);
    // Six bytes replace one, so the change does not rest on the modification time alone.
    cache_test::write_file(file, "longer");
    EXPECT_EQ(value_for(store, file, [] { return 3; }, &dropped), 3);
    EXPECT_EQ(dropped, 1);

    const std::string missing = dir / "gone.jpg";
    EXPECT_EQ(value_for(store, missing, [] { return 4; }, &dropped), 4);
    EXPECT_EQ(value_for(store, missing, [] { return 5; }, &dropped), 4);
    // An absent file that is still absent counts as unchanged, and a path the store never held is
    // not reported.
    EXPECT_EQ(store.changedAmong({missing, file, dir / "unknown.jpg"}), std::vector<std::string>{});
    cache_test::write_file(missing, "now here");
    EXPECT_EQ(store.changedAmong({file, missing}), std::vector<std::string>{missing});
}

TEST(KWStampedStore, aLoaderThatThrowsLeavesNoWaiterBehind) {
    TempDir dir;
    const std::string file = dir / "a.jpg";
    cache_test::write_file(file, "x");
    KWStampedStore<Entry> store;
    std::atomic<bool> started{false};
    std::atomic<bool> fail{false};
    std::thread loader([&] {
        EXPECT_THROW(value_for(store, file,
                               [&]() -> int {
                                   started = true;
                                   while (!fail) std::this_thread::yield();
                                   throw std::runtime_error("unreadable");
                               }),
                     std::runtime_error);
    });
    while (!started) std::this_thread::yield();
    // The waiter has its own loader: whether it arrives before or after the failure it must get 9,
    // and a waiter left behind would hang the join.
    std::thread waiter([&] { EXPECT_EQ(value_for(store, file, [] { return 9; }), 9); });
    fail = true;
    loader.join();
    waiter.join();
}

TEST(KWStampedStore, remappingCarriesFinishedEntriesOnly) {
    TempDir dir;
    KWStampedStore<Entry> store;
    std::lock_guard lock(store.mutex());
    const auto add = [&](const std::string& path, int value, bool loading) {
        auto entry = std::make_shared<Entry>();
        entry->value = value;
        entry->loading = loading;
        store.putLocked(path, entry);
    };
    add("/p/a", 1, false);
    // Still loading, so the remap drops it: neither /p/b nor /p/d may answer afterwards.
    add("/p/b", 2, true);
    add("/p/c", 3, false);  // stands where a renamed file arrives
    store.remapLocked({{"/p/a", "/p/c"}, {"/p/b", "/p/d"}},
                      [](const auto& entry, const std::string&) { return entry; });
    EXPECT_EQ(store.findLocked("/p/a"), nullptr);
    EXPECT_EQ(store.findLocked("/p/b"), nullptr);
    EXPECT_EQ(store.findLocked("/p/d"), nullptr);
    ASSERT_NE(store.findLocked("/p/c"), nullptr);
    EXPECT_EQ(store.findLocked("/p/c")->value, 1);
}

}  // namespace
