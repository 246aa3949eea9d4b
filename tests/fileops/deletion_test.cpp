/*
 * Follows a deletion from the plan, which gathers a photo with its partner and sidecars, through a
 * job that prepares and then executes it, down to the Trash or the unlink. Jobs report through the
 * main queue, so the fixture pumps it and checks the global worker count around each step.
 * XDG_DATA_HOME points into a temporary folder, which keeps the home trash of these tests apart
 * from the user's. A sweep also kills the move to the Trash at successive file changes and checks
 * what is left on disk.
 */
#include "fileops/KWFileDeletion.h"
#include "fileops/KWFileGuards.h"
#include "platform/kit/KWTrash.h"

#include "cache/KWCopyStamp.h"
#include "fileops_test_support.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "tests/core/kill_sweep.h"
#include "tests/support/child_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

using fileops_test::exists;
using fileops_test::read_file;
using fileops_test::TempFolder;

namespace {

// Removes the random temporary folder from the paths but keeps their order, so the comparison also
// covers the order within a group.
std::vector<std::string> names(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) out.push_back(std::filesystem::path(path).filename().string());
    return out;
}

// The expected groups are compared exactly, both the order of the groups and the order of the
// names inside each.
struct PlanCase {
    const char* name;
    std::vector<std::string> folder;     // files in the folder
    std::vector<std::string> requested;  // names asked for
    std::vector<std::vector<std::string>> groups;
};

TEST(DeletionPlan, GroupsShotsWithPartnersAndSidecars) {
    // In the first row one JPG is asked for, and the plan adds its RAW and both sidecars but
    // leaves IMG_0002.JPG. Names in a group are ordered without regard to case: Img_0003.ACR,
    // img_0003.jpeg, IMG_0003.NEF, where a byte comparison would put the NEF first. A PNG and a
    // RAW of one stem stay separate groups. In the accented row éte.jpg is left out because its
    // last letter has no accent.
    const std::vector<PlanCase> cases = {
        {"pair with both sidecars", {"IMG_0001.JPG", "IMG_0001.CR3", "IMG_0001.xmp", "IMG_0001.CR3.xmp", "IMG_0002.JPG"},
         {"IMG_0001.JPG"}, {{"IMG_0001.CR3", "IMG_0001.CR3.xmp", "IMG_0001.JPG", "IMG_0001.xmp"}}},
        {"both halves asked give one group", {"IMG_0001.JPG", "IMG_0001.CR3"}, {"IMG_0001.JPG", "IMG_0001.CR3"},
         {{"IMG_0001.CR3", "IMG_0001.JPG"}}},
        {"png alone takes its stem sidecar", {"IMG_0001.png", "IMG_0001.xmp"}, {"IMG_0001.png"},
         {{"IMG_0001.png", "IMG_0001.xmp"}}},
        // The stem sidecar still describes the RAW file that stays.
        {"png keeps the sidecar of a surviving RAW", {"IMG_0001.png", "IMG_0001.CR3", "IMG_0001.xmp"}, {"IMG_0001.png"},
         {{"IMG_0001.png"}}},
        {"png and its RAW together take it", {"IMG_0001.png", "IMG_0001.CR3", "IMG_0001.xmp"},
         {"IMG_0001.png", "IMG_0001.CR3"}, {{"IMG_0001.png", "IMG_0001.xmp"}, {"IMG_0001.CR3"}}},
        {"case of extensions and stems", {"img_0003.jpeg", "IMG_0003.NEF", "Img_0003.ACR"}, {"IMG_0003.NEF"},
         {{"Img_0003.ACR", "img_0003.jpeg", "IMG_0003.NEF"}}},
        // Stems fold as the grid pairs them: accented capitals meet their lower-case spelling.
        {"accented stems pair across case", {"ÉTÉ.JPG", "été.NEF", "Été.xmp", "ÉTÉ.JPG.XMP", "éte.jpg"}, {"été.NEF"},
         {{"ÉTÉ.JPG", "ÉTÉ.JPG.XMP", "été.NEF", "Été.xmp"}}},
        {"groups in the order asked", {"A.JPG", "B.JPG"}, {"B.JPG", "A.JPG"}, {{"B.JPG"}, {"A.JPG"}}},
    };
    for (const PlanCase& row : cases) {
        TempFolder folder;
        for (const auto& name : row.folder) folder.write(name, "x");
        std::vector<std::string> paths;
        for (const auto& name : row.requested) paths.push_back(folder.path() + "/" + name);
        const KWFileDeletionPlan plan = KWPlanFileDeletion(paths);
        EXPECT_TRUE(plan.errors.empty()) << row.name;
        std::vector<std::vector<std::string>> groups;
        for (const auto& group : plan.groups) groups.push_back(names(group));
        EXPECT_EQ(groups, row.groups) << row.name;
        std::size_t files = 0;
        for (const auto& group : plan.groups) files += group.size();
        // There is one stamp for each planned file, including partners and sidecars nobody asked
        // for. ChangedFileKeepsItsWholeGroup depends on this, as the file that changes there is
        // such a partner.
        EXPECT_EQ(plan.stamps.size(), files) << row.name;
    }
}

