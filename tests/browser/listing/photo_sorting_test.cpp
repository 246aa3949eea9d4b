/*
 * Checks photo ordering from the bottom up: comparing two names, comparing two photos by name or
 * date in either direction, reading the stored preference, and sorting a whole list. The whole
 * sort first collects the dates it needs, from handed values, a callback or the file system, and
 * then orders the paths. Its tests pass in lambdas that count or record the reads and decide when
 * to cancel. With long lists those lambdas run on several threads at once, so the state they share
 * there is atomic or guarded by a mutex.
 */
#include "browser/listing/KWPhotoSorting.h"

#include "platform/foundation/defaults.h"
#include "viewer/KWImageSlots.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <random>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// ---- KWNaturalPhotoName ---------------------------------------------------------------

struct NameCase {
    const char* name;
    const char* a;
    const char* b;
    // The exact result is compared, not just its sign, so the function has to return -1, 0 or 1.
    int expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the raw
// struct.
void PrintTo(const NameCase& row, std::ostream* out) { *out << row.name; }

class NaturalPhotoName : public testing::TestWithParam<NameCase> {};

TEST_P(NaturalPhotoName, ordersPathsByTheirNames) {
    EXPECT_EQ(KWNaturalPhotoName(GetParam().a, GetParam().b), GetParam().expected);
    // Swapping the arguments must negate the result, so one row covers both directions.
    EXPECT_EQ(KWNaturalPhotoName(GetParam().b, GetParam().a), -GetParam().expected);
}

// Digit runs compare by value, then bytes break the tie: 001 and 1 are equal as numbers, and '0'
// sorts before '1'. Letters fold to lower case, which puts '_' (0x5F) before a folded 'a' (0x61)
// although it follows 'A' (0x41). The huge runs do not fit 64 bits, so they cannot be compared by
// converting them to such an integer. The byte 0xC3 would be negative as a signed char and sort
// before 'z'.
INSTANTIATE_TEST_SUITE_P(
    PhotoNames, NaturalPhotoName,
    testing::Values(
        NameCase{"numbersByValue", "/p/IMG_2.JPG", "/p/IMG_10.JPG", -1},
        NameCase{"lowerCaseBetweenNeighbours", "/p/img_3.JPG", "/p/IMG_2.JPG", 1},
        NameCase{"lowerCaseBeforeTheNext", "/p/img_3.JPG", "/p/IMG_4.JPG", -1},
        NameCase{"leadingZerosTieThenBytesDecide", "/p/IMG_001", "/p/IMG_1", -1},
        NameCase{"moreZerosAfterFewer", "/p/IMG_000", "/p/IMG_0", 1},
        NameCase{"extensionsFoldedRawBeforeJpeg", "/p/IMG_1.JPG", "/p/IMG_1.CR2", 1},
        NameCase{"caseOnlyTiesByBytesUpperFirst", "/x/a.jpg", "/y/A.jpg", 1},
        NameCase{"sameNameByFullPath", "/a/IMG_1.JPG", "/b/IMG_1.JPG", -1},
        NameCase{"namesDecideBeforeFolders", "/z/IMG_1.JPG", "/a/IMG_2.JPG", -1},
        NameCase{"prefixFirst", "/p/IMG", "/p/IMG_1", -1},
        NameCase{"digitBeforeLetter", "/p/1a", "/p/a", -1},
        NameCase{"underscoreBeforeFoldedLetter", "/p/IMG_A", "/p/IMGA", -1},
        NameCase{"underscoreAfterDigit", "/p/B_1", "/p/B1", 1},
        NameCase{"hugeRunsWithoutOverflow", "/p/IMG_99999999999999999999", "/p/IMG_100000000000000000000", -1},
        NameCase{"bytesAboveAsciiAreUnsigned", "/p/\xC3\xA9t\xC3\xA9", "/p/zoo", 1},
        NameCase{"identical", "/p/IMG_1.JPG", "/p/IMG_1.JPG", 0},
        NameCase{"relativeNamesWork", "IMG_9", "IMG_10", -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NaturalPhotoName, isATotalOrderOnRandomPaths) {
    const std::uint32_t seed = std::random_device{}();
    // The seed changes with each run, so a failure has to show it to be repeatable.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Digits, zeros, folded and unfolded letters, separators and a non-ASCII byte pair,
    // where the tricky cases live.
    const std::vector<std::string> pieces = {"0", "00", "1", "9", "10", "a", "A", "b", "B", "_", ".", "\xC3\xA9", "z"};
    const std::vector<std::string> folders = {"/a/", "/b/", "/a/b/"};
    std::vector<std::string> paths;
    for (int i = 0; i < 400; ++i) {
        std::string name;
        // Between zero and five pieces, so empty names and repeated paths can occur.
        const int length = static_cast<int>(random() % 6);
        for (int k = 0; k < length; ++k) name += pieces[random() % pieces.size()];
        paths.push_back(folders[random() % folders.size()] + name);
    }
    for (const auto& a : paths) EXPECT_EQ(KWNaturalPhotoName(a, a), 0);
    // std::sort requires a strict weak ordering; the loops below then compare all pairs, since a
    // comparison that is not transitive can look right between neighbours.
    std::sort(paths.begin(), paths.end(),
              [](const std::string& a, const std::string& b) { return KWNaturalPhotoName(a, b) < 0; });
    // A sorted list of a consistent order has every pair in order, not only neighbours,
    // and different paths never tie.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        for (std::size_t j = i + 1; j < paths.size(); ++j) {
            const int order = KWNaturalPhotoName(paths[i], paths[j]);
            ASSERT_LE(order, 0) << paths[i] << " / " << paths[j];
            ASSERT_EQ(KWNaturalPhotoName(paths[j], paths[i]), -order);
            // The list may hold the same path twice, and only such equal paths may tie.
            if (paths[i] != paths[j]) {
                ASSERT_NE(order, 0) << paths[i];
            }
        }
    }
}

// ---- comparators ------------------------------------------------------------------------

struct Photo {
    std::string path;
    KWPhotoDate date;
};

// std::sort does not keep the order of equal elements, so the expected lists hold only if
// KWComparePhotos settles ties itself.
std::vector<std::string> sorted(std::vector<Photo> photos, KWPhotoSortOrder order, bool descending) {
    std::sort(photos.begin(), photos.end(), [&](const Photo& a, const Photo& b) {
        return KWComparePhotos(order, descending, a.path, a.date, b.path, b.date) < 0;
    });
    std::vector<std::string> names;
    for (const auto& photo : photos) names.push_back(photo.path.substr(photo.path.rfind('/') + 1));
    return names;
}

using Names = std::vector<std::string>;

TEST(PhotoComparators, nameOrderTurnsAroundWhenDescending) {
    const std::vector<Photo> photos = {{"/p/IMG_9", {}}, {"/p/IMG_10", {}}, {"/p/IMG_1", {}}};
    EXPECT_EQ(sorted(photos, KWPhotoSortOrder::name, false), (Names{"IMG_1", "IMG_9", "IMG_10"}));
    EXPECT_EQ(sorted(photos, KWPhotoSortOrder::name, true), (Names{"IMG_10", "IMG_9", "IMG_1"}));
}

TEST(PhotoComparators, datedPhotosComeFirstAndTiesGoByAscendingName) {
    // The NaN date has to count as no date: "broken" lands among the undated photos, by name.
    // Direction turns the dates around but not the ties, so same_2 precedes same_10 both ways.
    const std::vector<Photo> photos = {{"/p/undated_b", {}},  {"/p/late", 300.0},     {"/p/same_2", 200.0},
                                       {"/p/undated_a", {}},  {"/p/same_10", 200.0},  {"/p/early", 100.0},
                                       {"/p/broken", std::numeric_limits<double>::quiet_NaN()}};
    for (KWPhotoSortOrder order : {KWPhotoSortOrder::taken, KWPhotoSortOrder::modified}) {
        EXPECT_EQ(sorted(photos, order, false),
                  (Names{"early", "same_2", "same_10", "late", "broken", "undated_a", "undated_b"}));
        EXPECT_EQ(sorted(photos, order, true),
                  (Names{"late", "same_2", "same_10", "early", "broken", "undated_a", "undated_b"}));
    }
}

TEST(PhotoComparators, subSecondsSeparateABurst) {
    // All three lie in the same second and their names run against their times, so comparing whole
    // seconds would give A, B, C.
    const std::vector<Photo> photos = {{"/p/B", 1714572202.70}, {"/p/A", 1714572202.75}, {"/p/C", 1714572202.05}};
    EXPECT_EQ(sorted(photos, KWPhotoSortOrder::taken, false), (Names{"C", "B", "A"}));
}

// ---- preferences ------------------------------------------------------------------------

TEST(PhotoSortPreference, readsTheStoredOrderAndDirection) {
    kw::MemoryDefaults defaults;
    EXPECT_EQ(KWPhotoSortPreference(defaults), 0);
    EXPECT_FALSE(KWPhotoSortDescending(defaults));
    // An unknown text such as "size" falls back to 0, the name order.
    for (auto [text, number] : {std::pair{"name", 0}, {"taken", 1}, {"modified", 2}, {"size", 0}}) {
        defaults.setObject(KWPhotoSortOrderKey, text);
        EXPECT_EQ(KWPhotoSortPreference(defaults), number) << text;
    }
    // The order is stored as text. A stored number 2 is not taken as "modified", although that is
    // the number this order has.
    defaults.setObject(KWPhotoSortOrderKey, 2);
    EXPECT_EQ(KWPhotoSortPreference(defaults), 0);
    defaults.setObject(KWPhotoSortDescendingKey, true);
    EXPECT_TRUE(KWPhotoSortDescending(defaults));
    EXPECT_STREQ(KWPhotoSortOrderName(KWPhotoSortOrder::taken), "taken");
    EXPECT_EQ(KWPhotoSortOrderFromName(std::string("modified")), KWPhotoSortOrder::modified);
}

// ---- KWSortAdjusted ---------------------------------------------------------------------

// Files named as the test says, each with the modification time it gives.
class TempFolder : public kw_test::TempFolder {
public:
    std::string write(const std::string& name, std::time_t mtime, long nanoseconds) const {
        const std::string path = *this / name;
        // The temporary stream closes at the end of this statement, before the time is set; a
        // later write would replace the modification time.
        std::ofstream(path) << name;
        const timespec times[2] = {{mtime, nanoseconds}, {mtime, nanoseconds}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    }
};

// A cancelled sort turns into an empty list here, so it fails a comparison with expected names
// instead of throwing.
Names file_names(const std::optional<std::vector<std::string>>& paths) {
    Names names;
    for (const auto& path : paths.value_or(std::vector<std::string>()))
        names.push_back(path.substr(path.rfind('/') + 1));
    return names;
}

TEST(SortAdjusted, handedDatesComeBeforeTheCaptureStore) {
    const std::vector<std::string> paths = {"/p/A", "/p/B", "/p/C", "/p/D"};
    // A and C have handed dates, so the callback is asked for B and D alone. The dates 10, 20 and
    // 50 give C, B, A, and D stays undated at the end.
    const KWPhotoDates handed = {{"/p/A", 50.0}, {"/p/C", 10.0}};
    // Filled without a lock, which relies on so short a list being read on one thread.
    std::vector<std::string> asked;
    const auto result = KWSortAdjusted(
        &handed, paths, KWPhotoSortOrder::taken, false,
        [&](const std::string& path) -> KWPhotoDate {
            asked.push_back(path);
            return path == "/p/B" ? KWPhotoDate(20.0) : std::nullopt;
        },
        {});
    EXPECT_EQ(file_names(result), (Names{"C", "B", "A", "D"}));
    EXPECT_EQ(asked, (std::vector<std::string>{"/p/B", "/p/D"}));
}

TEST(SortAdjusted, nameOrderReadsNoDates) {
    bool asked = false;
    // The callback would supply a valid date, so the flag is what shows that it was not called.
    const auto result = KWSortAdjusted(
        nullptr, {"/p/IMG_10", "/p/IMG_2"}, KWPhotoSortOrder::name, true,
        [&](const std::string&) -> KWPhotoDate {
            asked = true;
            return 1.0;
        },
        {});
    EXPECT_EQ(file_names(result), (Names{"IMG_10", "IMG_2"}));
    EXPECT_FALSE(asked);
}

TEST(SortAdjusted, stopsWhenCancelled) {
    const std::vector<std::string> paths = {"/p/A", "/p/B", "/p/C"};
    int reads = 0;
    auto source = [&](const std::string&) -> KWPhotoDate {
        ++reads;
        return 1.0;
    };
    int checks = 0;
    // The cancel check comes before each read: checks 1 and 2 pass, the third stops, and two dates
    // have been read.
    EXPECT_FALSE(KWSortAdjusted(nullptr, paths, KWPhotoSortOrder::taken, false, source, [&] { return ++checks > 2; }));
    EXPECT_EQ(reads, 2);
    // Cancelled after the last date: still nothing.
    checks = 0;
    // Three checks pass for three photos, and a fourth, made after the last date, still cancels.
    EXPECT_FALSE(KWSortAdjusted(nullptr, paths, KWPhotoSortOrder::taken, false, source, [&] { return ++checks > 3; }));
    // The name order reads no dates but must ask for cancellation as well.
    EXPECT_FALSE(KWSortAdjusted(nullptr, paths, KWPhotoSortOrder::name, false, source, [] { return true; }));
}

TEST(SortAdjusted, modifiedOrderUsesNanosecondsAndPutsMissingFilesLast) {
    TempFolder folder;
    // A and B share a second and differ by 800 nanoseconds. Near 1.7e9 a double moves in steps of
    // about 240 nanoseconds, enough to keep them apart.
    const std::vector<std::string> paths = {folder.write("A", 1700000000, 900), folder / "gone",
                                            folder.write("B", 1700000000, 100), folder.write("C", 1600000000, 0)};
    // A folder does have a modification time, but KWModificationDate gives none for it, so D sorts
    // by name beside the missing file in both directions.
    fs::create_directory(folder / "D");
    std::vector<std::string> withFolder = paths;
    withFolder.push_back(folder / "D");
    EXPECT_EQ(file_names(KWSortAdjusted(nullptr, withFolder, KWPhotoSortOrder::modified, false, {}, {})),
              (Names{"C", "B", "A", "D", "gone"}));
    EXPECT_EQ(file_names(KWSortAdjusted(nullptr, withFolder, KWPhotoSortOrder::modified, true, {}, {})),
              (Names{"A", "B", "C", "D", "gone"}));
    EXPECT_FALSE(KWModificationDate(folder / "D"));
    ASSERT_TRUE(KWModificationDate(paths[0]));
    EXPECT_NEAR(*KWModificationDate(paths[0]), 1700000000.0000009, 1e-6);
}

// ---- KWSortAdjusted over many photos: dates read by several threads ---------------------

std::vector<std::string> many_paths(std::size_t count) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < count; ++i) paths.push_back("/p/IMG_" + std::to_string(i) + ".JPG");
    return paths;
}

