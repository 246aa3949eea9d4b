/*
 * Takes stamps of real files and folders and checks the rules that compare them. The first tests
 * build entries in a temporary folder and hold each stamp against what lstat reports, then swap
 * one file for another to see the change noticed. Two parameterised tables start from one fixed
 * stamp, change or drop fields, and give the answer expected from each rule: the cache match, the
 * whole stamp and the rename identity. The last test does the same for folders, where device and
 * inode decide.
 */
#include "cache/KWCopyStamp.h"

#include "cache_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>

using cache_test::TempDir;
using nlohmann::json;

namespace {

TEST(KWCopyStamp, describesARegularFileWithLstatFields) {
    TempDir dir;
    const std::string file = dir / "IMG_1.CR3";
    cache_test::write_file(file, "twelve bytes");
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);

    json stamp = KWCopyStamp(file);
    ASSERT_TRUE(stamp.is_object());
    // The count closes the set of keys: the seven checked below and no others, so an added field
    // fails here.
    EXPECT_EQ(stamp.size(), 7u);
    EXPECT_EQ(stamp["device"], static_cast<std::uint64_t>(st.st_dev));
    EXPECT_EQ(stamp["inode"], static_cast<std::uint64_t>(st.st_ino));
    EXPECT_EQ(stamp["size"], 12);
    EXPECT_EQ(stamp["mtime"], st.st_mtim.tv_sec);
    EXPECT_EQ(stamp["mtimeNS"], st.st_mtim.tv_nsec);
    EXPECT_EQ(stamp["ctime"], st.st_ctim.tv_sec);
    EXPECT_EQ(stamp["ctimeNS"], st.st_ctim.tv_nsec);
}

TEST(KWCopyStamp, isNullForAnythingButARegularFile) {
    TempDir dir;
    cache_test::write_file(dir / "real.jpg", "x");
    ASSERT_EQ(::symlink((dir / "real.jpg").c_str(), (dir / "link.jpg").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);

    // The last path has a NUL after an existing name. Passed on as a C string it would end at the
    // NUL and stamp real.jpg, so a null result shows that the whole string is looked at.
    for (const std::string& path : {dir / "link.jpg", dir / "folder", dir / "missing.jpg",
                                    std::string(), (dir / "real.jpg") + std::string(1, '\0')})
        EXPECT_TRUE(KWCopyStamp(path).is_null()) << path;
}

TEST(KWCopyStamp, changesWhenTheFileIsReplacedOrEdited) {
    TempDir dir;
    const std::string file = dir / "a.jpg";
    cache_test::write_file(file, "one");
    json before = KWCopyStamp(file);

    // Same size, restored times: only the identity tells the replacement apart.
    cache_test::write_file(dir / "b.jpg", "two");
    struct timespec times[2] = {{before["mtime"].get<long>(), before["mtimeNS"].get<long>()},
                                {before["mtime"].get<long>(), before["mtimeNS"].get<long>()}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "b.jpg").c_str(), times, 0), 0);
    // Both inodes exist until this rename, so their numbers must differ. The rename puts the
    // second inode under the first name, while the size stays 3 bytes and the modification time is
    // the copied one.
    ASSERT_EQ(::rename((dir / "b.jpg").c_str(), file.c_str()), 0);
    json after = KWCopyStamp(file);

    EXPECT_TRUE(KWCacheStampMatches(before, after, false));
    EXPECT_FALSE(KWCacheStampMatches(before, after, true));
}

// One comparison. withIdentity is the third argument of the call and decides whether device and
// inode count; name becomes part of the test's name, so it must be unique and hold only characters
// allowed there.
struct StampCase {
    const char* name;
    json a;
    json b;
    bool withIdentity;
    bool matches;
};

// Device and inode are unsigned JSON numbers and the rest signed ones, which lets the rows below
// mix number types on purpose.
json base_stamp() {
    return {{"device", 2049u}, {"inode", 77u}, {"size", 1000}, {"mtime", 1700000000},
            {"mtimeNS", 5}, {"ctime", 1}, {"ctimeNS", 2}};
}