TEST(DeletionPlan, RefusesFoldersLinksAndMissingFiles) {
    TempFolder folder;
    const std::string photo = folder.write("A.JPG", "x");
    std::filesystem::create_directory(folder.path() + "/Sub");
    ::symlink(photo.c_str(), (folder.path() + "/Link.JPG").c_str());
    // The link points to a regular photo, so a check that follows links would accept it. The sound
    // photo is passed second, and the first error must still name the refused path.
    for (const std::string name : {"Sub", "Link.JPG", "Gone.JPG"}) {
        const KWFileDeletionPlan plan = KWPlanFileDeletion({folder.path() + "/" + name, photo});
        ASSERT_FALSE(plan.errors.empty()) << name;
        EXPECT_EQ(plan.errors.front(), "Not an available regular file: " + folder.path() + "/" + name);
    }
}

TEST(DeletionPlan, ReadOnlyFolderStillPlansButCannotRemove) {
    TempFolder folder;
    const std::string photo = folder.write("A.JPG", "x");
    ::chmod(folder.path().c_str(), 0555);
    // The exit code tells the failures apart: 1 for the plan, 2 for a removal that claims success,
    // 3 for a refusal without a message.
    const int code = kw_test::run_in_child(
        [&] {
            const KWFileDeletionPlan plan = KWPlanFileDeletion({photo});
            // Mode 0555 still allows listing the folder and examining its files, which is enough
            // for a plan.
            if (!plan.errors.empty() || plan.groups.size() != 1) return 1;
            std::string error;
            // Unlinking needs write permission on the folder, not on the file, so the removal has
            // to fail here and say why.
            if (KWRemoveFile(photo, true, error)) return 2;
            return error.empty() ? 3 : 0;
        },
        true);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(exists(photo));
}

TEST(DeletionPlan, UnlistableFolderIsAnError) {
    TempFolder folder;
    std::filesystem::create_directory(folder.path() + "/locked");
    const std::string photo = folder.write("locked/A.JPG", "x");
    ::chmod(folder.path().c_str(), 0755);
    ::chmod((folder.path() + "/locked").c_str(), 0311);  // enter, but not list
    const int code = kw_test::run_in_child(
        [&] {
            // The photo can still be reached by its full path, but its partners and sidecars
            // cannot be found without a listing. The plan must report that rather than return a
            // group that may be incomplete.
            const KWFileDeletionPlan plan = KWPlanFileDeletion({photo});
            // rfind with position 0 tests for a prefix, so the reason after the colon is left
            // open.
            return plan.errors.size() == 1 && plan.errors.front().rfind(folder.path() + "/locked: ", 0) == 0 ? 0 : 1;
        },
        true);
    EXPECT_EQ(code, 0);
}

