/*
 * Runs KWTransferFile, which copies or moves one file into a folder, on real temporary folders and
 * compares its result with what is left on disk. The rules checked throughout are that no existing
 * file is overwritten, that a source goes away only after its bytes have arrived, and that a
 * finished or failed transfer leaves no partial file. Moves between volumes are copied first and
 * need a second volume, so those tests are skipped without one. Races are staged by tracing a
 * child process: the transfer runs in the child, while the callback acts from the test process
 * with the child stopped at a system call. Results therefore come back as an exit code and a
 * report file, not through shared variables.
 */
#include "fileops/KWFileTransfer.h"

#include "fileops_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/syscall_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <fstream>

using fileops_test::exists;
using fileops_test::names_with_prefix;
using fileops_test::read_file;
using fileops_test::TempFolder;

namespace {

// Start of the hidden name a copy is written under before it gets its real one; tests search for
// it to prove nothing was left behind.
constexpr const char* kPartialPrefix = ".dorvik-transfer-";

struct NameCase {
    const char* name;
    unsigned long n;
    const char* expected;
};

// Number 1 is the name itself and numbering starts at 2. Only a dot with text on both sides begins
// an extension: "a.b.jpg" becomes "a.b_2.jpg", while ".hidden" and "trailing." take the number at
// the very end.
TEST(KWTransferCandidateName, numbersBeforeTheLastExtension) {
    const NameCase cases[] = {
        {"IMG_0001.CR3", 1, "IMG_0001.CR3"}, {"IMG_0001.CR3", 2, "IMG_0001_2.CR3"},
        {"IMG_0001.CR3", 3, "IMG_0001_3.CR3"}, {"notes", 2, "notes_2"},
        {"a.b.jpg", 2, "a.b_2.jpg"},          {".hidden", 2, ".hidden_2"},
        {"trailing.", 2, "trailing._2"},      {"a.jpg", 99999, "a_99999.jpg"},
    };
    for (const auto& row : cases) EXPECT_EQ(KWTransferCandidateName(row.name, row.n), row.expected) << row.name;
}

// A paste or an export killed while it wrote leaves its partial file; the next transfer into
// that folder takes it away, and those of earlier versions (no pid in the name), but never one
// whose writer may still run.
TEST(KWTransferFile, theNextPasteRemovesPartialFilesOfKilledPastes) {
    // Copy and move each get new folders, so the second round cannot profit from the first one's
    // cleaning.
    for (const bool move : {false, true}) {
        TempFolder source;
        TempFolder target;
        const std::string photo = source.write("IMG_0001.JPG", "A");
        // The writer's process id is part of the name; this one belongs to a process that no
        // longer runs, so the file is abandoned.
        const std::string stale = target.write(fileops_test::transfer_partial_name(fileops_test::dead_pid()), "old");
        const std::string legacy = target.write(".dorvik-transfer-0a1b2c3d-0000-4000-8000-00000000abcd.partial", "old");
        // Carries this test's own process id, which is certainly alive, so the transfer has to
        // leave it alone.
        const std::string live = target.write(fileops_test::transfer_partial_name(::getpid()), "being written");
        const std::string export_ = target.write(
            ".kestrunel-resize-" + std::to_string(fileops_test::dead_pid()) + "-0a1b2c3d-0000-4000-8000-00000000abce.partial",
            "left by a killed export");
        // Ends in .partial like the others but lacks the known prefixes, so the ending alone must
        // not be enough to delete a file.
        const std::string other = target.write(".IMG_0002.JPG.partial", "another program's");
        auto result = KWTransferFile(photo, target.path(), move);
        EXPECT_FALSE(result.error) << *result.error;
        EXPECT_EQ(read_file(target / "IMG_0001.JPG"), "A");
        EXPECT_FALSE(exists(stale)) << (move ? "move" : "copy");
        EXPECT_FALSE(exists(legacy));
        EXPECT_FALSE(exists(export_));
        EXPECT_TRUE(exists(live));
        EXPECT_TRUE(exists(other));
    }
}

// Moving a file to where it already lies is a success that changes nothing, whereas copying it
// there makes a numbered duplicate.
TEST(KWTransferFile, withinOneFolder) {
    TempFolder dir;
    dir.write("a.jpg", "A");
    dir.write("notes", "N");

    auto moved = KWTransferFile(dir / "a.jpg", dir.path(), true);
    EXPECT_TRUE(moved.unchanged);
    // The destination is still filled in, so a caller can find the file without treating this case
    // apart.
    EXPECT_EQ(moved.destination, dir / "a.jpg");
    EXPECT_FALSE(moved.error);
    EXPECT_FALSE(exists(dir / "a_2.jpg"));

    auto copy = KWTransferFile(dir / "a.jpg", dir.path(), false);
    EXPECT_FALSE(copy.unchanged);
    EXPECT_FALSE(copy.moved);
    EXPECT_EQ(copy.destination, dir / "a_2.jpg");
    EXPECT_EQ(read_file(dir / "a_2.jpg"), "A");

    // The next copy takes the next number of the original name, never a_2_2.jpg.
    EXPECT_EQ(KWTransferFile(dir / "a.jpg", dir.path(), false).destination, dir / "a_3.jpg");
    EXPECT_EQ(KWTransferFile(dir / "notes", dir.path(), false).destination, dir / "notes_2");
    EXPECT_TRUE(names_with_prefix(dir.path(), kPartialPrefix).empty());
}

// The name is taken in the target folder, so the move must choose a_2.jpg and leave the file
// already there untouched.
TEST(KWTransferFile, movesIntoAnotherFolderKeepingModeAndTime) {
    TempFolder dir;
    std::filesystem::create_directory(dir / "to");
    dir.write("to/a.jpg", "taken");
    const std::string source = dir.write("a.jpg", "photo");
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);

