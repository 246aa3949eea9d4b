/*
 * Tests the links log end to end: how a file's identity becomes a stamp, which calls append to the
 * log, and how the log text is read back as a graph of linked files. A stamp is the thread through
 * it all: recording writes two of them per line, a decision must present a key built from a pair
 * of them, and a walk starts from one. Cases that start a work root do so inside a forked child,
 * after which recording, decisions and reads share that root. Parsing cases need no root, because
 * they hand made-up text straight to the index.
 */
#include "core/versions.h"
#include "core/kw.h"

#include "tests/core/versions_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <thread>

namespace {

using namespace versions_test;

// Formats without leading zeros or a prefix, so 0 gives "0" and 123456 gives "1e240". The largest
// 64-bit value takes 16 digits plus the terminator, well inside the buffer.
std::string hex(uint64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%" PRIx64, value);
    return buffer;
}

// ---- File identity stamp -------------------------------------------------------------

TEST(FileIdentityStamp, joinsDeviceInodeSizeAndNanosecondsInLowerHex) {
    TempFolder folder;
    const std::string file = folder / "IMG_0001.CR3";
    // The size and time are fixed so that their part of the stamp can be written out by hand:
    // 123456 bytes is 1e240, and 1700000000 s plus 500000000 ns is 1700000000500000000 ns, or
    // 17979cfe53f76500. The time must be set after the write, which would otherwise replace it.
    write_file(file, std::string(123456, 'x'));
    set_mtime(file, 1700000000, 500000000);
    // The device and inode differ from run to run, so they are read from the file rather than
    // spelled out.
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);

    // The full 64-bit device number, not a narrowed one.
    const std::string expected = hex(static_cast<uint64_t>(info.st_dev)) + "-" +
                                 hex(static_cast<uint64_t>(info.st_ino)) + "-1e240-17979cfe53f76500";
    EXPECT_EQ(versions::stamp(file), expected);
}

// Works on a hand-filled struct, since a real file with such a device number can't be arranged. A
// device cut to 32 bits would come out as "12" instead of "1234567800000012". The zero size must
// still appear, as "0", so that the stamp keeps its four parts.
TEST(FileIdentityStamp, widensAHighDeviceNumberWithoutTruncation) {
    struct stat info {};
    info.st_mode = S_IFREG | 0644;
    info.st_dev = 0x1234567800000012ULL;  // a major number above 4095 lives in the upper half
    info.st_ino = 0x2a5f3;
    info.st_size = 0;
    info.st_mtim.tv_sec = 0;
    info.st_mtim.tv_nsec = 1;
    EXPECT_EQ(versions::stamp_of(info), "1234567800000012-2a5f3-0-1");
}

// The sum equals 2^63 * 10^9 - 1, which is 1dcd64ff followed by sixteen f digits. Arithmetic in 64
// bits would wrap and could give two different times the same stamp.
TEST(FileIdentityStamp, nanosecondsBeyondSixtyFourBitsStayExact) {
    struct stat info {};
    info.st_mode = S_IFREG | 0644;
    info.st_dev = 1;
    info.st_ino = 2;
    info.st_size = 3;
    info.st_mtim.tv_sec = INT64_MAX;  // INT64_MAX * 10^9 + 999999999 needs 93 bits
    info.st_mtim.tv_nsec = 999999999;
    EXPECT_EQ(versions::stamp_of(info), "1-2-3-1dcd64ffffffffffffffffff");
}

struct StampCase {
    const char* name;
    // Runs inside the test body rather than when the suite is registered, so each case builds its
    // file in the fresh folder of its own test.
    std::function<std::string(const TempFolder&)> make;  // returns the path to stamp
    versions::Links links;
    bool has_stamp;
};

// Lets GoogleTest print a failing case by name. It has to sit in the same namespace as the type,
// because the library finds it by argument-dependent lookup.
void PrintTo(const StampCase& c, std::ostream* out) { *out << c.name; }

class FileIdentityStampKinds : public testing::TestWithParam<StampCase> {};

TEST_P(FileIdentityStampKinds, onlyRegularFilesAfterTheEpochHaveOne) {
    TempFolder folder;
    const auto& c = GetParam();
    std::string path = c.make(folder);
    EXPECT_EQ(versions::stamp(path, c.links).has_value(), c.has_stamp) << path;
}