// Redirects the Trash into a temporary home and installs a main queue that the test pumps itself,
// so completions run only at known points.
class DeletionJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The count is global, and a value left by another test would upset the exact checks
        // below.
        KWDeletionWorkers = 0;
        const char* old = std::getenv("XDG_DATA_HOME");
        // The value is copied because setenv may invalidate the pointer from getenv. The optional
        // keeps an unset variable apart from an empty one, so that TearDown can restore either.
        savedData_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_DATA_HOME", (home_.path() + "/data").c_str(), 1);
    }
    void TearDown() override {
        if (savedData_) ::setenv("XDG_DATA_HOME", savedData_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    // Returns a job whose preparation has finished, with the plan ready and nothing deleted yet.
    // Tests change files between this call and execute to imitate a change after the confirmation.
    std::shared_ptr<KWFileDeletionJob> prepared(const std::vector<std::string>& paths, bool permanent) {
        auto job = KWFileDeletionJob::create();
        job->permanent = permanent;
        bool done = false;
        job->preparePaths(paths, [&] { done = true; });
        // The count must already be up when preparePaths returns, before the queue is pumped, so
        // that no folder operation can slip in between.
        EXPECT_EQ(KWDeletionWorkers, 1);
        EXPECT_TRUE(main_.pumpUntil([&] { return done; }));
        // By the time the completion has been seen the worker must be counted out again, or later
        // folder work would be refused.
        EXPECT_EQ(KWDeletionWorkers, 0);
        return job;
    }
    // The completion writes to a local variable, so this waits for it before returning. The caller
    // keeps the job alive meanwhile.
    void execute(KWFileDeletionJob& job) {
        bool done = false;
        job.executeWithCompletion([&] { done = true; });
        EXPECT_TRUE(main_.pumpUntil([&] { return done; }));
        EXPECT_EQ(KWDeletionWorkers, 0);
    }

    // The order of these members matters: scoped_ refers to main_, so main_ is built before it and
    // destroyed after it.
    kw::PumpableExecutor main_;
    kw::ScopedMainQueue scoped_{main_};
    TempFolder home_;
    TempFolder photos_;
    std::optional<std::string> savedData_;
};

TEST_F(DeletionJobTest, TrashHoldsTheFilesAndTheirRestoreRecords) {
    const std::string jpeg = photos_.write("IMG_0001.JPG", "jpeg");
    const std::string raw = photos_.write("IMG_0001.CR3", "raw");
    auto job = prepared({jpeg}, false);
    ASSERT_EQ(job->plan()->groups.size(), 1u);
    execute(*job);
    EXPECT_TRUE(job->errors().empty());
    // Only the JPEG was asked for; the second file is the RAW that the plan added.
    EXPECT_EQ(job->removed().size(), 2u);
    const std::string trash = home_.path() + "/data/Trash";
    for (const std::string name : {"IMG_0001.JPG", "IMG_0001.CR3"}) {
        EXPECT_FALSE(exists(photos_.path() + "/" + name));
        EXPECT_TRUE(exists(trash + "/files/" + name)) << name;
        // The record names the original path, so the file manager can put it back.
        const std::string info = read_file(trash + "/info/" + name + ".trashinfo");
        EXPECT_NE(info.find("Path=" + photos_.path() + "/" + name), std::string::npos) << info;
    }
    EXPECT_EQ(read_file(trash + "/files/IMG_0001.CR3"), "raw");
    (void)raw;
}

// Another program (trash-cli, as a file manager would) puts a trashed photo back under its
// own name, also a name that needs escaping in the restore record.
TEST_F(DeletionJobTest, TrashedPhotosAreRestoredByTrashCli) {
    // The test needs a program that may not be installed, so it is skipped rather than failed
    // without it.
    if (::access("/usr/bin/trash-restore", X_OK) != 0) GTEST_SKIP() << "trash-cli's trash-restore is not installed";
    // The names cover a space, a percent sign, a hash and letters outside ASCII, next to a plain
    // name.
    for (const std::string name : {"Sale 50%.JPG", "IMG_0001.JPG", "Été #2.JPG"}) {
        TempFolder shoot;
        const std::string photo = shoot.write(name, "the photo " + name);
        std::string error;
        // The result is the path inside the Trash, or empty with the error filled in. The record's
        // name is derived from this result and not from the photo, since the name in the Trash may
        // differ.
        const std::string trashed = KWMoveToTrash(photo, error);
        ASSERT_FALSE(trashed.empty()) << error;
        ASSERT_FALSE(exists(photo));
        const std::string info = read_file(home_.path() + "/data/Trash/info/" +
                                           std::filesystem::path(trashed).filename().string() + ".trashinfo");
        // The header must be the very first line and an absolute Path the second.
        EXPECT_EQ(info.rfind("[Trash Info]\nPath=/", 0), 0u) << info;
        // The space becomes %20 and the percent sign %25. Left as it is, the percent sign could be
        // read as the start of an escape.
        if (name == "Sale 50%.JPG") {
            EXPECT_NE(info.find("/Sale%2050%25.JPG\n"), std::string::npos) << "the path is escaped: " << info;
        }

        // trash-restore offers the files trashed from the current folder and reads the chosen
        // index from its input. Each round has its own folder, so index 0 is the photo just
        // trashed. The command inherits XDG_DATA_HOME and so looks in the temporary Trash.
        const std::string command = "cd '" + shoot.path() + "' && echo 0 | trash-restore > /dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << name;
        EXPECT_EQ(read_file(photo), "the photo " + name) << name << " is back under its own name";
        EXPECT_FALSE(exists(trashed));
    }
}

// Percent escapes of a restore record's Path taken back.
std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the sign: "%20" is decoded, while the end of "a%2"
        // is copied as it stands. In "50%25" the digits 25 give a percent sign, and both are
        // skipped so that the result is not decoded again. Bytes are restored one by one, so
        // %C3%89 becomes the two bytes of É. The two characters must be hexadecimal, as stoi
        // throws when it finds no digit.
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Moving photos to the Trash, killed after each file-changing call in turn: every photo is
// in its place, or in the Trash with a restore record that leads back to it; never a
// trashed photo without its way home. The finished run writes each record to disk before
// its photo moves.
TEST_F(DeletionJobTest, aTrashKilledAtAnyPointLeavesEachPhotoInPlaceOrRestorable) {
    const std::vector<std::pair<std::string, std::string>> photos = {
        {"Sale 50%.JPG", "sale"}, {"IMG_0001.CR3", "raw"}, {"IMG_0001.JPG", "jpeg"}};
    const std::string trash = home_.path() + "/data/Trash";
    int completed = 0;
    // Each round lets the run go one file change further, until one finishes by itself. The upper
    // bound stops a sweep that would never finish.
    for (int limit = 1; limit < 500 && !completed; ++limit) {
        // What the previous, killed round left in the Trash would otherwise be counted with this
        // one.
        std::filesystem::remove_all(trash);
        TempFolder shoot;
        std::vector<std::string> paths;
        for (const auto& [name, bytes] : photos) paths.push_back(shoot.write(name, bytes));
        const std::string when = "(killed after file change " + std::to_string(limit) + ")";
        kill_sweep::Trace trace;
        const kill_sweep::Traced traced = kill_sweep::run_until(
            limit,
            [&] {
                for (const auto& path : paths) {
                    std::string error;
                    if (KWMoveToTrash(path, error).empty()) return 1;
                }
                return 0;
            },
            {.trace = &trace});
        // A fatal assertion inside a helper leaves only that helper, so the test has to stop
        // itself here.
        if (testing::Test::HasFatalFailure()) return;

        std::map<std::string, std::string> restorable;  // original path -> trashed file
        // The empty prefix matches every name, including the two dot entries skipped below. If the
        // run was killed before the files folder existed, the list is empty and all photos must be
        // in place.
        for (const auto& entry : fileops_test::names_with_prefix(trash + "/files", "")) {
            if (entry == "." || entry == "..") continue;
            // A missing record reads as empty text, so the search below fails for a missing and
            // for a half-written record alike. The reverse, a record without its file, is allowed:
            // the run may have been killed between the two.
            const std::string info = read_file(trash + "/info/" + entry + ".trashinfo");
            const auto at = info.find("\nPath=");
            ASSERT_NE(at, std::string::npos) << entry << " is in the Trash without a restore record " << when;
            const auto end = info.find('\n', at + 1);
            // The match begins at the line break, and "\nPath=" is 6 characters long. After the 12
            // characters of "[Trash Info]" the match is at 12 and the path starts at 18. The map
            // key is the decoded original path, so it can be compared with the photo's path.
            restorable[unescaped(info.substr(at + 6, end - at - 6))] = trash + "/files/" + entry;
        }
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const bool inPlace = exists(paths[i]);
            const auto trashed = restorable.find(paths[i]);
            // Two bools that must differ mean exactly one is true: a photo in both places fails,
            // and so does a photo in neither.
            EXPECT_NE(inPlace, trashed != restorable.end()) << paths[i] << " " << when;
            EXPECT_EQ(read_file(inPlace ? paths[i] : trashed->second), photos[i].second) << paths[i] << " " << when;
        }
        // A killed run is judged only by what it left on disk. The order of the flushes is checked
        // on the finished run, whose trace holds all the steps.
        if (!traced.finished) continue;
        EXPECT_EQ(traced.exit_code, 0);
        completed = limit;
        // Each move into the Trash comes after its record and the record's folder were flushed.
        for (std::size_t i = 0; i < trace.size(); ++i) {
            const kill_sweep::Event& e = trace[i];
            // Failed renames moved nothing, so they need no record.
            if (e.kind != kill_sweep::Event::rename || e.result != 0) continue;
            const std::string info = trash + "/info/" + kill_sweep::name_of(e.target) + ".trashinfo";
            bool recordSynced = false;
            bool folderSynced = false;
            // Only events before the rename count, as a flush after the move would come too late
            // for a crash in between.
            for (std::size_t j = 0; j < i; ++j) {
                if (trace[j].kind != kill_sweep::Event::sync || trace[j].result != 0) continue;
                if (trace[j].path == info) recordSynced = true;
                // The folder's flush counts only after the record's own. Record, folder, rename
                // passes; folder, record, rename does not, because the folder may have been
                // flushed before the record was in it.
                if (recordSynced && trace[j].path == trash + "/info") folderSynced = true;
            }
            EXPECT_TRUE(recordSynced) << e.target << " moved in before its restore record was flushed";
            EXPECT_TRUE(folderSynced) << e.target << " moved in before the record's folder was flushed";
        }
        kill_sweep::expect_durable(trace, {}, "\n", when);
    }
    // The value stays 0 if no run finished, so that fails here too. Three photos need at least a
    // record and a move each, which makes six changes.
    EXPECT_GT(completed, 6) << "the sweep ended too early to have covered the steps";
}

