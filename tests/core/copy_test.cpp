/*
 * These tests drive the copy function of the C interface, and the internal steps behind it, on
 * real files in a temporary folder. The first groups go through a helper that turns the C result
 * into plain values: status 0 means a new copy was made, 1 that an identical file was already
 * there, 2 a refusal with a message. The later groups call the comparing, staging and publishing
 * steps directly. Nearly all of them end by listing the destination, so a lost, overwritten or
 * leftover temporary file shows up as a wrong set of names.
 */
#include "core/copying.h"
#include "core/kw.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <set>
#include <sstream>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Gives each test its own root with an empty src and dst. The helpers take names relative to that
// root, while the copy functions get the absolute paths built by path().
class CopyFolder : public testing::Test {
protected:
    kw_test::TempFolder temp_;

    void SetUp() override {
        // The root is opened to other users because some tests copy as an unprivileged user, who
        // needs search permission on every folder along the path.
        root_ = temp_.path();
        ::chmod(root_.c_str(), 0755);
        fs::create_directories(path("src"));
        fs::create_directories(path("dst"));
    }

    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    void write(const std::string& relative, const std::string& content) const {
        std::ofstream(path(relative), std::ios::binary) << content;
    }
    std::string read(const std::string& relative) const { return read_file(path(relative)); }
    // A file that cannot be opened reads as an empty string, not as an error. Comparing with
    // non-empty content therefore also proves that the file exists; for an empty file that needs a
    // separate check.
    static std::string read_file(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Hidden names are listed too, so a leftover temporary with its leading dot breaks a
    // comparison. A folder that cannot be listed throws, which fails the test.
    std::set<std::string> names(const std::string& relative) const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(path(relative)))
            out.insert(entry.path().filename().string());
        return out;
    }

    std::string root_;
};

// Owned values taken from a CopyResult, usable after it is freed. The defaults stand for a null
// result: -1 is none of the statuses the tests expect.
struct Copied {
    int status = -1;
    std::string final_path;
    std::string message;
    bool path_null = true;
    bool message_null = true;
};

// Takes raw pointers so that a test can pass NULL. Both strings are copied before
// kw_copy_result_free, because the result's pointers must not be read afterwards.
Copied copy(const char* source, const char* folder) {
    CopyResult* r = kw_copy(source, folder);
    Copied out;
    if (r == nullptr) return out;
    out.status = r->status;
    // Null is recorded apart from the text, since a null and an empty string would look the same
    // in the std::string members.
    out.path_null = r->final_path == nullptr;
    out.message_null = r->message == nullptr;
    if (r->final_path) out.final_path = r->final_path;
    if (r->message) out.message = r->message;
    kw_copy_result_free(r);
    return out;
}

Copied copy(const std::string& source, const std::string& folder) {
    return copy(source.c_str(), folder.c_str());
}

// ---- Naming and recognising copies ---------------------------------------------------------

struct NamingCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within the suite.
    const char* name;
    const char* source;                                  // file name in src, content "photo"
    std::vector<std::pair<std::string, std::string>> present;  // files already in dst
    // 0 when a new file is expected under final_name, 1 when final_name is one of the present
    // files and is merely found.
    int status;
    const char* final_name;
};

// googletest finds this by argument-dependent lookup and shows the case's name in its output
// instead of dumping the struct.
void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface only adds the parameter. TestWithParam would bring in a second testing::Test
// base beside the one CopyFolder already has.
class CopyNaming : public CopyFolder, public testing::WithParamInterface<NamingCase> {};