    // The folder is passed with a closing slash, and the destination below must not contain a
    // doubled one.
    auto result = KWTransferFile(source, dir / "to/", true);
    EXPECT_TRUE(result.moved);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.destination, dir / "to/a_2.jpg");
    EXPECT_FALSE(exists(source));
    EXPECT_EQ(read_file(dir / "to/a.jpg"), "taken");
    EXPECT_EQ(read_file(dir / "to/a_2.jpg"), "photo");
}

// A symbolic link is refused as the source but accepted as the way to the destination folder; the
// last part of the test shows the second half.
TEST(KWTransferFile, refusesWhatIsNotARegularFileAndMissingFolders) {
    TempFolder dir;
    dir.write("a.jpg", "A");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_directory(dir / "to");
    ASSERT_EQ(::symlink((dir / "a.jpg").c_str(), (dir / "link.jpg").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "to").c_str(), (dir / "to-link").c_str()), 0);
    const std::string notRegular = "Only regular files can be pasted; folders and symbolic links are not supported.";
    const std::string noFolder = "Choose an existing destination folder.";
    // A missing source reports the system's own text, so it can be told from one of the wrong
    // kind. An existing file given as the folder gets the same answer as a folder that does not
    // exist.
    struct Case {
        std::string source, folder, error;
    } cases[] = {
        {dir / "link.jpg", dir / "to", notRegular},
        {dir / "folder", dir / "to", notRegular},
        {dir / "missing.jpg", dir / "to", "No such file or directory"},
        {dir / "a.jpg", dir / "nowhere", noFolder},
        {dir / "a.jpg", dir / "a.jpg", noFolder},
    };
    for (bool move : {false, true}) {
        for (const auto& row : cases) {
            auto result = KWTransferFile(row.source, row.folder, move);
            EXPECT_EQ(result.error.value_or("(none)"), row.error) << row.source << " -> " << row.folder;
            EXPECT_FALSE(result.destination);
            EXPECT_FALSE(result.moved);
        }
    }
    // Every row also ran as a move, so this shows that a refused move removes nothing.
    EXPECT_TRUE(exists(dir / "link.jpg"));
    EXPECT_TRUE(exists(dir / "a.jpg"));

    // A destination reached through a link to a folder is a folder.
    auto linked = KWTransferFile(dir / "a.jpg", dir / "to-link", false);
    EXPECT_FALSE(linked.error);
    EXPECT_EQ(read_file(dir / "to/a.jpg"), "A");
}