TEST_F(DeletionJobTest, PermanentDeleteUnlinks) {
    const std::string jpeg = photos_.write("A.JPG", "x");
    auto job = prepared({jpeg}, true);
    execute(*job);
    EXPECT_EQ(job->removed(), std::vector<std::string>{jpeg});
    EXPECT_FALSE(exists(jpeg));
    EXPECT_FALSE(exists(home_.path() + "/data/Trash/files/A.JPG"));
}

TEST_F(DeletionJobTest, ChangedFileKeepsItsWholeGroup) {
    const std::string jpeg = photos_.write("A.JPG", "x");
    const std::string raw = photos_.write("A.CR3", "x");
    const std::string other = photos_.write("B.JPG", "x");
    auto job = prepared({jpeg, other}, true);
    // The change falls between the stamps taken in preparation and the execution, and it hits the
    // partner, which was not asked for by name.
    photos_.write("A.CR3", "changed after the confirmation");
    execute(*job);
    EXPECT_TRUE(exists(jpeg));
    EXPECT_TRUE(exists(raw));
    // A kept group does not stop the others: B.JPG is still deleted and only one error is
    // reported.
    EXPECT_FALSE(exists(other));
    ASSERT_EQ(job->errors().size(), 1u);
    EXPECT_EQ(job->errors().front(), "Photo group was kept because a file changed: " + raw);
}

