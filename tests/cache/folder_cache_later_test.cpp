/*
 * Checks saves that are accepted now and written later. The fixture suspends the maintenance
 * queue, hands over forty entries and leaves them waiting, so each test decides how they reach the
 * database. Reads through the cache must answer from the waiting entries at once, while a second
 * SQLite connection shows what has really been committed. The tests then end the wait in several
 * ways, or change a file, save again, prune or use a foreign database first.
 */
#include "cache/KWFolderCache.h"

#include "cache_test_support.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

using cache_test::Db;
using cache_test::TempDir;

namespace {

constexpr const char* kCapture = "capture-v1";

// Entries handed to saveDataLater() while the maintenance queue is held, so that nothing
// can be written before the test lets it.
class SavedLater : public testing::Test {
protected:
    void SetUp() override {
        folder_ = dir_ / "shoot";
        ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
        fallback_ = dir_ / "cache-home/lt.ludro.dorvik/folders";
        cache_ = std::make_unique<KWFolderCache>(fallback_);
        cache_->maintenance().setSuspended(true);
        for (int i = 0; i < kCount; ++i) {
            const std::string name = "IMG_" + std::to_string(i) + ".JPG";
            const std::string path = folder_ + "/" + name;
            cache_test::write_file(path, "photo " + std::to_string(i));
            paths_.push_back(path);
            // The stamp is taken after the file is written, since an entry is stored only for the
            // file as it is when the write happens.
            ASSERT_TRUE(cache_->saveDataLater(cache_test::bytes_of("record " + std::to_string(i)), path, kCapture,
                                              KWCopyStamp(path)));
        }
    }
    void TearDown() override {
        // The ending that destroys the cache leaves this pointer null. Otherwise the queue is
        // resumed before the wait, so that held operations can run and the wait can end.
        if (!cache_) return;
        cache_->maintenance().setSuspended(false);
        cache_->maintenance().waitUntilAllOperationsAreFinished();
    }

    // Takes a new stamp at each call, so a file edited since its save gives a miss even though its
    // entry was accepted.
    std::string load(KWFolderCache& cache, const std::string& path) {
        auto data = cache.dataForPath(path, kCapture, KWCopyStamp(path));
        return data ? std::string(data->begin(), data->end()) : std::string("<miss>");
    }
    // What another connection finds in the folder's database: committed rows only.
    std::string onDisk() const {
        // The connection below is opened without SQLITE_OPEN_CREATE, so a missing file would count
        // as a test failure instead of an answer.
        if (!cache_test::fs::exists(folder_ + "/.dorvik-cache")) return "<no database>";
        Db other(folder_ + "/.dorvik-cache", SQLITE_OPEN_READONLY);
        return other.text("SELECT count(*) || ':' || group_concat(CAST(data AS TEXT), ',') FROM "
                          "(SELECT data FROM entries ORDER BY data)");
    }
    // Builds the text onDisk() gives when all entries are stored, "40:record 0,record 1,record
    // 10,...". The records are sorted as text, as the query orders them, so "record 10" comes
    // before "record 2".
    std::string allRecords() const {
        std::vector<std::string> records;
        for (int i = 0; i < kCount; ++i) records.push_back("record " + std::to_string(i));
        std::sort(records.begin(), records.end());
        std::string joined = std::to_string(kCount) + ":";
        for (std::size_t i = 0; i < records.size(); ++i) joined += (i ? "," : "") + records[i];
        return joined;
    }

