/*
 * Runs durable file replacement and the search for a free numbered name against real files, with a
 * fresh temporary folder for each test. The write cases prepare a target, call the writer and then
 * look at what is on disk: the bytes, and where it matters the mode bits and the folder listing,
 * in which a leftover temporary shows as an extra name. Failures are told apart by the system
 * error number or message they carry. The numbered search is driven by two callbacks, one that
 * builds the n-th name and one that tries to claim it.
 */
#include "platform/foundation/durable_file.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file that can't be opened reads as "", just like an empty one, so comparing with "" does not
// prove that the file exists.
std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted because directory_iterator promises no order. Names that begin with a dot are listed too,
// so a hidden leftover can't escape the comparison.
std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// The mask drops the file type bits, so a regular file with st_mode 0100600 answers 0600. When
// stat fails, the zeroed struct makes the answer 0 besides the recorded failure.
mode_t permissions(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

}  // namespace

TEST(DurableWrite, replacesTheWholeFileWithTheModeAskedAndLeavesNoTemporary) {
    kw_test::TempFolder temp;
    const std::string path = temp.path() + "/settings.json";
    // Longer than "new", so that overwriting in place without truncation would leave a visible
    // tail. The 0644 set next differs from the expected 0600, which shows that the mode is not
    // taken over from the old file.
    std::ofstream(path) << "an old and longer text";
    ::chmod(path.c_str(), 0644);
    for (const auto name : {kw::files::TemporaryName::suffixed, kw::files::TemporaryName::hidden,
                            kw::files::TemporaryName::tmp}) {
        kw::files::DurableWrite how;
        how.temporary = name;
        ASSERT_TRUE(kw::files::write_durably(path, "new", how).ok());
        EXPECT_EQ(read(path), "new");
        EXPECT_EQ(permissions(path), 0600u);
        EXPECT_EQ(names(temp.path()), std::vector<std::string>{"settings.json"});
    }
    kw::files::DurableWrite shared;
    shared.mode = 0644;
    // Empty content is a valid write: it leaves a file of length zero rather than being refused or
    // skipped.
    ASSERT_TRUE(kw::files::write_durably(path, "", shared).ok());
    EXPECT_EQ(read(path), "");
    EXPECT_EQ(permissions(path), 0644u);
}

TEST(DurableWrite, theHookRunsWithTheNewFileInPlaceAndItsFailureIsTheAnswer) {
    kw_test::TempFolder temp;
    const std::string path = temp.path() + "/journal";
    std::string seen;
    kw::files::DurableWrite how;
    // Reads the target while write_durably is still running, so "{}" in `seen` means the rename
    // came before the hook.
    how.published = [&]() -> kw::Status {
        seen = read(path);
        return kw::Error{"could not flush"};
    };
    const kw::Status written = kw::files::write_durably(path, "{}", how);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, "could not flush");
    EXPECT_EQ(seen, "{}");
    // A failing hook does not roll back. A failed status therefore doesn't by itself mean that the
    // old content is still there.
    EXPECT_EQ(read(path), "{}");
}

TEST(DurableWrite, aFailureBeforeTheRenameKeepsTheOldFile) {
    kw_test::TempFolder temp;
    // No folder to hold the temporary.
    const kw::Status missing = kw::files::write_durably(temp.path() + "/absent/file", "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().os_code, ENOENT);

    // A folder in place of the file: the rename fails and the temporary goes.
    const std::string folder = temp.path() + "/taken";
    fs::create_directory(folder);
    std::ofstream(folder + "/inside") << "kept";
    const kw::Status refused = kw::files::write_durably(folder, "x");
    ASSERT_FALSE(refused.ok());
    // Only the presence of a system error number is required here, not a particular one.
    EXPECT_NE(refused.error().os_code, 0);
    EXPECT_EQ(read(folder + "/inside"), "kept");
    EXPECT_EQ(names(temp.path()), std::vector<std::string>{"taken"});
}

// A temporary named by the caller is created exclusively: a file or a link already under that
// name is neither written through nor replaced, and the target keeps its bytes.
TEST(DurableWrite, aNamedTemporaryIsNeverAnExistingFileOrLink) {
    kw_test::TempFolder temp;
    const std::string target = temp.path() + "/draft.json", outside = temp.path() + "/outside";
    std::ofstream(target) << "old";
    std::ofstream(outside) << "private";
    kw::files::DurableWrite how;
    how.temporary_path = temp.path() + "/.working-a";
    ASSERT_TRUE(kw::files::write_durably(target, "new", how).ok());
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(permissions(target), 0600u);

    // symlink fails when the name exists, so this also shows that the first write left nothing
    // under its temporary name.
    ASSERT_EQ(::symlink(outside.c_str(), how.temporary_path.c_str()), 0);
    const kw::Status refused = kw::files::write_durably(target, "newer", how);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().os_code, EEXIST);
    EXPECT_EQ(read(target), "new");
    // Writing through the link would have changed this file, which lies behind it.
    EXPECT_EQ(read(outside), "private");
    // is_symlink looks at the link itself. A refused write must not clean up a name that it did
    // not create.
    EXPECT_TRUE(fs::is_symlink(how.temporary_path));
}