// The last argument turns each case's name into the test's name suffix, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, FileIdentityStampKinds,
    testing::Values(
        StampCase{"regularFile",
                  [](const TempFolder& f) {
                      write_file(f / "a.jpg", "a");
                      return f / "a.jpg";
                  },
                  versions::Links::follow, true},
        StampCase{"missingFile", [](const TempFolder& f) { return f / "none.jpg"; },
                  versions::Links::follow, false},
        StampCase{"folder", [](const TempFolder& f) { return f.path(); }, versions::Links::follow,
                  false},
        StampCase{"fifo",
                  [](const TempFolder& f) {
                      ::mkfifo((f / "pipe").c_str(), 0600);
                      // Nothing opens the other end of the pipe, so a plain blocking open of this
                      // path would hang the test. The refusal has to come from the file's type.
                      return f / "pipe";
                  },
                  versions::Links::follow, false},
        StampCase{"modifiedBeforeTheEpoch",
                  [](const TempFolder& f) {
                      write_file(f / "old.jpg", "a");
                      // One second before the epoch gives a negative nanosecond count, for which
                      // there is no stamp.
                      set_mtime(f / "old.jpg", -1, 0);
                      return f / "old.jpg";
                  },
                  versions::Links::follow, false},
        StampCase{"symlinkFollowed",
                  [](const TempFolder& f) {
                      write_file(f / "a.jpg", "a");
                      ::symlink((f / "a.jpg").c_str(), (f / "link.jpg").c_str());
                      return f / "link.jpg";
                  },
                  versions::Links::follow, true},
        StampCase{"symlinkNotFollowed",
                  [](const TempFolder& f) {
                      // The same link as in the case before, but looked at without following it:
                      // the link itself is not a regular file, so it has no stamp even though its
                      // target does.
                      write_file(f / "a.jpg", "a");
                      ::symlink((f / "a.jpg").c_str(), (f / "link.jpg").c_str());
                      return f / "link.jpg";
                  },
                  versions::Links::no_follow, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Also fixes the default of the second parameter: with no argument, links are followed. A file
// reached through a link therefore counts as the same file as its target.
TEST(FileIdentityStamp, symlinkHasTheStampOfItsTarget) {
    TempFolder folder;
    write_file(folder / "a.jpg", "a");
    ASSERT_EQ(::symlink((folder / "a.jpg").c_str(), (folder / "link.jpg").c_str()), 0);
    EXPECT_EQ(versions::stamp(folder / "link.jpg"), versions::stamp(folder / "a.jpg"));
}

// Both argument orders must give one key, so a pair offered as (a, b) can be decided as (b, a). In
// the last check '1' is a smaller byte than '9', which puts "10-1" first although 10 is the larger
// number.
TEST(PairKey, putsTheBytewiseSmallerStampFirst) {
    EXPECT_EQ(versions::pair_key("b-1", "a-2"), "a-2:b-1");
    EXPECT_EQ(versions::pair_key("a-2", "b-1"), "a-2:b-1");
    // Byte order, not number order: "10" sorts before "9".
    EXPECT_EQ(versions::pair_key("9-1", "10-1"), "10-1:9-1");
}

// ---- Work root -------------------------------------------------------------------------

TEST(LinksLogWorkRoot, beforeStartNothingIsRecordedOrReported) {
    TempFolder folder;
    write_file(folder / "a.jpg", "a");
    write_file(folder / "b.jpg", "bb");
    in_child([&] {
        kw_record_version((folder / "a.jpg").c_str(), (folder / "b.jpg").c_str(), 1);
        kw_published((folder / "a.jpg").c_str(), "asset_0123456789abcdef0123456789abcdef");
        // The key is the correct one for these two files, so the only reason left for both
        // refusals is that no work root was started.
        auto a = versions::stamp(folder / "a.jpg"), b = versions::stamp(folder / "b.jpg");
        ASSERT_TRUE(a && b);
        EXPECT_FALSE(kw_decide_version((folder / "a.jpg").c_str(), (folder / "b.jpg").c_str(),
                                       versions::pair_key(*a, *b).c_str(), true));
        EXPECT_FALSE(kw_decide_version((folder / "a.jpg").c_str(), (folder / "b.jpg").c_str(),
                                       versions::pair_key(*a, *b).c_str(), false));
        EXPECT_FALSE(versions::work_root().has_value());
        EXPECT_FALSE(versions::log_path().has_value());
        EXPECT_EQ(versions::Index::read().size(), 0u);

        std::vector<std::string> texts;
        // The callback has no captures, so it can be passed as a plain function pointer; the
        // vector travels through the context argument. Without a work root the history still
        // answers, with exactly one call carrying an empty text and a zero flag.
        kw_session_history(
            folder.path().c_str(), &texts,
            [](void* ctx, const char* text, int flag) {
                static_cast<std::vector<std::string>*>(ctx)->push_back(text);
                EXPECT_EQ(flag, 0);
            });
        EXPECT_EQ(texts, std::vector<std::string>{""});
    });
    // The parent looks at the folder after the child has ended, to show that the calls created
    // nothing there. Directory order is unspecified, hence the sort.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

// Null, empty, relative and uncreatable paths leave the root unset, so a later good path can still
// take effect. Once one has, further starts are ignored: "second" does not replace "first".
TEST(LinksLogWorkRoot, firstSuccessfulStartWinsAndRefusedPathsDoNotUseItUp) {
    TempFolder folder;
    in_child([&] {
        kw_versions_start(nullptr);
        kw_versions_start("");
        kw_versions_start("relative/root");
        write_file(folder / "file", "x");
        kw_versions_start((folder / "file").c_str());  // not a folder: cannot be created
        EXPECT_FALSE(versions::work_root().has_value());

        kw_versions_start((folder / "first").c_str());
        kw_versions_start((folder / "second").c_str());
        EXPECT_EQ(versions::work_root(), folder / "first");
        EXPECT_EQ(versions::log_path(), folder / "first/photo-links-v1.tsv");
    });
}

// The slash must be dropped before the root is stored, or the log path would contain
// "root//photo-links-v1.tsv" and the two spellings would compare as different roots.
TEST(LinksLogWorkRoot, trailingSlashGivesTheSameWorkRoot) {
    TempFolder folder;
    in_child([&] {
        kw_versions_start((folder.path() + "/root/").c_str());
        EXPECT_EQ(versions::log_path(), folder / "root/photo-links-v1.tsv");
        EXPECT_EQ(versions::work_root(), folder / "root");
    });
}

TEST(LinksLogWorkRoot, createsTheRootAndItsParentsPrivateAndItsFilesOwnerOnly) {
    TempFolder folder;
    write_file(folder / "a.jpg", "a");
    write_file(folder / "b.jpg", "bb");
    in_child([&] {
        ::umask(0);  // what is created must not depend on a careful umask
        // Neither "deep" nor "work" exists yet, so both levels are created by the start call and
        // both must come out as 0700.
        const std::string root = folder / "deep/work";
        kw_versions_start(root.c_str());
        EXPECT_EQ(mode_of(folder / "deep"), 0700u);
        EXPECT_EQ(mode_of(root), 0700u);

        kw_record_version((folder / "a.jpg").c_str(), (folder / "b.jpg").c_str(), 1);
        EXPECT_EQ(mode_of(root + "/photo-links-v1.tsv"), 0600u);

        auto a = versions::stamp(folder / "a.jpg"), b = versions::stamp(folder / "b.jpg");
        // A rejection is what brings the ignored-pairs file into being, so it is used here to get
        // that file's mode checked as well.
        EXPECT_TRUE(kw_decide_version((folder / "a.jpg").c_str(), (folder / "b.jpg").c_str(),
                                      versions::pair_key(*a, *b).c_str(), false));
        EXPECT_EQ(mode_of(root + "/ignored-versions.tsv"), 0600u);
    });
}

TEST(LinksLogWorkRoot, anExistingRootKeepsItsPermissions) {
    TempFolder folder;
    ASSERT_EQ(::mkdir((folder / "root").c_str(), 0750), 0);
    // mkdir filters its mode through the umask, so the chmod is needed to get exactly 0750. The
    // value differs from the 0700 given to new roots, which makes an unwanted change visible.
    ASSERT_EQ(::chmod((folder / "root").c_str(), 0750), 0);
    in_child([&] {
        kw_versions_start((folder / "root").c_str());
        EXPECT_EQ(versions::work_root(), folder / "root");
        EXPECT_EQ(mode_of(folder / "root"), 0750u);
    });
}

// ---- Recording -------------------------------------------------------------------------

struct RecordCase {
    const char* name;
    const char* source;   // file names in the test folder; created unless listed in `missing`
    const char* derived;
    uint32_t kind;
    bool hard_link;       // the derived file is a hard link of the source
    // An empty string matches neither file name, so both files are created. When `written` is
    // false the action word is not looked at.
    const char* missing;  // a name not to create
    bool written;
    const char* action;   // the expected action word
};

void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

class LinksLogRecording : public testing::TestWithParam<RecordCase> {};

// Files are set up in the parent and recorded in the child. A log that was never created reads
// back as an empty text and so as no lines, which is why the refused cases need no separate check
// that the file exists.
TEST_P(LinksLogRecording, writesOneLineOnlyForDistinctLoggableFiles) {
    const auto& c = GetParam();
    TempFolder folder;
    const std::string source = folder / c.source, derived = folder / c.derived;
    if (std::string(c.missing) != c.source) write_file(source, "source bytes");
    if (c.hard_link)
        ASSERT_EQ(::link(source.c_str(), derived.c_str()), 0);
    else if (std::string(c.missing) != c.derived)
        write_file(derived, "derived");
    in_child([&] {
        kw_versions_start((folder / "root").c_str());
        kw_record_version(source.c_str(), derived.c_str(), c.kind);
        auto lines = log_lines(folder / "root");
        if (!c.written) {
            EXPECT_TRUE(lines.empty());
            return;
        }
        ASSERT_EQ(lines.size(), 1u);
        auto f = split(lines[0], '\t');
        ASSERT_EQ(f.size(), 6u) << lines[0];
        auto derived_stamp = versions::stamp(derived);
        ASSERT_TRUE(derived_stamp);
        // A rename keeps the file's identity, so both stamp columns hold the stamp taken at the
        // new path. The source is stamped only for the other kinds: in the rename case the old
        // path is gone, and its stamp would be an empty optional that must not be dereferenced.
        EXPECT_EQ(f[0], c.kind == 3 ? *derived_stamp : *versions::stamp(source));
        EXPECT_EQ(f[1], source);
        EXPECT_EQ(f[2], *derived_stamp);
        EXPECT_EQ(f[3], derived);
        EXPECT_EQ(f[4], c.action);
        // The last column is the time of writing in whole seconds; the margin of 60 allows for a
        // slow run.
        EXPECT_NEAR(std::stoll(f[5]), static_cast<long long>(::time(nullptr)), 60);
    });
}

// Only a rename may have a missing source. Hard links share device, inode, size and time, hence
// one stamp, so they count as a single file and are not linked. A tab in a path would add a column
// and a line feed would split the record, so such paths are refused as a whole instead of being
// escaped.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LinksLogRecording,
    testing::Values(
        RecordCase{"copy", "a.CR3", "b.CR3", 1, false, "", true, "Copy"},
        RecordCase{"export", "a.CR3", "b.jpg", 2, false, "", true, "Export"},
        RecordCase{"lightroom", "a.CR3", "b.tif", 4, false, "", true, "Lightroom"},
        RecordCase{"renameWhoseOldPathIsGone", "old.CR3", "new.CR3", 3, false, "old.CR3", true,
                   "rename"},
        RecordCase{"kindZero", "a.CR3", "b.CR3", 0, false, "", false, ""},
        RecordCase{"kindFive", "a.CR3", "b.CR3", 5, false, "", false, ""},
        RecordCase{"hardLinksAreOneFile", "a.CR3", "b.CR3", 1, true, "", false, ""},
        RecordCase{"missingSource", "a.CR3", "b.CR3", 1, false, "a.CR3", false, ""},
        RecordCase{"missingDerived", "a.CR3", "b.CR3", 1, false, "b.CR3", false, ""},
        RecordCase{"tabInDerivedPath", "a.CR3", "b\tc.CR3", 1, false, "", false, ""},
        RecordCase{"lineFeedInSourcePath", "a\nx.CR3", "b.CR3", 2, false, "", false, ""},
        RecordCase{"carriageReturnInRename", "a.CR3", "b\r.CR3", 3, false, "", false, ""},
        RecordCase{"invalidUtf8Path", "a\xFF.CR3", "b.CR3", 1, false, "", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Each call gets one null argument and one usable one, so that either null alone is enough to stop
// the write.
TEST(LinksLogRecording, nullPathsRecordNothing) {
    TempFolder folder;
    write_file(folder / "a.jpg", "a");
    in_child([&] {
        kw_versions_start((folder / "root").c_str());
        kw_record_version(nullptr, (folder / "a.jpg").c_str(), 1);
        kw_record_version((folder / "a.jpg").c_str(), nullptr, 3);
        kw_published(nullptr, "asset_0123456789abcdef0123456789abcdef");
        kw_published((folder / "a.jpg").c_str(), nullptr);
        EXPECT_TRUE(log_lines(folder / "root").empty());
    });
}

// Eight threads writing 200 records each must give 1600 lines. This also shows that repeats are
// kept: every thread records the same pair again and again, and each call adds a line. The source
// file has to exist, because a copy without one is not logged.
TEST(LinksLogRecording, concurrentAppendersNeverInterleaveLines) {
    TempFolder folder;
    write_file(folder / "src.CR3", "source");
    for (int t = 0; t < 8; ++t) write_file(folder / ("copy" + std::to_string(t) + ".jpg"), "c");
    in_child([&] {
        kw_versions_start((folder / "root").c_str());
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                // A long path makes a torn write visible as a broken line.
                const std::string derived = folder / ("copy" + std::to_string(t) + ".jpg");
                for (int i = 0; i < 200; ++i)
                    kw_record_version((folder / "src.CR3").c_str(), derived.c_str(), 1);
            });
        // All writers must be finished before the log is read, or the line count could fall short.
        for (auto& t : threads) t.join();
        auto lines = log_lines(folder / "root");
        ASSERT_EQ(lines.size(), 1600u);
        for (const auto& line : lines) ASSERT_EQ(split(line, '\t').size(), 6u) << line;
    });
}

struct AssetCase {
    const char* name;
    const char* asset_id;
    bool written;
};

void PrintTo(const AssetCase& c, std::ostream* out) { *out << c.name; }

// A well-formed id is "asset_" followed by exactly 32 hex digits in either case. The refused ids
// each break one part of that: the length by one digit either way, the digit set, the prefix, or
// everything at once when empty.
class GalleryPublication : public testing::TestWithParam<AssetCase> {};

TEST_P(GalleryPublication, recordsOnlyWellFormedAssetIds) {
    const auto& c = GetParam();
    TempFolder folder;
    write_file(folder / "a.jpg", "a");
    in_child([&] {
        kw_versions_start((folder / "root").c_str());
        kw_published((folder / "a.jpg").c_str(), c.asset_id);
        auto lines = log_lines(folder / "root");
        if (!c.written) {
            EXPECT_TRUE(lines.empty());
            return;
        }
        ASSERT_EQ(lines.size(), 1u);
        auto f = split(lines[0], '\t');
        ASSERT_EQ(f.size(), 6u);
        EXPECT_EQ(f[0], *versions::stamp(folder / "a.jpg"));
        EXPECT_EQ(f[1], folder / "a.jpg");
        // A publication uses the same six columns as a link, with the asset id where the derived
        // file's stamp would stand and "-" in place of its path.
        EXPECT_EQ(f[2], c.asset_id);
        EXPECT_EQ(f[3], "-");
        EXPECT_EQ(f[4], "Gallery");
    });
}

INSTANTIATE_TEST_SUITE_P(
    AssetIds, GalleryPublication,
    testing::Values(AssetCase{"lowerHex", "asset_0123456789abcdef0123456789abcdef", true},
                    AssetCase{"upperHex", "asset_0123456789ABCDEF0123456789ABCDEF", true},
                    AssetCase{"thirtyOneDigits", "asset_0123456789abcdef0123456789abcde", false},
                    AssetCase{"thirtyThreeDigits", "asset_0123456789abcdef0123456789abcdef0", false},
                    AssetCase{"letterG", "asset_0123456789abcdef0123456789abcdeg", false},
                    AssetCase{"otherPrefix", "asset-0123456789abcdef0123456789abcdef", false},
                    AssetCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Decisions -------------------------------------------------------------------------

TEST(VersionDecision, confirmedPairIsLinkedAndReportedTrue) {
    TempFolder folder;
    write_file(folder / "a.CR3", "a");
    write_file(folder / "a-web.jpg", "web");
    in_child([&] {
        kw_versions_start((folder / "root").c_str());
        const std::string a = folder / "a.CR3", b = folder / "a-web.jpg";
        // The key stands for the two files as they were when the pair was offered. A confirmation
        // with a matching key ends up in the links log as an ordinary line whose action is
        // "Confirmed".
        const std::string key = versions::pair_key(*versions::stamp(a), *versions::stamp(b));
        EXPECT_TRUE(kw_decide_version(a.c_str(), b.c_str(), key.c_str(), true));
        auto lines = log_lines(folder / "root");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(split(lines[0], '\t')[4], "Confirmed");
    });
}

TEST(VersionDecision, aFileChangedSinceTheOfferIsRefusedAndNothingIsWritten) {
    TempFolder folder;
    write_file(folder / "a.CR3", "a");
    write_file(folder / "a-web.jpg", "web");
    in_child([&] {
        kw_versions_start((folder / "root").c_str());
        const std::string a = folder / "a.CR3", b = folder / "a-web.jpg";
        const std::string key = versions::pair_key(*versions::stamp(a), *versions::stamp(b));
        // The path and inode stay the same, but the size goes from 3 to 11 bytes and the time
        // moves on by ten seconds. The stamp changes with them, and the key made beforehand no
        // longer fits. Confirming and rejecting must both be refused.
        edit_in_place(b, "web, edited");
        EXPECT_FALSE(kw_decide_version(a.c_str(), b.c_str(), key.c_str(), true));
        EXPECT_FALSE(kw_decide_version(a.c_str(), b.c_str(), key.c_str(), false));
        EXPECT_TRUE(log_lines(folder / "root").empty());
        EXPECT_FALSE(std::filesystem::exists(folder / "root/ignored-versions.tsv"));
    });
}

// Rejected pairs go to a file of their own, one key per line in the order of the decisions, and
// leave the links log untouched.
TEST(VersionDecision, rejectionAppendsThePairKeyToTheIgnoredPairs) {
    TempFolder folder;
    write_file(folder / "a.CR3", "a");
    write_file(folder / "b.jpg", "b");
    write_file(folder / "c.jpg", "cc");
    in_child([&] {
        kw_versions_start((folder / "root").c_str());
        const std::string a = folder / "a.CR3";
        std::string expected;
        for (const char* other : {"b.jpg", "c.jpg"}) {
            const std::string b = folder / other;
            const std::string key = versions::pair_key(*versions::stamp(a), *versions::stamp(b));
            // The files are passed in the opposite order to the one used for the key, which must
            // make no difference.
            EXPECT_TRUE(kw_decide_version(b.c_str(), a.c_str(), key.c_str(), false));
            expected += key + "\n";
        }
        EXPECT_EQ(read_file(folder / "root/ignored-versions.tsv"), expected);
        EXPECT_TRUE(log_lines(folder / "root").empty());
    });
}

TEST(VersionDecision, aWorkRootThatCannotBeWrittenStoresNothingAndAnswersFalse) {
    TempFolder folder;
    // If the child gives up root below, it still has to pass through this folder and reach both
    // files to stamp them, so they are opened up to other users first.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    write_file(folder / "a.CR3", "a");
    write_file(folder / "b.jpg", "b");
    ASSERT_EQ(::chmod((folder / "a.CR3").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((folder / "b.jpg").c_str(), 0644), 0);
    in_child([&] {
        kw_versions_start((folder / "root").c_str());
        // Root ignores permissions, so the child becomes an unprivileged user instead.
        if (::geteuid() == 0) {
            // The group must change first: once the user id is dropped, the process no longer has
            // the right to change its group. The root was created before this, so it belongs to
            // the former user and is closed to the new one.
            ASSERT_EQ(::setgid(65534), 0);
            ASSERT_EQ(::setuid(65534), 0);
        } else {
            // Mode 0500 still lets the owner list and enter the folder but not create files in it.
            ASSERT_EQ(::chmod((folder / "root").c_str(), 0500), 0);
        }
        const std::string a = folder / "a.CR3", b = folder / "b.jpg";
        const std::string key = versions::pair_key(*versions::stamp(a), *versions::stamp(b));
        EXPECT_FALSE(kw_decide_version(a.c_str(), b.c_str(), key.c_str(), false));
        EXPECT_FALSE(kw_decide_version(a.c_str(), b.c_str(), key.c_str(), true));
        kw_record_version(a.c_str(), b.c_str(), 1);  // silently dropped
    });
    // Checked in the parent, which keeps its rights. A child that has given up root could not look
    // inside a 0700 folder it doesn't own.
    EXPECT_FALSE(std::filesystem::exists(folder / "root/photo-links-v1.tsv"));
    EXPECT_FALSE(std::filesystem::exists(folder / "root/ignored-versions.tsv"));
}

TEST(VersionDecision, refusesTheSameFileTwiceAndAWrongKey) {
    TempFolder folder;
    write_file(folder / "a.CR3", "a");
    write_file(folder / "b.jpg", "b");
    ASSERT_EQ(::link((folder / "a.CR3").c_str(), (folder / "hard.CR3").c_str()), 0);
    in_child([&] {
        kw_versions_start((folder / "root").c_str());
        const std::string a = folder / "a.CR3", hard = folder / "hard.CR3", b = folder / "b.jpg";
        const std::string sa = *versions::stamp(a);
        // Both names lead to the same file, so this is the very key that pair_key would build for
        // them. The refusal must therefore come from the files being one and the same, not from a
        // mismatch.
        EXPECT_FALSE(kw_decide_version(a.c_str(), hard.c_str(), (sa + ":" + sa).c_str(), true));
        const std::string reversed = *versions::stamp(b) + ":" + sa;
        // Which stamp is smaller depends on the inode numbers the file system hands out. If b's
        // happens to sort first, the "reversed" key is the right one and would be accepted, so the
        // check is skipped.
        if (reversed != versions::pair_key(sa, *versions::stamp(b))) {
            EXPECT_FALSE(kw_decide_version(a.c_str(), b.c_str(), reversed.c_str(), false));
        }
        EXPECT_FALSE(kw_decide_version(a.c_str(), b.c_str(), "", true));
        EXPECT_FALSE(kw_decide_version(nullptr, b.c_str(), "", true));
        EXPECT_TRUE(log_lines(folder / "root").empty());
    });
}

// ---- Reading the log back --------------------------------------------------------------

std::string line(const std::string& s, const std::string& sp, const std::string& d,
                 const std::string& dp, const std::string& action) {
    // Builds one log record in column order: source stamp, source path, derived stamp, derived
    // path, action, time. The time is fixed, since these cases don't depend on it, and the line
    // feed is included so that records can simply be joined.
    return s + "\t" + sp + "\t" + d + "\t" + dp + "\t" + action + "\t1700000000\n";
}

// Keeps the order of the walk, so comparing the result also checks the order of the visit.
std::vector<std::string> paths_of(const std::vector<versions::LinkedFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    return out;
}

TEST(LinksLogIndex, skipsLinesThatAreNotUtf8AndKeepsReadingAfterThem) {
    // A damaged line (a torn write, a bad disk block) must not hide every later link.
    const std::string text = line("A", "/p/a", "B", "/p/b", "Copy") +
                             line("B", "/p/b", "C", "/p/c", "Export") +
                             line("C", "/p/\xC3(", "D", "/p/d", "Copy") +
                             line("C", "/p/c", "E", "/p/e", "Lightroom");
    // In the third line the byte C3 opens a two-byte sequence, but "(" can't continue it, so the
    // line is dropped and D stays unknown. The fourth line still counts and extends the chain from
    // C to E.
    auto index = versions::Index::parse(text);
    EXPECT_EQ(paths_of(index.walk("A")), (std::vector<std::string>{"/p/b", "/p/c", "/p/e"}));
    EXPECT_FALSE(index.file("D").has_value());
}

// The first line has four fields and no action, so B is never linked. The last has five and also
// lacks its line feed, yet it still links D.
TEST(LinksLogIndex, skipsLinesWithFewerThanFiveFields) {
    const std::string text = "A\t/p/a\tB\t/p/b\n" + line("A", "/p/a", "C", "/p/c", "Copy") +
                             "A\t/p/a\tD\t/p/d\tCopy\n" /* no time: still an event */;
    auto index = versions::Index::parse(text);
    EXPECT_EQ(paths_of(index.walk("A")), (std::vector<std::string>{"/p/c", "/p/d"}));
}

TEST(LinksLogIndex, labelsSourcesOriginalAndFollowsRenamesByIdentity) {
    const std::string text = line("A", "/p/a.CR3", "B", "/p/b.jpg", "Copy") +
                             line("B", "/p/b.jpg", "B", "/p/renamed.jpg", "rename") +
                             line("A", "/p/moved/a.CR3", "C", "/p/c.jpg", "Export") +
                             line("R", "/p/old", "R", "/p/new", "rename");
    // The newest path seen for a stamp wins, in whichever column it appears: A moves to
    // "/p/moved/a.CR3" merely by being the source of a later export. R is known only from a
    // rename, which gives it a path and the label "Original" but no neighbour.
    auto index = versions::Index::parse(text);
    ASSERT_TRUE(index.file("A") && index.file("B") && index.file("R"));
    EXPECT_EQ(index.file("A")->path, "/p/moved/a.CR3");
    EXPECT_EQ(index.file("A")->label, "Original");
    EXPECT_EQ(index.file("B")->path, "/p/renamed.jpg");
    EXPECT_EQ(index.file("B")->label, "Copy");  // a rename keeps the label
    EXPECT_EQ(index.file("R")->path, "/p/new");
    EXPECT_EQ(index.file("R")->label, "Original");
    EXPECT_TRUE(index.links("R").empty()) << "a rename links nothing";
    EXPECT_EQ(index.links("A"), (std::vector<std::string_view>{"B", "C"}));
}

TEST(LinksLogIndex, laterGalleryLineForTheSameAssetReplacesTheEarlier) {
    const std::string text = line("A", "/p/a.jpg", "asset_1", "-", "Gallery") +
                             line("B", "/p/b.jpg", "asset_1", "-", "Gallery") +
                             line("B", "/p/b-renamed.jpg", "C", "/p/c.jpg", "Copy");
    // The asset first belongs to A and then to B, and the later line wins. A stays known as a
    // file, but has no links, because publications add no edges to the graph.
    auto index = versions::Index::parse(text);
    EXPECT_EQ(index.asset("asset_1"), "B");
    EXPECT_EQ(index.file("A")->label, "Original");
    EXPECT_EQ(index.file("B")->path, "/p/b-renamed.jpg");
    EXPECT_TRUE(index.links("asset_1").empty()) << "a publication is not a link";
    EXPECT_TRUE(index.links("A").empty());
}

struct WalkCase {
    const char* name;
    const char* start;
    std::vector<std::string> expected;
};

void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class LinksLogWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(LinksLogWalk, visitsDirectNeighboursFirstThenTheNewestDiscoveryDepthFirst) {
    // A-B, A-C, B-D, C-E, E-A, D-F: a cycle back to the start and a chain.
    const std::string text = line("A", "/a", "B", "/b", "Copy") + line("A", "/a", "C", "/c", "Copy") +
                             line("B", "/b", "D", "/d", "Copy") + line("C", "/c", "E", "/e", "Copy") +
                             line("E", "/e", "A", "/a", "Confirmed") +
                             line("D", "/d", "F", "/f", "Copy");
    auto index = versions::Index::parse(text);
    // A file is listed when it is first discovered, and the start is left out. From A, the
    // neighbours B, C and E are listed at once; E and C lead to nothing new, then B brings D and D
    // brings F, giving /b /c /e /d /f. Remembering what was seen is what ends the walk on the
    // cycle A-C-E. An unknown stamp gives an empty list.
    auto files = index.walk(GetParam().start);
    EXPECT_EQ(paths_of(files), GetParam().expected);
    for (const auto& f : files) EXPECT_FALSE(f.live) << f.path;  // no such files exist
}

INSTANTIATE_TEST_SUITE_P(
    Starts, LinksLogWalk,
    testing::Values(WalkCase{"fromTheRoot", "A", {"/b", "/c", "/e", "/d", "/f"}},
                    WalkCase{"fromTheEndOfAChain", "F", {"/d", "/b", "/a", "/c", "/e"}},
                    WalkCase{"fromAMiddleFile", "C", {"/a", "/e", "/b", "/d", "/f"}},
                    WalkCase{"fromAnUnknownStamp", "Z", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Links have no direction for a walk: starting at the last copy leads back to the source just as
// the source leads to its copies.
TEST(LinksLogWalk, chainIsWalkedInBothDirections) {
    const std::string text = line("A", "/a", "B", "/b", "Copy") + line("B", "/b", "C", "/c", "Copy");
    auto index = versions::Index::parse(text);
    EXPECT_EQ(paths_of(index.walk("A")), (std::vector<std::string>{"/b", "/c"}));
    EXPECT_EQ(paths_of(index.walk("C")), (std::vector<std::string>{"/b", "/a"}));
}

TEST(LinksLogWalk, aModifiedCopyIsStillListedButNotLive) {
    TempFolder folder;
    write_file(folder / "a.CR3", "a");
    write_file(folder / "copy.CR3", "copy");
    in_child([&] {
        kw_versions_start((folder / "root").c_str());
        kw_record_version((folder / "a.CR3").c_str(), (folder / "copy.CR3").c_str(), 1);
        const std::string start = *versions::stamp(folder / "a.CR3");
        auto before = versions::Index::read().walk(start);
        ASSERT_EQ(before.size(), 1u);
        EXPECT_TRUE(before[0].live);

        // The log still holds the stamp from before the edit, while the file at that path now has
        // another. The entry keeps its path and label, but is no longer live.
        edit_in_place(folder / "copy.CR3", "copy, retouched");
        auto after = versions::Index::read().walk(start);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].path, folder / "copy.CR3");
        EXPECT_EQ(after[0].label, "Copy");
        EXPECT_FALSE(after[0].live);
    });
}

TEST(LinksLogWalk, aRenamedCopyIsFoundUnderItsNewPath) {
    TempFolder folder;
    write_file(folder / "a.CR3", "a");
    write_file(folder / "copy.CR3", "copy");
    in_child([&] {
        kw_versions_start((folder / "root").c_str());
        kw_record_version((folder / "a.CR3").c_str(), (folder / "copy.CR3").c_str(), 1);
        // Renaming changes neither inode, size nor modification time, so the stamp logged for the
        // copy still fits. The rename record, written after the old path is gone, only gives that
        // stamp its new path, and so the file is found there, live and still labelled "Copy".
        ASSERT_EQ(::rename((folder / "copy.CR3").c_str(), (folder / "Wedding_041.CR3").c_str()), 0);
        kw_record_version((folder / "copy.CR3").c_str(), (folder / "Wedding_041.CR3").c_str(), 3);
        auto walk = versions::Index::read().walk(*versions::stamp(folder / "a.CR3"));
        ASSERT_EQ(walk.size(), 1u);
        EXPECT_EQ(walk[0].path, folder / "Wedding_041.CR3");
        EXPECT_EQ(walk[0].label, "Copy");
        EXPECT_TRUE(walk[0].live);
    });
}

}  // namespace