// Fills every name a copy of a.jpg could take, then expects a clear error instead of an endless
// search or an overwritten file.
TEST(KWTransferFile, reportsTooManyNamesWhenEveryCandidateIsTaken) {
    const std::string base = fileops_test::other_volume_base();
    // Prefers the memory-backed volume when there is one, because the loop below creates a file
    // for every candidate number.
    TempFolder dir(base.empty() ? std::filesystem::temp_directory_path().string() : base);
    dir.write("a.jpg", "A");
    // Starts at 2 because a.jpg itself already holds candidate 1.
    for (unsigned long n = 2; n <= KWTransferCandidateLimit; ++n) {
        const std::string path = dir / KWTransferCandidateName("a.jpg", n);
        // O_EXCL makes the open fail if two numbers ever gave the same name, so the loop also
        // proves the candidates distinct.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << path;
        ::close(fd);
    }
    for (bool move : {false, true}) {
        auto result = KWTransferFile(dir / "a.jpg", dir.path(), move);
        // A move within the folder needs no new name, so it still succeeds as unchanged when all
        // are taken.
        if (move) {
            EXPECT_TRUE(result.unchanged);
            continue;
        }
        EXPECT_EQ(result.error.value_or(""), "Too many files with the same name.");
        EXPECT_FALSE(result.destination);
    }
    EXPECT_TRUE(names_with_prefix(dir.path(), kPartialPrefix).empty());
    EXPECT_EQ(read_file(dir / "a.jpg"), "A");
    // The last candidate is still the empty placeholder, so the search did not end by overwriting
    // it.
    EXPECT_EQ(read_file(dir / "a_99999.jpg"), "");
}

// Gives each test one folder on the temporary volume and one on another. When SetUp skips, other_
// stays null, but GoogleTest then leaves out the test body, so other() is not reached.
class KWTransferAcrossVolumes : public testing::Test {
protected:
    void SetUp() override {
        const std::string base = fileops_test::other_volume_base();
        if (base.empty()) GTEST_SKIP() << "no tmpfs at /dev/shm on another volume than the temporary folder";
        other_ = std::make_unique<TempFolder>(base);
    }
    const TempFolder& other() const { return *other_; }

    TempFolder here_;
    std::unique_ptr<TempFolder> other_;
};

// A rename cannot cross volumes, so the move has to copy the bytes, publish the copy and only then
// delete the source.
TEST_F(KWTransferAcrossVolumes, copiesThenRemovesTheSource) {
    other().write("a.jpg", "taken");
    const std::string source = here_.write("a.jpg", "photo");
    auto result = KWTransferFile(source, other().path(), true);
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.moved);
    EXPECT_EQ(result.destination, other() / "a_2.jpg");
    EXPECT_EQ(read_file(other() / "a_2.jpg"), "photo");
    EXPECT_EQ(read_file(other() / "a.jpg"), "taken");
    EXPECT_FALSE(exists(source));
    EXPECT_TRUE(names_with_prefix(other().path(), kPartialPrefix).empty());
}