// Works on its own copy, so a row can change one side and leave the other as base_stamp() gave it.
json with(json stamp, const char* key, json value) {
    stamp[key] = std::move(value);
    return stamp;
}

json without(json stamp, const char* key) {
    stamp.erase(key);
    return stamp;
}

class KWCacheStampMatchesTable : public testing::TestWithParam<StampCase> {};

TEST_P(KWCacheStampMatchesTable, comparesTheNamedFields) {
    const auto& row = GetParam();
    EXPECT_EQ(KWCacheStampMatches(row.a, row.b, row.withIdentity), row.matches);
}

// A key missing on either side is a mismatch, not a wildcard. Numbers compare by value here, so
// 1000u equals 1000.0, and equal strings match as text, but the string "5" does not equal the
// number 5.
INSTANTIATE_TEST_SUITE_P(
    Rows, KWCacheStampMatchesTable,
    testing::Values(
        StampCase{"equal", base_stamp(), base_stamp(), true, true},
        StampCase{"ctimeIsIgnored", base_stamp(), with(base_stamp(), "ctime", 9), true, true},
        StampCase{"sizeDiffers", base_stamp(), with(base_stamp(), "size", 1001), false, false},
        StampCase{"secondsDiffer", base_stamp(), with(base_stamp(), "mtime", 1700000001), false, false},
        StampCase{"nanosecondsDiffer", base_stamp(), with(base_stamp(), "mtimeNS", 6), false, false},
        StampCase{"inodeIgnoredWithoutIdentity", base_stamp(), with(base_stamp(), "inode", 78u), false, true},
        StampCase{"inodeDiffers", base_stamp(), with(base_stamp(), "inode", 78u), true, false},
        StampCase{"deviceDiffers", base_stamp(), with(base_stamp(), "device", 2050u), true, false},
        StampCase{"missingKeyInFirst", without(base_stamp(), "mtimeNS"), base_stamp(), false, false},
        StampCase{"missingKeyInSecond", base_stamp(), without(base_stamp(), "size"), false, false},
        StampCase{"missingIdentityKey", without(base_stamp(), "device"), base_stamp(), true, false},
        StampCase{"nullStamp", base_stamp(), json(nullptr), false, false},
        StampCase{"numberTypesCompareByValue", with(base_stamp(), "size", 1000u),
                  with(base_stamp(), "size", 1000.0), true, true},
        StampCase{"digestStringsCompareAsText", with(base_stamp(), "mtimeNS", "ab"),
                  with(base_stamp(), "mtimeNS", "ab"), true, true},
        StampCase{"stringIsNotANumber", with(base_stamp(), "mtimeNS", "5"), base_stamp(), false, false}),
    [](const testing::TestParamInfo<StampCase>& info) { return std::string(info.param.name); });

// The two stricter rules over the same rows: the whole stamp and the identity of moves.
struct RuleCase {
    const char* name;
    json a;
    json b;
    // Expected from KWStampsEqual, which counts the ctime fields as well and needs them present:
    // two stamps that both lack ctime are not equal.
    bool whole;
    // Expected from KWRenameIdentity, which leaves ctime out because a rename may move it, yet
    // still needs the same size, modification time, device and inode.
    bool identity;
};

class KWStampRulesTable : public testing::TestWithParam<RuleCase> {};

TEST_P(KWStampRulesTable, comparesExactIntegers) {
    const auto& row = GetParam();
    EXPECT_EQ(KWStampsEqual(row.a, row.b), row.whole);
    EXPECT_EQ(KWRenameIdentity(row.a, row.b), row.identity);
}

// 9223372036854775809 turns into 9223372036854775808 as a double, so a comparison that goes
// through floating point would take two different inodes for one.
constexpr std::uint64_t kHugeInode = (1ull << 63) + 1;  // not exact as a double