TEST(DurableWrite, aStreamedFileReplacesItsTargetOnlyWhenItExists) {
    kw_test::TempFolder temp;
    const std::string target = temp.path() + "/preview.webp", streamed = temp.path() + "/.working-a";
    std::ofstream(target) << "old";
    std::ofstream(streamed) << "new";
    ASSERT_TRUE(kw::files::replace_with_flushed(streamed, target).ok());
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(names(temp.path()), std::vector<std::string>{"preview.webp"});
    // The first call moved `streamed` away, so the same call now has no source. It must fail
    // without touching the target.
    const kw::Status missing = kw::files::replace_with_flushed(streamed, target);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().os_code, ENOENT);
    EXPECT_EQ(read(target), "new");
}

TEST(PublishNumbered, takesTheFirstFreeNameAndStopsAtTheFirstOtherFailure) {
    kw_test::TempFolder temp;
    const std::string folder = temp.path();
    for (const char* name : {"a.jpg", "a_2.jpg", "a_3.jpg"}) std::ofstream(folder + "/" + name) << "taken";
    // Number 1 has no suffix: 1 gives "/a.jpg" and 4 gives "/a_4.jpg".
    const auto name = [&](unsigned long n) {
        return folder + (n == 1 ? std::string("/a.jpg") : "/a_" + std::to_string(n) + ".jpg");
    };
    std::vector<std::string> tried;
    // link fails with EEXIST on a taken name and never replaces it, so testing and claiming are
    // one step with no gap for another process.
    const auto link_to = [&](const std::string& candidate) -> kw::Status {
        tried.push_back(candidate);
        std::ofstream(folder + "/source") << "new";
        if (::link((folder + "/source").c_str(), candidate.c_str()) != 0) return kw::os_error(errno);
        return {};
    };

    // Names 1, 2 and 3 answer EEXIST and the search goes on; 4 is free, which makes four tries.
    auto published = kw::files::publish_numbered(1, 10, name, link_to, kw::Error{"too many"});
    ASSERT_TRUE(published.ok());
    EXPECT_EQ(*published, folder + "/a_4.jpg");
    EXPECT_EQ(tried.size(), 4u);
    EXPECT_EQ(read(folder + "/a.jpg"), "taken");

    // Every name taken: the caller's own error.
    tried.clear();
    // The upper bound is inclusive: a_4.jpg is taken since the previous call, and four tries show
    // that number 4 was still attempted.
    auto exhausted = kw::files::publish_numbered(1, 4, name, link_to, kw::Error{"too many"});
    ASSERT_FALSE(exhausted.ok());
    EXPECT_EQ(exhausted.error().message, "too many");
    EXPECT_EQ(tried.size(), 4u);

    // Another failure ends the search at once.
    tried.clear();
    // The folder "missing" doesn't exist, so link answers ENOENT. Only EEXIST moves the search on
    // to the next number.
    auto refused = kw::files::publish_numbered(
        1, 10, [&](unsigned long n) { return folder + "/missing/" + std::to_string(n); }, link_to,
        kw::Error{"too many"});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().is_os(ENOENT));
    EXPECT_EQ(tried.size(), 1u);
}