// The transfer runs in a traced child; `act` runs while the child is held at the exit of
// its `nth` renameat2 (the first is the move attempt that fails with EXDEV, the second
// publishes the copy). The child's exit code encodes the result: 1 moved, 2 error text
// written to `report`.
int traced_move(const std::string& source, const std::string& folder, int nth, const std::function<void()>& act,
                const std::string& report) {
    // Counted in the test process, where the callback runs; the child has its own copy of this
    // memory and never sees it change.
    int seen = 0;
    return kw_test::run_traced(
        [&] {
            auto result = KWTransferFile(source, folder, true);
            // The error is on the first line and the destination on the second. The temporary
            // stream is closed when the statement ends, so the report is complete before the child
            // exits.
            std::ofstream(report) << result.error.value_or("") << "\n" << result.destination.value_or("");
            return result.moved ? 1 : 2;
        },
        [&](long nr, bool entry, const __ptrace_syscall_info&) {
            // The counter comes after the two other conditions, so it advances only at exits from
            // renameat2 and not at entries or other calls.
            if (!entry && nr == SYS_renameat2 && ++seen == nth) act();
            return false;
        }).exit_code;
}

TEST_F(KWTransferAcrossVolumes, keepsASourceThatChangedAfterTheCopy) {
    const std::string source = here_.write("a.jpg", "photo");
    const std::string report = here_ / "report";
    // At the second renameat2 the copy already has its final name and the source is not yet
    // deleted. Setting the times to now changes no byte, yet it must count as a change, because
    // equal content is not what the transfer can rely on.
    const int code = traced_move(source, other().path(), 2, [&] { ::utimensat(AT_FDCWD, source.c_str(), nullptr, 0); }, report);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(read_file(report), "Copied, but the source changed and was not removed.\n" + (other() / "a.jpg"));
    EXPECT_EQ(read_file(source), "photo");
    EXPECT_EQ(read_file(other() / "a.jpg"), "photo");
}

// Differs from the test above in when the change happens: before publishing, the copy may mix old
// and new content, so it is thrown away and no destination is reported.
TEST_F(KWTransferAcrossVolumes, neverPublishesASourceThatChangedWhileCopying) {
    const std::string source = here_.write("a.jpg", "photo");
    const std::string report = here_ / "report";
    bool partialOpened = false, edited = false;
    const int code = kw_test::run_traced(
        [&] {
            auto result = KWTransferFile(source, other().path(), true);
            std::ofstream(report) << result.error.value_or("");
            return result.destination ? 1 : 2;
        },
        [&](long nr, bool entry, const __ptrace_syscall_info& info) {
            // The first write into the new partial file is the copy of the bytes: the photo
            // is edited right then.
            if (entry && nr == SYS_openat && (info.entry.args[2] & O_EXCL)) partialOpened = true;
            // Waits for the exit from the write, when the old bytes have already been read, and
            // edits only once. The source grows from "photo" to "photo edited", and the copy no
            // longer matches it.
            if (!entry && nr == SYS_write && partialOpened && !edited) {
                edited = true;
                std::ofstream(source, std::ios::app) << " edited";
            }
            return false;
        }).exit_code;
    EXPECT_EQ(code, 2);
    EXPECT_EQ(read_file(report), "The source changed during copying; try again.");
    // The edit made during the copy has to survive: the transfer neither deletes nor restores the
    // source.
    EXPECT_EQ(read_file(source), "photo edited");
    EXPECT_FALSE(exists(other() / "a.jpg"));
    EXPECT_TRUE(names_with_prefix(other().path(), kPartialPrefix).empty());
}