// Stricter than the cache match: an integer against a double fails even when they look alike,
// while signed and unsigned 1000 are equal. The largest unsigned device and -1 share their 64 bits
// but not their value, so they differ. Two null stamps are not equal either.
INSTANTIATE_TEST_SUITE_P(
    Rows, KWStampRulesTable,
    testing::Values(
        RuleCase{"equal", base_stamp(), base_stamp(), true, true},
        RuleCase{"ctimeMovedByARename", base_stamp(), with(base_stamp(), "ctime", 9), false, true},
        RuleCase{"ctimeNanoseconds", base_stamp(), with(base_stamp(), "ctimeNS", 9), false, true},
        RuleCase{"size", base_stamp(), with(base_stamp(), "size", 1001), false, false},
        RuleCase{"mtime", base_stamp(), with(base_stamp(), "mtime", 1), false, false},
        RuleCase{"mtimeNS", base_stamp(), with(base_stamp(), "mtimeNS", 6), false, false},
        RuleCase{"inode", base_stamp(), with(base_stamp(), "inode", 78u), false, false},
        RuleCase{"device", base_stamp(), with(base_stamp(), "device", 2050u), false, false},
        RuleCase{"nullFirst", json(nullptr), base_stamp(), false, false},
        RuleCase{"nullSecond", base_stamp(), json(nullptr), false, false},
        RuleCase{"bothNull", json(nullptr), json(nullptr), false, false},
        RuleCase{"missingCtime", without(base_stamp(), "ctime"), without(base_stamp(), "ctime"), false, true},
        RuleCase{"signednessOfSmallValues", with(base_stamp(), "size", 1000u), with(base_stamp(), "size", 1000), true, true},
        RuleCase{"hugeInodeExact", with(base_stamp(), "inode", kHugeInode),
                 json::parse(with(base_stamp(), "inode", kHugeInode).dump()), true, true},
        RuleCase{"hugeInodeThroughADouble", with(base_stamp(), "inode", kHugeInode),
                 with(base_stamp(), "inode", static_cast<double>(kHugeInode)), false, false},
        RuleCase{"hugeDeviceVersusNegative", with(base_stamp(), "device", ~0ull), with(base_stamp(), "device", -1), false,
                 false},
        RuleCase{"numberAsText", with(base_stamp(), "inode", "77"), base_stamp(), false, false}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST(KWDirectoryStamp, isTheIdentityOfARealFolderOnly) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "shoot").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((dir / "shoot").c_str(), (dir / "link").c_str()), 0);
    cache_test::write_file(dir / "file.jpg", "x");
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "shoot").c_str(), &st), 0);

    const json stamp = KWDirectoryStamp(dir / "shoot");
    // Whole-object equality shows that no size or time is in the stamp; those would change as soon
    // as an entry is added to the folder.
    EXPECT_EQ(stamp, (json{{"device", static_cast<std::uint64_t>(st.st_dev)}, {"inode", static_cast<std::uint64_t>(st.st_ino)}}));
    for (const std::string& path : {dir / "link", dir / "file.jpg", dir / "missing", std::string()})
        EXPECT_TRUE(KWDirectoryStamp(path).is_null()) << path;

    EXPECT_TRUE(KWDirectoryIdentity(dir / "shoot", stamp));
    EXPECT_FALSE(KWDirectoryIdentity(dir / "link", stamp));
    // A null stamp names no folder, so even an existing one does not match it.
    EXPECT_FALSE(KWDirectoryIdentity(dir / "shoot", nullptr));
    // The same name on a new folder is another folder.
    ASSERT_EQ(::rename((dir / "shoot").c_str(), (dir / "old").c_str()), 0);
    // The first folder still exists as "old", so the file system cannot hand its inode number to
    // this new one.
    ASSERT_EQ(::mkdir((dir / "shoot").c_str(), 0700), 0);
    EXPECT_FALSE(KWDirectoryIdentity(dir / "shoot", stamp));
    EXPECT_TRUE(KWDirectoryIdentity(dir / "old", stamp));
}

}  // namespace
