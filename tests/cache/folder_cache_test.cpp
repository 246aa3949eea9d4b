/*
 * Runs the folder cache against real SQLite files. Saves go to a database inside the photo folder
 * or, when that one is foreign, held, a link or not writable, to a database in a private fallback
 * folder; reads look in both. The fixture gives each test an empty photo folder and a fallback
 * path that does not exist yet, so a test can tell which database was made. Further tests cover
 * pruning, renames, read-ahead, locking and threads. A second fixture leaves a batch uncommitted
 * on the maintenance queue and checks how it ends.
 */
#include "cache/KWFolderCache.h"

#include "cache_test_support.h"

#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <fcntl.h>
#include <thread>

using cache_test::Db;
using cache_test::TempDir;
using nlohmann::json;

namespace {

constexpr const char* kThumb = "thumb640-v2";

class FolderCacheTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = dir_ / "shoot";
        ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
        // Only the path is set. The cache makes the folders when it first needs them, and several
        // tests check that they are still missing.
        fallback_ = dir_ / "cache-home/lt.ludro.dorvik/folders";
        cache_ = std::make_unique<KWFolderCache>(fallback_);
    }

    // Calling it again for the same name rewrites the file, which is how some tests edit a photo
    // after its entry was stored.
    std::string photo(const std::string& name, const std::string& bytes = "raw bytes") {
        std::string path = folder_ + "/" + name;
        cache_test::write_file(path, bytes);
        return path;
    }
    std::string inFolder() const { return folder_ + "/.dorvik-cache"; }
    // The fallback file is named by a digest of the folder's path, so this finds it only for the
    // spelling the cache reduces a path to: no trailing slash, no "." and no "..".
    std::string fallbackFile(const std::string& folder) const {
        return fallback_ + "/" + KWCacheDigest(std::string_view(folder)) + ".sqlite";
    }
    // Stamps the file at the moment of the call, so a refusal here has another reason than a stale
    // stamp.
    bool save(const std::string& path, const std::string& blob, const char* kind = kThumb) {
        return cache_->saveData(cache_test::bytes_of(blob), path, kind, KWCopyStamp(path));
    }
    // `count` photos "IMG_0000.CR3" on, each with "png of N" and "capture of N" stored.
    std::vector<std::string> storedPhotos(int count) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            char name[32];
            // Four digits make the order of names the order of numbers: IMG_0009 comes before
            // IMG_0010. The tests on reading in order of name depend on this.
            std::snprintf(name, sizeof name, "IMG_%04d.CR3", i);
            paths.push_back(photo(name, "raw " + std::to_string(i)));
            EXPECT_TRUE(save(paths.back(), "png of " + std::to_string(i)));
            EXPECT_TRUE(save(paths.back(), "capture of " + std::to_string(i), "capture-v1"));
        }
        return paths;
    }
    // A miss gives a text that no test stores, so it cannot be taken for a blob.
    std::string load(const std::string& path, const char* kind = kThumb) {
        auto data = cache_->dataForPath(path, kind, KWCopyStamp(path));
        return data ? std::string(data->begin(), data->end()) : std::string("<miss>");
    }

    TempDir dir_;
    std::string folder_;
    std::string fallback_;
    std::unique_ptr<KWFolderCache> cache_;
};