// Deleting a file needs write permission on its folder, not on the file. These modes let another
// user read the photo and write into the target, but not remove anything from locked.
TEST_F(KWTransferAcrossVolumes, keepsBothFilesWhenTheSourceCannotBeRemoved) {
    std::filesystem::create_directory(here_ / "locked");
    const std::string source = here_.write("locked/a.jpg", "photo");
    ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
    ASSERT_EQ(::chmod((here_ / "locked").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(here_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(other().path().c_str(), 0777), 0);
    const std::string folder = other().path();
    const int code = kw_test::run_in_child(
        [&] {
            auto result = KWTransferFile(source, folder, true);
            // Codes 3 and 4 tell a wrong result from a wrong message, since the child can hand
            // back only a number. A copy that succeeded still names its destination although moved
            // is false.
            if (result.moved || result.destination != folder + "/a.jpg") return 3;
            return result.error == std::string("Copied, but could not remove the source: Permission denied") ? 0 : 4;
        },
        true);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(source), "photo");
    EXPECT_EQ(read_file(other() / "a.jpg"), "photo");
}

TEST_F(KWTransferAcrossVolumes, aSecondWriterTakingTheNameLosesNothing) {
    // Three mebibytes make 768 blocks of 4096 bytes, each starting with its block number modulo
    // 256: block 300 starts with 44. A lost or misplaced block thus shows in the comparison,
    // unless it is shifted by a whole mebibyte.
    std::string photo(3 << 20, '\0');
    for (std::size_t i = 0; i < photo.size(); i += 4096) photo[i] = static_cast<char>(i / 4096);
    const std::string source = here_.write("big.raw", photo);
    const std::string theirs = "written by another program";
    const std::string report = here_ / "report";
    bool wrote = false, partialOpened = false;
    // Another program creates the name while the transfer is in the middle of its copy,
    // after it had found the name free.
    const int code = kw_test::run_traced(
        [&] {
            auto result = KWTransferFile(source, other().path(), true);
            std::ofstream(report) << result.error.value_or("") << "|" << result.destination.value_or("");
            return result.moved ? 0 : 1;
        },
        [&](long nr, bool entry, const __ptrace_syscall_info& info) {
            // The open flags are the third argument of openat and can be read only at entry, since
            // at exit the same storage holds the return value. O_EXCL marks the creation of the
            // partial file.
            if (entry && nr == SYS_openat && (info.entry.args[2] & O_EXCL)) partialOpened = true;
            if (entry || nr != SYS_write || !partialOpened || wrote) return false;
            // O_EXCL proves that the name was still free at this moment. The file is made by the
            // test process, so these calls are not traced themselves.
            int fd = ::open((other() / "big.raw").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0) return false;
            wrote = ::write(fd, theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size());
            ::close(fd);
            return false;
        }).exit_code;
    // Without the rival file the checks below would prove nothing about the race, so the test
    // stops here if it was not written.
    ASSERT_TRUE(wrote);
    EXPECT_EQ(code, 0);
    // Nothing stands before the bar because losing the name is no error: publishing finds big.raw
    // taken and goes on to big_2.raw with the bytes already copied.
    EXPECT_EQ(read_file(report), "|" + (other() / "big_2.raw"));
    EXPECT_EQ(read_file(other() / "big.raw"), theirs);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(read_file(other() / "big_2.raw") == photo);
    EXPECT_FALSE(exists(source));
    EXPECT_TRUE(names_with_prefix(other().path(), kPartialPrefix).empty());
}

// Both folders are on one volume, so this is a plain rename, and the swap falls between the check
// of the folder and its use.
TEST(KWTransferFile, aFolderSwappedForALinkCannotRedirectTheMove) {
    TempFolder dir;
    std::filesystem::create_directory(dir / "to");
    std::filesystem::create_directory(dir / "elsewhere");
    const std::string source = dir.write("a.jpg", "photo");
    // Held at the move's rename, the destination path is made to point elsewhere.
    const int code = kw_test::run_traced(
        [&] { return KWTransferFile(source, dir / "to", true).moved ? 0 : 1; },
        [&](long nr, bool entry, const __ptrace_syscall_info&) {
            // Acts at the entry, before the kernel has carried out the rename. Once to-moved
            // exists the swap is done, so a further renameat2 does not repeat it.
            if (!entry || nr != SYS_renameat2 || exists(dir / "to-moved")) return false;
            std::filesystem::rename(dir / "to", dir / "to-moved");
            std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "to");
            return false;
        }).exit_code;
    EXPECT_EQ(code, 0);
    // The photo lands in the folder that was checked, now called to-moved. That works only if the
    // rename goes through the folder already opened; looking up the path again would follow the
    // link to elsewhere.
    EXPECT_EQ(read_file(dir / "to-moved/a.jpg"), "photo");
    EXPECT_FALSE(exists(dir / "elsewhere/a.jpg"));
}

}  // namespace