TEST_P(CopyNaming, neverOverwritesAndRecognisesIdenticalCopies) {
    const auto& c = GetParam();
    write(std::string("src/") + c.source, "photo");
    for (const auto& [name, content] : c.present) write("dst/" + name, content);

    Copied got = copy(path(std::string("src/") + c.source), path("dst"));
    EXPECT_EQ(got.status, c.status) << got.message;
    EXPECT_EQ(got.final_path, path(std::string("dst/") + c.final_name));
    // No message comes with either success, neither for a new copy nor for a recognised one.
    EXPECT_TRUE(got.message_null);
    EXPECT_EQ(read(std::string("dst/") + c.final_name), "photo");

    std::set<std::string> expected_names;
    for (const auto& [name, content] : c.present) {
        expected_names.insert(name);
        EXPECT_EQ(read("dst/" + name), content) << name << " was changed";
    }
    // Has no effect when the copy was recognised, as the name is already in the set:
    // identicalAtTheName still expects one file, while freeName goes from none to one.
    expected_names.insert(c.final_name);
    EXPECT_EQ(names("dst"), expected_names);  // also: no temporary file left behind
}

// A candidate name is passed over only if its content differs. In bothTakenByOtherData the plain
// name and (1) hold other data, so (2) is used; in identicalNumberedCopy the search stops at (1)
// with status 1. The file phot0 has the same five bytes in length as photo, so size alone cannot
// decide. The number goes before the last dot, except that a dot at the very start, as in .cr2,
// does not begin an extension.
INSTANTIATE_TEST_SUITE_P(
    Conflicts, CopyNaming,
    testing::Values(
        NamingCase{"freeName", "IMG_1.CR2", {}, 0, "IMG_1.CR2"},
        NamingCase{"identicalAtTheName", "IMG_1.CR2", {{"IMG_1.CR2", "photo"}}, 1, "IMG_1.CR2"},
        NamingCase{"identicalNumberedCopy", "IMG_1.CR2",
                   {{"IMG_1.CR2", "other"}, {"IMG_1 (1).CR2", "photo"}}, 1, "IMG_1 (1).CR2"},
        NamingCase{"bothTakenByOtherData", "IMG_1.CR2",
                   {{"IMG_1.CR2", "other"}, {"IMG_1 (1).CR2", "different"}}, 0, "IMG_1 (2).CR2"},
        NamingCase{"sameSizeOtherBytes", "IMG_1.CR2", {{"IMG_1.CR2", "phot0"}}, 0, "IMG_1 (1).CR2"},
        NamingCase{"firstGapIsUsed", "IMG_1.CR2",
                   {{"IMG_1.CR2", "a"}, {"IMG_1 (2).CR2", "b"}}, 0, "IMG_1 (1).CR2"},
        NamingCase{"noExtension", "README", {{"README", "other"}}, 0, "README (1)"},
        NamingCase{"emptyExtension", "photo.", {{"photo.", "other"}}, 0, "photo (1)."},
        NamingCase{"onlyTheLastExtensionMoves", "x.tar.nef", {{"x.tar.nef", "o"}}, 0, "x.tar (1).nef"},
        NamingCase{"hiddenNameHasNoExtension", ".cr2", {{".cr2", "other"}}, 0, ".cr2 (1)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first candidate name is the source itself, which compares as identical. The result is status
// 1 and no numbered duplicate appears.
TEST_F(CopyFolder, copyingIntoItsOwnFolderFindsTheFileItself) {
    write("src/IMG_1.CR2", "photo");
    Copied got = copy(path("src/IMG_1.CR2"), path("src"));
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.final_path, path("src/IMG_1.CR2"));
    EXPECT_EQ(names("src"), std::set<std::string>{"IMG_1.CR2"});
}

TEST_F(CopyFolder, aSourceGivenThroughALinkIsCopiedUnderItsTargetsName) {
    write("src/IMG_1.CR2", "photo");
    // A relative link target is resolved from the link's own folder, here the root, so this points
    // to root/src/IMG_1.CR2.
    fs::create_symlink("src/IMG_1.CR2", path("shortcut.CR2"));
    Copied got = copy(path("shortcut.CR2"), path("dst"));
    EXPECT_EQ(got.status, 0) << got.message;
    EXPECT_EQ(got.final_path, path("dst/IMG_1.CR2"));
    // The destination receives a regular file with the content, not another link.
    EXPECT_FALSE(fs::is_symlink(path("dst/IMG_1.CR2")));
}

// A check that follows links would report this name as free, because its target does not exist.
// The link itself still occupies the name, so the copy must move on to (1).
TEST_F(CopyFolder, aDanglingLinkAtTheNameIsLeftAlone) {
    write("src/IMG_1.CR2", "photo");
    fs::create_symlink("nowhere", path("dst/IMG_1.CR2"));
    Copied got = copy(path("src/IMG_1.CR2"), path("dst"));
    EXPECT_EQ(got.status, 0) << got.message;
    EXPECT_EQ(got.final_path, path("dst/IMG_1 (1).CR2"));
    EXPECT_TRUE(fs::is_symlink(path("dst/IMG_1.CR2")));
}

TEST_F(CopyFolder, thePublishedCopyKeepsBytesPermissionsAndModificationTime) {
    std::string bytes;
    // The pattern shifts by one every 256 bytes: byte 0 is 0 and byte 256 is 1793, which is 1
    // after the cast. Data 8192 bytes further on is 32 higher, so a repeated or swapped 8 KiB
    // block would not go unnoticed.
    for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7 + i / 256);
    write("src/IMG_1.CR2", bytes);
    ASSERT_EQ(::chmod(path("src/IMG_1.CR2").c_str(), 0640), 0);
    // The first entry is the access time, left as it is by UTIME_OMIT. The second sets a
    // modification time with a nanosecond part, so a copy that keeps whole seconds only would
    // fail.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("src/IMG_1.CR2").c_str(), times, 0), 0);

    Copied got = copy(path("src/IMG_1.CR2"), path("dst"));
    ASSERT_EQ(got.status, 0) << got.message;
    struct stat st {};
    ASSERT_EQ(::stat(got.final_path.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions along with the set-id and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(read("dst/IMG_1.CR2"), bytes);
}

TEST_F(CopyFolder, anEmptyFileIsCopied) {
    write("src/empty.jpg", "");
    Copied got = copy(path("src/empty.jpg"), path("dst"));
    EXPECT_EQ(got.status, 0) << got.message;
    // Existence is checked directly because read() gives an empty string for a missing file as
    // well.
    EXPECT_TRUE(fs::exists(path("dst/empty.jpg")));
}

TEST_F(CopyFolder, tenThousandTakenNamesGiveUp) {
    write("src/IMG.CR2", "photo");
    write("dst/IMG.CR2", "");
    // With the plain name, the numbers 1 to 9999 make 10000 taken names. The files are empty, so
    // none can pass for a copy of "photo" and end the search early.
    for (int n = 1; n <= 9999; ++n) write("dst/IMG (" + std::to_string(n) + ").CR2", "");
    Copied got = copy(path("src/IMG.CR2"), path("dst"));
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.message, "Too many files with the same name");
    EXPECT_TRUE(got.path_null);
    // Still exactly the files written above, so giving up left no temporary behind.
    EXPECT_EQ(names("dst").size(), 10000u);
}

// ---- Refusals ------------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    const char* source;  // relative to the test folder; nullptr passes NULL
    const char* folder;
    // Compared in full, so a change of wording in the library has to be made here too.
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CopyRefusal : public CopyFolder, public testing::WithParamInterface<RefusalCase> {};

TEST_P(CopyRefusal, answersWithTheUsersMessage) {
    const auto& c = GetParam();
    write("src/IMG_1.CR2", "photo");
    // The empty string is only a placeholder for NULL, since a std::string cannot be built from a
    // null pointer. The call below tests the case's own pointers again and passes nullptr where it
    // is due.
    std::string source = c.source ? path(c.source) : "", folder = c.folder ? path(c.folder) : "";
    Copied got = copy(c.source ? source.c_str() : nullptr, c.folder ? folder.c_str() : nullptr);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.message, c.message);
    EXPECT_TRUE(got.path_null);
    EXPECT_TRUE(names("dst").empty());
}

// System errors carry the errno in their text: a missing path gives 2, and a path that runs
// through a regular file gives 20. Paths that exist but are of the wrong kind get the sentence
// about choosing a photo and a folder instead.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CopyRefusal,
    testing::Values(
        RefusalCase{"nullSource", nullptr, "dst", "Invalid file path"},
        RefusalCase{"nullFolder", "src/IMG_1.CR2", nullptr, "Invalid file path"},
        RefusalCase{"missingSource", "src/none.CR2", "dst", "No such file or directory (os error 2)"},
        RefusalCase{"missingFolder", "src/IMG_1.CR2", "none", "No such file or directory (os error 2)"},
        RefusalCase{"sourceIsAFolder", "src", "dst", "Choose a photo and an existing destination folder"},
        RefusalCase{"folderIsAFile", "src/IMG_1.CR2", "src/IMG_1.CR2",
                    "Choose a photo and an existing destination folder"},
        RefusalCase{"pathThroughAFile", "src/IMG_1.CR2/x", "dst", "Not a directory (os error 20)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CopyFolder, aReadOnlyDestinationGivesThePermissionError) {
    write("src/IMG_1.CR2", "photo");
    // Mode 0555 allows listing and entering the folder but not creating files in it. Root ignores
    // these bits, so the copy has to run unprivileged for the refusal to occur.
    ASSERT_EQ(::chmod(path("dst").c_str(), 0555), 0);
    const std::string source = path("src/IMG_1.CR2"), folder = path("dst");
    // The returned code tells which check failed: 1 for the status, 2 for the message, 0 for none.
    int code = kw_test::run_unprivileged([&] {
        Copied got = copy(source, folder);
        if (got.status != 2) return 1;
        if (got.message != "Permission denied (os error 13)") return 2;
        return 0;
    });
    ::chmod(path("dst").c_str(), 0755);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(names("dst").empty());
}

TEST_F(CopyFolder, aFolderThatMayBeWrittenButNotReadStillReceivesTheCopy) {
    write("src/IMG_1.CR2", "photo");
    // Mode 0733 gives group and others write and search permission but no read permission: they
    // can create a file by name but cannot list the folder. The search for stale temporaries needs
    // a listing, so its failure must not fail the copy.
    ASSERT_EQ(::chmod(path("dst").c_str(), 0733), 0);
    const std::string source = path("src/IMG_1.CR2"), folder = path("dst");
    int code = kw_test::run_unprivileged([&] {
        Copied got = copy(source, folder);
        if (got.status != 0) return 1;
        if (got.final_path != folder + "/IMG_1.CR2") return 2;
        return 0;
    });
    ::chmod(path("dst").c_str(), 0755);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(names("dst"), std::set<std::string>{"IMG_1.CR2"});
}

TEST_F(CopyFolder, aSourceThatGrowsWhileCopyingIsRefused) {
    // Large enough that the copy takes many reads; sparse, so creating it costs nothing.
    const std::string source = path("src/IMG_1.CR2");
    {
        int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // 64 << 20 is 67,108,864 bytes, all of them a hole in the file until something is written
        // there.
        ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
        ::close(fd);
    }
    // started tells the main thread that the file has begun to grow; done tells the writer to
    // stop.
    std::atomic<bool> done{false}, started{false};
    // Appends in small pieces, so the copy's 8 KiB reads always catch up with the end;
    // capped so that a stalled copy could never make it run forever.
    std::thread writer([&] {
        int fd = ::open(source.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0) {
            // Must be set on failure too, or the main thread would wait for ever. The test then
            // fails on its status check instead of hanging.
            started = true;
            started.notify_all();
            return;
        }
        const char piece[256] = {1};
        size_t total = 0;
        while (!done.load() && total < (64u << 20)) {
            if (::write(fd, piece, sizeof piece) > 0) total += sizeof piece;
            // exchange returns the old value, so the waiting thread is notified only after the
            // first pass through the loop.
            if (!started.exchange(true)) started.notify_all();
        }
        ::close(fd);
    });
    // Copying starts only after the first attempt to append, so the growth overlaps the copy and
    // does not come after it.
    started.wait(false);
    Copied got = copy(source, path("dst"));
    // Set before join; otherwise join would wait until the writer had reached its cap.
    done = true;
    writer.join();
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.message, "The original changed while copying; please try again");
    // The part copied before the change was noticed is gone as well.
    EXPECT_TRUE(names("dst").empty());
}

// ---- Parallel copies -----------------------------------------------------------------------

TEST_F(CopyFolder, twoCopiesRacingForOneNameBothLandWithoutOverwriting) {
    fs::create_directories(path("a"));
    fs::create_directories(path("b"));
    // Each source is 1 MiB of a single letter, so a result that mixed both copies would show in
    // the content checks.
    write("a/IMG_1.CR2", std::string(1 << 20, 'a'));
    write("b/IMG_1.CR2", std::string(1 << 20, 'b'));
    // A new folder each round makes both threads compete for the plain name every time.
    for (int round = 0; round < 20; ++round) {
        const std::string folder = path("dst/" + std::to_string(round));
        fs::create_directories(folder);
        Copied from_a, from_b;
        // Holds each thread until both have arrived, so that the two copies start as close
        // together as possible.
        std::latch start(2);
        std::thread ta([&] {
            start.arrive_and_wait();
            from_a = copy(path("a/IMG_1.CR2"), folder);
        });
        std::thread tb([&] {
            start.arrive_and_wait();
            from_b = copy(path("b/IMG_1.CR2"), folder);
        });
        // Both threads are joined before the first ASSERT, since leaving the function with a
        // joinable std::thread would terminate the program.
        ta.join();
        tb.join();
        ASSERT_EQ(from_a.status, 0) << from_a.message;
        ASSERT_EQ(from_b.status, 0) << from_b.message;
        // Either thread may win the plain name, so the paths are compared as a set. Equal paths
        // would collapse into one element and fail as well.
        EXPECT_EQ(std::set<std::string>({from_a.final_path, from_b.final_path}),
                  std::set<std::string>({folder + "/IMG_1.CR2", folder + "/IMG_1 (1).CR2"}));
        EXPECT_EQ(read_file(from_a.final_path), std::string(1 << 20, 'a'));
        EXPECT_EQ(read_file(from_b.final_path), std::string(1 << 20, 'b'));
        EXPECT_EQ(names("dst/" + std::to_string(round)).size(), 2u);
    }
}

TEST(CopyResultFree, acceptsNull) { kw_copy_result_free(nullptr); }

// The iterator's own descriptor for the folder is counted too. That happens in both calls, so it
// cancels out when two counts are compared.
size_t open_descriptors() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

TEST_F(CopyFolder, copyingLeavesNoDescriptorOpen) {
    write("src/IMG_1.CR2", "photo");
    write("dst/IMG_1.CR2", "other");
    const size_t before = open_descriptors();
    for (int i = 0; i < 5; ++i) {
        // The first pass creates "IMG_1 (1).CR2", because the plain name holds other data; the
        // four later passes find that copy. Together with the missing source, this covers success,
        // recognition and refusal.
        copy(path("src/IMG_1.CR2"), path("dst"));      // copied, then identical
        copy(path("src/missing.CR2"), path("dst"));    // refused
    }
    EXPECT_EQ(open_descriptors(), before);
}

// ---- The internal steps used by the card import and the transfer ---------------------------

struct IdenticalCase {
    const char* name;
    std::string a;
    std::string b;
    bool same;
};

void PrintTo(const IdenticalCase& c, std::ostream* os) { *os << c.name; }

class CopyingIdentical : public CopyFolder, public testing::WithParamInterface<IdenticalCase> {};

TEST_P(CopyingIdentical, comparesSizeThenBytes) {
    const auto& c = GetParam();
    write("a", c.a);
    write("b", c.b);
    auto got = copying::identical(path("a"), path("b"));
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(*got, c.same);
}

// Two results of the same length differ only in their very last byte, so a comparison that stopped
// early would call them equal.
std::string big(char last) {
    std::string s(200000, 'x');
    s.back() = last;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Contents, CopyingIdentical,
    testing::Values(
        IdenticalCase{"bothEmpty", "", "", true},
        IdenticalCase{"sameBytes", "photo", "photo", true},
        IdenticalCase{"otherSize", "photo", "photos", false},
        IdenticalCase{"otherBytes", "photo", "phot0", false},
        IdenticalCase{"sameAcrossManyBlocks", big('y'), big('y'), true},
        IdenticalCase{"differInTheLastBlock", big('y'), big('z'), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CopyFolder, identicalRecognisesOneFileUnderTwoNames) {
    write("a", "photo");
    fs::create_hard_link(path("a"), path("hard"));
    fs::create_symlink("a", path("soft"));
    // A hard link and a symbolic link both lead to the same file, so the answer must be true.
    EXPECT_TRUE(*copying::identical(path("a"), path("hard")));
    EXPECT_TRUE(*copying::identical(path("soft"), path("a")));
    // A file that cannot be found is an error with its errno, not the answer "different".
    auto missing = copying::identical(path("a"), path("none"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().os_code, ENOENT);
}

TEST_F(CopyFolder, stageSkipsATakenTemporaryNameAndItsGuardDeletesTheFile) {
    write("src/IMG_1.CR2", "photo");
    // Predicts the next temporary name from the process id and the current counter without
    // advancing it. No other copy may be staged in this process between here and the call to
    // stage.
    const std::string taken = ".dorvik-" + std::to_string(::getpid()) + "-" +
                              std::to_string(copying::NEXT.load()) + ".partial";
    write("dst/" + taken, "someone else's");
    {
        // The inner block ends the life of the guard: when staged goes out of scope it deletes its
        // temporary, which the checks after the block rely on.
        auto staged = copying::stage(path("src/IMG_1.CR2"), path("dst"));
        ASSERT_TRUE(staged.ok()) << staged.error().message;
        EXPECT_NE(staged->path(), path("dst/" + taken));
        EXPECT_EQ(fs::path(staged->path()).parent_path(), fs::path(path("dst")));
        EXPECT_EQ(read_file(staged->path()), "photo");
        // The taken file and the staged one.
        EXPECT_EQ(names("dst").size(), 2u);
    }
    EXPECT_EQ(names("dst"), std::set<std::string>{taken});
    EXPECT_EQ(read("dst/" + taken), "someone else's");
}

// A child process that waits until killed: this program itself, or `program` run in it.
pid_t waiting_child(const char* program = nullptr) {
    // A failed fork returns -1, which the callers check. They also have to kill and reap the
    // child.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // execl returns only if it fails; the child then waits in pause like the other kind. The
        // argument "60" lets a sleep that is never killed end by itself.
        if (program) ::execl(program, program, "60", static_cast<char*>(nullptr));
        ::pause();
        ::_exit(0);
    }
    return pid;
}

TEST_F(CopyFolder, aCopyRemovesOnlyTheTemporariesOfKilledCopies) {
    // Once reaped, this child's process id belongs to no running process, as after a copy that was
    // killed.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    // The sibling stands for another running instance of this program, whose temporary may still
    // be in use. The stranger stands for a process id that has since passed to a different
    // program, so that temporary is stale although the process is alive.
    const pid_t sibling = waiting_child();
    const pid_t stranger = waiting_child("/bin/sleep");
    ASSERT_GT(sibling, 0);
    ASSERT_GT(stranger, 0);
    // Let the stranger's exec take effect before its executable is looked at.
    for (int i = 0; i < 200 && fs::read_symlink("/proc/" + std::to_string(stranger) + "/exe").filename() != "sleep"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto temporary = [](pid_t pid, int n) {
        return ".dorvik-" + std::to_string(pid) + "-" + std::to_string(n) + ".partial";
    };
    const std::set<std::string> stale = {temporary(ended, 3), temporary(stranger, 4)};
    // The first two belong to live processes of this program. The rest only resemble the pattern:
    // an extra ending, no leading dot, a process id that is not a number, and an empty counter.
    const std::set<std::string> kept = {temporary(::getpid(), 999999), temporary(sibling, 5),
                                        ".dorvik-" + std::to_string(ended) + "-3.partial.jpg",
                                        "dorvik-" + std::to_string(ended) + "-3.partial",
                                        ".dorvik-x-3.partial", ".dorvik-" + std::to_string(ended) + "-.partial"};
    write("src/IMG_1.CR2", "photo");
    for (const auto& name : stale) write("dst/" + name, "part");
    for (const auto& name : kept) write("dst/" + name, "part");

    // The children must still be alive during the copy, as their state decides what is removed.
    // They are killed and reaped before the checks.
    Copied got = copy(path("src/IMG_1.CR2"), path("dst"));
    ::kill(sibling, SIGKILL);
    ::kill(stranger, SIGKILL);
    ::waitpid(sibling, nullptr, 0);
    ::waitpid(stranger, nullptr, 0);
    EXPECT_EQ(got.status, 0);
    std::set<std::string> expected = kept;
    expected.insert("IMG_1.CR2");
    EXPECT_EQ(names("dst"), expected);
}

TEST_F(CopyFolder, publishRefusesATakenNameAndKeepsBothFiles) {
    write("src/IMG_1.CR2", "photo");
    write("dst/IMG_1.CR2", "other");
    auto staged = copying::stage(path("src/IMG_1.CR2"), path("dst"));
    ASSERT_TRUE(staged.ok());
    // Publishing never replaces a file. After the refusal the temporary is still there under its
    // staged path.
    auto published = copying::publish(staged->path(), path("dst/IMG_1.CR2"));
    ASSERT_FALSE(published.ok());
    EXPECT_EQ(published.error().os_code, EEXIST);
    EXPECT_EQ(read("dst/IMG_1.CR2"), "other");
    EXPECT_EQ(read_file(staged->path()), "photo");

    // The string is built in pieces because a literal would end at the NUL. Passed on as a C
    // string, this path would be cut to "dst/a" and publish under the wrong name, so it must be
    // refused.
    auto with_nul = copying::publish(staged->path(), path("dst/a") + std::string(1, '\0') + "b");
    ASSERT_FALSE(with_nul.ok());
    EXPECT_EQ(with_nul.error().os_code, EINVAL);
}

TEST_F(CopyFolder, copyExactPublishesUnderExactlyTheTargetName) {
    write("src/IMG_1.CR2", "photo");
    ASSERT_TRUE(copying::copy_exact(path("src/IMG_1.CR2"), path("dst/renamed.cr2")).ok());
    EXPECT_EQ(read("dst/renamed.cr2"), "photo");

    write("dst/taken.cr2", "other");
    // Unlike kw_copy, this step looks for no numbered name: a taken target is an error.
    auto taken = copying::copy_exact(path("src/IMG_1.CR2"), path("dst/taken.cr2"));
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().os_code, EEXIST);
    EXPECT_EQ(read("dst/taken.cr2"), "other");

    auto no_folder = copying::copy_exact(path("src/IMG_1.CR2"), path("none/x.cr2"));
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.error().os_code, ENOENT);

    // None of these ends in a name that a file could be given: empty, the root, a trailing slash
    // and the parent folder.
    for (const std::string& target : std::vector<std::string>{"", "/", path("dst/"), path("dst/..")}) {
        auto invalid = copying::copy_exact(path("src/IMG_1.CR2"), target);
        ASSERT_FALSE(invalid.ok()) << target;
        EXPECT_EQ(invalid.error().os_code, EINVAL) << target;
        EXPECT_EQ(invalid.error().message, "Invalid file path") << target;
    }
    // The failed calls left nothing behind, neither a temporary nor a numbered copy.
    EXPECT_EQ(names("dst"), (std::set<std::string>{"renamed.cr2", "taken.cr2"}));
}

}  // namespace