TEST_F(DeletionJobTest, FileMissingMeanwhileKeepsTheGroup) {
    const std::string jpeg = photos_.write("A.JPG", "x");
    const std::string raw = photos_.write("A.CR3", "x");
    auto job = prepared({jpeg}, true);
    ::unlink(raw.c_str());
    execute(*job);
    // The missing RAW counts as a change to its group, so the JPEG that is still there is not
    // deleted on its own.
    EXPECT_TRUE(exists(jpeg));
    EXPECT_TRUE(job->removed().empty());
}

TEST_F(DeletionJobTest, TrashFailureIsReportedAndNeverDeletesPermanently) {
    const std::string jpeg = photos_.write("A.JPG", "x");
    const std::string raw = photos_.write("A.CR3", "x");
    auto job = prepared({jpeg}, false);
    int calls = 0;
    // Replaces the step that removes one file. A.CR3 comes before A.JPG in the group, so the
    // refusal is met at the first call and the JPEG is never tried. The flag must stay false
    // throughout: a failed move to the Trash may not turn into a permanent delete.
    job->deleteFile = [&](const std::string& path, bool permanent, std::string& error) {
        ++calls;
        EXPECT_FALSE(permanent);
        if (path == raw) {
            error = "No trash can take this file.";
            return false;
        }
        return KWRemoveFile(path, permanent, error);
    };
    execute(*job);
    EXPECT_EQ(calls, 1);  // the group stops at the failure
    EXPECT_TRUE(exists(raw));
    EXPECT_TRUE(exists(jpeg));
    ASSERT_EQ(job->errors().size(), 1u);
    EXPECT_EQ(job->errors().front(), raw + ": No trash can take this file.");
}