// Repeated dates (a burst), missing ones, and an order unrelated to the names.
KWPhotoDate date_of_index(std::size_t i) {
    // Photos 3, 20, 37 and so on have no date.
    if (i % 17 == 3) return std::nullopt;
    // 7919 leaves 419 modulo 500, so photo 1 gets offset 419 and photo 2 gets 338. Offsets repeat
    // after 500 photos, which gives ties between photos such as 1 and 501.
    return 1.7e9 + static_cast<double>((i * 7919) % 500);
}

// Skips the seven characters of "/p/IMG_", and std::stoul stops at the dot. It depends on the
// exact form many_paths builds.
std::size_t index_of(const std::string& path) { return std::stoul(path.substr(7)); }

TEST(SortAdjusted, manyPhotosSortAsOnOneThreadAndEachIsReadOnce) {
    const std::vector<std::string> paths = many_paths(2000);
    for (const bool descending : {false, true}) {
        // One counter per photo, created at full size because atomics cannot be moved by a growing
        // vector.
        std::vector<std::atomic<int>> reads(paths.size());
        auto source = [&](const std::string& path) -> KWPhotoDate {
            const std::size_t i = index_of(path);
            ++reads[i];
            return date_of_index(i);
        };
        std::vector<std::string> expected = paths;
        // The reference uses the same comparator, so this test is about dates staying with their
        // photos across threads, not about the ordering rules.
        std::stable_sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) {
            return KWComparePhotos(KWPhotoSortOrder::taken, descending, a, date_of_index(index_of(a)), b,
                                   date_of_index(index_of(b))) < 0;
        });
        const auto sorted = KWSortAdjusted(nullptr, paths, KWPhotoSortOrder::taken, descending, source, [] { return false; });
        ASSERT_TRUE(sorted);
        EXPECT_EQ(*sorted, expected) << (descending ? "descending" : "ascending");
        // Exactly one read also means that the sort works from collected dates and does not ask
        // again while comparing.
        EXPECT_TRUE(std::all_of(reads.begin(), reads.end(), [](const auto& count) { return count.load() == 1; }));
    }
}