    static constexpr int kCount = 40;
    TempDir dir_;
    std::string folder_, fallback_;
    std::unique_ptr<KWFolderCache> cache_;
    std::vector<std::string> paths_;
};

TEST_F(SavedLater, isReadAtOnceBeforeAnythingIsWritten) {
    EXPECT_EQ(onDisk(), "<no database>");
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(load(*cache_, paths_[i]), "record " + std::to_string(i));
    EXPECT_TRUE(cache_->containsPath(paths_[0], kCapture, KWCopyStamp(paths_[0])));
    // A waiting entry answers only its own file's stamp, like a stored one.
    nlohmann::json other = KWCopyStamp(paths_[0]);
    other["mtimeNS"] = other["mtimeNS"].get<std::int64_t>() + 1;
    EXPECT_FALSE(cache_->dataForPath(paths_[0], kCapture, other));
    // The kind is part of the key: the same file and stamp under another kind finds nothing.
    EXPECT_FALSE(cache_->containsPath(paths_[0], "thumb640-v2", KWCopyStamp(paths_[0])));
}

struct Ending {
    const char* name;
    // Gets the owning pointer itself rather than the cache, so that an ending can destroy the
    // cache.
    std::function<void(std::unique_ptr<KWFolderCache>&)> end;
    friend void PrintTo(const Ending& row, std::ostream* out) { *out << row.name; }
};

class SavedLaterThenEnded : public SavedLater, public testing::WithParamInterface<Ending> {};

// However the waiting ends, every entry lands in the database, and a fresh connection
// reads each back exactly.
TEST_P(SavedLaterThenEnded, landsAsAWholeAndReadsBackEqual) {
    GetParam().end(cache_);
    // Resumes the queue for the endings that leave it suspended. Work still queued must neither
    // fail nor write an entry twice, which the row count below would show.
    if (cache_) {
        cache_->maintenance().setSuspended(false);
        cache_->maintenance().waitUntilAllOperationsAreFinished();
    }
    // The cache goes before the database is read, so what is counted does not depend on a
    // connection it still holds.
    cache_.reset();
    EXPECT_EQ(onDisk(), allRecords());
    KWFolderCache fresh(fallback_);
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(load(fresh, paths_[i]), "record " + std::to_string(i));
}

// Cancelling drops the queued operations but must not drop their entries. The explicit flush works
// while the queue is still suspended, and close() is called with the cache's lock held by the
// caller.
INSTANTIATE_TEST_SUITE_P(
    Ways, SavedLaterThenEnded,
    testing::Values(Ending{"theQueueRuns", [](auto& cache) { cache->maintenance().setSuspended(false); }},
                    Ending{"theQueueIsCancelled", [](auto& cache) { cache->maintenance().cancelAllOperations(); }},
                    // Folder changes take the lock and close every database.
                    Ending{"theCacheCloses",
                           [](auto& cache) {
                               std::lock_guard hold(cache->lock());
                               cache->close();
                           }},
                    Ending{"anExplicitFlush", [](auto& cache) { cache->flushPendingSaves(); }},
                    Ending{"theCacheIsDestroyed",
                           [](auto& cache) {
                               cache->maintenance().setSuspended(false);
                               cache.reset();
                           }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SavedLater, aFileThatChangedMeanwhileGetsNothingStored) {
    // The content grows from the 7 bytes of "photo 3", so the stamp taken in the fixture no longer
    // fits when the flush compares it.
    cache_test::write_file(paths_[3], "edited, and longer than before");
    cache_->flushPendingSaves();
    EXPECT_EQ(load(*cache_, paths_[3]), "<miss>");
    EXPECT_EQ(load(*cache_, paths_[4]), "record 4");
    Db other(folder_ + "/.dorvik-cache", SQLITE_OPEN_READONLY);
    // 39 rows: the refused entry does not hold back the others of its batch.
    EXPECT_EQ(other.number("SELECT count(*) FROM entries"), kCount - 1);
}

TEST_F(SavedLater, aNewerSaveOfTheSameEntryWins) {
    // Two ways to overtake a waiting entry: a direct save and a second later one. Were the older
    // entry still written at the flush, "record 0" would replace "newer" in the database.
    ASSERT_TRUE(cache_->saveData(cache_test::bytes_of("newer"), paths_[0], kCapture, KWCopyStamp(paths_[0])));
    ASSERT_TRUE(cache_->saveDataLater(cache_test::bytes_of("newest"), paths_[1], kCapture, KWCopyStamp(paths_[1])));
    EXPECT_EQ(load(*cache_, paths_[0]), "newer");
    EXPECT_EQ(load(*cache_, paths_[1]), "newest");
    cache_->flushPendingSaves();
    EXPECT_EQ(load(*cache_, paths_[0]), "newer");
    EXPECT_EQ(load(*cache_, paths_[1]), "newest");
}

TEST_F(SavedLater, aPruneWritesTheWaitingEntriesFirstAndRemovesThoseNotKept) {
    // Entries still waiting count as part of the folder. Were they written after the prune, record
    // 2 would come back and the count below would be 40 instead of 2.
    cache_->pruneFolder(folder_, {paths_[0], paths_[1]});
    EXPECT_EQ(load(*cache_, paths_[0]), "record 0");
    EXPECT_EQ(load(*cache_, paths_[2]), "<miss>");
    cache_->close();
    Db other(folder_ + "/.dorvik-cache", SQLITE_OPEN_READONLY);
    EXPECT_EQ(other.number("SELECT count(*) FROM entries"), 2);
}

TEST_F(SavedLater, aForeignDatabaseInTheFolderSendsTheBatchToTheFallback) {
    TempDir other;
    const std::string foreignFolder = other.path();
    // Application id 7 is not the cache's own, so this database may not be written. The batch now
    // holds entries for two folders, and each folder's share must find its own destination.
    cache_test::make_database(foreignFolder + "/.dorvik-cache", 7, 1);
    const std::string inForeign = foreignFolder + "/IMG_F.JPG";
    cache_test::write_file(inForeign, "photo f");
    ASSERT_TRUE(cache_->saveDataLater(cache_test::bytes_of("to the fallback"), inForeign, kCapture,
                                      KWCopyStamp(inForeign)));
    cache_->flushPendingSaves();
    cache_->close();
    KWFolderCache fresh(fallback_);
    EXPECT_EQ(load(fresh, inForeign), "to the fallback");
    Db foreign(foreignFolder + "/.dorvik-cache", SQLITE_OPEN_READONLY);
    EXPECT_EQ(foreign.number("SELECT count(*) FROM entries"), 0);
}

TEST(KWFolderCacheLater, refusesWhatSaveDataWouldRefuse) {
    TempDir dir;
    KWFolderCache cache(dir / "fallback");
    const std::string path = dir / "IMG_1.JPG";
    cache_test::write_file(path, "photo");
    EXPECT_FALSE(cache.saveDataLater({}, path, kCapture, KWCopyStamp(path)));
    // One byte over the limit. The empty blob before it and the null stamp after it are refused
    // too, and the last check shows that none of them left a waiting entry behind.
    EXPECT_FALSE(cache.saveDataLater(std::vector<std::uint8_t>(KWFolderCache::kMaxBlobBytes + 1, 1), path, kCapture,
                                     KWCopyStamp(path)));
    EXPECT_FALSE(cache.saveDataLater(cache_test::bytes_of("x"), path, kCapture, nullptr));
    EXPECT_FALSE(cache.dataForPath(path, kCapture, KWCopyStamp(path)));
}

}  // namespace