TEST_F(DeletionJobTest, RealTrashRefusalKeepsTheFile) {
    // The trash folder cannot be made: the file stays, nothing is unlinked.
    std::ofstream(home_.path() + "/data-blocked") << "not a folder";
    ::setenv("XDG_DATA_HOME", (home_.path() + "/data-blocked").c_str(), 1);
    // The data folder is now a regular file, so no folder can be created below it. TearDown puts
    // the variable back.
    const std::string jpeg = photos_.write("A.JPG", "x");
    std::string error;
    EXPECT_FALSE(KWRemoveFile(jpeg, false, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(exists(jpeg));
}

TEST_F(DeletionJobTest, AFileOnAnotherVolumeGoesToThatVolumesTrash) {
    const std::string base = fileops_test::other_volume_base();
    if (base.empty()) GTEST_SKIP() << "no second volume to trash on";
    TempFolder elsewhere(base);
    const std::string photo = elsewhere.write("Elsewhere.JPG", "x");
    std::string error;
    const std::string trashed = KWMoveToTrash(photo, error);
    ASSERT_FALSE(trashed.empty()) << error;
    EXPECT_FALSE(exists(photo));
    // Never into the home trash, which would be a copy across volumes.
    EXPECT_EQ(trashed.rfind(base + "/.Trash", 0), 0u) << trashed;
    // The trashed path has the form trash/files/name, so cutting at the last "/files/" gives the
    // trash folder and from there the record. This Trash lies outside both temporary folders, so
    // the test removes its two entries by hand.
    const std::string info = trashed.substr(0, trashed.rfind("/files/")) + "/info/" +
                             std::filesystem::path(trashed).filename().string() + ".trashinfo";
    EXPECT_TRUE(exists(info));
    ::unlink(trashed.c_str());
    ::unlink(info.c_str());
}

TEST_F(DeletionJobTest, ExecuteWhilePreparingOrUnpreparedDoesNothing) {
    auto job = KWFileDeletionJob::create();
    bool called = false;
    job->executeWithCompletion([&] { called = true; });
    // A job without a plan answers within the call, before any pumping, and reports an error
    // instead of staying silent.
    EXPECT_TRUE(called);
    EXPECT_EQ(job->errors(), std::vector<std::string>{"No files are available to delete."});

    const std::string jpeg = photos_.write("A.JPG", "x");
    bool prepared = false;
    called = false;
    job->preparePaths({jpeg}, [&] { prepared = true; });
    // Asking while the preparation still runs is ignored altogether: the completion is not kept
    // for later and nothing is deleted.
    job->executeWithCompletion([&] { called = true; });
    ASSERT_TRUE(main_.pumpUntil([&] { return prepared; }));
    // One more round of the queue gives a late completion the chance to show itself before the
    // check.
    main_.pump();
    EXPECT_FALSE(called);
    EXPECT_TRUE(exists(jpeg));
}

}  // namespace

// The second argument selects the permanent delete, and each kind has its own key. With nothing
// stored both ask, and switching one off leaves the other on. The stored text "NO" must count as
// off just like a stored false.
TEST(KWConfirmFileDeletion, isOnUntilTheUserTurnsItOff) {
    kw::MemoryDefaults defaults;
    EXPECT_TRUE(KWConfirmFileDeletion(defaults, false));
    EXPECT_TRUE(KWConfirmFileDeletion(defaults, true));
    defaults.setBool(KWConfirmPermanentDeleteKey, false);
    EXPECT_FALSE(KWConfirmFileDeletion(defaults, true));
    EXPECT_TRUE(KWConfirmFileDeletion(defaults, false));
    defaults.setString(KWConfirmMoveToTrashKey, "NO");
    EXPECT_FALSE(KWConfirmFileDeletion(defaults, false));
}