TEST(SortAdjusted, readsTheDatesOfManyPhotosOnSeveralThreadsAtOnce) {
    // With a single worker no second thread would arrive, and the wait below would run into its
    // timeout.
    if (KWImageWorkerCount() < 2) GTEST_SKIP() << "one core: dates are read on one thread";
    std::mutex mutex;
    std::condition_variable entered;
    std::set<std::thread::id> threads;
    auto source = [&](const std::string& path) -> KWPhotoDate {
        // The lock guards the set of thread ids. Waiting on the condition releases it, which lets
        // a second thread enter while the first photo is held. If none comes, the wait ends after
        // 30 seconds and the count below fails instead of the test hanging.
        std::unique_lock lock(mutex);
        threads.insert(std::this_thread::get_id());
        entered.notify_all();
        // The first photo waits for a second thread to arrive with another one.
        if (path == "/p/IMG_0.JPG")
            entered.wait_for(lock, std::chrono::seconds(30), [&] { return threads.size() >= 2; });
        return 1.0;
    };
    ASSERT_TRUE(KWSortAdjusted(nullptr, many_paths(500), KWPhotoSortOrder::taken, false, source, {}));
    EXPECT_GE(threads.size(), 2u);
}

TEST(SortAdjusted, aCancelWhileReadingInParallelAnswersNothingAndStartsNoFurtherPhotos) {
    const std::vector<std::string> paths = many_paths(1000);
    // Atomic because the callback raises it and the cancel check reads it on different threads.
    std::atomic<std::size_t> reads{0};
    auto source = [&](const std::string&) -> KWPhotoDate {
        ++reads;
        return 1.0;
    };
    EXPECT_FALSE(KWSortAdjusted(nullptr, paths, KWPhotoSortOrder::taken, false, source, [&] { return reads.load() >= 100; }));
    // Each thread may have passed its check just before the hundredth read.
    EXPECT_GE(reads.load(), 100u);
    // At 99 reads every worker may already have passed its check and each then reads one more
    // photo; with 8 workers that allows up to 107.
    EXPECT_LE(reads.load(), 99u + KWImageWorkerCount());

    // Every photo is checked, and the check after the last date still counts.
    std::atomic<std::size_t> checks{0};
    // For 1000 photos the first 1000 checks pass, one per photo, and check 1001 cancels. The exact
    // total also shows that nothing checks again afterwards.
    EXPECT_FALSE(KWSortAdjusted(nullptr, paths, KWPhotoSortOrder::taken, false, source,
                                [&] { return ++checks > paths.size(); }));
    EXPECT_EQ(checks.load(), paths.size() + 1);
}

TEST(SortAdjusted, aFailingDateSourceStopsEveryThreadAndReachesTheCaller) {
    // The failing photo is near the front, so plenty are left when it throws. An exception that
    // escapes a std::thread ends the process, so it has to be carried over to the calling thread
    // and thrown there with its type intact.
    auto source = [&](const std::string& path) -> KWPhotoDate {
        if (path == "/p/IMG_10.JPG") throw std::runtime_error("unreadable");
        return 1.0;
    };
    EXPECT_THROW(KWSortAdjusted(nullptr, many_paths(1000), KWPhotoSortOrder::taken, false, source, {}),
                 std::runtime_error);
}

}  // namespace
