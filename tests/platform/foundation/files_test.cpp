/*
 * Exercises small file helpers on real files and plain strings: a rename that refuses to
 * overwrite, error texts with their number, path splitting and joining, and a size-limited read of
 * regular files. The rename cases share a fixture and check both names after the call, since a
 * refusal must leave source and destination alone. The read case expects a state for each kind of
 * path instead of a bare success or failure.
 */
#include "platform/foundation/files.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// googletest builds a new fixture object for each test, so temp_ gives every case its own folder
// and no file carries over.
class RenameExclusive : public testing::Test {
protected:
    kw_test::TempFolder temp_;

    void SetUp() override {
        dir_ = temp_.path();
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    static void write(const std::string& p, const char* text) { std::ofstream(p) << text; }
    static std::string read(const std::string& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir_;
};

TEST_F(RenameExclusive, movesToAFreeName) {
    write(path("a"), "one");
    ASSERT_TRUE(kw::files::rename_exclusive(path("a"), path("b")).ok());
    EXPECT_FALSE(fs::exists(path("a")));
    EXPECT_EQ(read(path("b")), "one");
}

TEST_F(RenameExclusive, neverReplacesAnExistingFile) {
    write(path("a"), "one");
    write(path("b"), "two");
    auto status = kw::files::rename_exclusive(path("a"), path("b"));
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().is_os(EEXIST));
    // Pins the Linux wording and number of EEXIST, so this line depends on the platform.
    EXPECT_EQ(status.error().message, "File exists (os error 17)");
    EXPECT_EQ(read(path("a")), "one");
    EXPECT_EQ(read(path("b")), "two");
}

TEST_F(RenameExclusive, refusesPathsWithNul) {
    // As a C string this path would end at "a" and name a different file. No "a" was created, so
    // EINVAL rather than ENOENT shows that the path was rejected before any lookup.
    std::string bad = path("a") + std::string(1, '\0') + "x";
    auto status = kw::files::rename_exclusive(bad, path("b"));
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().is_os(EINVAL));
}

TEST(OsErrorText, appendsTheNumber) {
    EXPECT_EQ(kw::os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(kw::os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(ParentOf, handlesRootAndRelativeNames) {
    EXPECT_EQ(kw::files::parent_of("/a/b"), "/a");
    // Cutting at the last slash alone would leave an empty string here.
    EXPECT_EQ(kw::files::parent_of("/a"), "/");
    EXPECT_EQ(kw::files::parent_of("a"), ".");
}

TEST(Join, putsExactlyOneSlashBetweenFolderAndName) {
    EXPECT_EQ(kw::files::join("/a", "b.jpg"), "/a/b.jpg");
    EXPECT_EQ(kw::files::join("/a/", "b.jpg"), "/a/b.jpg");
    EXPECT_EQ(kw::files::join("/", "b.jpg"), "/b.jpg");
    // An empty folder gives a path under the root, not a relative one.
    EXPECT_EQ(kw::files::join("", "b.jpg"), "/b.jpg");
}

}  // namespace

namespace {

TEST(ReadRegular, readsWholeFilesAndAnswersAtOnceForEverythingElse) {
    kw_test::TempFolder dir;
    using State = kw::files::RegularFile::State;
    std::ofstream(dir / "file") << "0123456789";
    // The limit is inclusive: the file has ten bytes, so 10 reads it whole and 9 answers tooLarge.
    kw::files::RegularFile file = kw::files::read_regular(dir / "file", 10, kw::files::Links::refuse);
    EXPECT_EQ(file.state, State::read);
    EXPECT_EQ(file.bytes, "0123456789");
    EXPECT_EQ(kw::files::read_regular(dir / "file", 9, kw::files::Links::refuse).state, State::tooLarge);
    EXPECT_EQ(kw::files::read_regular(dir / "none", 9, kw::files::Links::refuse).state, State::missing);

    // A FIFO without a writer would hold a plain open for ever.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(kw::files::read_regular(dir / "fifo", 10, kw::files::Links::follow).state, State::notRegular);
    EXPECT_EQ(kw::files::read_regular(dir.path(), 10, kw::files::Links::follow).state, State::notRegular);

    fs::create_symlink(dir / "file", dir / "link");
    EXPECT_EQ(kw::files::read_regular(dir / "link", 10, kw::files::Links::follow).state, State::read);
    // The same link was read when following. With refuse it is unreadable with ELOOP, not missing
    // or notRegular.
    file = kw::files::read_regular(dir / "link", 10, kw::files::Links::refuse);
    EXPECT_EQ(file.state, State::unreadable);
    EXPECT_EQ(file.osCode, ELOOP);
}

}  // namespace