TEST_F(FolderCacheTest, createsTheInFolderDatabaseWithItsSchemaIdAndVersion) {
    const std::string file = photo("IMG_1.CR3");
    ASSERT_TRUE(save(file, "png"));
    EXPECT_EQ(load(file), "png");
    EXPECT_TRUE(cache_->containsPath(file, kThumb, KWCopyStamp(file)));
    EXPECT_FALSE(cache_->containsPath(file, "capture-v1", KWCopyStamp(file)));

    struct stat st {};
    ASSERT_EQ(::lstat(inFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(cache_test::fs::exists(fallback_)) << "nothing goes to the fallback";
    // Rollback journal, never a write-ahead log: the header's read and write versions are 1.
    std::string header = cache_test::read_file(inFolder()).substr(0, 20);
    EXPECT_EQ(header[18], 1);
    EXPECT_EQ(header[19], 1);
    for (const char* side : {"-wal", "-shm"}) EXPECT_FALSE(cache_test::fs::exists(inFolder() + side));

    cache_->close();
    Db db(inFolder(), SQLITE_OPEN_READONLY);
    // Written as a number rather than through the constant, so a change of the constant fails
    // here. Such a change would turn databases already on disk into foreign ones.
    EXPECT_EQ(db.number("PRAGMA application_id"), 1146506051);
    EXPECT_EQ(db.number("PRAGMA user_version"), 1);
    // Compares the text of the whole schema, so an extra table, index or trigger fails as well.
    // SQLite keeps no SQL text for indexes it makes itself, and the condition leaves those out.
    EXPECT_EQ(db.text("SELECT group_concat(sql, '|') FROM sqlite_master WHERE sql IS NOT NULL"),
              cache_test::kEntriesTable);
    EXPECT_EQ(db.text("SELECT name || '/' || kind || '/' || CAST(data AS TEXT) FROM entries"),
              "IMG_1.CR3/thumb640-v2/png");
}

struct StampChange {
    const char* name;
    const char* key;
    long long delta;
    // True for the fields an entry keeps: size, seconds and nanoseconds have columns in the table.
    // Device and inode have none, so a read cannot compare them; only a save, which looks at the
    // file itself, can.
    bool refusesRead;
    friend void PrintTo(const StampChange& row, std::ostream* out) { *out << row.name; }
};

class FolderCacheStamp : public FolderCacheTest, public testing::WithParamInterface<StampChange> {};

TEST_P(FolderCacheStamp, aChangedFieldRefusesTheWriteAndItsReadField) {
    const auto& change = GetParam();
    const std::string file = photo("IMG_2.NEF");
    json stale = KWCopyStamp(file);
    // One field is off by one, the others are those of the file, so a refusal can only come from
    // that field.
    stale[change.key] = stale[change.key].get<long long>() + change.delta;

    EXPECT_FALSE(cache_->saveData(cache_test::bytes_of("x"), file, kThumb, stale));
    // Asks with the correct stamp: the refused save must not have stored anything under the file's
    // real values either.
    EXPECT_FALSE(cache_->containsPath(file, kThumb, KWCopyStamp(file)));

    ASSERT_TRUE(save(file, "x"));
    // With device or inode changed the entry is still found, although the same stamp was refused
    // for writing just above.
    EXPECT_EQ(cache_->dataForPath(file, kThumb, stale).has_value(), !change.refusesRead);
    EXPECT_EQ(cache_->containsPath(file, kThumb, stale), !change.refusesRead);
}

INSTANTIATE_TEST_SUITE_P(Fields, FolderCacheStamp,
                         testing::Values(StampChange{"size", "size", 1, true},
                                         StampChange{"seconds", "mtime", -1, true},
                                         StampChange{"nanoseconds", "mtimeNS", 1, true},
                                         StampChange{"device", "device", 1, false},
                                         StampChange{"inode", "inode", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderCacheTest, refusesASaveAfterTheFileChangedAndNullStamps) {
    const std::string file = photo("IMG_3.ARW", "before");
    json taken = KWCopyStamp(file);
    cache_test::write_file(file, "after!");  // same size, new modification time
    // The first element is the access time, left alone; the second sets the modification time 5
    // seconds ahead. Without it the rewrite could fall within the same clock tick, and as "before"
    // and "after!" are both 6 bytes the stamps could be equal.
    struct timespec later[2] = {{0, UTIME_OMIT}, {taken["mtime"].get<long>() + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    EXPECT_FALSE(cache_->saveData(cache_test::bytes_of("x"), file, kThumb, taken));
    // The stamp is checked before a database is made: a refused save leaves no file in the photo
    // folder.
    EXPECT_FALSE(cache_test::fs::exists(inFolder()));

    EXPECT_FALSE(cache_->saveData(cache_test::bytes_of("x"), file, kThumb, nullptr));
    EXPECT_FALSE(cache_->saveData(cache_test::bytes_of("x"), folder_ + "/gone.jpg", kThumb, taken));
    ASSERT_TRUE(save(file, "x"));
    // Asked once an entry exists, so the miss comes from the null stamp and not from an empty
    // database.
    EXPECT_FALSE(cache_->dataForPath(file, kThumb, nullptr));
    EXPECT_FALSE(cache_->containsPath(file, kThumb, nullptr));
}

TEST_F(FolderCacheTest, storesBlobsOfOneByteToEightMebibytes) {
    const std::string file = photo("big.tif");
    json stamp = KWCopyStamp(file);
    // Exactly the limit, with a last byte unlike the rest, so a damaged or cut tail shows in the
    // comparison.
    std::vector<std::uint8_t> largest(KWFolderCache::kMaxBlobBytes, 0x5a);
    largest.back() = 0x01;
    ASSERT_TRUE(cache_->saveData(largest, file, "inspector-full-v2", stamp));
    EXPECT_EQ(cache_->dataForPath(file, "inspector-full-v2", stamp), largest);

    // One byte over the limit is refused, and so is an empty blob below. The refusals do not
    // disturb the next save, of a single byte.
    largest.push_back(0);
    EXPECT_FALSE(cache_->saveData(largest, file, "inspector-full-v2", stamp));
    EXPECT_FALSE(cache_->saveData({}, file, "inspector-full-v2", stamp));
    EXPECT_TRUE(cache_->saveData(std::vector<std::uint8_t>{7}, file, "capture-v1", stamp));
    EXPECT_EQ(cache_->dataForPath(file, "capture-v1", stamp), std::vector<std::uint8_t>{7});
}

TEST_F(FolderCacheTest, readOnlyPhotoFolderFallsBackToThePrivateCacheFolder) {
    // Made by root beforehand: an old database in the folder holding one entry.
    const std::string old = photo("old.jpg");
    ASSERT_TRUE(save(old, "from the folder"));
    // Closed before the child starts, as an SQLite connection must not be carried over into a
    // forked process. The child makes a cache of its own.
    cache_->close();
    const std::string file = photo("IMG_4.CR3");
    // Others may now read the database but not write it, and the folder's mode 0755 keeps them
    // from making a journal beside it.
    ASSERT_EQ(::chmod(inFolder().c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ / "cache-home").c_str(), 0700), 0);
    // The fallback has to be created by the unprivileged user, so its parent is given to that
    // user. This chown needs root, which is why the whole test does.
    ASSERT_EQ(::chown((dir_ / "cache-home").c_str(), 65534, 65534), 0);
    const std::string expected = fallbackFile(folder_);

    // Expectations that fail in the child would not reach this process, so each step returns a
    // code of its own and the parent checks for 0.
    int code = cache_test::run_in_child(
        [&] {
            KWFolderCache cache(fallback_);
            if (cache.dataForPath(old, kThumb, KWCopyStamp(old)) != cache_test::bytes_of("from the folder"))
                return 1;
            if (!cache.saveData(cache_test::bytes_of("png"), file, kThumb, KWCopyStamp(file))) return 2;
            if (cache.dataForPath(file, kThumb, KWCopyStamp(file)) != cache_test::bytes_of("png")) return 3;
            // A new entry for the old file lands in the fallback too, and wins no read.
            if (!cache.saveData(cache_test::bytes_of("new"), old, kThumb, KWCopyStamp(old))) return 4;
            // Both entries carry the same stamp, so the order of lookup alone decides: the
            // folder's database is asked first.
            if (cache.dataForPath(old, kThumb, KWCopyStamp(old)) != cache_test::bytes_of("from the folder"))
                return 5;
            return 0;
        },
        true);
    ASSERT_EQ(code, 0);

    struct stat st {};
    ASSERT_EQ(::stat(fallback_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0) << expected;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Db db(expected, SQLITE_OPEN_READONLY);
    EXPECT_EQ(db.number("PRAGMA application_id"), 1146506051);
    // The new photo and the second entry for the old one, which was saved although the folder's
    // entry goes on answering.
    EXPECT_EQ(db.number("SELECT count(*) FROM entries"), 2);
}

TEST_F(FolderCacheTest, spellingsOfOneFolderShareTheFallbackDatabase) {
    // A foreign in-folder database sends every write to the fallback.
    cache_test::make_database(inFolder(), 7, 1);
    const std::string file = photo("IMG_5.CR3");
    // The folder must exist for the third spelling: the kernel walks into "sub" before ".." leads
    // back out.
    ASSERT_EQ(::mkdir((folder_ + "/sub").c_str(), 0700), 0);
    for (const std::string& spelling :
         {folder_ + "/./IMG_5.CR3", folder_ + "//IMG_5.CR3", folder_ + "/sub/../IMG_5.CR3"}) {
        // The blob is the spelling itself, so reading it back through the plain path shows that
        // this very save landed in the shared database and replaced the one before.
        ASSERT_TRUE(cache_->saveData(cache_test::bytes_of(spelling), spelling, kThumb, KWCopyStamp(file)));
        EXPECT_EQ(load(file), spelling);
    }
    int databases = 0;
    for (const auto& entry : cache_test::fs::directory_iterator(fallback_))
        databases += entry.path().extension() == ".sqlite";
    EXPECT_EQ(databases, 1);
    EXPECT_TRUE(cache_test::fs::exists(fallbackFile(folder_)));

    // Pruning by the folder with a trailing slash reaches the same database.
    cache_->pruneFolder(folder_ + "/", {});
    EXPECT_EQ(load(file), "<miss>");
}

// Either number is enough to make a database foreign: the cache's own id with version 2 is treated
// like another program's file.
struct Foreign {
    const char* name;
    int applicationId;
    int userVersion;
    friend void PrintTo(const Foreign& row, std::ostream* out) { *out << row.name; }
};

class FolderCacheForeign : public FolderCacheTest, public testing::WithParamInterface<Foreign> {};

TEST_P(FolderCacheForeign, isNeverTouchedInTheFolderAndReplacedInTheFallback) {
    const auto& row = GetParam();
    cache_test::make_database(inFolder(), row.applicationId, row.userVersion,
                              "INSERT INTO entries VALUES('IMG_6.CR3','thumb640-v2',0,0,0,x'01');");
    const std::string fallback = fallbackFile(folder_);
    ASSERT_EQ(::mkdir((dir_ / "cache-home").c_str(), 0700), 0);
    ASSERT_TRUE(cache_test::fs::create_directories(fallback_));
    // The same foreign numbers in both places. The photo folder belongs to the user, so a file
    // there is left alone; the fallback folder is the cache's own, so a file it cannot use there
    // gives way to a new one.
    cache_test::make_database(fallback, row.applicationId, row.userVersion);
    const std::string inFolderBytes = cache_test::read_file(inFolder());
    struct stat before {};
    ASSERT_EQ(::lstat(inFolder().c_str(), &before), 0);

    const std::string file = photo("IMG_6.CR3");
    EXPECT_EQ(load(file), "<miss>");
    ASSERT_TRUE(save(file, "ours"));
    EXPECT_EQ(load(file), "ours");

    struct stat after {};
    ASSERT_EQ(::lstat(inFolder().c_str(), &after), 0);
    // The inode shows that the file was not swapped for a copy, the bytes below that it was not
    // written in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(cache_test::read_file(inFolder()), inFolderBytes);
    cache_->close();
    Db db(fallback, SQLITE_OPEN_READONLY);
    EXPECT_EQ(db.number("PRAGMA application_id"), 1146506051);
    EXPECT_EQ(db.number("PRAGMA user_version"), 1);
    EXPECT_EQ(db.text("SELECT CAST(data AS TEXT) FROM entries WHERE name='IMG_6.CR3'"), "ours");
}

// An application id of 0 is what SQLite reports for a database that never set one, so a plain
// database counts as foreign too.
INSTANTIATE_TEST_SUITE_P(Databases, FolderCacheForeign,
                         testing::Values(Foreign{"otherApplication", 7, 1},
                                         Foreign{"noApplicationId", 0, 1},
                                         Foreign{"otherVersion", 1146506051, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderCacheTest, aWriteAheadLogDatabaseIsNotOpenedInTheFolder) {
    cache_test::make_database(inFolder(), KWFolderCache::kApplicationId, KWFolderCache::kUserVersion,
                              "PRAGMA journal_mode=WAL;");
    // WAL mode is kept in the file's header, while the side files go when the last connection
    // closes. The cache therefore has to recognise the mode from the database file alone.
    ASSERT_FALSE(cache_test::fs::exists(inFolder() + "-wal"));
    const std::string file = photo("IMG_7.CR3");
    ASSERT_TRUE(save(file, "fallback"));
    EXPECT_EQ(load(file), "fallback");
    EXPECT_TRUE(cache_test::fs::exists(fallbackFile(folder_)));
    for (const char* side : {"-wal", "-shm"}) EXPECT_FALSE(cache_test::fs::exists(inFolder() + side));
}

TEST_F(FolderCacheTest, triggersInAForeignSchemaNeverRun) {
    const std::string file = photo("IMG_8.CR3");
    // Id, version and entries table are the cache's own, so this database is accepted in spite of
    // its extra objects. The planted insert already fires the first trigger, which is why the log
    // is emptied last: it starts at 0 rows.
    cache_test::make_database(
        inFolder(), KWFolderCache::kApplicationId, KWFolderCache::kUserVersion,
        "CREATE TABLE log(what TEXT);"
        "CREATE TRIGGER on_insert AFTER INSERT ON entries BEGIN INSERT INTO log VALUES('insert'); END;"
        "CREATE TRIGGER on_delete AFTER DELETE ON entries BEGIN INSERT INTO log VALUES('delete'); END;"
        "INSERT INTO entries VALUES('a.jpg','thumb640-v1',1,1,1,x'01');"
        "DELETE FROM log;");
    ASSERT_TRUE(save(file, "png"));
    EXPECT_EQ(load(file), "png");
    cache_->pruneFolder(folder_, {});
    cache_->close();

    Db db(inFolder(), SQLITE_OPEN_READONLY);
    // Both rows are gone, the planted one and the saved one, so inserts and deletes did happen on
    // a table with triggers for both.
    EXPECT_EQ(db.number("SELECT count(*) FROM entries"), 0) << "the clean-up and the prune ran";
    EXPECT_EQ(db.number("SELECT count(*) FROM log"), 0) << "no trigger fired";
    // The triggers are still in the schema; the empty log means they were kept from running, not
    // removed.
    EXPECT_EQ(db.number("SELECT count(*) FROM sqlite_master WHERE type='trigger'"), 2);
}

TEST_F(FolderCacheTest, entriesAsAViewIsNotRead) {
    const std::string file = photo("IMG_9.CR3");
    json stamp = KWCopyStamp(file);
    {
        // The block ends the connection before the cache looks. The view offers a row with the
        // photo's true size and times and the blob x'66', so a cache that read it would answer "f"
        // instead of a miss.
        Db db(inFolder());
        db.exec("PRAGMA application_id=1146506051; PRAGMA user_version=1;"
                "CREATE TABLE real(name,kind,size,mt,ns,data);"
                "INSERT INTO real VALUES('IMG_9.CR3','thumb640-v2'," +
                std::to_string(stamp["size"].get<long long>()) + "," +
                std::to_string(stamp["mtime"].get<long long>()) + "," +
                std::to_string(stamp["mtimeNS"].get<long long>()) + ",x'66');"
                "CREATE VIEW entries AS SELECT * FROM real;");
    }
    EXPECT_EQ(load(file), "<miss>");
    ASSERT_TRUE(save(file, "ours"));
    EXPECT_EQ(load(file), "ours");
    EXPECT_TRUE(cache_test::fs::exists(fallbackFile(folder_)));
}

struct HostileSchema {
    const char* name;
    // Has to give an object named entries, so that the cache must look at what it is and not only
    // at whether it is there.
    const char* sql;  // run on a database that already carries our id and version
    friend void PrintTo(const HostileSchema& row, std::ostream* out) { *out << row.name; }
};

class FolderCacheHostile : public FolderCacheTest, public testing::WithParamInterface<HostileSchema> {};

TEST_P(FolderCacheHostile, isLeftAloneAndWritesGoToTheFallback) {
    {
        Db db(inFolder());
        db.exec(std::string("PRAGMA application_id=1146506051; PRAGMA user_version=1;") + GetParam().sql);
    }
    // Taken after the connection above has closed, so it is the finished file. It is compared once
    // more after a read, a save and a prune, none of which may write to it.
    const std::string bytes = cache_test::read_file(inFolder());
    const std::string file = photo("IMG_10.CR3");
    EXPECT_EQ(load(file), "<miss>");
    ASSERT_TRUE(save(file, "kept"));
    EXPECT_EQ(load(file), "kept");
    EXPECT_TRUE(cache_test::fs::exists(fallbackFile(folder_)));
    cache_->pruneFolder(folder_, {});
    EXPECT_EQ(cache_test::read_file(inFolder()), bytes);
}

// The id and version are right in each row, so those numbers alone do not let a database in: the
// definition of entries has to be the expected one too.
INSTANTIATE_TEST_SUITE_P(
    Schemas, FolderCacheHostile,
    testing::Values(
        // Every insert would try to load a shared library named by the file.
        HostileSchema{"checkLoadsAnExtension",
                      "CREATE TABLE entries(name TEXT NOT NULL,kind TEXT NOT NULL,size INTEGER NOT NULL,"
                      "mt INTEGER NOT NULL,ns INTEGER NOT NULL,data BLOB NOT NULL CHECK "
                      "(typeof(load_extension('/nonexistent/evil.so')) != 'x'),PRIMARY KEY(name,kind)) "
                      "WITHOUT ROWID;"},
        // Schema text that does not parse.
        HostileSchema{"malformedSchemaText",
                      "CREATE TABLE entries(name TEXT NOT NULL,kind TEXT NOT NULL,size INTEGER NOT NULL,"
                      "mt INTEGER NOT NULL,ns INTEGER NOT NULL,data BLOB NOT NULL,PRIMARY KEY(name,kind)) "
                      "WITHOUT ROWID; PRAGMA writable_schema=ON; UPDATE sqlite_master SET "
                      "sql='CREATE TABLE entries(name TEXT' WHERE name='entries'; PRAGMA writable_schema=OFF;"},
        // A view in place of the table, writable through a trigger into another table.
        HostileSchema{"viewWithInsteadOfTrigger",
                      "CREATE TABLE hidden(name,kind,size,mt,ns,data);"
                      "CREATE VIEW entries AS SELECT * FROM hidden;"
                      "CREATE TRIGGER through INSTEAD OF INSERT ON entries BEGIN "
                      "INSERT INTO hidden VALUES(new.name,new.kind,new.size,new.mt,new.ns,new.data); END;"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderCacheTest, symbolicLinksAtTheDatabasePathAreNeverFollowed) {
    const std::string elsewhere = dir_ / "elsewhere.sqlite";
    // The link's target is a database the cache would otherwise accept, so the link itself is the
    // one reason to refuse it.
    cache_test::make_database(elsewhere, KWFolderCache::kApplicationId, KWFolderCache::kUserVersion);
    const std::string original = cache_test::read_file(elsewhere);
    ASSERT_EQ(::symlink(elsewhere.c_str(), inFolder().c_str()), 0);

    const std::string file = photo("IMG_11.CR3");
    ASSERT_TRUE(save(file, "fallback"));
    EXPECT_EQ(load(file), "fallback");
    EXPECT_EQ(cache_test::read_file(elsewhere), original);

    // A link in place of the fallback file is neither followed nor replaced.
    const std::string other = dir_ / "other";
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    cache_test::make_database(other + "/.dorvik-cache", 7, 1);
    // The fallback folder is there by now because the save above went into it. The foreign
    // database sends this folder's writes to the fallback, where the link waits.
    ASSERT_EQ(::symlink(elsewhere.c_str(), fallbackFile(other).c_str()), 0);
    cache_test::write_file(other + "/x.jpg", "x");
    // With both places ruled out there is nowhere to store the entry, so the save reports failure
    // instead of writing through the link or removing it.
    EXPECT_FALSE(cache_->saveData(cache_test::bytes_of("x"), other + "/x.jpg", kThumb, KWCopyStamp(other + "/x.jpg")));
    EXPECT_TRUE(cache_test::fs::is_symlink(fallbackFile(other)));
    EXPECT_EQ(cache_test::read_file(elsewhere), original);
}

TEST_F(FolderCacheTest, openingANinthFolderClosesTheFirstOpened) {
    std::vector<std::string> files;
    for (int i = 0; i < 9; ++i) {
        std::string folder = dir_ / ("f" + std::to_string(i));
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        files.push_back(folder + "/p.jpg");
        cache_test::write_file(files.back(), "p");
    }
    auto database = [&](int i) { return dir_ / ("f" + std::to_string(i) + "/.dorvik-cache"); };
    // Eight folders fill the set of databases kept open; each must hold its file open exactly
    // once.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(save(files[i], "x"));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cache_test::count_open(database(i)), 1) << i;

    EXPECT_EQ(load(files[0]), "x");  // use does not refresh its place
    ASSERT_TRUE(save(files[8], "x"));
    // The database opened first goes, although it was read a moment ago. If recent use counted, f0
    // would have stayed and f1 been closed. A limit also bounds the number of open files when many
    // folders are visited.
    EXPECT_EQ(cache_test::count_open(database(0)), 0);
    for (int i = 1; i < 9; ++i) EXPECT_EQ(cache_test::count_open(database(i)), 1) << i;

    cache_->close();
    for (int i = 0; i < 9; ++i) EXPECT_EQ(cache_test::count_open(database(i)), 0) << i;
}

TEST_F(FolderCacheTest, aReplacedDatabaseFileIsReopened) {
    const std::string file = photo("IMG_12.CR3");
    ASSERT_TRUE(save(file, "first"));
    EXPECT_EQ(load(file), "first");

    // Another database with another blob takes the name while the first is open.
    const std::string other = dir_ / "other";
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    json stamp = KWCopyStamp(file);
    {
        KWFolderCache builder(dir_ / "unused");
        const std::string twin = other + "/IMG_12.CR3";
        // A hard link gives the twin the same name, size and modification time, so the entry built
        // for it also fits the photo in the first folder.
        ASSERT_EQ(::link(file.c_str(), twin.c_str()), 0);
        ASSERT_TRUE(builder.saveData(cache_test::bytes_of("second"), twin, kThumb, KWCopyStamp(twin)));
    }
    // The cache's open connection still refers to the file that has just lost its name. The cache
    // must notice that the path now leads to another file, or it would go on answering "first".
    ASSERT_EQ(::rename((other + "/.dorvik-cache").c_str(), inFolder().c_str()), 0);
    EXPECT_EQ(load(file), "second");
}

TEST_F(FolderCacheTest, pruneKeepsOnlyNamesOfGivenFilesInThatFolder) {
    // Entries in both databases: the fallback ones written while a foreign file sat in
    // the folder, the in-folder ones after it went.
    const std::string a = photo("a.jpg"), b = photo("b.jpg"), c = photo("c.jpg");
    cache_test::make_database(inFolder(), 7, 1);
    ASSERT_TRUE(save(a, "fa"));
    ASSERT_TRUE(save(b, "fb"));
    // With the foreign file gone the folder can take a database again, so the following saves go
    // there and the fallback keeps what it got before.
    ASSERT_EQ(::unlink(inFolder().c_str()), 0);
    ASSERT_TRUE(save(b, "ib"));
    ASSERT_TRUE(save(c, "ic"));
    ASSERT_TRUE(save(c, "ic-capture", "capture-v1"));

    // b is kept; "c.jpg" elsewhere does not keep this folder's c.jpg.
    cache_->pruneFolder(folder_, {b, dir_ / "c.jpg", folder_ + "/sub/a.jpg"});
    cache_->close();
    Db local(inFolder(), SQLITE_OPEN_READONLY);
    // The first letter of a blob tells where it was written: "i" in the folder, "f" in the
    // fallback. Names are compared within this folder, so neither the c.jpg one level up nor the
    // a.jpg in "sub" keeps an entry here.
    EXPECT_EQ(local.text("SELECT group_concat(name || ':' || CAST(data AS TEXT)) FROM entries"), "b.jpg:ib");
    Db fallback(fallbackFile(folder_), SQLITE_OPEN_READONLY);
    EXPECT_EQ(fallback.text("SELECT group_concat(name || ':' || CAST(data AS TEXT)) FROM entries"), "b.jpg:fb");

    // The cache was closed, so the prune has to open both databases again. An empty list keeps
    // nothing, and the two connections above see the rows go.
    cache_->pruneFolder(folder_, {});
    EXPECT_EQ(local.number("SELECT count(*) FROM entries"), 0);
    EXPECT_EQ(fallback.number("SELECT count(*) FROM entries"), 0);
}

TEST_F(FolderCacheTest, aHeldFolderKeepsItsDatabaseAsItWasWhileEntriesGoToTheFallback) {
    const std::string kept = photo("kept.jpg");
    ASSERT_TRUE(save(kept, "before"));
    cache_->close();
    const std::string bytes = cache_test::read_file(inFolder());
    // Taken with the cache closed, so the bytes and the stamp describe a database at rest.
    const nlohmann::json stamp = KWCopyStamp(inFolder());

    // Held, as an interrupted operation holds its folders: the folder itself and below it.
    cache_->setHeldFolders({folder_ + "/"});
    // Held with a trailing slash and asked without one: the spelling makes no difference. A folder
    // below is held too, but one that only begins with the same characters, as " 2" does, is not.
    EXPECT_TRUE(cache_->isHeldFolder(folder_));
    EXPECT_TRUE(cache_->isHeldFolder(folder_ + "/Shoot Originals"));
    EXPECT_FALSE(cache_->isHeldFolder(folder_ + " 2"));
    EXPECT_EQ(load(kept), "before") << "the folder's database is still read";
    const std::string added = photo("added.jpg");
    ASSERT_TRUE(save(added, "while held"));
    // Direct saves, later saves and prunes all have to respect the hold. The prune leaves out
    // kept.jpg, so it would delete that entry from the folder's database if it reached it.
    ASSERT_TRUE(cache_->saveDataLater(cache_test::bytes_of("later"), kept, kThumb, KWCopyStamp(kept)));
    cache_->flushPendingSaves();
    cache_->pruneFolder(folder_, {added});
    cache_->finishMaintenance();
    cache_->close();
    EXPECT_TRUE(cache_test::read_file(inFolder()) == bytes);
    // Compares size, times and identity, so rewriting the same bytes or replacing the file would
    // show as well.
    EXPECT_TRUE(KWCacheStampMatches(stamp, KWCopyStamp(inFolder()), true));
    // A journal with content would be played back at the next open and so change the database; an
    // absent or empty one has no effect.
    EXPECT_TRUE(!cache_test::fs::exists(inFolder() + "-journal") ||
                cache_test::fs::file_size(inFolder() + "-journal") == 0);
    EXPECT_TRUE(cache_test::fs::exists(fallbackFile(folder_)));
    EXPECT_EQ(load(added), "while held");

    // A held folder without a database gets none.
    const std::string other = dir_ / "other";
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    cache_test::write_file(other + "/x.jpg", "x");
    cache_->setHeldFolders({folder_, other});
    // Without a database to read there is still none created: the save succeeds through the
    // fallback alone.
    ASSERT_TRUE(save(other + "/x.jpg", "fallback only"));
    EXPECT_FALSE(cache_test::fs::exists(other + "/.dorvik-cache"));

    // Let go, the folder's own database takes writes again.
    cache_->setHeldFolders({});
    ASSERT_TRUE(save(added, "after"));
    cache_->close();
    // The proof that the folder is in use again is simply that its file has changed since the
    // hold.
    EXPECT_TRUE(cache_test::read_file(inFolder()) != bytes);
}

TEST_F(FolderCacheTest, pruneNeverCreatesADatabase) {
    // A prune only removes rows, so with no database in either place there is nothing to do and no
    // reason to make one.
    cache_->pruneFolder(folder_, {});
    EXPECT_FALSE(cache_test::fs::exists(inFolder()));
    EXPECT_FALSE(cache_test::fs::exists(fallback_));
}

TEST_F(FolderCacheTest, remapCopiesTheKnownKindsToTheRenamedFile) {
    const std::string before = photo("IMG_1.CR3", "a raw file");
    // The last kind is not one the cache knows. Its entry is stored like the others but is not
    // carried over to the new name.
    const char* kinds[] = {"thumb640-v1", "thumb640-v2", "capture-v1", "inspector-preview-v2",
                           "inspector-full-v2", "somebody-else-v1"};
    for (const char* kind : kinds) ASSERT_TRUE(save(before, std::string("blob of ") + kind, kind));
    const std::string after = folder_ + "/Shoot_001.CR3";
    // A rename keeps size and modification time, so the rows copied to the new name answer the
    // stamp of the renamed file.
    ASSERT_EQ(::rename(before.c_str(), after.c_str()), 0);

    cache_->remapPaths({{before, after}, {folder_ + "/missing.CR3", folder_ + "/nowhere.CR3"}});
    for (const char* kind : kinds) {
        std::string expected = std::string(kind) == "somebody-else-v1" ? "<miss>" : std::string("blob of ") + kind;
        EXPECT_EQ(load(after, kind), expected) << kind;
    }
    // The old rows stay for pruning.
    cache_->close();
    Db db(inFolder(), SQLITE_OPEN_READONLY);
    // Six rows under the old name, the unknown kind included: a remap copies and does not move.
    // They go when the folder is next pruned without that name.
    EXPECT_EQ(db.number("SELECT count(*) FROM entries WHERE name='IMG_1.CR3'"), 6);
    EXPECT_FALSE(cache_test::fs::exists(folder_ + "/nowhere.CR3"));
}

TEST_F(FolderCacheTest, remapOfARotationCopiesTheOldData) {
    const std::string a = photo("a.jpg", "AAAA"), b = photo("b.jpg", "BB");
    ASSERT_TRUE(save(a, "thumb of a"));
    ASSERT_TRUE(save(b, "thumb of b"));
    const std::string swap = folder_ + "/swap";
    // A third name is needed to swap two files. The cache is told only of the final pairs, a to b
    // and b to a.
    ASSERT_EQ(::rename(a.c_str(), swap.c_str()), 0);
    ASSERT_EQ(::rename(b.c_str(), a.c_str()), 0);
    ASSERT_EQ(::rename(swap.c_str(), b.c_str()), 0);
    // The old rows must all be read before any is written. Copied one after the other, a's row
    // would first replace b's, and a would then get its own blob back. The files are 4 and 2 bytes
    // long, so an entry on the wrong file would also miss by its size.
    cache_->remapPaths({{a, b}, {b, a}});
    EXPECT_EQ(load(a), "thumb of b");
    EXPECT_EQ(load(b), "thumb of a");
}

TEST_F(FolderCacheTest, openingDeletesJpegThumbnailsOfTheOldKind) {
    const std::string file = photo("seed.jpg");
    ASSERT_TRUE(save(file, "seed"));
    // Closed so that the next load has to open the database again; the clean-up is part of
    // opening.
    cache_->close();
    {
        Db db(inFolder());
        // The extension is matched without regard to case, for .jpg and .jpeg only: d.jpe keeps
        // its row, as does the raw file. The stamps are made up, since the name and kind decide.
        for (const char* name : {"A.JPG", "b.jpeg", "c.Jpg", "d.jpe", "e.CR3"}) {
            db.exec(std::string("INSERT INTO entries VALUES('") + name + "','thumb640-v1',1,1,1,x'01');");
            db.exec(std::string("INSERT INTO entries VALUES('") + name + "','thumb640-v2',1,1,1,x'01');");
        }
    }
    EXPECT_EQ(load(file), "seed");
    cache_->close();
    Db db(inFolder(), SQLITE_OPEN_READONLY);
    EXPECT_EQ(db.text("SELECT group_concat(name) FROM (SELECT name FROM entries WHERE kind='thumb640-v1' ORDER BY name)"),
              "d.jpe,e.CR3");
    // The five planted rows and the seed: the newer kind is left alone even for JPEG names.
    EXPECT_EQ(db.number("SELECT count(*) FROM entries WHERE kind='thumb640-v2'"), 6);
}

TEST_F(FolderCacheTest, photosReadInOrderOfNameGetTheirOwnCurrentEntries) {
    // Readers read on connections of their own, outside the cache's lock: each photo must
    // still get its own blob and see a rewrite, a changed file and a prune at once.
    const std::vector<std::string> paths = storedPhotos(40);
    // Ten hits in order of name give a cache that reads ahead the chance to hold later entries,
    // which the changes below then make out of date.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(load(paths[i]), "png of " + std::to_string(i));
    ASSERT_TRUE(save(paths[10], "new png of 10"));
    photo("IMG_0011.CR3", "raw 11, edited");
    std::vector<std::string> kept = paths;
    // Leaves IMG_0012 out of the list. IMG_0011 stays in it, so its row survives the prune and its
    // miss comes from the edited file alone.
    kept.erase(kept.begin() + 12);
    cache_->pruneFolder(folder_, kept);
    EXPECT_EQ(load(paths[10]), "new png of 10");
    EXPECT_EQ(load(paths[11]), "<miss>");
    EXPECT_EQ(load(paths[12]), "<miss>");
    for (int i = 13; i < 40; ++i) {
        EXPECT_EQ(load(paths[i]), "png of " + std::to_string(i));
        EXPECT_EQ(load(paths[i], "capture-v1"), "capture of " + std::to_string(i));
    }
    // Knowing ahead that entries are stored follows the same changes.
    for (int i = 13; i < 20; ++i) EXPECT_TRUE(cache_->containsPath(paths[i], kThumb, KWCopyStamp(paths[i])));
    // Keeps the photos from 20 on. The lookups just above found 13 to 19, and that knowledge must
    // not outlive their rows.
    cache_->pruneFolder(folder_, std::vector<std::string>(paths.begin() + 20, paths.end()));
    for (int i = 13; i < 20; ++i) EXPECT_FALSE(cache_->containsPath(paths[i], kThumb, KWCopyStamp(paths[i])));
    EXPECT_TRUE(cache_->containsPath(paths[25], kThumb, KWCopyStamp(paths[25])));
}

// A writer holds the lock through its inserts and syncs; reads of a database already open do
// not wait for it. After close(), which folder moves call with the lock held, they do.
TEST_F(FolderCacheTest, readsOfAnOpenDatabaseWaitForTheLockOnlyOnceItIsClosed) {
    const std::string a = photo("IMG_0001.CR3");
    const std::string b = photo("IMG_0002.CR3");
    ASSERT_TRUE(save(a, "png of a"));
    ASSERT_TRUE(save(b, "png of b"));
    // The open has to happen before the lock is taken, because opening is the part of a read that
    // needs the lock.
    EXPECT_EQ(load(a), "png of a");  // opens the database and a reader of its own
    std::unique_lock hold(cache_->lock());
    auto read = std::async(std::launch::async, [&] { return load(b); });
    // The 20 seconds are a ceiling for a slow machine, not a delay: the wait ends as soon as the
    // read does.
    const bool ready = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // The future from std::async waits for its thread when it is destroyed, and it is destroyed
    // before the lock guard declared above it. Leaving with the lock held would hang the test
    // instead of failing it.
    if (!ready) hold.unlock();  // the waiting read must end before the test does
    ASSERT_TRUE(ready) << "the read waited for the lock";
    EXPECT_EQ(read.get(), "png of b");

    cache_->close();
    auto late = std::async(std::launch::async, [&] { return load(a); });
    // After the close this read has to open the database again, so it stays blocked for as long as
    // the lock is held here. It finishes once the lock is released.
    EXPECT_EQ(late.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    hold.unlock();
    EXPECT_EQ(late.get(), "png of a");
}

TEST_F(FolderCacheTest, readsFromManyThreadsWhileWritesAreQueued) {
    constexpr int kFiles = 24;
    std::vector<std::string> files;
    // Lengths from 1 to 24 bytes give each photo of the folder a size of its own, so an entry
    // mixed up with a neighbour's would not fit.
    for (int i = 0; i < kFiles; ++i) files.push_back(photo("IMG_" + std::to_string(i) + ".CR3", std::string(i + 1, 'r')));
    // A second folder goes through the fallback, so both paths are exercised.
    const std::string second = dir_ / "second";
    ASSERT_EQ(::mkdir(second.c_str(), 0755), 0);
    cache_test::make_database(second + "/.dorvik-cache", 7, 1);
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(second + "/IMG_" + std::to_string(i) + ".CR3");
        cache_test::write_file(files.back(), std::string(i + 1, 's'));
    }
    // The blob begins with its own path and "#", so a reader can tell whose it is in any round,
    // and the round number tells which save won.
    auto blob = [](const std::string& path, int round) { return path + "#" + std::to_string(round); };

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::atomic<long> hits{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&, t] {
            while (!done.load()) {
                // Each thread takes each third file from its own starting point, so the threads
                // overlap on the same files and in both folders.
                for (std::size_t i = t % files.size(); i < files.size(); i += 3) {
                    auto data = cache_->dataForPath(files[i], kThumb, KWCopyStamp(files[i]));
                    // A miss is expected before the first save of a file and after the prune. Only
                    // a blob that belongs to another file counts as wrong.
                    if (!data) continue;
                    std::string text(data->begin(), data->end());
                    if (text.rfind(files[i] + "#", 0) != 0) ++wrong;
                    ++hits;
                }
            }
        });
    }
    for (int round = 0; round < 5; ++round)
        for (const auto& path : files)
            cache_->maintenance().addOperation([this, path, round, blob] {
                EXPECT_TRUE(cache_->saveData(cache_test::bytes_of(blob(path, round)), path, kThumb, KWCopyStamp(path)));
            });
    // Queued behind the saves, and the final checks rely on that order: in the first folder the
    // saves of round 4 are the last, in the second the prune is.
    cache_->maintenance().addOperation([this, second] { cache_->pruneFolder(second, {}); });
    cache_->maintenance().waitUntilAllOperationsAreFinished();
    // Set only when the queue is empty, so the readers run through all the writes. They are joined
    // before the counters are checked.
    done = true;
    for (auto& reader : readers) reader.join();

    EXPECT_EQ(wrong.load(), 0);
    // The list holds the 24 files of the first folder and then the 24 of the second.
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(load(files[i]), blob(files[i], 4));
    for (int i = kFiles; i < 2 * kFiles; ++i) EXPECT_EQ(load(files[i]), "<miss>");
}

// A process about to end finishes the queue: by then every queued write is committed,
// which another connection sees.
TEST_F(FolderCacheTest, finishingMaintenanceLeavesEveryQueuedWriteCommitted) {
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) files.push_back(photo("IMG_" + std::to_string(i) + ".JPG"));
    for (const auto& path : files)
        cache_->maintenance().addOperation([this, path] { EXPECT_TRUE(save(path, "png of " + path)); });
    cache_->finishMaintenance();
    // Nothing may be left behind, neither a save nor an operation that commits one.
    EXPECT_EQ(cache_->maintenance().operationCount(), 0u);
    Db other(inFolder(), SQLITE_OPEN_READONLY);
    EXPECT_EQ(other.number("SELECT count(*) FROM entries"), 5);
}

// A lookup that finds its entry reads on to the next ones of its kind, which later lookups
// take from memory: each must still answer what the database holds, through every change.
TEST_F(FolderCacheTest, entriesReadOnFromAFoundOneAnswerAsTheDatabaseDoesThroughChanges) {
    const std::vector<std::string> files = storedPhotos(40);
    // Twelve hits in a row, so that entries past the twelfth may already be in memory when they
    // change below.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(load(files[i]), "png of " + std::to_string(i));

    ASSERT_TRUE(save(files[12], "png 12, again"));
    EXPECT_EQ(load(files[12]), "png 12, again");
    // The same file under another kind must give that kind's blob, whatever was read ahead for
    // thumbnails.
    EXPECT_EQ(load(files[14], "capture-v1"), "capture of 14");
    // Keeps files 0 to 14. An entry from 15 on that had been read ahead must now miss, just as the
    // database would answer.
    cache_->pruneFolder(folder_, std::vector<std::string>(files.begin(), files.begin() + 15));
    EXPECT_EQ(load(files[15]), "<miss>");
    EXPECT_FALSE(cache_->containsPath(files[16], kThumb, KWCopyStamp(files[16])));

    // Read on again, then a file changes: its entry was stored for the old file.
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(save(files[20 + i], "png " + std::to_string(20 + i)));
    EXPECT_EQ(load(files[20]), "png 20");
    EXPECT_EQ(load(files[21]), "png 21");
    // The size goes from 6 bytes to 17. The row is still stored, so the miss has to come from
    // comparing the file's present stamp with the one kept beside the blob.
    cache_test::write_file(files[23], "a different photo");
    EXPECT_EQ(load(files[23]), "<miss>");
    // The change of one file must not cost its neighbours their entries.
    EXPECT_TRUE(cache_->containsPath(files[24], kThumb, KWCopyStamp(files[24])));
    for (int i = 24; i < 35; ++i) EXPECT_EQ(load(files[i]), "png " + std::to_string(i));
    EXPECT_EQ(load(files[22], "capture-v1"), "<miss>");  // pruned with the thumbnails
}

// Saves queued on the maintenance queue share one transaction, committed by an operation
// queued behind them. This fixture leaves such a batch pending: the queue is suspended
// right after the save, before the commit can start.
class APendingBatch : public FolderCacheTest {
protected:
    void SetUp() override {
        FolderCacheTest::SetUp();
        first_ = photo("IMG_1.CR3", "first");
        second_ = photo("IMG_2.CR3", "second");
        ASSERT_TRUE(save(first_, "committed"));  // maintenance is idle: commits at once
        // Both saves and the suspension run inside one operation. The commit is queued behind it
        // and cannot start while it runs, and by the time it ends the queue is held.
        auto write = cache_->maintenance().addOperation([this] {
            EXPECT_TRUE(save(first_, "one"));
            EXPECT_TRUE(save(second_, "two"));
            cache_->maintenance().setSuspended(true);
        });
        // Waits for this operation alone. Waiting for the whole queue would include the commit,
        // which is held until a test resumes the queue.
        write->waitUntilFinished();
    }
    void TearDown() override {
        // The batch must be let go before the cache is destroyed; the queue is resumed first so
        // that the wait can end.
        cache_->maintenance().setSuspended(false);
        cache_->maintenance().waitUntilAllOperationsAreFinished();
    }

    // The entries as another connection sees them: committed rows only.
    std::string onDisk() {
        Db other(inFolder(), SQLITE_OPEN_READONLY);
        return other.text("SELECT group_concat(name || ':' || CAST(data AS TEXT)) FROM (SELECT * FROM entries ORDER BY name)");
    }
    // A finished transaction may leave the journal empty or remove it, so a missing file counts as
    // 0 bytes too.
    std::uintmax_t journalBytes() const {
        std::error_code missing;
        const auto bytes = cache_test::fs::file_size(folder_ + "/.dorvik-cache-journal", missing);
        return missing ? 0 : bytes;
    }

    std::string first_, second_;
};

TEST_F(APendingBatch, isReadAtOnceButNotYetInTheFile) {
    EXPECT_EQ(load(first_), "one");
    EXPECT_EQ(load(second_), "two");
    // The cache answers with the new values while another connection still sees the row from
    // before the batch and no trace of the second photo.
    EXPECT_EQ(onDisk(), "IMG_1.CR3:committed");
    EXPECT_GT(journalBytes(), 0u) << "the rollback journal guards the pending batch";
}

struct BatchEnd {
    const char* name;
    // Gets the cache as the fixture left it: queue suspended, two saves uncommitted. It has to
    // return with the batch ended, as the checks follow at once.
    std::function<void(KWFolderCache&)> end;
};

class APendingBatchThatEnds : public APendingBatch, public testing::WithParamInterface<BatchEnd> {};

// However the batch ends, its entries land together and no transaction stays open (the
// journal is empty again).
TEST_P(APendingBatchThatEnds, landsInTheFileAsAWhole) {
    GetParam().end(*cache_);
    EXPECT_EQ(onDisk(), "IMG_1.CR3:one,IMG_2.CR3:two");
    EXPECT_EQ(journalBytes(), 0u);
    EXPECT_EQ(load(second_), "two");
}

// The cancelled queue is the hard case: the operation that would commit is itself dropped, yet the
// saves had already reported success and must still land.
INSTANTIATE_TEST_SUITE_P(
    Ways, APendingBatchThatEnds,
    testing::Values(BatchEnd{"theQueueDrains",
                             [](KWFolderCache& cache) {
                                 cache.maintenance().setSuspended(false);
                                 cache.maintenance().waitUntilAllOperationsAreFinished();
                             }},
                    // Folder changes drain the queue, take the lock and close every database.
                    BatchEnd{"theCacheCloses",
                             [](KWFolderCache& cache) {
                                 std::lock_guard hold(cache.lock());
                                 cache.close();
                             }},
                    // Callers may cancel the queue before draining it.
                    BatchEnd{"theQueueIsCancelledAndDrained",
                             [](KWFolderCache& cache) {
                                 cache.maintenance().cancelAllOperations();
                                 cache.maintenance().setSuspended(false);
                                 cache.maintenance().waitUntilAllOperationsAreFinished();
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(APendingBatch, takesInAPruneAndCommitsItWithTheSaves) {
    // The prune joins the open transaction. Through the cache the first photo is gone at once, but
    // outside it the old row stays visible until the queue runs.
    cache_->pruneFolder(folder_, {second_});
    EXPECT_EQ(load(first_), "<miss>");
    EXPECT_EQ(onDisk(), "IMG_1.CR3:committed");
    cache_->maintenance().setSuspended(false);
    cache_->maintenance().waitUntilAllOperationsAreFinished();
    // Saves and prune arrive in one step: the first photo's row is gone and the second's is there.
    EXPECT_EQ(onDisk(), "IMG_2.CR3:two");
}

TEST_F(FolderCacheTest, diagnosticsPrintExactlyTheTwoLines) {
    // A foreign database in the folder, and a file that uid 65534 may not open at all.
    cache_test::make_database(inFolder(), 7, 3);
    const std::string locked = dir_ / "locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    cache_test::make_database(locked + "/.dorvik-cache", 1146506051, 1);
    // Mode 0 on the file in a folder that can be searched: an unprivileged user can see that the
    // database exists, but opening it fails. That gives the second line of output.
    ASSERT_EQ(::chmod((locked + "/.dorvik-cache").c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    const std::string file = photo("IMG_13.CR3");
    cache_test::write_file(locked + "/x.jpg", "x");

    for (bool enabled : {true, false}) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        int code = cache_test::run_in_child(
            [&] {
                ::dup2(pipe_fds[1], 2);
                ::close(pipe_fds[0]);
                // The second pass removes the variable, so that one inherited from the
                // surroundings cannot switch the output on.
                if (enabled)
                    ::setenv("DORVIK_CACHE_DIAGNOSTICS", "", 1);
                else
                    ::unsetenv("DORVIK_CACHE_DIAGNOSTICS");
                // Made in the child, after the error stream and the variable are in place, so both
                // apply from its first action on.
                KWFolderCache cache(dir_ / "nobody-cache");
                cache.dataForPath(file, kThumb, KWCopyStamp(file));
                cache.dataForPath(locked + "/x.jpg", kThumb, KWCopyStamp(locked + "/x.jpg"));
                return 0;
            },
            true);
        ::close(pipe_fds[1]);
        std::string output;
        char buffer[512];
        // Ends when read returns 0, which needs each write end closed: the child's went with the
        // child, the parent's just above. The child is waited for before anything is read, so its
        // output has to fit in the pipe's buffer.
        for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
        ::close(pipe_fds[0]);
        ASSERT_EQ(code, 0);
        // Compared as a whole, so an extra message fails too. The first line reports the numbers
        // of the foreign database, 7 and 3, the second the file that could not be opened.
        if (enabled)
            EXPECT_EQ(output,
                      "CACHE open created=0 writable=0 app=7 version=3 error=not an error\n"
                      "CACHE sqlite open " + locked + "/.dorvik-cache: unable to open database file\n");
        else
            EXPECT_EQ(output, "");
    }
}

TEST(KWFolderCacheShared, livesUnderTheUserCacheFolder) {
    TempDir dir;
    // shared() gives the same object at each call, as the two addresses show, so its folder is
    // settled once per process. Each environment is therefore tried in a child of its own.
    int code = cache_test::run_in_child(
        [&] {
            ::setenv("XDG_CACHE_HOME", (dir / "xdg").c_str(), 1);
            return KWFolderCache::shared().fallbackDirectory() == dir / "xdg/lt.ludro.dorvik/folders" &&
                           &KWFolderCache::shared() == &KWFolderCache::shared()
                       ? 0
                       : 1;
        },
        false);
    EXPECT_EQ(code, 0);
    // A relative XDG_CACHE_HOME is ignored, as the XDG rules ask, and the folder is then found
    // under .cache in the home folder.
    code = cache_test::run_in_child(
        [&] {
            ::setenv("XDG_CACHE_HOME", "relative/ignored", 1);
            ::setenv("HOME", dir.path().c_str(), 1);
            return KWFolderCache::shared().fallbackDirectory() == dir / ".cache/lt.ludro.dorvik/folders" ? 0 : 1;
        },
        false);
    EXPECT_EQ(code, 0);
}

}  // namespace
